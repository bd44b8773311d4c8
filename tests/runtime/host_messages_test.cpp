// The module's message helpers over the host's message services: the table
// remapping, error and note lines with their insertion values, a message the
// catalog lacks (nothing written, the kind back at 0), formatting into a
// caller's buffer within its capacity, the blank-filled message buffer and two
// threads emitting at the same time. The host's catalog is replaced by a small
// one whose texts the expected lines are written from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/text/message_catalog.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace {

using qel::platform::AssembledHost;
using qel::platform::MessageCatalog;

// Message 1186 stands in the four tables 874 to 877 with a different text in each, so the text
// found shows which table was read. %*s takes two arguments, a length and a pointer. The %1z in
// front of message 598 7 gives the line the class ERROR when no kind has been set. The opening #
// line is not a message, which leaves the 13 that SetUp expects.
constexpr const char* kCatalog = R"(# messages for these tests
667 54 Item %*s missing (%*s).
667 57 Id %i of %*s unresolved (%*s).
667 61 Item %*s not added (%*s): %g.
667 '4' Out of memory.
667 'q' No list in %s.
874 1186 Errors
875 1186 Error records
876 1186 Error summary
877 1186 Errors by run
874 20 Value %i for %*s.
875 20 Record %i for %*s.
877 20 Run %i for %*s.
598 7 %1zClass from the text: %s.
)";

class HostMessages : public testing::Test {
 protected:
  void SetUp() override {
    qel::platform::install_message_services(host);
    mcn_store_module_state(host.object(), nullptr);
    ASSERT_EQ(catalog().load_text(kCatalog, "test catalog"), 13u);
    // Whatever installing and loading may have logged is dropped, since the tests compare the
    // whole log.
    host.log().clear();
  }
  // The module state outlives the test and would keep pointing to a host that is destroyed with
  // the fixture.
  void TearDown() override { mcn_store_module_state(nullptr, nullptr); }

  MessageCatalog& catalog() { return host.part<MessageCatalog>(); }
  std::vector<std::string> lines() { return host.log().lines(); }

  AssembledHost host;
};

// ---- remapping ------------------------------------------------------------

struct RemapCase {
  std::optional<int32_t> selector;  // none: a null selector
  int32_t table;
  int32_t expected;
};

// Only table 874 is remapped here, and only by the selectors 21, 41 and 61, to 875, 876 and 877.
// Null and values such as 0, 2, -21 and 62 leave it at 874, and the tables 598, 667, 873, 875 and
// 876 stay as they are under the selectors tried.
TEST_F(HostMessages, TableRemapping) {
  const RemapCase cases[] = {
      {std::nullopt, 874, 874}, {1, 874, 874},  {21, 874, 875}, {41, 874, 876},
      {61, 874, 877},           {2, 874, 874},  {0, 874, 874},  {-21, 874, 874},
      {62, 874, 874},           {61, 667, 667}, {21, 667, 667}, {std::nullopt, 667, 667},
      {21, 875, 875},           {61, 876, 876}, {41, 598, 598}, {21, 873, 873},
  };
  for (const RemapCase& c : cases) {
    const int32_t value = c.selector.value_or(0);
    const int32_t* selector = c.selector ? &value : nullptr;
    SCOPED_TRACE(testing::Message() << "selector " << (c.selector ? std::to_string(value) : "null")
                                    << ", table " << c.table);
    EXPECT_EQ(msg_table_for_kind(selector, c.table), c.expected);
    // The look-up goes to the remapped table.
    if (c.table == 874) {
      const char* text = nullptr;
      int32_t length = -1;
      ASSERT_EQ(msg_lookup(selector, c.table, 1186, &text, &length), 0);
      const std::string* want = catalog().find(c.expected, 1186);
      ASSERT_NE(want, nullptr);
      EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), *want);
    }
  }
}

