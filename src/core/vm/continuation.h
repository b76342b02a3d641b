// A one-shot continuation: the handled region of the machine captured at a
// perform, resumed at most once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/block_pool.h"
#include "vm/frame.h"
#include "vm/handler_record.h"
#include "vm/vmvalue.h"

namespace quorvel {

// Positions inside `stack`, `frames` and `handlers` are relative to the
// captured region: stack index 0 is the region's first value, frame 0 the
// first frame above the installing frame, record 0 the first record above
// the dispatching one.
struct Continuation {
  // The operand stack from the region's start to the top.
  std::vector<VMValue, block_pool::Allocator<VMValue>> stack;
  std::vector<Frame> frames;            // frames above the installing frame
  std::vector<HandlerRecord> handlers;  // records above the dispatching one
  uint32_t resume_proto = 0;            // the installing frame at the perform
  uint32_t resume_ip = 0;
  size_t resume_base = 0;
  uint32_t stop_ip = 0;  // index of the matching PopHandler
  size_t stack_len = 0;  // the dispatching record's region at the perform
  size_t frame_count = 0;
  size_t record = 0;  // index of the dispatching record
  bool used = false;

  // One is made at every perform: their memory is recycled.
  static void* operator new(size_t bytes) { return block_pool::allocate(bytes); }
  static void operator delete(void* block, size_t bytes) { block_pool::deallocate(block, bytes); }
};

}  // namespace quorvel
