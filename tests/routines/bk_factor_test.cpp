// Tests of the packed symmetric factorisation: the packed index and range
// checks, tables of small matrices whose pivots, counts, determinant and
// inverse are worked out by hand, the guards against non-finite products and
// unusable tolerances, and random matrices (fixed seeds) checked against the
// reference LAPACK: DSPTRF/DSPTRI for the determinant and the inverse, DSPEV
// for the inertia. LAPACK is a test oracle only; the module never links it.
#include "src/routines/mated/bk_factor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/packed_matrix.h"
#include "tests/support/reference_lapack.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const double two_512 = std::ldexp(1.0, 512);

using qel::test::Dense;
using qel::test::dense_of;
using qel::test::identity_residual;
using qel::test::max_abs;
using qel::test::max_abs_diff;
using qel::test::multiply;
using qel::test::Packed;
using qel::test::packed_at;
using qel::test::packed_of;
using qel::test::transpose;

// Rebuilds A from bk_factor's factors by undoing its steps, first step last.
// Only for a factorisation without singular pivots (every step eliminated).
Dense reconstruct(const Packed& f, const std::vector<int32_t>& piv, std::size_t n) {
  struct Step {
    std::size_t k;
    int size;
  };
  std::vector<Step> steps;
  for (std::size_t k = n; k-- > 0;) {
    if (piv[k] < 0 && k > 0) {
      steps.push_back({k, 2});
      --k;
    } else {
      steps.push_back({k, 1});
    }
  }
  Dense w;  // the leading block rebuilt so far
  auto grow = [&](std::size_t size) {
    for (auto& row : w) row.resize(size, 0.0);
    w.resize(size, std::vector<double>(size, 0.0));
  };
  auto swap_index = [&](std::size_t p, std::size_t q) {
    std::swap(w[p], w[q]);
    for (auto& row : w) std::swap(row[p], row[q]);
  };
  for (auto s = steps.rbegin(); s != steps.rend(); ++s) {
    const std::size_t k = s->k;
    if (s->size == 1) {
      // A = [[S + m·d·m', -m·d], [-d·m', d]], then the interchange undone.
      grow(k + 1);
      const double d = f[packed_at(k, k)];
      for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = 0; j < k; ++j) w[i][j] += f[packed_at(k, i)] * d * f[packed_at(k, j)];
        w[i][k] = w[k][i] = -f[packed_at(k, i)] * d;
      }
      w[k][k] = d;
      const std::size_t r = static_cast<std::size_t>(piv[k]);
      if (r != k) swap_index(r, k);
    } else {
      // Block on k-1, k: C = -M·D2, A11 = S + M·D2·M'.
      grow(k + 1);
      const double d00 = f[packed_at(k - 1, k - 1)], d01 = f[packed_at(k, k - 1)],
                   d11 = f[packed_at(k, k)];
      for (std::size_t i = 0; i + 1 < k; ++i) {
        const double mi0 = f[packed_at(k - 1, i)], mi1 = f[packed_at(k, i)];
        for (std::size_t j = 0; j + 1 < k; ++j) {
          const double mj0 = f[packed_at(k - 1, j)], mj1 = f[packed_at(k, j)];
          w[i][j] += mi0 * (d00 * mj0 + d01 * mj1) + mi1 * (d01 * mj0 + d11 * mj1);
        }
        w[i][k - 1] = w[k - 1][i] = -(mi0 * d00 + mi1 * d01);
        w[i][k] = w[k][i] = -(mi0 * d01 + mi1 * d11);
      }
      w[k - 1][k - 1] = d00;
      w[k][k - 1] = w[k - 1][k] = d01;
      w[k][k] = d11;
      const std::size_t r = static_cast<std::size_t>(-piv[k] - 1);
      if (r != k - 1) swap_index(r, k - 1);
    }
  }
  return w;
}

// The pivot array is well formed: 1x1 entries within range, 2x2 entries paired.
void expect_valid_pivots(const std::vector<int32_t>& piv) {
  const std::size_t n = piv.size();
  for (std::size_t k = n; k-- > 0;) {
    if (piv[k] >= 0) {
      EXPECT_LE(piv[k], static_cast<int32_t>(k)) << "entry " << k;
    } else {
      ASSERT_GT(k, 0u) << "2x2 entry at 0";
      EXPECT_EQ(piv[k - 1], piv[k]) << "2x2 entries " << k - 1 << ", " << k;
      EXPECT_LE(-piv[k] - 1, static_cast<int32_t>(k - 1));
      --k;
    }
  }
}

