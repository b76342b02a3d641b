"""Agent evaluation: definitions and updates recorded as numbered revisions in
an AgentJournal, the revision globals such as x@2, the lineage messages, the
revisions form, the text of eval_text, and the binding of a journal to one
engine and one thread."""

import threading

import pytest

import quorvel
from helpers import gc_stress, kw


@pytest.fixture
def journal():
    return quorvel.AgentJournal()


def results(engine, journal, src):
    """(value, lineage message) for each form of src."""
    return [(r["value"], r["lineage_message"]) for r in engine.eval_agent(src, journal)]


def revision(index, name, value):
    return {kw("index"): index, kw("name"): name, kw("value"): value}


# Each case: the texts evaluated in order on a new engine and journal, and the
# results of the last one.
AGENT = [
    # Definitions: numbered per name, each with its parent.
    (["(def x 1)"], [(1, "Recorded as x@1.")]),
    (["(def x 1)", "(def x 2)"], [(2, "Recorded as x@2 (from x@1).")]),
    (["(def x 1) (def x 2)", "[x@1 x@2 x]"], [([1, 2, 2], None)]),
    (["(defn f [a] a)"], [("closure", "Recorded as f@1.")]),
    (["(defn f [a] a)", "(defn f [a] a)"], [("closure", "Recorded as f@2 (from f@1).")]),
    (["(def x 1) (def y 1) (def x 2)"], [(1, "Recorded as x@1."), (1, "Recorded as y@1."),
                                         (2, "Recorded as x@2 (from x@1).")]),
    # A value equal to the last revision (by the language's =) is not recorded;
    # only the last revision counts.
    (["(def x 2)", "(def x 2)"], [(2, None)]),
    (["(def x 1)", "(def x 1.0)"], [(1.0, None)]),
    (["(def v [1 2])", "(def v '(1 2))"], [([1, 2], None)]),
    (["(def x 1) (def x 2)", "(def x 1)"], [(1, "Recorded as x@3 (from x@2).")]),
    # Updates record the new value and leave the target's global as it was.
    (["(def m {})", "(assoc m :a 1) m m@2"], [({kw("a"): 1}, "Recorded as m@2 (from m@1)."),
                                             ({}, None), ({kw("a"): 1}, None)]),
    (["(def m {})", "(assoc m :a 1)", "(assoc m :a 1)"], [({kw("a"): 1}, None)]),
    (["(def v [1 2])", "(pop v)"], [([1], "Recorded as v@2 (from v@1).")]),
    (["(def s #{1})", "(disj s 1)"], [(frozenset(), "Recorded as s@2 (from s@1).")]),
    (["(def m {:a 1})", "(update m :a inc)"], [({kw("a"): 2}, "Recorded as m@2 (from m@1).")]),
    (["(def m {:a {:b 1}})", "(assoc-in m [:a :b] 2)"],
     [({kw("a"): {kw("b"): 2}}, "Recorded as m@2 (from m@1).")]),
    (["(def data {:a 1})", "(over :a inc data)"],
     [({kw("a"): 2}, "Recorded as data@2 (from data@1).")]),
    (["(def data {:a 1})", "(sett :a 5 data)"],
     [({kw("a"): 5}, "Recorded as data@2 (from data@1).")]),
    (["(def data {:a 1})", "(over :a inc {:a 1})"], [({kw("a"): 2}, None)]),
    # An update of a name never defined in agent evaluation starts its history.
    (["(conj [] 1)"], [([1], None)]),
    # Threads.
    (["(def cfg {})", "(-> cfg (assoc :k 1))"],
     [({kw("k"): 1}, "Recorded as cfg@2 (from cfg@1).")]),
    (["(def v [1])", "(->> v (into [0]))"], [([0, 1], "Recorded as v@2 (from v@1).")]),
    (["(def v [1 2])", "(-> v pop)"], [([1], "Recorded as v@2 (from v@1).")]),
    (["(def data {:a 1})", "(+>> :a inc data)"],
     [({kw("a"): 2}, "Recorded as data@2 (from data@1).")]),
    (["(def cfg 1)", "(-> cfg inc)"], [(2, None)]),
    # Names with "@" are defined but never recorded.
    (["(def a@b 1) a@b (revisions 'a@b)"], [(1, None), (1, None), (None, None)]),
    # The revisions form.
    (["(def x 1) (def x 2)", "(revisions 'x)"],
     [([revision(1, "x@1", 1), revision(2, "x@2", 2)], None)]),
    (["(revisions 'never)"], [(None, None)]),
    (["(def revisions 5)", "(revisions 'revisions)"],
     [([revision(1, "revisions@1", 5)], None)]),
    (["(def x [1])", "(def x@1 :rebound)", "x@1 (revisions (quote x))"],
     [(kw("rebound"), None), ([revision(1, "x@1", [1])], None)]),
    # Forms that are not recorded.
    (["(+ 1 2) [1 2]"], [(3, None), ([1, 2], None)]),
    (["(do (def x 1))"], [(1, None)]),
    # A text without forms gives one nil result.
    ([""], [(None, None)]),
    (["  ; a comment\n"], [(None, None)]),
]


