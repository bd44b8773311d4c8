// Plotting a SIMSTAT library of 10^6 rows and opening its display through
// the window-method driver and the real qelriskg module, beside plain SQLite
// scanning the same columns of the same member file. The library LIB holds
// SIMSTAT (RESULTNAME $16 the BY variable, 10^4 groups of 100 rows;
// SIMULATIONPART $12, the 22 statistics, SIMULATIONPARTLABEL $40) and the
// PROPERS catalog (BYVARS without cross classifications, GENERAL with the
// currency); its companions SIMDENS and SIMRFIM are absent, so the plot
// leaves their slots empty. Written once per process.
//
//   BM_PlotAndOpen  one iteration: plot "LIB.SIMSTAT" (slot 3), open display
//                   (slot 8), close display (slot 9), on one object that init
//                   (slot 0) made before the loop and term (slot 1) ends after
//                   it: a display window is made once and a user plots one
//                   result data set after another in it, each plot closing
//                   the navigators of the one before. A plot opens the member
//                   through a BY navigator, builds its groups over every row,
//                   and fills the display lists of the first group.
//   BM_SqliteScan   a read-only connection with the host reader's settings,
//                   one read transaction, every row of RESULTNAME,
//                   SIMULATIONPART, the statistics and SIMULATIONPARTLABEL in
//                   _obs_ order: the numbers summed (NULL as the missing
//                   value), the texts copied blank-padded into a row buffer;
//                   open to close, as the plot opens the member each time.
//   BM_SqlitePlotReads  the same connection reading what a plot reads:
//                   RESULTNAME of every row, its runs counted as groups, then
//                   every column of the first group's 100 rows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_list.h"
#include "abi/host_store.h"
#include "bench/support/bench_host.h"
#include "bench/support/bench_library.h"
#include "bench/support/riskg_module.h"
#include "platform/store/catalog.h"
#include "platform/store/dataset_writer.h"
#include "platform/store/help_library.h"
#include "platform/store/member.h"
#include "src/displays/riskg/context.h"
#include "tests/support/statistic_names.h"

