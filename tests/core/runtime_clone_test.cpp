// Runtime::clone: a copy in the same state that shares nothing mutable with
// its original, which may be changed or destroyed independently.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "runtime/runtime.h"
#include "vm/printer.h"

namespace quorvel {
namespace {

std::string outcome(Runtime& runtime, std::string_view src) {
  auto result = runtime.eval_str(src);
  if (!result) return result.error().display();
  auto text = print_value(runtime.vm(), *result, true);
  return text ? *text : text.error().display();
}

TEST(RuntimeClone, CopiesStateAndSharesNothingMutable) {
  auto original = Runtime::create();
  ASSERT_TRUE(original->eval_str(
      "(defmacro twice [x] `[~x ~x]) (def v [1 \"a\" {:k #{2}}]) (defdata T (A [x]))"));
  auto copy = original->clone();
  copy->vm().heap().set_stress(true);
  EXPECT_EQ(outcome(*copy, "(def v (conj v (twice 3))) (def w (A 1)) [v (:x w)]"),
            "[[1 \"a\" {:k #{2}} [3 3]] 1]");
  EXPECT_EQ(outcome(*original, "v"), "[1 \"a\" {:k #{2}}]");
  EXPECT_EQ(outcome(*original, "w"), "Undefined variable: w");
  // The copy outlives its original.
  original.reset();
  EXPECT_EQ(outcome(*copy, "[(count (twice v)) (:x (A 2))]"), "[2 2]");
}

TEST(RuntimeClone, EveryStdlibRuntimeStartsFromTheSamePrelude) {
  auto first = Runtime::with_stdlib();
  ASSERT_TRUE(first);
  ASSERT_TRUE((*first)->eval_str("(defn inc [x] :changed)"));
  auto second = Runtime::with_stdlib();
  ASSERT_TRUE(second);
  EXPECT_EQ(outcome(**second, "(inc 1)"), "2");
  EXPECT_EQ(outcome(**first, "(inc 1)"), ":changed");
}

}  // namespace
}  // namespace quorvel
