// The BY-group navigator over data sets of 10^6 rows in a library of the
// store, written once per process:
//
// The build pass (zbynavo, zbynavv for each variable, zbynavb, zbynav_close)
// with 1, 2 and 4 character BY variables of 8 characters making 10^3 and 10^5
// groups (10^5 only from two or more variables, none with more than 10^3
// distinct values), against
//   BM_MapGroupBy   the same host data-set reader (open, bind the BY
//                   variables into one key, start, read and fetch every row,
//                   close) feeding a group-by over the same key bytes: a new
//                   run of equal keys notes its first row and goes into an
//                   std::unordered_map (a key seen before is an error, as for
//                   the navigator), each BY value into an
//                   std::unordered_set per variable; at the end the values
//                   and the group keys are sorted, as the navigator hands
//                   them out;
//   BM_ReadOnly     the read alone (open, bind, start, read and fetch every
//                   row, close), the share of the pass the reader takes.
// The same with one numeric BY variable of 10^3 values, whose rows the
// navigator turns into text one host_util_num_store each (the group-by keys
// on the double's 8 bytes).
//
// Reading one group of 100 rows (2 numeric and 1 character X variable) of a
// data set of 10^4 groups: zbynav1 SET to the group, then zbynavq, at the
// 1st, the 1,000th and the last group, against SQLite reading the same rows
// by a range of _obs_ from the member file (one connection with the reader's
// settings and one read transaction, and one prepared statement, as the
// navigator keeps its data set open), its values copied into columns as
// zbynavq fills them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "bench/support/bench_host.h"
#include "bench/support/bench_library.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/store/dataset_writer.h"
#include "src/displays/riskg/zbynav.h"

