// Host clock, timer and stack guard: the date-time scale and its bias, local
// time of day, the 64-bit timer difference, the neutral answers without a
// host, the operating-system table of the platform, and the stack-guard
// re-arm against the recording memory primitives.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/os_clock.h"

namespace {

using qel::platform::AssembledHost;
using qel::platform::OsMemoryCall;

// Fixture that gives each test its own AssembledHost. The os_ functions take no host argument and
// reach it through the stored module state, so tests change the clock, counter or records on
// `host` and see the effect through those calls.
class ClockTest : public testing::Test {
 protected:
  void SetUp() override {
    mcn_store_module_state(host.object(), nullptr);
    // Recording is switched on here because the stack-guard tests compare the sequence returned by
    // memory_calls().
    host.os().record_calls(true);
  }
  // Runs before the member `host` is destroyed, so the module state does not keep pointing at a
  // dead host object between tests.
  void TearDown() override { mcn_store_module_state(nullptr, nullptr); }
  AssembledHost host;
};

// ---------------------------------------------------------------------------
// Date-time scale

struct NowCase {
  const char* name;
  int64_t unix_seconds;
  uint32_t nanoseconds;
  // Seconds that local time lies behind UTC: positive to the west, negative to the east. The bias
  // is subtracted, and it affects only the date-time value, not the Unix one.
  int32_t bias;
  double unix_expected;
  double dt_expected;
};

// The date-time value is the Unix time plus 315619200 less the bias. That offset is 3653 days,
// which puts the zero of the scale at 1 January 1960. For "milliseconds kept": 1700000000.25 +
// 315619200 + 3600 = 2015622800.25. Nanoseconds count forward from the second even before 1970, so
// -86400 s with half a second is -86399.5.
TEST_F(ClockTest, NowFollowsTheFrozenClockAndTheBias) {
  const NowCase cases[] = {
      {"epoch, bias 0", 0, 0, 0, 0.0, 315619200.0},
      {"epoch, one hour west", 0, 0, 3600, 0.0, 315615600.0},
      {"epoch, two hours east", 0, 0, -7200, 0.0, 315626400.0},
      {"host origin", -315619200, 0, 0, -315619200.0, 0.0},
      {"milliseconds kept", 1700000000, 250000000, -3600, 1700000000.25, 2015622800.25},
      {"below a millisecond dropped", 86400, 999999, 0, 86400.0, 315705600.0},
      {"before 1970", -86400, 500000000, 0, -86399.5, 315532800.5},
  };
  for (const NowCase& c : cases) {
    host.os().freeze_clock(c.unix_seconds, c.nanoseconds);
    host.os().set_bias(c.bias);
    // Exact comparison works because the fractions used, .25 and .5, have exact binary forms; a
    // new case with a fraction such as .1 might need a tolerance.
    EXPECT_EQ(os_now_unix(), c.unix_expected) << c.name;
    EXPECT_EQ(os_now_dt(), c.dt_expected) << c.name;
  }
}

// The system clock is read once and both host readings are held against it, so the two seconds of
// tolerance must cover the time that passes between the calls.
TEST_F(ClockTest, RealClockAgreesWithTheSystemClock) {
  host.os().thaw_clock();
  const double expected =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(os_now_unix(), expected, 2.0);
  host.os().set_bias(-3600);
  EXPECT_NEAR(os_now_dt(), expected + 315619200.0 + 3600.0, 2.0);
}

struct LocalCase {
  const char* name;
  int64_t unix_seconds;
  uint32_t nanoseconds;
  int32_t bias;
  int hour, minute;
  double seconds;
};

// 1700000000 is 80000 seconds into its UTC day, or 22:13:20. A bias of -7200 makes that 87200,
// which wraps past 86400 to 0:13:20 of the next day. In the last case 86459 - 19800 = 66659, which
// is 18:30:59 of the day before.
TEST_F(ClockTest, LocalTimeIsUtcLessTheBias) {
  const LocalCase cases[] = {
      {"UTC", 1700000000, 250000000, 0, 22, 13, 20.25},
      {"one hour east", 1700000000, 250000000, -3600, 23, 13, 20.25},
      {"into the next day", 1700000000, 999000000, -7200, 0, 13, 20.999},
      {"into the previous day", 86400 + 59, 0, 3600 * 5 + 60 * 30, 18, 30, 59.0},
  };
  for (const LocalCase& c : cases) {
    host.os().freeze_clock(c.unix_seconds, c.nanoseconds);
    host.os().set_bias(c.bias);
    // Values that no time of day can have, so an output left unwritten fails the comparison.
    int hour = -1, minute = -1;
    double seconds = -1;
    EXPECT_EQ(os_local_time(&hour, &minute, &seconds), 0u) << c.name;
    EXPECT_EQ(hour, c.hour) << c.name;
    EXPECT_EQ(minute, c.minute) << c.name;
    EXPECT_DOUBLE_EQ(seconds, c.seconds) << c.name;
  }
  // Each output may be null; the call still reports success.
  EXPECT_EQ(os_local_time(nullptr, nullptr, nullptr), 0u);
}

// ---------------------------------------------------------------------------
// Neutral answers when there is no host clock

enum class Missing { no_host_sys, no_time_record, no_os_table };

// Runs the same expectations with the chain from module state to operating-system table cut at
// three different links, one per parameter value.
class ClockWithoutHostTest : public ClockTest, public testing::WithParamInterface<Missing> {
 protected:
  void SetUp() override {
    // The complete host has to be installed first, since each case below takes one piece away from
    // it.
    ClockTest::SetUp();
    switch (GetParam()) {
      case Missing::no_host_sys:
        mcn_store_module_state(nullptr, nullptr);
        break;
      case Missing::no_time_record:
        host.set_sys_word(host_sys_time_record, nullptr);
        break;
      case Missing::no_os_table:
        // The time record itself stays installed here; only its link to the table is gone, so code
        // that checks the record alone would still follow a null pointer.
        host.os().time_record()->os = nullptr;
        break;
    }
    // Pins the bias so that the date-time answer expected below is the bare offset of the scale.
    host.os().set_bias(0);
  }
};

// The functions differ in how they treat their outputs without a clock: os_local_time returns an
// error status and leaves the caller's values alone, while os_timer_read overwrites the reading
// with zeros. The starting values 7, 8, 9.5 and {1, 2} are there to tell the two apart.
TEST_P(ClockWithoutHostTest, AnswersNeutralValues) {
  EXPECT_EQ(os_now_unix(), 0.0);
  EXPECT_EQ(os_now_dt(), 315619200.0);
  int hour = 7, minute = 8;
  double seconds = 9.5;
  EXPECT_EQ(os_local_time(&hour, &minute, &seconds), 0x803fc009u);
  EXPECT_EQ(hour, 7);
  EXPECT_EQ(minute, 8);
  EXPECT_EQ(seconds, 9.5);
  host_counter_reading reading{1, 2};
  os_timer_read(&reading);
  EXPECT_EQ(reading.low, 0u);
  EXPECT_EQ(reading.high, 0u);
  // The readings are 1000 counts apart, so a result of 0.0 has to come from the missing frequency
  // and not from an empty interval.
  const host_counter_reading a{0, 0}, b{1000, 0};
  EXPECT_EQ(os_timer_diff(&a, &b), 0.0);
  os_post_call_hook();  // nothing to call, nothing to crash
}

INSTANTIATE_TEST_SUITE_P(Missing, ClockWithoutHostTest,
                         testing::Values(Missing::no_host_sys, Missing::no_time_record,
                                         Missing::no_os_table));

// ---------------------------------------------------------------------------
// Timer

struct TimerCase {
  const char* name;
  host_counter_reading start, end;
  // Set as 64 bits, but only the low 32 bits divide the tick count.
  uint64_t frequency;
  uint64_t ticks;  // the elapsed counts, worked out by hand
};

// High and low words form one 64-bit count before subtracting. For "wrapped low word", 0x800000100
// - 0x7FFFFFF00 = 0x200, or 512 ticks. For "several high-word boundaries", three high words less
// 0xE0000000 give 0x220000000. Subtracting the low words alone would lose the carried part.
TEST_F(ClockTest, TimerDifferenceIsTheFull64BitTickCount) {
  const TimerCase cases[] = {
      {"equal high words", {1000, 7}, {3000, 7}, 1000, 2000},
      {"wrapped low word", {0xFFFFFF00u, 7}, {0x100, 8}, 1000, 512},
      {"wrapped low word, 100-ns counter", {0xFFFFFF00u, 0}, {0x100, 1}, 10000000, 512},
      {"several high-word boundaries", {0xF0000000u, 5}, {0x10000000u, 8}, 10000000,
       0x220000000ull},
      {"exactly one high word", {0x1234, 3}, {0x1234, 4}, 10000000, 0x100000000ull},
      {"no time", {42, 42}, {42, 42}, 1000, 0},
      {"frequency above 32 bits uses its low half", {0, 0}, {5000, 0}, 0x1000003E8ull, 5000},
  };
  for (const TimerCase& c : cases) {
    host.os().set_counter_frequency(c.frequency);
    // The comparison is exact, so the function's result must equal one division of the whole tick
    // count; dividing the two halves separately and adding them could round differently.
    const double expected =
        static_cast<double>(c.ticks) / static_cast<double>(static_cast<uint32_t>(c.frequency));
    EXPECT_EQ(os_timer_diff(&c.start, &c.end), expected) << c.name;
  }
  host.os().set_counter_frequency(1000);
  const host_counter_reading a{1000, 0}, b{3000, 0};
  EXPECT_EQ(os_timer_diff(&a, &b), 2.0);
  // A missing reading yields 0.0 even though the frequency is valid.
  EXPECT_EQ(os_timer_diff(&a, nullptr), 0.0);
  // With no usable divisor the answer is 0.0 rather than infinity.
  host.os().set_counter_frequency(0x100000000ull);  // low half 0: no frequency
  EXPECT_EQ(os_timer_diff(&a, &b), 0.0);
}

TEST_F(ClockTest, TimerReadsTheFrozenCounterAcrossTheHighWord) {
  host.os().freeze_counter(0xFFFFFFF0ull);
  host_counter_reading start{}, end{};
  os_timer_read(&start);
  EXPECT_EQ(start.low, 0xFFFFFFF0u);
  EXPECT_EQ(start.high, 0u);
  host.os().advance_counter(3 * 10000000ull + 0x20);  // three seconds and 32 counts
  os_timer_read(&end);
  EXPECT_EQ(end.low, static_cast<uint32_t>(0xFFFFFFF0ull + 30000032ull));
  EXPECT_EQ(end.high, 1u);
  EXPECT_DOUBLE_EQ(os_timer_diff(&start, &end), 3.0000032);
}

TEST_F(ClockTest, RealCounterMovesForward) {
  host.os().thaw_counter();
  host_counter_reading start{}, end{};
  os_timer_read(&start);
  // The deadline is taken after the first reading, so the measured interval contains the whole 20
  // ms spin. The lower bound allows 1 ms of disagreement between the two clocks, and the wide
  // upper bound allows for a busy machine.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  while (std::chrono::steady_clock::now() < until) {
  }
  os_timer_read(&end);
  const double elapsed = os_timer_diff(&start, &end);
  EXPECT_GE(elapsed, 0.019);
  EXPECT_LT(elapsed, 5.0);
}

