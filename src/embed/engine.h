// The embedding's handle on one runtime: evaluation with results as host
// values, globals defined from host values, host handlers and host
// functions, and the default handlers of the built-in console and random
// effects.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "embed/error.h"
#include "embed/host_value.h"
#include "runtime/agent.h"
#include "runtime/runtime.h"
#include "support/result.h"
#include "vm/native.h"

namespace quorvel::embed {

// The source name of agent evaluations.
inline constexpr std::string_view kAgentSourceName = "<agent>";

// One top-level form of an agent evaluation.
struct AgentResult {
  std::optional<std::string> lineage_message;  // present when the form recorded a revision
  HostValue value;
};

class Engine {
 public:
  // The prelude loaded and the console and random handlers registered.
  static Result<Engine, Error> with_default_handlers();
  // Neither prelude nor handlers.
  static Engine bare();

  // The value of the last form of the text read under "<eval>".
  Result<HostValue, Error> eval(std::string_view src);
  // The same, with the text read under the given source name.
  Result<HostValue, Error> eval_with_source(std::string_view src, std::string_view source_name);
  // Sets the global `name` to the value converted into the machine.
  Result<Unit, Error> define(std::string_view name, const HostValue& value);
  // Binds the global `name` to a host function.
  Result<Unit, Error> define_fn(std::string name, HostFunction function);
  // Serves the named effect with the handler, replacing an earlier one;
  // EffectNotFound when no effect has that name.
  Result<Unit, Error> register_handler(std::string_view effect, HostHandler handler);
  // The id of the effect bound to the global `name`, if any.
  std::optional<uint64_t> effect_id(std::string_view name) const;

  // Agent evaluation of the text read under "<agent>", recording revisions
  // in the journal: one result per form, in order.
  Result<std::vector<AgentResult>, Error> eval_agent(std::string_view src, AgentJournal& journal);
  // The same as text: for each result the display of its value and a
  // newline, then its lineage message and a newline when it has one; the
  // final newline removed.
  Result<std::string, Error> eval_agent_text(std::string_view src, AgentJournal& journal);

  Runtime& runtime() { return *runtime_; }

 private:
  explicit Engine(std::unique_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}

  Result<HostValue, Error> to_host(Result<VMValue, EvalError> result);
  Result<HostValue, Error> to_host(VMValue value);

  std::unique_ptr<Runtime> runtime_;
};

}  // namespace quorvel::embed
