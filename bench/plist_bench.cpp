// Property lists: pool memory per empty list and per small sublist (the figure
// a reply with many sublists multiplies), and the cost of adding and finding
// named items, beside std::vector + std::unordered_map.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/bench_host.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/plist.h"

namespace {

using qel::bench::bench_host;

// Pool bytes held by `lists` lists, each made by `make`, divided by the count.
template <class Make>
void pool_bytes_per_list(benchmark::State& state, Make make) {
  auto& h = bench_host();
  const int lists = 1000;
  for (auto _ : state) {
    host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "BENCH");
    // Read after the pool exists but before the root list is made, so the difference below leaves
    // out what creating the pool took and includes the root: a root of 200 bytes would add 200 /
    // 1000 = 0.2 to the figure per list.
    const uint64_t before = h.host.pools().live_bytes();
    plist* root = plist_new(pool);
    for (int i = 0; i < lists; ++i) make(root, pool);
    state.counters["bytes_per_list"] =
        static_cast<double>(h.host.pools().live_bytes() - before) / lists;
    // No earlier count is subtracted here, so every block live in the pool counts, the root's
    // included. Both counters must be read before the pool is destroyed, and each iteration
    // overwrites them.
    state.counters["blocks_per_list"] =
        static_cast<double>(h.host.pools().pools().find("BENCH")->second->live_blocks()) / lists;
    pool->destroy(pool);
  }
}

void BM_EmptyPlistBytes(benchmark::State& state) {
  pool_bytes_per_list(state, [](plist*, host_pool* pool) { benchmark::DoNotOptimize(plist_new(pool)); });
}
// The result is the counters, not the time, so a few fixed rounds are enough.
BENCHMARK(BM_EmptyPlistBytes)->Iterations(3);

// A sublist holding one named number, as a reply row.
void BM_SublistWithOneItemBytes(benchmark::State& state) {
  pool_bytes_per_list(state, [](plist* root, host_pool* pool) {
    plist* sub = plist_new(pool);
    plist_add_num(sub, "value", 1.0);
    // Every sublist goes under the same name into the one root, so what the root itself takes up
    // to hold them is part of the figure.
    plist_add_list(root, "row", sub);
  });
}
BENCHMARK(BM_SublistWithOneItemBytes)->Iterations(3);

std::vector<std::string> make_names(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back("name" + std::to_string(i));
  return names;
}

void BM_PlistAddAndFind(benchmark::State& state) {
  bench_host();
  const auto names = make_names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // Making and destroying the pool falls inside the timed loop, so each round starts with an
    // empty list and pays for both.
    host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "BENCH");
    plist* list = plist_new(pool);
    for (std::size_t i = 0; i < names.size(); ++i) plist_add_num(list, names[i].c_str(), double(i));
    for (const auto& name : names) benchmark::DoNotOptimize(plist_find(list, name.c_str()));
    pool->destroy(pool);
  }
  // One item is one name added and then found.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlistAddAndFind)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

void BM_VectorMapAddAndFind(benchmark::State& state) {
  const auto names = make_names(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::pair<std::string_view, double>> items;
    // The keys are views into names, which outlives the loop; no text is copied on this side.
    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t i = 0; i < names.size(); ++i) {
      items.emplace_back(names[i], double(i));
      index[names[i]] = i;
    }
    for (const auto& name : names) benchmark::DoNotOptimize(index.find(name));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VectorMapAddAndFind)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