// ---------------------------------------------------------------------------
// The platform's operating-system table

struct FileTimeCase {
  const char* name;
  host_system_time time;
  int32_t ok;
  // Count of 100-nanosecond units since the start of 1601, with the low and high words joined.
  uint64_t units;
};

// On this scale 1970 lies at 116444736000000000. Each refused case has exactly one field out of
// range or, for 1600, a valid date that falls before the origin.
TEST_F(ClockTest, PlatformConvertsSystemTimeToFileTime) {
  const FileTimeCase cases[] = {
      {"origin", {1601, 1, 1, 1, 0, 0, 0, 0}, 1, 0},
      {"1970", {1970, 1, 4, 1, 0, 0, 0, 0}, 1, 116444736000000000ull},
      {"leap day with milliseconds", {2000, 2, 2, 29, 12, 30, 15, 123}, 1,
       116444736000000000ull + (951782400ull + 12 * 3600 + 30 * 60 + 15) * 10000000ull +
           123 * 10000ull},
      {"month 13", {2000, 13, 0, 1, 0, 0, 0, 0}, 0, 0},
      {"29 February of a common year", {1900, 2, 0, 29, 0, 0, 0, 0}, 0, 0},
      {"hour 24", {2000, 1, 0, 1, 24, 0, 0, 0}, 0, 0},
      {"before 1601", {1600, 12, 0, 31, 23, 59, 59, 999}, 0, 0},
  };
  host_os_table* os = host.os().table();
  for (const FileTimeCase& c : cases) {
    // The filler is nonzero because the origin converts to 0 units; a conversion that reported
    // success without writing would otherwise pass that case.
    host_file_time ft{0xAAAAAAAAu, 0xAAAAAAAAu};
    EXPECT_EQ(os->to_file_time(&c.time, &ft) != 0, c.ok != 0) << c.name;
    if (c.ok) {
      EXPECT_EQ((uint64_t{ft.high} << 32) | ft.low, c.units) << c.name;
    }
  }
}

