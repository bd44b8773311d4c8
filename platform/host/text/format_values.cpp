// Numbers as fixed-width text by format code (format_values.h).
#include "platform/host/text/format_values.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "abi/host_store.h"
#include "platform/host/text/format.h"

namespace qel::platform {
namespace {

constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",
                                       "May",     "June",     "July",      "August",
                                       "September", "October", "November", "December"};
constexpr const char* kDayNames[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                     "Friday", "Saturday", "Sunday"};

// 1960-01-01 is 3653 days before 1970-01-01.
constexpr int64_t kDaysTo1970 = 3653;
constexpr double kSecondsPerDay = 86400;

struct Civil {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// The civil date of a day number counted from 1970-01-01 (proleptic
// Gregorian), and back.
Civil civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Day numbers (from 1960) of 0001-01-01 and 9999-12-31: the dates written.
const int64_t kFirstDay = days_from_civil(1, 1, 1) + kDaysTo1970;
const int64_t kLastDay = days_from_civil(9999, 12, 31) + kDaysTo1970;

enum class Kind { best_fit, fixed, digits, date, datetime, monyy, weekdatx, weekv, yyqc, year,
                  time, hhmm, mmss, hour, tod };

struct Rendering {
  const char* name;
  Kind kind;
  bool of_datetime;  // the value is a date-time; its date is formatted
};

constexpr Rendering kRenderings[] = {
    {"F", Kind::fixed, false},           {"BEST", Kind::best_fit, false},
    {"DATE", Kind::date, false},         {"DTDATE", Kind::date, true},
    {"DATETIME", Kind::datetime, true},  {"MONYY", Kind::monyy, false},
    {"DTMONYY", Kind::monyy, true},      {"WEEKDATX", Kind::weekdatx, false},
    {"DTWKDATX", Kind::weekdatx, true},  {"WEEKV", Kind::weekv, false},
    {"YYQC", Kind::yyqc, false},         {"DTYYQC", Kind::yyqc, true},
    {"YEAR", Kind::year, false},         {"DTYEAR", Kind::year, true},
    {"TIME", Kind::time, false},         {"HHMM", Kind::hhmm, false},
    {"MMSS", Kind::mmss, false},         {"HOUR", Kind::hour, false},
    {"TOD", Kind::tod, false},           {"D", Kind::digits, false},
};

// Every row of the format table has its rendering, in the table's order.
constexpr bool renderings_match_rows() {
  if (sizeof kRenderings / sizeof kRenderings[0] != host_format_row_count) return false;
  for (int32_t i = 0; i < host_format_row_count; ++i)
    if (std::string_view(kRenderings[i].name) != host_format_rows[i].name) return false;
  return true;
}
static_assert(renderings_match_rows(), "a format row has no rendering");

std::string printed(const char* format, auto... values) {
  char text[96];
  const int n = std::snprintf(text, sizeof text, format, values...);
  return n > 0 ? std::string(text, static_cast<std::size_t>(std::min<int>(n, sizeof text - 1)))
               : std::string();
}

// The text of a date-like rendering; empty when the date is not written.
std::string date_text(Kind kind, double value, bool of_datetime, int width) {
  const double day_value = of_datetime ? std::floor(value / kSecondsPerDay) : std::floor(value);
  if (!(day_value >= static_cast<double>(kFirstDay) && day_value <= static_cast<double>(kLastDay)))
    return {};
  const int64_t days = static_cast<int64_t>(day_value);
  const Civil c = civil_from_days(days - kDaysTo1970);
  const int year = static_cast<int>(c.year);
  const char* month = kMonths[c.month - 1];
  const int weekday = static_cast<int>(((days % 7) + 7 + 4) % 7);  // 1960-01-01 was a Friday
  switch (kind) {
    case Kind::date:
      return width >= 9 ? printed("%02d%s%04d", c.day, month, year)
                        : printed("%02d%s%02d", c.day, month, year % 100);
    case Kind::datetime: {
      const double seconds = std::floor(value - day_value * kSecondsPerDay);
      const int s = static_cast<int>(seconds);
      const std::string time = printed(":%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
      return (width >= 18 ? printed("%02d%s%04d", c.day, month, year)
                          : printed("%02d%s%02d", c.day, month, year % 100)) +
             time;
    }
    case Kind::monyy:
      return width >= 7 ? printed("%s%04d", month, year) : printed("%s%02d", month, year % 100);
    case Kind::weekdatx:
      return printed("%s, %d %s %d", kDayNames[weekday], c.day, kMonthNames[c.month - 1], year);
    case Kind::weekv: {
      // The ISO week holds its Thursday; the week's year is the Thursday's.
      const int64_t thursday = days - weekday + 3;
      const int64_t week_year = civil_from_days(thursday - kDaysTo1970).year;
      const int64_t first = days_from_civil(week_year, 1, 1) + kDaysTo1970;
      const int week = static_cast<int>((thursday - first) / 7 + 1);
      return printed("%04d-W%02d-%02d", static_cast<int>(week_year), week, weekday + 1);
    }
    case Kind::yyqc:
      return printed("%04d:%d", year, (c.month - 1) / 3 + 1);
    case Kind::year:
      return printed("%04d", year);
    default:
      return {};
  }
}

// The text of a time rendering; empty when the value is too large to write.
std::string time_text(Kind kind, double value) {
  if (!(std::fabs(value) < 1e15)) return {};
  const char* sign = value < 0 ? "-" : "";
  const double magnitude = std::fabs(value);
  auto whole = [](double v) { return static_cast<long long>(std::llround(v)); };
  switch (kind) {
    case Kind::time: {
      const long long s = whole(magnitude);
      return printed("%s%lld:%02lld:%02lld", sign, s / 3600, s / 60 % 60, s % 60);
    }
    case Kind::hhmm: {
      const long long m = whole(magnitude / 60);
      return printed("%s%lld:%02lld", sign, m / 60, m % 60);
    }
    case Kind::mmss: {
      const long long s = whole(magnitude);
      return printed("%s%lld:%02lld", sign, s / 60, s % 60);
    }
    case Kind::hour:
      return printed("%s%lld", whole(magnitude / 3600) != 0 ? sign : "",
                     whole(magnitude / 3600));
    case Kind::tod: {
      double in_day = std::fmod(value, kSecondsPerDay);
      if (in_day < 0) in_day += kSecondsPerDay;
      const long long s = whole(std::floor(in_day)) % 86400;
      return printed("%02lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    }
    default:
      return {};
  }
}

void right_aligned(char* out, int width, const char* text, std::size_t n) {
  const std::size_t w = static_cast<std::size_t>(width);
  std::memset(out, ' ', w - n);
  std::memcpy(out + (w - n), text, n);
}

// Writes the missing value's text ("." or the special missing value's
// letter) right-aligned when the value is not finite; false for a number.
bool missing_written(char* out, int width, double value) {
  if (std::isfinite(value)) return false;
  const char kind = host_missing_kind(value);
  const char shown = (kind >= 'A' && kind <= 'Z') || kind == '_' ? kind : '.';
  right_aligned(out, width, &shown, 1);
  return true;
}

// Room for the plain decimal of any finite double (309 integer digits, or
// up to 1074 places of a subnormal's shortest text) with the places asked.
constexpr std::size_t kPlainRoom = 1100 + host_format_value_max_width;

// Whether a finite magnitude lies exactly half-way between two multiples of
// 10^-places: that is so when its lowest set bit is worth 2^-(places + 1).
bool half_way(double magnitude, int places) {
  if (magnitude == 0) return false;
  int exponent = 0;
  const double fraction = std::frexp(magnitude, &exponent);
  const auto mantissa = static_cast<uint64_t>(std::ldexp(fraction, 53));
  return exponent - 53 + std::countr_zero(mantissa) == -(places + 1);
}

// A finite magnitude as a plain decimal with exactly `places` places, a
// half-way case rounded away from zero (to_chars alone would round it to
// even); the count written, 0 when it could not be made.
int plain_decimal(char (&out)[kPlainRoom], double magnitude, int places) {
  const double v =
      half_way(magnitude, places) ? std::nextafter(magnitude, HUGE_VAL) : magnitude;
  const auto r = std::to_chars(out, out + kPlainRoom, v, std::chars_format::fixed, places);
  return r.ec == std::errc() ? static_cast<int>(r.ptr - out) : 0;
}

// Places of the shortest plain decimal that reads back as the magnitude.
int shortest_places(double magnitude) {
  char text[kPlainRoom];
  const auto r = std::to_chars(text, text + kPlainRoom, magnitude, std::chars_format::fixed);
  if (r.ec != std::errc()) return 0;
  const char* point = std::find(text, r.ptr, '.');
  return point == r.ptr ? 0 : static_cast<int>(r.ptr - point - 1);
}

bool has_nonzero_digit(const char* text, int n) {
  for (int i = 0; i < n; ++i)
    if (text[i] >= '1' && text[i] <= '9') return true;
  return false;
}

// F w.d: the value with exactly d places (half-way cases away from zero), a
// '-' only when a digit shown is not 0. The count written into text (room
// for width characters), or 0 when the text is wider than the width.
int fixed_text(char* text, double value, int width, int decimals) {
  char plain[kPlainRoom];
  const int n = plain_decimal(plain, std::fabs(value), std::min(decimals, width));
  const bool minus = value < 0 && has_nonzero_digit(plain, n);
  const int size = n + (minus ? 1 : 0);
  if (n == 0 || size > width) return 0;
  if (minus) *text++ = '-';
  std::memcpy(text, plain, static_cast<std::size_t>(n));
  return size;
}

// D w.d: the integer digits in groups of three parted by ',', then as many
// places as fit in the width (no more than the shortest text that reads back
// as the value has, and at least d when they fit), trailing zeros beyond d
// dropped, and the point with them when no place is left. The count written
// into text (room for width characters), or 0 when even the grouped integer
// does not fit or a value other than 0 would show only zeros.
int digits_text(char* text, double value, int width, int decimals) {
  const double magnitude = std::fabs(value);
  const bool negative = value < 0;
  char plain[kPlainRoom];
  int n = plain_decimal(plain, magnitude, 0);
  if (n == 0) return 0;
  auto grouped = [](int digits) { return digits + (digits - 1) / 3; };
  const int room = width - (negative ? 1 : 0) - grouped(n);
  if (room < 0) return 0;
  int places = room >= 2 ? std::min(room - 1, std::max(shortest_places(magnitude), decimals)) : 0;
  int int_digits = 0;
  for (;;) {
    n = plain_decimal(plain, magnitude, places);
    if (n == 0) return 0;
    int_digits = places > 0 ? n - places - 1 : n;
    // Rounding may carry into one more integer digit: one place less then.
    if ((negative ? 1 : 0) + grouped(int_digits) + (places > 0 ? places + 1 : 0) <= width) break;
    if (places == 0) return 0;
    --places;
  }
  if (magnitude != 0 && !has_nonzero_digit(plain, n)) return 0;
  while (places > decimals && plain[int_digits + places] == '0') --places;
  int size = 0;
  if (negative && has_nonzero_digit(plain, n)) text[size++] = '-';
  for (int i = 0; i < int_digits; ++i) {
    if (i > 0 && (int_digits - i) % 3 == 0) text[size++] = ',';
    text[size++] = plain[i];
  }
  if (places > 0) {
    std::memcpy(text + size, plain + int_digits, static_cast<std::size_t>(places) + 1);
    size += places + 1;
  }
  return size;
}

}  // namespace

FormatValueResult host_format_value(char* out, double value, int32_t width,
                                    host_format_handle code) {
  if (out == nullptr || width < 1 || width > host_format_value_max_width)
    return FormatValueResult::bad_width;
  if (missing_written(out, width, value)) return FormatValueResult::done;
  const bool no_format = code == host_format_code_none || code == host_format_code_valset_default;
  const host_format_row* row = no_format ? nullptr : host_format_row_of(code);
  if (row != nullptr) {
    const Rendering& r = kRenderings[row - host_format_rows];
    std::string text;
    if (r.kind >= Kind::time) {
      text = time_text(r.kind, value);
    } else if (r.kind == Kind::digits) {
      // No decimals travel with the code: D w.0, which keeps the places that fit.
      char digits[host_format_value_max_width];
      text.assign(digits, static_cast<std::size_t>(digits_text(digits, value, width, 0)));
    } else if (r.kind != Kind::best_fit && r.kind != Kind::fixed) {
      text = date_text(r.kind, value, r.of_datetime, width);
    }
    if (!text.empty() && text.size() <= static_cast<std::size_t>(width)) {
      right_aligned(out, width, text.data(), text.size());
      return FormatValueResult::done;
    }
  }
  host_best_fit_to(out, value, width);
  return no_format || row != nullptr ? FormatValueResult::done : FormatValueResult::unknown_code;
}

FormatValueResult host_format_number(char* field, double value, int32_t width, int32_t decimals,
                                     host_format_handle code) {
  if (field == nullptr) return FormatValueResult::bad_width;
  const bool no_format = code == 0 || code == host_format_code_none ||
                         code == host_format_code_valset_default;
  const host_format_row* row = no_format ? nullptr : host_format_row_of(code);
  if (width < 1) width = row != nullptr ? row->width : host_best_fit_default_width;
  width = std::min(width, host_number_field_width);
  decimals = std::clamp(decimals, 0, host_number_field_width);
  std::memset(field + width, ' ', static_cast<std::size_t>(host_number_field_width - width));
  const Kind kind = row != nullptr ? kRenderings[row - host_format_rows].kind : Kind::best_fit;
  if (kind != Kind::fixed && kind != Kind::digits) {
    // BEST and no format give the best fit, dates and times their texts.
    const FormatValueResult result =
        host_format_value(field, value, width, no_format ? host_format_code_none : code);
    return result;
  }
  if (missing_written(field, width, value)) return FormatValueResult::done;
  char text[host_number_field_width];
  const int n = kind == Kind::fixed ? fixed_text(text, value, width, decimals)
                                    : digits_text(text, value, width, decimals);
  if (n > 0)
    right_aligned(field, width, text, static_cast<std::size_t>(n));
  else
    host_best_fit_to(field, value, width);
  return FormatValueResult::done;
}

}  // namespace qel::platform
