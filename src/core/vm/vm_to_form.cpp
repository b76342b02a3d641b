/*
 * Turns a machine value back into a reader form so that a macro's result can be compiled.
 * vm_to_form builds a short-lived FormBuilder over the heap, interner and optional span. convert
 * checks stack room, gets the unwrapped form from bare, then wraps it in the span. bare handles
 * the immediate tags and resolves heap keys. object_form handles each heap object kind and
 * recurses through convert for elements, so every nested form is wrapped too. A failure anywhere
 * abandons the whole conversion with text naming the cause.
 */
#include "vm/vm_to_form.h"

#include <utility>
#include <variant>
#include <vector>

#include "support/stack_guard.h"

namespace quorvel {

namespace {

class FormBuilder {
 public:
  FormBuilder(const Heap& heap, const Interner& interner, std::optional<Span> span)
      : heap_(heap), interner_(interner), span_(span) {}

  Result<Value, std::string> convert(VMValue value) {
    // Because object_form recurses back through convert, this check runs at every nesting level,
    // so deeply nested data ends in an error instead of overflowing the native stack.
    if (!StackGuard::has_room()) return make_err(std::string("data nested too deeply to convert"));
    QV_ASSIGN_OR_RETURN(Value form, bare(value));
    return span_ ? Value::meta(std::move(form), *span_) : form;
  }

 private:
  Result<Value, std::string> bare(VMValue value) {
    switch (value.tag()) {
      case ValueTag::Nil:
        return Value::nil();
      case ValueTag::Bool:
        return Value::boolean(value.as_bool());
      case ValueTag::Int:
        return Value::integer(value.as_int());
      case ValueTag::Float:
        return Value::floating(value.as_float());
      case ValueTag::Ratio:
        return Value::ratio(value.numerator(), value.denominator());
      case ValueTag::Symbol:
        // The form carries the name's text rather than the machine's key, so the interner passed
        // in must be the one the value's keys came from.
        return Value::symbol(split_namespace(interner_.text(value.name_key())));
      case ValueTag::Keyword:
        return Value::keyword(split_namespace(interner_.text(value.name_key())));
      case ValueTag::Native:
        return make_err(std::string("cannot convert native function to AST"));
      case ValueTag::HeapRef:
        break;
    }
    // A key whose object is gone gives null here and is reported as an error; from_vm in the
    // embedding turns the same case into nil instead.
    const HeapObject* object = heap_.get(value.as_heap());
    if (!object) return make_err(std::string("invalid heap reference"));
    return object_form(*object);
  }

  Result<Value, std::string> object_form(const HeapObject& object) {
    if (const auto* string = std::get_if<StringObject>(&object)) return Value::string(string->text);
    // A box goes through bare, not convert, so the box adds no span wrapping of its own; the
    // caller's convert wraps the result once.
    if (const auto* box = std::get_if<KeyBox>(&object)) return bare(box->value);
    if (const auto* seq = std::get_if<SeqData>(&object)) {
      Value::Vector items;
      for (const VMValue& item : seq->items) {
        QV_ASSIGN_OR_RETURN(Value form, convert(item));
        // Items keep their order, and the stored is_vector flag alone decides between a vector and
        // a list form.
        items = std::move(items).push_back(std::move(form));
      }
      return seq->is_vector ? Value::vector(std::move(items)) : Value::list(List(std::move(items)));
    }
    if (const auto* map = std::get_if<VMMap>(&object)) {
      Value::Map entries;
      // Both the key and the value pass through convert, so each gets its own span wrapping; a
      // failure in either abandons the whole map.
      for (const auto& [key, item] : *map) {
        QV_ASSIGN_OR_RETURN(Value k, convert(key));
        QV_ASSIGN_OR_RETURN(Value v, convert(item));
        entries = std::move(entries).insert(std::move(k), std::move(v));
      }
      return Value::map(std::move(entries));
    }
    if (const auto* set = std::get_if<VMSet>(&object)) {
      Value::Set members;
      for (const VMValue& member : *set) {
        QV_ASSIGN_OR_RETURN(Value m, convert(member));
        members = std::move(members).insert(std::move(m));
      }
      return Value::set(std::move(members));
    }
    if (const auto* regex = std::get_if<RegexObject>(&object)) {
      // The form gets a fresh regex compiled from the stored source text, and a compile error's
      // own message is returned unchanged.
      auto compiled = Value::Regex::compile(regex->source);
      if (!compiled) return make_err(std::move(compiled).error());
      return Value::regex(std::move(*compiled));
    }
    // Kinds not matched above are named through kind_text. For example, a continuation gives
    // "cannot convert continuation to AST", and any kind that kind_text does not list reads as
    // "variant".
    return make_err("cannot convert " + std::string(kind_text(kind_of(object))) + " to AST");
  }

  static std::string_view kind_text(HeapKind kind) {
    switch (kind) {
      case HeapKind::Closure:
        return "closure";
      case HeapKind::ClosureTemplate:
        return "closure template";
      case HeapKind::Continuation:
        return "continuation";
      case HeapKind::Atom:
        return "atom";
      case HeapKind::Optic:
        return "optic";
      case HeapKind::Effect:
        return "effect";
      default:
        return "variant";
    }
  }

  // These are references, so the builder must not outlive the heap and interner; vm_to_form keeps
  // it alive only for the one call.
  const Heap& heap_;
  const Interner& interner_;
  std::optional<Span> span_;
};

}  // namespace

Result<Value, std::string> vm_to_form(const Heap& heap, const Interner& interner, VMValue value,
                                      std::optional<Span> span) {
  return FormBuilder(heap, interner, span).convert(value);
}

}  // namespace quorvel
