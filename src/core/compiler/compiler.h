// The compiler: turns one top-level form into function prototypes over a
// constant heap of its own. A fresh Compiler serves one top-level form:
// with_vm, compile, finish. The caller imports the constant heap into the
// machine, relocates the prototypes and appends them (see CompileOutput).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "compiler/compile_error.h"
#include "compiler/function_builder.h"
#include "support/interner.h"
#include "support/result.h"
#include "value.h"
#include "vm/clause.h"
#include "vm/heap.h"
#include "vm/prototype.h"
#include "vm/vm.h"

namespace quorvel {

struct CompileOutput {
  std::vector<Prototype> prototypes;            // in finishing order; the top-level one is last
  Heap constants;                               // the objects the constants refer to
  std::unordered_map<uint32_t, DocEntry> docs;  // by symbol key, from def and defn

  // Moves everything into the machine: docs merged, constants imported and
  // the prototypes appended, their constants and prototype indexes
  // relocated. Returns the index the first prototype received.
  uint32_t load_into(VM& vm) &&;
};

// Macro name (symbol key) to the closure of its expander in the machine.
using MacroTable = std::unordered_map<uint32_t, HeapKey>;

// Where a symbol refers to.
struct Resolution {
  enum class Kind : uint8_t { Local, Upvalue, Global };
  Kind kind = Kind::Global;
  uint8_t index = 0;  // local slot or upvalue index
};

class Compiler {
 public:
  // A compiler for the machine: its interner, natives and global slots.
  static Compiler with_vm(VM& vm) { return Compiler(vm); }

  // Compiles a top-level form; returns the index of its prototype.
  Result<uint32_t, CompileError> compile(const Value& form);
  // Hands over the results; builders left by a failed compile are dropped.
  CompileOutput finish() &&;

  // The macros the compilation starts with; afterwards, those plus the ones
  // it defined. An expander defined while compiling is a root of the
  // machine from then on (the owner of the table keeps rooting it).
  void install_macros(MacroTable macros) { macros_ = std::move(macros); }
  const MacroTable& macros() const { return macros_; }

 private:
  explicit Compiler(VM& vm);

  // A parameter list read from a clause's vector.
  struct ClauseSyntax;
  // One clause compiled: its prototypes and what the closure needs.
  struct ClauseCompile {
    Prototype body;
    std::optional<Prototype> guard;
    std::vector<CompiledPattern> patterns;  // fixed parameters, then the rest parameter
    bool variadic = false;
    uint8_t arity = 0;
    // One clause of plain parameters in slots 0, 1, ...: a MakeClosure suffices.
    bool plain = false;
  };
  // (name, span of the binding symbol) of the names a clause binds so far.
  using BoundNames = std::vector<std::pair<uint32_t, std::optional<Span>>>;

  // --- Builders (compiler.cpp) ------------------------------------------
  // The function being compiled. A builder is on the stack whenever a form
  // is compiled: compile pushes the top-level one first.
  FunctionBuilder& builder() { return builders_.back(); }
  void push_builder(uint32_t name, uint8_t arity, bool variadic);
  Prototype finish_function();
  // Appends to the finished prototypes; returns the index.
  uint32_t add_prototype(Prototype proto);

  uint32_t intern(std::string_view text) { return interner_.intern(text); }
  uint32_t symbol_key(const Symbol& sym) { return intern(sym.text()); }
  // Local slot, captured variable (through one descriptor per function
  // level between the use and the binding) or global.
  Result<Resolution, CompileError> resolve_symbol(uint32_t name, std::optional<Span> span);
  // Reserves the global's slot in the machine, where every later
  // compilation, and code a macro runs meanwhile, finds it.
  void define_global_slot(uint32_t name);

