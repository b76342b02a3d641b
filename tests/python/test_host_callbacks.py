"""Python callables serving an engine: effect handlers registered with
register_handler, host functions defined with define_fn, effect_id, and
what happens when a callback fails or calls back into its own engine."""

import fractions
import gc
import sys

import pytest

import quorvel
from helpers import assert_error, gc_stress, kw, piped_output

HANDLER_ERROR = "Value error: handler error: "


def answering(answer):
    """A handler that gives the same answer to every operation."""
    return lambda op, args: answer


def raising(error):
    def fail(*_):
        raise error

    return fail


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


def qualified(cls):
    return f"{cls.__module__}.{cls.__qualname__}"


# Handlers are served through the built-in random effect: every operation
# performed on it (random/ask, ...) reaches the registered handler.

ANSWERS = [
    (("resume", 42), "(random/ask 2)", 42),
    (("resume", 42), "(+ 1 (random/ask 2))", 43),
    (("abort", 7), "(+ 1 (random/ask 2))", 8),
    (["resume", 7], "(+ 1 (random/ask))", 8),
    (("resume", (1, "a")), "(count (random/ask))", 2),
    (("resume", {"a": [1]}), '(get (random/ask) "a")', [1]),
    (("resume", None), "(nil? (random/ask))", True),
    (("resume", fractions.Fraction(1, 3)), "(* 3 (random/ask))", 1),
    (("resume", 1, "ignored"), "(random/ask)", 1),
]


@pytest.mark.parametrize("answer,src,expected", ANSWERS)
def test_handler_answer_is_the_value_of_the_perform(engine, answer, src, expected):
    engine.register_handler("random", answering(answer))
    assert engine.eval(src) == expected


@pytest.mark.parametrize("action", ["resume", "abort"])
def test_code_after_the_perform_runs_on(engine, action):
    calls = []

    def handler(op, args):
        calls.append((op, args))
        return (action, args[0] * 10)

    engine.register_handler("random", handler)
    assert engine.eval("[(random/ask 1) (random/ask 2)]") == [10, 20]
    assert calls == [("ask", [1]), ("ask", [2])]


ARGUMENTS = [
    ("(random/ask)", "ask", []),
    ("(random/next-one 1 2.5)", "next-one", [1, 2.5]),
    ('(random/ask "s" nil true)', "ask", ["s", None, True]),
    ("(random/ask [1 [2]] '(3))", "ask", [[1, [2]], [3]]),
    ("(random/ask :k 'sym)", "ask", [kw("k"), "sym"]),
    ("(random/ask {:a 1} #{2})", "ask", [{kw("a"): 1}, frozenset({2})]),
    ("(random/ask 1/2)", "ask", [fractions.Fraction(1, 2)]),
]


@pytest.mark.parametrize("src,op,args", ARGUMENTS)
def test_handler_receives_operation_name_and_argument_list(engine, src, op, args):
    received = []

    def handler(*call):
        received.append(call)
        return ("resume", None)

    engine.register_handler("random", handler)
    engine.eval(src)
    assert received == [(op, args)]
    assert type(received[0][1]) is list


def test_handler_for_a_user_effect(engine):
    engine.eval("(def Ask (effect (ask [q])))")
    engine.register_handler("Ask", lambda op, args: ("resume", args[0] * 21))
    assert engine.eval("(+ 1 (Ask/ask 2))") == 43


def test_perform_without_an_operation_is_a_value_error(engine):
    engine.register_handler("random", answering(("resume", 1)))
    with pytest.raises(quorvel.EvalError) as info:
        engine.eval("(perform random)")
    assert info.value.args[0].startswith("Value error: ")


def test_values_survive_collections_around_callbacks(engine):
    engine.register_handler("random", lambda op, args: ("resume", [args, {"k": "v"}]))
    engine.define_fn("f", lambda *args: {"args": args, "s": {"x"}})
    with gc_stress(engine):
        value = engine.eval('[(random/ask [1 "a"] "b") (f "c" [2]) (str "d" "e")]')
    assert value == [
        [[[1, "a"], "b"], {"k": "v"}],
        {"args": ["c", [2]], "s": frozenset({"x"})},
        "de",
    ]


