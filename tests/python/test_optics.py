"""Optics: turning values into optics, the optic constructors and composition,
and view, view-all, over and sett for every kind of optic, from source text
to value or exact error message."""

import functools

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quorvel
from helpers import assert_error, gc_stress, kw

# A bare engine keeps these tests independent of the prelude; `inc` is
# defined here as a closure, so its failure on nil is the "+" type error.
DEFS = """
(def inc (fn [x] (+ x 1)))
(def bump (fn [x] (if (number? x) (+ x 1) x)))
(defdata Shape (Circle [r]) (Rect [w h]))
"""

A, B = kw("a"), kw("b")


@pytest.fixture
def lisp(bare):
    bare.eval(DEFS)
    return bare


def same(actual, expected):
    """Equal and of the same Python types all the way down, so that True
    never passes for 1 nor 1.0 for 1."""
    if type(actual) is not type(expected):
        return False
    if isinstance(expected, list):
        return len(actual) == len(expected) and all(map(same, actual, expected))
    if isinstance(expected, dict):
        return actual.keys() == expected.keys() and all(
            same(actual[k], expected[k]) for k in expected
        )
    return actual == expected


def check(engine, src, expected):
    result = engine.eval(src)
    assert same(result, expected), (src, result)


def kwmap(**entries):
    return {kw(k): v for k, v in entries.items()}


# --- turning values into optics --------------------------------------------

CONVERSION = [
    ("(view :a {:a 1})", 1),
    # symbols and strings are keys of their own kind
    ("(view 'a {'a 1 :a 2})", 1),
    ("(view 'a {:a 2})", None),
    ('(view "a" {"a" 1 :a 2})', 1),
    # a string key built at run time finds the literal's entry
    ('(view (str "a" "b") {"ab" 1})', 1),
    ('(= (sett (str "k") 1 {"k" 0}) {"k" 1})', True),
    ("(view 1 [5 6])", 6),
    ("(view (_idx -1) [5 6])", 6),
    # a vector is a get-in style path; nested vectors nest compositions
    ("(view [:a 1] {:a [10 20]})", 20),
    ("(view [:a [1 [:b]]] {:a [0 {:b 7}]})", 7),
    ("(view-all [each [_vals]] [{:a 1} {:b 2}])", [1, 2]),
    ("(view [each] [3 4])", 3),
    # an empty path focuses on the whole value
    ("(view [] 5)", 5),
    ("(view [[] []] 5)", 5),
    ("(view-all [] [1 2])", [[1, 2]]),
    ("(over [] (fn [x] [x]) 1)", [1]),
    ("(sett [] 9 {:a 1})", 9),
    # an optic value stands for itself
    ("(let [o [:a :b]] (view (*> o) {:a {:b 3}}))", 3),
]


@pytest.mark.parametrize("src,expected", CONVERSION)
def test_values_become_optics(lisp, src, expected):
    check(lisp, src, expected)


NOT_OPTICS = [
    "(view (list :a) {:a 1})",
    "(view {:a 1} {})",
    "(view nil {})",
    "(view true {})",
    "(view 1.5 [1])",
    "(view 1/2 [1])",
    "(view #{:a} {})",
    "(view (fn [x] x) 1)",
    "(view even? 1)",
    # one bad element spoils the whole path, however deep it sits
    "(view-all [:a 1.5] {})",
    "(view [:a [0 (list)]] {})",
    "(over nil inc 1)",
    "(sett (list) 1 {})",
    "(*> :a nil)",
    "(<* nil :a)",
    "(_first {:a 1})",
]


@pytest.mark.parametrize("src", NOT_OPTICS)
def test_values_that_are_not_optics(lisp, src):
    assert_error(lisp, src, "Type error: expected an optic")


OPTIC_P = [
    ("(optic? :a)", True),
    ("(optic? (_idx 0))", True),
    ("(optic? each)", True),
    ("(optic? (*> :a))", True),
    ("(optic? (lens (fn [s] s) (fn [s v] v)))", True),
    ('(optic? (xpath "/a"))', True),
    # accepted as optics, yet not optic values
    ("(optic? 0)", False),
    ('(optic? "a")', False),
    ("(optic? 'a)", False),
    ("(optic? [:a])", False),
    ("(optic? nil)", False),
    ("(optic? (fn [x] x))", False),
]


@pytest.mark.parametrize("src,expected", OPTIC_P)
def test_optic_predicate(lisp, src, expected):
    assert lisp.eval(src) is expected


# --- constructors ----------------------------------------------------------

CONSTRUCTED = [
    "(_idx -3)",
    "(_slice nil nil)",
    "(_slice 1 nil)",
    "(_when even?)",
    "(_when (fn [x] x))",
    # any heap value is taken as the function; no kind check is made
    '(_when "s")',
    '(lens "g" [1])',
    "(filtered :active)",
    "(filtered even?)",
    "(filtered (fn [x] x))",
    "(_first [:a each])",
    "(_first 0)",
    "(*> :a)",
    "(<* :a 0 \"k\" 'k [:b])",
]


@pytest.mark.parametrize("src", CONSTRUCTED)
def test_constructors_give_optics(lisp, src):
    assert lisp.eval("(type %s)" % src) == kw("optic")


CONSTRUCTOR_ERRORS = [
    ("(_idx 1.0)", "_idx requires an integer"),
    ("(_idx :a)", "_idx requires an integer"),
    ("(_idx nil)", "_idx requires an integer"),
    ("(_slice :a 2)", "_slice start must be integer or nil"),
    ("(_slice 1.5 nil)", "_slice start must be integer or nil"),
    # the start is checked first
    ("(_slice :a :b)", "_slice start must be integer or nil"),
    ("(_slice 1 :b)", "_slice end must be integer or nil"),
    ("(_slice nil 2.0)", "_slice end must be integer or nil"),
    ("(_when :active)", "_when requires a predicate function"),
    ("(_when 1)", "_when requires a predicate function"),
    ("(_when nil)", "_when requires a predicate function"),
    ("(filtered 1)", "filtered requires a predicate function or keyword"),
    ("(filtered 'a)", "filtered requires a predicate function or keyword"),
    ("(filtered nil)", "filtered requires a predicate function or keyword"),
    ("(lens :a (fn [s v] s))", "lens getter must be a function"),
    # natives are not accepted on either side
    ("(lens count assoc)", "lens getter must be a function"),
    ("(lens nil nil)", "lens getter must be a function"),
    ("(lens (fn [s] s) :a)", "lens setter must be a function"),
    ("(lens (fn [s] s) assoc)", "lens setter must be a function"),
    ("(_first 1.5)", "expected an optic"),
]


