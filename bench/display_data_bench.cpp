// The display-data builders of the result display over one BY group of a
// data set in a library of the store, written once per process, each beside
// the navigator's own read of the same rows, the floor the builder stands on:
//
//   BM_CurveData/N      rskg_curve_data (display state 1) over one group of N
//                       rows (10^3 to 10^5) of FACTOR1 and PL, FACTOR1
//                       present in every row so that each row is plotted:
//                       COORDS emptied, the two columns read, the axis scale
//                       found (the scale passed in is 0, as on a first draw)
//                       and one row sublist written per row;
//   BM_NavigatorRead/N  the zbynavq call the builder makes (the group's two
//                       numeric columns, no character one), alone.
//
//   BM_SurfaceData           rskg_surface_data (display state 2) over a
//                            300 x 300 surface in one group of 90,000 rows
//                            (FACTOR1 constant over each run of 300 rows,
//                            FACTOR2 varying, PL present);
//   BM_SurfaceNavigatorRead  its zbynavq call (three numeric columns) alone.
//
// The navigators are opened, built and placed on the group once, outside the
// timed loops. A builder's call also frees the rows of the call before, as a
// redraw does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "abi/host_list.h"
#include "abi/host_services.h"
#include "bench/support/bench_host.h"
#include "bench/support/bench_library.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/lists/host_lists.h"
#include "platform/store/dataset_writer.h"
#include "src/displays/riskg/display_data.h"
#include "src/displays/riskg/zbynav.h"

