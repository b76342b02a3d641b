// The embedding's own value: self-contained, immutable and independent of any
// machine, so it can outlive the heap it came from and be handed to the host.
// Payloads are shared with non-atomic reference counts: one thread only.
//
// Depth: destruction is iterative; equality and hashing recurse through
// StackGuard and treat data too deep for the stack as unequal / stop
// descending (equal values still hash alike).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include "support/hamt.h"
#include "support/pvector.h"
#include "support/siphash.h"
#include "value.h"
#include "value_tree.h"

namespace re2 {
class RE2;
}

namespace quorvel::embed {

class HostValue;

struct HostValueTraits {
  static uint64_t hash(const SipKey& key, const HostValue& v);
  static bool equal(const HostValue& a, const HostValue& b);
};

class HostValue {
 public:
  // The fourteen variants: the kinds shared with the data Value in its
  // order, then Opaque.
  enum class Kind : uint8_t {
    Nil,
    Bool,
    Int,
    Ratio,
    Float,
    String,
    Symbol,
    Keyword,
    List,
    Vector,
    Map,
    Set,
    Regex,
    Opaque,
  };

  using Ratio = Value::Ratio;
  using Items = PVector<HostValue>;
  using Map = PMap<HostValue, HostValue, HostValueTraits>;
  using Set = PSet<HostValue, HostValueTraits>;
  // A compiled regular expression shared with the machine or the reader.
  struct Regex {
    std::shared_ptr<const re2::RE2> engine;
    std::string pattern;
  };

 private:
  // The representation comes before the accessors, which deduce their types
  // from it.
  using Text = std::shared_ptr<const std::string>;
  // One alternative per kind, in Kind order: the variant's index is the kind.
  using Repr = std::variant<std::monostate, bool, int64_t, Ratio, double, Text, Text, Text,
                            std::shared_ptr<const Items>, std::shared_ptr<const Items>,
                            std::shared_ptr<const Map>, std::shared_ptr<const Set>,
                            std::shared_ptr<const Regex>, Text>;
  static_assert(std::variant_size_v<Repr> == static_cast<size_t>(Kind::Opaque) + 1);

  // The tag that constructs the alternative of kind K.
  template <Kind K>
  static constexpr auto at = std::in_place_index<static_cast<size_t>(K)>;

  // The alternative of kind K; requires that kind.
  template <Kind K>
  const auto& held() const {
    return std::get<static_cast<size_t>(K)>(repr_);
  }

  // A value of kind K whose payload is held through a shared pointer.
  template <Kind K, class Payload>
  static HostValue shared(Payload payload) {
    return HostValue(Repr(at<K>, std::make_shared<const Payload>(std::move(payload))));
  }

 public:
  HostValue() = default;  // nil
  ~HostValue();
  HostValue(const HostValue&) = default;
  HostValue(HostValue&&) noexcept = default;
  HostValue& operator=(const HostValue&) = default;
  HostValue& operator=(HostValue&&) noexcept = default;

  static HostValue nil() { return HostValue(); }
  static HostValue boolean(bool b) { return HostValue(Repr(at<Kind::Bool>, b)); }
  static HostValue integer(int64_t i) { return HostValue(Repr(at<Kind::Int>, i)); }
  static HostValue floating(double d) { return HostValue(Repr(at<Kind::Float>, d)); }
  // Stored as given, never re-normalised.
  static HostValue ratio(int64_t numerator, int64_t denominator) {
    return HostValue(Repr(at<Kind::Ratio>, Ratio{numerator, denominator}));
  }
  static HostValue string(std::string text) { return shared<Kind::String>(std::move(text)); }
  static HostValue keyword(std::string name) { return shared<Kind::Keyword>(std::move(name)); }
  static HostValue symbol(std::string name) { return shared<Kind::Symbol>(std::move(name)); }
  static HostValue list(Items items) { return shared<Kind::List>(std::move(items)); }
  static HostValue vector(Items items) { return shared<Kind::Vector>(std::move(items)); }
  static HostValue map(Map entries) { return shared<Kind::Map>(std::move(entries)); }
  static HostValue set(Set members) { return shared<Kind::Set>(std::move(members)); }
  static HostValue regex(Regex regex) { return shared<Kind::Regex>(std::move(regex)); }
  // A value without a host form, named for what it was ("closure", ...).
  static HostValue opaque(std::string name) { return shared<Kind::Opaque>(std::move(name)); }

  Kind kind() const { return static_cast<Kind>(repr_.index()); }
  bool is(Kind k) const { return kind() == k; }

  // Payload accessors; each requires the matching kind. as_text serves
  // String, Keyword, Symbol and Opaque; as_items serves List and Vector.
  bool as_bool() const { return held<Kind::Bool>(); }
  int64_t as_int() const { return held<Kind::Int>(); }
  double as_float() const { return held<Kind::Float>(); }
  Ratio as_ratio() const { return held<Kind::Ratio>(); }
  const std::string& as_text() const;
  const Items& as_items() const;
  const Map& as_map() const { return *held<Kind::Map>(); }
  const Set& as_set() const { return *held<Kind::Set>(); }
  const Regex& as_regex() const { return *held<Kind::Regex>(); }

  // The text shown for a result: "nil", 1.0, "a", :k, [1 2], {:a 1, :b 2} ...
  std::string display() const;

  friend bool operator==(const HostValue& a, const HostValue& b);

 private:
  explicit HostValue(Repr repr) : repr_(std::move(repr)) {}

  // The shared payload of a collection, null for other kinds.
  const void* payload() const;
  // True when this value is the last owner of a payload holding other values.
  bool owns_nested() const;
  // Calls f on each value the payload holds (for drop_nested).
  template <class F>
  void for_each_child(F&& f) const;

  Repr repr_;

  friend void quorvel::drop_nested<>(HostValue& root);
};

// SipHash-1-3 of `v` under `key`; maps and sets combine their entries by XOR.
uint64_t hash_value(const HostValue& v, SipKey key = {});

}  // namespace quorvel::embed