// 951827415 is 45015 seconds after midnight, hence 12:30:15, and the nanoseconds are cut to 123
// ms, not rounded. The bias of 3600 moves only the local result back an hour. The byte comparison
// covers the weekday as well.
TEST_F(ClockTest, PlatformBreaksTheFrozenClockIntoSystemTime) {
  host.os().freeze_clock(951827415, 123456789);  // 2000-02-29 12:30:15.123 UTC, a Tuesday
  host.os().set_bias(3600);
  host_system_time utc{}, local{};
  host.os().table()->utc_time(&utc);
  host.os().table()->local_time(&local);
  const host_system_time want_utc{2000, 2, 2, 29, 12, 30, 15, 123};
  const host_system_time want_local{2000, 2, 2, 29, 11, 30, 15, 123};
  EXPECT_EQ(std::memcmp(&utc, &want_utc, sizeof utc), 0);
  EXPECT_EQ(std::memcmp(&local, &want_local, sizeof local), 0);
  EXPECT_EQ(host.os().table()->counter_frequency, 10000000u);
  EXPECT_EQ(host.os().table()->post_call_hook, nullptr);
  // These two checks follow the same links that the functions under test use, from the system
  // words to the time record and on to the table.
  EXPECT_EQ(host.object()->host_sys->words[host_sys_time_record], host.os().time_record());
  EXPECT_EQ(host.os().time_record()->os, host.os().table());
}