namespace {

namespace fs = std::filesystem;
using qel::store::Cell;

constexpr char kLibref[] = "DDB     ";
constexpr int32_t kListKind = 84;

// The library of this program's data sets.
qel::bench::BenchLibrary& bench_library() {
  static qel::bench::BenchLibrary l("display-data-bench-", "DDB");
  return l;
}
const qel::store::Library& library() { return bench_library().library(); }

using qel::bench::counted_name;

// The list context the builders write in, with its name cache.
slist_ctx* list_context() {
  static slist_ctx* ctx =
      qel::bench::bench_host().host.part<qel::platform::HostLists>().new_context("DDBENCH");
  return ctx;
}

// The PL of row i: signed, in the thousands, so the axis scale is 1000.
double pl_of(int64_t i) { return static_cast<double>(i % 997 - 498) * 12.5; }

// A member of one BY group (G, one value) and the numeric X variables; each
// row's values from `row`.
template <typename Row>
void write_member(const std::string& name, const std::vector<std::string>& xs, int64_t rows,
                  Row row) {
  qel::store::DataSetOptions options;
  options.replace = true;
  auto w = qel::store::DataSetWriter::create(library(), name, options);
  if (w.status != 0) std::abort();
  w.value->add_variable({"G", qel::store::VarType::character, 8});
  for (const std::string& x : xs) w.value->add_variable({x, qel::store::VarType::numeric, 8});
  std::vector<Cell> cells;
  for (int64_t i = 0; i < rows; ++i) {
    cells.assign(1, Cell("ALL"));
    row(i, cells);
    if (w.value->add_row(cells) != 0) std::abort();
  }
  if (w.value->commit() != 0) std::abort();
}

// A navigator over a member with BY variable G and the X variables in order,
// placed on its one group, and the variable list naming the X variables in
// lower case as the plot method does; both kept for the process.
struct Group {
  zbynav* nav = nullptr;
  SLIST* variables = nullptr;
  int32_t count = 0;
};

Group open_group(const std::string& member, const std::vector<std::string>& xs) {
  Group g;
  slist_ctx* ctx = list_context();
  const name32 m = counted_name(member);
  if (zbynavo(&g.nav, kLibref, &m, 0, nullptr) != 0) std::abort();
  const name32 by = counted_name("G");
  if (zbynavv(g.nav, &by, 3, zbynav_by, 1, nullptr) != 0) std::abort();
  if (host_slist_create(&g.variables, ctx, kListKind) == 0) std::abort();
  for (const std::string& x : xs) {
    const name32 n = counted_name(x);
    if (zbynavv(g.nav, &n, 3, zbynav_x, 1, nullptr) != 0) std::abort();
    SLIST* entry = nullptr;
    if (host_slist_create(&entry, ctx, kListKind) == 0) std::abort();
    std::string lower = x;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (host_slist_insert_list(g.variables, entry->id, -1, lower.data(),
                               static_cast<int32_t>(lower.size())) != 0)
      std::abort();
  }
  int32_t nby = 0;
  BYNAV_INFO* info = nullptr;
  bynav_group_index* index = nullptr;
  if (zbynavb(g.nav, &nby, &info, &index) != 0 || index->ngroups != 1) std::abort();
  int32_t nobs = 0, id = 0, length = 0;
  char* line = nullptr;
  const int32_t moved = zbynav1(g.nav, 0, zbynav_act_set, 0, &nobs, &id, &line, &length);
  if (moved != zbynav_done && moved != zbynav_first && moved != zbynav_last) std::abort();
  g.count = static_cast<int32_t>(xs.size());
  return g;
}

// One group of n rows of FACTOR1 and PL.
const Group& curve_group(int64_t n) {
  static std::map<int64_t, Group> made;
  auto it = made.find(n);
  if (it != made.end()) return it->second;
  const std::string member = "CURVE" + std::to_string(n);
  write_member(member, {"FACTOR1", "PL"}, n, [](int64_t i, std::vector<Cell>& cells) {
    cells.emplace_back(1.0 + static_cast<double>(i) * 0.001);
    cells.emplace_back(pl_of(i));
  });
  return made.emplace(n, open_group(member, {"FACTOR1", "PL"})).first->second;
}

constexpr int64_t kSide = 300;
constexpr int64_t kSurfaceRows = kSide * kSide;

// One group of a 300 x 300 surface: FACTOR1 constant over each run of 300
// rows, FACTOR2 varying within it.
const Group& surface_group() {
  static const Group g = [] {
    write_member("SURFACE", {"FACTOR1", "FACTOR2", "PL"}, kSurfaceRows,
                 [](int64_t i, std::vector<Cell>& cells) {
                   cells.emplace_back(100.0 + static_cast<double>(i / kSide));
                   cells.emplace_back(0.5 * static_cast<double>(i % kSide));
                   cells.emplace_back(pl_of(i));
                 });
    return open_group("SURFACE", {"FACTOR1", "FACTOR2", "PL"});
  }();
  return g;
}

SLIST* coords_list() {
  static SLIST* coords = [] {
    SLIST* c = nullptr;
    if (host_slist_create(&c, list_context(), kListKind) == 0) std::abort();
    return c;
  }();
  return coords;
}

// Whether COORDS row `number` holds the values of data row `r`, PL scaled
// by the builder's factor 1/1000, and nothing else.
bool row_holds(SLIST* coords, int32_t number, const std::vector<std::string>& names,
               const std::vector<double>& values) {
  int32_t id = 0;
  if (host_slist_get_list_at(coords, number, &id) != 0 || id == 0) return false;
  SLIST* row = host_slist_from_id(id, list_context());
  if (row == nullptr || row->count != static_cast<int32_t>(names.size()) + 1) return false;
  for (std::size_t k = 0; k <= names.size(); ++k) {
    const std::string name = k < names.size() ? names[k] : "SCALED";
    const double want = k < names.size() ? values[k] : values.back() * (1.0 / 1000);
    double got = 0;
    if (host_slist_get_num(row, name.data(), static_cast<int32_t>(name.size()), 1, 1, &got, 0) !=
            0 ||
        got != want)
      return false;
  }
  return true;
}

void BM_CurveData(benchmark::State& state) {
  const int64_t n = state.range(0);
  const Group& g = curve_group(n);
  SLIST* coords = coords_list();
  slist_ctx* ctx = list_context();
  const auto last = static_cast<int32_t>(n);
  const double f = 1.0 + static_cast<double>(n - 1) * 0.001;
  for (auto _ : state) {
    double scale = 0;
    if (rskg_curve_data(ctx, g.nav, g.variables, coords, &scale) != 0 || coords->count != n ||
        scale != 1000)
      return state.SkipWithError("wrong COORDS");
    state.PauseTiming();
    const bool right = row_holds(coords, last, {"FACTOR1", "PL"}, {f, pl_of(n - 1)});
    state.ResumeTiming();
    if (!right) return state.SkipWithError("wrong last row");
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}

// The builder's read: the group's numeric columns, in the variable list's
// order, and no character one.
int32_t navigator_read(const Group& g, std::vector<double*>& columns) {
  int32_t nobs = 0, id = 0;
  if (zbynavq(g.nav, &nobs, &id, g.count, columns.data(), 0, nullptr) != 0) return -1;
  return nobs;
}

void BM_NavigatorRead(benchmark::State& state) {
  const int64_t n = state.range(0);
  const Group& g = curve_group(n);
  std::vector<double*> columns(static_cast<std::size_t>(g.count));
  for (auto _ : state) {
    if (navigator_read(g, columns) != n || columns[1][n - 1] != pl_of(n - 1))
      return state.SkipWithError("wrong rows");
    benchmark::DoNotOptimize(columns[0]);
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetComplexityN(n);
}

BENCHMARK(BM_CurveData)
    ->ArgName("rows")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NavigatorRead)
    ->ArgName("rows")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

void BM_SurfaceData(benchmark::State& state) {
  const Group& g = surface_group();
  SLIST* coords = coords_list();
  slist_ctx* ctx = list_context();
  const auto last = static_cast<int32_t>(kSurfaceRows);
  const std::vector<double> last_values = {100.0 + (kSide - 1), 0.5 * (kSide - 1),
                                           pl_of(kSurfaceRows - 1)};
  for (auto _ : state) {
    double scale = 0;
    int32_t nx = 0, nz = 0;
    if (rskg_surface_data(ctx, g.nav, g.variables, coords, &nx, &nz, &scale) != 0 ||
        coords->count != kSurfaceRows || nx != kSide || nz != kSide || scale != 1000)
      return state.SkipWithError("wrong COORDS");
    state.PauseTiming();
    const bool right = row_holds(coords, last, {"FACTOR1", "FACTOR2", "PL"}, last_values);
    state.ResumeTiming();
    if (!right) return state.SkipWithError("wrong last row");
  }
  state.SetItemsProcessed(state.iterations() * kSurfaceRows);
}

void BM_SurfaceNavigatorRead(benchmark::State& state) {
  const Group& g = surface_group();
  std::vector<double*> columns(static_cast<std::size_t>(g.count));
  for (auto _ : state) {
    if (navigator_read(g, columns) != kSurfaceRows ||
        columns[2][kSurfaceRows - 1] != pl_of(kSurfaceRows - 1))
      return state.SkipWithError("wrong rows");
    benchmark::DoNotOptimize(columns[0]);
  }
  state.SetItemsProcessed(state.iterations() * kSurfaceRows);
}

BENCHMARK(BM_SurfaceData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SurfaceNavigatorRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
