"""Quote, syntax-quote, defmacro, macro expansion and macroexpand: source
text to value, printed form or exact compile error."""

import pytest

import quorvel
from helpers import assert_error, assert_syntax_error, gc_stress, kw

MACROS = """
(defmacro my-when [c & body] `(if ~c (do ~@body) nil))
(defmacro my-unless [c & body] `(my-when (not ~c) ~@body))
(defmacro show [x] (pr-str x))
(defmacro kind [x] (if (symbol? x) :symbol (if (list? x) :list (if (vector? x) :vector :other))))
(defmacro same [x] `(quote ~x))
(defmacro my-list [& xs] `(list ~@xs))
(defmacro count-args [& xs] (count xs))
(defmacro twice [e] `(do ~e ~e))
(defmacro my-and [& xs]
  (if (= (count xs) 0) true
    (if (= (count xs) 1) (first xs)
      `(if ~(first xs) (my-and ~@(rest xs)) false))))
"""


def compile_error(engine, src, display):
    assert_error(engine, src, "compile error: " + display, quorvel.CompileError)


# Quoted data comes back unevaluated, printed exactly as written.
QUOTED = [
    ("(quote nil)", "nil"),
    ("(quote true)", "true"),
    ("(quote 42)", "42"),
    ("(quote 2.5)", "2.5"),
    ("(quote 1/2)", "1/2"),
    ('(quote "s")', '"s"'),
    ("(quote a)", "a"),
    ("(quote a/b)", "a/b"),
    ("(quote :k)", ":k"),
    ("(quote :n/k)", ":n/k"),
    ("(quote (a b))", "(a b)"),
    ("(quote ())", "()"),
    ("(quote [a (b c)])", "[a (b c)]"),
    ("(quote {:a (f x)})", "{:a (f x)}"),
    ("(quote #{a})", "#{a}"),
    ("(quote (if x (undefined) (/ 1 0)))", "(if x (undefined) (/ 1 0))"),
    ("(quote (quote x))", "(quote x)"),
    ("'(a `b ~c ~@d)", "(a (syntax-quote b) (unquote c) (unquote-splicing d))"),
]


@pytest.mark.parametrize("src,printed", QUOTED)
def test_quote_prints_the_form(engine, src, printed):
    assert engine.eval("(pr-str %s)" % src) == printed


def test_quoted_data_has_the_right_kinds(engine):
    assert engine.eval(
        "[(symbol? 'a) (namespace 'a/b) (name 'a/b) (list? '(a)) (vector? '[a]) (map? '{})"
        " (set? '#{}) (re-find '#\"a+\" \"baa\") (= '[1 {:a #{2}}] [1 {:a #{2}}])]"
    ) == [True, "a", "b", True, True, True, True, "aa", True]
    # keys and members of quoted collections are found like those of literals
    assert engine.eval('[(get \'{"a" 1} "a") (contains? \'#{"a"} "a") (get `{"b" 2} "b")]') \
        == [1, True, 2]


SYNTAX_QUOTED = [
    ("(let [x 2 ys (list 3 4)] (syntax-quote (f (unquote x) (unquote-splicing ys) 1)))",
     "(f 2 3 4 1)"),
    ("(let [t 5] `(if ~t 1 2))", "(if 5 1 2)"),
    ("`(a (b ~(+ 1 2)) c)", "(a (b 3) c)"),
    ("(let [v [1 2]] `(a ~v))", "(a [1 2])"),
    ("(let [xs [2 3]] `(f ~@xs))", "(f 2 3)"),
    ("(let [xs nil] `(f ~@xs))", "(f)"),
    ("(let [x 1] `[a ~x])", "[a 1]"),
    ("(let [xs [2 3]] `[1 ~@xs 4])", "[1 2 3 4]"),
    ("(let [xs (list 2)] `[~@xs])", "[2]"),
    ("(let [xs []] `[~@xs])", "[]"),
    ("`()", "()"),
    ("`(a ())", "(a ())"),
    ("`~(+ 1 2)", "3"),
    # symbols are not qualified; maps and sets are constants, unquote stays inside
    ('`(foo bar/baz :k "s" 1/2 nil)', '(foo bar/baz :k "s" 1/2 nil)'),
    ("(let [x 1] `{:a ~x})", "{:a (unquote x)}"),
    ("(let [x 1] `#{~x})", "#{(unquote x)}"),
    # automatic symbols: one name per base name and template, counting from 1
    ("`(let [v# 1] v#)", "(let [v__1__auto 1] v__1__auto)"),
    ("`(a# b# a#)", "(a__1__auto b__2__auto a__1__auto)"),
    ("`[x# (x#)]", "[x__1__auto (x__1__auto)]"),
    ("[`a# `(b# a#)]", "[a__1__auto (b__1__auto a__2__auto)]"),
]


