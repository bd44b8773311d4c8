// The objects of a connection's directory, of every kind of kinds.def: each
// is an entry in its kind's chain with its definition and, once loaded, its
// object; the kernel keeps, per entry, what it owns of the object (texts,
// links, sub-records). Instrument types, transaction data (TDATA) and
// transaction sources are built from typed creates and always loaded; the
// other kinds are defined from a definition (a Def) and their object is
// built from it when first asked for (C56), through the kind's hook.
//
// Every definition first goes to the working layer: a typed create or a
// define changes the directory only, and the definition is written into T's
// catalog when it is stored (instrument types) or saved (stage, save). At
// the open of an environment the objects it stores are entered, owned by
// it (built at once for the three kinds above, on demand for the others); a
// delete removes the object and records a tombstone when the environment
// stores it.
//
// A deleted object's entry and record are retired (retired.h) and kept for
// reuse, never returned to the allocator before the connection ends, so that
// a stale pointer reads a blank record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "abi/kernel_records.h"
#include "platform/kernel/def.h"
#include "platform/kernel/kinds.h"

namespace qel::kernel {

class Connection;

class Objects {
 public:
  explicit Objects(Connection& conn);
  Objects(const Objects&) = delete;
  Objects& operator=(const Objects&) = delete;

  // --- Finders: null for an unusable name or none of that name ---------------
  rsk_entry* find(ObjectKind kind, const counted_str* name) const;
  rsk_entry* find(ObjectKind kind, std::string_view name) const;
  rsk_instype* find_instype(const counted_str* name) const;
  // The entry of an object kept here, or null.
  rsk_entry* entry_of(const void* object) const;
  // The catalog entry type of a kind ("RISK1", "TSOURCE", "TRANSDS", ...).
  static const char* entry_type(ObjectKind kind);
  // Whether the entry is an object of the directory kept here.
  bool holds(const rsk_entry* entry) const { return state(entry) != nullptr; }
  // The kind of an entry kept here.
  std::optional<ObjectKind> kind_of(const rsk_entry* entry) const;

  // --- Objects of every kind -------------------------------------------------
  // Defines the object from its definition, owned by `env`: NAME, a text of
  // 1-32 characters, is required. A known name is replaced in place (the
  // entry, and the object when it is loaded, keep their addresses);
  // refused input leaves the previous definition untouched. With `load` the
  // object is built at once. The entry, or null when refused.
  rsk_entry* define(ObjectKind kind, const Def& def, rsk_env* env, bool load);
  // The entry's object, built from its definition when it has none yet;
  // null for a kind without objects or a definition that does not convert.
  void* object(rsk_entry* entry);
  // The stored definition: the staged one, else the owner's catalog's, else
  // the one in memory.
  std::optional<Def> stored_definition(const rsk_entry* entry);
  // Stages the entry's definition; with `def` that list becomes the
  // definition first (its NAME, when given, must be the entry's). An
  // inherited object becomes the working layer's, overwriting its parent's.
  int32_t save(rsk_entry* entry, const Def* def);

  // --- Instrument types ------------------------------------------------------
  // Creates the type, or replaces the one of that name in place (its entry
  // and record keep their addresses; what it held is dropped). 0, or nonzero
  // for a missing out-parameter, an unusable name or no memory.
  int32_t create_instype(rsk_instype** out, const counted_str* name, const counted_str* super,
                         const counted_str* desc, bool cash_flows, bool quadratic, rsk_env* env,
                         int32_t alias);
  // Kind 3 sets the pricing action, kind 2 appends an input action.
  int32_t add_instype_action(rsk_instype* type, int32_t kind, const counted_str* name);
  // Appends a variable of the directory; one already there is not added again.
  int32_t add_instype_variable(rsk_instype* type, const counted_str* name);
  // Kind 1 (numeric) is kept with the kind word 2, kind 2 (character) with 3,
  // the words a reader of the type files as numeric and character defaults.
  // A default of the same variable is replaced in its place.
  int32_t set_instype_default(rsk_instype* type, const counted_str* variable, double number,
                              const char* text, int32_t length, int32_t kind);
  // Nonzero when the parent type is named and unknown, or a variable of the
  // type has left the directory.
  int32_t validate_instype(const rsk_instype* type) const;
  // Stores the alias and writes the type into the working layer.
  int32_t store_instype(rsk_instype* type, int32_t alias);

  // --- Transaction data --------------------------------------------------------
  // Creates or replaces the TDATA of that name (mappings emptied); the entry
  // through `out` when it is given.
  int32_t create_tdata(rsk_entry** out, const counted_str* name, const counted_str* desc,
                       int32_t format, const counted_str* class_name, const counted_str* member);
  // Appends the mapping column -> variable; the variable must exist.
  int32_t map_tdata(rsk_tdata* tdata, const counted_str* column, const counted_str* variable);

  // --- Transaction sources -----------------------------------------------------
  // Creates or replaces the source of that name (no data sets).
  int32_t define_tsource(rsk_entry** out, const counted_str* name, const counted_str* desc);
  // Adds an existing TDATA to the source once and writes the source into the
  // working layer.
  int32_t tsource_add_tdata(rsk_tsource* tsource, const counted_str* data_set);

