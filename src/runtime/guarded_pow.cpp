// Power with overflow, domain and zero-base guards.
#include "src/runtime/guarded_pow.h"

#include <cmath>
#include <limits>

#include "src/runtime/host_values.h"
#include "src/runtime/module_entry.h"

namespace {

// Exponents of at least this magnitude (the largest double below 2^512) are
// decided by the base alone: 0 or overflow.
constexpr double huge_exponent = 1.3407807929942596e154;

// ln(ax)·y is scaled up by 1 + 3·2^-52 so that a rounding of the logarithm
// never lets an overflow through the test below.
constexpr double log_margin = 1.0000000000000007;
constexpr double log_overflow = 709.782712893384;     // about ln(DBL_MAX)
constexpr double log_underflow = -708.3964185;        // about ln(DBL_MIN)
constexpr double log_squaring = 72.0873067782343;     // 104·ln 2

// Integral exponents are recognised below this magnitude.
constexpr double integral_limit = 2147483647.0;

using qel::runtime::host_missing;

double fail(int32_t* status, int32_t code) {
  if (status != nullptr) *status = code;
  return host_missing();
}

}  // namespace

extern "C" {

double guarded_pow(double x, double y, int32_t* status) {
  if (status != nullptr) *status = guarded_pow_ok;
  if (x == 0.0) return y > 0.0 ? 0.0 : fail(status, guarded_pow_zero_base);
  if (y > 0.0 && y == 1.0) return x;
  if (!(y > 0.0) && y == 0.0) return 1.0;

  const double ay = std::fabs(y);
  const double ax = std::fabs(x);
  bool integral = false;
  bool odd = false;
  uint32_t n = 0;
  if (ay < integral_limit && ay == std::floor(ay)) {
    integral = true;
    n = static_cast<uint32_t>(ay);
    odd = (n & 1u) != 0;
  }
  if (x < 0.0 && !integral) return fail(status, guarded_pow_negative_base);
  if (ax == 1.0) return x < 0.0 && odd ? -1.0 : 1.0;
  if (ay >= huge_exponent) return (ax > 1.0) == (y > 0.0) ? fail(status, guarded_pow_overflow) : 0.0;

  const double t = std::log(ax) * y * log_margin;
  if (t >= log_overflow) return fail(status, guarded_pow_overflow);
  if (t <= log_underflow) return 0.0;

  double r;
  if (integral && std::fabs(t) < log_squaring) {
    r = 1.0;
    double power = ax;  // ax^(2^k)
    for (uint32_t bits = n; bits != 0; bits >>= 1) {
      if ((bits & 1u) != 0) r *= power;
      if (bits > 1) power *= power;
    }
    if (!(y > 0.0)) r = 1.0 / r;
  } else {
    r = std::pow(ax, y);
  }
  return x < 0.0 && odd ? -r : r;
}

}  // extern "C"