TEST_F(HostMessages, LookupGivesTextAndLength) {
  const char* text = nullptr;
  int32_t length = -1;
  ASSERT_EQ(msg_lookup(nullptr, 667, '4', &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), "Out of memory.");
  EXPECT_EQ(msg_lookup(nullptr, 667, 52, &text, &length), 0) << "'4' is the number 52";

  // text and length still hold the result of the successful look-up above, so null and 0 show that
  // a failure clears both.
  EXPECT_NE(msg_lookup(nullptr, 667, 9999, &text, &length), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);
  // 876 has no message 20: the remapped look-up fails although 874 has it.
  const int32_t selector = 41;
  EXPECT_NE(msg_lookup(&selector, 874, 20, &text, &length), 0);
  // Without the selector the same message is found, so the failure above shows that there is no
  // falling back from 876 to 874.
  EXPECT_EQ(msg_lookup(nullptr, 874, 20, &text, &length), 0);
}

// ---- lines written ----------------------------------------------------------

struct LineCase {
  const char* name;
  std::function<int32_t()> call;
  std::vector<std::string> expected;  // the log afterwards
  bool succeeds = true;
};

TEST_F(HostMessages, LinesWithTheirInsertionValues) {
  static const int32_t sel21 = 21, sel41 = 41, sel61 = 61;
  // For %*s the length decides and no terminator is needed: 5 with "ALPHAxyz" gives ALPHA, and 0
  // with a null pointer gives an empty place. A %s takes a single terminated string.
  const LineCase cases[] = {
      {"error with counted texts (only the length is read)",
       [] { return msg_put(nullptr, 667, 54, 5, "ALPHAxyz", 4, "GETXyz"); },
       {"ERROR: Item ALPHA missing (GETX)."}},
      {"note with a list id and an empty place",
       [] { return msg_put_note(nullptr, 667, 57, 4711, 3, "SUBxx", 0, nullptr); },
       {"NOTE: Id 4711 of SUB unresolved ()."}},
      {"error with a double",
       [] { return msg_put(nullptr, 667, 61, 1, "N", 1, "L", 2.5); },
       {"ERROR: Item N not added (L): 2.5."}},
      {"sub-code 4", [] { return msg_put(nullptr, 667, '4'); }, {"ERROR: Out of memory."}},
      {"sub-code q with the routine",
       [] { return msg_put(nullptr, 667, 'q', "get_env_info"); },
       {"ERROR: No list in get_env_info."}},
      {"plain line", [] { return msg_put_plain(nullptr, 667, '4'); }, {"Out of memory."}},
      {"selector 21 reads table 875",
       [] { return msg_put(&sel21, 874, 20, 7, 2, "abc"); },
       {"ERROR: Record 7 for ab."}},
      {"selector 61 reads table 877",
       [] { return msg_put_note(&sel61, 874, 20, -3, 1, "z"); },
       {"NOTE: Run -3 for z."}},
      {"selector 41 reads table 876, which lacks it",
       [] { return msg_put(&sel41, 874, 20, 7, 2, "ab"); },
       {},
       false},
      {"a plain line keeps the class of its text",
       [] { return msg_put_plain(nullptr, 598, 7, "x"); },
       {"ERROR: Class from the text: x."}},
      {"the kind outranks the class of the text",
       [] { return msg_put_note(nullptr, 598, 7, "x"); },
       {"NOTE: Class from the text: x."}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    host.log().clear();
    const int32_t status = c.call();
    if (c.succeeds)
      EXPECT_EQ(status, 0);
    else
      EXPECT_NE(status, 0);
    EXPECT_EQ(lines(), c.expected);
  }
}

// A failed look-up writes nothing and leaves the message kind at 0: the next
// plain catalog line is not classed as an error or a note.
TEST_F(HostMessages, MissingMessageWritesNothingAndResetsTheKind) {
  struct Put {
    const char* name;
    int32_t (*put)(const int32_t*, int32_t, int32_t, ...);
  };
  const Put puts[] = {{"msg_put", &msg_put}, {"msg_put_note", &msg_put_note}};
  for (const Put& p : puts) {
    SCOPED_TRACE(p.name);
    host.log().clear();
    // The status is taken from the host service itself, so the check below requires the helpers to
    // hand it on unchanged rather than replace it by some other nonzero value.
    const int32_t expected_status = host_kernel_msg_lookup(667, 9999, nullptr, nullptr);
    ASSERT_NE(expected_status, 0);
    EXPECT_EQ(p.put(nullptr, 667, 9999, 1, "A", 0, nullptr), expected_status);
    EXPECT_TRUE(lines().empty());

    // Message 54 has no class of its own, so a kind left over from the failed call would appear
    // here as ERROR: or NOTE: in front of the text.
    EXPECT_EQ(msg_put_plain(nullptr, 667, 54, 1, "B", 0, nullptr), 0);
    EXPECT_EQ(msg_put_plain(nullptr, 598, 7, "y"), 0);  // a text with its own class
    const std::vector<std::string> expected = {"Item B missing ().",
                                               "ERROR: Class from the text: y."};
    EXPECT_EQ(lines(), expected);
  }
}

TEST_F(HostMessages, OtherHelpersOnAMissingMessage) {
  EXPECT_NE(msg_put_plain(nullptr, 667, 9999), 0);
  EXPECT_NE(msg_put_buffer(nullptr, 667, 9999), 0);
  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // msg_format returns the number of characters written, not a status, so here 0 stands for the
  // failure while the two helpers above report a nonzero status.
  EXPECT_EQ(msg_format(nullptr, buffer, sizeof buffer, 667, 9999), 0);
  EXPECT_EQ(std::string(buffer, sizeof buffer), "########");
  host_util_log_flush();  // nothing was left pending
  EXPECT_TRUE(lines().empty());
}

// ---- formatting into a buffer -------------------------------------------------

TEST_F(HostMessages, FormatNeverPassesTheCapacity) {
  const std::string full = "Item NAME missing (WHERE).";
  // full has 26 characters, so 25, 26 and 27 lie around an exact fit: 25 loses the final period,
  // and 27 leaves the last byte untouched. With 10 the text is cut to "Item NAME " including the
  // blank.
  const int32_t capacities[] = {-3, 0, 1, 10, 25, 26, 27, 40};
  constexpr std::size_t guard = 8;
  for (int32_t capacity : capacities) {
    SCOPED_TRACE(testing::Message() << "capacity " << capacity);
    // A negative capacity counts as 0; cast directly, -3 would become a huge size.
    const std::size_t room = capacity > 0 ? static_cast<std::size_t>(capacity) : 0;
    // The 8 extra bytes lie past the capacity told to msg_format, so a short overrun shows as a
    // changed '#' while still inside the vector.
    std::vector<char> buffer(room + guard, '#');
    const int32_t n = msg_format(nullptr, buffer.data(), capacity, 667, 54, 4, "NAME", 5, "WHERE");
    const std::size_t expected = std::min(full.size(), room);
    ASSERT_EQ(n, static_cast<int32_t>(expected));
    EXPECT_EQ(std::string(buffer.data(), expected), full.substr(0, expected));
    for (std::size_t i = expected; i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], '#') << "byte " << i << " written (no terminator, no guard)";
  }
  EXPECT_EQ(msg_format(nullptr, nullptr, 10, 667, 54, 4, "NAME", 5, "WHERE"), 0);
  EXPECT_TRUE(lines().empty()) << "formatting writes nothing to the log";
}

