"""Effects: effect forms, handlers, one-shot continuations and errors caught
as the exn effect, from source text to value or exact error message."""

import pytest

import quorvel
from helpers import assert_error, assert_syntax_error, gc_stress, kw

DEFS = """
(def Ask (effect (ask [])))
(def Log (effect (log [msg]) (warn [msg])))
(def Other (effect (x [])))
(def A (effect (x [])))
(def B (effect (y [])))
"""

VALUES = [
    # a handler that never resumes: the body's rest does not run
    ("(with-handler [Log] (do (Log/log 1) :unreached) :handle (log [m k] [:aborted m]))",
     [kw("aborted"), 1]),
    # resume and continue: the handler's result is the with-handler's value
    ("(with-handler [Ask] (* 2 (Ask/ask)) :handle (ask [k] (+ 1 (k 10))))", 21),
    ("(with-handler [Ask] (+ (Ask/ask) (Ask/ask)) :handle (ask [k] (k 5)))", 10),
    ("(with-handler [Ask] (+ (Ask/ask) (Ask/ask)) :handle (ask [k] (+ 100 (k 5))))", 210),
    ("(with-handler [Ask] [(Ask/ask) (Ask/ask) (Ask/ask)] :handle (ask [k] (k :v)))",
     [kw("v")] * 3),
    # short form, perform without an operation
    ("(with-handler Ask (fn [k] (k 3)) (+ 1 (perform Ask)))", 4),
    ("(with-handler Log (fn [a b k] (k (+ a b))) (* 10 (perform Log 1 2)))", 30),
    ("(with-handler Ask nil)", None),
    ("(with-handler Ask nil 5)", 5),
    # nothing performed; empty body
    ("(with-handler [Ask] 42 :handle (ask [k] 0))", 42),
    ("(with-handler [Ask] :handle (ask [k] (k 1)))", None),
    # two clauses for one operation: the later one
    ("(with-handler [Ask] (Ask/ask) :handle (ask [k] (k 1)) :handle (ask [k] (k 2)))", 2),
    # a busy record passes the perform to the next outer handler
    ("""(with-handler [Ask]
          (with-handler [Ask] (Ask/ask) :handle (ask [k] (k (+ 1 (Ask/ask)))))
          :handle (ask [k] (k 10)))""", 11),
    # ... or to the host handler
    ("""(with-handler [random] (random/rand-int 5)
          :handle (rand-int [n k] (k (+ 100 (random/rand-int 1)))))""", 100),
    # handlers nested inside handler functions compose
    ("""(with-handler [Ask] (Ask/ask)
          :handle (ask [k] (k (with-handler [Other] (* 2 (Other/x))
                                :handle (x [k2] (k2 5))))))""", 10),
    # the continuation's record is the innermost one for the resumed code
    ("""(with-handler [A] (A/x)
          :handle (x [k] (with-handler [B] (+ (k 1) (B/y)) :handle (y [k2] (k2 10)))))""", 11),
    ("""(with-handler [A] (+ (A/x) (A/x))
          :handle (x [k] (with-handler [A] (k 1) :handle (x [k2] (k2 100)))))""", 2),
    # performs from called functions and across loop/recur
    ("(defn twice [] (* 2 (Ask/ask))) (with-handler [Ask] (+ 1 (twice)) :handle (ask [k] (k 4)))",
     9),
    ("""(with-handler [Ask]
          (loop [i 0 acc 0] (if (< i 5) (recur (inc i) (+ acc (Ask/ask))) acc))
          :handle (ask [k] (k 2)))""", 10),
    ("""(loop [i 0 acc []]
          (if (< i 3)
            (recur (inc i) (conj acc (with-handler [Ask] (* i (Ask/ask)) :handle (ask [k] (k 10)))))
            acc))""", [0, 10, 20]),
    # a recur out of the handled body removes the record
    ("(loop [i 0] (if (< i 3) (with-handler [Ask] (recur (inc i)) :handle (ask [k] (k 0))) i))",
     3),
    # the handler function sees the enclosing locals
    ("(let [base 7] (with-handler [Ask] (Ask/ask) :handle (ask [k] (k base))))", 7),
    ("(let [x 3] (with-handler [Ask] (+ x (Ask/ask)) :handle (ask [k] (k x))))", 6),
    # a continuation kept in an atom and resumed inside its handler function
    ("""(with-handler [Ask] (* 3 (Ask/ask))
          :handle (ask [k] (let [saved (atom k)] (+ 1 ((deref saved) 2)))))""", 7),
    # handlers inside a function called from a native
    ("(map (fn [x] (with-handler [Ask] (+ x (Ask/ask)) :handle (ask [k] (k 10)))) [1 2])",
     [11, 12]),
    # runtime errors caught as exn
    ("(with-handler [exn] (/ 1 0) :handle (raise [e k] e))",
     {kw("type"): kw("division-by-zero"), kw("message"): "Division by zero"}),
    ('(with-handler [exn] (+ 1 "a") :handle (raise [e k] e))',
     {kw("type"): kw("type-error"), kw("message"): "Type error: expected numbers"}),
    ("(with-handler [exn] (undefined-thing) :handle (raise [e k] (:type e)))",
     kw("undefined-variable")),
    ("(with-handler [exn] (assert false \"no\") :handle (raise [e k] (:message e)))",
     "Assertion failed: no"),
    # resuming makes the failing operation yield the value
    ("(with-handler [exn] (+ 1 (/ 1 0)) :handle (raise [e k] (k 10)))", 11),
    ("(defn f [x] x) (with-handler [exn] (+ 1 (f 2 3)) :handle (raise [e k] (k 10)))", 11),
    ("(with-handler [exn] (+ 1 (first 5)) :handle (raise [e k] (k 10)))", 11),
    ("(with-handler [exn] (+ 1 ({:a 1})) :handle (raise [e k] (k 10)))", 11),
    ("(with-handler [exn] (map (fn [x] (/ x 0)) [1]) :handle (raise [e k] :caught))",
     kw("caught")),
    # an error inside the exn handler goes to the next outer one
    ("""(with-handler [exn]
          (with-handler [exn] (/ 1 0) :handle (raise [e k] (/ 2 0)))
          :handle (raise [e k] [:outer (:message e)]))""", [kw("outer"), "Division by zero"]),
]


