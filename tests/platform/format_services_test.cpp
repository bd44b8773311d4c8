// The number services as the modules call them through their stubs:
// formatting into a caller's buffer, the lookup of formats and informats, the
// informat BEST on its 64-byte request and the status texts. The best fit of a
// number is checked against an exact oracle: no text of the same width lies
// closer to the value, and BEST reads it back as the double closest to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "abi/host_formats.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/text/format.h"
#include "platform/host/text/format_services.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace {

using qel::platform::AssembledHost;

class FormatServices : public ::testing::Test {
 protected:
  void SetUp() override {
    qel::platform::install_format_services(host);
    mcn_store_module_state(host.object(), nullptr);
    ASSERT_EQ(host_util_format_find(nullptr, "BEST", 4, 'I', &best), 0);
    ASSERT_NE(best, 0);
  }
  void TearDown() override { mcn_store_module_state(nullptr, nullptr); }

  // The number in 12 characters as the list-XML writer asks for it, in a
  // buffer of room 12 followed by guard bytes that must stay as they are.
  std::string render(double value) {
    char buffer[20];
    std::memset(buffer, '#', sizeof buffer);
    const int32_t n = host_util_snprintf(buffer, 12, "%12.99f", value);
    for (std::size_t i = 12; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '#') << "guard " << i;
    EXPECT_EQ(n, 12);
    return std::string(buffer, static_cast<std::size_t>(std::max(n, 0)));
  }

  // BEST through its request, the text in a heap block of exactly its length.
  int32_t read(std::string_view text, double* out) {
    auto block = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), block.get());
    host_informat_request request{};
    request.kind = host_informat_kind_double;
    request.input = block.get();
    request.input_length = static_cast<int32_t>(text.size());
    request.output = out;
    request.output_length = 8;
    request.task = host.main_session().task_handle;
    return host_util_informat_apply(best, &request);
  }

  AssembledHost host;
  host_format_handle best = 0;
};

// ---- exact decimals, for the oracle -------------------------------------

// sign * digits * 10^scale; digits without leading zeros ("" is zero).
struct Exact {
  bool negative = false;
  std::string digits;
  long scale = 0;
};

Exact normalized(Exact e) {
  std::size_t lead = e.digits.find_first_not_of('0');
  e.digits = lead == std::string::npos ? std::string() : e.digits.substr(lead);
  while (!e.digits.empty() && e.digits.back() == '0') {
    e.digits.pop_back();
    ++e.scale;
  }
  return e;
}

// A double is a finite binary fraction: 800 places of %e hold all its digits.
Exact exact_of(double x) {
  std::vector<char> buf(900);
  std::snprintf(buf.data(), buf.size(), "%.800e", std::fabs(x));
  const std::string text(buf.data());
  const std::size_t e = text.find('e');
  Exact out;
  out.negative = std::signbit(x);
  for (std::size_t i = 0; i < e; ++i)
    if (text[i] != '.') out.digits.push_back(text[i]);
  out.scale = std::atol(text.c_str() + e + 1) - 800;
  return normalized(out);
}

// A text of the best-fit family: blanks, sign, digits, point, E exponent.
Exact exact_of(const std::string& text) {
  Exact out;
  std::size_t i = text.find_first_not_of(' ');
  if (text[i] == '-') {
    out.negative = true;
    ++i;
  }
  long places = 0;
  bool point = false;
  for (; i < text.size() && text[i] != 'E' && text[i] != ' '; ++i) {
    if (text[i] == '.') {
      point = true;
      continue;
    }
    out.digits.push_back(text[i]);
    if (point) ++places;
  }
  out.scale = -places;
  if (i < text.size() && text[i] == 'E') out.scale += std::atol(text.c_str() + i + 1);
  return normalized(out);
}

// Digit strings as big unsigned integers.
int compare_magnitude(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a.compare(b) > 0 ? 1 : 0);
}

