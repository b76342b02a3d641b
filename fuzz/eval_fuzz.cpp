// Compiles and evaluates arbitrary text on a long-lived runtime with the
// prelude loaded, each input bounded by the machine's evaluation limits, so
// that what one input defines meets the next ones. Every input may fail, but
// none may crash the process, and after each one the runtime must still
// evaluate, have nothing left on its stacks and a consistent heap.
//
// Nothing an input can reach touches files, the network or standard input:
// the console and random effects have no host handler here, so performing
// them is an unhandled-effect error. The console natives called directly
// write to standard output, which run.sh closes (-close_fd_mask=1).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "runtime/runtime.h"
#include "vm/printer.h"

namespace {

using quorvel::Runtime;

// Longer inputs add little coverage and slow every execution down.
constexpr size_t kMaxInputBytes = 2048;

// What every input defines stays: globals, and compiled prototypes, which
// are never freed. A fresh runtime replaces the old one after this many
// inputs, so that a long run's memory stays bounded, and once its heap
// holds more than this many bytes, since the checks after every input
// walk the whole heap (under the sanitizers, a heap near the memory limit
// took longer than libFuzzer's timeout).
constexpr uint64_t kInputsPerRuntime = 1000;
constexpr uint64_t kMaxHeldBytes = 64 << 20;

struct Fixture {
  std::unique_ptr<Runtime> runtime;
  uint64_t inputs = 0;
};

std::unique_ptr<Runtime> fresh_runtime() {
  auto created = Runtime::with_stdlib();
  if (!created) quorvel::fuzz::fail("the prelude loads", created.error().display());
  std::unique_ptr<Runtime> rt = std::move(created).value();
  // Each evaluation call gets its own count and clock. A runaway program
  // meets the step limit long before libFuzzer's -timeout; the time limit
  // stops one that spends its steps in slow natives.
  quorvel::EvalLimits limits;
  limits.max_steps = 200'000;
  limits.timeout_seconds = 5.0;
  limits.max_memory = 256 << 20;
  rt->vm().set_limits(limits);
  return rt;
}

Fixture& fixture() {
  static Fixture instance;
  if (!instance.runtime || instance.inputs == kInputsPerRuntime ||
      instance.runtime->vm().heap().bytes() > kMaxHeldBytes) {
    instance.runtime = fresh_runtime();
    instance.inputs = 0;
  }
  ++instance.inputs;
  return instance;
}

// After the input the machine's stacks are empty, its heap is consistent,
// and it still compiles and runs code. The probe uses only special forms:
// an input may define a macro named like any operator.
void check_intact(const Fixture& f) {
  Runtime& rt = *f.runtime;
  if (!rt.vm().idle()) quorvel::fuzz::fail("the runtime is intact", "its stacks are not empty");
  if (const auto broken = rt.vm().heap().find_inconsistency()) {
    quorvel::fuzz::fail("the heap is consistent", *broken);
  }
  const auto result = rt.eval_str("(let [x 3] (if x x 0))");
  if (!result) quorvel::fuzz::fail("the runtime is intact", result.error().display());
  if (!result->is_int() || result->as_int() != 3) {
    quorvel::fuzz::fail("the runtime is intact", "the probe did not give 3");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInputBytes) return -1;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Fixture& f = fixture();
  Runtime& rt = *f.runtime;
  const auto result = rt.eval_str(text);
  // A host shows the result or the error; the result lives until the next
  // allocation, so it is printed at once.
  if (result) {
    (void)quorvel::print_value(rt.vm(), *result, true);
  } else {
    (void)result.error().display();
  }
  check_intact(f);
  return 0;
}
