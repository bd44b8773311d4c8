// Writing a data set with DataSetWriter (temporary member, cell encoding,
// checks, atomic commit with its syncs) against the anchor: plain SQLite
// prepared inserts of the same rows into the same table in one transaction,
// journal and sync off. Rows of 2 character and 4 numeric variables, 10^5 and
// 10^6 of them; every 50th numeric value is missing and every 97th a special
// missing value.
//
// Reading: a scan of 10^6 rows of 10 numeric variables through the host's
// data-set services (open, bind all ten, start, read and fetch every row,
// close) against plain SQLite reading the same member (SELECT the ten columns
// ORDER BY _obs_, sqlite3_column_double each).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "bench/support/bench_host.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/store/dataset_writer.h"

namespace {

namespace fs = std::filesystem;
using qel::store::Cell;

// v holds FACTOR1, FACTOR2, PL and PL2 in that order; both writers go by position, so a change
// here must be made in their variable and column lists too.
struct Row {
  std::string name, result;
  double v[4];
};

// Builds the rows for a size on first use and hands out the cached ones afterwards. References
// stay valid when another size is added, because a std::map never moves its elements. Callers
// fetch the rows before their timed loop, so generation isn't measured.
const std::vector<Row>& rows_of(std::size_t n) {
  static std::map<std::size_t, std::vector<Row>> cache;
  std::vector<Row>& rows = cache[n];
  // A new map entry starts empty, so a size other than n means the rows are still to be made.
  if (rows.size() != n) {
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      Row r;
      r.name = "NAME" + std::to_string(i % 1000);
      r.result = i % 2 ? "VALUE" : "DELTA";
      // Row 3 gets 0.75, 1.75, 2.75, 3.75. The missing values then overwrite only v[1] and v[2],
      // and row 0, divisible by both 50 and 97, gets both: 0, '.', 'A', 3.
      for (int k = 0; k < 4; ++k) r.v[k] = static_cast<double>(i) * 0.25 + k;
      if (i % 50 == 0) r.v[1] = qel::host_special_missing('.');
      if (i % 97 == 0) r.v[2] = qel::host_special_missing('A');
      rows.push_back(std::move(r));
    }
  }
  return rows;
}

