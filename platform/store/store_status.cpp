// The per-thread failure detail of the library store.
#include "platform/store/store_status.h"

#include <sqlite3.h>

#include "abi/host_statuses.h"

namespace qel::store {
namespace {
// Each thread has its own copy, so no lock guards it. A later failure on the same thread replaces
// the one before.
thread_local StoreFailure t_failure;
}  // namespace

int32_t store_fail(int32_t code, std::string_view object, std::string_view reason) {
  try {
    t_failure.code = code;
    t_failure.object.assign(object);
    t_failure.reason.assign(reason);
  } catch (...) {
    // The code is already set when copying a text runs out of memory. Emptying both texts leaves
    // no half-written detail, and store_failure_suffix then appends nothing.
    t_failure.object.clear();
    t_failure.reason.clear();
  }
  return code;
}

const StoreFailure& store_last_failure() { return t_failure; }

void store_clear_failure() {
  t_failure.code = 0;
  t_failure.object.clear();
  t_failure.reason.clear();
}

std::string store_failure_suffix(int32_t code) {
  // A detail left by a failure with another status is not attached to this one.
  if (code == 0 || t_failure.code != code) return {};
  if (t_failure.object.empty() && t_failure.reason.empty()) return {};
  std::string text = " (";
  text += t_failure.object;
  if (!t_failure.object.empty() && !t_failure.reason.empty()) text += ": ";
  text += t_failure.reason;
  text += ")";
  return text;
}

int32_t store_status_of_sqlite(int sqlite_rc) {
  // The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xff is 5, SQLITE_BUSY.
  switch (sqlite_rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return host_member_locked;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA: return host_member_damaged;
    case SQLITE_NOMEM: return host_store_no_memory;
    case SQLITE_READONLY:
    case SQLITE_PERM: return host_member_read_only;
    default: return host_store_io_failed;
  }
}

}  // namespace qel::store
