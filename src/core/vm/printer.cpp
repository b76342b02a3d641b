/*
 * Turns a runtime value into its readable or display text by recursive descent. value() handles
 * the immediate tags itself and sends heap references through heap_value(), which picks an
 * object() overload by the heap object's variant type; collections call back into value() for each
 * element. Every step appends to one buffer and returns false on failure, and each caller passes
 * that straight up without adding more output. When a running machine is given, each collection
 * element counts as native work and the buffer is checked against the heap's remaining room, so
 * the machine's limits can stop the printing.
 */
#include "vm/printer.h"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "support/float_text.h"
#include "support/stack_guard.h"
#include "vm/heap_object.h"
#include "vm/vm.h"

namespace quorvel {

namespace {

// Appends printed forms to one buffer. Every method returns false once
// printing fails (data nested too deeply for the stack, or a limit of the
// running evaluation); the buffer is then abandoned and failure() says why.
class Printer {
 public:
  // With a running machine, printing counts as that machine's native work
  // (limits and interrupts stop it) and the text may not outgrow the memory
  // the heap has left.
  Printer(const VM& vm, VM* running) : vm_(vm), running_(running) {}

  // Immediate values print without touching the heap, and only HeapRef can recurse or fail. In
  // display form nil adds nothing, so printing nil on its own gives an empty string.
  bool value(VMValue v, bool readable) {
    switch (v.tag()) {
      case ValueTag::Nil:
        if (readable) out_ += "nil";
        return true;
      case ValueTag::Bool:
        out_ += v.as_bool() ? "true" : "false";
        return true;
      case ValueTag::Int:
        out_ += std::to_string(v.as_int());
        return true;
      case ValueTag::Float:
        out_ += positional_float(v.as_float());
        return true;
      case ValueTag::Ratio:
        // A ratio prints as numerator/denominator with no spaces, e.g. 3/4.
        out_ += std::to_string(v.numerator()) + "/" + std::to_string(v.denominator());
        return true;
      case ValueTag::Symbol:
        out_ += vm_.interner().text(v.name_key());
        return true;
      case ValueTag::Keyword:
        out_ += ':';
        out_ += vm_.interner().text(v.name_key());
        return true;
      case ValueTag::Native:
        out_ += "<native-fn>";
        return true;
      case ValueTag::HeapRef:
        return heap_value(v.as_heap(), readable);
    }
    return true;
  }

  std::string take() { return std::move(out_); }
  // An empty failure_ means the stack guard stopped printing, and it records no error, so the
  // too-deep value error is built here.
  VMError failure() const {
    return failure_ ? *failure_ : VMError::value_error(std::string(kPrintTooDeepMessage));
  }

 private:
  bool heap_value(HeapKey key, bool readable) {
    const HeapObject* object = vm_.heap().get(key);
    // A key with no live object prints as a marker and does not fail the whole print.
    if (!object) {
      out_ += "<invalid>";
      return true;
    }
    // The depth check sits here because only heap objects nest. Returning false without setting
    // failure_ makes failure() report the too-deep message.
    if (!StackGuard::has_room()) return false;
    return std::visit([&](const auto& o) { return this->object(o, readable); }, *object);
  }

  bool object(const StringObject& s, bool readable) {
    // The whole string's length is checked before it is appended, so a huge string is refused
    // without being copied into the buffer.
    if (!fits(s.text.size())) return false;
    if (!readable) {
      out_ += s.text;
      return true;
    }
    out_ += '"';
    out_ += escape_string(s.text);
    out_ += '"';
    return true;
  }

  bool object(const SeqData& seq, bool readable) {
    if (!readable) {
      out_ += "<seq>";
      return true;
    }
    return elements(seq.is_vector ? "[" : "(", seq.items, seq.is_vector ? "]" : ")");
  }

  bool object(const VMSet& set, bool readable) {
    if (!readable) {
      out_ += "<set>";
      return true;
    }
    return elements("#{", set, "}");
  }

  bool object(const VMMap& map, bool readable) {
    if (!readable) {
      out_ += "<map>";
      return true;
    }
    out_ += '{';
    bool first = true;
    for (const auto& [k, v] : map) {
      // The poll runs once per entry, so a map of n entries counts n units of native work, not 2n.
      if (!next_element()) return false;
      if (!first) out_ += ' ';
      first = false;
      if (!value(k, true)) return false;
      out_ += ' ';
      if (!value(v, true)) return false;
    }
    out_ += '}';
    return true;
  }