@pytest.mark.parametrize("src,message", CONSTRUCTOR_ERRORS)
def test_constructor_errors(lisp, src, message):
    assert_error(lisp, src, "Type error: " + message)


ARITY = [
    ("(view :a)", 2, 1),
    ("(view :a {} 1)", 2, 3),
    ("(view-all :a)", 2, 1),
    ("(over :a inc)", 3, 2),
    ("(over :a inc {} 1)", 3, 4),
    ("(sett :a 1)", 3, 2),
    ("(*>)", 1, 0),
    ("(<*)", 1, 0),
    ("(_idx)", 1, 0),
    ("(_idx 1 2)", 1, 2),
    ("(_slice 1)", 2, 1),
    ("(_when)", 1, 0),
    ("(filtered :a :b)", 1, 2),
    ("(_first)", 1, 0),
    ("(lens (fn [s] s))", 2, 1),
    ("(optic?)", 1, 0),
    ("(optic? :a :b)", 1, 2),
]


@pytest.mark.parametrize("src,expected,got", ARITY)
def test_arity_errors(lisp, src, expected, got):
    assert_error(lisp, src, "Wrong number of arguments: expected %d, got %d" % (expected, got))


IDENTITY = [
    ("(= deep DEEP)", True),
    ("(= each each)", True),
    ("(= each _vals)", False),
    ("(= _keys _some)", False),
    ("(let [o (*> :a :b)] (= o o))", True),
    # every constructor call makes a new object, compositions included
    ("(= (*> :a) (*> :a))", False),
    ("(= (_idx 0) (_idx 0))", False),
    ("(let [o (_idx 0)] (= o (*> o)))", False),
    ("(let [o (_first each)] (= o (_first o)))", False),
]


@pytest.mark.parametrize("src,expected", IDENTITY)
def test_optic_identity(lisp, src, expected):
    assert lisp.eval(src) is expected


# Composition keeps a composed part as one part; every operation must still
# treat it as the path it stands for, and <* is *> backwards.
NESTED = [
    ("(*> :a (*> each :b))", "[:a each :b]"),
    ("(*> (*> :a each) (*> :b))", "[:a each :b]"),
    ("[[:a] [[each]] :b]", "[:a each :b]"),
    ("(<* :b each :a)", "[:a each :b]"),
    ("(<* :b [:a each])", "[:a each :b]"),
    ("(_first (*> :a (*> each :b)))", "(_first [:a each :b])"),
    ("(*> :a (_first (*> each (*> :b))))", "[:a (_first [each :b])]"),
]


@pytest.mark.parametrize("nested,flat", NESTED)
def test_nested_compositions_act_as_flat_ones(lisp, nested, flat):
    data = "{:a [{:c 1} {:b 1 :c 2} {:b 3}]}"
    for template in ["(view %s d)", "(view-all %s d)", "(over %s (fn [x] (if x (+ x 1) 0)) d)",
                     "(sett %s 0 d)"]:
        src = "(let [d %s] %s)" % (data, template)
        assert same(lisp.eval(src % nested), lisp.eval(src % flat)), template


def test_flat_reference_results(lisp):
    # the flat paths the nesting cases are compared with
    lisp.eval("(def d {:a [{:c 1} {:b 1 :c 2} {:b 3}]})")
    assert lisp.eval("(view [:a each :b] d)") is None
    assert lisp.eval("(view-all [:a each :b] d)") == [1, 3]
    assert lisp.eval("(over [:a each :b] (fn [x] (if x (+ x 1) 0)) d)") == kwmap(
        a=[kwmap(c=1, b=0), kwmap(b=2, c=2), kwmap(b=4)]
    )
    assert lisp.eval("(sett [:a each :b] 0 d)") == kwmap(
        a=[kwmap(c=1, b=0), kwmap(b=0, c=2), kwmap(b=0)]
    )
    assert lisp.eval("(view (_first [:a each :b]) d)") == 1
    assert lisp.eval("(sett (_first [:a each :b]) 0 d)") == kwmap(
        a=[kwmap(c=1), kwmap(b=0, c=2), kwmap(b=3)]
    )


# --- reading, one kind at a time ------------------------------------------

