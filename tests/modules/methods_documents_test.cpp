// The Methods context over a real request handle: Init and its failures
// (nothing left behind), the instance's hold on the handle, the document
// writer's bytes, escapes and growth, the document reader's rules, a text
// handed over in pieces, and documents read back as they were written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "abi/kernel_records.h"
#include "platform/engine/component_engine.h"
#include "platform/host/log/journals.h"
#include "platform/host/modules/extensions.h"
#include "platform/xml/vxexml.h"
#include "src/typecomps/common/comp_logic.h"
#include "src/typecomps/methods/context.h"
#include "src/typecomps/methods/reader.h"
#include "src/typecomps/methods/writer.h"
#include "tests/support/risk_handler_fixture.h"

namespace {

using qel::platform::ComponentEngine;
using qel::platform::HostExtensions;
using qel::platform::HostJournals;
using qel::platform::VxexmlParsers;

// The catalog messages of the reader's making (167/6015, 6016, 6017, and
// 6003 after each), by their texts, and the journal's log line.
constexpr const char* kReaderFailures[] = {
    "no memory for the method document reader", "vxexml could not be loaded",
    "Unable to create VXJnl.", "document parser could not be made"};
// A fragment of the 167/6003 text. InitFailsCleanlyAtEveryStep looks for it both ways: it must be
// absent when the pool or the context's memory fails, and present when the reader could not be
// made.
constexpr char kNoReader[] = "could not make its document reader";

// A kernel method object with its line table.
struct MethodObject {
  // The line records point into the strings held in texts, and object.lines points into the lines
  // vector. A copy of this struct would still point into the one it was copied from, so the tests
  // build each object in place and keep it alive while a context refers to it.
  explicit MethodObject(std::vector<std::string> source) : texts(std::move(source)) {
    for (const std::string& t : texts) {
      // The length must leave room for the n + 1 below in 16 bits, so a line has to stay shorter
      // than 65535 bytes.
      const auto n = static_cast<uint16_t>(t.size());
      // The first number counts the closing NUL and the second does not: the line "a" gives 2 and
      // 1, an empty line gives 1 and 0.
      lines.push_back(counted_str{static_cast<uint16_t>(n + 1), n, t.c_str()});
    }
    // An object without lines carries a null table and a count of zero, which the writer must take
    // as an empty source.
    object.lines = lines.empty() ? nullptr : lines.data();
    object.line_count = static_cast<int32_t>(lines.size());
  }
  std::vector<std::string> texts;
  std::vector<counted_str> lines;
  rsk_method object{};
};

// Each test gets a fresh context made by methods_init on the base fixture's handle. What the host
// holds is counted before that call and compared again after the context is freed, so a test that
// leaks a pool, extension, journal or parser fails even if it checks none of them itself.
class MethodsDocuments : public qel::test::RiskHandlerFixture {
 protected:
  MethodsDocuments() : RiskHandlerFixture("methods-documents") {}
  void SetUp() override {
    RiskHandlerFixture::SetUp();
    // The four counts must be taken before methods_init. They include whatever the base fixture
    // already holds, so the checks compare against this starting point and not against zero.
    pools = host.pools().pools_alive();
    extensions = host.part<HostExtensions>().live();
    journals = host.part<HostJournals>().live();
    parsers = host.part<VxexmlParsers>().live();
    context = methods_init(handle);
    // A fatal failure here skips the test body, but gtest still runs TearDown, which then passes a
    // null context to methods_free_context.
    ASSERT_NE(context, nullptr);
  }
  void TearDown() override {
    // The context goes first, then the counts are compared, then the base fixture is taken down.
    // The counts need the host still standing, and would be too high while the context lives.
    methods_free_context(context);
    expect_nothing_left();
    RiskHandlerFixture::TearDown();
  }
  void expect_nothing_left() {
    EXPECT_EQ(host.pools().pools_alive(), pools);
    EXPECT_EQ(host.part<HostExtensions>().live(), extensions);
    EXPECT_EQ(host.part<HostJournals>().live(), journals);
    EXPECT_EQ(host.part<VxexmlParsers>().live(), parsers);
  }

