// Code as data: quote, syntax-quote templates, defmacro and the expansion
// of macro calls on the machine while compiling.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/syntax.h"
#include "support/stack_guard.h"
#include "vm/form_to_vm.h"
#include "vm/vm_to_form.h"

namespace quorvel {

namespace {

// Nested macro calls expanding at once, and expansion steps of one
// macroexpand: a macro that expands into itself stops here.
constexpr size_t kMaxExpansionDepth = 1000;

// Built for both limits, nested expansion in compile_macro_call and the step count of macroexpand,
// so either one reports the same message with the count.
CompileError expansion_too_deep(std::optional<Span> span) {
  return CompileError::macro_expansion(
      "macro expansion too deep (more than " + std::to_string(kMaxExpansionDepth) + " expansions)",
      span);
}

// Whether the form is a list whose head is the plain symbol `head`.
bool is_form_of(const Value& form, std::string_view head) {
  // Spans are stripped first so that a head wrapped in span metadata still matches, and an empty
  // list never reaches the index.
  const Value& bare = strip_meta(form);
  return bare.is(Value::Kind::List) && !bare.as_list().empty() &&
         is_plain_symbol(bare.as_list()[0], head);
}

// Used as a predicate with std::none_of to choose between building a list directly and
// concatenating it, and again inside that concatenation to tell each spliced piece apart.
bool is_splice(const Value& form) {
  return is_form_of(form, "unquote-splicing");
}

}  // namespace

// One syntax-quote form's automatic symbols: base name to generated name.
struct Compiler::Gensyms {
  // Filled by name_for; the counter is shared by all bases, so numbers rise in order of first
  // sight across the whole template.
  std::unordered_map<std::string, std::string> names;
  size_t counter = 0;

