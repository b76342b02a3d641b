"""The prelude: every definition written in the language itself, from source
text to value, printed form, expansion, output or error. Console and random
effects are served by Python handlers so that their results are exact."""

import math
import pathlib
import re
from fractions import Fraction

import pytest

import quorvel
from helpers import assert_error, gc_stress, kw, output_of

PRELUDE = pathlib.Path(__file__).resolve().parents[2] / "src" / "core" / "runtime" / "prelude.qv"


def recording(answer):
    """A host handler that records (operation, arguments) and resumes with
    answer(operation, arguments)."""
    calls = []

    def handler(op, args):
        calls.append((op, args))
        return ("resume", answer(op, args))

    handler.calls = calls
    return handler


# --- Definitions, their order and their documentation -----------------------

DOCS = [
    ("ReduceSignal", None),
    ("reduced?", "a -> Bool\n  True if value is a Reduced wrapper."),
    ("unreduced", "Reduced a -> a\n  Extracts value from Reduced wrapper."),
    ("is", "a -> Nil\n  Asserts test is truthy."),
    ("print", "a ... -> <console> Nil\n  Prints arguments to console."),
    ("println", "a ... -> <console> Nil\n  Prints arguments with newline."),
    ("prn", "a ... -> <console> Nil\n  Prints readable representation with newline."),
    ("time", "a -> <console> a\n  Evaluates expr, prints elapsed time, returns result."),
    ("when", "Bool × a ... -> a | Nil\n  Evaluates body when test is truthy."),
    ("when-not", "Bool × a ... -> a | Nil\n  Evaluates body when test is falsy."),
    ("if-not", "Bool × a × a -> a\n  Reversed if: then on false, else on true."),
    ("not", "a -> Bool\n  Logical complement."),
    ("not=", "a × a -> Bool\n  True if not equal."),
    ("some?", "a -> Bool\n  True if not nil."),
    ("true?", "a -> Bool\n  True if value is true."),
    ("false?", "a -> Bool\n  True if value is false."),
    ("inc", "Num -> Num\n  Increments by one."),
    ("dec", "Num -> Num\n  Decrements by one."),
    ("pos?", "Num -> Bool\n  True if positive."),
    ("neg?", "Num -> Bool\n  True if negative."),
    ("zero?", "Num -> Bool\n  True if zero."),
    ("abs", "Num -> Num\n  Absolute value."),
    ("min", "Num ... -> Num\n  Returns the smallest argument."),
    ("max", "Num ... -> Num\n  Returns the largest argument."),
    ("second", "Coll a -> a | Nil\n  Returns the second element."),
    ("identity", "a -> a\n  Returns its argument."),
    ("constantly", "a -> (b ... -> a)\n  Returns a function that always returns x."),
    ("comp", "(b -> c) × (a -> b) -> (a -> c)\n  Composes functions right-to-left."),
    ("partial", "(a ... -> b) × a ... -> (a ... -> b)\n"
     "  Partially applies f with leading arguments."),
    ("->", "a × Form ... -> b\n  Threads value through forms as first argument."),
    ("->>", "a × Form ... -> b\n  Threads value through forms as last argument."),
    ("cond", "(Bool × a) ... -> a | Nil\n"
     "  Evaluates test-expr pairs, returns first truthy branch."),
    ("case", "a × (a × b) ... -> b | Nil\n  Matches value against literal keys."),
    ("get-in", "Map k v × Vector k -> v | Nil\n  Looks up nested key path."),
    ("update", "Map k v × k × (v -> v) -> Map k v\n  Updates value at key by applying f."),
    ("update-in", "Map k v × Vector k × (v -> v) -> Map k v\n  Updates value at nested key path."),
    ("merge", "Map k v ... -> Map k v\n  Merges maps left-to-right."),
    ("some", "(a -> Bool) × Coll a -> a | Nil\n  First element satisfying pred, or nil."),
    ("every?", "(a -> Bool) × Coll a -> Bool\n  True if all elements satisfy pred."),
    ("frequencies", "Coll a -> Map a Int\n  Counts occurrences of each element."),
    ("partition", "Int × Coll a -> Vector (Vector a)\n"
     "  Partitions into groups of n (drops incomplete)."),
    ("partition-all", "Int × Coll a -> Vector (Vector a)\n"
     "  Partitions into groups of n (keeps incomplete)."),
    ("interpose", "a × Coll a -> Vector a\n  Inserts separator between elements."),
    ("interleave", "Coll a ... -> Vector a\n  Interleaves elements from collections."),
    ("flatten", "Coll a -> Vector a\n  Recursively flattens nested collections."),
    ("distinct", "Coll a -> Vector a\n  Removes duplicates, preserving order."),
    ("group-by", "(a -> k) × Coll a -> Map k (Vector a)\n  Groups elements by the value of f."),
    ("op-curry", None),
    ("+=", "Optic s Num × Num × s -> s\n  Adds n at optic focus."),
    ("-=", "Optic s Num × Num × s -> s\n  Subtracts n at optic focus."),
    ("*=", "Optic s Num × Num × s -> s\n  Multiplies by n at optic focus."),
    ("set=", "Optic s a × a × s -> s\n  Sets value at optic focus."),
    ("++=", "Optic s Coll × Coll × s -> s\n  Concatenates at optic focus."),
    ("conj=", "Optic s Coll × a × s -> s\n  Conjoins element at optic focus."),
    ("+>>", "Optic × Form ... × s -> s\n  Threads data through ops at optic focus."),
    ("deflens", "Symbol × (Vector | :get × Fn × :set × Fn) -> Optic\n"
     "  Defines a named lens from path or getter/setter."),
    ("butlast", "Coll a -> Vector a | Nil\n  All but the last element."),
    ("assoc-in", "Map k v × Vector k × v -> Map k v\n  Associates value at nested key path."),
    ("select-keys", "Map k v × Coll k -> Map k v\n  Returns map with only specified keys."),
    ("zipmap", "Coll k × Coll v -> Map k v\n  Creates map from keys and values."),
    ("update-keys", "Map k v × (k -> k2) -> Map k2 v\n  Applies f to each key."),
    ("update-vals", "Map k v × (v -> v2) -> Map k v2\n  Applies f to each value."),
    ("mapcat", "(a -> Coll b) × Coll a -> Vector b\n  Maps f then concatenates results."),
    ("complement", "(a -> Bool) -> (a -> Bool)\n  Returns negation of predicate."),
    ("remove", "(a -> Bool) × Coll a -> Vector a\n  Elements not satisfying pred."),
    ("keep", "(a -> b | Nil) × Coll a -> Vector b\n  Maps f, keeps non-nil results."),
    ("take-while", "(a -> Bool) × Coll a -> Vector a\n  Takes elements while pred holds."),
    ("drop-while", "(a -> Bool) × Coll a -> Vector a\n  Drops elements while pred holds."),
    ("partition-by", "(a -> k) × Coll a -> Vector (Vector a)\n"
     "  Splits when f returns a new value."),
    ("includes?", "Coll a × a -> Bool\n  True if collection contains element."),
    ("not-any?", "(a -> Bool) × Coll a -> Bool\n  True if no element satisfies pred."),
    ("clamp", "Num × Num × Num -> Num\n  Clamps value between min and max."),
    ("degrees", "Num -> Float\n  Converts radians to degrees."),
    ("radians", "Num -> Float\n  Converts degrees to radians."),
    ("juxt", "(a -> b) ... -> (a -> Vector b)\n  Applies each fn, returns vector of results."),
    ("blank?", "String | Nil -> Bool\n  True if nil, empty, or all whitespace."),
    ("as->", "a × Symbol × Form ... -> b\n  Threads through forms, binding to name."),
    ("if-let", "[Symbol × a] × b × b -> b\n  Binds test result; then if truthy, else otherwise."),
    ("when-let", "[Symbol × a] × b ... -> b | Nil\n  Binds test result; evaluates body if truthy."),
    ("condp", "(a × b -> Bool) × b × (a × c) ... -> c | Nil\n"
     "  Matches using a shared predicate and expression."),
    ("doseq", "[Symbol × Coll] × a ... -> Nil\n  Iterates over collection for side effects."),
    ("dotimes", "[Symbol × Int] × a ... -> Nil\n  Executes body n times."),
    ("for", "[Symbol × Coll] × a -> Vector a\n  List comprehension."),
    ("nthnext", "Coll a × Int -> List a | Nil\n  Drops first n elements as seq."),
    ("nthrest", "Coll a × Int -> Vector a\n  Drops first n elements as vector."),
    ("take-last", "Int × Coll a -> Vector a\n  Returns last n elements."),
    ("split-at", "Int × Coll a -> [Vector a, Vector a]\n  Splits collection at index n."),
    ("split-with", "(a -> Bool) × Coll a -> [Vector a, Vector a]\n"
     "  Splits where predicate first fails."),
    ("iterate", "(a -> a) × a -> Vector a\n  Repeatedly applies f, collecting results."),
    ("repeatedly", "Int × (-> a) -> Vector a\n  Calls f n times, collects results."),
    ("cycle", "Coll a × Int -> Vector a\n  Repeats collection n times."),
    ("mapv", "(a -> b) × Coll a -> Vector b\n  Maps f, returns vector."),
    ("filterv", "(a -> Bool) × Coll a -> Vector a\n  Filters, returns vector."),
    ("reduce-kv", "(b × k × v -> b) × b × Map k v -> b\n"
     "  Reduces over map entries with key and value."),
    ("map-indexed", "(Int × a -> b) × Coll a -> Vector b\n  Maps with index."),
    ("map-indexed-helper", None),
    ("keep-indexed", "(Int × a -> b | Nil) × Coll a -> Vector b\n"
     "  Maps with index, keeps non-nil."),
    ("find", "Map k v × k -> [k, v] | Nil\n  Returns key-value pair if key exists."),
    ("not-empty", "Coll a -> Coll a | Nil\n  Returns nil if empty, otherwise coll."),
    ("bounded-count", "Int × Coll a -> Int\n  Returns count capped at n."),
    ("rand-nth", "Coll a -> <random> a | Nil\n  Random element from collection."),
    ("by-all", "Keyword × a -> Optic s s\n  Traversal over all elements where key equals value."),
    ("by-all-id", "a -> Optic s s\n  Traversal by :id."),
    ("by", "Keyword × a -> Optic s s\n  Focuses first element where key equals value."),
    ("by-id", "a -> Optic s s\n  Focuses first element by :id."),
    ("shuffle", "Coll a -> <random> Vector a\n  Randomly shuffles collection."),
]

