"""Evaluation limits: step counts, memory, timeouts, interrupt() from another
thread and Ctrl-C stop an evaluation wherever it runs (long natives
included), are never caught by the language, and leave the engine usable
with its definitions."""

import itertools
import os
import resource
import signal
import subprocess
import sys
import textwrap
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
    assert engine.limits == {"max_steps": 5000, "max_memory": None, "timeout": None}
    assert quorvel.Engine().limits == {"max_steps": None, "max_memory": None, "timeout": None}
    assert quorvel.Engine.with_defaults(timeout=2, max_memory=10**6).limits == {
        "max_steps": None, "max_memory": 10**6, "timeout": 2.0}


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


@pytest.fixture
def sigint_raises():
    # Python's own handler: a process a shell starts in the background
    # ignores SIGINT.
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous)


def test_ctrl_c_raises_keyboard_interrupt_promptly(sigint_raises):
    engine = quorvel.Engine(timeout=30)  # ends the loop should no signal come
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
    ({"max_memory": -5}, ValueError, "Engine() argument 'max_memory' must be a non-negative int"),
    ({"max_memory": 2**64}, ValueError, "Engine() argument 'max_memory' must be a non-negative int"),
    ({"max_memory": "1"}, TypeError, "Engine() argument 'max_memory' must be int or None, not str"),
    ({"timeout": 0}, ValueError, "Engine() argument 'timeout' must be a positive number of seconds"),
    ({"timeout": "1"}, TypeError, "Engine() argument 'timeout' must be a number or None, not str"),
])
def test_limit_arguments_are_checked(kwargs, error, message):
    with pytest.raises(error) as info:
        quorvel.Engine(**kwargs)
    assert str(info.value) == message


MEMORY = "Limit error: memory limit of 20000000 bytes exceeded"

# Ways to outgrow the heap: natives asked for a huge result at once (refused
# before they allocate), growth in the loop, in a callback, in an exn
# handler's body, in a handler function and in a macro expansion.
GROWTH = [
    "(count (repeat 100000000000 1))",
    "(range 100000000000)",
    "(loop [s \"x\"] (recur (str s s)))",
    "(def v (vec (range 100000))) (loop [acc []] (recur (into acc v)))",
    "(loop [v [] i 0] (recur (conj v i) (inc i)))",
    "(map (fn [x] (loop [v [] i 0] (recur (conj v i) (inc i)))) [1])",
    "(with-handler [exn] (loop [m {} i 0] (recur (assoc m i i) (inc i))) :handle (raise [e k] :caught))",
    "(def Ask (effect (ask []))) (with-handler [Ask] (Ask/ask) :handle (ask [k] (count (repeat 100000000000 1))))",
    "(defmacro m [] (count (repeat 100000000000 1))) (m)",
    "(pr-str (loop [v [] i 0] (if (< i 1000000) (recur (conj v \"some text\") (inc i)) v)))",
    "(replace (apply str (repeat 1000 \"ab\")) \"a\" (apply str (repeat 100000 \"x\")))",
]


@pytest.mark.parametrize("src", GROWTH)
def test_memory_limit_stops_growth_anywhere(src):
    engine = quorvel.Engine(max_memory=20_000_000)
    engine.eval("(def kept 41)")
    with pytest.raises(quorvel.LimitError) as info:
        engine.eval(src)
    assert info.value.args == (MEMORY,)
    assert_intact(engine)
    # What the stopped evaluation built is not held against the next one.
    assert engine.eval("(count (vec (range 500000)))") == 500000


def test_huge_requests_are_refused_before_the_process_grows():
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for engine in (quorvel.Engine(max_memory=10**8), quorvel.Engine()):
        with pytest.raises(quorvel.LimitError, match=r"^Limit error: memory limit of \d+ bytes exceeded$"):
            engine.eval("(count (repeat 100000000000 1))")
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak < 100_000  # KiB


