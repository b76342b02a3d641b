/*
 * Turns a prototype's instruction words into readable text and rewrites jump offsets once their
 * targets are known. patch_jump relies on jump_offset for the distance and refuses positions past
 * the code or words without a valid opcode. disassemble calls disassemble_instruction for each
 * index. That function decodes each operand field by the row's form, then appends a comment by its
 * ref: constants, via constant_text, or the absolute jump target.
 */
#include "vm/opcode.h"

#include <cstdio>

#include "support/interner.h"
#include "vm/prototype.h"

namespace quorvel {

namespace {

// Zero-pads to at least four characters: 3 gives "0003", while 12345 keeps all five digits.
std::string index_text(int64_t index) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(index));
  return buf;
}

// A constant as the comment shows it: names by text when known.
std::string constant_text(const Prototype& proto, size_t index, const Interner* names) {
  // An out-of-range constant index yields a marker instead of failing, so unchecked code can still
  // be listed.
  if (index >= proto.constants.size()) return "<no constant " + std::to_string(index) + ">";
  const VMValue v = proto.constants[index];
  if (names && (v.is_symbol() || v.is_keyword())) {
    const std::string_view text = names->text(v.name_key());
    // Without an interner or without known text, the name falls through to the diagnostic form
    // below.
    if (!text.empty()) {
      std::string out = v.is_keyword() ? ":" : "";
      out += text;
      return out;
    }
  }
  return to_diagnostic_string(v);
}

}  // namespace

std::string_view opcode_name(OpCode op) {
  // Checks the range first, so an out-of-range byte never indexes past kOpInfo.
  return static_cast<unsigned>(op) < kOpCodeCount ? op_info(op).name : "?";
}

std::optional<OpCode> opcode_from_byte(uint8_t byte) {
  if (byte >= kOpCodeCount) return std::nullopt;
  return static_cast<OpCode>(byte);
}

Result<int16_t, JumpError> jump_offset(size_t pos, size_t target) {
  // Offsets are relative to the instruction after the jump: a jump at 5 landing on 3 stores 3 - 5
  // - 1 = -3.
  const auto distance = static_cast<int64_t>(target) - static_cast<int64_t>(pos) - 1;
  if (distance < INT16_MIN || distance > INT16_MAX) {
    return make_err(JumpError{JumpError::Kind::TooFar, "jump too far"});
  }
  return static_cast<int16_t>(distance);
}

Result<Unit, JumpError> patch_jump(std::vector<uint32_t>& code, size_t pos, size_t target) {
  // Checked before reading code[pos], so a bad position reports an error instead of reading past
  // the vector.
  if (pos >= code.size()) {
    return make_err(JumpError{
        JumpError::Kind::NotAnInstruction,
        "internal error: jump position " + std::to_string(pos) + " is past the end of the code"});
  }
  const auto op = opcode_from_byte(opcode_byte(code[pos]));
  if (!op) {
    return make_err(JumpError{JumpError::Kind::NotAnInstruction,
                              "internal error: invalid opcode " +
                                  std::to_string(opcode_byte(code[pos])) + " at jump position " +
                                  std::to_string(pos)});
  }
  auto offset = jump_offset(pos, target);
  if (!offset) return make_err(std::move(offset).error());
  // Only the opcode survives; the offset fills bits 8-23 and C is zeroed.
  code[pos] = encode_s16(*op, *offset);
  return Unit{};
}

std::string disassemble_instruction(const Prototype& proto, size_t index, const Interner* names) {
  std::string out = index_text(static_cast<int64_t>(index));
  // Text is built by appending: operator+ on strings trips a false
  // -Wrestrict warning of GCC 12 at -O3.
  const auto operand = [&out](int64_t value) {
    out += ' ';
    out += std::to_string(value);
  };
  // Bounds are checked before any decoding, so any index is accepted.
  if (index >= proto.code.size()) {
    out += " <end of code>";
    return out;
  }
  const uint32_t word = proto.code[index];
  const auto op = opcode_from_byte(opcode_byte(word));
  if (!op) {
    out += " <invalid opcode";
    operand(opcode_byte(word));
    out += '>';
    return out;
  }
  const OpInfo& info = op_info(*op);
  out += ' ';
  out += info.name;
  switch (info.form) {
    case OperandForm::None:
      break;
    case OperandForm::A:
      operand(operand_a(word));
      break;
    case OperandForm::K16:
      operand(operand_k16(word));
      break;
    case OperandForm::K16C:
      operand(operand_k16(word));
      operand(operand_c(word));
      break;
    case OperandForm::S16:
      operand(operand_s16(word));
      break;
    case OperandForm::ABC:
      operand(operand_a(word));
      operand(operand_b(word));
      operand(operand_c(word));
      break;
  }
  switch (info.ref) {
    case OperandRef::None:
      break;
    case OperandRef::Constant:
      out += " ; ";
      out += constant_text(proto, operand_k16(word), names);
      break;
    case OperandRef::ConstantAB:
      out += " ; ";
      out += constant_text(proto, operand_a(word), names);
      out += '/';
      out += constant_text(proto, operand_b(word), names);
      break;
    case OperandRef::Target:
      out += " ; -> ";
      // Inverse of jump_offset: at 5 with offset -3, the target is 5 + 1 - 3 = 3.
      out += index_text(static_cast<int64_t>(index) + 1 + operand_s16(word));
      break;
  }
  return out;
}

std::string disassemble(const Prototype& proto, const Interner* names) {
  std::string out;
  // The index is passed through unchanged, so every line carries its absolute position.
  for (size_t ip = 0; ip < proto.code.size(); ++ip) {
    out += disassemble_instruction(proto, ip, names);
    out += '\n';
  }
  return out;
}

}  // namespace quorvel
