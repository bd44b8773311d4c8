// A VFS over "unix" whose k-th write, sync, truncate or delete kills the
// process with SIGKILL: a child process stopped at each of its storage
// operations in turn, so that a test can show what a killed writer leaves.
#pragma once

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace qel::test::kill_vfs {
inline sqlite3_vfs* real = nullptr;
inline sqlite3_vfs vfs;
inline const sqlite3_io_methods* real_methods = nullptr;
inline sqlite3_io_methods methods;
inline int64_t left = 0;

inline void tick() {
  if (--left == 0) raise(SIGKILL);
}
inline int kill_write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o) {
  tick();
  return real_methods->xWrite(f, b, n, o);
}
inline int kill_sync(sqlite3_file* f, int flags) {
  tick();
  return real_methods->xSync(f, flags);
}
inline int kill_truncate(sqlite3_file* f, sqlite3_int64 size) {
  tick();
  return real_methods->xTruncate(f, size);
}
inline int kill_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out) {
  const int rc = real->xOpen(real, name, f, flags, out);
  if (f->pMethods != nullptr && real_methods == nullptr) {
    real_methods = f->pMethods;
    methods = *real_methods;
    methods.xWrite = kill_write;
    methods.xSync = kill_sync;
    methods.xTruncate = kill_truncate;
  }
  if (f->pMethods == real_methods) f->pMethods = &methods;
  return rc;
}
inline int kill_delete(sqlite3_vfs*, const char* name, int dir_sync) {
  tick();
  return real->xDelete(real, name, dir_sync);
}
// In the child only: every SQLite file from now on goes through it.
inline void install(int64_t k) {
  real = sqlite3_vfs_find("unix");
  vfs = *real;
  vfs.zName = "qelkill";
  vfs.pNext = nullptr;
  vfs.xOpen = kill_open;
  vfs.xDelete = kill_delete;
  left = k;
  sqlite3_vfs_register(&vfs, 1);
}

// Runs `work` (answering 0 when it went through) in a child process whose
// k-th storage operation kills it; k = 0 kills at none. Answers the child's
// wait status, or -1 when no child ran; a child that ended writes the
// operations it made to `made` (when given), else -1 is left there.
template <class Work>
int run_killed_at(int64_t k, Work&& work, int64_t* made = nullptr) {
  int ends[2];
  if (made != nullptr) *made = -1;
  if (pipe(ends) != 0) return -1;
  const int64_t limit = k > 0 ? k : int64_t{1} << 40;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    install(limit);
    const bool through = work() == 0;
    const int64_t count = limit - left;
    _exit(through && write(ends[1], &count, sizeof count) == static_cast<ssize_t>(sizeof count)
              ? 0
              : 3);
  }
  close(ends[1]);
  int wstatus = -1;
  if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) wstatus = -1;
  int64_t count = 0;
  if (made != nullptr && read(ends[0], &count, sizeof count) == static_cast<ssize_t>(sizeof count))
    *made = count;
  close(ends[0]);
  return wstatus;
}
}  // namespace qel::test::kill_vfs
