"""match, parameter patterns and destructuring in let and handler clauses:
source text to value or exact error message."""

import pytest

import quorvel
from helpers import assert_error, assert_syntax_error, gc_stress, kw

TYPES = """
(defdata Maybe (Nothing) (Just [x]))
(defdata Shape (Circle [r]) (Rect [w h]))
(def Ask (effect (ask [p])))
(def Pair (effect (pair [a b])))
"""

MATCH = [
    ("(match 5 x (+ x 1))", 6),
    ("(match 3 1 :one _ :other)", kw("other")),
    ('(match "b" "a" 1 "b" 2)', 2),
    ("(match nil false :false nil :nil)", kw("nil")),
    ("(match 1/2 1/2 :half _ :no)", kw("half")),
    ("(match :a/b :a/b 1 :b 2)", 1),
    # vectors: exact length, & rest as a list, :as anywhere
    ("(match [1 2] [a b] (+ a b))", 3),
    ("(match [1] [a b] a _ :short)", kw("short")),
    ("(match [1 2 3] [a b] a _ :long)", kw("long")),
    ("(match [] [] :empty _ :other)", kw("empty")),
    ("(pr-str (match [1 2 3] [a & r :as all] [a r all]))", "[1 (2 3) [1 2 3]]"),
    ("(pr-str (match [1 2] [:as all a b] [all a b]))", "[[1 2] 1 2]"),
    ("(match [1 2 3] [a & [b c]] (+ a b c))", 6),
    ("(match (list 1 2) [a b] (+ a b))", 3),
    ("(match [0 5] [1 x] x [0 x] (- x))", -5),
    ('(match "ab" [a b] b)', "b"),
    ('(pr-str (match "abc" [a & r] r))', '("b" "c")'),
    # maps
    ("(match {:a 1 :b 2} {:keys [a b]} (+ a b))", 3),
    ('(match {"a" 1} {:strs [a]} a)', 1),
    ("(match {'a 1} {:syms [a]} a)", 1),
    ("(match {:a 1} {:keys [a b]} [a b])", [1, None]),
    ("(match {:a 1 :v [2 3]} {a :a [b c] :v} [a b c])", [1, 2, 3]),
    ("(match {:t :circle :r 2} {:square :t} :square {:circle :t r :r} r)", 2),
    ("(match {:a 1} {:keys [a] :as m} [a m])", [1, {kw("a"): 1}]),
    ("(match {:a {:b [1 2]}} {{[_ y] :b} :a} y)", 2),
    ("(match {} {:keys [a] :or {a 5}} a)", 5),
    ("(match {:a nil} {:keys [a] :or {a 5}} a)", None),
    ('(match {} {:strs [a] :or {a 5}} a)', 5),
    # a default is data, not code
    ("(pr-str (match {} {:keys [a] :or {a (+ 1 2)}} a))", "(+ 1 2)"),
    # variants; a bare symbol binds whatever it is given
    ("(match (Just 4) (Just v) v (Nothing) 0)", 4),
    ("(match (Nothing) (Just v) v (Nothing) 0)", 0),
    ("(match 7 Nothing [:bound Nothing])", [kw("bound"), 7]),
    ("(match (Rect 2 3) (Circle r) r (Rect w h) (* w h))", 6),
    ("(match (Circle 1) (Just v) v _ :other)", kw("other")),
    ("(match 5 (Just v) v _ :other)", kw("other")),
    ("(match (Just (Just 1)) (Just (Nothing)) 0 (Just (Just v)) v)", 1),
    ("(match (Just [1 2]) (Just [a b]) (+ a b))", 3),
    ("(match [(Just 1) (Nothing)] [(Just a) (Nothing)] a)", 1),
    # match has no guards: :when is an ordinary body and the next form a pattern
    ("(match 5 x :when true :pos)", kw("when")),
    # nil fails sequential and map patterns without an error
    ("(match nil [a] :seq {:keys [a]} :map _ :other)", kw("other")),
    ("[(+ 1 (match 2 x x)) (let [y 10] (match 1 x (+ x y)))]", [3, 11]),
    ("(let [c (atom 0)] [(match (swap! c (fn [n] (+ n 1))) 5 :five 1 :one) (deref c)])",
     [kw("one"), 1]),
]


