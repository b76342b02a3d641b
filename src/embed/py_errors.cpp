/*
 * Defines the module's exception classes and maps host Error values onto them, along with helpers
 * that turn the pending Python exception into text. The six classes are created by
 * add_exception_types and kept in file-level pointers; all of them derive from QuorvelError, and
 * LimitError derives from EvalError. raise_error chooses a class through exception_for, while
 * take_exception and take_exception_text fetch and clear whatever exception is pending.
 */
#include "embed/py_errors.h"

#include <optional>
#include <string>

#include "embed/py_args.h"
#include "embed/py_ref.h"

namespace quorvel::embed::py {

namespace {

// Null until add_exception_types runs; each one then holds its own reference to its class.
PyObject* quorvel_error = nullptr;
PyObject* eval_error = nullptr;
PyObject* compile_error = nullptr;
PyObject* handler_error = nullptr;
PyObject* effect_not_found_error = nullptr;
PyObject* limit_error = nullptr;

// Creates the class, keeps a reference in `slot` and adds it to the module.
bool add_exception(PyObject* module, PyObject*& slot, const char* name, const char* doc,
                   PyObject* base) {
  const std::string qualified = std::string("quorvel.") + name;
  slot = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
  if (slot == nullptr) return false;
  // PyModule_AddObject steals a reference only on success, so the extra one keeps slot valid. On
  // failure, the DECREF drops that extra reference and slot keeps the original.
  Py_INCREF(slot);
  if (PyModule_AddObject(module, name, slot) < 0) {
    Py_DECREF(slot);
    return false;
  }
  return true;
}

PyObject* exception_for(const Error& error) {
  if (const auto* eval = std::get_if<Error::Eval>(&error.payload)) {
    // Eval errors from any stage other than Runtime map to CompileError.
    if (eval->error.kind() != EvalErrorKind::Runtime) return compile_error;
    // A runtime error that exceeded a limit, including the "interrupted" error from the poll hook,
    // maps to LimitError.
    const bool limit =
        std::get<VMErrorInfo>(eval->error.payload).error.kind == VMErrorKind::LimitExceeded;
    return limit ? limit_error : eval_error;
  }
  if (std::holds_alternative<Error::Type>(error.payload)) return eval_error;
  if (std::holds_alternative<Error::InvalidEdn>(error.payload)) return compile_error;
  if (std::holds_alternative<Error::Handler>(error.payload)) return handler_error;
  // Every other payload maps to EffectNotFoundError.
  return effect_not_found_error;
}

// The text of a str attribute; nothing, with no exception left, otherwise.
std::optional<std::string> attribute_text(PyObject* obj, const char* name) {
  Ref attribute(PyObject_GetAttrString(obj, name));
  std::optional<std::string> text;
  if (attribute && PyUnicode_Check(attribute.get())) text = utf8_text(attribute.get());
  // Clears the AttributeError left by a missing attribute, and any error from utf8_text.
  PyErr_Clear();
  return text;
}

// __qualname__, preceded by __module__ and a dot unless the type is built in.
std::string qualified_type_name(PyObject* type) {
  std::string name = attribute_text(type, "__qualname__").value_or("?");
  const auto module = attribute_text(type, "__module__");
  // For example, int stays "int", while a class Foo defined in module app becomes "app.Foo".
  if (module && *module != "builtins") name = *module + "." + name;
  return name;
}

}  // namespace

bool add_exception_types(PyObject* module) {
  // The order matters: quorvel_error must exist before it is used as a base, and eval_error before
  // limit_error. The && chain stops at the first failure.
  return add_exception(module, quorvel_error, "QuorvelError",
                       "Base exception for all Quorvel errors.", PyExc_Exception) &&
         add_exception(module, eval_error, "EvalError",
                       "Raised when Quorvel code fails to evaluate.", quorvel_error) &&
         add_exception(module, compile_error, "CompileError",
                       "Raised when Quorvel code fails to compile.", quorvel_error) &&
         add_exception(module, handler_error, "HandlerError",
                       "Raised when an effect handler callback fails.", quorvel_error) &&
         add_exception(module, effect_not_found_error, "EffectNotFoundError",
                       "Raised when a named effect does not exist.", quorvel_error) &&
         add_exception(module, limit_error, "LimitError",
                       "Raised when an evaluation exceeds a limit set on its engine.", eval_error);
}

PyObject* raise_error(const Error& error) {
  // A signal handler that raised (KeyboardInterrupt) stopped the evaluation:
  // its exception is the one to see.
  if (exception_for(error) == limit_error && PyErr_Occurred()) return nullptr;
  PyObject* message = new_str(error.display());
  if (message == nullptr) return nullptr;
  PyErr_SetObject(exception_for(error), message);
  Py_DECREF(message);
  return nullptr;
}

// Leaves no exception set; returns the normalised instance, or an empty Ref if nothing was
// pending. The type and traceback references are dropped.
Ref take_exception() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Ensures the value is an exception instance even when a class or a bare value was raised.
  PyErr_NormalizeException(&type, &value, &traceback);
  const Ref owned_type(type);
  const Ref owned_traceback(traceback);
  return Ref(value);
}

std::string exception_message(PyObject* exception) {
  const Ref str(PyObject_Str(exception));
  std::optional<std::string> message;
  if (str) message = utf8_text(str.get());
  PyErr_Clear();
  return message.value_or("<exception str() failed>");
}

std::string take_exception_text() {
  const Ref exception = take_exception();
  if (!exception) return "<no exception set>";
  return qualified_type_name(reinterpret_cast<PyObject*>(Py_TYPE(exception.get()))) + ": " +
         exception_message(exception.get());
}

}  // namespace quorvel::embed::py
