// The native table: compiled code and Native values refer to rows by index,
// and the VM turns every row into a global and a documentation entry, so the
// order, the names and the doc format are fixed. Each row's arity is checked
// by the machine on every way of calling a native.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "natives/table.h"
#include "runtime/runtime.h"
#include "vm/printer.h"

namespace quorvel {
namespace {

constexpr std::string_view kTimes = "\xC3\x97";  // U+00D7, the argument separator

// Names of the rows that carry no documentation. The doc test skips their format checks, requires
// their doc to be empty and counts them, so a new internal native needs its name added here.
bool is_internal(std::string_view name) {
  return name == "__subvec" || name == "__throw-arity" || name == "__make_effect__" ||
         name == "assert-failed";
}

// Checks that each row has a name and a function. The set catches a repeated name because insert
// returns false in its second member when the name is already present.
TEST(NativeTable, RowsAreCompleteUniqueAndInIndexOrder) {
  const auto table = build_native_table();
  // The row count is fixed at 159, so any added or removed native must update it.
  ASSERT_EQ(table.size(), 159u);
  std::set<std::string_view> names;
  for (const NativeEntry& row : table) {
    EXPECT_FALSE(row.name.empty());
    EXPECT_NE(row.function, nullptr) << row.name;
    EXPECT_TRUE(names.insert(row.name).second) << "duplicate " << row.name;
  }
  // Indexes the compiler calls directly, and a sample across the table.
  const std::pair<size_t, std::string_view> expected[] = {
      {0, "nth"},         {8, "get"},         {67, "drop"},
      {18, "+"},          {72, "__subvec"},   {77, "assert-failed"},
      {131, "parse-int"}, {158, "nano-time"},
  };
  // Any row inserted or removed before a sampled index moves that name and fails this check.
  for (const auto& [index, name] : expected) EXPECT_EQ(table[index].name, name) << index;
  // The named constants the compiler uses must equal the positions of their rows.
  EXPECT_EQ(kNativeNth, 0);
  EXPECT_EQ(kNativeGet, 8);
  EXPECT_EQ(kNativeDrop, 67);
}

// Apart from the internal rows, a doc is exactly two lines: a signature containing an arrow, then
// a one-line description ending in a period.
TEST(NativeTable, DocsAreSignatureNewlineDescription) {
  size_t internal = 0;
  for (const NativeEntry& row : build_native_table()) {
    if (is_internal(row.name)) {
      EXPECT_TRUE(row.doc.empty()) << row.name;
      ++internal;
      continue;
    }
    // The ASSERT stops this row when there is no newline. Otherwise npos + 1 would wrap to 0 and
    // make the description the whole doc.
    const size_t newline = row.doc.find('\n');
    ASSERT_NE(newline, std::string_view::npos) << row.name;
    const std::string_view signature = row.doc.substr(0, newline);
    const std::string_view description = row.doc.substr(newline + 1);
    EXPECT_EQ(description.find('\n'), std::string_view::npos) << row.name;
    EXPECT_NE(signature.find("->"), std::string_view::npos) << row.name;
    EXPECT_TRUE(description.ends_with('.')) << row.name;
    // Every multiplication sign separates two arguments with single spaces.
    for (size_t at = signature.find(kTimes); at != std::string_view::npos;
         at = signature.find(kTimes, at + 1)) {
      // The at > 0 test comes first, so at - 1 is never read for a sign at the very start. The
      // byte after the sign sits at at + kTimes.size(), two bytes on, because the separator
      // literal is two bytes long.
      EXPECT_TRUE(at > 0 && signature[at - 1] == ' ' && signature[at + kTimes.size()] == ' ')
          << row.name;
    }
  }
  // Exactly four skipped rows, with names checked unique above, shows that each name in
  // is_internal is still in the table.
  EXPECT_EQ(internal, 4u);
}

TEST(NativeTable, SampleDocsAreExact) {
  const auto table = build_native_table();
  // Linear search by name. An unknown name gives an empty view, so a missing row fails its
  // comparison instead of crashing.
  const auto doc_of = [&](std::string_view name) {
    for (const NativeEntry& row : table) {
      if (row.name == name) return row.doc;
    }
    return std::string_view();
  };
  // A std::string copy of the separator lets the expected docs be built with +.
  const std::string times(kTimes);
  EXPECT_EQ(doc_of("nth"), "Coll a " + times + " Int -> a\nReturns element at index.");
  EXPECT_EQ(doc_of("apply"), "(a ... -> b) " + times + " a ... " + times +
                                 " Coll a -> b\nApplies f with args spread from collection.");
  EXPECT_EQ(doc_of("println"), "a ... -> <console> Nil\nPrints to console with newline.");
  EXPECT_EQ(doc_of("name"), "Symbol | Keyword | String -> String\nReturns name part.");
  // A native that takes no arguments still has the arrow, with nothing before it.
  EXPECT_EQ(doc_of("e"), "-> Float\nEuler's number.");
  EXPECT_EQ(doc_of("signum"), "Num -> Int\nSign: -1, 0, or 1.");
}

// Linear search over a freshly built table; returns null when no row has the name.
const NativeEntry* row_named(std::string_view name) {
  for (const NativeEntry& row : build_native_table()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

TEST(NativeTable, RowsCarryTheirArity) {
  // kAny marks a row with no upper bound on its argument count, as for + and nil?, which both also
  // accept zero arguments.
  constexpr size_t kAny = NativeArity::kNoMax;
  const struct {
    std::string_view name;
    size_t min;
    size_t max;
  } cases[] = {
      {"nth", 2, kAny},  {"map", 2, 2},          {"reduce", 2, 3},   {"parse-int", 1, 2},
      {"replace", 3, 3}, {"assoc", 3, kAny},     {"int?", 1, 1},     {"nil?", 0, kAny},
      {"+", 0, kAny},    {"nano-time", 0, kAny}, {"even?", 0, kAny}, {"view", 2, 2},
  };
  for (const auto& c : cases) {
    const NativeEntry* row = row_named(c.name);
    // The ASSERT ends the case before a null row would be dereferenced.
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->arity.min, c.min) << c.name;
    EXPECT_EQ(row->arity.max, c.max) << c.name;
  }
}

// The value's readable text, or the error's display.
std::string outcome(Runtime& runtime, std::string_view src) {
  auto result = runtime.eval_str(src);
  // An evaluation error comes back as its display text, so values and errors are both compared as
  // plain strings.
  if (!result) return result.error().display();
  auto text = print_value(runtime.vm(), *result, true);
  // Printing can fail too, and that error's display is returned the same way.
  return text ? *text : text.error().display();
}

TEST(NativeArity, EveryWayOfCallingANativeChecksTheCount) {
  auto runtime = Runtime::create();
  const struct {
    std::string_view src;
    std::string_view expected;
  } cases[] = {
      // CallNative, a Native value called, and calls from natives (VM::apply).
      {"(nth [1])", "Wrong number of arguments: expected 2, got 1"},
      {"(let [f nth] (f [1]))", "Wrong number of arguments: expected 2, got 1"},
      {"(map nth [[1]])", "Wrong number of arguments: expected 2, got 1"},
      {"(apply nth [[1]])", "Wrong number of arguments: expected 2, got 1"},
      // Too many names the smallest accepted count.
      {"(reduce + 1 [] 2)", "Wrong number of arguments: expected 2, got 4"},
      {"(int? 1 2)", "Wrong number of arguments: expected 1, got 2"},
      {"(let [f replace] (f \"a\" \"b\"))", "Wrong number of arguments: expected 3, got 2"},
      {"(sort)", "Wrong number of arguments: expected 1, got 0"},
      // Accepted counts reach the native.
      {"(reduce + [1 2])", "3"},
      {"(reduce + 10 [1 2])", "13"},
      {"(parse-int \"ff\" 16)", "255"},
      {"(nth [1] 5 :none)", ":none"},
      {"(+)", "0"},
      {"(nil?)", "false"},
      {"(even? 2 :ignored)", "true"},
      {"(view 1 2 3)", "Wrong number of arguments: expected 2, got 3"},
  };
  // All cases share one runtime. The source is streamed into each failure message to name the
  // failing case.
  for (const auto& c : cases) EXPECT_EQ(outcome(*runtime, c.src), c.expected) << c.src;
}

TEST(NativeArity, HostFunctionsTakeAnyCount) {
  auto runtime = Runtime::create();
  VM& vm = runtime->vm();
  // The callback returns its own argument count, so each outcome shows exactly how many arguments
  // reached it: zero, five, and one per element when map calls it.
  const auto counted = [](VM&, std::span<const VMValue> args) -> NativeResult {
    return VMValue::integer(static_cast<int64_t>(args.size()));
  };
  // The function is registered at run time with no table row and no arity, so no count is refused.
  // Registration must succeed before the calls below.
  ASSERT_TRUE(vm.register_dynamic_native("counted", counted));
  EXPECT_EQ(outcome(*runtime, "(counted)"), "0");
  EXPECT_EQ(outcome(*runtime, "(counted 1 2 3 4 5)"), "5");
  EXPECT_EQ(outcome(*runtime, "(map counted [1 2])"), "[1 1]");
}

// The argument accessors' messages, one shape each.
TEST(NativeArguments, WrongKindsGiveTheUsualMessages) {
  auto runtime = Runtime::create();
  const struct {
    std::string_view src;
    std::string_view expected;
  } cases[] = {
      {"(nth [1] :a)", "Type error: index must be integer"},
      {"(subs \"abc\" 1 :x)", "Type error: end must be integer"},
      {"(__subvec [1 2] 0 :x)", "Type error: end must be integer"},
      {"(repeat :n 1)", "Type error: repeat n must be integer"},
      {"(parse-int \"1\" :r)", "Type error: radix must be integer"},
      {"(symbol 1)", "Type error: expected a string"},
      {"(split \"a\" 1)", "Type error: expected a string"},
      {"(re-find (re-pattern \"a\") 1)", "Type error: expected a string"},
      {"(first 1)", "Type error: first requires a sequence"},
      {"(join \",\" 1)", "Type error: join requires a sequence"},
      {"(__subvec 1 0)", "Type error: subvec requires a sequence"},
  };
  // The expected text is the same for symbol, split and re-find, and the __subvec messages name
  // subvec.
  for (const auto& c : cases) EXPECT_EQ(outcome(*runtime, c.src), c.expected) << c.src;
}

}  // namespace
}  // namespace quorvel
