// fn: clauses, parameters, :when guards, rest parameters and the closure
// that the enclosing function builds.
#include <memory>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/syntax.h"
#include "compiler/upvalue_map.h"

namespace quorvel {

// Points into the parameter vector form, so it is valid only while that form is alive.
struct Compiler::ClauseSyntax {
  std::vector<const Value*> fixed;  // parameter forms before &
  const Value* rest = nullptr;      // the form after &
  const Value* guard = nullptr;     // the form after :when
};

namespace {

// A plain-parameter closure: no guard, no rest, each parameter a Bind of
// the slot equal to its position.
bool binds_in_order(const std::vector<CompiledPattern>& patterns) {
  // An empty list yields true; [a b] gives Bind 0 and Bind 1 and passes, while [_ b] or [[x] y]
  // fails at position 0.
  for (size_t i = 0; i < patterns.size(); ++i) {
    const auto* bind = std::get_if<CompiledPattern::Bind>(&patterns[i].node);
    if (!bind || bind->slot != i) return false;
  }
  return true;
}

}  // namespace

Result<Unit, CompileError> Compiler::compile_fn(std::span<const Value> args,
                                                std::optional<Span> span) {
  size_t first = 0;
  uint32_t name = 0;
  // A leading symbol names the function; otherwise the name stays 0.
  if (!args.empty() && strip_meta(args[0]).is(Value::Kind::Symbol)) {
    name = symbol_key(strip_meta(args[0]).as_symbol());
    first = 1;
  }
  // Catches both (fn) and (fn f) with nothing after the name.
  if (first >= args.size()) return syntax_error("fn requires parameters", span);

  // Each clause: its parameter vector and its body forms.
  std::vector<std::vector<Value>> clause_forms;
  // A list after the name means the multi-clause form, e.g. (fn ([x] x) ([x y] y)), where each
  // argument is one clause; otherwise it is the single-clause form (fn [x] body...).
  if (strip_meta(args[first]).is(Value::Kind::List)) {
    for (const Value& clause : args.subspan(first)) {
      const auto [form, clause_span] = locate(clause);
      const std::optional<Span> at = clause_span ? clause_span : span;
      if (!form.is(Value::Kind::List)) return syntax_error("fn clause must be a list", at);
      if (form.as_list().empty()) return syntax_error("fn clause is empty", at);
      // Copied so that every clause, whichever form it came from, is a vector whose front is the
      // parameter vector and whose tail is the body.
      clause_forms.emplace_back(form.as_list().begin(), form.as_list().end());
      if (!strip_meta(clause_forms.back().front()).is(Value::Kind::Vector)) {
        return syntax_error("fn clause requires a parameter vector", at);
      }
    }
  } else {
    if (!strip_meta(args[first]).is(Value::Kind::Vector)) {
      return syntax_error("fn clause requires a parameter vector", span_or(args[first], span));
    }
    // The single clause is the parameter vector followed by all remaining arguments as body forms.
    clause_forms.emplace_back(args.begin() + first, args.end());
  }

  std::vector<ClauseCompile> clauses;
  for (const std::vector<Value>& forms : clause_forms) {
    // Errors inside a clause fall back to the span of the whole fn form.
    QV_ASSIGN_OR_RETURN(const ClauseSyntax syntax, read_clause(forms.front(), span));
    QV_ASSIGN_OR_RETURN(ClauseCompile clause,
                        compile_clause(name, syntax, std::span(forms).subspan(1), span));
    clauses.push_back(std::move(clause));
  }

  // Only one plain clause can use a bare prototype; more than one clause, or any guard, rest or
  // destructuring, needs the matching that the template closure carries.
  const bool plain = clauses.size() == 1 && clauses.front().plain;
  std::vector<UpvalueRef> captured;
  // link_clauses fills captured, which then drives both the values loaded before the closure
  // instruction and its count operand.
  QV_ASSIGN_OR_RETURN(std::vector<ClauseInfo> infos,
                      link_clauses(std::move(clauses), captured, span));
  if (plain) return emit_closure(infos.front().proto, captured, span);
  return emit_template_closure(std::move(infos), captured, span);
}

Result<std::vector<ClauseInfo>, CompileError> Compiler::link_clauses(
    std::vector<ClauseCompile> clauses, std::vector<UpvalueRef>& captured,
    std::optional<Span> span) {
  // One descriptor list for all clauses: bodies and guards index into it.
  for (const ClauseCompile& clause : clauses) {
    // Every clause body and guard contributes its descriptors to one shared list, because a single
    // closure holds the captures for all its clauses.
    add_to_union(captured, clause.body.upvalues);
    if (clause.guard) add_to_union(captured, clause.guard->upvalues);
  }
  // Checked on the union, since the combined count becomes the closure instruction's 8-bit C
  // operand.
  if (captured.size() > FunctionBuilder::kMaxUpvalues) {
    return syntax_error("too many upvalues", span);
  }
  // Rewrites each prototype's upvalue indices so that they point at positions in the shared
  // captured list instead of its own list.
  auto unify = [&captured](Prototype& proto) -> Result<Unit, CompileError> {
    QV_ASSIGN_OR_RETURN(const std::vector<uint8_t> map,
                        build_upvalue_map(proto.upvalues, captured));
    return remap_proto_upvalues(proto, map, captured);
  };
  std::vector<ClauseInfo> infos;
  for (ClauseCompile& clause : clauses) {
    QV_TRY(unify(clause.body));
    if (clause.guard) QV_TRY(unify(*clause.guard));
    ClauseInfo info;
    // The body prototype is registered and referenced by the index add_prototype returns; the
    // guard, if present, is registered the same way.
    info.proto = add_prototype(std::move(clause.body));
    if (clause.guard) info.guard = add_prototype(std::move(*clause.guard));
    info.patterns = std::move(clause.patterns);
    info.variadic = clause.variadic;
    info.arity = clause.arity;
    infos.push_back(std::move(info));
  }
  return infos;
}

Result<Unit, CompileError> Compiler::emit_template_closure(std::vector<ClauseInfo> clauses,
                                                           const std::vector<UpvalueRef>& captured,
                                                           std::optional<Span> span) {
  // The captured values are pushed in captured order before the closure instruction, which takes
  // their count from its C operand.
  load_captured(captured);
  FunctionBuilder& b = builder();
  // The template is allocated in the constant heap without triggering collection, and it holds the
  // clause list behind a shared pointer.
  const HeapKey tmpl = constants_.alloc_no_gc(
      ClosureTemplate{std::make_shared<const std::vector<ClauseInfo>>(std::move(clauses))});
  QV_ASSIGN_OR_RETURN(const uint16_t constant, b.add_constant(VMValue::heap(tmpl), span));
  // The K operand is the template's constant index and the C operand is the number of captured
  // values just pushed.
  b.emit_k16(OpCode::MakeClosureFromTemplate, constant, static_cast<uint8_t>(captured.size()));
  return Unit{};
}

void Compiler::load_captured(const std::vector<UpvalueRef>& captured) {
  for (const UpvalueRef& ref : captured) {
    // Each value comes either from the enclosing function's own upvalue or from one of its local
    // slots, at the descriptor's index.
    builder().emit(ref.from_upvalue ? OpCode::LoadUpvalue : OpCode::LoadLocal, ref.index);
  }
}

Result<Unit, CompileError> Compiler::emit_closure(uint32_t proto,
                                                  const std::vector<UpvalueRef>& captured,
                                                  std::optional<Span> span) {
  // The prototype index travels in the 16-bit K operand, so indices above 0xFFFF are rejected
  // rather than truncated.
  if (proto > 0xFFFF) return syntax_error("too many functions", span);
  load_captured(captured);
  builder().emit_k16(OpCode::MakeClosure, static_cast<uint16_t>(proto),
                     static_cast<uint8_t>(captured.size()));
  return Unit{};
}

Result<Compiler::ClauseSyntax, CompileError> Compiler::read_clause(const Value& params,
                                                                   std::optional<Span> span) {
  const std::optional<Span> at = span_or(params, span);
  const Value::Vector& items = strip_meta(params).as_vector();
  ClauseSyntax syntax;
  // Only the items before :when are parameters; without :when, all items are.
  size_t end = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    // Only the first :when is honoured, and the loop stops there.
    if (!is_plain_keyword(items.nth(i), "when")) continue;
    if (i + 1 == items.size()) return syntax_error(":when requires an expression", at);
    syntax.guard = &items.nth(i + 1);
    end = i;
    break;
  }
  bool after_ampersand = false;
  for (size_t i = 0; i < end; ++i) {
    const Value& item = items.nth(i);
    // Any item after the rest parameter is rejected, so [a & r b] fails at b.
    if (syntax.rest) return syntax_error("multiple rest parameters", span_or(item, at));
    if (after_ampersand) {
      syntax.rest = &item;
    } else if (is_plain_symbol(item, "&")) {
      after_ampersand = true;
    } else {
      syntax.fixed.push_back(&item);
    }
  }
  // Rejects a trailing & with nothing after it, as in [a &].
  if (after_ampersand && !syntax.rest) return syntax_error("missing rest parameter after &", at);
  // Keeps the fixed count within the uint8_t arity; the rest parameter is not counted.
  if (syntax.fixed.size() > 255) return syntax_error("too many parameters (max 255)", at);
  return syntax;
}

