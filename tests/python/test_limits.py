"""Evaluation limits: step counts, timeouts, interrupt() from another thread
and Ctrl-C stop an evaluation wherever it runs, are never caught by the
language, and leave the engine usable with its definitions."""

import os
import signal
import threading
import time

import pytest

import quorvel

ENDLESS = "(loop [i 0] (recur (+ i 1)))"

# Where a limit can strike: the loop itself, a callback from a native, an
# exn handler around it, a handler function, a macro expansion and an agent
# evaluation.
PLACES = [
    ENDLESS,
    "(map (fn [x] %s) [1])" % ENDLESS,
    "(sort-by (fn [x] %s) [3 1 2])" % ENDLESS,
    "(with-handler [exn] %s :handle (raise [e k] :caught))" % ENDLESS,
    "(def Ask (effect (ask []))) (with-handler [Ask] (Ask/ask) :handle (ask [k] %s))" % ENDLESS,
    "(defmacro m [] %s) (m)" % ENDLESS,
]


def assert_intact(engine):
    assert engine.eval("(+ kept 1)") == 42
    assert engine.eval("(count (range 1000))") == 1000


@pytest.mark.parametrize("src", PLACES)
def test_step_limit_stops_every_kind_of_run(src):
    engine = quorvel.Engine(max_steps=100000)
    engine.eval("(def kept 41)")
    with pytest.raises(quorvel.LimitError) as info:
        engine.eval(src)
    assert info.value.args == ("Limit error: step limit of 100000 exceeded",)
    assert isinstance(info.value, quorvel.EvalError)
    assert_intact(engine)


def test_agent_evaluation_keeps_what_ran_before_the_limit():
    engine = quorvel.Engine(max_steps=100000)
    engine.eval("(def kept 41)")
    journal = quorvel.AgentJournal()
    with pytest.raises(quorvel.LimitError):
        engine.eval_text("(def x 1) %s" % ENDLESS, journal)
    assert engine.eval("x@1") == 1
    assert_intact(engine)


def test_each_call_counts_afresh_and_limits_show():
    engine = quorvel.Engine.bare(max_steps=5000)
    for _ in range(5):
        assert engine.eval("(reduce + (range 100))") == 4950
    assert engine.limits == {"max_steps": 5000, "timeout": None}
    assert quorvel.Engine().limits == {"max_steps": None, "timeout": None}
    assert quorvel.Engine.with_defaults(timeout=2).limits == {"max_steps": None, "timeout": 2.0}


def test_timeout():
    engine = quorvel.Engine(timeout=0.05)
    engine.eval("(def kept 41)")
    start = time.monotonic()
    with pytest.raises(quorvel.LimitError, match=r"^Limit error: time limit of 0\.05 seconds exceeded$"):
        engine.eval(ENDLESS)
    assert time.monotonic() - start < 5
    assert_intact(engine)


def test_interrupt_from_another_thread():
    engine = quorvel.Engine()
    engine.eval("(def kept 41)")
    threading.Timer(0.05, engine.interrupt).start()
    with pytest.raises(quorvel.LimitError, match="^Limit error: interrupted$"):
        engine.eval(ENDLESS)
    assert_intact(engine)


def test_ctrl_c_raises_keyboard_interrupt_promptly():
    engine = quorvel.Engine()
    engine.eval("(def kept 41)")
    threading.Timer(0.05, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    start = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        engine.eval(ENDLESS)
    assert time.monotonic() - start < 1
    assert_intact(engine)


@pytest.mark.parametrize("kwargs,error,message", [
    ({"max_steps": -1}, ValueError, "Engine() argument 'max_steps' must be a non-negative int"),
    ({"max_steps": 1.5}, TypeError, "Engine() argument 'max_steps' must be int or None, not float"),
    ({"max_steps": True}, TypeError, "Engine() argument 'max_steps' must be int or None, not bool"),
    ({"timeout": 0}, ValueError, "Engine() argument 'timeout' must be a positive number of seconds"),
    ({"timeout": "1"}, TypeError, "Engine() argument 'timeout' must be a number or None, not str"),
])
def test_limit_arguments_are_checked(kwargs, error, message):
    with pytest.raises(error) as info:
        quorvel.Engine(**kwargs)
    assert str(info.value) == message
