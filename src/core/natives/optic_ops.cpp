// The optic operations view, view-all, over and sett for every optic kind.
// Reading folds a composition part by part; writing splices nested
// compositions into one sequence of kinds and rebuilds along it. First-focus
// optics search for one focus and rebuild only the path to it. All
// rebuilding is persistent: the inputs never change.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "natives/args.h"
#include "natives/optics.h"
#include "support/stack_guard.h"

namespace quorvel {

namespace {

using Kinds = std::vector<OpticKind>;
using KindSpan = std::span<const OpticKind>;
using Foci = std::vector<VMValue>;
// What a write puts at a focus, given what is there.
using Rewrite = std::function<Result<VMValue, VMError>(VMValue)>;
// A first-focus write: the rebuilt value, and whether a focus was found.
using Found = std::pair<VMValue, bool>;

// How a write step treats its target: a one-kind over, a one-kind sett, or
// the head of a composition in over, which has short messages and does not
// make a map from nil.
enum class Style : uint8_t { Over, Set, Composed };

// Every recursive method below checks StackGuard::has_room() on entry and returns this when it
// fails, so nesting too deep for the native stack becomes an ordinary value error.
Err<VMError> too_deep() {
  return value_error("stack overflow: data nested too deeply for an optic");
}

// Under a Deep part, a type error means "the rest of the optic does not apply to this node" and is
// swallowed; any other kind of error always propagates.
bool is_type_error(const VMError& error) {
  return error.kind == VMErrorKind::TypeError;
}

// Null when the kind holds another alternative, so each call serves both as the test for a kind
// and as access to its fields.
template <class T>
const T* kind_as(const OpticKind& kind) {
  return std::get_if<T>(&kind.kind);
}

// Start and end of a slice over n elements; empty when start >= end.
std::pair<size_t, size_t> slice_range(const OpticKind::Slice& slice, size_t n) {
  // A negative bound counts back from n, then the result is clamped to 0..n; an absent bound takes
  // its default. With n = 5, a start of -2 gives 3 and an absent end gives 5, so the range is
  // 3..5. With start 7 and end 2 the range is 5..2, and every caller treats that as empty by
  // looping while i < end or testing start < end.
  const auto resolve = [n](std::optional<int64_t> bound, size_t absent) -> size_t {
    if (!bound) return absent;
    const int64_t at = *bound < 0 ? *bound + static_cast<int64_t>(n) : *bound;
    return at < 0 ? 0 : std::min(static_cast<size_t>(at), n);
  };
  return {resolve(slice.start, 0), resolve(slice.end, n)};
}

// The position an index names in n elements (negative from the end).
std::optional<size_t> index_position(int64_t index, size_t n) {
  // With n = 3, an index of -1 gives 2, while -4 gives -1 and 3 gives 3, and both of those are out
  // of range. The unsigned cast happens only once negatives have been excluded.
  const int64_t at = index < 0 ? index + static_cast<int64_t>(n) : index;
  if (at < 0 || static_cast<uint64_t>(at) >= n) return std::nullopt;
  return static_cast<size_t>(at);
}

// Each native call makes its own Optics and holds it only for that call. The public view,
// view_all, over and set methods recurse through the private helpers. Its only state is the VM
// reference and an empty map that stands in for a nil write target.
class Optics {
 public:
  explicit Optics(VM& vm) : vm_(vm) {}

  // --- Reading ----------------------------------------------------------------

  Result<VMValue, VMError> view(const OpticKind& kind, VMValue t) {
    if (!StackGuard::has_room()) return too_deep();
    // The key box is resolved before the nil check, so a malformed key fails even on a nil target.
    // A nil target, a missing key and an unknown variant field all read as nil.
    if (const auto* key = kind_as<OpticKind::Key>(kind)) {
      QV_ASSIGN_OR_RETURN(const VMValue k, key_in(key->key));
      if (t.is_nil()) return VMValue::nil();
      if (!map_of(t) && !variant_of(t)) return type_error("key optic requires a map or variant");
      return entry(t, k).value_or(VMValue::nil());
    }
    if (const auto* index = kind_as<OpticKind::Index>(kind)) {
      // Nil reads as nil, and an index outside the sequence also reads as nil rather than raising
      // an error.
      if (t.is_nil()) return VMValue::nil();
      const SeqData* seq = seq_of(t);
      if (!seq) return type_error("index optic requires a sequence");
      const auto at = index_position(index->index, seq->items.size());
      return at ? seq->items.nth(*at) : VMValue::nil();
    }
    if (const auto* composed = kind_as<OpticKind::Composed>(kind)) {
      // Past a Deep part, a node where the rest does not apply reads as nil.
      bool under_deep = false;
      // The parts are folded from left to right, and each part's focus becomes the next part's
      // target. A nested composition recurses through view.
      for (const HeapKey part : composed->parts) {
        QV_ASSIGN_OR_RETURN(const OpticKind step, optic_at(part, "compose requires optics"));
        auto next = view(step, t);
        if (!next) {
          if (under_deep && is_type_error(next.error())) return VMValue::nil();
          return next;
        }
        t = *next;
        // The flag is set only after the Deep part has been read, so only the parts that follow it
        // are lenient.
        under_deep = under_deep || kind_as<OpticKind::Deep>(step);
      }
      return t;
    }
    // The inner optic is flattened and searched for its first non-nil focus.
    if (const auto* first = kind_as<OpticKind::First>(kind)) {
      QV_ASSIGN_OR_RETURN(const Kinds inner, inner_kinds(first->inner));
      return view_first(inner, t);
    }
    if (const auto* lens = kind_as<OpticKind::Lens>(kind)) return call(lens->getter, {t});
    // Some reads the target unchanged, and that includes nil.
    if (kind_as<OpticKind::Some>(kind)) return t;
    // A test keeps the target itself when it passes and reads nil when it fails.
    if (is_test(kind)) {
      QV_ASSIGN_OR_RETURN(const bool passes, test(kind, t));
      return passes ? t : VMValue::nil();
    }
    // Only Slice, Each, Vals, Keys and Deep remain here. These are traversals, and view gives
    // their first focus.
    return first_of_traversal(kind, t);
  }