namespace {

namespace fs = std::filesystem;
using qel::store::Cell;

constexpr int64_t kRows = 1000000;
constexpr int kByWidth = 8;
constexpr char kLibref[] = "ZBN     ";

// The library of this program's data sets.
qel::bench::BenchLibrary& bench_library() {
  static qel::bench::BenchLibrary l("zbynav-bench-", "ZBN");
  return l;
}
const qel::store::Library& library() { return bench_library().library(); }

using qel::bench::counted_name;

// The number of distinct values of each BY variable: their product is the
// number of groups, none above 1,000.
std::vector<int64_t> radices(int nby, int64_t groups) {
  if (nby == 1) return {groups};
  if (nby == 2)
    return groups == 1000 ? std::vector<int64_t>{10, 100} : std::vector<int64_t>{100, 1000};
  return groups == 1000 ? std::vector<int64_t>{10, 10, 5, 2}
                        : std::vector<int64_t>{10, 10, 10, 100};
}

// Value i of a character BY variable: "V" and five digits, so that sorted
// values are in data order.
std::string by_value(int64_t i) {
  char text[16];
  std::snprintf(text, sizeof text, "V%05lld", static_cast<long long>(i));
  return text;
}

std::string member_name(int nby, int64_t groups) {
  return "C" + std::to_string(nby) + "G" + std::to_string(groups);
}

// Character BY variables B1..Bn, then the numeric X variable PL; the rows
// sorted by the BY variables, each group of kRows / groups rows.
const std::string& char_member(int nby, int64_t groups) {
  static std::map<std::pair<int, int64_t>, std::string> made;
  auto it = made.find({nby, groups});
  if (it != made.end()) return it->second;
  const std::string name = member_name(nby, groups);
  qel::store::DataSetOptions options;
  options.replace = true;
  auto w = qel::store::DataSetWriter::create(library(), name, options);
  if (w.status != 0) std::abort();
  for (int v = 0; v < nby; ++v)
    w.value->add_variable({"B" + std::to_string(v + 1), qel::store::VarType::character, kByWidth});
  w.value->add_variable({"PL", qel::store::VarType::numeric, 8});
  const std::vector<int64_t> r = radices(nby, groups);
  const int64_t per_group = kRows / groups;
  std::vector<std::string> texts(static_cast<std::size_t>(nby));
  std::vector<Cell> cells;
  for (int64_t row = 0; row < kRows; ++row) {
    int64_t g = row / per_group;
    for (int v = nby - 1; v >= 0; --v) {
      texts[static_cast<std::size_t>(v)] = by_value(g % r[static_cast<std::size_t>(v)]);
      g /= r[static_cast<std::size_t>(v)];
    }
    cells.clear();
    for (const std::string& t : texts) cells.emplace_back(std::string_view(t));
    cells.emplace_back(static_cast<double>(row) * 0.5);
    if (w.value->add_row(cells) != 0) std::abort();
  }
  if (w.value->commit() != 0) std::abort();
  return made.emplace(std::pair{nby, groups}, name).first->second;
}

constexpr int64_t kNumGroups = 1000;

// One numeric BY variable N of 10^3 values, then PL.
const std::string& numeric_member() {
  static const std::string name = [] {
    qel::store::DataSetOptions options;
    options.replace = true;
    auto w = qel::store::DataSetWriter::create(library(), "N1G1000", options);
    if (w.status != 0) std::abort();
    w.value->add_variable({"N", qel::store::VarType::numeric, 8});
    w.value->add_variable({"PL", qel::store::VarType::numeric, 8});
    const int64_t per_group = kRows / kNumGroups;
    for (int64_t row = 0; row < kRows; ++row) {
      const double n = 100.0 + static_cast<double>(row / per_group) * 0.25;
      if (w.value->add_row({Cell(n), Cell(static_cast<double>(row))}) != 0) std::abort();
    }
    if (w.value->commit() != 0) std::abort();
    return std::string("N1G1000");
  }();
  return name;
}

host_ds_open_request open_request(const std::string& member) {
  host_ds_open_request request{};
  std::memcpy(request.libref, kLibref, 8);
  request.member_length = static_cast<int16_t>(member.size());
  std::memset(request.member, ' ', sizeof request.member);
  std::memcpy(request.member, member.data(), member.size());
  std::memset(request.type, ' ', sizeof request.type);
  request.flags = host_ds_open_positions | host_ds_open_input;
  request.last_row = -1;
  request.first_row = 1;
  return request;
}

// --- The build pass ----------------------------------------------------------

// The navigator's pass: 0 and the number of groups, or -1.
int64_t navigator_pass(const std::string& member, const std::vector<std::string>& by_names) {
  zbynav* nav = nullptr;
  const name32 m = counted_name(member);
  if (zbynavo(&nav, kLibref, &m, 0, nullptr) != 0) {
    zbynav_close(nav);
    return -1;
  }
  int64_t groups = -1;
  bool ok = true;
  for (const std::string& b : by_names) {
    const name32 n = counted_name(b);
    ok = ok && zbynavv(nav, &n, 3, zbynav_by, 1, nullptr) == 0;
  }
  const name32 pl = counted_name("PL");
  ok = ok && zbynavv(nav, &pl, 1, zbynav_x, 1, nullptr) == 0;
  int32_t nby = 0;
  BYNAV_INFO* info = nullptr;
  bynav_group_index* index = nullptr;
  if (ok && zbynavb(nav, &nby, &info, &index) == 0 && index != nullptr) groups = index->ngroups;
  zbynav_close(nav);
  return groups;
}

// The host reader with the BY variables bound into one key: character ones
// at their offset, each numeric one into a double at its offset.
struct BoundReader {
  void* ds = nullptr;
  void* binding = nullptr;
  std::vector<char> key;
  int32_t size = 0;
  std::vector<int32_t> offsets, widths;