std::string add_digits(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    out.push_back(static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::string subtract_digits(const std::string& a, const std::string& b) {  // a >= b
  std::string out;
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int d = a[a.size() - 1 - i] - '0' - borrow;
    if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
    borrow = d < 0;
    out.push_back(static_cast<char>('0' + (d + 10) % 10));
  }
  while (out.size() > 1 && out.back() == '0') out.pop_back();
  std::reverse(out.begin(), out.end());
  return out;
}

// |a - b| as digits at scale min(a.scale, b.scale).
struct Distance {
  std::string digits;
  long scale;
};

Distance distance(const Exact& a, const Exact& b) {
  const long scale = std::min(a.scale, b.scale);
  std::string x = a.digits.empty() ? "0" : a.digits + std::string(a.scale - scale, '0');
  std::string y = b.digits.empty() ? "0" : b.digits + std::string(b.scale - scale, '0');
  if (a.negative != b.negative) return {add_digits(x, y), scale};
  return {compare_magnitude(x, y) >= 0 ? subtract_digits(x, y) : subtract_digits(y, x), scale};
}

int compare(const Distance& a, const Distance& b) {
  const long scale = std::min(a.scale, b.scale);
  std::string x = a.digits + std::string(a.scale - scale, '0');
  std::string y = b.digits + std::string(b.scale - scale, '0');
  x.erase(0, std::min(x.find_first_not_of('0'), x.size() - 1));
  y.erase(0, std::min(y.find_first_not_of('0'), y.size() - 1));
  return compare_magnitude(x, y);
}

// Every plain decimal and E-notation of x in at most `width` characters, made
// by the C library's own rounding.
std::vector<std::string> all_fits(double x, int width) {
  std::vector<std::string> out;
  const std::string sign = x < 0 ? "-" : "";
  std::vector<char> buf(800);
  for (int places = 0; places <= width; ++places) {
    std::snprintf(buf.data(), buf.size(), "%.*f", places, std::fabs(x));
    const std::string text = sign + buf.data();
    if (text.size() <= static_cast<std::size_t>(width)) out.push_back(text);
    std::snprintf(buf.data(), buf.size(), "%.*e", places, std::fabs(x));
    std::string sci = buf.data();
    const std::size_t e = sci.find('e');
    sci = sign + sci.substr(0, e) + "E" + std::to_string(std::atoi(sci.c_str() + e + 1));
    if (sci.size() <= static_cast<std::size_t>(width)) out.push_back(sci);
  }
  return out;
}

// The text is of the best-fit family: blanks, then -?d+(.d+)? or
// -?d(.d+)?E-?[1-9]d* (zero: "0"), and no trailing zero in the places.
bool well_formed(const std::string& text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  if (text[i] == '-') ++i;
  const std::size_t int_start = i;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  const std::size_t int_digits = i - int_start;
  if (int_digits == 0) return false;
  if (int_digits > 1 && text[int_start] == '0') return false;
  if (i < text.size() && text[i] == '.') {
    const std::size_t p = ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == p || text[i - 1] == '0') return false;
  }
  if (i < text.size() && text[i] == 'E') {
    if (int_digits != 1 || text[int_start] == '0') return false;
    ++i;
    if (i < text.size() && text[i] == '-') ++i;
    if (i >= text.size() || text[i] == '0') return false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
  }
  return i == text.size();
}