// The system time the C library makes of an instant, with its milliseconds.
host_system_time c_library_utc(int64_t unix_seconds, uint32_t nanoseconds) {
  // The C library counts years from 1900 and months from 0, so both are adjusted below. The
  // weekday needs no change, Sunday being 0 in both, and it comes before the day of the month in
  // host_system_time. If the conversion fails the record is all zeros, whose month 0 matches no
  // real date.
  const time_t at = static_cast<time_t>(unix_seconds);
  std::tm tm{};
  if (gmtime_r(&at, &tm) == nullptr) return {};
  return {static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint16_t>(tm.tm_mon + 1),
          static_cast<uint16_t>(tm.tm_wday),        static_cast<uint16_t>(tm.tm_mday),
          static_cast<uint16_t>(tm.tm_hour),        static_cast<uint16_t>(tm.tm_min),
          static_cast<uint16_t>(tm.tm_sec),         static_cast<uint16_t>(nanoseconds / 1000000)};
}

// The platform remembers the date of the last day it broke down and of the
// last date it converted: instants in the order below go to a remembered day,
// a new one, back to an older one, across month, year and century ends, and
// before 1970 (within the frozen clock's nanosecond range); each breaks down
// as the C library breaks it down and converts to the file time of its own
// instant.
TEST_F(ClockTest, PlatformBreaksInstantsDownAsTheCLibraryDoes) {
  // The order of the rows is part of the test: sorting them would stop them from returning to an
  // earlier day after a different one. 2100 and 1900 are there because they divide by four without
  // being leap years. One second before the epoch with 999000000 ns is one millisecond before it.
  const struct {
    const char* name;
    int64_t unix_seconds;
    uint32_t nanoseconds;
  } cases[] = {
      {"leap day, noon", 951825600, 5000000},
      {"leap day again, its last millisecond", 951868799, 999999999},
      {"1 March 2000", 951868800, 0},
      {"leap day once more", 951825601, 0},
      {"epoch", 0, 0},
      {"the second before the epoch", -1, 999000000},
      {"31 December 1969, early", -86399, 0},
      {"28 February 2100, last second", 4107542400 - 1, 0},
      {"1 March 2100 (no leap day)", 4107542400, 0},
      {"31 December 2099, last second", 4102444799, 0},
      {"1 January 2100", 4102444800, 0},
      {"28 February 1900, last second", -2203891201, 0},
      {"1 March 1900 (no leap day)", -2203891200, 0},
      {"2262, near the frozen clock's end", 9223372036, 0},
      {"epoch again", 0, 1000000},
  };
  host_os_table* os = host.os().table();
  host.os().set_bias(0);
  for (const auto& c : cases) {
    host.os().freeze_clock(c.unix_seconds, c.nanoseconds);
    host_system_time utc{};
    os->utc_time(&utc);
    const host_system_time want = c_library_utc(c.unix_seconds, c.nanoseconds);
    EXPECT_EQ(std::memcmp(&utc, &want, sizeof utc), 0)
        << c.name << ": " << utc.year << "-" << utc.month << "-" << utc.day << " day "
        << utc.weekday << " " << utc.hour << ":" << utc.minute << ":" << utc.second << "."
        << utc.millisecond;
    // Converts the fields just produced, so this checks the round trip. Whatever lay below a
    // millisecond is already gone: 999999999 ns comes back as 999 ms.
    host_file_time ft{};
    ASSERT_EQ(os->to_file_time(&utc, &ft), 1) << c.name;
    // Signed arithmetic is needed for instants before 1970. Second -1 with 999000000 ns gives
    // -1000 + 999 = -1 ms, so the file time is 10000 units below the 1970 value.
    const int64_t ms = c.unix_seconds * 1000 + c.nanoseconds / 1000000;
    EXPECT_EQ(static_cast<int64_t>((uint64_t{ft.high} << 32) | ft.low),
              116444736000000000 + ms * 10000)
        << c.name;
  }
}