  bool open(const std::string& member, const std::vector<std::string>& by_names, bool numeric) {
    const host_ds_open_request request = open_request(member);
    if (host_ds_open(&ds, &request) != 0) return false;
    for (std::size_t v = 0; v < by_names.size(); ++v) {
      offsets.push_back(size);
      widths.push_back(numeric ? 8 : kByWidth);
      size += widths.back();
    }
    key.assign(static_cast<std::size_t>(size), ' ');
    if (host_ds_bind_new(ds, static_cast<int32_t>(by_names.size()), &binding) != 0) return false;
    for (std::size_t v = 0; v < by_names.size(); ++v) {
      int32_t varnum = 0;
      if (host_ds_var_find(ds, by_names[v].data(), static_cast<int32_t>(by_names[v].size()),
                           &varnum, 0) != 0)
        return false;
      if (host_ds_bind_var(binding, varnum, 0, key.data() + offsets[v], widths[v], numeric ? 8 : 4,
                           nullptr, nullptr) != 0)
        return false;
    }
    if (host_ds_bind_end(binding) != 0) return false;
    host_ds_start(ds);
    return host_ds_point(ds, 1, nullptr) == 0;
  }
  ~BoundReader() {
    if (ds != nullptr) host_ds_close(ds, 0);
  }
};

struct FloorGroup {
  host_ds_position position;
  int64_t id, first_obs, nobs;
};

// The group-by: -1 on a failure or when the rows are not grouped, else the
// number of groups.
int64_t map_group_by(const std::string& member, const std::vector<std::string>& by_names,
                     bool numeric) {
  BoundReader r;
  if (!r.open(member, by_names, numeric)) return -1;
  const std::size_t size = static_cast<std::size_t>(r.size);
  std::unordered_map<std::string, FloorGroup> groups;
  std::vector<std::unordered_set<std::string>> values(by_names.size());
  std::string previous;
  FloorGroup* current = nullptr;
  int64_t rows = 0;
  int32_t status;
  while ((status = host_ds_read(r.ds, 11)) == 0) {
    if (host_ds_bind_fetch(r.binding, 0) != 0) return -1;
    ++rows;
    if (current != nullptr && std::memcmp(previous.data(), r.key.data(), size) == 0) {
      ++current->nobs;
      continue;
    }
    previous.assign(r.key.data(), size);
    auto [at, inserted] = groups.try_emplace(previous);
    if (!inserted) return -1;
    current = &at->second;
    host_ds_note(r.ds, &current->position);
    current->id = static_cast<int64_t>(groups.size());
    current->first_obs = rows;
    current->nobs = 1;
    for (std::size_t v = 0; v < by_names.size(); ++v)
      values[v].emplace(r.key.data() + r.offsets[v], static_cast<std::size_t>(r.widths[v]));
  }
  if (status != host_end_of_data) return -1;
  for (const auto& set : values) {
    std::vector<std::string> sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end());
    benchmark::DoNotOptimize(sorted.data());
  }
  std::vector<const std::string*> keys;
  keys.reserve(groups.size());
  for (const auto& g : groups) keys.push_back(&g.first);
  std::sort(keys.begin(), keys.end(),
            [](const std::string* a, const std::string* b) { return *a < *b; });
  benchmark::DoNotOptimize(keys.data());
  return static_cast<int64_t>(groups.size());
}

// The read alone: the number of rows, or -1.
int64_t read_only(const std::string& member, const std::vector<std::string>& by_names,
                  bool numeric) {
  BoundReader r;
  if (!r.open(member, by_names, numeric)) return -1;
  int64_t rows = 0;
  int32_t status;
  while ((status = host_ds_read(r.ds, 11)) == 0) {
    if (host_ds_bind_fetch(r.binding, 0) != 0) return -1;
    ++rows;
  }
  benchmark::DoNotOptimize(r.key.data());
  return status == host_end_of_data ? rows : -1;
}

std::vector<std::string> char_by_names(int nby) {
  std::vector<std::string> names;
  for (int v = 0; v < nby; ++v) names.push_back("B" + std::to_string(v + 1));
  return names;
}

enum class Pass { navigator, group_by, read };

void run_pass(benchmark::State& state, Pass pass, const std::string& member,
              const std::vector<std::string>& by_names, bool numeric, int64_t groups) {
  for (auto _ : state) {
    int64_t got = -1, want = groups;
    switch (pass) {
      case Pass::navigator: got = navigator_pass(member, by_names); break;
      case Pass::group_by: got = map_group_by(member, by_names, numeric); break;
      case Pass::read:
        got = read_only(member, by_names, numeric);
        want = kRows;
        break;
    }
    if (got != want) return state.SkipWithError("wrong count of groups or rows");
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void char_pass(benchmark::State& state, Pass pass) {
  const int nby = static_cast<int>(state.range(0));
  const int64_t groups = state.range(1);
  const std::string& member = char_member(nby, groups);
  run_pass(state, pass, member, char_by_names(nby), false, groups);
}

void BM_NavBuild(benchmark::State& state) { char_pass(state, Pass::navigator); }
void BM_MapGroupBy(benchmark::State& state) { char_pass(state, Pass::group_by); }
void BM_ReadOnly(benchmark::State& state) { char_pass(state, Pass::read); }

void BM_NavBuildNumeric(benchmark::State& state) {
  run_pass(state, Pass::navigator, numeric_member(), {"N"}, true, kNumGroups);
}
void BM_MapGroupByNumeric(benchmark::State& state) {
  run_pass(state, Pass::group_by, numeric_member(), {"N"}, true, kNumGroups);
}
void BM_ReadOnlyNumeric(benchmark::State& state) {
  run_pass(state, Pass::read, numeric_member(), {"N"}, true, kNumGroups);
}

// Each pass reads 10^6 rows: one iteration a round.
#define PASSES               \
  ArgNames({"by", "groups"}) \
      ->Args({1, 1000})      \
      ->Args({2, 1000})      \
      ->Args({4, 1000})      \
      ->Args({2, 100000})    \
      ->Args({4, 100000})    \
      ->Iterations(1)        \
      ->Unit(benchmark::kMillisecond)

BENCHMARK(BM_NavBuild)->PASSES;
BENCHMARK(BM_MapGroupBy)->PASSES;
BENCHMARK(BM_ReadOnly)->PASSES;
BENCHMARK(BM_NavBuildNumeric)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapGroupByNumeric)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOnlyNumeric)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- Reading one group ---------------------------------------------------------

