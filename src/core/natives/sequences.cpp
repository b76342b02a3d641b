/*
 * Implements lookup and slicing over strings, lists, vectors, sets, maps and variants: nth, get,
 * drop, concat and vec. Strings are indexed by UTF-8 character, not by byte, and each character is
 * handed out as a new one-character string made by char_string. Lists and vectors share SeqData,
 * and the last argument of make_seq picks a vector (true) or a list (false). get delegates set
 * membership to set_has and variant fields to variant_field.
 */
#include "natives/sequences.h"

#include <algorithm>
#include <string>

#include "natives/args.h"
#include "support/utf8.h"
#include "vm/types.h"

namespace quorvel {

// Encodes the code point as UTF-8 into a new heap string; nth and drop use it to return single
// characters.
VMValue char_string(VM& vm, char32_t cp) {
  std::string text;
  utf8::append(text, cp);
  return vm.alloc_string(std::move(text));
}

// The canonical probe finds an identical member by hash; only a miss scans
// (1 matches 1.0, and equal collections that are not canonical match each
// other).
Result<bool, VMError> set_has(VM& vm, const VMSet& set, VMValue key) {
  if (set.contains(vm.canonicalize_key(key))) return true;
  for (const VMValue& member : set) {
    auto equal = vm.values_equal(member, key);
    // Stops at the first member that compares equal, or passes on the error values_equal reports;
    // a miss therefore costs one comparison per member.
    if (!equal || *equal) return equal;
  }
  return false;
}

namespace {

// Element i of a list or vector, or nothing for an index outside it.
std::optional<VMValue> element_at(const SeqData& seq, int64_t i) {
  // Negative indexes miss rather than counting from the end, so (nth [a b] -1) gives the fallback.
  if (i < 0 || static_cast<uint64_t>(i) >= seq.items.size()) return std::nullopt;
  return seq.items.nth(static_cast<size_t>(i));
}

// The field of a variant a keyword names, or nothing.
std::optional<VMValue> variant_field(VM& vm, const VariantObject& variant, VMValue key) {
  if (!key.is_keyword()) return std::nullopt;
  // The position comes from the type table by the variant's type and variant index and the
  // keyword's interned name; a position past the stored fields also misses.
  const auto at =
      vm.types().field_position({variant.type_id(), variant.variant_index()}, key.name_key());
  if (!at || *at >= variant.fields.size()) return std::nullopt;
  return variant.fields[*at];
}

}  // namespace

NativeResult native_nth(VM& vm, Args args) {
  const VMValue coll = args[0];
  const VMValue fallback = arg_or_nil(args, 2);
  // The index is read before the nil case, so a non-integer index fails even when the collection
  // is nil.
  QV_ASSIGN_OR_RETURN(const int64_t index, arg_int(args, 1, "index"));
  if (coll.is_nil()) return fallback;
  if (const auto* string = heap_object_as<StringObject>(vm, coll)) {
    if (index < 0) return fallback;
    const std::string_view text = string->text;
    // The character index becomes a byte offset: in "héllo" index 2 skips h (one byte) and é (two
    // bytes), giving byte 3 and the string "l".
    const size_t pos = utf8::byte_offset(text, static_cast<uint64_t>(index));
    if (pos >= text.size()) return fallback;
    return char_string(vm, utf8::decode(text, pos).code_point);
  }
  if (const auto* seq = heap_object_as<SeqData>(vm, coll)) {
    return element_at(*seq, index).value_or(fallback);
  }
  return type_error("nth requires a sequence");
}

NativeResult native_get(VM& vm, Args args) {
  const VMValue coll = args[0];
  const VMValue key = args[1];
  const VMValue fallback = arg_or_nil(args, 2);
  if (const auto* seq = heap_object_as<SeqData>(vm, coll)) {
    // A non-integer key on a list or vector gives the fallback instead of the type error nth would
    // raise.
    if (!key.is_int()) return fallback;
    return element_at(*seq, key.as_int()).value_or(fallback);
  }
  if (const auto* set = heap_object_as<VMSet>(vm, coll)) {
    QV_ASSIGN_OR_RETURN(const bool found, set_has(vm, *set, key));
    // Returns the key that was passed in, not the stored member, so a key matched only by equality
    // comes back as given.
    return found ? key : fallback;
  }
  if (const auto* map = heap_object_as<VMMap>(vm, coll)) {
    // Maps use only the canonical probe, with no equality scan as sets have.
    const VMValue* value = map->find(vm.canonicalize_key(key));
    return value ? *value : fallback;
  }
  if (const auto* variant = heap_object_as<VariantObject>(vm, coll)) {
    return variant_field(vm, *variant, key).value_or(fallback);
  }
  // Any other value, nil included, gives the fallback rather than an error.
  return fallback;
}

NativeResult native_drop(VM& vm, Args args) {
  if (!args[0].is_int()) return type_error("drop requires integer count");
  // A negative count drops nothing.
  const uint64_t count = static_cast<uint64_t>(std::max<int64_t>(args[0].as_int(), 0));
  const VMValue coll = args[1];
  PVector<VMValue> kept;
  if (coll.is_nil()) return make_seq(vm, std::move(kept), false);
  if (const auto* string = heap_object_as<StringObject>(vm, coll)) {
    // The text is copied before the loop allocates new strings through char_string.
    const std::string text = string->text;
    // Starts at the byte where the count-th character begins; each remaining character becomes its
    // own string in a list, so (drop 1 "abc") gives ("b" "c").
    for (size_t pos = utf8::byte_offset(text, count); pos < text.size();) {
      const utf8::Decoded ch = utf8::decode(text, pos);
      kept = std::move(kept).push_back(char_string(vm, ch.code_point));
      pos += ch.length;
    }
    return make_seq(vm, std::move(kept), false);
  }
  if (const auto* seq = heap_object_as<SeqData>(vm, coll)) {
    // A vector stays a vector and a list stays a list.
    return make_seq(vm, seq->items.drop_front(count), seq->is_vector);
  }
  return type_error("drop requires a sequence");
}

NativeResult native_concat(VM& vm, Args args) {
  PVector<VMValue> all;
  for (const VMValue& arg : args) {
    const auto items = sequence_items(vm, arg);
    if (!items) return type_error("concat requires sequences");
    // The running total is checked against the element budget before each argument is copied, so
    // an oversized result fails before its elements are pushed; each copied element is also one
    // unit of native work.
    QV_TRY(reserve_elements(vm, uint64_t{all.size()} + items->size()));
    for (const VMValue& item : *items) {
      QV_TRY(vm.native_work());
      all = std::move(all).push_back(item);
    }
  }
  // The result is always a list, even when every argument is a vector.
  return make_seq(vm, std::move(all), false);
}

NativeResult native_vec(VM& vm, Args args) {
  QV_ASSIGN_OR_RETURN(PVector<VMValue> items, arg_sequence(vm, args, 0, "vec"));
  return make_seq(vm, std::move(items), true);
}

}  // namespace quorvel