  // --- Expressions (forms.cpp) ------------------------------------------
  Result<Unit, CompileError> compile_expr(const Value& form);
  // compile_expr with the tail flag off.
  Result<Unit, CompileError> compile_operand(const Value& form);
  // The forms as `do`: nil when empty, Pop between values.
  Result<Unit, CompileError> compile_do(std::span<const Value> forms, std::optional<Span> span);
  Result<Unit, CompileError> compile_symbol(const Symbol& sym, std::optional<Span> span);
  Result<Unit, CompileError> compile_list(const List& list, std::optional<Span> span);
  // A special form by head name; nullopt when the name is not one.
  std::optional<Result<Unit, CompileError>> compile_special_form(std::string_view name,
                                                                 std::span<const Value> args,
                                                                 std::optional<Span> head_span,
                                                                 std::optional<Span> span);
  Result<Unit, CompileError> compile_if(std::span<const Value> args, std::optional<Span> span);
  Result<Unit, CompileError> compile_and_or(bool is_and, std::span<const Value> args,
                                            std::optional<Span> span);
  Result<Unit, CompileError> compile_let(std::span<const Value> args, std::optional<Span> span);
  Result<Unit, CompileError> compile_def(std::span<const Value> args, std::optional<Span> head_span,
                                         std::optional<Span> span);
  Result<Unit, CompileError> compile_defn(std::span<const Value> args,
                                          std::optional<Span> head_span, std::optional<Span> span);
  Result<Unit, CompileError> compile_loop(std::span<const Value> args, std::optional<Span> span);
  Result<Unit, CompileError> compile_recur(std::span<const Value> args, std::optional<Span> span);
  Result<Unit, CompileError> compile_assert(std::span<const Value> args, std::optional<Span> span);
  // `(def name ...)` and `(defn name ...)`: Dup, then bind the global.
  Result<Unit, CompileError> emit_define_global(uint32_t name, std::optional<Span> span);

  // --- Literals (literals.cpp) ------------------------------------------
  Result<Unit, CompileError> compile_collection(const Value& form, std::optional<Span> span);
  // Quoted data as a constant, its objects in the constant heap.
  Result<VMValue, CompileError> value_to_constant(const Value& form, std::optional<Span> span);
  // The same conversion into another heap (the machine's, for macro arguments).
  Result<VMValue, CompileError> value_to_heap(const Value& form, Heap& heap,
                                              std::optional<Span> span);
  VMValue string_constant(std::string_view text);
  VMValue regex_constant(const Value::Regex& regex);

  // --- Functions (functions.cpp) ----------------------------------------
  // (fn name? [params] body...) or (fn name? ([params] body...) ...); `args`
  // follow the head.
  Result<Unit, CompileError> compile_fn(std::span<const Value> args, std::optional<Span> span);
  Result<ClauseSyntax, CompileError> read_clause(const Value& params, std::optional<Span> span);
  Result<ClauseCompile, CompileError> compile_clause(uint32_t name, const ClauseSyntax& syntax,
                                                     std::span<const Value> body,
                                                     std::optional<Span> span);
  // Appends the clauses' prototypes, their captured variables unified into
  // `captured`; returns what a closure template holds.
  Result<std::vector<ClauseInfo>, CompileError> link_clauses(std::vector<ClauseCompile> clauses,
                                                             std::vector<UpvalueRef>& captured,
                                                             std::optional<Span> span);
  // The closure of a template of the clauses, over the captured variables.
  Result<Unit, CompileError> emit_template_closure(std::vector<ClauseInfo> clauses,
                                                   const std::vector<UpvalueRef>& captured,
                                                   std::optional<Span> span);
  // Pushes the enclosing function's variables that a new closure captures.
  void load_captured(const std::vector<UpvalueRef>& captured);
  // The closure of a finished prototype of plain parameters, built from the
  // enclosing function's variables that it captures.
  Result<Unit, CompileError> emit_closure(uint32_t proto, const std::vector<UpvalueRef>& captured,
                                          std::optional<Span> span);

