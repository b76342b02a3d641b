"""Host values: results converted to Python, Python values defined into the
machine, and EDN text parsed without evaluation."""

import datetime
import re
from fractions import Fraction

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quorvel
from helpers import MAX_INT, MIN_INT, kw

RESULTS = [
    ("nil", None),
    ("true", True),
    ("false", False),
    ("42", 42),
    ("-9223372036854775808", -(2**63)),
    ("1.5", 1.5),
    ("1/2", Fraction(1, 2)),
    ('"héllo"', "héllo"),
    (":a", kw("a")),
    (":a/b", kw("a/b")),
    ("[1 [2 3]]", [1, [2, 3]]),
    ("(concat [1] [2])", [1, 2]),
    ("{:a [1 {:b 2}]}", {kw("a"): [1, {kw("b"): 2}]}),
    ('{"k" nil}', {"k": None}),
    ("#{1 :x}", frozenset({1, kw("x")})),
    ("(fn [x] x)", "closure"),
    ("+", "native-fn"),
    ("console", "effect"),
    ("each", "optic"),
]


@pytest.mark.parametrize("src,expected", RESULTS)
def test_result_to_python(engine, src, expected):
    result = engine.eval(src)
    assert result == expected
    assert type(result) is type(expected)


def test_regex_result_is_compiled(engine):
    pattern = engine.eval('#"a+b"')
    assert isinstance(pattern, re.Pattern)
    assert pattern.pattern == "a+b"


def test_ratio_with_denominator_one_stays_a_fraction(engine):
    result = engine.eval("2/1")
    assert type(result) is Fraction and result == 2


def test_unhashable_key_raises_the_python_error(engine):
    with pytest.raises(TypeError, match="unhashable"):
        engine.eval("{[1 2] 3}")
    with pytest.raises(TypeError, match="unhashable"):
        engine.eval("#{[1]}")


class Named:
    def __str__(self):
        return "named thing"


DEFINED = [
    (None, None),
    (True, True),
    (7, 7),
    (2**63 - 1, 2**63 - 1),
    (-(2**63), -(2**63)),
    (2.5, 2.5),
    ("text", "text"),
    (kw("k"), kw("k")),
    ((1, 2), [1, 2]),
    ([1, (2, [3])], [1, [2, [3]]]),
    ({"a": 1, kw("b"): [2]}, {"a": 1, kw("b"): [2]}),
    ({1, 2}, frozenset({1, 2})),
    (frozenset({"x"}), frozenset({"x"})),
    (Fraction(6, 4), Fraction(3, 2)),
    (datetime.date(2024, 1, 2), "2024-01-02"),
    (Named(), "named thing"),
]


@pytest.mark.parametrize("value,expected", DEFINED)
def test_python_to_machine_and_back(bare, value, expected):
    bare.define("v", value)
    result = bare.eval("v")
    assert result == expected
    assert type(result) is type(expected)


def test_defined_values_are_language_values(bare):
    bare.define("t", True)
    assert bare.eval("[(= t true) (= t 1)]") == [True, False]
    bare.define("m", {"k": 1, kw("a"): 2})
    assert bare.eval('[(get m "k") (:a m)]') == [1, 2]
    bare.define("s", {(1, 2)})
    assert bare.eval("(get s [1 2])") == [1, 2]


def test_fraction_with_denominator_one_stays_a_ratio(bare):
    bare.define("r", Fraction(4, 2))
    result = bare.eval("r")
    assert type(result) is Fraction and result == 2
    assert bare.eval("(+ r 0)") == 2


class Unreduced(Fraction):
    """A fraction whose parts are not in lowest terms."""

    def __new__(cls, numerator, denominator):
        made = super().__new__(cls)
        made._parts = (numerator, denominator)
        return made

    @property
    def numerator(self):
        return self._parts[0]

    @property
    def denominator(self):
        return self._parts[1]


