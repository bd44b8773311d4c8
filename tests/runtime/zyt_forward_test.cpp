// Trace and status forwarding: what the logger and the host status object
// receive (codes and levels widened with their sign, the trailing arguments as
// one list), that results come back unchanged, and the host's UTF-16 format
// rules the receivers apply.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/host_status.h"
#include "platform/host/log/logger.h"
#include "src/runtime/module_entry.h"
#include "src/runtime/zyt_forward.h"

namespace {

using qel::platform::AssembledHost;
using qel::platform::HostLogger;
using qel::platform::StatusCall;
using qel::platform::utf16_to_utf8;
using qel::platform::wide_format;

// A null text becomes a visible marker, so a failure message can print it without reading through
// the pointer.
std::string u8(const char16_t* text) { return text != nullptr ? utf16_to_utf8(text) : "<null>"; }

// ---------------------------------------------------------------------------
// Logger forwarding

TEST(LogForward, EventPassesTheWidenedCodeAndTheArmArguments) {
  // The codes have their top bit set and are negative as int32_t. Widening 0x807FC109 with its
  // sign gives 0xFFFFFFFF807FC109; widening it as unsigned would give 0x00000000807FC109 and fail
  // the comparison.
  struct Case {
    int32_t code;
    int64_t received;
    const char* text;
  };
  const Case cases[] = {
      {zyt_arm_start, static_cast<int64_t>(0xFFFFFFFF807FC109ull), "ARM start"},
      {zyt_arm_stop, static_cast<int64_t>(0xFFFFFFFF807FC10Aull), "ARM stop"},
  };
  int handle_target = 0;
  HostLogger logger(&handle_target);
  zyt_logger* z = logger.object();
  for (const Case& c : cases) {
    // The handle and the four words travel through an ellipsis, where nothing converts them to the
    // type the receiver reads. Each zero is therefore written as uint64_t; a plain 0 would be
    // passed as an int.
    const char16_t* text = zyt_log_event(z, c.code, z->arm_handle, uint64_t{0}, uint64_t{0},
                                         uint64_t{0}, uint64_t{0});
    ASSERT_NE(text, nullptr);
    EXPECT_NE(u8(text).find(c.text), std::string::npos) << u8(text);
    const auto events = logger.events();
    ASSERT_FALSE(events.empty());
    // One logger serves both cases, so its list grows and the newest event is the one to check.
    EXPECT_EQ(events.back().code, c.received);
    EXPECT_EQ(events.back().handle, &handle_target);
    for (uint64_t word : events.back().words) EXPECT_EQ(word, 0u);
  }
}

TEST(LogForward, EventWordsArriveInOrder) {
  // The handle is an arbitrary address that is only compared here and is not read through.
  HostLogger logger(reinterpret_cast<void*>(0x1234));
  zyt_logger* z = logger.object();
  zyt_log_event(z, zyt_arm_start, z->arm_handle, uint64_t{11}, uint64_t{22}, uint64_t{33},
                uint64_t{44});
  const auto events = logger.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].handle, reinterpret_cast<void*>(0x1234));
  // Four different values make a swapped or dropped word show, which the zeros of the previous
  // test could not do.
  EXPECT_EQ(events[0].words[0], 11u);
  EXPECT_EQ(events[0].words[1], 22u);
  EXPECT_EQ(events[0].words[2], 33u);
  EXPECT_EQ(events[0].words[3], 44u);
}

TEST(LogForward, FormatPassesZeroFormatLengthAndInsertions) {
  HostLogger logger;
  int object = 0;
  const char16_t* format = u"call %d of %hs on %s%%";
  // The length counts UTF-16 units without the terminating zero, here 22.
  const int64_t length = static_cast<int64_t>(std::u16string_view(format).size());
  const char16_t* text = zyt_log_format(logger.object(), format, length, -42, "Risk", u"RiskSvc");
  ASSERT_NE(text, nullptr);
  // In the host's wide formats %hs takes a narrow text and a bare %s a wide one, so the two names
  // are passed as different character types.
  EXPECT_EQ(u8(text), "call -42 of Risk on RiskSvc%");
  const auto calls = logger.format_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].reserved, 0);
  // This compares addresses: the logger has to receive the caller's own format and not a copy.
  EXPECT_EQ(calls[0].format, format);
  EXPECT_EQ(calls[0].length, length);

  // Only `length` characters of the format count.
  text = zyt_log_format(logger.object(), u"%p!tail", 3, &object);
  ASSERT_NE(text, nullptr);
  char want[32];
  // How %p looks is up to the C library, so the wanted text is made with the same conversion.
  // Length 3 covers "%p!" and leaves "tail" out.
  std::snprintf(want, sizeof want, "%p!", static_cast<void*>(&object));
  EXPECT_EQ(u8(text), want);
}

