#include "vm/effects.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vm/arg_buffer.h"
#include "vm/calls.h"
#include "vm/continuation.h"
#include "vm/vm.h"

namespace quorvel {

namespace {

// How positions move between the machine and a continuation: stack
// indexes by `stack`, frame counts by `frames`, record indexes by `records`.
struct Shift {
  ptrdiff_t stack;
  ptrdiff_t frames;
  ptrdiff_t records;
};

size_t moved(size_t position, ptrdiff_t by) {
  return static_cast<size_t>(static_cast<ptrdiff_t>(position) + by);
}

void shift_call(HandlerCall& call, Shift by) {
  call.stack_len = moved(call.stack_len, by.stack);
  call.frame_count = moved(call.frame_count, by.frames);
  call.record = moved(call.record, by.records);
}

void shift_frame(Frame& frame, Shift by) {
  frame.base = moved(frame.base, by.stack);
  if (!frame.effects) return;
  FrameEffects& parts = *frame.effects;
  if (parts.restore_len) parts.restore_len = moved(*parts.restore_len, by.stack);
  if (parts.resume_handler) parts.resume_handler = moved(*parts.resume_handler, by.records);
  if (parts.handler_call) shift_call(*parts.handler_call, by);
  if (parts.finishes) shift_call(*parts.finishes, by);
}

void shift_record(HandlerRecord& record, Shift by) {
  record.stack_len = moved(record.stack_len, by.stack);
  record.frame_count = moved(record.frame_count, by.frames);
}

// The entry of a dispatch table under an operation symbol. Tables hold a few
// entries: comparing keys costs less than hashing the symbol.
const VMValue* operation_entry(const VMMap& table, VMValue op) {
  constexpr size_t kScanned = 8;
  if (table.size() > kScanned) return table.find(op);
  for (const auto& [key, value] : table) {
    if (key == op) return &value;
  }
  return nullptr;
}

// The effect's name for messages: its global's name, else "effect #id".
std::string effect_label(const VM& vm, uint64_t effect) {
  auto name = vm.effect_name_by_id(effect);
  return name ? *name : "effect #" + std::to_string(effect);
}

}  // namespace

// --- Installing ---------------------------------------------------------------

Result<uint64_t, VMError> Effects::resolve_effect(const VM& vm, uint32_t name) {
  auto value = vm.get_global(name);
  if (!value) return make_err(VMError::undefined_variable(std::string(vm.interner_.text(name))));
  const auto* effect =
      value->is_heap() ? std::get_if<EffectObject>(vm.heap_.get(value->as_heap())) : nullptr;
  if (!effect) return make_err(VMError::type_error("expected effect"));
  return effect->id;
}

uint32_t Effects::handler_end(const VM& vm, const Frame& frame) {
  const std::vector<uint32_t>& code = vm.prototypes_[frame.proto]->code;
  size_t depth = 1;
  for (size_t at = frame.ip; at < code.size(); ++at) {
    const uint8_t op = opcode_byte(code[at]);
    if (op == static_cast<uint8_t>(OpCode::PushHandler)) {
      ++depth;
    } else if (op == static_cast<uint8_t>(OpCode::PopHandler) && operand_a(code[at]) == 0 &&
               --depth == 0) {
      return static_cast<uint32_t>(at + 1);
    }
  }
  return static_cast<uint32_t>(code.size());
}

Result<Unit, VMError> Effects::push_handler(VM& vm, const VMValue& effect, VMValue handler) {
  uint64_t id = 0;
  const auto* object =
      effect.is_heap() ? std::get_if<EffectObject>(vm.heap_.get(effect.as_heap())) : nullptr;
  if (object) {
    id = object->id;
  } else if (effect.is_symbol()) {
    QV_ASSIGN_OR_RETURN(id, resolve_effect(vm, effect.name_key()));
  } else {
    return make_err(VMError::type_error("expected symbol or effect for handler"));
  }
  bool is_closure = false;
  if (!handler.is_nil()) {
    const HeapObject* value = handler.is_heap() ? vm.heap_.get(handler.as_heap()) : nullptr;
    if (!value) return make_err(VMError::type_error("expected closure, map, or nil for handler"));
    is_closure = std::holds_alternative<Closure>(*value);
    if (!is_closure && !std::holds_alternative<VMMap>(*value)) {
      return make_err(VMError::type_error("expected closure or map for handler"));
    }
  }
  Frame& frame = vm.frames_.back();
  // Filled in place: a record built aside and copied in is read back wider
  // than it was written, which stalls the processor.
  HandlerRecord& record = vm.handlers_.emplace_back();
  record.effect_id = id;
  if (is_closure) {
    record.closure = handler.as_heap();
  } else if (!handler.is_nil()) {
    record.dispatch = handler.as_heap();
  }
  record.stack_len = vm.stack_.size();
  record.frame_count = vm.frames_.size();
  record.end_ip = handler_end(vm, frame);
  // The frame's return now drops the records it installed.
  if (!frame.effects) frame.effects.emplace();
  return Unit{};
}

void Effects::drop_records_above(VM& vm, size_t frames) {
  std::vector<HandlerRecord>& records = vm.handlers_;
  while (!records.empty() && records.back().frame_count > frames) records.pop_back();
}

// --- Dispatching --------------------------------------------------------------

std::optional<size_t> Effects::innermost_free_record(const VM& vm, uint64_t effect) {
  const std::vector<HandlerRecord>& records = vm.handlers_;
  for (size_t i = records.size(); i > 0; --i) {
    if (records[i - 1].effect_id == effect && !records[i - 1].busy) return i - 1;
  }
  return std::nullopt;
}

Result<Unit, VMError> Effects::perform(VM& vm, const VMValue& effect, const VMValue* op,
                                       size_t argc) {
  OperandStack& stack = vm.stack_;
  const auto fail = [&](VMError error) {
    stack.truncate(stack.size() - argc);
    return make_err(std::move(error));
  };
  if (!effect.is_symbol()) return fail(VMError::type_error("expected symbol for effect"));
  if (op && !op->is_symbol()) return fail(VMError::type_error("expected symbol for operation"));
  auto id = resolve_effect(vm, effect.name_key());
  if (!id) return fail(std::move(id).error());
  return handle_effect(vm, *id, op ? op->name_key() : 0, argc);
}

Result<Unit, VMError> Effects::handle_effect(VM& vm, uint64_t effect, uint32_t op, size_t argc) {
  OperandStack& stack = vm.stack_;
  std::vector<HandlerRecord>& records = vm.handlers_;
  const size_t args_at = stack.size() - argc;
  const auto fail = [&](VMError error) {
    stack.truncate(args_at);
    return make_err(std::move(error));
  };
  const std::optional<size_t> free = innermost_free_record(vm, effect);
  if (!free) return call_host_handler(vm, effect, op, argc);
  const size_t index = *free;
  if (records[index].frame_count <= vm.native_boundary_) {
    return fail(VMError::type_error("cannot perform " + effect_label(vm, effect) +
                                    " here: its handler lies outside the native call running "
                                    "this code"));
  }
  auto function = handler_function(vm, index, effect, op);
  if (!function) return fail(std::move(function).error());
  // The arguments stay on the stack, out of the captured region, until the
  // handler function's frame holds them.
  const HeapKey k = capture(vm, index, argc);
  HandlerRecord& record = records[index];
  const HandlerCall call{k, record.stack_len, record.frame_count, record.end_ip, index};
  const ArgBuffer args(stack.begin_ptr() + args_at, argc);
  stack.truncate(record.stack_len);
  vm.frames_.truncate(record.frame_count);
  records.resize(index + 1);
  record.busy = true;
  stack.reserve(argc + 2);
  for (const VMValue& arg : args.span()) stack.push(arg);
  stack.push(VMValue::heap(k));
  const HeapObject* callee = vm.heap_.get(*function);
  if (!callee || !std::holds_alternative<Closure>(*callee)) {
    stack.truncate(call.stack_len);
    return make_err(VMError::not_callable());
  }
  stack.push(VMValue::heap(*function));
  QV_TRY(Calls::call_closure_inplace(vm, *function, argc + 1, false));
  vm.frames_.back().effects.emplace(
      FrameEffects{std::nullopt, std::nullopt, std::nullopt, call, std::nullopt});
  return Unit{};
}

Result<Unit, VMError> Effects::call_host_handler(VM& vm, uint64_t effect, uint32_t op,
                                                 size_t argc) {
  OperandStack& stack = vm.stack_;
  const size_t args_at = stack.size() - argc;
  const auto found = vm.host_handlers_.find(effect);
  if (found == vm.host_handlers_.end()) {
    stack.truncate(args_at);
    return make_err(VMError::unhandled_effect(vm.effect_name_by_id(effect), effect));
  }
  if (op == 0) {
    stack.truncate(args_at);
    return make_err(VMError::value_error("perform of " + effect_label(vm, effect) +
                                         " names no operation for its host handler"));
  }
  // The handler may replace itself while it runs; the arguments are off the
  // operand stack, so nothing may be collected meanwhile.
  const std::shared_ptr<const HostHandler> handler = found->second;
  const ArgBuffer args(stack.begin_ptr() + args_at, argc);
  stack.truncate(args_at);
  auto result = [&] {
    GcDisabledScope pause(vm.heap_);
    return (*handler)(vm, op, args.span());
  }();
  if (!result) return make_err(std::move(result).error());
  stack.push(result->value);
  // As after a native: the garbage of the call, and an answer of any size.
  vm.heap_.collect_if_due(vm);
  return vm.check_memory();
}

Result<HeapKey, VMError> Effects::handler_function(const VM& vm, size_t index, uint64_t effect,
                                                   uint32_t op) {
  const HandlerRecord& record = vm.handlers_[index];
  if (record.dispatch) {
    const auto* table = std::get_if<VMMap>(vm.heap_.get(*record.dispatch));
    if (!table) return make_err(VMError::type_error("expected dispatch table map"));
    const VMValue* entry = op ? operation_entry(*table, VMValue::symbol(op)) : nullptr;
    if (!entry || !entry->is_heap()) {
      return make_err(VMError::unhandled_operation(op ? std::string(vm.interner_.text(op)) : "",
                                                   vm.effect_name_by_id(effect), effect));
    }
    return entry->as_heap();
  }
  if (record.closure) return *record.closure;
  return make_err(VMError::type_error("handler closure is None"));
}

HeapKey Effects::capture(VM& vm, size_t index, size_t argc) {
  const HandlerRecord& record = vm.handlers_[index];
  const OperandStack& stack = vm.stack_;
  const FrameStack& frames = vm.frames_;
  const Shift into{-static_cast<ptrdiff_t>(record.stack_len),
                   -static_cast<ptrdiff_t>(record.frame_count), -static_cast<ptrdiff_t>(index + 1)};
  auto k = std::make_unique<Continuation>();
  const size_t top = stack.size() - argc;
  k->stack.reserve(top - record.stack_len);
  for (size_t i = record.stack_len; i < top; ++i) k->stack.push_back(stack[i]);
  k->frames.reserve(frames.size() - record.frame_count);
  for (size_t i = record.frame_count; i < frames.size(); ++i) {
    k->frames.push_back(frames[i]);
    shift_frame(k->frames.back(), into);
  }
  for (size_t i = index + 1; i < vm.handlers_.size(); ++i) {
    k->handlers.push_back(vm.handlers_[i]);
    shift_record(k->handlers.back(), into);
  }
  const Frame& installer = frames[record.frame_count - 1];
  k->resume_proto = installer.proto;
  k->resume_ip = installer.ip;
  k->resume_base = installer.base;
  k->stop_ip = record.end_ip - 1;
  k->stack_len = record.stack_len;
  k->frame_count = record.frame_count;
  k->record = index;
  return vm.alloc(std::move(k));
}

// --- Resuming -----------------------------------------------------------------

std::optional<size_t> Effects::handler_frame_of(const VM& vm, HeapKey k) {
  for (size_t i = vm.frames_.size(); i > 0; --i) {
    const Frame& frame = vm.frames_[i - 1];
    if (frame.effects && frame.effects->handler_call &&
        frame.effects->handler_call->continuation == k) {
      return i - 1;
    }
  }
  return std::nullopt;
}

bool Effects::returns_next(const VM& vm, const Frame& frame) {
  const std::vector<uint32_t>& code = vm.prototypes_[frame.proto]->code;
  int64_t at = frame.ip;
  // Follows the jumps of enclosing forms in tail position (if, let, do).
  for (int hops = 0; hops < 8 && at >= 0 && at < static_cast<int64_t>(code.size()); ++hops) {
    const uint32_t word = code[static_cast<size_t>(at)];
    if (opcode_byte(word) == static_cast<uint8_t>(OpCode::Return)) return true;
    if (opcode_byte(word) != static_cast<uint8_t>(OpCode::Jump)) return false;
    at += 1 + operand_s16(word);
  }
  return false;
}

Result<Unit, VMError> Effects::resume_continuation(VM& vm, VMValue k_value, VMValue value) {
  auto* box = k_value.is_heap() ? std::get_if<ContinuationBox>(vm.heap_.get_mut(k_value.as_heap()))
                                : nullptr;
  if (!box) return make_err(VMError::type_error("expected continuation"));
  Continuation* k = box->get();
  // Resumable once, and only while the handler function that received it runs.
  if (k->used) return make_err(VMError::invalid_continuation());
  const std::optional<size_t> handler = handler_frame_of(vm, k_value.as_heap());
  if (!handler || k->record >= vm.handlers_.size()) {
    return make_err(VMError::invalid_continuation());
  }
  FrameStack& frames = vm.frames_;
  OperandStack& stack = vm.stack_;
  std::vector<HandlerRecord>& records = vm.handlers_;

  // Where the resume frame goes, and what its completion does.
  size_t slot = frames.size();
  size_t n = stack.size();
  size_t copy_at = records.size();
  std::optional<HandlerCall> finishes;
  const std::optional<HeapKey> closure = frames[k->frame_count - 1].closure;
  if (*handler + 1 == frames.size() && *handler > vm.native_boundary_ &&
      returns_next(vm, frames.back())) {
    // Resumed in tail position: the handler function has nothing left to do
    // but return what resuming gives, so the resume frame takes its place
    // and finishes it. When the installing frame is itself the resume frame
    // of this region, it only waits to hand on that same value: the new
    // resume frame takes its place too, so handlers that resume in tail
    // position run in constant depth.
    const HandlerCall call = *frames.back().effects->handler_call;
    const Frame& installer = frames[call.frame_count - 1];
    if (installer.effects && installer.effects->resume_handler == call.record &&
        call.frame_count - 1 > vm.native_boundary_) {
      slot = call.frame_count - 1;
      n = *installer.effects->restore_len;
      finishes = installer.effects->finishes;
      copy_at = call.record;
    } else {
      slot = call.frame_count;
      n = call.stack_len;
      finishes = call;
      copy_at = call.record + 1;
    }
  }
  if (slot + 1 + k->frames.size() > VM::kMaxFrames) {
    return make_err(VMError::value_error(std::string(kStackOverflowMessage)));
  }
  k->used = true;
  frames.truncate(slot);
  stack.truncate(n);
  // The record, free again, is the innermost one for the resumed code: a
  // copy of it, or the waiting resume frame's own record when that frame
  // is replaced.
  if (copy_at == k->record) {
    records.resize(copy_at + 1);
  } else {
    records.resize(copy_at);
    records.push_back(records[k->record]);
  }
  HandlerRecord& copy = records.back();
  copy.busy = false;
  copy.stack_len = n;
  copy.frame_count = slot + 1;

  // The continuation is used up: its parts move into the machine.
  const Shift out{static_cast<ptrdiff_t>(n), static_cast<ptrdiff_t>(slot + 1),
                  static_cast<ptrdiff_t>(copy_at + 1)};
  stack.reserve(k->stack.size() + 1);
  for (const VMValue& v : k->stack) stack.push(v);
  Frame& resumed = frames.push();
  resumed.proto = k->resume_proto;
  resumed.ip = k->resume_ip;
  resumed.base = k->resume_base;
  resumed.closure = closure;
  // Built field by field: value-initialising the parts first costs more than
  // the rest of a resumption.
  resumed.effects.emplace(FrameEffects{k->stop_ip, n, copy_at, std::nullopt, finishes});
  for (Frame& frame : k->frames) {
    shift_frame(frame, out);
    frames.push() = frame;
  }
  for (HandlerRecord& record : k->handlers) {
    shift_record(record, out);
    records.push_back(record);
  }
  k->stack = {};
  k->frames = {};
  k->handlers = {};
  stack.push(value);
  return Unit{};
}

// --- Leaving handler functions and resumed regions ---------------------------

void Effects::finish_handler(VM& vm, HandlerCall call, VMValue value) {
  vm.stack_.truncate(call.stack_len);
  vm.frames_.truncate(call.frame_count);
  Frame& installer = vm.frames_.back();
  if (installer.effects && installer.effects->resume_handler == call.record) {
    // The region was itself resumed: its with-handler's value is what that
    // resumption gives.
    complete_resume_frame(vm, value);
    return;
  }
  vm.handlers_.resize(std::min(vm.handlers_.size(), call.record));
  installer.ip = call.end_ip;
  vm.stack_.push(value);
}

void Effects::complete_resume_frame(VM& vm, VMValue value) {
  const FrameEffects parts = *vm.frames_.back().effects;
  vm.frames_.pop_back();
  drop_records_above(vm, vm.frames_.size());
  vm.stack_.truncate(*parts.restore_len);
  if (parts.finishes) {
    finish_handler(vm, *parts.finishes, value);
  } else {
    vm.stack_.push(value);
  }
}

void Effects::complete_resume_frame(VM& vm) {
  complete_resume_frame(vm, vm.stack_.pop());
}

std::optional<VMValue> Effects::return_from_frame(VM& vm, size_t stop_depth) {
  const VMValue value = vm.stack_.pop();
  const Frame& frame = vm.frames_.back();
  const FrameEffects& parts = *frame.effects;
  if (parts.handler_call) {
    const HandlerCall call = *parts.handler_call;
    vm.frames_.pop_back();
    finish_handler(vm, call, value);
    return std::nullopt;
  }
  // A resume frame whose code returns before its stop hands its value on
  // the same way.
  if (parts.restore_len) {
    complete_resume_frame(vm, value);
    return std::nullopt;
  }
  const size_t base = frame.base;
  vm.frames_.pop_back();
  drop_records_above(vm, vm.frames_.size());
  vm.stack_.truncate(base);
  if (vm.frames_.size() <= stop_depth) return value;
  vm.stack_.push(value);
  return std::nullopt;
}

// --- Errors offered to exn ----------------------------------------------------

std::optional<VMError> Effects::try_raise_error(VM& vm, VMError error) {
  if (!error.offered_to_exn()) return error;
  // Without a handler the offer fails and is dropped: skip building it.
  if (!innermost_free_record(vm, kExnEffectId) && !vm.host_handlers_.contains(kExnEffectId)) {
    return error;
  }
  // The map holds the message, so allocating the map keeps the message alive.
  const VMValue message = vm.alloc_string(error.display());
  VMMap entries;
  entries = std::move(entries).insert(VMValue::keyword(vm.interner_.intern("type")),
                                      VMValue::keyword(vm.interner_.intern(error.kind_keyword())));
  entries = std::move(entries).insert(VMValue::keyword(vm.interner_.intern("message")), message);
  vm.stack_.push(VMValue::heap(vm.alloc(std::move(entries))));
  auto taken = handle_effect(vm, kExnEffectId, vm.interner_.intern("raise"), 1);
  if (!taken) return error;
  vm.pending_trace_.clear();
  return std::nullopt;
}

}  // namespace quorvel
