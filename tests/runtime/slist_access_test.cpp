// Validated host-list access: each accessor's success, and each failure with
// its catalog message and insertion values, exactly one dump of the list in
// mode 2 and the defined output; sorted insertion keeping the order and
// dropping duplicates (blank-padded texts, NaN, signed zero), checked against
// a reference set; the object-type check and member access.
//
// The host's catalog is replaced by one whose texts show every insertion
// value, so each expected line says which value went where.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/host/lists/host_lists.h"
#include "platform/host/text/message_catalog.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_services.h"
#include "src/runtime/slist_access.h"
#include "tests/support/host_fixture.h"
#include "tests/support/slist_items.h"

namespace {

using qel::platform::HostLists;
using qel::platform::SlistValue;
using qel::test::num;
using qel::test::text;
using qel::test::whole;

// Each text opens with its own number in brackets, so an expected line pins down which message was
// chosen as well as its values. SetUp asserts that 17 texts were loaded (the line starting with #
// does not count), so a text added or removed here has to change that number too.
constexpr const char* kCatalog = R"(# every insertion value shown
667 49 [49] at=%*s
667 50 [50] at=%*s
667 54 [54] name=%*s at=%*s
667 55 [55] name=%*s at=%*s
667 56 [56] name=%*s at=%*s
667 57 [57] id=%i name=%*s at=%*s
667 59 [59] id=%i pos=%i at=%*s
667 60 [60] name=%*s at=%*s value=%*s
667 61 [61] name=%*s at=%*s value=%g
667 62 [62] name=%*s at=%*s
667 67 [67] type=%*s at=%*s
667 68 [68] at=%*s
667 70 [70] at=%*s type=%*s name=%*s objtype=%*s
667 90 [90] pos=%i at=%*s
667 91 [91] pos=%i at=%*s
667 92 [92] pos=%i at=%*s
667 93 [93] pos=%i at=%*s
)";

// The reporting place the tests pass: a text and the count the messages carry
// with it (the catalog shows them as one counted text).
constexpr const char* where = "caller";
// The length of the text above: "caller" has six characters. The accessors take the two as a pair,
// and the messages show them as at=caller. A different text needs a matching count here, and the
// expected lines changed with it.
constexpr int32_t line = 6;

// Every dump the host is asked for, then the host's own dump.
struct DumpCall {
  // Held as a string of its own, so it can still be compared after the accessor has returned. A
  // null caption is stored as an empty one.
  std::string caption;
  // Kept exactly as passed and not derived from the caption, because expect_dump_calls compares
  // the two.
  int32_t caption_length;
  int32_t mode;
  void* list;
};
// At namespace scope because the host calls a plain function pointer, which cannot carry a fixture
// with it. It therefore outlives each test and has to be emptied in SetUp.
std::vector<DumpCall> g_dumps;
host_fn g_real_dump = nullptr;

// Stands in for the host's dump service: it notes the arguments, then forwards them unchanged. The
// forwarding matters, since events() recognises a dump by the lines the real service writes to the
// log.
int32_t recorded_dump(void* list, const char* caption, int32_t caption_length, int32_t mode) {
  g_dumps.push_back({caption != nullptr ? caption : "", caption_length, mode, list});
  using Dump = int32_t (*)(void*, const char*, int32_t, int32_t);
  // The service table hands out functions under one general pointer type, so the pointer has to be
  // cast back to the dump's own signature before the call. The signature must stay in step with
  // that of recorded_dump.
  return reinterpret_cast<Dump>(g_real_dump)(list, caption, caption_length, mode);
}

// Puts the tests on a host whose catalog and dump service are under their control. A test builds
// lists directly in HostLists, calls an accessor, and then reads the outcome from two records: the
// log, through events(), and the dump arguments, through expect_dump_calls(). Building does not go
// through the replaced insertion services, so lists can still be made after a test has made those
// services refuse.
class ListAccess : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    qel::platform::install_message_services(host);
    // ASSERT rather than EXPECT, because with a partly loaded catalog the comparisons of message
    // lines would fail for a reason that has nothing to do with the accessors.
    ASSERT_EQ(host.part<qel::platform::MessageCatalog>().load_text(kCatalog, "test catalog"), 17u);
    // The real service must be fetched before it is replaced in the next step. In the other order
    // g_real_dump would be recorded_dump itself, and the first dump would call itself without end.
    g_real_dump = host.service(232, 104);
    host.set_service(232, 104, &recorded_dump);
    g_dumps.clear();
    // Whatever the installation wrote to the log is dropped, so that a test's events start with
    // its own first call.
    host.log().clear();
  }

  HostLists& lists() { return host.part<HostLists>(); }
  // Appends the items in the order given (position -1), so the first one of the braces is at
  // position 1 in the tests that address items by number. A null name goes in with length 0, any
  // other with -1, which leaves the measuring to the host.
  SLIST* build(std::initializer_list<std::tuple<const char*, char, SlistValue>> items) {
    SLIST* l = lists().create(nullptr, 84);
    EXPECT_NE(l, nullptr);
    for (const auto& [name, kind, value] : items)
      EXPECT_EQ(lists().insert(l, -1, name, name != nullptr ? -1 : 0, kind, value), 0) << kind;
    return l;
  }

  // The log as a sequence of events: each error line, and "dump <caption>#<id>"
  // for the first line of each dump (its body lines left out).
  std::vector<std::string> events() {
    // Works from the log alone, so errors and dumps come out in the order in which they were
    // written. That is how the tests can demand that the message precedes the dump.
    std::vector<std::string> out;
    for (const std::string& l : host.log().lines()) {
      // The line is tried against both captions without stopping at a match. Neither caption may
      // therefore begin with the other, or one dump would give two events.
      for (const char* caption : {lst_dump_caption, lst_dump_sub_caption}) {
        const std::string c = caption;
        if (l.compare(0, c.size(), c) == 0) {
          // The id is what stands between id=" and the next quote. With id="12" found at offset p,
          // the text starts at p + 4 and the closing quote is at p + 6, so two characters are
          // taken. A caption line without an id gives "?", which equals no expected event.
          const auto at = l.find("id=\"");
          const std::string id =
              at == std::string::npos ? "?" : l.substr(at + 4, l.find('"', at + 4) - at - 4);
          out.push_back("dump " + c + "#" + id);
        }
      }
      // Searching backwards from offset 0 can match at the very start only, so a dumped value that
      // happens to contain "ERROR: " is not taken for a message.
      if (l.rfind("ERROR: ", 0) == 0 || l.rfind("NOTE: ", 0) == 0) out.push_back(l);
    }
    return out;
  }
  // The event that events() makes for a dump of this list. It reads the id from the list, so the
  // list must still exist when the expectation is written.
  static std::string dump_of(const SLIST* l) {
    return std::string("dump ") + lst_dump_caption + "#" + std::to_string(l->id);
  }
  // The same for a dump under the second caption, the one used when an insertion fails and the
  // sublist is shown as well.
  static std::string dump_sub_of(const SLIST* l) {
    return std::string("dump ") + lst_dump_sub_caption + "#" + std::to_string(l->id);
  }
  // Both records have to be cleared together: a test that runs through a table would otherwise see
  // the dumps or messages of the case before.
  void reset() {
    host.log().clear();
    g_dumps.clear();
  }
  // Compared bit by bit because the missing value is a NaN, and a NaN is unequal to itself under
  // ==. The bits also tell the host's missing value from any other NaN.
  bool is_missing(double v) const {
    return std::bit_cast<uint64_t>(v) == std::bit_cast<uint64_t>(host.missing_value());
  }
  // Every dump asked for was of the list with the caption and mode 2.
  void expect_dump_calls(std::size_t n) {
    EXPECT_EQ(g_dumps.size(), n);
    for (const DumpCall& d : g_dumps) {
      EXPECT_EQ(d.mode, 2);
      // The caption was copied up to its terminator, so this fails when the length passed with it
      // is too short or too long for the text.
      EXPECT_EQ(d.caption_length, static_cast<int32_t>(d.caption.size()));
    }
  }
};

