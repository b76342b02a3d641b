/*
 * Implements atoms, which are mutable cells on the VM heap, along with the type-test predicates
 * and the `type` native. The small helpers at the top resolve a value to a live heap object or to
 * its kind. Values that are not on the heap, and handles with no live object, resolve to nothing.
 * Most predicates go through first_tested, so they answer false when called with no argument. The
 * atom natives write straight into the AtomObject they find. swap! keeps collection paused while
 * it calls back, then looks the atom up again before it writes.
 */
#include "natives/atoms_predicates.h"

#include <optional>
#include <utility>
#include <vector>

#include "natives/args.h"
#include "vm/heap.h"
#include "vm/types.h"

namespace quorvel {

namespace {

// The atom object a value refers to, or nullptr.
AtomObject* atom_of(VM& vm, VMValue v) {
  // Immediate values such as nil, numbers and keywords can never be atoms. A handle with no live
  // object also yields nullptr, and so does a live object of another kind.
  if (!v.is_heap()) return nullptr;
  HeapObject* object = vm.heap().get_mut(v.as_heap());
  return object ? std::get_if<AtomObject>(object) : nullptr;
}

// The kind of the live object a value refers to.
std::optional<HeapKind> heap_kind(const VM& vm, VMValue v) {
  // An empty result covers both immediates and dead handles, so is_kind answers false for them
  // whatever kind is asked.
  if (!v.is_heap()) return std::nullopt;
  const HeapObject* object = vm.heap().get(v.as_heap());
  return object ? std::optional<HeapKind>(kind_of(*object)) : std::nullopt;
}

bool is_kind(const VM& vm, VMValue v, HeapKind kind) {
  // An empty optional compared with a kind is always unequal.
  return heap_kind(vm, v) == kind;
}

// A list or vector by its flag.
bool is_seq_with_flag(const VM& vm, VMValue v, bool is_vector) {
  // Example: a vector has is_vector true, so it passes vector? and fails list?.
  const auto* seq = heap_object_as<SeqData>(vm, v);
  return seq && seq->is_vector == is_vector;
}

// Tests the first argument; false without one, extra arguments ignored.
template <class Test>
NativeResult first_tested(Args args, Test test) {
  // The && guard means args[0] is read only when an argument exists.
  return VMValue::boolean(!args.empty() && test(args[0]));
}

}  // namespace

// --- Atoms ------------------------------------------------------------------

NativeResult native_atom(VM& vm, Args args) {
  // With no argument the atom starts out holding nil.
  return VMValue::heap(vm.alloc(AtomObject{arg_or_nil(args, 0)}));
}

NativeResult native_deref(VM& vm, Args args) {
  const AtomObject* atom = atom_of(vm, args[0]);
  // A non-atom argument is a type error, not a nil result.
  if (!atom) return type_error("deref requires an atom");
  return atom->value;
}

NativeResult native_reset(VM& vm, Args args) {
  AtomObject* atom = atom_of(vm, args[0]);
  if (!atom) return type_error("reset! requires an atom");
  atom->value = args[1];
  // Returns the new value rather than the atom.
  return args[1];
}

NativeResult native_swap(VM& vm, Args args) {
  const AtomObject* atom = atom_of(vm, args[0]);
  if (!atom) return type_error("swap! expects an atom");
  // The callback gets the current value followed by the arguments from the third on. For example,
  // (swap! a f 1 2) calls (f current 1 2).
  std::vector<VMValue> call_args{atom->value};
  call_args.insert(call_args.end(), args.begin() + 2, args.end());
  // call_args is a C++ vector that no root reaches, so collection stays paused until the scope
  // ends.
  GcDisabledScope pause(vm.heap());
  // If the callback fails, the error is returned and the atom keeps its old value.
  QV_ASSIGN_OR_RETURN(const VMValue updated, vm.apply(args[1], call_args));
  // The callback may have done anything: look the atom up again.
  AtomObject* still = atom_of(vm, args[0]);
  if (!still) return type_error("atom was collected during swap!");
  // Any reset! the callback made on this atom is overwritten by this write.
  still->value = updated;
  return updated;
}

// --- Predicates ---------------------------------------------------------------

NativeResult native_is_nil(VM&, Args args) {
  return first_tested(args, [](VMValue v) { return v.is_nil(); });
}

NativeResult native_is_number(VM&, Args args) {
  return first_tested(args, is_number);
}

NativeResult native_is_int(VM&, Args args) {
  return VMValue::boolean(args[0].is_int());
}

NativeResult native_is_float(VM&, Args args) {
  return VMValue::boolean(args[0].is_float());
}

NativeResult native_is_ratio(VM&, Args args) {
  return first_tested(args, [](VMValue v) { return v.is_ratio(); });
}

NativeResult native_is_string(VM& vm, Args args) {
  // Only heap String objects count, so keywords and symbols answer false.
  return first_tested(args, [&](VMValue v) { return is_kind(vm, v, HeapKind::String); });
}

NativeResult native_is_keyword(VM&, Args args) {
  return first_tested(args, [](VMValue v) { return v.is_keyword(); });
}

NativeResult native_is_symbol(VM&, Args args) {
  return first_tested(args, [](VMValue v) { return v.is_symbol(); });
}

NativeResult native_is_fn(VM& vm, Args args) {
  // Both immediate natives and heap closures count as functions.
  return first_tested(
      args, [&](VMValue v) { return v.is_native() || is_kind(vm, v, HeapKind::Closure); });
}

NativeResult native_is_list(VM& vm, Args args) {
  return first_tested(args, [&](VMValue v) { return is_seq_with_flag(vm, v, false); });
}

NativeResult native_is_vector(VM& vm, Args args) {
  return first_tested(args, [&](VMValue v) { return is_seq_with_flag(vm, v, true); });
}

NativeResult native_is_map(VM& vm, Args args) {
  return first_tested(args, [&](VMValue v) { return is_kind(vm, v, HeapKind::Map); });
}

NativeResult native_is_set(VM& vm, Args args) {
  return first_tested(args, [&](VMValue v) { return is_kind(vm, v, HeapKind::Set); });
}

NativeResult native_is_coll(VM& vm, Args args) {
  return first_tested(args, [&](VMValue v) {
    const auto kind = heap_kind(vm, v);
    // nil counts as a collection but a string does not. Among immediates only nil can pass, since
    // heap_kind is empty for the rest.
    return v.is_nil() || kind == HeapKind::Seq || kind == HeapKind::Set || kind == HeapKind::Map;
  });
}

NativeResult native_is_effect(VM& vm, Args args) {
  return VMValue::boolean(is_kind(vm, args[0], HeapKind::Effect));
}

// --- type ---------------------------------------------------------------------

NativeResult native_type(VM& vm, Args args) {
  const VMValue v = args[0];
  const auto named = [&](std::string_view name) {
    // Each call interns the name and returns it as a keyword.
    return VMValue::keyword(vm.interner().intern(name));
  };
  switch (v.tag()) {
    case ValueTag::Nil:
      return named("nil");
    case ValueTag::Bool:
      return named("bool");
    case ValueTag::Int:
      return named("int");
    case ValueTag::Float:
      return named("float");
    case ValueTag::Ratio:
      return named("ratio");
    case ValueTag::Symbol:
      return named("symbol");
    case ValueTag::Keyword:
      return named("keyword");
    case ValueTag::Native:
      return named("fn");
    case ValueTag::HeapRef:
      // Heap references fall through to the object lookup below the switch.
      break;
  }
  const HeapObject* object = vm.heap().get(v.as_heap());
  // A handle with no live object is reported as :unknown rather than as an error.
  if (!object) return named("unknown");
  if (const auto* variant = std::get_if<VariantObject>(object)) {
    // The registered type name, a symbol key, names the keyword too.
    if (const TypeDef* type = vm.types().get(variant->type_id())) {
      return VMValue::keyword(type->name);
    }
  }
  return named(type_keyword_name(*object));
}

}  // namespace quorvel