TEST(LogForward, TextsStayValidWhileTheLoggerLives) {
  HostLogger logger;
  const char16_t* first = zyt_log_format(logger.object(), u"one %d", 6, 1);
  // A logger that reused one buffer would have overwritten the first text by now, and it would
  // read "more 99".
  for (int i = 0; i < 100; ++i) zyt_log_format(logger.object(), u"more %d", 7, i);
  EXPECT_EQ(u8(first), "one 1");
}

TEST(LogForward, NullProducingLoggerAndNoLoggerGiveNull) {
  HostLogger logger;
  // The logger still records each call but answers null, which separates a null result of the
  // operation from a call that was not made.
  logger.produce_texts(false);
  EXPECT_EQ(zyt_log_format(logger.object(), u"x=%d", 4, 5), nullptr);
  EXPECT_EQ(zyt_log_event(logger.object(), zyt_arm_start, nullptr, 0ull, 0ull, 0ull, 0ull), nullptr);
  EXPECT_EQ(logger.format_calls().size(), 1u);  // the operation was still asked
  EXPECT_EQ(logger.events().size(), 1u);
  EXPECT_EQ(zyt_log_format(nullptr, u"x", 1), nullptr);
  // Without a logger there is no operation to take arguments, so the event can be sent with none.
  EXPECT_EQ(zyt_log_event(nullptr, zyt_arm_stop), nullptr);
}

TEST(LogForward, LoggerRecordsEmitsAndAnswersLevelTests) {
  HostLogger logger;
  zyt_logger* z = logger.object();
  logger.set_levels(3, 0);
  EXPECT_EQ(z->explicit_level, 3);
  EXPECT_EQ(z->effective_level, 0);
  // Level 3 is the first one enabled: 2 is refused and 3 accepted, and both questions count as
  // level tests.
  logger.set_enabled_from(3);
  EXPECT_EQ(z->ops->enabled(z, 2), 0);
  EXPECT_EQ(z->ops->enabled(z, 3), 1);
  EXPECT_EQ(logger.level_tests(), 2);
  const char16_t* text = zyt_log_format(z, u"n=%d", 4, 7);
  // The message is the text that the format operation returned. The null event at the end is
  // recorded as an empty string.
  z->ops->emit(z, 3, 0, 0, 0, "120", "CZYTrskci", 25, text, nullptr);
  const auto lines = logger.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 3);
  EXPECT_EQ(lines[0].line, "120");
  EXPECT_EQ(lines[0].source, "CZYTrskci");
  EXPECT_EQ(lines[0].number, 25);
  EXPECT_EQ(lines[0].message, "n=7");
  EXPECT_EQ(lines[0].event, "");
}

// ---------------------------------------------------------------------------
// Status forwarding to the host status object of host_sys

class StatusForward : public testing::Test {
 protected:
  // Storing the module state comes first, because the status object is then read through
  // mcn_host_sys. Recording is switched on because last() reads the recorded calls.
  void SetUp() override {
    mcn_store_module_state(host.object(), nullptr);
    host.status().record_calls(true);
    status = static_cast<host_status_obj*>(mcn_host_sys->words[host_sys_status_object]);
  }
  // The host is a member and is destroyed after TearDown, so the global state is cleared while
  // what it points to still exists.
  void TearDown() override { mcn_store_module_state(nullptr, nullptr); }
  // With no call recorded this gives a default StatusCall, so a missing call fails the comparisons
  // instead of reading the back of an empty list.
  StatusCall last() {
    const auto calls = host.status().calls();
    return calls.empty() ? StatusCall{} : calls.back();
  }
  AssembledHost host;
  host_status_obj* status = nullptr;
};

