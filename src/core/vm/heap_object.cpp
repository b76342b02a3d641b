/*
 * Gives each kind of heap object the keyword text used to name its type, and copies heap objects.
 * Every alternative is copied by value except a boxed continuation, which gets a new box holding a
 * copy of its state.
 */
#include "vm/heap_object.h"

namespace quorvel {

std::string_view type_keyword_name(const HeapObject& object) {
  switch (kind_of(object)) {
    case HeapKind::String:
      return "string";
    case HeapKind::Seq:
      // Lists and vectors share one kind, so the is_vector flag picks the name.
      return std::get<SeqData>(object).is_vector ? "vector" : "list";
    case HeapKind::Set:
      return "set";
    case HeapKind::Map:
      return "map";
    case HeapKind::Closure:
      return "fn";
    case HeapKind::ClosureTemplate:
      return "closure-template";
    case HeapKind::Continuation:
      return "continuation";
    case HeapKind::Atom:
      return "atom";
    case HeapKind::Optic:
      return "optic";
    case HeapKind::KeyBox:
      return "keybox";
    case HeapKind::Regex:
      return "regex";
    case HeapKind::Effect:
      return "effect";
    case HeapKind::Variant:
      return "variant";
  }
  return "unknown";
}

HeapObject copy_object(const HeapObject& object) {
  return std::visit(
      [](const auto& o) -> HeapObject {
        // A unique_ptr cannot be copied, so the continuation's state is copied into a new
        // allocation; every other alternative uses its own copy constructor.
        if constexpr (std::is_same_v<std::decay_t<decltype(o)>, ContinuationBox>) {
          return std::make_unique<Continuation>(*o);
        } else {
          return o;
        }
      },
      object);
}

}  // namespace quorvel
