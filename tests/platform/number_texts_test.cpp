// The number texts the displays show for statistics and format widths, as the
// modules call them through their stubs: a value at a format's width and
// decimals in a 20-character field (30/8), an int right-aligned in a width
// (30/67), and the D format both number-to-text services print alike.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "abi/host_formats.h"
#include "abi/host_store.h"
#include "platform/boot/assembled_host.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace {

using qel::platform::AssembledHost;

constexpr int kField = 20;
// Bytes past the field the tests watch.
constexpr int kGuard = 8;

class NumberTexts : public ::testing::Test {
 protected:
  void SetUp() override { mcn_store_module_state(host.object(), nullptr); }
  void TearDown() override { mcn_store_module_state(nullptr, nullptr); }

  host_format_handle handle(const char* name) {
    host_format_handle h = 0;
    EXPECT_EQ(host_util_format_find(nullptr, name, static_cast<int32_t>(std::strlen(name)),
                                    host_format_kind_format, &h),
              0)
        << name;
    return h;
  }

  // The 20 characters the service leaves in a field the caller filled with
  // '#', and its answer; no byte past the field may change.
  std::string field_text(double value, int32_t width, int32_t decimals, int32_t code,
                         int32_t* status) {
    std::string place(kField + kGuard, '#');
    *status = host_util_num_to_text(value, width, decimals, code, place.data());
    for (int i = kField; i < kField + kGuard; ++i)
      EXPECT_EQ(place[static_cast<std::size_t>(i)], '#') << "byte " << i << " past the field";
    return place.substr(0, kField);
  }

  AssembledHost host;
};

const double kMissing = std::bit_cast<double>(qel::host_missing_value_bits);
const double kInf = std::numeric_limits<double>::infinity();

// The field as the service must leave it: the text in the first characters
// (its width), blanks after them.
std::string field_of(const std::string& text) {
  return text + std::string(static_cast<std::size_t>(kField) - text.size(), ' ');
}

// value x width x decimals x format -> text. The text is as wide as the
// width the service uses (the format's default for width 0, 20 at most).
struct Case {
  const char* what;
  double value;
  int32_t width;
  int32_t decimals;
  const char* format;  // a format name, or null for the code below
  int32_t code;
  const char* want;
};