  // The foci of a kind, in traversal order, appended to `out`.
  Result<Unit, VMError> view_all(const OpticKind& kind, VMValue t, Foci& out) {
    if (!StackGuard::has_room()) return too_deep();
    if (const auto* slice = kind_as<OpticKind::Slice>(kind)) {
      // A nil target has no foci, and that is not an error.
      if (t.is_nil()) return Unit{};
      const SeqData* seq = seq_of(t);
      if (!seq) return type_error("slice requires a sequence");
      const auto [start, end] = slice_range(*slice, seq->items.size());
      for (size_t i = start; i < end; ++i) out.push_back(seq->items.nth(i));
      return Unit{};
    }
    // A sequence yields its elements in order; a set yields its members in the set's own iteration
    // order.
    if (kind_as<OpticKind::Each>(kind)) {
      if (t.is_nil()) return Unit{};
      if (const SeqData* seq = seq_of(t)) {
        out.insert(out.end(), seq->items.begin(), seq->items.end());
        return Unit{};
      }
      const VMSet* set = heap_object_as<VMSet>(vm_, t);
      if (!set) return type_error("each requires a sequence or set");
      out.insert(out.end(), set->begin(), set->end());
      return Unit{};
    }
    // Unlike Slice and Each, Vals and Keys do not accept a nil target: anything other than a map
    // is a type error.
    if (kind_as<OpticKind::Vals>(kind) || kind_as<OpticKind::Keys>(kind)) {
      const bool values = kind_as<OpticKind::Vals>(kind);
      const VMMap* map = map_of(t);
      if (!map) return type_error(values ? "vals requires a map" : "keys requires a map");
      for (const auto& [k, v] : *map) out.push_back(values ? v : k);
      return Unit{};
    }
    // The node itself comes first, followed by every descendant depth first. Through walk this
    // includes set members.
    if (kind_as<OpticKind::Deep>(kind)) {
      out.push_back(t);
      return walk(t, out);
    }
    if (const auto* composed = kind_as<OpticKind::Composed>(kind)) {
      return view_all_composed(*composed, t, out);
    }
    // A nil target contributes nothing.
    if (kind_as<OpticKind::Some>(kind)) {
      if (!t.is_nil()) out.push_back(t);
      return Unit{};
    }
    if (is_test(kind)) {
      QV_ASSIGN_OR_RETURN(const bool passes, test(kind, t));
      if (passes) out.push_back(t);
      return Unit{};
    }
    // Key, Index, Lens and First have a single focus. A nil focus is dropped, so a stored nil
    // never appears among the foci.
    QV_ASSIGN_OR_RETURN(const VMValue focus, view(kind, t));
    if (!focus.is_nil()) out.push_back(focus);
    return Unit{};
  }

  // --- Writing ------------------------------------------------------------------

  Result<VMValue, VMError> over(const OpticKind& kind, const Rewrite& f, VMValue t) {
    // The composition is flattened into one list of kinds, so nesting does not change how a write
    // is carried out.
    if (kind_as<OpticKind::Composed>(kind)) {
      QV_ASSIGN_OR_RETURN(const Kinds kinds, splice(kind));
      return over_kinds(kinds, f, t);
    }
    // The found flag is discarded: when nothing is found, over_first hands back the target
    // unchanged.
    if (const auto* first = kind_as<OpticKind::First>(kind)) {
      QV_ASSIGN_OR_RETURN(const Kinds inner, inner_kinds(first->inner));
      QV_ASSIGN_OR_RETURN(const Found found, over_first(inner, f, t, false));
      return found.first;
    }
    // Every other kind is one rebuild step in Over style, which writes a key into a nil target as
    // a new map.
    return rebuild(kind, Style::Over, f, t);
  }

  Result<VMValue, VMError> set(const OpticKind& kind, VMValue value, VMValue t) {
    // The rewrite ignores the old focus and yields the captured value.
    const Rewrite put = [value](VMValue) -> Result<VMValue, VMError> { return value; };
    if (kind_as<OpticKind::Composed>(kind)) {
      QV_ASSIGN_OR_RETURN(const Kinds kinds, splice(kind));
      // A composition goes through set_kinds. There, non-traversal heads read the focus and write
      // it back rather than rebuilding directly.
      return set_kinds(kinds, value, t);
    }
    if (const auto* first = kind_as<OpticKind::First>(kind)) {
      QV_ASSIGN_OR_RETURN(const Kinds inner, inner_kinds(first->inner));
      // setting is true so that a Keys optic inside First is refused rather than rewritten.
      QV_ASSIGN_OR_RETURN(const Found found, over_first(inner, put, t, true));
      return found.first;
    }
    return rebuild(kind, Style::Set, put, t);
  }

 private:
  // --- Objects and lookups ----------------------------------------------------

  const SeqData* seq_of(VMValue v) const { return heap_object_as<SeqData>(vm_, v); }
  const VMMap* map_of(VMValue v) const { return heap_object_as<VMMap>(vm_, v); }
  const VariantObject* variant_of(VMValue v) const { return heap_object_as<VariantObject>(vm_, v); }

  // This returns a copy of the OpticKind. A missing object, or an object of another type, becomes
  // a type error carrying the caller's message.
  Result<OpticKind, VMError> optic_at(HeapKey key, std::string_view message) const {
    const HeapObject* object = vm_.heap().get(key);
    const auto* kind = object ? std::get_if<OpticKind>(object) : nullptr;
    if (!kind) return type_error(std::string(message));
    return *kind;
  }

  // Key optics refer to their key through a KeyBox object, and this unwraps the boxed value.
  Result<VMValue, VMError> key_in(HeapKey box) const {
    const HeapObject* object = vm_.heap().get(box);
    const auto* key = object ? std::get_if<KeyBox>(object) : nullptr;
    if (!key) return type_error("expected a key box");
    return key->value;
  }

