/*
 * Exposes a host Engine to Python as the type quorvel.Engine; each Python object owns a
 * heap-allocated Engine and the ThreadBinding of the thread that created it. The constructor, bare
 * and with_defaults all read the same keyword-only limits, build an engine, and install those
 * limits on its VM together with a poll hook that lets other Python threads and signal handlers
 * run during evaluation. Each method parses and converts its arguments first, then takes an
 * EngineBorrow for the call, and returns results through value_to_py or raise_error.
 * add_engine_type must run before any constructor or set_gc_stress, since both use engine_type.
 */
#include "embed/py_engine.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "embed/engine.h"
#include "embed/py_args.h"
#include "embed/py_binding.h"
#include "embed/py_callbacks.h"
#include "embed/py_convert.h"
#include "embed/py_errors.h"
#include "embed/py_journal.h"
#include "embed/py_ref.h"
#include "embed/py_stdout.h"

namespace quorvel::embed::py {

namespace {

// ob_base comes first so that a PyObject* for this type can be cast to EngineObject*; engine_spec
// allocates sizeof(EngineObject) per instance.
struct EngineObject {
  PyObject ob_base;  // the object header
  // Owned by this object: created with new in wrap and deleted in engine_dealloc, but only when
  // that runs on the owning thread.
  Engine* engine;
  // The thread the engine was created on; every Borrow and engine_dealloc check against it.
  ThreadBinding binding;
};

// Null until add_engine_type succeeds; wrap allocates through it and set_gc_stress uses it to
// type-check its argument.
PyTypeObject* engine_type = nullptr;

// No type check: callers must pass an object of engine_type.
EngineObject* as_engine(PyObject* obj) {
  return reinterpret_cast<EngineObject*>(obj);
}

// Takes the engine for one method call (see Borrow); what the call
// allocates on the engine's heap is charged to it.
class EngineBorrow : public Borrow {
 public:
  // Read-only calls (limits, effect_id) pass Access::Shared; everything else takes the engine
  // exclusively.
  explicit EngineBorrow(PyObject* self, Access access = Access::Exclusive)
      : Borrow(as_engine(self)->binding, "Engine", access),
        engine_(*as_engine(self)->engine),
        charge_(engine_.runtime().vm().heap().account()) {}
  Engine& engine() const { return engine_; }

 private:
  Engine& engine_;
  // charge_ is initialised from engine_, so it must stay declared after engine_; members are
  // initialised in declaration order.
  ChargeTo charge_;
};

// At each checkpoint of a running evaluation: other Python threads get the
// interpreter for a moment (one of them may call interrupt()), and Python's
// signal handlers run; one that raises (Ctrl-C's KeyboardInterrupt) stops
// the evaluation with its exception pending. The engine stays borrowed, so
// no other thread can enter it meanwhile.
Result<Unit, VMError> poll_python() {
  // Releasing the GIL and taking it straight back lets waiting Python threads run, for example one
  // calling interrupt().
  Py_BEGIN_ALLOW_THREADS Py_END_ALLOW_THREADS;
  // The handler's exception stays set; raise_error later sees it pending with a LimitError-class
  // error and leaves it as the one raised.
  if (PyErr_CheckSignals() < 0) return make_err(VMError::limit_exceeded("interrupted"));
  return Unit{};
}

// Instances are allocated through the type's tp_alloc slot because engine_type is built from a
// spec. If allocation fails, the engine passed in is dropped here. The limits and the poll hook
// are applied before the engine is moved onto the heap.
PyObject* wrap(Engine engine, const EvalLimits& limits) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(engine_type, Py_tp_alloc));
  PyObject* self = alloc(engine_type, 0);
  if (self == nullptr) return nullptr;
  VM& vm = engine.runtime().vm();
  vm.set_limits(limits);
  vm.set_poll_hook(poll_python);
  as_engine(self)->engine = new Engine(std::move(engine));
  as_engine(self)->binding = ThreadBinding::current();
  return self;
}

// Parses exactly the named parameters, by position or by name.
template <class... Objects>
bool parse(PyObject* args, PyObject* kwargs, const char* format, const char* const* names,
           Objects**... out) {
  // The names array is cast to char** to fit the C API's signature. The number of out pointers
  // must match the O codes in format, and each must be a PyObject**.
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(names), out...) != 0;
}

