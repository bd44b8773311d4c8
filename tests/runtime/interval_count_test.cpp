// Tests of zintck2. An oracle gives every day (or second) its interval index
// from the civil calendar of <chrono>, independently of the routines under
// test; the count between two values must be the difference of their
// indexes, for each interval code with multipliers and shifts, over sampled
// pairs. A table holds the edge cases: boundaries, the valid day range,
// values that are not counted and codes that are refused.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "src/runtime/interval.h"
#include "tests/runtime/civil_calendar.h"
#include "tests/support/host_fixture.h"

namespace {

namespace civil = qel::test::civil;
using civil::floor_div;
using civil::sys_days;
using std::chrono::days;

// A record as the name parser would fill it. weekend: the weekend days as
// digits, 1 = Sunday ("17" is the default weekend).
INTRVL_INFO record(uint8_t code, char kind, int32_t multiplier = 1, int32_t stored_shift = 0,
                   const char* weekend = "17") {
  INTRVL_INFO rec;
  // Clears the whole record first, so that the weekend flags not named below are 0 and the sum
  // over them is defined.
  std::memset(&rec, 0, sizeof rec);
  rec.kind = kind;
  rec.code = code;
  rec.multiplier = multiplier;
  rec.shift = stored_shift;
  // Digit 1 sets element 0, so the array starts at Sunday like c_encoding(), and "17" sets
  // elements 0 and 6. The digits must lie between 1 and 7, as the index is not checked.
  for (const char* p = weekend; *p != '\0'; ++p) rec.weekend[*p - '1'] = 1;
  rec.working_days = 7;
  // Counts flags rather than digits, so a repeated digit is taken off once. "17" leaves 5 working
  // days and "1234567" leaves 0, the case that the count must answer with missing.
  for (uint8_t flag : rec.weekend) rec.working_days -= flag;
  return rec;
}

// ---- the oracle ----------------------------------------------------------

// Working-day ordinals: the working days after 1960-01-01 up to a day (before
// it: minus those from the day on), a weekend day holding the ordinal of the
// working day before it. Built by walking the days one by one.
class WorkingDays {
 public:
  // Counts working days from the first date on, then shifts the numbers so that 1960-01-01 holds
  // 0. With weekend "17", Friday day 0, Saturday and Sunday hold 0, Monday day 3 holds 1, and
  // Thursday day -1 holds -1.
  explicit WorkingDays(const uint8_t* weekend) {
    first_ = civil::date_of(civil::first_day) - 14;
    const int64_t last = civil::date_of(civil::last_day);
    ordinal_.resize(static_cast<std::size_t>(last - first_ + 1));
    int64_t n = 0;
    for (int64_t d = first_; d <= last; ++d) {
      const unsigned wd = std::chrono::weekday{civil::day_at(d)}.c_encoding();
      if (weekend[wd] == 0) ++n;
      ordinal_[static_cast<std::size_t>(d - first_)] = n;
    }
    // Day 0 sits at index -first_, since first_ is negative. The value is copied before the loop
    // because the loop overwrites that element too; reading it in place would leave the later
    // elements unshifted.
    const int64_t at_origin = ordinal_[static_cast<std::size_t>(-first_)];
    for (int64_t& o : ordinal_) o -= at_origin;
  }
  int64_t operator()(int64_t date) const {
    // at() throws for a date outside the table. A date before first_ becomes a huge unsigned index
    // and is caught the same way.
    return ordinal_.at(static_cast<std::size_t>(date - first_));
  }

 private:
  int64_t first_ = 0;
  std::vector<int64_t> ordinal_;
};

class Oracle {
 public:
  // Walks the days only for the weekday code, the one case of index() that reads the table. The
  // other codes leave working_ null.
  explicit Oracle(const INTRVL_INFO& rec) : rec_(rec) {
    if (rec.code == zint_weekday) working_ = std::make_unique<WorkingDays>(rec.weekend);
  }

