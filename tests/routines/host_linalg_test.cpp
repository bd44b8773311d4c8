// Tests of the host's sweep (vector 11 slot 2), checked by its algebra: a
// hand-worked sweep pins the sign convention; sweeping a set of pivots of a
// random matrix (fixed seeds) leaves -A_KK^-1, A_KK^-1·A_KL and the Schur
// complement, checked by multiplication; sweeping every pivot of a positive
// definite matrix gives -A^-1; sweeping twice with the same flag string gives
// the matrix back; refused pivots and bad arguments change nothing.
#include "platform/host/math/linalg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"
#include "tests/support/packed_matrix.h"

namespace {
namespace host_linalg_test {

using qel::platform::host_linalg_sweep;
using qel::test::Dense;
using qel::test::dense_of;
using qel::test::max_abs;
using qel::test::Packed;
using qel::test::random_symmetric;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(HostLinalgSweep, HandWorkedConvention) {
  // [[4,2,1],[2,5,3],[1,3,6]] on pivot 1 (d = 5): a11 = -1/5;
  // a10 = 2/5, a21 = 3/5; a00 = 4 - 2·2/5, a20 = 1 - 3·2/5, a22 = 6 - 3·3/5.
  Packed a = {4, 2, 5, 1, 3, 6};
  std::vector<double> work(3);
  std::string flags = "000";
  EXPECT_EQ(host_linalg_sweep(a.data(), 1, 3, flags.data(), work.data(), 1e-12), 0);
  // Packed storage runs row by row through the lower triangle, so the entries are a00, a10, a11,
  // a20, a21, a22: 3.2, 0.4, -0.2, -0.2, 0.6, 4.2. The pivot row and column keep a plus sign and
  // only the pivot itself turns negative.
  const Packed expected = {4 - 0.8, 0.4, -0.2, 1 - 1.2, 0.6, 6 - 1.8};
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], expected[i], 1e-15) << i;
  EXPECT_EQ(flags, "010");
}

TEST(HostLinalgSweep, SweptSetLeavesInverseAndSchurComplement) {
  // One generator serves every size and draw, so changing the loop bounds or adding a call to rng
  // changes all the matrices that follow.
  std::mt19937_64 rng(20240611);
  for (std::size_t n = 1; n <= 12; ++n)
    for (int draw = 0; draw < 6; ++draw) {
      SCOPED_TRACE("n=" + std::to_string(n) + " draw=" + std::to_string(draw));
      const bool pd = draw % 2 == 0;
      const Packed a0 = random_symmetric(rng, n, pd);
      std::vector<char> in_k(n);
      // K may come out empty or hold every index. The loops over the empty side then do not run,
      // and with K empty the last check reduces to S = A.
      for (auto& b : in_k) b = rng() % 2;
      Packed s = a0;
      std::vector<double> work(n);
      std::string flags(n, '0');
      bool refused = false;
      // The comparison binds before |=, and |= does not short-circuit, so later pivots are still
      // swept after a refusal. That does no harm, because the whole draw is then dropped.
      for (std::size_t k = 0; k < n; ++k)
        if (in_k[k])
          refused |= host_linalg_sweep(s.data(), static_cast<int32_t>(k), static_cast<int32_t>(n),
                                       flags.data(), work.data(), 1e-8) != 0;
      if (refused) continue;  // an indefinite draw met a tiny pivot: not this test's matter
      for (std::size_t k = 0; k < n; ++k) EXPECT_EQ(flags[k], in_k[k] ? '1' : '0');

      const Dense a = dense_of(a0, n);
      const Dense sw = dense_of(s, n);
      std::vector<std::size_t> kk, ll;
      for (std::size_t i = 0; i < n; ++i) (in_k[i] ? kk : ll).push_back(i);
      // The error bound grows with both factors of the products and with the number of terms.
      // Pivots only just above 1e-8 are accepted, so S can become very large and a fixed bound
      // would not suit such draws.
      const double scale = max_abs(a0) * max_abs(s) * static_cast<double>(n);
      // S_KK·A_KK = -I
      for (std::size_t i : kk)
        for (std::size_t j : kk) {
          // With the hand-worked matrix above and K = {1}, this sum is -0.2·5 = -1.
          double v = 0.0;
          for (std::size_t m : kk) v += sw[i][m] * a[m][j];
          EXPECT_NEAR(v, i == j ? -1.0 : 0.0, 1e-12 * scale) << i << "," << j;
        }
      // A_KK·S_KL = A_KL
      for (std::size_t i : kk)
        for (std::size_t j : ll) {
          // Multiplying back by A_KK avoids computing an inverse in the test. In the hand-worked
          // case 5·0.4 = 2, which is a10 again.
          double v = 0.0;
          for (std::size_t m : kk) v += a[i][m] * sw[m][j];
          EXPECT_NEAR(v, a[i][j], 1e-12 * scale) << i << "," << j;
        }
      // S_LL = A_LL - A_LK·S_KL
      for (std::size_t i : ll)
        for (std::size_t j : ll) {
          // S_KL has just been checked, so it can stand for A_KK^-1·A_KL here: 4 - 2·0.4 = 3.2 for
          // a00 of the hand-worked matrix.
          double v = a[i][j];
          for (std::size_t m : kk) v -= a[i][m] * sw[m][j];
          EXPECT_NEAR(sw[i][j], v, 1e-12 * scale) << i << "," << j;
        }
    }
}

