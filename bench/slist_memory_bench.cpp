// Host lists: what a long list of named numbers costs in memory, items and
// name index together, beside the two plain containers a caller might have
// used instead. The bytes are glibc's count of bytes in use (mallinfo2)
// after building the list less before it, per item; the time is the build.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bench/support/bench_host.h"
#include "platform/host/lists/host_lists.h"
#include "src/runtime/host_services.h"

namespace {

using qel::bench::bench_host;

constexpr int item_count = 100000;

std::size_t bytes_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

const std::vector<std::string>& names() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (int i = 0; i < item_count; ++i) out.push_back("V" + std::to_string(i));
    return out;
  }();
  return all;
}

void report(benchmark::State& state, std::size_t total_bytes, int64_t rounds) {
  state.counters["bytes_per_item"] = benchmark::Counter(
      static_cast<double>(total_bytes) / static_cast<double>(rounds * item_count));
}

// "V0".."V99999" as N items, then one look-up by name so that the list has
// its name index.
void BM_HostListBytesPerItem(benchmark::State& state) {
  bench_host();
  const std::vector<std::string>& all = names();
  std::size_t total = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    const std::size_t before = bytes_in_use();
    SLIST* list = nullptr;
    host_slist_create(&list, nullptr, 84);
    for (int i = 0; i < item_count; ++i) {
      const std::string& name = all[static_cast<std::size_t>(i)];
      host_slist_insert_num(list, i, -1, name.data(), static_cast<int32_t>(name.size()));
    }
    double v = 0;
    if (host_slist_get_num(list, "v5", 2, 1, 1, &v, 0) != 0 || v != 5)
      state.SkipWithError("look-up by name failed");
    total += bytes_in_use() - before;
    ++rounds;
    state.PauseTiming();
    host_slist_delete(list, 0, nullptr);
    state.ResumeTiming();
  }
  report(state, total, rounds);
}
BENCHMARK(BM_HostListBytesPerItem)->Unit(benchmark::kMillisecond);

void BM_UnorderedMapBytesPerItem(benchmark::State& state) {
  const std::vector<std::string>& all = names();
  std::size_t total = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    const std::size_t before = bytes_in_use();
    auto map = std::make_unique<std::unordered_map<std::string, double>>();
    for (int i = 0; i < item_count; ++i) map->emplace(all[static_cast<std::size_t>(i)], i);
    benchmark::DoNotOptimize(map->find("V5"));
    total += bytes_in_use() - before;
    ++rounds;
    state.PauseTiming();
    map.reset();
    state.ResumeTiming();
  }
  report(state, total, rounds);
}
BENCHMARK(BM_UnorderedMapBytesPerItem)->Unit(benchmark::kMillisecond);

void BM_VectorOfPairsBytesPerItem(benchmark::State& state) {
  const std::vector<std::string>& all = names();
  std::size_t total = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    const std::size_t before = bytes_in_use();
    auto items = std::make_unique<std::vector<std::pair<std::string, double>>>();
    for (int i = 0; i < item_count; ++i) items->emplace_back(all[static_cast<std::size_t>(i)], i);
    benchmark::DoNotOptimize(items->data());
    total += bytes_in_use() - before;
    ++rounds;
    state.PauseTiming();
    items.reset();
    state.ResumeTiming();
  }
  report(state, total, rounds);
}
BENCHMARK(BM_VectorOfPairsBytesPerItem)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