  // The name goes through methods_set_name and its length rule; the other fields are written
  // straight into the context. The ASSERT lines leave just this helper when they fail, not the
  // calling test.
  void set_entry(const std::string& name, char kind, const std::string& description,
                 uint8_t editable) {
    ASSERT_EQ(methods_set_name(context, name.data(), static_cast<int64_t>(name.size())), 0);
    context->kind = static_cast<uint8_t>(kind);
    ASSERT_LE(description.size(), methods_description_capacity);
    // No NUL is written after the text. The length set next is what tells how much of the buffer
    // counts, so a shorter description may leave old bytes behind it.
    std::memcpy(context->description_text, description.data(), description.size());
    context->description.length = static_cast<uint16_t>(description.size());
    context->is_editable = editable;
  }
  // An empty text sets the length to zero and so clears the message left by the case before.
  void set_parse_message(const std::string& text) {
    std::memcpy(context->parse_message_text, text.data(), text.size());
    context->parse_message.length = static_cast<uint16_t>(text.size());
  }
  // The error text sits on the request handle and not in the context, so it has to be reset for
  // each document written over the same handle.
  void set_error(const std::string& text) {
    std::memcpy(handle->methods_err, text.data(), text.size());
    handle->methods_err_length = static_cast<uint16_t>(text.size());
  }
  // The document written, checked for its NUL inside the buffer.
  std::string write() {
    EXPECT_EQ(methods_write_entry_xml(context), 0);
    if (handle->methods_out == nullptr) return "<none>";
    // The length leaves out the NUL, so the NUL's own index equals the length and must lie below
    // the capacity: 100 bytes of text need a capacity of at least 101.
    EXPECT_LT(handle->methods_out_length, handle->methods_out_capacity);
    EXPECT_EQ(handle->methods_out[handle->methods_out_length], '\0');
    return std::string(handle->methods_out, handle->methods_out_length);
  }
  int32_t read(const std::string& doc, int32_t echo = 0) {
    return methods_parse_text(context->reader, echo, doc.data(), static_cast<int64_t>(doc.size()));
  }
  std::string name() const { return std::string(context->name.text, context->name.length); }
  std::string description() const {
    return std::string(context->description.text, context->description.length);
  }
  std::string source() const {
    // A length of zero answers an empty string without touching context->source, so the pointer
    // matters only once something has been captured.
    return context->source_length > 0 ? std::string(context->source, context->source_length) : "";
  }
  std::string parser_message() {
    char text[1024] = {};
    // A zero or negative answer is taken as "no message". The buffer starts zeroed, and the string
    // ends at the first NUL found in it.
    const int32_t n = methods_parser_error_text(context->reader, text, sizeof text);
    return n > 0 ? std::string(text) : "";
  }

