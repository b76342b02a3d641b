#include "embed/py_callbacks.h"

#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "embed/error.h"
#include "embed/host_convert.h"
#include "embed/py_args.h"
#include "embed/py_convert.h"
#include "embed/py_errors.h"
#include "embed/py_ref.h"
#include "embed/py_stdout.h"
#include "vm/vm.h"

namespace quorvel::embed::py {

namespace {

// The callable shared by the copies of one std::function; the last copy
// releases it. That happens when the engine is dropped or the handler
// replaced, both on the engine's thread with the interpreter lock held.
using SharedCallable = std::shared_ptr<const Ref>;

SharedCallable share(PyObject* callable) {
  return std::make_shared<const Ref>(Ref::borrowed(callable));
}

// A handler error as the machine takes it: the value error
// "handler error: " followed by the message.
VMError handler_failure(std::string message) {
  return VMError::value_error(Error{Error::Handler{std::move(message)}}.display());
}

// The pending Python exception, taken and cleared, as a handler failure.
VMError python_failure() {
  return handler_failure(take_exception_text());
}

Result<Ref, VMError> args_to_list(VM& vm, std::span<const VMValue> args) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(args.size())));
  if (!list) return make_err(python_failure());
  for (size_t i = 0; i < args.size(); ++i) {
    QV_ASSIGN_OR_RETURN(const HostValue value, from_vm(vm, args[i]));
    PyObject* item = value_to_py(value);
    if (item == nullptr) return make_err(python_failure());
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
  }
  return list;
}

// Calls the callable with the tuple of arguments. The language's output is
// flushed before and Python's after, so that both come out in the order
// they were written.
Result<Ref, VMError> call(const SharedCallable& callable, PyObject* args) {
  std::fflush(stdout);
  Ref result(PyObject_Call(callable->get(), args, nullptr));
  flush_python_stdout();
  if (!result) return make_err(python_failure());
  return result;
}

Result<VMValue, VMError> py_to_vm(VM& vm, PyObject* obj) {
  const auto value = py_to_value(obj);
  if (!value) return make_err(python_failure());
  return to_vm(*value, vm);
}

Result<Ref, VMError> answer_item(PyObject* answer, Py_ssize_t index) {
  Ref item(PySequence_GetItem(answer, index));
  if (!item) return make_err(python_failure());
  return item;
}

Result<std::string, VMError> action_text(PyObject* action) {
  if (!PyUnicode_Check(action)) {
    PyErr_Format(PyExc_TypeError, "handler action must be str, not %s", type_name(action).c_str());
    return make_err(python_failure());
  }
  auto text = utf8_text(action);
  if (!text) return make_err(python_failure());
  return std::move(*text);
}

Result<HostHandlerResult, VMError> run_handler(const SharedCallable& handler, VM& vm,
                                               uint32_t operation, std::span<const VMValue> args) {
  QV_ASSIGN_OR_RETURN(const Ref list, args_to_list(vm, args));
  const Ref name(new_str(std::string(vm.interner().text(operation))));
  if (!name) return make_err(python_failure());
  const Ref call_args(PyTuple_Pack(2, name.get(), list.get()));
  if (!call_args) return make_err(python_failure());
  QV_ASSIGN_OR_RETURN(const Ref answer, call(handler, call_args.get()));
  QV_ASSIGN_OR_RETURN(const Ref action, answer_item(answer.get(), 0));
  QV_ASSIGN_OR_RETURN(const Ref value, answer_item(answer.get(), 1));
  QV_ASSIGN_OR_RETURN(const std::string text, action_text(action.get()));
  QV_ASSIGN_OR_RETURN(const VMValue result, py_to_vm(vm, value.get()));
  if (text == "resume") return HostHandlerResult{HostAction::Resume, result};
  if (text == "abort") return HostHandlerResult{HostAction::Abort, result};
  return make_err(handler_failure("expected 'resume' or 'abort', got '" + text + "'"));
}

NativeResult run_function(const SharedCallable& func, VM& vm, std::span<const VMValue> args) {
  QV_ASSIGN_OR_RETURN(const Ref list, args_to_list(vm, args));
  const Ref tuple(PyList_AsTuple(list.get()));
  if (!tuple) return make_err(python_failure());
  QV_ASSIGN_OR_RETURN(const Ref result, call(func, tuple.get()));
  return py_to_vm(vm, result.get());
}

}  // namespace

HostHandler python_handler(PyObject* handler) {
  return [callable = share(handler)](VM& vm, uint32_t operation, std::span<const VMValue> args) {
    return run_handler(callable, vm, operation, args);
  };
}

HostFunction python_function(PyObject* func) {
  return [callable = share(func)](VM& vm, std::span<const VMValue> args) {
    return run_function(callable, vm, args);
  };
}

}  // namespace quorvel::embed::py
