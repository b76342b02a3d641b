/*
 * Three conversions for the embedding: machine values to host values (from_vm), host values to
 * machine values (to_vm), and reader forms to host values (from_ast). Each handles scalars
 * directly and recurses through collections, checking StackGuard room once per collection level so
 * that deep nesting ends in an error instead of a native stack overflow. Machine objects without a
 * host form become opaque host values named by kind, and a dead heap key becomes nil. to_vm
 * allocates on the heap with collection disabled for the whole build. from_ast carries the nearest
 * enclosing span for its nesting error.
 */
#include "embed/host_convert.h"

#include <string>
#include <utility>

#include "support/stack_guard.h"
#include "vm/form_to_vm.h"
#include "vm/heap.h"
#include "vm/vm.h"

namespace quorvel::embed {

// ---------------------------------------------------------------------------
// Machine values to host values

VMError too_deep_to_convert() {
  // The same message serves both directions, from_vm and to_vm.
  return VMError::value_error("stack overflow: data nested too deeply to convert");
}

namespace {

// The name of an object without a host form: its type keyword, except that
// closures and their templates are both "closure".
std::string opaque_name(const HeapObject& object) {
  const HeapKind kind = kind_of(object);
  if (kind == HeapKind::Closure || kind == HeapKind::ClosureTemplate) return "closure";
  return std::string(type_keyword_name(object));
}

Result<HostValue, VMError> heap_to_host(const VM& vm, const HeapObject& object) {
  if (const auto* s = std::get_if<StringObject>(&object)) return HostValue::string(s->text);
  if (const auto* re = std::get_if<RegexObject>(&object)) {
    return HostValue::regex({re->regex, re->source});
  }
  if (const auto* variant = std::get_if<VariantObject>(&object)) {
    // A variant becomes opaque text carrying its numeric tag, so tag 3 gives "variant(tag=3)".
    return HostValue::opaque("variant(tag=" + std::to_string(variant->tag) + ")");
  }
  const bool collection = std::holds_alternative<SeqData>(object) ||
                          std::holds_alternative<VMMap>(object) ||
                          std::holds_alternative<VMSet>(object);
  // Non-collections return before the stack check because they do not recurse.
  if (!collection) return HostValue::opaque(opaque_name(object));
  // Each nested collection passes through from_vm and back here, so this check runs once per level
  // of nesting.
  if (!StackGuard::has_room()) return make_err(too_deep_to_convert());

  if (const auto* seq = std::get_if<SeqData>(&object)) {
    HostValue::Items items;
    for (const VMValue& item : seq->items) {
      QV_ASSIGN_OR_RETURN(HostValue host, from_vm(vm, item));
      items = std::move(items).push_back(std::move(host));
    }
    return seq->is_vector ? HostValue::vector(std::move(items)) : HostValue::list(std::move(items));
  }
  if (const auto* set = std::get_if<VMSet>(&object)) {
    HostValue::Set members;
    for (const VMValue& member : *set) {
      QV_ASSIGN_OR_RETURN(HostValue host, from_vm(vm, member));
      members = std::move(members).insert(std::move(host));
    }
    return HostValue::set(std::move(members));
  }
  // After the sequence and set cases only a map can remain, so std::get cannot throw here.
  HostValue::Map entries;
  for (const auto& [key, value] : std::get<VMMap>(object)) {
    QV_ASSIGN_OR_RETURN(HostValue host_key, from_vm(vm, key));
    QV_ASSIGN_OR_RETURN(HostValue host_value, from_vm(vm, value));
    entries = std::move(entries).insert(std::move(host_key), std::move(host_value));
  }
  return HostValue::map(std::move(entries));
}

}  // namespace

Result<HostValue, VMError> from_vm(const VM& vm, VMValue value) {
  switch (value.tag()) {
    case ValueTag::Nil:
      return HostValue::nil();
    case ValueTag::Bool:
      return HostValue::boolean(value.as_bool());
    case ValueTag::Int:
      return HostValue::integer(value.as_int());
    case ValueTag::Float:
      return HostValue::floating(value.as_float());
    case ValueTag::Ratio:
      return HostValue::ratio(value.numerator(), value.denominator());
    case ValueTag::Symbol:
      return HostValue::symbol(std::string(vm.interner().text(value.name_key())));
    case ValueTag::Keyword:
      return HostValue::keyword(std::string(vm.interner().text(value.name_key())));
    case ValueTag::Native:
      return HostValue::opaque("native-fn");
    case ValueTag::HeapRef:
      break;
  }
  const HeapObject* object = vm.heap().get(value.as_heap());
  // A dead key becomes nil rather than an error, unlike in vm_to_form.
  if (object == nullptr) return HostValue::nil();
  return heap_to_host(vm, *object);
}

// ---------------------------------------------------------------------------
// Host values to machine values

namespace {

// Declared ahead of its definition because it and collection_to_vm call each other.
Result<VMValue, VMError> to_vm_unguarded(const HostValue& value, VM& vm);

Result<VMValue, VMError> collection_to_vm(const HostValue& value, VM& vm) {
  if (!StackGuard::has_room()) return make_err(too_deep_to_convert());
  Heap& heap = vm.heap();
  switch (value.kind()) {
    case HostValue::Kind::List:
    case HostValue::Kind::Vector: {
      PVector<VMValue> items;
      for (const HostValue& item : value.as_items()) {
        QV_ASSIGN_OR_RETURN(const VMValue converted, to_vm_unguarded(item, vm));
        // The converted items live only in this local vector until the sequence is allocated,
        // which is why to_vm disables collection.
        items = std::move(items).push_back(converted);
      }
      const bool is_vector = value.is(HostValue::Kind::Vector);
      return VMValue::heap(heap.intern_seq(SeqData{std::move(items), is_vector}));
    }
    case HostValue::Kind::Map: {
      VMMap map;
      for (const auto& [key, item] : value.as_map()) {
        QV_ASSIGN_OR_RETURN(const VMValue k, to_vm_unguarded(key, vm));
        QV_ASSIGN_OR_RETURN(const VMValue v, to_vm_unguarded(item, vm));
        map = heap.map_insert(map, k, v);
      }
      return VMValue::heap(heap.intern_map(std::move(map)));
    }
    // Every other kind that reaches this function is read as a set.
    default: {
      VMSet set;
      for (const HostValue& member : value.as_set()) {
        QV_ASSIGN_OR_RETURN(const VMValue converted, to_vm_unguarded(member, vm));
        // Set members pass through canonicalize_key before insertion, while sequence items and map
        // entries do not.
        set = std::move(set).insert(heap.canonicalize_key(converted));
      }
      return VMValue::heap(heap.intern_set(std::move(set)));
    }
  }
}

Result<VMValue, VMError> to_vm_unguarded(const HostValue& value, VM& vm) {
  // Kinds that scalar_as can convert directly return here without touching the heap or the
  // interner.
  if (const auto scalar = scalar_as<VMValue>(value)) return *scalar;
  switch (value.kind()) {
    case HostValue::Kind::Opaque:
      // Opaque values have no machine form, so a closure that from_vm turned into an opaque value
      // comes back from to_vm as nil.
      return VMValue::nil();
    case HostValue::Kind::Keyword:
      return VMValue::keyword(vm.interner().intern(value.as_text()));
    case HostValue::Kind::Symbol:
      return VMValue::symbol(vm.interner().intern(value.as_text()));
    case HostValue::Kind::String:
      return vm.alloc_string(value.as_text());
    case HostValue::Kind::Regex: {
      const HostValue::Regex& re = value.as_regex();
      return VMValue::heap(vm.heap().alloc_no_gc(RegexObject{re.engine, re.pattern}));
    }
    default:
      return collection_to_vm(value, vm);
  }
}

}  // namespace

Result<VMValue, VMError> to_vm(const HostValue& value, VM& vm) {
  // The parts converted so far are held only here, where the collector
  // cannot see them: no collection until the whole value is built.
  GcDisabledScope no_gc(vm.heap());
  return to_vm_unguarded(value, vm);
}

// ---------------------------------------------------------------------------
// Reader forms to host values

namespace {

Result<HostValue, quorvel::Error> form_to_host(const Value& form, Span span);

template <class Range>
Result<HostValue::Items, quorvel::Error> forms_to_host(const Range& forms, Span span) {
  HostValue::Items items;
  for (const Value& form : forms) {
    QV_ASSIGN_OR_RETURN(HostValue host, form_to_host(form, span));
    items = std::move(items).push_back(std::move(host));
  }
  return items;
}

Result<HostValue, quorvel::Error> form_to_host(const Value& form, Span span) {
  using Kind = Value::Kind;
  if (form.is(Kind::Meta)) {
    // The Meta's own span replaces the inherited one for this form and its children, so a nesting
    // error points at the innermost located form.
    return form_to_host(strip_meta(form), form.as_meta().span);
  }
  if (const auto scalar = scalar_as<HostValue>(form)) return *scalar;
  switch (form.kind()) {
    case Kind::String:
      return HostValue::string(form.as_string());
    case Kind::Symbol:
      return HostValue::symbol(form.as_symbol().text());
    case Kind::Keyword:
      return HostValue::keyword(form.as_symbol().text());
    case Kind::Regex: {
      RegexObject shared = regex_object(form.as_regex());
      return HostValue::regex({std::move(shared.regex), std::move(shared.source)});
    }
    case Kind::NativeFn:
      return HostValue::opaque("native-fn");
    case Kind::Optic:
      return HostValue::opaque("optic");
    case Kind::Effect:
      return HostValue::opaque("effect");
    case Kind::Atom:
      return HostValue::opaque("atom");
    default:
      break;
  }
  // Scalar and opaque kinds returned above, so this check runs only for collections, and its
  // failure is a reader error at the current span.
  if (!StackGuard::has_room()) return make_err(quorvel::Error::reader("Nesting too deep", span));
  switch (form.kind()) {
    case Kind::List: {
      QV_ASSIGN_OR_RETURN(HostValue::Items items, forms_to_host(form.as_list(), span));
      return HostValue::list(std::move(items));
    }
    case Kind::Vector: {
      QV_ASSIGN_OR_RETURN(HostValue::Items items, forms_to_host(form.as_vector(), span));
      return HostValue::vector(std::move(items));
    }
    case Kind::Map: {
      HostValue::Map entries;
      for (const auto& [key, value] : form.as_map()) {
        QV_ASSIGN_OR_RETURN(HostValue k, form_to_host(key, span));
        QV_ASSIGN_OR_RETURN(HostValue v, form_to_host(value, span));
        entries = std::move(entries).insert(std::move(k), std::move(v));
      }
      return HostValue::map(std::move(entries));
    }
    // Any kind that is not a list, vector or map is read as a set.
    default: {
      HostValue::Set members;
      for (const Value& member : form.as_set()) {
        QV_ASSIGN_OR_RETURN(HostValue m, form_to_host(member, span));
        members = std::move(members).insert(std::move(m));
      }
      return HostValue::set(std::move(members));
    }
  }
}

}  // namespace

Result<HostValue, quorvel::Error> from_ast(const Value& form) {
  // Starts with a default span, which stays in use until a Meta form supplies one.
  return form_to_host(form, {});
}

}  // namespace quorvel::embed
