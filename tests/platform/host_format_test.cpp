// The host's format language and the log services that use it, the best fit
// of a number in a given width ("%W.99f") and the informat BEST that reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "abi/host_store.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/host_status.h"
#include "platform/host/text/format.h"
#include "platform/store/store_status.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "tests/support/host_format.h"

namespace {

// Both members are strings by the time the check loop runs, so it only compares them: got is what
// the formatter produced while the table was built, text is what it must be.
struct Case_ {
  std::string got;
  std::string text;
};

using qel::test::format;

TEST(HostFormat, Conversions) {
  // Eight characters with no terminating NUL, so "%8b" has to stop by its count. The two trailing
  // blanks are dropped: the row expects "QELRSK" directly followed by the full stop.
  const char name[8] = {'Q', 'E', 'L', 'R', 'S', 'K', ' ', ' '};
  struct Case {
    // The formatter's whole answer, filled in as the table is built. The text and the message
    // class come back separately, so the text never holds an "ERROR: " or "NOTE: " prefix.
    qel::platform::FormattedText got;
    std::string text;
    // The digit written before 'z': "%1z" gives 1 and "%3z" gives 3. A plain "%z", or a format
    // with no such directive, gives 0. The directive itself leaves nothing in the text.
    int message_class;
  };
  // In "%*s" the star is a count of characters to take, so 3 with "abcdef" gives "abc", while
  // "%*d" keeps the C meaning and pads 42 to five columns. A null text is accepted with and
  // without a count and prints as empty.
  const Case cases[] = {
      {format("No. of elements: %i", 42), "No. of elements: 42", 0},
      {format("%i\t%i", 3, 17), "3\t17", 0},
      {format("%1zMemory error."), "Memory error.", 1},
      {format("%3zcount %li", 1L << 40), "count 1099511627776", 3},
      {format("%zplain"), "plain", 0},
      {format("[%*s]", 3, "abcdef"), "[abc]", 0},
      {format("[%*s]", 0, nullptr), "[]", 0},
      {format("[%*s]", -2, "abc"), "[]", 0},  // a length, not a width: none is written
      {format("module %8b.", name), "module QELRSK.", 0},
      {format("%s and [%s]", "one", nullptr), "one and []", 0},
      {format("%5.2f|%-4d|%04x|%c", 3.14159, 7, 255u, 'z'), " 3.14|7   |00ff|z", 0},
      {format("%g %e", 0.5, 1e10), "0.5 1.000000e+10", 0},
      // A missing value as the host shows one, in the conversion's width;
      // the infinities as the C library writes them.
      {format("[%5g|%-3f|%e|%G]", std::bit_cast<double>(qel::host_missing_value_bits), -std::nan(""),
              qel::host_special_missing('A'), qel::host_special_missing('_')),
       "[    .|.  |A|_]", 0},
      {format("%g %g", HUGE_VAL, -HUGE_VAL), "inf -inf", 0},
      {format("100%% done"), "100% done", 0},
      // "%%n" is one line break, as "%n" is; any other "%%" a percent sign.
      {format("one%%ntwo"), "one\ntwo", 0},
      {format("%%n%n"), "\n\n", 0},
      {format("100%%%%n|%%N"), "100%\n|%N", 0},
      {format("%.*s", 2, "xyz"), "xy", 0},
      {format("%*d", 5, 42), "   42", 0},
      {format("rsofptr: bad return code %li from xyidv2g.", -5L),
       "rsofptr: bad return code -5 from xyidv2g.", 0},
      {format("trailing %"), "trailing %", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.text, c.text);
    EXPECT_EQ(c.got.message_class, c.message_class) << c.text;
  }
  // The prefix is added only here, from the class: 1 becomes "ERROR: " and 3 becomes "NOTE: ".
  EXPECT_EQ(qel::platform::host_log_text({"Memory error.", 1}), "ERROR: Memory error.");
  EXPECT_EQ(qel::platform::host_log_text({"done", 3}), "NOTE: done");
}

// One format through the narrow formatter and, as UTF-16, through the wide one.
struct BothTexts {
  std::string narrow;
  // Converted back to UTF-8, so that one expected string can serve both formatters.
  std::string wide;
};

// The arguments are taken by value and handed to both formatters, so one set serves two calls.
// Each must already have the type its directive reads, as with 4000000000ul for "%lu" or
// std::size_t{17} for "%zu", because the format string cannot convert it.
template <class... Args>
BothTexts both(const char* fmt, Args... args) {
  const std::u16string wide_fmt = qel::platform::utf8_to_utf16(fmt);
  return {format(fmt, args...).text,
          qel::platform::utf16_to_utf8(qel::platform::wide_format(wide_fmt.c_str(), 0, args...))};
}

// The two formatters read flags, widths, precisions (written or '*') and
// lengths alike, cut them alike and write what they do not know as it stands.
TEST(HostFormat, NarrowAndWideReadDirectivesAlike) {
  constexpr int kCut = 1 << 20;  // widths and precisions above are cut to it
  // One blank fewer than the cut width, because the digit itself takes the last column: 1048575
  // blanks and "1" make 1048576 characters.
  const std::string cut_blanks(kCut - 1, ' ');
  struct Case {
    const char* name;
    BothTexts got;
    std::string want;
    // Null means that both formatters must give the same text. Only the row with "%n" sets it,
    // since the narrow side writes a line break there and the wide side leaves the two characters
    // standing.
    const char* narrow_want = nullptr;  // where the narrow formatter differs
  };
  // A negative star width means left-justified in its absolute value, so -4 with 2 gives "2   ",
  // and it also cancels the zero flag. A negative star precision counts as none given, so -1 with
  // 7 prints "7", while precision 0 with the value 0 prints nothing. INT_MIN has a row of its own
  // because it has no positive counterpart in an int, so it cannot simply be negated before it is
  // cut.
  const Case cases[] = {
      {"flags and widths", both("[%5d|%-5d|%05d|%+d|% d|%#x]", 1, 2, 3, 4, 5, 255u),
       "[    1|2    |00003|+4| 5|0xff]"},
      {"star widths", both("[%*d|%*d|%*x]", 4, 1, -4, 2, 0, 255u), "[   1|2   |ff]"},
      {"negative star with '-'", both("[%-*d]", -3, 7), "[7  ]"},
      {"zero flag and a negative star", both("[%0*d]", -4, 5), "[5   ]"},
      {"precisions", both("[%.3d|%.*d|%.*d|%.d]", 5, 2, 6, -1, 7, 0), "[005|06|7|]"},
      {"width and star precision", both("[%*.*d]", 6, 3, 42), "[   042]"},
      {"floating point", both("[%8.3f|%-10.2e|%.*g|%G]", 3.14159, 1500.0, 3, 2.0 / 3, 1e-10),
       "[   3.142|1.50e+03  |0.667|1E-10]"},
      // A bare "%u" is the narrow formatter's counted name
      // (display_host_services_test); with a length it is unsigned in both.
      {"unsigned conversions", both("%lu %x %X %o", 4000000000ul, 0xbeefu, 0xbeefu, 8u),
       "4000000000 beef BEEF 10"},
      {"64-bit lengths",
       both("%ld %lld %zu %jd %lx", -(1L << 40), -5LL, std::size_t{17}, std::intmax_t{1} << 50,
            0xdeadbeefcafeUL),
       "-1099511627776 -5 17 1125899906842624 deadbeefcafe"},
      {"characters", both("[%c|%3c|%-3c]", int{'a'}, int{'b'}, int{'c'}), "[a|  b|c  ]"},
      {"percent", both("100%%"), "100%"},
      // "%n" breaks the narrow line and is never C's store-count in either.
      {"directive not known", both("a%yb %n"), "a%yb %n", "a%yb \n"},
      {"percent with a width is not a conversion", both("a%5%b"), "a%5%b"},
      {"format ends in a directive", both("x%-5"), "x%-5"},
      {"written width cut", both("%5000000d", 1), cut_blanks + "1"},
      {"star width cut", both("%*d", 1 << 21, 1), cut_blanks + "1"},
      {"largest star width cut", both("%*d", INT_MAX, 1), cut_blanks + "1"},
      {"smallest star width cut, left", both("%*d|", INT_MIN, 1), "1" + cut_blanks + "|"},
      {"star precision cut", both("%.*d", 1 << 21, 1), std::string(kCut - 1, '0') + "1"},
      {"written precision cut", both("%.9999999d", 1), std::string(kCut - 1, '0') + "1"},
  };
  for (const Case& c : cases) {
    // The narrow text is held against its own expectation where there is one, otherwise against
    // the shared one. The wide text is always held against the shared one.
    EXPECT_EQ(c.got.narrow, c.narrow_want != nullptr ? c.narrow_want : c.want)
        << c.name << " (narrow)";
    EXPECT_EQ(c.got.wide, c.want) << c.name << " (wide)";
  }
}

// A null text prints nothing in either formatter, whatever the directive;
// a width still pads it.
TEST(HostFormat, NullTextsPrintNothingInBothFormatters) {
  using qel::platform::utf16_to_utf8;
  using qel::platform::wide_format;
  // Typed null pointers instead of a bare nullptr, so each directive gets the kind of pointer it
  // reads. In the wide formatter "%s" and "%ls" take UTF-16 text, while "%hs" and "%S" take narrow
  // text.
  const char* none = nullptr;
  const char16_t* wide_none = nullptr;
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // The star differs between the formatters. In the narrow "%*s" it is a length, so 4 with a null
  // text gives nothing, but with '-' it is a width and 3 gives three blanks. In the wide formatter
  // it is a width in both rows, and -2 pads to two columns.
  const Case cases[] = {
      {"narrow %s", format("[%s]", none).text, "[]"},
      {"narrow %s with width, left, precision", format("[%3s|%-2s|%.1s]", none, none, none).text,
       "[   |  |]"},
      {"narrow %*s, a length and a null text", format("[%*s]", 4, none).text, "[]"},
      {"narrow %*s, a negative length", format("[%*s]", -4, none).text, "[]"},
      {"narrow %-*s pads to its width", format("[%-*s]", 3, none).text, "[   ]"},
      {"narrow %8b", format("[%8b]", none).text, "[]"},
      {"wide %s and %ls", utf16_to_utf8(wide_format(u"[%s|%ls]", 0, wide_none, wide_none)), "[|]"},
      {"wide %hs and %S", utf16_to_utf8(wide_format(u"[%hs|%S]", 0, none, none)), "[|]"},
      {"wide %s with width, left, precision",
       utf16_to_utf8(wide_format(u"[%3s|%-2hs|%.1s]", 0, wide_none, none, wide_none)),
       "[   |  |]"},
      {"wide %*s pads to its width",
       utf16_to_utf8(wide_format(u"[%*s|%*hs]", 0, 4, wide_none, -2, none)), "[    |  ]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(HostFormat, BestFitInTheFormatLanguage) {
  // A value with no finite decimal form, so the width alone decides how many digits appear: 8
  // columns leave room for six decimals and 20 columns for eighteen. The last digits of the long
  // form belong to the stored double, not to one third.
  const double third = 1.0 / 3;
  // Precision 99 selects the best fit, and the width then sets how much survives. 123456 needs six
  // columns, so 5 columns give "1.2E5", 3 give "1E5", and 2 give "**" because no form fits. A tiny
  // value behaves differently: -1e-300 needs seven columns as "-1E-300", and in six it becomes a
  // padded zero instead of stars.
  const Case_ cases[] = {
      {format("%12.99f", 2.5).text, "         2.5"},
      {format("[%12.99f]", -0.5).text, "[        -0.5]"},
      {format("%.99f", 2.5).text, "         2.5"},  // no width: 12
      {format("%-12.99f|", 2.5).text, "2.5         |"},
      {format("%*.99f", 6, 0.25).text, "  0.25"},
      {format("%*.99f|", -6, 0.25).text, "0.25  |"},
      {format("%8.99f", third).text, "0.333333"},
      {format("%20.99f", third).text, "0.333333333333333315"},
      {format("%5.99f", 123456.0).text, "1.2E5"},
      {format("%3.99f", 123456.0).text, "1E5"},
      {format("%2.99f", 123456.0).text, "**"},
      {format("%1.99f", 7.0).text, "7"},
      {format("%1.99f", -7.0).text, "*"},
      {format("%7.99f", -1e-300).text, "-1E-300"},
      {format("%6.99f", -1e-300).text, "     0"},  // only a plain zero fits
      {format("%12.2f|%i", 2.5, 3).text, "        2.50|3"},  // other precisions as C has them
      {format("%12.99f %s", 1e15, "end").text, "        1E15 end"},
  };
  for (const Case_& c : cases) EXPECT_EQ(c.got, c.text);
}

TEST(HostFormat, BestFitRenderings) {
  using qel::platform::host_best_fit;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double value;
    // Always 12 characters, leading blanks included, because the blanks are part of the result.
    const char* text;
  };
  // The form that comes closer to the value wins, and plain notation wins a tie. 0.00123456789 has
  // steps of 1e-10 in either form, so it stays plain. 0.000123456789 has steps of 1e-10 when plain
  // but 1e-11 as "1.2345679E-4", so it takes the exponent. The sign costs a column: 1e11 fills all
  // twelve as plain digits, while -1e11 would need thirteen and becomes "-1E11". A negative zero
  // loses its sign, and NaN and both infinities print as a missing value.
  const Row rows[] = {
      {0.0, "           0"},
      {-0.0, "           0"},
      {-0.5, "        -0.5"},
      {1.0 / 3, "0.3333333333"},
      {-1.0 / 3, "-0.333333333"},
      {2.5, "         2.5"},
      {0.1, "         0.1"},
      {123.456, "     123.456"},
      {9.99999999999, "          10"},  // rounding carries into a new integer digit
      {1e15, "        1E15"},
      {1.2345678901234567e15, "1.2345679E15"},
      {1e-10, "0.0000000001"},  // as close as 1E-10, so plain
      {1.5e-10, "     1.5E-10"},
      {1.5e-5, "    0.000015"},
      {0.00123456789, "0.0012345679"},  // the same grid as E-notation: plain
      {0.000123456789, "1.2345679E-4"},
      {123456789012.0, "123456789012"},
      {1e11, "100000000000"},
      {1e12, "        1E12"},
      {-1e11, "       -1E11"},
      {1234567890123.0, "1.2345679E12"},
      {-12345678901.0, "-12345678901"},
      {-123456789012.0, "-1.234568E11"},
      {1e300, "       1E300"},
      {-1e-300, "     -1E-300"},
      {5e-324, "4.94066E-324"},
      {DBL_MAX, "1.797693E308"},
      {-DBL_MAX, "-1.79769E308"},
      {DBL_MIN, "2.22507E-308"},
      {nan, "           ."},
      {inf, "           ."},
      {-inf, "           ."},
  };
  for (const Row& row : rows) {
    const std::string got = host_best_fit(row.value, 12);
    EXPECT_EQ(got.size(), 12u) << row.text;
    EXPECT_EQ(got, row.text) << "value " << row.value;
  }
  qel::platform::AssembledHost host;  // the missing value of a host is a NaN too
  EXPECT_EQ(host_best_fit(host.missing_value(), 12), "           .");
  // Width 0 is raised to 1, and 25 needs two columns, so the single column is filled with a star.
  // In the next check -3 is raised in the same way, and 7 fits.
  EXPECT_EQ(host_best_fit(25.0, 0), "*");                // widths below 1 are 1
  EXPECT_EQ(host_best_fit(7.0, -3), "7");
  // The width is cut to 256, so a caller asking for more gets a shorter text than it named.
  EXPECT_EQ(host_best_fit(2.5, 100000).size(), 256u);    // and cut at the widest
  // The third argument moves the padding to the right, as '-' does in the format language.
  EXPECT_EQ(host_best_fit(2.5, 12, true), "2.5         ");
}

// Reads the text from a heap block of exactly its length, so a read beyond it
// is caught by the address sanitizer.
qel::platform::BestRead read_exact(std::string_view text, double* value) {
  auto block = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), block.get());
  // An empty text goes in as a null pointer with length 0, which must read as missing and not be
  // touched. A null pointer with a length is a different case and is checked at the end of the
  // test below.
  return qel::platform::host_read_best(text.empty() ? nullptr : block.get(), text.size(), value);
}