// --- Named items -----------------------------------------------------------------

TEST_F(ListAccess, NamedReadsSucceed) {
  // Made first because the item "sub" below stores the id of this list, not a pointer to it.
  SLIST* sub = build({});
  SLIST* l = build({{"Name", 'C', text("value")},
                    {"qty", 'S', whole(-12)},
                    {"rate", 'N', num(0.25)},
                    {"count", 'I', whole(40)},
                    {"sub", 'L', whole(sub->id)},
                    {"blank", 'C', text("")}});
  // Filled with values that none of the reads below should give, so a field that the accessor left
  // alone would show.
  counted_str s{99, 99, nullptr};
  EXPECT_EQ(lst_get_char(l, "NAME", -1, &s, where, line), 0);  // names are case-blind
  EXPECT_EQ(std::string(s.text, s.length), "value");
  // The size counts the terminator as well: five characters and one more make 6. For the empty
  // text further down the same rule gives 1.
  EXPECT_EQ(s.size, 6);
  // The text pointer is the item's own storage. A caller may read it while the item exists, must
  // not free it, and has to copy it to keep it beyond that.
  EXPECT_EQ(s.text, lists().item_at(l, 1)->value.text.text);  // not copied
  // With length 4 the three blanks are outside the name, so the item "Name" is found.
  EXPECT_EQ(lst_get_char(l, "Name   ", 4, &s, where, line), 0);  // the length counts
  EXPECT_EQ(lst_get_char(l, "blank", 5, &s, where, line), 0);
  EXPECT_EQ(s.length, 0);
  EXPECT_EQ(s.size, 1);

  int16_t q = 0;
  EXPECT_EQ(lst_get_short(l, "qty", 3, &q, where, line), 0);
  EXPECT_EQ(q, -12);
  // The item is of kind 'I', yet 40 fits a short, so it is accepted. The item "big" in the failure
  // test shows the other side: 100000 does not fit and is reported.
  EXPECT_EQ(lst_get_short(l, "count", -1, &q, where, line), 0);  // any numeric kind in range
  EXPECT_EQ(q, 40);
  double d = 0;
  EXPECT_EQ(lst_get_num(l, "rate", -1, &d, where, line), 0);
  EXPECT_EQ(d, 0.25);
  EXPECT_EQ(lst_get_num(l, "qty", -1, &d, where, line), 0);
  EXPECT_EQ(d, -12);
  SLIST* got = nullptr;
  EXPECT_EQ(lst_get_sublist(l, "sub", -1, &got, where, line), 0);
  EXPECT_EQ(got, sub);
  // Cleared so that the quiet read has to supply the pointer itself and cannot pass on the result
  // of the call before.
  got = nullptr;
  EXPECT_EQ(lst_get_sublist_quiet(l, "SUB", 3, &got), 0);
  EXPECT_EQ(got, sub);
  EXPECT_TRUE(events().empty());
  expect_dump_calls(0);
}