  // TearDown frees this context. A test that frees it earlier must set it to null, or it would be
  // freed twice.
  methods_context* context = nullptr;
  uint64_t pools = 0, extensions = 0, journals = 0, parsers = 0;
};

// ---- Init ----------------------------------------------------------------

TEST_F(MethodsDocuments, InitMakesAnEmptyContextOverItsBuffers) {
  EXPECT_EQ(context->handle, handle);
  EXPECT_EQ(context->engine_pool, connection()->allocator);
  EXPECT_EQ(host.pools().pools_alive(), pools + 1);
  EXPECT_EQ(context->name.text, context->name_text);
  // The two sizes count differently. A name may fill all 32 characters, with its NUL at
  // name_text[32], while the reader keeps at most 39 bytes of a description whose size is 40.
  EXPECT_EQ(context->name.size, 32);
  EXPECT_EQ(context->description.size, 40);
  EXPECT_EQ(context->parse_message.size, 1024);
  EXPECT_EQ(context->name.length + context->description.length + context->parse_message.length, 0);
  EXPECT_EQ(context->kind, 0);
  EXPECT_EQ(context->is_editable, 0);
  EXPECT_EQ(context->entry, nullptr);
  EXPECT_EQ(context->syntax_status, 0);
  EXPECT_EQ(context->source_length, 0);
  ASSERT_NE(context->reader, nullptr);
  // The parser's callbacks are handed the reader alone; through the owner they reach the context
  // fields they fill.
  EXPECT_EQ(context->reader->owner, context);
  EXPECT_EQ(context->reader->echo, 0);
  EXPECT_EQ(host.part<VxexmlParsers>().live(), parsers + 1);
  EXPECT_EQ(host.part<HostJournals>().live(), journals + 1);
  methods_free_context(nullptr);  // tolerated
}

// Init loads qelxomi and does not look at the answer: a failed load lets it
// go on.
TEST_F(MethodsDocuments, AFailedLoadOfQelxomiLetsInitGoOn) {
  host.faults().fail("appendage.load.201fb", 0x5151);
  // This is a second context on the same handle, beside the fixture's own. Freeing it below
  // matters for the counts compared in TearDown.
  methods_context* c = methods_init(handle);
  EXPECT_EQ(host.faults().take("appendage.load.201fb"), 0) << "the load was tried, and failed";
  EXPECT_NE(c, nullptr);
  methods_free_context(c);
}

// Every allocation Init makes fails in turn: each failure answers null with
// its own report and leaves no pool, extension, journal or parser; the
// first attempt that is not reached makes a whole context.
TEST_F(MethodsDocuments, InitFailsCleanlyAtEveryStep) {
  // The fixture's own context is freed first, so that expect_nothing_left can compare with the
  // starting counts inside the loop. The null keeps TearDown from freeing it again.
  methods_free_context(context);
  context = nullptr;
  std::vector<std::string> reports;
  bool made = false;
  // The limit of 200 just keeps the loop from running on if no attempt ever succeeds unhindered;
  // the check on made after the loop then fails.
  for (uint64_t n = 1; n < 200 && !made; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    host.log().clear();
    const uint64_t before = host.faults().attempts();
    host.faults().fail_nth(n);
    methods_context* c = methods_init(handle);
    // The attempts counter runs on across calls, so the difference is what this Init used. If an
    // Init made 12 attempts, failing the 12th is reached, while failing the 13th is not and that
    // Init ran undisturbed.
    const bool reached = host.faults().attempts() - before >= n;
    // A failure that was not reached is still armed. It is cleared here so that it cannot strike
    // in the freeing below or in the next round.
    host.faults().clear();
    if (c != nullptr) {
      // A failure Init does not look at (the qelxomi load) lets it go on.
      methods_free_context(c);
      // A context alone does not end the loop: if the failure was reached, it hit a step Init
      // ignores, and later allocations still have to be tried.
      made = !reached;
    }
    expect_nothing_left();
    const bool pool_message = host.log().contains("Unable to create memory pool for ZYT.");
    const bool reader_message = host.log().contains(kNoReader);
    if (n == 1) {
      // No pool: nothing is said.
      EXPECT_EQ(c, nullptr);
      EXPECT_FALSE(pool_message);
      EXPECT_FALSE(reader_message);
    } else if (n == 2) {
      EXPECT_EQ(c, nullptr);
      EXPECT_TRUE(pool_message) << "the context's memory";
      EXPECT_FALSE(reader_message);
    } else if (c == nullptr) {
      EXPECT_FALSE(pool_message);
      // Several allocations can end in the same message, so reports may hold a reason more than
      // once. The check after the loop asks just whether each reason turned up, which shows that
      // the loop went through each of these failures.
      for (const char* why : kReaderFailures)
        if (host.log().contains(why)) reports.push_back(why);
      EXPECT_TRUE(reader_message) << "every reader failure ends in 167/6003";
    }
  }
  EXPECT_TRUE(made);
  for (const char* why : kReaderFailures)
    EXPECT_NE(std::find(reports.begin(), reports.end(), std::string(why)), reports.end()) << why;
}

// The instance keeps the context and a hold on the handle; a second Init
// gives the first context and hold back; a failed or empty Init keeps what
// the instance had; the end of the instance gives everything back.
TEST_F(MethodsDocuments, TheInstanceHoldsTheHandleUntilItEnds) {
  ComponentEngine& engine = host.part<ComponentEngine>();
  zyt_ctx env{};
  zyt_comp impl{};
  ASSERT_EQ(engine.init_environment(&env), 0);
  // The instance borrows the environment's pool, so the environment must be started before these
  // two lines and ended after the instance's data is freed. comp_logic_data_alloc then provides
  // the private_data read below.
  impl.pool = env.pool;
  impl.pool_allocator = env.pool->allocator;
  ASSERT_EQ(comp_logic_data_alloc(&impl, &env), 0);
  auto* data = static_cast<comp_logic_data*>(impl.private_data);
  // Counted after the environment and the instance data exist, so a rise of one from here on is
  // the context's pool.
  const uint64_t alive = host.pools().pools_alive();

  // A null handle is refused with 1 and leaves the instance without a context.
  EXPECT_EQ(methods_logic_init(&impl, &env, nullptr), 1);
  EXPECT_EQ(data->context, nullptr);
  ASSERT_EQ(methods_logic_init(&impl, &env, handle), 0);
  EXPECT_EQ(data->handle, handle);
  EXPECT_NE(data->context, nullptr);
  // One hold was there before the instance came and the other is the instance's own; the end of
  // the instance brings the count back to 1.
  EXPECT_EQ(handle->holds, 2);
  EXPECT_EQ(host.pools().pools_alive(), alive + 1);
  void* first = data->context;

  // The first allocation of the new Init fails. For the instance to keep its first context and
  // hold, the new context has to be made before the old one is given up.
  host.faults().fail_nth(1);
  EXPECT_EQ(methods_logic_init(&impl, &env, handle), 1);
  host.faults().clear();
  EXPECT_EQ(data->context, first);
  EXPECT_EQ(handle->holds, 2);

  ASSERT_EQ(methods_logic_init(&impl, &env, handle), 0);
  // The address is not compared with the first one, because memory just freed may be handed out
  // again at the same place.
  EXPECT_NE(data->context, nullptr);
  EXPECT_EQ(handle->holds, 2) << "the second Init gave the first hold back";
  EXPECT_EQ(host.pools().pools_alive(), alive + 1) << "and the first context";

  EXPECT_EQ(methods_logic_data_free(&impl), 0);
  // After this, data points to memory that has been given back and must not be read; the checks
  // that follow use the handle and the host instead.
  EXPECT_EQ(impl.private_data, nullptr);
  EXPECT_EQ(handle->holds, 1);
  EXPECT_EQ(host.pools().pools_alive(), alive);
  env.env_ops->end(&env);
}

// A name of up to 32 characters is kept whole; a longer one is refused and
// leaves no name.
TEST_F(MethodsDocuments, NamesAreKeptWholeOrRefused) {
  const std::string n32(32, 'N');
  EXPECT_EQ(methods_set_name(context, n32.data(), 32), 0);
  EXPECT_EQ(name(), n32);
  EXPECT_EQ(context->name_text[32], '\0');
  const std::string n33 = n32 + "X";
  EXPECT_EQ(methods_set_name(context, n33.data(), 33), 1);
  // A refused name also wipes the 32-character name set before it, so a caller cannot go on with a
  // stale name by mistake.
  EXPECT_EQ(name(), "");
  EXPECT_EQ(context->name_text[0], '\0');
  // A null pointer with length zero counts as an empty name and is accepted, unlike a name that is
  // too long.
  EXPECT_EQ(methods_set_name(context, nullptr, 0), 0);
  EXPECT_EQ(name(), "");
}

// ---- the writer ----------------------------------------------------------

struct WriterCase {
  const char* what;
  std::string name;
  char kind;
  std::string description;
  uint8_t editable;
  std::vector<std::string> lines;
  // When false, the context's entry is null. That and an object without lines both give an empty
  // qelcode element, with no CDATA section in it.
  bool with_object;
  // Zero is written as valid="true"; 1 and 7 both give "false".
  int32_t syntax;
  std::string parse_message;
  std::string error;
  std::string expected;
};

TEST_F(MethodsDocuments, TheWriterWritesEachDocumentByteForByte) {
  const std::string tail_ok =
      "<syntax valid=\"true\"/><parsemsg></parsemsg><errormsg></errormsg></method>";
  // Each source line is followed by a newline. CDATA cannot hold "]]>", so the section is closed
  // after "]]" and a new one opens with ">"; a "]]" with a newline after it needs no split. XML
  // parsers turn a bare carriage return into a newline, so it is written as &#13; outside the
  // section. In attributes the quote, ampersand, less-than, tab, newline and carriage return are
  // escaped, and ">" is left as it is.
  const std::vector<WriterCase> cases = {
      {"empty context", "", 0, "", 0, {}, false, 0, "", "",
       "<method name=\"\" kind=\"\" description=\"\" isEditable=\"false\"><qelcode></qelcode>" +
           tail_ok},
      {"object without lines", "M", 'P', "d", 1, {}, true, 0, "", "",
       "<method name=\"M\" kind=\"P\" description=\"d\" isEditable=\"true\"><qelcode></qelcode>" +
           tail_ok},
      {"a and b", "VALID1", 'P', "Three lines", 1, {"a", "b"}, true, 0, "", "",
       "<method name=\"VALID1\" kind=\"P\" description=\"Three lines\" isEditable=\"true\">"
       "<qelcode><![CDATA[a\nb\n]]></qelcode>" + tail_ok},
      {"an empty line between", "M", 'P', "", 0, {"a", "", "b"}, true, 0, "", "",
       "<method name=\"M\" kind=\"P\" description=\"\" isEditable=\"false\">"
       "<qelcode><![CDATA[a\n\nb\n]]></qelcode>" + tail_ok},
      {"failed check and error", "BAD1", 'F', "", 1, {"x"}, true, 7, "Error at line 2",
       "Unable to find method BAD1",
       "<method name=\"BAD1\" kind=\"F\" description=\"\" isEditable=\"true\">"
       "<qelcode><![CDATA[x\n]]></qelcode><syntax valid=\"false\"/>"
       "<parsemsg><![CDATA[Error at line 2]]></parsemsg>"
       "<errormsg><![CDATA[Unable to find method BAD1]]></errormsg></method>"},
      {"attribute escapes", "a\"b&c<d>", '"', "say \"hi\" & <x>", 1, {}, false, 0, "", "",
       "<method name=\"a&quot;b&amp;c&lt;d>\" kind=\"&quot;\" "
       "description=\"say &quot;hi&quot; &amp; &lt;x>\" isEditable=\"true\">"
       "<qelcode></qelcode>" + tail_ok},
      {"kind ampersand", "K", '&', "", 0, {}, false, 0, "", "",
       "<method name=\"K\" kind=\"&amp;\" description=\"\" isEditable=\"false\">"
       "<qelcode></qelcode>" + tail_ok},
      {"kind less-than", "K", '<', "", 0, {}, false, 0, "", "",
       "<method name=\"K\" kind=\"&lt;\" description=\"\" isEditable=\"false\">"
       "<qelcode></qelcode>" + tail_ok},
      {"blanks in attributes, carriage returns in CDATA", "a\tb", 'P', "x\ny\rz", 0,
       {"a\r", "b"}, true, 1, "p\rq", "",
       "<method name=\"a&#9;b\" kind=\"P\" description=\"x&#10;y&#13;z\" isEditable=\"false\">"
       "<qelcode><![CDATA[a]]>&#13;<![CDATA[\nb\n]]></qelcode><syntax valid=\"false\"/>"
       "<parsemsg><![CDATA[p]]>&#13;<![CDATA[q]]></parsemsg><errormsg></errormsg></method>"},
      {"CDATA splits", "C", 'P', "", 0, {"if x[a[i]]>0", "]]>]]>", "]]"}, true, 1, "a]]>b",
       "]]>",
       "<method name=\"C\" kind=\"P\" description=\"\" isEditable=\"false\">"
       "<qelcode><![CDATA[if x[a[i]]]]><![CDATA[>0\n]]]]><![CDATA[>]]]]><![CDATA[>\n]]\n]]>"
       "</qelcode><syntax valid=\"false\"/>"
       "<parsemsg><![CDATA[a]]]]><![CDATA[>b]]></parsemsg>"
       "<errormsg><![CDATA[]]]]><![CDATA[>]]></errormsg></method>"},
  };
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one context and one output text, so each document must fully replace the one
    // before, even when it is shorter.
    set_entry(c.name, c.kind, c.description, c.editable);
    MethodObject method(c.lines);
    context->entry = c.with_object ? &method.object : nullptr;
    context->syntax_status = c.syntax;
    set_parse_message(c.parse_message);
    set_error(c.error);
    EXPECT_EQ(write(), c.expected);
    // The method object ends with this round of the loop, so the context must not keep pointing to
    // it.
    context->entry = nullptr;
  }
}