MACROS = {"is", "time", "when", "when-not", "if-not", "->", "->>", "cond", "case", "+>>",
          "deflens", "as->", "if-let", "when-let", "condp", "doseq", "dotimes", "for"}

DEFINITION = re.compile(r'^\((?:defdata|defmacro|defn|def) (\S+)(?:\s+("(?:[^"\\]|\\.)*"))?', re.M)


def test_definitions_in_order_with_their_doc_strings(engine):
    text = PRELUDE.read_text(encoding="utf-8")
    found = [(m.group(1), m.group(2) and engine.eval(m.group(2)))
             for m in DEFINITION.finditer(text)]
    assert found == DOCS


@pytest.mark.parametrize("name", [n for n, _ in DOCS if n not in MACROS | {"ReduceSignal"}])
def test_functions_and_values_are_globals(engine, name):
    assert engine.eval(f"(fn? {name})") is True


def test_bare_engine_has_none_of_them(bare):
    for src in ["(second [1 2])", "(mapv inc [1])", "(when true 1)"]:
        with pytest.raises(quorvel.EvalError, match="^Undefined variable: "):
            bare.eval(src)


def test_user_code_may_redefine_a_definition(engine):
    engine.eval("(defn second [c] :mine)")
    assert engine.eval("(second [1 2])") == kw("mine")


