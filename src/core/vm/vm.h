// The machine record: heap, operand stack, frames, handler records,
// globals, interner, loaded prototypes, natives, types, docs and effects.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/interner.h"
#include "support/result.h"
#include "value.h"
#include "vm/error.h"
#include "vm/exec_code.h"
#include "vm/frame.h"
#include "vm/frame_stack.h"
#include "vm/handler_record.h"
#include "vm/heap.h"
#include "vm/native.h"
#include "vm/operand_stack.h"
#include "vm/prototype.h"
#include "vm/types.h"
#include "vm/vmvalue.h"

namespace quorvel {

// Documentation of a global: its text and where it was defined.
struct DocEntry {
  std::string text;
  std::optional<Span> span;
};

// Built-in effect ids.
inline constexpr uint64_t kExnEffectId = 0xFFFF0001;
inline constexpr uint64_t kConsoleEffectId = 0xFFFF0002;
inline constexpr uint64_t kRandomEffectId = 0xFFFF0004;

// What a host bounds each evaluation call by; absent means no bound, except
// for memory, where it means default_memory_ceiling().
struct EvalLimits {
  std::optional<uint64_t> max_steps = {};      // instructions executed
  std::optional<double> timeout_seconds = {};  // wall-clock time
  std::optional<uint64_t> max_memory = {};     // bytes the heap holds at any moment
};

// Half of the machine's physical memory: what a heap may hold when no
// memory limit is set, so that no program can get its host killed.
uint64_t default_memory_ceiling();

// Called by the machine at every checkpoint (at least every kStepsPerPoll
// instructions) while it runs; an error stops the evaluation as a limit does.
using PollHook = std::function<Result<Unit, VMError>()>;

// The message of every depth limit the machine enforces on calls.
inline constexpr std::string_view kStackOverflowMessage = "stack overflow: too many nested calls";

class VM;

// Marks the start of a nested loop at `frames` frames for its lifetime.
class NativeBoundary {
 public:
  NativeBoundary(VM& vm, size_t frames);
  ~NativeBoundary();
  NativeBoundary(const NativeBoundary&) = delete;
  NativeBoundary& operator=(const NativeBoundary&) = delete;

 private:
  VM& vm_;
  size_t saved_;
};

class VM final : public RootSource {
 public:
  // A machine ready to run code, with the given static native table bound
  // as globals (the table outlives the machine).
  explicit VM(std::span<const NativeEntry> natives);
  VM(const VM&) = delete;
  VM& operator=(const VM&) = delete;

  // A machine in this one's state between evaluations, sharing nothing
  // mutable with it: equal heap (same keys), globals, interner, prototypes,
  // natives, types, docs, effects and handlers. Not for a machine that is
  // running or tracing.
  std::unique_ptr<VM> clone() const;

  // --- Running --------------------------------------------------------
  // Runs a prototype as a new top-level call. Afterwards the operand stack,
  // frames and handler records are as they were before, also on failure.
  Result<VMValue, VMErrorInfo> run(uint32_t proto, std::span<const VMValue> args = {});
  // Nothing on the operand stack, no frames, no handler records: the state
  // between evaluations.
  bool idle() const { return stack_.size() == 0 && frames_.size() == 0 && handlers_.empty(); }
  // Drops every frame, operand and handler record and every nested loop's
  // bookkeeping: for a top-level run that an exception (out of memory) left
  // half done.
  void abandon_run();
  // Calls a value from native code and waits for its result.
  NativeResult apply(VMValue callee, std::span<const VMValue> args);
  // Calls a static or dynamic native with collection paused. Every native
  // call goes through here, so this is where a static native's argument
  // count is checked (dynamic natives take any count).
  NativeResult call_native_by_idx(uint16_t index, std::span<const VMValue> args);

  // --- Tracing --------------------------------------------------------
  // Sends one line per instruction executed to `sink`, before the
  // instruction runs: "[proto P, stack D] " and the instruction as
  // disassemble_instruction shows it, where P is the prototype, D the
  // operand-stack depth and a fused sequence shows as its first instruction.
  // An empty sink turns tracing off. Either takes effect at once, also in
  // loops already running. The sink must not use the machine.
  void set_trace(std::function<void(std::string_view)> sink);

