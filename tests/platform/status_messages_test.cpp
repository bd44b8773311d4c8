// The status messages of the risk API appendage's codes: each code has its
// status text (host_statuses.def), its message in table 0 of the catalog with
// as many insertion directives as the journal reads values for it, and
// formats with those values. Also host message 667/3334 with its values and
// the catalog's hexadecimal message numbers.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "abi/host_journal.h"
#include "abi/host_statuses.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/host_status.h"
#include "platform/host/log/journals.h"
#include "platform/host/text/format.h"
#include "platform/host/text/message_catalog.h"
#include "src/runtime/zyt_forward.h"

namespace {

using qel::platform::AssembledHost;
using qel::platform::CatalogMessage;
using qel::platform::CatalogProblem;
using qel::platform::MessageCatalog;

// The insertion directives of a message, as shape letters: "%i"/"%d" 'i',
// "%s" 's', "%*s" 'c'.
std::string directives(const std::string& text) {
  std::string shape;
  // Stopping one short of the end means a lone "%" in last place has no following character to
  // look up, so rest is never empty and rest[0] is valid.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    const std::string_view rest = std::string_view(text).substr(i + 1);
    // Stepping over the second "%" keeps "100%% done" from being taken for a directive that starts
    // at that second sign. An unknown letter after "%" adds nothing to the shape.
    if (rest.starts_with("%"))
      ++i;
    else if (rest.starts_with("*s"))
      shape += 'c', i += 2;
    else if (rest[0] == 's')
      shape += 's', ++i;
    else if (rest[0] == 'i' || rest[0] == 'd')
      shape += 'i', ++i;
  }
  return shape;
}

// The values after code go to the journal as a va_list, so their number, order and types must be
// those it reads for that code; the compiler can't check this.
std::string text_of(host_journal* j, uint32_t code, ...) {
  va_list args;
  va_start(args, code);
  char16_t buffer[256];
  int64_t length = 0;
  const int32_t rc = j->text(j, code, buffer, 256, &length, args);
  va_end(args);
  EXPECT_EQ(rc, 0);
  // The string is cut by the length the journal reports, in char16_t units, not by a terminator. A
  // nonzero rc is recorded but doesn't stop the test, which is why length starts at 0.
  return qel::platform::utf16_to_utf8(std::u16string(buffer, static_cast<std::size_t>(length)));
}

// The codes take different value lists, and a variadic call must have its argument types fixed
// where it is written. So each case carries a callable that makes the call, not a list of values.
struct CodeCase {
  uint32_t code;
  std::function<std::string(host_journal*, uint32_t)> format;
  std::string text;
};

auto none() {
  return [](host_journal* j, uint32_t c) { return text_of(j, c); };
}
auto one(const char* s) {
  // Only the pointer is captured, so s must outlive the table entry; the string literals passed in
  // kCodes do.
  return [s](host_journal* j, uint32_t c) { return text_of(j, c, s); };
}
// For "%*s" the count goes before the text. With 2 and "IT!" the expected output is "IT": the
// extra character shows that the count, not the terminator, ends the text.
auto counted(int n, const char* s) {
  return [n, s](host_journal* j, uint32_t c) { return text_of(j, c, n, s); };
}

const CodeCase kCodes[] = {
    {0x803fc002u, none(), "Out of memory."},
    {0x823fc001u, [](host_journal* j, uint32_t c) { return text_of(j, c, 2, "deleteCptyData"); },
     "Argument 2 of deleteCptyData is missing or invalid."},
    {0x823fc002u,
     [](host_journal* j, uint32_t c) { return text_of(j, c, "Mitigation", "Environment Save"); },
     "Mitigation: Environment Save failed."},
    {0x823fc003u, one("CP"), "Counterparty type CP was not found."},
    {0x823fc004u, one("CP"), "Counterparty type CP is inherited and was not deleted."},
    {0x823fc005u, one("CP"), "Counterparty type CP could not be deleted."},
    {0x823fc006u, one("CP"), "Counterparty type CP could not be created or stored."},
    {0x823fc007u, one("V"), "Counterparty variable V is not defined."},
    {0x823fc008u, one("DS"), "Counterparty data source or type DS was not found."},
    {0x823fc00au, one("DS"), "Counterparty data source DS could not be deleted."},
    {0x823fc00cu, one("DS"), "Counterparty data source DS could not be created."},
    {0x823fc00du, one("MT"), "Mitigation type MT was not found."},
    {0x823fc00eu, one("MT"), "Mitigation type MT is inherited and was not deleted."},
    {0x823fc00fu, one("MT"), "Mitigation type MT could not be deleted."},
    {0x823fc010u, one("MT"), "Mitigation type MT could not be created or stored."},
    {0x823fc011u, one("V"), "Mitigation variable V is not defined."},
    {0x823fc012u, one("DS"), "Mitigation data source or type DS was not found."},
    {0x823fc014u, one("DS"), "Mitigation data source DS could not be deleted."},
    {0x823fc016u, one("DS"), "Mitigation data source DS could not be created."},
    {0x823fc017u, one("DS"), "A variable entry of data source DS is invalid."},
    {0x823fc019u, one("V"), "Variable V may not be mapped in a data source."},
    {0x823fc01au, counted(2, "IT!"), "Instrument type IT was not found."},
    {0x823fc01bu, counted(2, "IT!"), "Instrument type IT is inherited and was not deleted."},
    {0x823fc01cu, counted(2, "IT!"), "Instrument type IT could not be created or completed."},
    {0x823fc01du, [](host_journal* j, uint32_t c) { return text_of(j, c, 3, "RATE", 2, "ITX"); },
     "The default value of RAT was refused for instrument type IT."},
    {0x823fc01eu, counted(2, "IT!"), "Instrument type IT failed validation."},
    {0x823fc01fu, counted(2, "IT!"), "Instrument type IT could not be stored."},
};

