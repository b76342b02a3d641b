// Optic values: conversion, the constructor natives and composition. Every
// constructor allocates new objects; composition nests, it never flattens.
#include <algorithm>
#include <utility>
#include <vector>

#include "natives/args.h"
#include "natives/optics.h"

namespace quorvel {

namespace {

// Wraps an OpticKind in a new heap object and returns it as a value. Every constructor native ends
// here, so each call gives a distinct optic object.
VMValue new_optic(VM& vm, OpticKind kind) {
  return VMValue::heap(vm.alloc(std::move(kind)));
}

// Keywords, symbols, strings and native predicates are stored in a KeyBox so that an optic can
// refer to each of them through a HeapKey.
HeapKey box(VM& vm, VMValue value) {
  return vm.alloc(KeyBox{value});
}

// Each value converted and stored in an Optic object of its own, in order.
Result<OpticKind, VMError> compose(VM& vm, std::span<const VMValue> values) {
  OpticKind::Composed composed;
  composed.parts.reserve(values.size());
  for (const VMValue& value : values) {
    // The first element that does not convert ends the composition with that element's error.
    QV_ASSIGN_OR_RETURN(OpticKind part, get_optic(vm, value));
    // A vector element becomes one composed part of its own, so [[:a :b] :c] gives two parts, the
    // first itself composed.
    composed.parts.push_back(vm.alloc(std::move(part)));
  }
  return OpticKind{std::move(composed)};
}

}  // namespace

Result<OpticKind, VMError> get_optic(VM& vm, VMValue value) {
  // Keywords and symbols become keys. An integer such as 2 becomes Index{2}.
  if (value.is_keyword() || value.is_symbol()) return OpticKind{OpticKind::Key{box(vm, value)}};
  if (value.is_int()) return OpticKind{OpticKind::Index{value.as_int()}};
  if (heap_object_as<StringObject>(vm, value)) return OpticKind{OpticKind::Key{box(vm, value)}};
  // An existing optic is returned as a copy of its kind.
  if (const auto* optic = heap_object_as<OpticKind>(vm, value)) return *optic;
  // Only vectors are composed. Any other sequence falls through to the type error.
  if (const auto* seq = heap_object_as<SeqData>(vm, value); seq && seq->is_vector) {
    // The items are copied into a std::vector so that compose can take them as a span.
    const std::vector<VMValue> items(seq->items.begin(), seq->items.end());
    return compose(vm, items);
  }
  return type_error("expected an optic");
}

NativeResult native_compose(VM& vm, Args args) {
  QV_ASSIGN_OR_RETURN(OpticKind composed, compose(vm, args));
  return new_optic(vm, std::move(composed));
}

NativeResult native_compose_backward(VM& vm, Args args) {
  // The arguments are composed in reverse order, so arguments a, b, c give the parts c, b, a.
  std::vector<VMValue> reversed(args.rbegin(), args.rend());
  QV_ASSIGN_OR_RETURN(OpticKind composed, compose(vm, reversed));
  return new_optic(vm, std::move(composed));
}

NativeResult native_idx(VM& vm, Args args) {
  if (!args[0].is_int()) return type_error("_idx requires an integer");
  return new_optic(vm, OpticKind{OpticKind::Index{args[0].as_int()}});
}

NativeResult native_slice(VM& vm, Args args) {
  const auto bound = [](VMValue v) {
    // A nil bound becomes nullopt. The checks that follow let only integers and nil reach this
    // lambda.
    return v.is_int() ? std::optional(v.as_int()) : std::nullopt;
  };
  if (!args[0].is_int() && !args[0].is_nil()) {
    return type_error("_slice start must be integer or nil");
  }
  if (!args[1].is_int() && !args[1].is_nil())
    return type_error("_slice end must be integer or nil");
  return new_optic(vm, OpticKind{OpticKind::Slice{bound(args[0]), bound(args[1])}});
}

NativeResult native_when(VM& vm, Args args) {
  const VMValue predicate = args[0];
  // Any heap value is accepted as the predicate here. A native is boxed first.
  if (predicate.is_heap()) return new_optic(vm, OpticKind{OpticKind::When{predicate.as_heap()}});
  if (predicate.is_native()) return new_optic(vm, OpticKind{OpticKind::When{box(vm, predicate)}});
  return type_error("_when requires a predicate function");
}

NativeResult native_filtered(VM& vm, Args args) {
  const VMValue predicate = args[0];
  if (predicate.is_heap()) {
    return new_optic(vm, OpticKind{OpticKind::Filtered{predicate.as_heap()}});
  }
  // Unlike _when, filtered also accepts a keyword, which is boxed like a native.
  if (predicate.is_keyword() || predicate.is_native()) {
    return new_optic(vm, OpticKind{OpticKind::Filtered{box(vm, predicate)}});
  }
  return type_error("filtered requires a predicate function or keyword");
}

NativeResult native_first_optic(VM& vm, Args args) {
  QV_ASSIGN_OR_RETURN(OpticKind inner, get_optic(vm, args[0]));
  // The inner optic gets its own heap object, and First refers to it.
  return new_optic(vm, OpticKind{OpticKind::First{vm.alloc(std::move(inner))}});
}

NativeResult native_lens(VM& vm, Args args) {
  if (!args[0].is_heap()) return type_error("lens getter must be a function");
  if (!args[1].is_heap()) return type_error("lens setter must be a function");
  return new_optic(vm, OpticKind{OpticKind::Lens{args[0].as_heap(), args[1].as_heap()}});
}

NativeResult native_is_optic(VM& vm, Args args) {
  // True only for keywords and optic objects, although get_optic also converts symbols, strings,
  // integers and vectors.
  return VMValue::boolean(args[0].is_keyword() || heap_object_as<OpticKind>(vm, args[0]));
}

}  // namespace quorvel