// A count limit (steps, bytes): None, or an int that fits 64 bits; false
// with an exception set otherwise.
bool count_limit(PyObject* value, const char* name, const char* function,
                 std::optional<uint64_t>& out) {
  // None leaves out empty, meaning no limit of this kind.
  if (value == Py_None) return true;
  // bool is rejected explicitly because it is an int subclass; without this check, True would be
  // accepted as a limit of 1.
  if (!PyLong_Check(value) || PyBool_Check(value)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be int or None, not %s", function, name,
                 type_name(value).c_str());
    return false;
  }
  // Negative values and values above 2**64-1 both fail here; for example, -1 and 2**64 each end up
  // with the same ValueError.
  const unsigned long long count = PyLong_AsUnsignedLongLong(value);
  if (PyErr_Occurred()) {
    PyErr_Clear();
    PyErr_Format(PyExc_ValueError, "%s() argument '%s' must be a non-negative int", function, name);
    return false;
  }
  out = count;
  return true;
}

// The keyword-only limits of the constructors; nothing, with an exception
// set, for a value of the wrong kind or range.
std::optional<EvalLimits> parse_limits(PyObject* args, PyObject* kwargs, const char* format,
                                       const char* function) {
  // The order here must match the three O codes in each caller's format, which begins with "|$" so
  // all three are optional and keyword-only.
  static const char* names[] = {"max_steps", "max_memory", "timeout", nullptr};
  PyObject* max_steps = Py_None;
  PyObject* max_memory = Py_None;
  PyObject* timeout = Py_None;
  // Arguments that are not given keep their Py_None default.
  if (!parse(args, kwargs, format, names, &max_steps, &max_memory, &timeout)) return std::nullopt;
  EvalLimits limits;
  if (!count_limit(max_steps, "max_steps", function, limits.max_steps) ||
      !count_limit(max_memory, "max_memory", function, limits.max_memory)) {
    return std::nullopt;
  }
  if (timeout != Py_None) {
    // Accepts int or float but not bool. PyFloat_AsDouble also converts ints, and an int too large
    // for a double fails and is reported through the TypeError below.
    const bool number = (PyLong_Check(timeout) || PyFloat_Check(timeout)) && !PyBool_Check(timeout);
    const double seconds = number ? PyFloat_AsDouble(timeout) : 0.0;
    if (!number || PyErr_Occurred()) {
      PyErr_Clear();
      PyErr_Format(PyExc_TypeError, "%s() argument 'timeout' must be a number or None, not %s",
                   function, type_name(timeout).c_str());
      return std::nullopt;
    }
    // Written as !(seconds > 0) so NaN is rejected as well as zero and negatives; isfinite rejects
    // infinity. For example, 0 gives ValueError and 0.5 is accepted.
    if (!(seconds > 0) || !std::isfinite(seconds)) {
      PyErr_Format(PyExc_ValueError, "%s() argument 'timeout' must be a positive number of seconds",
                   function);
      return std::nullopt;
    }
    limits.timeout_seconds = seconds;
  }
  return limits;
}

// Building the default engine can fail; its error is raised through raise_error before anything is
// allocated.
PyObject* with_defaults(const EvalLimits& limits) {
  auto engine = Engine::with_default_handlers();
  if (!engine) return raise_error(engine.error());
  return wrap(std::move(engine).value(), limits);
}

// The type argument is ignored and engine_type is always used; the type cannot be subclassed,
// because engine_spec omits Py_TPFLAGS_BASETYPE.
PyObject* engine_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto limits = parse_limits(args, kwargs, "|$OOO:Engine", "Engine");
  if (!limits) return nullptr;
  return with_defaults(*limits);
}

// The type is read before the object is freed, because the instance holds a reference to its heap
// type, which is released last.
void engine_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // An engine is used only on its own thread; released elsewhere, it is
  // left alone rather than torn down there.
  if (as_engine(self)->binding.on_own_thread()) delete as_engine(self)->engine;
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

// Engine::bare() has no failure path, so only limit parsing can fail here.
PyObject* engine_bare(PyObject*, PyObject* args, PyObject* kwargs) {
  const auto limits = parse_limits(args, kwargs, "|$OOO:bare", "bare");
  if (!limits) return nullptr;
  return wrap(Engine::bare(), *limits);
}