TEST_F(NumberTexts, NumToTextByFormatWidthAndDecimals) {
  const int32_t none = host_format_code_none;
  const Case cases[] = {
      // F: exactly d places.
      {"F places", 1234.5, 8, 2, "F", 0, " 1234.50"},
      {"F no places", 1234.5, 8, 0, "F", 0, "    1235"},
      {"F negative", -1234.5, 9, 2, "F", 0, " -1234.50"},
      {"F zero", 0, 4, 2, "F", 0, "0.00"},
      {"F negative zero has no sign", -0.0, 4, 2, "F", 0, "0.00"},
      {"F rounds to zero without a sign", -0.001, 5, 2, "F", 0, " 0.00"},
      {"F tiny", 1e-300, 8, 2, "F", 0, "    0.00"},
      // Half-way cases (as stored) round away from zero.
      {"F half-way 0.125", 0.125, 5, 2, "F", 0, " 0.13"},
      {"F half-way -0.125", -0.125, 5, 2, "F", 0, "-0.13"},
      {"F half-way 0.625 (to even would give 0.62)", 0.625, 4, 2, "F", 0, "0.63"},
      {"F half-way 2.5", 2.5, 3, 0, "F", 0, "  3"},
      {"F half-way -2.5", -2.5, 3, 0, "F", 0, " -3"},
      {"F 2.675 is stored below the half", 2.675, 5, 2, "F", 0, " 2.67"},
      {"F 1.005 is stored below the half", 1.005, 5, 2, "F", 0, " 1.00"},
      // Too wide for F: the best fit at the width.
      {"F decimals beyond the width", 1.5, 3, 5, "F", 0, "1.5"},
      {"F integer digits beyond the width", 123456.789, 5, 2, "F", 0, "1.2E5"},
      {"F huge", 1e300, 12, 2, "F", 0, "       1E300"},
      {"F width 1", 7, 1, 0, "F", 0, "7"},
      {"F width 1, two digits", 12, 1, 0, "F", 0, "*"},
      {"F width 1, negative", -1, 1, 0, "F", 0, "*"},
      {"F width 0 is the default width", 1.5, 0, 2, "F", 0, "        1.50"},
      {"F width -3 is the default width", 1.5, -3, 2, "F", 0, "        1.50"},
      {"F width above the field", 1.5, 25, 2, "F", 0, "                1.50"},
      {"F negative decimals are none", 1.5, 6, -3, "F", 0, "     2"},
      {"F the widest text fills the field", -1234567890.125, 20, 8, "F", 0,
       "-1234567890.12500000"},
      // D: grouped integer digits, as many places as fit.
      {"D groups and a place", 1234.5, 8, 0, "D", 0, " 1,234.5"},
      {"D two groups", 1234567.891, 12, 0, "D", 0, "1,234,567.89"},
      {"D negative", -1234.5, 8, 0, "D", 0, "-1,234.5"},
      {"D thousand", 1000, 8, 0, "D", 0, "   1,000"},
      {"D a third", 1.0 / 3, 8, 0, "D", 0, "0.333333"},
      {"D two thirds round", 2.0 / 3, 8, 0, "D", 0, "0.666667"},
      {"D no noise past the shortest text", 0.1, 20, 0, "D", 0, "                 0.1"},
      {"D keeps d places", 2, 8, 3, "D", 0, "   2.000"},
      {"D trailing zeros beyond d go", 0.5, 8, 2, "D", 0, "    0.50"},
      {"D half-way 0.125", 0.125, 4, 0, "D", 0, "0.13"},
      {"D half-way 0.5 at width 1", 0.5, 1, 0, "D", 0, "1"},
      {"D carry drops the place", 9.9999999, 4, 0, "D", 0, "  10"},
      {"D carry makes a group", 999.96, 7, 0, "D", 0, "  1,000"},
      {"D decimals beyond the width", 1.5, 3, 5, "D", 0, "1.5"},
      {"D zero", 0, 8, 0, "D", 0, "       0"},
      {"D negative zero", -0.0, 8, 2, "D", 0, "    0.00"},
      // Too wide for D, or only zeros: the best fit at the width.
      {"D tiny", 1e-10, 8, 0, "D", 0, "   1E-10"},
      {"D tiny negative", -1e-10, 8, 0, "D", 0, "  -1E-10"},
      {"D groups do not fit", 123456789, 10, 0, "D", 0, " 123456789"},
      {"D rounding to a wider integer", 999999.5, 8, 0, "D", 0, "999999.5"},
      {"D huge", 1e20, 20, 0, "D", 0, "                1E20"},
      {"D width 1, two digits", 12, 1, 0, "D", 0, "*"},
      {"D width 0 is the default width", 1234.5, 0, 0, "D", 0, "     1,234.5"},
      // BEST and no format: the best fit; the decimals are not read.
      {"BEST", 1.5, 8, 3, "BEST", 0, "     1.5"},
      {"no format", 1.0 / 3, 8, 2, nullptr, none, "0.333333"},
      {"value-set default", -2, 4, 0, nullptr, host_format_code_valset_default, "  -2"},
      {"code 0 (format not found) is no format", 1e20, 6, 0, nullptr, 0, "  1E20"},
      {"no format, width 0", 100, 0, 0, nullptr, none, "         100"},
      {"no format, nothing fits", -1e100, 4, 0, nullptr, none, "****"},
      // Dates and times: their texts; the best fit when they do not fit.
      {"DATE", 23435, 9, 0, "DATE", 0, "29FEB2024"},
      {"DATE width 0 is 9", 0, 0, 0, "DATE", 0, "01JAN1960"},
      {"DATE narrow", 23435, 5, 0, "DATE", 0, "23435"},
      {"TIME", 3723, 8, 0, "TIME", 0, " 1:02:03"},
      {"DATETIME", 23435 * 86400.0 + 3723, 20, 0, "DATETIME", 0, "  29FEB2024:01:02:03"},
      // Missing values, NaNs and infinities, in every kind of format.
      {"missing in F", kMissing, 8, 2, "F", 0, "       ."},
      {"missing in D", kMissing, 8, 0, "D", 0, "       ."},
      {".A in D", qel::host_special_missing('A'), 8, 0, "D", 0, "       A"},
      {"._ in BEST", qel::host_special_missing('_'), 4, 0, "BEST", 0, "   _"},
      {".Z in DATE", qel::host_special_missing('Z'), 9, 0, "DATE", 0, "        Z"},
      {"quiet NaN", std::numeric_limits<double>::quiet_NaN(), 6, 2, "F", 0, "     ."},
      {"negative NaN", -std::numeric_limits<double>::quiet_NaN(), 6, 0, "D", 0, "     ."},
      {"signalling NaN", std::numeric_limits<double>::signaling_NaN(), 3, 0, "D", 0, "  ."},
      {"+infinity", kInf, 6, 2, "F", 0, "     ."},
      {"-infinity", -kInf, 6, 0, "D", 0, "     ."},
      {"missing at width 1", kMissing, 1, 0, "F", 0, "."},
      {"missing at width 0 (F's 12)", qel::host_special_missing('B'), 0, 0, "F", 0,
       "           B"},
  };
  for (const Case& c : cases) {
    const int32_t code = c.format != nullptr ? handle(c.format) : c.code;
    int32_t status = -1;
    EXPECT_EQ(field_text(c.value, c.width, c.decimals, code, &status), field_of(c.want)) << c.what;
    EXPECT_EQ(status, 0) << c.what;
  }
}

