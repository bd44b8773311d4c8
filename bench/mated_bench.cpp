// Factorisation plus inverse of a packed symmetric matrix: bk_factor +
// bk_inverse against the reference LAPACK's DSPTRF + DSPTRI (the same packed
// 'U' layout) on the same random matrices, positive definite and indefinite.
// Each iteration copies the input into the work array on both sides, so the
// copy is counted equally. The counter inv_diff is the largest difference of
// the two inverses relative to the largest element of LAPACK's, from one run
// made before timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "src/routines/mated/bk_factor.h"
#include "tests/support/packed_matrix.h"
#include "tests/support/reference_lapack.h"

namespace {

using qel::test::packed_at;

// Positive definite: B·B' + n·I, qel::test::random_symmetric's. Indefinite: a
// random symmetric matrix with entries in [-1, 1] and a zero diagonal, which
// needs 2x2 pivots.
const std::vector<double>& matrix(std::size_t n, bool positive_definite) {
  static std::map<std::pair<std::size_t, bool>, std::vector<double>> cache;
  auto [it, inserted] = cache.try_emplace({n, positive_definite});
  if (!inserted) return it->second;
  std::vector<double>& a = it->second;
  std::mt19937_64 rng(n * 2 + positive_definite);
  if (positive_definite) {
    a = qel::test::random_symmetric(rng, n, true);
    return a;
  }
  a.assign(n * (n + 1) / 2, 0.0);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < i; ++j) a[packed_at(i, j)] = u(rng);
  return a;
}

std::vector<double> ours(const std::vector<double>& a, std::size_t n) {
  std::vector<double> f = a, work(n);
  std::vector<int32_t> piv(n);
  bk_factor(static_cast<int32_t>(n), 1e-12, nullptr, f.data(), piv.data());
  bk_inverse(static_cast<int32_t>(n), f.data(), piv.data(), work.data());
  return f;
}

std::vector<double> lapack(const std::vector<double>& a, std::size_t n) {
  std::vector<double> f = a, work(n);
  std::vector<int> ipiv(n);
  const int nn = static_cast<int>(n);
  int info = 0;
  dsptrf_("U", &nn, f.data(), ipiv.data(), &info, 1);
  dsptri_("U", &nn, f.data(), ipiv.data(), work.data(), &info, 1);
  return f;
}

double inverse_difference(std::size_t n, bool pd) {
  const std::vector<double>& a = matrix(n, pd);
  const std::vector<double> x = ours(a, n), y = lapack(a, n);
  double diff = 0.0, scale = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    diff = std::max(diff, std::fabs(x[i] - y[i]));
    scale = std::max(scale, std::fabs(y[i]));
  }
  return diff / scale;
}

void BM_bk_factor_inverse(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const bool pd = state.range(1) != 0;
  const std::vector<double>& a = matrix(n, pd);
  std::vector<double> f(a.size()), work(n);
  std::vector<int32_t> piv(n);
  bk_result r;
  for (auto _ : state) {
    std::copy(a.begin(), a.end(), f.begin());
    if (bk_factor(static_cast<int32_t>(n), 1e-12, &r, f.data(), piv.data()) == 0)
      bk_inverse(static_cast<int32_t>(n), f.data(), piv.data(), work.data());
    benchmark::DoNotOptimize(f.data());
    benchmark::ClobberMemory();
  }
  state.counters["inv_diff"] = inverse_difference(n, pd);
}

void BM_lapack_dsptrf_dsptri(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const bool pd = state.range(1) != 0;
  const std::vector<double>& a = matrix(n, pd);
  std::vector<double> f(a.size()), work(n);
  std::vector<int> ipiv(n);
  const int nn = static_cast<int>(n);
  for (auto _ : state) {
    std::copy(a.begin(), a.end(), f.begin());
    int info = 0;
    dsptrf_("U", &nn, f.data(), ipiv.data(), &info, 1);
    if (info == 0) dsptri_("U", &nn, f.data(), ipiv.data(), work.data(), &info, 1);
    benchmark::DoNotOptimize(f.data());
    benchmark::ClobberMemory();
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"n", "pd"});
  for (int pd : {1, 0})
    for (int n : {10, 50, 100, 500, 1000}) b->Args({n, pd});
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_bk_factor_inverse)->Apply(sizes);
BENCHMARK(BM_lapack_dsptrf_dsptri)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
