/*
 * Builds and drives the machine. The constructor binds every static native, three built-in effects
 * and five optic singletons as globals, and run() executes one prototype as a top-level call, then
 * puts the operand stack, frames and handler records back where they were. Limits are enforced in
 * slices: the interpreter counts down a slice of steps and calls checkpoint(), while natives
 * report work through native_work() and reach native_checkpoint(). Both record the first exceeded
 * limit in limit_error_, which stays set until start_evaluation(). Globals live in a slot vector
 * indexed by name key, and collect_roots lists what the collector must keep.
 */
#include "vm/vm.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "support/float_text.h"
#include "support/stack_guard.h"
#include "vm/calls.h"
#include "vm/interpreter.h"

namespace quorvel {

namespace {

// One built-in effect to register: its global name, its fixed id, and its operations with their
// arities.
struct BuiltinEffect {
  std::string_view name;
  uint64_t id;
  std::vector<std::pair<std::string_view, uint8_t>> ops;
};

}  // namespace

VM::VM(std::span<const NativeEntry> natives) : natives_(natives) {
  // The heap gets the initial limit, the default ceiling, before anything is allocated.
  heap_.set_byte_limit(memory_limit_);
  handlers_.reserve(16);

  // Optic singletons are allocated without collection and recorded in optic_singletons_.
  // collect_roots always adds that list, so they live as long as the machine.
  const auto optic = [this](OpticKind::Variant kind) {
    const HeapKey key = heap_.alloc_no_gc(OpticKind{kind});
    optic_singletons_.push_back(key);
    return VMValue::heap(key);
  };
  const VMValue each = optic(OpticKind::Each{});
  const VMValue vals = optic(OpticKind::Vals{});
  const VMValue keys = optic(OpticKind::Keys{});
  const VMValue deep = optic(OpticKind::Deep{});
  const VMValue some = optic(OpticKind::Some{});

  // A static native's global value is its index in the table, so the table's order fixes the
  // indices that call_native_by_idx resolves.
  for (size_t i = 0; i < natives_.size(); ++i) {
    const uint32_t name = interner_.intern(natives_[i].name);
    set_global(name, VMValue::native(static_cast<uint16_t>(i)));
    // Only natives with documentation get an entry. The map is written directly because the
    // constructor holds its only reference.
    if (!natives_[i].doc.empty()) {
      (*docs_)[name] = DocEntry{std::string(natives_[i].doc), std::nullopt};
    }
  }

  const BuiltinEffect effects[] = {
      {"exn", kExnEffectId, {{"raise", 1}}},
      {"console", kConsoleEffectId, {{"print", 1}, {"println", 1}, {"read-line", 0}}},
      {"random", kRandomEffectId, {{"rand", 0}, {"rand-int", 1}}},
  };
  for (const BuiltinEffect& effect : effects) {
    EffectObject object{effect.id, interner_.intern(effect.name), {}};
    for (const auto& [op, arity] : effect.ops) object.ops.push_back({interner_.intern(op), arity});
    // Each effect object is bound to a global under its own name, which also makes it reachable as
    // a root through globals_.
    set_global(*object.name, VMValue::heap(heap_.alloc_no_gc(std::move(object))));
  }

  // Effects created later take their ids from take_next_effect_id, counting up from 1. The
  // built-in effects use the fixed constants instead.
  next_effect_id_ = 1;

  set_global(interner_.intern("each"), each);
  set_global(interner_.intern("_vals"), vals);
  set_global(interner_.intern("_keys"), keys);
  set_global(interner_.intern("deep"), deep);
  // The same deep optic is bound under two names.
  set_global(interner_.intern("DEEP"), deep);
  set_global(interner_.intern("_some"), some);
}

// --- Running ---------------------------------------------------------------

Result<VMValue, VMErrorInfo> VM::run(uint32_t proto, std::span<const VMValue> args) {
  // Trace lines left by an earlier failed run must not show up in this run's error.
  pending_trace_.clear();
  const MachineMark mark{stack_.size(), frames_.size(), handlers_.size()};
  // Truncating to the minimum never grows a stack that has already shrunk below the mark.
  const auto restore = [&] {
    frames_.truncate(std::min(frames_.size(), mark.frames));
    handlers_.resize(std::min(handlers_.size(), mark.handlers));
    stack_.truncate(std::min(stack_.size(), mark.stack_len));
  };
  // The error info is built before restore(), so its stack trace still sees the frames that were
  // running.
  const auto fail = [&](VMError error) {
    VMErrorInfo info = Interpreter::make_error(*this, std::move(error));
    restore();
    return make_err(std::move(info));
  };
  if (!StackGuard::has_room()) {
    return fail(VMError::value_error(std::string(kStackOverflowMessage)));
  }
  if (proto >= prototypes_.size()) {
    return fail(VMError::value_error("invalid bytecode: prototype index out of range"));
  }
  const Prototype& p = *prototypes_[proto];
  // A variadic prototype takes its fixed arguments as locals and the rest as one list. With arity
  // 2 and five arguments, two values and then a list of three are pushed. Fewer arguments than the
  // arity is an arity error.
  if (p.variadic) {
    if (args.size() < p.arity) return fail(VMError::arity(p.arity, args.size()));
    for (size_t i = 0; i < p.arity; ++i) stack_.push(args[i]);
    stack_.push(make_list(std::vector<VMValue>(args.begin() + p.arity, args.end())));
  } else {
    for (const VMValue& v : args) stack_.push(v);
  }
  // Locals not filled by arguments start as nil. With the mark at 10, four locals and two
  // arguments pushed, two nils are added.
  if (stack_.size() < mark.stack_len + p.num_locals) {
    stack_.push_nils(mark.stack_len + p.num_locals - stack_.size());
  }
  // The new frame's locals begin at the operand-stack length recorded in the mark.
  auto pushed = Calls::push_frame(*this, proto, mark.stack_len, std::nullopt, false);
  if (!pushed) return fail(std::move(pushed).error());
  auto result = Interpreter::execute_rich(*this);
  // The stacks are restored whether execution succeeded or failed.
  restore();
  return result;
}

void VM::collect_garbage() {
  std::vector<HeapKey> roots;
  collect_roots(roots);
  heap_.collect(std::move(roots));
}

void VM::abandon_run() {
  // Unlike the restore in run(), which goes back to recorded marks, everything is dropped to zero
  // here, including the nested-loop boundary and pending trace lines.
  frames_.truncate(0);
  handlers_.clear();
  stack_.truncate(0);
  native_boundary_ = 0;
  pending_trace_.clear();
}

// The heap is cloned and each listed member copied. Prototypes are shared pointers, so loaded code
// is shared outright, and docs stay shared until docs() copies them on a change. The stack,
// frames, handler records, limits, poll hook, trace sink and interrupt flag are not listed, so
// they start at their defaults.
VM::VM(const VM& other, CloneTag)
    : heap_(other.heap_.clone()),
      globals_(other.globals_),
      global_index_(other.global_index_),
      interner_(other.interner_),
      prototypes_(other.prototypes_),
      exec_(other.exec_),
      natives_(other.natives_),
      dynamic_natives_(other.dynamic_natives_),
      extra_roots_(other.extra_roots_),
      types_(other.types_),
      docs_(other.docs_),
      optic_singletons_(other.optic_singletons_),
      host_handlers_(other.host_handlers_),
      next_effect_id_(other.next_effect_id_) {
  handlers_.reserve(16);
  reduce_signal_type = other.reduce_signal_type;
}

std::unique_ptr<VM> VM::clone() const {
  return std::unique_ptr<VM>(new VM(*this, CloneTag{}));
}

// One unit of native work is counted before each call. A native that calls back repeatedly
// therefore reaches a checkpoint every kStepsPerPoll calls, even when no instructions run.
NativeResult VM::apply(VMValue callee, std::span<const VMValue> args) {
  // A native that calls back once per element (map, reduce, sort with a
  // comparator) is long-running when its callee is itself a native.
  QV_TRY(native_work());
  return Calls::apply(*this, callee, args);
}

NativeResult VM::call_native_by_idx(uint16_t index, std::span<const VMValue> args) {
  // Collection is paused for the whole native call, so memory_exceeded() does not collect while
  // the native runs.
  GcDisabledScope pause(heap_);
  if (index < natives_.size()) {
    const NativeEntry& native = natives_[index];
    if (!native.function) return make_err(VMError::not_callable());
    if (!native.arity.accepts(args.size())) {
      // The error reports the native's minimum arity together with the count given.
      return make_err(VMError::arity(native.arity.min, args.size()));
    }
    return native.function(*this, args);
  }
  // Indices past the static table address dynamic natives: with 100 static natives, index 103 is
  // dynamic entry 3.
  const size_t dynamic = index - natives_.size();
  if (dynamic >= dynamic_natives_.size()) return make_err(VMError::not_callable());
  // Kept alive even if the function registers another under its name.
  const std::shared_ptr<HostFunction> function = dynamic_natives_[dynamic].function;
  return (*function)(*this, args);
}

// --- Limits ----------------------------------------------------------------

uint64_t default_memory_ceiling() {
  // Computed once per process as half of physical memory, e.g. 8 GiB on a 16 GiB host. When
  // sysconf reports no size, it falls back to 2^32 bytes.
  static const uint64_t ceiling = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return uint64_t{1} << 32;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / 2;
  }();
  return ceiling;
}