def test_engines_share_no_prelude_state():
    # Every engine starts from the same loaded prelude; what one changes,
    # the others never see.
    first, second = quorvel.Engine(), quorvel.Engine()
    first.eval("(defn second [c] :mine) (defmacro when [c & body] :replaced)"
               " (defdata Tag (Only)) (def counter (atom 0))")
    assert first.eval("[(second [1 2]) (when true 5)]") == [kw("mine"), kw("replaced")]
    assert second.eval("[(second [1 2]) (when true 5)]") == [2, 5]
    for src in ["(Only)", "counter"]:
        with pytest.raises(quorvel.EvalError, match="^Undefined variable: "):
            second.eval(src)
    # Type ids are each engine's own: the same definition in a fresh engine
    # makes values that print alike.
    assert second.eval("(defdata Tag (Only)) (pr-str (Only))") == first.eval("(pr-str (Only))")
    assert quorvel.Engine().eval("(second [1 2])") == 2


def test_a_new_engine_collects_its_own_heap(engine):
    with gc_stress(engine):
        assert engine.eval("(pr-str (mapv (fn [x] (str x \"!\")) (filter odd? (range 6))))") \
            == '["1!" "3!" "5!"]'
        assert engine.eval("(macroexpand '(when a b))") is not None
    assert quorvel.Engine().eval("(reduce + (map inc (range 10)))") == 55


# --- Reduced and is ----------------------------------------------------------

@pytest.mark.parametrize(
    "src,expected",
    [
        ("(reduce (fn [acc x] (if (> x 2) (Reduced acc) (+ acc x))) 0 [1 2 3 4])", 3),
        ("(let [seen (atom [])]"
         "  (reduce (fn [acc x] (swap! seen conj x) (if (= x 2) (Reduced :stop) acc))"
         "          nil [1 2 3 4])"
         "  @seen)", [1, 2]),
        ("(reduce (fn [acc x] (Reduced [acc x])) [1 2 3])", [1, 2]),
        ("[(reduced? (Reduced 1)) (reduced? 1) (reduced? nil) (ReduceSignal? (Reduced nil))]",
         [True, False, False, True]),
        ("(unreduced (Reduced [1 2]))", [1, 2]),
        ("(is (= 1 1))", None),
    ],
)
def test_reduced_and_is(engine, src, expected):
    assert engine.eval(src) == expected


def test_is_fails_like_assert(engine):
    assert_error(engine, "(is (= 1 2))", "Assertion failed: assertion failed")


# --- Console output ----------------------------------------------------------

@pytest.mark.parametrize(
    "src,calls",
    [
        ('(apply print ["a" 1 :k nil])', [("print", ["a1:k"])]),
        ('(do (map print ["x" "y"]) nil)', [("print", ["x"]), ("print", ["y"])]),
        ('(apply println ["a" 1])', [("println", ["a1"])]),
        ("(apply println [])", [("println", [""])]),
        ('((partial println "n=") 5)', [("println", ["n=5"])]),
        ('(do (map prn ["s" [1 :k]]) nil)', [("println", ['"s"']), ("println", ["[1 :k]"])]),
        ("(let [p prn] (p nil))", [("println", ["nil"])]),
    ],
)
def test_console_functions_perform_the_console_effect(engine, src, calls):
    handler = recording(lambda op, args: None)
    engine.register_handler("console", handler)
    assert engine.eval(src) is None
    assert handler.calls == calls


@pytest.mark.parametrize("src,got", [("(apply prn [1 2])", 2), ("(apply prn [])", 0)])
def test_prn_takes_exactly_one_argument(engine, src, got):
    assert_error(engine, src, f"Wrong number of arguments: expected 1, got {got}")


def test_a_call_by_name_reaches_the_native(engine, capfd):
    handler = recording(lambda op, args: None)
    engine.register_handler("console", handler)
    assert output_of(engine, capfd, '(print "a" "b") (println :c) (prn "d")') == 'a b:c\n"d"\n'
    assert handler.calls == []


def test_default_console_handler_serves_the_prelude_versions(engine, capfd):
    src = '(apply println ["a" "b"]) (do (map print [1 2]) nil)'
    assert output_of(engine, capfd, src) == "ab\n12"