// The double the C library reads from the text: independent of BEST.
double strtod_of(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Random doubles over every exponent range, fixed seed.
class Doubles {
 public:
  explicit Doubles(uint64_t seed) : rng_(seed) {}
  double next() {
    switch (rng_() % 4) {
      case 0: {  // any finite bit pattern: mostly huge and tiny magnitudes
        for (;;) {
          const double x = std::bit_cast<double>(rng_());
          if (std::isfinite(x)) return x;
        }
      }
      case 1: {  // log-uniform over the range where plain decimals compete
        const double x = std::pow(10.0, std::uniform_real_distribution<double>(-14, 16)(rng_));
        return rng_() % 2 ? -x : x;
      }
      case 2: {  // denormals
        const double x = std::bit_cast<double>(rng_() & ((uint64_t{1} << 52) - 1));
        return rng_() % 2 ? -x : x;
      }
      default: {  // a short decimal, read the way a client would write it
        const int64_t mantissa = static_cast<int64_t>(rng_() % 100000000) - 50000000;
        const int exponent = static_cast<int>(rng_() % 40) - 25;
        return std::strtod((std::to_string(mantissa) + "e" + std::to_string(exponent)).c_str(),
                           nullptr);
      }
    }
  }
  uint64_t raw() { return rng_(); }

 private:
  std::mt19937_64 rng_;
};

// ---- tests --------------------------------------------------------------

TEST_F(FormatServices, RenderingTable) {
  struct Row {
    double value;
    const char* text;
  };
  const Row rows[] = {
      {0.0, "           0"},
      {-0.5, "        -0.5"},
      {1.0 / 3, "0.3333333333"},
      {2.5, "         2.5"},
      {1e15, "        1E15"},
      {1e-10, "0.0000000001"},
      {123456789012.0, "123456789012"},
      {1234567890123.0, "1.2345679E12"},
      {-12345678901.0, "-12345678901"},
      {1e300, "       1E300"},
      {-1e-300, "     -1E-300"},
      {5e-324, "4.94066E-324"},
      {DBL_MAX, "1.797693E308"},
      {-DBL_MAX, "-1.79769E308"},
      {host.missing_value(), "           ."},
  };
  for (const Row& row : rows) {
    const std::string text = render(row.value);
    EXPECT_EQ(text.size(), 12u);
    EXPECT_EQ(text, row.text) << row.value;
    if (!std::isfinite(row.value)) continue;
    // Each of these reads back as the closest double its text carries.
    double back = 0;
    ASSERT_EQ(read(text, &back), 0) << text;
    EXPECT_EQ(back, strtod_of(text)) << text;
  }
}

// Property: for random doubles of every exponent range, the 12 characters are
// of the family, no text of 12 characters of the family lies closer to the
// value (exact decimal arithmetic), and BEST gives the double closest to the
// text. Bound: |BEST(text) - x| <= 10^-p |x|, p the places of E-notation in
// 12 characters (12 - sign - 3 - exponent characters; 4 at worst, for
// "-d.dddE-123"), i.e. a relative error of at most 1e-4, and 1e-6 or better
// for 1e-9 <= |x| < 1e10.
TEST_F(FormatServices, BestFitIsClosestAndReadsBack) {
  Doubles doubles(0x5eed2024);
  constexpr int kOracle = 4000;
  constexpr int kQuick = 200000;
  int oracle_checked = 0;
  for (int n = 0; n < kOracle + kQuick; ++n) {
    const double x = doubles.next();
    const std::string text = render(x);
    ASSERT_EQ(text.size(), 12u);
    double back = 0;
    ASSERT_EQ(read(text, &back), 0) << text;
    ASSERT_EQ(back, strtod_of(text)) << text << " from " << x;

    // The bound.
    char sci[40];
    std::snprintf(sci, sizeof sci, "%.20e", std::fabs(x));
    const int exponent = std::atoi(std::strchr(sci, 'e') + 1);
    const int places = 12 - (x < 0 ? 1 : 0) - 3 - static_cast<int>(std::to_string(exponent).size());
    ASSERT_LE(std::fabs(static_cast<long double>(back) - x),
              std::pow(10.0L, -places) * std::fabs(static_cast<long double>(x)))
        << text << " from " << x;
    if (x != 0 && std::fabs(x) >= 1e-9 && std::fabs(x) < 1e10) {
      ASSERT_LE(std::fabs(static_cast<long double>(back) - x), 1e-6L * std::fabs(x)) << text;
    }

    if (n >= kOracle) continue;
    ASSERT_TRUE(well_formed(text)) << "[" << text << "]";
    const Exact exact = exact_of(x);
    const Distance mine = distance(exact_of(text), exact);
    for (const std::string& other : all_fits(x, 12))
      ASSERT_LE(compare(mine, distance(exact_of(other), exact)), 0)
          << "[" << other << "] is closer to " << x << " than [" << text << "]";
    ++oracle_checked;
  }
  EXPECT_EQ(oracle_checked, kOracle);
}

// The same oracle at other widths, through the format language.
TEST_F(FormatServices, BestFitIsClosestAtEveryWidth) {
  Doubles doubles(77);
  for (int n = 0; n < 3000; ++n) {
    const double x = doubles.next();
    const int width = 1 + static_cast<int>(doubles.raw() % 24);
    char buffer[32];
    const std::string format = "%" + std::to_string(width) + ".99f";
    const int32_t got = host_util_snprintf(buffer, sizeof buffer, format.c_str(), x);
    ASSERT_EQ(got, width);
    const std::string text(buffer, static_cast<std::size_t>(got));
    const std::vector<std::string> fits = all_fits(x, width);
    if (fits.empty()) {
      EXPECT_EQ(text, std::string(static_cast<std::size_t>(width), '*')) << x;
      continue;
    }
    ASSERT_TRUE(well_formed(text)) << "[" << text << "] " << width;
    const Exact exact = exact_of(x);
    const Distance mine = distance(exact_of(text), exact);
    for (const std::string& other : fits)
      ASSERT_LE(compare(mine, distance(exact_of(other), exact)), 0)
          << "[" << other << "] is closer to " << x << " than [" << text << "]";
    double back = 0;
    ASSERT_EQ(read(text, &back), 0) << text;
    EXPECT_EQ(back, strtod_of(text)) << text;
  }
}

// Integers that fit are written exactly; below 1e11 every integer, of either
// sign, comes back exactly.
TEST_F(FormatServices, IntegersComeBackExactly) {
  std::mt19937_64 rng(11);
  for (int n = 0; n < 50000; ++n) {
    const int64_t limit = n % 2 ? 100000000000 : 1000000;
    int64_t i = static_cast<int64_t>(rng() % static_cast<uint64_t>(limit));
    if (rng() % 2) i = -i;
    const std::string text = render(static_cast<double>(i));
    const std::string plain = std::to_string(i);
    EXPECT_EQ(text, std::string(12 - plain.size(), ' ') + plain);
    double back = 0;
    ASSERT_EQ(read(text, &back), 0);
    ASSERT_EQ(back, static_cast<double>(i)) << text;
  }
  EXPECT_EQ(render(999999999999.0), "999999999999");
  EXPECT_EQ(render(-99999999999.0), "-99999999999");
}

// A double that some 12-character decimal reads as comes back exactly: the
// best fit is at least as close to it as that decimal.
TEST_F(FormatServices, TwelveCharacterDecimalsRoundTrip) {
  std::mt19937_64 rng(1234);
  for (int n = 0; n < 50000; ++n) {
    std::string text;
    if (rng() % 2) {  // d.dddE±k
      const int places = static_cast<int>(rng() % 7);
      text = std::to_string(1 + rng() % 9);
      if (places > 0) {
        text += ".";
        for (int i = 0; i < places; ++i) text += static_cast<char>('0' + rng() % 10);
      }
      text += "E" + std::to_string(static_cast<int>(rng() % 600) - 300);
    } else {  // plain, the point anywhere among 11 digits
      std::string digits;
      for (int i = 0; i < 11; ++i) digits += static_cast<char>('0' + rng() % 10);
      const std::size_t point = 1 + rng() % 10;
      text = digits.substr(0, point) + "." + digits.substr(point);
    }
    if (rng() % 2) text = "-" + text;
    if (text.size() > 12) continue;
    const double x = strtod_of(text);
    if (!std::isfinite(x) || x == 0) continue;
    double back = 0;
    const std::string rendered = render(x);
    ASSERT_EQ(read(rendered, &back), 0);
    ASSERT_EQ(back, x) << text << " rendered as " << rendered;
  }
}

TEST_F(FormatServices, BestRejectsHostileTextsWithinItsLength) {
  const double missing = host.missing_value();
  for (std::string_view text : {std::string_view(""), std::string_view("            "),
                                std::string_view("           ."), std::string_view(".")}) {
    double out = 1;
    ASSERT_EQ(read(text, &out), 0) << "[" << text << "]";
    EXPECT_EQ(std::bit_cast<uint64_t>(out), std::bit_cast<uint64_t>(missing)) << "[" << text << "]";
  }
  const std::string hostile[] = {
      "1x", "--1", "1e", "1e99999", "-1e99999", std::string(400, '9'), "1e+", " - 1",
      std::string("12\0" "3", 4), std::string("\0", 1), std::string(200, '.'), "+-1", "1..",
  };
  for (const std::string& text : hostile) {
    double out = 42;
    EXPECT_EQ(read(text, &out), host_status_informat_bad_data) << "[" << text << "]";
    EXPECT_EQ(out, 42) << "[" << text << "]";
  }
  // A long digit string is a number: the closest double.
  const std::string digits = "1" + std::string(199, '0');
  double out = 0;
  ASSERT_EQ(read(digits, &out), 0);
  EXPECT_EQ(out, 1e199);
  const std::string mixed = "3." + std::string(197, '3');
  ASSERT_EQ(read(mixed, &out), 0);
  EXPECT_EQ(out, 10.0 / 3);
  // Underflow is the zero of the sign.
  ASSERT_EQ(read("1e-99999", &out), 0);
  EXPECT_EQ(out, 0.0);

  // The length decides, not a terminator: "123" of "12345".
  const char longer[] = "12345";
  host_informat_request request{};
  request.kind = host_informat_kind_double;
  request.input = longer;
  request.input_length = 3;
  request.output = &out;
  request.output_length = 8;
  ASSERT_EQ(host_util_informat_apply(best, &request), 0);
  EXPECT_EQ(out, 123.0);

  // Requests that are not right fail without touching the output.
  out = 42;
  const auto bad_request = [&](auto change) {
    host_informat_request r = request;
    change(r);
    return host_util_informat_apply(best, &r);
  };
  EXPECT_EQ(bad_request([](host_informat_request& r) { r.kind = 31; }),
            host_status_format_bad_request);
  EXPECT_EQ(bad_request([](host_informat_request& r) { r.output_length = 4; }),
            host_status_format_bad_request);
  EXPECT_EQ(bad_request([](host_informat_request& r) { r.output = nullptr; }),
            host_status_format_bad_request);
  EXPECT_EQ(bad_request([](host_informat_request& r) { r.input_length = -1; }),
            host_status_format_bad_request);
  EXPECT_EQ(bad_request([](host_informat_request& r) { r.input = nullptr; }),
            host_status_format_bad_request);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(host_util_informat_apply(best, nullptr), host_status_format_bad_request);
  EXPECT_EQ(host_util_informat_apply(0, &request), host_status_format_bad_request);
  host_format_handle f = 0;
  ASSERT_EQ(host_util_format_find(nullptr, "F", 1, 'F', &f), 0);
  EXPECT_EQ(host_util_informat_apply(f, &request), host_status_format_bad_request);
  EXPECT_EQ(out, 42);
  // A null input of length 0 is an empty text: missing.
  request.input = nullptr;
  request.input_length = 0;
  ASSERT_EQ(host_util_informat_apply(best, &request), 0);
  EXPECT_EQ(std::bit_cast<uint64_t>(out), std::bit_cast<uint64_t>(missing));
}

TEST_F(FormatServices, SnprintfNeverWritesPastRoom) {
  char buffer[24];
  const auto fresh = [&] { std::memset(buffer, '#', sizeof buffer); };
  const auto untouched_from = [&](std::size_t from) {
    for (std::size_t i = from; i < sizeof buffer; ++i)
      if (buffer[i] != '#') return false;
    return true;
  };

  fresh();  // the text fills the room: no NUL
  EXPECT_EQ(host_util_snprintf(buffer, 11, "hello world"), 11);
  EXPECT_EQ(std::string(buffer, 11), "hello world");
  EXPECT_TRUE(untouched_from(11));

  fresh();  // longer than the room: cut
  EXPECT_EQ(host_util_snprintf(buffer, 5, "%s and %i", "hello world", 42), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_TRUE(untouched_from(5));

  fresh();  // shorter: a NUL after it, nothing beyond
  EXPECT_EQ(host_util_snprintf(buffer, 20, "No. %i", 7), 5);
  EXPECT_STREQ(buffer, "No. 7");
  EXPECT_TRUE(untouched_from(6));

  fresh();  // a number in a room narrower than its width
  EXPECT_EQ(host_util_snprintf(buffer, 4, "%12.99f", 2.5), 4);
  EXPECT_EQ(std::string(buffer, 4), "    ");
  EXPECT_TRUE(untouched_from(4));

  fresh();  // nothing to write in no room
  EXPECT_EQ(host_util_snprintf(buffer, 0, "abc"), 0);
  EXPECT_EQ(host_util_snprintf(buffer, -5, "abc"), 0);
  EXPECT_EQ(host_util_snprintf(nullptr, 10, "abc"), 0);
  EXPECT_TRUE(untouched_from(0));

  fresh();  // an empty text gets its NUL
  EXPECT_EQ(host_util_snprintf(buffer, 1, ""), 0);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_TRUE(untouched_from(1));

  fresh();  // "%%n", the separator of messages gathered in one buffer
  EXPECT_EQ(host_util_snprintf(buffer, 24, "%%n"), 1);
  EXPECT_STREQ(buffer, "\n");

  fresh();  // the message class is not written
  EXPECT_EQ(host_util_snprintf(buffer, 24, "%1zMemory error."), 13);
  EXPECT_STREQ(buffer, "Memory error.");

  // A heap block of exactly the room: the address sanitizer sees any overrun.
  for (int64_t room = 1; room <= 16; ++room) {
    auto block = std::make_unique<char[]>(static_cast<std::size_t>(room));
    const int32_t n = host_util_snprintf(block.get(), room, "[%12.99f|%s]", 1.0 / 3, "tail");
    EXPECT_EQ(n, room);
    EXPECT_EQ(std::string(block.get(), static_cast<std::size_t>(n)),
              std::string("[0.3333333333|tail]").substr(0, static_cast<std::size_t>(room)));
  }
}

// Widths and precisions far beyond any text, written in the format or given
// through '*', for every directive: the service throws nothing, keeps the
// rest of the format, and cuts the text to the room like any other.
TEST_F(FormatServices, OverlongWidthsAndPrecisionsAreCut) {
  using Call = std::function<int32_t(char*, int64_t)>;
  const char name[] = "QELRSK  ";  // a blank-padded name, terminated
  int anchor = 0;
  char pointer_text[64];
  std::snprintf(pointer_text, sizeof pointer_text, "%p|", static_cast<void*>(&anchor));
  constexpr int big = std::numeric_limits<int>::max();
  constexpr int most_negative = std::numeric_limits<int>::min();
  // The text is head, then a run of fill (none when fill is 0), then tail.
  // The run of a C conversion is far longer than its value; a best fit is
  // cut to the widest one made.
  struct Case {
    const char* label;
    Call call;
    std::string head;
    char fill;
    std::string tail;
    bool best_fit = false;
  };
  const Case cases[] = {
      {"%d", [](char* b, int64_t r) { return host_util_snprintf(b, r, "%99999999999d|", 42); },
       "", ' ', "42|"},
      {"%-d", [](char* b, int64_t r) { return host_util_snprintf(b, r, "%-99999999999d|", 42); },
       "42", ' ', "|"},
      {"%.d", [](char* b, int64_t r) { return host_util_snprintf(b, r, "%.99999999999d|", 42); },
       "", '0', "42|"},
      {"%i", [](char* b, int64_t r) { return host_util_snprintf(b, r, "%99999999999i|", -7); },
       "", ' ', "-7|"},
      {"%-ld",
       [](char* b, int64_t r) { return host_util_snprintf(b, r, "%-99999999999ld|", 1L << 40); },
       "1099511627776", ' ', "|"},
      // A bare "%u" is a counted name here; the unsigned conversion has a length.
      {"%-lu", [](char* b, int64_t r) { return host_util_snprintf(b, r, "%-99999999999lu|", 7ul); },
       "7", ' ', "|"},
      {"%#x", [](char* b, int64_t r) { return host_util_snprintf(b, r, "%#99999999999x|", 255u); },
       "", ' ', "0xff|"},
      {"%.o", [](char* b, int64_t r) { return host_util_snprintf(b, r, "%.99999999999o|", 8u); },
       "", '0', "10|"},
      {"%-c", [](char* b, int64_t r) { return host_util_snprintf(b, r, "%-99999999999c|", 'z'); },
       "z", ' ', "|"},
      {"%s", [](char* b, int64_t r) { return host_util_snprintf(b, r, "%99999999999s|", "abc"); },
       "", ' ', "abc|"},
      {"%.s", [](char* b, int64_t r) { return host_util_snprintf(b, r, "%.99999999999s|", "abc"); },
       "abc|", 0, ""},
      {"%p",
       [&](char* b, int64_t r) {
         return host_util_snprintf(b, r, "%99999999999p|", static_cast<void*>(&anchor));
       },
       "", ' ', pointer_text},
      {"%.f", [](char* b, int64_t r) { return host_util_snprintf(b, r, "%.99999999999f|", 1.5); },
       "1.5", '0', "|"},
      {"%.e",
       [](char* b, int64_t r) {
         return host_util_snprintf(b, r, "%99999999999.99999999999e|", 1.5);
       },
       "1.5", '0', "e+00|"},
      {"%.g", [](char* b, int64_t r) { return host_util_snprintf(b, r, "%.99999999999g|", 0.5); },
       "0.5|", 0, ""},
      {"%b", [&](char* b, int64_t r) { return host_util_snprintf(b, r, "%99999999999b|", name); },
       "QELRSK|", 0, ""},
      {"%W.99f",
       [](char* b, int64_t r) { return host_util_snprintf(b, r, "%99999999999.99f|", 2.5); }, "",
       ' ', "2.5|", true},
      {"%-W.99f",
       [](char* b, int64_t r) { return host_util_snprintf(b, r, "%-99999999999.99f|", 2.5); },
       "2.5", ' ', "|", true},
      {"%*d max", [&](char* b, int64_t r) { return host_util_snprintf(b, r, "%*d|", big, 42); },
       "", ' ', "42|"},
      {"%*d min",
       [&](char* b, int64_t r) { return host_util_snprintf(b, r, "%*d|", most_negative, 42); },
       "42", ' ', "|"},
      {"%.*f max", [&](char* b, int64_t r) { return host_util_snprintf(b, r, "%.*f|", big, 1.5); },
       "1.5", '0', "|"},
      {"%.*s negative",
       [](char* b, int64_t r) { return host_util_snprintf(b, r, "%.*s|", -1, "abc"); }, "abc|", 0,
       ""},
      {"%*.99f max",
       [&](char* b, int64_t r) { return host_util_snprintf(b, r, "%*.99f|", big, 2.5); }, "", ' ',
       "2.5|", true},
      {"%*.99f min",
       [&](char* b, int64_t r) { return host_util_snprintf(b, r, "%*.99f|", most_negative, 2.5); },
       "2.5", ' ', "|", true},
  };
  // Room for the whole text of any case.
  constexpr int64_t wide = int64_t{16} << 20;
  std::vector<char> whole(static_cast<std::size_t>(wide));
  const auto check = [&](const Case& c) {
    int32_t n = -1;
    EXPECT_NO_THROW(n = c.call(whole.data(), wide));
    ASSERT_GT(n, 0);
    ASSERT_LT(n, wide);
    const std::string text(whole.data(), static_cast<std::size_t>(n));
    ASSERT_GE(text.size(), c.head.size() + c.tail.size());
    EXPECT_EQ(text.substr(0, c.head.size()), c.head);
    EXPECT_EQ(text.substr(text.size() - c.tail.size()), c.tail);
    const std::string run =
        text.substr(c.head.size(), text.size() - c.head.size() - c.tail.size());
    if (c.fill == 0) {
      EXPECT_EQ(run, "");
    } else {
      // The width or precision was kept, not dropped or wrapped.
      if (c.best_fit) {
        // The widest best fit, then the closing '|'.
        EXPECT_EQ(text.size(), static_cast<std::size_t>(qel::platform::host_best_fit_max_width) + 1);
      } else {
        EXPECT_GT(run.size(), 1000u);
      }
      EXPECT_EQ(run.find_first_not_of(c.fill), std::string::npos);
    }

    // In a room of 24, the same text cut, nothing written past the room.
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    int32_t cut = -1;
    EXPECT_NO_THROW(cut = c.call(buffer, 24));
    const std::size_t expected = std::min<std::size_t>(text.size(), 24);
    ASSERT_EQ(cut, static_cast<int32_t>(expected));
    EXPECT_EQ(std::string(buffer, expected), text.substr(0, expected));
    for (std::size_t i = expected < 24 ? expected + 1 : 24; i < sizeof buffer; ++i)
      EXPECT_EQ(buffer[i], '#') << "guard " << i;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    check(c);
  }
}

TEST_F(FormatServices, FindsBestAndF) {
  host_format_handle h = -1;
  EXPECT_EQ(host_util_format_find(nullptr, "best", 4, 'I', &h), 0);
  EXPECT_EQ(h, best);
  EXPECT_EQ(host_util_format_find(nullptr, "BEST  ", 6, 'I', &h), 0);  // trailing blanks
  EXPECT_EQ(h, best);
  EXPECT_EQ(host_util_format_find(nullptr, "BESTXYZ", 4, 'I', &h), 0);  // only its length
  EXPECT_EQ(h, best);
  host_format_handle best_format = 0;
  host_format_handle f_format = 0;
  EXPECT_EQ(host_util_format_find(nullptr, "BEST", 4, 'F', &best_format), 0);
  EXPECT_EQ(host_util_format_find(nullptr, "f", 1, 'F', &f_format), 0);
  EXPECT_NE(best_format, 0);
  EXPECT_NE(f_format, 0);
  EXPECT_NE(best_format, best);
  EXPECT_NE(f_format, best_format);

  const auto not_found = [&](const char* name, int32_t length, int32_t kind) {
    host_format_handle out = 99;
    const int32_t status = host_util_format_find(nullptr, name, length, kind, &out);
    EXPECT_EQ(out, 0) << name;
    return status;
  };
  EXPECT_EQ(not_found("F", 1, 'I'), host_status_format_not_found);
  EXPECT_EQ(not_found("BESTX", 5, 'I'), host_status_format_not_found);
  EXPECT_EQ(not_found("BEST", 3, 'I'), host_status_format_not_found);
  EXPECT_EQ(not_found(" BEST", 5, 'I'), host_status_format_not_found);
  EXPECT_EQ(not_found("DOLLAR", 6, 'F'), host_status_format_not_found);
  EXPECT_EQ(not_found("BEST", 0, 'I'), host_status_format_not_found);
  EXPECT_EQ(not_found("BEST", -4, 'I'), host_status_format_not_found);
  EXPECT_EQ(not_found("BEST", 4, 'X'), host_status_format_bad_request);
  EXPECT_EQ(not_found(nullptr, 4, 'I'), host_status_format_bad_request);
  // A null fifth argument makes the sixth the out handle; both null is no out.
  EXPECT_EQ(host_util_format_find(nullptr, "BEST", 4, 'I', nullptr, nullptr),
            host_status_format_bad_request);

  // The name is read within its length only.
  auto exact = std::make_unique<char[]>(4);
  std::memcpy(exact.get(), "BEST", 4);
  EXPECT_EQ(host_util_format_find(nullptr, exact.get(), 4, 'I', &h), 0);
}

TEST_F(FormatServices, StatusTextsGoToTheLog) {
  const struct {
    uint32_t code;
    const char* text;
  } rows[] = {
      {0x803fc002u, "Out of memory."},
      {0x803fc003u, "Informat BEST not found or failed."},
      {0x803fc004u, "The function is not available."},
      {0x803fc009u, "The host system services are not available."},
      {0x80000803u, "No memory."},
      {0x8003c804u, "The component metadata could not be loaded."},
      {0x8003c839u, "The service is not running and is marked down."},
      {0xc003c841u, "The service could not be started."},
      {0x80001020u, "Format or informat not found."},
      {0x80001021u, "Invalid data for the informat."},
      {0x80001022u, "Invalid format or informat request."},
      {0x12345678u, "Status 0x12345678."},
      {0x8000abcdu, "Status 0x8000ABCD."},
      {0u, "Status 0x00000000."},
  };
  host.log().clear();
  for (const auto& row : rows) host_util_rc_print(nullptr, static_cast<int32_t>(row.code));
  const std::vector<std::string> lines = host.log().lines();
  ASSERT_EQ(lines.size(), std::size(rows));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], rows[i].text);
}

