"""defdata: constructors, singletons, predicates, field access, redefinition
and every compile error, from source text to value or message."""

import pytest

import quorvel
from helpers import assert_error, assert_syntax_error, gc_stress

TYPES = """
(defdata ReduceSignal (Reduced [value]))
(defdata Maybe (Nothing) (Just [x]))
(defdata Shape (Circle [r]) (Rect [w h]))
"""

VALUES = [
    ("(defdata T (A))", None),
    ("[(ReduceSignal? (Reduced 1)) (Reduced? 5) (:value (Reduced 1))]", [True, False, 1]),
    ("[(Just? (Nothing)) (Maybe? (Nothing)) (Maybe? (Just 1)) (Just? (Just 2)) (Maybe? nil)]",
     [False, True, True, True, False]),
    ("(= (Nothing) (Nothing))", True),
    ("[(Circle? (Rect 1 2)) (Shape? (Rect 1 2)) (Shape? (Just 1)) (Rect? (Rect 1 2))]",
     [False, True, False, True]),
    ("[(:w (Rect 3 4)) (:h (Rect 3 4)) (:r (Rect 3 4)) (:r (Rect 3 4) :none)]",
     [3, 4, None, quorvel.Keyword("none")]),
    ("(pr-str [(Rect 1 \"a\") (Nothing) (assoc (Circle 1) :r 2)])",
     '[#Shape/Rect{w: 1, h: "a"} #Maybe/Nothing #Shape/Circle{r: 2}]'),
    ("(map Circle? [(Circle 1) (Rect 1 2) 3])", [True, False, False]),
    # redefining a type makes a new one: values made before fail its predicates
    ("(def old (Just 1)) (defdata Maybe (Nothing) (Just [x])) [(Just? old) (Just? (Just 1))]",
     [False, True]),
    # a variant without fields is made by calling its constructor
    ("(let [n Nothing] (Maybe? (n)))", True),
]


@pytest.mark.parametrize("src,expected", VALUES)
def test_defdata_values(engine, src, expected):
    engine.eval(TYPES)
    assert engine.eval(src) == expected


def test_variants_reach_python_as_opaque_values(engine):
    engine.eval(TYPES)
    first = engine.eval("(Just 5)")
    assert first.startswith("variant(tag=") and first.endswith(")")
    # Types get consecutive ids: variant index + 256 * type id.
    tags = engine.eval("(defdata P (P1) (P2 [a])) (defdata Q (Q1)) [(P2 1) (Q1)]")
    p2, q1 = (int(t[len("variant(tag="):-1]) for t in tags)
    assert p2 % 256 == 1 and q1 % 256 == 0 and q1 // 256 == p2 // 256 + 1


ERRORS = [
    ("(Just 1 2)", "Value error: Wrong number of arguments (2), function expects [1]"),
    ("(Nothing 1)", "Value error: Wrong number of arguments (1), function expects [0]"),
    ("(Just?)", "Value error: Wrong number of arguments (0), function expects [1, 1]"),
]


@pytest.mark.parametrize("src,message", ERRORS)
def test_defdata_runtime_errors(engine, src, message):
    engine.eval(TYPES)
    assert_error(engine, src, message)


COMPILE_ERRORS = [
    ("(defdata)", "defdata requires a type name"),
    ('(defdata "T" (A))', "defdata name must be a symbol"),
    ("(defdata T A)", "variant spec must be a list like (Name [field1 field2])"),
    ("(defdata T ())", "empty variant spec"),
    ("(defdata T (1 [x]))", "variant name must be a symbol"),
    ("(defdata T (A x))", "variant fields must be a vector"),
    ("(defdata T (A [1]))", "variant field must be a symbol"),
    ("(defdata T %s)" % " ".join("(V%d)" % i for i in range(257)), "too many variants (max 256)"),
]


@pytest.mark.parametrize("src,message", COMPILE_ERRORS)
def test_defdata_compile_errors(engine, src, message):
    assert_syntax_error(engine, src, message)


def test_a_failed_defdata_registers_nothing(engine):
    with pytest.raises(quorvel.CompileError):
        engine.eval("(defdata Broken (Ok) (Bad x))")
    assert_error(engine, "(Ok)", "Undefined variable: Ok")


def test_variants_survive_stress_collection(engine):
    with gc_stress(engine):
        assert engine.eval(
            TYPES + "(let [v (map (fn [i] (if (even? i) (Just (str i)) (Nothing))) [0 1 2 3])]"
            " [(count (filter Just? v)) (:x (first v)) (Maybe? (nth v 1))])"
        ) == [2, "0", True]