// The first document allocates 10000 bytes; a document of exactly the free
// room grows the text for its NUL, one byte shorter fits with its NUL.
TEST_F(MethodsDocuments, TheWriterKeepsRoomForItsNul) {
  ASSERT_EQ(handle->methods_out, nullptr);
  set_entry("M", 'P', "", 1);
  EXPECT_EQ(write(),
            "<method name=\"M\" kind=\"P\" description=\"\" isEditable=\"true\"><qelcode></qelcode>"
            "<syntax valid=\"true\"/><parsemsg></parsemsg><errormsg></errormsg></method>");
  EXPECT_EQ(handle->methods_out_capacity, methods_out_start_growth);

  std::vector<std::string> lines;
  // 80 lines of 99 characters and a newline make 8000 bytes; with 163 bytes of markup the document
  // has 8163. The letter changes from line to line, so a lost or swapped line shows in the
  // comparison.
  for (int i = 0; i < 80; ++i) lines.push_back(std::string(99, static_cast<char>('a' + i % 26)));
  MethodObject method(lines);
  context->entry = &method.object;
  const std::string whole = write();
  // Both rooms tried below are then larger than methods_out_start_room as well. With 8163 bytes of
  // text, a room of 8163 must grow and a room of 8164 must not.
  ASSERT_GT(whole.size(), methods_out_start_room);
  for (const std::size_t room : {whole.size(), whole.size() + 1}) {
    SCOPED_TRACE("room " + std::to_string(room));
    handle->pool->free(handle->pool, handle->methods_out);
    // The replacement comes from the handle's own pool, like the text it replaces, and its
    // capacity is set along with it so that the writer can treat it as its own.
    handle->methods_out = static_cast<char*>(handle->pool->alloc(handle->pool, room, 0));
    ASSERT_NE(handle->methods_out, nullptr);
    handle->methods_out_capacity = static_cast<uint32_t>(room);
    // With the buffer full of 'Z', a NUL the writer forgot shows up in write() instead of being
    // hidden by a byte that happened to be zero.
    std::memset(handle->methods_out, 'Z', room);
    EXPECT_EQ(write(), whole);
    if (room == whole.size() + 1) {
      EXPECT_EQ(handle->methods_out_capacity, room) << "it fitted with its NUL";
    } else {
      EXPECT_GT(handle->methods_out_capacity, room) << "the NUL needed one byte more";
    }
  }
  context->entry = nullptr;
}