@pytest.mark.parametrize(
    "parts,expected",
    [((2, 4), "1/2"), ((2, -4), "-1/2"), ((-3, -6), "1/2"), ((0, -5), "0/1"), ((6, 3), "2/1")],
)
def test_fractions_arrive_in_lowest_terms(bare, parts, expected):
    bare.define("r", Unreduced(*parts))
    assert bare.eval(f"[(= r {expected}) (str r)]") == [True, expected]
    bare.define_fn("make", lambda: Unreduced(*parts))
    assert bare.eval(f"(= (make) {expected})") is True


def test_a_fraction_without_a_ratio_is_refused(bare):
    zero = Fraction(1, 2)
    zero._denominator = 0
    with pytest.raises(quorvel.EvalError) as info:
        bare.define("z", [1, zero])
    assert info.value.args == (
        "type error: expected a fraction with a nonzero denominator, got 1/0",
    )
    with pytest.raises(quorvel.EvalError) as info:
        bare.define("z", Unreduced(1.5, 2))
    assert info.value.args == (
        "type error: expected a fraction with integer parts, got a numerator of type float",
    )
    with pytest.raises(OverflowError):
        bare.define("z", Unreduced(-(2**63), -1))
    bare.define("z", Unreduced(-(2**63), 1))
    assert bare.eval("z") == -(2**63)
    with pytest.raises(quorvel.EvalError, match="^Undefined variable: z$"):
        quorvel.Engine.bare().eval("z")


@pytest.mark.parametrize(
    "pattern,reason",
    [
        (r"\pL", r"bad escape \p"),
        (r"\C", r"bad escape \C"),
        (r"\Qa.b\E", r"bad escape \Q"),
        (r"a\z", r"bad escape \z"),
        (r"\x{41}", r"incomplete escape \x"),
        ("(?P<n>a)|(?P<n>b)", "redefinition of group name 'n'"),
    ],
)
def test_regex_python_cannot_compile(engine, pattern, reason):
    """The language's regexes take syntax that Python's re does not: such a
    regex has no Python form, and the error names the pattern and the reason."""
    prefix = f"type error: expected a regex that Python's re compiles, got #\"{pattern}\" ({reason}"
    for call in (
        lambda: engine.eval(f'[1 #"{pattern}"]'),
        lambda: quorvel.parse_edn(f'#"{pattern}"'),
    ):
        with pytest.raises(quorvel.EvalError) as info:
            call()
        assert info.value.args[0].startswith(prefix)
    assert engine.eval(f'(def kept #"{pattern}") (type kept)') == kw("regex")


# --- A hostile host ------------------------------------------------------------

FUZZ = settings(max_examples=200, deadline=None, database=None)

small_ints = st.integers(-(10**6), 10**6)
nonzero = small_ints.filter(bool)
scalars = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(MIN_INT, MAX_INT),
    st.floats(allow_nan=False),
    st.text(max_size=8),
    st.builds(kw, st.text(max_size=8)),
    st.builds(Fraction, small_ints, nonzero),
    st.builds(Unreduced, small_ints, nonzero),
)
keys = st.one_of(scalars, st.frozensets(scalars, max_size=3))
values = st.recursive(
    scalars,
    lambda inner: st.one_of(
        st.lists(inner, max_size=4),
        st.lists(inner, max_size=4).map(tuple),
        st.dictionaries(keys, inner, max_size=4),
        st.frozensets(keys, max_size=4),
        st.sets(keys, max_size=4),
    ),
    max_leaves=12,
)


def host_form(value):
    """What a Python value comes back as: tuples as lists, sets as frozensets,
    fractions reduced."""
    if isinstance(value, (list, tuple)):
        return [host_form(v) for v in value]
    if isinstance(value, dict):
        return {host_form(k): host_form(v) for k, v in value.items()}
    if isinstance(value, (set, frozenset)):
        return frozenset(host_form(v) for v in value)
    if isinstance(value, Fraction):
        return Fraction(value.numerator, value.denominator)
    return value