// -------------------------------------------------------------- packed index

TEST(MatrixPackedIndex, RowByRowOfTheLowerTriangle) {
  struct Case {
    int32_t i, j, expected;
  };
  const Case cases[] = {
      {0, 0, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 2}, {2, 0, 3}, {2, 2, 5},
      {3, 1, 7}, {1, 3, 7}, {3, 3, 9}, {4, 0, 10}, {10, 10, 65},
      // i·(i+1) no longer fits 32 bits here, the index still does.
      {65535, 0, 2147450880}, {32767, 65535, 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matrix_packed_index(c.i, c.j), c.expected) << c.i << ", " << c.j;
  }
}

// -------------------------------------------------------------- range checks

TEST(MatedRangeCheck, FirstOffendingValueDecides) {
  const double limit = mated_element_limit;
  const double missing = std::bit_cast<double>(0xFFFF000000000000ull);
  struct Case {
    std::string name;
    std::vector<double> values;
    int32_t expected;
    int32_t counted;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0, 0},
      {"all fine", {0.0, -1.0, 1e150, -limit, limit}, 0, 0},
      {"2^512 too large", {1.0, two_512}, -1, 1},
      {"minus 2^512 too large", {-two_512, 1.0}, -1, 1},
      {"infinity", {1.0, inf}, 1, 0},
      {"minus infinity", {-inf}, 1, 0},
      {"NaN", {nan, two_512}, 1, 0},
      {"host missing value", {2.0, missing}, 1, 0},
      {"too large before not finite", {two_512, inf}, -1, 1},
      {"not finite before too large", {inf, two_512}, 1, 0},
      {"largest double", {std::numeric_limits<double>::max()}, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t counter = 5;
    EXPECT_EQ(mated_range_check(c.values.data(), static_cast<int64_t>(c.values.size()), limit,
                                &counter),
              c.expected);
    EXPECT_EQ(counter, 5 + c.counted);
    EXPECT_EQ(mated_range_check(c.values.data(), static_cast<int64_t>(c.values.size()), limit,
                                nullptr),
              c.expected);
  }
}

TEST(MatedValueCheck, OneValue) {
  struct Case {
    double value, limit;
    int32_t expected;
  };
  const Case cases[] = {
      {mated_element_limit, mated_element_limit, 0},
      {two_512, mated_element_limit, -1},
      {-3.0, 2.0, -1},
      {2.0, 2.0, 0},
      {inf, 2.0, 1},
      {nan, 2.0, 1},
      {-0.0, 0.0, 0},
  };
  for (const Case& c : cases) {
    int32_t counter = 0;
    EXPECT_EQ(mated_value_check(c.value, c.limit, &counter), c.expected) << c.value;
    EXPECT_EQ(counter, c.expected == -1 ? 1 : 0) << c.value;
    EXPECT_EQ(mated_value_check(c.value, c.limit, nullptr), c.expected) << c.value;
  }
}

// ------------------------------------------------------ small matrices by hand

struct HandCase {
  std::string name;
  int32_t n;
  Packed a;
  double tolerance;
  int32_t singular;
  std::vector<int32_t> pivots;
  double mantissa, exponent, positive, negative, zero;
};