TEST(HostLinalgSweep, AllPivotsOfPositiveDefiniteGiveMinusTheInverse) {
  std::mt19937_64 rng(7);
  for (std::size_t n = 1; n <= 30; ++n) {
    SCOPED_TRACE(n);
    const Packed a0 = random_symmetric(rng, n, true);
    Packed s = a0;
    std::vector<double> work(n);
    std::string flags(n, '0');
    // After each sweep the unswept part is a Schur complement, which stays positive definite, so
    // the next pivot is positive in exact arithmetic. A refusal would leave a partly swept matrix,
    // hence the assertion stops the test.
    for (std::size_t k = 0; k < n; ++k)
      ASSERT_EQ(host_linalg_sweep(s.data(), static_cast<int32_t>(k), static_cast<int32_t>(n),
                                  flags.data(), work.data(), 1e-12),
                0);
    EXPECT_EQ(flags, std::string(n, '1'));
    // A·S = -I
    const Dense a = dense_of(a0, n), x = dense_of(s, n);
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = 0; j < n; ++j) {
        double v = 0.0;
        for (std::size_t m = 0; m < n; ++m) v += a[i][m] * x[m][j];
        // This bound is absolute, unlike the scaled one in the previous test, so it depends on the
        // size and conditioning of the matrices drawn.
        EXPECT_NEAR(v, i == j ? -1.0 : 0.0, 1e-13) << i << "," << j;
      }
  }
}

TEST(HostLinalgSweep, SweepingTwiceRestores) {
  std::mt19937_64 rng(99);
  for (std::size_t n = 1; n <= 10; ++n)
    for (std::size_t k = 0; k < n; ++k) {
      SCOPED_TRACE("n=" + std::to_string(n) + " pivot=" + std::to_string(k));
      const Packed a0 = random_symmetric(rng, n, true);
      Packed s = a0;
      std::vector<double> work(n);
      std::string flags(n, '0');
      // The index wraps, so for n = 3 and k = 2 flag 0 is set. With n = 1 it would wrap onto the
      // pivot itself and the first call would no longer start from an unswept state.
      if (n > 1) flags[(k + 1) % n] = '1';  // another pivot's state is left alone
      const std::string flags0 = flags;
      const int32_t p = static_cast<int32_t>(k), nn = static_cast<int32_t>(n);
      ASSERT_EQ(host_linalg_sweep(s.data(), p, nn, flags.data(), work.data(), 1e-12), 0);
      EXPECT_EQ(flags[k], '1');
      // The second call meets the swept pivot -1/d, so its magnitude must also exceed the
      // tolerance.
      ASSERT_EQ(host_linalg_sweep(s.data(), p, nn, flags.data(), work.data(), 1e-12), 0);
      EXPECT_EQ(flags, flags0);
      for (std::size_t i = 0; i < s.size(); ++i)
        EXPECT_NEAR(s[i], a0[i], 1e-13 * max_abs(a0)) << "element " << i;
    }
}

