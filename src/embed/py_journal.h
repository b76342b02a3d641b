// The Python class AgentJournal: one agent journal per object, bound to the
// thread that created it; Engine.eval_agent and Engine.eval_text take it
// exclusively for the call.
#pragma once

#include "embed/py_binding.h"
#include "embed/python.h"
#include "runtime/agent.h"

namespace quorvel::embed::py {

struct JournalObject {
  PyObject ob_base;  // the object header
  AgentJournal* journal;
  ThreadBinding binding;
};

// Creates the class and adds it to the module; false with an exception set.
bool add_journal_type(PyObject* module);

// The AgentJournal an argument holds; otherwise null, with a TypeError
// naming the function and the parameter.
JournalObject* journal_arg(PyObject* arg, const char* function, const char* parameter);

}  // namespace quorvel::embed::py
