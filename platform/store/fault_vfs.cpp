// The storage-fault VFS: a file wrapper over "unix" whose read, write, sync
// and truncate count and fail once on the armed operation.
#include "platform/store/fault_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace qel::store {
namespace {

// Registers an SQLite VFS that hands its work to the "unix" one and can make one chosen file
// operation fail. x_open pairs each file with a real one and installs a method table whose reads,
// writes, truncates and syncs first pass through take, which counts the armed kinds and answers an
// error at the target number. The armed state is process-wide, so one count runs across all files
// open through this VFS, journals included. fault_vfs_register must succeed before a connection
// can use the VFS; arming can come before or after an open.
std::atomic<unsigned> g_ops{0};
std::atomic<int64_t> g_target{0};
std::atomic<int64_t> g_count{0};
std::atomic<int> g_rc{SQLITE_IOERR};
std::atomic<bool> g_fired{false};

// Null until registration; it also tells fault_vfs_register whether the VFS is already set up.
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;

// The base must stay the first member: SQLite holds a sqlite3_file pointer, and real_of casts that
// same address back to FaultFile.
struct FaultFile {
  sqlite3_file base;
  sqlite3_file* real;  // right after this struct, in the same block
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f)->real; }

// The answer of one counted operation: SQLITE_OK to go on, else the fault.
int take(FaultOp op, int ioerr_code) {
  // Kinds outside the mask are not counted, so the target number is a position among the armed
  // kinds only.
  if ((g_ops.load() & op) == 0) return SQLITE_OK;
  // The atomic increment gives each operation its own number, so just one can match. Armed for
  // writes with n = 3, writes 1 and 2 pass, 3 fails and 4 passes again. With n = 0 nothing
  // matches, and the run merely counts.
  const int64_t n = ++g_count;
  if (n != g_target.load()) return SQLITE_OK;
  g_fired = true;
  const int rc = g_rc.load();
  // The general SQLITE_IOERR becomes the code of the operation, such as SQLITE_IOERR_WRITE for a
  // write; another code, such as SQLITE_FULL, is answered as armed.
  return rc == SQLITE_IOERR ? ioerr_code : rc;
}

int x_close(sqlite3_file* f) {
  sqlite3_file* r = real_of(f);
  const int rc = r->pMethods != nullptr ? r->pMethods->xClose(r) : SQLITE_OK;
  f->pMethods = nullptr;
  return rc;
}
int x_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  if (const int rc = take(fault_read, SQLITE_IOERR_READ)) return rc;
  sqlite3_file* r = real_of(f);
  return r->pMethods->xRead(r, buf, n, off);
}
int x_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  // The fault is answered before the real call, so a failed write leaves the file untouched.
  if (const int rc = take(fault_write, SQLITE_IOERR_WRITE)) return rc;
  sqlite3_file* r = real_of(f);
  return r->pMethods->xWrite(r, buf, n, off);
}
int x_truncate(sqlite3_file* f, sqlite3_int64 size) {
  if (const int rc = take(fault_truncate, SQLITE_IOERR_TRUNCATE)) return rc;
  sqlite3_file* r = real_of(f);
  return r->pMethods->xTruncate(r, size);
}
int x_sync(sqlite3_file* f, int flags) {
  if (const int rc = take(fault_sync, SQLITE_IOERR_FSYNC)) return rc;
  sqlite3_file* r = real_of(f);
  return r->pMethods->xSync(r, flags);
}
int x_size(sqlite3_file* f, sqlite3_int64* size) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xFileSize(r, size);
}
int x_lock(sqlite3_file* f, int level) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xLock(r, level);
}
int x_unlock(sqlite3_file* f, int level) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xUnlock(r, level);
}
int x_check_reserved(sqlite3_file* f, int* out) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xCheckReservedLock(r, out);
}
int x_control(sqlite3_file* f, int op, void* arg) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xFileControl(r, op, arg);
}
int x_sector(sqlite3_file* f) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xSectorSize(r);
}
int x_device(sqlite3_file* f) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->xDeviceCharacteristics(r);
}
int x_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  sqlite3_file* r = real_of(f);
  // The shared-memory methods exist from version 2 of the method table. g_methods declares version
  // 3 whatever the real file has, so an older real table has to be caught here.
  return r->pMethods->iVersion >= 2 ? r->pMethods->xShmMap(r, region, size, extend, out)
                                    : SQLITE_IOERR_SHMMAP;
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->iVersion >= 2 ? r->pMethods->xShmLock(r, offset, n, flags)
                                    : SQLITE_IOERR_SHMLOCK;
}
void x_shm_barrier(sqlite3_file* f) {
  sqlite3_file* r = real_of(f);
  if (r->pMethods->iVersion >= 2) r->pMethods->xShmBarrier(r);
}
int x_shm_unmap(sqlite3_file* f, int del) {
  sqlite3_file* r = real_of(f);
  return r->pMethods->iVersion >= 2 ? r->pMethods->xShmUnmap(r, del) : SQLITE_OK;
}
int x_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  // No memory-mapped pages: every page goes through the counted read.
  *out = nullptr;
  return SQLITE_OK;
}
// x_fetch hands out no page, so there is nothing to release.
int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) { return SQLITE_OK; }