PyObject* engine_with_defaults(PyObject*, PyObject* args, PyObject* kwargs) {
  const auto limits = parse_limits(args, kwargs, "|$OOO:with_defaults", "with_defaults");
  if (!limits) return nullptr;
  return with_defaults(*limits);
}

// Any thread may call it: it only raises the machine's atomic flag.
PyObject* engine_interrupt(PyObject* self, PyObject*) {
  // No Borrow is taken, so this works while another thread is inside eval; that thread's poll hook
  // releases the GIL often enough for this call to run.
  as_engine(self)->engine->runtime().vm().interrupt();
  Py_RETURN_NONE;
}

PyObject* engine_limits(PyObject* self, void*) {
  EngineBorrow borrow(self, Access::Shared);
  if (!borrow) return nullptr;
  const EvalLimits& limits = borrow.engine().runtime().vm().limits();
  // Returns a new reference to None, so every Ref below owns exactly one reference.
  const auto none = [] {
    Py_INCREF(Py_None);
    return Py_None;
  };
  const auto count = [&](const std::optional<uint64_t>& limit) {
    return limit ? PyLong_FromUnsignedLongLong(*limit) : none();
  };
  Ref max_steps(count(limits.max_steps));
  Ref max_memory(count(limits.max_memory));
  Ref timeout(limits.timeout_seconds ? PyFloat_FromDouble(*limits.timeout_seconds) : none());
  // If any conversion failed its exception is already set; the Refs release whatever was created.
  if (!max_steps || !max_memory || !timeout) return nullptr;
  Ref dict(PyDict_New());
  if (!dict || PyDict_SetItemString(dict.get(), "max_steps", max_steps.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "max_memory", max_memory.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "timeout", timeout.get()) < 0) {
    return nullptr;
  }
  // Ownership of the dict passes to the caller; the Refs drop their own references to the items,
  // which the dict keeps.
  return dict.release();
}

PyObject* result_to_py(const Result<HostValue, Error>& result) {
  // A failed result becomes a raised exception and nullptr; a success is converted, which can fail
  // with its own exception.
  if (!result) return raise_error(result.error());
  return value_to_py(*result);
}

PyObject* engine_eval(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"src", nullptr};
  PyObject* src = nullptr;
  if (!parse(args, kwargs, "O:eval", names, &src)) return nullptr;
  const auto text = text_arg(src, "eval", "src");
  if (!text) return nullptr;
  // The arguments are checked and converted before the engine is taken, so a bad argument never
  // holds the engine.
  EngineBorrow borrow(self);
  if (!borrow) return nullptr;
  flush_python_stdout();
  return result_to_py(borrow.engine().eval(*text));
}

PyObject* engine_eval_with_source(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"src", "source_name", nullptr};
  PyObject* src = nullptr;
  PyObject* source_name = nullptr;
  if (!parse(args, kwargs, "OO:eval_with_source", names, &src, &source_name)) return nullptr;
  const auto text = text_arg(src, "eval_with_source", "src");
  if (!text) return nullptr;
  const auto source = text_arg(source_name, "eval_with_source", "source_name");
  if (!source) return nullptr;
  EngineBorrow borrow(self);
  if (!borrow) return nullptr;
  flush_python_stdout();
  return result_to_py(borrow.engine().eval_with_source(*text, *source));
}

PyObject* engine_define(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"name", "val", nullptr};
  PyObject* name = nullptr;
  PyObject* val = nullptr;
  if (!parse(args, kwargs, "OO:define", names, &name, &val)) return nullptr;
  const auto text = text_arg(name, "define", "name");
  if (!text) return nullptr;
  EngineBorrow borrow(self);
  if (!borrow) return nullptr;
  // Converting may run Python code (str() of an arbitrary object), so the
  // engine is already taken while it runs.
  const auto value = py_to_value(val);
  // py_to_value has already set the exception explaining the failure.
  if (!value) return nullptr;
  const auto defined = borrow.engine().define(*text, *value);
  if (!defined) return raise_error(defined.error());
  Py_RETURN_NONE;
}

PyObject* engine_define_fn(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"name", "func", nullptr};
  PyObject* name = nullptr;
  PyObject* func = nullptr;
  if (!parse(args, kwargs, "OO:define_fn", names, &name, &func)) return nullptr;
  auto text = text_arg(name, "define_fn", "name");
  if (!text) return nullptr;
  EngineBorrow borrow(self);
  if (!borrow) return nullptr;
  // The name is moved into the engine, and python_function wraps func as the callable the engine
  // will invoke.
  const auto defined = borrow.engine().define_fn(std::move(*text), python_function(func));
  if (!defined) return raise_error(defined.error());
  Py_RETURN_NONE;
}

