// Execution tracing: one disassembled line per instruction the loop runs.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vm/opcode.h"
#include "vm/vm.h"

namespace quorvel {
namespace {

// Each test builds prototypes on its own VM, optionally installs a sink that appends every trace
// line to `lines`, runs them, and compares the collected lines.
class TraceTest : public testing::Test {
 protected:
  // Starts collecting the trace lines.
  void trace() {
    // The sink captures `this`, so it may only run while the fixture lives; calling trace() again
    // replaces the sink rather than adding a second one.
    vm.set_trace([this](std::string_view line) { lines.emplace_back(line); });
  }

  int64_t int_of(uint32_t proto) {
    auto result = vm.run(proto);
    EXPECT_TRUE(result) << result.error().display();
    // A failed run or a non-integer result gives -1, which no test expects, so either case shows
    // up as a mismatch.
    return result && result->is_int() ? result->as_int() : -1;
  }

  // (fn [x] (+ x 1)): its first three instructions run as one fused step.
  uint32_t add_inc() {
    Prototype inc;
    inc.arity = 1;
    inc.num_locals = 1;
    inc.constants = {VMValue::integer(1)};
    // Four instructions at 0000 to 0003; the trace shows the fused LoadLocal, LoadConst and Add as
    // a single line at 0000, followed by Return at 0003.
    inc.code = {encode(OpCode::LoadLocal, 0), encode_k16(OpCode::LoadConst, 0), encode(OpCode::Add),
                encode(OpCode::Return)};
    return vm.add_prototype(std::move(inc));
  }

  // (def inc ...) (inc 41) from top-level code, inc read from its global
  // slot: LoadGlobalSlot and Call run as one fused step.
  uint32_t add_call(uint32_t inc) {
    const uint32_t name = vm.interner().intern("inc");
    // The slot is reserved before the code is built, because LoadGlobalSlot embeds its index as a
    // 16-bit operand.
    inc_slot = vm.reserve_global_slot(name);
    Prototype top;
    top.constants = {VMValue::symbol(name), VMValue::integer(41)};
    // The constants are the symbol inc at 0 and the integer 41 at 1; MakeClosure takes the
    // prototype index of inc directly as its operand.
    top.code = {encode_k16(OpCode::MakeClosure, static_cast<uint16_t>(inc)),
                encode_k16(OpCode::DefineGlobal, 0),
                encode_k16(OpCode::LoadConst, 1),
                encode_k16(OpCode::LoadGlobalSlot, static_cast<uint16_t>(inc_slot)),
                encode(OpCode::Call, 1),
                encode(OpCode::Return)};
    return vm.add_prototype(std::move(top));
  }

  uint32_t inc_slot = 0;
  // An empty native table, so the only callable globals are the ones the tests define or register.
  VM vm{std::span<const NativeEntry>{}};
  std::vector<std::string> lines;
};

TEST_F(TraceTest, EachInstructionWithItsPrototypeAndStackDepth) {
  const uint32_t top = add_call(add_inc());
  trace();
  EXPECT_EQ(int_of(top), 42);
  // Stack depth is the depth before the line's instruction runs: LoadGlobalSlot at 0003 sees 1
  // (the 41), and the fused Call at 0004 gets no line of its own, so execution jumps straight into
  // proto 0.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[proto 1, stack 0] 0000 MakeClosure 0 0",
                       "[proto 1, stack 1] 0001 DefineGlobal 0 ; inc",
                       "[proto 1, stack 0] 0002 LoadConst 1 ; 41",
                       "[proto 1, stack 1] 0003 LoadGlobalSlot " + std::to_string(inc_slot),
                       "[proto 0, stack 1] 0000 LoadLocal 0",
                       "[proto 0, stack 2] 0003 Return",
                       "[proto 1, stack 1] 0005 Return",
                   }));
}

TEST_F(TraceTest, OffByDefaultAndWhenTheSinkIsEmpty) {
  const uint32_t top = add_call(add_inc());
  EXPECT_EQ(int_of(top), 42);
  EXPECT_TRUE(lines.empty());
  trace();
  EXPECT_EQ(int_of(top), 42);
  // One run of the call program traces 7 lines, as listed in the test above.
  EXPECT_EQ(lines.size(), 7u);
  // An empty function object clears the sink, and later runs add nothing.
  vm.set_trace({});
  EXPECT_EQ(int_of(top), 42);
  EXPECT_EQ(lines.size(), 7u);
}

// trace-on starts tracing from the instruction after its own Call, so the first line is Dup at
// 0002. trace-off's Call at 0004 is traced before it runs, and the two Adds and the Return after
// it are not. Each native returns 7, so 7 + 7 + 7 = 21.
TEST_F(TraceTest, StartingAndStoppingMidRunTakesEffectAtOnce) {
  // Host functions that turn tracing on and off while code runs.
  ASSERT_TRUE(vm.register_dynamic_native("trace-on", [this](VM&, std::span<const VMValue>) {
                  trace();
                  return NativeResult(VMValue::integer(7));
                }).ok());
  ASSERT_TRUE(vm.register_dynamic_native("trace-off", [](VM& machine, std::span<const VMValue>) {
                  machine.set_trace({});
                  return NativeResult(VMValue::integer(7));
                }).ok());
  Prototype toggles;
  toggles.constants = {VMValue::symbol(vm.interner().intern("trace-on")),
                       VMValue::symbol(vm.interner().intern("trace-off"))};
  // Stack after each step: [f], [7], [7 7], [7 7 g], [7 7 7], [7 14], [21].
  toggles.code = {encode_k16(OpCode::LoadGlobal, 0),
                  encode(OpCode::Call, 0),
                  encode(OpCode::Dup),
                  encode_k16(OpCode::LoadGlobal, 1),
                  encode(OpCode::Call, 0),
                  encode(OpCode::Add),
                  encode(OpCode::Add),
                  encode(OpCode::Return)};
  EXPECT_EQ(int_of(vm.add_prototype(std::move(toggles))), 21);
  EXPECT_EQ(lines, (std::vector<std::string>{"[proto 0, stack 1] 0002 Dup",
                                             "[proto 0, stack 2] 0003 LoadGlobal 1 ; trace-off",
                                             "[proto 0, stack 3] 0004 Call 0"}));
}

// Neg on nil fails, yet its line is already recorded, so the trace ends at the failing instruction
// and Return never appears.
TEST_F(TraceTest, FailingInstructionIsTracedBeforeItFails) {
  Prototype fails;
  fails.constants = {VMValue::nil()};
  fails.code = {encode_k16(OpCode::LoadConst, 0), encode(OpCode::Neg), encode(OpCode::Return)};
  const uint32_t neg = vm.add_prototype(std::move(fails));
  trace();
  auto result = vm.run(neg);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Type error: expected number");
  EXPECT_EQ(lines, (std::vector<std::string>{"[proto 0, stack 0] 0000 LoadConst 0 ; nil",
                                             "[proto 0, stack 1] 0001 Neg"}));
}

}  // namespace
}  // namespace quorvel
