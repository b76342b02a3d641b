// Effect programs on the machine, with a collection at every allocation
// where one is allowed: dispatch, continuations moving the machine's state
// out and back, handler functions finishing their regions, and what is left
// behind afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "runtime/runtime.h"
#include "vm/printer.h"

namespace quorvel {
namespace {

// Four effects for the cases below: Ask's ask, A's x and B's y take no arguments, and Log's log
// takes one, msg.
constexpr std::string_view kEffects = R"(
(def Ask (effect (ask [])))
(def Log (effect (log [msg])))
(def A (effect (x [])))
(def B (effect (y [])))
)";

class EffectsTest : public ::testing::Test {
 protected:
  // runtime_ is declared before vm_, so it already exists when vm_ is bound to its machine; stress
  // is switched on only after the definitions are loaded, so every allocation in each test's own
  // programs collects.
  EffectsTest() : runtime_(Runtime::create()), vm_(runtime_->vm()) {
    EXPECT_TRUE(runtime_->eval_str(kEffects));
    vm_.heap().set_stress(true);
  }

  // The readable text of the value, or the display of the error.
  std::string run(std::string_view src) {
    auto result = runtime_->eval_str(src);
    if (!result) return result.error().display();
    auto text = print_value(vm_, *result, true);
    return text ? *text : text.error().display();
  }

  // Counts the heap objects that hold a ContinuationBox; the bool adds 1 or 0 for each object.
  size_t live_continuations() const {
    size_t count = 0;
    vm_.heap().for_each([&count](HeapKey, const HeapObject& object) {
      count += std::holds_alternative<ContinuationBox>(object);
    });
    return count;
  }

  std::unique_ptr<Runtime> runtime_;
  VM& vm_;
};

TEST_F(EffectsTest, ProgramsUnderStressCollection) {
  struct Case {
    std::string_view source;
    std::string_view expected;
  };
  // In the "210" case the first ask resumes with 5, so the body asks again. That inner handler
  // also resumes with 5, giving 5 + 5 = 10 and returning 110, which the outer handler adds to 100.
  // The case that calls k twice expects the second resumption of an already used continuation to
  // fail.
  const Case cases[] = {
      {"(with-handler [Log] (do (Log/log [1 \"a\"]) :no) :handle (log [m k] [:aborted m]))",
       "[:aborted [1 \"a\"]]"},
      {"(with-handler [Ask] (* 2 (Ask/ask)) :handle (ask [k] (+ 1 (k 10))))", "21"},
      {"(with-handler [Ask] [(Ask/ask) (str \"b\" (Ask/ask))] :handle (ask [k] (k (str \"v\"))))",
       "[\"v\" \"bv\"]"},
      {"(with-handler [Ask] (+ (Ask/ask) (Ask/ask)) :handle (ask [k] (+ 100 (k 5))))", "210"},
      {"(with-handler [A] (A/x) :handle (x [k] (with-handler [B] (+ (k 1) (B/y))"
       " :handle (y [k2] (k2 10)))))",
       "11"},
      {"(with-handler [Ask] (Ask/ask) :handle (ask [k] (k (with-handler [A] (* 2 (A/x))"
       " :handle (x [k2] (k2 5))))))",
       "10"},
      {"(defn deep [n] (if (= n 0) (Ask/ask) (conj (deep (- n 1)) n)))"
       " (with-handler [Ask] (deep 5) :handle (ask [k] (k [(str \"base\")])))",
       "[\"base\" 1 2 3 4 5]"},
      {"(with-handler [Ask] (loop [i 0 acc []] (if (< i 20) (recur (+ i 1) (conj acc (Ask/ask)))"
       " acc)) :handle (ask [k] (k (str \"s\"))))",
       "[\"s\" \"s\" \"s\" \"s\" \"s\" \"s\" \"s\" \"s\" \"s\" \"s\" \"s\" \"s\" \"s\" \"s\" \"s\" "
       "\"s\" \"s\" \"s\" \"s\" \"s\"]"},
      {"(with-handler [exn] (str \"x\" (/ 1 0)) :handle (raise [e k] (k (:message e))))",
       "\"xDivision by zero\""},
      {"(with-handler [Ask] (Ask/ask) :handle (ask [k] (k 1) (k 2)))", "Invalid continuation"},
      {"(Ask/ask)", "Unhandled effect: Ask"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.source), c.expected) << c.source;
}

TEST_F(EffectsTest, UnresumedAndUsedContinuationsAreCollected) {
  // This handler drops k without calling it, and the next one resumes it once; after both runs no
  // value holds either continuation.
  EXPECT_EQ(run("(with-handler [Ask] (+ 1 (Ask/ask)) :handle (ask [k] :aborted))"), ":aborted");
  EXPECT_EQ(run("(with-handler [Ask] (+ 1 (Ask/ask)) :handle (ask [k] (k 1)))"), "2");
  // Under stress, the next allocation collects everything left over.
  EXPECT_EQ(run("(str \"a\" 1)"), "\"a1\"");
  EXPECT_EQ(live_continuations(), 0u);
}

TEST_F(EffectsTest, TailResumptionKeepsTheMachineShallow) {
  vm_.heap().set_stress(false);
  // Twice as many performs as the machine allows frames.
  EXPECT_EQ(run("(with-handler [Ask] (loop [i 0] (if (< i 200000) (do (Ask/ask) (recur (+ i 1)))"
                " i)) :handle (ask [k] (k nil)))"),
            "200000");
  // Binding (k nil) in a let leaves work to do after each resumption, so resumptions nest instead
  // of replacing the handler frame, and the run reaches the frame limit. The previous program
  // calls k in tail position and finishes.
  EXPECT_EQ(run("(with-handler [Ask] (loop [i 0] (if (< i 200000) (do (Ask/ask) (recur (+ i 1)))"
                " i)) :handle (ask [k] (let [r (k nil)] r)))"),
            "Value error: stack overflow: too many nested calls");
}

}  // namespace
}  // namespace quorvel
