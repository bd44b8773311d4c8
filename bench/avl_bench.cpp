// Insert and find cost of the AVL tree (ztrebld, ztre_find) against std::set
// on 10^3 to 10^6 distinct keys of 16 bytes compared as bytes, the way the BY
// navigator keys its group records; the in-order walk (ZTREORD) beside
// iterating the set is reported alongside. The tree's nodes come from one
// array made inside the timed loop (the navigator cuts its records from
// blocks), the set makes a node per key as it does; both are freed outside
// the timing. Fixed key set (seeded), same keys and look-up order for both.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "abi/avl_tree.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "src/runtime/module_entry.h"

namespace {

using qel::platform::AssembledHost;

using key16 = std::array<unsigned char, 16>;

struct key_less {
  bool operator()(const key16& a, const key16& b) const {
    return std::memcmp(a.data(), b.data(), a.size()) < 0;
  }
};

struct node {
  ztre_node tree;
  int32_t id;
  key16 key;
};
constexpr int32_t key_offset = offsetof(node, key);
constexpr int32_t key_length = sizeof(key16);

// Distinct keys: random bytes with the index in the last four, so no two
// are equal and most compares end in the first bytes.
const std::vector<key16>& keys(size_t n) {
  static std::vector<key16> all;
  if (all.size() < n) {
    std::mt19937_64 rng(0xa1b2);
    all.resize(n);
    for (size_t i = 0; i < n; ++i) {
      for (size_t b = 0; b < 12; ++b) all[i][b] = static_cast<unsigned char>(rng());
      for (size_t b = 0; b < 4; ++b) all[i][12 + b] = static_cast<unsigned char>(i >> (8 * b));
    }
  }
  return all;
}

// A look-up order that visits every key once, scattered.
std::vector<size_t> scattered(size_t n) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = (i * 7919) % n;
  return order;
}

struct HostFixture {
  HostFixture() { mcn_store_module_state(host.object(), nullptr); }
  ~HostFixture() { mcn_store_module_state(nullptr, nullptr); }
  AssembledHost host;
};

ztre_node* build(node* nodes, const std::vector<key16>& k, size_t n) {
  ztre_node* root = nullptr;
  for (size_t i = 0; i < n; ++i) {
    nodes[i].key = k[i];
    ztrebld(&root, &nodes[i].tree, key_length, key_offset, nullptr);
  }
  return root;
}

void BM_AvlInsert(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto& k = keys(n);
  for (auto _ : state) {
    std::unique_ptr<node[]> nodes(new node[n]);
    ztre_node* root = build(nodes.get(), k, n);
    benchmark::DoNotOptimize(root);
    state.PauseTiming();
    nodes.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_SetInsert(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto& k = keys(n);
  for (auto _ : state) {
    std::set<key16, key_less> s;
    for (size_t i = 0; i < n; ++i) s.insert(k[i]);
    benchmark::DoNotOptimize(s.size());
    state.PauseTiming();
    s = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_AvlFind(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto& k = keys(n);
  std::unique_ptr<node[]> nodes(new node[n]);
  ztre_node* root = build(nodes.get(), k, n);
  std::vector<node> probes(n);
  for (size_t i = 0; i < n; ++i) probes[i].key = k[i];
  const std::vector<size_t> order = scattered(n);
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        ztre_find(&root, &probes[order[at]].tree, key_length, key_offset, nullptr));
    if (++at == n) at = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SetFind(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto& k = keys(n);
  std::set<key16, key_less> s(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(n));
  const std::vector<size_t> order = scattered(n);
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.find(k[order[at]]));
    if (++at == n) at = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_AvlWalk(benchmark::State& state) {
  HostFixture fx;  // the walk block comes from the host allocator
  const auto n = static_cast<size_t>(state.range(0));
  std::unique_ptr<node[]> nodes(new node[n]);
  ztre_node* root = build(nodes.get(), keys(n), n);
  for (auto _ : state) {
    size_t count = 0;
    while (ZTREORD(root) != nullptr) ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

void BM_SetWalk(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  const auto& k = keys(n);
  std::set<key16, key_less> s(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(n));
  for (auto _ : state) {
    size_t count = 0;
    for (const key16& key : s) {
      benchmark::DoNotOptimize(&key);
      ++count;
    }
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

#define SIZES RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMicrosecond)

BENCHMARK(BM_AvlInsert)->SIZES;
BENCHMARK(BM_SetInsert)->SIZES;
BENCHMARK(BM_AvlFind)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_SetFind)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_AvlWalk)->SIZES;
BENCHMARK(BM_SetWalk)->SIZES;

}  // namespace

BENCHMARK_MAIN();