// A date that does not exist is refused whether or not a date of the same
// month, or the same date, was converted just before.
TEST_F(ClockTest, PlatformRefusesDatesThatDoNotExistAfterOnesThatDo) {
  // Order matters here too, as valid and invalid dates alternate. The weekday is 0 in every row
  // although 29 February 2000 was a Tuesday, so the conversion must not reject a wrong weekday.
  // Month 17 is paired with day 30, valid in January, so that only a check of the month itself can
  // refuse it.
  const struct {
    const char* name;
    host_system_time time;
    int32_t ok;
  } cases[] = {
      {"29 February 2000", {2000, 2, 0, 29, 0, 0, 0, 0}, 1},
      {"29 February 1900", {1900, 2, 0, 29, 0, 0, 0, 0}, 0},
      {"29 February 2000 again", {2000, 2, 0, 29, 23, 59, 59, 999}, 1},
      {"30 February 2000", {2000, 2, 0, 30, 0, 0, 0, 0}, 0},
      {"29 February 2000, hour 24", {2000, 2, 0, 29, 24, 0, 0, 0}, 0},
      {"29 February 2001", {2001, 2, 0, 29, 0, 0, 0, 0}, 0},
      {"30 April 2001", {2001, 4, 0, 30, 0, 0, 0, 0}, 1},
      {"31 April 2001", {2001, 4, 0, 31, 0, 0, 0, 0}, 0},
      {"day 32", {2001, 1, 0, 32, 0, 0, 0, 0}, 0},
      {"month 17 (1 in four bits)", {2001, 17, 0, 30, 0, 0, 0, 0}, 0},
      {"30 April 2001 again", {2001, 4, 0, 30, 0, 0, 0, 1}, 1},
  };
  host_os_table* os = host.os().table();
  for (const auto& c : cases) {
    host_file_time ft{0xAAAAAAAAu, 0xAAAAAAAAu};
    EXPECT_EQ(os->to_file_time(&c.time, &ft), c.ok) << c.name;
    if (c.ok) {
      // Picks the day number by year alone, 11016 or 11442. This works because the accepted rows
      // hold just these two dates; accepting another date means extending this expression.
      const int64_t days = (c.time.year == 2000 ? 951782400 : 988588800) / 86400;  // 2000-02-29, 2001-04-30
      const int64_t seconds = days * 86400 + c.time.hour * 3600 + c.time.minute * 60 + c.time.second;
      EXPECT_EQ((uint64_t{ft.high} << 32) | ft.low,
                116444736000000000ull + static_cast<uint64_t>(seconds) * 10000000ull +
                    c.time.millisecond * 10000ull)
          << c.name;
    } else {
      EXPECT_EQ(ft.low, 0xAAAAAAAAu) << c.name << ": nothing written";
    }
  }
}

