// The calendar services as the modules call them through their stubs: the
// month, day and year of a date, the date of a month, day and year, and the
// day of the week, against the civil calendar of <chrono>; the ends of the
// calendar and the failure value of everything outside it; the local date-time
// now, from the host's clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "platform/boot/assembled_host.h"
#include "platform/host/calendar/calendar_services.h"
#include "platform/host/host.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace {

using qel::platform::AssembledHost;
using qel::platform::calendar_first_date;
using qel::platform::calendar_last_date;
using namespace std::chrono;

constexpr sys_days kOrigin{year{1960} / 1 / 1};

class CalendarServices : public ::testing::Test {
 protected:
  void SetUp() override { mcn_store_module_state(host.object(), nullptr); }
  void TearDown() override { mcn_store_module_state(nullptr, nullptr); }

  // Split, weekday and back again for one date against the civil calendar.
  static void expect_civil(int64_t date) {
    const sys_days d = kOrigin + days{date};
    const year_month_day ymd{d};
    int32_t m = 0, dd = 0, y = 0;
    ASSERT_EQ(host_date_split(static_cast<double>(date), &m, &dd, &y), 0) << date;
    EXPECT_EQ(y, static_cast<int>(ymd.year())) << date;
    EXPECT_EQ(m, static_cast<int32_t>(static_cast<unsigned>(ymd.month()))) << date;
    EXPECT_EQ(dd, static_cast<int32_t>(static_cast<unsigned>(ymd.day()))) << date;
    EXPECT_EQ(host_cal_weekday(static_cast<double>(date)),
              static_cast<int32_t>(weekday{d}.c_encoding()) + 1)
        << date;
    double back = -1;
    ASSERT_EQ(host_cal_mdy(m, dd, y, &back), 0) << date;
    EXPECT_EQ(back, static_cast<double>(date));
  }

  AssembledHost host;
};

TEST_F(CalendarServices, ServedByTheCalendarUnit) {
  for (auto [v, s] : {std::pair{31u, 303u}, {155u, 11u}, {155u, 18u}, {0u, 291u}}) {
    EXPECT_TRUE(host.provides(v, s)) << v << "/" << s;
    EXPECT_STREQ(host.served_by(v, s), "host/calendar/calendar_services");
  }
}

TEST_F(CalendarServices, DatesMatchTheCivilCalendar) {
  // Every day of 1582 to 2400, then samples over the whole calendar.
  const int64_t first = (sys_days{year{1582} / 1 / 1} - kOrigin).count();
  const int64_t last = (sys_days{year{2400} / 12 / 31} - kOrigin).count();
  for (int64_t date = first; date <= last && !HasFailure(); ++date) expect_civil(date);
  std::mt19937_64 random(3);
  std::uniform_int_distribution<int64_t> any(calendar_first_date, calendar_last_date);
  for (int i = 0; i < 100000 && !HasFailure(); ++i) expect_civil(any(random));
  for (int64_t date : {calendar_first_date, calendar_first_date + 1, int64_t{0}, int64_t{-1},
                       calendar_last_date - 1, calendar_last_date})
    expect_civil(date);
}

TEST_F(CalendarServices, KnownDates) {
  int32_t m = 0, d = 0, y = 0;
  ASSERT_EQ(host_date_split(0, &m, &d, &y), 0);
  EXPECT_EQ(y * 10000 + m * 100 + d, 19600101);
  EXPECT_EQ(host_cal_weekday(0), 6);  // a Friday
  ASSERT_EQ(host_date_split(-1, &m, &d, &y), 0);
  EXPECT_EQ(y * 10000 + m * 100 + d, 19591231);
  // A date with a fraction is the day that holds it.
  ASSERT_EQ(host_date_split(-0.25, &m, &d, &y), 0);
  EXPECT_EQ(y * 10000 + m * 100 + d, 19591231);
  ASSERT_EQ(host_date_split(0.999, &m, &d, &y), 0);
  EXPECT_EQ(y * 10000 + m * 100 + d, 19600101);
  EXPECT_EQ(host_cal_weekday(1.5), 7);
  double date = 0;
  ASSERT_EQ(host_cal_mdy(2, 29, 2000, &date), 0);
  EXPECT_EQ(date, 14669);
  ASSERT_EQ(host_cal_mdy(10, 15, 1582, &date), 0);
  EXPECT_EQ(date, -137774);
  ASSERT_EQ(host_cal_mdy(12, 31, 32767, &date), 0);
  EXPECT_EQ(date, static_cast<double>(calendar_last_date));
  ASSERT_EQ(host_cal_mdy(1, 1, -32767, &date), 0);
  EXPECT_EQ(date, static_cast<double>(calendar_first_date));
}