// The entries are positional and must follow the member order of sqlite3_io_methods; version 3 is
// what brings in the last two.
const sqlite3_io_methods g_methods = {
    3,          x_close,       x_read,           x_write,   x_truncate, x_sync,   x_size,
    x_lock,     x_unlock,      x_check_reserved, x_control, x_sector,   x_device, x_shm_map,
    x_shm_lock, x_shm_barrier, x_shm_unmap,      x_fetch,   x_unfetch,
};

int x_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  FaultFile* ff = reinterpret_cast<FaultFile*>(f);
  // The real file's state starts right behind the wrapper, in the room szOsFile reserved. With
  // 8-byte pointers FaultFile takes 16 bytes, so the real file lies at offset 16.
  ff->real = reinterpret_cast<sqlite3_file*>(ff + 1);
  // Zeroed so that pMethods reads as null if the real open fails without setting it.
  std::memset(ff->real, 0, static_cast<std::size_t>(g_real->szOsFile));
  const int rc = g_real->xOpen(g_real, name, ff->real, flags, out_flags);
  // SQLite calls xClose whenever pMethods is set, even after a failed open. Following the real
  // file's pointer gets it closed exactly when it needs closing.
  f->pMethods = ff->real->pMethods != nullptr ? &g_methods : nullptr;
  return rc;
}

// The rest of the VFS is the real one's.
int x_delete(sqlite3_vfs*, const char* name, int sync) {
  return g_real->xDelete(g_real, name, sync);
}
int x_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int x_full(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}
void* x_dlopen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void x_dlerror(sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); }
void (*x_dlsym(sqlite3_vfs*, void* h, const char* s))(void) { return g_real->xDlSym(g_real, h, s); }
void x_dlclose(sqlite3_vfs*, void* h) { g_real->xDlClose(g_real, h); }
int x_random(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int x_sleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int x_time(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int x_last_error(sqlite3_vfs*, int n, char* out) { return g_real->xGetLastError(g_real, n, out); }
int x_time64(sqlite3_vfs*, sqlite3_int64* out) { return g_real->xCurrentTimeInt64(g_real, out); }

std::mutex g_register_mutex;

}  // namespace

int fault_vfs_register(bool make_default) {
  std::lock_guard lock(g_register_mutex);
  if (g_real == nullptr) {
    sqlite3_vfs* real = sqlite3_vfs_find("unix");
    if (real == nullptr) return SQLITE_ERROR;
    // Set before sqlite3_vfs_register, because from then on another thread may open a file and
    // reach the wrappers, which use g_real without a lock.
    g_real = real;
    std::memset(&g_vfs, 0, sizeof g_vfs);
    g_vfs.iVersion = 2;
    // SQLite allocates this many bytes per file, enough for the wrapper and the real file behind
    // it.
    g_vfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + real->szOsFile;
    g_vfs.mxPathname = real->mxPathname;
    g_vfs.zName = fault_vfs_name;
    g_vfs.xOpen = x_open;
    g_vfs.xDelete = x_delete;
    g_vfs.xAccess = x_access;
    g_vfs.xFullPathname = x_full;
    g_vfs.xDlOpen = x_dlopen;
    g_vfs.xDlError = x_dlerror;
    g_vfs.xDlSym = x_dlsym;
    g_vfs.xDlClose = x_dlclose;
    g_vfs.xRandomness = x_random;
    g_vfs.xSleep = x_sleep;
    g_vfs.xCurrentTime = x_time;
    g_vfs.xGetLastError = x_last_error;
    g_vfs.xCurrentTimeInt64 = x_time64;
    const int rc = sqlite3_vfs_register(&g_vfs, make_default ? 1 : 0);
    // Back to null, so a later call tries the whole registration again.
    if (rc != SQLITE_OK) g_real = nullptr;
    return rc;
  }
  // Registering the same VFS again only makes it the default; a call with false does not take that
  // away.
  return make_default ? sqlite3_vfs_register(&g_vfs, 1) : SQLITE_OK;
}

void fault_vfs_arm(unsigned ops, int64_t n, int sqlite_rc) {
  // The mask is cleared first and set last, so operations starting in other threads meanwhile see
  // nothing armed instead of a half-changed target and count.
  g_ops = 0;
  g_count = 0;
  g_fired = false;
  g_rc = sqlite_rc;
  g_target = n;
  g_ops = ops;
}

// The count and the fired flag stay readable until the next arming resets them.
void fault_vfs_disarm() { g_ops = 0; }
bool fault_vfs_fired() { return g_fired.load(); }
int64_t fault_vfs_count() { return g_count.load(); }

}  // namespace qel::store