PyObject* engine_register_handler(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"effect", "handler", nullptr};
  PyObject* effect = nullptr;
  PyObject* handler = nullptr;
  if (!parse(args, kwargs, "OO:register_handler", names, &effect, &handler)) return nullptr;
  const auto text = text_arg(effect, "register_handler", "effect");
  if (!text) return nullptr;
  EngineBorrow borrow(self);
  if (!borrow) return nullptr;
  const auto registered = borrow.engine().register_handler(*text, python_handler(handler));
  if (!registered) return raise_error(registered.error());
  Py_RETURN_NONE;
}

PyObject* engine_effect_id(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"name", nullptr};
  PyObject* name = nullptr;
  if (!parse(args, kwargs, "O:effect_id", names, &name)) return nullptr;
  const auto text = text_arg(name, "effect_id", "name");
  if (!text) return nullptr;
  const EngineBorrow borrow(self, Access::Shared);
  if (!borrow) return nullptr;
  const auto id = borrow.engine().effect_id(*text);
  // An unknown effect name gives None rather than an exception.
  if (!id) Py_RETURN_NONE;
  return PyLong_FromUnsignedLongLong(*id);
}

PyObject* str_or_none(const std::optional<std::string>& text) {
  if (!text) Py_RETURN_NONE;
  return new_str(*text);
}

// A dict {"value": ..., "lineage_message": str or None} per result.
PyObject* agent_results_to_py(const std::vector<AgentResult>& results) {
  // The list starts empty and grows per result; on any failure the Ref drops the partial list
  // along with its entries.
  Ref list(PyList_New(0));
  if (!list) return nullptr;
  for (const AgentResult& result : results) {
    Ref value(value_to_py(result.value));
    if (!value) return nullptr;
    Ref message(str_or_none(result.lineage_message));
    if (!message) return nullptr;
    Ref entry(PyDict_New());
    if (!entry || PyDict_SetItemString(entry.get(), "value", value.get()) < 0 ||
        PyDict_SetItemString(entry.get(), "lineage_message", message.get()) < 0 ||
        PyList_Append(list.get(), entry.get()) < 0) {
      return nullptr;
    }
  }
  return list.release();
}

// The shared part of eval_agent and eval_text: extracts src and journal,
// takes the engine and then the journal, and gives the engine, the text and
// the journal to `run`.
template <class Run>
PyObject* agent_call(PyObject* self, PyObject* args, PyObject* kwargs, const char* function,
                     Run run) {
  static const char* names[] = {"src", "journal", nullptr};
  PyObject* src = nullptr;
  PyObject* journal = nullptr;
  // The format is built per call so that parse errors name the calling method, for example
  // "OO:eval_agent".
  const std::string format = std::string("OO:") + function;
  if (!parse(args, kwargs, format.c_str(), names, &src, &journal)) return nullptr;
  const auto text = text_arg(src, function, "src");
  if (!text) return nullptr;
  JournalObject* journal_object = journal_arg(journal, function, "journal");
  if (journal_object == nullptr) return nullptr;
  // The engine is taken before the journal; if the journal borrow fails, the engine borrow is
  // released on return, since destructors run in reverse order.
  EngineBorrow borrow(self);
  if (!borrow) return nullptr;
  const Borrow journal_borrow(journal_object->binding, "AgentJournal");
  if (!journal_borrow) return nullptr;
  flush_python_stdout();
  return run(borrow.engine(), *text, *journal_object->journal);
}

PyObject* engine_eval_agent(PyObject* self, PyObject* args, PyObject* kwargs) {
  return agent_call(self, args, kwargs, "eval_agent",
                    [](Engine& engine, const std::string& text, AgentJournal& journal) {
                      const auto results = engine.eval_agent(text, journal);
                      if (!results) return raise_error(results.error());
                      return agent_results_to_py(*results);
                    });
}

PyObject* engine_eval_text(PyObject* self, PyObject* args, PyObject* kwargs) {
  return agent_call(self, args, kwargs, "eval_text",
                    [](Engine& engine, const std::string& text, AgentJournal& journal) {
                      const auto output = engine.eval_agent_text(text, journal);
                      if (!output) return raise_error(output.error());
                      return new_str(*output);
                    });
}

