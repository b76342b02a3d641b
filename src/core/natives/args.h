// Helpers shared by the native functions: error values in the natives'
// message style, and extraction of numbers, strings, sequences and heap
// objects from arguments. Argument counts are checked by the machine before
// a native runs (NativeArity, in the native table).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "support/pvector.h"
#include "support/result.h"
#include "vm/arith.h"
#include "vm/error.h"
#include "vm/heap_object.h"
#include "vm/native.h"
#include "vm/vm.h"
#include "vm/vmvalue.h"

namespace quorvel {

using Args = std::span<const VMValue>;

// --- Errors --------------------------------------------------------------

inline Err<VMError> type_error(std::string message) {
  return make_err(VMError::type_error(std::move(message)));
}
inline Err<VMError> value_error(std::string message) {
  return make_err(VMError::value_error(std::move(message)));
}

// --- Extraction ----------------------------------------------------------

// The argument at index i, or nil when there are fewer arguments.
inline VMValue arg_or_nil(Args args, size_t i) {
  return i < args.size() ? args[i] : VMValue();
}

// A number (Int, Float or Ratio, vm/arith.h) as a double, a ratio as
// numerator / denominator; nothing for a non-number.
inline std::optional<double> number_as_double(VMValue v) {
  if (!is_number(v)) return std::nullopt;
  return number_to_double(v);
}

// The live heap object of kind T a value refers to; nullptr for any other
// value, another kind or a dead reference.
template <class T>
const T* heap_object_as(const VM& vm, VMValue v) {
  if (!v.is_heap()) return nullptr;
  const HeapObject* object = vm.heap().get(v.as_heap());
  return object ? std::get_if<T>(object) : nullptr;
}

// The text of a String argument (valid while the string lives), or nothing.
inline std::optional<std::string_view> string_text(const VM& vm, VMValue v) {
  const auto* string = heap_object_as<StringObject>(vm, v);
  if (!string) return std::nullopt;
  return std::string_view(string->text);
}

// The elements of nil (none), a list or a vector; nothing for any other
// value. The vector shares structure with the collection's.
std::optional<PVector<VMValue>> sequence_items(const VM& vm, VMValue v);

// --- Arguments with their usual error ------------------------------------
// Argument i (nil when missing) as the kind named, else the type error
// shown.

// "<what> must be integer".
Result<int64_t, VMError> arg_int(Args args, size_t i, std::string_view what);

// Refuses, with the memory limit error, a collection of `count` new values
// that the heap could not take: asked before building it.
inline Result<Unit, VMError> reserve_elements(VM& vm, uint64_t count) {
  constexpr uint64_t kBytesPerValue = sizeof(VMValue);
  if (count > UINT64_MAX / kBytesPerValue) return make_err(vm.memory_exhausted());
  return vm.reserve_memory(count * kBytesPerValue);
}
// "expected a string".
Result<std::string_view, VMError> arg_string(const VM& vm, Args args, size_t i);
// The elements of sequence_items; "<op> requires a sequence".
Result<PVector<VMValue>, VMError> arg_sequence(const VM& vm, Args args, size_t i,
                                               std::string_view op);

// A new Seq (list or vector) holding the items.
VMValue make_seq(VM& vm, PVector<VMValue> items, bool is_vector);
VMValue make_map(VM& vm, VMMap map);
VMValue make_set(VM& vm, VMSet set);

}  // namespace quorvel