// stop_with overwrites any earlier error. checkpoint() and native_checkpoint() keep the first one
// by passing limit_error_ back in once it is set.
VMError VM::stop_with(VMError error) {
  limit_error_ = error;
  // Every later dispatch comes straight back to the checkpoint.
  countdown_ = slice_ = 1;
  return error;
}

VMError VM::memory_limit_error() const {
  return VMError::limit_exceeded("memory limit of " + std::to_string(memory_limit_) +
                                 " bytes exceeded");
}

VMError VM::memory_exhausted() {
  return stop_with(memory_limit_error());
}

Result<Unit, VMError> VM::reserve_memory(uint64_t bytes) {
  // The request is compared with the room left now, without collecting first, so garbage still
  // counts against it.
  if (bytes > memory_room()) return make_err(memory_exhausted());
  return Unit{};
}

Result<Unit, VMError> VM::check_memory() {
  // The cheap size test runs first; memory_exceeded() may then collect and test again before the
  // error is recorded.
  if (heap_.bytes() > memory_limit_ && memory_exceeded()) return make_err(memory_exhausted());
  return Unit{};
}

bool VM::memory_exceeded() {
  if (heap_.bytes() <= memory_limit_) return false;
  // Garbage counts until it is collected: collect first where allowed.
  if (heap_.gc_disabled() == 0) collect_garbage();
  return heap_.bytes() > memory_limit_;
}