HANDLER_FAILURES = [
    (answering(("stop", 1)), "expected 'resume' or 'abort', got 'stop'"),
    (answering(("", 1)), "expected 'resume' or 'abort', got ''"),
    (answering("ra"), "expected 'resume' or 'abort', got 'r'"),
    (raising(ValueError("bad")), "ValueError: bad"),
    (raising(KeyError("k")), "KeyError: 'k'"),
    (raising(Unprintable()), qualified(Unprintable) + ": <exception str() failed>"),
    (answering(("resume",)), "IndexError: tuple index out of range"),
    (answering(()), "IndexError: tuple index out of range"),
    (answering((1, 2)), "TypeError: handler action must be str, not int"),
    (answering((None,)), "IndexError: tuple index out of range"),
    (answering(("resume", 2**64)), "OverflowError: int too big to convert"),
    (lambda op: ("resume", 1), None),  # called with one argument too many
    (answering(5), None),
    (answering(None), None),
    (answering({0: "resume", 1: 2}), None),
    (42, "TypeError: 'int' object is not callable"),
]


@pytest.mark.parametrize("handler,message", HANDLER_FAILURES)
def test_failing_handler_fails_the_evaluation(engine, handler, message):
    engine.register_handler("random", handler)
    with pytest.raises(quorvel.EvalError) as info:
        engine.eval("(+ 1 (random/ask 2))")
    (text,) = info.value.args
    if message is None:
        assert text.startswith(HANDLER_ERROR + "TypeError: ")
    else:
        assert text == HANDLER_ERROR + message


def test_arguments_python_cannot_take_fail_the_handler(engine):
    engine.register_handler("random", answering(("resume", 1)))
    assert_error(
        engine, "(random/ask {[1] 2})", HANDLER_ERROR + "TypeError: unhashable type: 'list'"
    )


def test_failure_leaves_the_engine_usable(engine):
    engine.register_handler("random", raising(ValueError("bad")))
    assert_error(engine, "(random/ask)", HANDLER_ERROR + "ValueError: bad")
    engine.register_handler("random", answering(("resume", 1)))
    assert engine.eval("(+ 1 (random/ask))") == 2


def test_later_registration_replaces_the_earlier(engine):
    engine.register_handler("random", answering(("resume", 1)))
    assert engine.eval("(random/ask)") == 1
    engine.register_handler("random", answering(("resume", 2)))
    assert engine.eval("(random/ask)") == 2


def test_python_handler_overrides_the_default_console(engine, capfd):
    received = []
    engine.register_handler(
        "console", lambda op, args: received.append((op, args)) or ("resume", "seen")
    )
    assert engine.eval('(console/println "x")') == "seen"
    assert received == [("println", ["x"])]
    assert capfd.readouterr().out == ""


def test_bare_engine_takes_handlers_for_built_in_effects(bare):
    bare.register_handler("random", answering(("resume", 5)))
    assert bare.eval("(random/rand)") == 5


@pytest.mark.parametrize("name", ["nope", "+", "x"])
def test_registering_for_no_effect_raises(engine, name):
    engine.eval("(def x 1)")
    with pytest.raises(quorvel.EffectNotFoundError) as info:
        engine.register_handler(name, answering(("resume", 1)))
    assert info.value.args == ("effect not found: " + name,)


def test_parameters_by_name(engine):
    engine.register_handler(handler=answering(("resume", 3)), effect="random")
    engine.define_fn(func=lambda: 4, name="four")
    assert engine.eval("[(random/ask) (four)]") == [3, 4]
    assert engine.effect_id(name="random") == engine.effect_id("random")


