// The operations and the 32-bit instruction word: opcode in bits 0-7,
// operands A, B, C in bits 8-15, 16-23, 24-31, or a 16-bit K16 (unsigned)
// or S16 (signed jump offset) in bits 8-23 with A as the low byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace quorvel {

class Interner;
struct Prototype;

// Which fields of the word an operation reads.
enum class OperandForm : uint8_t {
  None,  // no operand
  A,     // one 8-bit operand
  K16,   // a 16-bit operand
  K16C,  // a 16-bit operand and C
  S16,   // a signed jump offset
  ABC,   // three 8-bit operands
};

// What an operand indexes, for the checks made when code is loaded and for
// the comment of the disassembly.
enum class OperandRef : uint8_t {
  None,
  Constant,    // K16 is a constant index
  ConstantAB,  // A and B are constant indexes (the effect and the operation)
  Target,      // S16 is a jump offset
};

// The operations, one row each: X(name, number, operand form, operand ref)
// and what the operation reads, writes and pushes. K[i] is constant i of the
// prototype, L[i] local slot i of the frame, U[i] captured value i of the
// frame's closure, G[i] global slot i. "pop n values" and "pop n args" take
// the top n values, the first pushed coming first. ip is the index of the
// next instruction. Falsy values are nil and false.
//
// A handler h is a function, a map from operation symbol to function, or nil.
// PushHandler installs h for the region of the machine above the current
// stack and frames until the PopHandler that closes it (counting nested
// PushHandler/PopHandler pairs; a PopHandler with A = 1 is a recur leaving
// a handled body and closes nothing). A perform hands its arguments and a
// continuation to the innermost free handler of the effect (vm/effects.h).
//
// Adding an operation takes a row here and its label in Interpreter::execute.
// clang-format off
#define QUORVEL_OPCODES(X)                                                                        \
  X(LoadConst, 0, K16, Constant)    /* push K[K16] */                                             \
  X(Pop, 1, None, None)             /* pop v */                                                   \
  X(Dup, 2, None, None)             /* pop v; push v, v */                                        \
  X(LoadLocal, 3, A, None)          /* push L[A] */                                               \
  X(StoreLocal, 4, A, None)         /* pop v; L[A] = v */                                         \
  X(LoadUpvalue, 5, A, None)        /* push U[A] */                                               \
  X(StoreUpvalue, 6, A, None)       /* pop v; U[A] = v */                                         \
  X(LoadGlobal, 7, K16, Constant)   /* push the global named by symbol K[K16] */                  \
  X(SetGlobal, 8, K16, Constant)    /* as DefineGlobal */                                         \
  X(DefineGlobal, 9, K16, Constant) /* pop v; bind the global named by symbol K[K16] to v */      \
  X(Add, 10, None, None)            /* pop b, pop a; push a + b */                                \
  X(Sub, 11, None, None)            /* pop b, pop a; push a - b */                                \
  X(Mul, 12, None, None)            /* pop b, pop a; push a * b */                                \
  X(Div, 13, None, None)            /* pop b, pop a; push a / b, exact for Ints (a ratio) */      \
  X(Mod, 14, None, None)            /* pop b, pop a; push the remainder of a / b (sign of a) */   \
  X(Neg, 15, None, None)            /* pop a; push -a */                                          \
  X(Eq, 16, None, None)             /* pop b, pop a; push a = b */                                \
  X(NotEq, 17, None, None)          /* pop b, pop a; push not (a = b) */                          \
  X(Lt, 18, None, None)             /* pop b, pop a; push a < b */                                \
  X(Le, 19, None, None)             /* pop b, pop a; push a <= b */                               \
  X(Gt, 20, None, None)             /* pop b, pop a; push a > b */                                \
  X(Ge, 21, None, None)             /* pop b, pop a; push a >= b */                               \
  X(Not, 22, None, None)            /* pop v; push true if v is falsy, else false */              \
  X(Jump, 23, S16, Target)          /* ip += S16 */                                               \
  X(JumpIfFalse, 24, S16, Target)   /* pop v; if v is falsy, ip += S16 */                         \
  X(JumpIfTrue, 25, S16, Target)    /* pop v; if v is truthy, ip += S16 */                        \
  X(Call, 26, A, None)              /* pop f, pop A args; push f applied to them */               \
  X(TailCall, 27, A, None)          /* as Call, but a closure f replaces this frame */            \
  X(Return, 28, None, None)         /* pop r; leave the frame; push r for the caller */           \
  X(MakeClosure, 29, K16C, None)    /* pop C values; push a closure of proto K16 over them */     \
  X(MakeClosureFromTemplate, 30, K16C, Constant) /* as MakeClosure; clauses of template K[K16] */ \
  X(MakeList, 31, K16, None)        /* pop K16 values; push a list of them */                     \
  X(MakeVector, 32, K16, None)      /* pop K16 values; push a vector of them */                   \
  X(MakeMap, 33, K16, None)         /* pop K16 key, value pairs; push a map of them */            \
  X(MakeSet, 34, K16, None)         /* pop K16 values; push a set of them */                      \
  X(PushHandler, 35, K16, Constant) /* pop h; h handles effect K[K16] until PopHandler */         \
  X(PopHandler, 36, A, None)        /* remove the innermost handler record (A = 1: for a recur) */\
  X(Perform, 37, K16C, Constant)    /* pop C args; perform effect K[K16]; push the result */      \
  X(Resume, 38, None, None)         /* pop v, pop k; resume continuation k with v */              \
  X(PerformOp, 39, ABC, ConstantAB) /* as Perform, for operation K[B] of effect K[A] */           \
  X(CallNative, 40, K16C, None)     /* pop C args; push native K16 applied to them */             \
  X(LoadGlobalSlot, 41, K16, None)  /* push G[K16] */                                             \
  X(MakeVariant, 42, K16C, None)    /* pop fields of variant C of type K16; push the variant */
