// The host services the BY-group navigator and its value sets call, as the
// modules call them through their stubs: the narrow format language's counted
// names, "%*b", "%n" and "%m" in formatted text and in the log; the log skip;
// numbers as fixed-width text by format code; the format look-up in its five-
// and six-argument forms; private pools; and the walk-block allocator.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "abi/host_formats.h"
#include "abi/host_store.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/host_status.h"
#include "platform/host/memory/pool_services.h"
#include "platform/host/text/message_catalog.h"
#include "src/runtime/alloc_b.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "tests/support/host_format.h"

namespace {

using qel::platform::AssembledHost;
using qel::test::format;

// An int16 length and up to 32 characters, as the navigator keeps a name.
struct CountedName {
  // Signed, so a test can store a negative count; the formatter prints such a name as empty, like
  // a length of 0.
  int16_t length;
  char text[32];
};

// The name of a text, with its own length or the one given.
CountedName counted(const char* text, int16_t length = -1) {
  CountedName name{};
  // The characters behind the name are blanks, not NULs, so a reader has to stop at the length; a
  // terminator will not end the name for it.
  std::memset(name.text, ' ', sizeof name.text);
  const std::size_t n = std::strlen(text);
  // Copies without a terminator and without a bound, so the text must have at most 32 characters.
  std::memcpy(name.text, text, n);
  // Any negative argument means "use the text's own length", while 0 is a real length:
  // counted("X", 0) is an empty name with an X still stored behind it.
  name.length = length >= 0 ? length : static_cast<int16_t>(n);
  return name;
}

// Gives each test a host of its own and installs it as the module state the stubs work through.
// The live block and pool counts taken at construction are compared again at the end, so a test
// that leaves a block or a private pool behind fails in TearDown even if its own checks passed.
class DisplayHostServices : public ::testing::Test {
 protected:
  void SetUp() override {
    mcn_store_module_state(host.object(), nullptr);
    // The log tests compare the whole list of lines, so anything written before the test body
    // would show up as extra lines.
    host.log().clear();
  }
  void TearDown() override {
    // The host is a member and outlives TearDown, so its counters can still be read here.
    EXPECT_EQ(host.allocator().live_blocks(), blocks_before);
    EXPECT_EQ(host.pools().pools_alive(), pools_before);
    // The host is destroyed after this, and the module state must not go on pointing at it.
    mcn_store_module_state(nullptr, nullptr);
  }

  // Stores a number through the stub and returns the text. The buffer is four '#' characters
  // longer than the width: for width 12 it has 16 bytes, and bytes 12 to 15 must still be '#'
  // afterwards. Widths that are refused are tested by calling the stub directly, because this
  // helper sizes its buffer from the width.
  std::string store(double value, int32_t width, int32_t code, int32_t* status = nullptr) {
    std::string out(static_cast<std::size_t>(width) + 4, '#');
    const int32_t rc = host_util_num_store(value, width, code, out.data());
    // The status is handed back unchecked, since some callers expect a refusal code together with
    // a written text.
    if (status != nullptr) *status = rc;
    // Exactly `width` characters and no NUL after them.
    for (std::size_t i = static_cast<std::size_t>(width); i < out.size(); ++i)
      EXPECT_EQ(out[i], '#') << "byte " << i << " past the width";
    return out.substr(0, static_cast<std::size_t>(width));
  }

  // Looks up a display format (kind 'F') in the six-argument form: the fifth argument is null and
  // the handle arrives through the sixth. A failed look-up marks the test as failed but does not
  // stop it.
  host_format_handle handle(const char* name) {
    host_format_handle h = 0;
    EXPECT_EQ(host_util_format_find(nullptr, name, static_cast<int32_t>(std::strlen(name)), 'F',
                                    nullptr, &h),
              0)
        << name;
    return h;
  }