  // The kinds of an optic with nested compositions spliced in.
  Result<Unit, VMError> splice_into(const OpticKind& kind, Kinds& out) const {
    // The recursion depth follows the nesting of compositions, which is why this method is guarded
    // too.
    if (!StackGuard::has_room()) return too_deep();
    const auto* composed = kind_as<OpticKind::Composed>(kind);
    // A kind that is not a composition is appended as it is. A composition's parts are expanded in
    // order, so compose(a, compose(b, c)) yields [a, b, c].
    if (!composed) {
      out.push_back(kind);
      return Unit{};
    }
    for (const HeapKey part : composed->parts) {
      QV_ASSIGN_OR_RETURN(const OpticKind step, optic_at(part, "compose requires optics"));
      QV_TRY(splice_into(step, out));
    }
    return Unit{};
  }
  Result<Kinds, VMError> splice(const OpticKind& kind) const {
    Kinds kinds;
    QV_TRY(splice_into(kind, kinds));
    return kinds;
  }
  Result<Kinds, VMError> inner_kinds(HeapKey inner) const {
    QV_ASSIGN_OR_RETURN(const OpticKind kind, optic_at(inner, "first requires an optic"));
    return splice(kind);
  }

  // Only keywords name variant fields. The position comes from the type registry for this type and
  // variant, and it is checked against the fields the object actually holds.
  std::optional<uint8_t> field(const VariantObject& variant, VMValue key) const {
    if (!key.is_keyword()) return std::nullopt;
    const auto at =
        vm_.types().field_position({variant.type_id(), variant.variant_index()}, key.name_key());
    if (!at || *at >= variant.fields.size()) return std::nullopt;
    return at;
  }

  // The entry of a map, or the field of a variant a keyword names.
  std::optional<VMValue> entry(VMValue target, VMValue key) {
    // The result is nullopt when the target is neither a map nor a variant, or when the key or
    // field is absent. This distinguishes "absent" from "present and nil", and leading_key_applies
    // relies on that difference.
    if (const VMMap* map = map_of(target)) return vm_.heap().map_get(*map, key);
    if (const VariantObject* variant = variant_of(target)) {
      if (const auto at = field(*variant, key)) return variant->fields[*at];
    }
    return std::nullopt;
  }

  // The variant is copied, one field is replaced and the copy is interned; the original object is
  // left untouched.
  VMValue with_field(const VariantObject& variant, size_t at, VMValue value) {
    VariantObject copy = variant;
    copy.fields[at] = value;
    return VMValue::heap(vm_.heap().intern_variant(std::move(copy)));
  }

  Result<VMValue, VMError> call(HeapKey function, std::initializer_list<VMValue> args) {
    return call_value(VMValue::heap(function), args);
  }
  Result<VMValue, VMError> call_value(VMValue function, std::initializer_list<VMValue> args) {
    // The arguments are copied into a vector that stays alive for the whole apply call.
    const std::vector<VMValue> values(args);
    return vm_.apply(function, values);
  }

  // --- Tests of Filtered, When, NotKey and KeyCompare -------------------------

  static bool is_test(const OpticKind& kind) {
    // These four kinds focus on the target itself, or on nothing, according to a test.
    return kind_as<OpticKind::Filtered>(kind) || kind_as<OpticKind::When>(kind) ||
           kind_as<OpticKind::NotKey>(kind) || kind_as<OpticKind::KeyCompare>(kind);
  }

  // Whether the value passes the kind's test, as reading decides it.
  Result<bool, VMError> test(const OpticKind& kind, VMValue t) {
    if (const auto* filtered = kind_as<OpticKind::Filtered>(kind))
      return holds(filtered->predicate, t);
    if (const auto* when = kind_as<OpticKind::When>(kind)) return holds(when->predicate, t);
    // A target that is not a map or variant passes. A map or variant passes when the key is
    // missing or its value is falsy.
    if (const auto* not_key = kind_as<OpticKind::NotKey>(kind)) {
      QV_ASSIGN_OR_RETURN(const VMValue key, key_in(not_key->key));
      if (!map_of(t) && !variant_of(t)) return true;
      return !entry(t, key).value_or(VMValue::nil()).is_truthy();
    }
    // This line is reached only after is_test has held, so the only test kind left is KeyCompare.
    const auto& compare = std::get<OpticKind::KeyCompare>(kind.kind);
    QV_ASSIGN_OR_RETURN(const VMValue key, key_in(compare.key));
    // A missing entry is compared as nil.
    return compares(compare, entry(t, key).value_or(VMValue::nil()));
  }

  // A predicate: a boxed native is called, a boxed keyword looks the field
  // or entry up, any other box fails; any other object is called.
  Result<bool, VMError> holds(HeapKey predicate, VMValue t) {
    const HeapObject* object = vm_.heap().get(predicate);
    if (const auto* box = object ? std::get_if<KeyBox>(object) : nullptr) {
      // A boxed keyword acts as a field or entry lookup: its truthiness decides the test, and
      // nothing is called.
      if (box->value.is_keyword()) return entry(t, box->value).value_or(VMValue::nil()).is_truthy();
      if (!box->value.is_native()) return false;
      QV_ASSIGN_OR_RETURN(const VMValue result, call_value(box->value, {t}));
      return result.is_truthy();
    }
    // Any heap object that is not a box is applied to the target through the VM.
    QV_ASSIGN_OR_RETURN(const VMValue result, call(predicate, {t}));
    return result.is_truthy();
  }

