// Cost of a host service call through its stub against a direct call of the
// same function, and against a call through a function pointer.
#include <benchmark/benchmark.h>

#include "bench/support/bench_host.h"
#include "src/runtime/host_services.h"

namespace {

__attribute__((noinline)) int32_t insert_num(void* list, double value, int32_t position,
                                             const char* name, int32_t name_length) {
  benchmark::DoNotOptimize(list);
  return position + name_length + static_cast<int32_t>(value);
}

void BM_ServiceThroughStub(benchmark::State& state) {
  qel::bench::bench_host().host.set_service(232, 77, &insert_num);
  int list = 0;
  for (auto _ : state) benchmark::DoNotOptimize(host_slist_insert_num(&list, 1.5, -1, "A", 1));
}
BENCHMARK(BM_ServiceThroughStub);

void BM_DirectCall(benchmark::State& state) {
  int list = 0;
  for (auto _ : state) benchmark::DoNotOptimize(insert_num(&list, 1.5, -1, "A", 1));
}
BENCHMARK(BM_DirectCall);

void BM_FunctionPointerCall(benchmark::State& state) {
  int list = 0;
  auto fn = &insert_num;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn);
    benchmark::DoNotOptimize(fn(&list, 1.5, -1, "A", 1));
  }
}
BENCHMARK(BM_FunctionPointerCall);

}  // namespace

BENCHMARK_MAIN();