@pytest.mark.parametrize("src,expected", MATCH)
def test_match(engine, src, expected):
    engine.eval(TYPES)
    assert engine.eval(src) == expected


PARAMETERS = [
    ("(defn fact ([0] 1) ([n] (* n (fact (- n 1))))) (fact 5)", 120),
    ("(defn area ([(Circle r)] (* 3 r r)) ([(Rect w h)] (* w h)))"
     " [(area (Circle 2)) (area (Rect 2 5))]",
     [12, 10]),
    ("(defn size ([[_]] :one) ([[_ _]] :two) ([_] :other))"
     " [(size [1]) (size (list 1 2)) (size nil) (size [])]",
     [kw("one"), kw("two"), kw("other"), kw("other")]),
    ("(defn len ([[]] 0) ([[_ & r]] (+ 1 (len r)))) (len [1 2 3])", 3),
    ("((fn [:add a b] (+ a b)) :add 1 2)", 3),
    ("((fn [a & [b c]] [a b c]) 1 2 3)", [1, 2, 3]),
    ("(pr-str ((fn [& [a & more]] [a more]) 1 2 3))", "[1 (2 3)]"),
    ("((fn [_ y] y) 1 2)", 2),
    ("((fn [_ _ z] z) 1 2 3)", 3),
    ("((fn ([x] x) ([x y] y)) 1 2)", 2),
    ("[((fn [{:keys [a] :or {a 5}}] a) {}) ((fn [{:keys [a] :or {a 5}}] a) {:a 1})]", [5, 1]),
    ("(pr-str ((fn [{:keys [a] :or {a (+ 1 2)}}] a) {}))", "(+ 1 2)"),
    ("((fn [{:strs [a] :or {a 5}}] a) {})", 5),
    ("((fn ([[a]] a) ([x] :fallback)) nil)", kw("fallback")),
]


@pytest.mark.parametrize("src,expected", PARAMETERS)
def test_parameter_patterns(engine, src, expected):
    engine.eval(TYPES)
    assert engine.eval(src) == expected


LET = [
    ("(pr-str (let [[a b & r :as all] [1 2 3 4]] [a b r all]))", "[1 2 [3 4] [1 2 3 4]]"),
    ("(let [[a b] [1]] b)", None),
    ("(let [[a [b c]] [1 [2 3]]] (+ a b c))", 6),
    ('(let [[a b] "xy"] b)', "y"),
    ("[(let [[a] nil] a) (let [{:keys [a]} nil] a)]", [None, None]),
    ("(let [[x x] [1 2]] x)", 2),
    ("(let [{a :a [b c] :v} {:a 1 :v [2 3]}] [a b c])", [1, 2, 3]),
    ('(let [{:strs [a] :syms [b] :as m} {"a" 1 (quote b) 2}] [a b (count m)])', [1, 2, 2]),
    # variant fields are fetched by name; the variant is not checked
    ("(let [(Rect w h) (Rect 2 3)] (* w h))", 6),
    ("(let [(Just v) {:x 7}] v)", 7),
    ("(let [(Just v) (Nothing)] v)", None),
    ("(let [(Just [a b]) (Just [1 2])] (+ a b))", 3),
    # defaults are code, run on every binding, and see the names outside
    ("(let [{:keys [a] :or {a (+ 1 2)}} {}] a)", 3),
    ("(let [{:keys [a] :or {a (+ 1 2)}} {:a 1}] a)", 1),
    ("(let [a 10 {:keys [a] :or {a (+ a 1)}} {}] a)", 11),
    ("(let [c (atom 0) {:keys [a] :or {a (swap! c (fn [n] (+ n 1)))}} {:a 1}] [a (deref c)])",
     [1, 1]),
]


