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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abi/kernel_records.h"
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

  // Deletes a variable of the directory: out of both chains and every
  // instrument type's chain (the links stay with their types), connection
  // fields that point at it cleared, the record retired. Nonzero, changing
  // nothing, for a record the directory does not hold (a system variable, a
  // retired or foreign one) and for an inherited variable.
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

  // Whether a type or data source of the part uses the variable, and which:
  // "counterparty type NAME", "mitigation data source NAME"; none otherwise.
  std::optional<std::string> part_user(PartKind kind, std::string_view name) const;

  // The key of a library for an environment the connection knows: its
  // position from 1 on the search path, in a word the connection keeps;
  // null for an unknown environment or a libref not on the path.
  int32_t* library_key(const rsk_env* env, const char* libref);

 private:
  Connection& conn_;
  std::size_t chain_;
  std::vector<rsk_var*> system_;
  std::vector<rsk_var*> retired_;
  std::deque<int32_t> keys_;  // position k at k - 1: addresses stay put
};

}  // namespace qel::kernel
