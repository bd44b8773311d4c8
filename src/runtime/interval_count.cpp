// Counting interval boundaries between two values: zintck2 and its branches
// for observations, date-times, days and weeks, working days, months and
// longer, and ISO-week years.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/interval.h"
#include "src/runtime/module_entry.h"

namespace {

using qel::runtime::host_missing;

// Values of larger magnitude are not counted (2^506).
constexpr double kLargestValue = 1.3407807929942597e152;

// The days the date routines place.
constexpr double kFirstDay = -138061;
constexpr double kLastDay = 6589335;

constexpr double kSecondsPerDay = 86400;

// The calendars of the retail codes, 445 first.
constexpr int32_t kRetailPatterns[3] = {445, 454, 544};

// x / n rounded toward minus infinity (n > 0).
int64_t floor_div(int64_t x, int64_t n) {
  const int64_t q = x / n;
  return (x % n != 0 && (x < 0) != (n < 0)) ? q - 1 : q;
}

int64_t multiplier_of(const INTRVL_INFO* rec) { return rec->multiplier < 1 ? 1 : rec->multiplier; }

// Interval indexes of two points on a line of unit steps, the intervals
// `length` steps long and starting `offset` steps before a multiple of the
// length; the count is the difference.
double count_indexes(int64_t from, int64_t to, int64_t length, int64_t offset) {
  if (length == 1) return static_cast<double>(to - from);
  return static_cast<double>(floor_div(to + offset, length) - floor_div(from + offset, length));
}

// The offset that puts the boundaries at a (stored) shift: none without one.
int64_t offset_for_shift(int64_t length, int64_t shift) { return shift == 0 ? 0 : length - shift; }

// SECOND, MINUTE and HOUR on date-times.
double zintck2_time(const INTRVL_INFO* rec, double from, double to) {
  if (rec->kind != 's') return host_missing();
  double unit = 0;
  switch (rec->code) {
    case zint_second: unit = 1; break;
    case zint_minute: unit = 60; break;
    case zint_hour: unit = 3600; break;
    default:
      host_diag_printf("zintck2: bad intcode=%i", static_cast<int>(rec->code));
      return host_missing();
  }
  const double length = static_cast<double>(multiplier_of(rec)) * unit;
  if (length == 1) return to - from;
  const double offset = rec->shift == 0 ? 0 : length - rec->shift * unit;
  return std::floor((to + offset) / length) - std::floor((from + offset) / length);
}

// Working days: a weekend day stands for the working day before it; the
// ordinal of a day counts the working days from a fixed Friday on.
double zintck2_weekday(const INTRVL_INFO* rec, int64_t a, int64_t b) {
  const uint8_t* weekend = rec->weekend;  // Sunday first
  auto day_of_week = [](int64_t day) { return static_cast<int>(((day + 5) % 7 + 7) % 7); };
  // after_friday[k]: working days among the k days after a Friday.
  int64_t after_friday[7] = {0};
  for (int k = 1; k < 7; ++k)
    after_friday[k] = after_friday[k - 1] + (weekend[(5 + k) % 7] ? 0 : 1);
  const int64_t per_week = after_friday[6] + (weekend[5] ? 0 : 1);
  if (per_week == 0) return host_missing();
  auto ordinal = [&](int64_t day) {
    while (weekend[day_of_week(day)]) --day;
    const int64_t weeks = floor_div(day, 7);
    return per_week * weeks + after_friday[day - 7 * weeks];
  };
  const int64_t m = multiplier_of(rec);
  return count_indexes(ordinal(a), ordinal(b), m, offset_for_shift(m, rec->shift));
}

// DAY, WEEK, WEEKV and WEEKDAY on days.
double zintck2_day(const INTRVL_INFO* rec, int64_t a, int64_t b) {
  const int64_t m = multiplier_of(rec);
  int64_t length = m;
  int64_t shift = rec->shift;
  switch (rec->code) {
    case zint_day: break;
    case zint_week:  // unshifted weeks start on Sunday (day 2)
      length = 7 * m;
      shift -= 5;
      break;
    case zint_weekv:  // unshifted weeks start on Monday (day 3)
      length = 7 * m;
      shift -= 4;
      break;
    case zint_weekday: return zintck2_weekday(rec, a, b);
    default:
      host_diag_printf("zintck2: invalid intcode=%i", static_cast<int>(rec->code));
      return host_missing();
  }
  return count_indexes(a, b, length, offset_for_shift(length, shift));
}

// TENDAY to the retail years, on month numbers from January 1960.
double zintck2_month(const INTRVL_INFO* rec, int64_t a, int64_t b) {
  const int64_t m = multiplier_of(rec);
  int32_t pattern = 0;
  int64_t length = m;
  switch (rec->code) {
    case zint_tenday:
    case zint_semimonth:
    case zint_month: break;
    case zint_r445mon:
    case zint_r454mon:
    case zint_r544mon: pattern = kRetailPatterns[rec->code - zint_r445mon]; break;
    case zint_qtr: length = 3 * m; break;
    case zint_r445qtr:
    case zint_r454qtr:
    case zint_r544qtr:
      pattern = kRetailPatterns[rec->code - zint_r445qtr];
      length = 3 * m;
      break;
    case zint_semiyear: length = 6 * m; break;
    case zint_year: length = 12 * m; break;
    case zint_r445yr:
    case zint_r454yr:
    case zint_r544yr:
      pattern = kRetailPatterns[rec->code - zint_r445yr];
      length = 12 * m;
      break;
    default:
      host_diag_printf("zintck2: invalid intcode=%i", static_cast<int>(rec->code));
      return host_missing();
  }
  int64_t index[2];
  const int64_t days[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    int32_t month = 0, day = 0, year = 0;
    if (zint_mdy_retail(&month, &day, &year, static_cast<double>(days[i]), pattern) != 0)
      return host_missing();
    const int64_t months = 12 * (int64_t{year} - 1960) + month - 1;
    if (rec->code == zint_tenday)
      index[i] = 3 * months + (day > 10) + (day > 20);
    else if (rec->code == zint_semimonth)
      index[i] = 2 * months + (day > 15);
    else
      index[i] = months;
  }
  return count_indexes(index[0], index[1], length, offset_for_shift(length, rec->shift));
}

// YEARV: years of 52 ISO weeks, a week 53 counted with week 52.
double zintck2_yearv(const INTRVL_INFO* rec, int64_t a, int64_t b) {
  const int64_t length = 52 * multiplier_of(rec);
  const int64_t offset = offset_for_shift(length, rec->shift);
  int64_t index[2];
  const int64_t days[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    int32_t year = 0, week = 0, day_of_week = 0;
    if (week_number(static_cast<double>(days[i]), 'V', &year, &week, &day_of_week) != 0)
      return host_missing();
    index[i] = 52 * int64_t{year} + (week < 52 ? week : 52) + offset - 101921;
  }
  return static_cast<double>(floor_div(index[1], length) - floor_div(index[0], length));
}

// Date intervals, on date values or on date-times turned into days.
double zintck2_date(const INTRVL_INFO* rec, double from, double to) {
  if (rec->kind == 's') {
    from = std::floor(from / kSecondsPerDay);
    to = std::floor(to / kSecondsPerDay);
  } else if (rec->kind != 'd') {
    return host_missing();
  }
  if (!(from >= kFirstDay && from <= kLastDay && to >= kFirstDay && to <= kLastDay))
    return host_missing();
  const auto a = static_cast<int64_t>(from);
  const auto b = static_cast<int64_t>(to);
  if (rec->code == zint_yearv) return zintck2_yearv(rec, a, b);
  if (rec->code < 32) return zintck2_day(rec, a, b);
  return zintck2_month(rec, a, b);
}

bool countable(double value) {
  const uint64_t exponent = (std::bit_cast<uint64_t>(value) >> 52) & 0x7ff;
  return exponent != 0x7ff && std::fabs(value) <= kLargestValue;
}

}  // namespace

extern "C" {

double zintck2(const INTRVL_INFO* rec, double from, double to) {
  if (rec == nullptr || !countable(from) || !countable(to)) return host_missing();
  from = std::floor(from);
  to = std::floor(to);
  if (rec->code == zint_obs) {
    if (rec->kind != 'o') return host_missing();
    const double m = static_cast<double>(multiplier_of(rec));
    return std::floor(to / m) - std::floor(from / m);
  }
  if (rec->code == zint_custom) return zintck2_custom(rec, from, to);
  if (rec->code < zint_day) return zintck2_time(rec, from, to);
  return zintck2_date(rec, from, to);
}

}  // extern "C"
