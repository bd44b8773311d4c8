// Interval names: every keyword of every code, the DT and T prefixes, retail
// markers, numbers alone, weekend lists, multipliers and shifts at their
// limits; the host's case and class tables; custom names from the INTERVALDS
// setting and its tokenizer; the format table both sides read.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "abi/host_formats.h"
#include "platform/host/text/options.h"
#include "src/runtime/host_services.h"
#include "src/runtime/interval.h"
#include "src/runtime/interval_text.h"
#include "tests/support/host_fixture.h"

namespace {

// GoogleTest builds a new fixture object for each test. The tests that expect no INTERVALDS
// setting at all rely on one set elsewhere not reaching them.
class IntervalNames : public qel::test::HostFixture {
 protected:
  // It returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper but not
  // the test that called it, which goes on with its next statement.
  void set_setting(const char* text) {
    ASSERT_TRUE(host.part<qel::platform::HostOptions>().set_text("INTERVALDS", text));
  }
};

// Weekend flags as seven characters, Sunday first.
std::string weekend_of(const INTRVL_INFO& rec) {
  std::string out;
  // A nonzero flag counts as '1' whatever its value, so a byte of leftover filler in the record
  // shows up as a weekend day instead of passing unseen.
  for (uint8_t day : rec.weekend) out += day != 0 ? '1' : '0';
  return out;
}

// The rows are filled by position, so the order of the fields matters. The defaults describe a
// plain interval: a failing row needs a name and a result, and a simple success adds kind and
// code.
struct NameCase {
  const char* name;
  int32_t result;
  // The tables below use 'd' for dates, 's' for date-times and times, and 'o' for observations. A
  // DT or T prefix turns 'd' into 's' and leaves the code alone: DAY and DTDAY are both code 25.
  char kind = 0;
  int code = 0;
  int32_t multiplier = 1;
  // For a keyword this is the written shift minus 1, so QTR2.3 stores 2. A number alone is stored
  // unchanged, so 5 stores 5, and 0 stores 1.
  int32_t shift = 0;  // as stored
  int working_days = 0;
  const char* weekend = "0000000";
};

// Short names for the parser's results, so that each table row stays on one line.
constexpr int ok = zint_parse_ok;
constexpr int bad_mult = zint_parse_multiplier;
constexpr int bad_shift = zint_parse_shift;
constexpr int bad_length = zint_parse_length;
constexpr int bad_char = zint_parse_character;
constexpr int unknown = zint_parse_unknown;

// Several rows also fix which error wins. MONTH-1 is a bad character, but X-1 is unknown because
// the keyword is not recognised. Twenty nines stay within the length limit and so fail as a
// multiplier. The longest accepted name has 21 characters: SEMIMONTHLY has 11, so ten digits fit
// and eleven do not.
const NameCase kNameCases[] = {
    // Every keyword of every code.
    {"OBS", ok, 'o', 1},
    {"SECOND", ok, 's', 10},
    {"SECONDS", ok, 's', 10},
    {"SEC", ok, 's', 10},
    {"MINUTE", ok, 's', 15},
    {"MINUTES", ok, 's', 15},
    {"MIN", ok, 's', 15},
    {"HOUR", ok, 's', 20},
    {"HOURS", ok, 's', 20},
    {"HOURLY", ok, 's', 20},
    {"HR", ok, 's', 20},
    {"DAY", ok, 'd', 25},
    {"DAYS", ok, 'd', 25},
    {"DAILY", ok, 'd', 25},
    {"WEEKDAY", ok, 'd', 27, 1, 0, 5, "1000001"},
    {"WEEKDAYS", ok, 'd', 27, 1, 0, 5, "1000001"},
    {"WEEK", ok, 'd', 30},
    {"WEEKS", ok, 'd', 30},
    {"WEEKLY", ok, 'd', 30},
    {"WEEKV", ok, 'd', 31},
    {"TENDAY", ok, 'd', 35},
    {"SEMIMONTH", ok, 'd', 40},
    {"SEMIMONTHS", ok, 'd', 40},
    {"SEMIMONTHLY", ok, 'd', 40},
    {"SEMIMON", ok, 'd', 40},
    {"MONTH", ok, 'd', 45},
    {"MONTHS", ok, 'd', 45},
    {"MONTHLY", ok, 'd', 45},
    {"MON", ok, 'd', 45},
    {"R445MON", ok, 'd', 46},
    {"R454MON", ok, 'd', 47},
    {"R544MON", ok, 'd', 48},
    {"QTR", ok, 'd', 50},
    {"QTRS", ok, 'd', 50},
    {"QTRLY", ok, 'd', 50},
    {"QUARTER", ok, 'd', 50},
    {"QUARTERS", ok, 'd', 50},
    {"QUARTERLY", ok, 'd', 50},
    {"R445QTR", ok, 'd', 51},
    {"R454QTR", ok, 'd', 52},
    {"R544QTR", ok, 'd', 53},
    {"SEMIYEAR", ok, 'd', 55},
    {"SEMIYEARS", ok, 'd', 55},
    {"SEMIYEARLY", ok, 'd', 55},
    {"SEMIYR", ok, 'd', 55},
    {"SEMIANNUAL", ok, 'd', 55},
    {"SEMIANN", ok, 'd', 55},
    {"YEAR", ok, 'd', 60},
    {"YEARS", ok, 'd', 60},
    {"YEARLY", ok, 'd', 60},
    {"YR", ok, 'd', 60},
    {"ANNUAL", ok, 'd', 60},
    {"ANNUALS", ok, 'd', 60},
    {"ANNUALLY", ok, 'd', 60},
    {"R445YR", ok, 'd', 61},
    {"R454YR", ok, 'd', 62},
    {"R544YR", ok, 'd', 63},
    {"YEARV", ok, 'd', 64},
    // Case does not matter; the record keeps the name as given.
    {"month", ok, 'd', 45},
    {"Qtr", ok, 'd', 50},
    {"r445yr", ok, 'd', 61},
    {"dtday", ok, 's', 25},
    // Prefixes: DT and T ask for date-times; T before E is part of TENDAY.
    {"DTDAY", ok, 's', 25},
    {"DTMONTH", ok, 's', 45},
    {"DTSECOND", ok, 's', 10},
    {"DTR445YR", ok, 's', 61},
    {"DTTENDAY", ok, 's', 35},
    {"DTWEEKV", ok, 's', 31},
    {"TDAY", ok, 's', 25},
    {"TMONTH", ok, 's', 45},
    {"TQTR2.3", ok, 's', 50, 2, 2},
    {"TWEEKDAY17W", ok, 's', 27, 1, 0, 5, "1000001"},
    {"D", unknown},
    {"T", unknown},
    {"DT", unknown},
    {"DTX", unknown},
    {"TX", unknown},
    {"D5", unknown},
    {"DTY2", unknown},
    {"TE", unknown},
    // No keyword.
    {"NONE", unknown},
    {"X", unknown},
    {"MONTHX", unknown},
    {"DTNONE", unknown},
    {"QTRR", unknown},
    {"X-1", unknown},
    {"MYINT2", unknown},
    // Retail markers count only after R and before YR, QTR or MON.
    {"X445QTR", unknown},
    {"R445XX", unknown},
    {"R445YRS", unknown},
    {"445QTR", bad_char},
    {"R445YR2.12", ok, 'd', 61, 2, 11},
    {"R445QTR.3", ok, 'd', 51, 1, 2},
    {"R544MON3", ok, 'd', 48, 3},
    // Numbers alone: observations.
    {"5", ok, 'o', 1, 5},
    {"12", ok, 'o', 1, 12},
    {"0", ok, 'o', 1, 1},
    {"5.", ok, 'o', 1, 5},
    {"32767", ok, 'o', 1, 32767},
    {"32768", bad_mult},
    {"99999999999999999999", bad_mult},
    {"5.2", bad_shift},
    {"5W", bad_char},
    {"5.2.1", bad_char},
    {"5-", bad_char},
    // Weekend lists.
    {"WEEKDAY17W", ok, 'd', 27, 1, 0, 5, "1000001"},
    {"weekday17w", ok, 'd', 27, 1, 0, 5, "1000001"},
    {"WEEKDAY1W", ok, 'd', 27, 1, 0, 6, "1000000"},
    {"WEEKDAY7W", ok, 'd', 27, 1, 0, 6, "0000001"},
    {"WEEKDAY11W", ok, 'd', 27, 1, 0, 6, "1000000"},
    {"WEEKDAY123456W", ok, 'd', 27, 1, 0, 1, "1111110"},
    {"WEEKDAY67W2", ok, 'd', 27, 2, 0, 5, "0000011"},
    {"WEEKDAY17W2.2", ok, 'd', 27, 2, 1, 5, "1000001"},
    {"WEEKDAY3", ok, 'd', 27, 3, 0, 5, "1000001"},
    {"WEEKDAY1234567W", bad_char},
    {"WEEKDAYW", bad_char},
    {"WEEKDAY8W", bad_char},
    {"WEEKDAY0W", bad_char},
    {"WEEKDAY1W1W", bad_char},
    {"WEEKDAY2.1W", bad_char},
    {"WEEKDAY17W.2", bad_shift},
    {"WEEKW", bad_char},
    {"MONTH1W", bad_char},
    {"DAYW", bad_char},
    // Multipliers.
    {"MONTH2", ok, 'd', 45, 2},
    {"MONTH0", ok, 'd', 45, 1},
    {"MONTH32767", ok, 'd', 45, 32767},
    {"MONTH32768", bad_mult},
    {"MONTH000000000000002", ok, 'd', 45, 2},
    {"MONTH123456789012345", bad_mult},
    // Shifts: 1 to the interval's range, stored minus 1.
    {"QTR2.3", ok, 'd', 50, 2, 2},
    {"QTR2.6", ok, 'd', 50, 2, 5},
    {"QTR2.7", bad_shift},
    {"QTR.1", ok, 'd', 50, 1, 0},
    {"QTR.3", ok, 'd', 50, 1, 2},
    {"QTR.4", bad_shift},
    {"MONTH.0", bad_shift},
    {"MONTH.1", ok, 'd', 45},
    {"MONTH.2", bad_shift},
    {"MONTH3.3", ok, 'd', 45, 3, 2},
    {"MONTH.", ok, 'd', 45},
    {"WEEK.7", ok, 'd', 30, 1, 6},
    {"WEEK.8", bad_shift},
    {"WEEKV2.14", ok, 'd', 31, 2, 13},
    {"SEMIYEAR.6", ok, 'd', 55, 1, 5},
    {"SEMIYEAR.7", bad_shift},
    {"YEAR.12", ok, 'd', 60, 1, 11},
    {"YEAR.13", bad_shift},
    {"R454YR.13", bad_shift},
    {"YEARV.52", ok, 'd', 64, 1, 51},
    {"YEARV.53", bad_shift},
    {"HOUR24.24", ok, 's', 20, 24, 23},
    {"HOUR24.25", bad_shift},
    {"DAY32767.32767", ok, 'd', 25, 32767, 32766},
    {"DAY.32768", bad_shift},
    {"MONTH.X", bad_char},
    {"MONTH2.3.4", bad_char},
    {"MONTH-1", bad_char},
    {"MONTH 2", bad_char},
    // Lengths.
    {"SEMIMONTHLY0000000002", ok, 'd', 40, 2},
    {"SEMIMONTHLY00000000002", bad_length},
};

TEST_F(IntervalNames, ParsesEveryNameOfTheTable) {
  for (const NameCase& c : kNameCases) {
    // Adds the name to failure messages, since the assertions below are the same for each row.
    SCOPED_TRACE(c.name);
    INTRVL_INFO rec;
    // The filler makes fields that the parser forgets to write visible. An untouched 16-bit field
    // would hold 0x5A5A rather than a plausible zero.
    std::memset(&rec, 0x5A, sizeof rec);
    // A length of -1 asks the parser to measure the name itself. As an ASSERT, the first wrong
    // result ends the whole table, because later checks on that record would mean nothing.
    ASSERT_EQ(zintprs(c.name, -1, &rec), c.result);
    const std::size_t length = std::strlen(c.name);
    // Nothing is expected of the record for a name whose length is refused.
    if (c.result == bad_length) continue;
    // The name is kept as given whatever the result.
    EXPECT_EQ(rec.name_length, static_cast<int16_t>(length));
    // The string is built from the length, so the check does not depend on a terminator in the
    // record.
    EXPECT_EQ(std::string(rec.name, length), c.name);
    // The decoded fields are compared on success alone; a failing row leaves their expected values
    // at the defaults.
    if (c.result != ok) continue;
    EXPECT_EQ(rec.kind, c.kind);
    EXPECT_EQ(rec.code, c.code);
    EXPECT_EQ(rec.multiplier, c.multiplier);
    EXPECT_EQ(rec.shift, c.shift);
    EXPECT_EQ(rec.working_days, c.working_days);
    EXPECT_EQ(weekend_of(rec), c.weekend);
    // Zero here has to be written by the parser, because the record was filled with 0x5A
    // beforehand.
    EXPECT_EQ(rec.seasons, 0);
    EXPECT_EQ(rec.id_format_name_length, 0);
  }
}

TEST_F(IntervalNames, LengthIsTakenAsGivenOrMeasured) {
  INTRVL_INFO rec{};
  // Only the given characters are read: "MONTH2" cut to "MONTH".
  EXPECT_EQ(zintprs("MONTH2", 5, &rec), ok);
  // A multiplier of 1 shows that the 2 behind the given length was not read.
  EXPECT_EQ(rec.multiplier, 1);
  EXPECT_EQ(rec.name_length, 5);
  // A name that is not terminated within 22 characters is not read past them.
  const std::array<char, 22> unterminated{'M', 'O', 'N', 'T', 'H', '0', '0', '0', '0', '0', '0',
                                          '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1'};
  // With -1 the parser finds no terminator within the limit and refuses the name. With 21 it reads
  // MONTH and sixteen zeros, which is a zero multiplier and becomes 1; the last '1' stays unread.
  EXPECT_EQ(zintprs(unterminated.data(), -1, &rec), bad_length);
  EXPECT_EQ(zintprs(unterminated.data(), 21, &rec), ok);
  EXPECT_EQ(zintprs("", -1, &rec), bad_length);
  // An explicit length of 0 is refused like an empty name; it does not mean "measure it", as -1
  // does.
  EXPECT_EQ(zintprs("DAY", 0, &rec), bad_length);
  // The given count is judged even though the text is shorter: 22 is one over the limit.
  EXPECT_EQ(zintprs("DAY", 22, &rec), bad_length);
  // A missing name and a missing record share a result of their own, apart from the length error,
  // although the length of 3 is valid.
  EXPECT_EQ(zintprs(nullptr, 3, &rec), zint_parse_no_record);
  EXPECT_EQ(zintprs("DAY", 3, nullptr), zint_parse_no_record);
}

// The host's tables decide case and classes, not the C library's.
TEST_F(IntervalNames, UsesTheHostsCaseAndClassTables) {
  INTRVL_INFO rec{};
  std::array<uint8_t, 256> upper{};
  // Starts from a table that maps each byte to itself, so that no letter is folded until one is
  // chosen.
  for (unsigned c = 0; c < 256; ++c) upper[c] = static_cast<uint8_t>(c);
  upper['m'] = 'M';  // only m is folded
  host_object* object = host.object();
  // The host is pointed at arrays local to this test, so the old pointers must go back before the
  // arrays end. The checks in between are EXPECTs, which do not return early and skip that step.
  const uint8_t* saved_upper = object->host_upcase_table;
  object->host_upcase_table = upper.data();
  EXPECT_EQ(zintprs("mONTH", -1, &rec), ok);
  EXPECT_EQ(rec.code, zint_month);
  // The M already matches, but "onth" stays in lower case under this table and so is no keyword.
  EXPECT_EQ(zintprs("Month", -1, &rec), unknown);
  object->host_upcase_table = saved_upper;

  std::array<uint8_t, 256> classes{};
  // Copying the host's table first keeps all other characters in their classes, so the results
  // below come from the two changed entries.
  std::memcpy(classes.data(), object->host_ctype_table, classes.size());
  classes['2'] = 0;     // 2 is no digit
  classes['_'] = 0x01;  // _ is a letter
  const uint8_t* saved_classes = object->host_ctype_table;
  object->host_ctype_table = classes.data();
  EXPECT_EQ(zintprs("MONTH2", -1, &rec), bad_char);
  // A different digit still works, so the failure of MONTH2 comes from the changed class of '2'
  // and not from the new table as a whole.
  EXPECT_EQ(zintprs("MONTH3", -1, &rec), ok);
  EXPECT_EQ(zintprs("MON_TH", -1, &rec), unknown);  // one keyword part of six letters
  object->host_ctype_table = saved_classes;
}

// Global because the host takes a plain function pointer, which cannot carry captured state. The
// test clears it before use.
std::vector<std::string> g_upcased;
void recording_upcase(char* text, int32_t length) {
  // The text is copied before it is folded, so the record shows what the parser handed over, in
  // its original case.
  g_upcased.emplace_back(text, static_cast<std::size_t>(length));
  for (int32_t i = 0; i < length; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

TEST_F(IntervalNames, DoubleByteModeUpperCasesThroughTheHost) {
  g_upcased.clear();
  // The cast drops the type, so the signature of the recorder must match the one with which the
  // parser calls this service.
  host.set_service(0, 331, reinterpret_cast<host_fn>(&recording_upcase));
  host_dbcs_rec* dbcs = host.object()->host_dbcs_flag;
  ASSERT_NE(dbcs, nullptr);
  INTRVL_INFO rec{};
  EXPECT_EQ(zintprs("qtr2", -1, &rec), ok);
  // The name was folded, as the ok result shows, yet the service was not called: with the flag off
  // the parser does not use it.
  EXPECT_TRUE(g_upcased.empty());
  dbcs->dbcs = 1;
  EXPECT_EQ(zintprs("qtr2", -1, &rec), ok);
  // The flag is cleared before the remaining checks, so double-byte mode covers a single parse.
  dbcs->dbcs = 0;
  EXPECT_EQ(rec.code, zint_qtr);
  EXPECT_EQ(rec.multiplier, 2);
  // Exactly one call is expected, covering the whole name, digit included.
  EXPECT_EQ(g_upcased, std::vector<std::string>{"qtr2"});
}

// --- The parts of a name --------------------------------------------------

TEST_F(IntervalNames, KeywordTableAnswersExactWordsOnly) {
  // The count decides how much is compared: MONTHS cut to 5 is MONTH, and WEEKV cut to 4 is WEEK,
  // code 30. Lower case misses because folding happens before this look-up. Here -1 finds nothing;
  // it does not ask for the length to be measured.
  const struct {
    const char* letters;
    int32_t count;
    int32_t code;
  } cases[] = {
      {"MONTH", 5, 45}, {"MONTHS", 5, 45}, {"MONTH", 4, 0},  {"month", 5, 0},
      {"NONE", 4, 0},   {"R445YR", 6, 61}, {"WEEKV", 5, 31}, {"WEEKV", 4, 30},
      {"", 0, 0},       {"OBS", 3, 1},     {"QTR", -1, 0},   {nullptr, 3, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(zintword(c.letters, c.count), c.code) << c.letters;
}

TEST_F(IntervalNames, WeekendListsAndTheDefault) {
  // A count of -1 means no list was written and gives the default, while a count of 0 is an empty
  // list and an error. Repeated digits set one flag, so 777 leaves six working days. 111111 still
  // passes at the limit of six digits.
  const struct {
    const char* digits;
    int32_t count;
    int32_t result;
    int working = 0;
    const char* weekend = "";
  } cases[] = {
      {nullptr, -1, 0, 5, "1000001"},  // no 'W': Sunday and Saturday
      {"17", 2, 0, 5, "1000001"},
      {"1", 1, 0, 6, "1000000"},
      {"234567", 6, 0, 1, "0111111"},
      {"777", 3, 0, 6, "0000001"},
      {"1234567", 7, 1},  // no working day left and too long
      {"111111", 6, 0, 6, "1000000"},
      {"", 0, 1},
      {"8", 1, 1},
      {"0", 1, 1},
      {"1a", 2, 1},
      {nullptr, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digits != nullptr ? c.digits : "<null>");
    INTRVL_INFO rec{};
    // Wednesday is in none of the lists that expect a '0' in the fourth place, so a flag left
    // standing would spoil the comparison there.
    rec.weekend[3] = 1;  // whatever was there goes
    ASSERT_EQ(zint_weekend(&rec, c.digits, c.count), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(rec.working_days, c.working);
    EXPECT_EQ(weekend_of(rec), c.weekend);
  }
  // A missing record is refused even though the list itself is good.
  EXPECT_EQ(zint_weekend(nullptr, "1", 1), 1);
}

TEST_F(IntervalNames, MultiplierAndShiftText) {
  // The dot is passed as an index into the text, or -1 for none. Results are 0 for success, 1 for
  // a bad multiplier, 2 for a bad shift and 102 for a bad character. "3." gives shift 0, meaning
  // none was written, while "3.0" is an error. In "99999999999.1" the multiplier fails first,
  // although the shift is good.
  const struct {
    const char* text;
    int32_t dot;
    int32_t result;
    int32_t multiplier;
    int32_t shift;
  } cases[] = {
      {"", -1, 0, 1, 0},       {"7", -1, 0, 7, 0},
      {"0", -1, 0, 1, 0},      {"32767", -1, 0, 32767, 0},
      {"32768", -1, 1, 1, 0},  {"3.2", 1, 0, 3, 2},
      {".2", 0, 0, 1, 2},      {"3.", 1, 0, 3, 0},
      {"3.0", 1, 2, 3, 0},     {"3.32767", 1, 0, 3, 32767},
      {"3.32768", 1, 2, 3, 0}, {"3.99999999999", 1, 2, 3, 0},
      {"3x", -1, 102, 1, 0},   {"3.x", 1, 102, 3, 0},
      {"3.2.1", 1, 102, 3, 0}, {"99999999999.1", 11, 1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // No row expects -5, so an output that was not written is noticed.
    int32_t multiplier = -5;
    int32_t shift = -5;
    EXPECT_EQ(zint_mult_shift(c.text, static_cast<int32_t>(std::strlen(c.text)), c.dot, &multiplier,
                              &shift),
              c.result);
    // The multiplier is also checked when the shift fails, because it is settled first: "3.32768"
    // still delivers 3. For results 1 and 102 the expected value in the row is not compared.
    if (c.result == 0 || c.result == 2) {
      EXPECT_EQ(multiplier, c.multiplier);
    }
    if (c.result == 0) {
      EXPECT_EQ(shift, c.shift);
    }
  }
}

TEST_F(IntervalNames, ShiftMustLieWithinTheInterval) {
  // The period is how many shift positions one interval has, and the limit is multiplier times
  // period. For zint_yearv with multiplier 3 that is 3 * 52 = 156, so 156 passes and 157 fails.
  const struct {
    int32_t code;
    int32_t period;
  } periods[] = {
      {zint_week, 7},    {zint_weekv, 7},   {zint_qtr, 3},       {zint_r445qtr, 3},
      {zint_r454qtr, 3}, {zint_r544qtr, 3}, {zint_semiyear, 6},  {zint_year, 12},
      {zint_r445yr, 12}, {zint_r454yr, 12}, {zint_r544yr, 12},   {zint_yearv, 52},
      {zint_second, 1},  {zint_minute, 1},  {zint_hour, 1},      {zint_day, 1},
      {zint_weekday, 1}, {zint_tenday, 1},  {zint_semimonth, 1}, {zint_month, 1},
      {zint_r445mon, 1}, {zint_obs, 1},     {zint_custom, 1},
  };
  for (const auto& p : periods) {
    SCOPED_TRACE(p.code);
    for (int32_t m : {1, 3}) {
      EXPECT_EQ(zint_shift_check(p.code, m, m * p.period), 0);
      EXPECT_NE(zint_shift_check(p.code, m, m * p.period + 1), 0);
    }
    // This check sets an upper limit alone, so zero and negative shifts pass. Zero stands for no
    // shift, as in "MONTH."; a written ".0" is refused earlier, when the text is read.
    EXPECT_EQ(zint_shift_check(p.code, 1, 0), 0);
    EXPECT_EQ(zint_shift_check(p.code, 1, -4), 0);
  }
  // The product does not overflow.
  EXPECT_EQ(zint_shift_check(zint_yearv, 32767, 32767), 0);
}

// --- Custom names from INTERVALDS ------------------------------------------

TEST_F(IntervalNames, CustomNamesComeFromTheSetting) {
  INTRVL_INFO rec{};
  EXPECT_EQ(zintprs("MYINT", -1, &rec), unknown);  // no setting yet
  // The setting and the names looked up below differ in case, so a match needs both sides folded.
  set_setting("MyInt=work.myds (Q=LIB.QDS)");
  EXPECT_EQ(zintprs("myint", -1, &rec), ok);
  EXPECT_EQ(rec.code, zint_custom);
  // The custom format cannot be read: the kind follows the code.
  EXPECT_EQ(rec.kind, 'd');
  // The record keeps the caller's spelling, not that of the setting.
  EXPECT_EQ(std::string(rec.name, 5), "myint");
  // Q is a name in the setting too, so this is unknown because of its length and not because the
  // entry is absent.
  EXPECT_EQ(zintprs("Q", -1, &rec), unknown);  // one letter is no keyword part
  // Custom names take no multiplier or shift and must match whole: added digits, a missing letter
  // and a ".2" all end as unknown.
  EXPECT_EQ(zintprs("MYINT2", -1, &rec), unknown);
  EXPECT_EQ(zintprs("MYIN", -1, &rec), unknown);
  EXPECT_EQ(zintprs("MYINT.2", -1, &rec), unknown);

  // A writable array is needed because the look-up changes its argument; a string literal must not
  // be passed here.
  char name[] = "myint";
  EXPECT_EQ(zint_custom_code(name, 5), zint_custom);
  EXPECT_STREQ(name, "MYINT");  // upper-cased in place
  // MYDS is the data set of the entry, and the look-up compares names, not data sets.
  char other[] = "myds";
  EXPECT_EQ(zint_custom_code(other, 4), 0);
  // The count of 8 includes three trailing blanks, which do not take part in the comparison.
  char padded[] = "MYINT   ";
  EXPECT_EQ(zint_custom_code(padded, 8), zint_custom);
  EXPECT_EQ(zint_custom_code(nullptr, 3), 0);
}

TEST_F(IntervalNames, KeywordsComeBeforeCustomNames) {
  set_setting("MONTH=WORK.X DTMYI=WORK.Y");
  INTRVL_INFO rec{};
  EXPECT_EQ(zintprs("MONTH", -1, &rec), ok);
  // The entry for MONTH in the setting does not replace the built-in keyword.
  EXPECT_EQ(rec.code, zint_month);
  // A custom name is looked up whole, prefix and all.
  EXPECT_EQ(zintprs("DTMYI", -1, &rec), ok);
  EXPECT_EQ(rec.code, zint_custom);
  // The DT still decides the kind, although it is part of the custom name: MYINT above gives 'd',
  // this one 's'.
  EXPECT_EQ(rec.kind, 's');
}

struct Entry {
  std::string name, library, member;
  // EXPECT_EQ compares whole vectors of entries, which needs this operator.
  bool operator==(const Entry&) const = default;
};
// GoogleTest finds this operator and prints entries readably instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
  return os << e.name << "=" << e.library << "." << e.member;
}

// The fields of an entry, checked to be blank-padded to 32.
Entry entry_of(const zintds_entry& e) {
  auto field = [](const char* text, int16_t length) {
    // These are EXPECTs because the lambda returns a string, and an ASSERT works only in a
    // function returning void.
    EXPECT_GE(length, 0);
    EXPECT_LE(length, 32);
    for (int i = length; i < 32; ++i) EXPECT_EQ(text[i], ' ') << i;
    return std::string(text, static_cast<std::size_t>(length));
  };
  return {field(e.name, e.name_length), field(e.library, e.library_length),
          field(e.member, e.member_length)};
}

TEST_F(IntervalNames, SettingEntriesAcrossEverySeparator) {
  // A data set without a dot gets the library WORK, but a leading dot leaves the library empty.
  // The first dot alone splits, so lib.mem.x has the member MEM.X. All parts come back in upper
  // case, and repeated separators count as one.
  const struct {
    const char* setting;
    std::vector<Entry> entries;
  } cases[] = {
      {"MYINT=WORK.MYDS (Q=LIB.QDS)", {{"MYINT", "WORK", "MYDS"}, {"Q", "LIB", "QDS"}}},
      {"a b", {{"A", "WORK", "B"}}},
      {"a=b", {{"A", "WORK", "B"}}},
      {"a(b)", {{"A", "WORK", "B"}}},
      {"a,b", {{"A", "WORK", "B"}}},
      {"((a==b,,)) c   d", {{"A", "WORK", "B"}, {"C", "WORK", "D"}}},
      {"a=lib.mem.x", {{"A", "LIB", "MEM.X"}}},
      {"a=lib.", {{"A", "LIB", ""}}},
      {"a=.mem", {{"A", "", "MEM"}}},
      {"a=b c", {{"A", "WORK", "B"}}},  // a name without a data set ends the list
      {"a", {}},
      {"", {}},
      {" ,=() ", {}},
      {"tab\tname=x", {{"TAB\tNAME", "WORK", "X"}}},  // only the five separators
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    set_setting(c.setting);
    // The capacity of 4 exceeds the two entries that the longest row yields, so the limit plays no
    // part here.
    zintds_entry entries[4];
    int32_t count = -1;
    ASSERT_EQ(zintds_list(entries, 4, &count), 0);
    std::vector<Entry> got;
    // The array is not initialised, so nothing past the returned count may be read.
    for (int32_t i = 0; i < count; ++i) got.push_back(entry_of(entries[i]));
    EXPECT_EQ(got, c.entries);
  }
}

TEST_F(IntervalNames, SettingStopsAtTheCapacity) {
  set_setting("a=x b=y c=z d=w");
  // There is room for three entries but the calls pass a capacity of 2; the third is a guard
  // against writing too far.
  zintds_entry entries[3];
  std::memset(entries, 0x7E, sizeof entries);
  int32_t count = -1;
  host.log().clear();
  // Running out of room is not a failure: the call returns 0 with the entries that fit, and the
  // log tells of the rest.
  ASSERT_EQ(zintds_list(entries, 2, &count), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(entry_of(entries[1]), (Entry{"B", "WORK", "Y"}));
  EXPECT_EQ(entries[2].name_length, 0x7E7E);  // the entry past the capacity is untouched
  EXPECT_TRUE(host.log().contains("more than 2 intervals"))
      << testing::PrintToString(host.log().lines());

  // Exactly full: no diagnostic.
  set_setting("a=x b=y");
  // The message from the previous call must go first, or the check for an empty log would fail.
  host.log().clear();
  ASSERT_EQ(zintds_list(entries, 2, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(host.log().lines().empty());

  // No room at all.
  ASSERT_EQ(zintds_list(nullptr, 0, &count), 0);
  // A null array is accepted when the capacity is 0; with a capacity of 2 it is an error.
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(host.log().contains("more than 0 intervals"));
}

TEST_F(IntervalNames, SettingLongerThanTheLocalBufferAndOversizedFields) {
  std::string setting;
  for (int i = 0; i < 40; ++i)
    setting += "name" + std::to_string(i) + "=library.member" + std::to_string(i) + " ";
  // Guards the test itself: a shorter setting would not reach the case it is meant for. The forty
  // entries come to 940 characters.
  ASSERT_GT(setting.size(), 256u);
  set_setting(setting.c_str());
  std::vector<zintds_entry> entries(64);
  int32_t count = 0;
  ASSERT_EQ(zintds_list(entries.data(), 64, &count), 0);
  ASSERT_EQ(count, 40);
  // The last entry being whole shows that nothing was cut at the buffer's size.
  EXPECT_EQ(entry_of(entries[39]), (Entry{"NAME39", "LIBRARY", "MEMBER39"}));

  const std::string long_name(33, 'N');
  // The second entry has a member of exactly 32 characters, the longest that fits, and shows that
  // reading goes on after the refused name.
  set_setting((long_name + "=x ok=lib." + std::string(32, 'M')).c_str());
  host.log().clear();
  ASSERT_EQ(zintds_list(entries.data(), 64, &count), 0);
  ASSERT_EQ(count, 1);  // the 33-character name is left out, with a diagnostic
  EXPECT_EQ(entry_of(entries[0]), (Entry{"OK", "LIB", std::string(32, 'M')}));
  EXPECT_TRUE(host.log().contains("does not fit"));
}

TEST_F(IntervalNames, SettingThatCannotBeRead) {
  zintds_entry entries[2];
  int32_t count = 7;
  EXPECT_EQ(zintds_list(entries, 2, &count), -1);  // no such setting
  // The count is set to 0 on this failure too, replacing the 7, so a caller that loops over it
  // does nothing.
  EXPECT_EQ(count, 0);
  set_setting("a=b");
  EXPECT_EQ(zintds_list(entries, 2, nullptr), -1);
  EXPECT_EQ(zintds_list(nullptr, 2, &count), -1);
}

TEST_F(IntervalNames, Tokenizer) {
  using qel::interval::setting_separator_count;
  using qel::interval::setting_separators;
  for (char c : std::string(" (),="))
    EXPECT_EQ(char_in_set(c, setting_separators, setting_separator_count), 1);
  // The explicit size of 6 brings the NUL into the string, so the loop also checks that a
  // terminator is not taken for a separator.
  for (char c : std::string("aZ.\t_\0", 6))
    EXPECT_EQ(char_in_set(c, setting_separators, setting_separator_count), 0) << int(c);
  EXPECT_EQ(char_in_set('a', nullptr, 3), 0);
  EXPECT_EQ(char_in_set('a', "a", 0), 0);

  const std::string text = "  ab,(c)=de  ";
  std::vector<std::string> tokens;
  // The position carries the state between calls and must start at 0 and be passed back unchanged.
  // Start and length are outputs: the first call skips two blanks and gives start 2, length 2 for
  // "ab".
  int32_t position = 0;
  int32_t start = 0;
  int32_t length = 0;
  while (tok_next(text.data(), static_cast<int32_t>(text.size()), &position, setting_separators,
                  setting_separator_count, &start, &length) != 0)
    tokens.push_back(
        text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(length)));
  EXPECT_EQ(tokens, (std::vector<std::string>{"ab", "c", "de"}));
  // The trailing blanks are consumed as well, so the position stands at the very end and a further
  // call has nothing left.
  EXPECT_EQ(position, static_cast<int32_t>(text.size()));
  // At the end it keeps answering none.
  EXPECT_EQ(tok_next(text.data(), static_cast<int32_t>(text.size()), &position, setting_separators,
                     setting_separator_count, &start, &length),
            0);
}

// --- The format table -----------------------------------------------------

TEST_F(IntervalNames, FormatCategoriesAndKinds) {
  // Category 4 goes with kind 'o', 8 with 'd', and both 9 and 10 with 's'; an unmatched name gives
  // -1 and kind 0. Trailing blanks are ignored, but a leading blank, lower case or a partial name
  // such as DAT does not match.
  const struct {
    const char* name;
    int32_t category;
    int32_t kind;
  } cases[] = {
      {"F", 4, 'o'},         {"BEST", 4, 'o'},    {"DATE", 8, 'd'},     {"DTDATE", 10, 's'},
      {"DATETIME", 10, 's'}, {"MONYY", 8, 'd'},   {"DTMONYY", 10, 's'}, {"WEEKDATX", 8, 'd'},
      {"DTWKDATX", 10, 's'}, {"WEEKV", 8, 'd'},   {"YYQC", 8, 'd'},     {"DTYYQC", 10, 's'},
      {"YEAR", 8, 'd'},      {"DTYEAR", 10, 's'}, {"TIME", 9, 's'},     {"HHMM", 9, 's'},
      {"MMSS", 9, 's'},      {"HOUR", 9, 's'},    {"TOD", 9, 's'},      {"DATE    ", 8, 'd'},
      {"DATEX", -1, 0},      {"DAT", -1, 0},      {"date", -1, 0},      {" DATE", -1, 0},
      {"DOLLAR", -1, 0},     {"", -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_category(c.name, static_cast<int32_t>(std::strlen(c.name))), c.category);
    EXPECT_EQ(format_category(c.name, -1), c.category);
    EXPECT_EQ(zint_kind_of_format(c.name, static_cast<int32_t>(std::strlen(c.name))), c.kind);
  }
  // Only the given characters are compared.
  EXPECT_EQ(format_category("DATETIME", 4), 8);
  EXPECT_EQ(format_category(nullptr, 4), -1);
}

// Fails without touching its outputs, and has the parameters of the service it replaces.
int32_t refusing_convert(const char*, int32_t, char*, int32_t, int32_t*) { return -1; }

TEST_F(IntervalNames, FormatNamesAreConvertedByTheHost) {
  // Each row's name passes through the host's conversion; a row it refuses
  // matches nothing.
  const host_fn served = host.object()->host_vectors[0][386];
  host.set_service(0, 386, reinterpret_cast<host_fn>(&refusing_convert));
  EXPECT_EQ(format_category("DATE", 4), -1);
  host.set_service(0, 386, served);
  EXPECT_EQ(format_category("DATE", 4), 8);

  // Eight bytes hold MONYY but not the nine characters of DATETIME1, which must be refused rather
  // than cut.
  char out[8];
  int32_t length = -1;
  EXPECT_EQ(host_kernel_text_convert("MONYY", -1, out, sizeof out, &length), 0);
  EXPECT_EQ(std::string(out, static_cast<std::size_t>(length)), "MONYY");
  EXPECT_NE(host_kernel_text_convert("DATETIME1", -1, out, sizeof out, &length), 0);
  EXPECT_EQ(length, 0);
  // Two bytes would fit in the buffer, so the refusal is due to their being outside ASCII.
  EXPECT_NE(host_kernel_text_convert("\xC3\xA9", 2, out, sizeof out, &length), 0);
  EXPECT_NE(host_kernel_text_convert("A", 1, out, 1, nullptr), 0);
  // A null text counts as empty and succeeds with length 0, whatever count comes with it.
  EXPECT_EQ(host_kernel_text_convert(nullptr, 4, out, sizeof out, &length), 0);
  EXPECT_EQ(length, 0);
}

// The host's look-up and the modules read the same rows.
TEST_F(IntervalNames, HostFindsEveryFormatOfTheTable) {
  for (const host_format_row& row : host_format_rows) {
    SCOPED_TRACE(row.name);
    host_format_handle handle = 0;
    ASSERT_EQ(host_util_format_find(host_current_task(), row.name,
                                    static_cast<int32_t>(std::strlen(row.name)),
                                    host_format_kind_format, &handle),
              0);
    // Addresses are compared, not contents, so the handle must lead back to this very row and not
    // to a copy.
    EXPECT_EQ(host_format_row_of(handle), &row);
    EXPECT_GE(row.width, row.short_width);
    EXPECT_GT(row.short_width, 0);
    // A name without a match would give -1, so this shows that the modules' look-up knows each row
    // too.
    EXPECT_GE(format_category(row.name, -1), 4);
  }
  host_format_handle informat = 0;
  // The informat is found, but its handle belongs to no format row, so turning it into a row gives
  // null.
  ASSERT_EQ(host_util_format_find(nullptr, "BEST", 4, host_format_kind_informat, &informat), 0);
  EXPECT_EQ(host_format_row_of(informat), nullptr);
  EXPECT_EQ(host_format_row_of(0), nullptr);
  // Row handles count up from host_format_row_handle, so this one is the first past the last row.
  EXPECT_EQ(host_format_row_of(host_format_row_handle + host_format_row_count), nullptr);
  // Starts nonzero so that the check below proves a failed look-up clears the handle.
  host_format_handle none = 5;
  EXPECT_NE(host_util_format_find(nullptr, "TIME", 4, host_format_kind_informat, &none), 0);
  EXPECT_EQ(none, 0);
}

}  // namespace
