// Tests of the interval calendar routines: every day from 1582-10-15 to
// 2400-12-31 against the civil calendar of <chrono> (week numbers U, W and V,
// the plain and retail calendars, day numbers, leap years, month lengths),
// act/act day counts over sampled spans, and tables of the 30/360 rules and
// the edge cases of each routine.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "src/runtime/interval.h"
#include "tests/runtime/civil_calendar.h"
#include "tests/support/host_fixture.h"

namespace {

namespace civil = qel::test::civil;
using civil::sys_days;
using std::chrono::days;

class IntervalCalendarTest : public qel::test::HostFixture {
 protected:
  // Compares bit patterns, not values: == is false for a NaN even against itself, and the bits
  // also tell the host's missing value from a different NaN.
  bool is_missing(double value) const {
    return std::bit_cast<uint64_t>(value) ==
           std::bit_cast<uint64_t>(mcn_host_object->host_missing_value->missing);
  }
};

// Stops a sweep after a few reported differences.
class FailureCap {
 public:
  // Counts the call and allows a report for the first 10. Callers put it last in an && chain, so
  // it runs only on a mismatch; the count goes on past 10, and the closing check of count() shows
  // the full number of differences.
  bool more() { return ++count_ <= 10; }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

TEST_F(IntervalCalendarTest, WeekNumbersOfEveryDayMatchTheCivilCalendar) {
  FailureCap cap;
  for (sys_days d = civil::first_day; d <= civil::last_day; d += days{1}) {
    const double date = static_cast<double>(civil::date_of(d));
    const civil::Ymd ymd = civil::split(d);
    // c_encoding() numbers the days from Sunday as 0, so adding 1 gives 1 for Sunday to 7 for
    // Saturday: a Friday is 5 + 1 = 6. Rule U expects this numbering, while W and V expect the ISO
    // one, where Friday is 5.
    const int sunday_first = static_cast<int>(std::chrono::weekday{d}.c_encoding()) + 1;
    const civil::Iso iso = civil::iso(d);
    // U and W stay in the calendar year, so their first days can fall in week 0. V reports the ISO
    // year, which may differ from the calendar year near January 1, so the wanted year is part of
    // the row.
    struct Want {
      char rule;
      int year, week, day_of_week;
    } const wants[] = {
        {'U', ymd.year, civil::week_u(d), sunday_first},
        {'W', ymd.year, civil::week_w(d), iso.weekday},
        {'V', iso.year, iso.week, iso.weekday},
    };
    for (const Want& want : wants) {
      // No wanted value is -1, so an output that the routine leaves unwritten shows up as a
      // difference even when the return code is 0.
      int32_t y = -1, w = -1, wd = -1;
      const int32_t rc = week_number(date, want.rule, &y, &w, &wd);
      if ((rc != 0 || y != want.year || w != want.week || wd != want.day_of_week) && cap.more())
        ADD_FAILURE() << "date " << date << " rule " << want.rule << ": rc " << rc << " " << y
                      << "/" << w << "/" << wd << ", want " << want.year << "/" << want.week << "/"
                      << want.day_of_week;
    }
  }
  EXPECT_EQ(cap.count(), 0);
}

TEST_F(IntervalCalendarTest, PlainAndRetailCalendarsOfEveryDayMatchTheCivilCalendar) {
  FailureCap cap;
  for (sys_days d = civil::first_day; d <= civil::last_day; d += days{1}) {
    const double date = static_cast<double>(civil::date_of(d));
    // Pattern 0 asks for the plain month, day and year; the other three name the weeks in the
    // three months of a quarter, so 445 is 4, 4 and 5 weeks. One routine serves both calendars, so
    // both are checked on the same day.
    for (int pattern : {0, 445, 454, 544}) {
      const civil::Ymd want = pattern == 0 ? civil::split(d) : civil::retail(d, pattern);
      int32_t m = -1, dd = -1, y = -1;
      const int32_t rc = zint_mdy_retail(&m, &dd, &y, date, pattern);
      if ((rc != 0 || m != want.month || dd != want.day || y != want.year) && cap.more())
        ADD_FAILURE() << "date " << date << " pattern " << pattern << ": rc " << rc << " " << y
                      << "-" << m << "-" << dd << ", want " << want.year << "-" << want.month << "-"
                      << want.day;
    }
  }
  EXPECT_EQ(cap.count(), 0);
}

// Differences of day numbers are differences of days: every day's number less
// that of 1960-01-01 is its host date.
TEST_F(IntervalCalendarTest, DayNumbersOfEveryDayCountDays) {
  // Only differences are compared, so the test does not depend on which day the routine numbers 0
  // or 1.
  const int32_t day0 = day_number(1, 1, 1960);
  FailureCap cap;
  for (sys_days d = civil::first_day; d <= civil::last_day; d += days{1}) {
    const civil::Ymd ymd = civil::split(d);
    // Widened to 64 bits before the subtraction, so the difference of two 32-bit day numbers
    // cannot overflow.
    const int64_t got = int64_t{day_number(ymd.month, ymd.day, ymd.year)} - day0;
    if (got != civil::date_of(d) && cap.more())
      ADD_FAILURE() << ymd.year << "-" << ymd.month << "-" << ymd.day << ": " << got;
  }
  EXPECT_EQ(cap.count(), 0);
}

TEST_F(IntervalCalendarTest, LeapYearsAndMonthLengthsMatchTheCivilCalendar) {
  using namespace std::chrono;
  for (int y = 1582; y <= 2400; ++y) {
    // Compares with exactly 1 or 0, so another nonzero value for a leap year would fail. ASSERT
    // ends the test at the first wrong year, which is why no FailureCap is needed here.
    ASSERT_EQ(is_leap_year(y), year{y}.is_leap() ? 1 : 0) << y;
    for (unsigned m = 1; m <= 12; ++m)
      ASSERT_EQ(days_in_month(y, static_cast<int32_t>(m)),
                static_cast<int32_t>(static_cast<unsigned>((year{y} / month{m} / last).day())))
          << y << "-" << m;
  }
}

// act/act over sampled spans: the day count is the civil difference, and the
// fraction weighs each year's days by that year's length.
TEST_F(IntervalCalendarTest, ActActSpansMatchTheCivilCalendar) {
  // A fixed seed repeats the same spans from run to run, so a failure can be reproduced.
  std::mt19937_64 random(20240601);
  std::uniform_int_distribution<int64_t> any(civil::date_of(civil::first_day),
                                             civil::date_of(civil::last_day));
  std::uniform_int_distribution<int64_t> near(0, 800);
  for (int i = 0; i < 20000; ++i) {
    const sys_days a = civil::day_at(any(random));
    // Even rounds take two unrelated days, in either order, and so cover negative counts. Odd
    // rounds take a span of 0 to 800 days forwards, which covers empty spans and short ones over a
    // new year; such a span may end after last_day.
    const sys_days b = i % 2 == 0 ? civil::day_at(any(random)) : a + days{near(random)};
    const sys_days lo = std::min(a, b), hi = std::max(a, b);
    int64_t leap = 0, common = 0;
    // Cuts the half-open span from lo to hi at each January 1 and adds the piece to the leap or
    // common total. From 2003-12-31 to 2004-01-01, the year 2003 gives 1 day and 2004 gives 0, so
    // the fraction is 1/365.
    for (int y = civil::split(lo).year; y <= civil::split(hi).year; ++y) {
      const sys_days from = std::max(lo, civil::day_at(y, 1, 1));
      const sys_days to = std::min(hi, civil::day_at(y + 1, 1, 1));
      ((std::chrono::year{y}.is_leap()) ? leap : common) += (to - from).count();
    }
    // Whole days are summed first and divided once per kind of year. The check on f below is
    // exact, so adding a quotient per year instead could differ in the last bit and fail.
    const double fraction = static_cast<double>(common) / 365 + static_cast<double>(leap) / 366;
    const int sign = a <= b ? 1 : -1;
    const civil::Ymd p = civil::split(a), q = civil::split(b);
    int32_t n = 0;
    double f = 0;
    actact_days(p.month, p.day, p.year, q.month, q.day, q.year, &n, &f);
    ASSERT_EQ(n, (b - a).count()) << p.year << "-" << p.month << "-" << p.day << " to " << q.year
                                  << "-" << q.month << "-" << q.day;
    ASSERT_EQ(f, sign * fraction) << p.year << "-" << p.month << "-" << p.day;
    ASSERT_EQ(day_diff(p.month, p.day, p.year, q.month, q.day, q.year), (b - a).count());
  }
}

TEST_F(IntervalCalendarTest, ActActEdgeCases) {
  // The start day counts and the end day does not. From 1999-12-31 to 2005-01-01 that is 1 day of
  // 1999, 1095 days of 2001 to 2003 and 732 days of 2000 and 2004: 1096 common and 732 leap days,
  // 1828 together.
  struct Case {
    int m1, d1, y1, m2, d2, y2;
    int32_t days;
    double fraction;
  } const cases[] = {
      // 184 days of 2003 and 182 of 2004.
      {7, 1, 2003, 7, 1, 2004, 366, 184.0 / 365 + 182.0 / 366},
      {7, 1, 2004, 7, 1, 2003, -366, -(184.0 / 365 + 182.0 / 366)},
      {1, 1, 2004, 12, 31, 2004, 365, 365.0 / 366},
      {1, 1, 2003, 1, 1, 2003, 0, 0},
      {12, 31, 2003, 1, 1, 2004, 1, 1.0 / 365},
      {12, 31, 2004, 1, 1, 2005, 1, 1.0 / 366},
      // 1 day of 1999, 2000 to 2004 whole (two leap years), none of 2005.
      {12, 31, 1999, 1, 1, 2005, 1828, 1096.0 / 365 + 732.0 / 366},
      // 1900 is no leap year, 2000 is.
      {1, 1, 1900, 1, 1, 1901, 365, 1},
      {1, 1, 2000, 1, 1, 2001, 366, 1},
  };
  for (const Case& c : cases) {
    int32_t n = -99;
    double f = -99;
    actact_days(c.m1, c.d1, c.y1, c.m2, c.d2, c.y2, &n, &f);
    EXPECT_EQ(n, c.days) << c.y1 << "-" << c.m1 << "-" << c.d1 << " to " << c.y2 << "-" << c.m2;
    EXPECT_DOUBLE_EQ(f, c.fraction) << c.y1 << "-" << c.m1 << "-" << c.d1;
  }
  // A day that does not exist: no count, the missing fraction.
  for (const auto& [m, d] : {std::pair{2, 30}, {2, 29}, {13, 1}, {0, 1}, {4, 31}}) {
    // The count starts at -99 so that the 0 checked below must have been written by the call. The
    // year is 2003, which is why February 29 belongs among the days that do not exist.
    int32_t n = -99;
    double f = 0;
    actact_days(m, d, 2003, 12, 31, 2003, &n, &f);
    EXPECT_EQ(n, 0) << m << "/" << d;
    EXPECT_TRUE(is_missing(f)) << m << "/" << d;
  }
}

TEST_F(IntervalCalendarTest, Days30360Rules) {
  // The wanted values follow 360 per year plus 30 per month plus the difference of the adjusted
  // days. From 2003-02-28 to 2003-03-31 the start becomes 30 first, which then lets the 31 become
  // 30: 30 + 0 = 30. From 2004-02-28 neither changes: 30 + 31 - 28 = 33.
  struct Case {
    int m1, d1, y1, m2, d2, y2, want;
    const char* why;
  } const cases[] = {
      {1, 31, 2003, 2, 28, 2003, 28, "start 31 counts 30; February's end stays 28"},
      {2, 28, 2003, 3, 31, 2003, 30, "February's end counts 30, then 31 counts 30"},
      {2, 29, 2004, 3, 31, 2004, 30, "leap February's end"},
      {2, 28, 2004, 3, 31, 2004, 33, "28 February of a leap year is no end; 31 stays"},
      {2, 28, 2003, 2, 28, 2004, 358, "end of February to a day that is not"},
      {2, 28, 2003, 2, 29, 2004, 360, "both ends of February count 30"},
      {2, 29, 2004, 2, 28, 2005, 360, "both ends of February count 30"},
      {1, 15, 2003, 2, 28, 2003, 43, "an end of February only as the second date stays"},
      {3, 31, 2003, 4, 30, 2003, 30, "31 to 30"},
      {3, 30, 2003, 5, 31, 2003, 60, "31 after a 30 counts 30"},
      {3, 15, 2003, 5, 31, 2003, 76, "31 after a 15 stays 31"},
      {12, 31, 2003, 1, 31, 2004, 30, "31 to 31 across a year"},
      {3, 31, 2003, 1, 31, 2003, -60, "backwards"},
      {1, 1, 1900, 1, 1, 2000, 36000, "whole years"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(days_30_360(c.m1, c.d1, c.y1, c.m2, c.d2, c.y2), c.want) << c.why;
}

TEST_F(IntervalCalendarTest, LeapYearsDayNumbersAndMonthLengthsEdgeCases) {
  EXPECT_EQ(is_leap_year(1900), 0);
  EXPECT_EQ(is_leap_year(2000), 1);
  EXPECT_EQ(is_leap_year(2004), 1);
  EXPECT_EQ(is_leap_year(2003), 0);
  EXPECT_EQ(is_leap_year(2100), 0);
  EXPECT_EQ(is_leap_year(2400), 1);
  EXPECT_EQ(days_in_month(1900, 2), 28);
  EXPECT_EQ(days_in_month(2000, 2), 29);
  EXPECT_EQ(days_in_month(2004, 2), 29);
  EXPECT_EQ(days_in_month(2003, 4), 30);
  EXPECT_EQ(days_in_month(2003, 12), 31);
  // The same two dates lie 1 day apart in 1900 and 2 days apart in 2000, so the century rule is
  // checked through the day numbers as well as through is_leap_year.
  EXPECT_EQ(day_diff(2, 28, 1900, 3, 1, 1900), 1);
  EXPECT_EQ(day_diff(2, 28, 2000, 3, 1, 2000), 2);
  EXPECT_EQ(day_diff(1, 1, 1960, 1, 1, 1961), 366);
  EXPECT_EQ(day_diff(3, 1, 2004, 2, 29, 2004), -1);
  // The formula takes integer parts, which round toward zero before year 1:
  // the year 0 gets no 29 February.
  EXPECT_EQ(day_number(3, 1, -1), -305);
  // With March 1 of year -1 at -305, this puts March 1 of year 0 at -305 + 365 = 60.
  EXPECT_EQ(day_diff(3, 1, -1, 3, 1, 0), 365);
}

TEST_F(IntervalCalendarTest, WeekAndRetailEdgeCases) {
  int32_t y = 0, w = 0, wd = 0;
  // 2010-01-01, a Friday, is in ISO week 53 of 2009; 2010-01-04 starts week 1.
  ASSERT_EQ(week_number(civil::date_of(civil::day_at(2010, 1, 1)), 'V', &y, &w, &wd), 0);
  EXPECT_EQ(y, 2009);
  EXPECT_EQ(w, 53);
  EXPECT_EQ(wd, 5);
  ASSERT_EQ(week_number(civil::date_of(civil::day_at(2010, 1, 4)), 'V', &y, &w, &wd), 0);
  EXPECT_EQ(y, 2010);
  EXPECT_EQ(w, 1);
  EXPECT_EQ(wd, 1);
  // 2008-12-29, a Monday, is in week 1 of 2009.
  ASSERT_EQ(week_number(civil::date_of(civil::day_at(2008, 12, 29)), 'V', &y, &w, &wd), 0);
  EXPECT_EQ(y, 2009);
  EXPECT_EQ(w, 1);
  // Day 0, 1960-01-01, a Friday: week 0 by U and W, 53 of 1959 by V.
  ASSERT_EQ(week_number(0, 'U', &y, &w, &wd), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(wd, 6);
  ASSERT_EQ(week_number(0, 'W', &y, &w, &wd), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(wd, 5);
  ASSERT_EQ(week_number(0, 'V', &y, &w, &wd), 0);
  EXPECT_EQ(y, 1959);
  EXPECT_EQ(w, 53);

  // Pattern 445: ISO week 5 starts month 2, its Monday is day 1.
  int32_t m = 0, d = 0;
  // The ISO year 2010 starts on Monday 2010-01-04, and 28 days later is Monday 2010-02-01. Month 1
  // of pattern 445 has 4 weeks, so the day before must be its day 28.
  const sys_days week5 = civil::iso_year_start(2010) + days{28};
  ASSERT_EQ(zint_mdy_retail(&m, &d, &y, civil::date_of(week5), 445), 0);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(y, 2010);
  ASSERT_EQ(zint_mdy_retail(&m, &d, &y, civil::date_of(week5 - days{1}), 445), 0);
  EXPECT_EQ(m, 1);
  EXPECT_EQ(d, 28);
  // ISO week 53 of 2009 (2009-12-28 to 2010-01-03) stays in month 12.
  ASSERT_EQ(zint_mdy_retail(&m, &d, &y, civil::date_of(civil::day_at(2010, 1, 3)), 544), 0);
  EXPECT_EQ(y, 2009);
  EXPECT_EQ(m, 12);
  // In pattern 544 the first eleven months take 39 + 5 + 4 = 48 weeks. Week 53 is thus the fifth
  // week of month 12, and its Sunday is day 4 * 7 + 7 = 35.
  EXPECT_EQ(d, (53 - 1 - 48) * 7 + 7);
}

TEST_F(IntervalCalendarTest, RefusalsLeaveTheOutputs) {
  // One set of variables goes through all the refused calls up to the checks at the end, so a
  // write by one of them would show there.
  int32_t m = -7, d = -7, y = -7;
  EXPECT_EQ(zint_mdy_retail(&m, &d, &y, 0, 446), -2);
  EXPECT_EQ(zint_mdy_retail(&m, &d, &y, 0, 1), -2);
  EXPECT_EQ(week_number(0, 'X', &y, &m, &d), -2);
  // The rule letter is case-sensitive: a lower-case u is refused like an unknown letter, with -2,
  // while a date that cannot be placed gives -1.
  EXPECT_EQ(week_number(0, 'u', &y, &m, &d), -2);
  const double missing = mcn_host_object->host_missing_value->missing;
  const double unplaced[] = {missing, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 1e300, -1e300};
  for (double date : unplaced) {
    for (int pattern : {0, 445, 454, 544})
      EXPECT_EQ(zint_mdy_retail(&m, &d, &y, date, pattern), -1);
    for (char rule : {'U', 'W', 'V'}) EXPECT_EQ(week_number(date, rule, &y, &m, &d), -1);
  }
  EXPECT_EQ(m, -7);
  EXPECT_EQ(d, -7);
  EXPECT_EQ(y, -7);
  // A null output pointer is refused with -1. These calls come after the checks of the outputs, so
  // the test does not say whether the other outputs keep their values here.
  EXPECT_EQ(zint_mdy_retail(nullptr, &d, &y, 0, 0), -1);
  EXPECT_EQ(week_number(0, 'V', &y, nullptr, &d), -1);
}

}  // namespace