TEST_F(StatusForward, RaiseWidensLevelAndCodeAndFormatsInsertions) {
  host.status().set_message(0x803fe002u, u"Module %hs could not be loaded (%d).");
  struct Case {
    int32_t level, code;
    int64_t level64, code64;
    const char* line;
  };
  // The first code uses the message set above with both insertions. The second has no message and
  // falls back to its hexadecimal form, leaving the insertions unused. The third gets a text that
  // this test did not set. Level -1 and the two codes with the top bit set show the sign being
  // carried into 64 bits.
  const Case cases[] = {
      {4, static_cast<int32_t>(0x803fe002u), 4, static_cast<int64_t>(0xFFFFFFFF803FE002ull),
       "ERROR: Module vxexml could not be loaded (7)."},
      {-1, 0x7fe002, -1, 0x7fe002, "Status 0x007FE002."},
      {3, static_cast<int32_t>(0x803fe069u), 3, static_cast<int64_t>(0xFFFFFFFF803FE069ull),
       "WARNING: The component engine is missing."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zyt_status_raise(status, c.level, c.code, "vxexml", 7), 0);
    const StatusCall call = last();
    // The recorder numbers the operations: 4 is format, 5 print, 6 text and 7 raise.
    EXPECT_EQ(call.op, 7);
    EXPECT_EQ(call.level, c.level64);
    EXPECT_EQ(call.code, c.code64);
    EXPECT_TRUE(host.log().contains(c.line)) << c.line;
  }
}

TEST_F(StatusForward, PrintWidensTheLevelAndPassesFormatAndLength) {
  const char16_t* format = u"%hs at %d%%";
  // Length 11 is the whole format: three units for %hs, four for " at ", two for %d and two for
  // %%.
  EXPECT_EQ(zyt_status_print(status, 2, format, 11, "stack overflow", 99), 0);
  StatusCall call = last();
  EXPECT_EQ(call.op, 5);
  EXPECT_EQ(call.level, 2);
  EXPECT_EQ(call.format, format);
  EXPECT_EQ(call.length, 11);
  EXPECT_EQ(utf16_to_utf8(call.text), "stack overflow at 99%");
  EXPECT_TRUE(host.log().contains("NOTE: stack overflow at 99%"));

  // Length 0: the format runs to its terminating zero.
  EXPECT_EQ(zyt_status_print(status, -2, u"%hs", 0, "whole message"), 0);
  call = last();
  // The negative level keeps its sign, and the 0 arrives as 0: the forwarder does not measure the
  // format itself.
  EXPECT_EQ(call.level, -2);
  EXPECT_EQ(call.length, 0);
  EXPECT_EQ(utf16_to_utf8(call.text), "whole message");
  EXPECT_TRUE(host.log().contains("whole message"));
}

TEST_F(StatusForward, FormatFillsTheBufferWithinItsCapacity) {
  struct Case {
    int64_t capacity;
    int32_t result;
    int64_t length;
    const char* text;
  };
  // Capacity counts UTF-16 units including the terminating zero. The full text has 12 units, so 13
  // is just enough. With 12 the last unit is cut and the length is 11; with 1 only the zero fits.
  const Case cases[] = {
      {32, qel::platform::host_status_ok, 12, "abc=12 xyz=Q"},
      {13, qel::platform::host_status_ok, 12, "abc=12 xyz=Q"},
      {12, qel::platform::host_status_cut, 11, "abc=12 xyz="},
      {1, qel::platform::host_status_cut, 0, ""},
  };
  const char16_t* format = u"abc=%d xyz=%c";
  for (const Case& c : cases) {
    char16_t buffer[40];
    // The buffer is longer than the largest capacity, so buffer[capacity] exists in each case and
    // still holds '#' unless the call wrote too far.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    int64_t length = -1;
    EXPECT_EQ(zyt_status_format(status, format, 13, buffer, c.capacity, &length, 12, u'Q'),
              c.result)
        << c.capacity;
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(utf16_to_utf8(buffer), c.text);
    EXPECT_EQ(buffer[c.capacity], u'#') << "wrote past the capacity";
    const StatusCall call = last();
    EXPECT_EQ(call.op, 4);
    EXPECT_EQ(call.format, format);
    EXPECT_EQ(call.length, 13);
    EXPECT_EQ(call.buffer, buffer);
    EXPECT_EQ(call.capacity, c.capacity);
    EXPECT_EQ(call.out_length, &length);
  }
}

