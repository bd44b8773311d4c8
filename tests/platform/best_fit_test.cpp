// The best fit of a number in a width ("%W.99f"), written without allocating,
// against the former string-building writer kept here as the oracle: the same
// text for every width, both alignments, awkward values and many random ones,
// through host_best_fit, host_best_fit_to, host_vformat and the snprintf
// service.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/text/format.h"
#include "platform/host/text/format_services.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "tests/support/host_format.h"

namespace {

// The writer as it was, building std::strings at every step: the oracle.
namespace oracle {

// Room for any text to_chars makes here: 309 integer digits of the largest
// double, a point and up to qel::platform::host_best_fit_max_width decimals.
constexpr std::size_t kDigitsRoom = 640;

// A finite, non-negative double by to_chars (the "C" point, whatever the
// locale), rounded to `precision` places.
std::string decimal_text(double value, std::chars_format fmt, int precision) {
  char buf[kDigitsRoom];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, fmt, precision);
  if (r.ec != std::errc()) return std::string();
  return std::string(buf, r.ptr);
}

// The power of ten of the first significant digit of a finite, non-zero
// magnitude. 24 places are more than any double needs, so the rounding of the
// digits never carries into the exponent.
int decimal_exponent(double magnitude) {
  const std::string text = decimal_text(magnitude, std::chars_format::scientific, 24);
  const std::size_t e = text.find('e');
  return e == std::string::npos ? 0 : std::atoi(text.c_str() + e + 1);
}

// One way of writing the magnitude: its text (no sign) and the power of ten of
// its last digit, which says how fine its grid is.
struct Form {
  bool made = false;
  std::string text;
  int quantum = 0;
};

// Plain decimal in at most `room` characters with as many places as fit.
Form fixed_form(double magnitude, int exponent, int room) {
  const int int_digits = exponent >= 0 ? exponent + 1 : 1;
  if (int_digits > room) return {};
  int places = room - int_digits >= 2 ? room - int_digits - 1 : 0;
  for (;;) {
    std::string text = decimal_text(magnitude, std::chars_format::fixed, places);
    // Rounding may carry into one more integer digit; one place less then fits.
    if (!text.empty() && text.size() <= static_cast<std::size_t>(room))
      return {true, std::move(text), -places};
    if (places == 0) return {};
    --places;
  }
}

// E-notation in at most `room` characters with as many mantissa places as fit.
Form e_form(double magnitude, int exponent, int room) {
  const int exp_chars = static_cast<int>(std::to_string(exponent).size());
  if (room < 2 + exp_chars) return {};
  int places = room - 3 - exp_chars;
  if (places < 1) places = 0;
  for (;;) {
    const std::string sci = decimal_text(magnitude, std::chars_format::scientific, places);
    const std::size_t e = sci.find('e');
    if (e != std::string::npos) {
      // Rounding may carry into the next power of ten.
      const int written = std::atoi(sci.c_str() + e + 1);
      std::string text = sci.substr(0, e) + "E" + std::to_string(written);
      if (text.size() <= static_cast<std::size_t>(room))
        return {true, std::move(text), written - places};
    }
    if (places == 0) return {};
    --places;
  }
}

// Drops trailing zeros of the places (and a point left alone).
std::string without_trailing_zeros(const std::string& text) {
  const std::size_t e = text.find('E');
  std::string mantissa = text.substr(0, e);
  const std::string tail = e == std::string::npos ? std::string() : text.substr(e);
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  return mantissa + tail;
}

// A decimal text as its significant digits and the power of ten of the first
// of them; zero has no digits.
struct Significand {
  std::string digits;
  long exponent = 0;
  bool operator==(const Significand&) const = default;
};

Significand significand_of(const std::string& text) {
  Significand out;
  long int_digits = 0;
  bool in_places = false;
  long leading_zeros = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == '.') {
      in_places = true;
      continue;
    }
    if (!in_places) ++int_digits;
    if (out.digits.empty() && c == '0') {
      ++leading_zeros;
      continue;
    }
    out.digits.push_back(c);
  }
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  if (out.digits.empty()) return {};
  out.exponent = int_digits - 1 - leading_zeros;
  if (i < text.size()) out.exponent += std::atol(text.c_str() + i + 1);
  return out;
}

