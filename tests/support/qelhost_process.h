// qelhost in a child process for the tool tests: the built program (or the
// one QEL_TEST_QELHOST names) run with a time limit, a shell command run in
// the source tree, and the example result libraries imported under a root
// as examples/results/import.sh imports them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qel::test {

inline constexpr int default_timeout_seconds = 30;

inline std::string qelhost_path() {
  const char* other = std::getenv("QEL_TEST_QELHOST");
  return other != nullptr && *other != '\0' ? other : QELHOST_PATH;
}

struct Outcome {
  int status = -1;  // the exit status; 128 + the signal for a killed program
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs qelhost with the arguments in `cwd`, with the build's modules, and
// gives it `timeout` seconds before killing it.
inline Outcome run_qelhost(const std::vector<std::string>& args, const std::string& cwd,
                           int timeout = default_timeout_seconds) {
  Outcome run;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  const std::string program = qelhost_path();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || dup2(null_in, 0) < 0 || dup2(out_pipe[1], 1) < 0 ||
        dup2(err_pipe[1], 2) < 0 || chdir(cwd.c_str()) != 0)
      _exit(126);
    close(out_pipe[0]);
    close(err_pipe[0]);
    setenv("QEL_MODULE_DIR", QEL_MODULE_DIR, 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    close(out_pipe[0]);
    close(err_pipe[0]);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return run;
}

// A command line run by the shell in the source tree, its standard error
// after its output, and its exit status (-1 when it did not end normally).
inline std::pair<int, std::string> shell_run(const std::string& command) {
  std::string out;
  FILE* p =
      ::popen(("cd '" + std::string(QEL_SOURCE_DIR) + "' && " + command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The example result libraries imported under `root` by
// examples/results/import.sh: its exit status and what it printed.
inline std::pair<int, std::string> import_example_results(const std::filesystem::path& root) {
  return shell_run("QEL_MODULE_DIR='" + std::string(QEL_MODULE_DIR) +
                   "' sh examples/results/import.sh '" + root.string() + "' '" + qelhost_path() +
                   "'");
}

// The options that run qelhost on those libraries under `root`.
inline std::vector<std::string> result_library_options(const std::filesystem::path& root) {
  return {"--root", root.string(),
          "--lib",  "RES=C:\\results\\res",
          "--lib",  "RESTIME=C:\\results\\restime"};
}

}  // namespace qel::test