  Result<bool, VMError> compares(const OpticKind::KeyCompare& compare, VMValue found) const {
    using Op = OpticKind::Compare;
    // Equal and NotEqual use the VM's value equality, so they work on values of any type.
    if (compare.op == Op::Equal || compare.op == Op::NotEqual) {
      QV_ASSIGN_OR_RETURN(const bool equal, vm_.values_equal(found, compare.literal));
      return equal == (compare.op == Op::Equal);
    }
    // Ordering tests convert Int and Float to double. For example, a found value of 3 against a
    // literal of 2.5 with Greater gives true.
    const auto number = [](VMValue v) -> std::optional<double> {
      if (v.is_int()) return static_cast<double>(v.as_int());
      if (v.is_float()) return v.as_float();
      return std::nullopt;
    };
    const auto a = number(found);
    const auto b = number(compare.literal);
    // When either side is not an Int or Float, an ordering test simply fails rather than raising
    // an error.
    if (!a || !b) return false;
    switch (compare.op) {
      case Op::Greater:
        return *a > *b;
      case Op::Less:
        return *a < *b;
      case Op::GreaterEqual:
        return *a >= *b;
      // Every op not matched above is tested as less-or-equal.
      default:
        return *a <= *b;
    }
  }

  // --- Reading helpers ----------------------------------------------------------

  // The first focus of Slice, Each, Vals, Keys and Deep.
  Result<VMValue, VMError> first_of_traversal(const OpticKind& kind, VMValue t) {
    // Deep's first focus is the node itself.
    if (kind_as<OpticKind::Deep>(kind)) return t;
    if (kind_as<OpticKind::Each>(kind)) {
      if (t.is_nil()) return VMValue::nil();
      if (const SeqData* seq = seq_of(t)) {
        return seq->items.size() ? seq->items.nth(0) : VMValue::nil();
      }
      const VMSet* set = heap_object_as<VMSet>(vm_, t);
      if (!set) return type_error("each requires a sequence or set");
      // For a set, the first focus is the first member in iteration order; an empty set gives nil.
      return set->begin() != set->end() ? *set->begin() : VMValue::nil();
    }
    if (const auto* slice = kind_as<OpticKind::Slice>(kind)) {
      if (t.is_nil()) return VMValue::nil();
      const SeqData* seq = seq_of(t);
      if (!seq) return type_error("slice requires a sequence");
      const auto [start, end] = slice_range(*slice, seq->items.size());
      return start < end ? seq->items.nth(start) : VMValue::nil();
    }
    // Only Vals or Keys can reach this point. An empty map gives nil, and a nil target is a type
    // error.
    const bool values = kind_as<OpticKind::Vals>(kind);
    const VMMap* map = map_of(t);
    if (!map) return type_error(values ? "vals requires a map" : "keys requires a map");
    if (map->begin() == map->end()) return VMValue::nil();
    return values ? map->begin()->second : map->begin()->first;
  }

  // Depth first: each element, value or field followed by its own walk.
  Result<Unit, VMError> walk(VMValue t, Foci& out) {
    if (!StackGuard::has_room()) return too_deep();
    // Each child is pushed before its own descendants, giving pre-order. For [1 [2]], after the
    // root this yields 1, [2], 2.
    for (const VMValue child : children(t, true)) {
      out.push_back(child);
      QV_TRY(walk(child, out));
    }
    return Unit{};
  }

  // The children Deep visits: list and vector elements, map values (keys
  // are not visited), variant fields, and set members when `sets`.
  Foci children(VMValue t, bool sets) {
    // Lists and vectors give their elements in order.
    if (const SeqData* seq = seq_of(t)) return Foci(seq->items.begin(), seq->items.end());
    Foci out;
    if (const VMMap* map = map_of(t)) {
      // Map values are taken in the map's iteration order; keys are skipped.
      for (const auto& [key, value] : *map) out.push_back(value);
    } else if (const VariantObject* variant = variant_of(t)) {
      out = variant->fields;
    } else if (const VMSet* set = heap_object_as<VMSet>(vm_, t); set && sets) {
      out.assign(set->begin(), set->end());
    }
    return out;
  }

  // The node with its children (as `children` without sets) replaced.
  VMValue with_children(VMValue t, const Foci& replaced) {
    // The replaced list must match children(t, false) in count and order, which every caller
    // ensures by building it from that list.
    if (const SeqData* seq = seq_of(t)) {
      return make_seq(vm_, PVector<VMValue>::from_range(replaced.begin(), replaced.end()),
                      seq->is_vector);
    }
    if (const VMMap* map = map_of(t)) {
      VMMap rebuilt = *map;
      size_t i = 0;
      // The map is iterated again in the same order that children used, so the i-th replacement
      // goes back to the i-th key; the keys themselves are unchanged.
      for (const auto& [key, value] : *map) rebuilt = std::move(rebuilt).insert(key, replaced[i++]);
      return make_map(vm_, std::move(rebuilt));
    }
    if (const VariantObject* variant = variant_of(t)) {
      VariantObject copy = *variant;
      copy.fields = replaced;
      return VMValue::heap(vm_.heap().intern_variant(std::move(copy)));
    }
    // Sets and scalars are returned unchanged.
    return t;
  }

  // The flat map of a composition; past a Deep part a node where the rest
  // raises a type error contributes nothing.
  Result<Unit, VMError> view_all_composed(const OpticKind::Composed& composed, VMValue t,
                                          Foci& out) {
    // Each pending value carries whether a Deep part has already been passed on the way to it.
    std::vector<std::pair<VMValue, bool>> current{{t, false}};
    for (const HeapKey part : composed.parts) {
      QV_ASSIGN_OR_RETURN(const OpticKind step, optic_at(part, "compose requires optics"));
      const bool deep = kind_as<OpticKind::Deep>(step);
      std::vector<std::pair<VMValue, bool>> next;
      for (const auto& [value, under_deep] : current) {
        Foci foci;
        auto collected = view_all(step, value, foci);
        if (!collected) {
          // Under Deep, a value whose step raises a type error is dropped, while its siblings
          // still contribute.
          if (under_deep && is_type_error(collected.error())) continue;
          return collected;
        }
        // The flag is inherited, and it is also set on the foci of the Deep step itself.
        for (const VMValue focus : foci) next.emplace_back(focus, under_deep || deep);
      }
      // All foci of one part are gathered before the next part runs, so the result is ordered part
      // by part, following the foci of the earlier parts.
      current = std::move(next);
    }
    for (const auto& [value, under_deep] : current) out.push_back(value);
    return Unit{};
  }

