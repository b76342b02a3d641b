// The data types defined with defdata: a type has variants, a variant has
// named fields; a zero-field variant has one shared singleton value.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "vm/vmvalue.h"

namespace quorvel {

struct VariantDef {
  uint32_t name = 0;                                  // symbol key
  std::vector<uint32_t> fields;                       // field name keys in order
  std::unordered_map<uint32_t, uint8_t> field_index;  // field name key -> position
  std::optional<HeapKey> singleton;                   // zero-field variants only
};

struct TypeDef {
  uint32_t name = 0;
  std::vector<VariantDef> variants;
};

// A variant's identity: its type and its position there.
struct VariantRef {
  uint16_t type_id = 0;
  uint8_t index = 0;
};

class TypeRegistry {
 public:
  // Appends the type; its id is the number of types before it. The most
  // recent registration of a type or variant name wins.
  uint16_t register_type(TypeDef type) {
    const auto id = static_cast<uint16_t>(types_.size());
    by_name_[type.name] = id;
    for (size_t i = 0; i < type.variants.size(); ++i) {
      variants_by_name_[type.variants[i].name] = VariantRef{id, static_cast<uint8_t>(i)};
    }
    types_.push_back(std::move(type));
    return id;
  }
  std::optional<VariantRef> find_variant(uint32_t name) const {
    auto it = variants_by_name_.find(name);
    return it == variants_by_name_.end() ? std::nullopt : std::optional<VariantRef>(it->second);
  }
  const VariantDef& variant(VariantRef ref) const {
    return types_[ref.type_id].variants[ref.index];
  }
  // The position of a field, by name, in a variant of a registered type.
  std::optional<uint8_t> field_position(VariantRef ref, uint32_t field) const {
    if (ref.type_id >= types_.size() || ref.index >= types_[ref.type_id].variants.size()) {
      return std::nullopt;
    }
    const auto& positions = types_[ref.type_id].variants[ref.index].field_index;
    const auto found = positions.find(field);
    return found == positions.end() ? std::nullopt : std::optional<uint8_t>(found->second);
  }
  const TypeDef* get(uint16_t id) const { return id < types_.size() ? &types_[id] : nullptr; }
  std::optional<uint16_t> find(uint32_t name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() ? std::nullopt : std::optional<uint16_t>(it->second);
  }
  const std::vector<TypeDef>& types() const { return types_; }

 private:
  std::vector<TypeDef> types_;
  std::unordered_map<uint32_t, uint16_t> by_name_;
  std::unordered_map<uint32_t, VariantRef> variants_by_name_;
};

}  // namespace quorvel
