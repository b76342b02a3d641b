"""The module's surface: its contents in order, the signature and docstring of
every method, the exception classes, the argument errors naming their
parameter, and the type stubs checked against the built module."""

import pathlib
import pydoc
import subprocess
import sys

import pytest

import quorvel
from quorvel import quorvel as extension

INTERFACE = [
    "Engine",
    "AgentJournal",
    "Keyword",
    "parse_edn",
    "QuorvelError",
    "EvalError",
    "CompileError",
    "HandlerError",
    "EffectNotFoundError",
    "LimitError",
]


def test_contents_in_order():
    assert [name for name in vars(extension) if not name.startswith("_")] == INTERFACE
    assert quorvel.__all__ == INTERFACE
    for name in INTERFACE:
        assert getattr(quorvel, name) is getattr(extension, name)
    for cls in (quorvel.Engine, quorvel.AgentJournal, quorvel.Keyword):
        assert cls.__module__ == "quorvel"


SIGNATURES = [
    (quorvel.Engine, "(*, max_steps=None, max_memory=None, timeout=None)"),
    (quorvel.Engine.bare, "(*, max_steps=None, max_memory=None, timeout=None)"),
    (quorvel.Engine.with_defaults, "(*, max_steps=None, max_memory=None, timeout=None)"),
    (quorvel.Engine.interrupt, "($self)"),
    (quorvel.Engine.eval, "($self, src)"),
    (quorvel.Engine.eval_with_source, "($self, src, source_name)"),
    (quorvel.Engine.define, "($self, name, val)"),
    (quorvel.Engine.define_fn, "($self, name, func)"),
    (quorvel.Engine.register_handler, "($self, effect, handler)"),
    (quorvel.Engine.effect_id, "($self, name)"),
    (quorvel.Engine.eval_agent, "($self, src, journal)"),
    (quorvel.Engine.eval_text, "($self, src, journal)"),
    (quorvel.AgentJournal, "()"),
    (quorvel.Keyword, "(name)"),
    (quorvel.parse_edn, "(src)"),
]


@pytest.mark.parametrize("function,signature", SIGNATURES, ids=[s[1] for s in SIGNATURES])
def test_signatures(function, signature):
    assert function.__text_signature__ == signature


EVAL_TEXT_DOC = (
    "Porcelain agent eval: text in, text out.\n"
    "Returns formatted output matching the CLI REPL experience."
)


def test_docstrings():
    assert quorvel.Engine.eval_text.__doc__ == EVAL_TEXT_DOC
    for name in ["bare", "with_defaults", "eval", "eval_with_source", "define", "define_fn",
                 "register_handler", "effect_id", "eval_agent"]:
        assert getattr(quorvel.Engine, name).__doc__ is None, name
    assert quorvel.parse_edn.__doc__ is None


def test_help_shows_every_method():
    text = pydoc.render_doc(quorvel.Engine, renderer=pydoc.plaintext)
    for line in [
        "bare(*, max_steps=None, max_memory=None, timeout=None)",
        "with_defaults(*, max_steps=None, max_memory=None, timeout=None)",
        "interrupt(self, /)",
        "eval(self, /, src)",
        "eval_with_source(self, /, src, source_name)",
        "define(self, /, name, val)",
        "define_fn(self, /, name, func)",
        "register_handler(self, /, effect, handler)",
        "effect_id(self, /, name)",
        "eval_agent(self, /, src, journal)",
        "eval_text(self, /, src, journal)",
        "Porcelain agent eval: text in, text out.",
        "Returns formatted output matching the CLI REPL experience.",
    ]:
        assert line in text


EXCEPTIONS = [
    ("QuorvelError", Exception, "Base exception for all Quorvel errors."),
    ("EvalError", quorvel.QuorvelError, "Raised when Quorvel code fails to evaluate."),
    ("CompileError", quorvel.QuorvelError, "Raised when Quorvel code fails to compile."),
    ("HandlerError", quorvel.QuorvelError, "Raised when an effect handler callback fails."),
    ("EffectNotFoundError", quorvel.QuorvelError, "Raised when a named effect does not exist."),
    ("LimitError", quorvel.EvalError, "Raised when an evaluation exceeds a limit set on its engine."),
]


