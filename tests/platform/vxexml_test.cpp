// The XML parser extension, the extension loader and the journals, reached the
// way module code reaches them: through the words of the system-services
// object and the operation words of the objects they return. Covers the order
// and shape of the callbacks, whole texts, self-closing elements, callback
// failures, malformed and hostile documents, reset and reuse, loading by wide
// name, live-object counts and the fault plan.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "abi/vxexml.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/log/journals.h"
#include "platform/host/modules/extensions.h"
#include "platform/xml/vxexml.h"

namespace {

using qel::platform::AssembledHost;
using qel::platform::Host;
using qel::platform::HostExtensions;
using qel::platform::HostJournals;
using qel::platform::VxexmlLimits;
using qel::platform::VxexmlParsers;

// What the callbacks saw, written as a compact text: "<name a=v>" for a start
// tag, "<name a=v/>" for a self-closing one, "</name>" for an end tag and
// "[text]" for character data.
struct Recorder {
  std::string events;
  int calls = 0;
  int fail_at_call = 0;  // the n-th callback (1-based) returns fail_status
  int32_t fail_status = static_cast<int32_t>(0x803fc002u);
  bool throw_instead = false;  // the failing callback throws rather than returning
  bool throw_bad_alloc = false;  // what it throws is std::bad_alloc
  bool texts_terminated = true;  // every text handed over had its NUL
  std::vector<std::vector<vxexml_attr>> attrs;  // per start tag (pointers valid during the call only)
  std::vector<std::vector<int64_t>> attr_lengths;
  // Something a callback does to the parser while it runs.
  vxexml_parser* parser = nullptr;
  bool reparse_in_callback = false;
  bool destroy_in_callback = false;
  int32_t inner_result = 0;
};

// The caller's context: the handler table first, as module code lays it out.
struct Context {
  vxexml_handlers handlers;
  Recorder* rec;
};

int32_t after_call(Recorder& r) {
  ++r.calls;
  if (r.reparse_in_callback && r.parser != nullptr) {
    r.inner_result = r.parser->parse(r.parser, "<a/>", 4, 1);
    r.reparse_in_callback = false;
  }
  if (r.destroy_in_callback && r.parser != nullptr) {
    r.parser->destroy(r.parser);
    r.destroy_in_callback = false;
  }
  if (r.calls == r.fail_at_call && r.throw_instead) {
    if (r.throw_bad_alloc) throw std::bad_alloc();
    throw std::runtime_error("callback trouble");
  }
  return r.calls == r.fail_at_call ? r.fail_status : 0;
}

int32_t on_text(void* ctx, const char* text, int64_t length) {
  Recorder& r = *static_cast<Context*>(ctx)->rec;
  if (text[length] != '\0') r.texts_terminated = false;
  r.events += "[" + std::string(text, static_cast<std::size_t>(length)) + "]";
  return after_call(r);
}

int32_t on_end(void* ctx, const char* name) {
  Recorder& r = *static_cast<Context*>(ctx)->rec;
  r.events += "</" + std::string(name) + ">";
  return after_call(r);
}

int32_t on_start(void* ctx, const char* name, uint8_t empty, int64_t count, const vxexml_attr* attrs) {
  Recorder& r = *static_cast<Context*>(ctx)->rec;
  r.events += "<" + std::string(name);
  std::vector<int64_t> lengths;
  for (int64_t i = 0; i < count; ++i) {
    const vxexml_attr& a = attrs[i];
    r.events += " " + std::string(a.name, static_cast<std::size_t>(a.name_length)) + "=" +
                std::string(a.value, static_cast<std::size_t>(a.value_length));
    if (a.name[a.name_length] != '\0' || a.value[a.value_length] != '\0') r.texts_terminated = false;
    lengths.push_back(a.name_length);
    lengths.push_back(a.value_length);
  }
  r.attr_lengths.push_back(lengths);
  r.events += empty != 0 ? "/>" : ">";
  return after_call(r);
}

class Services {
 public:
  Services() {
    qel::platform::install_host_journals(host);
    qel::platform::install_host_extensions(host);
    sys = host.object()->host_sys;
  }

  vxexml_extension* load(const char16_t* name, int64_t length) {
    auto fn = reinterpret_cast<host_extension_load_fn>(sys->words[host_sys_module_load_wide]);
    return reinterpret_cast<vxexml_extension*>(fn(sys, name, length, nullptr));
  }

  host_journal* journal(const char* name = "TRNZYTXMLJRN") {
    auto fn = reinterpret_cast<host_journal_create_fn>(sys->words[host_sys_journal_create]);
    const uint64_t params[4] = {0, 0, 0, 0};
    return fn(sys, params, nullptr, name);
  }

  uint64_t live_parsers() { return host.part<VxexmlParsers>().live(); }
  uint64_t live_extensions() { return host.part<HostExtensions>().live(); }
  uint64_t live_journals() { return host.part<HostJournals>().live(); }