  // --- Any kind ----------------------------------------------------------------
  // Removes the object: refused (nonzero) when it is inherited; otherwise its
  // staged copy goes, a tombstone is recorded when the current environment
  // stores it, and its records are retired.
  int32_t remove(rsk_entry* entry);
  // The object's definition as it is stored, with the items the loaded
  // object owns as it holds them.
  std::optional<Def> definition(const rsk_entry* entry) const;
  // Writes the object's definition into the working layer.
  int32_t stage(rsk_entry* entry);
  // The objects of the current environment's layers: those of the
  // environments it inherits (owned by them, inherited, a nearer one's
  // replacing a farther one's), then its own (owned by `env`, or by T when
  // staged; overwritten when a parent has the name, else new). An object of
  // a name already held keeps its entry and record; the ones the stores no
  // longer hold are dropped. An entry that does not convert is left out with
  // a line in the log. 0, or nonzero when a store cannot be read.
  int32_t load(rsk_env* env);
  // Methods a client edited in place: an action whose loaded object's kind,
  // description or lines differ from its definition. `sync_actions` gives
  // each such action the definition its object holds (as C102 would build
  // it) and stages it, before a save; nonzero when one could not be.
  bool actions_edited() const;
  int32_t sync_actions();
  // Objects owned by `from` are owned by `to` (the working layer was saved).
  void reown(const rsk_env* from, rsk_env* to);
  // Drops every object (another environment is being opened).
  void reset();
  // Makes the retired records plain memory again: the connection frees them.
  void release_all();

  // --- Entries handed to and taken back from the caller (actions) ----------------
  // A new entry of a name not held yet, for a definition to come: owned by
  // `env`, new, at the end of its kind's chain. Its record is `spare` when
  // given (a blank entry record of the connection's that a caller handed
  // back), else a retired one, else a new one. Null for an unusable name or
  // no memory; `spare` is the kernel's from the call on either way.
  rsk_entry* make_entry(ObjectKind kind, std::string_view name, rsk_env* env, rsk_entry* spare);
  // Retires the entry's loaded object only: the entry keeps its definition
  // and has no object (+0x88 null). Nonzero for an entry not held here.
  int32_t unload(rsk_entry* entry);
  // Takes the entry out of the kernel without retiring its record: unlinked,
  // its object retired, its staged copy removed (a tombstone when the
  // environment stores it) and its state dropped. The blocks the entry
  // points to (an action's source) become the caller's to free; the record
  // is the caller's too, never blanked or poisoned here. Refused (nonzero)
  // for an inherited entry or one not held here.
  int32_t hand_over(rsk_entry* entry);

  // --- Variables ---------------------------------------------------------------
  // A variable in the directory, until variables are defined through slots of
  // their own (fixtures make them). Null for an unusable name or no memory.
  rsk_var* define_variable(std::string_view name, int32_t kind);

  std::size_t size() const { return states_.size(); }

 private:
  struct State {
    ObjectKind kind;
    void* object = nullptr;
    std::vector<void*> blocks;          // texts and sub-records of the object
    std::vector<std::string> datasets;  // a transaction source's DATASETS, in order
    std::optional<Def> def;             // the definition (kinds built from one)
    std::vector<std::unique_ptr<Def>> kept;  // definitions the object points to
    std::vector<void*> entry_blocks;         // texts the entry points to
    std::size_t at = 0;                      // its place in order_
  };
  class Builder;

  static std::size_t chain(ObjectKind kind);
  static std::size_t record_size(ObjectKind kind);
  State* state(const rsk_entry* entry);
  // Whether the state is an action whose object differs from its definition.
  bool action_edited(const State& s) const;
  const State* state(const rsk_entry* entry) const;
  State* state_of_object(const void* object, ObjectKind kind, rsk_entry** entry);
  // The entry of that name made or emptied for a new definition, with its
  // record for the kinds built here; null for an unusable name or no memory.
  // A new entry is made from `spare` when one is given.
  rsk_entry* take_entry(ObjectKind kind, std::string_view name, rsk_env* env,
                        rsk_entry* spare = nullptr);
  void* take_record(ObjectKind kind);
  void clear(State& s);
  void release_entry_blocks(State& s);
  // Builds the state's object from its definition into `record`; on
  // failure the record is retired and the entry left without object.
  void* build(rsk_entry* entry, State& s, void* record);
  void drop_object(rsk_entry* entry, State& s);
  // A method object's parser state goes before its record is retired.
  void release_parser(rsk_method* method);
  void retire(rsk_entry* entry);
  void* block(State& s, std::size_t size);
  counted_str text(State& s, std::string_view value);
  int32_t from_def(ObjectKind kind, const Def& def, rsk_env* env);
  void log(const std::string& line) const;

  Connection& conn_;
  std::size_t variables_;
  std::unordered_map<const rsk_entry*, State> states_;
  std::vector<rsk_entry*> order_;  // the entries of states_, each once, in no set order
  // The method entries among them: a save looks at these alone for edits a
  // module made in place, not at every object of the environment.
  std::unordered_set<rsk_entry*> actions_;
  // Removes an entry from states_ and order_.
  void forget(const rsk_entry* entry);
  std::unordered_map<const void*, rsk_entry*> by_object_;
  // Retired records (blank, and poisoned under AddressSanitizer), for reuse.
  std::vector<rsk_entry*> free_entries_;
  std::unordered_map<int32_t, std::vector<void*>> free_objects_;
  uint64_t next_id_ = 1;
};

}  // namespace qel::kernel