// clang-format on

// The number column of a row of QUORVEL_OPCODES or QUORVEL_EXEC_OPS.
#define QUORVEL_ROW_NUMBER(name, number, ...) number,

enum class OpCode : uint8_t {
#define QUORVEL_OPCODE_ENUM(name, number, form, ref) name = number,
  QUORVEL_OPCODES(QUORVEL_OPCODE_ENUM)
#undef QUORVEL_OPCODE_ENUM
};

// The row of an operation, less what the enum holds.
struct OpInfo {
  std::string_view name;
  OperandForm form;
  OperandRef ref;
};

// The rows in number order.
inline constexpr OpInfo kOpInfo[] = {
#define QUORVEL_OP_INFO(name, number, form, ref) {#name, OperandForm::form, OperandRef::ref},
    QUORVEL_OPCODES(QUORVEL_OP_INFO)
#undef QUORVEL_OP_INFO
};

inline constexpr unsigned kOpCodeCount = std::size(kOpInfo);

static_assert(
    [] {
      unsigned next = 0;
      for (const unsigned number : {QUORVEL_OPCODES(QUORVEL_ROW_NUMBER)}) {
        if (number != next++) return false;
      }
      return true;
    }(),
    "operations are numbered 0, 1, 2, ... in row order");

// The row of a valid operation.
constexpr const OpInfo& op_info(OpCode op) {
  return kOpInfo[static_cast<uint8_t>(op)];
}

// The operation's name, e.g. "LoadConst"; "?" for a byte past the last one.
std::string_view opcode_name(OpCode op);
// The operation of an opcode byte, absent past the last one.
std::optional<OpCode> opcode_from_byte(uint8_t byte);

// --- Encoding -----------------------------------------------------------

constexpr uint32_t encode(OpCode op, uint8_t a = 0, uint8_t b = 0, uint8_t c = 0) {
  return uint32_t{static_cast<uint8_t>(op)} | uint32_t{a} << 8 | uint32_t{b} << 16 |
         uint32_t{c} << 24;
}
constexpr uint32_t encode_k16(OpCode op, uint16_t k, uint8_t c = 0) {
  return uint32_t{static_cast<uint8_t>(op)} | uint32_t{k} << 8 | uint32_t{c} << 24;
}
constexpr uint32_t encode_s16(OpCode op, int16_t offset) {
  return encode_k16(op, static_cast<uint16_t>(offset));
}

// --- Decoding -----------------------------------------------------------

constexpr uint8_t opcode_byte(uint32_t word) {
  return static_cast<uint8_t>(word);
}
constexpr uint8_t operand_a(uint32_t word) {
  return static_cast<uint8_t>(word >> 8);
}
constexpr uint8_t operand_b(uint32_t word) {
  return static_cast<uint8_t>(word >> 16);
}
constexpr uint8_t operand_c(uint32_t word) {
  return static_cast<uint8_t>(word >> 24);
}
constexpr uint16_t operand_k16(uint32_t word) {
  return static_cast<uint16_t>(word >> 8);
}
constexpr int16_t operand_s16(uint32_t word) {
  return static_cast<int16_t>(word >> 8);
}

// --- Jumps --------------------------------------------------------------

struct JumpError {
  enum class Kind : uint8_t {
    TooFar,            // the distance does not fit 16 bits: a compile error
    NotAnInstruction,  // the patched word holds no valid opcode: an internal error
  };
  Kind kind;
  std::string message;  // "jump too far" / "internal error: ..."
};

// The offset stored in a jump at `pos` that lands on `target`:
// target - pos - 1, which must lie in -32768..32767.
Result<int16_t, JumpError> jump_offset(size_t pos, size_t target);
// Rewrites the jump at `pos` to land on `target`: keeps the opcode, writes
// the offset into bits 8-23 and clears bits 24-31.
Result<Unit, JumpError> patch_jump(std::vector<uint32_t>& code, size_t pos, size_t target);

// --- Disassembly ---------------------------------------------------------

// The instruction at `index` on one line, without a newline: the index (4
// digits), the name, the operands in the form the operation uses, and for
// constants, symbols and jump targets a comment, e.g. "0003 LoadConst 2 ; 42"
// or "0005 Jump -3 ; -> 0003". Symbols and keywords are shown by name when an
// interner is given. An index past the code shows "<end of code>".
std::string disassemble_instruction(const Prototype& proto, size_t index,
                                    const Interner* names = nullptr);
// Every instruction, one line each.
std::string disassemble(const Prototype& proto, const Interner* names = nullptr);

}  // namespace quorvel