// A text that cannot grow: the log says so, the output is empty and the
// answer nonzero; the next document starts from nothing again.
TEST_F(MethodsDocuments, AFailedGrowthEmptiesTheOutput) {
  // 3000 lines of 20 characters and a newline are 63,000 bytes, far beyond the first 10000, so a
  // second growth is sure to come while the source lines are written.
  std::vector<std::string> lines(3000, std::string(20, 'x'));
  MethodObject method(lines);
  set_entry("BIG", 'P', "", 1);
  context->entry = &method.object;
  for (const uint64_t nth : {1, 2}) {
    SCOPED_TRACE("growth " + std::to_string(nth));
    handle->pool->free(handle->pool, handle->methods_out);
    handle->methods_out = nullptr;
    handle->methods_out_capacity = 0;
    host.log().clear();
    host.faults().fail_nth(nth);  // the first growth, or the one in the source lines
    EXPECT_NE(methods_write_entry_xml(context), 0);
    host.faults().clear();
    EXPECT_TRUE(host.log().contains("Memory error."));
    EXPECT_EQ(handle->methods_out, nullptr);
    EXPECT_EQ(handle->methods_out_capacity, 0u);
    EXPECT_EQ(handle->methods_out_length, 0u);
  }
  std::string source;
  for (const std::string& l : lines) source += l + "\n";
  // Nothing is reset by hand between the last failure and this write: the null text and zero
  // capacity left by the writer are a valid start.
  EXPECT_EQ(write(), "<method name=\"BIG\" kind=\"P\" description=\"\" isEditable=\"true\">"
                     "<qelcode><![CDATA[" + source + "]]></qelcode><syntax valid=\"true\"/>"
                     "<parsemsg></parsemsg><errormsg></errormsg></method>");
  context->entry = nullptr;
}