@pytest.mark.parametrize(
    "call",
    [
        lambda e: e.register_handler(1, answering(None)),
        lambda e: e.register_handler("random"),
        lambda e: e.define_fn(None, len),
        lambda e: e.define_fn("f"),
        lambda e: e.effect_id(b"console"),
        lambda e: e.effect_id(),
    ],
)
def test_argument_errors(engine, call):
    with pytest.raises(TypeError):
        call(engine)


# Host functions.

RESULTS = [
    (None, None),
    (True, True),
    (3, 3),
    (1.5, 1.5),
    ("s", "s"),
    (kw("k"), kw("k")),
    ((1, 2), [1, 2]),
    ({"a": (1,)}, {"a": [1]}),
    ({1, 2}, frozenset({1, 2})),
    (fractions.Fraction(4, 2), fractions.Fraction(2, 1)),
    (object, str(object)),
]


@pytest.mark.parametrize("result,expected", RESULTS)
def test_host_function_result_enters_the_machine(engine, result, expected):
    engine.define_fn("f", lambda: result)
    value = engine.eval("(f)")
    assert value == expected
    assert type(value) is type(expected)


def test_host_function_receives_positional_arguments(engine):
    calls = []
    engine.define_fn("f", lambda *args: calls.append(args) or len(args))
    assert engine.eval('(+ (f) (f 1 :k ["a" [2]] {:m 1}))') == 4
    assert calls == [(), (1, kw("k"), ["a", [2]], {kw("m"): 1})]


def test_host_function_is_a_value_of_the_language(engine):
    engine.define_fn("inc10", lambda n: n + 10)
    assert engine.eval("(map inc10 [1 2])") == [11, 12]


FUNCTION_FAILURES = [
    (raising(ValueError("bad")), "(f)", "ValueError: bad"),
    (raising(Unprintable()), "(f)", qualified(Unprintable) + ": <exception str() failed>"),
    (lambda: 2**64, "(f)", "OverflowError: int too big to convert"),
    (lambda x: x, "(f)", None),  # too few arguments
    (lambda: 1, "(f {[1] 2})", None),  # unhashable key before the call
    (len, "(f 1)", "TypeError: object of type 'int' has no len()"),
    (5, "(f)", "TypeError: 'int' object is not callable"),
]


@pytest.mark.parametrize("func,src,message", FUNCTION_FAILURES)
def test_failing_host_function_fails_the_evaluation(engine, func, src, message):
    engine.define_fn("f", func)
    with pytest.raises(quorvel.EvalError) as info:
        engine.eval(src)
    (text,) = info.value.args
    if message is None:
        assert text.startswith(HANDLER_ERROR + "TypeError: ")
    else:
        assert text == HANDLER_ERROR + message


class Outer:
    class Failure(Exception):
        pass


RENDERED_TYPES = [
    (lambda: fractions.Fraction(1, 0), "ZeroDivisionError: Fraction(1, 0)"),
    (raising(quorvel.EvalError("inner")), "quorvel.EvalError: inner"),
    (raising(Outer.Failure("x")), f"{__name__}.Outer.Failure: x"),
]


@pytest.mark.parametrize("func,message", RENDERED_TYPES)
def test_exception_type_is_named_with_its_module_unless_built_in(engine, func, message):
    engine.define_fn("f", func)
    assert_error(engine, "(f)", HANDLER_ERROR + message)


# Effect ids.


def test_effect_ids_of_built_in_effects(bare):
    ids = [bare.effect_id(name) for name in ("console", "random", "exn")]
    assert all(type(i) is int for i in ids)
    assert len(set(ids)) == 3


@pytest.mark.parametrize("name", ["nope", "+", "x", "", "console/print"])
def test_effect_id_of_no_effect_is_none(engine, name):
    engine.eval("(def x 1)")
    assert engine.effect_id(name) is None


def test_effect_id_of_a_user_effect(engine):
    engine.eval("(def Ask (effect (ask [q])))")
    assert type(engine.effect_id("Ask")) is int
    assert engine.effect_id("Ask") != engine.effect_id("console")


