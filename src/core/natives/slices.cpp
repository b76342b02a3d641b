/*
 * Builds new lists or vectors from integer arguments and existing sequences: take, drop-last,
 * reverse, repeat, range and subvec. Counts below zero act as zero through count_of, and every
 * range is clamped to the sequence so no index goes out of bounds. slice either shares the whole
 * PVector or copies the chosen range element by element. repeat and range, which can make many
 * elements from small arguments, reserve the element count first and charge one unit of native
 * work per element.
 */
#include "natives/slices.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "natives/args.h"

namespace quorvel {

namespace {

// Elements [start, end) of the items, sharing them all when that is the
// whole range; requires start <= end <= items.size().
PVector<VMValue> slice(const PVector<VMValue>& items, size_t start, size_t end) {
  // Returning the items themselves avoids any copy, e.g. (take 10 [1 2 3]) keeps the same three
  // items.
  if (start == 0 && end == items.size()) return items;
  PVector<VMValue> out;
  // Otherwise the range is copied one element at a time, so the cost grows with end minus start.
  for (size_t i = start; i < end; ++i) out = std::move(out).push_back(items.nth(i));
  return out;
}

// A count argument: negative counts as zero.
uint64_t count_of(int64_t n) {
  return static_cast<uint64_t>(std::max<int64_t>(n, 0));
}

}  // namespace

NativeResult native_take(VM& vm, Args args) {
  if (!args[0].is_int()) return type_error("take requires integer count");
  const VMValue coll = args[1];
  // nil gives an empty list before the sequence check runs.
  if (coll.is_nil()) return make_seq(vm, {}, false);
  const auto* seq = heap_object_as<SeqData>(vm, coll);
  if (!seq) return type_error("take requires a sequence");
  // (take 5 [1 2 3]) clamps 5 to 3 and shares the items; (take -2 [1 2 3]) clamps to 0 and gives
  // an empty result.
  const size_t end =
      static_cast<size_t>(std::min<uint64_t>(count_of(args[0].as_int()), seq->items.size()));
  // The result keeps the input's kind, list or vector.
  return make_seq(vm, slice(seq->items, 0, end), seq->is_vector);
}

NativeResult native_drop_last(VM& vm, Args args) {
  int64_t n = 1;
  VMValue coll = args[0];
  // With two arguments the count comes first, as in (drop-last 2 coll); with one the count stays
  // 1.
  if (args.size() >= 2) {
    QV_ASSIGN_OR_RETURN(n, arg_int(args, 0, "drop-last n"));
    coll = args[1];
  }
  auto items = sequence_items(vm, coll);
  if (!items) return type_error("drop-last requires a sequence");
  // A negative count, or one covering the whole sequence, gives an empty vector: (drop-last 3 [1
  // 2]) gives [].
  if (n < 0 || static_cast<uint64_t>(n) >= items->size()) return make_seq(vm, {}, true);
  PVector<VMValue> kept = std::move(*items);
  for (int64_t i = 0; i < n; ++i) kept = std::move(kept).pop_back();
  // The result is a vector even when the input was a list.
  return make_seq(vm, std::move(kept), true);
}

NativeResult native_reverse(VM& vm, Args args) {
  QV_ASSIGN_OR_RETURN(const PVector<VMValue> items, arg_sequence(vm, args, 0, "reverse"));
  PVector<VMValue> reversed;
  for (size_t i = items.size(); i > 0; --i)
    reversed = std::move(reversed).push_back(items.nth(i - 1));
  // The result is always a list.
  return make_seq(vm, std::move(reversed), false);
}

NativeResult native_repeat(VM& vm, Args args) {
  QV_ASSIGN_OR_RETURN(const int64_t n, arg_int(args, 0, "repeat n"));
  // The count is checked against the element budget before any copy is pushed.
  QV_TRY(reserve_elements(vm, count_of(n)));
  PVector<VMValue> copies;
  for (uint64_t i = count_of(n); i > 0; --i) {
    QV_TRY(vm.native_work());
    copies = std::move(copies).push_back(args[1]);
  }
  return make_seq(vm, std::move(copies), false);
}

NativeResult native_range(VM& vm, Args args) {
  // Arguments past the third are ignored; the first three must all be integers.
  const Args used = args.first(std::min<size_t>(args.size(), 3));
  for (const VMValue& arg : used) {
    if (!arg.is_int()) return type_error("range requires integer arguments");
  }
  // With one argument, (range 5) runs from 0 to 5 with step 1.
  const int64_t start = used.size() >= 2 ? used[0].as_int() : 0;
  const int64_t end = used.size() >= 2 ? used[1].as_int() : used[0].as_int();
  const int64_t step = used.size() == 3 ? used[2].as_int() : 1;
  // Positions are computed in 128 bits so that no step overflows near the
  // ends of the integer range.
  const __int128 distance = __int128{end} - start;
  // The count is the ceiling of distance/step: 0 to 10 by 3 gives (10+3-1)/3 = 4, i.e. 0 3 6 9; 10
  // to 0 by -3 gives (-10-3+1)/-3 = 4, i.e. 10 7 4 1. A zero step, a zero distance or a step
  // pointing away from end gives none.
  const uint64_t count =
      step == 0 || (distance > 0) != (step > 0) || distance == 0
          ? 0
          : static_cast<uint64_t>((distance + step + (step > 0 ? -1 : 1)) / step);
  QV_TRY(reserve_elements(vm, count));
  PVector<VMValue> items;
  for (uint64_t k = 0; k < count; ++k) {
    QV_TRY(vm.native_work());
    // Every element lies from start up to but not including end, so the 128-bit value fits back in
    // int64_t.
    items = std::move(items).push_back(
        VMValue::integer(static_cast<int64_t>(start + __int128{step} * k)));
  }
  return make_seq(vm, std::move(items), false);
}

NativeResult native_subvec(VM& vm, Args args) {
  QV_ASSIGN_OR_RETURN(const int64_t start, arg_int(args, 1, "start"));
  // Without an end, or with one past it (a negative end too), up to the end.
  int64_t end = -1;
  if (args.size() >= 3) {
    QV_ASSIGN_OR_RETURN(end, arg_int(args, 2, "end"));
  }
  QV_ASSIGN_OR_RETURN(const PVector<VMValue> items, arg_sequence(vm, args, 0, "subvec"));
  // A negative start converts to a huge unsigned value that is never below `to`, so the result is
  // empty.
  const uint64_t from = static_cast<uint64_t>(start);
  // The default -1 converts to the largest uint64_t, so it clamps to the size.
  const uint64_t to = std::min<uint64_t>(static_cast<uint64_t>(end), items.size());
  // A start at or past the end gives an empty vector, e.g. (subvec [1 2 3] 2 1).
  if (from >= to) return make_seq(vm, {}, true);
  // The result is always a vector, whatever the input's kind.
  return make_seq(vm, slice(items, static_cast<size_t>(from), static_cast<size_t>(to)), true);
}

}  // namespace quorvel