// 10,000 lines: the text grows piece by piece and keeps every line; the
// reader takes them back whole.
TEST_F(MethodsDocuments, TenThousandLinesGoOutAndComeBack) {
  std::vector<std::string> lines;
  std::string expected_source;
  for (int i = 0; i < 10000; ++i) {
    lines.push_back("x = x + " + std::to_string(i) + (i % 97 == 0 ? "; /* ]]> */" : ";"));
    expected_source += lines.back() + "\n";
  }
  MethodObject method(lines);
  set_entry("LARGE", 'P', "large", 1);
  context->entry = &method.object;
  const std::string doc = write();
  context->entry = nullptr;
  ASSERT_GT(doc.size(), expected_source.size());
  const std::string head =
      "<method name=\"LARGE\" kind=\"P\" description=\"large\" isEditable=\"true\"><qelcode>";
  EXPECT_EQ(doc.compare(0, head.size(), head), 0);
  // The entry is overwritten first, so the name checked below can have come from the document
  // alone.
  set_entry("OTHER", 'Q', "", 0);
  ASSERT_EQ(read(doc), 0) << parser_message();
  EXPECT_EQ(name(), "LARGE");
  EXPECT_EQ(source(), expected_source);
}

// ---- the reader ----------------------------------------------------------

struct ReaderCase {
  const char* what;
  std::string doc;
  int32_t result;
  std::string name;
  char kind;
  std::string description;
  std::string source;
};

// Before each document the context holds the previous operation's entry:
// name PREV, kind 'Q', description "previous", source "old".
TEST_F(MethodsDocuments, TheReaderTakesOnlyWhatItNeeds) {
  const std::string n40(40, 'L');
  const std::string n32(32, 'W');
  // Element and attribute names must match in case, with a prefix left out of account. An empty
  // description or kind keeps the previous value, but a name that is too long leaves no name at
  // all. Text counts as source once its qelcode has ended: "abc" stays when the error comes after
  // the end tag and is dropped when it comes before. Blanks around a CDATA section and the text of
  // child elements belong to the source too.
  const std::vector<ReaderCase> cases = {
      {"a whole document", "<method name=\"M1\" kind=\"P\" description=\"d1\" isEditable=\"true\">"
       "<qelcode><![CDATA[a\nb\n]]></qelcode><syntax valid=\"true\"/><parsemsg></parsemsg>"
       "<errormsg><![CDATA[ignored]]></errormsg></method>",
       0, "M1", 'P', "d1", "a\nb\n"},
      {"a 40-character name is refused", "<method name=\"" + n40 + "\" kind=\"P\"><qelcode>s</qelcode></method>",
       0, "", 'P', "previous", "s"},
      {"a 32-character name is whole", "<method name=\"" + n32 + "\"><qelcode>s</qelcode></method>",
       0, n32, 'Q', "previous", "s"},
      {"an empty description keeps the previous", "<method name=\"M\" description=\"\" kind=\"\"/>",
       0, "M", 'Q', "previous", ""},
      {"a long description is cut", "<method name=\"M\" description=\"" + std::string(45, 'd') + "\"/>",
       0, "M", 'Q', std::string(39, 'd'), ""},
      {"kind XYZ keeps X", "<method name=\"M\" kind=\"XYZ\"/>", 0, "M", 'X', "previous", ""},
      {"two qelcode elements: the last", "<method name=\"M\"><qelcode>first</qelcode>"
       "<qelcode>second</qelcode></method>", 0, "M", 'Q', "previous", "second"},
      {"METHOD in capitals is passed over", "<METHOD name=\"UP\" kind=\"U\"><qelcode>s</qelcode></METHOD>",
       0, "PREV", 'Q', "previous", "s"},
      {"attribute Name is passed over", "<method Name=\"UP\" KIND=\"U\"><qelcode>s</qelcode></method>",
       0, "PREV", 'Q', "previous", "s"},
      {"QELCODE in capitals is passed over", "<method><QELCODE>s</QELCODE></method>",
       0, "PREV", 'Q', "previous", ""},
      {"no name attribute", "<method kind=\"K\"><qelcode>s</qelcode></method>",
       0, "PREV", 'K', "previous", "s"},
      {"a namespace prefix is not looked at", "<m:method xmlns:m=\"urn:m\" name=\"NS\">"
       "<m:qelcode>s</m:qelcode></m:method>", 0, "NS", 'Q', "previous", "s"},
      {"not well-formed: what came before stays", "<method name=\"BAD\" kind=\"B\"><qelcode>abc"
       "</qelcode><open></method>", 1, "BAD", 'B', "previous", "abc"},
      {"not well-formed inside qelcode", "<method name=\"BAD\"><qelcode>abc</method>",
       1, "BAD", 'Q', "previous", ""},
      {"an empty document", "", 1, "PREV", 'Q', "previous", ""},
      {"a pretty-printed qelcode", "<method name=\"P\">\n  <qelcode>\n    <![CDATA[a\nb\n]]>\n  "
       "</qelcode>\n</method>", 0, "P", 'Q', "previous", "\n    a\nb\n\n  "},
      {"a split CDATA is joined", "<method name=\"S\"><qelcode><![CDATA[if x[a[i]]]]><![CDATA[>0\n]]>"
       "</qelcode></method>", 0, "S", 'Q', "previous", "if x[a[i]]>0\n"},
      {"quotes in the description", "<method name=\"Q\" description=\"say &quot;hi&quot; &amp; &lt;\"/>",
       0, "Q", 'Q', "say \"hi\" & <", ""},
      {"text after qelcode is not taken", "<method name=\"T\"><qelcode>in</qelcode>out</method>",
       0, "T", 'Q', "previous", "in"},
      {"a child element splits the text", "<method name=\"C\"><qelcode>one\n<b/>two\n<i>x</i>three"
       "</qelcode></method>", 0, "C", 'Q', "previous", "one\ntwo\nxthree"},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The entry is set anew for each case, so PREV, 'Q' or "previous" among the expected values
    // means that the reader left that field alone.
    set_entry("PREV", 'Q', "previous", 1);
    // As an operation does before it reads: no source captured yet.
    context->source_length = 0;
    const int32_t result = read(c.doc);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(name(), c.name);
    EXPECT_EQ(context->name_text[context->name.length], '\0');
    EXPECT_EQ(static_cast<char>(context->kind), c.kind);
    EXPECT_EQ(description(), c.description);
    EXPECT_EQ(source(), c.source);
    if (result != 0) {
      EXPECT_FALSE(parser_message().empty()) << "a failure has its text";
    }
    if (result == 0) {
      EXPECT_EQ(context->reader->depth, 0) << "every element ended";
    }
    context->reader->depth = 0;  // a failed parse leaves the depth where it stopped
  }
}

