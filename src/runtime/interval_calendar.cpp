// Calendar arithmetic under the interval routines: civil and retail month,
// day and year of a date, week numbers, day numbers and the act/act and 30/360
// day counts. Dates reach the host's calendar services; the day-number and
// day-count formulas are plain arithmetic on month, day and year.
#include <cmath>
#include <cstdint>
#include <limits>

#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/interval.h"
#include "src/runtime/module_entry.h"

namespace {

using qel::runtime::host_missing;

// x mod 7 in 0 to 6 for any sign of x.
int32_t mod7(int32_t x) {
  const int32_t r = x % 7;
  return r < 0 ? r + 7 : r;
}

// x / n rounded toward minus infinity.
int64_t floor_div(int64_t x, int64_t n) {
  const int64_t q = x / n;
  return (x % n != 0 && (x < 0) != (n < 0)) ? q - 1 : q;
}

// Leap years among the years 1 to y (negative for y < 0: minus those of y + 1
// to 0), so that a difference counts the leap years of any span.
int64_t leap_years_through(int64_t y) {
  return floor_div(y, 4) - floor_div(y, 100) + floor_div(y, 400);
}

// The weeks before months 1 to 12 of the retail calendars.
constexpr int32_t kRetail445[12] = {0, 4, 8, 13, 17, 21, 26, 30, 34, 39, 43, 47};
constexpr int32_t kRetail454[12] = {0, 4, 9, 13, 17, 22, 26, 30, 35, 39, 43, 48};
constexpr int32_t kRetail544[12] = {0, 5, 9, 13, 18, 22, 26, 31, 35, 39, 44, 48};

}  // namespace