READS = [
    # keys
    ("(view :a {:a 1})", 1),
    ("(view :a nil)", None),
    ("(view :a {})", None),
    ("(view-all :a {:a 1})", [1]),
    # a single focus that is nil is no focus at all; false still is one
    ("(view-all :a {:a nil})", []),
    ("(view-all :a {:a false})", [False]),
    ("(view :w (Rect 3 4))", 3),
    ("(view :r (Rect 3 4))", None),
    # only a keyword names a field
    ('(view "w" (Rect 3 4))', None),
    ("(view 'w (Rect 3 4))", None),
    # indexes
    ("(view -1 [1 2 3])", 3),
    ("(view 5 [1 2 3])", None),
    ("(view -4 [1 2 3])", None),
    ("(view 1 (list 1 2))", 2),
    ("(view 0 nil)", None),
    ("(view-all 0 [nil 1])", []),
    ("(view-all 9 [1])", []),
    # slices: absent, negative and out-of-range bounds
    ("(view (_slice 1 nil) [1 2 3])", 2),
    ("(view (_slice 5 9) [1])", None),
    ("(view (_slice 0 1) nil)", None),
    ("(view-all (_slice -2 nil) [1 2 3])", [2, 3]),
    ("(view-all (_slice nil -1) [1 2 3])", [1, 2]),
    ("(view-all (_slice nil nil) (list 1 2))", [1, 2]),
    ("(view-all (_slice -9 1) [1 2 3])", [1]),
    ("(view-all (_slice 1 9) [1 2 3])", [2, 3]),
    ("(view-all (_slice -2 -1) [1 2 3])", [2]),
    ("(view-all (_slice 2 1) [1 2 3])", []),
    ("(view-all (_slice 0 -9) [1 2 3])", []),
    ("(view-all (_slice 5 9) [1])", []),
    ("(view-all (_slice 0 2) nil)", []),
    # a traversal keeps nil elements
    ("(view-all (_slice 0 2) [nil nil 1])", [None, None]),
    # each
    ("(view each [7 8])", 7),
    ("(view each [nil 8])", None),
    ("(view each [])", None),
    ("(view each nil)", None),
    ("(view each #{5})", 5),
    ("(view-all each #{1})", [1]),
    ("(view-all each nil)", []),
    ("(view-all each (list 1 nil 2))", [1, None, 2]),
    ("(sort (view-all each #{3 1 2}))", [1, 2, 3]),
    # map values and keys, in the map's own order
    ("(view _vals {:a 1})", 1),
    ("(view _vals {})", None),
    ("(view-all _vals {:a nil})", [None]),
    ("(let [m {:a 1 :b 2 :c 3}] (= (view-all _vals m) (vals m)))", True),
    ("(view _keys {:a 1})", A),
    ("(view _keys {})", None),
    ("(let [m {:a 1 :b 2 :c 3}] (= (view-all _keys m) (keys m)))", True),
    ("(let [m {:a 1 :b 2 :c 3}] (= (view _keys m) (first (keys m))))", True),
    # some
    ("(view _some nil)", None),
    ("(view _some 5)", 5),
    ("(view-all _some nil)", []),
    ("(view-all _some false)", [False]),
    # filtered and _when: the target itself or nothing
    ("(view (filtered even?) 4)", 4),
    ("(view (filtered even?) 3)", None),
    ("(view-all (filtered (fn [x] (> x 2))) 3)", [3]),
    ("(view-all (filtered odd?) 2)", []),
    ("(view (filtered :active) {:active true})", kwmap(active=True)),
    ("(view (filtered :active) {:active false})", None),
    ("(view (filtered :active) {})", None),
    ('(view (filtered :a) {"a" 1})', None),
    ("(view (filtered :a) 5)", None),
    ("(= (view (filtered :w) (Rect 1 2)) (Rect 1 2))", True),
    ("(view (filtered :w) (Rect nil 2))", None),
    ("(view (_when even?) 4)", 4),
    ("(view (_when even?) 3)", None),
    # the predicate decides by truthiness
    ("(view (_when (fn [x] 0)) 5)", 5),
    ("(view (_when (fn [x] false)) 5)", None),
    # lens
    ("(view (lens (fn [s] (get s :a)) (fn [s v] s)) {:a 3})", 3),
    ("(view-all (lens (fn [s] nil) (fn [s v] s)) 1)", []),
    ("(view-all (lens (fn [s] false) (fn [s v] s)) 1)", [False]),
    # entry-absent and comparison predicates of paths
    ('(view-all (xpath "/*[!:done]") [{:done true} {:done false} {:done nil} {} 5])',
     [kwmap(done=False), kwmap(done=None), {}, 5]),
    ('(pr-str (view-all (xpath "/*[!:r]") [(Circle 1) (Circle nil) (Rect 1 2)]))',
     "[#Shape/Circle{r: nil} #Shape/Rect{w: 1, h: 2}]"),
    # ordering compares numbers as floats; anything else fails the test
    ('(view-all (xpath "/*[.age>=18]") [{:age 18} {:age 17.5} {:age 18.5} {:age "20"} {} 30])',
     [kwmap(age=18), kwmap(age=18.5)]),
    ('(view-all (xpath "/*[.a!=1]") [{:a 1} {:a 2} {} 5])', [kwmap(a=2), {}, 5]),
    ('(pr-str (view-all (xpath "/*[.r>1]") [(Circle 1) (Circle 2) (Rect 5 5)]))',
     "[#Shape/Circle{r: 2}]"),
]


@pytest.mark.parametrize("src,expected", READS)
def test_reading_one_kind(lisp, src, expected):
    check(lisp, src, expected)


# --- writing, one kind at a time ------------------------------------------

WRITES = [
    # keys: writes create the entry, on nil too
    ("(over :a inc {:a 1})", kwmap(a=2)),
    ("(over :a (fn [_] 0) nil)", kwmap(a=0)),
    ("(over :a (fn [x] [x]) {})", kwmap(a=[None])),
    ("(sett :a 1 nil)", kwmap(a=1)),
    ("(sett :a 1 {:b 2})", kwmap(a=1, b=2)),
    ("(over 'a inc {'a 1})", {"a": 2}),
    ("(pr-str (over :w inc (Rect 1 2)))", "#Shape/Rect{w: 2, h: 2}"),
    ("(pr-str (sett :h 0 (Rect 1 2)))", "#Shape/Rect{w: 1, h: 0}"),
    # a variant without the field, or a key that is not a keyword: unchanged
    ("(pr-str (over :r inc (Rect 1 2)))", "#Shape/Rect{w: 1, h: 2}"),
    ("(pr-str (sett :r 0 (Rect 1 2)))", "#Shape/Rect{w: 1, h: 2}"),
    ('(pr-str (sett "w" 0 (Rect 1 2)))', "#Shape/Rect{w: 1, h: 2}"),
    # the rebuilt variant is the interned one
    ("(= (sett :w 1 (Rect 5 2)) (Rect 1 2))", True),
    # indexes never grow a sequence; the list-or-vector flag is kept
    ("(over 5 inc [1 2])", [1, 2]),
    ("(over -1 inc [1 2])", [1, 3]),
    ("(over -3 inc [1 2])", [1, 2]),
    ("(pr-str (over 0 inc (list 1 2)))", "(2 2)"),
    ("(sett 1 9 [1 2 3])", [1, 9, 3]),
    ("(sett 3 9 [1 2 3])", [1, 2, 3]),
    ("(pr-str (sett -1 9 (list 1 2)))", "(1 9)"),
    # slices
    ("(over (_slice 1 nil) inc [1 2 3])", [1, 3, 4]),
    ("(over (_slice -2 -1) inc [1 2 3])", [1, 3, 3]),
    ("(over (_slice 5 9) inc [1])", [1]),
    ("(pr-str (sett (_slice nil -1) 0 (list 1 2 3)))", "(0 0 3)"),
    # each
    ("(over each inc [1 2])", [2, 3]),
    ("(pr-str (over each inc (list 1 2)))", "(2 3)"),
    ("(over each inc #{1 2})", frozenset({2, 3})),
    ("(over each (fn [_] 0) #{1 2})", frozenset({0})),
    ("(sett each 0 [1 2])", [0, 0]),
    ("(pr-str (sett each 0 (list 1)))", "(0)"),
    ("(sett each 0 [])", []),
    # values and keys of maps
    ("(over _vals inc {:a 1 :b 2})", kwmap(a=2, b=3)),
    ("(over _vals inc {})", {}),
    ("(sett _vals 0 {:a 1 :b 2})", kwmap(a=0, b=0)),
    ("(over _keys inc {1 :a 2 :b})", {2: A, 3: B}),
    # colliding keys keep the entry that comes last in map order
    ("(let [m {1 :a 2 :b 3 :c}] (= (over _keys (fn [_] 0) m) {0 (last (vals m))}))", True),
    # some
    ("(over _some inc nil)", None),
    ("(over _some inc 1)", 2),
    ("(sett _some 9 nil)", None),
    ("(sett _some 9 false)", 9),
    # filtered and _when
    ("(over (filtered even?) inc 4)", 5),
    ("(over (filtered even?) inc 3)", 3),
    ("(sett (filtered :a) 0 {:a 1})", 0),
    ("(sett (filtered :a) 0 {:a nil})", kwmap(a=None)),
    ("(over (_when (fn [x] (> x 1))) inc 2)", 3),
    ("(sett (_when even?) 0 3)", 3),
    # lens
    ("(over (lens (fn [s] (get s :a)) (fn [s v] (assoc s :a v))) inc {:a 1 :b 0})",
     kwmap(a=2, b=0)),
    ("(sett (lens (fn [s] (get s :a)) (fn [s v] (assoc s :a v))) 5 {:a 1})", kwmap(a=5)),
]