TEST(StatusMessages, EachCodeHasItsTextAndAMessageTakingItsValues) {
  AssembledHost host;
  // The service table holds untyped words, so the entry has to be cast to its function type before
  // it can be called.
  auto create = reinterpret_cast<host_journal_create_fn>(
      host.object()->host_sys->words[host_sys_journal_create]);
  host_journal* j = create(host.object()->host_sys, nullptr, nullptr, "journal");
  ASSERT_NE(j, nullptr);
  MessageCatalog& catalog = host.part<MessageCatalog>();
  for (const CodeCase& c : kCodes) {
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    // Status rows and catalog messages are looked up by signed number, so codes with the top bit
    // set become negative: 0x803fc002 is looked up as -2143305726.
    const int32_t code = static_cast<int32_t>(c.code);
    const qel::host_status_row* row = qel::host_status_find(code);
    ASSERT_NE(row, nullptr) << "a row of host_statuses.def";
    const std::string* message = catalog.find(qel::platform::host_msg_table_status, code);
    ASSERT_NE(message, nullptr) << "a message of table 0";
    const char* shape = qel::platform::journal_insertion_shape(c.code);
    ASSERT_NE(shape, nullptr);
    // Comparing letters checks order and kind as well as count. A message with "%s" where the
    // journal reads a number would fail here even if the number of directives agreed.
    EXPECT_EQ(directives(*message), shape) << *message;
    EXPECT_EQ(c.format(j, c.code), c.text);
  }
  // The journal was created from this host's service table, so it is closed while the local host
  // still exists.
  j->close(j);
}

TEST(StatusMessages, ACatalogWithoutTheMessageGivesTheStatusTextAndTheValues) {
  AssembledHost host;
  // Once this text is loaded, the catalog has no table 0 message for the codes below, which forces
  // the fallback. The host is local, so other tests keep their own catalog.
  host.part<MessageCatalog>().load_text("667 15 Something else.\n", "test");
  auto create = reinterpret_cast<host_journal_create_fn>(
      host.object()->host_sys->words[host_sys_journal_create]);
  host_journal* j = create(host.object()->host_sys, nullptr, nullptr, "journal");
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(text_of(j, 0x823fc001u, 2, "getCptyDataCount"),
            "An argument of the risk API operation is invalid. (2, getCptyDataCount)");
  // The count 4 limits the text but isn't listed as a value itself. With no values at all, as in
  // the next check, the parentheses go too.
  EXPECT_EQ(text_of(j, 0x823fc01au, 4, "BOND"), "The instrument type was not found. (BOND)");
  EXPECT_EQ(text_of(j, 0x803fc002u), "Out of memory.");
  j->close(j);
}

TEST(StatusMessages, AMessageWithMoreDirectivesThanValuesPrintsNothingForThem) {
  AssembledHost host;
  host.part<MessageCatalog>().load_text("0 0x823fc003 %s %s %*s %i 100%% done.\n", "test");
  auto create = reinterpret_cast<host_journal_create_fn>(
      host.object()->host_sys->words[host_sys_journal_create]);
  host_journal* j = create(host.object()->host_sys, nullptr, nullptr, "journal");
  ASSERT_NE(j, nullptr);
  // One value is passed for four directives. The last three print as empty, but the four literal
  // spaces between "CP" and "100" stay, and "%%" still becomes one "%".
  EXPECT_EQ(text_of(j, 0x823fc003u, "CP"), "CP    100% done.");
  j->close(j);
}

std::string format(const char* text, ...) {
  va_list args;
  va_start(args, text);
  qel::platform::FormattedText f = qel::platform::host_vformat(text, args);
  va_end(args);
  return f.text;
}

TEST(StatusMessages, HostMessage3334NamesWhatCouldNotBeMade) {
  AssembledHost host;
  const std::string* text = host.part<MessageCatalog>().find(667, 3334);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(format(text->c_str(), 8, "Risk control structure"),
            "There is not enough memory (request 8) to create the Risk control structure.");
}

struct HexCase {
  const char* line;
  bool read;
  // Compared only when read is true; the refused lines carry 0 as filler.
  int32_t number;
};

TEST(StatusMessages, TheCatalogReadsHexadecimalMessageNumbers) {
  // Eight hex digits fill the 32-bit number, so nine are refused, as is a prefix with no digit
  // after it. "0x12g" is refused whole instead of being read as 0x12.
  const HexCase cases[] = {
      {"0 0x823fc001 A.", true, static_cast<int32_t>(0x823fc001u)},
      {"0 0X803FC002 B.", true, static_cast<int32_t>(0x803fc002u)},
      {"0 0x7 C.", true, 7},
      {"0 0x D.", false, 0},
      {"0 0x123456789 E.", false, 0},
      {"0 0xg F.", false, 0},
      {"0 0x12g G.", false, 0},
  };
  for (const HexCase& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<CatalogProblem> problems;
    const std::vector<CatalogMessage> messages =
        qel::platform::parse_message_catalog(c.line, &problems);
    if (c.read) {
      // This must be fatal, because the next checks index messages[0].
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].table, 0);
      EXPECT_EQ(messages[0].number, c.number);
      EXPECT_TRUE(problems.empty());
    } else {
      EXPECT_TRUE(messages.empty());
      // A refused line has to be reported exactly once, not dropped silently.
      EXPECT_EQ(problems.size(), 1u);
    }
  }
}

}  // namespace