Result<Unit, VMError> VM::native_checkpoint() {
  // The work counter restarts at every native checkpoint, so the next checkpoint comes after
  // another kStepsPerPoll units.
  native_work_ = 0;
  // Steps are not counted here, since a native's work is not instructions.
  if (!limit_error_) limit_error_ = exceeded_limit(false);
  if (!limit_error_ && poll_) {
    auto polled = poll_();
    if (!polled) limit_error_ = std::move(polled).error();
  }
  // Once a limit error is recorded, every later native checkpoint of this evaluation fails with
  // it.
  if (limit_error_) return make_err(stop_with(*limit_error_));
  return Unit{};
}

void VM::start_evaluation() {
  // What earlier evaluations left (the garbage of one stopped by the memory
  // limit, the temporaries of one that returned) should not count against
  // this one. Collected when they allocated more than an eighth of the room
  // left below the limit at the last start, not at every start: that would
  // trace all live data on every call.
  const uint64_t before = bytes_at_last_start_;
  // Example: a limit of 1000 with 200 bytes held at the last start leaves room 800, so a
  // collection runs once the heap has grown by more than 100 bytes since then.
  const uint64_t room = memory_limit_ - std::min(memory_limit_, before);
  const uint64_t bytes = heap_.bytes();
  if (heap_.collection_due() || (bytes > before && bytes - before > room / 8)) {
    collect_garbage();
  }
  // Measured after any collection, so the next start compares against live data.
  bytes_at_last_start_ = heap_.bytes();
  steps_ = 0;
  native_work_ = 0;
  limit_error_.reset();
  // An interrupt requested before this start is dropped; only one requested during the evaluation
  // stops it.
  interrupt_requested_.store(false, std::memory_order_relaxed);
  deadline_.reset();
  // The timeout, a double in seconds, becomes an absolute deadline on the steady clock.
  if (limits_.timeout_seconds) {
    deadline_ = std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(*limits_.timeout_seconds));
  }
  grant_slice();
}