extern "C" {

int32_t is_leap_year(int32_t year) {
  return (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 1 : 0;
}

int32_t days_in_month(int32_t year, int32_t month) {
  switch (month) {
    case 2: return is_leap_year(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    default: return 31;
  }
}

int32_t day_number(int32_t month, int32_t day, int32_t year) {
  const int64_t m = month;
  const int64_t x = month > 2 ? year : int64_t{year} - 1;
  // The integer divisions truncate: the formula takes integer parts.
  int64_t n = day + 31 * m + 365 * int64_t{year} + x / 4 + x / 400 - x / 100 - 31;
  if (month > 2) n -= static_cast<int64_t>(0.4 * static_cast<double>(m) + 2.3);
  return static_cast<int32_t>(n);
}

int32_t day_diff(int32_t m1, int32_t d1, int32_t y1, int32_t m2, int32_t d2, int32_t y2) {
  return static_cast<int32_t>(int64_t{day_number(m2, d2, y2)} - day_number(m1, d1, y1));
}

void actact_days(int32_t m1, int32_t d1, int32_t y1, int32_t m2, int32_t d2, int32_t y2,
                 int32_t* days, double* year_fraction) {
  int32_t count = 0;
  double fraction = host_missing();
  if (y2 < y1) {
    // A span that runs backwards counts as the forward span, negated.
    actact_days(m2, d2, y2, m1, d1, y1, &count, &fraction);
    if (days != nullptr) *days = -count;
    if (year_fraction != nullptr) *year_fraction = -fraction;
    return;
  }
  double first = 0, second = 0;
  bool ok = host_cal_mdy(m1, d1, y1, &first) == 0 && host_cal_mdy(m2, d2, y2, &second) == 0;
  int64_t leap = 0, common = 0;  // days of leap years, of other years
  auto add = [&](int32_t year, int64_t n) { (is_leap_year(year) ? leap : common) += n; };
  if (ok && y1 == y2) {
    add(y1, static_cast<int64_t>(second - first));
  } else if (ok) {
    double next = 0, last = 0;
    ok = host_cal_mdy(1, 1, y1 + 1, &next) == 0 && host_cal_mdy(1, 1, y2, &last) == 0;
    if (ok) {
      add(y1, static_cast<int64_t>(next - first));
      const int64_t whole = int64_t{y2} - y1 - 1;
      const int64_t whole_leap = leap_years_through(y2 - 1) - leap_years_through(y1);
      leap += 366 * whole_leap;
      common += 365 * (whole - whole_leap);
      add(y2, static_cast<int64_t>(second - last));
    }
  }
  if (ok) {
    count = static_cast<int32_t>(leap + common);
    fraction = static_cast<double>(common) / 365 + static_cast<double>(leap) / 366;
  }
  if (days != nullptr) *days = count;
  if (year_fraction != nullptr) *year_fraction = fraction;
}

int32_t days_30_360(int32_t m1, int32_t d1, int32_t y1, int32_t m2, int32_t d2, int32_t y2) {
  const bool first_feb_end = m1 == 2 && d1 == days_in_month(y1, 2);
  const bool second_feb_end = m2 == 2 && d2 == days_in_month(y2, 2);
  if (second_feb_end && first_feb_end) {
    d1 = 30;
    d2 = 30;
  } else if (first_feb_end) {
    d1 = 30;
  }
  const int32_t start = d1 == 31 ? 30 : d1;
  if (d2 == 31 && (d1 == 30 || d1 == 31)) d2 = 30;
  return 360 * (y2 - y1) + 30 * (m2 - m1) + d2 - start;
}

int32_t week_number(double date, char rule, int32_t* year, int32_t* week, int32_t* day_of_week) {
  if (rule != 'U' && rule != 'W' && rule != 'V') return -2;
  if (year == nullptr || week == nullptr || day_of_week == nullptr) return -1;
  int32_t m = 0, dd = 0, y = 0;
  if (host_date_split(date, &m, &dd, &y) != 0) return -1;
  const int32_t w = host_cal_weekday(date);  // 1 = Sunday
  if (w < 1 || w > 7) return -1;
  int32_t d = 0;  // days since 1 January
  double fraction = 0;
  actact_days(1, 1, y, m, dd, y, &d, &fraction);
  if (std::isnan(fraction)) return -1;
  const int32_t D = d - w;
  const int32_t monday_first = w == 1 ? 7 : w - 1;

  switch (rule) {
    case 'U':
      *week = (D + 8) / 7;
      *day_of_week = w;
      *year = y;
      return 0;
    case 'W':
      *week = (d - mod7(w + 5) + 7) / 7;
      *day_of_week = monday_first;
      *year = y;
      return 0;
    default: break;
  }
  // ISO 8601: the week holding the year's first Thursday is week 1.
  const int32_t leap = is_leap_year(y);
  const int32_t f = d - mod7(D + 383) + 3;
  if (f < 0) {
    const int32_t prev = is_leap_year(y - 1);
    *week = (d + prev - mod7(D + prev + 748) + 368) / 7 + 1;
    *year = y - 1;
  } else {
    const int32_t e = d - leap - mod7(D - leap + 18) - 362;
    if (e >= 0) {
      *week = e / 7 + 1;
      *year = y + 1;
    } else {
      *week = f / 7 + 1;
      *year = y;
    }
  }
  *day_of_week = monday_first;
  return 0;
}

int32_t zint_mdy_retail(int32_t* month, int32_t* day, int32_t* year, double date, int32_t pattern) {
  const int32_t* starts = nullptr;
  switch (pattern) {
    case 0: break;
    case 445: starts = kRetail445; break;
    case 454: starts = kRetail454; break;
    case 544: starts = kRetail544; break;
    default: return -2;
  }
  if (month == nullptr || day == nullptr || year == nullptr) return -1;
  if (starts == nullptr) return host_date_split(date, month, day, year) == 0 ? 0 : -1;

  int32_t iso_year = 0, iso_week = 0, iso_day = 0;
  if (week_number(date, 'V', &iso_year, &iso_week, &iso_day) != 0) return -1;
  int32_t m = 0;
  while (m < 12 && starts[m] < iso_week) ++m;  // a week 53 lands in month 12
  *month = m;
  *day = (iso_week - 1 - starts[m - 1]) * 7 + iso_day;
  *year = iso_year;
  return 0;
}

}  // extern "C"
