/*
 * Flushes sys.stdout between PyErr_Fetch and PyErr_Restore, so a failed flush is cleared and
 * cannot replace the exception the caller already has pending.
 */
#include "embed/py_stdout.h"

#include "embed/py_ref.h"
#include "embed/python.h"

namespace quorvel::embed::py {

void flush_python_stdout() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* out = PySys_GetObject("stdout");  // borrowed; may be absent
  if (out && out != Py_None) {
    Ref done(PyObject_CallMethod(out, "flush", nullptr));
    if (!done) PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
}

}  // namespace quorvel::embed::py