// Pivots, counts and determinants worked out by hand from the pivot rules.
const std::vector<HandCase>& hand_cases() {
  static const std::vector<HandCase> cases = {
      {"n=1 [4]", 1, {4}, 1e-12, 0, {0}, 4, 0, 1, 0, 0},
      {"n=1 [-0.5]", 1, {-0.5}, 1e-12, 0, {0}, -5, -1, 0, 1, 0},
      {"n=1 [1e-13] below the tolerance", 1, {1e-13}, 1e-12, 1, {0}, 0, 0, 0, 0, 1},
      {"n=1 [1e-310], tolerance 1e-320", 1, {1e-310}, 1e-320, 0, {0}, 0, 1, 1, 0, 0},
      {"[[0,1],[1,0]] one 2x2 block", 2, {0, 1, 0}, 1e-12, 0, {-1, -1}, -1, 0, 1, 1, 0},
      {"[[1,2],[2,4]] singular", 2, {1, 2, 4}, 1e-12, 1, {0, 1}, 0, 0, 1, 0, 1},
      {"diag(2e5, 5e5)", 2, {2e5, 0, 5e5}, 1e-12, 0, {0, 1}, 1, 11, 2, 0, 0},
      {"diag(-3, 2e-5, 7)", 3, {-3, 0, 2e-5, 0, 0, 7}, 1e-12, 0, {0, 1, 2}, -4.2, -4, 2, 1, 0},
      // k=2: colmax 1 at row 0, rowmax 10, |a00| = 7 >= alpha·10: 1x1 with
      // rows 0 and 2 interchanged, although |a22| >= alpha·colmax²/rowmax
      // would also allow no interchange (LINPACK tests in this order).
      // Pivots then 7, 110/7, 5/14 - (10/7)²·7/110; det 25.
      {"1x1 with interchange, LINPACK order", 3, {7, 10, 30, 1, 0, 0.5}, 1e-12, 0, {0, 1, 0},
       2.5, 1, 3, 0, 0},
      // k=2: |a00| = 0 < alpha·rowmax, |a22| = 0.5 >= alpha·1·(1/10): 1x1,
      // no interchange; then [[-2,10],[10,1]] is a 2x2 block. det -51.
      {"1x1 without interchange, then 2x2", 3, {0, 10, 1, 1, 0, 0.5}, 1e-12, 0, {-1, -1, 2},
       -5.1, 1, 2, 1, 0},
      // k=2: colmax 4 at row 0, a 2x2 block with rows 0 and 1 interchanged
      // (entry -(0+1)); the 1x1 left is 3 - 0.25. det -44.
      {"2x2 with interchange", 3, {0, 0.5, 3, 4, 1, 0}, 1e-12, 0, {0, -1, -1}, -4.4, 1, 2, 1, 0},
      // A 2x2 choice on a column below the tolerance skips both columns,
      // although the eigenvalues are about ±5 and 0.
      {"singular 2x2 choice counts two", 3, {0, 5, 0, 0, 1e-13, 0}, 1e-12, 3, {0, 1, 2}, 0, 0, 0,
       0, 3},
      // A 2x2 block whose off-diagonal t is below the smallest normal double:
      // its first value is taken as 0 (counted zero), the second is t.
      {"2x2 block with t = 1e-310", 2, {0, 1e-310, 0}, 1e-320, 0, {-1, -1}, 0, 1, 1, 0, 1},
      // Zero columns with a negative tolerance: used as 0, no division by 0.
      {"[[0,0],[0,1]] tolerance -1", 2, {0, 0, 1}, -1, 1, {0, 1}, 0, 0, 1, 0, 1},
      {"[[1,0],[0,0]] tolerance -1", 2, {1, 0, 0}, -1, 1, {0, 1}, 0, 0, 1, 0, 1},
      {"[[0]] tolerance -1", 1, {0}, -1, 1, {0}, 0, 0, 0, 0, 1},
      {"[[0,0],[0,1]] tolerance NaN", 2, {0, 0, 1}, nan, 1, {0, 1}, 0, 0, 1, 0, 1},
      {"[[-2,0],[0,0]] tolerance 0", 2, {-2, 0, 0}, 0, 1, {0, 1}, 0, 0, 0, 1, 1},
  };
  return cases;
}

TEST(BkFactor, HandWorkedMatrices) {
  for (const HandCase& c : hand_cases()) {
    SCOPED_TRACE(c.name);
    Packed f = c.a;
    std::vector<int32_t> piv(static_cast<std::size_t>(c.n), 99);
    bk_result r{9, 9, 9, 9, 9};
    EXPECT_EQ(bk_factor(c.n, c.tolerance, &r, f.data(), piv.data()), c.singular);
    EXPECT_EQ(piv, c.pivots);
    EXPECT_NEAR(r.mantissa, c.mantissa, 1e-14 * std::max(1.0, std::fabs(c.mantissa)));
    EXPECT_EQ(r.exponent, c.exponent);
    EXPECT_EQ(r.positive, c.positive);
    EXPECT_EQ(r.negative, c.negative);
    EXPECT_EQ(r.zero, c.zero);
    for (double v : f) EXPECT_TRUE(std::isfinite(v)) << "factor storage holds " << v;

    // The same factorisation without a result record.
    Packed g = c.a;
    std::vector<int32_t> piv2(static_cast<std::size_t>(c.n));
    EXPECT_EQ(bk_factor(c.n, c.tolerance, nullptr, g.data(), piv2.data()), c.singular);
    EXPECT_EQ(g, f);
  }
}