TEST(HostFormat, BestReadsNumbersMissingAndRejects) {
  using qel::platform::BestRead;
  struct Good {
    std::string_view text;
    double value;
  };
  // Blanks on either side are skipped, and a point needs digits on only one side. Leading zeros in
  // an exponent do not count towards its size, so the long "1E00...02" is still 100. A number too
  // small for a double is accepted as zero, and "4.94066E-324" comes back as the smallest positive
  // double although its digits were rounded.
  const Good good[] = {
      {"0", 0.0},           {"           0", 0.0}, {"        -0.5", -0.5},
      {"0.3333333333", 0.3333333333}, {"1.2345679E15", 1.2345679e15},
      {"   1E-10  ", 1e-10}, {"+5", 5.0},          {"-3.25E+02", -325.0},
      {"2.5e2", 250.0},     {"1e-2", 0.01},        {".5", 0.5},
      {"5.", 5.0},          {"-.25", -0.25},       {"4.94066E-324", 5e-324},
      {"1.797693E308", 1.797693e308},               {"007", 7.0},
      {"1E0000000000000000000000000000000000002", 100.0},
      {"1e-99999", 0.0},    {"123456789012", 123456789012.0},
  };
  for (const Good& g : good) {
    // A start value that no row expects, so a reader that reports a number without storing it is
    // noticed.
    double value = -1;
    EXPECT_EQ(read_exact(g.text, &value), BestRead::number) << g.text;
    // Compared exactly, not within a tolerance: the reader must deliver the closest double.
    EXPECT_EQ(value, g.value) << g.text;
  }
  double neg_zero = 1;
  ASSERT_EQ(read_exact("-1e-99999", &neg_zero), BestRead::number);
  // Zero and negative zero compare equal, so the sign bit is asked for separately. An underflow
  // keeps the sign of the text.
  EXPECT_TRUE(neg_zero == 0 && std::signbit(neg_zero));
  ASSERT_EQ(read_exact("-0", &neg_zero), BestRead::number);
  EXPECT_TRUE(std::signbit(neg_zero));

  for (std::string_view text : {std::string_view(""), std::string_view("   "),
                                std::string_view("."), std::string_view("     .  ")}) {
    // A marker that must survive, since only a successful read may write the value.
    double value = 7;
    EXPECT_EQ(read_exact(text, &value), BestRead::missing) << "[" << text << "]";
    EXPECT_EQ(value, 7) << "missing leaves the value alone";
  }

  // Only blanks are skipped, so a tab or a line break makes the text invalid. The names "inf" and
  // "nan", hexadecimal, a 'd' exponent, a decimal comma and digits outside ASCII are refused too.
  // The texts with a NUL carry an explicit length, because otherwise they would end at it, and
  // "1\0" "2" is split so that the 2 is not taken into the octal escape.
  const std::string_view bad[] = {
      "1x", "--1", "1e", "1e+", "e5", "-", "+", "-.", "..", "1.2.3", "1 2", "1,5", "0x10",
      "inf", "nan", "-infinity", "1e99999", "1e309", "\t1", "1\n", "1E5.5", "1e--5", ". 5",
      std::string_view("1\0" "2", 3), std::string_view("\0", 1), "1d5", "٣",
  };
  for (std::string_view text : bad) {
    double value = 7;
    EXPECT_EQ(read_exact(text, &value), BestRead::invalid) << "[" << text << "]";
    EXPECT_EQ(value, 7) << text;
  }

  // 200 digits: the closest double; 400 digits: beyond the largest double.
  const std::string nines(200, '9');
  double value = 0;
  ASSERT_EQ(read_exact(nines, &value), BestRead::number);
  EXPECT_EQ(value, std::strtod(nines.c_str(), nullptr));
  // The first nonzero digit is at decimal place 201, which gives 1.23e-201. Leading zeros must not
  // use up the digits the reader keeps.
  const std::string small = "0." + std::string(200, '0') + "123";
  ASSERT_EQ(read_exact(small, &value), BestRead::number);
  EXPECT_EQ(value, 1.23e-201);
  EXPECT_EQ(read_exact(std::string(400, '9'), &value), BestRead::invalid);
  // An exponent of 200 digits fits no integer type, so it has to be limited while it is read. A
  // positive one is then too large and invalid, and the negative one below gives zero.
  EXPECT_EQ(read_exact("1e" + std::string(200, '9'), &value), BestRead::invalid);
  ASSERT_EQ(read_exact("1e-" + std::string(200, '9'), &value), BestRead::number);
  EXPECT_EQ(value, 0.0);

  // Only the given length counts, whatever follows it.
  const char longer[] = "12345";
  // The first three characters of "12345" give 123; a reader that looked for the NUL would return
  // 12345.
  ASSERT_EQ(qel::platform::host_read_best(longer, 3, &value), BestRead::number);
  EXPECT_EQ(value, 123.0);
  const char dotted[] = "1.5e3";
  ASSERT_EQ(qel::platform::host_read_best(dotted, 4, &value), BestRead::invalid);  // "1.5e"
  EXPECT_EQ(qel::platform::host_read_best(nullptr, 4, &value), BestRead::invalid);
}

