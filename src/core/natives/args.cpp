/*
 * Extracts native arguments and builds new collections. Each argument reader goes through
 * arg_or_nil, so a missing argument behaves as nil, and a value of the wrong kind becomes a type
 * error whose message is given in the header; the make_ functions allocate their collection on the
 * machine's heap and return a reference to it.
 */
#include "natives/args.h"

#include <string>
#include <utility>

namespace quorvel {

std::optional<PVector<VMValue>> sequence_items(const VM& vm, VMValue v) {
  // Nil counts as an empty sequence; any other value that is not a live list or vector gives
  // nothing.
  if (v.is_nil()) return PVector<VMValue>();
  if (const auto* seq = heap_object_as<SeqData>(vm, v)) return seq->items;
  return std::nullopt;
}

Result<int64_t, VMError> arg_int(Args args, size_t i, std::string_view what) {
  const VMValue v = arg_or_nil(args, i);
  if (!v.is_int()) return type_error(std::string(what) + " must be integer");
  return v.as_int();
}

Result<std::string_view, VMError> arg_string(const VM& vm, Args args, size_t i) {
  const auto text = string_text(vm, arg_or_nil(args, i));
  if (!text) return type_error("expected a string");
  return *text;
}

Result<PVector<VMValue>, VMError> arg_sequence(const VM& vm, Args args, size_t i,
                                               std::string_view op) {
  auto items = sequence_items(vm, arg_or_nil(args, i));
  if (!items) return type_error(std::string(op) + " requires a sequence");
  return std::move(*items);
}

VMValue make_seq(VM& vm, PVector<VMValue> items, bool is_vector) {
  // Lists and vectors share one SeqData kind, and only the is_vector flag tells them apart.
  return VMValue::heap(vm.alloc(SeqData{std::move(items), is_vector}));
}

VMValue make_map(VM& vm, VMMap map) {
  return VMValue::heap(vm.alloc(std::move(map)));
}

VMValue make_set(VM& vm, VMSet set) {
  return VMValue::heap(vm.alloc(std::move(set)));
}

}  // namespace quorvel
