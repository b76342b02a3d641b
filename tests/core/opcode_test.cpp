/*
 * Checks the 32-bit instruction word and the helpers built on it. Words are built with encode,
 * encode_k16 and encode_s16 and read back through the operand accessors. The opcode list macro
 * fixes each opcode's name and byte. jump_offset and patch_jump turn a target position into a
 * signed 16-bit offset relative to the next instruction. disassemble renders a Prototype's code
 * using its constants and an optional Interner, and offset_proto_refs shifts the prototype indexes
 * of MakeClosure by a base.
 */
#include "vm/opcode.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/interner.h"
#include "vm/prototype.h"

namespace quorvel {
namespace {

// A, B and C each hold one byte beside the opcode byte. K16 overlaps A and B with A as the low
// byte, so A 0xAB and B 0xCD read back as K16 0xCDAB.
TEST(OpcodeEncoding, FieldsRoundTrip) {
  struct Case {
    OpCode op;
    uint8_t a, b, c;
  };
  for (const Case& t : {Case{OpCode::LoadLocal, 255, 0, 0}, Case{OpCode::PerformOp, 1, 2, 3},
                        Case{OpCode::MakeVariant, 0xAB, 0xCD, 0xEF}}) {
    const uint32_t word = encode(t.op, t.a, t.b, t.c);
    EXPECT_EQ(opcode_byte(word), static_cast<uint8_t>(t.op));
    EXPECT_EQ(operand_a(word), t.a);
    EXPECT_EQ(operand_b(word), t.b);
    EXPECT_EQ(operand_c(word), t.c);
    EXPECT_EQ(operand_k16(word), t.a | t.b << 8) << "A is the low byte of K16";
  }
  // encode_k16 puts the 16-bit index into A and B and leaves C free for a second operand, here 7.
  for (const uint16_t k : {0, 1, 0x1234, 0xFFFF}) {
    const uint32_t word = encode_k16(OpCode::MakeClosure, k, 7);
    EXPECT_EQ(operand_k16(word), k);
    EXPECT_EQ(operand_c(word), 7);
  }
  // The signed form covers the whole int16 range and leaves C zero.
  for (const int16_t s : {0, -1, 1, -32768, 32767}) {
    const uint32_t word = encode_s16(OpCode::Jump, s);
    EXPECT_EQ(operand_s16(word), s);
    EXPECT_EQ(opcode_byte(word), static_cast<uint8_t>(OpCode::Jump));
    EXPECT_EQ(operand_c(word), 0);
  }
}

TEST(OpcodeEncoding, NamesAndNumbersFollowTheList) {
  struct Row {
    std::string_view name;
    unsigned number;
    OpCode op;
  };
  // The rows come straight from the opcode list macro, so the checks follow the list. Numbers must
  // run 0, 1, 2 in list order, each byte below kOpCodeCount must decode to its row and name, and
  // any byte at or above it must not.
  const Row rows[] = {
#define QUORVEL_TEST_ROW(name, number, form, ref) {#name, number, OpCode::name},
      QUORVEL_OPCODES(QUORVEL_TEST_ROW)
#undef QUORVEL_TEST_ROW
  };
  ASSERT_EQ(std::size(rows), kOpCodeCount);
  for (unsigned i = 0; i < kOpCodeCount; ++i) {
    EXPECT_EQ(rows[i].number, i) << rows[i].name;
    const auto op = opcode_from_byte(static_cast<uint8_t>(i));
    ASSERT_TRUE(op.has_value());
    EXPECT_EQ(*op, rows[i].op);
    EXPECT_EQ(opcode_name(*op), rows[i].name);
  }
  EXPECT_FALSE(opcode_from_byte(kOpCodeCount).has_value());
  EXPECT_FALSE(opcode_from_byte(200).has_value());
  // An enumerator cast from a byte outside the list is named "?".
  EXPECT_EQ(opcode_name(static_cast<OpCode>(200)), "?");

  // Compiled code holds these bytes: rows are only ever appended.
  struct Fixed {
    OpCode op;
    uint8_t byte;
  };
  for (const Fixed f : {Fixed{OpCode::LoadConst, 0}, Fixed{OpCode::Add, 10},
                        Fixed{OpCode::Jump, 23}, Fixed{OpCode::Call, 26}, Fixed{OpCode::Return, 28},
                        Fixed{OpCode::PushHandler, 35}, Fixed{OpCode::MakeVariant, 42}}) {
    EXPECT_EQ(static_cast<uint8_t>(f.op), f.byte) << opcode_name(f.op);
  }
}

TEST(OpcodeJumps, PatchKeepsOpcodeAndChecksRange) {
  std::vector<uint32_t> code(40000, encode(OpCode::Pop));
  code[0] = encode(OpCode::JumpIfFalse, 0, 0, 9);  // stray C bits are cleared
  // Offsets count from the instruction after the jump, so a jump from 0 to 4 stores 4 - 0 - 1 = 3.
  ASSERT_TRUE(patch_jump(code, 0, 4).ok());
  EXPECT_EQ(code[0], encode_s16(OpCode::JumpIfFalse, 3));

  code[10] = encode(OpCode::Jump);
  // A jump from 10 back to 2 stores 2 - 10 - 1 = -9.
  ASSERT_TRUE(patch_jump(code, 10, 2).ok());
  EXPECT_EQ(operand_s16(code[10]), -9) << "backward: target - pos - 1";

  struct Case {
    size_t pos, target;
    bool fits;
  };
  // The offset must fit in int16. From 0 to 32768 gives 32767 and fits; from 0 to 32769 gives
  // 32768 and fails. From 32767 to 0 gives -32768 and fits; from 32768 to 0 gives -32769 and
  // fails. From 5 to 5 gives -1.
  for (const Case& c : {Case{0, 1, true}, Case{5, 5, true}, Case{0, 32768, true},
                        Case{0, 32769, false}, Case{32767, 0, true}, Case{32768, 0, false}}) {
    const auto offset = jump_offset(c.pos, c.target);
    ASSERT_EQ(offset.ok(), c.fits) << c.pos << " -> " << c.target;
    if (!c.fits) {
      EXPECT_EQ(offset.error().kind, JumpError::Kind::TooFar);
      EXPECT_EQ(offset.error().message, "jump too far");
    }
  }
  // A jump from 0 to 39999 needs an offset of 39998, which is beyond int16, so the patch is
  // refused and the word keeps its earlier offset.
  const auto too_far = patch_jump(code, 0, 39999);
  ASSERT_FALSE(too_far.ok());
  EXPECT_EQ(too_far.error().kind, JumpError::Kind::TooFar);
  EXPECT_EQ(code[0], encode_s16(OpCode::JumpIfFalse, 3)) << "a failed patch changes nothing";

  code[20] = 99;
  // A word that does not decode to an opcode is refused as NotAnInstruction, and a position past
  // the end is refused as well.
  const auto not_op = patch_jump(code, 20, 25);
  ASSERT_FALSE(not_op.ok());
  EXPECT_EQ(not_op.error().kind, JumpError::Kind::NotAnInstruction);
  EXPECT_FALSE(patch_jump(code, code.size(), 0).ok());
}

TEST(OpcodeDisassembly, OneLinePerInstruction) {
  Interner names;
  Prototype proto;
  proto.constants = {VMValue::integer(42),
                     VMValue::symbol(names.intern("foo")),
                     VMValue::keyword(names.intern("bar")),
                     VMValue::symbol(names.intern("console")),
                     VMValue::symbol(names.intern("println")),
                     VMValue::floating(0.5)};
  proto.code = {
      encode_k16(OpCode::LoadConst, 0),
      encode_k16(OpCode::LoadGlobal, 1),
      encode_s16(OpCode::JumpIfFalse, 2),
      encode_k16(OpCode::LoadConst, 2),
      encode(OpCode::LoadLocal, 3),
      encode_s16(OpCode::Jump, -6),
      encode(OpCode::PerformOp, 3, 4, 1),
      encode_k16(OpCode::MakeClosure, 7, 2),
      encode_k16(OpCode::LoadConst, 5),
      encode(OpCode::Return),
      200,
  };
  // Jump notes show the absolute target: 2 + 2 + 1 = 5 and 5 - 6 + 1 = 0. The A and B operands of
  // PerformOp index constants 3 and 4, which gives console/println. A word with no opcode prints
  // as invalid, and the listing carries on past it.
  EXPECT_EQ(disassemble(proto, &names),
            "0000 LoadConst 0 ; 42\n"
            "0001 LoadGlobal 1 ; foo\n"
            "0002 JumpIfFalse 2 ; -> 0005\n"
            "0003 LoadConst 2 ; :bar\n"
            "0004 LoadLocal 3\n"
            "0005 Jump -6 ; -> 0000\n"
            "0006 PerformOp 3 4 1 ; console/println\n"
            "0007 MakeClosure 7 2\n"
            "0008 LoadConst 5 ; 0.5\n"
            "0009 Return\n"
            "0010 <invalid opcode 200>\n");
  EXPECT_NE(disassemble(proto).find("\n0001 LoadGlobal 1 ; sym(#1)\n"), std::string::npos)
      << "without names, symbols show their keys";
  EXPECT_EQ(disassemble_instruction(proto, 6, &names), "0006 PerformOp 3 4 1 ; console/println");
  // Asking for a position past the last word gives an end marker rather than an error.
  EXPECT_EQ(disassemble_instruction(proto, 11, &names), "0011 <end of code>");
}

TEST(PrototypeRelocation, MakeClosureIndexesMoveByTheBase) {
  Prototype proto;
  proto.code = {encode_k16(OpCode::MakeClosure, 0, 2), encode_k16(OpCode::LoadConst, 0),
                encode_k16(OpCode::MakeClosure, 0xFFFF, 1)};
  // Each MakeClosure K16 gets the base added and wraps at 16 bits, so 0xFFFF + 10 becomes 9. The C
  // operands and the LoadConst word stay as they were.
  proto.offset_proto_refs(10);
  EXPECT_EQ(proto.code, (std::vector<uint32_t>{encode_k16(OpCode::MakeClosure, 10, 2),
                                               encode_k16(OpCode::LoadConst, 0),
                                               encode_k16(OpCode::MakeClosure, 9, 1)}));
}

}  // namespace
}  // namespace quorvel
