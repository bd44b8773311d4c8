// x raised to y with the failures the display lists and the matrix routines
// must not meet in pow itself: overflow, a negative base under a non-integral
// exponent, and zero under a power that is not positive.
#pragma once

#include <cstdint>

extern "C" {

// Status values of guarded_pow.
inline constexpr int32_t guarded_pow_ok = 0;
inline constexpr int32_t guarded_pow_overflow = 1;
inline constexpr int32_t guarded_pow_negative_base = 2;  // with a non-integral exponent
inline constexpr int32_t guarded_pow_zero_base = 3;      // with an exponent not above 0

// x^y; every status other than guarded_pow_ok comes with the host missing
// value. Integral exponents below 2^31 in magnitude whose result stays well
// inside the double range are computed by repeated squaring. Results below
// the double range are 0.0. status may be null.
double guarded_pow(double x, double y, int32_t* status);

}  // extern "C"
