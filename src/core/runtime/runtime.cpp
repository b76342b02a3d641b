/*
 * Evaluates source text on a VM that the runtime owns, together with a table of macros. Text is
 * read into forms; each form gets a new compiler seeded with the current macros, its code is
 * loaded into the VM and run, and the value of the last form is the result. A runtime with the
 * standard library is built once per process and cloned for each caller. The VM's extra roots are
 * rebuilt from macro expanders, recorded revision values and pending agent results whenever one of
 * them changes, so those heap objects survive collection. Reader, compiler and VM errors are all
 * carried by EvalError.
 */
#include "runtime/runtime.h"

#include <atomic>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "natives/table.h"
#include "reader.h"
#include "runtime/prelude.h"

namespace quorvel {

EvalError EvalError::runtime(VMError error) {
  return EvalError{VMErrorInfo{std::move(error), std::nullopt, {}}};
}

std::string EvalError::display() const {
  // One case per payload alternative; only compile errors get a prefix.
  struct Visitor {
    std::string operator()(const Error& e) const { return e.display(); }
    std::string operator()(const CompileError& e) const { return "compile error: " + e.display(); }
    std::string operator()(const VMErrorInfo& e) const { return e.display(); }
  };
  return std::visit(Visitor{}, payload);
}

Runtime::Runtime() : vm_(std::make_unique<VM>(build_native_table())) {}

std::unique_ptr<Runtime> Runtime::create() {
  return std::unique_ptr<Runtime>(new Runtime());
}

Runtime::Runtime(std::unique_ptr<VM> vm, MacroTable macros)
    : vm_(std::move(vm)), macros_(std::move(macros)) {}

Result<std::unique_ptr<Runtime>, EvalError> Runtime::with_stdlib() {
  // A function-local static, so the library is loaded on the first call only; a failed load is
  // kept too, and every later call returns the same error.
  static const auto loaded = []() -> Result<std::unique_ptr<Runtime>, EvalError> {
    auto runtime = create();
    QV_TRY(runtime->load_stdlib());
    return runtime;
  }();
  if (!loaded) return make_err(loaded.error());
  // Cloning only reads the loaded runtime, so threads may clone at once.
  return (*loaded)->clone();
}

std::unique_ptr<Runtime> Runtime::clone() const {
  // A copy of the VM from vm_->clone and of the macro table.
  return std::unique_ptr<Runtime>(new Runtime(vm_->clone(), macros_));
}

Result<Unit, EvalError> Runtime::load_stdlib() {
  // The prelude's own way to fail with a value error of its message.
  const auto value_error = [](VM& vm, std::span<const VMValue> args) -> NativeResult {
    const HeapObject* object =
        !args.empty() && args[0].is_heap() ? vm.heap().get(args[0].as_heap()) : nullptr;
    const auto* message = object ? std::get_if<StringObject>(object) : nullptr;
    return make_err(VMError::value_error(message ? message->text : std::string()));
  };
  // Registered before the prelude is evaluated, since the prelude fails through it.
  auto registered = vm_->register_dynamic_native("__value-error", value_error);
  if (!registered) return make_err(EvalError::runtime(std::move(registered).error()));
  const uint32_t source = vm_->interner().intern(kStdlibSourceName);
  QV_TRY(eval_str_with_source(kPreludeText, source));
  // The prelude's ReduceSignal type, when it defines one, is recorded on the VM; otherwise the
  // field is left as it was.
  if (auto id = vm_->types().find(vm_->interner().intern("ReduceSignal"))) {
    vm_->reduce_signal_type = *id;
  }
  return Unit{};
}

Result<VMValue, EvalError> Runtime::eval_str(std::string_view text) {
  return eval_str_with_source(text, vm_->interner().intern(kEvalSourceName));
}

Result<VMValue, EvalError> Runtime::eval_str_with_source(std::string_view text, uint32_t source) {
  return guarded([&] { return eval_forms(text, source); });
}

Result<VMValue, EvalError> Runtime::eval_forms(std::string_view text, uint32_t source) {
  vm_->start_evaluation();
  Reader reader(std::string(text), source);
  auto forms = reader.read_all();
  if (!forms) return make_err(EvalError{std::move(forms).error()});
  VMValue last = VMValue::nil();
  // Stops at the first error; forms evaluated before it keep their effects. Empty text yields nil.
  for (const Value& form : *forms) {
    auto result = eval_expr(form);
    if (!result) return result;
    last = *result;
  }
  return last;
}

Result<VMValue, EvalError> Runtime::eval_expr(const Value& form) {
  auto compiler = Compiler::with_vm(*vm_);
  compiler.install_macros(macros_);
  auto compiled = compiler.compile(form);
  // Macros defined by a failed compilation are forgotten; the expanders in
  // the table are among the machine's extra roots.
  if (compiled) macros_ = compiler.macros();
  // Refreshed on both paths, so the roots always match the macro table kept above.
  refresh_extra_roots();
  if (!compiled) {
    // A limit reached while a macro expanded ends the evaluation as a limit.
    if (vm_->limit_error()) return make_err(EvalError::runtime(*vm_->limit_error()));
    return make_err(EvalError{std::move(compiled).error()});
  }

  // The compiled result is relative to the code just loaded, so the base returned by load_into is
  // added before running.
  const uint32_t base = std::move(compiler).finish().load_into(*vm_);
  auto result = vm_->run(*compiled + base);
  if (!result) return make_err(EvalError{std::move(result).error()});
  return *result;
}

void Runtime::define(std::string_view name, VMValue value) {
  vm_->set_global(vm_->interner().intern(name), value);
}

Result<Unit, EvalError> Runtime::define_fn(std::string name, HostFunction function) {
  auto registered = vm_->register_dynamic_native(std::move(name), std::move(function));
  if (!registered) return make_err(EvalError::runtime(std::move(registered).error()));
  return Unit{};
}

std::optional<uint64_t> Runtime::get_effect_id(std::string_view name) const {
  return vm_->get_effect_id(name);
}

Result<Unit, EvalError> Runtime::register_native_handler_by_name(std::string_view effect,
                                                                 HostHandler handler) {
  const auto id = vm_->get_effect_id(effect);
  // An unknown effect name is reported as a type error, and no handler is set.
  if (!id) return make_err(EvalError::runtime(VMError::type_error("effect not found")));
  vm_->set_host_handler(*id, std::move(handler));
  return Unit{};
}

uint64_t Runtime::new_id() {
  // One atomic counter for the whole process, starting at 1, so runtimes on any thread get
  // distinct ids.
  static std::atomic<uint64_t> next{1};
  return next++;
}

EvalError Runtime::recover_from_exhaustion() {
  vm_->abandon_run();
  // Pending agent results are dropped before the roots are rebuilt, so the collection below can
  // reclaim them.
  agent_results_.clear();
  refresh_extra_roots();
  // What the failed evaluation built is garbage now; without this, the next
  // evaluation would start with the process still at its limit.
  try {
    vm_->collect_garbage();
  } catch (const std::bad_alloc&) {
    // Collected at the next chance instead.
  }
  return EvalError::runtime(vm_->memory_exhausted());
}

void Runtime::refresh_extra_roots() {
  std::vector<HeapKey> roots;
  // One root per macro expander, plus every recorded value and pending agent result.
  roots.reserve(macros_.size() + recorded_values_.size() + agent_results_.size());
  for (const auto& [name, closure] : macros_) roots.push_back(closure);
  roots.insert(roots.end(), recorded_values_.begin(), recorded_values_.end());
  roots.insert(roots.end(), agent_results_.begin(), agent_results_.end());
  vm_->set_extra_roots(std::move(roots));
}

void Runtime::keep_alive(std::vector<HeapKey>& roots, VMValue value) {
  // Values that are not on the heap need no root.
  if (!value.is_heap()) return;
  roots.push_back(value.as_heap());
  // Also added to the VM at once, so the value is protected before the next full refresh, which
  // keeps it through the vector.
  vm_->add_extra_root(value.as_heap());
}

}  // namespace quorvel
