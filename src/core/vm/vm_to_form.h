// Machine values back into data forms: what a macro returns becomes code
// for the compiler. The inverse of form_to_vm for the kinds that have a
// form; functions, atoms, optics, effects and variants have none.
#pragma once

#include <optional>
#include <string>

#include "support/interner.h"
#include "support/result.h"
#include "value.h"
#include "vm/heap.h"
#include "vm/vmvalue.h"

namespace quorvel {

// `value` as a form. With a span, every form of the result is wrapped in it,
// as the reader wraps what it reads. Fails with the text that names the
// kind that has no form ("cannot convert closure to AST"), "invalid heap
// reference" for a dead key, or a nesting message for data too deep.
Result<Value, std::string> vm_to_form(const Heap& heap, const Interner& interner, VMValue value,
                                      std::optional<Span> span);

}  // namespace quorvel
