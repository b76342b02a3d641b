// Host values to and from the core's values: the machine's values in both
// directions, and the reader's forms into host values.
#pragma once

#include "embed/host_value.h"
#include "support/result.h"
#include "value.h"
#include "vm/error.h"
#include "vm/vmvalue.h"

namespace quorvel {
class VM;
}

namespace quorvel::embed {

// The value error of data nested too deeply for the stack to convert:
// "stack overflow: data nested too deeply to convert".
VMError too_deep_to_convert();

// The machine value as a host value. Strings, collections and regexes are
// copied out of the heap; closures and other machine-only objects become
// Opaque. Data nested too deeply for the stack is too_deep_to_convert().
Result<HostValue, VMError> from_vm(const VM& vm, VMValue value);

// The host value as a machine value: strings and collections are allocated
// in the machine's heap (collections interned), names interned, Opaque
// becomes nil. Too deep data fails as for from_vm.
Result<VMValue, VMError> to_vm(const HostValue& value, VM& vm);

// A reader form as a host value: Meta layers removed, symbols and keywords
// named by their whole text (namespace, slash, name), as from_vm names them.
// Data too deep for the stack is the reader error "Nesting too deep".
Result<HostValue, quorvel::Error> from_ast(const Value& form);

}  // namespace quorvel::embed