@pytest.mark.parametrize("src,expected", LET)
def test_let_destructuring(engine, src, expected):
    engine.eval(TYPES)
    assert engine.eval(src) == expected


HANDLERS = [
    ("(with-handler [Ask] (Ask/ask [1 2]) :handle (ask [[a b] k] (k (+ a b))))", 3),
    ("(with-handler [Ask] (Ask/ask {:x 2 :y 3}) :handle (ask [{:keys [x y]} k] (k (* x y))))", 6),
    ("(with-handler [Ask] (Ask/ask [1]) :handle (ask [[a b] k] (k b)))", None),
    ("(with-handler [Ask] (Ask/ask {}) :handle (ask [{:keys [x] :or {x (+ 1 2)}} k] (k x)))", 3),
    ("(with-handler [Ask] (Ask/ask (Just 9)) :handle (ask [(Just v) k] (k v)))", 9),
    ("(with-handler [Pair] (Pair/pair 1 [2 3]) :handle (pair [a [b c] k] (k (+ a b c))))", 6),
]


@pytest.mark.parametrize("src,expected", HANDLERS)
def test_handler_parameters_destructure(engine, src, expected):
    engine.eval(TYPES)
    assert engine.eval(src) == expected


def test_the_two_mechanisms_differ(engine):
    engine.eval(TYPES)
    # compiled patterns reject, destructuring binds what the natives return
    assert engine.eval("[(match [1] [a b] b _ :rejected) (let [[a b] [1]] b)]") \
        == [kw("rejected"), None]
    assert engine.eval("[(match {:x 7} (Just v) v _ :rejected) (let [(Just v) {:x 7}] v)]") \
        == [kw("rejected"), 7]
    # a rest pattern gets a new list; destructuring keeps the input's kind
    assert engine.eval("(pr-str [(match [1 2 3] [a & r] r) (let [[a & r] [1 2 3]] r)])") \
        == "[(2 3) [2 3]]"
    assert engine.eval("(pr-str [(match {} {:keys [a] :or {a (+ 1 2)}} a)"
                       " (let [{:keys [a] :or {a (+ 1 2)}} {}] a)])") == "[(+ 1 2) 3]"
    assert engine.eval("(match [1 2] [1 a] a)") == 2
    assert_syntax_error(engine, "(let [[1 a] [1 2]] a)",
                        "only simple symbol patterns supported in let bindings")


RUNTIME_ERRORS = [
    ("(match 3 1 :one 2 :two)", "No matching clause"),
    ("(match (Nothing) (Just v) v)", "No matching clause"),
    ("((fn [[a b]] a) [1])", "No matching clause"),
    ("((fn [:a x] x) :b 1)", "No matching clause"),
    # a value of the wrong kind is an error, not a rejected arm
    ("(match 5 [a] a _ :other)", "Type error: expected sequential"),
    ("(match {:a 1} [a] a _ :other)", "Type error: expected sequential"),
    ("(match [1] {:keys [a]} a _ :other)", "Type error: expected map"),
    ("((fn ([[a]] a) ([x] x)) 5)", "Type error: expected sequential"),
    ("((fn [{:keys [a]}] a) [1])", "Type error: expected map"),
    ("(let [[a] 5] a)", "Type error: nth requires a sequence"),
    ("(with-handler [Ask] (Ask/ask 5) :handle (ask [[a] k] (k a)))",
     "Type error: nth requires a sequence"),
]


@pytest.mark.parametrize("src,message", RUNTIME_ERRORS)
def test_pattern_runtime_errors(engine, src, message):
    engine.eval(TYPES)
    assert_error(engine, src, message)