constexpr int64_t kGroupRows = 100;
constexpr int64_t kReadGroups = kRows / kGroupRows;
constexpr int kTextWidth = 8;

// G (character, 10^4 values), then the X variables PL, PL2 (numeric) and
// RESULTNAME (character, 8).
const std::string& groups_member() {
  static const std::string name = [] {
    qel::store::DataSetOptions options;
    options.replace = true;
    auto w = qel::store::DataSetWriter::create(library(), "READ", options);
    if (w.status != 0) std::abort();
    w.value->add_variable({"G", qel::store::VarType::character, kByWidth});
    w.value->add_variable({"PL", qel::store::VarType::numeric, 8});
    w.value->add_variable({"PL2", qel::store::VarType::numeric, 8});
    w.value->add_variable({"RESULTNAME", qel::store::VarType::character, kTextWidth});
    for (int64_t row = 0; row < kRows; ++row) {
      const std::string g = by_value(row / kGroupRows);
      const double pl = static_cast<double>(row) * 0.25;
      const std::string_view result = row % 2 ? "VALUE" : "DELTA";
      if (w.value->add_row({Cell(std::string_view(g)), Cell(pl), Cell(pl + 1), Cell(result)}) != 0)
        std::abort();
    }
    if (w.value->commit() != 0) std::abort();
    return std::string("READ");
  }();
  return name;
}

// A navigator over READ, built once, and kept open for the process.
zbynav* reading_navigator() {
  static zbynav* nav = [] {
    zbynav* n = nullptr;
    const name32 member = counted_name(groups_member());
    if (zbynavo(&n, kLibref, &member, 0, nullptr) != 0) return static_cast<zbynav*>(nullptr);
    const name32 g = counted_name("G"), pl = counted_name("PL"), pl2 = counted_name("PL2"),
                 result = counted_name("RESULTNAME");
    int32_t nby = 0;
    BYNAV_INFO* info = nullptr;
    bynav_group_index* index = nullptr;
    if (zbynavv(n, &g, 2, zbynav_by, 1, nullptr) != 0 ||
        zbynavv(n, &pl, 1, zbynav_x, 1, nullptr) != 0 ||
        zbynavv(n, &pl2, 1, zbynav_x, 1, nullptr) != 0 ||
        zbynavv(n, &result, 2, zbynav_x, 1, nullptr) != 0 || zbynavb(n, &nby, &info, &index) != 0 ||
        index->ngroups != kReadGroups) {
      zbynav_close(n);
      return static_cast<zbynav*>(nullptr);
    }
    return n;
  }();
  return nav;
}

// The group's rows through the navigator: its number of rows, or -1.
int64_t navigator_group(zbynav* nav, int64_t group, double** num, char** text) {
  int32_t nobs = 0, id = 0, length = 0;
  char* byline = nullptr;
  const int32_t moved = zbynav1(nav, 0, zbynav_act_set, static_cast<int32_t>(group - 1), &nobs, &id,
                                &byline, &length);
  if (moved != zbynav_done && moved != zbynav_first && moved != zbynav_last) return -1;
  if (zbynavq(nav, &nobs, &id, 2, num, 1, text) != 0 || id != group) return -1;
  return nobs;
}