// The process id keeps runs at the same time out of each other's files. Cleanup builds the same
// path again, so the two expressions must stay alike.
fs::path bench_dir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("store-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void BM_DataSetWriter(benchmark::State& state) {
  const auto& rows = rows_of(static_cast<std::size_t>(state.range(0)));
  qel::store::Library lib;
  lib.libref = "BENCH";
  lib.directory = bench_dir();
  std::vector<Cell> cells;
  qel::store::DataSetOptions options;
  // Each iteration writes member W again into the same directory, where the one before has left
  // its own.
  options.replace = true;
  for (auto _ : state) {
    auto made = qel::store::DataSetWriter::create(lib, "W", options);
    if (made.status != 0) {
      state.SkipWithError("create failed");
      return;
    }
    auto& w = *made.value;
    w.add_variable({"NAME", qel::store::VarType::character, 8});
    w.add_variable({"RESULTNAME", qel::store::VarType::character, 16});
    for (const char* v : {"FACTOR1", "FACTOR2", "PL", "PL2"})
      w.add_variable({v, qel::store::VarType::numeric, 8, "", "D8."});
    // The cells must follow the order of the add_variable calls: two character values, then four
    // numeric. Clearing the vector keeps its capacity, so it is not allocated afresh for each row.
    for (const Row& r : rows) {
      cells.clear();
      cells.emplace_back(std::string_view(r.name));
      cells.emplace_back(std::string_view(r.result));
      for (double v : r.v) cells.emplace_back(v);
      if (w.add_row(cells) != 0) {
        state.SkipWithError("add_row failed");
        return;
      }
    }
    if (w.commit() != 0) state.SkipWithError("commit failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RawSqliteInsert(benchmark::State& state) {
  const auto& rows = rows_of(static_cast<std::size_t>(state.range(0)));
  const fs::path file = bench_dir() / "raw.db";
  for (auto _ : state) {
    // CREATE TABLE needs a file without an obs table, so the one from the previous iteration goes
    // first.
    fs::remove(file);
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_exec(
        db,
        "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;"
        "BEGIN; CREATE TABLE obs(_obs_ INTEGER PRIMARY KEY, NAME TEXT, RESULTNAME TEXT,"
        " FACTOR1 REAL, FACTOR2 REAL, PL REAL, PL2 REAL);",
        nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db, "INSERT INTO obs(NAME, RESULTNAME, FACTOR1, FACTOR2, PL, PL2) VALUES (?,?,?,?,?,?)", -1,
        &st, nullptr);
    for (const Row& r : rows) {
      // SQLITE_STATIC makes SQLite keep the pointer without copying; the cached rows outlive the
      // step that reads it.
      sqlite3_bind_text(st, 1, r.name.data(), static_cast<int>(r.name.size()), SQLITE_STATIC);
      sqlite3_bind_text(st, 2, r.result.data(), static_cast<int>(r.result.size()), SQLITE_STATIC);
      // Parameters count from 1 and the two names take 1 and 2, so v[0] goes to 3 and v[3] to 6.
      for (int k = 0; k < 4; ++k) sqlite3_bind_double(st, k + 3, r.v[k]);  // NaN binds as NULL
      sqlite3_step(st);
      // Without the reset, the binds for the next row would be refused.
      sqlite3_reset(st);
    }
    // sqlite3_close refuses to close a connection that still has an unfinalized statement.
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_DataSetWriter)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSqliteInsert)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Shared by the member's variables, the bound buffers and the SELECT list, which have to agree.
constexpr int kScanVars = 10;

// The library of the scans, libref SCAN, under the bench host's root, with
// member WIDE of `rows` rows (made once per size).
void make_scan_member(int64_t rows) {
  // Holds the row count of the last member committed, so the second scan reuses the first one's
  // file. It changes only after a successful commit; after a failed one the next call builds
  // again.
  static int64_t made = -1;
  if (made == rows) return;
  const fs::path root = bench_dir() / "root";
  fs::create_directories(root / "C" / "SCAN");
  auto& host = qel::bench::bench_host().host;
  host.part<qel::platform::HostPaths>().set_root(root);
  host.part<qel::platform::HostLibrefs>().assign("SCAN", "C:\\SCAN");
  qel::store::Library lib;
  lib.libref = "SCAN";
  lib.directory = root / "C" / "SCAN";
  qel::store::DataSetOptions options;
  options.replace = true;
  auto w = qel::store::DataSetWriter::create(lib, "WIDE", options);
  for (int v = 0; v < kScanVars; ++v)
    w.value->add_variable({"V" + std::to_string(v), qel::store::VarType::numeric, 8});
  std::vector<Cell> cells;
  for (int64_t i = 0; i < rows; ++i) {
    cells.clear();
    // Row 3 holds 1.5, 2.5 and so on up to 10.5; nothing is missing, so the sums stay ordinary
    // numbers.
    for (int v = 0; v < kScanVars; ++v) cells.emplace_back(static_cast<double>(i) * 0.5 + v);
    w.value->add_row(cells);
  }
  if (w.value->commit() == 0) made = rows;
}

// The file the writer makes for member WIDE, opened directly by the plain scan; it has to follow
// the library directory and member name used in make_scan_member.
fs::path scan_file() { return bench_dir() / "root" / "C" / "SCAN" / "wide.qel7bdat"; }

void BM_DsScan(benchmark::State& state) {
  make_scan_member(state.range(0));
  host_ds_open_request request{};
  // The libref fills its eight bytes with trailing blanks and no terminator. The member name is
  // likewise laid over blanks, with its length given separately.
  std::memcpy(request.libref, "SCAN    ", 8);
  request.member_length = 4;
  std::memset(request.member, ' ', sizeof request.member);
  std::memcpy(request.member, "WIDE", 4);
  std::memset(request.type, ' ', sizeof request.type);
  request.flags = host_ds_open_input;
  request.last_row = -1;
  request.first_row = 1;
  double values[kScanVars];
  for (auto _ : state) {
    void* ds = nullptr;
    if (host_ds_open(&ds, &request) != 0) {
      state.SkipWithError("open failed");
      return;
    }
    void* binding = nullptr;
    host_ds_bind_new(ds, kScanVars, &binding);
    // Variables are numbered from 1, so V0 is number 1 and lands in values[0]. The buffers are
    // bound once per open, and each fetch overwrites them.
    for (int v = 0; v < kScanVars; ++v)
      host_ds_bind_var(binding, v + 1, 0, &values[v], 8, 8, nullptr, nullptr);
    host_ds_bind_end(binding);
    host_ds_start(ds);
    double sum = 0;
    int64_t rows = 0;
    // Any nonzero status ends the loop, an error as much as the end of the data; the row count
    // check afterwards tells a short scan from a full one.
    while (host_ds_read(ds, 11) == 0) {
      host_ds_bind_fetch(binding, 0);
      for (double v : values) sum += v;
      ++rows;
    }
    host_ds_close(ds, 0);
    benchmark::DoNotOptimize(sum);
    if (rows != state.range(0)) state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RawSqliteScan(benchmark::State& state) {
  make_scan_member(state.range(0));
  const std::string file = scan_file().string();
  std::string sql = "SELECT ";
  // Only the first name goes without a comma, giving "V0", "V1" and so on to "V9", each in double
  // quotes.
  for (int v = 0; v < kScanVars; ++v) sql += (v ? ", \"V" : "\"V") + std::to_string(v) + "\"";
  sql += " FROM obs ORDER BY _obs_";
  for (auto _ : state) {
    sqlite3* db = nullptr;
    // Read-only without the create flag, so a missing file fails instead of being made empty.
    // NOMUTEX drops the connection's locking, which a single thread can do without.
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    double sum = 0;
    int64_t rows = 0;
    // A failed open or prepare leaves st null; the step then returns an error, no rows are counted
    // and the check below reports it.
    while (sqlite3_step(st) == SQLITE_ROW) {
      for (int v = 0; v < kScanVars; ++v) sum += sqlite3_column_double(st, v);
      ++rows;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    benchmark::DoNotOptimize(sum);
    if (rows != state.range(0)) state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_DsScan)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSqliteScan)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Removes the files at the end of the run.
struct Cleanup {
  // Runs after main returns. The path is built anew because the static inside bench_dir is
  // constructed later than this object and so is already destroyed by now. The error_code overload
  // keeps a failed removal from throwing out of the destructor.
  ~Cleanup() {
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("store-bench-" + std::to_string(::getpid())), ec);
  }
} cleanup;

}  // namespace

BENCHMARK_MAIN();