TEST(HostBasicServices, LogAbortAndCaseBlindCompare) {
  qel::platform::AssembledHost host;
  // The log calls below name no host, so this sets the one they work on. It has to come before the
  // first of them.
  mcn_store_module_state(host.object(), nullptr);
  host_util_log_msg("%1zMemory error.");
  host_util_log_line("No. of elements: %i", 3);
  host_util_abort(9999, 0);  // returns: the caller goes on
  const auto lines = host.log().lines();
  // Each of the three calls gives exactly one line, the abort included, since it is only logged.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ERROR: Memory error.");
  EXPECT_EQ(lines[1], "No. of elements: 3");
  EXPECT_EQ(lines[2], "ERROR: A module asked the host to abort (code 9999, flags 0).");

  EXPECT_EQ(host_rtl_memicmp("Status", "STATUS", 6), 0);
  // The sign of the answer gives the order after folding, so "abc" sorts before "ABD" although the
  // cases differ.
  EXPECT_LT(host_rtl_memicmp("abc", "ABD", 3), 0);
  EXPECT_GT(host_rtl_memicmp("abd", "ABC", 3), 0);
  // The third characters differ, but length 2 stops the comparison after "ab".
  EXPECT_EQ(host_rtl_memicmp("abX", "ABy", 2), 0);
  EXPECT_EQ(host_rtl_memicmp("", "", 0), 0);
  // Clears the module state before the host leaves scope, so that no pointer to a destroyed object
  // stays behind for the next test.
  mcn_store_module_state(nullptr, nullptr);
}

