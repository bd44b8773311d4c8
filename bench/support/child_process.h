// A command run as a child process (fork + exec, its standard output to
// /dev/null), with what wait4's rusage says of it: its CPU time (user +
// system) and its peak resident set (ru_maxrss, KiB).
//
// A forked child starts as a copy of this process, and Linux counts that copy
// toward the child's peak even after the exec, so a program measuring peaks
// this way stays small: it keeps its inputs on disk, not in memory, and
// reports its own resident set at the fork (`self_kib`), the floor under
// every peak.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace qel::bench {

// A directory under the temporary directory, named after `prefix` and this
// process, removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix)
      : path_(std::filesystem::temp_directory_path() /
              (prefix + "-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// This process's resident set in KiB (VmRSS of /proc/self/status), -1 when
// it cannot be read.
inline long self_rss_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kib;
}

// How a child ended and what it used.
struct Child {
  bool ran = false;     // it was started and waited for
  bool exited = false;  // it ended by exit (not by a signal)
  int status = -1;      // its exit status when it exited
  long peak_kib = 0;
  long self_kib = 0;  // this process's resident set at the fork
  double cpu_seconds = 0;

  // It exited with status 0.
  bool ok() const { return exited && status == 0; }
};

// Runs `words` (the program's path first), standard output to /dev/null. A
// program that cannot be executed exits 127.
inline Child run_child(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  Child c;
  c.self_kib = self_rss_kib();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return c;
  int status = 0;
  struct rusage usage {};
  pid_t waited;
  do waited = ::wait4(pid, &status, 0, &usage);
  while (waited < 0 && errno == EINTR);
  if (waited != pid) return c;
  c.ran = true;
  c.exited = WIFEXITED(status);
  c.status = c.exited ? WEXITSTATUS(status) : -1;
  c.peak_kib = usage.ru_maxrss;
  c.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return c;
}

}  // namespace qel::bench
