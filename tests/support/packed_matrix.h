// Symmetric matrices for the tests and benchmarks of the matrix routines:
// packed storage (the lower triangle row by row: 1,1 2,1 2,2 3,1 ..., the
// layout of matrix_packed_index and of the reference LAPACK's packed 'U'
// storage) beside plain dense n x n storage, the conversions between them,
// dense arithmetic as the yardstick, and matrices to test with. Header only
// and without GoogleTest, so that benchmarks can use it too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace qel::test {

using Packed = std::vector<double>;
using Dense = std::vector<std::vector<double>>;

// Position of element (i, j) (0-based, either order) in packed storage.
inline std::size_t packed_at(std::size_t i, std::size_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

inline Dense dense_of(const Packed& p, std::size_t n) {
  Dense a(n, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) a[i][j] = p[packed_at(i, j)];
  return a;
}

// The lower triangle of a (square) dense matrix.
inline Packed packed_of(const Dense& a) {
  const std::size_t n = a.size();
  Packed p(n * (n + 1) / 2);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= i; ++j) p[packed_at(i, j)] = a[i][j];
  return p;
}

inline Dense multiply(const Dense& a, const Dense& b) {
  const std::size_t n = a.size();
  Dense c(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t j = 0; j < n; ++j) c[i][j] += a[i][k] * b[k][j];
  return c;
}

inline Dense transpose(const Dense& a) {
  Dense t(a.size(), std::vector<double>(a.size()));
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a.size(); ++j) t[j][i] = a[i][j];
  return t;
}

inline double max_abs(const Dense& a) {
  double m = 0.0;
  for (const auto& row : a)
    for (double v : row) m = std::max(m, std::fabs(v));
  return m;
}

inline double max_abs(const Packed& a) {
  double m = 0.0;
  for (double v : a) m = std::max(m, std::fabs(v));
  return m;
}

inline double max_abs_diff(const Dense& a, const Dense& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t j = 0; j < a.size(); ++j) m = std::max(m, std::fabs(a[i][j] - b[i][j]));
  return m;
}

// max |A·X - I|
inline double identity_residual(const Dense& a, const Dense& x) {
  Dense p = multiply(a, x);
  for (std::size_t i = 0; i < a.size(); ++i) p[i][i] -= 1.0;
  return max_abs(p);
}

// A random symmetric matrix, entries drawn uniformly from [-1, 1]. Positive
// definite: B·B' + n·I for a random n x n matrix B. Else the entries
// themselves, with up to 3 more in magnitude on the diagonal.
inline Packed random_symmetric(std::mt19937_64& rng, std::size_t n, bool positive_definite) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Packed a(n * (n + 1) / 2);
  if (!positive_definite) {
    for (double& v : a) v = u(rng);
    for (std::size_t i = 0; i < n; ++i) a[packed_at(i, i)] += 3.0 * u(rng);
    return a;
  }
  // B·B' + n·I
  Dense b(n, std::vector<double>(n));
  for (auto& row : b)
    for (double& v : row) v = u(rng);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j <= i; ++j) {
      double s = i == j ? static_cast<double>(n) : 0.0;
      for (std::size_t k = 0; k < n; ++k) s += b[i][k] * b[j][k];
      a[packed_at(i, j)] = s;
    }
  return a;
}

// A positive definite n x n matrix that stays well conditioned under
// inversion: 2n on the diagonal, 1 / (1 + i + j) off it.
inline Dense well_conditioned(std::size_t n) {
  Dense a(n, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) a[i][j] = i == j ? 2.0 * n : 1.0 / (1 + i + j);
  return a;
}

}  // namespace qel::test
