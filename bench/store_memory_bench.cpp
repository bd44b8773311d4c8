// What `qelhost lib import` and `qelhost lib dump` hold in memory: each runs
// as a child process (bench/support/child_process.h) over a CSV file of 10^4
// or 10^6 rows, and its peak resident set is read from wait4's rusage
// (ru_maxrss, KiB). The time is the child's CPU time (user + system).
//
// A forked child starts as a copy of this process, and Linux counts that
// copy toward the child's peak even after the exec, so this program stays
// small: the CSV files are written to disk line by line and no rows are kept.
// Its own resident set at the fork is reported beside the peak (`self_kib`),
// the floor under every peak.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/child_process.h"

namespace {

namespace fs = std::filesystem;

const char qelhost[] = QELHOST_PATH;

// The working directory, the root qelhost is given; removed at exit.
struct BenchDir : qel::bench::TempDir {
  BenchDir() : TempDir("qel-store-memory") { fs::create_directories(path() / "C/lib"); }
};

const fs::path& bench_dir() {
  static const BenchDir dir;
  return dir.path();
}

// The CSV file of `rows` rows: two texts and four numbers a row, every 50th
// number missing and every 97th a special missing value. Written once.
fs::path csv_file(int64_t rows) {
  const fs::path file = bench_dir() / ("rows" + std::to_string(rows) + ".csv");
  if (fs::exists(file)) return file;
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) return {};
  std::fputs("NAME,RESULT,V1,V2,V3,V4\n", out);
  for (int64_t i = 0; i < rows; ++i) {
    const double base = static_cast<double>(i) * 0.25;
    std::fprintf(out, "NAME%lld,%s,%g,", static_cast<long long>(i % 1000),
                 i % 2 ? "VALUE" : "DELTA", base);
    if (i % 50 == 0)
      std::fputs(".,", out);
    else
      std::fprintf(out, "%g,", base + 1);
    if (i % 97 == 0)
      std::fputs(".A,", out);
    else
      std::fprintf(out, "%g,", base + 2);
    std::fprintf(out, "%g\n", base + 3);
  }
  if (std::fclose(out) != 0) return {};
  return file;
}

// Runs qelhost with `args` (after --root).
qel::bench::Child run_qelhost(const std::vector<std::string>& args) {
  std::vector<std::string> words = {qelhost, "--root", bench_dir().string()};
  words.insert(words.end(), args.begin(), args.end());
  return qel::bench::run_child(std::move(words));
}

std::string member_of(int64_t rows) { return "C:\\lib\\rows" + std::to_string(rows); }

// Runs the command each round; the counters are the highest peak and the
// floor of the rounds.
void measure(benchmark::State& state, const std::vector<std::string>& args) {
  long peak = 0, self = 0;
  for (auto _ : state) {
    const qel::bench::Child c = run_qelhost(args);
    if (!c.ok()) {
      state.SkipWithError("qelhost failed");
      return;
    }
    state.SetIterationTime(c.cpu_seconds);
    peak = std::max(peak, c.peak_kib);
    self = std::max(self, c.self_kib);
  }
  state.counters["peak_kib"] = benchmark::Counter(static_cast<double>(peak));
  state.counters["self_kib"] = benchmark::Counter(static_cast<double>(self));
}

void BM_LibImportPeak(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const fs::path file = csv_file(rows);
  if (file.empty()) {
    state.SkipWithError("the CSV file cannot be written");
    return;
  }
  measure(state, {"lib", "import", "--replace", file.string(), member_of(rows)});
}

void BM_LibDumpPeak(benchmark::State& state) {
  const int64_t rows = state.range(0);
  const fs::path file = csv_file(rows);
  if (file.empty() ||
      !run_qelhost({"lib", "import", "--replace", file.string(), member_of(rows)}).ok()) {
    state.SkipWithError("the member cannot be imported");
    return;
  }
  measure(state, {"lib", "dump", member_of(rows)});
}

BENCHMARK(BM_LibImportPeak)
    ->Arg(10000)
    ->Arg(1000000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibDumpPeak)->Arg(10000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
