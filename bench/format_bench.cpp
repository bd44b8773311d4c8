// The best fit of a number in 12 characters, as the list-XML writer asks the
// host for it, beside the C++ and C library conversions of a double: to_chars
// shortest and snprintf("%.12g"). The values are a fixed mix of magnitudes,
// the same for every benchmark.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/support/bench_host.h"
#include "platform/host/text/format.h"
#include "src/runtime/host_services.h"

namespace {

using qel::bench::bench_host;

// Decimal-looking values from 1e-6 to 1e12, both signs, some integers.
const std::vector<double>& values() {
  static const std::vector<double> v = [] {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int> exponent(-6, 12);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::vector<double> out(4096);
    for (std::size_t i = 0; i < out.size(); ++i) {
      double x = mantissa(random) * std::pow(10.0, exponent(random));
      if (i % 4 == 0) x = std::round(x);
      out[i] = i % 3 == 0 ? -x : x;
    }
    return out;
  }();
  return v;
}

void BM_BestFit(benchmark::State& state) {
  const auto& v = values();
  char text[qel::platform::host_best_fit_max_width];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qel::platform::host_best_fit_to(text, v[i++ & 4095], 12));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BestFit);

void BM_HostSnprintfBestFit(benchmark::State& state) {
  bench_host();
  const auto& v = values();
  char text[16];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host_util_snprintf(text, 12, "%12.99f", v[i++ & 4095]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostSnprintfBestFit);

void BM_ToCharsShortest(benchmark::State& state) {
  const auto& v = values();
  char text[32];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::to_chars(text, text + sizeof text, v[i++ & 4095]).ptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToCharsShortest);

void BM_SnprintfG12(benchmark::State& state) {
  const auto& v = values();
  char text[32];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%.12g", v[i++ & 4095]));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnprintfG12);

}  // namespace

BENCHMARK_MAIN();
