// The civil calendar of <chrono> as the oracle of the calendar and interval
// tests: host date numbers (days since 1960-01-01) to civil dates, ISO weeks,
// strftime-style week numbers and the retail calendars built from their
// month lengths in weeks.
#pragma once

#include <chrono>
#include <cstdint>

namespace qel::test::civil {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::weekday;
using std::chrono::year;
using std::chrono::year_month_day;

inline constexpr sys_days origin{year{1960} / 1 / 1};

// The span every single-day check covers.
inline constexpr sys_days first_day{year{1582} / 10 / 15};
inline constexpr sys_days last_day{year{2400} / 12 / 31};

inline int64_t date_of(sys_days d) { return (d - origin).count(); }
inline sys_days day_at(int64_t date) { return origin + days{date}; }
inline sys_days day_at(int y, unsigned m, unsigned d) {
  return sys_days{year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

inline int64_t floor_div(int64_t x, int64_t n) {
  int64_t q = x / n;
  if (x % n != 0 && (x < 0) != (n < 0)) --q;
  return q;
}

struct Ymd {
  int year, month, day;
};
inline Ymd split(sys_days d) {
  const year_month_day ymd{d};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

inline int day_of_year(sys_days d) {
  return static_cast<int>((d - sys_days{year_month_day{d}.year() / 1 / 1}).count());
}

// strftime %U: weeks from the year's first Sunday, days before it in week 0.
inline int week_u(sys_days d) {
  return (day_of_year(d) + 7 - static_cast<int>(weekday{d}.c_encoding())) / 7;
}
// strftime %W: the same from the first Monday.
inline int week_w(sys_days d) {
  return (day_of_year(d) + 7 - static_cast<int>((weekday{d}.c_encoding() + 6) % 7)) / 7;
}

// ISO 8601: a week belongs to the year of its Thursday. weekday 1 = Monday.
struct Iso {
  int year, week, weekday;
};
inline Iso iso(sys_days d) {
  const int wd = static_cast<int>(weekday{d}.iso_encoding());
  const sys_days thursday = d + days{4 - wd};
  const year_month_day t{thursday};
  return {static_cast<int>(t.year()),
          static_cast<int>((thursday - sys_days{t.year() / 1 / 1}).count() / 7 + 1), wd};
}
// Monday of ISO week 1: the Monday on or before 4 January.
inline sys_days iso_year_start(int y) {
  const sys_days jan4{year{y} / 1 / 4};
  return jan4 - days{weekday{jan4}.iso_encoding() - 1};
}

// A retail calendar: every quarter's months are 4, 4 and 5 weeks long (445),
// 4, 5, 4 (454) or 5, 4, 4 (544); the year is the ISO week year, and a 53rd
// week stays in the twelfth month. Day 1 is the Monday the month starts on.
inline Ymd retail(sys_days d, int pattern) {
  const int lengths[3] = {pattern / 100, pattern / 10 % 10, pattern % 10};
  const int y = iso(d).year;
  const sys_days start = iso_year_start(y);
  const int week = static_cast<int>((d - start).count() / 7);  // from 0
  int month = 1, before = 0;
  while (month < 12 && before + lengths[(month - 1) % 3] <= week) {
    before += lengths[(month - 1) % 3];
    ++month;
  }
  return {y, month, static_cast<int>((d - (start + days{7 * before})).count()) + 1};
}

}  // namespace qel::test::civil