  // --- Patterns (patterns.cpp) --------------------------------------------
  // A parameter or nested match pattern as data for the machine; declares
  // a local for each name it binds.
  Result<CompiledPattern, CompileError> compile_pattern(const Value& form, BoundNames& bound,
                                                        std::optional<Span> span);
  // The top level of a match arm.
  Result<CompiledPattern, CompileError> compile_match_pattern(const Value& form, BoundNames& bound,
                                                              std::optional<Span> span);
  Result<CompiledPattern, CompileError> compile_sequential_pattern(const Value::Vector& items,
                                                                   BoundNames& bound,
                                                                   std::optional<Span> span);
  Result<CompiledPattern, CompileError> compile_associative_pattern(const Value::Map& entries,
                                                                    BoundNames& bound,
                                                                    std::optional<Span> span);
  // (Variant field-pattern...), the fields as match patterns when in_match.
  Result<CompiledPattern, CompileError> compile_variant_pattern(const List& list, BoundNames& bound,
                                                                bool in_match,
                                                                std::optional<Span> span);
  // A plain symbol bound once per clause.
  Result<CompiledPattern, CompileError> compile_bind(const Symbol& sym, BoundNames& bound,
                                                     std::optional<Span> own_span,
                                                     std::optional<Span> span);
  // A local for a name bound without the duplicate check (:as, :keys ...).
  Result<uint8_t, CompileError> declare_bound(uint32_t name, BoundNames& bound,
                                              std::optional<Span> span);
  Result<uint16_t, CompileError> add_literal(VMValue value, std::optional<Span> span);
  // The variant a list pattern's head names: a variant name that no local
  // of the current function hides.
  std::optional<VariantRef> pattern_variant(const List& list);
  Result<Unit, CompileError> compile_match(std::span<const Value> args,
                                           std::optional<Span> head_span, std::optional<Span> span);
  // Destructuring: consumes the value on the stack, binding the pattern's
  // names as new locals of the current scope. Never rejects a value.
  Result<Unit, CompileError> compile_pattern_binding(const Value& form, std::optional<Span> span);
  Result<Unit, CompileError> compile_vector_binding(const Value::Vector& items,
                                                    std::optional<Span> own_span,
                                                    std::optional<Span> span);
  Result<Unit, CompileError> compile_map_binding(const Value::Map& entries,
                                                 std::optional<Span> own_span,
                                                 std::optional<Span> span);
  Result<Unit, CompileError> compile_variant_destructure(VariantRef variant, const List& list,
                                                         std::optional<Span> own_span,
                                                         std::optional<Span> span);
  // CallNative by fixed index, the span recorded first when there is one.
  void emit_native_call(uint16_t native, uint8_t argc, std::optional<Span> span);

  // --- Calls (calls.cpp) ------------------------------------------------
  // The inline instruction sequence when the operator and count allow one.
  std::optional<Result<Unit, CompileError>> compile_inline_operator(std::string_view name,
                                                                    std::span<const Value> args,
                                                                    std::optional<Span> span);
  Result<Unit, CompileError> compile_operands(std::span<const Value> args,
                                              std::optional<Span> span);
  Result<Unit, CompileError> compile_perform_op(const Symbol& head, std::span<const Value> args,
                                                std::optional<Span> span);
  Result<Unit, CompileError> compile_native_call(uint16_t native, std::span<const Value> args,
                                                 std::optional<Span> span);
  Result<Unit, CompileError> compile_call(const Value& head, std::span<const Value> args,
                                          std::optional<Span> span);
  // The native a call head names, when no local or captured variable hides it.
  Result<std::optional<uint16_t>, CompileError> direct_native(const Symbol& head,
                                                              std::optional<Span> span);

