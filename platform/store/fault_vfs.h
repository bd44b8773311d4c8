// A SQLite VFS for storage faults: it wraps "unix" and, when armed, fails the
// n-th read, write, sync or truncate (counted together over the kinds asked
// for, across every file it opened) with SQLITE_IOERR or SQLITE_FULL. Tests
// register it (and `qelhost --fault-vfs` will); unarmed, it only forwards.
#pragma once

#include <cstdint>

namespace qel::store {

inline constexpr const char* fault_vfs_name = "qelfault";

enum FaultOp : unsigned {
  fault_read = 1,
  fault_write = 2,
  fault_sync = 4,
  fault_truncate = 8,
  fault_any = 15,
};

// Registers the VFS (once; later calls may make it the default). SQLITE_OK or
// a SQLite error.
int fault_vfs_register(bool make_default);

// Arms the fault: the n-th (from 1) operation of the kinds in `ops` from now
// answers `sqlite_rc` (SQLITE_IOERR or SQLITE_FULL; an I/O error is answered
// as the extended code of its kind). Once only.
void fault_vfs_arm(unsigned ops, int64_t n, int sqlite_rc);
// Stops counting; the VFS only forwards.
void fault_vfs_disarm();
// Whether the armed fault has been answered since it was armed.
bool fault_vfs_fired();
// Operations of the armed kinds counted since arming.
int64_t fault_vfs_count();

}  // namespace qel::store
