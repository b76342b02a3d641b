// A copy of argument values taken off the operand stack, without allocating
// for the usual few: natives and handlers never see the operand stack, which
// may move while they run.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "vm/vmvalue.h"

namespace quorvel {

class ArgBuffer {
 public:
  ArgBuffer(const VMValue* first, size_t count) : count_(count) {
    if (count <= kInline) {
      std::copy(first, first + count, inline_);
    } else {
      spill_.assign(first, first + count);
    }
  }
  std::span<const VMValue> span() const {
    return {count_ <= kInline ? inline_ : spill_.data(), count_};
  }

 private:
  static constexpr size_t kInline = 8;
  // Left uninitialised: only the first count_ values are ever written and read.
  union {
    VMValue inline_[kInline];
  };
  std::vector<VMValue> spill_;
  size_t count_;
};

}  // namespace quorvel
