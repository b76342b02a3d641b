/*
 * Keeps the current account in a thread-local pointer; each ChargeTo saves the previous one and
 * restores it, so scopes nest.
 */
#include "support/memory_account.h"

namespace quorvel {

namespace {
thread_local MemoryAccount* current = nullptr;
}  // namespace

MemoryAccount* current_account() noexcept {
  return current;
}

ChargeTo::ChargeTo(MemoryAccount& account) noexcept : saved_(current) {
  current = &account;
}

ChargeTo::~ChargeTo() {
  current = saved_;
}

}  // namespace quorvel