@FUZZ
@given(values)
def test_python_values_round_trip(value):
    engine = quorvel.Engine.bare()
    engine.define("v", value)
    assert engine.eval("v") == host_form(value)


REGEX_PIECES = ["a", ".", "\\d", "\\pL", "\\C", "\\z", "\\Q", "\\E", "\\x{41}", "(", ")",
                "(?P<n>", "(?i)", "|", "*", "+", "?", "{2}", "[a-z]", "[[:alpha:]]", "^", "$"]


@FUZZ
@pytest.mark.filterwarnings("ignore::FutureWarning")  # Python's re on some generated patterns
@given(st.lists(st.sampled_from(REGEX_PIECES), max_size=6).map("".join))
def test_any_regex_result_is_a_pattern_or_a_quorvel_error(pattern):
    engine = quorvel.Engine.bare()
    engine.define("p", pattern)
    try:
        result = engine.eval("(re-pattern p)")
    except quorvel.QuorvelError:
        return
    assert isinstance(result, re.Pattern) and result.pattern == pattern


def test_out_of_range_int_raises_overflow(bare):
    with pytest.raises(OverflowError):
        bare.define("big", 2**64)
    with pytest.raises(OverflowError):
        bare.define("big", [1, Fraction(2**64, 3)])


def test_failing_str_propagates(bare):
    class Broken:
        def __str__(self):
            raise ValueError("no text")

    with pytest.raises(ValueError, match="no text"):
        bare.define("b", [Broken()])


def test_deep_data_fails_cleanly(bare):
    nested = []
    for _ in range(200000):
        nested = [nested]
    with pytest.raises(quorvel.EvalError) as info:
        bare.define("deep", nested)
    assert info.value.args == ("Value error: stack overflow: data nested too deeply to convert",)
    with pytest.raises(quorvel.EvalError, match="^Value error: stack overflow"):
        bare.eval("(loop [i 0 v []] (if (< i 200000) (recur (+ i 1) [v]) v))")


EDN = [
    ("{:a 1}", {kw("a"): 1}),
    ("", None),
    (" ; nothing here\n", None),
    (":a/b", kw("a/b")),
    ("ns/sym", "ns/sym"),
    ('{:person/name "a" :company/name "b"}', {kw("person/name"): "a", kw("company/name"): "b"}),
    ("#{:a/x :b/x}", frozenset({kw("a/x"), kw("b/x")})),
    ("'ns/sym", ["quote", "ns/sym"]),
    ("1 2 3", 3),
    ('[1 2.5 "s" nil true 3/6]', [1, 2.5, "s", None, True, Fraction(1, 2)]),
    ("#{1}", frozenset({1})),
    ("(1 (2))", [1, [2]]),
    ("'x", ["quote", "x"]),
    ("#(+ % 1)", ["fn", ["%1"], ["+", "%1", 1]]),
    ("(+ 1 2)", ["+", 1, 2]),
]


@pytest.mark.parametrize("src,expected", EDN)
def test_parse_edn(src, expected):
    assert quorvel.parse_edn(src) == expected


def test_parse_edn_regex():
    assert quorvel.parse_edn('#"\\d+"').pattern == "\\d+"


@pytest.mark.parametrize(
    "src,message",
    [
        ("(1 2", "invalid EDN: Reader error: Unclosed list"),
        ("{:a}", "invalid EDN: Reader error: Map literal requires even number of forms"),
        ("[" * 100000, "invalid EDN: Reader error: Nesting too deep"),
    ],
)
def test_parse_edn_errors(src, message):
    with pytest.raises(quorvel.CompileError) as info:
        quorvel.parse_edn(src)
    assert info.value.args == (message,)


def test_parse_edn_arguments():
    assert quorvel.parse_edn(src="7") == 7
    with pytest.raises(TypeError, match="src"):
        quorvel.parse_edn(7)
    with pytest.raises(TypeError):
        quorvel.parse_edn()