  // Must stay declared before the two counts, because members are initialised in declaration order
  // and both counts are read from it.
  AssembledHost host;
  const uint64_t blocks_before = host.allocator().live_blocks();
  const uint64_t pools_before = host.pools().pools_alive();
};

// ---- the narrow format language ----------------------------------------------

TEST_F(DisplayHostServices, CountedNamesStarNamesBreaksAndMarks) {
  const CountedName name = counted("AMOUNT");
  // The stored text is PORTFOLIO, but a length of 4 lets only PORT through.
  const CountedName cut = counted("PORTFOLIO", 4);
  const CountedName empty = counted("X", 0);
  CountedName negative = counted("X");
  // Set by hand, because counted() takes a negative length as a request to measure the text.
  negative.length = -3;
  // A typed null, so that a whole pointer travels through the variable arguments, which a bare 0
  // would not ensure.
  const CountedName* none = nullptr;
  // Nine blanks, "1.5" and three blanks, 15 characters in all. A count of 12 ends right after the
  // 5, while a count of 15 takes in the trailing blanks, which must be stripped too.
  const char value[] = "         1.5   ";
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // The texts are formatted while the table is being built, before the first comparison. A plain
  // "%u" takes a pointer to a counted name, whereas "%lu" and "%hu" still take numbers. "%*b"
  // reads its count from the arguments and "%8b" has it in the format; both drop outer blanks and
  // keep inner ones, so "  A B   C" with count 9 gives "A B   C".
  const Case cases[] = {
      {"counted name", format("%u=", &name).text, "AMOUNT="},
      {"only its length", format("[%u]", &cut).text, "[PORT]"},
      {"length 0", format("[%u]", &empty).text, "[]"},
      {"negative length", format("[%u]", &negative).text, "[]"},
      {"null name", format("[%u]", none).text, "[]"},
      {"width pads", format("[%8u|%-8u]", &name, &name).text, "[  AMOUNT|AMOUNT  ]"},
      {"precision cuts", format("[%.3u]", &name).text, "[AMO]"},
      {"BY item", format("%u=%*b", &name, 12, value).text, "AMOUNT=1.5"},
      {"BY item, right-aligned number", format("%u=%*b", &name, 12, "          30").text,
       "AMOUNT=30"},
      {"star name stops at its count", format("[%*b]", 4, "ABCDEFG").text, "[ABCD]"},
      {"star name, leading and trailing blanks", format("[%*b]", 15, value).text, "[1.5]"},
      {"star name, inner blanks kept", format("[%*b]", 9, "  A B   C").text, "[A B   C]"},
      {"star name, all blanks", format("[%*b]", 6, "      ").text, "[]"},
      {"star name, negative count", format("[%*b]", -4, "ABCD").text, "[]"},
      {"star name, null", format("[%*b]", 4, static_cast<const char*>(nullptr)).text, "[]"},
      {"star name, NUL", format("[%*b]", 6, "AB\0CD").text, "[AB]"},
      {"digits name unchanged", format("[%8b]", "QELRSK  ").text, "[QELRSK]"},
      {"digits name, leading blanks", format("[%8b]", "  QELRSK").text, "[QELRSK]"},
      {"line break", format("a%nb").text, "a\nb"},
      {"mark", format("   %mNVar=%i %m", 3).text, "   NVar=3 "},
      {"length keeps unsigned", format("%lu %hu", 4000000000ul, 7u).text, "4000000000 7"},
      {"the dump's counted item",
       format("     %2i. %u (%i) %mType=%i", 1, &name, 4, 1).text, "      1. AMOUNT (4) Type=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The UTF-16 formatter keeps the Windows rules: "%u" unsigned, "%n" and "%m"
// written as they stand.
TEST_F(DisplayHostServices, WideFormatterKeepsItsUnsignedAndItsUnknowns) {
  using qel::platform::utf16_to_utf8;
  using qel::platform::wide_format;
  // 4000000000 does not fit a signed 32-bit integer; read as signed it would print as -294967296.
  EXPECT_EQ(utf16_to_utf8(wide_format(u"%u|%5u", 0, 4000000000u, 7u)), "4000000000|    7");
  EXPECT_EQ(utf16_to_utf8(wide_format(u"a%nb%m", 0)), "a%nb%m");
}

TEST_F(DisplayHostServices, SnprintfKeepsTheBreakAndItsRoom) {
  const CountedName name = counted("RESULTNAME");
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  // The full text, ten letters, '=' and a break, needs 12 characters. The call returns the 8 it
  // wrote, not the 12 that the C library's snprintf would report.
  EXPECT_EQ(host_util_snprintf(buffer, 8, "%u=%n", &name), 8);
  // All 8 characters are text with no terminator among them, so the string has to be built with an
  // explicit length.
  EXPECT_EQ(std::string(buffer, 8), "RESULTNA");
  EXPECT_EQ(buffer[8], '#');
  // Ten letters and the break make 11, which fits in 16. The terminator must follow them, because
  // the next check reads the buffer as a C string and '#' characters from before still lie behind
  // it.
  EXPECT_EQ(host_util_snprintf(buffer, sizeof buffer, "%u%n", &name), 11);
  EXPECT_EQ(std::string(buffer), "RESULTNAME\n");
}

// ---- line breaks in the log and the log skip ---------------------------------

TEST_F(DisplayHostServices, LineBreaksMakeLogLines) {
  const CountedName name = counted("NAME");
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture and the name is passed
    // in as an argument.
    void (*write)(const CountedName&);
    std::vector<std::string> want;
  };
  // A break ends the current line even when it is empty, so a message with "%n" at both ends gives
  // three lines, the first and last empty. The "ERROR: " prefix from "%1z" stands on the first
  // line only; the text after a break starts bare.
  const Case cases[] = {
      {"log message", [](const CountedName&) { host_util_log_msg("%n   --- zbynav ---  %n"); },
       {"", "   --- zbynav ---  ", ""}},
      {"log message with a class",
       [](const CountedName& n) { host_util_log_msg("%1zno %u%nsecond", &n); },
       {"ERROR: no NAME", "second"}},
      {"diagnostic line", [](const CountedName&) { host_diag_printf("one%ntwo"); }, {"one", "two"}},
      {"pieces: a break ends the unfinished line",
       [](const CountedName& n) {
         // A text piece leaves its line unfinished. The "%n" that opens the next piece ends this
         // line, and the closing message is appended to the second line and finishes it.
         host_util_log_text("   BY Variables:");
         host_util_log_text("%n     %2i. %u", 1, &n);
         host_util_log_msg(" done");
       },
       {"   BY Variables:", "      1. NAME done"}},
      {"pieces: two breaks in one piece",
       [](const CountedName&) {
         host_util_log_text("a%nb%nc");
         host_util_log_msg("");
       },
       {"a", "b", "c"}},
  };
  for (const Case& c : cases) {
    host.log().clear();
    c.write(name);
    EXPECT_EQ(host.log().lines(), c.want) << c.name;
  }
}

// The first skipped line ends whatever is unfinished, and further ones add empty lines. A refused
// count must leave the unfinished text as it was.
TEST_F(DisplayHostServices, LogSkipBreaksLines) {
  struct Case {
    const char* name;
    const char* unfinished;  // null: none
    int32_t lines;
    int32_t status;
    // The log after the skip and one empty log message, which writes what is
    // still unfinished then.
    std::vector<std::string> want;
  };
  const int32_t bad = host_status_msg_bad_request;
  const int32_t most = qel::platform::host_log_skip_max;
  // With "end" unfinished, a skip of 3 gives "end" and two empty lines, and the closing empty
  // message adds the fourth. With nothing unfinished, a skip of 1 gives one empty line of its own.
  // In the zero and refused rows the closing message is what finally writes "kept".
  const Case cases[] = {
      {"ends the dump's line", "   %mBYLine: x.", 1, 0, {"   BYLine: x.", ""}},
      {"and skips more", "end", 3, 0, {"end", "", "", ""}},
      {"nothing unfinished: an empty line", nullptr, 1, 0, {"", ""}},
      {"zero lines", nullptr, 0, 0, {""}},
      {"zero keeps the unfinished line", "kept", 0, 0, {"kept"}},
      {"negative refused", "kept", -1, bad, {"kept"}},
      {"above the most refused", "kept", most + 1, bad, {"kept"}},
  };
  for (const Case& c : cases) {
    host.log().clear();
    if (c.unfinished != nullptr) host_util_log_text(c.unfinished);
    EXPECT_EQ(host_util_log_skip(c.lines), c.status) << c.name;
    // Without this, text left unfinished by a zero or refused skip would not yet be among the
    // lines compared below.
    host_util_log_msg("");
    EXPECT_EQ(host.log().lines(), c.want) << c.name;
  }
  // The most is accepted.
  host.log().clear();
  EXPECT_EQ(host_util_log_skip(most), 0);
  // Nothing was unfinished, so each skipped line is an empty line of its own and the count matches
  // exactly.
  EXPECT_EQ(host.log().lines().size(), static_cast<std::size_t>(most));
}

// ---- numbers as fixed-width text --------------------------------------------

TEST_F(DisplayHostServices, NumStoreBestFitAndMissingValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    int32_t width;
    int32_t code;
    const char* want;
  };
  // Numbers are right-aligned and rounded to what the width holds: 1/3 in 12 characters is "0."
  // and ten digits, while 1e20 would need 21 digits and turns to exponent form. NaN and infinity
  // print as the ordinary missing value. A number with no room at all, 25 in one character,
  // becomes a star, and the status is still 0.
  const Case cases[] = {
      {1.5, 12, host_format_code_none, "         1.5"},
      {1.5, 16, host_format_code_valset_default, "             1.5"},
      {-2, 12, host_format_code_none, "          -2"},
      {100, 12, host_format_code_none, "         100"},
      {1.0 / 3, 12, host_format_code_none, "0.3333333333"},
      {1e20, 12, host_format_code_none, "        1E20"},
      {0, 12, host_format_code_none, "           0"},
      {std::bit_cast<double>(qel::host_missing_value_bits), 12, host_format_code_none,
       "           ."},
      {qel::host_special_missing('A'), 12, host_format_code_none, "           A"},
      {qel::host_special_missing('Z'), 16, host_format_code_valset_default,
       "               Z"},
      {qel::host_special_missing('_'), 12, host_format_code_none, "           _"},
      {qel::host_special_missing('_'), 12, 16 /* F */, "           _"},
      {qel::host_special_missing('a'), 12, host_format_code_none, "           ."},  // not A-Z, _
      {nan, 12, host_format_code_none, "           ."},
      {std::numeric_limits<double>::infinity(), 12, host_format_code_none, "           ."},
      {25, 1, host_format_code_none, "*"},
  };
  for (const Case& c : cases) {
    int32_t status = -1;
    EXPECT_EQ(store(c.value, c.width, c.code, &status), c.want) << c.value << " code " << c.code;
    EXPECT_EQ(status, 0);
  }
}

// Every row expects status 0, including those where the format cannot show the value and the best
// fit is written instead.
TEST_F(DisplayHostServices, NumStoreByFormat) {
  // 1960-01-01 is day 0; 2024-02-29, a Thursday, is day 23435.
  constexpr double leap_day = 23435;
  // The date formats count days and the datetime formats count seconds, so the same leap day is
  // passed as 23435 to DATE and as 23435 * 86400 to DTDATE.
  constexpr double day_seconds = 86400;
  struct Case {
    const char* format;
    double value;
    int32_t width;
    const char* want;
  };
  // The width picks the form: a datetime needs 18 characters with a four-digit year, so at 16 the
  // year shrinks to two digits, and at 12 the plain number 3723 is written. 3723 seconds are
  // 1:02:03. TOD wraps to within one day: 86461 seconds leave 61, or 00:01:01, and -1 becomes
  // 23:59:59. "Friday, 1 January 1960" takes 22 characters, so it fits in 24 but not in 12.
  const Case cases[] = {
      {"F", 1.25, 12, "        1.25"},
      {"BEST", -7, 12, "          -7"},
      {"DATE", 0, 12, "   01JAN1960"},
      {"DATE", leap_day, 12, "   29FEB2024"},
      {"DATE", -1, 12, "   31DEC1959"},
      {"DATE", leap_day + 0.9, 12, "   29FEB2024"},  // the day that holds it
      {"DATE", leap_day, 8, " 29FEB24"},
      {"DTDATE", leap_day * day_seconds + 3600, 12, "   29FEB2024"},
      {"DATETIME", leap_day * day_seconds + 3723, 16, "29FEB24:01:02:03"},
      {"DATETIME", leap_day * day_seconds + 3723, 18, "29FEB2024:01:02:03"},
      {"MONYY", leap_day, 12, "     FEB2024"},
      {"DTMONYY", leap_day * day_seconds, 6, " FEB24"},
      {"YYQC", leap_day, 12, "      2024:1"},
      {"YEAR", leap_day, 12, "        2024"},
      {"DTYEAR", -day_seconds, 12, "        1959"},
      {"WEEKV", 0, 12, " 1959-W53-05"},  // a Friday in the last ISO week of 1959
      {"WEEKV", leap_day, 12, " 2024-W09-04"},
      {"DTWKDATX", 0, 24, "  Friday, 1 January 1960"},
      {"TIME", 3723, 12, "     1:02:03"},
      {"TIME", -3723, 12, "    -1:02:03"},
      {"TIME", 100 * 3600.0, 12, "   100:00:00"},
      {"HHMM", 3690, 12, "        1:02"},  // 61.5 minutes round to 62
      {"MMSS", 3723, 12, "       62:03"},
      {"HOUR", 5400, 12, "           2"},
      {"TOD", day_seconds + 61, 12, "    00:01:01"},
      {"TOD", -1, 12, "    23:59:59"},
      // Texts that do not fit, and dates outside the years 1 to 9999: the best fit.
      {"WEEKDATX", 0, 12, "           0"},
      {"DATETIME", 3723, 12, "        3723"},
      {"DATE", 1e9, 12, "  1000000000"},
      {"DATE", -1e9, 12, " -1000000000"},
  };
  for (const Case& c : cases) {
    int32_t status = -1;
    const std::string got = store(c.value, c.width, handle(c.format), &status);
    EXPECT_EQ(got, c.want) << c.format << " " << c.value;
    EXPECT_EQ(status, 0) << c.format;
  }
}

// Two kinds of refusal: an unknown code still produces a text, while a bad width or a null place
// produces nothing, so callers cannot treat every non-zero status as "no text".
TEST_F(DisplayHostServices, NumStoreRefusals) {
  // A code that is no format: the best fit is still written, with a status.
  int32_t status = 0;
  EXPECT_EQ(store(1.5, 12, 1 /* the informat BEST */, &status), "         1.5");
  EXPECT_EQ(status, host_status_format_not_found);
  EXPECT_EQ(store(1.5, 12, 0, &status), "         1.5");
  EXPECT_EQ(status, host_status_format_not_found);
  // No place or no width: nothing written.
  char place[4] = {'#', '#', '#', '#'};
  EXPECT_EQ(host_util_num_store(1, 0, host_format_code_none, place), host_status_format_bad_request);
  EXPECT_EQ(host_util_num_store(1, -12, host_format_code_none, place),
            host_status_format_bad_request);
  // The place has only four bytes, so this call has to be turned down before anything is written.
  EXPECT_EQ(host_util_num_store(1, 257, host_format_code_none, place),
            host_status_format_bad_request);
  EXPECT_EQ(std::string(place, 4), "####");
  EXPECT_EQ(host_util_num_store(1, 12, host_format_code_none, nullptr),
            host_status_format_bad_request);
}

// Group keys are ordered by the bytes of these texts, not by the numbers.
TEST_F(DisplayHostServices, NumStoreTextsOrderByBytes) {
  const std::string minus_one = store(-1, 12, host_format_code_none);
  const std::string minus_two = store(-2, 12, host_format_code_none);
  const std::string two = store(2, 12, host_format_code_none);
  const std::string ten = store(10, 12, host_format_code_none);
  const std::string one_half = store(1.5, 12, host_format_code_none);
  // The texts differ only in their last byte, '1' against '2', so -1 sorts before -2.
  EXPECT_LT(minus_one, minus_two) << "negatives in reverse";
  // In "           2" the byte before the last is a blank, in "          10" it is '1'; a blank
  // sorts lower, so right alignment keeps whole numbers of different lengths in order.
  EXPECT_LT(two, ten);
  // The first '1' of "         1.5" stands one place further left than that of "          10", so
  // 10 sorts before 1.5.
  EXPECT_LT(ten, one_half) << "more decimals sort after fewer digits";
  EXPECT_EQ(store(qel::host_special_missing('_'), 12, host_format_code_none).back(), '_');
}

// ---- the format look-up --------------------------------------------------------

TEST_F(DisplayHostServices, FormatFindInBothForms) {
  struct Case {
    const char* name;
    int32_t length;
    int32_t kind;
    int32_t status;
    bool found;
  };
  // Names match in either case and trailing blanks do not count. An unknown name or an empty one
  // is "not found", while a kind that is neither 'F' nor 'I' is a bad request, even for a name
  // that exists.
  const Case cases[] = {
      {"F", 1, 'F', 0, true},       {"date", 4, 'F', 0, true},
      {"TIME    ", 8, 'F', 0, true}, {"DOLLAR", 6, 'F', host_status_format_not_found, false},
      {"", 0, 'F', host_status_format_not_found, false},
      {"BEST", 4, 'I', 0, true},    {"BEST", 4, 'X', host_status_format_bad_request, false},
  };
  for (const Case& c : cases) {
    // Both results start as -1, so the later test against 0 also proves that a failed look-up
    // stores 0 and does not leave the variable alone.
    host_format_handle five = -1;
    host_format_handle six = -1;
    host_format_handle untouched = -5;
    // The fifth argument chooses the form: when it is not null the handle goes there, and when it
    // is null the handle goes to the sixth.
    EXPECT_EQ(host_util_format_find(nullptr, c.name, c.length, c.kind, &five), c.status) << c.name;
    EXPECT_EQ(host_util_format_find(host.main_session().task_handle, c.name, c.length, c.kind,
                                    nullptr, &six),
              c.status)
        << c.name;
    // The five-argument form never reads a sixth.
    EXPECT_EQ(host_util_format_find(nullptr, c.name, c.length, c.kind, &five, &untouched),
              c.status);
    EXPECT_EQ(untouched, -5);
    EXPECT_EQ(five, six) << c.name;
    EXPECT_EQ(five != 0, c.found) << c.name;
    // Handles and the two special codes are passed to the number store in the same argument, so a
    // handle equal to either code would be rendered as the best fit.
    EXPECT_NE(five, host_format_code_none);
    EXPECT_NE(five, host_format_code_valset_default);
  }
  // Every format's handle is free of the two codes and renders as its row.
  for (int32_t i = 0; i < host_format_row_count; ++i) {
    const host_format_handle h = handle(host_format_rows[i].name);
    // Compares addresses: the handle must lead back to this very row, not to one that merely looks
    // alike.
    EXPECT_EQ(host_format_row_of(h), &host_format_rows[i]);
    EXPECT_NE(h, host_format_code_none);
    EXPECT_NE(h, host_format_code_valset_default);
  }
}

// ---- private pools ---------------------------------------------------------------

TEST_F(DisplayHostServices, PoolNewAllocatesFreesAndDestroys) {
  host_pool* pool = host_util_pool_new(0x4000, 0x4000, nullptr, 1);
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(host.pools().pools_alive(), pools_before + 1);
  const auto named = host.pools().pools();
  EXPECT_EQ(named.count(qel::platform::host_private_pool_name), 1u);
  // The same pool seen from the host's side, needed for its count of live blocks. It must not be
  // used once the pool is destroyed.
  qel::platform::HostPool* owner = qel::platform::HostPool::from(pool);

  std::vector<void*> blocks;
  // The last size is well above the 0x4000 (16384) bytes passed at creation and must be served all
  // the same.
  for (uint64_t size : {8u, 100u, 5000u, 100000u}) {
    void* b = pool->alloc(pool, size, host_pool_zero_flag);
    ASSERT_NE(b, nullptr) << size;
    const auto* bytes = static_cast<const unsigned char*>(b);
    // A fatal check, so a block that is not zeroed stops at its first wrong byte and does not
    // report thousands.
    for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0) << size << " at " << i;
    std::memset(b, 0x5a, size);
    blocks.push_back(b);
  }
  EXPECT_EQ(owner->live_blocks(), 4u);
  // Frees a block from the middle of the sequence, the one of 100 bytes, while its neighbours stay
  // allocated.
  pool->free(pool, blocks[1]);
  EXPECT_EQ(owner->live_blocks(), 3u);
  // Destroy takes what is still allocated with it.
  pool->destroy(pool);
  EXPECT_EQ(host.pools().pools_alive(), pools_before);
}

TEST_F(DisplayHostServices, PoolNewRefusalsAndFaults) {
  EXPECT_EQ(host_util_pool_new(-1, 0x4000, nullptr, 0), nullptr);
  EXPECT_EQ(host_util_pool_new(0x4000, -1, nullptr, 0), nullptr);
  EXPECT_EQ(host.pools().pools_alive(), pools_before);
  // "Fail the n-th allocation": the pool's creation, then one of its blocks.
  host.faults().fail_nth(1);
  EXPECT_EQ(host_util_pool_new(0x4000, 0x4000, nullptr, 0), nullptr);
  EXPECT_EQ(host.pools().pools_alive(), pools_before);
  // Succeeds without clearing the faults first, so the failure set above was used up by one
  // allocation.
  host_pool* pool = host_util_pool_new(0x4000, 0x4000, nullptr, 0);
  ASSERT_NE(pool, nullptr);
  // Counting starts anew here: the first block is allocation 1 and succeeds, the second is
  // allocation 2 and fails.
  host.faults().fail_nth(2);
  void* first = pool->alloc(pool, 64, 0);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(pool->alloc(pool, 64, 0), nullptr);
  host.faults().clear();
  // The failed request must not be counted as a live block.
  EXPECT_EQ(qel::platform::HostPool::from(pool)->live_blocks(), 1u);
  pool->destroy(pool);
}

// ---- the walk-block allocator -----------------------------------------------------

TEST_F(DisplayHostServices, WalkBlocksComeZeroFilledAndGoBack) {
  // The size of a tree-walk block: three saved words, 961 pointers and the top.
  constexpr uint64_t walk_block = 3 * 8 + 961 * 8 + 8;
  // The walk block comes to 24 + 7688 + 8 = 7720 bytes. A size of 0 must also give a real block,
  // which counts as live and has to be freed like the others.
  for (uint64_t size : {walk_block, uint64_t{1}, uint64_t{0}}) {
    void* b = host_alloc_b(size);
    ASSERT_NE(b, nullptr) << size;
    const auto* bytes = static_cast<const unsigned char*>(b);
    for (uint64_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
    EXPECT_EQ(host.allocator().live_blocks(), blocks_before + 1);
    host_free_b(b);
    EXPECT_EQ(host.allocator().live_blocks(), blocks_before);
  }
  // Freeing null is accepted and does nothing; the leak check in TearDown would notice a changed
  // block count.
  host_free_b(nullptr);
  host.faults().fail_nth(1);
  EXPECT_EQ(host_alloc_b(walk_block), nullptr);
  // Removes the fault setting, so the null expected below can only come from the missing host.
  host.faults().clear();
  // No host: no block.
  mcn_store_module_state(nullptr, nullptr);
  EXPECT_EQ(host_alloc_b(16), nullptr);
  // Puts back the state that SetUp made, so the test ends with its host installed.
  mcn_store_module_state(host.object(), nullptr);
}

}  // namespace
