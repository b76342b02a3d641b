"""Helpers the test files share: keywords, error and type checks, output
capture, the heap's stress mode and child interpreters."""

import contextlib
import os
import subprocess
import sys

import pytest

import quorvel
from quorvel import quorvel as extension

MIN_INT = -(2**63)
MAX_INT = 2**63 - 1


def kw(name):
    return quorvel.Keyword(name)


def assert_error(engine, src, message, error=quorvel.EvalError):
    """Evaluating src raises `error` with exactly `message` as its argument."""
    with pytest.raises(error) as info:
        engine.eval(src)
    assert info.value.args == (message,)


def assert_syntax_error(engine, src, message):
    """Evaluating src fails to compile with the invalid-syntax message."""
    assert_error(engine, src, "compile error: invalid syntax: " + message, quorvel.CompileError)


def assert_same_value(engine, src, expected):
    """src evaluates to a value equal to expected and of its exact type."""
    result = engine.eval(src)
    assert result == expected
    assert type(result) is type(expected)


def output_of(engine, capfd, src):
    """What evaluating src writes to standard output; the result must be nil."""
    assert engine.eval(src) is None
    return capfd.readouterr().out


@contextlib.contextmanager
def gc_stress(engine):
    """Runs the block with the engine collecting at every allocation where
    one is allowed."""
    extension._set_gc_stress(engine, True)
    try:
        yield engine
    finally:
        extension._set_gc_stress(engine, False)


def run_python(script, **options):
    """Runs script in a new interpreter with its output captured as text."""
    return subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, **options
    )


def piped_output(script):
    """What script prints in a new interpreter whose stdout is a pipe, so
    that Python's sys.stdout is block-buffered; the script must succeed."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONUNBUFFERED"}
    done = run_python(script, env=env)
    assert done.returncode == 0, done.stderr
    return done.stdout