TEST_F(NumberTexts, NumToTextRefusals) {
  // A code that is no format: the best fit is still written, with a status.
  int32_t status = 0;
  EXPECT_EQ(field_text(1.5, 6, 2, 1 /* the informat BEST */, &status), field_of("   1.5"));
  EXPECT_EQ(status, host_status_format_not_found);
  EXPECT_EQ(field_text(1.5, 6, 2, host_format_row_handle + host_format_row_count, &status),
            field_of("   1.5"));
  EXPECT_EQ(status, host_status_format_not_found);
  // No field: a status, nothing to write into.
  EXPECT_EQ(host_util_num_to_text(1, 8, 0, host_format_code_none, nullptr),
            host_status_format_bad_request);
}

// Every field the service writes is 20 characters and no more, whatever the
// width, decimals, format and value.
TEST_F(NumberTexts, NumToTextNeverWritesPastTheField) {
  const double values[] = {0, -0.0, 1, -1, 0.125, 1.0 / 3, -1e300, 1e300, 5e-324, -5e-324,
                           123456789012345.0, -9.99999999e19, kMissing, kInf};
  const int32_t widths[] = {-1, 0, 1, 2, 5, 12, 19, 20, 21, 256, 32767};
  const int32_t decimals[] = {-1, 0, 2, 19, 20, 400, 32767};
  for (int32_t row = 0; row < host_format_row_count; ++row) {
    const host_format_handle code = host_format_row_handle + row;
    for (double v : values)
      for (int32_t w : widths)
        for (int32_t d : decimals) {
          int32_t status = -1;
          const std::string field = field_text(v, w, d, code, &status);
          EXPECT_EQ(status, 0) << host_format_rows[row].name << " " << v << " " << w << "." << d;
          // The text is right-aligned in the width the service took; blanks after it.
          const int32_t used = w < 1 ? host_format_rows[row].width : std::min(w, kField);
          EXPECT_NE(field[static_cast<std::size_t>(used - 1)], ' ')
              << host_format_rows[row].name << " " << v << " " << w << "." << d;
          EXPECT_EQ(field.find_first_not_of(' ', static_cast<std::size_t>(used)),
                    std::string::npos)
              << host_format_rows[row].name << " " << v << " " << w << "." << d;
        }
  }
}

// D as the key service (no decimals travel) prints what the statistics
// service prints at d = 0, in every width both take.
TEST_F(NumberTexts, DPrintsAlikeInBothServices) {
  const host_format_handle d = handle("D");
  std::mt19937_64 random(51);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-12, 22);
  for (int i = 0; i < 2000; ++i) {
    const double value = mantissa(random) * std::pow(10.0, exponent(random));
    for (int32_t width = 1; width <= kField; ++width) {
      std::string key(static_cast<std::size_t>(width), '#');
      ASSERT_EQ(host_util_num_store(value, width, d, key.data()), 0);
      int32_t status = -1;
      const std::string field = field_text(value, width, 0, d, &status);
      ASSERT_EQ(field.substr(0, static_cast<std::size_t>(width)), key) << value << " " << width;
    }
  }
  // The key service takes widths beyond the field.
  std::string key(24, '#');
  ASSERT_EQ(host_util_num_store(-1234567.125, 24, d, key.data()), 0);
  EXPECT_EQ(key, "          -1,234,567.125");
}