// The text of a finite value, without padding; '*' in every place when nothing fits.
std::string best_fit_text(double value, int width) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  const double magnitude = std::fabs(value);
  const int room = width - (negative ? 1 : 0);
  const int exponent = decimal_exponent(magnitude);
  const Form fixed = fixed_form(magnitude, exponent, room);
  const Form e = e_form(magnitude, exponent, room);
  std::string text;
  if (fixed.made && e.made) {
    // The finer grid holds the coarser one, so its nearest point is at least
    // as close; the plain decimal wins when both say the same value.
    const std::string plain = without_trailing_zeros(fixed.text);
    const std::string sci = without_trailing_zeros(e.text);
    text = fixed.quantum <= e.quantum || significand_of(plain) == significand_of(sci) ? plain : sci;
  } else if (fixed.made) {
    text = without_trailing_zeros(fixed.text);
  } else if (e.made) {
    text = without_trailing_zeros(e.text);
  } else {
    return std::string(static_cast<std::size_t>(width), '*');
  }
  if (significand_of(text).digits.empty()) return "0";
  return negative ? "-" + text : text;
}

std::string best_fit(double value, int width, bool left_align) {
  width = std::clamp(width, 1, qel::platform::host_best_fit_max_width);
  const std::string text = std::isfinite(value) ? best_fit_text(value, width) : std::string(".");
  const std::size_t pad = static_cast<std::size_t>(width) > text.size() ? width - text.size() : 0;
  return left_align ? text + std::string(pad, ' ') : std::string(pad, ' ') + text;
}

}  // namespace oracle

using qel::platform::AssembledHost;
using qel::platform::host_best_fit;
using qel::platform::host_best_fit_max_width;
using qel::platform::host_best_fit_to;

using qel::test::format;

// Every width 1..32 and the widest.
std::vector<int> widths() {
  std::vector<int> out;
  for (int w = 1; w <= 32; ++w) out.push_back(w);
  out.push_back(host_best_fit_max_width);
  return out;
}

// The allocation-free writer into a buffer with guard bytes after the width.
std::string written_to(double value, int width, bool left) {
  char buffer[host_best_fit_max_width + 8];
  std::memset(buffer, '#', sizeof buffer);
  const std::size_t n = host_best_fit_to(buffer, value, width, left);
  const std::size_t cut = static_cast<std::size_t>(std::clamp(width, 1, host_best_fit_max_width));
  EXPECT_EQ(n, cut) << value << " width " << width;
  for (std::size_t i = cut; i < sizeof buffer; ++i)
    EXPECT_EQ(buffer[i], '#') << value << " width " << width << " guard " << i;
  return std::string(buffer, std::min(n, sizeof buffer));
}

