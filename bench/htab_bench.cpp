// Insert and find cost of the hash table against std::unordered_map on 10^3 to
// 10^6 distinct text keys. The tables are made as the connection tables make
// theirs: case-blind (htab_new_str_nocase) with the element count as expected
// elements, so a full table has chains of about 20 nodes; a case-sensitive
// htab_new with the same sizing is measured alongside. Memory comes from a
// host pool of a platform Host. Fixed key set (seeded), same keys for all.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "src/runtime/htab.h"
#include "src/runtime/module_entry.h"

namespace {

using qel::platform::AssembledHost;

// Distinct keys of 8 to 24 characters, mixed case, digits and separators.
const std::vector<std::string>& keys(size_t n) {
  static std::vector<std::string> all;
  if (all.size() < n) {
    std::mt19937_64 rng(0x5eed);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.";
    all.clear();
    all.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      std::string k = std::to_string(i) + "_";  // distinct whatever the case
      const size_t len = 8 + rng() % 17;
      while (k.size() < len) k.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
      all.push_back(std::move(k));
    }
  }
  return all;
}

struct HostFixture {
  HostFixture() {
    mcn_store_module_state(host.object(), nullptr);
    pool = host.pools().create("HTABBENCH", nullptr);
  }
  ~HostFixture() {
    pool->destroy(pool);
    mcn_store_module_state(nullptr, nullptr);
  }
  AssembledHost host;
  host_pool* pool = nullptr;
};

htab* make_table(host_pool* pool, int32_t n, bool nocase) {
  if (nocase) return htab_new_str_nocase(pool, n, 0);
  const htab_params params{pool, 0, n / 20, n, nullptr, nullptr, 0};
  return htab_new(&params);
}

template <bool Nocase>
void BM_HtabInsert(benchmark::State& state) {
  HostFixture fx;
  const auto n = static_cast<int32_t>(state.range(0));
  const auto& k = keys(static_cast<size_t>(n));
  for (auto _ : state) {
    htab* t = make_table(fx.pool, n, Nocase);
    for (int32_t i = 0; i < n; ++i) htab_insert(t, k[i].c_str(), const_cast<char*>(k[i].c_str()));
    benchmark::DoNotOptimize(htab_count(t));
    state.PauseTiming();
    htab_free(t);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

template <bool Nocase>
void BM_HtabFind(benchmark::State& state) {
  HostFixture fx;
  const auto n = static_cast<int32_t>(state.range(0));
  const auto& k = keys(static_cast<size_t>(n));
  htab* t = make_table(fx.pool, n, Nocase);
  for (int32_t i = 0; i < n; ++i) htab_insert(t, k[i].c_str(), const_cast<char*>(k[i].c_str()));
  std::vector<const char*> order;
  for (int32_t i = 0; i < n; ++i) order.push_back(k[(static_cast<size_t>(i) * 7919) % n].c_str());
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(htab_find(t, order[at]));
    if (++at == order.size()) at = 0;
  }
  state.SetItemsProcessed(state.iterations());
  // How the keys spread: a lookup walks about half a chain.
  state.counters["buckets"] = t->bucket_count;
  state.counters["empty"] = t->empty_buckets;
  state.counters["max_depth"] = t->max_depth;
  htab_free(t);
}

void BM_UnorderedMapInsert(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto& k = keys(n);
  for (auto _ : state) {
    std::unordered_map<std::string, void*> m;
    for (size_t i = 0; i < n; ++i) m.emplace(k[i], const_cast<char*>(k[i].c_str()));
    benchmark::DoNotOptimize(m.size());
    state.PauseTiming();
    m = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_UnorderedMapFind(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto& k = keys(n);
  std::unordered_map<std::string, void*> m;
  for (size_t i = 0; i < n; ++i) m.emplace(k[i], const_cast<char*>(k[i].c_str()));
  std::vector<const std::string*> order;
  for (size_t i = 0; i < n; ++i) order.push_back(&k[(i * 7919) % n]);
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.find(*order[at]));
    if (++at == order.size()) at = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

#define SIZES RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond)

BENCHMARK(BM_HtabInsert<true>)->Name("htab_nocase/insert")->SIZES;
BENCHMARK(BM_HtabInsert<false>)->Name("htab_case/insert")->SIZES;
BENCHMARK(BM_UnorderedMapInsert)->Name("unordered_map/insert")->SIZES;
BENCHMARK(BM_HtabFind<true>)->Name("htab_nocase/find")->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_HtabFind<false>)->Name("htab_case/find")->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_UnorderedMapFind)
    ->Name("unordered_map/find")
    ->RangeMultiplier(10)
    ->Range(1000, 1000000);

}  // namespace

BENCHMARK_MAIN();