@pytest.mark.parametrize("src,expected", VALUES)
def test_effect_values(engine, src, expected):
    engine.eval(DEFS)
    assert engine.eval(src) == expected


ERRORS = [
    ("(with-handler [Ask] (Ask/ask) :handle (ask [k] (k 1) (k 2)))", "Invalid continuation"),
    # resumed after its handler function returned
    ("(def saved (atom nil)) (with-handler [Ask] (Ask/ask) :handle (ask [k] (reset! saved k) 0))"
     " ((deref saved) 1)", "Invalid continuation"),
    ("(with-handler [Log] (Log/warn 1) :handle (log [m k] (k nil)))",
     "Unhandled operation 'Log/warn' "),
    ("(with-handler [Log] (perform Log 1) :handle (log [m k] (k nil)))",
     "Unhandled operation 'Log/' "),
    ("(with-handler Log {'log 5} (Log/log 1))", "Unhandled operation 'Log/log' "),
    ("(with-handler Log {'log \"s\"} (Log/log 1))", "Value is not callable"),
    ("(Ask/ask)", "Unhandled effect: Ask"),
    ("(perform Ask)", "Unhandled effect: Ask"),
    ("(with-handler [Ask] (Log/log 1) :handle (ask [k] (k 1)))", "Unhandled effect: Log"),
    # the record is gone after recur left the body
    ("(loop [i 0] (if (< i 1) (with-handler [Ask] (recur (inc i)) :handle (ask [k] (k 0))) "
     "(Ask/ask)))", "Unhandled effect: Ask"),
    # a record stays busy for its own handler function
    ("(with-handler [Ask] (Ask/ask) :handle (ask [k] (k (Ask/ask))))", "Unhandled effect: Ask"),
    # protocol errors are never offered to exn
    ("(with-handler [exn] (Ask/ask) :handle (raise [e k] :caught))", "Unhandled effect: Ask"),
    ("(with-handler [exn] (with-handler [Ask] (Ask/ask) :handle (ask [k] (k 1) (k 2)))"
     " :handle (raise [e k] :caught))", "Invalid continuation"),
    ("(with-handler [Ask] (Ask/ask) :handle (ask [k] (k 1 2)))",
     "Wrong number of arguments: expected 1, got 2"),
    ("(with-handler [Log] (Log/log 1 2) :handle (log [m k] (k nil)))",
     "Value error: Wrong number of arguments (3), function expects [2]"),
    # operands of PushHandler, Perform and PerformOp
    ("(def x 1) (with-handler x nil 1)", "Type error: expected effect"),
    ("(with-handler Nope nil 1)", "Undefined variable: Nope"),
    ("(with-handler Ask 5 1)", "Type error: expected closure, map, or nil for handler"),
    ('(with-handler Ask "s" 1)', "Type error: expected closure or map for handler"),
    ("(perform Nope)", "Undefined variable: Nope"),
    ("(def y 2) (perform y)", "Type error: expected effect"),
    ("(def z 2) (z/op)", "Type error: expected effect"),
    # a handler outside the native that runs the performing code
    ("(with-handler [Ask] (map (fn [x] (Ask/ask)) [1]) :handle (ask [k] (k 1)))",
     "Type error: cannot perform Ask here: its handler lies outside the native call running "
     "this code"),
    # no operation name for a host handler
    ("(perform console 1)",
     "Value error: perform of console names no operation for its host handler"),
]


@pytest.mark.parametrize("src,message", ERRORS)
def test_effect_errors(engine, src, message):
    engine.eval(DEFS)
    assert_error(engine, src, message)


