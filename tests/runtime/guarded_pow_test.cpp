// Tests of guarded_pow: a table of bases and exponents with the value and
// status each must give (the failures with the host missing value), exact
// integral powers against integer arithmetic, and a grid against std::pow.
#include "src/runtime/guarded_pow.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

class GuardedPowTest : public qel::test::HostFixture {
 protected:
  uint64_t missing_bits() const {
    return std::bit_cast<uint64_t>(mcn_host_object->host_missing_value->missing);
  }
};

TEST_F(GuardedPowTest, ValuesAndStatuses) {
  struct Case {
    double x, y;
    int32_t status;
    double value;  // ignored when the status is not 0
  };
  const std::vector<Case> cases = {
      {10, -6, 0, 1e-06},
      {10, 3, 0, 1000},
      {10, 0, 0, 1},
      {10, -0.0, 0, 1},
      {-8, 1.0 / 3, 2, 0},
      {-8, 2.5, 2, 0},
      {0, -1, 3, 0},
      {0, 0, 3, 0},
      {-0.0, -2, 3, 0},
      {0, 2, 0, 0},
      {0, 1e-300, 0, 0},
      {10, 400, 1, 0},
      {7.5, 1, 0, 7.5},
      {-7.5, 1, 0, -7.5},
      {-7.5, 0, 0, 1},
      {-2, 3, 0, -8},
      {-2, 4, 0, 16},
      {-2, -3, 0, -0.125},
      {-1, 3, 0, -1},
      {-1, 4, 0, 1},
      {-1, -7, 0, -1},
      {1, 1e300, 0, 1},
      {1, -0.5, 0, 1},
      // Integral exponents from 2^31 - 1 up are not recognised as integral.
      {-1, 2147483646, 0, 1},
      {-1, 2147483647, 2, 0},
      {-1, 3e9, 2, 0},
      {-2, 1e300, 2, 0},
      // Exponents from 2^512 on: 0 or overflow by the base alone.
      {2, 1.3407807929942596e154, 1, 0},
      {0.5, -1.3407807929942596e154, 1, 0},
      {0.5, 1.3407807929942596e154, 0, 0},
      {2, -1.3407807929942596e154, 0, 0},
      {2, inf, 1, 0},
      {2, -inf, 0, 0},
      // ln(x)·y against 709.78 and -708.40.
      {2, 1023, 0, 0x1p1023},
      {2, 1024, 1, 0},
      {10, 308, 0, 1e308},
      {10, 309, 1, 0},
      {0.5, -1024, 1, 0},
      {2, -1020, 0, 0x1p-1020},
      {2, -1022, 0, 0},  // ln(2)·-1022 is below -708.3964185
      {10, -400, 0, 0},
      {1e-200, 2, 0, 0},
      {1e200, 2, 1, 0},
      {1e200, -2, 0, 0},
      // ln(x)·2 just below 709.782712893384, above it once scaled by
      // 1 + 3·2^-52: x² would still be finite, the guard reports overflow.
      {0x1.ffffffffffa96p+511, 2, 1, 0},
      // Repeated squaring rounds at each product: 1.1^13 ends 2 units and
      // 7^33 1 unit above the correctly rounded powers pow gives.
      {1.1, 13, 0, 0x1.b9e405ed5ecb6p+1},
      {7, 33, 0, 0x1.8faed9951a568p+92},
      {4, 0.5, 0, 2},
      {-4, 0.5, 2, 0},
      {2, 0.5, 0, std::sqrt(2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " ^ " + std::to_string(c.y));
    int32_t status = 99;
    const double r = guarded_pow(c.x, c.y, &status);
    EXPECT_EQ(status, c.status);
    if (c.status != 0)
      EXPECT_EQ(std::bit_cast<uint64_t>(r), missing_bits());
    else
      EXPECT_EQ(r, c.value);
    EXPECT_EQ(std::bit_cast<uint64_t>(guarded_pow(c.x, c.y, nullptr)), std::bit_cast<uint64_t>(r));
  }
}

TEST_F(GuardedPowTest, IntegralPowersAreExactWhileTheyFit) {
  // Every power below 2^53 of these bases is a double, and so is every
  // product that repeated squaring forms on the way.
  for (int64_t base : {2, 3, 5, 7, 10, 11}) {
    int64_t expected = 1;
    for (int n = 1; expected <= (int64_t{1} << 53) / base; ++n) {
      expected *= base;
      int32_t status = 99;
      EXPECT_EQ(guarded_pow(static_cast<double>(base), n, &status), static_cast<double>(expected))
          << base << "^" << n;
      EXPECT_EQ(status, 0);
      EXPECT_EQ(guarded_pow(static_cast<double>(-base), n, &status),
                static_cast<double>(n % 2 ? -expected : expected))
          << -base << "^" << n;
    }
  }
}

TEST_F(GuardedPowTest, CloseToStdPowAcrossAGrid) {
  // Repeated squaring rounds once per multiplication, at most about 14 times
  // here; non-integral exponents go to pow itself.
  for (double x = 0.03125; x < 1000; x *= 1.37)
    for (double y = -60; y <= 60; y += 0.75) {
      int32_t status = 99;
      const double r = guarded_pow(x, y, &status);
      const double expected = std::pow(x, y);
      if (!std::isfinite(expected) || expected == 0.0 || std::fabs(std::log(x) * y) > 700) continue;
      EXPECT_EQ(status, 0) << x << "^" << y;
      EXPECT_NEAR(r / expected, 1.0, 1e-14) << x << "^" << y;
    }
}

TEST(GuardedPowWithoutHost, FailureValueIsANaN) {
  mcn_store_module_state(nullptr, nullptr);
  int32_t status = 0;
  EXPECT_TRUE(std::isnan(guarded_pow(0, -1, &status)));
  EXPECT_EQ(status, 3);
}

}  // namespace
