/*
 * Engine methods forward to the owned Runtime and turn its results into the embedding's types.
 * Machine values pass through from_vm to become host values, and evaluation errors become
 * Error::Eval. VMErrors from conversion are first wrapped as runtime EvalErrors. Host values given
 * to define go through to_vm, and agent evaluation converts each form's result in order before
 * joining them as text.
 */
#include "embed/engine.h"

#include <string>

#include "embed/default_handlers.h"
#include "embed/host_convert.h"

namespace quorvel::embed {

Result<Engine, Error> Engine::with_default_handlers() {
  auto runtime = Runtime::with_stdlib();
  if (!runtime) return make_err(Error{Error::Eval{std::move(runtime).error()}});
  Engine engine(std::move(runtime).value());
  // If the runtime has no effect by one of these names, registration fails and the whole
  // construction fails with EffectNotFound.
  QV_TRY(engine.register_handler("console", console_handler));
  QV_TRY(engine.register_handler("random", random_handler));
  return engine;
}

Engine Engine::bare() {
  return Engine(Runtime::create());
}

Result<HostValue, Error> Engine::eval(std::string_view src) {
  return to_host(runtime_->eval_str(src));
}

Result<HostValue, Error> Engine::eval_with_source(std::string_view src,
                                                  std::string_view source_name) {
  // The source name is interned on the machine's interner and passed to the runtime by its key.
  const uint32_t source = runtime_->vm().interner().intern(source_name);
  return to_host(runtime_->eval_str_with_source(src, source));
}

Result<Unit, Error> Engine::define(std::string_view name, const HostValue& value) {
  auto converted = to_vm(value, runtime_->vm());
  if (!converted) {
    // A conversion failure is reported before anything is defined.
    return make_err(Error{Error::Eval{EvalError::runtime(std::move(converted).error())}});
  }
  runtime_->define(name, *converted);
  return Unit{};
}

Result<Unit, Error> Engine::define_fn(std::string name, HostFunction function) {
  auto defined = runtime_->define_fn(std::move(name), std::move(function));
  if (!defined) return make_err(Error{Error::Eval{std::move(defined).error()}});
  return Unit{};
}

Result<Unit, Error> Engine::register_handler(std::string_view effect, HostHandler handler) {
  if (!runtime_->register_native_handler_by_name(effect, std::move(handler))) {
    return make_err(Error{Error::EffectNotFound{std::string(effect)}});
  }
  return Unit{};
}

std::optional<uint64_t> Engine::effect_id(std::string_view name) const {
  return runtime_->get_effect_id(name);
}

Result<std::vector<AgentResult>, Error> Engine::eval_agent(std::string_view src,
                                                           AgentJournal& journal) {
  const uint32_t source = runtime_->vm().interner().intern(kAgentSourceName);
  auto results = runtime_->eval_str_agent(src, source, journal);
  if (!results) return make_err(Error{Error::Eval{std::move(results).error()}});
  std::vector<AgentResult> converted;
  converted.reserve(results->size());
  for (AgentEvalResult& result : *results) {
    // A conversion failure in any one result drops all results, even though every form has already
    // been evaluated.
    QV_ASSIGN_OR_RETURN(HostValue value, to_host(result.value));
    converted.push_back({std::move(result.lineage_message), std::move(value)});
  }
  return converted;
}

Result<std::string, Error> Engine::eval_agent_text(std::string_view src, AgentJournal& journal) {
  QV_ASSIGN_OR_RETURN(const std::vector<AgentResult> results, eval_agent(src, journal));
  std::string text;
  for (const AgentResult& result : results) {
    text += result.value.display();
    text += '\n';
    if (result.lineage_message) {
      text += *result.lineage_message;
      text += '\n';
    }
  }
  // Two results "1" and "2" without messages give "1\n2"; no results at all give an empty string.
  if (!text.empty()) text.pop_back();
  return text;
}

Result<HostValue, Error> Engine::to_host(Result<VMValue, EvalError> result) {
  if (!result) return make_err(Error{Error::Eval{std::move(result).error()}});
  return to_host(*result);
}

Result<HostValue, Error> Engine::to_host(VMValue value) {
  auto host = from_vm(runtime_->vm(), value);
  // Conversion errors are VMErrors, so they are wrapped as runtime EvalErrors to keep every
  // failure under Error::Eval.
  if (!host) return make_err(Error{Error::Eval{EvalError::runtime(std::move(host).error())}});
  return std::move(host).value();
}

}  // namespace quorvel::embed
