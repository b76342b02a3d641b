/*
 * Tests agent mode: classify_form's recognition of definitions, updates, threading forms and
 * revisions queries, the updater name tables, AgentJournal's per-name numbering and owner binding,
 * and Runtime::eval_str_agent end to end. The end-to-end tests reduce each evaluation to lines of
 * "value | lineage message" through agent_outcome and text_of. This keeps expectations readable
 * and independent of map iteration order. Each test uses a fresh journal, and two runtimes share
 * one only to check that the second is refused.
 */
#include "runtime/agent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "reader.h"
#include "runtime/runtime.h"
#include "vm/printer.h"

namespace quorvel {
namespace {

// Exactly one form is expected; zero or several fail the expectation and give nil, so the calling
// test can go on.
Value read_one(std::string_view src) {
  Reader reader(std::string(src), 0);
  auto forms = reader.read_all();
  EXPECT_TRUE(forms && forms->size() == 1) << src;
  return forms && !forms->empty() ? forms->front() : Value::nil();
}

// Per this table, qualified names, string names and missing operands give None. For Update the
// name is the first argument whatever it is, so (merge-with + a b) names "+", except over and
// sett, whose name is the last argument. Thread needs a later step that is a parenthesised or bare
// updater: (-> cfg (inc) pop) counts through pop, (-> cfg (inc)) does not. revisions needs exactly
// one quoted plain symbol.
TEST(ClassifyForm, RecognisesEachShapeAndItsName) {
  const struct {
    std::string_view src;
    FormKind kind;
    std::string_view name;
  } cases[] = {
      {"(def x 1)", FormKind::Define, "x"},
      {"(defn f [a] a)", FormKind::Define, "f"},
      {"(def x)", FormKind::Define, "x"},
      {"(def a@b 1)", FormKind::Define, "a@b"},
      {"(def ns/x 1)", FormKind::None, ""},
      {"(def \"x\" 1)", FormKind::None, ""},
      {"(def)", FormKind::None, ""},
      {"(assoc m :a 1)", FormKind::Update, "m"},
      {"(pop v)", FormKind::Update, "v"},
      {"(merge-with + a b)", FormKind::Update, "+"},
      {"(update-in m [:a] inc)", FormKind::Update, "m"},
      {"(over lens f data)", FormKind::Update, "data"},
      {"(sett lens 1 data)", FormKind::Update, "data"},
      {"(over lens f (get d :k))", FormKind::None, ""},
      {"(conj ns/v 1)", FormKind::None, ""},
      {"(conj)", FormKind::None, ""},
      {"(-> cfg (assoc :k 1))", FormKind::Thread, "cfg"},
      {"(->> xs (into []))", FormKind::Thread, "xs"},
      {"(-> cfg (inc) pop)", FormKind::Thread, "cfg"},
      {"(-> cfg inc)", FormKind::None, ""},
      {"(-> cfg (inc))", FormKind::None, ""},
      {"(-> cfg ())", FormKind::None, ""},
      {"(-> cfg (ns/assoc :k 1))", FormKind::None, ""},
      {"(-> (get a :b) (assoc :k 1))", FormKind::None, ""},
      {"(-> assoc)", FormKind::None, ""},
      {"(+>> lens inc data)", FormKind::Thread, "data"},
      {"(+>> lens data)", FormKind::Thread, "data"},
      {"(+>> lens inc [1])", FormKind::None, ""},
      {"(+>> data)", FormKind::None, ""},
      {"(revisions 'x)", FormKind::Revisions, "x"},
      {"(revisions (quote x))", FormKind::Revisions, "x"},
      {"(revisions x)", FormKind::None, ""},
      {"(revisions 'x 'y)", FormKind::None, ""},
      {"(revisions 'ns/x)", FormKind::None, ""},
      {"(revisions '(x))", FormKind::None, ""},
      {"(revisions (quote x y))", FormKind::None, ""},
      {"(ns/def x 1)", FormKind::None, ""},
      {"((fn [] def) x 1)", FormKind::None, ""},
      {"[def x 1]", FormKind::None, ""},
      {"()", FormKind::None, ""},
      {"x", FormKind::None, ""},
  };
  for (const auto& c : cases) {
    const FormClass form_class = classify_form(read_one(c.src));
    EXPECT_EQ(form_class.kind, c.kind) << c.src;
    EXPECT_EQ(form_class.name, c.name) << c.src;
  }
}

TEST(ClassifyForm, UpdaterTables) {
  // Matching is exact and case-sensitive, so "Assoc" and "assoc " with its trailing space are
  // refused below.
  for (const std::string_view name :
       {"pop", "conj", "disj", "into", "over", "sett", "assoc", "merge", "update", "dissoc",
        "assoc-in", "update-in", "merge-with"}) {
    EXPECT_TRUE(is_whitelisted_updater(name)) << name;
  }
  for (const std::string_view name : {"inc", "swap!", "reset!", "Assoc", "assoc ", ""}) {
    EXPECT_FALSE(is_whitelisted_updater(name)) << name;
  }
  // Of the tested names only over and sett take their data as the last argument.
  EXPECT_TRUE(is_data_last_updater("over"));
  EXPECT_TRUE(is_data_last_updater("sett"));
  EXPECT_FALSE(is_data_last_updater("assoc"));
}

TEST(AgentJournal, NumbersRevisionsPerNameWithParents) {
  AgentJournal journal;
  EXPECT_EQ(journal.latest_index("x"), std::nullopt);
  // Indexes start at 1 for each name. A record with no explicit parent takes the latest index as
  // its parent, while an explicit parent overrides it: record 3 points back to 1.
  const auto first = journal.record("x", VMValue::integer(1), std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->index, 1u);
  EXPECT_EQ(first->parent, std::nullopt);
  const auto second = journal.record("x", VMValue::integer(2), std::nullopt);
  EXPECT_EQ(second->index, 2u);
  EXPECT_EQ(second->parent, 1u);
  const auto explicit_parent = journal.record("x", VMValue::integer(3), 1);
  EXPECT_EQ(explicit_parent->index, 3u);
  EXPECT_EQ(explicit_parent->parent, 1u);
  EXPECT_EQ(journal.record("y", VMValue::nil(), std::nullopt)->index, 1u);
  EXPECT_EQ(journal.latest_index("x"), 3u);
  EXPECT_EQ(journal.find("x")->revisions.size(), 3u);
  // next_index is one past the last index given, 4 after three records of x.
  EXPECT_EQ(journal.find("x")->next_index, 4u);
}

TEST(AgentJournal, NamesWithAnAtAreNeverRecorded) {
  AgentJournal journal;
  // A name containing '@' is never stored, so a revision name such as x@1 cannot gain revisions of
  // its own.
  EXPECT_EQ(journal.record("x@1", VMValue::integer(1), std::nullopt), std::nullopt);
  EXPECT_EQ(journal.record("@", VMValue::integer(1), std::nullopt), std::nullopt);
  EXPECT_EQ(journal.find("x@1"), nullptr);
  EXPECT_EQ(journal.latest_index("x@1"), std::nullopt);
}

TEST(AgentJournal, StaysWithTheFirstOwner) {
  AgentJournal journal;
  // The first owner id is kept; binding the same id again succeeds, and any other id is refused.
  EXPECT_TRUE(journal.bind(7));
  EXPECT_TRUE(journal.bind(7));
  EXPECT_FALSE(journal.bind(8));
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const std::string& part : parts) {
    // The separator is added only once text is non-empty, so an empty first part contributes no
    // separator.
    if (!text.empty()) text.append(separator);
    text.append(part);
  }
  return text;
}

std::string enclosed(std::string_view open, const std::string& inner, std::string_view close) {
  std::string text(open);
  text.append(inner);
  text.append(close);
  return text;
}

// The readable text of a value, with the entries of maps sorted so that the
// text does not depend on their iteration order.
std::string text_of(const VM& vm, VMValue value) {
  // Only heap values are looked up. Sequences and maps are rendered recursively here, and every
  // other value goes through print_value in readable form, with a print failure shown as the
  // error's display.
  const HeapObject* object = value.is_heap() ? vm.heap().get(value.as_heap()) : nullptr;
  if (const auto* seq = object ? std::get_if<SeqData>(object) : nullptr) {
    std::vector<std::string> items;
    for (const VMValue& item : seq->items) items.push_back(text_of(vm, item));
    return seq->is_vector ? enclosed("[", joined(items, " "), "]")
                          : enclosed("(", joined(items, " "), ")");
  }
  if (const auto* map = object ? std::get_if<VMMap>(object) : nullptr) {
    std::vector<std::string> entries;
    for (const auto& [key, item] : *map) {
      entries.push_back(joined({text_of(vm, key), text_of(vm, item)}, " "));
    }
    // Sorting whole "key value" strings orders entries by key text, so {:b 2 :a 1} renders as "{:a
    // 1, :b 2}".
    std::sort(entries.begin(), entries.end());
    return enclosed("{", joined(entries, ", "), "}");
  }
  auto text = print_value(vm, value, true);
  return text ? *text : text.error().display();
}

// Each result as "value | message", or the error's display.
std::vector<std::string> agent_outcome(Runtime& runtime, AgentJournal& journal,
                                       std::string_view src) {
  auto results = runtime.eval_str_agent(src, 0, journal);
  // A failing evaluation yields this single line, with no results for the forms that ran before
  // the error.
  if (!results) return {results.error().display()};
  std::vector<std::string> lines;
  for (const AgentEvalResult& result : *results) {
    lines.push_back(text_of(runtime.vm(), result.value) + " | " +
                    result.lineage_message.value_or("-"));
  }
  return lines;
}

using Lines = std::vector<std::string>;

TEST(AgentEval, RecordsDefinitionsAndUpdates) {
  auto runtime = Runtime::create();
  AgentJournal journal;
  // The assoc result is recorded as m@2, but m itself still reads {} afterwards, so recording an
  // update does not rebind the name. The second def continues the lineage as m@3 from m@2.
  EXPECT_EQ(agent_outcome(*runtime, journal, "(def m {}) (assoc m :a 1) m (def m {}) 5"),
            (Lines{"{} | Recorded as m@1.", "{:a 1} | Recorded as m@2 (from m@1).", "{} | -",
                   "{} | Recorded as m@3 (from m@2).", "5 | -"}));
  // The journal and the revision names persist across calls on one runtime: m@1 to m@3 read back
  // as values, and the next def becomes m@4.
  EXPECT_EQ(agent_outcome(*runtime, journal, "[m@1 m@2 m@3] (def m {:a 1})"),
            (Lines{"[{} {:a 1} {}] | -", "{:a 1} | Recorded as m@4 (from m@3)."}));
  // Empty source yields one nil result, not an empty list.
  EXPECT_EQ(agent_outcome(*runtime, journal, ""), (Lines{"nil | -"}));
}

TEST(AgentEval, RevisionsFormsAreAnsweredFromTheJournal) {
  auto runtime = Runtime::create();
  AgentJournal journal;
  // (revisions 'x) is answered from the journal, not by calling the global revisions just defined
  // as 1. It gives nil while x has no revisions.
  EXPECT_EQ(agent_outcome(*runtime, journal, "(def revisions 1) (revisions 'x) (def x 1)"),
            (Lines{"1 | Recorded as revisions@1.", "nil | -", "1 | Recorded as x@1."}));
  // Each revision is listed as a map of :index, :name and :value.
  EXPECT_EQ(agent_outcome(*runtime, journal, "(revisions 'x)"),
            (Lines{"[{:index 1, :name \"x@1\", :value 1}] | -"}));
}

TEST(AgentEval, AnErrorKeepsWhatTheEarlierFormsRecorded) {
  auto runtime = Runtime::create();
  AgentJournal journal;
  EXPECT_EQ(agent_outcome(*runtime, journal, "(def a 1) (def b 2) (nope) (def c 3)"),
            (Lines{"Undefined variable: nope"}));
  EXPECT_EQ(journal.latest_index("b"), 1u);
  EXPECT_EQ(journal.find("c"), nullptr);
  // A reader error stops the whole source before any form runs, so a keeps index 1 instead of
  // gaining a second revision.
  EXPECT_EQ(agent_outcome(*runtime, journal, "(def a 1) (def c 3"),
            (Lines{"Reader error: Unclosed list"}));
  EXPECT_EQ(journal.latest_index("a"), 1u);
}

TEST(AgentEval, AJournalServesOneRuntimeOnly) {
  auto first = Runtime::create();
  auto second = Runtime::create();
  AgentJournal journal;
  EXPECT_EQ(agent_outcome(*first, journal, "(def x 1)"), (Lines{"1 | Recorded as x@1."}));
  // The journal is bound to the first runtime. The second refuses it with a value error and, as
  // the next check shows, does not define x at all.
  EXPECT_EQ(agent_outcome(*second, journal, "(def x 2)"),
            (Lines{"Value error: journal belongs to another engine"}));
  EXPECT_FALSE(second->vm().get_global(second->vm().interner().intern("x")));
}

// Under stress every allocation that may collect does: a result or a
// journal value the collector cannot reach would be freed at once.
TEST(AgentEval, ResultsAndRevisionsSurviveCollections) {
  auto runtime = Runtime::create();
  runtime->vm().heap().set_stress(true);
  AgentJournal journal;
  // Allocating forms such as str and vector sit between the recorded ones, so each collection must
  // find earlier results and revision values reachable. (def v@1 nil) and (def v@2 nil) record
  // nothing, since their names contain '@', and the revisions of v keep their original values.
  EXPECT_EQ(agent_outcome(*runtime, journal,
                          "(def v [\"a\" [1]]) (conj v \"b\") [(str \"x\" 1) {:k \"y\"}]"
                          "(def v@1 nil) (def v@2 nil) (vector (str 1 2) (str 3 4)) (revisions 'v)"
                          "(vector (str 5 6))"),
            (Lines{
                "[\"a\" [1]] | Recorded as v@1.",
                "[\"a\" [1] \"b\"] | Recorded as v@2 (from v@1).",
                "[\"x1\" {:k \"y\"}] | -",
                "nil | -",
                "nil | -",
                "[\"12\" \"34\"] | -",
                "[{:index 1, :name \"v@1\", :value [\"a\" [1]]}"
                " {:index 2, :name \"v@2\", :value [\"a\" [1] \"b\"]}] | -",
                "[\"56\"] | -",
            }));
  // A later call, after more collections, still finds the same revision values.
  EXPECT_EQ(agent_outcome(*runtime, journal, "(vector (str 7)) (revisions 'v)"),
            (Lines{"[\"7\"] | -",
                   "[{:index 1, :name \"v@1\", :value [\"a\" [1]]}"
                   " {:index 2, :name \"v@2\", :value [\"a\" [1] \"b\"]}] | -"}));
}

}  // namespace
}  // namespace quorvel
