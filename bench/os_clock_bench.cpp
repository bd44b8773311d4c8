// The host date-time of now as module code reads it (os_now_dt: the host's
// operating-system table, its UTC time and file-time conversion) beside one
// clock_gettime(CLOCK_REALTIME), the reading underneath it.
#include <benchmark/benchmark.h>

#include <time.h>

#include "bench/support/bench_host.h"
#include "src/runtime/os_clock.h"

namespace {

void BM_OsNowDt(benchmark::State& state) {
  qel::bench::bench_host();
  // A host clock answers more than the value without one.
  if (os_now_dt() <= os_dt_unix_offset) {
    state.SkipWithError("the host's clock is not there");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(os_now_dt());
}

void BM_ClockGettime(benchmark::State& state) {
  for (auto _ : state) {
    timespec ts{};
    benchmark::DoNotOptimize(clock_gettime(CLOCK_REALTIME, &ts));
    benchmark::DoNotOptimize(ts);
  }
}

BENCHMARK(BM_OsNowDt);
BENCHMARK(BM_ClockGettime);

}  // namespace

BENCHMARK_MAIN();
