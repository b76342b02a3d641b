// Expressions by kind, the dispatch of list forms, and the core special
// forms: if, do, let, def, defn, loop, recur, and, or, assert.
#include <string>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/syntax.h"
#include "support/stack_guard.h"

namespace quorvel {

namespace {

using FormResult = Result<Unit, CompileError>;

}  // namespace

// Emits code leaving the form's value on the stack. Literals become constants, symbols are
// resolved, non-empty lists go through compile_list, and vectors, maps and sets go to
// compile_collection. Any other kind fails as an unsupported expression named by its type.
Result<Unit, CompileError> Compiler::compile_expr(const Value& value) {
  const auto [form, span] = locate(value);
  // Checked on every nested expression so deeply nested input fails with an error instead of
  // exhausting the native stack.
  if (!StackGuard::has_room()) return syntax_error("nesting too deep", span);
  FunctionBuilder& b = builder();
  switch (form.kind()) {
    case Value::Kind::Nil:
      return b.emit_const(VMValue::nil(), span);
    case Value::Kind::Bool:
      return b.emit_const(VMValue::boolean(form.as_bool()), span);
    case Value::Kind::Int:
      return b.emit_const(VMValue::integer(form.as_int()), span);
    case Value::Kind::Float:
      return b.emit_const(VMValue::floating(form.as_float()), span);
    case Value::Kind::Ratio:
      return b.emit_const(VMValue::ratio(form.as_ratio().numerator, form.as_ratio().denominator),
                          span);
    case Value::Kind::String:
      return b.emit_const(string_constant(form.as_string()), span);
    case Value::Kind::Regex:
      return b.emit_const(regex_constant(form.as_regex()), span);
    case Value::Kind::Keyword:
      return b.emit_const(VMValue::keyword(symbol_key(form.as_symbol())), span);
    case Value::Kind::Symbol:
      return compile_symbol(form.as_symbol(), span);
    case Value::Kind::List:
      // () evaluates to an empty list rather than compiling as a call.
      if (form.as_list().empty()) {
        b.emit_k16(OpCode::MakeList, 0);
        return Unit{};
      }
      return compile_list(form.as_list(), span);
    case Value::Kind::Vector:
    case Value::Kind::Map:
    case Value::Kind::Set:
      return compile_collection(form, span);
    default:
      return make_err(CompileError::unsupported_expression(std::string(type_name(form)), span));
  }
}

// Compiles a form outside tail position. tail is cleared for the form and restored afterwards,
// even when compilation fails. So a recur inside an operand is rejected while the caller's tail
// state survives.
Result<Unit, CompileError> Compiler::compile_operand(const Value& form) {
  FunctionBuilder& b = builder();
  const bool saved = b.tail;
  b.tail = false;
  auto result = compile_expr(form);
  b.tail = saved;
  return result;
}

// Every form but the last is compiled as a non-tail operand and its value popped. The last
// inherits the current tail flag and leaves the result, and an empty sequence yields nil.
Result<Unit, CompileError> Compiler::compile_do(std::span<const Value> forms,
                                                std::optional<Span> span) {
  if (forms.empty()) return builder().emit_const(VMValue::nil(), span);
  for (size_t i = 0; i + 1 < forms.size(); ++i) {
    QV_TRY(compile_operand(forms[i]));
    builder().emit(OpCode::Pop);
  }
  return compile_expr(forms.back());
}

// Locals and upvalues load by index. A global with a known slot that fits 16 bits loads by slot;
// otherwise it loads by name through a symbol constant, as for a global with no slot yet.
Result<Unit, CompileError> Compiler::compile_symbol(const Symbol& sym, std::optional<Span> span) {
  const uint32_t key = symbol_key(sym);
  QV_ASSIGN_OR_RETURN(const Resolution resolved, resolve_symbol(key, span));
  FunctionBuilder& b = builder();
  switch (resolved.kind) {
    case Resolution::Kind::Local:
      b.emit(OpCode::LoadLocal, resolved.index);
      return Unit{};
    case Resolution::Kind::Upvalue:
      b.emit(OpCode::LoadUpvalue, resolved.index);
      return Unit{};
    case Resolution::Kind::Global:
      break;
  }
  // A slot above 0xFFFF cannot be encoded in the operand and falls back to lookup by name.
  if (const auto slot = vm_.global_slot(key); slot && *slot <= 0xFFFF) {
    b.emit_k16(OpCode::LoadGlobalSlot, static_cast<uint16_t>(*slot));
    return Unit{};
  }
  QV_ASSIGN_OR_RETURN(const uint16_t name, b.add_constant(VMValue::symbol(key), span));
  b.record_span(span);
  b.emit_k16(OpCode::LoadGlobal, name);
  return Unit{};
}

// For a symbol head, the order tried is: special forms by name, macros, namespaced symbols as
// effect operations, inline operators, direct natives, then an ordinary call. A special form's
// name therefore wins even over a local of that name, and a non-symbol head is always an ordinary
// call.
Result<Unit, CompileError> Compiler::compile_list(const List& list, std::optional<Span> span) {
  // compile_expr handles () itself; this guards any other caller.
  if (list.empty()) return make_err(CompileError::empty_list(span));
  // Copied into a vector so the head and arguments can be indexed and sliced as spans.
  const std::vector<Value> items(list.begin(), list.end());
  const Value& head = items.front();
  const std::span<const Value> args = std::span(items).subspan(1);
  const auto [head_form, head_span] = locate(head);
  if (head_form.is(Value::Kind::Symbol)) {
    const Symbol& sym = head_form.as_symbol();
    if (auto special = compile_special_form(sym.name(), args, head_span, span)) {
      return std::move(*special);
    }
    if (const HeapKey* macro = macro_named(head_form))
      return compile_macro_call(*macro, args, span);
    if (sym.ns()) return compile_perform_op(sym, args, span);
    if (auto inlined = compile_inline_operator(sym.name(), args, span)) return std::move(*inlined);
    // direct_native can fail; an error here aborts the call instead of falling back to an ordinary
    // call.
    QV_ASSIGN_OR_RETURN(const std::optional<uint16_t> native, direct_native(sym, span));
    if (native) return compile_native_call(*native, args, span);
  }
  return compile_call(head, args, span);
}

// Returns nullopt when the name is not a special form, so compile_list can try other dispatch. A
// special form's own error comes back inside the optional.
std::optional<Result<Unit, CompileError>> Compiler::compile_special_form(
    std::string_view name, std::span<const Value> args, std::optional<Span> head_span,
    std::optional<Span> span) {
  if (name == "if") return compile_if(args, span);
  if (name == "do") return compile_do(args, span);
  if (name == "fn") return compile_fn(args, span);
  if (name == "and") return compile_and_or(true, args, span);
  if (name == "or") return compile_and_or(false, args, span);
  if (name == "let") return compile_let(args, span);
  if (name == "def") return compile_def(args, head_span, span);
  if (name == "defn") return compile_defn(args, head_span, span);
  if (name == "loop") return compile_loop(args, span);
  if (name == "recur") return compile_recur(args, span);
  if (name == "assert") return compile_assert(args, span);
  if (name == "quote") return compile_quote(args, span);
  if (name == "syntax-quote") return compile_syntax_quote(args, span);
  if (name == "defmacro") return compile_defmacro(args, head_span, span);
  if (name == "macroexpand") return compile_macroexpand(true, args, span);
  if (name == "macroexpand-1") return compile_macroexpand(false, args, span);
  if (name == "defdata") return compile_defdata(args, span);
  if (name == "match") return compile_match(args, head_span, span);
  if (name == "effect") return compile_effect(args, span);
  if (name == "perform") return compile_perform(args, head_span, span);
  if (name == "with-handler") return compile_with_handler(args, span);
  // A bare unquote outside syntax-quote is an error, not a call.
  if (name == "unquote") return FormResult(syntax_error("unquote outside of syntax-quote", span));
  if (name == "unquote-splicing") {
    return FormResult(syntax_error("unquote-splicing outside of syntax-quote", span));
  }
  return std::nullopt;
}

// Layout: test, JumpIfFalse to else, then-branch, Jump to end, else-branch. Only the test is
// compiled as an operand, so both branches keep the tail flag. (if t a) yields nil when t fails,
// and a lone (if t) yields nil either way.
Result<Unit, CompileError> Compiler::compile_if(std::span<const Value> args,
                                                std::optional<Span> span) {
  if (args.empty()) return syntax_error("if requires a test expression", span);
  QV_TRY(compile_operand(args[0]));
  const size_t to_else = builder().emit_jump(OpCode::JumpIfFalse);
  if (args.size() > 1) {
    QV_TRY(compile_expr(args[1]));
  } else {
    QV_TRY(builder().emit_const(VMValue::nil(), span));
  }
  const size_t to_end = builder().emit_jump(OpCode::Jump);
  QV_TRY(builder().patch_jump(to_else, span));
  if (args.size() > 2) {
    QV_TRY(compile_expr(args[2]));
  } else {
    QV_TRY(builder().emit_const(VMValue::nil(), span));
  }
  return builder().patch_jump(to_end, span);
}

// Each value but the last is duplicated so the conditional jump tests the copy. On a jump the
// original is the result; otherwise Pop drops it before the next operand. (and a b) gives a when a
// is false, else b. Empty and gives true and empty or gives nil.
Result<Unit, CompileError> Compiler::compile_and_or(bool is_and, std::span<const Value> args,
                                                    std::optional<Span> span) {
  if (args.empty()) {
    return builder().emit_const(is_and ? VMValue::boolean(true) : VMValue::nil(), span);
  }
  std::vector<size_t> to_end;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    QV_TRY(compile_operand(args[i]));
    builder().emit(OpCode::Dup);
    to_end.push_back(builder().emit_jump(is_and ? OpCode::JumpIfFalse : OpCode::JumpIfTrue));
    builder().emit(OpCode::Pop);
  }
  // The last operand keeps the tail flag, so a recur there is allowed.
  QV_TRY(compile_expr(args.back()));
  // All short-circuit jumps land just after the last operand's code.
  for (size_t jump : to_end) QV_TRY(builder().patch_jump(jump, span));
  return Unit{};
}