Result<Compiler::ClauseCompile, CompileError> Compiler::compile_clause(uint32_t name,
                                                                       const ClauseSyntax& syntax,
                                                                       std::span<const Value> body,
                                                                       std::optional<Span> span) {
  ClauseCompile clause;
  // The cast cannot truncate, because read_clause already rejected more than 255 fixed parameters.
  clause.arity = static_cast<uint8_t>(syntax.fixed.size());
  clause.variadic = syntax.rest != nullptr;
  // The body is compiled in a fresh builder, and finish_function later closes it and returns its
  // prototype.
  push_builder(name, clause.arity, clause.variadic);
  builder().begin_scope();

  // The rest pattern comes last, after every fixed parameter, so its slots follow theirs.
  std::vector<const Value*> params = syntax.fixed;
  if (syntax.rest) params.push_back(syntax.rest);
  BoundNames bound;
  LoopTarget target;
  for (const Value* param : params) {
    QV_ASSIGN_OR_RETURN(CompiledPattern pattern, compile_pattern(*param, bound, span));
    const auto* bind = std::get_if<CompiledPattern::Bind>(&pattern.node);
    // A recur can rebind only a parameter that is a plain Bind; wildcard and destructuring
    // parameters get no slot, so recur discards the value passed in that position.
    target.slots.push_back(bind ? std::optional<uint8_t>(bind->slot) : std::nullopt);
    clause.patterns.push_back(std::move(pattern));
  }
  // Recur jumps here, past any pattern setup and to the first body instruction.
  target.start = static_cast<uint32_t>(builder().code_size());
  builder().loop_targets.push_back(std::move(target));
  QV_TRY(compile_do(body, span));
  builder().emit(OpCode::Return);
  clause.body = finish_function();

  if (syntax.guard) {
    // Slot i of the guard holds the i-th name the parameters bound.
    push_builder(name, 0, false);
    builder().begin_scope();
    // bound includes names from nested destructuring and :as, not only the top-level parameter
    // symbols.
    for (const auto& [bound_name, bound_span] : bound) {
      QV_TRY(builder().declare_local(bound_name, bound_span));
    }
    QV_TRY(compile_expr(*syntax.guard));
    builder().emit(OpCode::Return);
    clause.guard = finish_function();
  }
  // Fixes when compile_fn may use the plain MakeClosure path: no guard, no rest, and every
  // parameter a direct Bind of its own position.
  clause.plain = !clause.guard && !clause.variadic && binds_in_order(clause.patterns);
  return clause;
}

}  // namespace quorvel