TEST_F(StatusForward, TextGivesTheMessageOfACode) {
  // The insertion is a wide %s: "Out of memory in " has 17 units, "parser" 6 and the full stop 1,
  // which makes the 24 checked below.
  host.status().set_message(0x803fc002u, u"Out of memory in %s.");
  char16_t buffer[32];
  int64_t length = 0;
  EXPECT_EQ(zyt_status_text(status, static_cast<int32_t>(0x803fc002u), buffer, 32, &length,
                            u"parser"),
            0);
  EXPECT_EQ(utf16_to_utf8(buffer), "Out of memory in parser.");
  EXPECT_EQ(length, 24);
  StatusCall call = last();
  EXPECT_EQ(call.op, 6);
  EXPECT_EQ(call.code, static_cast<int64_t>(0xFFFFFFFF803FC002ull));
  EXPECT_EQ(call.buffer, buffer);
  EXPECT_EQ(call.capacity, 32);
  EXPECT_EQ(call.out_length, &length);

  // Code 17 has no message, so the fallback shows it as hexadecimal 11, and no insertions are
  // needed.
  EXPECT_EQ(zyt_status_text(status, 17, buffer, 32, &length), 0);
  EXPECT_EQ(utf16_to_utf8(buffer), "Status 0x00000011.");
  EXPECT_EQ(last().code, 17);
}

TEST_F(StatusForward, ResultsComeBackUnchanged) {
  // A status object of the caller's own whose operations answer distinct values.
  struct Own {
    static int32_t format(host_status_obj*, const char16_t*, int64_t, char16_t*, int64_t,
                          int64_t*, va_list) {
      return 41;
    }
    static int32_t print(host_status_obj*, int64_t, const char16_t*, int64_t, va_list) { return -42; }
    static int32_t text(host_status_obj*, int64_t, char16_t*, int64_t, int64_t*, va_list) {
      return 43;
    }
    static int32_t raise(host_status_obj*, int64_t, int64_t, va_list) {
      return static_cast<int32_t>(0x803fe069u);
    }
  };
  // Only the four operations are filled in. Each answers another value, so a forwarder that called
  // the wrong one or replaced the result with its own would show.
  host_status_obj own{};
  own.format = &Own::format;
  own.print = &Own::print;
  own.text = &Own::text;
  own.raise = &Own::raise;
  EXPECT_EQ(zyt_status_format(&own, u"", 0, nullptr, 0, nullptr), 41);
  EXPECT_EQ(zyt_status_print(&own, 1, u"", 0), -42);
  EXPECT_EQ(zyt_status_text(&own, 1, nullptr, 0, nullptr), 43);
  EXPECT_EQ(zyt_status_raise(&own, 4, 1), static_cast<int32_t>(0x803fe069u));
}

TEST_F(StatusForward, NoStatusObjectIsReportedNotFollowed) {
  int64_t length = 5;
  EXPECT_EQ(zyt_status_format(nullptr, u"x", 1, nullptr, 0, &length), zyt_status_no_object);
  EXPECT_EQ(zyt_status_print(nullptr, 1, u"x", 1), zyt_status_no_object);
  EXPECT_EQ(zyt_status_text(nullptr, 1, nullptr, 0, &length), zyt_status_no_object);
  EXPECT_EQ(zyt_status_raise(nullptr, 4, 1), zyt_status_no_object);
  // The preset 5 survives, so the out parameter is left alone when there is no object to ask.
  EXPECT_EQ(length, 5);
  // A null object is not replaced by the host's own status object, whose recorder stays empty.
  EXPECT_TRUE(host.status().calls().empty());
}

// ---------------------------------------------------------------------------
// The host's UTF-16 format rules