// Values are evaluated in order, each bound by compile_pattern_binding in one fresh scope, so
// later values see earlier names. The body runs as an implicit do, and the scope ends after it.
Result<Unit, CompileError> Compiler::compile_let(std::span<const Value> args,
                                                 std::optional<Span> span) {
  if (args.empty()) return syntax_error("let requires bindings vector", span);
  const Value& bindings = strip_meta(args[0]);
  if (!bindings.is(Value::Kind::Vector)) {
    return syntax_error("let bindings must be a vector", span_or(args[0], span),
                        "use [name value ...] form");
  }
  const Value::Vector& pairs = bindings.as_vector();
  if (pairs.size() % 2 != 0) return syntax_error("let bindings must have even count", span);
  builder().begin_scope();
  for (size_t i = 0; i < pairs.size(); i += 2) {
    QV_TRY(compile_operand(pairs.nth(i + 1)));
    QV_TRY(compile_pattern_binding(pairs.nth(i), span));
  }
  QV_TRY(compile_do(args.subspan(1), span));
  builder().end_scope();
  return Unit{};
}

// Dup keeps a copy of the value on the stack besides the one DefineGlobal takes, so the
// definition's value is also the form's value.
Result<Unit, CompileError> Compiler::emit_define_global(uint32_t name, std::optional<Span> span) {
  FunctionBuilder& b = builder();
  b.emit(OpCode::Dup);
  QV_ASSIGN_OR_RETURN(const uint16_t constant, b.add_constant(VMValue::symbol(name), span));
  b.emit_k16(OpCode::DefineGlobal, constant);
  return Unit{};
}

