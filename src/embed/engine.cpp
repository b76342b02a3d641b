#include "embed/engine.h"

#include <string>

#include "embed/default_handlers.h"
#include "embed/host_convert.h"

namespace quorvel::embed {

Result<Engine, Error> Engine::with_default_handlers() {
  auto runtime = Runtime::with_stdlib();
  if (!runtime) return make_err(Error{Error::Eval{std::move(runtime).error()}});
  Engine engine(std::move(runtime).value());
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
  const uint32_t source = runtime_->vm().interner().intern(source_name);
  return to_host(runtime_->eval_str_with_source(src, source));
}

Result<Unit, Error> Engine::define(std::string_view name, const HostValue& value) {
  auto converted = to_vm(value, runtime_->vm());
  if (!converted) {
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

Result<HostValue, Error> Engine::to_host(Result<VMValue, EvalError> result) {
  if (!result) return make_err(Error{Error::Eval{std::move(result).error()}});
  auto host = from_vm(runtime_->vm(), *result);
  if (!host) return make_err(Error{Error::Eval{EvalError::runtime(std::move(host).error())}});
  return std::move(host).value();
}

}  // namespace quorvel::embed
