// defdata: registers an algebraic data type in the machine while compiling,
// then binds a constructor for each variant and a predicate for each
// variant and for the type.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/syntax.h"

namespace quorvel {

namespace {

// Variant indices are stored as uint8_t. compile_defdata rejects a count above this only after
// parsing every spec, so exactly 256 variants pass, with indices 0 through 255.
constexpr size_t kMaxVariants = 256;  // a variant index is 8 bits
// The new type's id is the registry's current size, so registration is refused once that size
// reaches this bound. The last id handed out is 65535.
constexpr size_t kMaxTypes = 65536;   // a type id is 16 bits
// read_variant rejects more fields than this, so the uint8_t arity and field positions always fit.
constexpr size_t kMaxFields = 255;    // a constructor's arity is 8 bits

}  // namespace

// One parsed variant spec: the interned name key, the interned field keys in declared order, and
// the spec's span. The span falls back to the enclosing form's and is reused for the constructor's
// locals.
struct Compiler::VariantSyntax {
  uint32_t name = 0;
  std::vector<uint32_t> fields;
  std::optional<Span> span;
};

// Every spec is parsed and both limits are checked before the machine is touched, so a malformed
// spec registers nothing. It then registers the type, emits a constructor per variant, a predicate
// per variant and one for the type, and evaluates to nil. For (defdata Shape (Circle [r]) (Dot))
// this binds Circle, Dot, Circle?, Dot? and Shape?.
Result<Unit, CompileError> Compiler::compile_defdata(std::span<const Value> args,
                                                     std::optional<Span> span) {
  if (args.empty()) return syntax_error("defdata requires a type name", span);
  // Metadata is stripped first, so an annotated name still counts as a symbol.
  const Value& type_name = strip_meta(args[0]);
  if (!type_name.is(Value::Kind::Symbol)) {
    return syntax_error("defdata name must be a symbol", span_or(args[0], span));
  }
  std::vector<VariantSyntax> variants;
  for (const Value& spec : args.subspan(1)) {
    // The first bad spec aborts the whole form with its error.
    QV_ASSIGN_OR_RETURN(VariantSyntax variant, read_variant(spec, span));
    variants.push_back(std::move(variant));
  }
  if (variants.size() > kMaxVariants) return syntax_error("too many variants (max 256)", span);
  if (vm_.types().types().size() >= kMaxTypes) return syntax_error("too many data types", span);

  // Registration. Singletons are made without a collection, and the
  // registry holds them from then on.
  const auto type_id = static_cast<uint16_t>(vm_.types().types().size());
  TypeDef type{symbol_key(type_name.as_symbol()), {}};
  for (size_t i = 0; i < variants.size(); ++i) {
    VariantDef def{variants[i].name, variants[i].fields, {}, std::nullopt};
    for (size_t f = 0; f < def.fields.size(); ++f) {
      // Records each field's position by key: fields [x y] give x at 0 and y at 1.
      def.field_index[def.fields[f]] = static_cast<uint8_t>(f);
    }
    // A field-less variant gets one object allocated here, with the type id and variant index in
    // its tag. The registry keeps it as the variant's singleton.
    if (def.fields.empty()) {
      def.singleton = vm_.heap().alloc_no_gc(
          VariantObject{VariantObject::make_tag(type_id, static_cast<uint8_t>(i)), {}});
    }
    type.variants.push_back(std::move(def));
  }
  vm_.types().register_type(std::move(type));

  // Constructors are bound in declared order, each under the variant's own name.
  for (size_t i = 0; i < variants.size(); ++i) {
    QV_TRY(emit_constructor(type_id, static_cast<uint8_t>(i), variants[i]));
  }
  std::vector<ClauseInfo> type_clauses;
  for (size_t i = 0; i < variants.size(); ++i) {
    // One clause serves twice: alone in the variant's predicate and, collected with the others, in
    // the type predicate. There, a value of any variant of this type matches one of the clauses.
    QV_ASSIGN_OR_RETURN(ClauseInfo accepts, predicate_clause(type_id, i, variants[i], span));
    type_clauses.push_back(accepts);
    QV_TRY(emit_predicate(variants[i].name, {std::move(accepts)}, span));
  }
  // The type predicate takes the type's name, so Shape gives Shape?.
  QV_TRY(emit_predicate(symbol_key(type_name.as_symbol()), std::move(type_clauses), span));
  return builder().emit_const(VMValue::nil(), span);
}

// Accepts (Name) or (Name [f1 f2 ...]). Items after the fields vector are not examined. Errors
// point at the spec's own span, else at the enclosing form's.
Result<Compiler::VariantSyntax, CompileError> Compiler::read_variant(const Value& spec,
                                                                     std::optional<Span> span) {
  const auto [form, own_span] = locate(spec);
  const std::optional<Span> at = own_span ? own_span : span;
  if (!form.is(Value::Kind::List)) {
    return syntax_error("variant spec must be a list like (Name [field1 field2])", at);
  }
  const std::vector<Value> items(form.as_list().begin(), form.as_list().end());
  if (items.empty()) return syntax_error("empty variant spec", at);
  const Value& name = strip_meta(items[0]);
  if (!name.is(Value::Kind::Symbol)) {
    return syntax_error("variant name must be a symbol", span_or(items[0], at));
  }
  VariantSyntax variant{symbol_key(name.as_symbol()), {}, at};
  // A bare (Name) is a variant with no fields.
  if (items.size() < 2) return variant;
  const Value& fields = strip_meta(items[1]);
  if (!fields.is(Value::Kind::Vector)) {
    return syntax_error("variant fields must be a vector", span_or(items[1], at));
  }
  if (fields.as_vector().size() > kMaxFields) {
    return syntax_error("too many fields (max 255)", span_or(items[1], at));
  }
  for (const Value& field : fields.as_vector()) {
    const Value& symbol = strip_meta(field);
    if (!symbol.is(Value::Kind::Symbol)) {
      return syntax_error("variant field must be a symbol", span_or(field, at));
    }
    // Only the symbol's key is kept; any metadata on the field is dropped.
    variant.fields.push_back(symbol_key(symbol.as_symbol()));
  }
  return variant;
}

// Compiles a function whose parameters are the variant's fields, loads them in order and builds
// the value with MakeVariant, which carries the type id and variant index. The function is then
// bound as a global. For (Point [x y]) that is a two-argument function loading the slots of x and
// y.
Result<Unit, CompileError> Compiler::emit_constructor(uint16_t type_id, uint8_t index,
                                                      const VariantSyntax& variant) {
  const auto arity = static_cast<uint8_t>(variant.fields.size());
  push_builder(variant.name, arity, false);
  builder().begin_scope();
  for (const uint32_t field : variant.fields) {
    // Declaring the fields in order gives argument i the slot of field i.
    QV_ASSIGN_OR_RETURN(const uint8_t slot, builder().declare_local(field, variant.span));
    builder().emit(OpCode::LoadLocal, slot);
  }
  builder().emit_k16(OpCode::MakeVariant, type_id, index);
  builder().emit(OpCode::Return);
  // The constructor captures nothing, hence the empty upvalue list.
  QV_TRY(emit_closure(add_prototype(finish_function()), {}, variant.span));
  return bind_new_global(variant.name, variant.span);
}

// Builds a one-argument clause that matches this variant with a binding per field and returns
// true. The argument takes slot x__match, and field f binds to a local _f<f>, so two fields give
// _f0 and _f1.
Result<ClauseInfo, CompileError> Compiler::predicate_clause(uint16_t type_id, size_t index,
                                                            const VariantSyntax& variant,
                                                            std::optional<Span> span) {
  CompiledPattern::VariantPattern pattern{static_cast<uint8_t>(index), type_id, {}};
  push_builder(0, 1, false);
  builder().begin_scope();
  QV_TRY(builder().declare_local(intern("x__match"), span));
  for (size_t f = 0; f < variant.fields.size(); ++f) {
    QV_ASSIGN_OR_RETURN(const uint8_t slot,
                        builder().declare_local(intern("_f" + std::to_string(f)), span));
    // One Bind per field keeps the pattern's field count equal to the variant's.
    pattern.field_patterns.push_back(CompiledPattern{CompiledPattern::Bind{slot}});
  }
  QV_TRY(builder().emit_const(VMValue::boolean(true), span));
  builder().emit(OpCode::Return);
  const uint32_t proto = add_prototype(finish_function());
  // Only the prototype is added; no closure is emitted here. The caller places the clause in a
  // predicate's template.
  return ClauseInfo{std::nullopt, {CompiledPattern{std::move(pattern)}}, proto, false, 1};
}

// Appends a wildcard clause that returns false behind the given clauses. It emits them all as one
// template closure and binds it as the name with ? appended, so Circle gives Circle?.
Result<Unit, CompileError> Compiler::emit_predicate(uint32_t name, std::vector<ClauseInfo> clauses,
                                                    std::optional<Span> span) {
  // The last clause takes anything: false.
  push_builder(0, 1, false);
  builder().begin_scope();
  QV_TRY(builder().declare_local(intern("x__match"), span));
  QV_TRY(builder().emit_const(VMValue::boolean(false), span));
  builder().emit(OpCode::Return);
  const uint32_t otherwise = add_prototype(finish_function());
  clauses.push_back(ClauseInfo{
      std::nullopt, {CompiledPattern{CompiledPattern::Wildcard{}}}, otherwise, false, 1});
  QV_TRY(emit_template_closure(std::move(clauses), {}, span));
  return bind_new_global(intern(std::string(interner_.text(name)) + "?"), span);
}

// Reserves the global's slot, defines it from the value on the stack, then pops the copy
// emit_define_global left. These bindings therefore add nothing to the stack, and defdata's nil is
// emitted separately.
Result<Unit, CompileError> Compiler::bind_new_global(uint32_t name, std::optional<Span> span) {
  define_global_slot(name);
  QV_TRY(emit_define_global(name, span));
  builder().emit(OpCode::Pop);
  return Unit{};
}

}  // namespace quorvel
