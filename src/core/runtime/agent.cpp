/*
 * Runs top-level forms for agent evaluation and keeps the journal of their named values.
 * classify_form decides from a form's shape alone whether it defines, updates, threads into or
 * asks for the revisions of a plain symbol. eval_agent_form answers a revisions query from the
 * journal without evaluating it. Any other form is evaluated, and a Define, Update or Thread
 * result is passed to maybe_record_revision, which appends a revision only when the value differs
 * from the name's last one, binds it to the global "name@i" and roots it. eval_forms_agent drives
 * the forms of one text and holds their results as roots until it returns.
 */
#include "runtime/agent.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "reader.h"
#include "runtime/runtime.h"
#include "vm/heap.h"
#include "vm/vm.h"

namespace quorvel {

// ---------------------------------------------------------------------------
// The journal

std::optional<Revision> AgentJournal::record(std::string_view name, VMValue value,
                                             std::optional<uint32_t> parent) {
  // Checked before try_emplace, so a refused name never leaves an empty entry behind.
  if (name.find('@') != std::string_view::npos) return std::nullopt;
  // try_emplace builds a default entry only when the name is missing; `added` lets the name be
  // stored just once.
  auto [it, added] = entries_.try_emplace(std::string(name));
  JournalEntry& entry = it->second;
  if (added) entry.name = std::string(name);
  // Without an explicit parent, the last revision becomes the parent; with revisions 1 and 2
  // recorded, the next one is 3 with parent 2, and a new name's first revision has none.
  if (!parent && !entry.revisions.empty()) parent = entry.revisions.back().index;
  // next_index only grows, so each name's indices run 1, 2, 3 without gaps or reuse.
  entry.revisions.push_back(Revision{entry.next_index++, parent, value});
  return entry.revisions.back();
}

std::optional<uint32_t> AgentJournal::latest_index(std::string_view name) const {
  const JournalEntry* entry = find(name);
  if (entry == nullptr || entry->revisions.empty()) return std::nullopt;
  return entry->revisions.back().index;
}

const JournalEntry* AgentJournal::find(std::string_view name) const {
  // The map's key type is std::string, so the view is copied into one for the lookup.
  const auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

bool AgentJournal::bind(uint64_t owner) {
  // Only the first call sets the owner; later calls just compare, so a bound journal keeps its
  // owner for good.
  if (!owner_) owner_ = owner;
  return *owner_ == owner;
}

// ---------------------------------------------------------------------------
// Classification

bool is_whitelisted_updater(std::string_view name) {
  // Exact, case-sensitive match against a fixed list of 13 names, scanned in order.
  static constexpr std::array<std::string_view, 13> kUpdaters = {
      "pop",   "conj",   "disj",   "into",     "over",      "sett",       "assoc",
      "merge", "update", "dissoc", "assoc-in", "update-in", "merge-with",
  };
  for (const std::string_view updater : kUpdaters) {
    if (name == updater) return true;
  }
  return false;
}

bool is_data_last_updater(std::string_view name) {
  return name == "over" || name == "sett";
}

namespace {

// The name of a symbol without namespace (Meta layers removed), else null.
const std::string* plain_symbol(const Value& form) {
  const Value& v = strip_meta(form);
  // A namespaced symbol such as a/b yields null, so only unqualified names are classified.
  if (!v.is(Value::Kind::Symbol) || v.as_symbol().ns() != nullptr) return nullptr;
  return &v.as_symbol().name();
}

// The items of a list form (Meta layers removed), else null.
const List* list_items(const Value& form) {
  const Value& v = strip_meta(form);
  return v.is(Value::Kind::List) ? &v.as_list() : nullptr;
}

// `kind` naming the symbol `target`; no kind when `target` is not a symbol
// without namespace.
FormClass named(FormKind kind, const Value& target) {
  const std::string* name = plain_symbol(target);
  if (name == nullptr) return {};
  return {kind, *name};
}

// An updater symbol, or a list headed by one: the last step of a thread.
bool is_update_step(const Value& form) {
  const Value* head = &form;
  if (const List* items = list_items(form)) {
    if (items->empty()) return false;
    // A bare updater symbol, as in (-> x conj), counts as a step; an empty list does not.
    head = &(*items)[0];
  }
  const std::string* name = plain_symbol(*head);
  return name != nullptr && is_whitelisted_updater(*name);
}

}  // namespace

// For example (def x 1) gives Define "x", (assoc m :k 1) gives Update "m", (-> m (assoc :k 1))
// gives Thread "m", and (revisions 'x) gives Revisions "x"; a target that is not a plain symbol
// gives None.
FormClass classify_form(const Value& form) {
  const List* items = list_items(form);
  // Atoms, vectors, maps and () are never classified.
  if (items == nullptr || items->empty()) return {};
  const std::string* head = plain_symbol((*items)[0]);
  if (head == nullptr) return {};
  const List& list = *items;
  const size_t n = list.size();
  if (*head == "def" || *head == "defn") {
    if (n >= 2) return named(FormKind::Define, list[1]);
    return {};
  }
  if (is_whitelisted_updater(*head)) {
    // Most updaters name their first argument, as in (conj v 1) naming v; over and sett name their
    // last.
    if (n >= 2) return named(FormKind::Update, is_data_last_updater(*head) ? list[n - 1] : list[1]);
    return {};
  }
  if (*head == "->" || *head == "->>") {
    // A thread needs a target and at least one step, and counts only when its final step is an
    // updater; (-> x inc) is None.
    if (n >= 3 && is_update_step(list[n - 1])) return named(FormKind::Thread, list[1]);
    return {};
  }
  if (*head == "+>>") {
    // +>> names its last form, whatever its steps are.
    if (n >= 3) return named(FormKind::Thread, list[n - 1]);
    return {};
  }
  // Only the exact shape (revisions (quote x)), which the reader makes of (revisions 'x),
  // qualifies; any other shape is None and is then evaluated like an ordinary form.
  if (*head == "revisions" && n == 2) {
    const List* quoted = list_items(list[1]);
    if (quoted == nullptr || quoted->size() != 2) return {};
    const std::string* quote = plain_symbol((*quoted)[0]);
    if (quote == nullptr || *quote != "quote") return {};
    return named(FormKind::Revisions, (*quoted)[1]);
  }
  return {};
}

// ---------------------------------------------------------------------------
// Agent evaluation

namespace {

// The global of a revision: "x@2".
std::string revision_name(std::string_view name, uint32_t index) {
  // Name "x" with index 2 gives "x@2".
  return std::string(name) + "@" + std::to_string(index);
}

// A new vector of {:index i :name "N@i" :value v}, one map per revision of
// `name`; nil when the name has no entry. Nothing collects while it is
// built, since the parts made so far are held only here.
VMValue revisions_value(VM& vm, const AgentJournal& journal, std::string_view name) {
  const JournalEntry* entry = journal.find(name);
  if (entry == nullptr) return VMValue::nil();
  Heap& heap = vm.heap();
  const GcDisabledScope no_gc(heap);
  // The three keys are interned once, outside the loop, and shared by every map.
  const VMValue index_key = VMValue::keyword(vm.interner().intern("index"));
  const VMValue name_key = VMValue::keyword(vm.interner().intern("name"));
  const VMValue value_key = VMValue::keyword(vm.interner().intern("value"));
  std::vector<VMValue> maps;
  for (const Revision& revision : entry->revisions) {
    VMMap map;
    // map_insert returns the extended map, so each insert's result replaces `map`.
    map = heap.map_insert(map, index_key, VMValue::integer(revision.index));
    map = heap.map_insert(map, name_key, vm.alloc_string(revision_name(name, revision.index)));
    map = heap.map_insert(map, value_key, revision.value);
    maps.push_back(VMValue::heap(vm.alloc(std::move(map))));
  }
  // The vector lists the revisions in recording order.
  return vm.make_vector(std::move(maps));
}

}  // namespace

Result<std::vector<AgentEvalResult>, EvalError> Runtime::eval_str_agent(std::string_view text,
                                                                        uint32_t source,
                                                                        AgentJournal& journal) {
  return guarded([&] { return eval_forms_agent(text, source, journal); });
}

Result<std::vector<AgentEvalResult>, EvalError> Runtime::eval_forms_agent(std::string_view text,
                                                                          uint32_t source,
                                                                          AgentJournal& journal) {
  // Refused before anything is read or evaluated, since the journal's values belong to the heap of
  // the runtime it is bound to.
  if (!journal.bind(id_)) {
    return make_err(EvalError::runtime(VMError::value_error("journal belongs to another engine")));
  }
  vm_->start_evaluation();
  Reader reader(std::string(text), source);
  auto forms = reader.read_all();
  if (!forms) return make_err(EvalError{std::move(forms).error()});
  std::vector<AgentEvalResult> results;
  // Empty text yields a single nil result with no lineage message, not an empty vector.
  if (forms->empty()) {
    results.push_back({std::nullopt, VMValue::nil()});
    return results;
  }
  // The results gathered so far are held only here: they are roots until
  // the evaluation ends (the caller converts them before anything else can
  // allocate on the machine).
  const size_t rooted = agent_results_.size();
  std::optional<EvalError> failure;
  for (const Value& form : *forms) {
    // The first failing form ends the loop; globals and revisions recorded by earlier forms
    // remain, but their results are discarded with the error.
    auto result = eval_agent_form(form, journal);
    if (!result) {
      failure = std::move(result).error();
      break;
    }
    keep_alive(agent_results_, result->value);
    results.push_back(std::move(result).value());
  }
  // Runs on success and on failure, so the machine's extra roots no longer include this
  // evaluation's results.
  agent_results_.resize(rooted);
  refresh_extra_roots();
  if (failure) return make_err(std::move(*failure));
  return results;
}

Result<AgentEvalResult, EvalError> Runtime::eval_agent_form(const Value& form,
                                                            AgentJournal& journal) {
  const FormClass form_class = classify_form(form);
  if (form_class.kind == FormKind::Revisions) {
    // A revisions query is never evaluated; it yields nil when the name has no entry.
    return AgentEvalResult{std::nullopt, revisions_value(*vm_, journal, form_class.name)};
  }
  // An evaluation error returns here, before anything is recorded.
  QV_ASSIGN_OR_RETURN(const VMValue value, eval_expr(form));
  switch (form_class.kind) {
    case FormKind::None:
      return AgentEvalResult{std::nullopt, value};
    case FormKind::Define:
      // Define leaves the parent to record, which takes the name's last revision.
      return AgentEvalResult{maybe_record_revision(journal, form_class.name, value, std::nullopt),
                             value};
    default: {
      // Updates and threads name the latest revision as parent; a name with no entry gets none.
      const auto parent = journal.latest_index(form_class.name);
      return AgentEvalResult{maybe_record_revision(journal, form_class.name, value, parent), value};
    }
  }
}

std::optional<std::string> Runtime::maybe_record_revision(AgentJournal& journal,
                                                          std::string_view name, VMValue value,
                                                          std::optional<uint32_t> parent) {
  // Data nested too deeply to compare counts as a new value.
  const JournalEntry* entry = journal.find(name);
  if (entry != nullptr && !entry->revisions.empty()) {
    const auto equal = vm_->values_equal(value, entry->revisions.back().value);
    // values_equal returns nothing when it cannot decide, and that case falls through to
    // recording; a value equal to the last revision records nothing and gives no message.
    if (equal && *equal) return std::nullopt;
  }
  const auto revision = journal.record(name, value, parent);
  // Names containing "@" are never recorded, so they give no message.
  if (!revision) return std::nullopt;
  const std::string global = revision_name(name, revision->index);
  vm_->set_global(vm_->interner().intern(global), value);
  // The journal keeps the value even when the global is later rebound.
  keep_alive(recorded_values_, value);
  std::string message = "Recorded as " + global;
  // For example "Recorded as x@3 (from x@2)."; a first revision gives just "Recorded as x@1.".
  if (revision->parent) message += " (from " + revision_name(name, *revision->parent) + ")";
  return message + ".";
}

}  // namespace quorvel
