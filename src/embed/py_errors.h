// The exception classes of the module, the mapping of embedding errors onto
// them, and the rendering of Python exceptions as text.
#pragma once

#include <string>

#include "embed/error.h"
#include "embed/py_ref.h"
#include "embed/python.h"

namespace quorvel::embed::py {

// Creates QuorvelError and its four subclasses and adds them to the module;
// false with an exception set.
bool add_exception_types(PyObject* module);

// Raises the Python exception of `error`, whose one argument is the error's
// display; returns nullptr for the caller to return.
PyObject* raise_error(const Error& error);

// Takes the pending Python exception, clearing it: the exception object
// (empty when none was pending).
Ref take_exception();

// str() of an exception, or "<exception str() failed>" when that raises.
std::string exception_message(PyObject* exception);

// Takes the pending Python exception, clearing it, and renders it as its
// type's qualified name, ": " and its str(): "ValueError: bad" for a
// built-in type, "mymod.Failure: bad" for a type of another module, with
// "<exception str() failed>" for a str() that raises.
std::string take_exception_text();

}  // namespace quorvel::embed::py