@pytest.mark.parametrize("src,expected", WRITES)
def test_writing_one_kind(lisp, src, expected):
    check(lisp, src, expected)


CALL_ORDER = [
    ("(over each f [3 1 2])", "[3 1 2]"),
    ("(over (_slice 1 nil) f (list 3 1 2))", "[1 2]"),
    # deep: the parent before its children; map keys are not visited
    ("(over DEEP f [1 [2] {:k 3}])", "[[1 [2] {:k 3}] 1 [2] 2 {:k 3} 3]"),
    ("(over DEEP f {[1] 2})", "[{[1] 2} 2]"),
]


@pytest.mark.parametrize("call,seen", CALL_ORDER)
def test_functions_are_called_in_traversal_order(lisp, call, seen):
    src = "(let [log (atom []) f (fn [x] (swap! log conj x) x)] %s (pr-str (deref log)))"
    assert lisp.eval(src % call) == seen


LENS = """
(def log (atom []))
(def l (lens (fn [s] (swap! log conj [:get s]) (get s :a))
             (fn [s v] (swap! log conj [:set s v]) (assoc s :a v))))
"""

LENS_CALLS = [
    ("(view l {:a 1})", 1, [[kw("get"), kwmap(a=1)]]),
    ("(over l (fn [x] (swap! log conj [:f x]) (+ x 10)) {:a 1})", kwmap(a=11),
     [[kw("get"), kwmap(a=1)], [kw("f"), 1], [kw("set"), kwmap(a=1), 11]]),
    # sett never reads through the getter
    ("(sett l 7 {:a 1})", kwmap(a=7), [[kw("set"), kwmap(a=1), 7]]),
]


@pytest.mark.parametrize("src,expected,calls", LENS_CALLS)
def test_lens_calls(lisp, src, expected, calls):
    lisp.eval(LENS)
    check(lisp, src, expected)
    assert lisp.eval("(deref log)") == calls


# --- deep ------------------------------------------------------------------

DEEP_CASES = [
    ("(view DEEP [1 2])", [1, 2]),
    ("(view-all deep 5)", [5]),
    ("(view-all DEEP nil)", [None]),
    ("(pr-str (view-all DEEP [1 [2 3] {:k 4}]))", "[[1 [2 3] {:k 4}] 1 [2 3] 2 3 {:k 4} 4]"),
    ("(pr-str (view-all DEEP [[1 [2]] [3]]))", "[[[1 [2]] [3]] [1 [2]] 1 [2] 2 [3] 3]"),
    ("(pr-str (view-all DEEP (list 1 (list 2))))", "[(1 (2)) 1 (2) 2]"),
    ("(pr-str (view-all DEEP {[1] 2}))", "[{[1] 2} 2]"),
    ("(pr-str (view-all DEEP #{[1]}))", "[#{[1]} [1] 1]"),
    ("(pr-str (view-all DEEP (Rect 1 [2])))", "[#Shape/Rect{w: 1, h: [2]} 1 [2] 2]"),
    # over: f on the node first, then on the children of what f returned
    ("(over DEEP bump [1 [2] {:k 3}])", [2, [3], kwmap(k=4)]),
    ("(over DEEP (fn [x] (if (= x 0) [5 6] (if (number? x) (* x 10) x))) [0 1])", [[50, 60], 10]),
    ("(over DEEP bump #{1})", frozenset({1})),
    ("(pr-str (over DEEP bump {1 1}))", "{1 2}"),
    ("(pr-str (over DEEP bump (list 1 (list 2))))", "(2 (3))"),
    ("(pr-str (over DEEP bump (Rect 1 [2])))", "#Shape/Rect{w: 2, h: [3]}"),
    ("(= (over DEEP bump (Rect 1 2)) (Rect 2 3))", True),
    # sett: the immediate elements or values only, else the value itself
    ("(sett DEEP 0 [1 [2]])", [0, 0]),
    ("(pr-str (sett DEEP 0 (list 1 2)))", "(0 0)"),
    ("(sett DEEP 0 {:a 1 :b [2]})", kwmap(a=0, b=0)),
    ("(sett DEEP 0 5)", 0),
    ("(sett DEEP 0 nil)", 0),
    ("(sett DEEP 0 #{1})", 0),
    ("(sett DEEP 0 (Rect 1 2))", 0),
]


@pytest.mark.parametrize("src,expected", DEEP_CASES)
def test_deep(lisp, src, expected):
    check(lisp, src, expected)


NAMES = '{:name "a" :kids [{:name "b"} {:x {:name "c"}} 5 "s" {:y 1}]}'