TEST(BkFactor, HandWorkedMatricesRebuildAndInvert) {
  for (const HandCase& c : hand_cases()) {
    // Only nonsingular matrices whose inverse stays in the double range.
    if (c.singular != 0 || std::fabs(c.mantissa) * std::pow(10.0, c.exponent) < 1e-300) continue;
    SCOPED_TRACE(c.name);
    const std::size_t n = static_cast<std::size_t>(c.n);
    Packed f = c.a;
    std::vector<int32_t> piv(n);
    ASSERT_EQ(bk_factor(c.n, c.tolerance, nullptr, f.data(), piv.data()), 0);
    const Dense a = dense_of(c.a, n);
    EXPECT_LE(max_abs_diff(reconstruct(f, piv, n), a), 1e-14 * max_abs(a));
    std::vector<double> work(n);
    bk_inverse(c.n, f.data(), piv.data(), work.data());
    EXPECT_LE(identity_residual(a, dense_of(f, n)), 1e-14);
  }
}

TEST(BkFactor, SpecialInverses) {
  {
    Packed a = {4};
    std::vector<int32_t> piv(1);
    double work[1];
    ASSERT_EQ(bk_factor(1, 1e-12, nullptr, a.data(), piv.data()), 0);
    bk_inverse(1, a.data(), piv.data(), work);
    EXPECT_EQ(a[0], 0.25);
  }
  {
    // [[0,1],[1,0]] is its own inverse.
    Packed a = {0, 1, 0};
    std::vector<int32_t> piv(2);
    double work[2];
    ASSERT_EQ(bk_factor(2, 1e-12, nullptr, a.data(), piv.data()), 0);
    bk_inverse(2, a.data(), piv.data(), work);
    EXPECT_EQ(a, (Packed{0, 1, 0}));
  }
}

TEST(BkFactor, EmptyMatrix) {
  bk_result r{9, 9, 9, 9, 9};
  EXPECT_EQ(bk_factor(0, 1e-12, &r, nullptr, nullptr), 0);
  EXPECT_EQ(r.mantissa, 1.0);
  EXPECT_EQ(r.exponent, 0.0);
  EXPECT_EQ(r.positive + r.negative + r.zero, 0.0);
  bk_inverse(0, nullptr, nullptr, nullptr);
}

// ---------------------------------------- products that leave the double range

