// A whole call of the matrix routine that inverts a matrix of named rows, at
// n = 100, through the real loader and host, beside its two halves: the
// factorisation and inverse alone on the packed matrix, and the host-list
// traffic alone (n² named reads and n² named writes, the plain way of reading
// and writing the rows). Where the time of a call goes is the difference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/loader.h"
#include "platform/host/modules/routines.h"
#include "src/routines/mated/bk_factor.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "tests/support/packed_matrix.h"

namespace {

using qel::platform::AssembledHost;
using qel::platform::HostLists;
using qel::platform::HostRoutines;
using qel::platform::ModuleLoader;
using qel::platform::RoutineCall;
using qel::platform::SlistValue;

constexpr int n = 100;

// A positive definite matrix that stays well conditioned under inversion.
const qel::test::Dense& elements() {
  static const qel::test::Dense a = qel::test::well_conditioned(n);
  return a;
}
double element(int i, int j) { return elements()[i][j]; }

std::vector<std::string> variable_names() {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("V" + std::to_string(i));
  return names;
}

struct Fixture {
  AssembledHost host;
  ModuleLoader loader{host, QEL_MODULE_DIR};
  const qel::platform::LoadedModule* module = nullptr;
  std::vector<std::string> names = variable_names();
  SLIST* matrix = nullptr;

  Fixture() {
    mcn_store_module_state(host.object(), nullptr);
    module = &loader.load("qelmated");
    HostLists& lists = host.part<HostLists>();
    slist_ctx* ctx = host.part<HostRoutines>().context();
    matrix = lists.create(ctx, 84);
    for (int i = 0; i < n; ++i) {
      SLIST* row = lists.create(ctx, 84);
      for (int j = 0; j < n; ++j) {
        SlistValue v;
        v.num = element(i, j);
        lists.insert(row, -1, names[j].data(), static_cast<int32_t>(names[j].size()), 'N', v);
      }
      SlistValue sub;
      sub.whole = row->id;
      lists.insert(matrix, -1, names[i].data(), static_cast<int32_t>(names[i].size()), 'L', sub);
    }
  }
};

void BM_RoutineCall(benchmark::State& state) {
  Fixture f;
  if (!f.module->entry_ran()) {
    state.SkipWithError(f.module->problem.c_str());
    return;
  }
  for (auto _ : state) {
    RoutineCall call;
    call.add_list(f.matrix);
    call.add_missing_number();
    call.add_missing_list_id();
    call.add_result();
    auto rc = f.host.part<HostRoutines>().call(f.module, 1, call);
    benchmark::DoNotOptimize(rc);
    if (call.number(4) != 0) state.SkipWithError("the routine failed");
  }
}
BENCHMARK(BM_RoutineCall)->Unit(benchmark::kMicrosecond);

void BM_FactorAndInverse(benchmark::State& state) {
  const std::vector<double> input = qel::test::packed_of(elements());
  std::vector<double> a(input.size()), work(n);
  std::vector<int32_t> pivots(n);
  for (auto _ : state) {
    a = input;
    bk_result r{};
    benchmark::DoNotOptimize(bk_factor(n, 1e-12, &r, a.data(), pivots.data()));
    bk_inverse(n, a.data(), pivots.data(), work.data());
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_FactorAndInverse)->Unit(benchmark::kMicrosecond);

// What the routine does with host lists: find each row by name, read every
// element by name, then find each row again and set every element by name.
void BM_HostListTraffic(benchmark::State& state) {
  Fixture f;
  slist_ctx* ctx = f.host.part<HostRoutines>().context();
  for (auto _ : state) {
    double sum = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < n; ++i) {
        int32_t id = 0;
        host_slist_get_list(f.matrix, f.names[i].data(), static_cast<int32_t>(f.names[i].size()), 1,
                            1, &id, 0);
        SLIST* row = host_slist_from_id(id, ctx);
        for (int j = 0; j < n; ++j) {
          const int32_t len = static_cast<int32_t>(f.names[j].size());
          if (pass == 0) {
            double v = 0;
            host_slist_get_num(row, f.names[j].data(), len, 1, 1, &v, 0);
            sum += v;
          } else {
            host_slist_set_num(row, element(i, j), f.names[j].data(), len, 1, 1);
          }
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_HostListTraffic)->Unit(benchmark::kMicrosecond);

// The write half on its own, as the routine can do it: every element of every
// row set by name, or set at the position of its item (found here by the
// fixture's layout, where the routine learns it while reading the row).
void write_rows(benchmark::State& state, bool at_position) {
  Fixture f;
  slist_ctx* ctx = f.host.part<HostRoutines>().context();
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      int32_t id = 0;
      host_slist_get_list(f.matrix, f.names[i].data(), static_cast<int32_t>(f.names[i].size()), 1,
                          1, &id, 0);
      SLIST* row = host_slist_from_id(id, ctx);
      for (int j = 0; j < n; ++j) {
        if (at_position)
          host_slist_set_num_at(row, j + 1, element(i, j), 1);
        else
          host_slist_set_num(row, element(i, j), f.names[j].data(),
                             static_cast<int32_t>(f.names[j].size()), 1, 1);
      }
    }
  }
}
void BM_WriteByName(benchmark::State& state) { write_rows(state, false); }
void BM_WriteAtPosition(benchmark::State& state) { write_rows(state, true); }
BENCHMARK(BM_WriteByName)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteAtPosition)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