  // --- Limits ---------------------------------------------------------
  // Instructions between two checkpoints, where limits, interrupts and the
  // poll hook are looked at.
  static constexpr uint64_t kStepsPerPoll = uint64_t{1} << 14;
  void set_limits(EvalLimits limits) {
    limits_ = limits;
    memory_limit_ = limits.max_memory.value_or(default_memory_ceiling());
    heap_.set_byte_limit(memory_limit_);
  }
  const EvalLimits& limits() const { return limits_; }
  // The bytes the heap may hold: the memory limit set, else the ceiling.
  uint64_t memory_limit() const { return memory_limit_; }
  // The bytes the heap may still take under that limit.
  uint64_t memory_room() const { return memory_limit_ - std::min(memory_limit_, heap_.bytes()); }
  void set_poll_hook(PollHook hook) { poll_ = std::move(hook); }
  // Starts the step count and the clock of a new evaluation call.
  void start_evaluation();
  // Stops the running evaluation at its next checkpoint with "interrupted".
  // The one member that may be called from any thread.
  void interrupt() { interrupt_requested_.store(true, std::memory_order_relaxed); }
  // The limit (or poll failure) that stopped the current evaluation call.
  const std::optional<VMError>& limit_error() const { return limit_error_; }
  // The memory limit error, made the evaluation's limit error: for a
  // native that could not allocate, or when the process ran out of memory.
  VMError memory_exhausted();
  // Fails with the memory limit error when the heap holds more than the
  // limit, after a collection where collecting is allowed.
  Result<Unit, VMError> check_memory();
  // Fails, as the memory limit does, when the heap could not take `bytes`
  // more: a native asks before an allocation whose size it knows, so that a
  // huge one is refused before it is made.
  Result<Unit, VMError> reserve_memory(uint64_t bytes);
  // A long-running native reports `units` of its work (elements visited,
  // bytes scanned); every kStepsPerPoll units, the limits other than steps,
  // the interrupt flag and the poll hook are looked at, as at a checkpoint.
  Result<Unit, VMError> native_work(uint64_t units = 1) {
    native_work_ += units;
    if (native_work_ < kStepsPerPoll) return Unit{};
    return native_checkpoint();
  }

  // --- Globals --------------------------------------------------------
  void set_global(uint32_t name, VMValue value);
  std::optional<VMValue> get_global(uint32_t name) const;
  std::optional<uint32_t> global_slot(uint32_t name) const;
  uint32_t global_count() const { return static_cast<uint32_t>(globals_.size()); }
  // The slot of a global name, made for it when it has none: the compiler
  // binds a definition's slot before the definition runs. A new slot reads
  // as undefined until a value is bound.
  uint32_t reserve_global_slot(uint32_t name);

  // --- Natives and host functions -------------------------------------
  std::span<const NativeEntry> natives() const { return natives_; }
  // Appends a host function, binds the global of that name to it and
  // returns its native index; fails once the 16-bit index space is full.
  Result<uint16_t, VMError> register_dynamic_native(std::string name, HostFunction function);

  // --- Prototypes, types, docs, effects -------------------------------
  uint32_t add_prototype(Prototype proto);
  size_t prototype_count() const { return prototypes_.size(); }
  const Prototype& prototype(uint32_t index) const { return *prototypes_[index]; }
  TypeRegistry& types() { return types_; }
  const TypeRegistry& types() const { return types_; }
  // Shared with clones until one of them changes it.
  std::unordered_map<uint32_t, DocEntry>& docs() {
    if (docs_.use_count() > 1)
      docs_ = std::make_shared<std::unordered_map<uint32_t, DocEntry>>(*docs_);
    return *docs_;
  }
  const std::unordered_map<uint32_t, DocEntry>& docs() const { return *docs_; }
  // The id of the effect bound to the global of that name.
  std::optional<uint64_t> get_effect_id(std::string_view name) const;
  // The name of a live, named effect object with that id (scans the heap).
  std::optional<std::string> effect_name_by_id(uint64_t id) const;
  void set_host_handler(uint64_t effect_id, HostHandler handler);
  uint64_t take_next_effect_id() { return next_effect_id_++; }

  // --- Heap helpers ---------------------------------------------------
  Heap& heap() { return heap_; }
  const Heap& heap() const { return heap_; }
  Interner& interner() { return interner_; }
  const Interner& interner() const { return interner_; }
  void set_extra_roots(std::vector<HeapKey> roots) { extra_roots_ = std::move(roots); }
  void add_extra_root(HeapKey key) { extra_roots_.push_back(key); }
  void collect_roots(std::vector<HeapKey>& out) const override;
  // A collection from the machine's roots, now: only where nothing
  // unrooted is held (between runs, at a checkpoint with collection allowed).
  void collect_garbage();

