// A connection's variables: the records of the directory's variables chain
// (and of the second chain, rskcon.var_chain), the system variables the
// kernel makes at start, which belong to no chain, and the records of
// deleted variables, blanked and kept for the next variable.
//
// A deleted variable leaves both chains and every instrument type's variable
// chain; its record is zero-filled (poisoned under AddressSanitizer) and never
// returned to the allocator before the connection ends, so that a stale
// pointer reads a blank record rather than freed memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "abi/kernel_records.h"
#include "platform/kernel/def.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/parts.h"

namespace qel::kernel {

class Connection;

class Variables {
 public:
  explicit Variables(Connection& conn);
  Variables(const Variables&) = delete;
  Variables& operator=(const Variables&) = delete;

  // A system variable made at start (no environment, no chain).
  void add_system(rsk_var* var);
  // The variable of that name: the directory's first, else a system
  // variable; null for an unusable name or none.
  rsk_var* find(const counted_str* name) const;
  // The reserved name of `table` (counted names ending with one whose text
  // is null) that equals `name`, or null.
  static const counted_str* reserved(const void* table, const counted_str* name);

  // Defines a variable from its definition, owned by `env` (T for a
  // define of the working layer): NAME of 1-64 characters, KIND, ROLE and
  // TYPE words the kind's tables know. A known name is replaced in its
  // record (whoever holds the record keeps it); new, or overwritten over an
  // inherited one. Nonzero with nothing changed for an unknown word, an
  // unusable, reserved or system variable's name, or no memory. The record
  // keeps the whole definition (props.def).
  int32_t define(const Def& def, rsk_env* env, rsk_var** out);
  // Stages the variable as the entry NAME/VARIABLE of T's catalog: `given`
  // first becomes its definition (its NAME, when given, must be the
  // variable's), else its current definition is staged.
  int32_t save(rsk_var* var, const Def* given);
  // The variables of the current environment's layers, before the objects
  // that name them: those of the environments it inherits (`stored[a]` of
  // `ancestors[a]`; inherited, a nearer one's replacing a farther one's),
  // then `own` (owned by `env`, or by T when staged; overwritten over a
  // parent's name). A variable of a name already held keeps its record;
  // variables of an environment that the stores no longer hold go. An entry
  // that does not convert is left out with a line in the log.
  void load(const std::vector<Environments::Ancestor>& ancestors,
            const std::vector<const std::vector<Environments::LayerEntry>*>& stored,
            const std::vector<Environments::LayerEntry>& own, rsk_env* env);
  // Variables owned by `from` are owned by `to` (the working layer was saved).
  void reown(const rsk_env* from, rsk_env* to);
  // The catalog entry name a variable is stored under: the name upper-cased
  // when it is a catalog entry name, else a name made from it that is one.
  static std::string entry_name(std::string_view name);
  // Variables or instrument types changed: the data-set variables
  // (pds_variables.h) are laid again before they are next read.
  void changed() { pds_stale_ = true; }
  // Lays the data-set variables when variables or instrument types changed
  // since they were last laid; false when a chain could not be made (it is
  // laid again at the next call).
  bool lay_pds_variables();

  // Deletes a variable of the directory: out of both chains, every
  // instrument type's chain (the links stay with their types), the types'
  // defaults and the transaction data's mappings that name it; connection
  // fields that point at it cleared, the record retired. When the current
  // environment stores it, a tombstone is recorded (its stored copy goes at
  // the save). Nonzero, changing nothing, for a record the directory does
  // not hold (a system variable, a retired or foreign one) and for an
  // inherited variable.
  int32_t remove(rsk_var* var);
  // Whether a record is a retired one.
  bool retired(const rsk_var* var) const;
  // A retired record made usable again (blank) for a new variable, or null.
  rsk_var* reuse();
  // Retired records are made usable again before the connection frees them.
  void release_all();

  // The variable's definition as a list: the items of a new variable's
  // template in their order, each from the record when it holds it (kind,
  // role and type named through the tables), else from the variable's
  // properties, else the template's empty value.
  int32_t to_list(const rsk_var* var, void* list) const;
  // That definition as a Def (with DEFAULT and MAPPABLE when the variable's
  // definition has them).
  Def definition(const rsk_var* var) const;

  // Whether a type or data source of the part uses the variable, and which:
  // "counterparty type NAME", "mitigation data source NAME"; none otherwise.
  std::optional<std::string> part_user(PartKind kind, std::string_view name) const;

  // The key of a library for an environment the connection knows: its
  // position from 1 on the search path, in a word the connection keeps;
  // null for an unknown environment or a libref not on the path.
  int32_t* library_key(const rsk_env* env, const char* libref);

  // Whether the directory's variables chain holds the record (neither
  // deleted nor foreign).
  bool held(const rsk_var* var) const;

 private:
  // Unlinks and retires a variable of the directory; with `tombstone` its
  // stored copy goes at the next save.
  int32_t drop(rsk_var* var, bool tombstone);

  Connection& conn_;
  std::size_t chain_;
  // The definitions the records point to (props.def).
  std::unordered_map<const rsk_var*, std::unique_ptr<Def>> defs_;
  std::vector<rsk_var*> system_;
  std::vector<rsk_var*> retired_;
  std::deque<int32_t> keys_;  // position k at k - 1: addresses stay put
  bool pds_stale_ = true;
};

}  // namespace qel::kernel
