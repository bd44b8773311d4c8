// Reading a bond data set of 10^5 rows and 10 maturity/yield pairs into
// yield curves through the window-method driver and the real qelrisky
// module, beside a plain scan of the same columns through the host's
// data-set services. The library BND holds BONDS (MAT1, YLD1 .. MAT10, YLD10,
// in that order so that the read pairs them by itself; the values inside
// 0..100, one value of every 97th row missing). Written once per process.
//
//   BM_YieldRead     one iteration: read_dataset (slot 5) of "BND.BONDS" on
//                    one object that init (slot 0) made before the loop and
//                    term (slot 1) ends after it, as a user reads one data
//                    set after another into the same curve window. The read
//                    opens the member, binds the 20 variables, reads and
//                    fetches every row into a maturity and a yield column per
//                    pair (out-of-range values made missing), and builds one
//                    curve per pair with a point per row that has both. The
//                    host log's sink is off: the read's log lines (one per
//                    row, then the whole RSKGYLD list with every point) are
//                    not formatted.
//   BM_YieldReadLogOn  the same with the sink on: the log formats and keeps
//                    the lines (its newest 10^4), its echo off; log_lines
//                    counts the lines of one read.
//   BM_YieldReadLogEchoed  the same with the log also echoed to a stream
//                    (/dev/null here), as qelhost --log echoes it to stderr.
//   BM_YieldArrayFill  the read's first half alone (rskgy_read_dataset): the
//                    member opened, the 20 variables bound, every row read
//                    and fetched into a maturity and a yield column per pair,
//                    VARLIST and the RSKGYLD items set; no curves built. The
//                    sink off, as in BM_YieldRead.
//   BM_DsScan        the host's data-set services alone: open, bind the same
//                    20 variables, start, read and fetch every row into a
//                    maturity and a yield column per pair, close.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_services.h"
#include "abi/host_store.h"
#include "bench/support/bench_library.h"
#include "bench/support/window_module.h"
#include "platform/store/dataset_writer.h"
#include "src/displays/risky/context.h"
#include "src/displays/risky/yield.h"