def test_live_data_under_the_limit_is_fine_and_garbage_does_not_count():
    engine = quorvel.Engine(max_memory=50_000_000)
    # 100 vectors of 16 MB each, every one garbage once counted.
    assert engine.eval("(loop [i 0 n 0] (if (< i 100) (recur (inc i) (+ n (count (range 1000000)))) n))") == 10**8


# Out of memory in the process itself (an address-space cap far below the
# default ceiling): the failing allocation ends the evaluation, not the host.
EXHAUSTION = """
import resource, quorvel
with open("/proc/self/status") as status:
    size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
cap = size + 700_000_000
resource.setrlimit(resource.RLIMIT_AS, (cap, cap))
engine = quorvel.Engine()
engine.eval("(def kept 41)")
for src in ["(count (range 100000000))", "(loop [v [] i 0] (recur (conj v i) (inc i)))"]:
    try:
        engine.eval(src)
        print("no error")
    except quorvel.LimitError as error:
        print(str(error).startswith("Limit error: memory limit of "), engine.eval("(+ kept 1)"))
"""


def test_running_out_of_process_memory_is_a_limit_error():
    done = subprocess.run([sys.executable, "-c", EXHAUSTION], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["True", "42", "True", "42"]


def test_limits_reach_inside_long_natives():
    # Each run is one native call doing all the work: only a check inside it
    # can stop it before it returns.
    engine = quorvel.Engine(timeout=0.01)
    engine.define("kept", 41)
    engine.define("big", list(range(3000000, 0, -1)))
    engine.define("text", "ab" * 30_000_000)
    for src in ["(count (sort big))", "(count (sort-by - big))", "(count (pr-str big))",
                "(reduce + (repeat 30000000 1))", "(count (re-seq #\"a\" text))",
                "(count (replace text #\"b\" \"c\"))"]:
        with pytest.raises(quorvel.LimitError, match="^Limit error: time limit of 0.01 seconds exceeded$"):
            engine.eval(src)
    assert_intact(engine)


def test_interrupt_and_ctrl_c_reach_inside_long_natives(sigint_raises):
    engine = quorvel.Engine()
    engine.eval("(def kept 41) (def big (vec (range 3000000 0 -1)))")
    threading.Timer(0.02, engine.interrupt).start()
    with pytest.raises(quorvel.LimitError, match="^Limit error: interrupted$"):
        engine.eval("(count (sort (into big big)))")
    threading.Timer(0.02, lambda: os.kill(os.getpid(), signal.SIGINT)).start()
    with pytest.raises(KeyboardInterrupt):
        engine.eval("(count (sort (into big big)))")
    assert_intact(engine)


def test_limit_errors_are_never_offered_to_exn():
    engine = quorvel.Engine(max_memory=20_000_000)
    src = "(with-handler [exn] (count (repeat 100000000000 1)) :handle (raise [e k] :caught))"
    with pytest.raises(quorvel.LimitError):
        engine.eval(src)


def test_limits_span_host_callbacks():
    # Python functions and handlers called from the loop: the count and the
    # memory go on across them, and what they return is charged to the heap.
    engine = quorvel.Engine(max_steps=100000, max_memory=20_000_000)
    engine.eval("(def kept 41) (def Ask (effect (ask [n])))")
    engine.define_fn("py-inc", lambda n: n + 1)
    calls = itertools.count()
    # A new list each time: equal ones would share one object in the heap.
    engine.register_handler("Ask", lambda op, args: ("resume", [next(calls)] * args[0]))
    with pytest.raises(quorvel.LimitError, match="^Limit error: step limit of 100000 exceeded$"):
        engine.eval("(loop [i 0] (recur (py-inc i)))")
    with pytest.raises(quorvel.LimitError, match="^Limit error: memory limit of 20000000 bytes exceeded$"):
        engine.eval("(loop [acc []] (recur (conj acc (Ask/ask 100000))))")
    assert_intact(engine)