// Runs each named read into its failures. Before each call the output is set to something that is
// neither the old nor the expected value, so the checks prove that the accessor itself wrote the
// defined output. All cases share one list, which the reads must leave unchanged.
TEST_F(ListAccess, NamedReadFailures) {
  // Deleted again once its id is stored in the item "gone". That item is then of the right kind
  // but its id leads nowhere, which is a failure of its own (57) and distinct from a missing or
  // wrong item (56).
  SLIST* doomed = build({});
  SLIST* l = build({{"text", 'C', text("t")},
                    {"big", 'I', whole(100000)},
                    {"gone", 'L', whole(doomed->id)}});
  ASSERT_EQ(lists().delete_id(doomed->id, 0), 0);
  // Taken from the item, because the deleted list may no longer be read.
  const std::string gone_id = std::to_string(lists().item_at(l, 3)->value.list_id);
  const std::string at = " at=caller";

  // The call and its check are kept as functions over the local outputs, which they capture by
  // reference. The outputs therefore have to be declared before the table and outlive the loop.
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    std::string message;
    std::function<void()> check_output;
  };
  counted_str s{};
  int16_t q = 0;
  double d = 0;
  SLIST* sub = nullptr;
  const Case cases[] = {
      {"char missing",
       [&] {
         s = {7, 7, "garbage"};
         return lst_get_char(l, "nothing", -1, &s, where, line);
       },
       "ERROR: [54] name=nothing" + at,
       [&] {
         EXPECT_EQ(s.size, 0);
         EXPECT_EQ(s.length, 0);
         EXPECT_EQ(s.text, nullptr);
       }},
      {"char of a number",
       [&] {
         s = {7, 7, "garbage"};
         return lst_get_char(l, "big", 3, &s, where, line);
       },
       "ERROR: [54] name=big" + at, [&] { EXPECT_EQ(s.text, nullptr); }},
      {"short missing",
       [&] {
         // On failure the short becomes 32767, the largest value of its type. A caller cannot tell
         // that from a stored 32767 by the value and has to look at the result.
         q = 1;
         return lst_get_short(l, "qty", -1, &q, where, line);
       },
       "ERROR: [55] name=qty" + at, [&] { EXPECT_EQ(q, 32767); }},
      {"short out of range",
       [&] {
         q = 1;
         return lst_get_short(l, "big", -1, &q, where, line);
       },
       "ERROR: [55] name=big" + at, [&] { EXPECT_EQ(q, 32767); }},
      {"number of a text",
       [&] {
         d = 1;
         return lst_get_num(l, "text", -1, &d, where, line);
       },
       "ERROR: [55] name=text" + at, [&] { EXPECT_TRUE(is_missing(d)); }},
      {"number missing, name measured only to its length",
       [&] {
         d = 1;
         // Length 4 cuts "ratexyz" to "rate", and the message must show the cut name. A message
         // built from the terminated text would say ratexyz.
         return lst_get_num(l, "ratexyz", 4, &d, where, line);
       },
       "ERROR: [55] name=rate" + at, [&] { EXPECT_TRUE(is_missing(d)); }},
      {"sublist missing",
       [&] {
         sub = l;
         return lst_get_sublist(l, "sub", -1, &sub, where, line);
       },
       "ERROR: [56] name=sub" + at, [&] { EXPECT_EQ(sub, nullptr); }},
      {"sublist of a text",
       [&] {
         sub = l;
         return lst_get_sublist(l, "text", -1, &sub, where, line);
       },
       "ERROR: [56] name=text" + at, [&] { EXPECT_EQ(sub, nullptr); }},
      {"sublist id unknown",
       [&] {
         // The output starts as a usable list, so a caller who ignored the result would go on with
         // the wrong one unless the accessor sets it to null.
         sub = l;
         return lst_get_sublist(l, "gone", -1, &sub, where, line);
       },
       "ERROR: [57] id=" + gone_id + " name=gone" + at, [&] { EXPECT_EQ(sub, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    EXPECT_EQ(c.call(), 1);
    // The whole sequence is compared: one message, then one dump of the list that was searched. An
    // extra message, a second dump or the opposite order all fail here.
    EXPECT_EQ(events(), (std::vector<std::string>{c.message, dump_of(l)}));
    expect_dump_calls(1);
    c.check_output();
  }
  // The list is as it was.
  EXPECT_EQ(l->count, 3);
}

// Checks the call form without a reporting place against the real texts. The wording of those
// texts is not fixed here: the test asks for an error line that mentions the item's name, followed
// by the dump.
TEST_F(ListAccess, RequestHandlersPassNoPlaceAndTheShippedTextsTakeIt) {
  // The catalog the host ships, with the null place and 0 of the handlers.
  ASSERT_GT(host.part<qel::platform::MessageCatalog>().load_file(
                qel::platform::message_catalog_path()),
            0u);
  SLIST* l = build({});
  int16_t q = 0;
  EXPECT_EQ(lst_get_short(l, "qty", -1, &q, nullptr, 0), 1);
  EXPECT_EQ(q, 32767);
  const std::vector<std::string> got = events();
  // Has to stop the test when it fails, as the lines after it index both entries.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].rfind("ERROR: ", 0), 0u);
  EXPECT_NE(got[0].find("qty"), std::string::npos) << got[0];
  EXPECT_EQ(got[1], dump_of(l));
}

// The quiet reads hand the outcome back in their result alone. The text read returns the host's
// own status, while the sublist read folds its failures into 1, and neither may write to the log
// or ask for a dump.
TEST_F(ListAccess, QuietReadsReportNothing) {
  SLIST* doomed = build({});
  SLIST* l = build({{"t", 'C', text("abc")},
                    {"e", 'C', text("")},
                    {"nil", 'C', {.text = nullptr, .text_length = 0}},
                    {"n", 'N', num(1)},
                    {"gone", 'L', whole(doomed->id)}});
  ASSERT_EQ(lists().delete_id(doomed->id, 0), 0);
  struct Case {
    const char* name;
    int32_t status;  // the host's
    uint16_t length;
  };
  const Case cases[] = {
      {"t", slist_ok, 3},           {"e", slist_ok, 0},         {"nil", slist_ok, 0},
      {"n", slist_wrong_kind, 0},   {"x", slist_not_found, 0},
  };
  for (const Case& c : cases) {
    counted_str s{5, 5, "junk!"};
    EXPECT_EQ(lst_get_char_quiet(l, c.name, -1, &s), c.status) << c.name;
    EXPECT_EQ(s.length, c.length) << c.name;
    // An empty text and a failed read leave the same output, size 0 and no text, so the status is
    // what tells them apart. This differs from lst_get_char, which gives size 1 for an empty text.
    if (c.length == 0) {
      EXPECT_EQ(s.size, 0) << c.name;
      EXPECT_EQ(s.text, nullptr) << c.name;
    } else {
      EXPECT_EQ(s.size, c.length + 1) << c.name;
      EXPECT_EQ(std::string(s.text, s.length), "abc");
    }
  }
  counted_str s{};
  EXPECT_EQ(lst_get_char_quiet(nullptr, "t", -1, &s), slist_bad_list);
  // Three different causes with one answer: an id whose list is gone, a number where a sublist is
  // expected, and a name that is not there.
  for (const char* name : {"gone", "n", "x"}) {
    SLIST* sub = l;
    EXPECT_EQ(lst_get_sublist_quiet(l, name, -1, &sub), 1) << name;
    EXPECT_EQ(sub, nullptr) << name;
  }
  EXPECT_TRUE(host.log().lines().empty());
  expect_dump_calls(0);
}

// --- Items at a position --------------------------------------------------------

TEST_F(ListAccess, PositionalReads) {
  // A sublist can be looked up with a context or without one. The reads below try both and must
  // arrive at the same list.
  slist_ctx* ctx = lists().new_context("TESTAPP");
  SLIST* sub = build({});
  SLIST* l = build({{"t", 'C', text("abc")}, {"n", 'N', num(2.5)}, {"s", 'L', whole(sub->id)}});
  // The size is preset to 42 to show that the positional read fills in text and length and leaves
  // the size as it was. A caller must not rely on the size after this call.
  counted_str s{42, 0, nullptr};
  EXPECT_EQ(lst_get_char_at(l, 1, nullptr, &s, where, line), 0);
  EXPECT_EQ(std::string(s.text, s.length), "abc");
  EXPECT_EQ(s.size, 42);  // not set
  double d = 0;
  EXPECT_EQ(lst_get_num_at(l, 2, nullptr, &d, where, line), 0);
  EXPECT_EQ(d, 2.5);
  SLIST* got = nullptr;
  EXPECT_EQ(lst_get_sublist_at(l, 3, ctx, &got, where, line), 0);
  EXPECT_EQ(got, sub);
  EXPECT_EQ(lst_get_sublist_at(l, -1, nullptr, &got, where, line), 0);  // -1: the last item
  EXPECT_EQ(got, sub);
  EXPECT_TRUE(events().empty());
}

TEST_F(ListAccess, PositionalReadFailures) {
  SLIST* doomed = build({});
  // Copied while the list exists. After delete_id the pointer may not be followed, but the id is
  // still needed for the item and for the expected message.
  const int32_t doomed_id = doomed->id;
  SLIST* l =
      build({{"t", 'C', text("abc")}, {"n", 'N', num(2.5)}, {"gone", 'L', whole(doomed_id)}});
  ASSERT_EQ(lists().delete_id(doomed_id, 0), 0);
  const std::string gone_id = std::to_string(doomed_id);
  const std::string at = " at=caller";
  counted_str s{};
  double d = 0;
  SLIST* sub = nullptr;
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    std::string message;
    std::function<void()> check_output;
  };
  // Positions count from 1, so with three items both 0 and 4 are outside. The message number tells
  // which accessor failed: 90 for texts, 92 for numbers, 93 for sublists. An item that holds an id
  // without a list gives 59, which shows the id as well as the position.
  const Case cases[] = {
      {"char past the end",
       [&] {
         s = {9, 3, "xyz"};
         return lst_get_char_at(l, 4, nullptr, &s, where, line);
       },
       "ERROR: [90] pos=4" + at, [&] { EXPECT_EQ(s.length, 0); }},
      {"char of a number",
       [&] {
         s = {9, 3, "xyz"};
         return lst_get_char_at(l, 2, nullptr, &s, where, line);
       },
       "ERROR: [90] pos=2" + at, [&] { EXPECT_EQ(s.length, 0); }},
      {"char at position 0",
       [&] {
         s = {9, 3, "xyz"};
         return lst_get_char_at(l, 0, nullptr, &s, where, line);
       },
       "ERROR: [90] pos=0" + at, [&] { EXPECT_EQ(s.length, 0); }},
      {"number of a text",
       [&] {
         d = 0;
         return lst_get_num_at(l, 1, nullptr, &d, where, line);
       },
       "ERROR: [92] pos=1" + at, [&] { EXPECT_TRUE(is_missing(d)); }},
      {"number past the end",
       [&] {
         d = 0;
         return lst_get_num_at(l, 9, nullptr, &d, where, line);
       },
       "ERROR: [92] pos=9" + at, [&] { EXPECT_TRUE(is_missing(d)); }},
      {"sublist of a number",
       [&] {
         sub = l;
         return lst_get_sublist_at(l, 2, nullptr, &sub, where, line);
       },
       "ERROR: [93] pos=2" + at, [&] { EXPECT_EQ(sub, nullptr); }},
      {"sublist id unknown",
       [&] {
         sub = l;
         return lst_get_sublist_at(l, 3, nullptr, &sub, where, line);
       },
       "ERROR: [59] id=" + gone_id + " pos=3" + at, [&] { EXPECT_EQ(sub, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    EXPECT_EQ(c.call(), 1);
    EXPECT_EQ(events(), (std::vector<std::string>{c.message, dump_of(l)}));
    expect_dump_calls(1);
    c.check_output();
  }
}

// The host never gives a negative length; a host that did is reported.
TEST_F(ListAccess, NegativeLengthAtAPosition) {
  SLIST* l = build({{"t", 'C', text("abc")}});
  // The stub reports success, so the accessor can notice the bad value only by testing the length
  // itself. The plus sign turns the lambda into the plain function pointer that set_service is
  // given here.
  host.set_service(232, 85, +[](void*, int32_t, slist_text* v) -> int32_t {
    *v = {"abc", -2};
    return 0;
  });
  counted_str s{9, 3, "xyz"};
  EXPECT_EQ(lst_get_char_at(l, 1, nullptr, &s, where, line), 1);
  EXPECT_EQ(s.length, 0);
  // Number 91, not 90: a read that succeeded with an unusable length is told apart from a read
  // that failed.
  EXPECT_EQ(events(), (std::vector<std::string>{"ERROR: [91] pos=1 at=caller", dump_of(l)}));
}

// --- Insertion at the end ----------------------------------------------------------

TEST_F(ListAccess, InsertionsAppend) {
  SLIST* sub = build({{"x", 'N', num(1)}});
  SLIST* l = build({{"first", 'N', num(0)}});
  // Length 3 is shorter than the text behind the pointer, so the stored item must be "abc". The
  // fourth character is a 'd' and not a terminator, which would expose an insertion that ignores
  // the length.
  const counted_str v{4, 3, "abcdef"};  // only the length counts
  EXPECT_EQ(lst_insert_char(l, &v, "c", -1, where, line), 0);
  // A null value is a valid argument here and is stored as an empty text.
  EXPECT_EQ(lst_insert_char(l, nullptr, "empty", 5, where, line), 0);
  EXPECT_EQ(lst_insert_short(l, -7, "s", 1, where, line), 0);
  EXPECT_EQ(lst_insert_num(l, 2.75, "nnn", 1, where, line), 0);  // "n"
  EXPECT_EQ(lst_insert_sublist(l, sub->id, "sub", -1, where, line), 0);
  // Without a name the item's name pointer stays null, so code that walks a list has to test it
  // before reading the name.
  EXPECT_EQ(lst_insert_sublist(l, sub->id, nullptr, -1, where, line), 0);  // unnamed
  // The item from build and the six insertions. This must stop the test on failure, since the
  // checks below read positions up to 7.
  ASSERT_EQ(l->count, 7);
  const slist_item* c = lists().item_at(l, 2);
  EXPECT_EQ(c->kind, 'C');
  EXPECT_STREQ(c->name->text, "c");
  EXPECT_STREQ(c->value.text.text, "abc");
  EXPECT_EQ(lists().item_at(l, 3)->value.text.length, 0);
  EXPECT_EQ(lists().item_at(l, 4)->kind, 'S');
  EXPECT_EQ(lists().item_at(l, 4)->value.half, -7);
  EXPECT_EQ(lists().item_at(l, 5)->value.num, 2.75);
  EXPECT_STREQ(lists().item_at(l, 5)->name->text, "n");
  EXPECT_EQ(lists().item_at(l, 6)->value.list_id, sub->id);
  EXPECT_STREQ(lists().item_at(l, 6)->name->text, "sub");
  EXPECT_EQ(lists().item_at(l, 7)->kind, 'L');
  EXPECT_EQ(lists().item_at(l, 7)->name, nullptr);
  EXPECT_TRUE(events().empty());
}

// Covers insertions the host turns down on its own and ones it is made to turn down. A failed
// insertion returns 1, reports, and leaves the count as it was. A failed sublist insertion dumps
// both lists as far as they exist: the target under the usual caption, then the sublist under the
// other.
TEST_F(ListAccess, InsertionFailures) {
  SLIST* sub = build({{"x", 'N', num(1)}});
  SLIST* doomed = build({});
  const int32_t doomed_id = doomed->id;
  ASSERT_EQ(lists().delete_id(doomed_id, 0), 0);
  SLIST* l = build({{"first", 'N', num(0)}});
  const std::string at = " at=caller";
  // A text longer than the host takes.
  const std::string long_text(40000, 'x');
  // The number 40000 still fits the unsigned 16-bit length, so it reaches the host uncut. The
  // structure points into long_text, which therefore has to live as long as the table.
  const counted_str too_long{0, 40000, long_text.c_str()};

  struct Case {
    const char* what;
    std::function<void()> refuse;  // makes the host refuse, when it would not
    std::function<int32_t()> call;
    std::vector<std::string> events;
  };
  // Replaces the services that the four insertions use, for texts, numbers, sublists and shorts,
  // by ones that answer 4. Nothing puts the real ones back within the test.
  auto refuse_all = [this] {
    host.set_service(232, 76, +[](void*, const char*, int32_t, int32_t, const char*, int32_t)
                                  -> int32_t { return 4; });
    host.set_service(232, 77,
                     +[](void*, double, int32_t, const char*, int32_t) -> int32_t { return 4; });
    host.set_service(232, 79,
                     +[](void*, int32_t, int32_t, const char*, int32_t) -> int32_t { return 4; });
    host.set_service(232, 81,
                     +[](void*, int16_t, int32_t, const char*, int32_t) -> int32_t { return 4; });
  };
  const counted_str v{3, 2, "ab"};
  // The order matters. The first three cases must fail by the host's own judgement, so they stand
  // before the first use of refuse_all, whose stubs stay for the rest of the loop. With a null
  // list there is no target to dump, and with an unknown id there is no sublist, so these two have
  // one dump each.
  const Case cases[] = {
      {"char too long", [] {}, [&] { return lst_insert_char(l, &too_long, "c", -1, where, line); },
       {"ERROR: [60] name=c" + at + " value=" + long_text, dump_of(l)}},
      {"sublist id unknown", [] {},
       [&] { return lst_insert_sublist(l, doomed_id, "s", 1, where, line); },
       {"ERROR: [62] name=s" + at, dump_of(l)}},
      {"sublist to a null list", [] {},
       [&] { return lst_insert_sublist(nullptr, sub->id, "s", 1, where, line); },
       {"ERROR: [62] name=s" + at, dump_sub_of(sub)}},
      {"char refused", refuse_all, [&] { return lst_insert_char(l, &v, "cc", 2, where, line); },
       {"ERROR: [60] name=cc" + at + " value=ab", dump_of(l)}},
      {"short refused", refuse_all, [&] { return lst_insert_short(l, -3, "s", -1, where, line); },
       {"ERROR: [61] name=s" + at + " value=-3", dump_of(l)}},
      {"number refused", refuse_all, [&] { return lst_insert_num(l, 0.5, "n", -1, where, line); },
       {"ERROR: [61] name=n" + at + " value=0.5", dump_of(l)}},
      {"sublist refused: the list, then the sublist", refuse_all,
       [&] { return lst_insert_sublist(l, sub->id, "sub", -1, where, line); },
       {"ERROR: [62] name=sub" + at, dump_of(l), dump_sub_of(sub)}},
      {"unnamed sublist refused", refuse_all,
       [&] { return lst_insert_sublist(l, sub->id, nullptr, -1, where, line); },
       {"ERROR: [62] name=" + at, dump_of(l), dump_sub_of(sub)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.refuse();
    reset();
    EXPECT_EQ(c.call(), 1);
    EXPECT_EQ(events(), c.events);
    // The first event is the message and the rest are dumps, so the number of calls follows from
    // the table: one for a refused text, two for a refused sublist.
    expect_dump_calls(c.events.size() - 1);
    EXPECT_EQ(l->count, 1);
  }
}

// --- Sorted insertion ------------------------------------------------------------------

std::vector<std::string> text_values(HostLists& lists, SLIST* l) {
  std::vector<std::string> out;
  for (int32_t p = 1; p <= l->count; ++p) {
    const slist_item* item = lists.item_at(l, p);
    out.push_back(item->value.text.text != nullptr ? item->value.text.text : "<nil>");
  }
  return out;
}

TEST_F(ListAccess, SortedTextInsertion) {
  struct Case {
    std::vector<std::string> list;
    std::string value;
    std::vector<std::string> after;
  };
  // The comparison works as if the shorter text were filled up with blanks. That makes "B" and "B
  // " equal, and the item already in the list keeps its spelling. It also puts "B\t" before "B":
  // the tab (9) is compared with a filling blank (32) and is smaller.
  const Case cases[] = {
      {{"A", "C"}, "B", {"A", "B", "C"}},
      {{"A", "C"}, "A", {"A", "C"}},
      {{"A", "B", "C"}, "B  ", {"A", "B", "C"}},       // trailing blanks do not count
      {{"A", "B  ", "C"}, "B", {"A", "B  ", "C"}},     // on either side
      {{}, "X", {"X"}},
      {{"B"}, "A", {"A", "B"}},
      {{"B"}, "C", {"B", "C"}},
      {{"A", "C"}, "", {"", "A", "C"}},                 // empty sorts first
      {{"", "A"}, "   ", {"", "A"}},                    // all blanks is empty
      {{"A", "B", "C"}, "B\t", {"A", "B\t", "B", "C"}}, // a tab sorts below a blank
      {{"a", "b"}, "B", {"B", "a", "b"}},               // bytes, case counts
      {{"ab", "abc"}, "abb", {"ab", "abb", "abc"}},
      {{"A", "B", "D", "E", "F"}, "C", {"A", "B", "C", "D", "E", "F"}},
      {{"A", "B", "D", "E", "F"}, "G", {"A", "B", "D", "E", "F", "G"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("insert \"" + c.value + "\"");
    // A new list for each case, since a successful insertion changes it.
    SLIST* l = lists().create(nullptr, 84);
    for (const std::string& v : c.list)
      ASSERT_EQ(lists().insert(l, -1, "v", 1, 'C', text(v.c_str())), 0);
    const counted_str value{0, static_cast<uint16_t>(c.value.size()), c.value.c_str()};
    EXPECT_EQ(lst_insert_char_sorted(l, &value, "v", -1, where, line), 0);
    EXPECT_EQ(text_values(lists(), l), c.after);
    EXPECT_TRUE(events().empty());
  }
}

TEST_F(ListAccess, SortedTextInsertionMatchesASet) {
  // Reference: ordered by str_cmp_blank, equal when equal under it.
  struct BlankLess {
    // The set treats two texts as the same when neither is less than the other, which here means
    // that str_cmp_blank gives 0. "a" and "a  " are then one member, as the list is expected to
    // see them.
    bool operator()(const std::string& a, const std::string& b) const {
      return str_cmp_blank(a.data(), static_cast<int>(a.size()), b.data(),
                           static_cast<int>(b.size())) < 0;
    }
  };
  // A fixed seed, so that a failure can be repeated by running the test again.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> length(0, 4);
  std::uniform_int_distribution<int> pick(0, 4);
  // Few characters and short lengths make duplicates frequent. Under the blank rule at most 625
  // different texts exist (the empty one and 4 + 20 + 100 + 500 that do not end in a blank), and
  // 600 are drawn. The blank and the capital bring padding and case into play.
  const char alphabet[] = {'a', 'b', 'c', ' ', 'A'};
  std::set<std::string, BlankLess> reference;
  SLIST* l = lists().create(nullptr, 84);
  for (int i = 0; i < 600; ++i) {
    std::string v(static_cast<std::size_t>(length(rng)), ' ');
    for (char& ch : v) ch = alphabet[pick(rng)];
    const bool fresh = reference.insert(v).second;
    const int32_t before = l->count;
    const counted_str value{0, static_cast<uint16_t>(v.size()), v.c_str()};
    ASSERT_EQ(lst_insert_char_sorted(l, &value, nullptr, 0, where, line), 0);
    // Checked after each insertion, so the text that first went wrong is named, and not just a
    // difference at the end.
    ASSERT_EQ(l->count, before + (fresh ? 1 : 0)) << "\"" << v << "\"";
  }
  const std::vector<std::string> got = text_values(lists(), l);
  // Guards the loop below, which uses the reference's length to index got.
  ASSERT_EQ(got.size(), reference.size());
  std::size_t i = 0;
  for (const std::string& want : reference) {
    // Equality under the comparison is what is asked for, not the same bytes, because it is the
    // ordering rule that the list and the set have in common.
    EXPECT_EQ(str_cmp_blank(got[i].data(), static_cast<int>(got[i].size()), want.data(),
                            static_cast<int>(want.size())),
              0)
        << i;
    ++i;
  }
  EXPECT_TRUE(events().empty());
}

TEST_F(ListAccess, SortedTextInsertionFailures) {
  // A number in the way of the search.
  SLIST* l = build({{"a", 'C', text("A")}, {"n", 'N', num(1)}, {"c", 'C', text("C")}});
  // To find the place for "B" the search has to read the number at position 2. It cannot be
  // compared as a text, so the insertion stops there with the message of the positional read, and
  // the list keeps its three items.
  const counted_str b{0, 1, "B"};
  EXPECT_EQ(lst_insert_char_sorted(l, &b, "v", -1, where, line), 1);
  EXPECT_EQ(events(), (std::vector<std::string>{"ERROR: [90] pos=2 at=caller", dump_of(l)}));
  expect_dump_calls(1);
  EXPECT_EQ(l->count, 3);

  // The host refuses the insertion.
  reset();
  host.set_service(232, 76, +[](void*, const char*, int32_t, int32_t, const char*, int32_t)
                                -> int32_t { return 4; });
  // Building still works although the text service now refuses, because build inserts through
  // HostLists directly.
  SLIST* m = build({{"a", 'C', text("A")}, {"c", 'C', text("C")}});
  EXPECT_EQ(lst_insert_char_sorted(m, &b, "val", -1, where, line), 1);
  // A refused sorted insertion is reported under 54 with the name, not under 60 with the value as
  // lst_insert_char does.
  EXPECT_EQ(events(), (std::vector<std::string>{"ERROR: [54] name=val at=caller", dump_of(m)}));
  EXPECT_EQ(m->count, 2);
}

// Takes the number member without looking at the kind, so it suits lists that hold items of kind
// 'N' alone.
std::vector<double> number_values(HostLists& lists, SLIST* l) {
  std::vector<double> out;
  for (int32_t p = 1; p <= l->count; ++p) out.push_back(lists.item_at(l, p)->value.num);
  return out;
}

// Equal as doubles, NaN equal to NaN, and -0 told from +0.
bool same_numbers(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) != std::isnan(b[i])) return false;
    // A pair of NaN skips this test, as a != b is true for them. The sign test is what proves the
    // case "signed zero is equal": a list whose +0 had been replaced by the inserted -0 would pass
    // a plain comparison.
    if (!std::isnan(a[i]) && (a[i] != b[i] || std::signbit(a[i]) != std::signbit(b[i])))
      return false;
  }
  return true;
}

TEST_F(ListAccess, SortedNumberInsertion) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double missing = host.missing_value();
  struct Case {
    const char* what;
    std::vector<double> list;
    double value;
    std::vector<double> after;
  };
  // A NaN equals nothing, itself included, so it is inserted each time and ends up at the front:
  // {nan, 1} with another NaN becomes {nan, nan, 1}. NaNs already there must not mislead the
  // search for a number: in {nan, 1, 3} the value 2 still lands between 1 and 3, and 3 is still
  // found to be present.
  const Case cases[] = {
      {"into an empty list", {}, 5, {5}},
      {"between", {1, 3}, 2, {1, 2, 3}},
      {"present", {1, 2, 3}, 2, {1, 2, 3}},
      {"first", {1, 2, 3}, 0.5, {0.5, 1, 2, 3}},
      {"last", {1, 2, 3}, 4, {1, 2, 3, 4}},
      {"signed zero is equal", {0.0}, -0.0, {0.0}},
      {"infinity last", {1, 2}, inf, {1, 2, inf}},
      {"minus infinity first", {1, 2}, -inf, {-inf, 1, 2}},
      {"NaN moves left to the front", {1, 2, 3}, nan, {nan, 1, 2, 3}},
      {"NaN is never a duplicate", {nan, 1}, nan, {nan, nan, 1}},
      {"the missing value is a NaN", {1, 2}, missing, {missing, 1, 2}},
      {"a number past a NaN at the front", {nan, 1, 3}, 2, {nan, 1, 2, 3}},
      {"a duplicate past a NaN at the front", {nan, 1, 3}, 3, {nan, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SLIST* l = lists().create(nullptr, 84);
    for (double v : c.list) ASSERT_EQ(lists().insert(l, -1, "v", 1, 'N', num(v)), 0);
    EXPECT_EQ(lst_insert_num_sorted(l, c.value, "v", 1, where, line), 0);
    const std::vector<double> got = number_values(lists(), l);
    // The helper returns a bare yes or no, so the list is printed with the failure.
    EXPECT_TRUE(same_numbers(got, c.after)) << testing::PrintToString(got);
    EXPECT_TRUE(events().empty());
  }
  // A name with a negative length goes to the host as it is (NUL-terminated there).
  SLIST* l = lists().create(nullptr, 84);
  EXPECT_EQ(lst_insert_num_sorted(l, 1, "named", -1, where, line), 0);
  EXPECT_STREQ(lists().item_at(l, 1)->name->text, "named");
}

// Draws 500 values from the 101 quarters between -12.5 and 12.5, so many are repeats. Quarters are
// exact in binary, which is why the final lists can be compared with ==.
TEST_F(ListAccess, SortedNumberInsertionMatchesASet) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> pick(-50, 50);
  std::set<double> reference;
  SLIST* l = lists().create(nullptr, 84);
  for (int i = 0; i < 500; ++i) {
    const double v = pick(rng) / 4.0;
    reference.insert(v);
    ASSERT_EQ(lst_insert_num_sorted(l, v, nullptr, 0, where, line), 0);
  }
  EXPECT_EQ(number_values(lists(), l), std::vector<double>(reference.begin(), reference.end()));
}

TEST_F(ListAccess, SortedNumberInsertionFailures) {
  SLIST* l = build({{"a", 'N', num(1)}, {"t", 'C', text("x")}, {"c", 'N', num(3)}});
  EXPECT_EQ(lst_insert_num_sorted(l, 2, "v", 1, where, line), 1);
  // The text at position 2 stops the search, and the message is that of the positional number
  // read. The list must still hold its three items afterwards.
  EXPECT_EQ(events(), (std::vector<std::string>{"ERROR: [92] pos=2 at=caller", dump_of(l)}));
  EXPECT_EQ(l->count, 3);

  reset();
  host.set_service(232, 77,
                   +[](void*, double, int32_t, const char*, int32_t) -> int32_t { return 4; });
  // An empty list has nothing to compare with, so the refusal of the insertion itself is the one
  // failure that can occur.
  SLIST* m = build({});
  EXPECT_EQ(lst_insert_num_sorted(m, 2, "value", -1, where, line), 1);
  EXPECT_EQ(events(), (std::vector<std::string>{"ERROR: [54] name=value at=caller", dump_of(m)}));
  expect_dump_calls(1);
}

// --- Objects ------------------------------------------------------------------------

TEST_F(ListAccess, ObjectTypeCheck) {
  const std::string at = "at=caller";
  struct Case {
    const char* what;
    SLIST* list;
    const char* type;
    int32_t result;
    // The dump event contains the list's id, which is known once the lists are built, so the table
    // holds a placeholder that the loop replaces.
    std::vector<std::string> events;  // "#" stands for the list's dump
  };
  SLIST* risk = build({{"OBJTYPE", 'C', text("Risk")}, {"NAME", 'C', text("Main")}});
  SLIST* padded = build({{"objtype", 'C', text("Risk   ")}});
  SLIST* other = build({{"OBJTYPE", 'C', text("Curve")}, {"NAME", 'C', text("C1")}});
  SLIST* nameless = build({{"OBJTYPE", 'C', text("Curve")}});
  SLIST* untyped = build({{"NAME", 'C', text("x")}});
  // Trailing blanks are ignored on both sides but case is not. When the types differ, the name is
  // read for the message, and that read reports its own absence: a list without a name gives
  // message 54 and a dump, then 70 with a substitute name and a second dump. With no list there is
  // nothing to dump.
  const Case cases[] = {
      {"same type", risk, "Risk", 0, {}},
      {"same type, blank-padded on the list", padded, "Risk", 0, {}},
      {"same type, blank-padded as expected", risk, "Risk  ", 0, {}},
      {"case counts", risk, "RISK", 1,
       {"ERROR: [70] " + at + " type=RISK name=Main objtype=Risk", "#"}},
      {"another type", other, "Risk", 1,
       {"ERROR: [70] " + at + " type=Risk name=C1 objtype=Curve", "#"}},
      {"another type, no name", nameless, "Risk", 1,
       {"ERROR: [54] name=NAME " + at, "#",
        "ERROR: [70] " + at + " type=Risk name=*missing name* objtype=Curve", "#"}},
      {"no type", untyped, "Risk", 1, {"ERROR: [54] name=OBJTYPE " + at, "#"}},
      {"no list", nullptr, "Risk", 1, {"ERROR: [67] type=Risk " + at}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    EXPECT_EQ(lst_check_objtype(c.list, c.type, where, line), c.result);
    std::vector<std::string> want = c.events;
    // Needs a list to take the id from, so a case with a null list must not contain "#".
    for (std::string& e : want)
      if (e == "#") e = dump_of(c.list);
    EXPECT_EQ(events(), want);
  }
}

TEST_F(ListAccess, ObjectMember) {
  int value = 0;
  int second_value = 0;
  // One record with both values and one that lacks the second, so the same missing pointer can be
  // tried with a caller who asks for it and with one who does not.
  lst_member full{&value, &second_value};
  lst_member half{&value, nullptr};
  const lst_object with_full{&full};
  const lst_object with_half{&half};
  const lst_object without{nullptr};
  struct Case {
    const char* what;
    const lst_object* object;
    bool ask_second;
    int32_t result;
    lst_member* member;
    void* second;
    std::string message;
  };
  // A missing second value is a failure only if the caller asked for it. Even then the member
  // itself is handed out: the result is 1 but member points to half. Without a record or an object
  // both outputs become null.
  const Case cases[] = {
      {"member and second", &with_full, true, 0, &full, &second_value, ""},
      {"member only", &with_half, false, 0, &half, nullptr, ""},
      {"no second value", &with_half, true, 1, &half, nullptr, "ERROR: [50] at=caller"},
      {"no member record", &without, true, 1, nullptr, nullptr, "ERROR: [49] at=caller"},
      {"no object", nullptr, true, 1, nullptr, nullptr, "ERROR: [68] at=caller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    lst_member* member = &full;
    // Preset to an address that no case expects, so each expected value, null included, has to
    // come from the call.
    void* second = &value;
    // A null pointer for the second output is how a caller says that the value is not wanted.
    EXPECT_EQ(lst_obj_member(c.object, &member, c.ask_second ? &second : nullptr, where, line),
              c.result);
    EXPECT_EQ(member, c.member);
    if (c.ask_second) { EXPECT_EQ(second, c.second); }
    EXPECT_EQ(events(),
              c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    // These failures concern an object and not a list, so no dump may be asked for.
    expect_dump_calls(0);
  }
}

}  // namespace