// Runs the factorisation in a child process that a 10-second alarm ends, so
// that a determinant loop that never ends fails the test instead of hanging it.
void expect_factor_ends(int32_t n, double tolerance, Packed a) {
  ASSERT_EXIT(
      {
        alarm(10);
        std::vector<int32_t> piv(static_cast<std::size_t>(n));
        bk_result r;
        bk_factor(n, tolerance, &r, a.data(), piv.data());
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(BkFactorDeterminant, NonFiniteProductStopsAndStaysAsTheMantissa) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    std::string name;
    int32_t n;
    Packed a;
    double mantissa;  // inf, -inf or NaN
    double positive, negative, zero;
  };
  const std::vector<Case> cases = {
      {"diag(1.7e308, 1.7e308)", 2, {1.7e308, 0, 1.7e308}, inf, 2, 0, 0},
      {"diag(-1.7e308, 1.7e308)", 2, {-1.7e308, 0, 1.7e308}, -inf, 1, 1, 0},
      {"[inf]", 1, {inf}, inf, 1, 0, 0},
      {"[-inf]", 1, {-inf}, -inf, 0, 1, 0},
      {"diag(-inf, 3)", 2, {-inf, 0, 3}, -inf, 1, 1, 0},
      // The NaN pivot counts as zero; the product stays NaN.
      {"[NaN]", 1, {nan}, nan, 0, 0, 1},
      {"diag(NaN, -2)", 2, {nan, 0, -2}, nan, 0, 1, 1},
      // 0 from a tiny product, then an infinite pivot: NaN, not 0.
      {"diag(1e-310, inf)", 2, {1e-310, 0, inf}, nan, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_factor_ends(c.n, 1e-320, c.a);
    if (HasFatalFailure()) return;  // it did not end: running it here would hang
    Packed f = c.a;
    std::vector<int32_t> piv(static_cast<std::size_t>(c.n));
    bk_result r{};
    EXPECT_EQ(bk_factor(c.n, 1e-320, &r, f.data(), piv.data()), 0);
    if (std::isnan(c.mantissa))
      EXPECT_TRUE(std::isnan(r.mantissa)) << r.mantissa;
    else
      EXPECT_EQ(r.mantissa, c.mantissa);
    EXPECT_TRUE(std::isfinite(r.exponent));
    EXPECT_EQ(r.positive, c.positive);
    EXPECT_EQ(r.negative, c.negative);
    EXPECT_EQ(r.zero, c.zero);
  }
}

TEST(BkFactorDeterminant, RenormalisedAcrossScales) {
  // Diagonal matrices whose determinant lies far outside the double range:
  // it is kept as mantissa x 10^exponent with 1 <= |mantissa| < 10.
  struct Case {
    std::vector<double> diagonal;
    int sign;
    double log10_det;
  };
  const std::vector<Case> cases = {
      {{1e300, 1e300, 1e300}, 1, 900},
      {{1e-300, 1e-300, 1e-300}, 1, -900},
      {{-2e300, 5e-300, 3e200}, -1, 201 + std::log10(3.0)},
      {{4e-5, 2.5e4}, 1, 0},
      {{-1e-200, -1e-200, -1e-200, 1e150}, -1, -450},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log10_det);
    const std::size_t n = c.diagonal.size();
    Packed a(n * (n + 1) / 2, 0.0);
    for (std::size_t i = 0; i < n; ++i) a[packed_at(i, i)] = c.diagonal[i];
    std::vector<int32_t> piv(n);
    bk_result r{};
    ASSERT_EQ(bk_factor(static_cast<int32_t>(n), 1e-320, &r, a.data(), piv.data()), 0);
    EXPECT_GE(std::fabs(r.mantissa), 1.0);
    EXPECT_LT(std::fabs(r.mantissa), 10.0);
    EXPECT_EQ(r.mantissa < 0 ? -1 : 1, c.sign);
    EXPECT_NEAR(std::log10(std::fabs(r.mantissa)) + r.exponent, c.log10_det, 1e-12);
  }
}

// ------------------------------------------------- random matrices and LAPACK

struct Lapack {
  // Inverse by DSPTRF + DSPTRI; false when DSPTRF finds an exact zero pivot.
  static bool inverse(const Packed& a, std::size_t n, Packed& inv, double& log10_det,
                      int& det_sign) {
    inv = a;
    const int nn = static_cast<int>(n);
    std::vector<int> ipiv(n);
    int info = 0;
    dsptrf_("U", &nn, inv.data(), ipiv.data(), &info, 1);
    if (info != 0) return false;
    // det(D) from the 1x1 and 2x2 blocks.
    log10_det = 0.0;
    det_sign = 1;
    for (std::size_t k = 0; k < n; ++k) {
      double d;
      if (ipiv[k] > 0) {
        d = inv[packed_at(k, k)];
      } else {
        d = inv[packed_at(k, k)] * inv[packed_at(k + 1, k + 1)] -
            inv[packed_at(k + 1, k)] * inv[packed_at(k + 1, k)];
        ++k;
      }
      log10_det += std::log10(std::fabs(d));
      if (d < 0) det_sign = -det_sign;
    }
    std::vector<double> work(n);
    dsptri_("U", &nn, inv.data(), ipiv.data(), work.data(), &info, 1);
    return info == 0;
  }

  static std::vector<double> eigenvalues(const Packed& a, std::size_t n) {
    Packed copy = a;
    const int nn = static_cast<int>(n);
    const int ldz = 1;
    std::vector<double> w(n), work(3 * n);
    int info = 0;
    dspev_("N", "U", &nn, copy.data(), w.data(), nullptr, &ldz, work.data(), &info, 1, 1);
    EXPECT_EQ(info, 0);
    return w;
  }
};

enum class Kind { positive_definite, indefinite, zero_diagonal, low_rank_psd, low_rank_indefinite };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::positive_definite: return "positive definite";
    case Kind::indefinite: return "indefinite";
    case Kind::zero_diagonal: return "zero diagonal";
    case Kind::low_rank_psd: return "rank-deficient semidefinite";
    case Kind::low_rank_indefinite: return "rank-deficient indefinite";
  }
  return "?";
}

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  double uniform() { return std::uniform_real_distribution<double>(-1.0, 1.0)(rng_); }

  // Orthogonal n x n matrix: modified Gram-Schmidt, twice, on random columns.
  Dense orthogonal(std::size_t n) {
    Dense q(n, std::vector<double>(n));
    for (auto& col : q)
      for (double& v : col) v = uniform();
    for (std::size_t c = 0; c < n; ++c)
      for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t p = 0; p < c; ++p) {
          double dot = 0.0;
          for (std::size_t i = 0; i < n; ++i) dot += q[c][i] * q[p][i];
          for (std::size_t i = 0; i < n; ++i) q[c][i] -= dot * q[p][i];
        }
        double norm = 0.0;
        for (double v : q[c]) norm += v * v;
        norm = std::sqrt(norm);
        for (double& v : q[c]) v /= norm;
      }
    return q;  // q[c] is column c
  }

  // Q·diag(lambda)·Q'
  Dense with_spectrum(const std::vector<double>& lambda) {
    const std::size_t n = lambda.size();
    const Dense q = orthogonal(n);
    Dense a(n, std::vector<double>(n, 0.0));
    for (std::size_t c = 0; c < n; ++c)
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) a[i][j] += q[c][i] * lambda[c] * q[c][j];
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j) a[j][i] = a[i][j];
    return a;
  }

  // A matrix of the kind; rank is the number of nonzero eigenvalues planted.
  Dense make(Kind kind, std::size_t n, std::size_t& rank) {
    rank = n;
    switch (kind) {
      case Kind::positive_definite: {
        // B·B' + n·I
        Dense b(n, std::vector<double>(n));
        for (auto& row : b)
          for (double& v : row) v = uniform();
        Dense a = multiply(b, transpose(b));
        for (std::size_t i = 0; i < n; ++i) a[i][i] += static_cast<double>(n);
        return a;
      }
      case Kind::indefinite: {
        // |lambda| in [0.1, 10], signs at random.
        std::vector<double> lambda(n);
        for (double& l : lambda) l = std::copysign(std::pow(10.0, uniform()), uniform());
        return with_spectrum(lambda);
      }
      case Kind::zero_diagonal: {
        Dense a(n, std::vector<double>(n, 0.0));
        for (std::size_t i = 0; i < n; ++i)
          for (std::size_t j = 0; j < i; ++j) a[i][j] = a[j][i] = uniform();
        return a;
      }
      case Kind::low_rank_psd: {
        // B·B' with B n x r
        rank = n / 2;
        Dense b(n, std::vector<double>(n, 0.0));
        for (auto& row : b)
          for (std::size_t c = 0; c < rank; ++c) row[c] = uniform();
        return multiply(b, transpose(b));
      }
      case Kind::low_rank_indefinite: {
        rank = n - 1 - n / 4;
        std::vector<double> lambda(n, 0.0);
        for (std::size_t i = 0; i < rank; ++i)
          lambda[i] = std::copysign(std::pow(10.0, uniform()), uniform());
        return with_spectrum(lambda);
      }
    }
    return {};
  }

 private:
  std::mt19937_64 rng_;
};