COMPILE_ERRORS = [
    ("(effect 1)", "effect operation must be a list"),
    ("(effect ())", "empty operation definition"),
    ("(effect (a/b []))", "operation name must be an unqualified symbol"),
    ("(effect (\"x\" []))", "operation name must be an unqualified symbol"),
    ("(perform)", "perform requires an effect"),
    ('(perform "Log")', "perform effect must be a symbol"),
    ("(with-handler Log)", "with-handler requires at least effect and body"),
    ("(with-handler)", "with-handler requires at least effect and body"),
    ("(with-handler [(effect)] 1 :handle (x [k] 1))",
     "with-handler requires a named effect; local effects from let bindings are not supported "
     "— use def instead"),
    ("(with-handler (effect) nil 1)",
     "with-handler requires a named effect; local effects from let bindings are not supported "
     "— use def instead"),
    ("(with-handler [] 1)", "with-handler effect binding must contain exactly one expression"),
    ("(with-handler [A B] 1 :handle (x [k] 1))",
     "with-handler effect binding must contain exactly one expression"),
    ("(with-handler [Log] 1)", "with-handler requires at least one :handle clause"),
    ("(with-handler [Log] 1 :handle)", "with-handler requires at least one :handle clause"),
    ("(with-handler [Log] 1 :handle [log [k] 1])", ":handle clause must be a list"),
    ("(with-handler [Log] 1 :handle (log [k]))",
     ":handle clause requires (op-name [params] body...)"),
    ('(with-handler [Log] 1 :handle ("log" [k] 1))', "handler operation name must be a symbol"),
    ("(with-handler [Log] 1 :handle (log (k) 1))", "handler params must be a vector"),
]


@pytest.mark.parametrize("src,message", COMPILE_ERRORS)
def test_effect_compile_errors(engine, src, message):
    assert_syntax_error(engine, src, message)


def test_effects_are_named_by_def(engine):
    # The name shows in the messages of unhandled effects; effects made by
    # the language count up from 1.
    assert engine.eval("(pr-str (effect))") == "<effect #1>"
    assert_error(engine, "(def Log (effect (log [m]))) (Log/log 1)", "Unhandled effect: Log")
    assert engine.eval("(pr-str Log)") == "<effect #2>"


def test_tail_resumption_runs_in_constant_depth(engine):
    # Far more performs than the machine allows frames: each handler resumes
    # in tail position, so nothing accumulates.
    engine.eval(DEFS)
    loop = "(loop [i 0 n 0] (if (< i 300000) (recur (inc i) (Ask/ask n)) n))"
    assert engine.eval("(def Ask (effect (ask [n]))) (with-handler [Ask] %s"
                       " :handle (ask [n k] (k (inc n))))" % loop) == 300000
    # Tail position through if and let; the value after the body is the handler's.
    assert engine.eval("(with-handler [Ask] %s :handle (ask [n k] (let [m (inc n)]"
                       " (if (> m -1) (k m) 0))))" % loop) == 300000
    assert engine.eval("(with-handler [Ask] (do %s :done) :handle (ask [n k] (k (inc n))))"
                       % loop) == kw("done")


def test_non_tail_resumption_still_composes(engine):
    engine.eval("(def Ask (effect (ask [n])))")
    src = """(with-handler [Ask]
               (loop [i 0] (if (< i 100) (do (Ask/ask i) (recur (inc i))) :end))
               :handle (ask [n k] (let [r (k nil)] (if (keyword? r) 1 (+ r 1)))))"""
    assert engine.eval(src) == 100


def test_machine_is_clean_after_effects(engine):
    engine.eval(DEFS)
    engine.eval("(with-handler [Ask] (Ask/ask) :handle (ask [k] 1))")
    with pytest.raises(quorvel.EvalError):
        engine.eval("(with-handler [Ask] (do (Ask/ask) (/ 1 0)) :handle (ask [k] (k 1)))")
    assert_error(engine, "(Ask/ask)", "Unhandled effect: Ask")
    assert engine.eval("(+ 1 2)") == 3


STRESS = [
    ("""(with-handler [Ask]
          (loop [i 0 acc []] (if (< i 50) (recur (inc i) (conj acc [(Ask/ask) (str i)])) acc))
          :handle (ask [k] (k {:v (str "x" 1)})))""",
     [[{kw("v"): "x1"}, str(i)] for i in range(50)]),
    ("""(with-handler [A] (let [v [1 2 (A/x)]] (conj v (B/y)))
          :handle (x [k] (with-handler [B] (k [:a "b"]) :handle (y [k2] (k2 (str "y" 1))))))""",
     [1, 2, [kw("a"), "b"], "y1"]),
    ("(with-handler [exn] (str \"a\" (/ 1 0)) :handle (raise [e k] (k (:message e))))",
     "aDivision by zero"),
    ("""(with-handler [Ask] (+ (Ask/ask) (Ask/ask))
          :handle (ask [k] (let [s (atom k)] (count (str ((deref s) 5) "xyz")))))""", 4),
]


@pytest.mark.parametrize("src,expected", STRESS)
def test_effects_under_gc_stress(engine, src, expected):
    engine.eval(DEFS)
    with gc_stress(engine):
        assert engine.eval(src) == expected
