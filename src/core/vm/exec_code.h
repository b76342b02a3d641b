// The machine's executable copy of a prototype's code. Operands that the
// loop would otherwise check at every execution (constant indexes, jump
// targets, opcode bytes) are checked once when the prototype is loaded; a
// word that fails the check is replaced by an internal operation that raises
// the error when reached. Common sequences start with a fused operation that
// runs them in one step. Indexes are unchanged, so spans, handler end
// positions and saved instruction pointers mean the same in both copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "vm/clause.h"
#include "vm/opcode.h"
#include "vm/prototype.h"

namespace quorvel {

// Internal operations, one row each: X(name, number after the last public
// operation) and what it does. The first four replace words that fail a
// load-time check and raise the error when reached. LoadLocal and StoreLocal
// of a slot past the prototype's locals become the checked forms, which fail
// with an index error unless the slot lies below the stack top (the plain
// ones need no check, because a frame never pops below its locals).
//
// Next come the fused sequences, named by the instructions they start and
// run in one step. The head word keeps its operands and the words after it
// stay as they are, so a jump into the middle runs the plain instructions.
// When an operand is not an Int (or anything else would need the general
// path) the head runs as its original instruction. Operands B and C of a
// head say what its plain form leaves to later words: a compare-and-jump
// head carries the outcomes under which its comparison holds in B (see
// compare_mask), and a StoreLocalPair head has C 1 when a Jump belongs to
// the sequence.
//
// While the machine traces, every word has the opcode Trace (see
// start_tracing).
//
// Adding one takes a row here and its label in Interpreter::execute.
// clang-format off
#define QUORVEL_EXEC_OPS(X)                                                                    \
  X(InvalidOpcode, 0)          /* raise InvalidOpcode; A is the original opcode byte */        \
  X(BadConstant, 1)            /* raise the error of a constant index out of range */          \
  X(BadJump, 2)                /* raise the error of a jump target out of range */             \
  X(EndOfCode, 3)              /* after the last word: raise the error of running past it */   \
  X(LoadLocalChecked, 4)       /* LoadLocal past the locals: fails unless below the top */     \
  X(StoreLocalChecked, 5)      /* StoreLocal past the locals: fails unless below the top */    \
  X(LocalConstCompareJump, 6)  /* LoadLocal, LoadConst of an Int, compare, JumpIfFalse */      \
  X(LocalLocalCompareJump, 7)  /* LoadLocal, LoadLocal, compare, JumpIfFalse */                \
  X(LocalGlobalCompareJump, 8) /* LoadLocal, LoadGlobalSlot, compare, JumpIfFalse */           \
  X(CompareJump, 9)            /* compare, JumpIfFalse */                                      \
  X(LocalConstAdd, 10)         /* LoadLocal, LoadConst of an Int, Add */                       \
  X(LocalConstSub, 11)         /* LoadLocal, LoadConst of an Int, Sub */                       \
  X(LocalLocalAdd, 12)         /* LoadLocal, LoadLocal, Add */                                 \
  X(LocalLocalSub, 13)         /* LoadLocal, LoadLocal, Sub */                                 \
  X(StoreLocalPair, 14)        /* StoreLocal, StoreLocal, and a Jump after them when C is 1 */ \
  X(GlobalSlotCall, 15)        /* LoadGlobalSlot, Call */                                      \
  X(Trace, 16)                 /* report the instruction, then run the word it stands for */
// clang-format on

enum class ExecOp : uint8_t {
#define QUORVEL_EXEC_OP_ENUM(name, number) name = kOpCodeCount + number,
  QUORVEL_EXEC_OPS(QUORVEL_EXEC_OP_ENUM)
#undef QUORVEL_EXEC_OP_ENUM
};

// The number of operations of both lists: the size of the dispatch table.
inline constexpr unsigned kExecOpCount =
    kOpCodeCount + std::initializer_list<unsigned>{QUORVEL_EXEC_OPS(QUORVEL_ROW_NUMBER)}.size();

static_assert(
    [] {
      unsigned next = 0;
      for (const unsigned number : {QUORVEL_EXEC_OPS(QUORVEL_ROW_NUMBER)}) {
        if (number != next++) return false;
      }
      return true;
    }(),
    "internal operations are numbered 0, 1, 2, ... in row order");
static_assert(kExecOpCount <= 256, "opcodes are bytes");

// Bit 0, 1, 2: the comparison holds when the left operand is less than,
// equal to or greater than the right one.
uint8_t compare_mask(OpCode compare);

struct ExecCode {
  std::vector<uint32_t> words;  // one per instruction, then EndOfCode
  ClauseList single_clause;     // the clause of a MakeClosure over this prototype
  // The prototype's constants (its vector keeps this buffer when the
  // prototype moves) and local count, for entering a frame in few loads.
  const VMValue* constants = nullptr;
  uint16_t num_locals = 0;
  // While the machine traces: the opcode bytes that Trace replaced in the
  // words, index-aligned; empty otherwise.
  std::vector<uint8_t> traced_opcodes;
};

// Builds the executable copy of the prototype loaded at `index` into a
// machine with `globals` global slots (slots are never removed, so a fused
// sequence need not check that a slot below that count exists).
ExecCode prepare_exec_code(const Prototype& proto, uint32_t index, size_t globals);

// Tracing rewrites the words in place, so that loops already running over
// them follow at once: start_tracing gives every word the opcode Trace and
// keeps the opcode it had; stop_tracing puts the opcodes back. The operands
// stay, so a fused operation still reads them from the words after it.
void start_tracing(ExecCode& exec);
void stop_tracing(ExecCode& exec);

// The word that the Trace word at `index` stands for.
inline uint32_t traced_word(const ExecCode& exec, size_t index) {
  return (exec.words[index] & ~0xFFu) | exec.traced_opcodes[index];
}

}  // namespace quorvel
