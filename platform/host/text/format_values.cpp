// Numbers as fixed-width text by format code (format_values.h).
#include "platform/host/text/format_values.h"

#include <algorithm>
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

enum class Kind { best_fit, date, datetime, monyy, weekdatx, weekv, yyqc, year, time, hhmm,
                  mmss, hour, tod };

struct Rendering {
  const char* name;
  Kind kind;
  bool of_datetime;  // the value is a date-time; its date is formatted
};

constexpr Rendering kRenderings[] = {
    {"F", Kind::best_fit, false},        {"BEST", Kind::best_fit, false},
    {"DATE", Kind::date, false},         {"DTDATE", Kind::date, true},
    {"DATETIME", Kind::datetime, true},  {"MONYY", Kind::monyy, false},
    {"DTMONYY", Kind::monyy, true},      {"WEEKDATX", Kind::weekdatx, false},
    {"DTWKDATX", Kind::weekdatx, true},  {"WEEKV", Kind::weekv, false},
    {"YYQC", Kind::yyqc, false},         {"DTYYQC", Kind::yyqc, true},
    {"YEAR", Kind::year, false},         {"DTYEAR", Kind::year, true},
    {"TIME", Kind::time, false},         {"HHMM", Kind::hhmm, false},
    {"MMSS", Kind::mmss, false},         {"HOUR", Kind::hour, false},
    {"TOD", Kind::tod, false},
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

}  // namespace

FormatValueResult host_format_value(char* out, double value, int32_t width,
                                    host_format_handle code) {
  if (out == nullptr || width < 1 || width > host_format_value_max_width)
    return FormatValueResult::bad_width;
  if (!std::isfinite(value)) {
    const char kind = host_missing_kind(value);
    const char shown = (kind >= 'A' && kind <= 'Z') || kind == '_' ? kind : '.';
    right_aligned(out, width, &shown, 1);
    return FormatValueResult::done;
  }
  const bool no_format = code == host_format_code_none || code == host_format_code_valset_default;
  const host_format_row* row = no_format ? nullptr : host_format_row_of(code);
  if (row != nullptr) {
    const Rendering& r = kRenderings[row - host_format_rows];
    std::string text;
    if (r.kind >= Kind::time)
      text = time_text(r.kind, value);
    else if (r.kind != Kind::best_fit)
      text = date_text(r.kind, value, r.of_datetime, width);
    if (!text.empty() && text.size() <= static_cast<std::size_t>(width)) {
      right_aligned(out, width, text.data(), text.size());
      return FormatValueResult::done;
    }
  }
  host_best_fit_to(out, value, width);
  return no_format || row != nullptr ? FormatValueResult::done : FormatValueResult::unknown_code;
}

}  // namespace qel::platform