  // Allocation with a possible collection (the machine's roots; the new
  // object's children are kept alive).
  HeapKey alloc(HeapObject object) { return heap_.alloc(std::move(object), *this); }
  VMValue alloc_string(std::string text);
  VMValue make_list(std::vector<VMValue> items);
  VMValue make_vector(std::vector<VMValue> items);
  // The canonical representative of a map key or set member (never collects).
  VMValue canonicalize_key(VMValue value);
  // The language's `=`; data nested too deeply to compare is a value error.
  Result<bool, VMError> values_equal(VMValue a, VMValue b) const;

  // The type id of ReduceSignal, recorded once the prelude defines it.
  std::optional<uint16_t> reduce_signal_type;

  // Call frames allowed at once; one more is the stack-overflow value error.
  static constexpr size_t kMaxFrames = 100000;

 private:
  friend class Interpreter;
  friend class Calls;
  friend class Effects;
  friend class NativeBoundary;

  struct CloneTag {};
  VM(const VM& other, CloneTag);

  // At a checkpoint: fails, from then on until the next evaluation call,
  // once a limit is exceeded; otherwise runs the poll hook and grants the
  // next slice of steps.
  Result<Unit, VMError> checkpoint();
  // The limit error of the current evaluation, once one is exceeded; the
  // step count only when `count_steps` (natives do no steps).
  std::optional<VMError> exceeded_limit(bool count_steps);
  // True when the heap holds more than the memory limit, after a
  // collection when collecting is allowed here.
  bool memory_exceeded();
  VMError memory_limit_error() const;
  // Records the error as the evaluation's limit error (sticky) and returns it.
  VMError stop_with(VMError error);
  Result<Unit, VMError> native_checkpoint();
  void grant_slice();

  struct GlobalSlot {
    VMValue value;
    uint32_t name = 0;
    bool bound = false;
  };

  Heap heap_;
  OperandStack stack_;
  FrameStack frames_;
  std::vector<HandlerRecord> handlers_;
  std::vector<GlobalSlot> globals_;
  std::unordered_map<uint32_t, uint32_t> global_index_;
  Interner interner_;
  // A loaded prototype never changes, so clones of the machine share it.
  std::vector<std::shared_ptr<const Prototype>> prototypes_;
  std::vector<ExecCode> exec_;  // parallel to prototypes_
  std::span<const NativeEntry> natives_;
  std::vector<DynamicNative> dynamic_natives_;
  std::vector<HeapKey> extra_roots_;
  TypeRegistry types_;
  std::shared_ptr<std::unordered_map<uint32_t, DocEntry>> docs_ =
      std::make_shared<std::unordered_map<uint32_t, DocEntry>>();
  std::vector<HeapKey> optic_singletons_;
  std::unordered_map<uint64_t, std::shared_ptr<const HostHandler>> host_handlers_;
  uint64_t next_effect_id_ = 1;
  // The closure the loop's fast call path entered last. A live key names one
  // object for the object's whole life, and a closure's clauses never
  // change, so a callee with this key needs no further checks.
  struct PlainCallee {
    uint64_t key = 0;  // payload of the HeapRef; 0 (no live key) when empty
    uint32_t proto = 0;
    uint16_t num_locals = 0;
    uint8_t arity = 0;
  };
  PlainCallee plain_callee_;
  // The trace sink; empty when not tracing. While it is set, the executable
  // code runs every instruction through Trace.
  std::function<void(std::string_view)> trace_;
  // The frame count below which the innermost nested loop (a native's call
  // back into the language, or a guard) started: handler records below it
  // are out of reach of the code that loop runs.
  size_t native_boundary_ = 0;
  // Steps left in the current slice (the interpreter keeps it in a local
  // while it runs), the slice's size, and the steps of earlier slices of
  // this evaluation call.
  uint64_t countdown_ = kStepsPerPoll;
  uint64_t slice_ = kStepsPerPoll;
  uint64_t steps_ = 0;
  EvalLimits limits_;
  uint64_t memory_limit_ = default_memory_ceiling();
  // Units of native work since the last native checkpoint.
  uint64_t native_work_ = 0;
  // Bytes the heap held when the last evaluation started.
  uint64_t bytes_at_last_start_ = 0;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  PollHook poll_;
  std::atomic<bool> interrupt_requested_{false};
  std::optional<VMError> limit_error_;
  // Lines of the stack trace of an error that has left a nested loop
  // (apply or a guard), whose frames are already unwound; innermost first.
  std::vector<VMStackFrame> pending_trace_;
};

inline NativeBoundary::NativeBoundary(VM& vm, size_t frames)
    : vm_(vm), saved_(vm.native_boundary_) {
  vm.native_boundary_ = frames;
}

inline NativeBoundary::~NativeBoundary() {
  vm_.native_boundary_ = saved_;
}

}  // namespace quorvel
