// The runtime facade: the one machine of a host and the few operations a
// host needs (evaluate text, define globals and host functions, look up
// effects, register host effect handlers, load the prelude). Everything
// evaluated accumulates: globals, prototypes, types, docs and handlers
// persist from one evaluation to the next.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "compiler/compile_error.h"
#include "compiler/compiler.h"
#include "runtime/agent.h"
#include "support/result.h"
#include "value.h"
#include "vm/error.h"
#include "vm/native.h"
#include "vm/vm.h"
#include "vm/vmvalue.h"

namespace quorvel {

enum class EvalErrorKind : uint8_t { Read, Compile, Runtime };

// The error of an evaluation: a reader error, a compile error or a runtime
// error with its span and stack trace.
struct EvalError {
  // Alternatives in EvalErrorKind order.
  std::variant<Error, CompileError, VMErrorInfo> payload;

  // A runtime error raised outside any run: no span, no stack.
  static EvalError runtime(VMError error);

  EvalErrorKind kind() const { return static_cast<EvalErrorKind>(payload.index()); }
  // "Reader error: ...", "compile error: ..." followed by the compile
  // error's kind, or the runtime error's display.
  std::string display() const;
};

// Source names of the texts the runtime reads itself.
inline constexpr std::string_view kEvalSourceName = "<eval>";
inline constexpr std::string_view kStdlibSourceName = "<stdlib>";

class Runtime {
 public:
  // A runtime over a new machine (natives bound, built-in effects
  // registered); no prelude.
  static std::unique_ptr<Runtime> create();
  // A runtime with the prelude loaded; the prelude's error otherwise. The
  // prelude is evaluated once per process: every call returns a clone of
  // that runtime.
  static Result<std::unique_ptr<Runtime>, EvalError> with_stdlib();
  // A runtime in this one's state, sharing nothing mutable with it (see
  // VM::clone); not while it evaluates.
  std::unique_ptr<Runtime> clone() const;

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Evaluates the prelude under "<stdlib>", then records the ReduceSignal
  // type for `reduce` when the prelude defines it.
  Result<Unit, EvalError> load_stdlib();

  // Reads the whole text (a read error runs nothing), then compiles and
  // runs each form in order; the value of the last form, nil for none.
  Result<VMValue, EvalError> eval_str(std::string_view text);
  Result<VMValue, EvalError> eval_str_with_source(std::string_view text, uint32_t source);
  // Compiles one form, loads what it produced into the machine and runs it.
  Result<VMValue, EvalError> eval_expr(const Value& form);

  // Binds the global `name` to the value, creating or replacing it.
  void define(std::string_view name, VMValue value);
  // Registers a host function callable from the language under `name`;
  // fails when the machine has no native index left.
  Result<Unit, EvalError> define_fn(std::string name, HostFunction function);
  // Id of the effect bound to the global `name`, if any.
  std::optional<uint64_t> get_effect_id(std::string_view name) const;
  // Stores the handler for the named effect, replacing an earlier one; the
  // runtime error "Type error: effect not found" when there is no such effect.
  Result<Unit, EvalError> register_native_handler_by_name(std::string_view effect,
                                                          HostHandler handler);

  // Agent evaluation (runtime/agent.cpp). Reads the whole text, then
  // evaluates each form in order, recording the values of the forms that
  // define or update a name in the journal; `revisions` forms are answered
  // from the journal without evaluation. One result per form (one nil
  // result for a text without forms); the first error ends it all, keeping
  // what the earlier forms did. The journal is bound to the first runtime
  // that uses it, and another refuses it. The results' values stay alive
  // until the next allocation on the machine.
  Result<std::vector<AgentEvalResult>, EvalError> eval_str_agent(std::string_view text,
                                                                 uint32_t source,
                                                                 AgentJournal& journal);
  // Records `value` as the next revision of `name` unless it equals the
  // last one (language equality) or the name contains "@"; binds the global
  // "name@index" to it and returns the lineage message "Recorded as x@2
  // (from x@1)." (without the parenthesis for a first revision).
  std::optional<std::string> maybe_record_revision(AgentJournal& journal, std::string_view name,
                                                   VMValue value, std::optional<uint32_t> parent);

  VM& vm() { return *vm_; }
  const VM& vm() const { return *vm_; }

 private:
  Runtime();
  explicit Runtime(std::unique_ptr<VM> vm, MacroTable macros);

  // A number no other runtime of the process has had.
  static uint64_t new_id();

  // The evaluation entry points run their work through guarded: the heap's
  // account is current meanwhile, and running out of memory anywhere in it
  // ends the evaluation with the memory limit error instead of the process.
  template <class Work>
  auto guarded(Work&& work) -> decltype(work()) {
    const ChargeTo charge(vm_->heap().account());
    try {
      return work();
    } catch (const std::bad_alloc&) {
      return make_err(recover_from_exhaustion());
    }
  }
  // Empties the machine's stacks and the agent results in flight after an
  // allocation failed; returns the memory limit error.
  EvalError recover_from_exhaustion();
  Result<VMValue, EvalError> eval_forms(std::string_view text, uint32_t source);
  Result<std::vector<AgentEvalResult>, EvalError> eval_forms_agent(std::string_view text,
                                                                   uint32_t source,
                                                                   AgentJournal& journal);
  Result<AgentEvalResult, EvalError> eval_agent_form(const Value& form, AgentJournal& journal);
  // Makes the machine's extra roots the macro expanders, the recorded
  // revisions and the agent results in flight.
  void refresh_extra_roots();
  // Adds the value's object, if any, to `roots` and to the machine's extra
  // roots at once.
  void keep_alive(std::vector<HeapKey>& roots, VMValue value);

  std::unique_ptr<VM> vm_;
  MacroTable macros_;
  // What journals are bound to.
  const uint64_t id_ = new_id();
  // Every value a journal recorded here, kept even when its global is rebound.
  std::vector<HeapKey> recorded_values_;
  // The results an agent evaluation has gathered so far.
  std::vector<HeapKey> agent_results_;
};

}  // namespace quorvel
