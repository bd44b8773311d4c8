// Interval records through real host lists, both ways, with the failures of
// every read and write; the display formats of intervals by default, by value,
// by multiplier and by the span of the values.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/lists/host_lists.h"
#include "platform/host/text/options.h"
#include "src/runtime/host_services.h"
#include "src/runtime/interval.h"
#include "tests/support/host_fixture.h"
#include "tests/support/slist_items.h"

namespace {
namespace interval_formats_test {

using qel::platform::HostLists;
using qel::test::text;
using qel::test::whole;

// A NaN spelled out bit by bit, since the host tells missing values apart by their bits.
// FormatForOneValue tries it beside an ordinary quiet NaN. Being a NaN it equals nothing under ==,
// itself included.
const double kMissing = std::bit_cast<double>(0xFFFF000000000000ull);

// Parses the name into a zeroed record, with -1 given in place of a length. The checks don't stop
// the test, because a function that returns a value can't use ASSERT; a bad name is reported and
// the record comes back as the parser left it.
INTRVL_INFO parsed(const char* name) {
  INTRVL_INFO rec{};
  EXPECT_EQ(zintprs(name, -1, &rec), 0) << name;
  return rec;
}

// Fills a record without the parser, so a test can pair kinds and codes freely. The name isn't
// checked against the size of rec.name, so it must fit. The default name X matters: a name that
// starts with D changes the answer of zintfmt_mult and zintfmt_range.
INTRVL_INFO record(char kind, uint8_t code, int32_t multiplier = 1, int32_t shift = 0,
                   const char* name = "X") {
  INTRVL_INFO rec{};
  rec.kind = kind;
  rec.code = code;
  rec.multiplier = multiplier;
  rec.shift = shift;
  rec.name_length = static_cast<int16_t>(std::strlen(name));
  std::memcpy(rec.name, name, static_cast<std::size_t>(rec.name_length));
  return rec;
}

// The answer of a format routine as one value, so that name, width and short width are compared in
// a single check.
struct Format {
  std::string name;
  int width;
  int short_width;
  bool operator==(const Format&) const = default;
};
// Lets a failed check print the format readably, for example "DATE 9/7".
std::ostream& operator<<(std::ostream& os, const Format& f) {
  return os << f.name << " " << f.width << "/" << f.short_width;
}

// Runs one of the format routines with outputs that start as garbage.
template <class F>
Format choose(F&& routine) {
  // The name buffer holds '#' and the numbers -7, values that no table expects, so an output the
  // routine forgets to set makes the comparison fail.
  char name[zint_format_name_max];
  std::memset(name, '#', sizeof name);
  int16_t length = -7;
  int16_t width = -7;
  int16_t short_width = -7;
  routine(name, &length, &width, &short_width);
  EXPECT_GE(length, 0);
  EXPECT_LE(length, zint_format_name_max);
  // The name is taken by its length, not by a terminator. A negative length is clamped to 0 first,
  // because converted to size_t it would become a huge count.
  return {std::string(name, static_cast<std::size_t>(std::max<int16_t>(length, 0))), width,
          short_width};
}

// Takes a pointer rather than a reference so that the null record can be tested the same way.
Format default_format(const INTRVL_INFO* rec) {
  return choose([&](char* n, int16_t* l, int16_t* w, int16_t* s) { zintfmt(rec, n, l, w, s); });
}

class IntervalFormats : public qel::test::HostFixture {};

// --- Default formats ----------------------------------------------------------

TEST_F(IntervalFormats, DefaultFormatOfEveryInterval) {
  // A stored shift changes the answer for several intervals. MINUTE2.2 stores shift 1 and widens
  // DATETIME from 13 to 16, HOUR2.2 goes from 10 to 13, and QTR.2 and YEAR.2 drop YYQC and YEAR
  // for MONYY. The DT forms usually mirror the date forms, but DTWEEKV and the DTR names give
  // DTWKDATX where the plain names give WEEKV.
  const struct {
    const char* name;
    Format expected;
  } cases[] = {
      {"5", {"F", 6, 4}},
      {"OBS", {"F", 6, 4}},
      {"SECOND", {"DATETIME", 16, 16}},
      {"DTSECOND2", {"DATETIME", 16, 16}},
      {"MINUTE", {"DATETIME", 13, 13}},
      {"MINUTE2.2", {"DATETIME", 16, 16}},
      {"MINUTE2.1", {"DATETIME", 13, 13}},  // a given shift of 1 is stored as none
      {"HOUR", {"DATETIME", 10, 10}},
      {"HOUR2.2", {"DATETIME", 13, 13}},
      {"DAY", {"DATE", 9, 7}},
      {"DTDAY", {"DTDATE", 9, 7}},
      {"WEEKDAY", {"DATE", 9, 7}},
      {"DTWEEKDAY17W", {"DTDATE", 9, 7}},
      {"TENDAY", {"DATE", 9, 7}},
      {"SEMIMONTH", {"DATE", 9, 7}},
      {"DTSEMIMONTH", {"DTDATE", 9, 7}},
      {"WEEK", {"WEEKDATX", 17, 15}},
      {"DTWEEK", {"DTWKDATX", 17, 15}},
      {"WEEKV", {"WEEKV", 9, 7}},
      {"DTWEEKV", {"DTWKDATX", 17, 15}},
      {"R445MON", {"WEEKV", 9, 7}},
      {"R454MON", {"WEEKV", 9, 7}},
      {"R544MON", {"WEEKV", 9, 7}},
      {"R445QTR", {"WEEKV", 9, 7}},
      {"R454QTR", {"WEEKV", 9, 7}},
      {"DTR544QTR", {"DTWKDATX", 17, 15}},
      {"R445YR", {"WEEKV", 9, 7}},
      {"R454YR", {"WEEKV", 9, 7}},
      {"R544YR", {"WEEKV", 9, 7}},
      {"YEARV", {"WEEKV", 9, 7}},
      {"DTYEARV", {"DTWKDATX", 17, 15}},
      {"QTR", {"YYQC", 6, 4}},
      {"DTQTR", {"DTYYQC", 6, 4}},
      {"QTR.2", {"MONYY", 7, 5}},
      {"DTQTR.2", {"DTMONYY", 7, 5}},
      {"QTR.1", {"YYQC", 6, 4}},
      {"MONTH", {"MONYY", 7, 5}},
      {"DTMONTH", {"DTMONYY", 7, 5}},
      {"SEMIYEAR", {"MONYY", 7, 5}},
      {"DTSEMIYEAR.3", {"DTMONYY", 7, 5}},
      {"YEAR", {"YEAR", 4, 2}},
      {"DTYEAR", {"DTYEAR", 4, 2}},
      {"YEAR.2", {"MONYY", 7, 5}},
      {"DTYEAR.12", {"DTMONYY", 7, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const INTRVL_INFO rec = parsed(c.name);
    EXPECT_EQ(default_format(&rec), c.expected);
  }
}

TEST_F(IntervalFormats, DefaultFormatOfRecordsMadeByHand) {
  // These records fix the order of the decisions. The code zint_none wins over the kind and gives
  // D; next, kinds 'u' and 'o' give F whatever the code; after that the code decides, so
  // zint_second is DATETIME even with kind 'd'. A code without its own row falls back on the kind:
  // DATE for 'd', DATETIME for 's' and 0. The unknown kind 'x' is treated as date-time.
  const struct {
    INTRVL_INFO rec;
    Format expected;
  } cases[] = {
      {record('u', zint_month), {"F", 6, 4}},
      {record('o', zint_second), {"F", 6, 4}},
      {record('o', zint_none), {"D", 9, 7}},  // no interval, whatever the kind
      {record('d', zint_none), {"D", 9, 7}},
      {record('d', zint_obs), {"DATE", 9, 7}},  // a code without its own row
      {record('s', zint_obs), {"DATETIME", 16, 16}},
      {record(0, 99), {"DATETIME", 16, 16}},
      {record('d', zint_second), {"DATETIME", 16, 16}},
      {record('d', zint_hour, 1, 1), {"DATETIME", 13, 13}},
      {record('x', zint_month), {"DTMONYY", 7, 5}},
  };
  for (const auto& c : cases) {
    // The records here share the name X, so the expected format serves as the label of the case.
    SCOPED_TRACE(testing::PrintToString(c.expected));
    EXPECT_EQ(default_format(&c.rec), c.expected);
  }
  // A null record gets the same answer as a record with zint_none.
  EXPECT_EQ(default_format(nullptr), (Format{"D", 9, 7}));
  // Null outputs are left alone.
  const INTRVL_INFO month = record('d', zint_month);
  // There is no result to compare; the call has to return without writing through the null
  // pointers.
  zintfmt(&month, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(IntervalFormats, CustomIntervalFormatIsEmptyWhileItsDataSetCannotBeRead) {
  // The setting names a member that this test never creates. Parsing still succeeds, because the
  // name is found in the setting; the absent data set shows up when its format is asked for.
  ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("INTERVALDS", "FISCAL=WORK.F"));
  const INTRVL_INFO rec = parsed("FISCAL");
  ASSERT_EQ(rec.code, zint_custom);
  EXPECT_EQ(default_format(&rec), (Format{"", 0, 0}));
  EXPECT_EQ(choose([&](char* n, int16_t* l, int16_t* w, int16_t* s) {
              // choose drops what the routine returns, so the status is checked inside the lambda.
              // Even with -1 the outputs must be set, to an empty name and zero widths.
              EXPECT_EQ(zintfmt_custom(&rec, n, l, w, s), -1);
            }),
            (Format{"", 0, 0}));
}

// --- Formats by value, multiplier and span ---------------------------------------

TEST_F(IntervalFormats, FormatForOneValue) {
  // A time-of-day format is chosen while the value lies from 0 up to and including multiplier x
  // 86400 + stored shift. For SECOND that is 86400, so 86400 gives TIME and 86400.5 the default
  // DATETIME; for HOUR3 it is 259200, and 259201 is past it. Missing, infinite and negative values
  // also get the default. A DT name makes no difference here: DTHOUR3 still gives TIME.
  const struct {
    INTRVL_INFO rec;
    double value;
    Format expected;
  } cases[] = {
      {parsed("SECOND"), 0, {"TIME", 10, 8}},
      {parsed("SECOND"), 86400, {"TIME", 10, 8}},
      {parsed("SECOND"), 86400.5, {"DATETIME", 16, 16}},
      {parsed("SECOND"), -0.5, {"DATETIME", 16, 16}},
      {parsed("SECOND"), kMissing, {"DATETIME", 16, 16}},
      {parsed("SECOND"), std::numeric_limits<double>::infinity(), {"DATETIME", 16, 16}},
      {parsed("SECOND"), std::numeric_limits<double>::quiet_NaN(), {"DATETIME", 16, 16}},
      {parsed("MINUTE2.2"), 172801, {"TIME", 13, 8}},  // 2 x 86400 + stored shift 1
      {parsed("MINUTE2.2"), 172802, {"DATETIME", 16, 16}},
      {parsed("DTHOUR3"), 3 * 86400, {"TIME", 10, 8}},
      {parsed("HOUR3"), 3 * 86400 + 1, {"DATETIME", 10, 10}},
      {record('d', zint_hour), 5, {"TIME", 10, 8}},
      {record('u', zint_hour), 5, {"F", 6, 4}},
      {parsed("5"), 5, {"F", 6, 4}},
      {parsed("DAY"), 5, {"DATE", 9, 7}},
      {parsed("DTDAY"), 5, {"DTDATE", 9, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.rec.name, static_cast<std::size_t>(c.rec.name_length)) + " " +
                 std::to_string(c.value));
    EXPECT_EQ(choose([&](char* n, int16_t* l, int16_t* w, int16_t* s) {
                zintfmt_value(&c.rec, c.value, n, l, w, s);
              }),
              c.expected);
  }
}

TEST_F(IntervalFormats, FormatByMultiplier) {
  // The rows sit on both sides of the limits. Seconds change after 5 and 15, minutes after 15 and
  // 60, hours after 4. Each unit returns to its default format once the multiplier fills a day:
  // 86400 seconds, 1440 minutes or 24 hours. At that point a shift counts again, so 24 hours with
  // shift 1 is 13 wide instead of 10.
  const struct {
    INTRVL_INFO rec;
    Format expected;
  } cases[] = {
      {record('s', zint_second, 1), {"MMSS", 5, 5}},
      {record('s', zint_second, 5), {"MMSS", 5, 5}},
      {record('s', zint_second, 6), {"MMSS", 6, 5}},
      {record('s', zint_second, 10), {"MMSS", 6, 5}},
      {record('s', zint_second, 15), {"MMSS", 6, 5}},
      {record('s', zint_second, 16), {"TIME", 8, 5}},
      {record('s', zint_second, 86399), {"TIME", 8, 5}},
      {record('s', zint_second, 86400), {"DATETIME", 16, 16}},
      {record('s', zint_minute, 15), {"HHMM", 6, 5}},
      {record('s', zint_minute, 16), {"HHMM", 7, 5}},
      {record('s', zint_minute, 60), {"HHMM", 7, 5}},
      {record('s', zint_minute, 61), {"HHMM", 7, 6}},
      {record('s', zint_minute, 1439), {"HHMM", 7, 6}},
      {record('s', zint_minute, 1440), {"DATETIME", 13, 13}},
      {record('s', zint_hour, 4), {"HHMM", 10, 8}},
      {record('s', zint_hour, 5), {"HHMM", 11, 8}},
      {record('s', zint_hour, 23), {"HHMM", 11, 8}},
      {record('s', zint_hour, 24), {"DATETIME", 10, 10}},
      {record('s', zint_hour, 24, 1), {"DATETIME", 13, 13}},
      {record('d', zint_second, 10), {"MMSS", 6, 5}},
      {parsed("SECOND10"), {"MMSS", 6, 5}},
      {parsed("TSECOND10"), {"MMSS", 6, 5}},
      // A name that starts with D keeps the date-time format.
      {parsed("DTSECOND10"), {"DATETIME", 16, 16}},
      {record('s', zint_second, 10, 0, "dtsecond10"), {"DATETIME", 16, 16}},
      {record('o', zint_second, 10), {"F", 6, 4}},
      {record('u', zint_minute, 10), {"F", 6, 4}},
      {parsed("DAY2"), {"DATE", 9, 7}},
      {parsed("MONTH"), {"MONYY", 7, 5}},
  };
  for (const auto& c : cases) {
    // Many records are named X, so the multiplier and code are added to tell the cases apart.
    SCOPED_TRACE(std::string(c.rec.name, static_cast<std::size_t>(c.rec.name_length)) +
                 " m=" + std::to_string(c.rec.multiplier) + " code=" + std::to_string(c.rec.code));
    EXPECT_EQ(choose([&](char* n, int16_t* l, int16_t* w, int16_t* s) {
                zintfmt_mult(&c.rec, n, l, w, s);
              }),
              c.expected);
  }
  EXPECT_EQ(choose([&](char* n, int16_t* l, int16_t* w, int16_t* s) {
              zintfmt_mult(nullptr, n, l, w, s);
            }),
            (Format{"D", 9, 7}));
}

// Declared outside the tests because two of them hand such rows to check_spans.
struct SpanCase {
  INTRVL_INFO rec;
  double first;
  double last;
  Format expected;
};

// Runs zintfmt_range on each row. A mismatch is reported with its name and span, and the remaining
// rows still run.
void check_spans(const std::vector<SpanCase>& cases) {
  for (const SpanCase& c : cases) {
    SCOPED_TRACE(std::string(c.rec.name, static_cast<std::size_t>(c.rec.name_length)) + " " +
                 std::to_string(c.first) + ".." + std::to_string(c.last));
    EXPECT_EQ(choose([&](char* n, int16_t* l, int16_t* w, int16_t* s) {
                zintfmt_range(&c.rec, c.first, c.last, n, l, w, s);
              }),
              c.expected);
  }
}

// Outside its conditions the span is not looked at: the default format.
TEST_F(IntervalFormats, FormatBySpanFallsBackToTheDefault) {
  // The first value may be at most twice multiplier x 86400 + stored shift, that limit included:
  // 172801 falls back here, while 172800 is still accepted in FormatBySpanCountsTheIntervals. For
  // MINUTE2.2 the limit is 345602, so 345603 is just past it. A name starting with D, in either
  // case, falls back whatever the values.
  check_spans({
      {parsed("5"), 0, 10, {"F", 6, 4}},
      {record('u', zint_second), 0, 10, {"F", 6, 4}},
      {parsed("DAY"), 0, 10, {"DATE", 9, 7}},
      {parsed("DTSECOND"), 0, 10, {"DATETIME", 16, 16}},
      {record('s', zint_hour, 1, 0, "dhour"), 0, 10, {"DATETIME", 10, 10}},
      {parsed("SECOND"), kMissing, 10, {"DATETIME", 16, 16}},
      {parsed("SECOND"), 0, kMissing, {"DATETIME", 16, 16}},
      {parsed("SECOND"), std::numeric_limits<double>::infinity(), 10, {"DATETIME", 16, 16}},
      {parsed("SECOND"), -1, 10, {"DATETIME", 16, 16}},
      {parsed("SECOND"), 172801, 172900, {"DATETIME", 16, 16}},     // beyond 2 x 86400
      {parsed("MINUTE2.2"), 345603, 345700, {"DATETIME", 16, 16}},  // 2 x (2 x 86400 + 1)
  });
  EXPECT_EQ(choose([&](char* n, int16_t* l, int16_t* w, int16_t* s) {
              zintfmt_range(nullptr, 0, 1, n, l, w, s);
            }),
            (Format{"D", 9, 7}));
}

// Within them the count of intervals between the values decides.
TEST_F(IntervalFormats, FormatBySpanCountsTheIntervals) {
  // The count is of whole steps, not seconds: SECOND60 over 60000 seconds is 1000 intervals and
  // stays MMSS, while SECOND over 5000 seconds is 5000 and becomes TIME. It is measured from the
  // first value, so starting at 172800 and ending 999 later is still a short span. HOUR over 2000
  // hours leaves HHMM for HOUR. The last value may be negative, though the first may not.
  check_spans({
      {parsed("SECOND"), 0, 59, {"MMSS", 5, 5}},
      {parsed("SECOND"), 172800, 172800 + 999, {"MMSS", 5, 5}},
      {parsed("SECOND"), 0, 5000, {"TIME", 6, 6}},
      {parsed("SECOND60"), 0, 60000, {"MMSS", 6, 6}},
      {parsed("SECOND"), 0, 1e30, {"TIME", 20, 20}},  // widths cut to 20
      {parsed("MINUTE"), 0, 600, {"HHMM", 4, 4}},
      {parsed("MINUTE"), 0, 3600.0 * 200, {"HHMM", 5, 5}},
      {parsed("HOUR"), 0, 3600.0 * 10, {"HHMM", 4, 1}},
      {parsed("HOUR"), 0, 3600.0 * 2000, {"HOUR", 3, 3}},
      {parsed("SECOND"), 0, -100, {"MMSS", 5, 5}},  // a negative count spans nothing
  });
}

// --- Host lists ----------------------------------------------------------------

// Set services that refuse one item name and pass the others to the host.
using SetChar = int32_t (*)(void*, const char*, int32_t, const char*, int32_t, int32_t, int32_t);
using SetShort = int32_t (*)(void*, int16_t, const char*, int32_t, int32_t, int32_t);
// Plain function pointers carry no context, so the replaced services and the refused name live in
// globals. Both pointers are null until refuse has run, which must come before a refusing function
// is called.
SetChar g_set_char = nullptr;
SetShort g_set_short = nullptr;
std::string g_refused;
// Differs from -1 on purpose of the checks: WritingFailures expects -1, so passing the service's
// own code through would be noticed.
constexpr int32_t kRefusal = -3;

// Refuses before the host sees the call, so the list stays untouched. The name is compared by its
// given length and with exact case; any other item goes to the saved host service unchanged.
int32_t refusing_set_char(void* list, const char* text, int32_t length, const char* name,
                          int32_t name_length, int32_t occurrence, int32_t start) {
  if (std::string_view(name, static_cast<std::size_t>(name_length)) == g_refused) return kRefusal;
  return g_set_char(list, text, length, name, name_length, occurrence, start);
}
// The counterpart for short values, needed because NSEASONS is a short item while the others are
// texts.
int32_t refusing_set_short(void* list, int16_t value, const char* name, int32_t name_length,
                           int32_t occurrence, int32_t start) {
  if (std::string_view(name, static_cast<std::size_t>(name_length)) == g_refused) return kRefusal;
  return g_set_short(list, value, name, name_length, occurrence, start);
}

class IntervalLists : public qel::test::HostFixture {
 protected:
  HostLists& lists() { return host.part<HostLists>(); }
  // Builds a list of named items. NSEASONS is stored with kind 'S' whatever text_kind says;
  // text_kind 'N' lets ReadingFailures store INTERVAL as a number.
  SLIST* list_with(std::initializer_list<std::pair<const char*, qel::platform::SlistValue>> items,
                   char text_kind = 'C') {
    SLIST* l = lists().create(nullptr, 84);
    EXPECT_NE(l, nullptr);
    for (const auto& [name, value] : items) {
      const char kind = std::string_view(name) == "NSEASONS" ? 'S' : text_kind;
      EXPECT_EQ(lists().insert(l, -1, name, -1, kind, value), 0) << name;
    }
    return l;
  }
  // The character item of that name, or "<none>".
  static std::string text_of(SLIST* l, const char* name) {
    const char* t = nullptr;
    int16_t n = 0;
    if (host_slist_get_char(l, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &t, &n, nullptr,
                            0) != 0)
      return "<none>";
    return std::string(t, static_cast<std::size_t>(n));
  }
  static int short_of(SLIST* l, const char* name) {
    // Starts at a value no test expects, so a failed read can't pass for a real number.
    int16_t v = -999;
    EXPECT_EQ(host_slist_get_short(l, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &v, 0),
              0);
    return v;
  }
  // Makes the set services reject one item name from now on. It may be called again on the same
  // host to change the name.
  void refuse(const char* name) {
    g_refused = name;
    // The host's own services, kept once per host.
    const host_fn set_char = host.object()->host_vectors[232][116];
    const host_fn set_short = host.object()->host_vectors[232][121];
    // On a second call the slot already holds the refusing function. Saving that as the original
    // would make it call itself without end, so the originals are saved just when the slot still
    // holds something else. One check covers both slots because they are replaced together.
    if (set_char != reinterpret_cast<host_fn>(&refusing_set_char)) {
      g_set_char = reinterpret_cast<SetChar>(set_char);
      g_set_short = reinterpret_cast<SetShort>(set_short);
    }
    host.set_service(232, 116, reinterpret_cast<host_fn>(&refusing_set_char));
    host.set_service(232, 121, reinterpret_cast<host_fn>(&refusing_set_short));
  }
};

TEST_F(IntervalLists, SeasonalIntervalReadAndWrittenBack) {
  SLIST* in = list_with(
      {{"INTERVAL", text("Month")}, {"SINTERVAL", text("year")}, {"NSEASONS", whole(12)}});
  INTRVL_INFO interval;
  INTRVL_INFO seasonal;
  // Filled with garbage instead of zeros, so that the memcmp checks further down prove the read
  // sets every byte of the records, not just the fields it finds in the list.
  std::memset(&interval, 0x33, sizeof interval);
  std::memset(&seasonal, 0x33, sizeof seasonal);
  ASSERT_EQ(zint_from_slist(in, &interval, &seasonal), 0);
  EXPECT_EQ(interval.code, zint_month);
  // The name keeps the case it had in the list, although the code is found without regard to case.
  EXPECT_EQ(std::string(interval.name, 5), "Month");
  EXPECT_EQ(seasonal.code, zint_year);
  EXPECT_EQ(seasonal.seasons, 12);
  // The ID format comes from the interval, not from the seasonal one: MONTH gives MONYY with width
  // 7, where YEAR would give YEAR with width 4.
  EXPECT_EQ(std::string(seasonal.id_format_name,
                        static_cast<std::size_t>(seasonal.id_format_name_length)),
            "MONYY");
  EXPECT_EQ(seasonal.id_format_width, 7);

  SLIST* out = list_with({});
  ASSERT_EQ(zint_to_slist(&interval, &seasonal, out), 0);
  EXPECT_EQ(qel::test::names_of(out), (std::vector<std::string>{"INTERVAL", "TIMEUNIT", "SINTERVAL",
                                                                "NSEASONS", "IDFORMAT"}));
  EXPECT_EQ(text_of(out, "INTERVAL"), "Month");
  EXPECT_EQ(text_of(out, "TIMEUNIT"), "D");
  EXPECT_EQ(text_of(out, "SINTERVAL"), "year");
  EXPECT_EQ(short_of(out, "NSEASONS"), 12);
  // Name, width and a closing dot are joined into one text.
  EXPECT_EQ(text_of(out, "IDFORMAT"), "MONYY7.");

  // And back again: the same records.
  INTRVL_INFO interval2{};
  INTRVL_INFO seasonal2{};
  // This list also holds TIMEUNIT and IDFORMAT, which the first one lacked; the records must come
  // out the same.
  ASSERT_EQ(zint_from_slist(out, &interval2, &seasonal2), 0);
  EXPECT_EQ(std::memcmp(&interval2, &interval, sizeof interval), 0);
  EXPECT_EQ(std::memcmp(&seasonal2, &seasonal, sizeof seasonal), 0);

  // Writing again replaces the items rather than adding more.
  ASSERT_EQ(zint_to_slist(&interval, &seasonal, out), 0);
  EXPECT_EQ(out->count, 5);
}

TEST_F(IntervalLists, TimeUnitByKind) {
  // The kind alone picks the unit: zint_day with kind 'u' or 0 is UND, while the parsed DAY is D.
  // SECOND is DT even without the DT prefix.
  const struct {
    INTRVL_INFO rec;
    const char* unit;
  } cases[] = {
      {parsed("DAY"), "D"}, {parsed("DTDAY"), "DT"},        {parsed("SECOND"), "DT"},
      {parsed("5"), "N"},   {record('u', zint_day), "UND"}, {record(0, zint_day), "UND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    SLIST* out = list_with({});
    ASSERT_EQ(zint_to_slist(&c.rec, nullptr, out), 0);
    // With a null seasonal record its three items are left out, not written empty.
    EXPECT_EQ(qel::test::names_of(out), (std::vector<std::string>{"INTERVAL", "TIMEUNIT"}));
    EXPECT_EQ(text_of(out, "TIMEUNIT"), c.unit);
  }
}

TEST_F(IntervalLists, ReadingFailures) {
  INTRVL_INFO interval{};
  INTRVL_INFO seasonal{};
  // Makes a new list at each call, so no check depends on what an earlier one did to its list.
  const auto good = [&] {
    return list_with(
        {{"INTERVAL", text("MONTH")}, {"SINTERVAL", text("YEAR")}, {"NSEASONS", whole(12)}});
  };
  EXPECT_EQ(zint_from_slist(nullptr, &interval, &seasonal), -1);
  // One output may be null, but not both: a good list is still a failure when there is nowhere to
  // put a result.
  EXPECT_EQ(zint_from_slist(good(), nullptr, nullptr), -1);
  EXPECT_EQ(zint_from_slist(good(), &interval, nullptr), 0);
  EXPECT_EQ(interval.code, zint_month);

  // with_interval decides whether the interval output is passed or null. The null case reaches a
  // bad SINTERVAL without an interval being read first. The records are reused between rows, so
  // only the status is checked.
  const struct {
    const char* what;
    SLIST* list;
    bool with_interval;
  } cases[] = {
      {"no INTERVAL", list_with({{"SINTERVAL", text("YEAR")}, {"NSEASONS", whole(12)}}), true},
      {"bad INTERVAL",
       list_with(
           {{"INTERVAL", text("MONTH.9")}, {"SINTERVAL", text("YEAR")}, {"NSEASONS", whole(12)}}),
       true},
      {"INTERVAL a number", list_with({{"INTERVAL", qel::test::num(4)}}, 'N'), true},
      {"no SINTERVAL", list_with({{"INTERVAL", text("MONTH")}, {"NSEASONS", whole(12)}}), true},
      {"bad SINTERVAL",
       list_with(
           {{"INTERVAL", text("MONTH")}, {"SINTERVAL", text("BOGUS")}, {"NSEASONS", whole(12)}}),
       true},
      {"bad SINTERVAL alone", list_with({{"SINTERVAL", text("YEAR2.99")}, {"NSEASONS", whole(2)}}),
       false},
      {"no NSEASONS", list_with({{"INTERVAL", text("MONTH")}, {"SINTERVAL", text("YEAR")}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(zint_from_slist(c.list, c.with_interval ? &interval : nullptr, &seasonal), -1);
  }

  // A seasonal interval without its interval has no ID format.
  INTRVL_INFO alone{};
  ASSERT_EQ(zint_from_slist(list_with({{"SINTERVAL", text("QTR")}, {"NSEASONS", whole(4)}}),
                            nullptr, &alone),
            0);
  EXPECT_EQ(alone.code, zint_qtr);
  EXPECT_EQ(alone.seasons, 4);
  EXPECT_EQ(alone.id_format_name_length, 0);
}

TEST_F(IntervalLists, WritingFailures) {
  const INTRVL_INFO interval = parsed("MONTH");
  INTRVL_INFO seasonal = parsed("YEAR");
  // The parser doesn't supply the season count or ID format that the writer needs here, so they
  // are set by hand. The format name has no terminator; its length field marks the end.
  seasonal.seasons = 12;
  std::memcpy(seasonal.id_format_name, "MONYY", 5);
  seasonal.id_format_name_length = 5;
  seasonal.id_format_width = 7;

  EXPECT_EQ(zint_to_slist(&interval, &seasonal, nullptr), -1);
  EXPECT_EQ(zint_to_slist(nullptr, nullptr, list_with({})), -1);
  INTRVL_INFO too_many = seasonal;
  // NSEASONS is written as a 16-bit short, whose largest value is 32767, so 40000 must be rejected
  // rather than wrapped. The interval is null here, which is allowed beside a seasonal record, so
  // the count is the cause of the -1.
  too_many.seasons = 40000;
  EXPECT_EQ(zint_to_slist(nullptr, &too_many, list_with({})), -1);

  // Refuses the five items in turn, so the failure of each write has to reach the caller. What
  // happens to the other items is left open; the refused one must not be in the list.
  for (const char* refused : {"INTERVAL", "TIMEUNIT", "SINTERVAL", "NSEASONS", "IDFORMAT"}) {
    SCOPED_TRACE(refused);
    refuse(refused);
    SLIST* out = list_with({});
    EXPECT_EQ(zint_to_slist(&interval, &seasonal, out), -1);
    const std::vector<std::string> names = qel::test::names_of(out);
    EXPECT_EQ(std::count(names.begin(), names.end(), std::string(refused)), 0);
  }
  // Nothing refused: all five.
  refuse("NONE");
  SLIST* out = list_with({});
  EXPECT_EQ(zint_to_slist(&interval, &seasonal, out), 0);
  EXPECT_EQ(out->count, 5);
}

TEST_F(IntervalLists, LongIdFormatIsWrittenWhole) {
  INTRVL_INFO seasonal = parsed("YEAR");
  seasonal.seasons = 1;
  // The longest case for the text: a name that fills its field to the last character, with no room
  // for a terminator, and the largest 16-bit width. The result is zint_format_name_max characters,
  // five digits and a dot.
  const std::string format(zint_format_name_max, 'Q');
  std::memcpy(seasonal.id_format_name, format.data(), format.size());
  seasonal.id_format_name_length = zint_format_name_max;
  seasonal.id_format_width = 32767;
  SLIST* out = list_with({});
  ASSERT_EQ(zint_to_slist(nullptr, &seasonal, out), 0);
  EXPECT_EQ(text_of(out, "IDFORMAT"), format + "32767.");
  EXPECT_EQ(qel::test::names_of(out),
            (std::vector<std::string>{"SINTERVAL", "NSEASONS", "IDFORMAT"}));
}

}  // namespace interval_formats_test
}  // namespace