  bool object(const Closure&, bool) { return placeholder("<fn>"); }
  bool object(const ClosureTemplate&, bool) { return placeholder("<closure-template>"); }
  bool object(const ContinuationBox&, bool) { return placeholder("<continuation>"); }
  bool object(const AtomObject&, bool) { return placeholder("<atom>"); }
  bool object(const OpticKind&, bool) { return placeholder("<optic>"); }
  bool object(const RegexObject&, bool) { return placeholder("<regex>"); }

  bool object(const KeyBox& box, bool readable) {
    if (!readable) return placeholder("<keybox>");
    // The boxed value prints in place of the box, so a key box reads as its contents.
    return value(box.value, true);
  }

  bool object(const EffectObject& effect, bool) {
    out_ += "<effect #" + std::to_string(effect.id) + ">";
    return true;
  }

  // #Type/Variant{field: value, ...}; the fields in the form asked for.
  bool object(const VariantObject& variant, bool readable) {
    const TypeDef* type = vm_.types().get(variant.type_id());
    // A type id or variant index the registry does not know prints as a placeholder rather than
    // failing.
    if (!type || variant.variant_index() >= type->variants.size()) {
      return placeholder("<unknown-variant>");
    }
    const VariantDef& def = type->variants[variant.variant_index()];
    out_ += '#';
    out_ += vm_.interner().text(type->name);
    out_ += '/';
    out_ += vm_.interner().text(def.name);
    // A variant with no field values prints as its name alone, with no braces.
    if (variant.fields.empty()) return true;
    out_ += '{';
    // Only as many pairs as both lists have are printed: three field names with two values show
    // two pairs.
    const size_t shown = std::min(def.fields.size(), variant.fields.size());
    for (size_t i = 0; i < shown; ++i) {
      if (i > 0) out_ += ", ";
      out_ += vm_.interner().text(def.fields[i]);
      out_ += ": ";
      // Field values keep the caller's form, while collection elements are always printed
      // readable.
      if (!value(variant.fields[i], readable)) return false;
    }
    out_ += '}';
    return true;
  }

  bool placeholder(std::string_view text) {
    out_ += text;
    return true;
  }

  // open, the elements in readable form separated by spaces, close.
  template <class Items>
  bool elements(std::string_view open, const Items& items, std::string_view close) {
    out_ += open;
    bool first = true;
    for (const VMValue& item : items) {
      // next_element runs before each element, so an empty collection never polls.
      if (!next_element()) return false;
      if (!first) out_ += ' ';
      first = false;
      if (!value(item, true)) return false;
    }
    out_ += close;
    return true;
  }

  // Before each element of a collection: the running machine's limits.
  bool next_element() {
    if (!running_) return true;
    // Each element is one unit of native work. The machine checks its limits only once
    // kStepsPerPoll units have built up, and its error is kept for failure().
    auto polled = running_->native_work();
    if (!polled) {
      failure_ = std::move(polled).error();
      return false;
    }
    // After the poll, fits(0) checks the text already built against the room left, so a buffer
    // grown by many small elements is still stopped.
    return fits(0);
  }

  // Whether `more` bytes of text still fit in the memory the running
  // machine has left.
  bool fits(size_t more) {
    // memory_exhausted also records the error as the machine's sticky limit error, so the running
    // evaluation stops as well, not just this print.
    if (!running_ || out_.size() + more <= running_->memory_room()) return true;
    failure_ = running_->memory_exhausted();
    return false;
  }

  const VM& vm_;
  VM* running_;
  std::string out_;
  std::optional<VMError> failure_;
};

// The printer is taken by value and used up: its buffer is moved out on success and dropped on
// failure.
Result<std::string, VMError> print_with(Printer printer, VMValue v, bool readable) {
  if (!printer.value(v, readable)) return make_err(printer.failure());
  return printer.take();
}

}  // namespace

Result<std::string, VMError> print_value(const VM& vm, VMValue v, bool readable) {
  // With no running machine, no work is counted and no memory room is checked, so only stack depth
  // can make this fail.
  return print_with(Printer(vm, nullptr), v, readable);
}

Result<std::string, VMError> print_value_in_run(VM& vm, VMValue v, bool readable) {
  return print_with(Printer(vm, &vm), v, readable);
}

std::string escape_string(std::string_view text) {
  std::string out;
  // The input length is a lower bound, because each backslash or double quote adds one byte: a"b
  // (3 bytes) becomes a\"b (4 bytes).
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace quorvel