// Accepts (def name value) or (def name "doc" value). A string second argument counts as a doc
// only when a third argument follows, so (def s "text") binds s to the string. Arguments past the
// value are not compiled.
Result<Unit, CompileError> Compiler::compile_def(std::span<const Value> args,
                                                 std::optional<Span> head_span,
                                                 std::optional<Span> span) {
  if (args.size() < 2) return syntax_error("def requires a name and value", span);
  const Value& name_form = strip_meta(args[0]);
  if (!name_form.is(Value::Kind::Symbol)) {
    return syntax_error("def name must be a symbol", span_or(args[0], span),
                        "def expects (def name value)");
  }
  const uint32_t name = symbol_key(name_form.as_symbol());
  const Value& doc = strip_meta(args[1]);
  const bool documented = args.size() >= 3 && doc.is(Value::Kind::String);
  QV_TRY(compile_operand(documented ? args[2] : args[1]));
  if (documented) docs_[name] = DocEntry{doc.as_string(), head_span};
  // Unlike defn, the slot is reserved only after the value has been compiled.
  define_global_slot(name);
  return emit_define_global(name, span);
}

// Rewrites (defn name doc? params body...) as (fn name params body...) and compiles it as fn. A
// string second argument is always taken as the doc and removed.
Result<Unit, CompileError> Compiler::compile_defn(std::span<const Value> args,
                                                  std::optional<Span> head_span,
                                                  std::optional<Span> span) {
  if (args.size() < 2) return syntax_error("defn requires a name and parameter vector", span);
  const Value& name_form = strip_meta(args[0]);
  if (!name_form.is(Value::Kind::Symbol)) {
    return syntax_error("defn name must be a symbol", span_or(args[0], span),
                        "defn expects (defn name [params] body)");
  }
  const uint32_t name = symbol_key(name_form.as_symbol());
  // (fn name params-and-body...), without the doc string.
  std::vector<Value> fn_args(args.begin(), args.end());
  const Value& doc = strip_meta(args[1]);
  if (doc.is(Value::Kind::String)) {
    docs_[name] = DocEntry{doc.as_string(), head_span};
    fn_args.erase(fn_args.begin() + 1);
  }
  // Recursive references in the body read the slot.
  define_global_slot(name);
  QV_TRY(compile_fn(fn_args, span));
  return emit_define_global(name, span);
}

