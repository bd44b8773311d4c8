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

extern "C" {
void dsptrf_(const char* uplo, const int* n, double* ap, int* ipiv, int* info, std::size_t);
void dsptri_(const char* uplo, const int* n, double* ap, const int* ipiv, double* work, int* info,
             std::size_t);
}

namespace {

std::size_t at(std::size_t i, std::size_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

// Positive definite: B·B'/n + I. Indefinite: a random symmetric matrix with
// entries in [-1, 1] and a zero diagonal, which needs 2x2 pivots.
const std::vector<double>& matrix(std::size_t n, bool positive_definite) {
  static std::map<std::pair<std::size_t, bool>, std::vector<double>> cache;
  auto [it, inserted] = cache.try_emplace({n, positive_definite});
  if (!inserted) return it->second;
  std::vector<double>& a = it->second;
  a.assign(n * (n + 1) / 2, 0.0);
  std::mt19937_64 rng(n * 2 + positive_definite);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  if (positive_definite) {
    std::vector<double> b(n * n);
    for (double& v : b) v = u(rng);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j <= i; ++j) {
        double s = 0.0;
        for (std::size_t k = 0; k < n; ++k) s += b[i * n + k] * b[j * n + k];
        a[at(i, j)] = s / static_cast<double>(n) + (i == j ? 1.0 : 0.0);
      }
  } else {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j) a[at(i, j)] = u(rng);
  }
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