def test_time_prints_the_elapsed_time_and_yields_the_value(engine, capfd):
    assert engine.eval("(time (+ 1 2))") == 3
    assert re.fullmatch(r"Elapsed time: \d+(\.\d+)? msecs\n", capfd.readouterr().out)


# --- Conditionals, booleans and arithmetic -----------------------------------

@pytest.mark.parametrize(
    "src,expected",
    [
        ("(when true 1 2)", 2),
        ("(when false (assert false))", None),
        ("(when-not false 1 2)", 2),
        ("(when-not 0 1)", None),
        ("[(if-not nil :then :else) (if-not 0 :then :else)]", [kw("then"), kw("else")]),
        ("(map not [nil false 0 \"\" []])", [True, True, False, False, False]),
        ("(apply not= [1 1])", False),
        ("(map some? [nil false 0])", [False, True, True]),
        ("[(map true? [true 1]) (map false? [false nil])]", [[True, False], [True, False]]),
        ("[(map inc [1 1.5]) (map dec [1 1/2])]", [[2, 2.5], [0, Fraction(-1, 2)]]),
        ("[(map pos? [1 0 -1]) (map neg? [1 0 -1]) (map zero? [0 0.0 1])]",
         [[True, False, False], [False, False, True], [True, True, False]]),
        ("(map abs [-3 3 -1.5 0])", [3, 3, 1.5, 0]),
    ],
)
def test_conditionals_booleans_arithmetic(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ("[(min 5) (min 3 1) (min 3 1 2) (apply min [4 2 8 1 9])]", [5, 1, 1, 1]),
        ("[(max 5) (max 1 3) (max 1 3 2) (apply max [4 2 8 1 9])]", [5, 3, 3, 9]),
        # equal arguments: the second one
        ("[(float? (min 2 2.0)) (int? (min 2.0 2)) (float? (max 2 2.0)) (int? (max 2.0 2))]",
         [True] * 4),
    ],
)
def test_min_and_max(engine, src, expected):
    assert engine.eval(src) == expected


# --- Functions ---------------------------------------------------------------

@pytest.mark.parametrize(
    "src,expected",
    [
        ("[(second [1 2 3]) (second (list 1 2)) (second [1]) (second nil)]", [2, 2, None, None]),
        ("[(identity :x) ((constantly 7)) ((constantly 7) 1 2 3)]", [kw("x"), 7, 7]),
        ("[((comp) 5) ((comp inc) 1) ((comp str inc) 1)]", [5, 2, "2"]),
        ("((comp str inc (fn [x] (* x 10))) 1)", "11"),
        ("((comp (partial * 2) inc (partial + 3) (partial * 10)) 1)", 28),
        ("(= (partial inc) inc)", True),
        ("[((partial - 10) 3) ((partial - 10 1) 3) ((partial - 10 1 2) 3)]", [7, 6, 4]),
        ("(pr-str ((partial list 1 2 3 4 5) 6 7))", "(1 2 3 4 5 6 7)"),
        ("((partial list 1 2 3) 4)", [1, 2, 3, 4]),
        ("[((complement even?) 3) ((complement <) 1 2)]", [True, False]),
        ("[((juxt inc dec) 5) ((juxt first count) [7 8]) ((juxt) 1)]", [[6, 4], [7, 2], []]),
        ("(pr-str ((juxt list vector) 1 2))", "[(1 2) [1 2]]"),
    ],
)
def test_function_combinators(engine, src, expected):
    assert engine.eval(src) == expected


# --- Threading and branching macros ------------------------------------------