COMPILE_ERRORS = [
    ("(fn [()] 1)", "invalid pattern"),
    ("(fn [#{a}] 1)", "invalid pattern"),
    ('(fn [#"a"] 1)', "invalid pattern"),
    ("(match 1 () 2)", "invalid pattern"),
    ("(fn [(foo a)] a)", "list patterns require a variant constructor"),
    ("(fn [(1 a)] a)", "list patterns require a variant constructor"),
    ("(match [1] [(foo a)] a)", "list patterns require a variant constructor"),
    # an earlier parameter named like a constructor hides it
    ("(fn [Just (Just x)] x)", "list patterns require a variant constructor"),
    ("(match 1 (foo a) a)", "list patterns are only supported for variant constructors in match"),
    ("(match 1 (1 a) a)", "list patterns are only supported for variant constructors in match"),
    ("(match 1 (Just a b) a)", "variant Just expects 1 fields, got 2"),
    ("(fn [(Just)] 1)", "variant Just expects 1 fields, got 0"),
    ("(match 1 (Nothing x) x)", "variant Nothing expects 0 fields, got 1"),
    ("(let [(Rect w) 1] w)", "variant Rect expects 2 fields, got 1"),
    ("(fn [[a :as]] a)", "expected symbol after :as"),
    ("(match 1 [a :as 1] a)", "expected symbol after :as"),
    ("(match 1 {:as 1} 1)", "expected symbol after :as"),
    ("(let [[a :as] 1] a)", "expected symbol after :as"),
    ("(let [{:as :m} 1] 1)", "expected symbol after :as"),
    ("(fn [[a & b & c]] a)", "multiple & in pattern"),
    ("(let [[a & b & c] 1] a)", "multiple & in pattern"),
    ("(fn [[a &]] a)", "expected pattern after &"),
    ("(let [[a &] 1] a)", "expected pattern after &"),
    ("(fn [[a & b c]] a)", "only :as allowed after rest parameter"),
    ("(let [[a & b c] 1] a)", "only :as allowed after rest parameter"),
    ("(fn [{:keys [a] :or 5}] a)", "expected map after :or"),
    ("(let [{:or [a 1]} 1] 1)", "expected map after :or"),
    ("(fn [{:keys a}] a)", "expected vector of symbols"),
    ("(let [{:strs (a)} 1] 1)", "expected vector of symbols"),
    ("(fn [{:syms [1]}] 1)", "expected symbol in binding list"),
    ("(let [{:keys [a/b]} 1] 1)", "expected symbol in binding list"),
    ("(let [1 2] 3)", "only simple symbol patterns supported in let bindings"),
    ("(let [a/b 1] 3)", "only simple symbol patterns supported in let bindings"),
    ("(let [() 1] 3)", "only simple symbol patterns supported in let bindings"),
    ("(let [:k 1] 3)", "only simple symbol patterns supported in let bindings"),
    ('(let [[a "s"] 1] a)', "only simple symbol patterns supported in let bindings"),
    ("(let [(f x) 1] x)",
     "list patterns in let bindings are only supported for ADT variant destructuring"),
    ("(match)", "match requires a scrutinee and pattern/body pairs"),
    ("(match x)", "match requires a scrutinee and pattern/body pairs"),
    ("(match x 1)", "match requires a scrutinee and pattern/body pairs"),
    ("(match x 1 2 3)", "match requires a scrutinee and pattern/body pairs"),
    ("(loop [i 0] (match i 0 (recur 1) _ i))", "recur outside of loop"),
    ("(fn [n] (match n 0 (recur 1) _ n))", "recur outside of loop"),
]


@pytest.mark.parametrize("src,message", COMPILE_ERRORS)
def test_pattern_compile_errors(engine, src, message):
    engine.eval(TYPES)
    assert_syntax_error(engine, src, message)


@pytest.mark.parametrize("src,name", [
    ("(fn [x x] x)", "x"),
    ("(fn [x [y x]] x)", "x"),
    ("(fn [x & x] x)", "x"),
    ("(defn f ([x] x) ([y y] y))", "y"),
    ("(fn [{:keys [a]} a] a)", "a"),
    ("(match [1 2] [x x] x)", "x"),
    ("(match {:a 1} {:keys [a] a :a} a)", "a"),
])
def test_duplicate_parameters(engine, src, name):
    assert_error(engine, src, "compile error: duplicate parameter: " + name, quorvel.CompileError)