// 4/66: nonzero when the lengths are equal and the texts equal with the ASCII
// letters folded; every other byte compared as it is.
TEST(HostBasicServices, DoubleByteCompareFoldsTheAsciiLettersOnly) {
  qel::platform::AssembledHost host;
  mcn_store_module_state(host.object(), nullptr);
  struct Case {
    const char* what;
    const char* a;
    // Lengths count bytes, not letters: a single UTF-8 letter such as "\xc3\xa4" has length 2.
    int32_t a_length;
    const char* b;
    int32_t b_length;
    // 1 means equal here, the reverse of host_rtl_memicmp, where equal texts give 0.
    int32_t equal;
  };
  // '@' and '`' differ by 0x20 exactly as 'A' and 'a' do, and so do '[' and '{' and the second
  // bytes of the two UTF-8 letters. Folding by that bit without checking for a letter would
  // wrongly match them. Blanks are not trimmed, so "SOURCE" and "SOURCE  " differ. Negative
  // lengths give 0 even when both sides are the same.
  const Case cases[] = {
      {"the same text", "SOURCE", 6, "SOURCE", 6, 1},
      {"other case", "Source", 6, "sOURCE", 6, 1},
      {"a letter differs", "SOURCE", 6, "SOURCF", 6, 0},
      {"lengths differ", "SOURCE", 6, "SOURCE  ", 8, 0},
      {"a prefix", "SOURCE", 3, "SOU", 2, 0},
      {"only the lengths given", "abX", 2, "ABy", 2, 1},
      {"@ and ` are no letters", "@", 1, "`", 1, 0},
      {"[ and { are no letters", "[", 1, "{", 1, 0},
      {"a UTF-8 letter and its capital", "\xc3\xa4", 2, "\xc3\x84", 2, 0},
      {"the same UTF-8 letter", "d\xc3\xa4t", 4, "D\xc3\xa4T", 4, 1},
      {"a NUL inside", "a\0b", 3, "A\0B", 3, 1},
      {"a byte after a NUL", "a\0b", 3, "A\0C", 3, 0},
      {"null texts of length 0", nullptr, 0, nullptr, 0, 1},
      {"a null and an empty text", nullptr, 0, "", 0, 1},
      {"negative lengths", "A", -1, "A", -1, 0},
      {"null texts with a length", nullptr, 3, nullptr, 3, 0},
      {"one null text", "abc", 3, nullptr, 3, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_dbcs_memicmp(c.a, c.a_length, c.b, c.b_length), c.equal) << c.what;
    // Swapping the sides must not change the answer, which also puts each null or shorter text on
    // both sides.
    EXPECT_EQ(host_dbcs_memicmp(c.b, c.b_length, c.a, c.a_length), c.equal)
        << c.what << ", swapped";
  }
  mcn_store_module_state(nullptr, nullptr);
}

