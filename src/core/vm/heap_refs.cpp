/*
 * Finds the heap references inside each kind of heap object, for two uses. Heap::trace_object
 * appends every referenced key to a worklist, and remap_heap_refs rewrites each reference through
 * a key map. Both dispatch on the variant alternative with one branch for each kind that holds
 * references, and the optic helpers mirror each other field for field. A reference field added to
 * an object or optic therefore has to be handled in both visitors. Strings, closure templates,
 * regexes and effects hold no references and pass through both untouched.
 */
#include "vm/heap_refs.h"

#include <span>
#include <type_traits>
#include <vector>

#include "vm/heap.h"

namespace quorvel {

namespace {

// Only heap values carry a key; any other value adds nothing to the worklist.
void push_value(VMValue v, std::vector<HeapKey>& out) {
  if (v.is_heap()) out.push_back(v.as_heap());
}

void push_frame(const Frame& frame, std::vector<HeapKey>& out) {
  // for_each_frame_key lists every heap key a frame holds; remap_heap_refs calls it with a mutable
  // key, so one listing serves both tracing and rewriting.
  for_each_frame_key(frame, [&out](HeapKey key) { out.push_back(key); });
}

void push_handler(const HandlerRecord& record, std::vector<HeapKey>& out) {
  // A handler record's closure and dispatch keys are optional, and only those present are pushed.
  if (record.closure) out.push_back(*record.closure);
  if (record.dispatch) out.push_back(*record.dispatch);
}

void push_optic(const OpticKind& optic, std::vector<HeapKey>& out) {
  std::visit(
      [&out](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        // Key and NotKey both keep their reference in a field named key, so one branch serves
        // both.
        if constexpr (std::is_same_v<K, OpticKind::Key> || std::is_same_v<K, OpticKind::NotKey>) {
          out.push_back(k.key);
        } else if constexpr (std::is_same_v<K, OpticKind::Composed>) {
          // A composed optic adds every one of its part keys, in order.
          out.insert(out.end(), k.parts.begin(), k.parts.end());
        } else if constexpr (std::is_same_v<K, OpticKind::Filtered> ||
                             std::is_same_v<K, OpticKind::When>) {
          out.push_back(k.predicate);
        } else if constexpr (std::is_same_v<K, OpticKind::First>) {
          out.push_back(k.inner);
        } else if constexpr (std::is_same_v<K, OpticKind::Lens>) {
          out.push_back(k.getter);
          out.push_back(k.setter);
        } else if constexpr (std::is_same_v<K, OpticKind::KeyCompare>) {
          // KeyCompare holds a key reference and a literal value; the literal is pushed only when
          // it is itself a heap value.
          out.push_back(k.key);
          push_value(k.literal, out);
        }
      },
      optic.kind);
}

// A key absent from the map maps to itself: with a map {3→7}, key 3 becomes 7 and key 5 stays 5.
HeapKey remap_key(HeapKey key, const HeapKeyMap& keys) {
  const auto it = keys.find(key);
  return it == keys.end() ? key : it->second;
}

void remap_optional(std::optional<HeapKey>& key, const HeapKeyMap& keys) {
  if (key) key = remap_key(*key, keys);
}

// Each value is overwritten in place, so the span must view the object's own storage.
void remap_values(std::span<VMValue> values, const HeapKeyMap& keys) {
  for (VMValue& v : values) v = remap_heap_ref(v, keys);
}

void remap_optic(OpticKind& optic, const HeapKeyMap& keys) {
  std::visit(
      [&keys](auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, OpticKind::Key> || std::is_same_v<K, OpticKind::NotKey>) {
          k.key = remap_key(k.key, keys);
        } else if constexpr (std::is_same_v<K, OpticKind::Composed>) {
          for (HeapKey& part : k.parts) part = remap_key(part, keys);
        } else if constexpr (std::is_same_v<K, OpticKind::Filtered> ||
                             std::is_same_v<K, OpticKind::When>) {
          k.predicate = remap_key(k.predicate, keys);
        } else if constexpr (std::is_same_v<K, OpticKind::First>) {
          k.inner = remap_key(k.inner, keys);
        } else if constexpr (std::is_same_v<K, OpticKind::Lens>) {
          k.getter = remap_key(k.getter, keys);
          k.setter = remap_key(k.setter, keys);
        } else if constexpr (std::is_same_v<K, OpticKind::KeyCompare>) {
          k.key = remap_key(k.key, keys);
          k.literal = remap_heap_ref(k.literal, keys);
        }
      },
      optic.kind);
}

}  // namespace