DEEP_COMPOSED = [
    # reading: nodes where the rest does not apply contribute nothing
    ("(view-all [DEEP :name] %s)" % NAMES, ["a", "b", "c"]),
    ("(view-all [DEEP 0] [[1] {:a [2]} 3])", [[1], 1, 2]),
    ("(view-all [DEEP each] [1 [2]])", [1, [2], 2]),
    ("(view-all [:a DEEP] {:a [1]})", [[1], 1]),
    # over: a type error of the rest (or of f) leaves that node as it is
    ("(over [DEEP :n] inc {:n 1 :c [{:n 2} 5 {:m 1}]})",
     kwmap(n=2, c=[kwmap(n=3), 5, kwmap(m=1)])),
    ("(over [DEEP 0] bump [1 [2 3] {:a [4]}])", [2, [3, 3], kwmap(a=[5])]),
    ('(over [DEEP :n] inc {:n "s" :c {:n 1}})', kwmap(n="s", c=kwmap(n=2))),
    ("(over [DEEP :a :b] inc {:a {:b 1} :c {:a {:b 2}} :d {:a 5}})",
     kwmap(a=kwmap(b=2), c=kwmap(a=kwmap(b=3)), d=kwmap(a=5))),
    ("(pr-str (over [DEEP :r] inc [(Circle 1) (Rect 1 2)]))",
     "[#Shape/Circle{r: 2} #Shape/Rect{w: 1, h: 2}]"),
    ("(over [:a DEEP] bump {:a [1 [2]] :b 1})", kwmap(a=[2, [3]], b=1)),
    # sett adds no entry to maps that lacked the key
    ('(sett [DEEP :name] "anon" %s)' % NAMES,
     kwmap(name="anon", kids=[kwmap(name="anon"), kwmap(x=kwmap(name="anon")), 5, "s",
                              kwmap(y=1)])),
    ('(sett (xpath "/**/name") "anon" %s)' % NAMES,
     kwmap(name="anon", kids=[kwmap(name="anon"), kwmap(x=kwmap(name="anon")), 5, "s",
                              kwmap(y=1)])),
]


@pytest.mark.parametrize("src,expected", DEEP_COMPOSED)
def test_deep_inside_compositions(lisp, src, expected):
    check(lisp, src, expected)


# --- compositions ----------------------------------------------------------

COMPOSED = [
    # view folds, passing nil on to the next part
    ("(view [:a :b] {:x 1})", None),
    ("(view [:a 0] {})", None),
    ("(view [:a _some] {})", None),
    ("(view [:a each] {})", None),
    ("(view [:a (_slice 0 1)] {})", None),
    ("(view [_some :a] nil)", None),
    ("(view [each :a] [{:a 1} {:b 2} {:a 3}])", 1),
    ("(view [each :a] [{:b 2} {:a 3}])", None),
    ("(view (*> :a) {:a 1})", 1),
    ("(view (<* :b :a) {:a {:b 2}})", 2),
    # view-all flat-maps each part over the foci so far
    ("(view-all [each :a] [{:a 1} {:b 2} {:a 3}])", [1, 3]),
    ("(view-all [each each] [[1 2] [] [3]])", [1, 2, 3]),
    ("(sort (view-all [_vals each] {:a [1 2] :b [3]}))", [1, 2, 3]),
    ("(view-all [:a each] {})", []),
    ("(view-all [each (_slice 0 1)] [[1 2] [3]])", [1, 3]),
    ("(view-all [each _some] [1 nil 2])", [1, 2]),
    ("(view-all [each (filtered even?)] [1 2 3 4])", [2, 4]),
    ("(view-all (<* :b each) [{:b 1} {:b 2}])", [1, 2]),
    # over rebuilds along the path
    ("(over [:a :b] inc {:a {:b 1}})", kwmap(a=kwmap(b=2))),
    ("(over [:a :b] (fn [_] 0) {})", kwmap(a=kwmap(b=0))),
    ("(over [_some :a] inc {:a 1})", kwmap(a=2)),
    ("(over [_some _some :a] inc {:a 1})", kwmap(a=2)),
    ("(over [_some :a] inc nil)", None),
    ("(over [each :a] inc [{:a 1} {:a 2}])", [kwmap(a=2), kwmap(a=3)]),
    ("(pr-str (over [each 0] inc (list [1] [2])))", "([2] [3])"),
    ("(over [_vals 0] inc {:x [1] :y [2]})", {kw("x"): [2], kw("y"): [3]}),
    ("(pr-str (over [_keys 0] inc {[1] :x}))", "{[2] :x}"),
    ("(over [(_slice 1 nil) :a] inc [{:a 1} {:a 2}])", [kwmap(a=1), kwmap(a=3)]),
    ("(over [5 :a] inc [{:a 1}])", [kwmap(a=1)]),
    ("(over [-1 :a] inc [{:a 1} {:a 2}])", [kwmap(a=1), kwmap(a=3)]),
    ("(over [[:a :b] :c] inc {:a {:b {:c 1}}})", kwmap(a=kwmap(b=kwmap(c=2)))),
    ("(over [each (filtered :on) :n] inc [{:on true :n 1} {:on false :n 1}])",
     [kwmap(on=True, n=2), kwmap(on=False, n=1)]),
    ("(over [each (_when even?)] inc [1 2 3 4])", [1, 3, 3, 5]),
    ("(over [(lens (fn [s] (get s :a)) (fn [s v] (assoc s :a v))) :b] inc {:a {:b 1}})",
     kwmap(a=kwmap(b=2))),
    ("(pr-str (over [:w :a] inc (Rect {:a 1} 2)))", "#Shape/Rect{w: {:a 2}, h: 2}"),
    ("(pr-str (over [:r :a] inc (Rect 1 2)))", "#Shape/Rect{w: 1, h: 2}"),
    ('(pr-str (over ["w" :a] inc (Rect 1 2)))', "#Shape/Rect{w: 1, h: 2}"),
    # a variant's field decides the entry-absent and comparison tests
    ('(pr-str (over (xpath "/*[!:r]") (fn [_] 0) [(Circle 1) (Circle nil) (Rect 1 2) {:r 1} 5]))',
     "[#Shape/Circle{r: 1} 0 0 {:r 1} 0]"),
    ('(pr-str (over (xpath "/*[.r>=2]") (fn [_] 0) [(Circle 1) (Circle 3) {:r 5} 7]))',
     "[#Shape/Circle{r: 1} 0 0 7]"),
    ('(pr-str (over (xpath "/*[.r>=2]/r") inc [(Circle 1) (Circle 3)]))',
     "[#Shape/Circle{r: 1} #Shape/Circle{r: 4}]"),
    # sett: view the head, write the rest into it, write it back
    ("(sett [:a :b :c] 1 nil)", kwmap(a=kwmap(b=kwmap(c=1)))),
    ("(sett [:a :b] 1 {:a {:x 0}})", kwmap(a=kwmap(x=0, b=1))),
    ("(sett [:a 0] 9 {:a [1 2]})", kwmap(a=[9, 2])),
    ("(sett [1 :a] 9 [{:a 0} {:a 0 :b 1}])", [kwmap(a=0), kwmap(a=9, b=1)]),
    ("(sett [5 :a] 9 [{:a 0}])", [kwmap(a=0)]),
    ("(sett [_some :a] 1 nil)", None),
    ("(sett [_some :a] 1 {:a 0})", kwmap(a=1)),
    ("(sett [(filtered :on) :n] 0 {:on true :n 1})", kwmap(on=True, n=0)),
    ("(sett [(filtered :on) :n] 0 {:n 1})", kwmap(n=1)),
    ("(sett [(lens (fn [s] (get s :a)) (fn [s v] (assoc s :a v))) :b] 0 {:a {:b 1 :c 2}})",
     kwmap(a=kwmap(b=0, c=2))),
    ("(pr-str (sett [:w :a] 0 (Rect {:a 1} 2)))", "#Shape/Rect{w: {:a 0}, h: 2}"),
    # a traversal head writes the rest at each of its foci, keeping the rest
    ("(sett [each :a] 5 [{:a 1} {:a 2}])", [kwmap(a=5), kwmap(a=5)]),
    ("(sett [each :a] 5 [{:a 1 :b 1} {:a 2 :b 2}])", [kwmap(a=5, b=1), kwmap(a=5, b=2)]),
    ("(sett [each :a] 5 [])", []),
    ("(pr-str (sett [each 0] 9 (list [1 2] [3])))", "([9 2] [9])"),
    ("(sett [(_slice 1 nil) :a] 0 [{:a 1} {:a 2 :b 3}])", [kwmap(a=1), kwmap(a=0, b=3)]),
    ("(sett [_vals :a] 0 {:x {:a 1 :b 1} :y {:a 2}})",
     {kw("x"): kwmap(a=0, b=1), kw("y"): kwmap(a=0)}),
    # also when the traversal sits inside a nested composition
    ("(sett [[each :a]] 5 [{:a 1 :b 1} {:a 2 :b 2}])", [kwmap(a=5, b=1), kwmap(a=5, b=2)]),
    ("(sett (*> (*> :xs each) :a) 0 {:xs [{:a 1 :b 1} {:a 2}]})",
     kwmap(xs=[kwmap(a=0, b=1), kwmap(a=0)])),
    ('(sett (xpath "/users/*[.age>=18]/name") "X"'
     ' {:users [{:name "a" :age 20} {:name "b" :age 10} {:name "c" :age 18}]})',
     kwmap(users=[kwmap(name="X", age=20), kwmap(name="b", age=10), kwmap(name="X", age=18)])),
]