// The date-time now is local: the clock's instant less the time zone's bias,
// counted from 1960. Split into days, it is the civil day of that local time.
TEST_F(CalendarServices, TheDateTimeNowIsLocalSecondsSince1960) {
  const int64_t instant =
      (sys_days{year{2026} / 12 / 15} - sys_days{year{1970} / 1 / 1}).count() * 86400 + 23 * 3600 +
      30 * 60;  // 23:30 UTC
  struct Case {
    int32_t bias;  // seconds subtracted from UTC
    double day;    // the local day, from 1960
    double second_of_day;
  };
  const double dec15 = static_cast<double>((sys_days{year{2026} / 12 / 15} - kOrigin).count());
  const Case cases[] = {
      {0, dec15, 23 * 3600 + 30 * 60},
      {-3600, dec15 + 1, 30 * 60},            // UTC+1: after midnight
      {5 * 3600, dec15, 18 * 3600 + 30 * 60}  // UTC-5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bias);
    host.os().set_bias(c.bias);
    host.os().freeze_clock(instant, 250000000);
    const double now = host_kernel_datetime();
    EXPECT_DOUBLE_EQ(now, c.day * 86400 + c.second_of_day + 0.25);
    int32_t m = 0, d = 0, y = 0;
    ASSERT_EQ(host_date_split(std::floor(now / 86400), &m, &d, &y), 0);
    EXPECT_EQ(y, 2026);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(d, c.day == dec15 ? 15 : 16);
  }
  host.os().thaw_clock();
  const double built =
      static_cast<double>((sys_days{year{2026} / 1 / 1} - kOrigin).count()) * 86400;
  EXPECT_GT(host_kernel_datetime(), built) << "the real clock";
}

TEST_F(CalendarServices, OutsideTheCalendarAnswersTheFailureValue) {
  const double missing = host.missing_value();
  const double inf = std::numeric_limits<double>::infinity();
  const double unplaced[] = {missing,
                             std::numeric_limits<double>::quiet_NaN(),
                             inf,
                             -inf,
                             static_cast<double>(calendar_first_date) - 0.5,
                             static_cast<double>(calendar_last_date) + 1,
                             1e300,
                             -1e300};
  for (double date : unplaced) {
    int32_t m = -7, d = -7, y = -7;
    EXPECT_EQ(host_date_split(date, &m, &d, &y), -1) << date;
    EXPECT_EQ(m, -7);
    EXPECT_EQ(d, -7);
    EXPECT_EQ(y, -7);
    EXPECT_EQ(host_cal_weekday(date), -1) << date;
  }
  int32_t m = 0, d = 0, y = 0;
  EXPECT_EQ(host_date_split(0, nullptr, &d, &y), -1);
  EXPECT_EQ(host_date_split(0, &m, nullptr, &y), -1);
  EXPECT_EQ(host_date_split(0, &m, &d, nullptr), -1);

  struct Day {
    int32_t month, day, year;
  } const missing_days[] = {
      {2, 29, 1900}, {2, 30, 2000},    {4, 31, 2003},     {13, 1, 2003},
      {0, 1, 2003},  {1, 0, 2003},     {1, 32, 2003},     {-1, 1, 2003},
      {1, 1, 32768}, {12, 31, -32768}, {1, 1, INT32_MIN}, {1, 1, INT32_MAX},
  };
  for (const Day& day : missing_days) {
    double date = -7;
    EXPECT_EQ(host_cal_mdy(day.month, day.day, day.year, &date), -1)
        << day.year << "-" << day.month << "-" << day.day;
    EXPECT_EQ(date, -7);
  }
  EXPECT_EQ(host_cal_mdy(1, 1, 2000, nullptr), -1);
}

}  // namespace