struct Inertia {
  int positive = 0, negative = 0;
};

// Signs of the eigenvalues at least `gap` away from 0.
Inertia eigen_inertia(const std::vector<double>& lambda, double gap) {
  Inertia in;
  for (double l : lambda) {
    if (l > gap) ++in.positive;
    if (l < -gap) ++in.negative;
  }
  return in;
}

// Accuracy demanded against LAPACK on nonsingular matrices, with kappa the
// 2-norm condition number from DSPEV's eigenvalues (up to about 2e4 here):
//   inverse:     max|X - X_lapack| <= 1e-13 · kappa · max|X_lapack|
//   residual:    max|A·X - I|      <= 1e-13 · kappa
//   determinant: |det/det_lapack - 1| <= 1e-11, same sign
//   factors:     max|P·U·D·U'·P' - A| <= 1e-13 · max|A|
// The largest values seen are about 300, 200, 70 and 30 times smaller.
constexpr double inverse_tolerance = 1e-13;
constexpr double det_tolerance = 1e-11;
constexpr double rebuild_tolerance = 1e-13;

TEST(BkFactorAgainstLapack, RandomNonsingularMatrices) {
  const Kind kinds[] = {Kind::positive_definite, Kind::indefinite, Kind::zero_diagonal};
  int blocks = 0, interchanges = 0, cases = 0;
  for (Kind kind : kinds)
    for (std::size_t n = 1; n <= 40; ++n)
      for (uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(std::string(kind_name(kind)) + " n=" + std::to_string(n) +
                     " seed=" + std::to_string(seed));
        Generator gen(seed * 1000 + n);
        std::size_t rank;
        const Dense a = gen.make(kind, n, rank);
        const Packed ap = packed_of(a);
        const std::vector<double> lambda = Lapack::eigenvalues(ap, n);
        double lmin = inf, lmax = 0.0;
        for (double l : lambda) {
          lmin = std::min(lmin, std::fabs(l));
          lmax = std::max(lmax, std::fabs(l));
        }
        if (!(lmin > 1e-8 * lmax)) continue;  // a (near-)singular draw: not this test's matter
        const double kappa = lmax / lmin;
        ++cases;

        Packed f = ap;
        std::vector<int32_t> piv(n);
        bk_result r{};
        ASSERT_EQ(bk_factor(static_cast<int32_t>(n), 1e-12, &r, f.data(), piv.data()), 0);
        expect_valid_pivots(piv);
        for (std::size_t k = n; k-- > 0;) {
          if (piv[k] >= 0) {
            interchanges += piv[k] != static_cast<int32_t>(k);
          } else {
            ++blocks;
            interchanges += -piv[k] - 1 != static_cast<int32_t>(k - 1);
            --k;
          }
        }
        EXPECT_LE(max_abs_diff(reconstruct(f, piv, n), a), rebuild_tolerance * max_abs(a));

        // Inertia: the eigenvalues are all well away from the tolerance here.
        const Inertia in = eigen_inertia(lambda, 0.0);
        EXPECT_EQ(r.positive, in.positive);
        EXPECT_EQ(r.negative, in.negative);
        EXPECT_EQ(r.zero, 0);

        Packed inv_ref;
        double log10_det = 0.0;
        int det_sign = 0;
        ASSERT_TRUE(Lapack::inverse(ap, n, inv_ref, log10_det, det_sign));
        ASSERT_NE(r.mantissa, 0.0);
        EXPECT_EQ(r.mantissa < 0 ? -1 : 1, det_sign);
        const double ratio = std::pow(10.0, std::log10(std::fabs(r.mantissa)) + r.exponent -
                                                log10_det);
        EXPECT_NEAR(ratio, 1.0, det_tolerance);

        std::vector<double> work(n);
        bk_inverse(static_cast<int32_t>(n), f.data(), piv.data(), work.data());
        const Dense x = dense_of(f, n);
        const Dense x_ref = dense_of(inv_ref, n);
        EXPECT_LE(max_abs_diff(x, x_ref), inverse_tolerance * kappa * max_abs(x_ref));
        EXPECT_LE(identity_residual(a, x), inverse_tolerance * kappa);
      }
  // The draws went through both kinds of pivot and through interchanges.
  EXPECT_GT(cases, 400);
  EXPECT_GT(blocks, 100);
  EXPECT_GT(interchanges, 100);
}