def test_arms_capture_through_several_function_levels(engine):
    engine.eval(TYPES)
    engine.eval("""
      (defn make [a]
        (fn [b]
          (match b
            (Just x) (fn [c] (match c [y z] (let [w 100] (match w q (+ a x y z q)))))
            _ (fn [c] (+ a b c)))))""")
    assert engine.eval("[(((make 1) (Just 2)) [3 4]) (((make 1) 5) 6)]") == [110, 12]


def test_match_in_tail_position_replaces_the_frame(engine):
    # one frame per step: more steps than half the frame limit
    engine.eval("(defn sum-to [n acc] (match n 0 acc _ (sum-to (- n 1) (+ acc n))))")
    assert engine.eval("(sum-to 60000 0)") == 60000 * 60001 // 2


def test_match_outside_true_tail_position_returns_to_its_caller(engine):
    engine.eval(TYPES)
    engine.eval("(defn g [n] (+ 1 (loop [i n] (match i 0 10 _ 20))))")
    assert engine.eval("[(g 0) (g 1)]") == [11, 21]
    # the handler still applies to the code of the arms
    engine.eval("(defn h [] (with-handler [Ask] (match 1 x (+ x (Ask/ask 0)))"
                " :handle (ask [p k] (k 10))))")
    assert engine.eval("(h)") == 11
    assert engine.eval("(with-handler [Ask] (match [1 2] [a b] (+ a b (Ask/ask 0)))"
                       " :handle (ask [p k] (k 10)))") == 13


def test_expression_interpreter(engine):
    engine.eval("""
      (defdata Expr (Num [n]) (Var [name]) (Add [a b]) (Mul [a b]) (Neg [e])
                    (Let [name value body]))
      (defn ev [env e]
        (match e
          (Num n) n
          (Var name) (get env name)
          (Add a b) (+ (ev env a) (ev env b))
          (Mul a b) (* (ev env a) (ev env b))
          (Neg x) (- (ev env x))
          (Let name v body) (ev (assoc env name (ev env v)) body)))
      (defn simplify [e]
        (match e
          (Add (Num 0) x) (simplify x)
          (Add x (Num 0)) (simplify x)
          (Mul (Num 1) x) (simplify x)
          (Mul (Num 0) _) (Num 0)
          (Neg (Neg x)) (simplify x)
          (Add a b) (Add (simplify a) (simplify b))
          (Mul a b) (Mul (simplify a) (simplify b))
          (Neg x) (Neg (simplify x))
          _ e))""")
    assert engine.eval("""[(ev {} (Add (Num 1) (Mul (Num 2) (Num 3))))
                           (ev {:x 5} (Neg (Add (Var :x) (Num 1))))
                           (ev {} (Let :y (Num 4) (Mul (Var :y) (Var :y))))]""") == [7, -6, 16]
    assert engine.eval("(pr-str (simplify (Add (Num 0) (Mul (Num 1) (Neg (Neg (Var :x)))))))") \
        == "#Expr/Var{name: :x}"
    assert engine.eval("(ev {} (simplify (Mul (Add (Num 2) (Num 0)) (Num 0))))") == 0
    assert_error(engine, "(ev {} 5)", "No matching clause")


def test_patterns_under_gc_stress(engine):
    engine.eval(TYPES)
    with gc_stress(engine):
        assert engine.eval("""
          (defn walk [xs acc]
            (match xs
              [] acc
              [(Just s) & more] (walk more (conj acc (str s "!")))
              [{:keys [k] :or {k "none"}} & more] (walk more (conj acc k))))
          (let [[a & r] (walk [(Just "a") {:k (str "b" 1)} {} (Just "c")] [])
                {:strs [z]} {"z" (str "z" 2)}]
            [a r z])""") == ["a!", ["b1", "none", "c!"], "z2"]