  // --- Quoting and macros (quote.cpp) -------------------------------------
  // One syntax-quote form's automatic symbols.
  struct Gensyms;
  Result<Unit, CompileError> compile_quote(std::span<const Value> args, std::optional<Span> span);
  Result<Unit, CompileError> compile_syntax_quote(std::span<const Value> args,
                                                  std::optional<Span> span);
  // Code that leaves the value the template builds on the stack.
  Result<Unit, CompileError> compile_syntax_quote_expr(const Value& tmpl, Gensyms& gensyms,
                                                       std::optional<Span> span);
  Result<Unit, CompileError> compile_syntax_quote_list(std::span<const Value> items,
                                                       Gensyms& gensyms, std::optional<Span> span);
  // LoadGlobal of the name, then Call with argc arguments below it.
  Result<Unit, CompileError> emit_global_call(std::string_view name, uint8_t argc,
                                              std::optional<Span> span);
  Result<Unit, CompileError> compile_defmacro(std::span<const Value> args,
                                              std::optional<Span> head_span,
                                              std::optional<Span> span);
  Result<Unit, CompileError> check_macro_params(const Value& params, std::optional<Span> span);
  // The expander a call head names, or null.
  const HeapKey* macro_named(const Value& head) const;
  // Expands the call and compiles the expansion in its place.
  Result<Unit, CompileError> compile_macro_call(HeapKey macro, std::span<const Value> args,
                                                std::optional<Span> span);
  // Runs the expander on the argument forms; the expansion carries `span`.
  Result<Value, CompileError> expand_macro(HeapKey macro, std::span<const Value> args,
                                           std::optional<Span> span);
  // (macroexpand form) when full, else (macroexpand-1 form).
  Result<Unit, CompileError> compile_macroexpand(bool full, std::span<const Value> args,
                                                 std::optional<Span> span);

  // --- Data types (defdata.cpp) --------------------------------------------
  // A variant spec read from (Name [field ...]).
  struct VariantSyntax;
  Result<Unit, CompileError> compile_defdata(std::span<const Value> args, std::optional<Span> span);
  Result<VariantSyntax, CompileError> read_variant(const Value& spec, std::optional<Span> span);
  // Binds the variant's name to a function of its fields that makes it.
  Result<Unit, CompileError> emit_constructor(uint16_t type_id, uint8_t index,
                                              const VariantSyntax& variant);
  // The clause of a predicate that accepts the variant.
  Result<ClauseInfo, CompileError> predicate_clause(uint16_t type_id, size_t index,
                                                    const VariantSyntax& variant,
                                                    std::optional<Span> span);
  // Binds name? to a function of one value: true where a clause accepts it.
  Result<Unit, CompileError> emit_predicate(uint32_t name, std::vector<ClauseInfo> clauses,
                                            std::optional<Span> span);
  // Binds the global to the value on the stack, which is popped.
  Result<Unit, CompileError> bind_new_global(uint32_t name, std::optional<Span> span);

  // --- Effect forms (effects.cpp) -----------------------------------------
  Result<Unit, CompileError> compile_effect(std::span<const Value> args, std::optional<Span> span);
  Result<Unit, CompileError> compile_perform(std::span<const Value> args,
                                             std::optional<Span> head_span,
                                             std::optional<Span> span);
  Result<Unit, CompileError> compile_with_handler(std::span<const Value> args,
                                                  std::optional<Span> span);
  // The long form: (with-handler [Effect] body... :handle (op [params] body...) ...).
  Result<Unit, CompileError> compile_with_handler_clauses(std::span<const Value> args,
                                                          std::optional<Span> span);
  // PushHandler for the effect (the handler is on the stack), the body, PopHandler.
  Result<Unit, CompileError> compile_handled_body(uint32_t effect, std::span<const Value> body,
                                                  std::optional<Span> span);
  // A handler function of the long form; leaves the closure on the stack.
  Result<Unit, CompileError> compile_handler_fn(const Value::Vector& params,
                                                std::span<const Value> body,
                                                std::optional<Span> span);

  VM& vm_;
  Interner& interner_;
  Heap constants_;
  // Stable references: nested functions push and pop above the current one.
  std::deque<FunctionBuilder> builders_;
  std::vector<Prototype> prototypes_;
  std::unordered_map<uint32_t, DocEntry> docs_;
  std::unordered_map<uint32_t, uint16_t> natives_by_name_;
  MacroTable macros_;
  size_t expansion_depth_ = 0;  // macro calls being compiled, nested
};

}  // namespace quorvel