TEST_F(HostMessages, FormatUsesTheRemappedTable) {
  const int32_t selector = 61;
  char buffer[32];
  const int32_t n = msg_format(&selector, buffer, sizeof buffer, 874, 1186);
  // No terminator is written, so the string is built from the returned length.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), *catalog().find(877, 1186));
}

// ---- the message buffer -------------------------------------------------------

TEST_F(HostMessages, PutBufferFillsTheRestWithBlanks) {
  host_msg_buffer* record = nullptr;
  ASSERT_EQ(host_util_msg_buffer(nullptr, &record), 0);
  ASSERT_NE(record, nullptr);
  // The text is 19 characters longer than the name, so the messages have 19, 22, 1019 and 3019
  // characters, and the record must hold each of them uncut.
  const std::size_t name_lengths[] = {0, 3, 1000, 3000};
  for (std::size_t name_length : name_lengths) {
    SCOPED_TRACE(testing::Message() << "name of " << name_length);
    std::memset(record->text, 'x', static_cast<std::size_t>(record->capacity));
    const std::string name(name_length, 'N');
    ASSERT_EQ(msg_put_buffer(nullptr, 667, 54, static_cast<int>(name.size()), name.data(), 2, "LO"),
              0);
    host_msg_buffer* again = nullptr;
    ASSERT_EQ(host_util_msg_buffer(nullptr, &again), 0);
    EXPECT_EQ(again, record) << "the record stays where it is";
    const std::string text = "Item " + name + " missing (LO).";
    ASSERT_EQ(record->length, static_cast<int32_t>(text.size()));
    // Must hold before the subtraction below, which is unsigned and would wrap to a huge length.
    ASSERT_GE(record->capacity, record->length);
    EXPECT_EQ(std::string(record->text, text.size()), text);
    const std::string rest(record->text + text.size(),
                           static_cast<std::size_t>(record->capacity) - text.size());
    EXPECT_EQ(rest.find_first_not_of(' '), std::string::npos) << "the rest is blanks";
    EXPECT_TRUE(lines().empty()) << "nothing is emitted";

    // The pending message is emitted by the next flush, as it stands.
    host_util_log_flush();
    EXPECT_EQ(lines(), std::vector<std::string>{text});
    host.log().clear();
  }
}

