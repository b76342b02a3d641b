/*
 * Keeps each text once in a deque indexed by its key, plus a hash map from views of those stored
 * strings back to their keys; intern adds to both, while find and text only read.
 */
#include "support/interner.h"

namespace quorvel {

// Slot 0 is filled but never mapped, so issued keys start at 1 and text(0) yields the empty view.
Interner::Interner() {
  texts_.emplace_back();
}

Interner::Interner(const Interner& other) : texts_(other.texts_) {
  // The other map's views point into the other deque, so this map is rebuilt over this copy's own
  // strings.
  keys_.reserve(texts_.size());
  for (size_t key = 1; key < texts_.size(); ++key) {
    keys_.emplace(texts_[key], static_cast<uint32_t>(key));
  }
}

uint32_t Interner::intern(std::string_view text) {
  if (auto it = keys_.find(text); it != keys_.end()) return it->second;
  const auto key = static_cast<uint32_t>(texts_.size());
  // The map's key views the stored string, not the caller's text, which need not outlive this
  // call.
  const std::string& stored = texts_.emplace_back(text);
  keys_.emplace(stored, key);
  return key;
}

uint32_t Interner::find(std::string_view text) const {
  auto it = keys_.find(text);
  return it == keys_.end() ? 0 : it->second;
}

std::string_view Interner::text(uint32_t key) const {
  return key < texts_.size() ? std::string_view(texts_[key]) : std::string_view();
}

}  // namespace quorvel