// The text of one qelcode element handed over in pieces is kept whole; a new
// qelcode element starts afresh.
TEST_F(MethodsDocuments, PiecesOfOneTextAreJoined) {
  // The callbacks are called directly in the order a parser uses, start, text, end, because the
  // test then decides where the text is cut and does not depend on how a parser divides it.
  methods_reader* r = context->reader;
  // The sets cover a cut at a line end, an empty piece between others, and 12,000 bytes in two
  // large pieces that make the stored text grow.
  const std::vector<std::vector<std::string>> piece_sets = {
      {"a\n", "b\n"}, {"x = 1;", "\n", "", "y = 2;\n"}, {std::string(5000, 'p'), std::string(7000, 'q')}};
  for (const auto& pieces : piece_sets) {
    std::string whole;
    ASSERT_EQ(methods_xml_start(r, "qelcode", 0, 0, nullptr), 0);
    for (const std::string& p : pieces) {
      ASSERT_EQ(methods_xml_text(r, p.c_str(), static_cast<int64_t>(p.size())), 0);
      whole += p;
    }
    ASSERT_EQ(methods_xml_end(r, "qelcode"), 0);
    // From the second set on, this also shows that the start tag dropped the source captured
    // before it.
    EXPECT_EQ(source(), whole);
    EXPECT_EQ(context->source[context->source_length], '\0');
    // Outside the element nothing is taken.
    ASSERT_EQ(methods_xml_text(r, "after", 5), 0);
    EXPECT_EQ(source(), whole);
  }
  EXPECT_EQ(r->depth, 0);
  EXPECT_EQ(r->out_of_memory, 0);
}

// A source that cannot be stored: the rest of the document is still read,
// and the parse answers 1 with "Out of memory".
TEST_F(MethodsDocuments, ASourceThatCannotBeStoredIsOutOfMemory) {
  // The inner method element comes after the source. Its kind 'A' can reach the context only if
  // reading went on past the failed store, as attributes are taken from a method element at any
  // depth.
  const std::string doc = "<method name=\"M\"><qelcode>" + std::string(3000, 's') +
                          "</qelcode><method kind=\"A\"/></method>";
  bool seen = false;
  // Which allocation stores the source is not known here, so each is failed in turn until the
  // reader reports out_of_memory; failures that hit something else are passed over.
  for (uint64_t n = 1; n < 60 && !seen; ++n) {
    set_entry("PREV", 'Q', "", 1);
    context->source_length = 0;
    host.faults().fail_nth(n);
    const int32_t result = read(doc);
    host.faults().clear();
    if (context->reader->out_of_memory == 0) continue;
    seen = true;
    // The document itself is well-formed, so the 1 comes from the lost source and not from the
    // parser.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(parser_message(), "Out of memory");
    EXPECT_EQ(static_cast<char>(context->kind), 'A') << "read after the failure";
    EXPECT_EQ(source(), "");
  }
  EXPECT_TRUE(seen);
  set_entry("PREV", 'Q', "", 1);
  EXPECT_EQ(read(doc), 0);
  EXPECT_EQ(context->reader->out_of_memory, 0) << "cleared at each parse";
  EXPECT_EQ(source(), std::string(3000, 's'));
}