@pytest.mark.parametrize("src,printed", SYNTAX_QUOTED)
def test_syntax_quote_builds_the_form(engine, src, printed):
    assert engine.eval("(pr-str %s)" % src) == printed


def test_syntax_quote_builds_a_fresh_form_per_run(engine):
    engine.eval("(defn wrap [x] `(w ~x ~@(list x x)))")
    assert engine.eval("(pr-str [(wrap 1) (wrap :b)])") == "[(w 1 1 1) (w :b :b :b)]"


TEMPLATE_ERRORS = [
    ("(quote)", "quote expects exactly 1 argument"),
    ("(quote a b)", "quote expects exactly 1 argument"),
    ("(syntax-quote)", "syntax-quote expects exactly 1 argument"),
    ("(syntax-quote a b)", "syntax-quote expects exactly 1 argument"),
    ("`(a (unquote))", "unquote expects 1 argument"),
    ("`(a (unquote x y))", "unquote expects 1 argument"),
    ("`~@xs", "unquote-splicing not in list context"),
    ("`(a (unquote-splicing xs ys))", "unquote-splicing expects 1 argument"),
    ("`[a (unquote-splicing xs ys)]", "unquote-splicing expects 1 argument"),
    ("(unquote x)", "unquote outside of syntax-quote"),
    ("(unquote-splicing x)", "unquote-splicing outside of syntax-quote"),
    ("(defmacro)", "defmacro requires a name and parameter vector"),
    ("(defmacro m)", "defmacro requires a name and parameter vector"),
    ('(defmacro "m" [x] x)', "defmacro name must be a symbol"),
    ("(defmacro m x)", "defmacro parameters must be a vector"),
    ('(defmacro m "doc" (x) x)', "defmacro parameters must be a vector"),
    ("(defmacro m [1] 1)", "defmacro parameter must be a symbol"),
    ("(defmacro m [[a]] a)", "defmacro parameter must be a symbol"),
    ("(defmacro m [a & b & c] a)", "multiple & in parameters"),
    ("(defmacro m [a & b c] a)", "only one rest parameter allowed"),
    ("(defmacro m [a &] a)", "missing rest parameter after &"),
    ("(macroexpand)", "macroexpand expects exactly 1 argument"),
    ("(macroexpand a b)", "macroexpand expects exactly 1 argument"),
    ("(macroexpand-1)", "macroexpand expects exactly 1 argument"),
]


@pytest.mark.parametrize("src,message", TEMPLATE_ERRORS)
def test_quoting_and_defmacro_syntax_errors(engine, src, message):
    assert_syntax_error(engine, src, message)


MACRO_VALUES = [
    ("(my-when true 1 2)", 2),
    ("(my-when false 1)", None),
    ("(my-unless false :ran)", kw("ran")),
    ("(my-unless 1 :ran)", None),
    # arguments arrive as forms, never evaluated by the call
    ("(show (+ a b))", "(+ a b)"),
    ("(show a/b)", "a/b"),
    ("[(kind foo) (kind (f 1)) (kind [x]) (kind 1)]",
     [kw("symbol"), kw("list"), kw("vector"), kw("other")]),
    ("(def c (atom 0)) (twice (swap! c (fn [n] (+ n 1)))) (deref c)", 2),
    ("[(count-args a (b c) [d]) (count-args)]", [3, 0]),
    ("[(my-list 1 (+ 1 1) 3) (my-list)]", [[1, 2, 3], []]),
    # recursive expansion
    ("[(my-and) (my-and 1 2 3) (my-and 1 false 3) (my-and nil (/ 1 0))]", [True, 3, False, False]),
    # data passes into the expander and back out unchanged
    ('(pr-str (same [1 1/2 2.5 "s" :k :n/k a/b #{x} {:a (b)} nil true ()]))',
     '[1 1/2 2.5 "s" :k :n/k a/b #{x} {:a (b)} nil true ()]'),
    ('(get (same {"k" 1}) "k")', 1),
    ('(re-find (same #"a+") "baa")', "aa"),
    ('(defmacro data [] {:a [1 #{2}] :n/k "s"}) (= (data) {:a [1 #{2}] :n/k "s"})', True),
    ('(defmacro greet [n] (list (quote str) "hi " n)) (greet "bob")', "hi bob"),
    # a produced symbol a/b has a namespace; the symbol / alone does not
    ("(defmacro half [x] (list (quote /) x 2)) (half 10)", 5),
    ("(def Ask (effect (ask []))) (defmacro ask! [] (list (quote Ask/ask)))"
     " (with-handler [Ask] (+ 1 (ask!)) :handle (ask [k] (k 41)))", 42),
    # defmacro itself
    ("(defmacro m [] 1)", None),
    ("(defmacro m []) (m)", None),
    ('(defmacro m "Doc." [x] x) (m 5)', 5),
    ("(defmacro m [] 1) (defmacro m [] 2) (m)", 2),
    ("(do (defmacro m [x] `(+ ~x 1)) (m 1))", 2),
    ("(defmacro m [x] `(+ ~x 1)) (m 1)", 2),
    ("(defmacro if [c a b] b) (if true 1 2)", 1),
    ("(defn f [x] :fn) (defmacro f [x] :macro) (f 1)", kw("macro")),
    # a macro name in head position expands even where a local has that name
    ("(defmacro m [] 1) (let [m (fn [] 2)] (m))", 1),
    # macros that define macros
    ("(defmacro defconst [name v] `(defmacro ~name [] ~v)) (defconst answer 42) (answer)", 42),
    ("(defmacro def-unary [name op] `(defmacro ~name [x#] (list (quote ~op) x#)))"
     " (do (def-unary negate -) (negate 5))", -5),
]