// The real clock's UTC is the C library's breakdown of the system clock at
// the same second (read again when the second turned during the reading).
TEST_F(ClockTest, RealClockBreaksDownAsTheCLibraryDoes) {
  host.os().thaw_clock();
  // Turning seconds should cost a retry only now and then; the limit keeps a broken clock from
  // looping forever.
  for (int attempt = 0; attempt < 100; ++attempt) {
    timespec before{}, after{};
    host_system_time utc{};
    clock_gettime(CLOCK_REALTIME, &before);
    host.os().table()->utc_time(&utc);
    clock_gettime(CLOCK_REALTIME, &after);
    if (before.tv_sec != after.tv_sec) continue;
    host_system_time want = c_library_utc(before.tv_sec, 0);
    // The host's milliseconds must lie between those of the two surrounding readings. The bounds
    // make sense only because both readings share a second, so the milliseconds cannot have
    // wrapped.
    EXPECT_GE(utc.millisecond, before.tv_nsec / 1000000);
    EXPECT_LE(utc.millisecond, after.tv_nsec / 1000000);
    // The milliseconds were checked against the bounds above and cannot be predicted exactly, so
    // they are copied over to let the byte comparison judge the remaining fields.
    want.millisecond = utc.millisecond;
    EXPECT_EQ(std::memcmp(&utc, &want, sizeof utc), 0);
    return;
  }
  FAIL() << "the second turned during every reading";
}

// A clock or counter frozen again after a thaw answers the frozen value, in
// every reading of it.
TEST_F(ClockTest, FreezingAgainAfterAThawHolds) {
  // The second round is the one that freezes after a thaw; the first provides the thaw.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    host.os().set_bias(0);
    host.os().freeze_clock(1700000000, 250000000);
    host.os().freeze_counter(1234);
    EXPECT_EQ(os_now_unix(), 1700000000.25);
    // The host's own date-time reading must agree with the runtime functions about the frozen
    // instant. With bias 0 it is just the Unix time plus the offset.
    EXPECT_DOUBLE_EQ(host.os().datetime(), 1700000000.25 + 315619200.0);
    host_counter_reading reading{};
    os_timer_read(&reading);
    EXPECT_EQ(reading.low, 1234u);
    host.os().thaw_clock();
    host.os().thaw_counter();
    EXPECT_GT(os_now_unix(), 1700000001.0) << "the real clock";
    os_timer_read(&reading);
    EXPECT_NE((uint64_t{reading.high} << 32) | reading.low, 1234u) << "the real counter";
  }
}

// ---------------------------------------------------------------------------
// Stack pointer, post-call hook and stack guard

__attribute__((noinline)) uintptr_t stack_pointer_one_frame_down(int depth) {
  volatile char pad[256];
  pad[0] = static_cast<char>(depth);
  const uintptr_t sp = reinterpret_cast<uintptr_t>(os_stack_pointer());
  return sp + static_cast<uintptr_t>(pad[0] - depth);
}