// With the echo on, each element and text goes to the log, indented by depth.
TEST_F(MethodsDocuments, TheEchoIndentsByDepth) {
  host.log().clear();
  ASSERT_EQ(read("<method name=\"E\" kind=\"P\"><qelcode>t</qelcode></method>", 1), 0);
  const std::vector<std::string> log = host.log().lines();
  // Depth gives one blank per level: method at 0, qelcode at 1, its text at 2. The echo puts
  // attribute values in single quotes, whatever the document used.
  const std::vector<std::string> expected = {"<method name='E' kind='P'>", " <qelcode>", "  t",
                                             " </qelcode>", "</method>"};
  // Counts the expected lines found so far. A log line matches when it ends with the next expected
  // text, so anything the log puts in front, and other lines in between, do not disturb the
  // search.
  std::size_t at = 0;
  for (const std::string& line : log)
    if (at < expected.size() && line.size() >= expected[at].size() &&
        line.compare(line.size() - expected[at].size(), std::string::npos, expected[at]) == 0)
      ++at;
  EXPECT_EQ(at, expected.size()) << "the echo lines in order";
  EXPECT_EQ(context->reader->echo, 1) << "kept for the next parse";
}

// ---- round trips ---------------------------------------------------------

TEST_F(MethodsDocuments, WhatIsWrittenIsReadBack) {
  std::vector<std::vector<std::string>> sources_with_one_split;
  // The third set holds text that looks like markup. Inside CDATA "&amp;" must come back as those
  // five characters and not as "&". The set with one empty line must come back as a single
  // newline.
  std::vector<std::vector<std::string>> sources = {
      {"a", "b"},
      {"a", "", "b"},
      {"  indented", "if x[a[i]]>0 then y = 1;", "]]>", "]]", "<![CDATA[ inner ]]>", "&amp; &"},
      {""},
      {"a carriage return\r", "\r", "\r\r]]>\r"},
  };
  // Many plain lines with one that needs a split, at the start, the middle
  // and the end.
  for (const std::size_t at : {0, 57, 99}) {
    std::vector<std::string> many(100, "  x = f(1);");
    // "a[b[1]]>0" contains "]]>", so this line alone forces a split among the plain ones.
    many[at] = "y = a[b[1]]>0;";
    sources_with_one_split.push_back(many);
  }
  sources.insert(sources.end(), sources_with_one_split.begin(), sources_with_one_split.end());
  for (const auto& lines : sources) {
    MethodObject method(lines);
    // A parser turns a raw tab or newline in an attribute into a blank, so these values come back
    // unchanged just because the writer sends character references.
    set_entry("R\"&<\t", 'P', "d \"q\" & <t>\n\r", 1);
    context->entry = &method.object;
    context->syntax_status = 3;
    // Both messages contain "]]>" and stand in the document after the source; the comparison below
    // shows that neither finds its way into the source.
    set_parse_message("message ]]> here");
    set_error("error ]]>");
    const std::string doc = write();
    context->entry = nullptr;
    // Each field checked below is given another value first, so a match proves that it was read
    // from the document.
    set_entry("OTHER", 'Z', "other", 0);
    context->source_length = 0;
    ASSERT_EQ(read(doc), 0) << doc;
    EXPECT_EQ(name(), "R\"&<\t");
    EXPECT_EQ(static_cast<char>(context->kind), 'P');
    EXPECT_EQ(description(), "d \"q\" & <t>\n\r");
    std::string expected;
    for (const std::string& l : lines) expected += l + "\n";
    EXPECT_EQ(source(), expected);
  }
  set_parse_message("");
  set_error("");
}

// A cut never ends inside a character, and a kind is one ASCII byte: what
// the reader takes can be written again as well-formed UTF-8.
TEST_F(MethodsDocuments, TheReaderNeverCutsACharacter) {
  set_entry("PREV", 'Q', "previous", 1);
  const std::string e_acute = "\xc3\xa9";
  // The accented letter takes two bytes. As a kind it is not ASCII and is passed over; in the
  // description it makes 38 + 2 = 40 bytes, one over the 39 that fit, so the cut moves back to 38.
  ASSERT_EQ(read("<method name=\"M\" kind=\"" + e_acute + "\" description=\"" +
                 std::string(38, 'a') + e_acute + "\"/>"),
            0);
  EXPECT_EQ(description(), std::string(38, 'a')) << "39 bytes would end inside the last character";
  EXPECT_EQ(static_cast<char>(context->kind), 'Q') << "no kind taken";
  // 37 + 2 = 39 bytes just fit, so the last character stays.
  ASSERT_EQ(read("<method description=\"" + std::string(37, 'a') + e_acute + "\"/>"), 0);
  EXPECT_EQ(description(), std::string(37, 'a') + e_acute);
  // The text has 2 + 3 = 5 bytes. A limit of 4 would keep two of the last character's three bytes,
  // so the cut goes back to its start at 2; with a limit of 5 nothing is cut, and plain ASCII is
  // cut exactly at the limit.
  EXPECT_EQ(methods_cut_length("ab\xe2\x82\xac", 5, 4), 2) << "a three-byte character";
  EXPECT_EQ(methods_cut_length("ab\xe2\x82\xac", 5, 5), 5);
  EXPECT_EQ(methods_cut_length("abc", 3, 2), 2);
}

}  // namespace