// The awkward values: zeros, denormals, the ends of the range, powers of ten
// and their neighbours, values whose rounding carries into the next power of
// ten, halves, integers near 2^53, each with its negation.
std::vector<double> awkward_values() {
  std::vector<double> v = {
      0.0,
      -0.0,
      std::numeric_limits<double>::denorm_min(),
      2 * std::numeric_limits<double>::denorm_min(),
      DBL_MIN,
      std::nextafter(DBL_MIN, 0.0),
      std::nextafter(DBL_MIN, 1.0),
      DBL_MAX,
      std::nextafter(DBL_MAX, 0.0),
      DBL_EPSILON,
      0.5,
      1.5,
      2.5,
      0.05,
      0.15,
      0.25,
      0.35,
      0.45,
      1.0 / 3,
      2.0 / 3,
      0.1,
      0.2,
      0.3,
      123.456,
      1234.5678,
      9.5,
      99.5,
      999.5,
      9999.5,
      0.95,
      0.995,
      0.9995,
      9.999999999,
      99.99999999,
      999.9999999,
      9999.999999,
      9.9999999999999,
      0.99999999999,
      9.99999999999e-5,
      9.9999999e-10,
      9.999999e99,
      9.9999999e100,
      99999999999.5,
      999999999999.0,
      9999999999999.0,
      1e15 - 1,
      1e16 - 2,
      1e21,
      1e22,
      1e23,
      4.35,
      2.675,
      1.005,
      1.0000000001,
      1.00000000005,
      1e-5,
      1.5e-5,
      5e-324,
      2.2250738585072009e-308,
      1.7976931348623157e308,
      123456789012.0,
      12345678901.5,
      1234567890.25,
      0.000123456789,
      0.00000123456789,
      1e-300,
      1e300,
      3.0e-7,
      31415926.5358979,
  };
  for (int e = -324; e <= 308; ++e) {
    char text[16];
    std::snprintf(text, sizeof text, "1e%d", e);
    const double p = std::strtod(text, nullptr);
    if (p == 0 || !std::isfinite(p)) continue;
    v.push_back(p);
    v.push_back(std::nextafter(p, 0.0));
    v.push_back(std::nextafter(p, DBL_MAX));
    // 9.99...5 at the place of a width: rounds up to the next power of ten.
    v.push_back(p * 9.9999999995);
    v.push_back(p * 9.5);
    v.push_back(p * 0.5);
  }
  for (int d = -3; d <= 3; ++d) {
    v.push_back(9007199254740992.0 + 2 * d);  // 2^53 and its neighbours
    v.push_back(4503599627370496.0 + d);      // 2^52
  }
  const std::size_t n = v.size();
  for (std::size_t i = 0; i < n; ++i) v.push_back(-v[i]);
  return v;
}

class BestFit : public ::testing::Test {
 protected:
  void SetUp() override {
    qel::platform::install_format_services(host);
    mcn_store_module_state(host.object(), nullptr);
  }
  void TearDown() override { mcn_store_module_state(nullptr, nullptr); }

  // "%W.99f" or "%-W.99f" through the snprintf service with room for exactly
  // the width, then with room to spare (a NUL after the text).
  void expect_service(double value, int width, bool left, const std::string& want) {
    char fmt[32];
    std::snprintf(fmt, sizeof fmt, left ? "%%-%d.99f" : "%%%d.99f", width);
    char buffer[host_best_fit_max_width + 8];
    std::memset(buffer, '#', sizeof buffer);
    int32_t n = host_util_snprintf(buffer, width, fmt, value);
    ASSERT_EQ(n, static_cast<int32_t>(want.size())) << fmt << " " << value;
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), want) << fmt << " " << value;
    EXPECT_EQ(buffer[n], '#') << fmt << " " << value;
    n = host_util_snprintf(buffer, width + 1, fmt, value);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), want) << fmt << " " << value;
    EXPECT_EQ(buffer[n], '\0') << fmt << " " << value;
  }

  AssembledHost host;
};

// Every awkward value at every width, both alignments, by every way in.
TEST_F(BestFit, AwkwardValuesMatchTheOracleAtEveryWidth) {
  for (const double value : awkward_values()) {
    for (const int width : widths()) {
      for (const bool left : {false, true}) {
        const std::string want = oracle::best_fit(value, width, left);
        ASSERT_EQ(host_best_fit(value, width, left), want)
            << value << " width " << width << " left " << left;
        ASSERT_EQ(written_to(value, width, left), want) << value << " width " << width;
#ifndef NDEBUG
        // A sanitizer build takes the other ways in at fewer widths.
        if (width % 5 != 2 && width != host_best_fit_max_width) continue;
#endif
        char fmt[32];
        std::snprintf(fmt, sizeof fmt, left ? "%%-%d.99f" : "%%%d.99f", width);
        ASSERT_EQ(format(fmt, value).text, want) << fmt << " " << value;
        // The general path, with text around the directive.
        std::snprintf(fmt, sizeof fmt, left ? "[%%-%d.99f]" : "[%%%d.99f]", width);
        ASSERT_EQ(format(fmt, value).text, "[" + want + "]") << fmt << " " << value;
        expect_service(value, width, left, want);
      }
    }
  }
}