TEST_F(ClockTest, StackPointerIsTheCallersAndFallsInDeeperFrames) {
  int local = 0;
  const uintptr_t here = reinterpret_cast<uintptr_t>(os_stack_pointer());
  const uintptr_t near = reinterpret_cast<uintptr_t>(&local);
  // The addresses are unsigned, so the smaller is subtracted from the larger. The next check
  // relies on a stack that grows towards lower addresses.
  EXPECT_LT(here > near ? here - near : near - here, 4096u);
  EXPECT_LT(stack_pointer_one_frame_down(1), here);
}

// The hook is a plain function pointer with no context argument, so its calls are collected in a
// global. It outlives each test, and tests that count calls must clear it first.
std::vector<host_sys_obj*> g_hook_calls;
void record_hook(host_sys_obj* sys) { g_hook_calls.push_back(sys); }

TEST_F(ClockTest, PostCallHookGetsTheSystemServices) {
  g_hook_calls.clear();
  // Called before any hook is installed, to show that a null hook is skipped.
  os_post_call_hook();
  EXPECT_TRUE(g_hook_calls.empty());
  host.os().set_post_call_hook(&record_hook);
  os_post_call_hook();
  ASSERT_EQ(g_hook_calls.size(), 1u);
  EXPECT_EQ(g_hook_calls[0], host.object()->host_sys);
}

// The fields from `overflow` to `hook` set the scene, and the last three say which steps must
// follow. The steps build on each other: there is no protect without a successful query, and no
// decommit without a successful protect.
struct GuardCase {
  const char* name;
  uint8_t overflow;
  int32_t state;
  bool query_fails;
  bool protect_fails;
  uintptr_t region_base, allocation_base;
  uint64_t guard;
  bool hook;
  // What must happen.
  bool acts;
  bool protects;
  bool decommits;
};

constexpr uintptr_t kBase = 0x7f0000100000;
constexpr uintptr_t kAlloc = 0x7f0000000000;

// The reset acts when the overflow flag is set or the state differs from 1. It then protects
// `guard` bytes just below the region base and decommits from the allocation base up to that
// guard. With a guard of 0x1000, the protection starts at 0x7f00000ff000 and 0xff000 bytes are
// decommitted. In the last case the guard starts exactly at the allocation base, leaving nothing
// to decommit.
TEST_F(ClockTest, StackGuardResetRearmsTheConsumedGuard) {
  const GuardCase cases[] = {
      {"flag set", 1, 1, false, false, kBase, kAlloc, 0x1000, true, true, true, true},
      {"state not 1", 0, 2, false, false, kBase, kAlloc, 0x3000, true, true, true, true},
      {"flag set, state 0", 1, 0, false, false, kBase, kAlloc, 0x1000, false, true, true, true},
      {"neither", 0, 1, false, false, kBase, kAlloc, 0x1000, true, false, false, false},
      {"protection refused", 1, 1, false, true, kBase, kAlloc, 0x1000, true, true, true, false},
      {"region unknown", 1, 1, true, false, kBase, kAlloc, 0x1000, true, true, false, false},
      {"guard reaches the allocation base", 1, 1, false, false, kAlloc + 0x1000, kAlloc, 0x1000,
       true, true, true, false},
  };
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The table runs against one host, so recorded calls must be emptied and the thread record set
    // again for each row; a reset that acts clears the flag.
    g_hook_calls.clear();
    host.os().clear_memory_calls();
    host.os().thread_record()->stack_overflow = c.overflow;
    host.os().thread_record()->state = c.state;
    host.os().stack_limits()->guard_size = c.guard;
    host.os().set_region(reinterpret_cast<void*>(c.region_base),
                         reinterpret_cast<void*>(c.allocation_base));
    if (c.query_fails) host.faults().fail("os.query", -1);
    if (c.protect_fails) host.faults().fail("os.protect", -1);
    host.os().set_post_call_hook(c.hook ? &record_hook : nullptr);

    int local = 0;
    const uintptr_t near = reinterpret_cast<uintptr_t>(&local);
    EXPECT_EQ(os_stack_guard_reset(), 0);

    const std::vector<OsMemoryCall> calls = host.os().memory_calls();
    std::vector<OsMemoryCall> want;
    // The address 0 is only a filler: the real one depends on where the stack lies, and the loop
    // below checks it by distance.
    if (c.acts) want.push_back({OsMemoryCall::query, 0, sizeof(host_region_info), 0});
    if (c.protects)
      want.push_back({OsMemoryCall::protect, c.region_base - c.guard, c.guard, 0x104});
    if (c.decommits)
      want.push_back({OsMemoryCall::decommit, c.allocation_base,
                      c.region_base - c.guard - c.allocation_base, 0x4000});
    // Must stop the test on a mismatch, because the loop indexes both lists by the same position.
    ASSERT_EQ(calls.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(calls[i].kind, want[i].kind) << i;
      EXPECT_EQ(calls[i].size, want[i].size) << i;
      EXPECT_EQ(calls[i].value, want[i].value) << i;
      if (want[i].kind == OsMemoryCall::query) {
        // The query is about the calling thread's own stack.
        const uintptr_t at = calls[i].address;
        EXPECT_LT(at > near ? at - near : near - at, 64u * 1024u);
      } else {
        EXPECT_EQ(calls[i].address, want[i].address) << i;
      }
    }
    // The flag is cleared whenever the reset acts, even when the query or the protection failed.
    // The hook count below follows the same rule.
    EXPECT_EQ(host.os().thread_record()->stack_overflow, c.acts ? 0 : c.overflow);
    EXPECT_EQ(host.os().thread_record()->state, c.state);  // the state word is only read
    const std::size_t hooks = c.acts && c.hook ? 1 : 0;
    ASSERT_EQ(g_hook_calls.size(), hooks);
    if (hooks) {
      EXPECT_EQ(g_hook_calls[0], host.object()->host_sys);
    }
  }
}