  // The first non-nil focus of a sequence of kinds.
  Result<VMValue, VMError> view_first(KindSpan kinds, VMValue t) {
    if (!StackGuard::has_room()) return too_deep();
    // An empty list of kinds focuses on the target itself.
    if (kinds.empty()) return t;
    // A single kind is read with view; for a traversal, view gives the first focus.
    if (kinds.size() == 1) return view(kinds[0], t);
    const OpticKind& head = kinds[0];
    const KindSpan rest = kinds.subspan(1);
    // Each tries the elements in order and returns the first non-nil result of the rest. A target
    // that is not a sequence, such as a set or nil, finds nothing instead of failing.
    if (kind_as<OpticKind::Each>(head)) {
      const SeqData* seq = seq_of(t);
      if (!seq) return VMValue::nil();
      for (const VMValue element : seq->items) {
        QV_ASSIGN_OR_RETURN(const VMValue found, view_first(rest, element));
        if (!found.is_nil()) return found;
      }
      return VMValue::nil();
    }
    if (kind_as<OpticKind::Deep>(head)) return search_deep(rest, t);
    QV_ASSIGN_OR_RETURN(const VMValue focus, view(head, t));
    // A nil focus ends the search along this path.
    if (focus.is_nil()) return VMValue::nil();
    return view_first(rest, focus);
  }

  // The node itself, then its children in order (sets not entered).
  Result<VMValue, VMError> search_deep(KindSpan rest, VMValue node) {
    if (!StackGuard::has_room()) return too_deep();
    auto found = view_first(rest, node);
    // A type error from the rest means it does not apply at this node, so the search moves on into
    // the children; any other error ends the search.
    if (!found && !is_type_error(found.error())) return found;
    if (found && !found->is_nil()) return found;
    // The children are searched depth first and in order, with sets not entered, and the first
    // non-nil focus wins.
    for (const VMValue child : children(node, false)) {
      QV_ASSIGN_OR_RETURN(const VMValue inner, search_deep(rest, child));
      if (!inner.is_nil()) return inner;
    }
    return VMValue::nil();
  }

  // --- Writing helpers ----------------------------------------------------------

  // One write step for every kind but Composed and First (and Deep in a
  // composition, which over_kinds handles).
  Result<VMValue, VMError> rebuild(const OpticKind& kind, Style style, const Rewrite& f,
                                   VMValue t) {
    if (!StackGuard::has_room()) return too_deep();
    const bool composed = style == Style::Composed;
    if (const auto* key_optic = kind_as<OpticKind::Key>(kind)) {
      QV_ASSIGN_OR_RETURN(const VMValue key, key_in(key_optic->key));
      const char* message =
          composed ? "key requires map or variant" : "key optic requires a map or variant";
      // In composed style, a nil target is an error. In Over and Set style, nil acts as an empty
      // map, so sett of key :a with 1 on nil gives {:a 1}.
      if (t.is_nil() && composed) return type_error(message);
      const VMMap* map = t.is_nil() ? &empty_map_ : map_of(t);
      if (map) {
        // When the key is absent, f receives nil, and the entry is then inserted.
        QV_ASSIGN_OR_RETURN(const VMValue value,
                            f(vm_.heap().map_get(*map, key).value_or(VMValue::nil())));
        return make_map(vm_, vm_.heap().map_insert(*map, key, value));
      }
      const VariantObject* variant = variant_of(t);
      if (!variant) return type_error(message);
      const auto at = field(*variant, key);
      // A variant without that field is returned unchanged, and f is never called.
      if (!at) return t;
      QV_ASSIGN_OR_RETURN(const VMValue value, f(variant->fields[*at]));
      return with_field(*variant_of(t), *at, value);
    }
    if (const auto* index = kind_as<OpticKind::Index>(kind)) {
      const SeqData* seq = seq_of(t);
      // Unlike Key, Index does not accept nil: writing through an index needs an existing
      // sequence.
      if (!seq) {
        return type_error(composed ? "index requires sequence" : "index optic requires a sequence");
      }
      const auto at = index_position(index->index, seq->items.size());
      // An index outside the sequence leaves the target unchanged, and f is never called.
      if (!at) return t;
      const bool is_vector = seq->is_vector;
      PVector<VMValue> items = seq->items;
      QV_ASSIGN_OR_RETURN(const VMValue value, f(items.nth(*at)));
      return make_seq(vm_, std::move(items).assoc(*at, value), is_vector);
    }
    if (const auto* slice = kind_as<OpticKind::Slice>(kind)) {
      const SeqData* seq = seq_of(t);
      if (!seq) return type_error("slice optic requires a sequence");
      const auto [start, end] = slice_range(*slice, seq->items.size());
      return rewrite_elements(*seq, start, end, f);
    }
    if (kind_as<OpticKind::Each>(kind)) {
      if (const SeqData* seq = seq_of(t)) return rewrite_elements(*seq, 0, seq->items.size(), f);
      const VMSet* set = heap_object_as<VMSet>(vm_, t);
      // Sets are rewritten only in Over style. Each result is canonicalized as a set key, so equal
      // results merge: over each with a constant 0 on #{1 2} gives #{0}.
      if (set && style == Style::Over) {
        // The members are copied out before any call to f.
        const Foci members(set->begin(), set->end());
        VMSet rebuilt;
        for (const VMValue member : members) {
          QV_ASSIGN_OR_RETURN(const VMValue value, f(member));
          rebuilt = std::move(rebuilt).insert(vm_.canonicalize_key(value));
        }
        return make_set(vm_, std::move(rebuilt));
      }
      // In Set and composed style a set is refused, and the message depends on the style.
      switch (style) {
        case Style::Over:
          return type_error("each optic requires a sequence or set");
        case Style::Set:
          return type_error("each optic requires a sequence");
        case Style::Composed:
          return type_error("each requires sequence");
      }
    }
    if (kind_as<OpticKind::Vals>(kind)) {
      const VMMap* map = map_of(t);
      if (!map) return type_error(composed ? "vals requires map" : "vals optic requires a map");
      // The copy keeps every key in place, and each key is reinserted with its rewritten value.
      VMMap rebuilt = *map;
      for (const auto& [key, value] : *map) {
        QV_ASSIGN_OR_RETURN(const VMValue replaced, f(value));
        rebuilt = std::move(rebuilt).insert(key, replaced);
      }
      return make_map(vm_, std::move(rebuilt));
    }
    if (kind_as<OpticKind::Keys>(kind)) {
      // Keys cannot be set, because a constant would give every entry the same key.
      if (style == Style::Set) return type_error("set not supported for keys optic");
      const VMMap* map = map_of(t);
      if (!map) return type_error("keys optic requires a map");
      const VMMap entries = *map;
      // The map is rebuilt from empty, so new keys that collide leave only one entry.
      VMMap rebuilt;
      for (const auto& [key, value] : entries) {
        QV_ASSIGN_OR_RETURN(const VMValue replaced, f(key));
        rebuilt = vm_.heap().map_insert(rebuilt, replaced, value);
      }
      return make_map(vm_, std::move(rebuilt));
    }
    if (kind_as<OpticKind::Deep>(kind)) {
      // In Over or composed style, Deep rewrites the node first and then the children of the
      // rewritten node, recursively.
      if (style != Style::Set) return over_deep({}, f, t);
      // In Set style, a value that is not a sequence or map is replaced whole. Otherwise only one
      // level of children is replaced: sett of deep with 0 on [1 [2]] gives [0 0].
      if (!seq_of(t) && !map_of(t)) return f(t);
      const Foci shallow = children(t, false);
      Foci replaced;
      for (const VMValue child : shallow) {
        QV_ASSIGN_OR_RETURN(const VMValue value, f(child));
        replaced.push_back(value);
      }
      return with_children(t, replaced);
    }
    // A nil target is returned as it is, and f is never called.
    if (kind_as<OpticKind::Some>(kind)) return t.is_nil() ? t : f(t);
    if (const auto* lens = kind_as<OpticKind::Lens>(kind)) {
      VMValue value;
      // Set style skips the getter, since its rewrite ignores the old focus. Over reads through
      // the getter, rewrites the focus and writes it back with the setter.
      if (style == Style::Set) {
        QV_ASSIGN_OR_RETURN(value, f(t));
      } else {
        QV_ASSIGN_OR_RETURN(const VMValue focus, call(lens->getter, {t}));
        QV_ASSIGN_OR_RETURN(value, f(focus));
      }
      // The setter receives the target and the new focus, and its result is what the write
      // returns.
      return call(lens->setter, {t, value});
    }
    // Only test kinds remain here. A passing target is rewritten as a whole, and a failing one is
    // returned unchanged.
    QV_ASSIGN_OR_RETURN(const bool passes, test(kind, t));
    return passes ? f(t) : t;
  }