void VM::grant_slice() {
  // A slice ends at the dispatch of its last step, which is counted then:
  // with a step limit, the dispatch after the last allowed step fails.
  slice_ = kStepsPerPoll;
  if (limits_.max_steps) {
    const uint64_t left = *limits_.max_steps - steps_;  // steps_ never passes the limit here
    // Example: a step limit of 100 with none used gives a slice of 101. The 101st dispatch then
    // reaches the checkpoint, where exceeded_limit counts 101 steps and fails.
    if (left < kStepsPerPoll) slice_ = left + 1;
  }
  countdown_ = slice_;
}

std::optional<VMError> VM::exceeded_limit(bool count_steps) {
  // exchange clears the flag, so one interrupt request is reported once; limit_error_ keeps it
  // after that.
  if (interrupt_requested_.exchange(false, std::memory_order_relaxed)) {
    return VMError::limit_exceeded("interrupted");
  }
  if (count_steps) {
    // The whole slice is added at once, because the checkpoint is reached only when the slice runs
    // out.
    steps_ += slice_;
    if (limits_.max_steps && steps_ > *limits_.max_steps) {
      return VMError::limit_exceeded("step limit of " + std::to_string(*limits_.max_steps) +
                                     " exceeded");
    }
  }
  // Limits are checked in the order interrupt, steps, memory, time, and the first one exceeded is
  // the one reported.
  if (memory_exceeded()) return memory_limit_error();
  if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) {
    return VMError::limit_exceeded("time limit of " + positional_float(*limits_.timeout_seconds) +
                                   " seconds exceeded");
  }
  return std::nullopt;
}

Result<Unit, VMError> VM::checkpoint() {
  // This works like native_checkpoint, but it also counts the slice's steps and grants a new slice
  // only on success.
  if (!limit_error_) limit_error_ = exceeded_limit(true);
  if (!limit_error_ && poll_) {
    auto polled = poll_();
    if (!polled) limit_error_ = std::move(polled).error();
  }
  if (limit_error_) return make_err(stop_with(*limit_error_));
  grant_slice();
  return Unit{};
}

// --- Tracing ---------------------------------------------------------------

void VM::set_trace(std::function<void(std::string_view)> sink) {
  trace_ = std::move(sink);
  // Every loaded prototype's executable code is switched at once, which is how loops already
  // running see the change.
  for (ExecCode& exec : exec_) {
    if (trace_) {
      start_tracing(exec);
    } else {
      stop_tracing(exec);
    }
  }
}

// --- Globals ---------------------------------------------------------------

void VM::set_global(uint32_t name, VMValue value) {
  // A name new to the index gets the next slot number and a new slot. An existing slot, bound or
  // only reserved, is overwritten and marked bound.
  const auto [it, added] = global_index_.try_emplace(name, static_cast<uint32_t>(globals_.size()));
  if (added) globals_.push_back(GlobalSlot{value, name, true});
  GlobalSlot& slot = globals_[it->second];
  slot.value = value;
  slot.bound = true;
}

std::optional<VMValue> VM::get_global(uint32_t name) const {
  const auto it = global_index_.find(name);
  // A reserved slot that was never bound reads as absent.
  if (it == global_index_.end() || !globals_[it->second].bound) return std::nullopt;
  return globals_[it->second].value;
}

std::optional<uint32_t> VM::global_slot(uint32_t name) const {
  const auto it = global_index_.find(name);
  if (it == global_index_.end()) return std::nullopt;
  return it->second;
}

uint32_t VM::reserve_global_slot(uint32_t name) {
  const auto [it, added] = global_index_.try_emplace(name, static_cast<uint32_t>(globals_.size()));
  // Reserving a name that already has a slot returns that slot unchanged, bound or not.
  if (added) globals_.push_back(GlobalSlot{VMValue::nil(), name, false});
  return it->second;
}

// --- Natives, prototypes, effects -------------------------------------------

Result<uint16_t, VMError> VM::register_dynamic_native(std::string name, HostFunction function) {
  const size_t index = natives_.size() + dynamic_natives_.size();
  // The combined index must fit the 16-bit native value, so 65535 is the last index accepted.
  if (index > UINT16_MAX) return make_err(VMError::value_error("too many host functions"));
  const uint32_t key = interner_.intern(name);
  dynamic_natives_.push_back(
      DynamicNative{std::move(name), std::make_shared<HostFunction>(std::move(function))});
  set_global(key, VMValue::native(static_cast<uint16_t>(index)));
  return static_cast<uint16_t>(index);
}

