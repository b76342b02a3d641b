// Objects bound to the thread that created them and taken by each method
// call: Engine and AgentJournal.
#pragma once

#include "embed/python.h"

namespace quorvel::embed::py {

struct ThreadBinding {
  unsigned long thread;  // the creating thread
  bool busy;             // a method call has the object exclusively

  // Bound to the calling thread, free.
  static ThreadBinding current() { return {PyThread_get_thread_ident(), false}; }
  bool on_own_thread() const { return PyThread_get_thread_ident() == thread; }
};

enum class Access { Exclusive, Shared };

// Takes an object for one method call: refused from another thread and
// while a call holds it exclusively ("Already borrowed", or "Already mutably
// borrowed" for a shared borrow). A shared borrow leaves the object free for
// other calls. When refused, the RuntimeError is set and the borrow is false.
class Borrow {
 public:
  Borrow(ThreadBinding& binding, const char* class_name, Access access = Access::Exclusive);
  ~Borrow();
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;

  explicit operator bool() const { return taken_; }

 private:
  ThreadBinding& binding_;
  bool taken_ = false;
  bool exclusive_ = false;
};

}  // namespace quorvel::embed::py