  // The elements start..end of a list or vector replaced by f of each.
  Result<VMValue, VMError> rewrite_elements(const SeqData& seq, size_t start, size_t end,
                                            const Rewrite& f) {
    // f runs in index order over start..end. The flavor of the sequence is captured before any
    // call to f.
    const bool is_vector = seq.is_vector;
    PVector<VMValue> items = seq.items;
    for (size_t i = start; i < end; ++i) {
      QV_ASSIGN_OR_RETURN(const VMValue value, f(items.nth(i)));
      items = std::move(items).assoc(i, value);
    }
    return make_seq(vm_, std::move(items), is_vector);
  }

  // over along a spliced sequence of kinds.
  Result<VMValue, VMError> over_kinds(KindSpan kinds, const Rewrite& f, VMValue t) {
    if (!StackGuard::has_room()) return too_deep();
    // An empty list of kinds rewrites the target itself.
    if (kinds.empty()) return f(t);
    // A single kind goes through over, with its fuller messages and the nil-as-map rule for keys.
    if (kinds.size() == 1) return over(kinds[0], f, t);
    if (kind_as<OpticKind::Some>(kinds[0])) {
      // A Some part focuses on a non-nil value itself.
      return t.is_nil() ? t : over_kinds(kinds.subspan(1), f, t);
    }
    const OpticKind& head = kinds[0];
    const KindSpan rest = kinds.subspan(1);
    if (kind_as<OpticKind::Deep>(head)) return over_deep(rest, f, t);
    if (const auto* first = kind_as<OpticKind::First>(head)) {
      // The inner kinds of First and the rest of the composition form a single search. Only the
      // first focus at which the whole remainder applies is rewritten.
      QV_ASSIGN_OR_RETURN(Kinds combined, inner_kinds(first->inner));
      combined.insert(combined.end(), rest.begin(), rest.end());
      QV_ASSIGN_OR_RETURN(const Found found, over_first(combined, f, t, false));
      return found.first;
    }
    // This rewrite captures rest and f by reference and is used only during this call.
    const Rewrite on_rest = [&](VMValue focus) { return over_kinds(rest, f, focus); };
    // Composed style means that a key applied to a nil target raises a type error, instead of
    // creating a map.
    return rebuild(head, Style::Composed, on_rest, t);
  }