uint32_t VM::add_prototype(Prototype proto) {
  const auto index = static_cast<uint32_t>(prototypes_.size());
  // The executable code is prepared with the current global count, and tracing is started on it
  // when a sink is set.
  exec_.push_back(prepare_exec_code(proto, index, globals_.size()));
  if (trace_) start_tracing(exec_.back());
  // Moving keeps the constants' buffer, which the executable copy points to.
  prototypes_.push_back(std::make_shared<const Prototype>(std::move(proto)));
  return index;
}

std::optional<uint64_t> VM::get_effect_id(std::string_view name) const {
  const uint32_t key = interner_.find(name);
  // A key of 0 is taken to mean the interner has never seen the name, so no global can hold it.
  if (key == 0) return std::nullopt;
  const auto value = get_global(key);
  if (!value || !value->is_heap()) return std::nullopt;
  // A key with no live object, or one holding something other than an effect, gives no id.
  const auto* effect = std::get_if<EffectObject>(heap_.get(value->as_heap()));
  if (!effect) return std::nullopt;
  return effect->id;
}

std::optional<std::string> VM::effect_name_by_id(uint64_t id) const {
  std::optional<std::string> name;
  // The whole heap is visited; the first named effect with a matching id sets the result and later
  // ones are ignored.
  heap_.for_each([&](HeapKey, const HeapObject& object) {
    const auto* effect = std::get_if<EffectObject>(&object);
    if (!name && effect && effect->id == id && effect->name) {
      name = std::string(interner_.text(*effect->name));
    }
  });
  return name;
}

void VM::set_host_handler(uint64_t effect_id, HostHandler handler) {
  // A later handler for the same effect id replaces the earlier one. The handler is held through a
  // shared const pointer, which clones copy.
  host_handlers_[effect_id] = std::make_shared<const HostHandler>(std::move(handler));
}

// --- Heap helpers ------------------------------------------------------------

void VM::collect_roots(std::vector<HeapKey>& out) const {
  const auto add = [&out](VMValue v) {
    if (v.is_heap()) out.push_back(v.as_heap());
  };
  // Prototype constants count as roots, so literals in loaded code survive between runs.
  for (const auto& proto : prototypes_) {
    for (const VMValue& constant : proto->constants) add(constant);
  }
  out.insert(out.end(), optic_singletons_.begin(), optic_singletons_.end());
  for (const VMValue& v : stack_.values()) add(v);
  for (const GlobalSlot& slot : globals_) {
    // Unbound slots hold nil and are skipped.
    if (slot.bound) add(slot.value);
  }
  for (size_t i = 0; i < frames_.size(); ++i) {
    for_each_frame_key(frames_[i], [&out](HeapKey key) { out.push_back(key); });
  }
  for (const HandlerRecord& record : handlers_) {
    if (record.closure) out.push_back(*record.closure);
    if (record.dispatch) out.push_back(*record.dispatch);
  }
  out.insert(out.end(), extra_roots_.begin(), extra_roots_.end());
  // Zero-field variant singletons are kept even when no value refers to them, so the shared value
  // stays one object.
  for (const TypeDef& type : types_.types()) {
    for (const VariantDef& variant : type.variants) {
      if (variant.singleton) out.push_back(*variant.singleton);
    }
  }
}

VMValue VM::alloc_string(std::string text) {
  return VMValue::heap(alloc(StringObject{std::move(text)}));
}

// Lists and vectors differ only in the is_vector flag, which is false here and true in
// make_vector.
VMValue VM::make_list(std::vector<VMValue> items) {
  return VMValue::heap(
      alloc(SeqData{PVector<VMValue>::from_range(items.begin(), items.end()), false}));
}

VMValue VM::make_vector(std::vector<VMValue> items) {
  return VMValue::heap(
      alloc(SeqData{PVector<VMValue>::from_range(items.begin(), items.end()), true}));
}

VMValue VM::canonicalize_key(VMValue value) {
  return heap_.canonicalize_key(value);
}

Result<bool, VMError> VM::values_equal(VMValue a, VMValue b) const {
  auto equal = heap_.language_equal(a, b);
  // language_equal gives no value when the data is nested too deeply to compare; that case becomes
  // a value error here.
  if (!equal)
    return make_err(VMError::value_error("stack overflow: data nested too deeply to compare"));
  return *equal;
}

}  // namespace quorvel