  AssembledHost host;
  host_sys_obj* sys = nullptr;
};

vxexml_create_block make_block(Host& host, void* context) {
  vxexml_create_block block{};
  block.input_encoding = host.object()->host_locale->encoding_id;
  block.output_encoding = host.object()->host_locale->encoding_id;
  block.context = context;
  return block;
}

// One extension, journal and parser with a recording context, released at the
// end in the order module code releases them (journal, parser, extension).
class VxexmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ext = s.load(u"vxexml", 6);
    ASSERT_NE(ext, nullptr);
    jrn = s.journal();
    ASSERT_NE(jrn, nullptr);
    ctx.handlers = vxexml_handlers{};
    ctx.handlers.text = &on_text;
    ctx.handlers.end_tag = &on_end;
    ctx.handlers.start_tag = &on_start;
    ctx.rec = &rec;
    block = make_block(s.host, &ctx);
    parser = ext->create_parser(ext, &block, jrn, "XML2MLParser");
    ASSERT_NE(parser, nullptr);
    rec.parser = parser;
  }

  void TearDown() override {
    if (jrn != nullptr) jrn->close(jrn);
    if (parser != nullptr) parser->destroy(parser);
    if (ext != nullptr) ext->release(ext);
    EXPECT_EQ(s.live_parsers(), 0u);
    EXPECT_EQ(s.live_journals(), 0u);
    EXPECT_EQ(s.live_extensions(), 0u);
  }

  int32_t parse(const std::string& doc) {
    return parser->parse(parser, doc.data(), static_cast<int64_t>(doc.size()), 1);
  }

  std::vector<qel::platform::JournalEntry> entries() {
    return s.host.part<HostJournals>().entries(jrn);
  }

  // The text of the newest journal entry, empty when there is none.
  std::string last_entry() {
    const auto e = entries();
    return e.empty() ? std::string() : e.back().text;
  }

  Services s;
  vxexml_extension* ext = nullptr;
  host_journal* jrn = nullptr;
  vxexml_parser* parser = nullptr;
  Recorder rec;
  Context ctx{};
  vxexml_create_block block{};
};

struct DocCase {
  const char* what;
  std::string doc;
  std::string events;
};