  // Deep followed by `rest`: the rest applied at the node where it applies,
  // then the same step at each child of the result.
  Result<VMValue, VMError> over_deep(KindSpan rest, const Rewrite& f, VMValue node) {
    if (!StackGuard::has_room()) return too_deep();
    VMValue updated = node;
    if (rest.empty()) {
      // With nothing after Deep, f is applied to every node in pre-order.
      QV_ASSIGN_OR_RETURN(updated, f(node));
    } else {
      // A rest led by a key is skipped at any node lacking that key, so deep followed by key :a
      // does not add :a to every map.
      QV_ASSIGN_OR_RETURN(const bool applies, leading_key_applies(rest, node));
      if (applies) {
        auto result = over_kinds(rest, f, node);
        if (result) {
          updated = *result;
        } else if (!is_type_error(result.error())) {
          return result;
        }
      }
    }
    // The children are taken from the updated node, so children introduced by the rewrite are
    // visited as well.
    const Foci before = children(updated, false);
    if (before.empty()) return updated;
    Foci after;
    after.reserve(before.size());
    for (const VMValue child : before) {
      QV_ASSIGN_OR_RETURN(const VMValue rebuilt, over_deep(rest, f, child));
      after.push_back(rebuilt);
    }
    return with_children(updated, after);
  }

  // Under Deep, a rest led by a key applies only to maps holding the key
  // and variants with that field.
  Result<bool, VMError> leading_key_applies(KindSpan rest, VMValue node) {
    // The check is has_value, so a key that is present with nil counts as applying, and a target
    // that is neither a map nor a variant never applies.
    const auto* key_optic = kind_as<OpticKind::Key>(rest[0]);
    if (!key_optic) return true;
    QV_ASSIGN_OR_RETURN(const VMValue key, key_in(key_optic->key));
    return entry(node, key).has_value();
  }

  // sett along a spliced sequence of kinds: a traversal head writes the
  // rest at each of its foci; any other head reads its focus, writes the
  // rest into it and writes it back.
  Result<VMValue, VMError> set_kinds(KindSpan kinds, VMValue value, VMValue t) {
    if (!StackGuard::has_room()) return too_deep();
    // An empty list of kinds replaces the target with the value.
    if (kinds.empty()) return value;
    if (kinds.size() == 1) return set(kinds[0], value, t);
    const OpticKind& head = kinds[0];
    const KindSpan rest = kinds.subspan(1);
    // Under Deep, the rest is set at every node where it applies, just as in over with a constant
    // rewrite.
    if (kind_as<OpticKind::Deep>(head)) {
      return over_deep(
          rest, [value](VMValue) -> Result<VMValue, VMError> { return value; }, t);
    }
    const Rewrite on_rest = [&](VMValue focus) { return set_kinds(rest, value, focus); };
    // Each, Slice and Vals set the rest inside every one of their foci.
    if (kind_as<OpticKind::Each>(head) || kind_as<OpticKind::Slice>(head) ||
        kind_as<OpticKind::Vals>(head)) {
      return rebuild(head, Style::Composed, on_rest, t);
    }
    // For any other head the focus is read, the rest is set inside it and the result is written
    // back. For example, setting key :a then key :b to 1 on {}: the focus of :a is nil, setting :b
    // on nil gives {:b 1}, and the final result is {:a {:b 1}}.
    QV_ASSIGN_OR_RETURN(const VMValue inner, view(head, t));
    QV_ASSIGN_OR_RETURN(const VMValue rebuilt, on_rest(inner));
    return set(head, rebuilt, t);
  }

  // The first focus of a sequence of kinds rewritten, and only the path to
  // it rebuilt.
  Result<Found, VMError> over_first(KindSpan kinds, const Rewrite& f, VMValue t, bool setting) {
    if (!StackGuard::has_room()) return too_deep();
    // An empty list of kinds has no focus to find, so the target comes back unchanged.
    if (kinds.empty()) return Found{t, false};
    if (kinds.size() == 1) return over_first_one(kinds[0], f, t, setting);
    const OpticKind& head = kinds[0];
    const KindSpan rest = kinds.subspan(1);
    const auto on_rest = [&](VMValue focus) { return over_first(rest, f, focus, setting); };
    // Only sequences are searched here. A set or nil head target finds nothing and raises no
    // error.
    if (kind_as<OpticKind::Each>(head) || kind_as<OpticKind::Slice>(head)) {
      const SeqData* seq = seq_of(t);
      if (!seq) return Found{t, false};
      size_t start = 0, end = seq->items.size();
      if (const auto* slice = kind_as<OpticKind::Slice>(head)) {
        std::tie(start, end) = slice_range(*slice, end);
      }
      // The sequence is copied before on_rest runs user code, and the rebuilt copy comes from this
      // copy.
      const SeqData original = *seq;
      for (size_t i = start; i < end; ++i) {
        QV_ASSIGN_OR_RETURN(const Found found, on_rest(original.items.nth(i)));
        // Only the first element where the rest finds a focus is replaced; the elements after it
        // are never visited.
        if (found.second) {
          return Found{make_seq(vm_, original.items.assoc(i, found.first), original.is_vector),
                       true};
        }
      }
      return Found{t, false};
    }
    if (kind_as<OpticKind::Vals>(head)) {
      const VMMap* map = map_of(t);
      if (!map) return Found{t, false};
      const VMMap original = *map;
      for (const auto& [key, value] : original) {
        QV_ASSIGN_OR_RETURN(const Found found, on_rest(value));
        if (found.second) return Found{make_map(vm_, original.insert(key, found.first)), true};
      }
      return Found{t, false};
    }
    if (kind_as<OpticKind::Deep>(head)) return over_first_deep(rest, f, t, setting);
    // A passing test hands the target itself to the rest; a failing one finds nothing.
    if (is_test(head)) {
      QV_ASSIGN_OR_RETURN(const bool passes, test(head, t));
      return passes ? on_rest(t) : Result<Found, VMError>(Found{t, false});
    }
    // A key or index hands even a nil focus on; other heads stop at nil.
    QV_ASSIGN_OR_RETURN(const VMValue focus, view(head, t));
    const bool hands_nil_on = kind_as<OpticKind::Key>(head) || kind_as<OpticKind::Index>(head);
    if (focus.is_nil() && !hands_nil_on) return Found{t, false};
    QV_ASSIGN_OR_RETURN(const Found found, on_rest(focus));
    // When the rest finds nothing, the target is returned unchanged and is never written back.
    if (!found.second) return Found{t, false};
    // The rewritten focus is written back through the head, so only the path to the focus is
    // rebuilt.
    QV_ASSIGN_OR_RETURN(const VMValue rebuilt, set(head, found.first, t));
    return Found{rebuilt, true};
  }