@pytest.mark.parametrize("texts,expected", AGENT)
def test_agent_evaluation(engine, journal, texts, expected):
    # pop and disj are updaters by name; the language has neither, so host
    # functions stand in for them.
    engine.define_fn("pop", lambda v: v[:-1])
    engine.define_fn("disj", lambda s, x: s - {x})
    for text in texts[:-1]:
        engine.eval_agent(text, journal)
    assert results(engine, journal, texts[-1]) == expected


def test_revisions_are_not_a_call(engine, journal):
    results(engine, journal, "(def x 1)")
    # Only the exact shape is answered from the journal; other uses of the
    # name are evaluated (and revisions is not defined).
    for src in ["(revisions 'x 'y)", "(revisions x)", "((revisions 'x))"]:
        with pytest.raises(quorvel.EvalError, match="^Undefined variable: revisions$"):
            engine.eval_agent(src, journal)


def test_result_dicts(engine, journal):
    (result,) = engine.eval_agent(src="(def x 1)", journal=journal)
    assert list(result) == ["value", "lineage_message"]
    assert type(result["lineage_message"]) is str


def test_plain_eval_sees_revisions_but_records_nothing(engine, journal):
    results(engine, journal, "(def x 1)")
    engine.eval("(def x 2)")
    assert engine.eval("[x x@1]") == [2, 1]
    assert results(engine, journal, "(def x 2)") == [(2, "Recorded as x@2 (from x@1).")]


def test_an_error_keeps_what_earlier_forms_did(engine, journal):
    with pytest.raises(quorvel.EvalError, match="^Undefined variable: nope$"):
        engine.eval_agent("(def a 1) (def b 2) (nope) (def c 3)", journal)
    assert engine.eval("[a b a@1 b@1]") == [1, 2, 1, 2]
    with pytest.raises(quorvel.EvalError, match="^Undefined variable: c$"):
        engine.eval("c")
    assert results(engine, journal, "(def a 5) (revisions 'c)") == [
        (5, "Recorded as a@2 (from a@1)."),
        (None, None),
    ]


def test_a_compile_error_keeps_earlier_forms(engine, journal):
    with pytest.raises(quorvel.CompileError, match="^compile error: "):
        engine.eval_agent("(def a 1) (if)", journal)
    assert results(engine, journal, "(revisions 'a)") == [([revision(1, "a@1", 1)], None)]


def test_a_read_error_runs_nothing(engine, journal):
    with pytest.raises(quorvel.CompileError) as info:
        engine.eval_agent("(def a 1) (", journal)
    assert info.value.args == ("Reader error: Unclosed list",)
    assert results(engine, journal, "(revisions 'a)") == [(None, None)]
    with pytest.raises(quorvel.EvalError, match="^Undefined variable: a$"):
        engine.eval("a")


def test_journals_are_independent(engine):
    first, second = quorvel.AgentJournal(), quorvel.AgentJournal()
    assert results(engine, first, "(def x 1)") == [(1, "Recorded as x@1.")]
    # A new journal starts the history again, rebinding x@1.
    assert results(engine, second, "(def x 2)") == [(2, "Recorded as x@1.")]
    assert results(engine, first, "(def x 3)") == [(3, "Recorded as x@2 (from x@1).")]
    assert engine.eval("[x@1 x@2]") == [2, 3]


def test_results_and_revisions_survive_collections(journal):
    with gc_stress(quorvel.Engine()) as engine:
        src = """
        (def v ["a" [1]])
        (conj v (str "b" 1))
        [(str "x" 1) {:k (str "y")}]
        (def v@2 nil)
        (vec (map str (range 20)))
        (revisions 'v)
        (vector (str 5 6))
        """
        assert results(engine, journal, src) == [
            (["a", [1]], "Recorded as v@1."),
            (["a", [1], "b1"], "Recorded as v@2 (from v@1)."),
            (["x1", {kw("k"): "y"}], None),
            (None, None),
            ([str(i) for i in range(20)], None),
            ([revision(1, "v@1", ["a", [1]]), revision(2, "v@2", ["a", [1], "b1"])], None),
            (["56"], None),
        ]
        assert engine.eval_text("(def w (str 1 2)) (vec (map str (range 3)))", journal) == (
            '"12"\nRecorded as w@1.\n["0" "1" "2"]'
        )


# --- eval_text ---------------------------------------------------------------