  // The index of the interval holding a value of the record's kind.
  int64_t index(int64_t value) const {
    // The multiplier divides in each branch, so it must not be 0. The indexes may have any origin,
    // since callers subtract two of them, but the place of the boundaries matters and comes from
    // the shift.
    const int64_t m = rec_.multiplier;
    const int64_t s = rec_.shift;  // the given shift less 1
    switch (rec_.code) {
      // Observation intervals ignore the shift. With multiplier 3, the values -1 and 5 get the
      // indexes -1 and 1, two boundaries apart.
      case zint_obs: return floor_div(value, m);
      // SECOND10.3 has s = 2 and m = 10, so intervals start at 2, 12 and so on: 11 gives index 0
      // and 12 gives 1. Minutes and hours work alike, with shift and length turned into seconds.
      case zint_second: return floor_div(value - s, m);
      case zint_minute: return floor_div(value - 60 * s, 60 * m);
      case zint_hour: return floor_div(value - 3600 * s, 3600 * m);
      default: break;
    }
    // Rounds down, not toward zero, so one second before 1960-01-01 belongs to day -1 and not to
    // day 0.
    const int64_t date = rec_.kind == 's' ? floor_div(value, 86400) : value;
    const sys_days day = civil::day_at(date);
    switch (rec_.code) {
      case zint_day: return floor_div(date - s, m);
      // Weeks from Sunday 1959-12-27, the given shift in days after it.
      case zint_week:
        return floor_div((day - (civil::day_at(1959, 12, 27) + days{s})).count(), 7 * m);
      // ISO weeks from Monday 1959-12-28, likewise.
      case zint_weekv:
        return floor_div((day - (civil::day_at(1959, 12, 28) + days{s})).count(), 7 * m);
      case zint_weekday: {
        const int64_t ordinal = (*working_)(date);
        // The shift moves the start by working days, not calendar days. WEEKDAY3.2 starts its
        // intervals at the ordinals 1, 4 and 7, the first of them Monday 1960-01-04.
        return floor_div(ordinal - s, m);
      }
      case zint_tenday:
      case zint_semimonth:
      case zint_month:
      case zint_qtr:
      case zint_semiyear:
      case zint_year: {
        const civil::Ymd ymd = civil::split(day);
        // Months are numbered from January 1960 as 0, so December 1959 is -12 + 12 - 1 = -1. The
        // numbers run on over new years, which lets the longer intervals be plain divisions.
        const int64_t month = 12 * (ymd.year - 1960) + ymd.month - 1;
        if (rec_.code == zint_tenday)
          return floor_div(3 * month + (ymd.day - 1) / 10 - (ymd.day == 31) - s, m);
        // The second half of a month starts on day 16, whatever the length of the month.
        if (rec_.code == zint_semimonth) return floor_div(2 * month + (ymd.day > 15) - s, m);
        // Quarters, half-years and years are runs of months, and their shift counts months too.
        // QTR.2 has s = 1, so February to April 1960 give (1 - 1) / 3 to (3 - 1) / 3, index 0,
        // while January gives -1.
        const int64_t length = rec_.code == zint_month      ? 1
                               : rec_.code == zint_qtr      ? 3
                               : rec_.code == zint_semiyear ? 6
                                                            : 12;
        return floor_div(month - s, length * m);
      }
      // Years of 52 ISO weeks from the first week of 1960; a week 53 joins week 52.
      case zint_yearv: {
        const civil::Iso iso = civil::iso(day);
        // Each ISO year takes exactly 52 numbers, whether or not it has a week 53. 1960-01-01 lies
        // in week 53 of 1959 and gets -52 + 52 - 1 = -1; week 1 of 1960 gets 0. The shift is in
        // weeks.
        const int64_t week = 52 * (iso.year - 1960) + std::min(iso.week, 52) - 1;
        return floor_div(week - s, 52 * m);
      }
      default: break;
    }
    // Retail months, quarters and years.
    const int group = (rec_.code - zint_r445mon) / 5;  // 0 months, 1 quarters, 3 years
    constexpr int patterns[3] = {445, 454, 544};
    const int pattern = patterns[(rec_.code - zint_r445mon) % 5];
    const civil::Ymd ymd = civil::retail(day, pattern);
    const int64_t month = 12 * (ymd.year - 1960) + ymd.month - 1;
    const int64_t length = group == 0 ? 1 : group == 1 ? 3 : 12;
    return floor_div(month - s, length * m);
  }

