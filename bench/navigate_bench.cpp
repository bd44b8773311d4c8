// One BYNEXT step of the navigation command (slot 6) on a plotted PLCURVE
// library of 10^6 rows, through the window-method driver and the real
// qelriskg module, beside the build of the same group's display lists alone.
// The library LIB holds PLCURVE (NAME $8 and RESULTNAME $16 the BY
// variables, 10^4 groups of 100 rows in key order; FACTOR1, PL, PLPCT,
// VALUE) and PROPERS (no cross classification, the currency). Written once
// per process and plotted once, on one object kept for the program.
//
//   BM_ByNext/group:G        one BYNEXT from group G (1 or 1,000) to G + 1;
//                            the display is put back on G with BYGROUP
//                            outside the timed region before each step.
//   BM_DisplayLists/group:G  rskg_build_display_data on the plot's context
//                            once the display has moved from G to G + 1:
//                            COORDS of the group's rows and the other lists
//                            of the display state, what the step rebuilds.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_list.h"
#include "bench/support/bench_library.h"
#include "bench/support/riskg_module.h"
#include "platform/store/dataset_writer.h"
#include "src/displays/riskg/display_data.h"
#include "tests/support/result_sets.h"

namespace {

using qel::platform::WindowObject;
using qel::store::VarType;

// 10^4 BY groups of 100 rows.
constexpr int64_t kGroups = 10000;
constexpr int64_t kGroupRows = 100;
constexpr int64_t kRows = kGroups * kGroupRows;

qel::bench::BenchLibrary& bench_library() {
  static qel::bench::BenchLibrary l("navigate-bench-", "LIB");
  return l;
}

// The BY values of group g (from 0): NAME one of 100 books, RESULTNAME one
// of 100 results, so that the groups in data order are in key order.
std::string book(int64_t g) {
  char text[16];
  std::snprintf(text, sizeof text, "B%03lld", static_cast<long long>(g / 100));
  return text;
}
std::string result(int64_t g) {
  char text[16];
  std::snprintf(text, sizeof text, "R%02lld", static_cast<long long>(g % 100));
  return text;
}

void write_plcurve(const qel::store::Library& lib) {
  qel::store::DataSetOptions options;
  options.replace = true;
  auto w = qel::store::DataSetWriter::create(lib, "PLCURVE", options);
  if (w.status != 0) std::abort();
  w.value->add_variable({"NAME", VarType::character, 8});
  w.value->add_variable({"RESULTNAME", VarType::character, 16});
  for (const char* x : {"FACTOR1", "PL", "PLPCT", "VALUE"})
    w.value->add_variable({x, VarType::numeric, 8});
  std::vector<qel::store::Cell> cells;
  std::string name, result_name;
  for (int64_t i = 0; i < kRows; ++i) {
    const int64_t g = i / kGroupRows;
    const int64_t r = i % kGroupRows;
    if (r == 0) name = book(g), result_name = result(g);
    const double pl = 1500.0 * static_cast<double>(r - 50) + static_cast<double>(g);
    cells.clear();
    cells.emplace_back(std::string_view(name));
    cells.emplace_back(std::string_view(result_name));
    cells.emplace_back(0.001 * static_cast<double>(r - 50));
    cells.emplace_back(pl);
    cells.emplace_back(pl / 1e5);
    cells.emplace_back(1e5 + pl);
    if (w.value->add_row(cells) != 0) std::abort();
  }
  if (w.value->commit() != 0) std::abort();
}

using Module = qel::bench::RiskgModule;
using qel::bench::context_of;

Module& riskg() {
  static Module m("NAVBENCH");
  return m;
}

// The library written and plotted on an object kept for the program; null
// when the plot failed (the reason in *failure).
WindowObject* plotted(std::string* failure) {
  static std::string problem;
  static std::unique_ptr<WindowObject> object = [] {
    const qel::store::Library& lib = bench_library().library();
    write_plcurve(lib);
    if (fixture::results::properties(lib, {}, "EUR") != 0) std::abort();
    Module& m = riskg();
    std::unique_ptr<WindowObject> o;
    if (!m.module->entry_ran()) {
      problem = m.module->problem;
      return o;
    }
    o = m.methods().make_object(41.0);
    std::string message;
    if (m.plain(*o, 0, "_init") != 0)
      problem = "init failed";
    else if (m.with_rc(*o, 3, "plot", {"LIB.PLCURVE", "Profit and loss"}, &message) != 0)
      problem = "plot: " + message;
    else if (const rskg_context* c = context_of(*o); c == nullptr || c->display_state != 1 ||
                                                     c->nby != 2 || c->groups == nullptr ||
                                                     c->groups->ngroups != kGroups)
      problem = "the plot left no curve display of 10^4 groups by NAME and RESULTNAME";
    if (!problem.empty()) o.reset();
    return o;
  }();
  *failure = problem;
  return object.get();
}

// The navigation command; its answer, or what went wrong.
std::string navigate(WindowObject& on, const char* command, int32_t a) {
  std::string message;
  const int32_t rc = riskg().with_rc(on, 6, "navigate", {command}, &message, {a, 0});
  return rc == 0 ? std::string()
                 : std::string(command) + " answered " + std::to_string(rc) + " " + message;
}

// BYGROUP's value of BY variable `position` (from 1).
std::string group_value(const rskg_context* c, int32_t position) {
  int32_t id = 0;
  const char* t = nullptr;
  int16_t length = 0;
  if (host_slist_get_list_at(c->bygroup, position, &id) != 0) return {};
  SLIST* entry = host_slist_from_id(id, riskg().lists);
  if (entry == nullptr ||
      host_slist_get_char(entry, "VALUE", 5, 1, 1, &t, &length, nullptr, 0) != 0 || t == nullptr)
    return {};
  std::string v(t, static_cast<std::size_t>(length));
  return v.substr(0, v.find_last_not_of(' ') + 1);
}

// Empty when the display shows group g (from 1) with COORDS of its rows.
std::string shows_group(const WindowObject& on, int64_t g) {
  const rskg_context* c = context_of(on);
  if (group_value(c, 1) != book(g - 1) || group_value(c, 2) != result(g - 1))
    return "the display is not on group " + std::to_string(g) + " but on " + group_value(c, 1) +
           " " + group_value(c, 2);
  if (c->coords == nullptr || c->coords->count != kGroupRows) return "COORDS lacks the rows";
  return {};
}

void BM_ByNext(benchmark::State& state) {
  const auto g = static_cast<int32_t>(state.range(0));
  std::string failure;
  WindowObject* on = plotted(&failure);
  if (on == nullptr) return state.SkipWithError(failure.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    failure = navigate(*on, "BYGROUP", g);
    state.ResumeTiming();
    if (failure.empty()) failure = navigate(*on, "BYNEXT", 0);
    if (!failure.empty()) break;
  }
  if (failure.empty()) failure = shows_group(*on, g + 1);
  if (!failure.empty()) return state.SkipWithError(failure.c_str());
  state.SetItemsProcessed(state.iterations() * kGroupRows);
}

void BM_DisplayLists(benchmark::State& state) {
  const auto g = static_cast<int32_t>(state.range(0));
  std::string failure;
  WindowObject* on = plotted(&failure);
  if (on == nullptr) return state.SkipWithError(failure.c_str());
  failure = navigate(*on, "BYGROUP", g);
  if (failure.empty()) failure = navigate(*on, "BYNEXT", 0);
  rskg_context* c = context_of(*on);
  char text[256];
  counted_str result{sizeof text, 0, text};
  for (auto _ : state) {
    if (!failure.empty()) break;
    if (rskg_build_display_data(riskg().lists, c, &result) != 0)
      failure = "the display lists: " + std::string(text, static_cast<std::size_t>(result.length));
  }
  if (failure.empty()) failure = shows_group(*on, g + 1);
  if (!failure.empty()) return state.SkipWithError(failure.c_str());
  state.SetItemsProcessed(state.iterations() * kGroupRows);
}

BENCHMARK(BM_ByNext)->ArgName("group")->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DisplayLists)->ArgName("group")->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