@pytest.mark.parametrize("name,base,doc", EXCEPTIONS)
def test_exception_classes(name, base, doc):
    cls = getattr(quorvel, name)
    assert cls.__bases__ == (base,)
    assert f"{cls.__module__}.{cls.__qualname__}" == f"quorvel.{name}"
    assert cls.__doc__ == doc


def test_parameters_by_position_or_by_name():
    engine, journal = quorvel.Engine(), quorvel.AgentJournal()
    engine.define(name="x", val=1)
    engine.define_fn(name="f", func=lambda: 2)
    engine.register_handler(effect="random", handler=lambda op, args: ("resume", 4))
    assert engine.eval(src="[x (f) (random/rand-int 9)]") == [1, 2, 4]
    assert engine.eval_with_source(src="x", source_name="s.qv") == 1
    assert engine.effect_id(name="console") == engine.effect_id("console")
    assert engine.eval_agent(src="(def y 1)", journal=journal) == [
        {"value": 1, "lineage_message": "Recorded as y@1."}
    ]
    assert engine.eval_text(src="y", journal=journal) == "1"
    assert quorvel.parse_edn(src=":a") == quorvel.Keyword(name="a")


J = quorvel.AgentJournal()

ARGUMENT_ERRORS = [
    (lambda e: e.eval(), "src"),
    (lambda e: e.eval(1), "src"),
    (lambda e: e.eval(None), "src"),
    (lambda e: e.eval_with_source("1"), "source_name"),
    (lambda e: e.eval_with_source(b"1", "x"), "src"),
    (lambda e: e.eval_with_source("1", 2), "source_name"),
    (lambda e: e.define("x"), "val"),
    (lambda e: e.define(1, 2), "name"),
    (lambda e: e.define_fn("f"), "func"),
    (lambda e: e.define_fn(1, print), "name"),
    (lambda e: e.register_handler("console"), "handler"),
    (lambda e: e.register_handler(1, print), "effect"),
    (lambda e: e.effect_id(), "name"),
    (lambda e: e.effect_id(1), "name"),
    (lambda e: e.eval_agent("1"), "journal"),
    (lambda e: e.eval_agent(1, J), "src"),
    (lambda e: e.eval_agent("1", {}), "journal"),
    (lambda e: e.eval_agent("1", journal=e), "journal"),
    (lambda e: e.eval_text(src="1"), "journal"),
    (lambda e: e.eval_text(None, J), "src"),
    (lambda e: e.eval_text("1", "journal"), "journal"),
    (lambda e: quorvel.parse_edn(), "src"),
    (lambda e: quorvel.parse_edn(7), "src"),
    (lambda e: quorvel.Keyword(1), "name"),
]


@pytest.mark.parametrize("call,parameter", ARGUMENT_ERRORS)
def test_argument_errors_name_the_parameter(bare, call, parameter):
    with pytest.raises(TypeError, match=f"'{parameter}'"):
        call(bare)


@pytest.mark.parametrize(
    "call",
    [
        lambda: quorvel.Engine(1),
        lambda: quorvel.Engine(src="x"),
        lambda: quorvel.Engine.bare(1),
        lambda: quorvel.Engine.with_defaults(1),
        lambda: quorvel.AgentJournal(1),
        lambda: quorvel.AgentJournal(engine=None),
        lambda: quorvel.Keyword(),
    ],
)
def test_constructors_take_only_their_parameters(call):
    with pytest.raises(TypeError):
        call()


def test_classes_without_subclasses_or_attributes():
    for cls in (quorvel.Engine, quorvel.AgentJournal):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    journal = quorvel.AgentJournal()
    with pytest.raises(AttributeError):
        journal.entries = {}


STUBTEST_ALLOWLIST = pathlib.Path(__file__).with_name("stubtest_allowlist.txt")


def test_stubs_match_the_module(tmp_path):
    """mypy's stubtest compares __init__.pyi with the module as built: every
    class, method, parameter and exception."""
    assert (pathlib.Path(quorvel.__file__).parent / "py.typed").exists()
    done = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "quorvel", "--allowlist", str(STUBTEST_ALLOWLIST)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
    )
    assert done.returncode == 0, done.stdout + done.stderr