@pytest.mark.parametrize(
    "src,expected",
    [
        ("(-> 1 inc (* 10) (- 5))", 15),
        ("(->> 1 inc (* 10) (- 5))", -15),
        ("(-> {:a {:b 2}} :a :b)", 2),
        ("(->> [1 2 3] (map inc) (filter odd?) (reduce +))", 3),
        ("(-> 5)", 5),
        ("[(cond false 1 nil 2 :else 3) (cond false 1) (cond)]", [3, None, None]),
        ("[(cond 1 :a (assert false) :b)]", [kw("a")]),
        ("(case 2 1 :one 2 :two :other)", kw("two")),
        ("(case 5 1 :one 2 :two :other)", kw("other")),
        ("[(case 3 1 :one) (case \"b\" \"a\" 1 \"b\" 2) (case :k :k :yes)]", [None, 2, kw("yes")]),
        ("(let [n (atom 0)] (case (swap! n inc) 0 :zero 1 :one 2 :two) @n)", 1),
        ("(condp = 2 1 :one 2 :two :none)", kw("two")),
        ("[(condp < 5 10 :big 3 :mid :small) (condp < 1 10 :big 3 :mid :small)]",
         [kw("mid"), kw("small")]),
        ("(condp = 9 1 :one)", None),
        ("(as-> 1 x (+ x 1) (* x 10) [x x])", [20, 20]),
        ("(as-> 5 x)", 5),
    ],
)
def test_threading_and_branching(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "form,expansion",
    [
        ("(is (= a b))", "(assert (= a b))"),
        ("(when a b)", "(if a (do b) nil)"),
        ("(when a)", "(if a (do) nil)"),
        ("(when-not a b c)", "(if a nil (do b c))"),
        ("(if-not a b c)", "(if a c b)"),
        ("(-> x f (g a) :k)", "(:k (g (f x) a))"),
        ("(->> x f (g a))", "(g a (f x))"),
        ("(cond a 1 b 2)", "(if a 1 (cond b 2))"),
        ("(cond)", "nil"),
        ("(case x 1 :one 2 :two :other)",
         "(let [__case_val__ x] (if (= __case_val__ 1) :one (if (= __case_val__ 2) :two :other)))"),
        ("(case x 1 :one)", "(let [__case_val__ x] (if (= __case_val__ 1) :one nil))"),
        ("(condp = x 1 :a :b)", "(let [__condp_val__ x] (if (= 1 __condp_val__) :a :b))"),
        ("(as-> a x (f x) (g x))", "(let [x a] (as-> (f x) x (g x)))"),
        ("(as-> a x)", "a"),
        ("(if-let [x (f)] x :no)",
         "(let [temp__1__auto (f)] (if temp__1__auto (let [x temp__1__auto] x) :no))"),
        ("(when-let [x (f)] a b)",
         "(let [temp__1__auto (f)] (when temp__1__auto (let [x temp__1__auto] a b)))"),
        ("(for [x xs] (* x x))", "(vec (map (fn [x] (* x x)) xs))"),
        ("(+>> :a inc (* 2) m)", "(over :a (fn [x__1__auto] (->> x__1__auto inc (* 2))) m)"),
        ("(deflens L [:a :b])", "(def L [:a :b])"),
        ("(deflens L :get g :set s)", "(def L (lens g s))"),
        ("(deflens L :a)", "(def L :a)"),
        ("(time (f))",
         "(let [start__1__auto (nano-time) ret__2__auto (f)"
         " elapsed__3__auto (/ (- (nano-time) start__1__auto) 1000000)]"
         ' (println (str "Elapsed time: " elapsed__3__auto " msecs")) ret__2__auto)'),
        ("(doseq [x xs] (f x) (g x))",
         "(loop [items__1__auto (into [] xs) n__2__auto (count items__1__auto) i__3__auto 0]"
         " (if (< i__3__auto n__2__auto) (let [x (nth items__1__auto i__3__auto)] (f x) (g x)"
         " (recur items__1__auto n__2__auto (+ i__3__auto 1))) nil))"),
    ],
)
def test_macro_expansions(engine, form, expansion):
    assert engine.eval(f"(pr-str (macroexpand '{form}))") == expansion


def test_dotimes_expands_to_doseq_over_range(engine):
    once = engine.eval("(pr-str (macroexpand-1 '(dotimes [i 3] (f i))))")
    assert once == "(doseq [i (range 3)] (f i))"
    assert engine.eval("(first (macroexpand '(dotimes [i 3] (f i))))") == "loop"


# --- Binding and iteration macros --------------------------------------------

@pytest.mark.parametrize(
    "src,expected",
    [
        ("(if-let [x (get {:a 1} :a)] (+ x 1) :none)", 2),
        ("[(if-let [x nil] x :none) (if-let [x false] x :none)]", [kw("none"), kw("none")]),
        ("(if-let [[a b] [1 2]] (+ a b) 0)", 3),
        ("(let [n (atom 0)] (if-let [x (swap! n inc)] x 0) @n)", 1),
        ("[(when-let [x 5] :a (+ x 1)) (when-let [x nil] (assert false))]", [6, None]),
        ("(let [a (atom [])] (doseq [x [1 2 3]] (swap! a conj (* x x))) @a)", [1, 4, 9]),
        ("(doseq [x [1 2]] x)", None),
        ("(doseq [x nil] (assert false))", None),
        ("(let [a (atom 0)] (doseq [[k v] {:a 1 :b 2}] (swap! a + v)) @a)", 3),
        ("(let [a (atom 0)] (doseq [x #{1 2 3}] (swap! a + x)) @a)", 6),
        ("(let [a (atom [])] (doseq [x (list 1 2)] (doseq [y [:a :b]] (swap! a conj [x y]))) @a)",
         [[1, kw("a")], [1, kw("b")], [2, kw("a")], [2, kw("b")]]),
        ("(let [a (atom [])] (dotimes [i 3] (swap! a conj i)) @a)", [0, 1, 2]),
        ("(dotimes [i 0] (assert false))", None),
        ("(pr-str (for [x (list 1 2 3)] (* x x)))", "[1 4 9]"),
        ("(for [[k v] [[1 2] [3 4]]] (+ k v))", [3, 7]),
    ],
)
def test_binding_and_iteration(engine, src, expected):
    assert engine.eval(src) == expected


LOG = "(def Log (effect (tell [x])))"


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(let [a (atom [])] (doseq [x [1 2 3]] (swap! a conj (Log/tell x))) @a)", [10, 20, 30]),
        ("(let [a (atom [])] (dotimes [i 3] (swap! a conj (Log/tell i))) @a)", [0, 10, 20]),
        ("(do (doseq [[k v] {:a 1}] (Log/tell v)) :done)", kw("done")),
    ],
)
def test_iteration_bodies_reach_handlers_around_them(engine, src, expected):
    engine.eval(LOG)
    assert engine.eval(f"(with-handler [Log] {src} :handle (tell [x k] (k (* 10 x))))") == expected


# --- Map operations ----------------------------------------------------------