namespace {

using qel::platform::WindowObject;
using qel::store::Cell;

constexpr int kPairs = 10;
constexpr int64_t kMissingEvery = 97;

// 10^5 rows; YIELD_BENCH_ROWS sets fewer for a run under a profiler.
const int64_t kRows = [] {
  const char* rows = std::getenv("YIELD_BENCH_ROWS");
  const long long n = rows != nullptr ? std::atoll(rows) : 0;
  return n > 0 ? static_cast<int64_t>(n) : int64_t{100000};
}();

qel::bench::BenchLibrary& bench_library() {
  static qel::bench::BenchLibrary l("yield-bench-", "BND");
  return l;
}

// Maturity and yield of pair k (from 0) in row i: maturities rising with k
// from 0.25 to 30 years, yields between 0.5 and 8 percent.
double maturity(int64_t i, int k) {
  return 0.25 + 3.0 * k + static_cast<double>(i % 11) * 0.25;
}
double yield(int64_t i, int k) {
  return 0.5 + 0.6 * k + static_cast<double>(i % 13) * 0.05;
}

void write_bonds(const qel::store::Library& lib) {
  qel::store::DataSetOptions options;
  options.replace = true;
  auto w = qel::store::DataSetWriter::create(lib, "BONDS", options);
  if (w.status != 0) std::abort();
  for (int k = 1; k <= kPairs; ++k) {
    w.value->add_variable({"MAT" + std::to_string(k), qel::store::VarType::numeric, 8});
    w.value->add_variable({"YLD" + std::to_string(k), qel::store::VarType::numeric, 8});
  }
  std::vector<Cell> cells;
  const double missing = qel::host_special_missing('.');
  for (int64_t i = 0; i < kRows; ++i) {
    cells.clear();
    for (int k = 0; k < kPairs; ++k) {
      cells.emplace_back(maturity(i, k));
      cells.emplace_back(yield(i, k));
    }
    // A yield missing, of a different pair from row to row.
    if (i % kMissingEvery == 0) cells[2 * static_cast<std::size_t>(i % kPairs) + 1] = Cell(missing);
    if (w.value->add_row(cells) != 0) std::abort();
  }
  if (w.value->commit() != 0) std::abort();
}

// The rows with all their pairs, and the points of all curves.
const int64_t kMissingRows = (kRows + kMissingEvery - 1) / kMissingEvery;
const int64_t kPoints = kRows * kPairs - kMissingRows;

// The library with BONDS, written on first use.
const qel::store::Library& library() {
  static const qel::store::Library& l = []() -> const qel::store::Library& {
    write_bonds(bench_library().library());
    return bench_library().library();
  }();
  return l;
}

qel::bench::WindowModule& risky() {
  static qel::bench::WindowModule m{"qelrisky", "YIELDBENCH", QEL_MODULE_DIR};
  return m;
}

rskgy_context* context_of(const WindowObject& on) {
  return on.instance.holder != nullptr
             ? static_cast<rskgy_context*>(on.instance.holder->context)
             : nullptr;
}

// The points of all curves in BONDS: each curve's COORDS sublist counted.
int64_t point_count(const rskgy_context& c, slist_ctx* lists) {
  int64_t points = 0;
  for (const slist_item* curve = c.bonds->first; curve != nullptr; curve = curve->next) {
    SLIST* bond = curve->kind == 'L' ? host_slist_from_id(curve->value.list_id, lists) : nullptr;
    int32_t id = 0;
    if (bond == nullptr || host_slist_get_list(bond, "COORDS", 6, 1, 1, &id, 0) != 0) continue;
    if (const SLIST* coords = host_slist_from_id(id, lists)) points += coords->count;
  }
  return points;
}

// One read; an empty text, or what went wrong.
std::string read_once(qel::bench::WindowModule& m, WindowObject& on) {
  std::string message;
  if (m.with_rc(on, 5, "read_dataset", {"BND.BONDS", "Bond yields"}, &message) != 0)
    return "read_dataset: " + message;
  const rskgy_context* c = context_of(on);
  if (c == nullptr || c->nobs != kRows || c->ncurves != kPairs || c->bonds->count != kPairs)
    return "the read left no 10 curves of 10^5 rows";
  return {};
}

enum class Log { off, on, echoed };

void yield_read(benchmark::State& state, Log mode) {
  library();
  qel::bench::WindowModule& m = risky();
  if (!m.module->entry_ran()) return state.SkipWithError(m.module->problem.c_str());
  std::FILE* echo = nullptr;
  if (mode == Log::echoed && (echo = std::fopen("/dev/null", "w")) == nullptr)
    return state.SkipWithError("no /dev/null");
  auto object = m.methods().make_object(41.0);
  if (m.plain(*object, 0, "_init") != 0) return state.SkipWithError("init failed");
  // Once outside the timed loop, the sink on: the curves' points and the log
  // lines of a read, counted by the lines the log dropped for room.
  qel::platform::HostLog& log = m.host.log();
  const uint64_t dropped = log.dropped();
  const std::size_t kept = log.lines().size();
  std::string failure = read_once(m, *object);
  const uint64_t lines = log.dropped() - dropped + log.lines().size() - kept;
  if (failure.empty() && point_count(*context_of(*object), m.lists) != kPoints)
    failure = "the curves do not hold a point per row with both values";
  if (failure.empty() && lines < static_cast<uint64_t>(kRows)) failure = "fewer log lines than rows";
  log.echo_to(echo);
  log.set_sink(mode != Log::off);
  for (auto _ : state) {
    if (!failure.empty()) break;
    failure = read_once(m, *object);
  }
  log.set_sink(true);
  log.echo_to(nullptr);
  if (echo != nullptr) std::fclose(echo);
  if (m.plain(*object, 1, "_term") != 0 && failure.empty()) failure = "term failed";
  if (!failure.empty()) return state.SkipWithError(failure.c_str());
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["log_lines"] = static_cast<double>(lines);
}

void BM_YieldRead(benchmark::State& state) { yield_read(state, Log::off); }
void BM_YieldReadLogOn(benchmark::State& state) { yield_read(state, Log::on); }
void BM_YieldReadLogEchoed(benchmark::State& state) { yield_read(state, Log::echoed); }

void BM_YieldArrayFill(benchmark::State& state) {
  library();
  qel::bench::WindowModule& m = risky();
  if (!m.module->entry_ran()) return state.SkipWithError(m.module->problem.c_str());
  auto object = m.methods().make_object(42.0);
  if (m.plain(*object, 0, "_init") != 0) return state.SkipWithError("init failed");
  rskgy_context* c = context_of(*object);
  SLIST* pairs = nullptr;
  if (c == nullptr || host_slist_create(&pairs, m.lists, 0) == 0)
    return state.SkipWithError("no context or no list");
  const char libref[8] = {'B', 'N', 'D', ' ', ' ', ' ', ' ', ' '};
  name32 member{5, "BONDS"};
  std::string failure;
  m.host.log().set_sink(false);
  for (auto _ : state) {
    // The pairs are formed again from the data set at every read.
    if (host_slist_delete(pairs, slist_keep_list | slist_with_sublists, m.lists) != 0 ||
        rskgy_read_dataset(m.lists, c, libref, &member, nullptr, pairs) != 0) {
      failure = "the read failed";
      break;
    }
  }
  m.host.log().set_sink(true);
  if (failure.empty() && (c->nobs != kRows || c->ncurves != kPairs ||
                          c->maturities[kRows - 1] != maturity(kRows - 1, 0) ||
                          c->yields[(kPairs - 1) * kRows + 1] != yield(1, kPairs - 1)))
    failure = "the columns do not hold the data set";
  host_slist_delete(pairs, slist_with_sublists, m.lists);
  if (m.plain(*object, 1, "_term") != 0 && failure.empty()) failure = "term failed";
  if (!failure.empty()) return state.SkipWithError(failure.c_str());
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Every row of the 20 variables into a maturity and a yield column per
// pair, as the read keeps them: the number of rows, or -1.
int64_t scan(std::vector<double>& maturities, std::vector<double>& yields) {
  const host_ds_open_request request = qel::bench::input_request("BND", "BONDS");
  void* ds = nullptr;
  if (host_ds_open(&ds, &request) != 0) return -1;
  double row[2 * kPairs];
  void* binding = nullptr;
  int32_t bound = host_ds_bind_new(ds, 2 * kPairs, &binding);
  for (int v = 0; v < 2 * kPairs && bound == 0; ++v)
    bound = host_ds_bind_var(binding, v + 1, 0, &row[v], 8, 8, nullptr, nullptr);
  if (bound == 0) bound = host_ds_bind_end(binding);
  if (bound == 0) bound = host_ds_start(ds);
  int64_t rows = bound == 0 ? 0 : -1;
  while (rows >= 0 && rows < kRows && host_ds_read(ds, 11) == 0) {
    if (host_ds_bind_fetch(binding, 0) != 0) {
      rows = -1;
      break;
    }
    for (int p = 0; p < kPairs; ++p) {
      const auto at = static_cast<std::size_t>(p * kRows + rows);
      maturities[at] = row[2 * p];
      yields[at] = row[2 * p + 1];
    }
    ++rows;
  }
  if (binding != nullptr) host_ds_bind_free(binding);
  host_ds_close(ds, 0);
  return rows;
}

void BM_DsScan(benchmark::State& state) {
  library();
  std::vector<double> maturities(kRows * kPairs), yields(kRows * kPairs);
  for (auto _ : state) {
    if (scan(maturities, yields) != kRows) return state.SkipWithError("the scan missed rows");
    benchmark::DoNotOptimize(maturities.data());
    benchmark::DoNotOptimize(yields.data());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_YieldRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YieldReadLogOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YieldReadLogEchoed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YieldArrayFill)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DsScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