// The flag is set on a record that is then detached from the system words. That it stays 1 shows
// the reset found no record to act on. The second half repeats the call with no module state at
// all.
TEST_F(ClockTest, StackGuardResetWithoutThreadRecordDoesNothing) {
  host.os().thread_record()->stack_overflow = 1;
  host.set_sys_word(host_sys_thread_record, nullptr);
  EXPECT_EQ(os_stack_guard_reset(), 0);
  EXPECT_TRUE(host.os().memory_calls().empty());
  EXPECT_EQ(host.os().thread_record()->stack_overflow, 1);

  mcn_store_module_state(nullptr, nullptr);
  EXPECT_EQ(os_stack_guard_reset(), 0);
  EXPECT_TRUE(host.os().memory_calls().empty());
}

// Without limits there is no guard size to work with, so not even the query is made, yet the flag
// is still cleared and the hook still runs once.
TEST_F(ClockTest, StackGuardResetWithoutStackLimitsClearsTheFlagOnly) {
  g_hook_calls.clear();
  host.os().set_post_call_hook(&record_hook);
  host.os().thread_record()->stack_overflow = 1;
  host.set_sys_word(host_sys_stack_limits, nullptr);
  EXPECT_EQ(os_stack_guard_reset(), 0);
  EXPECT_TRUE(host.os().memory_calls().empty());
  EXPECT_EQ(host.os().thread_record()->stack_overflow, 0);
  EXPECT_EQ(g_hook_calls.size(), 1u);
}

// Flag 0 together with state 1 is the one combination in which the reset does nothing, so a host
// that started threads with another state would have its guard re-armed on the first call.
TEST_F(ClockTest, HostInstallsItsRecords) {
  host_sys_obj* sys = host.object()->host_sys;
  EXPECT_EQ(sys->words[host_sys_thread_record], host.os().thread_record());
  EXPECT_EQ(sys->words[host_sys_stack_limits], host.os().stack_limits());
  EXPECT_EQ(sys->words[host_sys_time_record], host.os().time_record());
  EXPECT_EQ(sys->words[host_sys_status_object], host.status().object());
  // A thread as the host starts it: nothing to re-arm.
  EXPECT_EQ(host.os().thread_record()->stack_overflow, 0);
  EXPECT_EQ(host.os().thread_record()->state, 1);
  EXPECT_EQ(os_stack_guard_reset(), 0);
  EXPECT_TRUE(host.os().memory_calls().empty());
}

}  // namespace
