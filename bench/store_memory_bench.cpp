// What `qelhost lib import` and `qelhost lib dump` hold in memory: each runs
// as a child process (fork + exec, its standard output to /dev/null) over a
// CSV file of 10^4 or 10^6 rows, and its peak resident set is read from
// wait4's rusage (ru_maxrss, KiB). The time is the child's CPU time (user +
// system).
//
// A forked child starts as a copy of this process, and Linux counts that
// copy toward the child's peak even after the exec, so this program stays
// small: the CSV files are written to disk line by line and no rows are kept.
// Its own resident set at the fork is reported beside the peak (`self_kib`),
// the floor under every peak.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char qelhost[] = QELHOST_PATH;

// The working directory, the root qelhost is given; removed at exit.
struct BenchDir {
  BenchDir() {
    path = fs::temp_directory_path() / ("qel-store-memory-" + std::to_string(::getpid()));
    fs::create_directories(path / "C/lib");
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

const fs::path& bench_dir() {
  static BenchDir dir;
  return dir.path;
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

// This process's resident set in KiB (VmRSS of /proc/self/status).
long self_rss_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::strtol(line + 6, nullptr, 10);
  std::fclose(f);
  return kib;
}

struct Child {
  bool ok = false;
  long peak_kib = 0;
  long self_kib = 0;
  double cpu_seconds = 0;
};

// Runs qelhost with `args` (after --root), standard output to /dev/null.
Child run_qelhost(const std::vector<std::string>& args) {
  std::vector<std::string> words = {qelhost, "--root", bench_dir().string()};
  words.insert(words.end(), args.begin(), args.end());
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
  if (::wait4(pid, &status, 0, &usage) != pid) return c;
  c.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  c.peak_kib = usage.ru_maxrss;
  c.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  return c;
}

std::string member_of(int64_t rows) { return "C:\\lib\\rows" + std::to_string(rows); }

// Runs the command each round; the counters are the highest peak and the
// floor of the rounds.
void measure(benchmark::State& state, const std::vector<std::string>& args) {
  long peak = 0, self = 0;
  for (auto _ : state) {
    const Child c = run_qelhost(args);
    if (!c.ok) {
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
      !run_qelhost({"lib", "import", "--replace", file.string(), member_of(rows)}).ok) {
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