namespace {

using qel::platform::WindowObject;
using qel::store::Cell;
using qel::store::VarType;

constexpr int64_t kRows = 1000000;
constexpr int64_t kGroupRows = 100;
constexpr int64_t kGroups = kRows / kGroupRows;
constexpr int kResultWidth = 16;
constexpr int kPartWidth = 12;
constexpr int kLabelWidth = 40;

qel::bench::BenchLibrary& bench_library() {
  static qel::bench::BenchLibrary l("plot-bench-", "LIB");
  return l;
}

// RESULTNAME of group g: "R" and five digits, so that sorted names are in
// data order.
std::string result_name(int64_t g) {
  char text[16];
  std::snprintf(text, sizeof text, "R%05lld", static_cast<long long>(g));
  return text;
}

// The statistics of row i: VAR = 1000 + i, the others derived from it, the
// percentages small, as the result fixtures derive them.
double statistic(int64_t i, std::size_t k, const std::string& name) {
  const double base = 1000.0 + static_cast<double>(i);
  return name.rfind("VARPCT", 0) == 0 ? base / 1e6 + 0.001 * static_cast<double>(k)
                                      : base + 100.0 * static_cast<double>(k);
}

void write_simstat(const qel::store::Library& lib) {
  qel::store::DataSetOptions options;
  options.replace = true;
  auto w = qel::store::DataSetWriter::create(lib, "SIMSTAT", options);
  if (w.status != 0) std::abort();
  const std::vector<std::string>& stats = fixture::results::statistic_names();
  w.value->add_variable({"RESULTNAME", VarType::character, kResultWidth});
  w.value->add_variable({"SIMULATIONPART", VarType::character, kPartWidth});
  for (const std::string& s : stats) w.value->add_variable({s, VarType::numeric, 8});
  w.value->add_variable({"SIMULATIONPARTLABEL", VarType::character, kLabelWidth});
  std::vector<Cell> cells;
  std::string name;
  for (int64_t i = 0; i < kRows; ++i) {
    if (i % kGroupRows == 0) name = result_name(i / kGroupRows);
    const bool market = i % 2 == 0;
    cells.clear();
    cells.emplace_back(std::string_view(name));
    cells.emplace_back(std::string_view(market ? "MARKET" : "CREDIT"));
    for (std::size_t k = 0; k < stats.size(); ++k) cells.emplace_back(statistic(i, k, stats[k]));
    cells.emplace_back(std::string_view(market ? "Market risk" : "Counterparty credit risk"));
    if (w.value->add_row(cells) != 0) std::abort();
  }
  if (w.value->commit() != 0) std::abort();
}

// PROPERS as the plot reads it: BYVARS with no cross classification, and
// GENERAL with the currency.
void write_properties(const qel::store::Library& lib) {
  const auto fill = [](qel::store::Catalog& cat) -> qel::store::Status {
    const std::vector<qel::store::CatalogItem> general{{1, 0, 'C', "CURRENCY", {}, "EUR"}};
    if (const qel::store::Status s = cat.write_items("BYVARS", "SLIST", "", {})) return s;
    return cat.write_items("GENERAL", "SLIST", "", general);
  };
  if (qel::store::Catalog::build(lib, "PROPERS", fill) != 0) std::abort();
}

// The library, written on first use, with the help library the display
// frames are read from.
const qel::store::Library& library() {
  static const bool written = [] {
    const qel::store::Library& l = bench_library().library();
    write_simstat(l);
    write_properties(l);
    return qel::store::assign_help_library(qel::bench::bench_host().host) == 0;
  }();
  if (!written) std::abort();
  return bench_library().library();
}

using Module = qel::bench::RiskgModule;
using qel::bench::context_of;

Module& riskg() {
  static Module m("PLOTBENCH");
  return m;
}

// Whether the display text item holds `want` at its start.
bool item_starts(SLIST* list, const char* item, std::string_view want) {
  const char* text = nullptr;
  int16_t length = 0;
  if (host_slist_get_char(list, item, static_cast<int32_t>(std::strlen(item)), 1, 1, &text,
                          &length, nullptr, 0) != 0 ||
      text == nullptr)
    return false;
  return std::string_view(text, static_cast<std::size_t>(length)).find(want) !=
         std::string_view::npos;
}

// One plot, open and close; an empty text, or what went wrong.
std::string plot_and_open(Module& m, WindowObject& on) {
  std::string message;
  if (m.with_rc(on, 3, "plot", {"LIB.SIMSTAT", "Simulation statistics"}, &message) != 0)
    return "plot: " + message;
  const rskg_context* c = context_of(on);
  if (c == nullptr || c->display_state != 3 || c->primary != 1 || c->nav[1] == nullptr ||
      c->groups == nullptr || c->groups->ngroups != kGroups)
    return "the plot left no SIMSTAT display of 10^4 groups";
  if (m.with_rc(on, 8, "open_display", {}, &message) != 0) return "open display: " + message;
  if (c->display_id == 0) return "no display window";
  if (m.plain(on, 9, "close_display") != 0 || c->display_id != 0) return "close display";
  return {};
}

void BM_PlotAndOpen(benchmark::State& state) {
  library();
  Module& m = riskg();
  if (!m.module->entry_ran()) return state.SkipWithError(m.module->problem.c_str());
  auto object = m.methods().make_object(41.0);
  if (m.plain(*object, 0, "_init") != 0) return state.SkipWithError("init failed");
  // The first group's BY line, once, outside the timed loop.
  std::string failure = plot_and_open(m, *object);
  if (failure.empty() && !item_starts(context_of(*object)->display, "BYLINE", result_name(0)))
    failure = "the BY line is not the first group's";
  for (auto _ : state) {
    if (!failure.empty()) break;
    failure = plot_and_open(m, *object);
  }
  if (m.plain(*object, 1, "_term") != 0 && failure.empty()) failure = "term failed";
  if (!failure.empty()) return state.SkipWithError(failure.c_str());
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The member file through plain SQLite: a read-only connection with the
// settings the host's reader opens a member with, and one read transaction
// from open to close as it holds one.
struct SqliteMember {
  sqlite3* db = nullptr;
  SqliteMember() {
    const auto file = qel::store::member_path(library(), "SIMSTAT", qel::store::MemberKind::data);
    if (!file || sqlite3_open_v2(file->c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                 nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
      return;
    }
    sqlite3_exec(db,
                 "PRAGMA query_only = 1; PRAGMA mmap_size = 268435456;"
                 " PRAGMA cache_size = -16384; BEGIN",
                 nullptr, nullptr, nullptr);
  }
  ~SqliteMember() { sqlite3_close(db); }
  SqliteMember(const SqliteMember&) = delete;
  SqliteMember& operator=(const SqliteMember&) = delete;

  // Every row `where` selects of the columns the plot reads, in _obs_
  // order: the numbers summed into *sum (NULL as the missing value), the
  // texts copied blank-padded into a row buffer. The number of rows, or -1.
  int64_t read_columns(const char* where, double* sum) {
    std::string sql = "SELECT \"RESULTNAME\", \"SIMULATIONPART\"";
    for (const std::string& s : fixture::results::statistic_names()) sql += ", \"" + s + "\"";
    sql += ", \"SIMULATIONPARTLABEL\" FROM obs ";
    sql += where;
    sql += " ORDER BY _obs_";
    sqlite3_stmt* st = nullptr;
    if (db == nullptr || sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
      return -1;
    const int columns = sqlite3_column_count(st);
    const int widths[] = {kResultWidth, kPartWidth, kLabelWidth};
    char row[kResultWidth + kPartWidth + kLabelWidth];
    int64_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      char* to = row;
      for (int i = 0; i < columns; ++i) {
        if (i >= 2 && i < columns - 1) {
          *sum += sqlite3_column_type(st, i) == SQLITE_NULL ? qel::host_special_missing('.')
                                                            : sqlite3_column_double(st, i);
          continue;
        }
        const int width = widths[i < 2 ? i : 2];
        to = copy_text(st, i, width, to);
      }
      benchmark::DoNotOptimize(row);
      ++rows;
    }
    sqlite3_finalize(st);
    return rows;
  }

  // RESULTNAME of every row, blank-padded, its runs of equal values
  // counted: the number of runs, or -1.
  int64_t count_groups() {
    sqlite3_stmt* st = nullptr;
    if (db == nullptr || sqlite3_prepare_v2(db, "SELECT \"RESULTNAME\" FROM obs ORDER BY _obs_",
                                            -1, &st, nullptr) != SQLITE_OK)
      return -1;
    char key[kResultWidth], last[kResultWidth];
    int64_t groups = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      copy_text(st, 0, kResultWidth, key);
      if (groups == 0 || std::memcmp(key, last, sizeof key) != 0) {
        ++groups;
        std::memcpy(last, key, sizeof key);
      }
    }
    sqlite3_finalize(st);
    return groups;
  }

  // Column i's text into `width` characters at `to`; the place after them.
  static char* copy_text(sqlite3_stmt* st, int i, int width, char* to) {
    const auto* t = static_cast<const char*>(sqlite3_column_blob(st, i));
    const int n = std::min(sqlite3_column_bytes(st, i), width);
    if (n > 0) std::memcpy(to, t, static_cast<std::size_t>(n));
    std::memset(to + n, ' ', static_cast<std::size_t>(width - n));
    return to + width;
  }
};

void BM_SqliteScan(benchmark::State& state) {
  library();
  for (auto _ : state) {
    SqliteMember member;
    double sum = 0;
    if (member.read_columns("", &sum) != kRows)
      return state.SkipWithError("the scan did not read every row");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// What a plot reads of the member, through plain SQLite: RESULTNAME of every
// row with its runs counted as groups, then every column of the first
// group's rows.
void BM_SqlitePlotReads(benchmark::State& state) {
  library();
  for (auto _ : state) {
    SqliteMember member;
    double sum = 0;
    if (member.count_groups() != kGroups ||
        member.read_columns("WHERE _obs_ BETWEEN 1 AND 100", &sum) != kGroupRows)
      return state.SkipWithError("the groups or the first group's rows not read");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

BENCHMARK(BM_PlotAndOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePlotReads)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
