// The library store's failure detail: every failure the store answers also
// records, for the calling thread, its status, the object it concerns
// ("LIBREF.MEMBER") and the reason (often SQLite's message). The host's status
// printer appends the detail when it prints that very status, so a logged
// failure names its object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

namespace qel::store {

struct StoreFailure {
  int32_t code = 0;
  std::string object;  // "LIBREF.MEMBER", or a path when no libref names it
  std::string reason;
};

// Records the thread's failure and answers `code`.
int32_t store_fail(int32_t code, std::string_view object, std::string_view reason);
// The thread's latest failure (code 0: none since the last clear).
const StoreFailure& store_last_failure();
void store_clear_failure();

// What the status printer appends for `code`: " (OBJECT: reason)" when the
// thread's latest failure has that code, else nothing.
std::string store_failure_suffix(int32_t code);

// The store's status for a SQLite result code: busy and locked -> locked,
// not a database and corrupt -> damaged, no memory, read-only, else I/O.
int32_t store_status_of_sqlite(int sqlite_rc);

}  // namespace qel::store
