/*
 * Key hashing and equality for machine values used in maps and sets, plus a short diagnostic text
 * for any value. hash and equal must agree: both look at the tag first and then the two payload
 * words, with floats treated specially so that numerically equal floats act as one key.
 */
#include "vm/vmvalue.h"

#include <string>

#include "support/float_text.h"

namespace quorvel {

uint64_t VMKeyTraits::hash(const SipKey& key, const VMValue& v) {
  SipHasher13 hasher(key);
  hasher.write_u64(static_cast<uint64_t>(v.tag()));
  // 0.0 and -0.0 are the same key, so they must hash alike.
  const bool zero_float = v.is_float() && v.as_float() == 0.0;
  hasher.write_u64(zero_float ? 0 : v.payload0());
  hasher.write_u64(v.payload1());
  return hasher.finish();
}

bool VMKeyTraits::equal(const VMValue& a, const VMValue& b) {
  if (a.tag() != b.tag()) return false;
  // Floats compare numerically, so 0.0 equals -0.0, as the hash requires, while NaN never equals
  // itself, so a NaN key never matches a lookup.
  if (a.is_float()) return a.as_float() == b.as_float();
  return a.payload0() == b.payload0() && a.payload1() == b.payload1();
}

namespace {

std::string heap_key_text(HeapKey key) {
  // A key with index 12 and generation 3 reads "12v3".
  return std::to_string(key.index) + "v" + std::to_string(key.generation);
}

}  // namespace

std::string to_diagnostic_string(const VMValue& v) {
  switch (v.tag()) {
    case ValueTag::Nil:
      return "nil";
    case ValueTag::Bool:
      return v.as_bool() ? "true" : "false";
    case ValueTag::Int:
      return std::to_string(v.as_int());
    case ValueTag::Float:
      return positional_float(v.as_float());
    case ValueTag::Ratio:
      return std::to_string(v.numerator()) + "/" + std::to_string(v.denominator());
    case ValueTag::Symbol:
      return "sym(#" + std::to_string(v.name_key()) + ")";
    case ValueTag::Keyword:
      return ":#" + std::to_string(v.name_key());
    case ValueTag::HeapRef:
      return "heap(" + heap_key_text(v.as_heap()) + ")";
    case ValueTag::Native:
      return "native(" + std::to_string(v.native_index()) + ")";
  }
  // Reached only when the tag holds a value outside the listed enumerators.
  return "?";
}

}  // namespace quorvel