void Heap::trace_object(const HeapObject& object, std::vector<HeapKey>& worklist) {
  std::visit(
      [&worklist](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        // Collections that never held a reference are not walked.
        if constexpr (std::is_same_v<O, SeqData>) {
          if (!o.items.may_hold_references()) return;
          for (const VMValue& v : o.items) push_value(v, worklist);
        } else if constexpr (std::is_same_v<O, VMSet>) {
          if (!o.may_hold_references()) return;
          for (const VMValue& v : o) push_value(v, worklist);
        } else if constexpr (std::is_same_v<O, VMMap>) {
          if (!o.may_hold_references()) return;
          // Both map keys and values are pushed, since either may be a heap value.
          for (const auto& [k, v] : o) {
            push_value(k, worklist);
            push_value(v, worklist);
          }
        } else if constexpr (std::is_same_v<O, Closure>) {
          for (const VMValue& v : o.upvalues) push_value(v, worklist);
        } else if constexpr (std::is_same_v<O, ContinuationBox>) {
          // A continuation keeps alive everything its saved operand stack, frames and handler
          // records refer to.
          for (const VMValue& v : o->stack) push_value(v, worklist);
          for (const Frame& f : o->frames) push_frame(f, worklist);
          for (const HandlerRecord& h : o->handlers) push_handler(h, worklist);
        } else if constexpr (std::is_same_v<O, AtomObject> || std::is_same_v<O, KeyBox>) {
          push_value(o.value, worklist);
        } else if constexpr (std::is_same_v<O, OpticKind>) {
          push_optic(o, worklist);
        } else if constexpr (std::is_same_v<O, VariantObject>) {
          for (const VMValue& v : o.fields) push_value(v, worklist);
        }
        // String, ClosureTemplate, Regex and Effect hold no references.
      },
      object);
}

void remap_heap_refs(HeapObject& object, const HeapKeyMap& keys) {
  std::visit(
      [&keys](auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, SeqData>) {
          // The persistent vector is copied out, rewritten and rebuilt rather than edited in
          // place. Unlike tracing, no may_hold_references check guards this branch, so every
          // sequence is rebuilt.
          std::vector<VMValue> items(o.items.begin(), o.items.end());
          remap_values(items, keys);
          o.items = PVector<VMValue>::from_range(items.begin(), items.end());
        } else if constexpr (std::is_same_v<O, VMSet>) {
          // The set is rebuilt by inserting each remapped element into an empty set rather than
          // editing its elements in place.
          VMSet rebuilt;
          for (const VMValue& v : o) rebuilt = std::move(rebuilt).insert(remap_heap_ref(v, keys));
          o = std::move(rebuilt);
        } else if constexpr (std::is_same_v<O, VMMap>) {
          // Maps are rebuilt the same way, with both the key and the value of every entry
          // remapped.
          VMMap rebuilt;
          for (const auto& [k, v] : o) {
            rebuilt = std::move(rebuilt).insert(remap_heap_ref(k, keys), remap_heap_ref(v, keys));
          }
          o = std::move(rebuilt);
        } else if constexpr (std::is_same_v<O, Closure>) {
          remap_values(o.upvalues, keys);
        } else if constexpr (std::is_same_v<O, ContinuationBox>) {
          remap_values(o->stack, keys);
          for (Frame& f : o->frames) {
            // Frame keys are rewritten through the same enumerator that tracing uses, here given a
            // mutable reference.
            for_each_frame_key(f, [&keys](HeapKey& key) { key = remap_key(key, keys); });
          }
          for (HandlerRecord& h : o->handlers) {
            // Absent handler keys stay absent; only present ones go through the map.
            remap_optional(h.closure, keys);
            remap_optional(h.dispatch, keys);
          }
        } else if constexpr (std::is_same_v<O, AtomObject> || std::is_same_v<O, KeyBox>) {
          // Atoms and key boxes each hold a single value, which may or may not be a heap
          // reference.
          o.value = remap_heap_ref(o.value, keys);
        } else if constexpr (std::is_same_v<O, OpticKind>) {
          // The optic's key fields are rewritten by remap_optic, which mirrors push_optic branch
          // for branch.
          remap_optic(o, keys);
        } else if constexpr (std::is_same_v<O, VariantObject>) {
          remap_values(o.fields, keys);
        }
      },
      object);
}

}  // namespace quorvel
