/*
 * Runs one top-level form through a stack of function builders and hands the finished prototypes,
 * constant heap and docs to the machine. The constructor first indexes the machine's natives by
 * interned name. compile pushes the top-level builder, compiles into it and stores its prototype
 * after any nested ones. load_into then shifts every prototype index by the machine's prototype
 * count. resolve_symbol searches the builders from innermost outward and threads a capture through
 * each function level in between.
 */
#include "compiler/compiler.h"

#include <limits>
#include <utility>

#include "support/result.h"

namespace quorvel {

Compiler::Compiler(VM& vm) : vm_(vm), interner_(vm.interner()) {
  const auto natives = vm.natives();
  // natives_by_name_ stores uint16_t indexes, so natives past 65535 get no entry.
  for (size_t i = 0; i < natives.size() && i <= std::numeric_limits<uint16_t>::max(); ++i) {
    // A name whose lookup gives key 0 gets no entry.
    if (const uint32_t key = interner_.find(natives[i].name)) {
      natives_by_name_.emplace(key, static_cast<uint16_t>(i));
    }
  }
}

Result<uint32_t, CompileError> Compiler::compile(const Value& form) {
  // An early return through QV_TRY leaves builders on the stack.
  builders_.clear();  // what a failed compile left
  push_builder(0, 0, false);
  QV_TRY(compile_expr(form));
  builder().emit(OpCode::Return);
  // Nested functions finish first, so the top-level prototype gets the last index.
  return add_prototype(finish_function());
}

CompileOutput Compiler::finish() && {
  builders_.clear();
  return CompileOutput{std::move(prototypes_), std::move(constants_), std::move(docs_)};
}

uint32_t CompileOutput::load_into(VM& vm) && {
  for (auto& [name, doc] : docs) vm.docs()[name] = std::move(doc);
  // Output prototype i lands at base + i: a machine holding 10 prototypes takes an output of 3 as
  // 10, 11, 12 and returns 10.
  const auto base = static_cast<uint32_t>(vm.prototype_count());
  // Constants are imported first, since the key map they yield is what remaps the prototypes' heap
  // references.
  const HeapKeyMap imported = vm.heap().import_from(std::move(constants));
  vm.heap().offset_proto_refs(base, imported);
  for (Prototype& proto : prototypes) {
    proto.remap_heap_keys(imported);
    proto.offset_proto_refs(base);
    vm.add_prototype(std::move(proto));
  }
  return base;
}

void Compiler::push_builder(uint32_t name, uint8_t arity, bool variadic) {
  builders_.emplace_back(name, arity, variadic);
}

Prototype Compiler::finish_function() {
  Prototype proto = std::move(builders_.back()).finish();
  builders_.pop_back();
  return proto;
}

uint32_t Compiler::add_prototype(Prototype proto) {
  prototypes_.push_back(std::move(proto));
  return static_cast<uint32_t>(prototypes_.size() - 1);
}

Result<Resolution, CompileError> Compiler::resolve_symbol(uint32_t name, std::optional<Span> span) {
  const size_t current = builders_.size() - 1;
  // Innermost function first, so the nearest binding of a name wins.
  for (size_t level = builders_.size(); level-- > 0;) {
    const std::optional<uint8_t> slot = builders_[level].find_local(name);
    if (!slot) continue;
    if (level == current) return Resolution{Resolution::Kind::Local, *slot};
    // Every function between the binding and the use captures the value
    // from the one around it: a local first, then a captured variable.
    UpvalueRef ref{false, *slot};
    uint8_t index = 0;
    for (size_t inner = level + 1; inner <= current; ++inner) {
      // Name bound at level 0 and used at level 2: level 1 captures local slot s as index a, level
      // 2 captures upvalue a as index b, and b is returned.
      QV_ASSIGN_OR_RETURN(index, builders_[inner].add_upvalue(ref, span));
      ref = UpvalueRef{true, index};
    }
    return Resolution{Resolution::Kind::Upvalue, index};
  }
  // No binding found: the default Resolution, a global.
  return Resolution{};
}

void Compiler::define_global_slot(uint32_t name) {
  vm_.reserve_global_slot(name);
}

}  // namespace quorvel