TEXT = [
    ("nil", "nil"),
    ("", "nil"),
    ("true false", "true\nfalse"),
    ("42 -7", "42\n-7"),
    ("1.0 2.5 -0.0 0.1", "1.0\n2.5\n-0.0\n0.1"),
    ("1e21 1.5e-7", "1000000000000000000000.0\n0.00000015"),
    ("(/ 1.0 0) (- (/ 1.0 0))", "inf\n-inf"),
    ("(- (/ 1.0 0) (/ 1.0 0))", "NaN"),
    ("3/6 -1/3", "1/2\n-1/3"),
    (r'"plain" "a\"b\\c"', '"plain"\n"a"b\\c"'),
    (r'"line\n"', '"line\n"'),
    (":k :a/b", ":k\n:a/b"),
    ("'sym 'ns/sym", "sym\nns/sym"),
    ("'(1 (2 \"s\")) ()", '(1 (2 "s"))\n()'),
    ("[1 [2] []]", "[1 [2] []]"),
    ("{:a [1]} {}", "{:a [1]}\n{}"),
    ("#{:a} #{}", "#{:a}\n#{}"),
    ('#"a+\\d"', '#"a+\\d"'),
    ("(fn [] 1) + (atom 1) console each", "#<closure>\n#<native-fn>\n#<atom>\n#<effect>\n#<optic>"),
    ("(def x 1) 2", "1\nRecorded as x@1.\n2"),
    ('(def x 1) (def y "s")', '1\nRecorded as x@1.\n"s"\nRecorded as y@1.'),
]


@pytest.mark.parametrize("src,text", TEXT)
def test_eval_text(engine, journal, src, text):
    assert engine.eval_text(src, journal) == text


def test_eval_text_of_a_map_and_a_variant(engine, journal):
    assert engine.eval_text("{:a 1 :b [2]}", journal) in ("{:a 1, :b [2]}", "{:b [2], :a 1}")
    variant = engine.eval_text("(defdata Shape (Circle [r])) (Circle 1)", journal).split("\n")[1]
    assert variant.startswith("#<variant(tag=") and variant.endswith(")>")


def test_eval_text_errors_and_arguments(engine, journal):
    with pytest.raises(quorvel.EvalError, match="^Division by zero$"):
        engine.eval_text("(def z 1) (/ 1 0)", journal)
    assert engine.eval_text(src="z@1", journal=journal) == "1"


# --- Binding to one engine and one thread --------------------------------------


def test_a_journal_serves_one_engine(journal):
    first, second = quorvel.Engine.bare(), quorvel.Engine.bare()
    assert results(first, journal, "(def x 1)") == [(1, "Recorded as x@1.")]
    for call in (second.eval_agent, second.eval_text):
        with pytest.raises(quorvel.EvalError) as info:
            call("(def x 2)", journal)
        assert info.value.args == ("Value error: journal belongs to another engine",)
    with pytest.raises(quorvel.EvalError, match="^Undefined variable: x$"):
        second.eval("x")
    assert results(first, journal, "(def x 2)") == [(2, "Recorded as x@2 (from x@1).")]


def test_a_journal_outlives_its_engine_but_serves_no_other(journal):
    engine = quorvel.Engine.bare()
    results(engine, journal, "(def x [1])")
    del engine
    with pytest.raises(quorvel.EvalError, match="journal belongs to another engine"):
        quorvel.Engine.bare().eval_agent("(revisions 'x)", journal)


def test_a_journal_is_bound_to_its_thread():
    journal = quorvel.AgentJournal()
    errors = []

    def use():
        try:
            quorvel.Engine.bare().eval_agent("1", journal)
        except RuntimeError as e:
            errors.append(str(e))

    thread = threading.Thread(target=use)
    thread.start()
    thread.join()
    assert errors == ["AgentJournal used from a thread other than the one that created it"]
    assert results(quorvel.Engine.bare(), journal, "(def x 1)") == [(1, "Recorded as x@1.")]


def test_an_engine_from_another_thread_is_refused_with_a_journal(journal):
    made = []
    thread = threading.Thread(target=lambda: made.append(quorvel.Engine.bare()))
    thread.start()
    thread.join()
    with pytest.raises(RuntimeError, match="^Engine used from a thread other than"):
        made[0].eval_agent("1", journal)
    made.clear()


def test_a_journal_released_on_another_thread_is_harmless():
    made = []
    thread = threading.Thread(target=lambda: made.append(quorvel.AgentJournal()))
    thread.start()
    thread.join()
    made.clear()


def test_a_busy_journal_is_refused(journal):
    outer, inner = quorvel.Engine(), quorvel.Engine()
    outer.define_fn("nested", lambda: inner.eval_agent("(def y 1)", journal))
    outer.define_fn("again", lambda: outer.eval_text("1", journal))
    for name in ("nested", "again"):
        with pytest.raises(quorvel.EvalError) as info:
            outer.eval_agent(f"(def x 1) ({name})", journal)
        assert info.value.args == ("Value error: handler error: RuntimeError: Already borrowed",)
    assert results(outer, journal, "(revisions 'x) (revisions 'y)") == [
        ([revision(1, "x@1", 1)], None),
        (None, None),
    ]
