// Python callables serving the machine: as host handlers of an effect and
// as host functions. A Python exception raised on the way never escapes
// into the evaluation: it becomes the value error "handler error: " and the
// rendered exception, which fails the evaluation.
#pragma once

#include "embed/python.h"
#include "vm/native.h"

namespace quorvel::embed::py {

// Calls handler(operation_name, [args...]) on every operation of the effect
// and answers with the value of its ("resume" or "abort", value) result.
// Holds a reference to the callable while any copy of the handler lives.
HostHandler python_handler(PyObject* handler);

// Calls func(*args) and gives back its result. Holds a reference to the
// callable while any copy of the function lives.
HostFunction python_function(PyObject* func);

}  // namespace quorvel::embed::py
