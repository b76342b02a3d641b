// Patterns. Parameter and match patterns become data the machine matches
// when a closure is called (a pattern that does not match rejects its
// clause); let bindings and handler parameters destructure with code that
// never rejects (missing pieces are nil, wrong kinds fail in the natives).
// Also the match form, whose arms are the clauses of a closure.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/syntax.h"
#include "support/stack_guard.h"
#include "value_tree.h"
#include "vm/native.h"

namespace quorvel {

namespace {

// A vector pattern's parts in written order: elements, the rest pattern
// after &, and the name after :as.
struct SequentialPart {
  // Element and Rest carry a pattern form; As carries the symbol that names the whole value.
  enum class Kind : uint8_t { Element, Rest, As };
  Kind kind;
  const Value* form;
};

// Checks the layout and splits it, e.g. [a b & r :as all] gives Element a, Element b, Rest r, As
// all; :as may appear anywhere, including after the rest pattern.
Result<std::vector<SequentialPart>, CompileError> read_sequential(const Value::Vector& items,
                                                                  std::optional<Span> at) {
  std::vector<SequentialPart> parts;
  bool has_rest = false;
  for (size_t i = 0; i < items.size(); ++i) {
    const Value& item = items.nth(i);
    const std::optional<Span> item_at = span_or(item, at);
    const bool has_next = i + 1 < items.size();
    // :as is tested before the rest check, which is why it stays allowed after &.
    if (is_plain_keyword(item, "as")) {
      if (!has_next || !strip_meta(items.nth(i + 1)).is(Value::Kind::Symbol)) {
        return syntax_error("expected symbol after :as", item_at);
      }
      // The pre-increment consumes the symbol, so the loop resumes after it.
      parts.push_back({SequentialPart::Kind::As, &items.nth(++i)});
    } else if (is_plain_symbol(item, "&")) {
      if (has_rest) return syntax_error("multiple & in pattern", item_at);
      if (!has_next) return syntax_error("expected pattern after &", item_at);
      // Consumes the rest pattern itself; it may be any pattern, not only a symbol.
      parts.push_back({SequentialPart::Kind::Rest, &items.nth(++i)});
      has_rest = true;
    } else if (has_rest) {
      // After the rest pattern, any item other than :as is an error, e.g. [a & r b].
      return syntax_error("only :as allowed after rest parameter", item_at);
    } else {
      parts.push_back({SequentialPart::Kind::Element, &item});
    }
  }
  return parts;
}

// The names of a vector of plain symbols (the value of :keys, :strs, :syms).
Result<std::vector<std::string>, CompileError> extract_symbol_names(const Value& form,
                                                                    std::optional<Span> at) {
  const auto [vector, own] = locate(form);
  if (!vector.is(Value::Kind::Vector))
    return syntax_error("expected vector of symbols", own ? own : at);
  std::vector<std::string> names;
  for (const Value& item : vector.as_vector()) {
    // plain_symbol returns null for anything it does not accept, and each accepted name is stored
    // as its text.
    const Symbol* sym = plain_symbol(item);
    if (!sym) return syntax_error("expected symbol in binding list", span_or(item, at));
    names.push_back(sym->name());
  }
  return names;
}

// A map pattern read once in the map's iteration order.
struct MapSyntax {
  std::vector<std::string> keys;         // :keys, bound under keywords
  std::vector<std::string> strs;         // :strs, bound under strings
  std::vector<std::string> syms;         // :syms, bound under symbols
  const Value::Map* defaults = nullptr;  // :or
  const Symbol* as = nullptr;            // :as
  std::optional<Span> as_span;
  // Binding pattern and lookup key of every other entry, in scan order.
  std::vector<std::pair<const Value*, const Value*>> general;
};

// A repeated :keys, :strs or :syms entry replaces the earlier list, because each branch assigns.
Result<MapSyntax, CompileError> read_map(const Value::Map& entries, std::optional<Span> at) {
  MapSyntax syntax;
  for (const auto& [key, value] : entries) {
    const std::optional<Span> key_at = span_or(key, at);
    if (is_plain_keyword(key, "keys")) {
      QV_ASSIGN_OR_RETURN(syntax.keys, extract_symbol_names(value, key_at));
    } else if (is_plain_keyword(key, "strs")) {
      QV_ASSIGN_OR_RETURN(syntax.strs, extract_symbol_names(value, key_at));
    } else if (is_plain_keyword(key, "syms")) {
      QV_ASSIGN_OR_RETURN(syntax.syms, extract_symbol_names(value, key_at));
    } else if (is_plain_keyword(key, "or")) {
      // :or takes a map from names to default forms; read_map stores a pointer to it without
      // reading the entries.
      const Value& defaults = strip_meta(value);
      if (!defaults.is(Value::Kind::Map)) return syntax_error("expected map after :or", key_at);
      syntax.defaults = &defaults.as_map();
    } else if (is_plain_keyword(key, "as")) {
      const auto [name, name_span] = locate(value);
      if (!name.is(Value::Kind::Symbol)) return syntax_error("expected symbol after :as", key_at);
      syntax.as = &name.as_symbol();
      syntax.as_span = name_span;
    } else {
      // Any other entry is a binding pattern mapped to the lookup key, e.g. {x :a} binds x to the
      // value under :a.
      syntax.general.emplace_back(&key, &value);
    }
  }
  return syntax;
}

std::string list_pattern_hint(const Value& head, std::string_view kind) {
  // A symbol head gets advice that names it; any other head gets the generic wording built from
  // kind.
  if (const Value& form = strip_meta(head); form.is(Value::Kind::Symbol)) {
    const std::string& name = form.as_symbol().name();
    return "`" + name + "` is not a known variant constructor — define it with (defdata Type (" +
           name + " [...]))";
  }
  return std::string(kind) +
         " like (Foo x) require Foo to be a variant constructor defined via defdata";
}

}  // namespace

// --- Compiled patterns ----------------------------------------------------------

Result<CompiledPattern, CompileError> Compiler::compile_pattern(const Value& value,
                                                                BoundNames& bound,
                                                                std::optional<Span> span) {
  // locate strips metadata and returns the form's own span, if it has one, with the caller's span
  // as the fallback.
  const auto [form, own] = locate(value);
  const std::optional<Span> at = own ? own : span;
  // Patterns nest recursively, so each level checks the native stack before going deeper.
  if (!StackGuard::has_room()) return syntax_error("nesting too deep", at);
  const auto literal = [&](VMValue constant) -> Result<CompiledPattern, CompileError> {
    QV_ASSIGN_OR_RETURN(const uint16_t index, add_literal(constant, at));
    return CompiledPattern{CompiledPattern::Literal{index}};
  };
  // Forms that scalar_as converts directly become literal patterns that match an equal constant.
  if (const auto scalar = scalar_as<VMValue>(form)) return literal(*scalar);
  switch (form.kind()) {
    case Value::Kind::String:
      return literal(string_constant(form.as_string()));
    case Value::Kind::Keyword:
      return literal(VMValue::keyword(symbol_key(form.as_symbol())));
    case Value::Kind::Symbol: {
      const Symbol& sym = form.as_symbol();
      // A namespaced symbol is a literal symbol value, never a binding.
      if (sym.ns()) return literal(VMValue::symbol(intern(sym.name())));
      // The wildcard binds nothing and consumes no slot.
      if (sym.name() == "_") return CompiledPattern{CompiledPattern::Wildcard{}};
      return compile_bind(sym, bound, own, at);
    }
    case Value::Kind::List:
      // An empty list breaks out of the switch to the generic invalid-pattern error.
      if (form.as_list().empty()) break;
      if (pattern_variant(form.as_list())) {
        return compile_variant_pattern(form.as_list(), bound, false, at);
      }
      return syntax_error("list patterns require a variant constructor", at,
                          list_pattern_hint(form.as_list()[0], "list patterns"));
    case Value::Kind::Vector:
      return compile_sequential_pattern(form.as_vector(), bound, at);
    case Value::Kind::Map:
      return compile_associative_pattern(form.as_map(), bound, at);
    default:
      break;
  }
  return syntax_error("invalid pattern", at);
}

// Differs from compile_pattern only for non-empty lists, whose variant fields are compiled by
// match rules; every other form is delegated.
Result<CompiledPattern, CompileError> Compiler::compile_match_pattern(const Value& value,
                                                                      BoundNames& bound,
                                                                      std::optional<Span> span) {
  const auto [form, own] = locate(value);
  const std::optional<Span> at = own ? own : span;
  if (is_plain_symbol(form, "_")) return CompiledPattern{CompiledPattern::Wildcard{}};
  if (!form.is(Value::Kind::List) || form.as_list().empty()) {
    return compile_pattern(value, bound, span);
  }
  if (pattern_variant(form.as_list())) {
    return compile_variant_pattern(form.as_list(), bound, true, at);
  }
  return syntax_error("list patterns are only supported for variant constructors in match", at,
                      list_pattern_hint(form.as_list()[0], "match patterns"));
}

std::optional<VariantRef> Compiler::pattern_variant(const List& list) {
  const Symbol* head = plain_symbol(list[0]);
  if (!head) return std::nullopt;
  const uint32_t name = symbol_key(*head);
  // A local with the constructor's name shadows the variant, so the list is not treated as a
  // variant pattern.
  if (builder().find_local(name)) return std::nullopt;
  return vm_.types().find_variant(name);
}

Result<CompiledPattern, CompileError> Compiler::compile_variant_pattern(const List& list,
                                                                        BoundNames& bound,
                                                                        bool in_match,
                                                                        std::optional<Span> span) {
  // The dereference assumes the caller has already seen pattern_variant succeed for this list.
  const VariantRef ref = *pattern_variant(list);
  const VariantDef& def = vm_.types().variant(ref);
  // One sub-pattern per field: with a one-field variant Some, (Some) reports expects 1 fields, got
  // 0.
  if (list.size() - 1 != def.fields.size()) {
    return syntax_error("variant " + std::string(interner_.text(def.name)) + " expects " +
                            std::to_string(def.fields.size()) + " fields, got " +
                            std::to_string(list.size() - 1),
                        span);
  }
  // The pattern records the variant's index and type id, followed by one sub-pattern per field in
  // field order.
  CompiledPattern::VariantPattern pattern{ref.index, ref.type_id, {}};
  for (size_t i = 1; i < list.size(); ++i) {
    QV_ASSIGN_OR_RETURN(CompiledPattern field, in_match
                                                   ? compile_match_pattern(list[i], bound, span)
                                                   : compile_pattern(list[i], bound, span));
    pattern.field_patterns.push_back(std::move(field));
  }
  return CompiledPattern{std::move(pattern)};
}

Result<CompiledPattern, CompileError> Compiler::compile_sequential_pattern(
    const Value::Vector& items, BoundNames& bound, std::optional<Span> span) {
  // Parts come in written order, so slots are declared in the order elements, rest and :as are
  // written.
  QV_ASSIGN_OR_RETURN(const std::vector<SequentialPart> parts, read_sequential(items, span));
  CompiledPattern::Sequential pattern;
  for (const SequentialPart& part : parts) {
    switch (part.kind) {
      case SequentialPart::Kind::Element: {
        QV_ASSIGN_OR_RETURN(CompiledPattern element, compile_pattern(*part.form, bound, span));
        pattern.element_patterns.push_back(std::move(element));
        break;
      }
      case SequentialPart::Kind::Rest: {
        QV_ASSIGN_OR_RETURN(CompiledPattern rest, compile_pattern(*part.form, bound, span));
        pattern.rest_pattern.emplace(std::move(rest));
        break;
      }
      case SequentialPart::Kind::As: {
        const auto [name, name_span] = locate(*part.form);
        // read_sequential already checked that the form after :as is a symbol, so as_symbol cannot
        // fail here.
        QV_ASSIGN_OR_RETURN(pattern.as_slot,
                            declare_bound(intern(name.as_symbol().name()), bound, name_span));
        break;
      }
    }
  }
  return CompiledPattern{std::move(pattern)};
}

Result<CompiledPattern, CompileError> Compiler::compile_associative_pattern(
    const Value::Map& entries, BoundNames& bound, std::optional<Span> span) {
  QV_ASSIGN_OR_RETURN(const MapSyntax syntax, read_map(entries, span));
  CompiledPattern::Associative pattern;
  // :as is declared before any other name, whatever its position in the map, so slot order is :as,
  // :keys, :strs, :syms, then general entries.
  if (syntax.as) {
    QV_ASSIGN_OR_RETURN(pattern.as_slot,
                        declare_bound(intern(syntax.as->name()), bound, syntax.as_span));
  }
  // The key constant of each :keys, :strs and :syms name, for :or.
  std::unordered_map<std::string, uint16_t> keys_at, strs_at, syms_at;
  const auto bind_names =
      [&](const std::vector<std::string>& names, auto&& key_of,
          std::unordered_map<std::string, uint16_t>& key_at) -> Result<Unit, CompileError> {
    for (const std::string& name : names) {
      // The key is a keyword, string or symbol constant, depending on which list the name came
      // from.
      QV_ASSIGN_OR_RETURN(const uint16_t key, add_literal(key_of(name), span));
      QV_ASSIGN_OR_RETURN(const uint8_t slot, declare_bound(intern(name), bound, std::nullopt));
      pattern.entries.emplace_back(key, CompiledPattern{CompiledPattern::Bind{slot}});
      // try_emplace keeps the first key if the same name appears twice in one list.
      key_at.try_emplace(name, key);
    }
    return Unit{};
  };
  QV_TRY(bind_names(
      syntax.keys, [&](const std::string& n) { return VMValue::keyword(intern(n)); }, keys_at));
  QV_TRY(bind_names(
      syntax.strs, [&](const std::string& n) { return string_constant(n); }, strs_at));
  QV_TRY(bind_names(
      syntax.syms, [&](const std::string& n) { return VMValue::symbol(intern(n)); }, syms_at));
  // The lookup form is converted as quoted data into a constant key, and then the binding side is
  // compiled as a nested pattern.
  for (const auto& [binding, lookup] : syntax.general) {
    QV_ASSIGN_OR_RETURN(const VMValue key_value, value_to_constant(*lookup, span));
    QV_ASSIGN_OR_RETURN(const uint16_t key, add_literal(key_value, span));
    QV_ASSIGN_OR_RETURN(CompiledPattern sub, compile_pattern(*binding, bound, span));
    pattern.entries.emplace_back(key, std::move(sub));
  }
  if (syntax.defaults) {
    // A symbol name is looked up in :keys, then :strs, then :syms, so a name listed under both
    // :keys and :strs defaults the keyword key.
    for (const auto& [name, fallback] : *syntax.defaults) {
      std::optional<uint16_t> key;
      if (const Value& form = strip_meta(name); form.is(Value::Kind::Symbol)) {
        for (const auto* key_at : {&keys_at, &strs_at, &syms_at}) {
          const auto found = key_at->find(form.as_symbol().name());
          if (found == key_at->end()) continue;
          key = found->second;
          break;
        }
      }
      if (!key) {
        // A name found in none of the lists becomes a key constant itself.
        QV_ASSIGN_OR_RETURN(const VMValue key_value, value_to_constant(name, span));
        QV_ASSIGN_OR_RETURN(key, add_literal(key_value, span));
      }
      // Here a default is a quoted constant, not an expression evaluated at match time.
      QV_ASSIGN_OR_RETURN(const VMValue default_value, value_to_constant(fallback, span));
      QV_ASSIGN_OR_RETURN(const uint16_t default_index, add_literal(default_value, span));
      pattern.defaults.emplace_back(*key, default_index);
    }
  }
  return CompiledPattern{std::move(pattern)};
}

Result<CompiledPattern, CompileError> Compiler::compile_bind(const Symbol& sym, BoundNames& bound,
                                                             std::optional<Span> own_span,
                                                             std::optional<Span> span) {
  const uint32_t key = symbol_key(sym);
  // Linear scan of the names bound so far; a repeat is reported with a related note at the first
  // binding when its span is known.
  for (const auto& [earlier, earlier_span] : bound) {
    if (earlier != key) continue;
    CompileError error = CompileError::duplicate_parameter(sym.name(), span);
    if (earlier_span) error = std::move(error).with_related({*earlier_span, "first defined here"});
    return make_err(std::move(error));
  }
  // The slot is declared before the name is recorded, so position in bound always equals
  // declaration order.
  QV_ASSIGN_OR_RETURN(const uint8_t slot, builder().declare_local(key, span));
  bound.emplace_back(key, own_span);
  return CompiledPattern{CompiledPattern::Bind{slot}};
}

Result<uint8_t, CompileError> Compiler::declare_bound(uint32_t name, BoundNames& bound,
                                                      std::optional<Span> span) {
  // Unlike compile_bind, this does not search bound for an earlier use of the name.
  QV_ASSIGN_OR_RETURN(const uint8_t slot, builder().declare_local(name, span));
  bound.emplace_back(name, span);
  return slot;
}

Result<uint16_t, CompileError> Compiler::add_literal(VMValue value, std::optional<Span> span) {
  // Pattern literals share the current function's constant pool and its deduplication.
  return builder().add_constant(value, span);
}

// --- match -------------------------------------------------------------------------

Result<Unit, CompileError> Compiler::compile_match(std::span<const Value> args,
                                                   std::optional<Span> head_span,
                                                   std::optional<Span> span) {
  // Counts the scrutinee plus pattern/body pairs, so the total must be odd and at least 3; (match
  // x 1 :a) has three arguments.
  if (args.size() < 3 || args.size() % 2 == 0) {
    return syntax_error("match requires a scrutinee and pattern/body pairs",
                        head_span ? head_span : span);
  }
  // Each arm is a one-parameter clause of the match function.
  std::vector<ClauseCompile> clauses;
  for (size_t i = 1; i < args.size(); i += 2) {
    // Each arm gets its own one-parameter function builder, finished before the next arm starts.
    push_builder(intern("match__fn"), 1, false);
    builder().begin_scope();
    BoundNames bound;
    // The pattern's slots are declared in the arm's builder before its body is compiled, so the
    // body sees the bound names as locals.
    QV_ASSIGN_OR_RETURN(CompiledPattern pattern, compile_match_pattern(args[i], bound, span));
    QV_TRY(compile_expr(args[i + 1]));
    builder().emit(OpCode::Return);
    // An arm is never plain and has no guard, so link_clauses always produces a template closure
    // for it.
    ClauseCompile clause{finish_function(), std::nullopt, {}, false, 1, false};
    clause.patterns.push_back(std::move(pattern));
    clauses.push_back(std::move(clause));
  }
  std::vector<UpvalueRef> captured;
  QV_ASSIGN_OR_RETURN(std::vector<ClauseInfo> infos,
                      link_clauses(std::move(clauses), captured, span));

  FunctionBuilder& b = builder();
  // The scrutinee, then the match function on top of it as its callee.
  QV_TRY(compile_operand(args[0]));
  QV_TRY(emit_template_closure(std::move(infos), captured, span));
  // Ties the call instruction to the match head for error reporting.
  b.record_span(head_span);
  // A tail call only where the frame's value is the function's value: not
  // inside a handled body, nor in a loop whose value flows on.
  const bool returns = b.tail && b.handler_depth == 0 && b.non_tail_loops == 0;
  b.emit(returns ? OpCode::TailCall : OpCode::Call, 1);
  return Unit{};
}

// --- Destructuring -----------------------------------------------------------------

Result<Unit, CompileError> Compiler::compile_pattern_binding(const Value& value,
                                                             std::optional<Span> span) {
  // Expects the value to destructure on top of the stack; every branch consumes it, with Pop,
  // StoreLocal, or the final Pop of the helpers.
  const auto [form, own] = locate(value);
  const std::optional<Span> at = own ? own : span;
  if (!StackGuard::has_room()) return syntax_error("nesting too deep", at);
  FunctionBuilder& b = builder();
  if (is_plain_symbol(form, "_")) {
    b.emit(OpCode::Pop);
    return Unit{};
  }
  if (const Symbol* sym = plain_symbol(form)) {
    // Declared without a span or a duplicate check; a later binding of the same name shadows this
    // one, because find_local searches newest first.
    QV_ASSIGN_OR_RETURN(const uint8_t slot, b.declare_local(symbol_key(*sym), std::nullopt));
    b.emit(OpCode::StoreLocal, slot);
    return Unit{};
  }
  if (form.is(Value::Kind::List) && !form.as_list().empty()) {
    const std::optional<VariantRef> variant = pattern_variant(form.as_list());
    if (!variant) {
      return syntax_error(
          "list patterns in let bindings are only supported for ADT variant destructuring", at);
    }
    // A list counts as a pattern only when its head resolves to a variant constructor not shadowed
    // by a local.
    return compile_variant_destructure(*variant, form.as_list(), own, at);
  }
  if (form.is(Value::Kind::Vector)) return compile_vector_binding(form.as_vector(), own, at);
  if (form.is(Value::Kind::Map)) return compile_map_binding(form.as_map(), own, at);
  return syntax_error("only simple symbol patterns supported in let bindings", at);
}

Result<Unit, CompileError> Compiler::compile_vector_binding(const Value::Vector& items,
                                                            std::optional<Span> own_span,
                                                            std::optional<Span> span) {
  QV_ASSIGN_OR_RETURN(const std::vector<SequentialPart> parts, read_sequential(items, span));
  FunctionBuilder& b = builder();
  // An extra local keeps the collection available for each nth and drop call below.
  QV_ASSIGN_OR_RETURN(const uint8_t coll, b.declare_local(intern("__destruct_coll__"), span));
  // The Dup leaves the original on the stack after StoreLocal takes the copy; the final Pop
  // removes it.
  b.emit(OpCode::Dup);
  b.emit(OpCode::StoreLocal, coll);
  for (const SequentialPart& part : parts) {
    // :as names are bound before any element, wherever they were written.
    if (part.kind != SequentialPart::Kind::As) continue;
    b.emit(OpCode::LoadLocal, coll);
    const Symbol& name = strip_meta(*part.form).as_symbol();
    QV_ASSIGN_OR_RETURN(const uint8_t slot, b.declare_local(intern(name.name()), std::nullopt));
    b.emit(OpCode::StoreLocal, slot);
  }
  // Only elements advance the index, so with [a b & r] the rest starts at index 2.
  int64_t index = 0;
  for (const SequentialPart& part : parts) {
    if (part.kind != SequentialPart::Kind::Element) continue;
    b.emit(OpCode::LoadLocal, coll);
    // Stack is collection, then index, so the call is nth(coll, index); a missing position is left
    // to the native to handle.
    QV_TRY(b.emit_const(VMValue::integer(index++), span));
    emit_native_call(kNativeNth, 2, own_span);
    QV_TRY(compile_pattern_binding(*part.form, span));
  }
  for (const SequentialPart& part : parts) {
    if (part.kind != SequentialPart::Kind::Rest) continue;
    // Here the count is pushed before the collection, so the call is drop(index, coll), e.g.
    // drop(2, coll) for [a b & r].
    QV_TRY(b.emit_const(VMValue::integer(index), span));
    b.emit(OpCode::LoadLocal, coll);
    emit_native_call(kNativeDrop, 2, own_span);
    QV_TRY(compile_pattern_binding(*part.form, span));
  }
  // Removes the original value kept by the initial Dup.
  b.emit(OpCode::Pop);
  return Unit{};
}

Result<Unit, CompileError> Compiler::compile_map_binding(const Value::Map& entries,
                                                         std::optional<Span> own_span,
                                                         std::optional<Span> span) {
  QV_ASSIGN_OR_RETURN(const MapSyntax syntax, read_map(entries, span));
  FunctionBuilder& b = builder();
  if (syntax.as) {
    // Dup and StoreLocal bind the whole map while leaving it on the stack for the lookups that
    // follow.
    b.emit(OpCode::Dup);
    QV_ASSIGN_OR_RETURN(const uint8_t slot,
                        b.declare_local(intern(syntax.as->name()), std::nullopt));
    b.emit(OpCode::StoreLocal, slot);
  }
  // A default is an expression, evaluated each time; `get` uses it only
  // for a missing key. The name is declared after it, so it cannot see itself.
  const auto bind_names = [&](const std::vector<std::string>& names,
                              auto&& key_of) -> Result<Unit, CompileError> {
    for (const std::string& name : names) {
      // Each name duplicates the map and pushes the key, then an optional default; get then leaves
      // the result, which StoreLocal moves into the new slot.
      b.emit(OpCode::Dup);
      QV_TRY(b.emit_const(key_of(name), span));
      const Value* fallback = nullptr;
      if (syntax.defaults) {
        // Only :or keys that are symbols are matched, by name, and the first match wins.
        for (const auto& [key, value] : *syntax.defaults) {
          const Value& form = strip_meta(key);
          if (form.is(Value::Kind::Symbol) && form.as_symbol().name() == name) {
            fallback = &value;
            break;
          }
        }
      }
      // The default is compiled before its name is declared, so a same-named reference inside it
      // resolves to an outer binding.
      if (fallback) QV_TRY(compile_operand(*fallback));
      emit_native_call(kNativeGet, fallback ? 3 : 2, own_span);
      QV_ASSIGN_OR_RETURN(const uint8_t slot, b.declare_local(intern(name), std::nullopt));
      b.emit(OpCode::StoreLocal, slot);
    }
    return Unit{};
  };
  QV_TRY(
      bind_names(syntax.keys, [&](const std::string& n) { return VMValue::keyword(intern(n)); }));
  QV_TRY(bind_names(syntax.strs, [&](const std::string& n) { return string_constant(n); }));
  QV_TRY(bind_names(syntax.syms, [&](const std::string& n) { return VMValue::symbol(intern(n)); }));
  // A general entry looks up its quoted key with a two-argument get, which has no default, and
  // then destructures the result recursively.
  for (const auto& [binding, lookup] : syntax.general) {
    b.emit(OpCode::Dup);
    QV_ASSIGN_OR_RETURN(const VMValue key, value_to_constant(*lookup, span));
    QV_TRY(b.emit_const(key, span));
    emit_native_call(kNativeGet, 2, std::nullopt);
    QV_TRY(compile_pattern_binding(*binding, span));
  }
  b.emit(OpCode::Pop);
  return Unit{};
}

Result<Unit, CompileError> Compiler::compile_variant_destructure(VariantRef variant,
                                                                 const List& list,
                                                                 std::optional<Span> own_span,
                                                                 std::optional<Span> span) {
  // The field count must equal the number of sub-patterns, as in compile_variant_pattern.
  const VariantDef& def = vm_.types().variant(variant);
  if (list.size() - 1 != def.fields.size()) {
    return syntax_error("variant " + std::string(interner_.text(def.name)) + " expects " +
                            std::to_string(def.fields.size()) + " fields, got " +
                            std::to_string(list.size() - 1),
                        span);
  }
  // Copied: code compiled below may register types.
  const std::vector<uint32_t> fields = def.fields;
  FunctionBuilder& b = builder();
  // An extra local holds the variant so that each field lookup can reload it.
  QV_ASSIGN_OR_RETURN(const uint8_t whole, b.declare_local(intern("__destruct_variant__"), span));
  b.emit(OpCode::Dup);
  b.emit(OpCode::StoreLocal, whole);
  for (size_t i = 0; i < fields.size(); ++i) {
    b.emit(OpCode::LoadLocal, whole);
    // Each field is read with get, using the keyword of the field's name as the key.
    QV_TRY(b.emit_const(VMValue::keyword(fields[i]), span));
    emit_native_call(kNativeGet, 2, own_span);
    QV_TRY(compile_pattern_binding(list[i + 1], span));
  }
  b.emit(OpCode::Pop);
  return Unit{};
}

void Compiler::emit_native_call(uint16_t native, uint8_t argc, std::optional<Span> span) {
  // The span is recorded first so that it attaches to the CallNative emitted next.
  if (span) builder().record_span(span);
  builder().emit_k16(OpCode::CallNative, native, argc);
}

}  // namespace quorvel