@pytest.mark.parametrize("src,expected", COMPOSED)
def test_compositions(lisp, src, expected):
    check(lisp, src, expected)


# --- first focus -----------------------------------------------------------

FIRST = [
    # a single traversal: its first focus, nil included
    ("(view (_first each) [nil 2])", None),
    ("(view-all (_first each) [nil 2])", []),
    ("(view-all (_first each) [3 4])", [3]),
    ("(view (_first each) #{5})", 5),
    ("(view (_first _vals) {:a 1})", 1),
    ("(view (_first _vals) {})", None),
    ("(view (_first _keys) {:a 1})", A),
    ("(view (_first DEEP) [1])", [1]),
    ("(view (_first (_slice 1 nil)) [1 2 3])", 2),
    ("(view (_first (_slice 5 nil)) [1])", None),
    ("(view (_first (_slice 0 1)) nil)", None),
    ("(view (_first (_first each)) [3 4])", 3),
    ("(view (_first :a) {:a 1})", 1),
    # a path: the first element that yields a non-nil focus
    ("(view (_first [each :a]) [{:b 1} {:a 2}])", 2),
    ("(view (_first [each :a]) [{:a nil} {:a false} {:a 1}])", False),
    ("(view (_first [each :a]) 5)", None),
    ("(view (_first [:a each]) {:b [1]})", None),
    ("(view (_first [:a each]) {:a [1]})", 1),
    ("(view [:xs (_first [each :a])] {:xs [{:b 1} {:a 2}]})", 2),
    # under deep: the node, then its children depth first; sets are not entered
    ("(view (_first [DEEP :id]) {:id 1 :c {:id 2}})", 1),
    ("(view (_first [DEEP :id]) [{:c {:id 2}} {:id 3}])", 2),
    ('(view (_first [DEEP :id]) [1 "s" #{{:id 1}} {:id 4}])', 4),
    ("(view (_first [DEEP :r]) [(Rect 1 2) [(Circle 7)]])", 7),
    ("(view (_first [DEEP 0]) {:a [1]})", 1),
    ("(view (_first [DEEP (_when (fn [x] (> x 1)))]) [1 [2] 3])", 2),
    # writing a single traversal: its first focus only
    ("(sett (_first each) 0 [1 2 3])", [0, 2, 3]),
    ("(over (_first each) inc [])", []),
    ("(pr-str (over (_first each) inc (list 1 2)))", "(2 2)"),
    ("(over (_first (_slice 1 nil)) inc [1 2 3])", [1, 3, 3]),
    ("(over (_first _vals) inc {:a 1})", kwmap(a=2)),
    ("(sett (_first _vals) 0 {:a 1})", kwmap(a=0)),
    ("(over (_first _keys) inc {1 :a})", {2: A}),
    ("(over (_first DEEP) (fn [x] [x]) 5)", [5]),
    ("(over (_first 0) inc [5])", [6]),
    # a nil focus of a single-focus kind is no focus: nothing is written
    ("(over (_first :a) (fn [_] 0) {})", {}),
    # writing a path: only the path to the first focus is rebuilt
    ("(over (_first [each :a]) inc [{:b 1} {:a 2} {:a 3}])", [kwmap(b=1), kwmap(a=3), kwmap(a=3)]),
    ("(over (_first [each :a]) inc [{:b 1}])", [kwmap(b=1)]),
    ("(sett (_first [each :a]) 0 [{:b 1} {:a 2} {:a 3}])", [kwmap(b=1), kwmap(a=0), kwmap(a=3)]),
    # key and index heads pass a nil view on; other heads stop there
    ("(over (_first [:a DEEP]) (fn [_] 1) {})", kwmap(a=1)),
    ("(sett (_first [:a DEEP]) 1 {})", kwmap(a=1)),
    ("(over (_first [0 DEEP]) (fn [_] 1) [nil])", [1]),
    ("(over (_first [_some DEEP]) (fn [_] 1) nil)", None),
    ("(over (_first [(filtered :on) :n]) inc {:on true :n 1})", kwmap(on=True, n=2)),
    ("(over (_first [(filtered :on) :n]) inc {:n 1})", kwmap(n=1)),
    ("(over (_first [DEEP :id]) inc {:id 1 :c {:id 2}})", kwmap(id=2, c=kwmap(id=2))),
    ("(over (_first [DEEP :id]) inc {:c {:id 2}})", kwmap(c=kwmap(id=3))),
    ("(sett (_first [DEEP :id]) 0 {:x {:y {:id 5}}})", kwmap(x=kwmap(y=kwmap(id=0)))),
    # _first inside a composition takes the rest of the path into its search
    ("(over [(_first each) :a] inc [{:b 1} {:a 2}])", [kwmap(b=1), kwmap(a=3)]),
    ("(over [:xs (_first each)] inc {:xs [1 2]})", kwmap(xs=[2, 2])),
]


