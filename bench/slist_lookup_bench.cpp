// Host lists: look-ups by name (occurrence 1 from position 1), as the matrix
// routines make n * n of them per read and per write of a matrix, beside
// std::unordered_map with the same keys; and the whole read pattern of an
// n x n matrix held as a list of named rows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/bench_host.h"
#include "platform/host/lists/host_lists.h"
#include "src/runtime/host_services.h"

namespace {

using qel::bench::bench_host;

// Variable names as a data set would have them, stored in upper case.
std::vector<std::string> variable_names(int n) {
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "RISK_FACTOR_%05d", i);
    names.emplace_back(name);
  }
  return names;
}

// The same names as callers write them: in lower case.
std::vector<std::string> lower(std::vector<std::string> names) {
  for (std::string& s : names)
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return names;
}

SLIST* numeric_list(const std::vector<std::string>& names) {
  SLIST* list = nullptr;
  host_slist_create(&list, nullptr, 84);
  for (std::size_t i = 0; i < names.size(); ++i)
    host_slist_insert_num(list, static_cast<double>(i), -1, names[i].c_str(),
                          static_cast<int32_t>(names[i].size()));
  return list;
}

// host_slist_get_num through the service stub, cycling over every name.
void BM_HostListGetNum(benchmark::State& state) {
  bench_host();
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::string> names = variable_names(n);
  const std::vector<std::string> wanted = lower(names);
  SLIST* list = numeric_list(names);
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& name = wanted[next];
    double v = 0;
    host_slist_get_num(list, name.c_str(), static_cast<int32_t>(name.size()), 1, 1, &v, 0);
    benchmark::DoNotOptimize(v);
    if (++next == wanted.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  host_slist_delete(list, 0, nullptr);
}
BENCHMARK(BM_HostListGetNum)->Arg(4)->Arg(16)->Arg(100)->Arg(1000)->Arg(10000);

// host_slist_set_num on existing items, as the write-back of a matrix does.
void BM_HostListSetNum(benchmark::State& state) {
  bench_host();
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::string> names = variable_names(n);
  const std::vector<std::string> wanted = lower(names);
  SLIST* list = numeric_list(names);
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& name = wanted[next];
    benchmark::DoNotOptimize(
        host_slist_set_num(list, 1.5, name.c_str(), static_cast<int32_t>(name.size()), 1, 1));
    if (++next == wanted.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
  host_slist_delete(list, 0, nullptr);
}
BENCHMARK(BM_HostListSetNum)->Arg(4)->Arg(16)->Arg(100)->Arg(1000)->Arg(10000);

// The outside comparison: a hash map from the (already folded) name.
void BM_UnorderedMapFind(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::string> names = variable_names(n);
  std::unordered_map<std::string, double> map;
  for (int i = 0; i < n; ++i) map.emplace(names[static_cast<std::size_t>(i)], i);
  std::size_t next = 0;
  for (auto _ : state) {
    auto it = map.find(names[next]);
    benchmark::DoNotOptimize(it);
    if (++next == names.size()) next = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnorderedMapFind)->Arg(4)->Arg(16)->Arg(100)->Arg(1000)->Arg(10000);

// Reading an n x n matrix of named rows the way the matrix routines do: per
// row the sublist by name, then every column by name.
void BM_MatrixReadByName(benchmark::State& state) {
  auto& h = bench_host();
  const int n = static_cast<int>(state.range(0));
  const std::vector<std::string> names = variable_names(n);
  SLIST* matrix = nullptr;
  host_slist_create(&matrix, nullptr, 84);
  for (const std::string& row : names) {
    SLIST* sub = numeric_list(names);
    host_slist_insert_list(matrix, sub->id, -1, row.c_str(), static_cast<int32_t>(row.size()));
  }
  for (auto _ : state) {
    double sum = 0;
    for (const std::string& row : names) {
      int32_t id = 0;
      host_slist_get_list(matrix, row.c_str(), static_cast<int32_t>(row.size()), 1, 1, &id, 0);
      SLIST* sub = host_slist_from_id(id, nullptr);
      for (const std::string& column : names) {
        double v = 0;
        host_slist_get_num(sub, column.c_str(), static_cast<int32_t>(column.size()), 1, 1, &v, 0);
        sum += v;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * n * n);
  host_slist_delete(matrix, slist_with_sublists, nullptr);
  benchmark::DoNotOptimize(&h);
}
BENCHMARK(BM_MatrixReadByName)->Arg(30)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