TEST_F(VxexmlTest, WellFormedDocumentsGiveTheirEventsInOrder) {
  const DocCase cases[] = {
      {"nested list",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
       "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=\"slist.xsd\">"
       "<S n=\"a\">x</S><L n=\"b\"><N n=\"c\">1.5</N></L></L>",
       "<L xmlns:xsi=http://www.w3.org/2001/XMLSchema-instance xsi:noNamespaceSchemaLocation=slist.xsd>"
       "<S n=a>[x]</S><L n=b><N n=c>[1.5]</N></L></L>"},
      {"text between elements is reported too", "<L>\n  <S>x</S>\n</L>\n",
       "<L>[\n  ]<S>[x]</S>[\n]</L>"},
      {"references arrive whole", "<S>a&amp;b&lt;c&gt;d&quot;e&apos;f&#x41;g&#66;h</S>",
       "<S>[a&b<c>d\"e'fAgBh]</S>"},
      {"line breaks and CDATA arrive whole",
       "<S>one\ntwo<![CDATA[three<four>\nfive]]>six&amp;\nseven</S>",
       "<S>[one\ntwothree<four>\nfivesix&\nseven]</S>"},
      {"a comment inside a text", "<S>ab<!-- gone -->cd</S>", "<S>[abcd]</S>"},
      {"a processing instruction inside a text", "<S>ab<?pi x?>cd</S>", "<S>[abcd]</S>"},
      {"CR LF becomes LF", "<S><![CDATA[a\r\nb]]>\r\nc</S>", "<S>[a\nb\nc]</S>"},
      {"self-closing elements get no end tag",
       "<L><S n=\"a\" xsi:nil=\"true\"/><L n=\"b\" /><N n=\"c\"></N><S/></L>",
       "<L><S n=a xsi:nil=true/><L n=b/><N n=c></N><S/></L>"},
      {"self-closing root", "<L/>", "<L/>"},
      {"text after a self-closing element", "<L><S n=\"a\"/>tail</L>", "<L><S n=a/>[tail]</L>"},
      {"attribute values are unescaped and normalised", "<S n=\"a&amp;b\" e='' t=\"x\ty\"/>",
       "<S n=a&b e= t=x y/>"},
      {"UTF-8 names and texts", "<S n=\"\xc3\xa9t\xc3\xa9\">\xe2\x82\xac \xf0\x9f\x98\x80</S>",
       "<S n=\xc3\xa9t\xc3\xa9>[\xe2\x82\xac \xf0\x9f\x98\x80]</S>"},
      {"the host's encoding wins over the declaration",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><S>\xc3\xa9</S>", "<S>[\xc3\xa9]</S>"},
      {"an element without text reports none", "<S n=\"a\"></S>", "<S n=a></S>"},
  };
  for (const DocCase& c : cases) {
    SCOPED_TRACE(c.what);
    rec = Recorder{};
    rec.parser = parser;
    EXPECT_EQ(parse(c.doc), 0);
    EXPECT_EQ(rec.events, c.events);
    EXPECT_TRUE(rec.texts_terminated);
  }
  EXPECT_TRUE(entries().empty());
}

TEST_F(VxexmlTest, AttributesComeWithTheirLengths) {
  ASSERT_EQ(parse("<S n=\"name\" xsi:nil=\"true\" e=\"\" u=\"\xc3\xa9\"/>"), 0);
  ASSERT_EQ(rec.attr_lengths.size(), 1u);
  EXPECT_EQ(rec.attr_lengths[0], (std::vector<int64_t>{1, 4, 7, 4, 1, 0, 1, 2}));
}

// A text delivered in chunks of any size still arrives in one call, and a
// self-closing tag split across chunks is still recognised.
TEST_F(VxexmlTest, ChunksOfADocumentGiveTheSameEvents) {
  const std::string doc =
      "<L><S n=\"a\">one&amp;two<![CDATA[x\ny]]>three</S><L n=\"b\"/><N n=\"c\">2</N></L>";
  ASSERT_EQ(parse(doc), 0);
  const std::string whole = rec.events;
  for (std::size_t step : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(step);
    rec = Recorder{};
    for (std::size_t i = 0; i < doc.size(); i += step) {
      const std::string chunk = doc.substr(i, step);
      ASSERT_EQ(parser->parse(parser, chunk.data(), static_cast<int64_t>(chunk.size()), 0), 0);
    }
    EXPECT_EQ(parser->parse(parser, nullptr, 0, 1), 0);
    EXPECT_EQ(rec.events, whole);
  }
  // A length of 0 or less means the text ends at its NUL.
  rec = Recorder{};
  EXPECT_EQ(parser->parse(parser, doc.c_str(), 0, 1), 0);
  EXPECT_EQ(rec.events, whole);
  rec = Recorder{};
  EXPECT_EQ(parser->parse(parser, doc.c_str(), -1, 1), 0);
  EXPECT_EQ(rec.events, whole);
}

// A text arrives whole and NUL terminated however the input splits it: at
// references, line breaks, comments and CDATA edges within the document, and
// at every point where two chunks of a caller's document may meet (inside a
// run of text, a reference, a CDATA marker or the tag that ends the text).
// Elements without text, or whose only content gives no character, report
// none.
TEST_F(VxexmlTest, TextsArriveWholeWhereverTheInputSplitsThem) {
  const DocCase cases[] = {
      {"one run", "<L><S>abc</S></L>", "<L><S>[abc]</S></L>"},
      {"runs around a reference", "<S>a&amp;b</S>", "<S>[a&b]</S>"},
      {"references first and last", "<S>&lt;x&gt;</S>", "<S>[<x>]</S>"},
      {"character references only", "<S>&#x41;&#66;</S>", "<S>[AB]</S>"},
      {"CDATA between runs", "<S>a<![CDATA[<b>]]>c</S>", "<S>[a<b>c]</S>"},
      {"CDATA alone", "<S><![CDATA[x&y]]></S>", "<S>[x&y]</S>"},
      {"an empty CDATA section", "<S><![CDATA[]]></S>", "<S></S>"},
      {"an empty CDATA section between runs", "<S>a<![CDATA[]]>b</S>", "<S>[ab]</S>"},
      {"a comment between runs", "<S>a<!--c-->b</S>", "<S>[ab]</S>"},
      {"a comment alone", "<S><!--c--></S>", "<S></S>"},
      {"line breaks of every kind", "<S>a\r\nb\rc\n</S>", "<S>[a\nb\nc\n]</S>"},
      {"texts around a self-closing element", "<L>x<S/>y</L>", "<L>[x]<S/>[y]</L>"},
      {"an empty element", "<L><S></S></L>", "<L><S></S></L>"},
      {"a one-byte text", "<S>1</S>", "<S>[1]</S>"},
  };
  for (const DocCase& c : cases) {
    SCOPED_TRACE(c.what);
    rec = Recorder{};
    ASSERT_EQ(parse(c.doc), 0);
    EXPECT_EQ(rec.events, c.events);
    EXPECT_TRUE(rec.texts_terminated);
    for (std::size_t cut = 1; cut < c.doc.size(); ++cut) {
      SCOPED_TRACE(cut);
      rec = Recorder{};
      ASSERT_EQ(parser->parse(parser, c.doc.data(), static_cast<int64_t>(cut), 0), 0);
      ASSERT_EQ(
          parser->parse(parser, c.doc.data() + cut, static_cast<int64_t>(c.doc.size() - cut), 1),
          0);
      EXPECT_EQ(rec.events, c.events);
      EXPECT_TRUE(rec.texts_terminated);
    }
  }
}

// Attribute values with references and normalised blanks come with the
// lengths of what they became, NUL terminated.
TEST_F(VxexmlTest, EscapedAttributeValuesComeWithTheirLengths) {
  struct Case {
    const char* what;
    std::string doc;
    std::string events;
    std::vector<int64_t> lengths;  // name and value of each attribute
  };
  const Case cases[] = {
      {"entity references", "<S n=\"a&amp;b&lt;&gt;&quot;&apos;\"/>", "<S n=a&b<>\"'/>", {1, 7}},
      {"character references", "<S n=\"&#x41;&#9;&#10;&#13;\"/>", "<S n=A\t\n\r/>", {1, 4}},
      {"literal blanks normalised", "<S n=\"a\tb\nc\r\nd\"/>", "<S n=a b c d/>", {1, 7}},
      {"a value that is one reference",
       "<S n=\"&amp;\" e=\"&#xE9;\"/>",
       "<S n=& e=\xc3\xa9/>",
       {1, 1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec = Recorder{};
    ASSERT_EQ(parse(c.doc), 0);
    EXPECT_EQ(rec.events, c.events);
    ASSERT_EQ(rec.attr_lengths.size(), 1u);
    EXPECT_EQ(rec.attr_lengths[0], c.lengths);
    EXPECT_TRUE(rec.texts_terminated);
  }
}

// A long document goes to expat in chunks of the parser's own. A text whose
// end lies near a chunk's end (before it, on it, after it, with the tag that
// ends it cut in two) arrives whole, up to exactly the text limit; one byte
// more fails the parse.
TEST_F(VxexmlTest, ATextAcrossTheParsersChunksArrivesWholeUpToTheTextLimit) {
  // A parser with 1 MB of memory hands over 256 KB at a time.
  constexpr std::size_t chunk = 256 * 1024;
  struct Shape {
    const char* what;
    std::string tail;     // the markup that ends the text
    std::string decoded;  // what it gives
  };
  const Shape shapes[] = {
      {"plain run", "xyz", "xyz"},
      {"a reference at the end", "x&amp;", "x&"},
      {"a CDATA section at the end", "<![CDATA[x<y]]>", "x<y"},
      {"a line break at the end", "x\r\n", "x\n"},
  };
  const std::string head = "<L><S>";
  const auto run = [&](const std::string& doc, uint64_t text_limit) {
    VxexmlLimits limits;
    limits.max_parser_bytes = 1u << 20;
    limits.max_text_bytes = text_limit;
    s.host.part<VxexmlParsers>().set_limits(limits);
    vxexml_parser* p = ext->create_parser(ext, &block, jrn, "chunked");
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return int32_t{-100};
    rec = Recorder{};
    const int32_t status = p->parse(p, doc.data(), static_cast<int64_t>(doc.size()), 1);
    p->destroy(p);
    return status;
  };
  for (const Shape& shape : shapes) {
    for (int shift = -6; shift <= 6; ++shift) {
      SCOPED_TRACE(std::string(shape.what) + ", the text's markup ends at the chunk's end " +
                   std::to_string(shift));
      const std::size_t end = static_cast<std::size_t>(static_cast<int64_t>(chunk) + shift);
      const std::size_t fill = end - head.size() - shape.tail.size();
      const std::string text = std::string(fill, 'a') + shape.decoded;
      const std::string doc = head + std::string(fill, 'a') + shape.tail + "</S></L>";
      ASSERT_EQ(run(doc, text.size()), 0);
      EXPECT_EQ(rec.events, "<L><S>[" + text + "]</S></L>");
      EXPECT_TRUE(rec.texts_terminated);
      EXPECT_EQ(run(doc, text.size() - 1), vxexml_limit_exceeded);
      EXPECT_EQ(rec.events, "<L><S>");
      EXPECT_NE(last_entry().find("longer than"), std::string::npos) << last_entry();
    }
  }
}

struct FailCase {
  const char* what;
  int fail_at_call;
  std::string events;  // what was reported up to and including the failing callback
  const char* journal;
};

TEST_F(VxexmlTest, AFailingCallbackStopsTheParse) {
  const std::string doc = "<L><S n=\"a\">x</S><S n=\"b\"/><N n=\"c\">1</N></L>";
  const FailCase cases[] = {
      {"first start tag", 1, "<L>", "start-tag callback"},
      {"text", 3, "<L><S n=a>[x]", "character-data callback"},
      {"end tag", 4, "<L><S n=a>[x]</S>", "end-tag callback"},
      {"self-closing start tag", 5, "<L><S n=a>[x]</S><S n=b/>", "start-tag callback"},
      {"last end tag", 9, "<L><S n=a>[x]</S><S n=b/><N n=c>[1]</N></L>", "end-tag callback"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    rec = Recorder{};
    rec.fail_at_call = c.fail_at_call;
    EXPECT_EQ(parse(doc), rec.fail_status);
    EXPECT_EQ(rec.events, c.events);
    EXPECT_EQ(rec.calls, c.fail_at_call);
    EXPECT_NE(last_entry().find(c.journal), std::string::npos) << last_entry();
    EXPECT_NE(last_entry().find("0x803fc002"), std::string::npos);
  }
  // Without a failing callback the same document parses.
  rec = Recorder{};
  EXPECT_EQ(parse(doc), 0);
  EXPECT_EQ(rec.calls, 9);

  // A callback that throws stops the parse too; nothing reaches expat. Running
  // out of memory reads as such.
  struct ThrowCase {
    int at;
    bool bad_alloc;
    int32_t status;
    const char* journal;
  };
  const ThrowCase throws[] = {
      {1, false, vxexml_bad_call, "a callback threw an exception"},
      {3, false, vxexml_bad_call, "a callback threw an exception"},
      {4, false, vxexml_bad_call, "a callback threw an exception"},
      {3, true, vxexml_no_memory, "no memory"},
  };
  for (const ThrowCase& c : throws) {
    SCOPED_TRACE(c.at);
    rec = Recorder{};
    rec.fail_at_call = c.at;
    rec.throw_instead = true;
    rec.throw_bad_alloc = c.bad_alloc;
    EXPECT_EQ(parse(doc), c.status);
    EXPECT_EQ(rec.calls, c.at);
    EXPECT_NE(last_entry().find(c.journal), std::string::npos) << last_entry();
  }
}

struct BadCase {
  const char* what;
  std::string doc;
  int32_t status;
  const char* journal;  // text within the journal entry
};

TEST_F(VxexmlTest, MalformedAndRefusedDocumentsFail) {
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE L [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
      "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
      "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">"
      "]><L><S>&i;</S></L>";
  const BadCase cases[] = {
      {"unclosed tag", "<L><S n=\"a\">x</S>", vxexml_malformed, "line 1"},
      // expat places a mismatched end tag at its name.
      {"mismatched tags", "<L>\n<S>x</N></L>", vxexml_malformed, "line 2, column 7: mismatched tag"},
      {"two roots", "<L/><L/>", vxexml_malformed, "junk after document element"},
      {"garbage", "this is not XML", vxexml_malformed, "syntax error"},
      {"empty document", "", vxexml_malformed, "no element found"},
      {"only a declaration", "<?xml version=\"1.0\"?>", vxexml_malformed, "no element found"},
      {"text after the root", "<L/>tail", vxexml_malformed, "junk after document element"},
      {"undefined entity", "<S>&nbsp;</S>", vxexml_malformed, "undefined entity"},
      {"unquoted attribute", "<S n=a/>", vxexml_malformed, "not well-formed"},
      {"duplicate attribute", "<S n=\"a\" n=\"b\"/>", vxexml_malformed, "duplicate attribute"},
      {"bad UTF-8", "<S>\xff\xfe</S>", vxexml_malformed, "not well-formed"},
      {"NUL inside", std::string("<S>a\0b</S>", 10), vxexml_malformed, "not well-formed"},
      {"lone <", "<L><</L>", vxexml_malformed, "not well-formed"},
      {"bad character reference", "<S>&#0;</S>", vxexml_malformed, "reference to invalid character"},
      {"DOCTYPE alone", "<!DOCTYPE L><L/>", vxexml_doctype_refused, "document type declaration"},
      {"DOCTYPE with an entity", "<!DOCTYPE L [<!ENTITY x \"boom\">]><L><S>&x;</S></L>",
       vxexml_doctype_refused, "document type declaration"},
      {"nested entities", laughs, vxexml_doctype_refused, "document type declaration"},
      {"external entity", "<!DOCTYPE L [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><L><S>&x;</S></L>",
       vxexml_doctype_refused, "document type declaration"},
      {"external DTD", "<!DOCTYPE L SYSTEM \"http://example.invalid/l.dtd\"><L/>",
       vxexml_doctype_refused, "document type declaration"},
      {"parameter entity", "<!DOCTYPE L [<!ENTITY % p \"<!ENTITY x 'y'>\"> %p;]><L>&x;</L>",
       vxexml_doctype_refused, "document type declaration"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    rec = Recorder{};
    const std::size_t before = entries().size();
    EXPECT_EQ(parse(c.doc), c.status);
    const auto after = entries();
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back().level, host_journal_error);
    EXPECT_EQ(after.back().text.rfind("XML2MLParser: line ", 0), 0u) << after.back().text;
    EXPECT_NE(after.back().text.find(c.journal), std::string::npos) << after.back().text;
    if (c.status == vxexml_doctype_refused) {
      EXPECT_EQ(rec.events, "");
    }
  }
  // The entries reach the host log as well.
  EXPECT_TRUE(s.host.log().contains("journal TRNZYTXMLJRN (error): XML2MLParser: line"));
}

TEST_F(VxexmlTest, DeepNestingParsesOrFailsCleanly) {
  const auto nested = [](int depth) {
    std::string doc;
    for (int i = 0; i < depth; ++i) doc += "<L>";
    doc += "x";
    for (int i = 0; i < depth; ++i) doc += "</L>";
    return doc;
  };
  ASSERT_EQ(parse(nested(10000)), 0);
  EXPECT_EQ(rec.calls, 2 * 10000 + 1);

  // Beyond the limit the parse stops at the first element too deep.
  rec = Recorder{};
  EXPECT_EQ(parse(nested(70000)), vxexml_limit_exceeded);
  EXPECT_EQ(rec.calls, 65536);
  EXPECT_NE(last_entry().find("nested deeper than 65536"), std::string::npos);

  // A parser made with a lower limit: up to it parses, one more fails.
  VxexmlLimits limits;
  limits.max_depth = 100;
  s.host.part<VxexmlParsers>().set_limits(limits);
  vxexml_parser* small = ext->create_parser(ext, &block, jrn, "small");
  ASSERT_NE(small, nullptr);
  const std::string ok = nested(100);
  const std::string deep = nested(101);
  EXPECT_EQ(small->parse(small, ok.data(), static_cast<int64_t>(ok.size()), 1), 0);
  EXPECT_EQ(small->parse(small, deep.data(), static_cast<int64_t>(deep.size()), 1),
            vxexml_limit_exceeded);
  // Self-closing elements do not count as open.
  const std::string flat = nested(100).insert(100 * 3, "<S/><S/>");
  EXPECT_EQ(small->parse(small, flat.data(), static_cast<int64_t>(flat.size()), 1), 0);
  small->destroy(small);
}

TEST_F(VxexmlTest, AMegabyteTextArrivesWhole) {
  std::string text;
  std::string expected;
  for (int i = 0; text.size() < (1u << 20); ++i) {
    text += "line " + std::to_string(i) + " &amp; more\n";
    expected += "line " + std::to_string(i) + " & more\n";
  }
  const std::string doc = "<S n=\"big\"><![CDATA[head]]>" + text + "</S>";
  ASSERT_EQ(parse(doc), 0);
  EXPECT_EQ(rec.calls, 3);
  EXPECT_EQ(rec.events, "<S n=big>[head" + expected + "]</S>");

  // A parser with 1 MB of memory reads the same document in chunks, and the
  // text still arrives whole.
  VxexmlLimits limits;
  limits.max_parser_bytes = 1u << 20;
  s.host.part<VxexmlParsers>().set_limits(limits);
  vxexml_parser* small = ext->create_parser(ext, &block, jrn, "small");
  ASSERT_NE(small, nullptr);
  rec = Recorder{};
  EXPECT_EQ(small->parse(small, doc.data(), static_cast<int64_t>(doc.size()), 1), 0);
  EXPECT_EQ(rec.calls, 3);
  EXPECT_EQ(rec.events, "<S n=big>[head" + expected + "]</S>");
  small->destroy(small);
}

TEST_F(VxexmlTest, TextAndMemoryLimitsFailCleanly) {
  VxexmlLimits limits;
  limits.max_text_bytes = 1000;
  limits.max_parser_bytes = 1u << 20;
  s.host.part<VxexmlParsers>().set_limits(limits);
  vxexml_parser* small = ext->create_parser(ext, &block, jrn, "small");
  ASSERT_NE(small, nullptr);
  const auto run = [&](const std::string& doc) {
    return small->parse(small, doc.data(), static_cast<int64_t>(doc.size()), 1);
  };
  EXPECT_EQ(run("<S>" + std::string(1000, 'a') + "</S>"), 0);
  EXPECT_EQ(run("<S>" + std::string(1001, 'a') + "</S>"), vxexml_limit_exceeded);
  EXPECT_NE(last_entry().find("longer than 1000 bytes"), std::string::npos);
  // The runs of one text (plain and CDATA) count together.
  EXPECT_EQ(run("<S>" + std::string(600, 'a') + "<![CDATA[" + std::string(600, 'b') + "]]></S>"),
            vxexml_limit_exceeded);
  // A single 4 MB token cannot fit the parser's 1 MB.
  EXPECT_EQ(run("<S n=\"" + std::string(4u << 20, 'v') + "\"/>"), vxexml_limit_exceeded);
  EXPECT_NE(last_entry().find("memory limit"), std::string::npos) << last_entry();
  // Afterwards the parser is as good as new.
  rec = Recorder{};
  EXPECT_EQ(run("<S>ok</S>"), 0);
  EXPECT_EQ(rec.events, "<S>[ok]</S>");
  small->destroy(small);

  // Too little memory to make a parser at all.
  limits.max_parser_bytes = 64;
  s.host.part<VxexmlParsers>().set_limits(limits);
  EXPECT_EQ(ext->create_parser(ext, &block, jrn, "tiny"), nullptr);
  EXPECT_NE(last_entry().find("no memory for a parser"), std::string::npos);
}

TEST_F(VxexmlTest, ResetAndReuse) {
  // A document that fails halfway; reset; the next one parses from scratch.
  EXPECT_EQ(parser->parse(parser, "<L><S>x", 7, 0), 0);
  EXPECT_EQ(rec.events, "<L><S>");
  EXPECT_EQ(parser->reset(parser, &block), 0);
  rec = Recorder{};
  EXPECT_EQ(parse("<N>1</N>"), 0);
  EXPECT_EQ(rec.events, "<N>[1]</N>");

  // After a document ends, the next call of operation 4 begins a new one.
  rec = Recorder{};
  EXPECT_EQ(parse("<S>2</S>"), 0);
  EXPECT_EQ(rec.events, "<S>[2]</S>");
  EXPECT_EQ(parse("<S>bad"), vxexml_malformed);
  rec = Recorder{};
  EXPECT_EQ(parse("<S>3</S>"), 0);
  EXPECT_EQ(rec.events, "<S>[3]</S>");

  // A chunk that fails a document fails its later chunks without reading them.
  rec = Recorder{};
  EXPECT_EQ(parser->parse(parser, "<L></S>", 7, 0), vxexml_malformed);
  EXPECT_EQ(parser->parse(parser, "</L>", 4, 0), vxexml_malformed);
  EXPECT_EQ(parser->parse(parser, "", 0, 1), vxexml_malformed);
  EXPECT_EQ(rec.events, "<L>");
  rec = Recorder{};
  EXPECT_EQ(parse("<S>4</S>"), 0);
  EXPECT_EQ(rec.events, "<S>[4]</S>");

  // Reset with another creation block: the callbacks go to the new context.
  Recorder other;
  Context other_ctx{ctx.handlers, &other};
  vxexml_create_block other_block = make_block(s.host, &other_ctx);
  EXPECT_EQ(parser->reset(parser, &other_block), 0);
  rec = Recorder{};
  EXPECT_EQ(parse("<S>5</S>"), 0);
  EXPECT_EQ(rec.events, "");
  EXPECT_EQ(other.events, "<S>[5]</S>");
  // A null block keeps the current one; a bad encoding is refused and changes nothing.
  EXPECT_EQ(parser->reset(parser, nullptr), 0);
  vxexml_create_block latin = other_block;
  latin.input_encoding = 1252;
  EXPECT_EQ(parser->reset(parser, &latin), vxexml_bad_call);
  EXPECT_EQ(parse("<S>6</S>"), 0);
  EXPECT_EQ(other.events, "<S>[5]</S><S>[6]</S>");
}

// Module code may hand an operation a null object: it answers its failure and
// the live objects stay as they are.
TEST_F(VxexmlTest, OperationsOnANullObjectAnswerTheirFailure) {
  EXPECT_EQ(ext->create_parser(nullptr, &block, jrn, "none"), nullptr);
  EXPECT_EQ(parser->reset(nullptr, &block), vxexml_bad_call);
  EXPECT_EQ(parser->parse(nullptr, "<L/>", 4, 1), vxexml_bad_call);
  parser->destroy(nullptr);
  ext->release(nullptr);
  EXPECT_EQ(s.live_parsers(), 1u);
  EXPECT_EQ(s.live_extensions(), 1u);
  EXPECT_TRUE(rec.events.empty());
  EXPECT_EQ(parse("<L/>"), 0) << "the parser is untouched";
}

TEST_F(VxexmlTest, CallbacksCannotReenterTheirParser) {
  rec.reparse_in_callback = true;
  EXPECT_EQ(parse("<L><S>x</S></L>"), 0);
  EXPECT_EQ(rec.inner_result, vxexml_bad_call);
  EXPECT_EQ(rec.events, "<L><S>[x]</S></L>");

  // Destroying the parser from a callback stops the parse; it goes when
  // operation 4 returns.
  rec = Recorder{};
  rec.parser = parser;
  rec.destroy_in_callback = true;
  EXPECT_EQ(parse("<L><S>x</S></L>"), vxexml_bad_call);
  EXPECT_EQ(rec.events, "<L>");
  EXPECT_EQ(s.live_parsers(), 0u);
  parser = nullptr;
}

TEST_F(VxexmlTest, NullContextAndNullSlots) {
  // No context: nothing is called, well-formedness is still checked.
  vxexml_create_block bare = make_block(s.host, nullptr);
  vxexml_parser* p = ext->create_parser(ext, &bare, nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->parse(p, "<L><S>x</S></L>", 15, 1), 0);
  EXPECT_EQ(p->parse(p, "<L><S>x</L>", 11, 1), vxexml_malformed);
  // Without a journal the error reaches the host log.
  EXPECT_TRUE(s.host.log().contains("no journal (error): line 1, column 10: mismatched tag"));
  p->destroy(p);

  // Only the start slot filled.
  ctx.handlers.text = nullptr;
  ctx.handlers.end_tag = nullptr;
  EXPECT_EQ(parse("<L><S>x</S></L>"), 0);
  EXPECT_EQ(rec.events, "<L><S>");
}

TEST_F(VxexmlTest, UnsupportedEncodingAndNoBlock) {
  vxexml_create_block latin = block;
  latin.output_encoding = 28591;
  EXPECT_EQ(ext->create_parser(ext, &latin, jrn, "X"), nullptr);
  EXPECT_EQ(ext->create_parser(ext, nullptr, jrn, "X"), nullptr);
  const auto e = entries();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].text, "X: encoding 65001/28591 is not supported (UTF-8 only)");
  EXPECT_EQ(e[1].text, "X: no parser-creation block");
  // 0 stands for UTF-8.
  vxexml_create_block zero = block;
  zero.input_encoding = 0;
  zero.output_encoding = 0;
  vxexml_parser* p = ext->create_parser(ext, &zero, jrn, "X");
  ASSERT_NE(p, nullptr);
  p->destroy(p);
}

// The reader's order of release: journal first, then parser, then extension.
// A parser outlives the journal it was given and the extension that made it.
TEST_F(VxexmlTest, AParserOutlivesItsJournalAndExtension) {
  jrn->close(jrn);
  jrn = nullptr;
  ext->release(ext);
  ext = nullptr;
  EXPECT_EQ(s.live_extensions(), 0u);
  EXPECT_EQ(parse("<S>x</S>"), 0);
  EXPECT_EQ(parse("<S>x</N>"), vxexml_malformed);
  EXPECT_TRUE(s.host.log().contains("no journal (error): XML2MLParser: line 1"));
}

struct LoadCase {
  const char* what;
  std::u16string name;
  int64_t length;
  bool found;
};

TEST(HostExtensionsTest, LoadsByWideNameWithoutRegardToCase) {
  Services s;
  const LoadCase cases[] = {
      {"exact", u"vxexml", 6, true},
      {"upper case", u"VXEXML", 6, true},
      {"mixed case", u"VxExMl", 6, true},
      {"NUL terminated", u"vxexml", -1, true},
      {"length cuts the name", u"vxexmlXYZ", 6, true},
      {"too short", u"vxexm", 5, false},
      {"cut too short", u"vxexml", 5, false},
      {"trailing blank", u"vxexml ", 7, false},
      {"unknown extension", u"zytvxex", 7, false},
      {"empty", u"", 0, false},
      {"non-ASCII", u"vx\u00e9xml", 6, false},
      {"overlong", std::u16string(300, u'v'), 300, false},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    vxexml_extension* ext = s.load(c.name.c_str(), c.length);
    EXPECT_EQ(ext != nullptr, c.found);
    if (ext != nullptr) {
      EXPECT_EQ(s.live_extensions(), 1u);
      ext->release(ext);
    }
    EXPECT_EQ(s.live_extensions(), 0u);
  }
  EXPECT_EQ(s.load(nullptr, 6), nullptr);
  EXPECT_TRUE(s.host.log().contains("host extension \"zytvxex\" is not known"));
  EXPECT_TRUE(s.host.log().contains("host extension \"vx\\u00e9xml\" is not known"));

  // Every load is its own object.
  vxexml_extension* a = s.load(u"vxexml", 6);
  vxexml_extension* b = s.load(u"VXEXML", 6);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(s.live_extensions(), 2u);
  a->release(a);
  b->release(b);
  EXPECT_EQ(s.live_extensions(), 0u);
}

TEST(HostExtensionsTest, ReleasingEverythingLeavesNothingAlive) {
  Services s;
  for (int round = 0; round < 3; ++round) {
    vxexml_extension* ext = s.load(u"vxexml", 6);
    host_journal* jrn = s.journal();
    ASSERT_NE(ext, nullptr);
    ASSERT_NE(jrn, nullptr);
    Recorder rec;
    Context ctx{{}, &rec};
    ctx.handlers.start_tag = &on_start;
    vxexml_create_block block = make_block(s.host, &ctx);
    vxexml_parser* p1 = ext->create_parser(ext, &block, jrn, "XML2MLParser");
    vxexml_parser* p2 = ext->create_parser(ext, &block, jrn, "XML2SLParser");
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    EXPECT_EQ(p1->parse(p1, "<L/>", 4, 1), 0);
    EXPECT_EQ(p2->parse(p2, "<L>", 3, 1), vxexml_malformed);
    EXPECT_EQ(s.live_parsers(), 2u);
    EXPECT_EQ(s.live_journals(), 1u);
    EXPECT_EQ(s.live_extensions(), 1u);
    jrn->close(jrn);
    p1->destroy(p1);
    p2->destroy(p2);
    ext->release(ext);
    EXPECT_EQ(s.live_parsers(), 0u);
    EXPECT_EQ(s.live_journals(), 0u);
    EXPECT_EQ(s.live_extensions(), 0u);
  }
}

// Objects that module code forgets go with the host (no leak under the
// sanitizer run), while the counts show them.
TEST(HostExtensionsTest, ForgottenObjectsAreCountedAndGoWithTheHost) {
  Services s;
  vxexml_extension* ext = s.load(u"vxexml", 6);
  ASSERT_NE(ext, nullptr);
  vxexml_create_block block = make_block(s.host, nullptr);
  ASSERT_NE(ext->create_parser(ext, &block, s.journal(), "XML2MLParser"), nullptr);
  EXPECT_EQ(s.live_parsers(), 1u);
  EXPECT_EQ(s.live_journals(), 1u);
  EXPECT_EQ(s.live_extensions(), 1u);
}

TEST(HostJournalsTest, CreateWriteAndClose) {
  Services s;
  host_journal* j = s.journal("TRNZYTXMLJRN");
  ASSERT_NE(j, nullptr);
  HostJournals& journals = s.host.part<HostJournals>();
  EXPECT_EQ(journals.name(j), "TRNZYTXMLJRN");
  EXPECT_TRUE(journals.write(j, host_journal_warning, "first"));
  EXPECT_TRUE(journals.write(j, host_journal_error, std::string(5000, 'x')));
  const auto e = journals.entries(j);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].level, host_journal_warning);
  EXPECT_EQ(e[0].text, "first");
  EXPECT_EQ(e[1].text.size(), HostJournals::max_entry_bytes);
  EXPECT_TRUE(s.host.log().contains("journal TRNZYTXMLJRN (warning): first"));

  // Only the newest entries are kept.
  for (std::size_t i = 0; i < HostJournals::max_entries + 3; ++i)
    journals.write(j, host_journal_note, std::to_string(i));
  EXPECT_EQ(journals.entries(j).size(), HostJournals::max_entries);
  EXPECT_EQ(journals.entries(j).back().text, std::to_string(HostJournals::max_entries + 2));
  EXPECT_EQ(journals.dropped(j), 5u);

  // A null name and a null parameter block are accepted.
  auto create = reinterpret_cast<host_journal_create_fn>(s.sys->words[host_sys_journal_create]);
  host_journal* unnamed = create(s.sys, nullptr, nullptr, nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(journals.name(unnamed), "");
  EXPECT_EQ(journals.live(), 2u);

  j->close(j);
  unnamed->close(unnamed);
  EXPECT_EQ(journals.live(), 0u);
  // A closed journal takes no entries.
  EXPECT_FALSE(journals.write(j, host_journal_error, "late"));
  EXPECT_FALSE(journals.is_live(j));
}

// Each host object of the reader's set-up fails once under the fault plan and
// nothing is left alive: extension load, journal, parser.
TEST(HostJournalsTest, FaultPlanFailsCreation) {
  Services s;
  s.host.faults().fail_nth(1);
  EXPECT_EQ(s.journal(), nullptr);
  EXPECT_EQ(s.live_journals(), 0u);
  host_journal* j = s.journal();
  ASSERT_NE(j, nullptr);
  j->close(j);

  for (int step = 1; step <= 3; ++step) {
    SCOPED_TRACE(step);
    s.host.faults().fail_nth(static_cast<uint64_t>(step));
    vxexml_extension* ext = s.load(u"vxexml", 6);
    host_journal* jrn = s.journal();
    vxexml_parser* p = nullptr;
    if (ext != nullptr) {
      vxexml_create_block block = make_block(s.host, nullptr);
      p = ext->create_parser(ext, &block, jrn, "XML2MLParser");
    }
    EXPECT_EQ(ext == nullptr, step == 1);
    EXPECT_EQ(jrn == nullptr, step == 2);
    EXPECT_EQ(p == nullptr, step != 2);  // step 1: no extension to ask
    if (jrn != nullptr) jrn->close(jrn);
    if (p != nullptr) p->destroy(p);
    if (ext != nullptr) ext->release(ext);
    EXPECT_EQ(s.live_parsers(), 0u);
    EXPECT_EQ(s.live_journals(), 0u);
    EXPECT_EQ(s.live_extensions(), 0u);
  }
  EXPECT_TRUE(s.host.log().contains("host extension \"vxexml\" could not be loaded"));
}

}  // namespace