 private:
  INTRVL_INFO rec_;
  std::unique_ptr<WorkingDays> working_;
};

class IntervalCountTest : public qel::test::HostFixture {
 protected:
  // The comparison is by bits, so for an input of NaN or infinity the result must be the host's
  // own missing value and not just some NaN.
  bool is_missing(double value) const {
    return std::bit_cast<uint64_t>(value) ==
           std::bit_cast<uint64_t>(mcn_host_object->host_missing_value->missing);
  }
  double missing() const { return mcn_host_object->host_missing_value->missing; }
};

// The names give the multiplier and, after a point, the shift as a user would write it. The record
// stores the shift less 1, so DAY3.2 goes with multiplier 3 and stored shift 1.
struct Config {
  const char* name;
  INTRVL_INFO rec;
};

// Prints the stored shift, one less than the number in a name such as WEEK.2. to_string takes the
// code as an integer, so it appears as a number and not as a character.
std::string describe(const INTRVL_INFO& rec) {
  return "code " + std::to_string(rec.code) + " kind " + rec.kind + " x" +
         std::to_string(rec.multiplier) + " shift " + std::to_string(rec.shift);
}

// Compares zintck2 with the oracle on the pairs.
void expect_counts(const INTRVL_INFO& rec, const std::vector<std::pair<int64_t, int64_t>>& pairs) {
  const Oracle oracle(rec);
  int failures = 0;
  for (const auto& [from, to] : pairs) {
    // Subtracting from's index from to's gives the sign as well: a pair that runs backwards over
    // one boundary wants -1.
    const double want = static_cast<double>(oracle.index(to) - oracle.index(from));
    const double got = zintck2(&rec, static_cast<double>(from), static_cast<double>(to));
    // The exact comparison suits whole counts of this size, and a missing result fails it too.
    // Failures are counted past the fifth, so the last check shows the full number though only
    // five pairs are printed.
    if (got != want && ++failures <= 5)
      ADD_FAILURE() << describe(rec) << ": " << from << " to " << to << " counts " << got
                    << ", want " << want;
  }
  EXPECT_EQ(failures, 0) << describe(rec);
}

// Days: every pair of neighbours from 1900 to 2100 and around every new year
// (the calendar tests cover each day's month and week), days up to 400 apart
// and pairs across the whole span, both ways.
std::vector<std::pair<int64_t, int64_t>> day_pairs(int64_t scale) {
  // scale is 1 for dates and 86400 for date-times. The pairs are built as days and multiplied, so
  // both kinds of value go through the same days.
  std::vector<std::pair<int64_t, int64_t>> pairs;
  const int64_t first = civil::date_of(civil::first_day), last = civil::date_of(civil::last_day);
  for (int64_t d = civil::date_of(civil::day_at(1900, 1, 1));
       d < civil::date_of(civil::day_at(2100, 1, 1)); ++d)
    pairs.push_back({d * scale, (d + 1) * scale});
  for (int y = 1583; y <= 2400; ++y) {
    const int64_t d = civil::date_of(civil::day_at(y, 1, 1));
    // Runs from ten days before each January 1 to eleven days after it, which takes in the start
    // of the ISO and retail years, since week 1 starts between December 29 and January 4.
    for (int64_t k = -10; k <= 10; ++k) pairs.push_back({(d + k) * scale, (d + k + 1) * scale});
  }
  std::mt19937_64 random(7);
  // Stops 400 days short of the last day so that a plus the largest near step stays within the
  // span the oracle can index.
  std::uniform_int_distribution<int64_t> any(first, last - 400);
  std::uniform_int_distribution<int64_t> near(0, 400);
  for (int i = 0; i < 10000; ++i) {
    const int64_t a = any(random);
    pairs.push_back({a * scale, (a + near(random)) * scale});
    pairs.push_back({any(random) * scale, any(random) * scale});
  }
  if (scale > 1) {
    // Date-times within the day: the count looks at the day only.
    std::uniform_int_distribution<int64_t> second(0, scale - 1);
    // Both ends move independently, each within its own day. Two values on one day may thus stand
    // in either order and still must count 0 for a date interval.
    for (auto& [a, b] : pairs) {
      a += second(random);
      b += second(random);
    }
  }
  return pairs;
}

TEST_F(IntervalCountTest, DateIntervalsCountTheCivilBoundaries) {
  // Some shifts are longer than one base interval but stay inside the multiplied one: WEEK3.10
  // moves 9 of 21 days, YEAR2.13 moves 12 of 24 months and YEARV2.60 moves 59 of 104 weeks.
  const std::vector<Config> configs = {
      {"DAY", record(zint_day, 'd')},
      {"DAY3", record(zint_day, 'd', 3)},
      {"DAY3.2", record(zint_day, 'd', 3, 1)},
      {"DAY7.7", record(zint_day, 'd', 7, 6)},
      {"WEEK", record(zint_week, 'd')},
      {"WEEK.2", record(zint_week, 'd', 1, 1)},
      {"WEEK.7", record(zint_week, 'd', 1, 6)},
      {"WEEK2", record(zint_week, 'd', 2)},
      {"WEEK3.10", record(zint_week, 'd', 3, 9)},
      {"WEEKV", record(zint_weekv, 'd')},
      {"WEEKV.3", record(zint_weekv, 'd', 1, 2)},
      {"WEEKV2.9", record(zint_weekv, 'd', 2, 8)},
      {"WEEKDAY", record(zint_weekday, 'd')},
      {"WEEKDAY67W", record(zint_weekday, 'd', 1, 0, "67")},
      {"WEEKDAY1W", record(zint_weekday, 'd', 1, 0, "1")},
      {"WEEKDAY3.2", record(zint_weekday, 'd', 3, 1)},
      {"WEEKDAY246W5.4", record(zint_weekday, 'd', 5, 3, "246")},
      {"TENDAY", record(zint_tenday, 'd')},
      {"TENDAY2.2", record(zint_tenday, 'd', 2, 1)},
      {"SEMIMONTH", record(zint_semimonth, 'd')},
      {"SEMIMONTH3.2", record(zint_semimonth, 'd', 3, 1)},
      {"MONTH", record(zint_month, 'd')},
      {"MONTH2", record(zint_month, 'd', 2)},
      {"MONTH3.2", record(zint_month, 'd', 3, 1)},
      {"R445MON", record(zint_r445mon, 'd')},
      {"R454MON2", record(zint_r454mon, 'd', 2)},
      {"R544MON.1", record(zint_r544mon, 'd', 1, 0)},
      {"R544MON3.3", record(zint_r544mon, 'd', 3, 2)},
      {"QTR", record(zint_qtr, 'd')},
      {"QTR.2", record(zint_qtr, 'd', 1, 1)},
      {"QTR2.5", record(zint_qtr, 'd', 2, 4)},
      {"R445QTR", record(zint_r445qtr, 'd')},
      {"R454QTR.2", record(zint_r454qtr, 'd', 1, 1)},
      {"R544QTR2", record(zint_r544qtr, 'd', 2)},
      {"SEMIYEAR", record(zint_semiyear, 'd')},
      {"SEMIYEAR.4", record(zint_semiyear, 'd', 1, 3)},
      {"YEAR", record(zint_year, 'd')},
      {"YEAR.7", record(zint_year, 'd', 1, 6)},
      {"YEAR2.13", record(zint_year, 'd', 2, 12)},
      {"R445YR", record(zint_r445yr, 'd')},
      {"R454YR.4", record(zint_r454yr, 'd', 1, 3)},
      {"R544YR2", record(zint_r544yr, 'd', 2)},
      {"YEARV", record(zint_yearv, 'd')},
      {"YEARV.10", record(zint_yearv, 'd', 1, 9)},
      {"YEARV2.60", record(zint_yearv, 'd', 2, 59)},
  };
  // Built once and shared by the records, so that a difference between two intervals cannot come
  // from different samples.
  const auto pairs = day_pairs(1);
  for (const Config& config : configs) {
    SCOPED_TRACE(config.name);
    expect_counts(config.rec, pairs);
  }
}

// Date intervals on date-times count the days that hold the values.
TEST_F(IntervalCountTest, DateIntervalsOnDateTimesCountTheirDays) {
  const std::vector<Config> configs = {
      {"DTDAY", record(zint_day, 's')},         {"DTWEEK.2", record(zint_week, 's', 1, 1)},
      {"DTWEEKDAY", record(zint_weekday, 's')}, {"DTMONTH", record(zint_month, 's')},
      {"DTQTR", record(zint_qtr, 's')},         {"DTR454MON", record(zint_r454mon, 's')},
      {"DTYEARV", record(zint_yearv, 's')},
  };
  const auto pairs = day_pairs(86400);
  for (const Config& config : configs) {
    SCOPED_TRACE(config.name);
    expect_counts(config.rec, pairs);
  }
}

TEST_F(IntervalCountTest, TimeAndObservationIntervalsCountTheirBoundaries) {
  const std::vector<Config> configs = {
      {"SECOND", record(zint_second, 's')},
      {"SECOND10.3", record(zint_second, 's', 10, 2)},
      {"MINUTE", record(zint_minute, 's')},
      {"MINUTE15.5", record(zint_minute, 's', 15, 4)},
      {"HOUR", record(zint_hour, 's')},
      {"HOUR6.3", record(zint_hour, 's', 6, 2)},
      {"HOUR24.24", record(zint_hour, 's', 24, 23)},
      {"OBS", record(zint_obs, 'o')},
      {"5", record(zint_obs, 'o', 5)},
  };
  std::vector<std::pair<int64_t, int64_t>> pairs;
  std::mt19937_64 random(11);
  // The span is mirrored around 1960, so it reaches back before 1582, further than the days that
  // date intervals accept. The time and observation intervals are expected to count there as well.
  const int64_t span = 86400 * civil::date_of(civil::last_day);
  std::uniform_int_distribution<int64_t> any(-span, span);
  // Up to 200000 seconds, a little over two days, so near pairs cross boundaries of the long
  // intervals such as HOUR24.24 only a few times.
  std::uniform_int_distribution<int64_t> near(0, 200000);
  for (int i = 0; i < 20000; ++i) {
    const int64_t a = any(random);
    pairs.push_back({a, a + 1});
    pairs.push_back({a, a + near(random)});
    pairs.push_back({a + near(random), a});
    pairs.push_back({a, any(random)});
  }
  // Steps through each second for more than a day on both sides of 0, where rounding toward zero
  // instead of down would merge the intervals next to 0.
  for (int64_t t = -100000; t <= 100000; ++t) pairs.push_back({t, t + 1});
  for (const Config& config : configs) {
    SCOPED_TRACE(config.name);
    expect_counts(config.rec, pairs);
  }
}

// ---- edge cases ------------------------------------------------------------

int64_t day(int y, unsigned m, unsigned d) { return civil::date_of(civil::day_at(y, m, d)); }

TEST_F(IntervalCountTest, BoundaryEdgeCases) {
  struct Case {
    const char* what;
    INTRVL_INFO rec;
    double from, to, count;
  };
  const int64_t saturday = day(1960, 1, 2);  // day 0 is a Friday
  // In days from 1960-01-01, 30 is January 31, 31 is February 1, 59 is February 29, 120 is April
  // 30 and 365 is December 31. Over 1960, QTR.2 therefore crosses the starts of February, May,
  // August and November, 4 in number, and QTR only those of April, July and October.
  const std::vector<Case> cases = {
      {"MONTH across a month end", record(zint_month, 'd'), 30, 31, 1},
      {"MONTH2 within its first two months", record(zint_month, 'd', 2), 30, 31, 0},
      {"MONTH2 into its second interval", record(zint_month, 'd', 2), 59, 60, 1},
      {"QTR.2 starts in February", record(zint_qtr, 'd', 1, 1), 30, 31, 1},
      {"QTR.2 holds February to April", record(zint_qtr, 'd', 1, 1), 31, 120, 0},
      {"QTR.2 starts again in May", record(zint_qtr, 'd', 1, 1), 120, 121, 1},
      {"QTR.2 over 1960", record(zint_qtr, 'd', 1, 1), 0, 365, 4},
      {"QTR over 1960", record(zint_qtr, 'd'), 0, 365, 3},
      {"WEEK from Saturday to Sunday", record(zint_week, 'd'), double(saturday),
       double(saturday + 1), 1},
      {"WEEK.2 from Saturday to Sunday", record(zint_week, 'd', 1, 1), double(saturday),
       double(saturday + 1), 0},
      {"WEEK.2 from Sunday to Monday", record(zint_week, 'd', 1, 1), double(saturday + 1),
       double(saturday + 2), 1},
      {"WEEKV from Sunday to Monday", record(zint_weekv, 'd'), double(saturday + 1),
       double(saturday + 2), 1},
      {"WEEKDAY from Friday to Monday", record(zint_weekday, 'd'), 0, 3, 1},
      {"WEEKDAY from Saturday to Monday", record(zint_weekday, 'd'), 1, 3, 1},
      {"WEEKDAY from Sunday to Monday", record(zint_weekday, 'd'), 2, 3, 1},
      {"WEEKDAY from Friday to Sunday", record(zint_weekday, 'd'), 0, 2, 0},
      {"WEEKDAY from Monday back to Saturday", record(zint_weekday, 'd'), 3, 1, -1},
      {"WEEKDAY over two weeks", record(zint_weekday, 'd'), 0, 14, 10},
      {"WEEKDAY67W from Thursday to Sunday", record(zint_weekday, 'd', 1, 0, "67"), -1, 2, 1},
      {"WEEKDAY67W from Friday to Saturday", record(zint_weekday, 'd', 1, 0, "67"), 0, 1, 0},
      {"HOUR 3599 seconds within an hour", record(zint_hour, 's'), 0, 3599, 0},
      {"HOUR 3599 seconds across an hour", record(zint_hour, 's'), 1, 3600, 1},
      {"HOUR 3599 seconds before day 0", record(zint_hour, 's'), -3599, 0, 1},
      {"SECOND fractions are cut", record(zint_second, 's'), 0.9, 2.1, 2},
      {"DAY fractions are cut", record(zint_day, 'd'), -0.5, 0.5, 1},
      {"OBS3", record(zint_obs, 'o', 3), -1, 5, 2},
      {"OBS of the largest counted values", record(zint_obs, 'o'), -1.3407807929942597e152,
       1.3407807929942597e152, 2 * 1.3407807929942597e152},
      {"MONTH over the whole valid range", record(zint_month, 'd'), -138061, 6589335,
       12 * (20000 - 1582) + 11},
      {"DTDAY over the whole valid range", record(zint_day, 's'), -138061.0 * 86400,
       6589335.0 * 86400 + 86399, 6589335 + 138061},
      {"R445YR to the last valid day", record(zint_r445yr, 'd'), 0, 6589335, 20000 - 1959},
      {"YEARV from the first valid day", record(zint_yearv, 'd'), -138061, 0, 1959 - 1581},
  };
  // The fractional cases pin the direction of the cut: -0.5 falls to day -1 and 0.5 to day 0, so
  // DAY counts 1, where cutting toward zero would give 0. The cases over the valid range reach the
  // year 20000, beyond the sampled pairs.
  for (const Case& c : cases) EXPECT_EQ(zintck2(&c.rec, c.from, c.to), c.count) << c.what;
}

TEST_F(IntervalCountTest, ValuesThatAreNotCountedGiveMissing) {
  struct Case {
    const char* what;
    INTRVL_INFO rec;
    double from, to;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The next double above the largest counted value, so together with the boundary cases the limit
  // is pinned from both sides to a single step.
  const double huge = std::nextafter(1.3407807929942597e152, inf);
  // The range cases lie one day or one second outside the limits that BoundaryEdgeCases counts.
  // The other end of each pair is 0, a valid value, so the refusal can only come from the end
  // under test.
  const std::vector<Case> cases = {
      {"day before the range", record(zint_day, 'd'), -138062, 0},
      {"day after the range", record(zint_month, 'd'), 0, 6589336},
      {"date-time before the range", record(zint_day, 's'), -138061.0 * 86400 - 1, 0},
      {"date-time after the range", record(zint_week, 's'), 0, 6589336.0 * 86400},
      {"missing value", record(zint_day, 'd'), missing(), 0},
      {"NaN", record(zint_obs, 'o'), 0, nan},
      {"infinity", record(zint_obs, 'o'), inf, 0},
      {"minus infinity", record(zint_second, 's'), 0, -inf},
      {"above the largest counted value", record(zint_obs, 'o'), 0, huge},
      {"below minus the largest counted value", record(zint_obs, 'o'), -huge, 0},
      {"OBS needs kind o", record(zint_obs, 'd'), 0, 1},
      {"HOUR needs kind s", record(zint_hour, 'd'), 0, 1},
      {"DAY needs kind d or s", record(zint_day, 'o'), 0, 1},
      {"MONTH needs kind d or s", record(zint_month, 'u'), 0, 1},
      {"custom intervals", record(zint_custom, 'd'), 0, 1},
      {"WEEKDAY without a working day", record(zint_weekday, 'd', 1, 0, "1234567"), 0, 1},
  };
  // Taken before the calls and compared after them: values out of range, wrong kinds, custom
  // intervals and a null record must give missing without a log line, unlike the unknown codes
  // below.
  const std::size_t lines = host.log().lines().size();
  for (const Case& c : cases) EXPECT_TRUE(is_missing(zintck2(&c.rec, c.from, c.to))) << c.what;
  EXPECT_TRUE(is_missing(zintck2(nullptr, 0, 1)));
  EXPECT_EQ(host.log().lines().size(), lines) << "no diagnostic for values";
}

TEST_F(IntervalCountTest, UnknownCodesWriteTheirDiagnostic) {
  // The wording depends on the code: 0, 12 and 24 are reported as bad, those from 26 on as
  // invalid. Code 54 has kind s like the first three and still gets the second wording, so that
  // kind alone does not decide.
  struct Case {
    uint8_t code;
    char kind;
    const char* line;
  } const cases[] = {
      {12, 's', "zintck2: bad intcode=12"},     {0, 's', "zintck2: bad intcode=0"},
      {24, 's', "zintck2: bad intcode=24"},     {26, 'd', "zintck2: invalid intcode=26"},
      {36, 'd', "zintck2: invalid intcode=36"}, {54, 's', "zintck2: invalid intcode=54"},
      {66, 'd', "zintck2: invalid intcode=66"}, {255, 'd', "zintck2: invalid intcode=255"},
  };
  for (const Case& c : cases) {
    // Emptied for each case because the whole log is compared below: exactly one line must be
    // written, not merely one that matches.
    host.log().clear();
    const INTRVL_INFO rec = record(c.code, c.kind);
    EXPECT_TRUE(is_missing(zintck2(&rec, 0, 100))) << c.line;
    EXPECT_EQ(host.log().lines(), std::vector<std::string>{c.line});
  }
}

}  // namespace