// What the list-XML reader does with a number element: find BEST once, apply
// it to the writer's text, print the status when either fails.
TEST_F(FormatServices, WriterTextThroughTheReadersCalls) {
  host_format_handle informat = 0;
  int32_t status = host_util_format_find(host.main_session().task_handle, "BEST", 4, 'I', &informat);
  ASSERT_EQ(status, 0);
  for (double x : {0.0, -0.5, 1.0 / 3, 1e15, 5e-324, -DBL_MAX, 1234567890123.0}) {
    const std::string text = render(x);
    double value = host.missing_value();
    alignas(8) unsigned char raw[64] = {};
    const uint32_t kind = 32;
    const char* input = text.data();
    const int32_t length = static_cast<int32_t>(text.size());
    double* output = &value;
    const int32_t output_length = 8;
    void* task = host.main_session().task_handle;
    std::memcpy(raw + 0, &kind, 4);
    std::memcpy(raw + 8, &input, 8);
    std::memcpy(raw + 16, &length, 4);
    std::memcpy(raw + 24, &output, 8);
    std::memcpy(raw + 32, &output_length, 4);
    std::memcpy(raw + 48, &task, 8);
    status = host_util_informat_apply(informat, reinterpret_cast<host_informat_request*>(raw));
    ASSERT_GE(status, 0) << text;
    EXPECT_EQ(value, strtod_of(text)) << text;
  }
  host_format_handle none = 0;
  status = host_util_format_find(nullptr, "BESTIE", 6, 'I', &none);
  ASSERT_LT(status, 0);
  host.log().clear();
  host_util_rc_print(nullptr, status);
  EXPECT_EQ(host.log().lines(), std::vector<std::string>{"Format or informat not found."});
}

}  // namespace