TEST(HostLinalgSweep, FreshFlagsSweepForwardTwice) {
  // Without the flag string's record the second call sweeps forward again:
  // the matrix comes back with row and column k negated off the diagonal.
  Packed a = {2, 1, 3};
  std::vector<double> work(2);
  std::string flags = "00";
  ASSERT_EQ(host_linalg_sweep(a.data(), 0, 2, flags.data(), work.data(), 0), 0);
  flags = "00";
  // The first call gives {-0.5, 0.5, 2.5}. Sweeping forward again with d = -0.5 gives a00 = 2, a10
  // = 0.5/-0.5 = -1 and a11 = 2.5 + 0.25/0.5 = 3.
  ASSERT_EQ(host_linalg_sweep(a.data(), 0, 2, flags.data(), work.data(), 0), 0);
  EXPECT_NEAR(a[0], 2, 1e-15);
  EXPECT_NEAR(a[1], -1, 1e-15);
  EXPECT_NEAR(a[2], 3, 1e-15);
}

TEST(HostLinalgSweep, RefusedPivotsAndBadArgumentsChangeNothing) {
  struct Case {
    std::string name;
    Packed a;
    int32_t pivot, n;
    double tolerance;
    int32_t result;
  };
  // Result 1 means a refused pivot and -1 a bad argument. A pivot is taken only if its magnitude
  // is strictly greater than that of the tolerance. A NaN on either side must refuse too, which a
  // plain "less than or equal" test would miss, since it is false for NaN.
  const std::vector<Case> cases = {
      {"zero pivot, tolerance 0", {0, 1, 3}, 0, 2, 0.0, 1},
      {"pivot equal to the tolerance", {2, 1, 3}, 0, 2, 2.0, 1},
      {"pivot below a negative tolerance's magnitude", {0.4, 1, 3}, 0, 2, -0.5, 1},
      {"negative pivot below the tolerance", {-1e-9, 1, 3}, 0, 2, 1e-8, 1},
      {"NaN pivot", {nan, 1, 3}, 0, 2, 0.0, 1},
      {"NaN tolerance", {2, 1, 3}, 0, 2, nan, 1},
      {"pivot out of range", {2, 1, 3}, 2, 2, 0.0, -1},
      {"negative pivot index", {2, 1, 3}, -1, 2, 0.0, -1},
      {"n = 0", {2, 1, 3}, 0, 0, 0.0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packed a = c.a;
    std::vector<double> work(2, 7.0);
    std::string flags = "00";
    EXPECT_EQ(host_linalg_sweep(a.data(), c.pivot, c.n, flags.data(), work.data(), c.tolerance),
              c.result);
    EXPECT_EQ(flags, "00");
    for (std::size_t i = 0; i < a.size(); ++i) {
      // NaN compares unequal even to itself, so it needs its own check. The other elements are
      // compared exactly because a refused call must not write to them.
      if (std::isnan(c.a[i]))
        EXPECT_TRUE(std::isnan(a[i]));
      else
        EXPECT_EQ(a[i], c.a[i]);
    }
  }
  // The calls below share this matrix and flag string. The three with a null pointer must leave
  // both untouched for the final sweep, which takes pivot 2 against the magnitude 1.5.
  Packed a = {2, 1, 3};
  std::vector<double> work(2);
  std::string flags = "00";
  EXPECT_EQ(host_linalg_sweep(nullptr, 0, 2, flags.data(), work.data(), 0), -1);
  EXPECT_EQ(host_linalg_sweep(a.data(), 0, 2, nullptr, work.data(), 0), -1);
  EXPECT_EQ(host_linalg_sweep(a.data(), 0, 2, flags.data(), nullptr, 0), -1);
  // A negative pivot above the tolerance's magnitude is taken.
  EXPECT_EQ(host_linalg_sweep(a.data(), 0, 2, flags.data(), work.data(), -1.5), 0);
  EXPECT_EQ(flags, "10");
}

class HostLinalgService : public qel::test::HostFixture {};

TEST_F(HostLinalgService, ReachedThroughVector11Slot2) {
  Packed a = {2, 1, 3};
  std::vector<double> work(2);
  std::string flags = "00";
  // Clearing the record first ties the check on vector 11 to the call below, not to earlier use.
  host.clear_vector_used();
  // The leading :: selects the global function. Without it the name would resolve to the platform
  // function brought in by the using declaration above.
  EXPECT_EQ(::host_linalg_sweep(a.data(), 1, 2, flags.data(), work.data(), 1e-12), 0);
  EXPECT_TRUE(host.vector_used(11));
  EXPECT_EQ(flags, "01");
  EXPECT_NEAR(a[2], -1.0 / 3, 1e-15);
}

}  // namespace host_linalg_test
}  // namespace