// Each value is compiled before its name is declared, so it sees earlier bindings but not its own
// name. Only plain symbols may be bound. The start is recorded after the bindings, so recur jumps
// to the body and skips the initial values.
Result<Unit, CompileError> Compiler::compile_loop(std::span<const Value> args,
                                                  std::optional<Span> span) {
  if (args.empty()) return syntax_error("loop requires bindings vector", span);
  const Value& bindings = strip_meta(args[0]);
  if (!bindings.is(Value::Kind::Vector)) {
    return syntax_error("loop bindings must be a vector", span_or(args[0], span));
  }
  const Value::Vector& pairs = bindings.as_vector();
  if (pairs.size() % 2 != 0) return syntax_error("loop bindings must have even count", span);
  builder().begin_scope();
  LoopTarget target;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    const Symbol* name = plain_symbol(pairs.nth(i));
    if (!name) {
      return syntax_error("only simple symbol patterns supported in loop bindings",
                          span_or(pairs.nth(i), span));
    }
    QV_TRY(compile_operand(pairs.nth(i + 1)));
    QV_ASSIGN_OR_RETURN(const uint8_t slot,
                        builder().declare_local(symbol_key(*name), span_or(pairs.nth(i), span)));
    builder().emit(OpCode::StoreLocal, slot);
    target.slots.push_back(slot);
  }
  FunctionBuilder& b = builder();
  target.start = static_cast<uint32_t>(b.code_size());
  // Saved so recur knows how many with-handler records opened inside the loop it must pop.
  target.handler_depth = b.handler_depth;
  b.loop_targets.push_back(std::move(target));
  const bool saved = b.tail;
  // The body is in tail position relative to the loop, so recur can end it even when the loop
  // itself is an operand. non_tail_loops counts loops that sit in such a non-tail spot.
  b.tail = true;
  if (!saved) ++b.non_tail_loops;
  QV_TRY(compile_do(args.subspan(1), span));
  if (!saved) --b.non_tail_loops;
  b.tail = saved;
  // Popped after the body, so a recur after this loop targets the enclosing loop.
  b.loop_targets.pop_back();
  b.end_scope();
  return Unit{};
}