@pytest.mark.parametrize(
    "src,expected",
    [
        ("[(get-in {:a {:b 1}} [:a :b]) (get-in {:a {:b 1}} [:a :c]) (get-in [[1 2] [3 4]] [1 0])]",
         [1, None, 3]),
        ("[(get-in {:a {:b 1}} [:a :c] :nf) (get-in {:a nil} [:a :b] :nf) (get-in nil [:a] :nf)]",
         [kw("nf"), kw("nf"), kw("nf")]),
        ("[(get-in {:a 1} [] :nf) (get-in {:a {:b false}} [:a :b] :nf)"
         " (get-in {:a {:b 1}} [:a :b] :nf)]",
         [{kw("a"): 1}, False, 1]),
        ("[(update {:a 1} :a inc) (update {} :n (fn [x] (nil? x))) (update [1 2] 0 - )]",
         [{kw("a"): 2}, {kw("n"): True}, [-1, 2]]),
        ("(update-in {:a {:b 1}} [:a :b] inc)", {kw("a"): {kw("b"): 2}}),
        ("[(update-in {:a 1} [] count) (update-in {} [:a :b] nil?)]",
         [1, {kw("a"): {kw("b"): True}}]),
        ("(merge {:a 1 :b 1} nil {:b 2 :c 3})", {kw("a"): 1, kw("b"): 2, kw("c"): 3}),
        ("[(merge) (merge nil) (merge {:a 1})]", [{}, {}, {kw("a"): 1}]),
        ("(assoc-in {} [:a :b] 1)", {kw("a"): {kw("b"): 1}}),
        ("(assoc-in {:a {:x 1}} [:a :y] 2)", {kw("a"): {kw("x"): 1, kw("y"): 2}}),
        ("(pr-str (assoc-in [1 [2 3]] [1 0] :x))", "[1 [:x 3]]"),
        ("[(assoc-in {:a 1} [] 5) (assoc-in {:a 1} [:a] 5)]", [5, {kw("a"): 5}]),
        ("(select-keys {:a 1 :b 2 :c 3} [:a :c :z])", {kw("a"): 1, kw("c"): 3}),
        ("(select-keys {:a nil} #{:a})", {kw("a"): None}),
        ("[(zipmap [:a :b :c] [1 2]) (zipmap (list :a) (list 1 2)) (zipmap [] [1])]",
         [{kw("a"): 1, kw("b"): 2}, {kw("a"): 1}, {}]),
        ("(update-keys {:a 1 :b 2} name)", {"a": 1, "b": 2}),
        ("(update-vals {:a 1 :b 2} inc)", {kw("a"): 2, kw("b"): 3}),
        ("[(find {:a 1} :a) (find {:a nil} :a) (find {:a 1} :b)]",
         [[kw("a"), 1], [kw("a"), None], None]),
        ("(reduce-kv (fn [acc k v] (+ acc v)) 10 {:a 1 :b 2})", 13),
        ("(reduce-kv (fn [acc k v] (assoc acc v k)) {} {:a 1 :b 2})", {1: kw("a"), 2: kw("b")}),
    ],
)
def test_map_operations(engine, src, expected):
    assert engine.eval(src) == expected


# --- Sequence functions ------------------------------------------------------