@pytest.mark.parametrize("src,expected", MACRO_VALUES)
def test_macro_values(engine, src, expected):
    engine.eval(MACROS)
    assert engine.eval(src) == expected


def test_macros_persist_across_evaluations(engine):
    engine.eval("(defmacro sq [x] `(* ~x ~x))")
    assert engine.eval("(sq 7)") == 49
    assert engine.eval("(defn f [n] (sq (+ n 1))) (f 2)") == 9


MACROEXPAND = [
    ("(macroexpand '(my-when a b))", "(if a (do b) nil)"),
    ("(macroexpand-1 (my-when a b))", "(if a (do b) nil)"),
    ("(macroexpand-1 '(my-unless a b))", "(my-when (not a) b)"),
    ("(macroexpand '(my-unless a b))", "(if (not a) (do b) nil)"),
    ("(macroexpand (my-unless a b))", "(if (not a) (do b) nil)"),
    # only the head is expanded
    ("(macroexpand '(my-when a (my-when b c)))", "(if a (do (my-when b c)) nil)"),
    ("(macroexpand '(+ 1 2))", "(+ 1 2)"),
    ("(macroexpand-1 'x)", "x"),
    ("(macroexpand 5)", "5"),
]


@pytest.mark.parametrize("src,printed", MACROEXPAND)
def test_macroexpand(engine, src, printed):
    engine.eval(MACROS)
    assert engine.eval("(pr-str %s)" % src) == printed


EXPANSION_ERRORS = [
    ("(defmacro boom [] (/ 1 0)) (boom)", "macro expansion error: Division by zero"),
    ("(defmacro u [] (undefined-helper)) (u)",
     "macro expansion error: Undefined variable: undefined-helper"),
    # the argument is the symbol a, not a number
    ("(defmacro inc-it [x] (+ x 1)) (inc-it a)",
     "macro expansion error: Type error: expected numbers"),
    ('(defmacro chk [x] (assert (number? x) "need number") x) (chk a)',
     "macro expansion error: Assertion failed: need number"),
    ("(defmacro one [x] x) (one)",
     "macro expansion error: Value error: Wrong number of arguments (0), function expects [1]"),
    ("(defmacro two [a b & r] a) (two 1)",
     "macro expansion error: Value error: Wrong number of arguments (1), function expects [2+]"),
    ("(defmacro boom [] (/ 1 0)) (macroexpand '(boom))", "macro expansion error: Division by zero"),
    ("(defmacro m [] (fn [x] x)) (m)", "invalid macro result: cannot convert closure to AST"),
    ("(defmacro m [] (fn [[x]] x)) (m)", "invalid macro result: cannot convert closure to AST"),
    ("(defmacro m [] (list 'do (atom 1))) (m)", "invalid macro result: cannot convert atom to AST"),
    ("(defmacro m [] +) (m)", "invalid macro result: cannot convert native function to AST"),
    ("(defmacro m [] exn) (m)", "invalid macro result: cannot convert effect to AST"),
    ("(defmacro m [] each) (m)", "invalid macro result: cannot convert optic to AST"),
    ("(defdata Box (Box1 [v])) (defmacro m [] [(Box1 1)]) (m)",
     "invalid macro result: cannot convert variant to AST"),
]


@pytest.mark.parametrize("src,display", EXPANSION_ERRORS)
def test_expansion_errors(engine, src, display):
    compile_error(engine, src, display)


def test_a_macro_is_not_a_global(engine):
    engine.eval("(defmacro m [] 1)")
    assert_error(engine, "m", "Undefined variable: m")