@pytest.mark.parametrize("src,expected", FIRST)
def test_first_focus(lisp, src, expected):
    check(lisp, src, expected)


# --- messages --------------------------------------------------------------

ERRORS = [
    # one kind at a time
    ("(view :a [1])", "Type error: key optic requires a map or variant"),
    ("(over :a inc 5)", "Type error: key optic requires a map or variant"),
    ('(sett :a 1 "s")', "Type error: key optic requires a map or variant"),
    ('(view 0 "s")', "Type error: index optic requires a sequence"),
    ("(view 0 #{1})", "Type error: index optic requires a sequence"),
    ("(over 0 inc nil)", "Type error: index optic requires a sequence"),
    ("(sett 0 1 {:a 1})", "Type error: index optic requires a sequence"),
    ("(over (_slice 0 1) inc nil)", "Type error: slice optic requires a sequence"),
    ('(sett (_slice 0 1) 0 "ab")', "Type error: slice optic requires a sequence"),
    ("(over each inc nil)", "Type error: each optic requires a sequence or set"),
    ("(over each inc {:a 1})", "Type error: each optic requires a sequence or set"),
    ("(sett each 0 #{1})", "Type error: each optic requires a sequence"),
    ("(sett each 0 nil)", "Type error: each optic requires a sequence"),
    ("(over _vals inc nil)", "Type error: vals optic requires a map"),
    ("(sett _vals 0 [1])", "Type error: vals optic requires a map"),
    ("(over _keys inc [1])", "Type error: keys optic requires a map"),
    ("(sett _keys 0 {:a 1})", "Type error: set not supported for keys optic"),
    ("(sett _keys 0 nil)", "Type error: set not supported for keys optic"),
    ("(sett (_first _keys) 0 {:a 1})", "Type error: set not supported for keys optic"),
    ("(sett [_keys :a] 0 {{:a 1} 2})", "Type error: set not supported for keys optic"),
    # reading traversals
    ("(view (_slice 0 1) 5)", "Type error: slice requires a sequence"),
    ("(view-all (_slice 0 1) {:a 1})", "Type error: slice requires a sequence"),
    ("(view (_first (_slice 0 1)) 5)", "Type error: slice requires a sequence"),
    ("(view-all each 5)", "Type error: each requires a sequence or set"),
    ("(view each {:a 1})", "Type error: each requires a sequence or set"),
    ("(view (_first each) 5)", "Type error: each requires a sequence or set"),
    ("(view-all _vals nil)", "Type error: vals requires a map"),
    ("(view _vals [1])", "Type error: vals requires a map"),
    ("(view (_first _vals) nil)", "Type error: vals requires a map"),
    # nil is passed on through a view, and the map traversal rejects it
    ("(view [:a _vals] {})", "Type error: vals requires a map"),
    ("(view-all _keys nil)", "Type error: keys requires a map"),
    ("(view (_first _keys) 5)", "Type error: keys requires a map"),
    # over through a composition
    ("(over [:a :b] inc nil)", "Type error: key requires map or variant"),
    ("(over [:a :b] inc [1])", "Type error: key requires map or variant"),
    ("(over [0 :a] inc {})", "Type error: index requires sequence"),
    ("(over [each :a] inc nil)", "Type error: each requires sequence"),
    ("(over [each :a] inc #{{:a 1}})", "Type error: each requires sequence"),
    ("(over [_vals :a] inc [1])", "Type error: vals requires map"),
    ("(over [_keys 0] inc nil)", "Type error: keys optic requires a map"),
    ("(over [(_slice 0 1) :a] inc {})", "Type error: slice optic requires a sequence"),
    # sett through a composition writes with the one-kind operations
    ("(sett [:a 0] 9 {})", "Type error: index optic requires a sequence"),
    ("(sett [0 :a] 1 nil)", "Type error: index optic requires a sequence"),
    # writing the first focus under deep does not swallow type errors
    ("(over (_first [DEEP 0]) inc {:a [1]})", "Type error: index optic requires a sequence"),
    ("(sett (_first [DEEP 0]) 9 {:a [1]})", "Type error: index optic requires a sequence"),
    # failures of called functions come out unchanged
    ("(over :a inc {})", "Type error: expected numbers"),
    ("(over [:a :b] inc {})", "Type error: expected numbers"),
    ("(view (filtered (fn [x] (/ x 0))) 1)", "Division by zero"),
    ("(over (_when (fn [x] (/ x 0))) inc 1)", "Division by zero"),
    ("(view (lens (fn [s] (/ 1 0)) (fn [s v] s)) 1)", "Division by zero"),
    ("(sett (lens (fn [s] s) (fn [s v] (/ 1 0))) 1 2)", "Division by zero"),
    ("(over each (fn [x] (/ x 0)) [1])", "Division by zero"),
    # under deep only type errors mean "does not apply here"
    ("(view-all [DEEP (_when (fn [x] (/ 1 0)))] [1])", "Division by zero"),
    ("(view (_first [DEEP (filtered (fn [x] (/ 1 0)))]) [1])", "Division by zero"),
    ("(over [DEEP :n] (fn [x] (/ x 0)) {:n 1})", "Division by zero"),
]