@pytest.mark.parametrize(
    "src,expected",
    [
        # the element itself, not the predicate's value
        ("[(some even? [1 3 4 5]) (some (fn [x] (* x 10)) [1 2])"
         " (some odd? [2 4]) (some odd? nil)]",
         [4, 1, None, None]),
        ("(some identity [nil false 7])", 7),
        ("[(every? odd? [1 3]) (every? odd? [1 2]) (every? odd? []) (every? odd? nil)]",
         [True, False, True, True]),
        ("[(not-any? odd? [2 4]) (not-any? odd? [2 3])]", [True, False]),
        ("[(includes? [1 2] 2) (includes? (list 1 2) 3) (includes? [false] false)]",
         [True, False, True]),
        ("(includes? [nil] nil)", False),
    ],
)
def test_searching(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(some (fn [x] (= x 99999)) (range 100000))", 99999),
        ("(every? number? (range 100000))", True),
        ("(last (map-indexed vector (range 100000)))", [99999, 99999]),
    ],
)
def test_long_inputs_need_no_call_frames(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(pr-str (partition 2 [1 2 3]))", "[[1 2]]"),
        ("(pr-str (partition 2 (list 1 2 3 4)))", "[[1 2] [3 4]]"),
        ("(pr-str (partition 3 [1 2]))", "[]"),
        ("(pr-str (partition-all 2 [1 2 3]))", "[[1 2] [3]]"),
        ("(pr-str (partition-all 2 nil))", "[]"),
        ("(pr-str (partition-by odd? [1 3 2 4 5]))", "[[1 3] [2 4] [5]]"),
        ("(pr-str (partition-by identity (list :a :a :b)))", "[[:a :a] [:b]]"),
        ("(pr-str (partition-by odd? []))", "[]"),
        ("(let [n (atom 0)] (partition-by (fn [x] (swap! n inc) (odd? x)) [1 2 3]) @n)", 3),
        ("(pr-str (split-at 2 (list 1 2 3)))", "[[1 2] [3]]"),
        ("(pr-str (split-at 5 [1]))", "[[1] []]"),
        ("(pr-str (split-with odd? [1 3 4 5]))", "[[1 3] [4 5]]"),
    ],
)
def test_splitting(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src",
    ["(partition 0 [1 2])", "(partition -1 [1 2])", "(partition-all 0 [1 2])",
     "(partition-all -2 [])"],
)
def test_partition_size_must_be_positive(engine, src):
    assert_error(engine, src, "Value error: partition size must be positive")


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(pr-str (interpose 0 []))", "[]"),
        ("(pr-str (interpose 0 [1 2]))", "[1 0 2]"),
        ("(pr-str (interpose :s (list 1)))", "[1]"),
        ("(pr-str (interleave [1 2 3] (list :a :b)))", "[1 :a 2 :b]"),
        ("(pr-str (interleave [1 2] [3 4] [5 6]))", "[1 3 5 2 4 6]"),
        ("[(interleave) (interleave [1 2]) (interleave [] [1])]", [[], [1, 2], []]),
        ("(pr-str (flatten [1 [2 [3 4]] 5]))", "[1 2 3 4 5]"),
        ("(pr-str (flatten (list (list 1 [2]) 3)))", "[1 2 3]"),
        ("(pr-str (flatten [[] 1 nil [[[]]] 2]))", "[1 2]"),
        ("(flatten [{:a 1}])", [kw("a"), 1]),
        ("(pr-str (distinct [3 1 3 2 1]))", "[3 1 2]"),
        ("(pr-str (distinct (list [1] [1] 1)))", "[[1] 1]"),
        ("(pr-str (mapcat (fn [x] [x x]) (list 1 2)))", "[1 1 2 2]"),
        ("(pr-str (mapcat reverse [[1 2] [3]]))", "[2 1 3]"),
        ("(pr-str (cycle [1 2] 3))", "[1 2 1 2 1 2]"),
        ("(pr-str (cycle (list 1) 0))", "[]"),
    ],
)
def test_combining(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ("[(pr-str (butlast [1 2 3])) (pr-str (butlast (list 1 2))) (pr-str (butlast [1]))]",
         ["[1 2]", "[1]", "[]"]),
        ("[(butlast []) (butlast nil)]", [None, None]),
        ("(pr-str (remove even? (list 1 2 3 4)))", "(1 3)"),
        ("(keep (fn [x] (if (odd? x) (* x x) nil)) [1 2 3])", [1, 9]),
        ("(keep odd? [1 2])", [True, False]),
        ("(pr-str (take-while odd? (list 1 3 4 5)))", "[1 3]"),
        ("(pr-str (take-while odd? [2]))", "[]"),
        ("(pr-str (drop-while odd? (list 1 3 4 5)))", "[4 5]"),
        ("(pr-str (drop-while odd? [1 3]))", "[]"),
        ("[(pr-str (nthnext [1 2 3] 1)) (pr-str (nthnext [1 2] 0))]", ["(2 3)", "(1 2)"]),
        ("[(nthnext [1 2] 2) (nthnext [1 2] 5) (nthnext [] 0) (nthnext nil 1)]", [None] * 4),
        ("[(pr-str (nthrest (list 1 2 3) 1)) (pr-str (nthrest [1] 3))]", ["[2 3]", "[]"]),
        ("[(pr-str (take-last 2 [1 2 3])) (pr-str (take-last 5 (list 1 2)))"
         " (pr-str (take-last 0 [1]))]",
         ["[2 3]", "[1 2]", "[]"]),
        ("[(not-empty []) (not-empty \"\") (not-empty nil) (not-empty [1]) (not-empty {:a 1})]",
         [None, None, None, [1], {kw("a"): 1}]),
        ("[(bounded-count 2 [1 2 3]) (bounded-count 5 #{1 2}) (bounded-count 0 nil)]", [2, 2, 0]),
    ],
)
def test_taking_and_dropping(engine, src, expected):
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(= (iterate inc 0) (vec (range 1000)))", True),
        ("(pr-str (iterate (fn [x] (* 2 x)) 1 5))", "[1 2 4 8 16]"),
        ("[(iterate inc 0 1) (iterate inc 0 0)]", [[0], [0]]),
        ("(let [n (atom 0)] (repeatedly 3 (fn [] (swap! n inc))))", [1, 2, 3]),
        ("(pr-str (repeatedly 0 (fn [] (assert false))))", "[]"),
        ("[(pr-str (mapv inc (list 1 2))) (pr-str (filterv odd? (list 1 2 3)))]",
         ["[2 3]", "[1 3]"]),
        ("(pr-str (map-indexed vector (list :a :b)))", "[[0 :a] [1 :b]]"),
        ("[(map-indexed vector []) (map-indexed vector nil)]", [[], []]),
        ("(map-indexed-helper vector [:a :b] 5)", [[5, kw("a")], [6, kw("b")]]),
        ("(pr-str (keep-indexed (fn [i x] (if (odd? i) x nil)) (list :a :b :c :d)))", "[:b :d]"),
        ("(frequencies [:a :b :a nil])", {kw("a"): 2, kw("b"): 1, None: 1}),
        ("(group-by odd? (list 1 2 3 4 5))", {True: [1, 3, 5], False: [2, 4]}),
        ("(pr-str (get (group-by count [\"a\" \"bc\" \"d\"]) 1))", '["a" "d"]'),
    ],
)
def test_generating_and_indexing(engine, src, expected):
    assert engine.eval(src) == expected


# --- Math and strings --------------------------------------------------------