  // Deep followed by `rest`: the node itself, then its children in order;
  // any failure ends the search.
  Result<Found, VMError> over_first_deep(KindSpan rest, const Rewrite& f, VMValue node,
                                         bool setting) {
    if (!StackGuard::has_room()) return too_deep();
    // This is pre-order: the node is tried before its children, but only when a leading key is
    // present.
    QV_ASSIGN_OR_RETURN(const bool applies, leading_key_applies(rest, node));
    if (applies) {
      QV_ASSIGN_OR_RETURN(const Found here, over_first(rest, f, node, setting));
      if (here.second) return here;
    }
    Foci nodes = children(node, false);
    for (size_t i = 0; i < nodes.size(); ++i) {
      QV_ASSIGN_OR_RETURN(const Found below, over_first_deep(rest, f, nodes[i], setting));
      if (!below.second) continue;
      // Only the path to the first node where the rest finds a focus is rebuilt; later siblings
      // are not visited.
      nodes[i] = below.first;
      return Found{with_children(node, nodes), true};
    }
    return Found{node, false};
  }

  Result<Found, VMError> over_first_one(const OpticKind& kind, const Rewrite& f, VMValue t,
                                        bool setting) {
    // Deep alone takes the node itself as its first focus, so it always succeeds.
    if (kind_as<OpticKind::Deep>(kind)) {
      QV_ASSIGN_OR_RETURN(const VMValue value, f(t));
      return Found{value, true};
    }
    if (kind_as<OpticKind::Each>(kind) || kind_as<OpticKind::Slice>(kind)) {
      if (t.is_nil()) return Found{t, false};
      const SeqData* seq = seq_of(t);
      if (!seq) {
        return type_error(kind_as<OpticKind::Each>(kind) ? "each requires a sequence or set"
                                                         : "slice requires a sequence");
      }
      size_t start = 0, end = seq->items.size();
      if (const auto* slice = kind_as<OpticKind::Slice>(kind)) {
        std::tie(start, end) = slice_range(*slice, end);
      }
      // An empty range finds nothing.
      if (start >= end) return Found{t, false};
      const SeqData original = *seq;
      QV_ASSIGN_OR_RETURN(const VMValue value, f(original.items.nth(start)));
      return Found{make_seq(vm_, original.items.assoc(start, value), original.is_vector), true};
    }
    if (kind_as<OpticKind::Vals>(kind) || kind_as<OpticKind::Keys>(kind)) {
      const bool values = kind_as<OpticKind::Vals>(kind);
      // In a sett, a Keys optic is refused even when it is used through First.
      if (!values && setting) return type_error("set not supported for keys optic");
      const VMMap* map = map_of(t);
      if (!map) return type_error(values ? "vals requires a map" : "keys requires a map");
      if (map->begin() == map->end()) return Found{t, false};
      const VMMap original = *map;
      // The first entry in the map's iteration order is the one rewritten.
      const auto [key, value] = *original.begin();
      QV_ASSIGN_OR_RETURN(const VMValue replaced, f(values ? value : key));
      if (values) return Found{make_map(vm_, original.insert(key, replaced)), true};
      // The old key is erased and the value is reinserted under the rewritten key.
      return Found{make_map(vm_, vm_.heap().map_insert(original.erase(key), replaced, value)),
                   true};
    }
    QV_ASSIGN_OR_RETURN(const VMValue focus, view(kind, t));
    // A nil focus counts as not found, so a key whose value is nil is left unwritten.
    if (focus.is_nil()) return Found{t, false};
    QV_ASSIGN_OR_RETURN(const VMValue value, f(focus));
    QV_ASSIGN_OR_RETURN(const VMValue rebuilt, set(kind, value, t));
    return Found{rebuilt, true};
  }

  // The VM is borrowed for the lifetime of this object, which never outlives one native call.
  VM& vm_;
  // This stands in for a nil target when a key is written in Over or Set style.
  const VMMap empty_map_;
};

}  // namespace

NativeResult native_view(VM& vm, Args args) {
  const VMValue target = args[1];
  // The optic is args[0] and the target args[1]; get_optic turns the optic value into its kind or
  // reports an error.
  QV_ASSIGN_OR_RETURN(const OpticKind kind, get_optic(vm, args[0]));
  return Optics(vm).view(kind, target);
}

NativeResult native_view_all(VM& vm, Args args) {
  const VMValue target = args[1];
  QV_ASSIGN_OR_RETURN(const OpticKind kind, get_optic(vm, args[0]));
  Foci foci;
  QV_TRY(Optics(vm).view_all(kind, target, foci));
  // The foci are returned as a vector, in traversal order.
  return make_seq(vm, PVector<VMValue>::from_range(foci.begin(), foci.end()), true);
}

NativeResult native_over(VM& vm, Args args) {
  // Copied: calls into the language may move the stack `args` points into.
  const VMValue function = args[1];
  const VMValue target = args[2];
  QV_ASSIGN_OR_RETURN(const OpticKind kind, get_optic(vm, args[0]));
  // The function is captured by value, and each focus is passed as a one-element argument span.
  const Rewrite apply = [&vm, function](VMValue focus) {
    return vm.apply(function, std::span<const VMValue>(&focus, 1));
  };
  return Optics(vm).over(kind, apply, target);
}

NativeResult native_sett(VM& vm, Args args) {
  const VMValue value = args[1];
  const VMValue target = args[2];
  // The optic is args[0], the value args[1] and the target args[2].
  QV_ASSIGN_OR_RETURN(const OpticKind kind, get_optic(vm, args[0]));
  return Optics(vm).set(kind, value, target);
}

}  // namespace quorvel