@pytest.mark.parametrize("src", [
    "(defmacro forever [x] (list 'forever x)) (forever 1)",
    "(defmacro ping [] '(pong)) (defmacro pong [] '(ping)) (ping)",
    "(defmacro forever [x] (list 'forever x)) (macroexpand '(forever 1))",
])
def test_endless_expansion_fails_to_compile(engine, src):
    with pytest.raises(quorvel.CompileError):
        engine.eval(src)
    assert engine.eval("(defmacro m [x] `[~x]) (m 1)") == [1]


def test_failed_expansion_leaves_the_engine_usable(engine):
    engine.eval("(def Ask (effect (ask [])))"
                "(defmacro bad [] (with-handler [Ask] (+ 1 (/ 1 0)) :handle (ask [k] (k 1))))"
                "(defmacro ok [] 7)")
    compile_error(engine, "(bad)", "macro expansion error: Division by zero")
    # expansion happens before the form runs: its exn handler never sees the error
    compile_error(engine, "(with-handler [exn] (bad) :handle (raise [e k] :caught))",
                  "macro expansion error: Division by zero")
    # the expander's handler record and stack values are gone; other macros remain
    assert_error(engine, "(Ask/ask)", "Unhandled effect: Ask")
    assert engine.eval("(let [a 1 b 2] [a b (ok)])") == [1, 2, 7]


def test_a_failed_compilation_forgets_its_macros(engine):
    with pytest.raises(quorvel.CompileError):
        engine.eval("(do (defmacro temp [] 1) (quote))")
    assert_error(engine, "(temp)", "Undefined variable: temp")


def test_runtime_errors_in_expanded_code_report_normally(engine):
    engine.eval("(defmacro div0 [x] (list '/ x 0))")
    assert_error(engine, "(div0 1)", "Division by zero")
    assert engine.eval("(with-handler [exn] (div0 1) :handle (raise [e k] (:message e)))") \
        == "Division by zero"


def test_only_automatic_symbols_are_hygienic(engine):
    engine.eval("""
      (defmacro add-ten-captures [e] `(let [tmp 10] (+ tmp ~e)))
      (defmacro add-ten [e] `(let [tmp# 10] (+ tmp# ~e)))
      (defn helper [x] (* 2 x))
      (defmacro call-helper [x] `(helper ~x))""")
    assert engine.eval("(let [tmp 1] [(add-ten-captures tmp) (add-ten tmp)])") == [20, 11]
    # a free symbol of the expansion means whatever the call site binds
    assert engine.eval("[(call-helper 5) (let [helper (fn [x] 0)] (call-helper 5))]") == [10, 0]


def test_unless_and_while_programs(engine):
    engine.eval("""
      (defmacro unless [c & body] `(if ~c nil (do ~@body)))
      (defmacro while [test & body] `(loop [] (if ~test (do ~@body (recur)) nil)))
      (defn collatz [start]
        (let [n (atom start) steps (atom 0)]
          (while (not (= (deref n) 1))
            (swap! steps (fn [s] (+ s 1)))
            (reset! n (if (even? (deref n)) (quot (deref n) 2) (+ 1 (* 3 (deref n))))))
          (deref steps)))""")
    assert engine.eval("[(unless false 1) (unless true 1) (collatz 27) (collatz 1)]") \
        == [1, None, 111, 0]
    assert engine.eval("(def seen (atom [])) (def i (atom 0))"
                       "(while (< (deref i) 4)"
                       "  (unless (odd? (deref i)) (swap! seen conj (deref i)))"
                       "  (swap! i (fn [x] (+ x 1))))"
                       "(deref seen)") == [0, 2]


def test_macros_under_gc_stress(engine):
    with gc_stress(engine):
        engine.eval(MACROS)
        # expanders run, and their closures and arguments are held, while collecting
        assert engine.eval(
            '(do (defmacro tag [& xs] `[~@xs ~(str "n" (count xs))])'
            '    (defmacro pair [a b] `(vector ~a ~b))'
            '    (pair (tag "a" [1 "b"] {:k "v"}) (my-list "x" (str "y" 1))))'
        ) == [["a", [1, "b"], {kw("k"): "v"}, "n3"], ["x", "y1"]]
        assert engine.eval(
            '(loop [i 0 acc []] (if (< i 20)'
            '  (recur (+ i 1) (conj acc (my-when (even? i) (str "e" i))))'
            '  (count (filter string? acc))))') == 10
        assert engine.eval("(pr-str (macroexpand '(my-unless (f \"a\") [b \"c\"])))") \
            == '(if (not (f "a")) (do [b "c"]) nil)'
        engine.eval('(defmacro greet [n] `(str "hi " ~n ~(str "!" "!")))')
        assert engine.eval('[(greet "a") (greet "b") (my-and "x" (greet "c"))]') \
            == ["hi a!!", "hi b!!", "hi c!!"]