  const std::string& name_for(const std::string& base) {
    auto [it, added] = names.try_emplace(base);
    // try_emplace leaves a new entry empty, so only the first sight of a base makes a name: x#,
    // x#, y# give x__1__auto, x__1__auto, y__2__auto.
    if (added) it->second = base + "__" + std::to_string(++counter) + "__auto";
    return it->second;
  }
};

Result<Unit, CompileError> Compiler::compile_quote(std::span<const Value> args,
                                                   std::optional<Span> span) {
  if (args.size() != 1) return syntax_error("quote expects exactly 1 argument", span);
  // The argument is not evaluated; the whole form, nested lists included, becomes one constant
  // pushed at run time.
  QV_ASSIGN_OR_RETURN(const VMValue constant, value_to_constant(args[0], span));
  return builder().emit_const(constant, span);
}

// --- syntax-quote ------------------------------------------------------------

Result<Unit, CompileError> Compiler::compile_syntax_quote(std::span<const Value> args,
                                                          std::optional<Span> span) {
  if (args.size() != 1) return syntax_error("syntax-quote expects exactly 1 argument", span);
  // One Gensyms for the whole template, nested lists and vectors included, so every x# inside it
  // maps to one name; each new syntax-quote form starts its numbering again at 1.
  Gensyms gensyms;
  return compile_syntax_quote_expr(args[0], gensyms, span);
}

Result<Unit, CompileError> Compiler::compile_syntax_quote_expr(const Value& tmpl, Gensyms& gensyms,
                                                               std::optional<Span> span) {
  // An element's own span wins for error reports; otherwise the span passed down from its
  // enclosing form is used.
  const auto [form, own_span] = locate(tmpl);
  const std::optional<Span> at = own_span ? own_span : span;
  // Each level of nesting in the template recurses here, so deep templates are refused before the
  // native stack runs out.
  if (!StackGuard::has_room()) return syntax_error("nesting too deep", at);
  if (form.is(Value::Kind::Symbol) && form.as_symbol().name().ends_with('#')) {
    std::string base = form.as_symbol().text();
    base.pop_back();
    // The base is the symbol's text with its trailing '#' dropped, and the generated name is
    // pushed as a symbol constant.
    return builder().emit_const(VMValue::symbol(intern(gensyms.name_for(base))), at);
  }
  if (form.is(Value::Kind::List) && !form.as_list().empty()) {
    const std::vector<Value> items(form.as_list().begin(), form.as_list().end());
    if (is_plain_symbol(items[0], "unquote")) {
      if (items.size() != 2) return syntax_error("unquote expects 1 argument", at);
      // An unquoted expression is compiled as ordinary code, so its value at run time takes this
      // element's place in the result.
      return compile_operand(items[1]);
    }
    if (is_plain_symbol(items[0], "unquote-splicing")) {
      // A splice needs a list or vector around it to spread into, so one met at this level is an
      // error.
      return syntax_error("unquote-splicing not in list context", at);
    }
    return compile_syntax_quote_list(items, gensyms, at);
  }
  if (form.is(Value::Kind::List)) return compile_syntax_quote_list({}, gensyms, at);
  if (form.is(Value::Kind::Vector)) {
    const std::vector<Value> items(form.as_vector().begin(), form.as_vector().end());
    if (std::none_of(items.begin(), items.end(), is_splice)) {
      // The element count goes into a 16-bit operand, so more than 65535 elements cannot be
      // encoded.
      if (items.size() > 0xFFFF) return syntax_error("vector too large", at);
      for (const Value& item : items) QV_TRY(compile_syntax_quote_expr(item, gensyms, at));
      builder().emit_k16(OpCode::MakeVector, static_cast<uint16_t>(items.size()));
      return Unit{};
    }
    // With a splice, the elements are built as a list by concatenation and then turned into a
    // vector by calling the global vec on it.
    QV_TRY(compile_syntax_quote_list(items, gensyms, at));
    return emit_global_call("vec", 1, at);
  }
  // Every other form, such as numbers, strings, keywords and symbols without '#', is quoted as it
  // stands.
  QV_ASSIGN_OR_RETURN(const VMValue constant, value_to_constant(form, at));
  return builder().emit_const(constant, at);
}

Result<Unit, CompileError> Compiler::compile_syntax_quote_list(std::span<const Value> items,
                                                               Gensyms& gensyms,
                                                               std::optional<Span> span) {
  if (items.size() > 0xFFFF) return syntax_error("list too large", span);
  // Without splices each element is pushed in order and one MakeList gathers them, for example (a
  // b) becomes a, b, MakeList 2.
  if (std::none_of(items.begin(), items.end(), is_splice)) {
    for (const Value& item : items) QV_TRY(compile_syntax_quote_expr(item, gensyms, span));
    builder().emit_k16(OpCode::MakeList, static_cast<uint16_t>(items.size()));
    return Unit{};
  }
  // Concatenation: the accumulated list, then each piece appended to it.
  builder().emit_k16(OpCode::MakeList, 0);
  // Trace of (a ~@xs b): empty list; a then MakeList 1, concat; value of xs, concat; b then
  // MakeList 1, concat. Each concat takes the list so far and the new piece and leaves one list.
  for (const Value& item : items) {
    if (is_splice(item)) {
      const auto [splice, splice_span] = locate(item);
      const std::vector<Value> parts(splice.as_list().begin(), splice.as_list().end());
      const std::optional<Span> at = splice_span ? splice_span : span;
      if (parts.size() != 2) return syntax_error("unquote-splicing expects 1 argument", at);
      // The spliced expression's value is passed to concat whole, so it is appended element by
      // element rather than wrapped in a one-element list.
      QV_TRY(compile_operand(parts[1]));
    } else {
      QV_TRY(compile_syntax_quote_expr(item, gensyms, span));
      builder().emit_k16(OpCode::MakeList, 1);
    }
    QV_TRY(emit_global_call("concat", 2, span));
  }
  return Unit{};
}

Result<Unit, CompileError> Compiler::emit_global_call(std::string_view name, uint8_t argc,
                                                      std::optional<Span> span) {
  FunctionBuilder& b = builder();
  // The name goes into the constant pool as a symbol; a full pool makes add_constant fail and the
  // error is returned.
  QV_ASSIGN_OR_RETURN(const uint16_t constant, b.add_constant(VMValue::symbol(intern(name)), span));
  b.emit_k16(OpCode::LoadGlobal, constant);
  // The span is recorded just before Call, so a failure inside the call is reported at this source
  // position.
  b.record_span(span);
  b.emit(OpCode::Call, argc);
  return Unit{};
}

// --- defmacro ----------------------------------------------------------------

Result<Unit, CompileError> Compiler::compile_defmacro(std::span<const Value> args,
                                                      std::optional<Span> head_span,
                                                      std::optional<Span> span) {
  // The expected shape is a name, an optional docstring, the parameter vector, and then the body.
  if (args.size() < 2) return syntax_error("defmacro requires a name and parameter vector", span);
  const Symbol* name = nullptr;
  if (const Value& name_form = strip_meta(args[0]); name_form.is(Value::Kind::Symbol)) {
    name = &name_form.as_symbol();
  }
  if (!name) return syntax_error("defmacro name must be a symbol", span_or(args[0], span));
  const uint32_t key = symbol_key(*name);
  size_t params_at = 1;
  if (const Value& doc = strip_meta(args[1]); doc.is(Value::Kind::String)) {
    docs_[key] = DocEntry{doc.as_string(), head_span};
    params_at = 2;
  }
  // The error points at the form standing where the vector should be, or at the name when nothing
  // follows the docstring.
  if (params_at >= args.size() || !strip_meta(args[params_at]).is(Value::Kind::Vector)) {
    const Value& at = params_at < args.size() ? args[params_at] : args[0];
    return syntax_error("defmacro parameters must be a vector", span_or(at, span));
  }
  const Value& params = args[params_at];
  QV_TRY(check_macro_params(params, span));

  // The expander is compiled apart from the code around it, as a top-level
  // (fn name [params] body...), loaded, and run to make its closure.
  std::vector<Value> fn_form{Value::symbol("fn"), args[0]};
  // The docstring is skipped by starting at params_at, so the fn form is fn, name, parameters,
  // then body.
  fn_form.insert(fn_form.end(), args.begin() + static_cast<ptrdiff_t>(params_at), args.end());
  // The expander starts with this compiler's macros so its body can use macros defined earlier;
  // they are copied back after compiling so any macro defined inside the body is kept.
  Compiler expander = Compiler::with_vm(vm_);
  expander.macros_ = macros_;
  Value fn = Value::list_from_iter(std::move(fn_form));
  if (span) fn = Value::meta(std::move(fn), *span);
  QV_ASSIGN_OR_RETURN(const uint32_t top, expander.compile(fn));
  macros_ = expander.macros_;
  // Code from the expander is placed at an offset within the machine, so top, which is relative to
  // the expander's own code, has base added before running.
  const uint32_t base = std::move(expander).finish().load_into(vm_);
  auto closure = vm_.run(top + base);
  if (!closure) {
    return make_err(CompileError::macro_expansion(closure.error().display(), span));
  }
  // The closure is registered as an extra root, so the collector keeps it while it is reached only
  // through macros_.
  vm_.add_extra_root(closure->as_heap());
  macros_[key] = closure->as_heap();
  // At run time the defmacro form itself leaves nil.
  return builder().emit_const(VMValue::nil(), span);
}

Result<Unit, CompileError> Compiler::check_macro_params(const Value& params,
                                                        std::optional<Span> span) {
  const std::optional<Span> at = span_or(params, span);
  bool after_ampersand = false;
  bool has_rest = false;
  // Examples: [a & more] passes; [a &] fails with missing rest; [& x y] fails on y; [& & x] fails
  // with multiple &.
  for (const Value& param : strip_meta(params).as_vector()) {
    const Value& form = strip_meta(param);
    if (!form.is(Value::Kind::Symbol)) {
      return syntax_error("defmacro parameter must be a symbol", span_or(param, at));
    }
    if (is_plain_symbol(form, "&")) {
      if (after_ampersand) return syntax_error("multiple & in parameters", span_or(param, at));
      after_ampersand = true;
    } else if (has_rest) {
      return syntax_error("only one rest parameter allowed", span_or(param, at));
    } else if (after_ampersand) {
      has_rest = true;
    }
  }
  if (after_ampersand && !has_rest) return syntax_error("missing rest parameter after &", at);
  return Unit{};
}

// --- Expansion -----------------------------------------------------------------

Result<Unit, CompileError> Compiler::compile_macro_call(HeapKey macro, std::span<const Value> args,
                                                        std::optional<Span> span) {
  // The depth is raised only while the expansion is compiled, so macro calls produced by that
  // expansion count toward the same limit of 1000.
  if (expansion_depth_ >= kMaxExpansionDepth) return make_err(expansion_too_deep(span));
  QV_ASSIGN_OR_RETURN(const Value expansion, expand_macro(macro, args, span));
  ++expansion_depth_;
  auto compiled = compile_expr(expansion);
  --expansion_depth_;
  return compiled;
}

const HeapKey* Compiler::macro_named(const Value& head) const {
  // Only a symbol without namespace can name a macro; a zero key from the interner is taken to
  // mean no macro.
  const Symbol* sym = plain_symbol(head);
  if (!sym) return nullptr;
  const uint32_t key = interner_.find(sym->name());
  const auto found = key ? macros_.find(key) : macros_.end();
  return found == macros_.end() ? nullptr : &found->second;
}

Result<Value, CompileError> Compiler::expand_macro(HeapKey macro, std::span<const Value> args,
                                                   std::optional<Span> span) {
  // The arguments go to the machine as data; the call puts them on its
  // stack before anything can collect.
  std::vector<VMValue> values;
  values.reserve(args.size());
  for (const Value& arg : args) {
    QV_ASSIGN_OR_RETURN(const VMValue value, value_to_heap(arg, vm_.heap(), span));
    values.push_back(value);
  }
  // Errors raised while the expander runs are turned into macro expansion errors at the call's
  // span.
  auto result = vm_.apply(VMValue::heap(macro), values);
  if (!result) return make_err(CompileError::macro_expansion(result.error().display(), span));
  // The expander's result is read back from the heap into a form; a value that cannot be a form
  // becomes an invalid macro result error.
  auto form = vm_to_form(vm_.heap(), interner_, *result, span);
  if (!form) return make_err(CompileError::invalid_macro_result(std::move(form).error(), span));
  return std::move(*form);
}

Result<Unit, CompileError> Compiler::compile_macroexpand(bool full, std::span<const Value> args,
                                                         std::optional<Span> span) {
  if (args.size() != 1) return syntax_error("macroexpand expects exactly 1 argument", span);
  Value form = args[0];
  // A quoted argument is unwrapped, so (macroexpand '(m x)) expands (m x) itself rather than the
  // quote form.
  if (is_form_of(form, "quote") && strip_meta(form).as_list().size() == 2) {
    form = Value(strip_meta(form).as_list()[1]);
  }
  // The loop stops at a form that is not a non-empty list or whose head names no macro; a
  // single-step expansion stops after the first step.
  for (size_t steps = 0;; ++steps) {
    const Value& bare = strip_meta(form);
    if (!bare.is(Value::Kind::List) || bare.as_list().empty()) break;
    const HeapKey* macro = macro_named(bare.as_list()[0]);
    if (!macro) break;
    // Up to 1000 expansion steps are done; needing another one past that is an error.
    if (steps >= kMaxExpansionDepth) return make_err(expansion_too_deep(span));
    const std::vector<Value> items(bare.as_list().begin(), bare.as_list().end());
    QV_ASSIGN_OR_RETURN(form, expand_macro(*macro, std::span(items).subspan(1), span));
    if (!full) break;
  }
  // The result is not compiled: the expanded form is pushed as quoted data.
  QV_ASSIGN_OR_RETURN(const VMValue constant, value_to_constant(form, span));
  return builder().emit_const(constant, span);
}

}  // namespace quorvel
