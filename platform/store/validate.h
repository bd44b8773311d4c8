// Opening a member for reading and the checks every open makes: the
// application id and schema version, one qel_member row of the right kind;
// for data sets, variables numbered 1..n without gaps, names valid and
// unique, types, lengths and formats in range, and obs columns that are
// exactly the variables; for catalogs, the tables entry, item, line and
// cat_generation with their columns, entries unique by (name, type), and one
// generation row. Anything else answers host_member_damaged with the reason
// as the thread's failure detail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/member.h"
#include "platform/store/variables.h"

struct sqlite3;

namespace qel::store {

// What a valid member holds besides its rows.
struct MemberInfo {
  MemberKind kind = MemberKind::data;
  std::string name;  // informational: the file name decides the member's name
  std::string label;
  double created = 0;
  double modified = 0;
  std::vector<Variable> variables;  // in varnum order
  bool has_obs_rowid = true;        // a view may have no _obs_ column
  bool has_special_table = false;   // data sets of version 2: kinds in ds_special
  int64_t generation = 0;           // catalogs: committed write transactions
};

// Opens a member file read-only (no link followed) with the store's settings;
// `immutable` for read-only libraries (no locks taken). 0 and the connection,
// or host_member_absent, host_member_damaged, host_store_io_failed with the
// detail recorded for `object`. The caller closes the connection.
int32_t open_member_read(const std::filesystem::path& path, bool immutable, std::string_view object,
                         sqlite3** db);

// Validates the member open on `db` (inside a read transaction the caller
// holds, so that what is checked is what is read). 0 and `info`, or
// host_member_damaged (another status for a failing read) with the detail.
int32_t validate_member(sqlite3* db, MemberKind expected, std::string_view object,
                        MemberInfo* info);

}  // namespace qel::store
