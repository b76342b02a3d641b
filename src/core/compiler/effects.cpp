// Effect forms: effect declarations, perform, with-handler in its short and
// long forms, and the handler functions of the long form.
#include <string>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/syntax.h"

namespace quorvel {

namespace {

// Used when the effect position is not a symbol, in both the short and the vector form of
// with-handler.
constexpr std::string_view kNamedEffectMessage =
    "with-handler requires a named effect; local effects from let bindings are not supported — "
    "use def instead";

}  // namespace

// Pushes each operation's name symbol and arity, packs the 2n values into one vector and calls the
// global __make_effect__ with it as the single argument. The call's result is the form's value.
// (effect (ask [k]) (tell)) builds [ask 1 tell 0] before the call.
Result<Unit, CompileError> Compiler::compile_effect(std::span<const Value> args,
                                                    std::optional<Span> span) {
  FunctionBuilder& b = builder();
  for (const Value& declaration : args) {
    const auto [form, own_span] = locate(declaration);
    const std::optional<Span> at = own_span ? own_span : span;
    if (!form.is(Value::Kind::List)) return syntax_error("effect operation must be a list", at);
    const std::vector<Value> items(form.as_list().begin(), form.as_list().end());
    if (items.empty()) return syntax_error("empty operation definition", at);
    // Only an unqualified symbol is accepted as an operation name.
    const Symbol* name = plain_symbol(items[0]);
    if (!name) {
      return syntax_error("operation name must be an unqualified symbol", span_or(items[0], at));
    }
    // Arity is the length of a params vector in second position. A missing or non-vector second
    // item gives arity 0, and later items are not examined.
    const bool has_params = items.size() > 1 && strip_meta(items[1]).is(Value::Kind::Vector);
    const auto arity =
        has_params ? static_cast<int64_t>(strip_meta(items[1]).as_vector().size()) : int64_t{0};
    QV_TRY(b.emit_const(VMValue::symbol(symbol_key(*name)), at));
    QV_TRY(b.emit_const(VMValue::integer(arity), at));
  }
  // MakeVector's count is a 16-bit operand holding two entries per operation. The check runs after
  // the loop, but an error still aborts the form.
  if (2 * args.size() > 0xFFFF) return syntax_error("too many operations", span);
  b.emit_k16(OpCode::MakeVector, static_cast<uint16_t>(2 * args.size()));
  QV_ASSIGN_OR_RETURN(const uint16_t make_effect,
                      b.add_constant(VMValue::symbol(intern("__make_effect__")), span));
  // The form's span is recorded ahead of the global load and the call.
  b.record_span(span);
  b.emit_k16(OpCode::LoadGlobal, make_effect);
  b.emit(OpCode::Call, 1);
  return Unit{};
}

// Compiles the arguments after the effect name left to right, then emits Perform with the effect's
// name constant and the argument count. (perform ask 1 2) emits a count of 2.
Result<Unit, CompileError> Compiler::compile_perform(std::span<const Value> args,
                                                     std::optional<Span> head_span,
                                                     std::optional<Span> span) {
  if (args.empty()) return syntax_error("perform requires an effect", span);
  const Value& effect = strip_meta(args[0]);
  if (!effect.is(Value::Kind::Symbol)) {
    return syntax_error("perform effect must be a symbol", span_or(args[0], span));
  }
  QV_TRY(compile_operands(args.subspan(1), span));
  FunctionBuilder& b = builder();
  // The namespace, if any, does not take part: the name names the global.
  QV_ASSIGN_OR_RETURN(const uint16_t name,
                      b.add_constant(VMValue::symbol(intern(effect.as_symbol().name())), span));
  // The span recorded is the head's, not the whole form's.
  b.record_span(head_span);
  b.emit_k16(OpCode::Perform, name, static_cast<uint8_t>(args.size() - 1));
  return Unit{};
}

// Short form (with-handler eff handler body...) evaluates the handler expression and then runs the
// body under eff. A vector as the first argument selects the clause form.
Result<Unit, CompileError> Compiler::compile_with_handler(std::span<const Value> args,
                                                          std::optional<Span> span) {
  if (args.size() < 2) return syntax_error("with-handler requires at least effect and body", span);
  const auto [head, head_span] = locate(args[0]);
  const std::optional<Span> at = head_span ? head_span : span;
  if (head.is(Value::Kind::Vector)) return compile_with_handler_clauses(args, span);
  if (!head.is(Value::Kind::Symbol)) return syntax_error(std::string(kNamedEffectMessage), at);
  // The handler value is compiled before PushHandler, in the enclosing scope, and is left on the
  // stack for it.
  QV_TRY(compile_operand(args[1]));
  // Body forms start at the third argument. An empty body yields nil through compile_do.
  return compile_handled_body(symbol_key(head.as_symbol()), args.subspan(2), span);
}

// Form: (with-handler [eff] body... :handle (op [params] body...) ...). Builds a map from each
// operation symbol to its handler function, then runs the body under the effect named in the
// binding vector.
Result<Unit, CompileError> Compiler::compile_with_handler_clauses(std::span<const Value> args,
                                                                  std::optional<Span> span) {
  const auto [binding, binding_span] = locate(args[0]);
  const std::optional<Span> at = binding_span ? binding_span : span;
  // The caller dispatches here only when the first argument is a vector.
  const Value::Vector& effects = binding.as_vector();
  if (effects.size() != 1) {
    return syntax_error("with-handler effect binding must contain exactly one expression", at);
  }
  const Value& effect = strip_meta(effects.nth(0));
  if (!effect.is(Value::Kind::Symbol)) {
    return syntax_error(std::string(kNamedEffectMessage), span_or(effects.nth(0), at));
  }

  // The body runs up to the first :handle; every later form but :handle is a clause.
  const std::span<const Value> rest = args.subspan(1);
  size_t body_end = 0;
  while (body_end < rest.size() && !is_plain_keyword(rest[body_end], "handle")) ++body_end;
  std::vector<const Value*> clauses;
  for (size_t i = body_end; i < rest.size(); ++i) {
    // Every later :handle keyword is skipped, so ":handle (a ...) (b ...)" and ":handle (a ...)
    // :handle (b ...)" give the same two clauses.
    if (!is_plain_keyword(rest[i], "handle")) clauses.push_back(&rest[i]);
  }
  if (clauses.empty())
    return syntax_error("with-handler requires at least one :handle clause", span);

  for (const Value* clause : clauses) {
    const auto [form, own_span] = locate(*clause);
    const std::optional<Span> clause_at = own_span ? own_span : span;
    if (!form.is(Value::Kind::List))
      return syntax_error(":handle clause must be a list", clause_at);
    const std::vector<Value> items(form.as_list().begin(), form.as_list().end());
    if (items.size() < 3) {
      return syntax_error(":handle clause requires (op-name [params] body...)", clause_at);
    }
    const Value& op = strip_meta(items[0]);
    if (!op.is(Value::Kind::Symbol)) {
      return syntax_error("handler operation name must be a symbol", span_or(items[0], clause_at));
    }
    if (!strip_meta(items[1]).is(Value::Kind::Vector)) {
      return syntax_error("handler params must be a vector", span_or(items[1], clause_at));
    }
    // Each clause pushes its key and then its function, forming the pairs MakeMap consumes.
    QV_TRY(builder().emit_const(VMValue::symbol(symbol_key(op.as_symbol())), clause_at));
    QV_TRY(compile_handler_fn(strip_meta(items[1]).as_vector(), std::span(items).subspan(2),
                              clause_at));
  }
  // The operand counts pairs: two clauses leave four values and the operand 2.
  builder().emit_k16(OpCode::MakeMap, static_cast<uint16_t>(clauses.size()));
  // Only the forms before the first :handle run as the handled body.
  return compile_handled_body(symbol_key(effect.as_symbol()), rest.first(body_end), span);
}

// Expects the handler value already on the stack. Brackets the body with PushHandler and
// PopHandler and counts the nesting in handler_depth, which recur reads to pop handlers it jumps
// out of.
Result<Unit, CompileError> Compiler::compile_handled_body(uint32_t effect,
                                                          std::span<const Value> body,
                                                          std::optional<Span> span) {
  FunctionBuilder& b = builder();
  QV_ASSIGN_OR_RETURN(const uint16_t name, b.add_constant(VMValue::symbol(effect), span));
  b.record_span(span);
  b.emit_k16(OpCode::PushHandler, name);
  ++b.handler_depth;
  QV_TRY(compile_do(body, span));
  --b.handler_depth;
  b.emit(OpCode::PopHandler);
  return Unit{};
}

// Compiles a handler as a function with one parameter per params entry and returns a closure over
// whatever its body captured from the enclosing function.
Result<Unit, CompileError> Compiler::compile_handler_fn(const Value::Vector& params,
                                                        std::span<const Value> body,
                                                        std::optional<Span> span) {
  if (params.size() > 255) return syntax_error("too many parameters (max 255)", span);
  push_builder(0, static_cast<uint8_t>(params.size()), false);
  builder().begin_scope();
  // Plain names are the parameters' slots; a pattern's argument gets a
  // hidden slot and is taken apart once all arguments have theirs.
  std::vector<std::pair<uint8_t, const Value*>> patterns;
  for (size_t i = 0; i < params.size(); ++i) {
    const Symbol* name = plain_symbol(params.nth(i));
    // A pattern parameter gets a hidden name by position, such as __arg1__ for the second
    // parameter.
    const uint32_t key = name ? symbol_key(*name) : intern("__arg" + std::to_string(i) + "__");
    QV_ASSIGN_OR_RETURN(const uint8_t slot,
                        builder().declare_local(key, span_or(params.nth(i), span)));
    if (!name) patterns.emplace_back(slot, &params.nth(i));
  }
  // Destructuring runs only after every parameter has a slot, so argument positions and slots stay
  // aligned.
  for (const auto& [slot, pattern] : patterns) {
    builder().emit(OpCode::LoadLocal, slot);
    QV_TRY(compile_pattern_binding(*pattern, span));
  }
  QV_TRY(compile_do(body, span));
  builder().emit(OpCode::Return);
  Prototype proto = finish_function();
  // Copied before proto is moved into add_prototype, which would otherwise leave the list
  // unreadable.
  const std::vector<UpvalueRef> captured = proto.upvalues;
  return emit_closure(add_prototype(std::move(proto)), captured, span);
}

}  // namespace quorvel
