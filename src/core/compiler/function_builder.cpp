/*
 * Holds the bodies of FunctionBuilder, which accumulates one function's instruction words,
 * constant pool, source spans, local slots and captured-variable descriptors, then hands them over
 * as a Prototype. Forward jumps are emitted with a zero offset and fixed up later by patch_jump,
 * so the code they skip must be emitted between the two calls. Jump offsets come from the free
 * jump_offset and patch_jump helpers, and their failures become invalid-syntax errors at the given
 * span. Constants and upvalue descriptors are deduplicated on insertion. finish consumes the
 * builder, so it is the last call made on it.
 */
#include "compiler/function_builder.h"

#include <algorithm>
#include <utility>

namespace quorvel {

namespace {

// Keeps only the helper's message; the span is the caller's, because the jump error carries no
// location of its own.
CompileError jump_error(const JumpError& error, std::optional<Span> span) {
  return CompileError::invalid_syntax(error.message, span);
}

}  // namespace

// The zero offset is a placeholder; the returned index is what patch_jump needs later.
size_t FunctionBuilder::emit_jump(OpCode op) {
  code_.push_back(encode_s16(op, 0));
  return code_.size() - 1;
}

Result<Unit, CompileError> FunctionBuilder::patch_jump(size_t pos, std::optional<Span> span) {
  // The target is the current end of the code, so this must run right after the last instruction
  // the jump skips.
  auto patched = quorvel::patch_jump(code_, pos, code_.size());
  if (!patched) return make_err(jump_error(patched.error(), span));
  return Unit{};
}

Result<Unit, CompileError> FunctionBuilder::emit_jump_back(size_t target,
                                                           std::optional<Span> span) {
  // The offset is measured from the index the new Jump will occupy, which is code_.size() before
  // the push.
  auto offset = jump_offset(code_.size(), target);
  if (!offset) return make_err(jump_error(offset.error(), span));
  code_.push_back(encode_s16(OpCode::Jump, *offset));
  return Unit{};
}

void FunctionBuilder::record_span(std::optional<Span> span) {
  if (!span) return;
  // The entry is keyed by code_.size() before emission, i.e. the index of the next instruction, so
  // it must be recorded just before that instruction is emitted.
  spans_.push_back(SpanEntry{static_cast<uint32_t>(code_.size()), span->start, span->end,
                             span->line, span->column, span->source});
}

Result<uint16_t, CompileError> FunctionBuilder::add_constant(VMValue value,
                                                             std::optional<Span> span) {
  // Equality is by tag and raw payload bits, not by value comparison; two heap values are equal
  // only when their payload words match.
  const auto key =
      std::make_tuple(static_cast<uint8_t>(value.tag()), value.payload0(), value.payload1());
  // The lookup comes before the limit check, so re-adding an existing constant still succeeds when
  // the pool is full.
  if (const auto it = constant_index_.find(key); it != constant_index_.end()) return it->second;
  // With at most 65536 entries, every index from 0 to 65535 fits the uint16_t result.
  if (constants_.size() >= kMaxConstants) return make_err(CompileError::too_many_constants(span));
  const auto index = static_cast<uint16_t>(constants_.size());
  constants_.push_back(value);
  constant_index_.emplace(key, index);
  return index;
}

Result<Unit, CompileError> FunctionBuilder::emit_const(VMValue value, std::optional<Span> span) {
  QV_ASSIGN_OR_RETURN(const uint16_t index, add_constant(value, span));
  emit_k16(OpCode::LoadConst, index);
  return Unit{};
}

Result<uint8_t, CompileError> FunctionBuilder::declare_local(uint32_t name,
                                                             std::optional<Span> span) {
  // At most 256 slots (0 to 255) fit the uint8_t result; next_slot_ is 16 bits wide, so reaching
  // the limit does not wrap.
  if (next_slot_ >= kMaxLocals) return make_err(CompileError::too_many_locals(span));
  const auto slot = static_cast<uint8_t>(next_slot_++);
  // With no open scope the slot is still consumed, but find_local can never return it.
  if (!scopes_.empty()) scopes_.back().push_back(Local{name, slot});
  return slot;
}

std::optional<uint8_t> FunctionBuilder::find_local(uint32_t name) const {
  // Both loops run in reverse, so an inner scope shadows an outer one and, within a scope, a later
  // declaration of the same name shadows an earlier one.
  for (auto scope = scopes_.rbegin(); scope != scopes_.rend(); ++scope) {
    for (auto local = scope->rbegin(); local != scope->rend(); ++local) {
      if (local->name == name) return local->slot;
    }
  }
  return std::nullopt;
}

Result<uint8_t, CompileError> FunctionBuilder::add_upvalue(UpvalueRef ref,
                                                           std::optional<Span> span) {
  // Linear search: a descriptor captured twice keeps its first index.
  const auto found = std::find(upvalues_.begin(), upvalues_.end(), ref);
  if (found != upvalues_.end()) return static_cast<uint8_t>(found - upvalues_.begin());
  // Capping at 255 keeps every index 0 to 254 and the count itself within 8 bits.
  if (upvalues_.size() >= kMaxUpvalues) {
    return make_err(CompileError::invalid_syntax("too many upvalues", span));
  }
  upvalues_.push_back(ref);
  return static_cast<uint8_t>(upvalues_.size() - 1);
}

Prototype FunctionBuilder::finish() && {
  Prototype proto;
  proto.code = std::move(code_);
  proto.constants = std::move(constants_);
  proto.spans = std::move(spans_);
  // Read before upvalues_ is moved out on the next line.
  proto.num_upvalues = static_cast<uint16_t>(upvalues_.size());
  proto.upvalues = std::move(upvalues_);
  proto.name = name_;
  proto.arity = arity_;
  // Every slot ever handed out, since end_scope never returns slots.
  proto.num_locals = next_slot_;
  proto.variadic = variadic_;
  return proto;
}

}  // namespace quorvel
