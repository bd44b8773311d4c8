// Host journals as module code uses them: raising status codes with their
// insertion values (through zyt_status_raise, as on the status object), asking
// whether entries are held, emptying, rendering each entry as one UTF-16 text
// through a "nevo" text sink, and the text of a code into a small buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "abi/host_journal.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/host_status.h"
#include "platform/host/log/journals.h"
#include "src/runtime/zyt_forward.h"

namespace {

using qel::platform::AssembledHost;
using qel::platform::Host;
using qel::platform::utf16_to_utf8;

// Creates the journal through the host's function table, as module code does, not through the
// HostJournals class. The caller must close it with j->close(j). The name shows up in the host log
// in front of each entry.
host_journal* new_journal(Host& host, const char* name = "journal") {
  // The table holds plain words, so the entry is cast to its function type before the call.
  auto create = reinterpret_cast<host_journal_create_fn>(
      host.object()->host_sys->words[host_sys_journal_create]);
  const uint32_t params[4] = {0, 0x10000, 0, 0};
  return create(host.object()->host_sys, params, nullptr, name);
}

// The same address under another type: nothing is converted or copied, and closing the journal
// ends the status object too.
host_status_obj* as_status(host_journal* j) { return reinterpret_cast<host_status_obj*>(j); }

// A sink that keeps every text it is given, and can refuse the n-th.
struct RecordingSink {
  // Value-initialised, so each member the constructor does not set stays zero or null.
  host_text_sink sink{};
  std::vector<std::string> texts;
  int begins = 0;
  int ends = 0;
  // The default is never reached, so a sink accepts everything unless a test sets this.
  std::size_t refuse_at = SIZE_MAX;  // 0-based text that answers 7