// A D text says the value: without its commas it reads back within half its
// last place, its commas part the integer digits in threes, and when the
// shortest decimal that reads back as the value fits with its commas, the
// text is that decimal.
TEST_F(NumberTexts, DTextsReadBackAsTheirValue) {
  const host_format_handle d = handle("D");
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-6, 14);
  for (int i = 0; i < 5000; ++i) {
    const double value = mantissa(random) * std::pow(10.0, exponent(random));
    int32_t status = -1;
    const std::string field = field_text(value, kField, 0, d, &status);
    std::string text = field.substr(field.find_first_not_of(' '));
    ASSERT_EQ(text.find('E'), std::string::npos) << value << " fits as a plain decimal";
    const std::size_t point = std::min(text.find('.'), text.size());
    for (std::size_t c = text.find(','); c != std::string::npos; c = text.find(',', c + 1))
      ASSERT_EQ((point - c - 1) % 4, 3u) << text;
    std::string plain;
    for (char ch : text)
      if (ch != ',') plain += ch;
    const int places = point < text.size() ? static_cast<int>(text.size() - point - 1) : 0;
    const double back = std::strtod(plain.c_str(), nullptr);
    // Reading the text back rounds once more, to a neighbouring double at most.
    const double ulp = std::nextafter(std::fabs(value), kInf) - std::fabs(value);
    EXPECT_LE(std::fabs(back - value), 0.5 * std::pow(10.0, -places) + ulp)
        << value << " as " << text;
    char shortest[64];
    const auto made =
        std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::fixed);
    const std::string want(shortest, made.ptr);
    const std::size_t want_point = std::min(want.find('.'), want.size());
    const std::size_t int_digits = want_point - (value < 0 ? 1 : 0);
    if (want.size() + (int_digits - 1) / 3 <= static_cast<std::size_t>(kField)) {
      EXPECT_EQ(plain, want) << value;
    }
  }
}

TEST_F(NumberTexts, FormatFindKnowsD) {
  const host_format_handle d = handle("D");
  host_format_handle lower = 0;
  ASSERT_EQ(host_util_format_find(nullptr, "d   ", 4, host_format_kind_format, nullptr, &lower), 0);
  EXPECT_EQ(lower, d);
  const host_format_row* row = host_format_row_of(d);
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row->name, "D");
  EXPECT_STREQ(row->category, "num");
  // The rows before it keep their handles.
  EXPECT_EQ(handle("F"), host_format_row_handle);
  EXPECT_EQ(handle("TOD"), d - 1);
}

// ---- int to text --------------------------------------------------------------

TEST_F(NumberTexts, IntToTextRightAligned) {
  struct IntCase {
    int32_t value;
    int32_t width;
    int32_t answer;
    const char* want;
  };
  const int32_t too_long = host_text_too_long;
  const IntCase cases[] = {
      {12, 6, 2, "    12"},
      {0, 6, 1, "     0"},
      {-5, 6, 2, "    -5"},
      {123456, 6, 6, "123456"},
      {-12345, 6, 6, "-12345"},
      {1234567, 6, too_long, "******"},
      {-123456, 6, too_long, "******"},
      {7, 1, 1, "7"},
      {-7, 1, too_long, "*"},
      {std::numeric_limits<int32_t>::min(), 11, 11, "-2147483648"},
      {std::numeric_limits<int32_t>::min(), 12, 11, " -2147483648"},
      {std::numeric_limits<int32_t>::max(), 10, 10, "2147483647"},
      {32767, 256, 5, nullptr},  // the widest: 251 blanks, then the digits
  };
  for (const IntCase& c : cases) {
    std::string out(static_cast<std::size_t>(c.width) + kGuard, '#');
    EXPECT_EQ(host_util_int_to_text(c.value, c.width, out.data()), c.answer) << c.value;
    const std::string want = c.want != nullptr ? c.want : std::string(251, ' ') + "32767";
    EXPECT_EQ(out.substr(0, static_cast<std::size_t>(c.width)), want) << c.value;
    EXPECT_EQ(out.substr(static_cast<std::size_t>(c.width)), std::string(kGuard, '#'))
        << c.value << ": written past the width";
    // The digits alone are the last `answer` characters.
    if (c.answer > 0) {
      EXPECT_EQ(out.substr(static_cast<std::size_t>(c.width - c.answer),
                           static_cast<std::size_t>(c.answer)),
                std::to_string(c.value));
    }
  }
}

TEST_F(NumberTexts, IntToTextRefusals) {
  const int32_t widths[] = {0, -1, 257};
  for (int32_t w : widths) {
    std::string out(8, '#');
    EXPECT_EQ(host_util_int_to_text(5, w, out.data()), host_status_format_bad_request) << w;
    EXPECT_EQ(out, std::string(8, '#')) << w;
  }
  EXPECT_EQ(host_util_int_to_text(5, 6, nullptr), host_status_format_bad_request);
}

}  // namespace