@pytest.mark.parametrize(
    "src,expected",
    [
        ("[(clamp 5 0 10) (clamp -1 0 10) (clamp 11 0 10) (clamp 2.5 0 10)]", [5, 0, 10, 2.5]),
        ("(degrees (pi))", pytest.approx(180.0)),
        ("(radians 90)", pytest.approx(math.pi / 2)),
        ("(float? (degrees 0))", True),
        ("(map blank? [nil \"\" \" \\t\\n\" \"a\" \" a \"])", [True, True, True, False, False]),
    ],
)
def test_math_and_strings(engine, src, expected):
    assert engine.eval(src) == expected


# --- Optic operators and shortcuts -------------------------------------------

DATA = "(def d {:items [{:id 1 :n 1} {:id 2 :n 2 :kids [{:id 3 :n 3}]}]})"


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(+= :a 2 {:a 5})", {kw("a"): 7}),
        ("(-= :a 1 {:a 5})", {kw("a"): 4}),
        ("(*= :a 3 {:a 5})", {kw("a"): 15}),
        ("((-= :a 1) {:a 5})", {kw("a"): 4}),
        ("(+= [:items each :n] 10 d)",
         {kw("items"): [{kw("id"): 1, kw("n"): 11},
                        {kw("id"): 2, kw("n"): 12, kw("kids"): [{kw("id"): 3, kw("n"): 3}]}]}),
        ("[(set= :a 9 {:a 1}) ((set= :b 9) {})]", [{kw("a"): 9}, {kw("b"): 9}]),
        ("(pr-str (++= :a [3] {:a [1 2]}))", "{:a (1 2 3)}"),
        ("(pr-str ((conj= :a 3) {:a [1 2]}))", "{:a [1 2 3]}"),
        ("(+>> :a inc (* 2) {:a 3})", {kw("a"): 8}),
        ("(let [x 100] (+>> :a (+ x) {:a 1}))", {kw("a"): 101}),
        ("(do (deflens L [:a :b]) (view L {:a {:b 5}}))", 5),
        ("(do (deflens L :get (fn [s] (:x s)) :set (fn [s v] (assoc s :x v)))"
         "    [(view L {:x 1}) (sett L 2 {:x 1})])", [1, {kw("x"): 2}]),
        ("(do (deflens L :a) (view L {:a 4}))", 4),
    ],
)
def test_optic_operators(engine, src, expected):
    engine.eval(DATA)
    assert engine.eval(src) == expected


@pytest.mark.parametrize(
    "src,expected",
    [
        ("(view-all (by-all :n 2) d)",
         [{kw("id"): 2, kw("n"): 2, kw("kids"): [{kw("id"): 3, kw("n"): 3}]}]),
        ("(view-all (by-all-id 3) d)", [{kw("id"): 3, kw("n"): 3}]),
        ("(view-all (by-all :id 9) d)", []),
        ("(view (by :n 3) d)", {kw("id"): 3, kw("n"): 3}),
        ("(:n (view (by-id 2) d))", 2),
        ("(over (*> (by-id 3) :n) inc d)",
         {kw("items"): [{kw("id"): 1, kw("n"): 1},
                        {kw("id"): 2, kw("n"): 2, kw("kids"): [{kw("id"): 3, kw("n"): 4}]}]}),
    ],
)
def test_optic_shortcuts(engine, src, expected):
    engine.eval(DATA)
    assert engine.eval(src) == expected


# --- Random ------------------------------------------------------------------

@pytest.mark.parametrize(
    "src,answers,expected,calls",
    [
        ("(rand-nth [:a :b :c])", [2], kw("c"), [3]),
        ("(rand-nth (list :a :b))", [0], kw("a"), [2]),
        ("(rand-nth [])", [], None, []),
        ("(rand-nth nil)", [], None, []),
        # i from the end down to 1, j drawn from 0..i, elements i and j swapped
        ("(pr-str (shuffle [1 2 3 4]))", [0, 0, 0], "[2 3 4 1]", [4, 3, 2]),
        ("(pr-str (shuffle (list 1 2 3 4)))", [3, 2, 1], "[1 2 3 4]", [4, 3, 2]),
        ("(pr-str (shuffle [1 2 3]))", [0, 1], "[3 2 1]", [3, 2]),
        ("[(shuffle []) (shuffle [7])]", [], [[], [7]], []),
    ],
)
def test_random_functions_draw_through_the_random_effect(engine, src, answers, expected, calls):
    pending = list(answers)
    handler = recording(lambda op, args: pending.pop(0))
    engine.register_handler("random", handler)
    assert engine.eval(src) == expected
    assert handler.calls == [("rand-int", [n]) for n in calls]


def test_random_functions_with_the_default_handler(engine):
    assert engine.eval("(includes? [:a :b] (rand-nth [:a :b]))") is True
    assert engine.eval("(= (sort (shuffle [3 1 2 5 4])) [1 2 3 4 5])") is True


def test_results_survive_collections_at_every_allocation(engine):
    src = ('[(flatten [1 ["a" [2 "b"]]]) (group-by count ["x" "yy" "z"]) (merge {:a "x"} {"b" [1]})'
           ' (partition-by odd? [1 3 2]) (interleave [1 2] ["a" "b"]) (map-indexed vector ["p"])'
           ' (let [a (atom [])] (doseq [s ["u" "v"]] (swap! a conj (str s s))) @a)]')
    with gc_stress(engine):
        assert engine.eval(src) == [
            [1, "a", 2, "b"], {1: ["x", "z"], 2: ["yy"]}, {kw("a"): "x", "b": [1]},
            [[1, 3], [2]], [1, "a", 2, "b"], [[0, "p"]], ["uu", "vv"],
        ]