  // The callbacks are plain function pointers and cannot capture anything, so each finds its
  // recorder through the cookie.
  RecordingSink() {
    sink.tag = host_text_sink_tag;
    sink.begin = [](host_text_sink* s) -> int32_t {
      ++self(s)->begins;
      return 0;
    };
    sink.end = [](host_text_sink* s) -> int32_t {
      ++self(s)->ends;
      return 0;
    };
    sink.write_utf16 = [](host_text_sink* s, const char16_t* text, int64_t n) -> int32_t {
      RecordingSink* r = self(s);
      // The number of texts kept so far is the index of the one arriving. With refuse_at 1 the
      // first text is kept, and the second is answered with 7 and not recorded.
      if (r->texts.size() == r->refuse_at) return 7;
      // The text is taken by its length and does not need a terminating zero.
      r->texts.push_back(utf16_to_utf8(std::u16string_view(text, static_cast<std::size_t>(n))));
      return 0;
    };
    // The cookie points at this very object. A copy would go on recording into the original, so a
    // RecordingSink is used where it was made and handed on by address.
    sink.cookie = this;
  }
  static RecordingSink* self(host_text_sink* s) { return static_cast<RecordingSink*>(s->cookie); }
};

// Returns 0 when the rendering went through, otherwise the refusal code or the answer of the
// callback that failed.
int32_t render(host_journal* j, host_text_sink* sink) {
  return j->render(j, host_journal_render_utf16, 0, sink, 0, 0, 0, 0, 0);
}

struct RaiseCase {
  const char* name;
  // A function instead of stored values, because the insertion values vary in number and type from
  // code to code.
  std::function<void(host_status_obj*)> raise;
  std::string text;
};

TEST(HostJournal, EachRaisedCodeRendersWithItsInsertionValues) {
  // The number after the status object is the level: 4 prints ERROR, 3 WARNING and 2 NOTE. Which
  // values are read depends on the code. Some take a plain text, others a length and then a text,
  // so 4 with "BONDS AND MORE" gives "BOND" and -1 takes the whole text. Passing a text alone
  // where a length is expected would misread the arguments.
  const RaiseCase cases[] = {
      {"an int and a text",
       [](host_status_obj* s) { zyt_status_raise(s, 4, 0x823fc001, 2, "getInstrumentTypeCount"); },
       "ERROR (0x823FC001): Argument 2 of getInstrumentTypeCount is missing or invalid."},
      {"two texts",
       [](host_status_obj* s) {
         zyt_status_raise(s, 4, 0x823fc002, "Counterparty", "Environment Save");
       },
       "ERROR (0x823FC002): Counterparty: Environment Save failed."},
      {"a name at warning level",
       [](host_status_obj* s) { zyt_status_raise(s, 3, 0x823fc007, "RATING"); },
       "WARNING (0x823FC007): Counterparty variable RATING is not defined."},
      {"a counted name is cut to its length",
       [](host_status_obj* s) { zyt_status_raise(s, 4, 0x823fc01a, 4, "BONDS AND MORE"); },
       "ERROR (0x823FC01A): Instrument type BOND was not found."},
      {"a negative length measures the text",
       [](host_status_obj* s) { zyt_status_raise(s, 4, 0x823fc01e, -1, "SWAP"); },
       "ERROR (0x823FC01E): Instrument type SWAP failed validation."},
      {"two counted texts",
       [](host_status_obj* s) { zyt_status_raise(s, 4, 0x823fc01d, 4, "RATEX", 4, "BOND"); },
       "ERROR (0x823FC01D): The default value of RATE was refused for instrument type BOND."},
      {"a null name prints nothing",
       [](host_status_obj* s) {
         zyt_status_raise(s, 4, 0x823fc00d, static_cast<const char*>(nullptr));
       },
       "ERROR (0x823FC00D): Mitigation type  was not found."},
      {"a code without a shape reads no value",
       [](host_status_obj* s) { zyt_status_raise(s, 2, 0x12345678, "ignored"); },
       "NOTE (0x12345678): Status 0x12345678."},
  };
  for (const RaiseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host and journal for each row, so that exactly one text can be expected.
    AssembledHost host;
    host_journal* j = new_journal(host);
    ASSERT_NE(j, nullptr);
    c.raise(as_status(j));
    RecordingSink sink;
    EXPECT_EQ(render(j, &sink.sink), 0);
    EXPECT_EQ(sink.texts, std::vector<std::string>{c.text});
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.ends, 1);
    // Closed while its host still exists; the host goes at the end of this round.
    j->close(j);
  }
}

// Gives each test a host with one open journal. After the test it closes the journal and checks
// that the host counts none as live, so a journal left open fails the test that left it.
class Journal : public testing::Test {
 protected:
  void SetUp() override {
    j = new_journal(host);
    ASSERT_NE(j, nullptr);
  }
  void TearDown() override {
    // Null when SetUp could not create the journal; TearDown runs all the same.
    if (j != nullptr) j->close(j);
    EXPECT_EQ(host.part<qel::platform::HostJournals>().live(), 0u);
  }
  AssembledHost host;
  host_journal* j = nullptr;
};

TEST_F(Journal, TwoEntriesGiveTwoTextsInOrderAndRenderingKeepsThem) {
  zyt_status_raise(as_status(j), 4, 0x823fc003, "CP1");
  zyt_status_raise(as_status(j), 3, 0x823fc012, "MIT2");
  RecordingSink sink;
  ASSERT_EQ(render(j, &sink.sink), 0);
  EXPECT_EQ(sink.texts, (std::vector<std::string>{
                            "ERROR (0x823FC003): Counterparty type CP1 was not found.",
                            "WARNING (0x823FC012): Mitigation data source or type MIT2 was "
                            "not found.",
                        }));
  // Raising also writes to the host log at once, before anything is rendered. The line carries the
  // journal's name, the level in lower case and the code.
  EXPECT_TRUE(host.log().contains(
      "journal journal (error, 0x823FC003): Counterparty type CP1 was not found."));
  EXPECT_TRUE(host.log().contains("journal journal (warning, 0x823FC012): Mitigation data"));
  // Rendering does not empty the journal; emptying does.
  EXPECT_EQ(j->has_entries(j) & 0xFF, 1);
  // Removes the entries but leaves the journal open, and a later rendering succeeds with no texts.
  j->empty(j);
  EXPECT_EQ(j->has_entries(j) & 0xFF, 0);
  RecordingSink again;
  EXPECT_EQ(render(j, &again.sink), 0);
  EXPECT_TRUE(again.texts.empty());
}