// Checks tail position, a loop target and the argument count. It then evaluates every argument
// before storing any, so each new value is computed from the old bindings. The stores run in
// reverse because the last argument is on top.
Result<Unit, CompileError> Compiler::compile_recur(std::span<const Value> args,
                                                   std::optional<Span> span) {
  if (!builder().tail) return syntax_error("recur must be in tail position", span);
  if (builder().loop_targets.empty()) return syntax_error("recur outside of loop", span);
  // A copy: loops among the arguments push targets of their own.
  const LoopTarget target = builder().loop_targets.back();
  if (args.size() != target.slots.size()) {
    return syntax_error("recur arity mismatch: expected " + std::to_string(target.slots.size()) +
                            ", got " + std::to_string(args.size()),
                        span);
  }
  for (const Value& arg : args) QV_TRY(compile_operand(arg));
  FunctionBuilder& b = builder();
  // (recur a b) with slots [s0 s1] stores b into s1 and then a into s0.
  for (auto slot = target.slots.rbegin(); slot != target.slots.rend(); ++slot) {
    // A target entry without a slot discards its argument instead.
    if (*slot) {
      b.emit(OpCode::StoreLocal, **slot);
    } else {
      b.emit(OpCode::Pop);
    }
  }
  // Leaving a with-handler body removes its record; A marks this PopHandler
  // as no with-handler's end.
  for (size_t i = target.handler_depth; i < b.handler_depth; ++i) b.emit(OpCode::PopHandler, 1);
  QV_TRY(b.emit_jump_back(target.start, span));
  // Never runs: keeps the form's one-value shape.
  return b.emit_const(VMValue::nil(), span);
}

// When the test holds, execution jumps to a nil result. Otherwise the message, given or the
// default "assertion failed", is passed to the global assert-failed, and that call's result skips
// past the nil.
Result<Unit, CompileError> Compiler::compile_assert(std::span<const Value> args,
                                                    std::optional<Span> span) {
  if (args.empty()) return syntax_error("assert requires an expression", span);
  QV_TRY(compile_operand(args[0]));
  const size_t to_ok = builder().emit_jump(OpCode::JumpIfTrue);
  if (args.size() > 1) {
    // The message is an operand evaluated only on failure; any form is accepted, not just a
    // string.
    QV_TRY(compile_operand(args[1]));
  } else {
    QV_TRY(builder().emit_const(string_constant("assertion failed"), span));
  }
  FunctionBuilder& b = builder();
  QV_ASSIGN_OR_RETURN(const uint16_t failed,
                      b.add_constant(VMValue::symbol(intern("assert-failed")), span));
  b.emit_k16(OpCode::LoadGlobal, failed);
  b.record_span(span);
  b.emit(OpCode::Call, 1);
  const size_t to_end = b.emit_jump(OpCode::Jump);
  QV_TRY(b.patch_jump(to_ok, span));
  QV_TRY(b.emit_const(VMValue::nil(), span));
  return b.patch_jump(to_end, span);
}

}  // namespace quorvel