// 30/104 writes what 30/130 prints, the store's detail of that status
// included, cut to the room with its NUL; no buffer or no room writes
// nothing.
TEST(HostBasicServices, StatusTextIsWhatThePrinterPrints) {
  qel::platform::AssembledHost host;
  mcn_store_module_state(host.object(), nullptr);
  // Records a detail for one status only. The second row asks for another status while this detail
  // is still held and must not show it.
  qel::store::store_fail(host_member_damaged, "RES.PRICES", "schema version 2 is newer than 1");
  struct Case {
    const char* what;
    int32_t status;
    std::string text;
  };
  const Case cases[] = {
      {"with the store's detail", host_member_damaged,
       "The member is damaged. (RES.PRICES: schema version 2 is newer than 1)"},
      {"without a detail", host_member_exists, "The member already exists."},
  };
  constexpr int32_t size = 120;
  for (const Case& c : cases) {
    // Emptied for each row, so that the log holds just the line this row prints.
    host.log().clear();
    host_util_rc_print(nullptr, c.status);
    ASSERT_EQ(host.log().lines(), std::vector<std::string>{c.text}) << c.what;
    const int32_t length = static_cast<int32_t>(c.text.size());
    // The rooms are ample, an exact fit with the NUL, one too small, and two short ones. For "The
    // member already exists.", 26 characters long, room 27 gives all of it, 26 gives 25
    // characters, 10 gives 9 and 1 gives only the NUL.
    for (int32_t room : {size, length + 1, length, 10, 1}) {
      SCOPED_TRACE(std::string(c.what) + ", room " + std::to_string(room));
      // Eight bytes more than the largest room, so a write past the end lands on a marker that the
      // last check looks at.
      char buffer[size + 8];
      std::memset(buffer, '#', sizeof buffer);
      const int32_t n = host_util_rc_text(nullptr, buffer, c.status, room, 0, 0);
      // The answer is the number of characters written without the NUL, not the length the full
      // text would have had.
      ASSERT_EQ(n, std::min(length, room - 1));
      EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), c.text.substr(0, n));
      EXPECT_EQ(buffer[n], '\0');
      // Everything after the NUL keeps its marker: the unused room is not padded.
      EXPECT_EQ(std::string(buffer + n + 1, sizeof buffer - n - 1),
                std::string(sizeof buffer - n - 1, '#'));
    }
  }
  char buffer[4] = {'#', '#', '#', '#'};
  // Without a buffer, or with room of zero or less, the answer is -1. A room of 1 is different: it
  // writes the NUL and returns 0.
  EXPECT_EQ(host_util_rc_text(nullptr, nullptr, host_member_exists, 40, 0, 0), -1);
  EXPECT_EQ(host_util_rc_text(nullptr, buffer, host_member_exists, 0, 0, 0), -1);
  EXPECT_EQ(host_util_rc_text(nullptr, buffer, host_member_exists, -5, 0, 0), -1);
  EXPECT_EQ(std::string(buffer, 4), "####");
  // The recorded detail outlives the calls that read it, so it is removed before the test ends.
  qel::store::store_clear_failure();
  mcn_store_module_state(nullptr, nullptr);
}

}  // namespace
