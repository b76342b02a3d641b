/*
 * Gives HostValue its accessors, destruction, equality, hashing and display text. Collections hold
 * shared payloads: destruction goes through drop_nested, which reads owns_nested and
 * for_each_child to find the children this value frees. Equality and hashing agree on every kind,
 * because both compare or hash text by content and regexes by pattern alone. Maps and sets combine
 * their entries by XOR, so iteration order never changes a hash. Equality and display check
 * StackGuard before descending into a collection, and hashing stops at kHashDepth.
 */
#include "embed/host_value.h"

#include <cmath>
#include <string>
#include <string_view>

#include "support/float_text.h"
#include "support/stack_guard.h"

namespace quorvel::embed {

// ---------------------------------------------------------------------------
// Access and destruction

const std::string& HostValue::as_text() const {
  // Any kind other than String, Keyword or Symbol is read as Opaque, so the caller must hold one
  // of those four kinds.
  switch (kind()) {
    case Kind::String:
      return *held<Kind::String>();
    case Kind::Keyword:
      return *held<Kind::Keyword>();
    case Kind::Symbol:
      return *held<Kind::Symbol>();
    default:
      return *held<Kind::Opaque>();
  }
}

const HostValue::Items& HostValue::as_items() const {
  // Every kind other than List is read as Vector, so only List and Vector may call this.
  return kind() == Kind::List ? *held<Kind::List>() : *held<Kind::Vector>();
}

// operator== compares these addresses: two values sharing one collection payload are equal without
// walking it.
const void* HostValue::payload() const {
  switch (kind()) {
    case Kind::List:
      return held<Kind::List>().get();
    case Kind::Vector:
      return held<Kind::Vector>().get();
    case Kind::Map:
      return held<Kind::Map>().get();
    case Kind::Set:
      return held<Kind::Set>().get();
    default:
      return nullptr;
  }
}

// A use count of 1 means no other HostValue shares the payload, so its children go away with this
// value; a payload that is still shared reports false.
bool HostValue::owns_nested() const {
  switch (kind()) {
    case Kind::List:
      return held<Kind::List>().use_count() == 1;
    case Kind::Vector:
      return held<Kind::Vector>().use_count() == 1;
    case Kind::Map:
      return held<Kind::Map>().use_count() == 1;
    case Kind::Set:
      return held<Kind::Set>().use_count() == 1;
    default:
      return false;
  }
}

template <class F>
void HostValue::for_each_child(F&& f) const {
  switch (kind()) {
    case Kind::List:
    case Kind::Vector:
      for (const HostValue& item : as_items()) f(item);
      break;
    case Kind::Map:
      for_each_key_and_value(as_map(), f);
      break;
    case Kind::Set:
      for (const HostValue& member : as_set()) f(member);
      break;
    default:
      break;
  }
}

// drop_nested takes the place of recursive destruction, so a long chain of nested collections does
// not grow the stack.
HostValue::~HostValue() {
  drop_nested(*this);
}

// ---------------------------------------------------------------------------
// Equality and hashing

bool operator==(const HostValue& a, const HostValue& b) {
  using Kind = HostValue::Kind;
  if (a.kind() != b.kind()) return false;
  // scalars_equal gives an answer only when it settles the comparison; otherwise the kinds below
  // decide.
  if (const auto equal = scalars_equal(a, b)) return *equal;
  switch (a.kind()) {
    case Kind::String:
    case Kind::Keyword:
    case Kind::Symbol:
    case Kind::Opaque:
      return a.as_text() == b.as_text();
    case Kind::Regex:
      return a.as_regex().pattern == b.as_regex().pattern;
    default:
      break;
  }
  // Collections: shared payloads are equal at once; otherwise compare while
  // the stack allows it.
  if (a.payload() == b.payload()) return true;
  // When the stack has no room, the values count as unequal even if they hold the same data.
  if (!StackGuard::has_room()) return false;
  switch (a.kind()) {
    case Kind::List:
    case Kind::Vector:
      return sequences_equal(a.as_items(), b.as_items());
    case Kind::Map:
      return maps_equal(a.as_map(), b.as_map());
    default:
      return sets_equal(a.as_set(), b.as_set());
  }
}

namespace {

void hash_into(SipHasher13& h, const HostValue& v, SipKey key, size_t depth);

uint64_t hash_at(const HostValue& v, SipKey key, size_t depth) {
  SipHasher13 h(key);
  hash_into(h, v, key, depth);
  return h.finish();
}

void hash_into(SipHasher13& h, const HostValue& v, SipKey key, size_t depth) {
  using Kind = HostValue::Kind;
  // Writing the kind first keeps a string and a keyword with the same text from hashing alike.
  h.write_u8(static_cast<uint8_t>(v.kind()));
  if (hash_scalar(h, v)) return;
  switch (v.kind()) {
    case Kind::String:
    case Kind::Keyword:
    case Kind::Symbol:
    case Kind::Opaque:
      hash_text(h, v.as_text());
      return;
    case Kind::Regex:
      hash_text(h, v.as_regex().pattern);
      return;
    default:
      break;
  }
  // Collections below the depth limit contribute only their kind and size,
  // so equal values still hash alike.
  if (depth >= kHashDepth) return;
  switch (v.kind()) {
    case Kind::List:
    case Kind::Vector:
      h.write_u64(v.as_items().size());
      for (const HostValue& item : v.as_items()) hash_into(h, item, key, depth + 1);
      return;
    case Kind::Map: {
      // Each entry hashes its key and value together, and the entry hashes are XORed, so {:a 1, :b
      // 2} hashes the same in either order, while the written size tells apart maps whose XORs
      // happen to match.
      uint64_t combined = 0;
      for (const auto& [k, value] : v.as_map()) {
        SipHasher13 entry(key);
        entry.write_u64(hash_at(k, key, depth + 1));
        entry.write_u64(hash_at(value, key, depth + 1));
        combined ^= entry.finish();
      }
      h.write_u64(v.as_map().size());
      h.write_u64(combined);
      return;
    }
    default: {
      uint64_t combined = 0;
      // Members are XORed in the same way as map entries, so the order of iteration does not
      // matter.
      for (const HostValue& member : v.as_set()) combined ^= hash_at(member, key, depth + 1);
      h.write_u64(v.as_set().size());
      h.write_u64(combined);
      return;
    }
  }
}

}  // namespace

uint64_t hash_value(const HostValue& v, SipKey key) {
  return hash_at(v, key, 0);
}

uint64_t HostValueTraits::hash(const SipKey& key, const HostValue& v) {
  return hash_value(v, key);
}

bool HostValueTraits::equal(const HostValue& a, const HostValue& b) {
  return a == b;
}

// ---------------------------------------------------------------------------
// Display

namespace {

// The printed float, with a fraction kept on integral values (1.0, not 1).
std::string float_text(double d) {
  std::string text = positional_float(d);
  // A finite text without a '.', such as "1", becomes "1.0"; NaN and infinities keep their printed
  // text.
  if (std::isfinite(d) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

void display_into(std::string& out, const HostValue& v);

template <class Range>
void display_joined(std::string& out, const Range& items, std::string_view open,
                    std::string_view close) {
  out += open;
  bool first = true;
  for (const HostValue& item : items) {
    if (!first) out += ' ';
    first = false;
    display_into(out, item);
  }
  out += close;
}

void display_into(std::string& out, const HostValue& v) {
  using Kind = HostValue::Kind;
  switch (v.kind()) {
    case Kind::Nil:
      out += "nil";
      return;
    case Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Kind::Int:
      out += std::to_string(v.as_int());
      return;
    case Kind::Float:
      out += float_text(v.as_float());
      return;
    case Kind::Ratio:
      out +=
          std::to_string(v.as_ratio().numerator) + "/" + std::to_string(v.as_ratio().denominator);
      return;
    case Kind::String:
      out += '"' + v.as_text() + '"';
      return;
    case Kind::Keyword:
      out += ':' + v.as_text();
      return;
    case Kind::Symbol:
      out += v.as_text();
      return;
    case Kind::Opaque:
      out += "#<" + v.as_text() + ">";
      return;
    case Kind::Regex:
      out += "#\"" + v.as_regex().pattern + '"';
      return;
    default:
      break;
  }
  // A collection too deep for the stack is shown as "..." rather than descended into.
  if (!StackGuard::has_room()) {
    out += "...";
    return;
  }
  switch (v.kind()) {
    case Kind::List:
      display_joined(out, v.as_items(), "(", ")");
      return;
    case Kind::Vector:
      display_joined(out, v.as_items(), "[", "]");
      return;
    case Kind::Set:
      display_joined(out, v.as_set(), "#{", "}");
      return;
    default: {
      // Map entries are separated by ", " and each key by a space from its value, as in {:a 1, :b
      // 2}.
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        display_into(out, key);
        out += ' ';
        display_into(out, value);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string HostValue::display() const {
  std::string out;
  display_into(out, *this);
  return out;
}

}  // namespace quorvel::embed
