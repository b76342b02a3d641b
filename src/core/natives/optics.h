// Optics: values that name places inside data. The conversion of ordinary
// values to optics and the constructor natives (optic_values.cpp), and the
// four operations that read and rewrite through them (optic_ops.cpp).
#pragma once

#include <span>

#include "vm/native.h"
#include "vm/optic_kind.h"

namespace quorvel {

// The optic a value stands for: a keyword, symbol or string is a key, an
// integer an index, an optic itself, a vector the composition of its
// elements; anything else is the type error "expected an optic".
Result<OpticKind, VMError> get_optic(VM& vm, VMValue value);

NativeResult native_view(VM& vm, std::span<const VMValue> args);
NativeResult native_view_all(VM& vm, std::span<const VMValue> args);
NativeResult native_over(VM& vm, std::span<const VMValue> args);
NativeResult native_sett(VM& vm, std::span<const VMValue> args);
NativeResult native_compose(VM& vm, std::span<const VMValue> args);
NativeResult native_compose_backward(VM& vm, std::span<const VMValue> args);
NativeResult native_idx(VM& vm, std::span<const VMValue> args);
NativeResult native_filtered(VM& vm, std::span<const VMValue> args);
NativeResult native_slice(VM& vm, std::span<const VMValue> args);
NativeResult native_when(VM& vm, std::span<const VMValue> args);
NativeResult native_first_optic(VM& vm, std::span<const VMValue> args);
NativeResult native_lens(VM& vm, std::span<const VMValue> args);
NativeResult native_is_optic(VM& vm, std::span<const VMValue> args);

}  // namespace quorvel