// NaN, the infinities and the missing value are "." at any width; widths out
// of range are cut as before.
TEST_F(BestFit, NonFiniteValuesAndWidthsOutOfRange) {
  const double values[] = {
      std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::bit_cast<double>(qel::platform::host_missing_bits)};
  for (const double value : values) {
    for (const int width : widths()) {
      for (const bool left : {false, true}) {
        const std::string want = oracle::best_fit(value, width, left);
        EXPECT_EQ(want.find('.'), left ? 0u : want.size() - 1);
        EXPECT_EQ(written_to(value, width, left), want) << width;
        expect_service(value, width, left, want);
      }
    }
  }
  for (const int width : {-5, 0, 257, 1 << 20, std::numeric_limits<int>::max()}) {
    for (const double value : {0.0, -1.5, 1e300, -2.5e-300}) {
      for (const bool left : {false, true}) {
        EXPECT_EQ(host_best_fit(value, width, left), oracle::best_fit(value, width, left)) << width;
        EXPECT_EQ(written_to(value, width, left), oracle::best_fit(value, width, left)) << width;
      }
    }
  }
}

// Formats the snprintf service must not take for one "%W.99f" alone, and the
// ones it must: each gives what host_vformat gives.
TEST_F(BestFit, ServiceFormatsNearTheSingleDirective) {
  const char* formats[] = {"%12.99f",  "%-12.99f",         "%.99f",    "%-.99f",   "%012.99f",
                           "%0.99f",   "%+12.99f",         "%12.99f ", " %12.99f", "%12.99e",
                           "%12.98f",  "%1z%5.99f",        "%z%.99f",  "%--8.99f", "%12.99lf",
                           "%12.099f", "%99999999999.99f", "%300.99f", "%7.99f%%"};
  for (const char* fmt : formats) {
    for (const double value : {2.5, -1.0 / 3, 1e100, 0.0}) {
      const std::string want = format(fmt, value).text;
      char buffer[1024];
      const int32_t n = host_util_snprintf(buffer, sizeof buffer, fmt, value);
      EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), want) << fmt << " " << value;
    }
  }
  // The default width and a leading zero as a flag, not a width.
  EXPECT_EQ(format("%.99f", 2.5).text, oracle::best_fit(2.5, 12, false));
  EXPECT_EQ(format("%0.99f", 2.5).text, oracle::best_fit(2.5, 12, false));
  EXPECT_EQ(format("%-.99f", 2.5).text, oracle::best_fit(2.5, 12, true));
}

// Random values: finite bit patterns and decimal-looking ones, each at a
// width that walks 1..32 and the widest, and at the writer's width 12.
TEST_F(BestFit, RandomValuesMatchTheOracle) {
#ifdef NDEBUG
  constexpr int kCount = 500'000;
#else
  constexpr int kCount = 40'000;  // a sanitizer build is many times slower
#endif
  std::mt19937_64 random(20240611);
  const std::vector<int> all = widths();
  std::uniform_int_distribution<int> digits(1, 17);
  std::uniform_int_distribution<int> exponent(-30, 30);
  int i = 0;
  const auto check = [&](double value) {
    const int width = all[static_cast<std::size_t>(i) % all.size()];
    const bool left = (i / all.size()) % 2 == 1;
    ++i;
    ASSERT_EQ(written_to(value, width, left), oracle::best_fit(value, width, left))
        << std::hexfloat << value << " width " << width;
    ASSERT_EQ(written_to(value, 12, !left), oracle::best_fit(value, 12, !left))
        << std::hexfloat << value;
  };
  for (int n = 0; n < kCount && !HasFatalFailure(); ++n) {
    double value = std::bit_cast<double>(random());
    if (std::isfinite(value)) check(value);
    // A decimal of a few digits at a modest power of ten: "-1234.5", "0.007".
    char text[48];
    const int count = digits(random);
    int at = 0;
    if (random() % 2) text[at++] = '-';
    for (int d = 0; d < count; ++d) text[at++] = static_cast<char>('0' + random() % 10);
    std::snprintf(text + at, sizeof text - static_cast<std::size_t>(at), "e%d", exponent(random));
    value = std::strtod(text, nullptr);
    check(value);
  }
}

}  // namespace
