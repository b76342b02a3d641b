// Ownership of Python references in C++ scopes.
#pragma once

#include <utility>

#include "embed/python.h"

namespace quorvel::embed::py {

// Owns one Python reference (or none) and releases it when destroyed; used
// only with the interpreter lock held.
class Ref {
 public:
  explicit Ref(PyObject* obj = nullptr) : obj_(obj) {}
  Ref(Ref&& other) noexcept : obj_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Py_XDECREF(obj_); }

  // A new reference to an object borrowed from elsewhere.
  static Ref borrowed(PyObject* obj) {
    Py_XINCREF(obj);
    return Ref(obj);
  }

  PyObject* get() const { return obj_; }
  PyObject* release() { return std::exchange(obj_, nullptr); }
  explicit operator bool() const { return obj_ != nullptr; }

 private:
  PyObject* obj_;
};

}  // namespace quorvel::embed::py
