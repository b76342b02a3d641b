// Evaluation limits: steps, wall-clock time, interrupts and the host's poll
// hook stop an evaluation wherever it runs, are never offered to exn, and
// leave the runtime usable.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "runtime/runtime.h"
#include "vm/printer.h"

namespace quorvel {
namespace {

constexpr std::string_view kEndless = "(loop [i 0] (recur (+ i 1)))";

class LimitsTest : public ::testing::Test {
 protected:
  std::string outcome(std::string_view src) {
    auto result = runtime->eval_str(src);
    if (!result) return result.error().display();
    auto text = print_value(runtime->vm(), *result, true);
    return text ? *text : text.error().display();
  }

  // The runtime still evaluates, keeps its definitions, has nothing left
  // on its stacks and a consistent heap.
  void expect_intact() {
    EXPECT_TRUE(runtime->vm().idle());
    EXPECT_EQ(runtime->vm().heap().find_inconsistency(), std::nullopt);
    EXPECT_EQ(outcome("(+ kept 2)"), "3");
    EXPECT_EQ(outcome("(count (range 1000))"), "1000");
  }

  void SetUp() override { ASSERT_TRUE(runtime->eval_str("(def kept 1)")); }

  std::unique_ptr<Runtime> runtime = Runtime::create();
};

TEST_F(LimitsTest, StepLimitStopsLoopsCallbacksHandlersAndExpansion) {
  runtime->vm().set_limits({.max_steps = 100000});
  const std::string message = "Limit error: step limit of 100000 exceeded";
  const std::string endless(kEndless);
  for (const std::string& src : std::initializer_list<std::string>{
           endless,
           "(defn f [n] (if (< n 0) n (f (+ n 1)))) (f 0)",
           "(map (fn [x] " + endless + ") [1])",
           "(with-handler [exn] " + endless + " :handle (raise [e k] :caught))",
           "(def Ask (effect (ask []))) (with-handler [Ask] (Ask/ask) :handle (ask [k] " + endless +
               "))",
           "(defmacro m [] " + endless + ") (m)",
       }) {
    EXPECT_EQ(outcome(src), message) << src;
    expect_intact();
  }
  EXPECT_EQ(outcome("(reduce + (range 1000))"), "499500");
}

TEST_F(LimitsTest, EachEvaluationCallStartsAFreshCount) {
  runtime->vm().set_limits({.max_steps = 5000});
  for (int i = 0; i < 5; ++i) EXPECT_EQ(outcome("(reduce + (range 100))"), "4950");
}

TEST_F(LimitsTest, TimeoutStopsAnEndlessLoop) {
  runtime->vm().set_limits({.timeout_seconds = 0.05});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(outcome(kEndless), "Limit error: time limit of 0.05 seconds exceeded");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  expect_intact();
}

TEST_F(LimitsTest, InterruptFromAnotherThread) {
  VM& vm = runtime->vm();
  std::thread interrupter([&vm] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    vm.interrupt();
  });
  EXPECT_EQ(outcome(kEndless), "Limit error: interrupted");
  interrupter.join();
  expect_intact();
}

TEST_F(LimitsTest, PollHookFailureStopsTheEvaluation) {
  int polls = 0;
  runtime->vm().set_poll_hook([&polls]() -> Result<Unit, VMError> {
    if (++polls < 3) return Unit{};
    return make_err(VMError::limit_exceeded("interrupted"));
  });
  EXPECT_EQ(outcome(kEndless), "Limit error: interrupted");
  EXPECT_EQ(polls, 3);
  runtime->vm().set_poll_hook({});
  expect_intact();
}

// Under stress every allocation that may collect does, so a limit that
// left an unrooted value behind would show as a dead reference.
TEST_F(LimitsTest, MemoryLimitStopsGrowthAnywhereAndLeavesTheHeapConsistent) {
  runtime->vm().heap().set_stress(true);
  runtime->vm().set_limits({.max_memory = 2'000'000});
  const std::string message = "Limit error: memory limit of 2000000 bytes exceeded";
  const std::string growth = "(loop [v [] i 0] (recur (conj v [i]) (+ i 1)))";
  for (const std::string& src : std::initializer_list<std::string>{
           growth,
           "(count (repeat 100000000000 1))",
           "(loop [s \"ab\"] (recur (str s s)))",
           "(map (fn [x] " + growth + ") [1])",
           "(with-handler [exn] " + growth + " :handle (raise [e k] :caught))",
           "(defmacro grow [] " + growth + ") (grow)",
       }) {
    EXPECT_EQ(outcome(src), message) << src;
    expect_intact();
  }
}

TEST_F(LimitsTest, HeapBytesFollowWhatIsHeld) {
  VM& vm = runtime->vm();
  ASSERT_EQ(outcome("(def held nil)"), "nil");
  vm.collect_garbage();
  const uint64_t baseline = vm.heap().bytes();
  // 200000 values of at least 16 bytes each, held by a global.
  ASSERT_EQ(outcome("(def held (vec (range 200000))) (count held)"), "200000");
  vm.collect_garbage();
  EXPECT_GT(vm.heap().bytes(), baseline + 200000 * sizeof(VMValue));
  // Released and collected, they are credited back.
  ASSERT_EQ(outcome("(def held nil)"), "nil");
  vm.collect_garbage();
  EXPECT_LT(vm.heap().bytes(), baseline + 10000);
  // Compiling constants (merged into equal ones already in the heap) and
  // running code leaves nothing behind once collected.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(outcome("(count (conj [1 2 [3 4]] {:a #{5}} \"text\"))"), "5");
  }
  vm.collect_garbage();
  EXPECT_LT(vm.heap().bytes(), baseline + 10000);
}

}  // namespace
}  // namespace quorvel
