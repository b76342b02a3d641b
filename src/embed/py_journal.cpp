/*
 * Defines the Python class AgentJournal from a slot spec. add_journal_type builds the heap type
 * and publishes it on the module. journal_new gives each object a fresh AgentJournal and the
 * creating thread's binding; journal_dealloc deletes that journal. journal_arg checks an argument
 * against the stored type before handing out its JournalObject. add_journal_type must run before
 * journal_arg, since the check reads journal_type.
 */
#include "embed/py_journal.h"

#include "embed/py_args.h"

namespace quorvel::embed::py {

namespace {

PyTypeObject* journal_type = nullptr;

JournalObject* as_journal(PyObject* obj) {
  return reinterpret_cast<JournalObject*>(obj);
}

PyObject* journal_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {nullptr};
  // The empty keyword list and the ":AgentJournal" format accept no arguments at all, and any
  // argument raises a TypeError that names the class.
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":AgentJournal", const_cast<char**>(names))) {
    return nullptr;
  }
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (self == nullptr) return nullptr;
  as_journal(self)->journal = new AgentJournal();
  as_journal(self)->binding = ThreadBinding::current();
  return self;
}

// A journal holds no Python objects, so it is freed on whatever thread
// releases it.
void journal_dealloc(PyObject* self) {
  // The type is read before freeing, because self can no longer be touched afterwards.
  PyTypeObject* type = Py_TYPE(self);
  delete as_journal(self)->journal;
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  // Instances of a type made by PyType_FromSpec hold a reference to it, so each dealloc gives that
  // reference back.
  Py_DECREF(type);
}

PyType_Slot journal_slots[] = {
    {Py_tp_doc, const_cast<char*>("AgentJournal()\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(journal_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(journal_dealloc)},
    {0, nullptr},
};

PyType_Spec journal_spec = {
    "quorvel.AgentJournal", sizeof(JournalObject), 0, Py_TPFLAGS_DEFAULT, journal_slots,
};

}  // namespace

bool add_journal_type(PyObject* module) {
  journal_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&journal_spec));
  if (journal_type == nullptr) return false;
  return PyModule_AddType(module, journal_type) == 0;
}

JournalObject* journal_arg(PyObject* arg, const char* function, const char* parameter) {
  if (!PyObject_TypeCheck(arg, journal_type)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be AgentJournal, not %s", function,
                 parameter, type_name(arg).c_str());
    return nullptr;
  }
  return as_journal(arg);
}

}  // namespace quorvel::embed::py
