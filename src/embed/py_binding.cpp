/*
 * Borrow checks the thread first, then the busy flag. Only an exclusive borrow sets the flag and
 * clears it again on destruction.
 */
#include "embed/py_binding.h"

namespace quorvel::embed::py {

Borrow::Borrow(ThreadBinding& binding, const char* class_name, Access access) : binding_(binding) {
  if (!binding_.on_own_thread()) {
    PyErr_Format(PyExc_RuntimeError, "%s used from a thread other than the one that created it",
                 class_name);
    return;
  }
  // A shared borrow is refused here only while an exclusive one holds the object.
  if (binding_.busy) {
    PyErr_SetString(PyExc_RuntimeError,
                    access == Access::Exclusive ? "Already borrowed" : "Already mutably borrowed");
    return;
  }
  exclusive_ = access == Access::Exclusive;
  if (exclusive_) binding_.busy = true;
  taken_ = true;
}

Borrow::~Borrow() {
  if (exclusive_) binding_.busy = false;
}

}  // namespace quorvel::embed::py