TEST(HostWideFormat, FollowsTheWidePrintfRules) {
  struct Case {
    const char* name;
    std::u16string text;
    const char* want;
  };
  // This text has four UTF-16 units but five UTF-8 bytes. The wanted strings are split after \xa9
  // because a hex escape takes in all hex digits that follow, and "de" would be read as part of
  // it.
  const char16_t* wide = u"w\u00e9de";
  const char* narrow = "n\xc3\xa4rrow";  // UTF-8
  // Precision counts units before padding: %6.2s keeps two units of the wide text and adds four
  // blanks. Short lengths wrap, so 70000 prints as 70000 - 65536 = 4464 and 300 as 300 - 256 = 44.
  // A star width of -4 means left-aligned in 4. The last case passes length 2, which ends the
  // format before its %d.
  const Case cases[] = {
      {"%s is wide", wide_format(u"[%s]", 0, wide), "[w\xc3\xa9" "de]"},
      {"%ls and %ws are wide", wide_format(u"%ls %ws", 0, wide, wide), "w\xc3\xa9" "de w\xc3\xa9" "de"},
      {"%hs is narrow", wide_format(u"[%hs]", 0, narrow), "[n\xc3\xa4rrow]"},
      {"%S is narrow", wide_format(u"[%S]", 0, narrow), "[n\xc3\xa4rrow]"},
      {"width and precision", wide_format(u"[%6.2s|%-5hs|%.*s]", 0, wide, "ab", 3, u"abcdef"),
       "[    w\xc3\xa9|ab   |abc]"},
      {"precision stops before the end of an unterminated text",
       wide_format(u"[%.*s]", 0, 2, u"xy"), "[xy]"},
      {"null texts print nothing",
       wide_format(u"[%s|%hs]", 0, static_cast<char16_t*>(nullptr), static_cast<char*>(nullptr)),
       "[|]"},
      {"%c wide, %hc narrow", wide_format(u"%c%hc%3c", 0, int{u'\u00e9'}, int{'z'}, int{u'q'}),
       "\xc3\xa9z  q"},
      {"integers and lengths",
       wide_format(u"%d %i %u %x %X %o %5d|%-4d|%04d", 0, -1, 2, 3u, 255u, 255u, 8u, 42, 7, 9),
       "-1 2 3 ff FF 10    42|7   |0009"},
      {"64-bit lengths", wide_format(u"%lld %llu %I64d %zu %lx", 0, -5ll, ~0ull, 1ll << 40,
                                     std::size_t{17}, 0xdeadbeefcafeul),
       "-5 18446744073709551615 1099511627776 17 deadbeefcafe"},
      {"short lengths", wide_format(u"%hd %hhu", 0, 70000, 300), "4464 44"},
      {"star width", wide_format(u"[%*d|%*d]", 0, 4, 1, -4, 2), "[   1|2   ]"},
      {"floating point", wide_format(u"%.2f %e %g", 0, 3.14159, 1500.0, 0.5),
       "3.14 1.500000e+03 0.5"},
      {"percent", wide_format(u"100%% sure", 0), "100% sure"},
      {"%n is not a conversion", wide_format(u"a%nb", 0), "a%nb"},
      {"unfinished conversion", wide_format(u"x%", 0), "x%"},
      {"length limits the format", wide_format(u"ab%dcd", 2, 5), "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_to_utf8(c.text), c.want) << c.name;
}

TEST(HostWideFormat, Utf16AndUtf8RoundTrip) {
  // The last text holds a character outside the basic plane, which takes two UTF-16 units and four
  // UTF-8 bytes, so both directions must treat the pair as one.
  const std::u16string texts[] = {u"", u"plain", u"\u00e9\u4e2d", u"\U0001F600 smile"};
  for (const std::u16string& text : texts)
    EXPECT_EQ(qel::platform::utf8_to_utf16(utf16_to_utf8(text)), text);
  // An unpaired surrogate and a broken sequence become U+FFFD.
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t{0xD800})), "\xef\xbf\xbd");
  // The lead byte has no continuation byte after it; it becomes one replacement character and the
  // "a" before it is kept.
  EXPECT_EQ(qel::platform::utf8_to_utf16("a\xc3"), u"a\uFFFD");
  EXPECT_EQ(qel::platform::utf8_to_utf16("\xc0\xaf"), u"\uFFFD");  // overlong
}

}  // namespace