TEST_F(HostMessages, PutBufferOfAMissingMessageLeavesTheBuffer) {
  host_msg_buffer* record = nullptr;
  ASSERT_EQ(host_util_msg_buffer(nullptr, &record), 0);
  // A good message first gives the record a known length of 14. The text is then overwritten with
  // x, so the failed call has to leave both the length and the bytes alone.
  ASSERT_EQ(msg_put_buffer(nullptr, 667, '4'), 0);
  std::memset(record->text, 'x', static_cast<std::size_t>(record->capacity));
  EXPECT_NE(msg_put_buffer(nullptr, 667, 9999), 0);
  EXPECT_EQ(record->length, static_cast<int32_t>(std::strlen("Out of memory.")));
  for (int32_t i = 0; i < record->capacity; ++i) ASSERT_EQ(record->text[i], 'x') << i;
}

// ---- threads ------------------------------------------------------------------

TEST_F(HostMessages, TwoThreadsDoNotMixTheirLines) {
  constexpr int count = 400;
  std::latch start(2);
  auto run = [&](bool errors, const char* who) {
    // Each thread waits here until the other has arrived, so neither loop can be over before the
    // other thread is running.
    start.arrive_and_wait();
    for (int i = 0; i < count; ++i) {
      const int32_t status = errors ? msg_put(nullptr, 667, 57, i, 2, who, 0, nullptr)
                                    : msg_put_note(nullptr, 667, 57, i, 2, who, 0, nullptr);
      // A failed ASSERT leaves only this thread's function, not the test; the size checks after
      // the joins catch the lines then missing.
      ASSERT_EQ(status, 0);
    }
  };
  std::thread a(run, true, "T0");
  std::thread b(run, false, "T1");
  a.join();
  b.join();

  std::vector<std::string> from_a, from_b;
  for (const std::string& line : lines()) {
    // Lines without T0 go to the second list, so a garbled line is not dropped but upsets a size
    // or a text comparison.
    if (line.find(" of T0 ") != std::string::npos)
      from_a.push_back(line);
    else
      from_b.push_back(line);
  }
  ASSERT_EQ(from_a.size(), static_cast<std::size_t>(count));
  ASSERT_EQ(from_b.size(), static_cast<std::size_t>(count));
  // Each thread's lines must come in the order it wrote them, ids 0 to 399, and with its own
  // prefix; how the two threads interleave is left open. A kind shared between the threads could
  // let NOTE: turn up on a T0 line.
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(from_a[i], "ERROR: Id " + std::to_string(i) + " of T0 unresolved ().");
    ASSERT_EQ(from_b[i], "NOTE: Id " + std::to_string(i) + " of T1 unresolved ().");
  }
}

}  // namespace
