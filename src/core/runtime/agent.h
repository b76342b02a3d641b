// Agent evaluation: the journal that keeps every recorded value of a name as
// a numbered revision, and the classification of the top-level forms that
// define, update or ask for the history of a named value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "value.h"
#include "vm/vmvalue.h"

namespace quorvel {

struct Revision {
  uint32_t index = 0;              // 1, 2, 3 ... per name, without gaps
  std::optional<uint32_t> parent;  // the name's previous revision, absent for the first
  VMValue value;
};

struct JournalEntry {
  std::string name;
  std::vector<Revision> revisions;  // in recording order
  uint32_t next_index = 1;
};

// The history of named values. It holds values of one runtime's heap, so it
// is bound to the runtime that first uses it (see Runtime::eval_str_agent).
class AgentJournal {
 public:
  AgentJournal() = default;
  AgentJournal(const AgentJournal&) = delete;
  AgentJournal& operator=(const AgentJournal&) = delete;

  // Appends the next revision of `name` with the explicit parent, or else
  // the name's last revision as parent; nothing for a name containing "@"
  // (such names are never recorded).
  std::optional<Revision> record(std::string_view name, VMValue value,
                                 std::optional<uint32_t> parent);
  // The index of the name's last revision; nothing without an entry.
  std::optional<uint32_t> latest_index(std::string_view name) const;
  // The entry of `name`, or null.
  const JournalEntry* find(std::string_view name) const;

  // Binds the journal to the runtime with id `owner` when it is unbound;
  // false when it is bound to another runtime.
  bool bind(uint64_t owner);

 private:
  std::unordered_map<std::string, JournalEntry> entries_;
  std::optional<uint64_t> owner_;
};

enum class FormKind : uint8_t { None, Define, Update, Thread, Revisions };

// What a top-level form is to agent evaluation, and the name it concerns.
struct FormClass {
  FormKind kind = FormKind::None;
  std::string name;
};

FormClass classify_form(const Value& form);
// pop, conj, disj, into, over, sett, assoc, merge, update, dissoc,
// assoc-in, update-in, merge-with.
bool is_whitelisted_updater(std::string_view name);
// over and sett, whose data argument is the last one.
bool is_data_last_updater(std::string_view name);

// One top-level form of an agent evaluation: its value, and the lineage
// message when the form recorded a revision.
struct AgentEvalResult {
  std::optional<std::string> lineage_message;
  VMValue value;
};

}  // namespace quorvel