# Calling back into the running engine.

REENTRY = [
    (lambda e: e.eval("1"), "Already borrowed"),
    (lambda e: e.eval_with_source("1", "x"), "Already borrowed"),
    (lambda e: e.define("x", 1), "Already borrowed"),
    (lambda e: e.define_fn("g", len), "Already borrowed"),
    (lambda e: e.register_handler("console", len), "Already borrowed"),
    (lambda e: e.effect_id("console"), "Already mutably borrowed"),
]


@pytest.mark.parametrize("reenter,message", REENTRY)
def test_reentry_from_a_handler_fails_the_evaluation(engine, reenter, message):
    engine.register_handler("random", lambda op, args: ("resume", reenter(engine)))
    assert_error(engine, "(+ 1 (random/ask))", HANDLER_ERROR + "RuntimeError: " + message)
    assert engine.eval("(+ 1 2)") == 3


@pytest.mark.parametrize("reenter,message", REENTRY)
def test_reentry_from_a_host_function_fails_the_evaluation(engine, reenter, message):
    engine.define_fn("f", lambda: reenter(engine))
    assert_error(engine, "(+ 1 (f))", HANDLER_ERROR + "RuntimeError: " + message)
    assert engine.eval("(+ 1 2)") == 3


def test_callbacks_may_use_another_engine(engine):
    other = quorvel.Engine()
    engine.define_fn("f", lambda n: other.eval(f"(* {n} 2)"))
    assert engine.eval("(f 21)") == 42


# References held for the callables.


def test_handler_held_until_replaced():
    engine = quorvel.Engine()
    handler = answering(("resume", 1))
    before = sys.getrefcount(handler)
    engine.register_handler("random", handler)
    assert sys.getrefcount(handler) == before + 1
    engine.register_handler("random", handler)
    assert sys.getrefcount(handler) == before + 1
    engine.register_handler("random", answering(("resume", 2)))
    assert sys.getrefcount(handler) == before


def test_callables_released_with_the_engine():
    engine = quorvel.Engine()
    handler = answering(("resume", 1))
    func = raising(ValueError)
    before = sys.getrefcount(handler), sys.getrefcount(func)
    engine.register_handler("random", handler)
    engine.define_fn("f", func)
    del engine
    gc.collect()
    assert (sys.getrefcount(handler), sys.getrefcount(func)) == before


def test_calls_keep_no_references(engine):
    answer = ("resume", ["kept"])
    result = ["kept"]
    engine.register_handler("random", answering(answer))
    engine.define_fn("f", lambda: result)
    before = sys.getrefcount(answer), sys.getrefcount(result)
    for _ in range(50):
        engine.eval("[(random/ask [1 2]) (f)]")
    assert (sys.getrefcount(answer), sys.getrefcount(result)) == before


# Output of callbacks among the language's output.


def test_callback_output_among_the_language_output(engine, capfd):
    engine.register_handler("random", lambda op, args: print("handler") or ("resume", 1))
    engine.define_fn("f", lambda: print("function"))
    src = '(do (console/println "a") (random/ask) (println "b") (f) (console/println "c"))'
    assert engine.eval(src) is None
    assert capfd.readouterr().out == "a\nhandler\nb\nfunction\nc\n"


def test_callback_output_keeps_its_place_when_stdout_is_buffered():
    # A pipe makes sys.stdout block-buffered: what a callback prints stays in
    # Python's buffer unless it is flushed before the language writes again.
    script = (
        "import quorvel\n"
        "e = quorvel.Engine()\n"
        "e.register_handler('random', lambda op, args: print('handler') or ('resume', 1))\n"
        "e.define_fn('f', lambda: print('function'))\n"
        "e.eval('(do (console/println \"a\") (random/ask) (println \"b\") (f) (println \"c\"))')\n"
        "print('after')\n"
    )
    assert piped_output(script) == "a\nhandler\nb\nfunction\nc\nafter\n"