// The same rows through SQLite into columns like the navigator's: the
// doubles (a NULL is the host's missing value), the text blank-padded.
struct SqliteGroups {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  std::vector<double> pl, pl2;
  std::vector<char> text;

  SqliteGroups() : pl(kGroupRows), pl2(kGroupRows), text(kGroupRows * kTextWidth) {
    const std::string file = (bench_library().directory() / "read.qel7bdat").string();
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK)
      return;
    // The settings the host's reader opens a member with, and one read
    // transaction held from open to close as it holds one.
    sqlite3_exec(db,
                 "PRAGMA query_only = 1; PRAGMA mmap_size = 268435456;"
                 " PRAGMA cache_size = -16384; BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v3(db,
                       "SELECT \"PL\", \"PL2\", \"RESULTNAME\" FROM obs"
                       " WHERE _obs_ BETWEEN ?1 AND ?2 ORDER BY _obs_",
                       -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  }
  ~SqliteGroups() {
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  static double number(sqlite3_stmt* st, int column) {
    return sqlite3_column_type(st, column) == SQLITE_NULL ? qel::host_special_missing('.')
                                                          : sqlite3_column_double(st, column);
  }
  int64_t read(int64_t group) {
    if (st == nullptr) return -1;
    sqlite3_reset(st);
    sqlite3_bind_int64(st, 1, (group - 1) * kGroupRows + 1);
    sqlite3_bind_int64(st, 2, group * kGroupRows);
    int64_t i = 0;
    while (sqlite3_step(st) == SQLITE_ROW && i < kGroupRows) {
      pl[static_cast<std::size_t>(i)] = number(st, 0);
      pl2[static_cast<std::size_t>(i)] = number(st, 1);
      const auto* t = static_cast<const char*>(sqlite3_column_blob(st, 2));
      const auto n = std::min(sqlite3_column_bytes(st, 2), kTextWidth);
      char* to = text.data() + i * kTextWidth;
      if (n > 0) std::memcpy(to, t, static_cast<std::size_t>(n));
      std::memset(to + n, ' ', static_cast<std::size_t>(kTextWidth - n));
      ++i;
    }
    return i;
  }
};

SqliteGroups& sqlite_groups() {
  groups_member();
  static SqliteGroups s;
  return s;
}

// Whether the navigator and SQLite read the same values of the group.
bool same_rows(int64_t group) {
  zbynav* nav = reading_navigator();
  double* num[2] = {};
  char* text[1] = {};
  if (nav == nullptr || navigator_group(nav, group, num, text) != kGroupRows) return false;
  SqliteGroups& s = sqlite_groups();
  if (s.read(group) != kGroupRows) return false;
  const auto n = static_cast<std::size_t>(kGroupRows);
  return std::equal(s.pl.begin(), s.pl.end(), num[0]) &&
         std::equal(s.pl2.begin(), s.pl2.end(), num[1]) &&
         std::memcmp(s.text.data(), text[0], n * kTextWidth) == 0;
}

int64_t group_of(benchmark::State& state) {
  return state.range(0) == 0 ? kReadGroups : state.range(0);
}

void BM_NavGroupRead(benchmark::State& state) {
  const int64_t group = group_of(state);
  if (!same_rows(group)) return state.SkipWithError("the navigator and SQLite differ");
  zbynav* nav = reading_navigator();
  double* num[2] = {};
  char* text[1] = {};
  for (auto _ : state) {
    if (navigator_group(nav, group, num, text) != kGroupRows)
      return state.SkipWithError("group not read");
    benchmark::DoNotOptimize(num[0]);
  }
  state.SetItemsProcessed(state.iterations() * kGroupRows);
}

void BM_SqliteGroupRead(benchmark::State& state) {
  const int64_t group = group_of(state);
  if (!same_rows(group)) return state.SkipWithError("the navigator and SQLite differ");
  SqliteGroups& s = sqlite_groups();
  for (auto _ : state) {
    if (s.read(group) != kGroupRows) return state.SkipWithError("group not read");
    benchmark::DoNotOptimize(s.pl.data());
  }
  state.SetItemsProcessed(state.iterations() * kGroupRows);
}

// Group 0 stands for the last one.
BENCHMARK(BM_NavGroupRead)
    ->ArgName("group")
    ->Arg(1)
    ->Arg(1000)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteGroupRead)
    ->ArgName("group")
    ->Arg(1)
    ->Arg(1000)
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