TEST(BkFactorAgainstLapack, RandomSingularMatrices) {
  // Rank-deficient matrices scaled to O(1): rounding leaves the missing
  // pivots near 1e-15, far below the tolerance 1e-9, and the planted
  // eigenvalues far above it.
  const Kind kinds[] = {Kind::low_rank_psd, Kind::low_rank_indefinite};
  for (Kind kind : kinds)
    for (std::size_t n = 2; n <= 40; ++n)
      for (uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(std::string(kind_name(kind)) + " n=" + std::to_string(n) +
                     " seed=" + std::to_string(seed));
        Generator gen(seed * 7919 + n);
        std::size_t rank;
        const Dense a = gen.make(kind, n, rank);
        const Packed ap = packed_of(a);
        const std::vector<double> lambda = Lapack::eigenvalues(ap, n);
        const Inertia in = eigen_inertia(lambda, 1e-6);

        Packed f = ap;
        std::vector<int32_t> piv(n);
        bk_result r{9, 9, 9, 9, 9};
        const int32_t singular = bk_factor(static_cast<int32_t>(n), 1e-9, &r, f.data(), piv.data());
        EXPECT_GE(singular, 1);
        EXPECT_EQ(r.mantissa, 0.0);
        EXPECT_EQ(r.exponent, 0.0);
        EXPECT_EQ(r.positive + r.negative + r.zero, static_cast<double>(n));
        EXPECT_EQ(r.zero, static_cast<double>(n - rank));
        EXPECT_EQ(r.positive, in.positive);
        EXPECT_EQ(r.negative, in.negative);
      }
}

}  // namespace
