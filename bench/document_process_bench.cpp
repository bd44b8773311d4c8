// Two whole `qelhost routine qelmated 1` processes, each beside expat alone
// reading the same file (expat_read), all run as child processes
// (bench/support/child_process.h): over the 10 MB reply document of the
// list-XML benchmark, which is no matrix, so the routine fails on it after
// reading it (exit status 3), and over a 600 x 600 matrix, which it inverts
// and prints. The time of a round is the child's CPU time (user + system);
// the counters are `cpu_ms`, the median of the rounds' CPU milliseconds,
// `peak_kib`, the highest peak resident set of the rounds, and `self_kib`,
// this process's own resident set at the fork, the floor under every peak.
//
// The documents are written once, to a directory removed at exit, by a forked
// child that builds them, so that this process never holds them and its
// copy in every measured child stays small.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/child_process.h"
#include "bench/support/reply_document.h"

namespace {

namespace fs = std::filesystem;

const char qelhost[] = QELHOST_PATH;
const char expat_read[] = EXPAT_READ_PATH;
const char module_dir[] = QEL_MODULE_DIR;

constexpr int64_t reply_kb = 10240;
constexpr int matrix_n = 600;

// The reply document and the matrix; `made` is false when they could not be
// written.
struct Documents {
  qel::bench::TempDir dir{"qel-document-process"};
  fs::path reply = dir.path() / "reply.xml";
  fs::path matrix = dir.path() / "matrix.xml";
  bool made = false;

  Documents() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(write_both() ? 0 : 1);
    int status = 0;
    pid_t waited;
    do waited = ::waitpid(pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    made = pid > 0 && waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // In the child: builds the reply and writes both files.
  bool write_both() const {
    qel::bench::ReplyDocument r;
    qel::bench::build_reply(reply_kb, r);
    std::FILE* out = std::fopen(reply.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = std::fwrite(r.xml.data(), 1, r.xml.size(), out) == r.xml.size();
    return std::fclose(out) == 0 && written && qel::bench::write_matrix_document(matrix, matrix_n);
  }
};

const Documents& documents() {
  static const Documents docs;
  return docs;
}

// The document of the argument: 0 the reply, 1 the matrix.
const fs::path& document(const benchmark::State& state) {
  return state.range(0) == 0 ? documents().reply : documents().matrix;
}

// Runs `words` each round; a round whose exit status is not among `worked`
// ends the benchmark with an error.
void measure(benchmark::State& state, const std::vector<std::string>& words,
             const std::vector<int>& worked) {
  if (!documents().made) {
    state.SkipWithError("the documents cannot be written");
    return;
  }
  std::vector<double> cpu_ms;
  long peak = 0, self = 0;
  for (auto _ : state) {
    const qel::bench::Child c = qel::bench::run_child(words);
    if (!c.exited || std::find(worked.begin(), worked.end(), c.status) == worked.end()) {
      const std::string problem =
          fs::path(words[0]).filename().string() +
          (c.exited ? " exited with status " + std::to_string(c.status) : " did not exit");
      state.SkipWithError(problem.c_str());
      return;
    }
    state.SetIterationTime(c.cpu_seconds);
    cpu_ms.push_back(c.cpu_seconds * 1e3);
    peak = std::max(peak, c.peak_kib);
    self = std::max(self, c.self_kib);
  }
  std::sort(cpu_ms.begin(), cpu_ms.end());
  const std::size_t half = cpu_ms.size() / 2;
  const double median =
      cpu_ms.size() % 2 != 0 ? cpu_ms[half] : (cpu_ms[half - 1] + cpu_ms[half]) / 2;
  state.counters["cpu_ms"] = benchmark::Counter(median);
  state.counters["peak_kib"] = benchmark::Counter(static_cast<double>(peak));
  state.counters["self_kib"] = benchmark::Counter(static_cast<double>(self));
  std::error_code ec;
  const auto bytes = fs::file_size(document(state), ec);
  if (!ec) state.counters["doc_bytes"] = benchmark::Counter(static_cast<double>(bytes));
}

// The reply document is no matrix: the routine reads it and fails, exit
// status 3. The matrix it inverts, exit status 0.
void BM_QelhostRoutine(benchmark::State& state) {
  measure(state,
          {qelhost, "--module-dir", module_dir, "routine", "qelmated", "1", "--list",
           document(state).string(), "--num", ".", "--id", "new", "--result", "--result-text"},
          state.range(0) == 0 ? std::vector<int>{0, 3} : std::vector<int>{0});
}

void BM_ExpatRead(benchmark::State& state) {
  measure(state, {expat_read, document(state).string()}, {0});
}

// The argument: 0 the 10 MB reply document, 1 the 600 x 600 matrix. A fixed
// number of rounds, so that repetitions interleave ours and the anchor's.
BENCHMARK(BM_QelhostRoutine)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpatRead)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