// Each function that takes keywords is cast through void(*)() to PyCFunction, and Python calls it
// with (self, args, kwargs) because of METH_KEYWORDS. METH_STATIC entries get no instance. The
// "name(...)\n--\n\n" prefix gives each docstring a signature that inspect can read.
PyMethodDef engine_methods[] = {
    {"bare", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(engine_bare)),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "bare(*, max_steps=None, max_memory=None, timeout=None)\n--\n\n"},
    {"with_defaults",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(engine_with_defaults)),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "with_defaults(*, max_steps=None, max_memory=None, timeout=None)\n--\n\n"},
    {"interrupt", engine_interrupt, METH_NOARGS,
     "interrupt($self)\n--\n\n"
     "Stops the running evaluation with LimitError; may be called from any thread."},
    {"eval", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(engine_eval)),
     METH_VARARGS | METH_KEYWORDS, "eval($self, src)\n--\n\n"},
    {"eval_with_source",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(engine_eval_with_source)),
     METH_VARARGS | METH_KEYWORDS, "eval_with_source($self, src, source_name)\n--\n\n"},
    {"define", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(engine_define)),
     METH_VARARGS | METH_KEYWORDS, "define($self, name, val)\n--\n\n"},
    {"define_fn", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(engine_define_fn)),
     METH_VARARGS | METH_KEYWORDS, "define_fn($self, name, func)\n--\n\n"},
    {"register_handler",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(engine_register_handler)),
     METH_VARARGS | METH_KEYWORDS, "register_handler($self, effect, handler)\n--\n\n"},
    {"effect_id", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(engine_effect_id)),
     METH_VARARGS | METH_KEYWORDS, "effect_id($self, name)\n--\n\n"},
    {"eval_agent", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(engine_eval_agent)),
     METH_VARARGS | METH_KEYWORDS, "eval_agent($self, src, journal)\n--\n\n"},
    {"eval_text", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(engine_eval_text)),
     METH_VARARGS | METH_KEYWORDS,
     "eval_text($self, src, journal)\n--\n\n"
     "Porcelain agent eval: text in, text out.\n"
     "Returns formatted output matching the CLI REPL experience."},
    {nullptr, nullptr, 0, nullptr},
};

// There is no setter, so limits is read-only from Python; each read builds a new dict.
PyGetSetDef engine_getset[] = {
    {"limits", engine_limits, nullptr,
     "The limits of each evaluation call: max_steps, max_memory (bytes; None: half the machine's "
     "memory) and timeout (None: no limit).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot engine_slots[] = {
    {Py_tp_doc,
     const_cast<char*>("Engine(*, max_steps=None, max_memory=None, timeout=None)\n--\n\n")},
    {Py_tp_getset, engine_getset},
    {Py_tp_new, reinterpret_cast<void*>(engine_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(engine_dealloc)},
    {Py_tp_methods, engine_methods},
    {0, nullptr},
};

// itemsize 0 and no Py_TPFLAGS_BASETYPE: instances have a fixed size and the type cannot be
// subclassed.
PyType_Spec engine_spec = {
    "quorvel.Engine", sizeof(EngineObject), 0, Py_TPFLAGS_DEFAULT, engine_slots,
};

}  // namespace

bool add_engine_type(PyObject* module) {
  // engine_type keeps the reference returned by PyType_FromSpec, and PyModule_AddType takes its
  // own reference for the module.
  engine_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&engine_spec));
  if (engine_type == nullptr) return false;
  return PyModule_AddType(module, engine_type) == 0;
}

PyObject* set_gc_stress(PyObject*, PyObject* args) {
  PyObject* engine = nullptr;
  int on = 0;
  // "O!" guarantees engine is an instance of engine_type, which makes the as_engine cast inside
  // EngineBorrow valid; "p" accepts any object by its truth value.
  if (!PyArg_ParseTuple(args, "O!p:_set_gc_stress", engine_type, &engine, &on)) return nullptr;
  EngineBorrow borrow(engine);
  if (!borrow) return nullptr;
  borrow.engine().runtime().vm().heap().set_stress(on != 0);
  Py_RETURN_NONE;
}

}  // namespace quorvel::embed::py