TEST_F(Journal, HasEntriesFollowsRaiseEmptyAndHostWrites) {
  // Only the low byte of the answer is looked at, so the test does not depend on the bits above
  // it.
  EXPECT_EQ(j->has_entries(j) & 0xFF, 0);
  zyt_status_raise(as_status(j), 4, 0x823fc010, "MT");
  EXPECT_NE(j->has_entries(j) & 0xFF, 0);
  j->empty(j);
  EXPECT_EQ(j->has_entries(j) & 0xFF, 0);
  // An entry written by the host has a level and a text but no status code, so it renders without
  // the code in brackets.
  host.part<qel::platform::HostJournals>().write(j, host_journal_error, "parse error");
  EXPECT_NE(j->has_entries(j) & 0xFF, 0);
  RecordingSink sink;
  ASSERT_EQ(render(j, &sink.sink), 0);
  EXPECT_EQ(sink.texts, std::vector<std::string>{"ERROR: parse error"});
}

TEST_F(Journal, AnEmptyJournalRendersNothing) {
  RecordingSink sink;
  EXPECT_EQ(render(j, &sink.sink), 0);
  EXPECT_TRUE(sink.texts.empty());
  EXPECT_EQ(render(j, nullptr), 0) << "no sink: nothing to do";
}

TEST_F(Journal, ASinkWithoutItsTagOrCallbackIsRefused) {
  // One entry is present, so there is something to render and a refusal cannot be mistaken for an
  // empty journal.
  zyt_status_raise(as_status(j), 4, 0x823fc003, "CP1");
  struct Case {
    const char* name;
    // Changes one member of a sink that is otherwise complete, so each row fails for a single
    // reason.
    std::function<void(host_text_sink&)> spoil;
  };
  const Case cases[] = {
      {"no tag", [](host_text_sink& s) { s.tag = 0; }},
      {"the tag's bytes reversed", [](host_text_sink& s) { s.tag = 0x6e65766f; }},
      {"no write-UTF-16 callback", [](host_text_sink& s) { s.write_utf16 = nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    c.spoil(sink.sink);
    // The sink is checked before begin is called, so a refused one sees no callback at all. A null
    // sink is not refused but answered with 0.
    EXPECT_EQ(render(j, &sink.sink), host_journal_render_refused);
    EXPECT_TRUE(sink.texts.empty());
    EXPECT_EQ(sink.begins, 0);
  }
}

TEST_F(Journal, ACallbackFailureEndsTheRenderingWithItsAnswer) {
  zyt_status_raise(as_status(j), 4, 0x823fc003, "A");
  zyt_status_raise(as_status(j), 4, 0x823fc003, "B");
  zyt_status_raise(as_status(j), 4, 0x823fc003, "C");
  RecordingSink sink;
  sink.refuse_at = 1;
  // "A" is accepted and "B" is answered with 7, which render hands back unchanged.
  EXPECT_EQ(render(j, &sink.sink), 7);
  ASSERT_EQ(sink.texts.size(), 1u);
  // The end callback is left out after a failure, so a sink cannot rely on it for its cleanup.
  EXPECT_EQ(sink.ends, 0);
}

TEST_F(Journal, ACallbackMayRaiseOnTheJournalItRenders) {
  zyt_status_raise(as_status(j), 4, 0x823fc003, "A");
  RecordingSink sink;
  // Replaces the recorder's own end callback and adds an entry while render is still at work, so
  // render must cope with a journal that grows under it.
  sink.sink.end = [](host_text_sink* s) -> int32_t {
    auto* journal = static_cast<host_journal*>(static_cast<void*>(s->buffer));
    zyt_status_raise(reinterpret_cast<host_status_obj*>(journal), 4, 0x823fc003, "B");
    return 0;
  };
  // The cookie already belongs to the recorder, so the journal travels in the buffer member, cast
  // to its type and back in the callback.
  sink.sink.buffer = reinterpret_cast<char*>(j);  // the journal, for the callback
  ASSERT_EQ(render(j, &sink.sink), 0);
  // "B" arrives after the texts were written, so it is kept as the second entry but not rendered
  // this time.
  EXPECT_EQ(sink.texts.size(), 1u);
  EXPECT_EQ(host.part<qel::platform::HostJournals>().entries(j).size(), 2u);
}

struct TextCase {
  const char* name;
  // Counted in UTF-16 units and including the terminating zero. "Out of memory." has 14 units, so
  // capacity 14 keeps 13 of them.
  int64_t capacity;
  std::u16string text;  // what the buffer holds before its zero
  // 0 when the whole text fitted, 1 when it was cut.
  int32_t result;
};

TEST_F(Journal, TheTextOfACodeIsCutToTheBufferAndNeverPassesIt) {
  const TextCase cases[] = {
      {"fits", 32, u"Out of memory.", 0},
      {"one short: the zero takes the last place", 14, u"Out of memory", 1},
      {"a small buffer", 4, u"Out", 1},
      {"room for the zero only", 1, u"", 1},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Larger than the largest capacity in the table, so each row leaves marked units behind its
    // end to check.
    char16_t buffer[40];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    // No text has this length, so it shows whether the call stored one.
    int64_t length = -5;
    // The code has its top bit set, so it is written as unsigned and then converted to the signed
    // parameter.
    EXPECT_EQ(zyt_status_text(as_status(j), static_cast<int32_t>(0x803fc002u), buffer, c.capacity,
                              &length),
              c.result);
    EXPECT_EQ(std::u16string(buffer), c.text);
    // The length reported is that of the cut text, not of the full one.
    EXPECT_EQ(length, static_cast<int64_t>(c.text.size()));
    for (int64_t i = c.capacity; i < 40; ++i) EXPECT_EQ(buffer[i], u'#') << "at " << i;
  }
  // Capacity 0 writes nothing at all.
  char16_t untouched = u'#';
  int64_t length = -5;
  // Capacity 0 leaves no place even for the zero. It still counts as cut, and the length is set to
  // 0.
  EXPECT_EQ(
      zyt_status_text(as_status(j), static_cast<int32_t>(0x803fc002u), &untouched, 0, &length), 1);
  EXPECT_EQ(untouched, u'#');
  EXPECT_EQ(length, 0);
  // A null buffer with room claimed is refused.
  EXPECT_EQ(zyt_status_text(as_status(j), static_cast<int32_t>(0x803fc002u), nullptr, 8, &length),
            qel::platform::host_status_bad_argument);
}

TEST_F(Journal, TheTextOfACodeTakesItsInsertionValues) {
  char16_t buffer[128];
  int64_t length = 0;
  // This code takes a counted name, so the length 3 comes before "FXO", just as it does when the
  // code is raised.
  ASSERT_EQ(zyt_status_text(as_status(j), static_cast<int32_t>(0x823fc01bu), buffer, 128, &length,
                            3, "FXO"),
            0);
  EXPECT_EQ(std::u16string(buffer, static_cast<std::size_t>(length)),
            u"Instrument type FXO is inherited and was not deleted.");
  EXPECT_EQ(j->has_entries(j) & 0xFF, 0) << "asking for a text adds no entry";
}

}  // namespace
