// What an engine's heap holds, in bytes. Collection nodes and heap objects
// come from the block pool, which cannot know which heap a block is for, so
// each thread has a current account that the pool charges for every block it
// hands out and credits for every block it takes back. Whoever works on a
// heap makes its account current for the duration (ChargeTo); outside any
// scope nothing is counted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel {

class MemoryAccount {
 public:
  // Bytes charged and not yet credited. Blocks charged to no account and
  // freed under this one can make it dip below zero; it reads as zero then.
  uint64_t bytes() const { return balance_ > 0 ? static_cast<uint64_t>(balance_) : 0; }
  void charge(size_t bytes) { balance_ += static_cast<int64_t>(bytes); }
  void credit(size_t bytes) { balance_ -= static_cast<int64_t>(bytes); }

 private:
  int64_t balance_ = 0;
};

// The thread's current account; nullptr outside every ChargeTo scope.
MemoryAccount* current_account() noexcept;

// Makes the account current on this thread for its lifetime, and the
// previous one current again afterwards.
class ChargeTo {
 public:
  explicit ChargeTo(MemoryAccount& account) noexcept;
  ~ChargeTo();
  ChargeTo(const ChargeTo&) = delete;
  ChargeTo& operator=(const ChargeTo&) = delete;

 private:
  MemoryAccount* saved_;
};

}  // namespace quorvel