@pytest.mark.parametrize("src,message", ERRORS)
def test_errors(lisp, src, message):
    assert_error(lisp, src, message)


# --- inputs stay as they were ---------------------------------------------

ORIGINAL = '(def d {:a [1 {:b 2}] :s #{1} :l (list 1 (list 2)) :v (Rect 1 [2]) :m {"k" 1}})'

REWRITES = [
    "(over [:a each] bump d)",
    "(sett [:a 1 :b] 0 d)",
    "(over DEEP bump d)",
    "(sett DEEP 0 (get d :a))",
    "(over [DEEP :b] inc d)",
    "(sett [DEEP :b] 0 d)",
    "(sett (_first [DEEP :b]) 9 d)",
    "(over [:v :w] inc d)",
    "(sett [:l 1 0] 9 d)",
    "(over :s (fn [s] (over each inc s)) d)",
    "(over _keys (fn [k] 0) d)",
    "(sett [:m \"k\"] 2 d)",
    "(over [:a (_slice 0 1)] inc d)",
]


@pytest.mark.parametrize("src", REWRITES)
def test_rewrites_leave_their_input_unchanged(lisp, src):
    lisp.eval(ORIGINAL)
    before = lisp.eval("(pr-str d)")
    after_write = lisp.eval("(pr-str %s)" % src)
    assert after_write != before
    assert lisp.eval("(pr-str d)") == before


# --- laws over generated data ----------------------------------------------

KEY_NAMES = ["a", "b", "c", "d"]
leaves = st.integers(-5, 5) | st.lists(st.sampled_from("xyz"), max_size=3).map("".join)
data = st.recursive(
    leaves,
    lambda inner: st.lists(inner, max_size=4)
    | st.dictionaries(st.sampled_from(KEY_NAMES), inner, max_size=4),
    max_leaves=12,
)


def source(x):
    """Source text for generated data: dict keys become keywords."""
    if isinstance(x, dict):
        return "{" + " ".join(":%s %s" % (k, source(v)) for k, v in x.items()) + "}"
    if isinstance(x, list):
        return "[" + " ".join(source(v) for v in x) + "]"
    if isinstance(x, str):
        return '"%s"' % x
    return str(x)


def expected(x):
    """The Python value the engine returns for source(x)."""
    if isinstance(x, dict):
        return {kw(k): expected(v) for k, v in x.items()}
    if isinstance(x, list):
        return [expected(v) for v in x]
    return x


@st.composite
def existing_path(draw, datum):
    """A path of keys and (possibly negative) indexes leading to a place
    that exists in datum, with the value found there."""
    path = []
    here = datum
    while isinstance(here, (dict, list)) and here and draw(st.booleans()):
        if isinstance(here, dict):
            key = draw(st.sampled_from(sorted(here)))
            path.append(":" + key)
            here = here[key]
        else:
            i = draw(st.integers(-len(here), len(here) - 1))
            path.append(str(i))
            here = here[i]
    return "[" + " ".join(path) + "]", here


@functools.lru_cache(maxsize=None)
def law_engine():
    return quorvel.Engine.bare()


LAWS = settings(max_examples=50, deadline=None, database=None)


@LAWS
@given(st.data())
def test_view_of_a_set_place_is_the_value_set(draws):
    datum = draws.draw(data)
    path, focus = draws.draw(existing_path(datum))
    value = draws.draw(data)
    engine, d, v = law_engine(), source(datum), source(value)
    assert same(engine.eval("(view %s %s)" % (path, d)), expected(focus))
    assert same(engine.eval("(view %s (sett %s %s %s))" % (path, path, v, d)), expected(value))


@LAWS
@given(st.data())
def test_setting_what_is_there_changes_nothing(draws):
    datum = draws.draw(data)
    path, _ = draws.draw(existing_path(datum))
    engine, d = law_engine(), source(datum)
    assert engine.eval("(= (sett {p} (view {p} {d}) {d}) {d})".format(p=path, d=d)) is True
    assert engine.eval("(= (over {p} (fn [x] x) {d}) {d})".format(p=path, d=d)) is True


@LAWS
@given(st.lists(data, max_size=5))
def test_each_visits_every_element(elements):
    engine, v = law_engine(), source(elements)
    assert same(engine.eval("(view-all each %s)" % v), expected(elements))
    assert same(engine.eval("(over each (fn [x] [x x]) %s)" % v),
                [[expected(x), expected(x)] for x in elements])
    assert engine.eval("(= (over each (fn [x] [x x]) (apply list %s)) (map (fn [x] [x x]) %s))"
                       % (v, v)) is True


# --- collection while optics are at work ------------------------------------

STRESSED = [
    ("""(loop [i 0 acc {:a [{:b 0} {:b 0}]}]
          (if (< i 12)
            (recur (+ i 1) (over (*> :a (_first (*> each (filtered (fn [m] true)))) (<* :b)) inc acc))
            acc))""",
     kwmap(a=[kwmap(b=12), kwmap(b=0)])),
    ("(pr-str (over DEEP bump [1 [2 {:k [3 (list 4)]}] #{5} (Rect 6 [7])]))",
     "[2 [3 {:k [4 (5)]}] #{5} #Shape/Rect{w: 7, h: [8]}]"),
    ("(view-all [DEEP :name] %s)" % NAMES, ["a", "b", "c"]),
    ("(over [DEEP :a :b] inc {:a {:b 1} :c [{:a {:b 2}} {:a 5}]})",
     kwmap(a=kwmap(b=2), c=[kwmap(a=kwmap(b=3)), kwmap(a=5)])),
    ("(sett [each (_slice 0 nil) :a] 0 [[{:a 1 :b 1}] [{:a 2} {:a 3}]])",
     [[kwmap(a=0, b=1)], [kwmap(a=0), kwmap(a=0)]]),
    ('(sett (xpath "/users/*[.age>=18]/name") "X" {:users [{:name "a" :age 20} {:age 1}]})',
     kwmap(users=[kwmap(name="X", age=20), kwmap(age=1)])),
    ("(view (_first [DEEP :id]) [[1 [2 {:x {:id 9}}]] {:id 3}])", 9),
]


@pytest.mark.parametrize("src,expected", STRESSED)
def test_optics_under_collection_stress(lisp, src, expected):
    with gc_stress(lisp):
        check(lisp, src, expected)
