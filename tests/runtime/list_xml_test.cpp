// List XML: the writer's exact bytes, the reader's structure, write-then-read
// round trips of random lists (any byte but NUL in names and texts), malformed
// or hostile documents failing cleanly, and the wire form of names and texts
// as a standard XML parser (libxml2) reads it from both writers.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/host/lists/host_lists.h"
#include "platform/host/log/journals.h"
#include "platform/host/modules/extensions.h"
#include "platform/xml/vxexml.h"
#include "src/runtime/list_xml_reader.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/slist_xml.h"
#include "tests/support/host_fixture.h"

namespace {

const std::string head =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
    "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"slist.xsd\">\n";

class ListXml : public qel::test::HostFixture {
 protected:
  std::string write(plist* list) {
    sbuf* buffer = sbuf_new_sized(pool, 0);
    EXPECT_NE(plist_to_xml(list, "", buffer), nullptr);
    EXPECT_EQ(sbuf_failed(buffer), 0);
    return std::string(sbuf_data(buffer), sbuf_len(buffer));
  }
  plist* read(const std::string& text) { return plist_from_xml(text.data(), static_cast<int32_t>(text.size()), plist_new(pool)); }
};

TEST_F(ListXml, WriterGoldenDocuments) {
  struct Case {
    const char* what;
    void (*fill)(plist*, host_pool*);
    std::string body;
  };
  const Case cases[] = {
      {"empty list", [](plist*, host_pool*) {}, ""},
      {"missing number",
       [](plist* l, host_pool*) {
         plist_add_num(l, "status", mcn_host_object->host_missing_value->missing);
       },
       "  <N n=\"status\" xsi:nil=\"true\" />\n"},
      {"numbers", [](plist* l, host_pool*) {
         plist_add_num(l, "status", 0);
         plist_add_num(l, nullptr, -2.5);
       },
       "  <N n=\"status\">           0</N>\n  <N>        -2.5</N>\n"},
      {"text, unnamed text, empty text",
       [](plist* l, host_pool*) {
         plist_add_str(l, "a", "AB");
         plist_add_str(l, nullptr, "AB");
         plist_add_str(l, "a", "");
         plist_add_str(l, "b", nullptr);
       },
       "  <S n=\"a\"><![CDATA[AB]]></S>\n  <S><![CDATA[AB]]></S>\n"
       "  <S n=\"a\" xsi:nil=\"true\" />\n  <S n=\"b\" xsi:nil=\"true\" />\n"},
      {"counted text", [](plist* l, host_pool*) {
         static const counted_str c{4, 3, "xyzIGNORED"};
         static const counted_str none{0, 0, nullptr};
         plist_add_counted(l, "c", &c);
         plist_add_counted(l, "d", &none);
       },
       "  <S n=\"c\"><![CDATA[xyz]]></S>\n  <S n=\"d\" xsi:nil=\"true\" />\n"},
      {"unnamed sublist, empty sublist, nesting",
       [](plist* l, host_pool* p) {
         plist* sub = plist_new(p);
         plist_add_str(sub, nullptr, "x");
         plist* deeper = plist_new(p);
         plist_add_num(deeper, "n", 1);
         plist_add_list(sub, "deeper", deeper);
         plist_add_list(l, "", sub);
         plist_add_list(l, "none", plist_new(p));
       },
       "  <L n=\"\">\n    <S><![CDATA[x]]></S>\n    <L n=\"deeper\">\n"
       "      <N n=\"n\">           1</N>\n    </L>\n  </L>\n  <L n=\"none\" xsi:nil=\"true\" />\n"},
      {"markup characters in CDATA", [](plist* l, host_pool*) { plist_add_str(l, "t", "a<b&c>d"); },
       "  <S n=\"t\"><![CDATA[a<b&c>d]]></S>\n"},
      {"end marker in a text, syntax characters in a name",
       [](plist* l, host_pool*) { plist_add_str(l, "q\"&<", "x]]>y"); },
       "  <S n=\"q&quot;&amp;&lt;\"><![CDATA[x]]]]><![CDATA[>y]]></S>\n"},
      {"line ends as references, bytes XML cannot carry in private forms",
       [](plist* l, host_pool*) { plist_add_str(l, "a\tb\r\n", "x\r\n\r\r\x01\xff"); },
       "  <S n=\"a&#9;b&#13;&#10;\"><![CDATA[x]]>&#13;<![CDATA[\n]]>&#13;&#13;<![CDATA["
       "\xEF\x9C\x81\xEF\x9F\xBF]]></S>\n"},
      {"a NUL ends a name or text",
       [](plist* l, host_pool*) {
         static const counted_str name{4, 4, "ab\0c"};
         static const counted_str text{5, 5, "xy\0z!"};
         static const counted_str starts_with_nul{2, 2, "\0z"};
         plist_add_counted_cs(l, &name, &text);
         plist_add_counted(l, "e", &starts_with_nul);
       },
       "  <S n=\"ab\"><![CDATA[xy]]></S>\n  <S n=\"e\" xsi:nil=\"true\" />\n"},
  };
  for (const Case& c : cases) {
    plist* list = plist_new(pool);
    c.fill(list, pool);
    EXPECT_EQ(write(list), head + c.body + "</L>") << c.what;
  }
}

// Bytes written in private forms come back wherever they stand in a name or
// text, short or long: before, at and after the length where the reader
// stops scanning byte by byte.
TEST_F(ListXml, PrivateFormsComeBackAtEveryPlaceInShortAndLongTexts) {
  plist* list = plist_new(pool);
  std::vector<std::pair<std::string, std::string>> written;
  for (const std::size_t length : {1, 2, 17, 31, 32, 33, 40, 64, 65, 100}) {
    for (const std::size_t at : {std::size_t{0}, length / 2, length - 1, std::size_t{31}, std::size_t{32}}) {
      if (at >= length) continue;
      std::string name(length, 'n');
      std::string text(length, 't');
      name[at] = '\x01';
      text[at] = '\xff';
      if (length > 2) text[length - 1 - at / 2] = '\x1f';  // a second one further on
      written.emplace_back(name, text);
    }
  }
  for (const auto& [name, text] : written) {
    const counted_str n{static_cast<uint16_t>(name.size()), static_cast<uint16_t>(name.size()),
                        name.data()};
    const counted_str t{static_cast<uint16_t>(text.size()), static_cast<uint16_t>(text.size()),
                        text.data()};
    plist_add_counted_cs(list, &n, &t);
  }
  plist* back = read(write(list));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(plist_count(back), static_cast<int>(written.size()));
  for (std::size_t k = 0; k < written.size(); ++k) {
    const plist_item* item = plist_item_at(back, static_cast<int>(k));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::string(item->name.text, item->name.length), written[k].first) << k;
    EXPECT_EQ(std::string(item->value.str), written[k].second) << k;
  }
}

TEST_F(ListXml, WriterPiecesAndFailures) {
  EXPECT_EQ(plist_write_xml(nullptr, 0, sbuf_new_sized(pool, 0)), nullptr);
  EXPECT_EQ(plist_write_xml(plist_new(pool), 0, nullptr), nullptr);
  sbuf* b = sbuf_new_sized(pool, 0);
  xmlw_indent(b, 0);
  xmlw_indent(b, -3);
  EXPECT_EQ(sbuf_len(b), 0u);
  xmlw_indent(b, 20);
  EXPECT_EQ(sbuf_len(b), 40u);

  // A sublist item without a list: nothing sound can be written.
  plist* list = plist_new(pool);
  plist_item* broken = plist_item_new(pool, "x", -1, nullptr, plist_type_list);
  plist_append(list, broken);
  EXPECT_EQ(plist_to_xml(list, "", sbuf_new_sized(pool, 0)), nullptr);

  // A buffer that cannot grow is marked failed.
  plist* big = plist_new(pool);
  for (int i = 0; i < 50; ++i) plist_add_str(big, "name", "some text to fill the buffer");
  sbuf* small = sbuf_new_sized(pool, 16);
  host.faults().fail_nth(1);
  plist_to_xml(big, "", small);
  host.faults().clear();
  EXPECT_EQ(sbuf_failed(small), 1);
}

// A list with every element form, names and texts that need escapes, a long
// text and nesting: the writer's test document.
plist* every_form(host_pool* pool) {
  plist* list = plist_new(pool);
  plist_add_num(list, "status", 0);
  plist_add_num(list, "missing", mcn_host_object->host_missing_value->missing);
  plist_add_num(list, nullptr, -2.5);
  plist_add_str(list, "q\"&<\t", "x]]>y\r\n\x01\xff");
  plist_add_str(list, nullptr, "plain");
  plist_add_str(list, "nil", nullptr);
  static const counted_str counted{4, 3, "xyz"};
  plist_add_counted(list, "c", &counted);
  static const std::string long_text(700, 't');
  plist_add_str(list, "long", long_text.c_str());
  plist* sub = plist_new(pool);
  plist_add_str(sub, "inner", "v");
  plist* deeper = plist_new(pool);
  plist_add_num(deeper, "n", 1);
  plist_add_list(sub, "", deeper);
  plist_add_list(list, "sub", sub);
  plist_add_list(list, nullptr, plist_new(pool));
  return list;
}

// Each element is written in one step into room made for it: whatever room
// the buffer starts with, the bytes are the same.
TEST_F(ListXml, WriterGivesTheSameBytesWhateverRoomTheBufferStartsWith) {
  plist* list = every_form(pool);
  const std::string whole = write(list);
  for (int32_t capacity = 1; capacity <= static_cast<int32_t>(whole.size()) + 1; ++capacity) {
    sbuf* buffer = sbuf_new_sized(pool, capacity);
    ASSERT_NE(plist_to_xml(list, "", buffer), nullptr);
    ASSERT_EQ(sbuf_failed(buffer), 0);
    ASSERT_EQ(std::string(sbuf_data(buffer), sbuf_len(buffer)), whole) << capacity;
    sbuf_free(buffer);
  }
}

// The test's pool behind a pool whose every growth moves the block and
// scribbles over the old one before freeing it.
host_pool* moving_base = nullptr;
std::map<void*, uint64_t> moving_sizes;

void* moving_alloc(host_pool*, uint64_t size, uint64_t flags) {
  void* block = moving_base->alloc(moving_base, size, flags);
  if (block != nullptr) moving_sizes[block] = size;
  return block;
}
void moving_free(host_pool*, void* ptr) {
  moving_sizes.erase(ptr);
  moving_base->free(moving_base, ptr);
}
void* moving_realloc(host_pool* self, void* ptr, uint64_t size, uint64_t flags) {
  void* moved = moving_alloc(self, size, flags);
  if (moved == nullptr || ptr == nullptr) return moved;
  const uint64_t old_size = moving_sizes[ptr];
  std::memcpy(moved, ptr, std::min(old_size, size));
  std::memset(ptr, '#', old_size);
  moving_free(self, ptr);
  return moved;
}

// A name or text may lie in the very buffer it is written to; when the
// element's own growth moves the buffer, what is written follows it.
TEST_F(ListXml, WriterReadsNamesAndTextsFromItsOwnBuffer) {
  moving_base = pool;
  host_pool moving{};
  moving.alloc = &moving_alloc;
  moving.free = &moving_free;
  moving.realloc = &moving_realloc;
  const std::string prefix = "name\"1text]]>&2";
  struct Case {
    const char* what;
    void (*fill)(plist*, const counted_str* name, const counted_str* text, host_pool*);
    std::string element;
  };
  const Case cases[] = {
      {"text",
       [](plist* l, const counted_str* n, const counted_str* t, host_pool*) {
         plist_add_counted_cs(l, n, t);
       },
       "  <S n=\"name&quot;1\"><![CDATA[text]]]]><![CDATA[>&2]]></S>\n"},
      {"number",
       [](plist* l, const counted_str* n, const counted_str*, host_pool*) {
         plist_add_num_cs(l, n, 3);
       },
       "  <N n=\"name&quot;1\">           3</N>\n"},
      {"empty list",
       [](plist* l, const counted_str* n, const counted_str*, host_pool* p) {
         plist_add_list_cs(l, n, plist_new(p));
       },
       "  <L n=\"name&quot;1\" xsi:nil=\"true\" />\n"},
  };
  for (const Case& c : cases) {
    // Room for the prefix and the header only, so that the element grows it.
    for (std::size_t spare : {0, 5, 20}) {
      SCOPED_TRACE(std::string(c.what) + ", spare " + std::to_string(spare));
      sbuf* buffer =
          sbuf_new_sized(&moving, static_cast<int32_t>(prefix.size() + head.size() + spare));
      sbuf_append_str(buffer, prefix.c_str());
      const counted_str name{6, 6, sbuf_data(buffer)};
      const counted_str text{9, 9, sbuf_data(buffer) + 6};
      plist* list = plist_new(pool);
      c.fill(list, &name, &text, pool);
      char* const before = sbuf_data(buffer);
      ASSERT_NE(plist_to_xml(list, "", buffer), nullptr);
      EXPECT_NE(sbuf_data(buffer), before) << "the buffer was to move";
      EXPECT_EQ(sbuf_failed(buffer), 0);
      EXPECT_EQ(std::string(sbuf_data(buffer), sbuf_len(buffer)),
                prefix + head + c.element + "</L>");
      sbuf_free(buffer);
      EXPECT_TRUE(moving_sizes.empty());
    }
  }
}

// Each growth failing in turn: the buffer is marked failed and holds a
// beginning of the whole output, ending where an element ends; nothing is
// written after the failure.
TEST_F(ListXml, WriterFailingToGrowKeepsWholeElementsWritten) {
  plist* list = every_form(pool);
  const std::string whole = write(list);
  for (uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    sbuf* buffer = sbuf_new_sized(pool, 16);
    host.faults().fail_nth(n);
    plist_to_xml(list, "", buffer);
    host.faults().clear();
    const std::string got(sbuf_data(buffer), sbuf_len(buffer));
    const bool failed = sbuf_failed(buffer) != 0;
    sbuf_free(buffer);
    if (!failed) {
      EXPECT_EQ(got, whole);
      break;
    }
    ASSERT_LT(n, 100u);
    EXPECT_LT(got.size(), whole.size());
    EXPECT_EQ(whole.compare(0, got.size(), got), 0);
    EXPECT_TRUE(got.empty() || got.back() == '\n') << got;
  }
}

TEST_F(ListXml, SelfHoldingListsAndOverlongNamesAreRefused) {
  plist* list = plist_new(pool);
  plist_add_list(list, "me", list);
  EXPECT_EQ(plist_to_xml(list, "", sbuf_new_sized(pool, 0)), nullptr);

  // A name longer than its 16-bit length fails the parse instead of being cut.
  const std::string long_name(70000, 'n');
  EXPECT_EQ(read(head + "<N n=\"" + long_name + "\">1</N></L>"), nullptr);
  const std::string longest(65535, 'n');
  plist* kept = read(head + "<N n=\"" + longest + "\">1</N></L>");
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(plist_item_name(plist_item_at(kept, 0))->length, 65535);
}

TEST_F(ListXml, ReaderStructure) {
  const std::string doc = head +
                          "  <N n=\"a\">  2.5</N>\n"
                          "  <S n=\"b\"><![CDATA[text]]></S>\n"
                          "  <L n=\"c\">\n    <S n=\"d\">x</S>\n    <L n=\"e\" xsi:nil=\"true\" />\n"
                          "    <N n=\"f\" xsi:nil=\"true\" />\n  </L>\n"
                          "  <S n=\"g\" xsi:nil=\"true\" />\n"
                          "  <Sx name=\"h\">as text</Sx>\n"
                          "  <X n=\"ignored\">nothing</X>\n"
                          "</L>";
  plist* list = read(doc);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(plist_count(list), 5);
  EXPECT_EQ(plist_item_num(plist_find(list, "a")), 2.5);
  EXPECT_STREQ(static_cast<const char*>(plist_item_value(plist_find(list, "b"))), "text");
  plist_item* c = plist_find(list, "c");
  ASSERT_TRUE(plist_item_is_list(c));
  auto* sub = static_cast<plist*>(plist_item_value(c));
  ASSERT_EQ(plist_count(sub), 3);
  EXPECT_STREQ(static_cast<const char*>(plist_item_value(plist_find(sub, "d"))), "x");
  plist_item* e = plist_find(sub, "e");
  ASSERT_TRUE(plist_item_is_list(e));
  EXPECT_EQ(plist_count(static_cast<plist*>(plist_item_value(e))), 0);
  EXPECT_TRUE(std::isnan(plist_item_num(plist_find(sub, "f"))));
  plist_item* g = plist_find(list, "g");
  EXPECT_TRUE(plist_item_is_str(g));
  EXPECT_EQ(plist_item_value(g), nullptr);
  EXPECT_STREQ(static_cast<const char*>(plist_item_value(plist_find(list, "h"))), "as text");
  // Names and texts live in the target's pool.
  EXPECT_EQ(host.pools().pools().count("MLUtils"), 0u);
}

// A name too long for an item's 16-bit length fails the document on any
// element, one that gives an item or not; one that its escapes bring within
// the length is kept.
TEST_F(ListXml, OverlongNamesFailOnEveryElement) {
  std::string shrinking;  // 21846 private forms: 65538 bytes, 21846 once undone
  for (int i = 0; i < 21846; ++i) shrinking += "\xEF\x9C\x81";
  struct Case {
    const char* what;
    std::string element;  // with the name as NAME
    int items;            // what a name within the length gives
  };
  const Case cases[] = {
      {"text", "<S n=\"NAME\">x</S>", 1},
      {"number", "<N n=\"NAME\">1</N>", 1},
      {"list", "<L n=\"NAME\"><N>1</N></L>", 1},
      {"empty list", "<L n=\"NAME\" xsi:nil=\"true\" />", 1},
      {"an element that gives no item", "<X n=\"NAME\">x</X>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto doc = [&](const std::string& name) {
      std::string element = c.element;
      element.replace(element.find("NAME"), 4, name);
      return head + element + "</L>";
    };
    EXPECT_EQ(read(doc(std::string(65536, 'n'))), nullptr);
    plist* longest = read(doc(std::string(65535, 'n')));
    ASSERT_NE(longest, nullptr);
    EXPECT_EQ(plist_count(longest), c.items);
    if (c.items == 1) {
      EXPECT_EQ(plist_item_name(plist_item_at(longest, 0))->length, 65535);
    }
    plist* shrunk = read(doc(shrinking));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(plist_count(shrunk), c.items);
    if (c.items == 1) {
      const counted_str* name = plist_item_name(plist_item_at(shrunk, 0));
      EXPECT_EQ(std::string(name->text, name->length), std::string(21846, '\x01'));
    }
  }
}

// A number's text in pieces is read from the pieces joined, whether they fit
// the reader's small buffer or outgrow it; a piece that spoils the number
// fails it.
TEST_F(ListXml, NumberTextInPiecesIsJoinedBeforeItIsRead) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    double value;    // when every piece is accepted
    int32_t status;  // of the last piece
  };
  const Case cases[] = {
      {"one piece", {"2.5"}, 2.5, 0},
      {"two pieces", {"12", "34.5"}, 1234.5, 0},
      {"blanks around, in pieces", {"  1", "0.5 \n", "  "}, 10.5, 0},
      {"pieces that outgrow the small buffer",
       {std::string(60, ' '), "  42", std::string(10, ' ')},
       42,
       0},
      {"a piece that fills the small buffer", {std::string(62, ' ') + "9"}, 9, 0},
      {"a long text from the start", {std::string(100, ' ') + "7"}, 7, 0},
      {"a long text, then more", {std::string(100, ' ') + "7", "5", "\n"}, 75, 0},
      {"a bad piece after a good one", {"1", "x"}, 0, xmlp_bad_number},
      {"a bad piece after a long one", {std::string(70, ' ') + "1", "x"}, 0, xmlp_bad_number},
  };
  for (int32_t flavour = 0; flavour < 2; ++flavour) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", flavour " + std::to_string(flavour));
      xmlp* ctx = xmlp_new(pool, flavour);
      ASSERT_NE(ctx, nullptr);
      plist* target = plist_new(pool);
      ctx->state->target = target;
      ASSERT_EQ(ctx->handlers.start_tag(ctx, "N", 0, 0, nullptr), 0);
      int32_t status = 0;
      for (const std::string& piece : c.pieces) {
        status = ctx->handlers.text(ctx, piece.data(), static_cast<int64_t>(piece.size()));
        if (status != 0) break;
      }
      EXPECT_EQ(status, c.status);
      if (status == 0) {
        ASSERT_EQ(ctx->handlers.end_tag(ctx, "N"), 0);
        ASSERT_EQ(plist_count(target), 1);
        EXPECT_EQ(plist_item_num(plist_item_at(target, 0)), c.value);
      }
      xmlp_free(ctx);
    }
  }
}

// The reader's parser may get a document in chunks. Wherever two chunks meet
// (inside a name, a reference, a CDATA marker, a private form, a number) the
// list read is the same.
TEST_F(ListXml, ReaderGivesTheSameListWhereverChunksMeet) {
  const std::string doc =
      head +
      "  <N n=\"a&amp;b&#9;\">  2.5\n</N>\n"
      "  <S n=\"t\">x&lt;y<![CDATA[ z]]]]><![CDATA[>\xEF\x9C\x81]]>&#13;\n</S>\n"
      "  <S n=\"\xEF\x9F\xBF\" xsi:nil=\"true\" />\n"
      "  <N n=\"m\" xsi:nil=\"true\" />\n"
      "  <L n=\"sub\">\n    <S>inner</S>\n    <L n=\"e\" xsi:nil=\"true\" />\n  </L>\n"
      "  <S>caf\xC3\xA9</S>\n"
      "</L>";
  for (int32_t flavour = 0; flavour < 2; ++flavour) {
    SCOPED_TRACE(flavour);
    plist* whole =
        flavour == 0
            ? read(doc)
            : plist_from_xml_counted(doc.data(), static_cast<int32_t>(doc.size()), plist_new(pool));
    ASSERT_NE(whole, nullptr);
    const std::string expected = write(whole);
    xmlp* ctx = xmlp_new(pool, flavour);
    ASSERT_NE(ctx, nullptr);
    for (std::size_t cut = 1; cut < doc.size(); ++cut) {
      SCOPED_TRACE(cut);
      xmlp_reset(ctx);
      plist* target = plist_new(xmlp_pool(ctx));
      ctx->state->target = target;
      ASSERT_EQ(ctx->parser->parse(ctx->parser, doc.data(), static_cast<int64_t>(cut), 0), 0);
      ASSERT_EQ(ctx->parser->parse(ctx->parser, doc.data() + cut,
                                   static_cast<int64_t>(doc.size() - cut), 1),
                0);
      EXPECT_EQ(write(target), expected);
    }
    xmlp_free(ctx);
  }
}

// Each allocation of a read failing in turn: the read fails and leaves no
// pool, parser, journal or extension behind, until it succeeds with the list
// a read without failures gives.
TEST_F(ListXml, ReadWithEachAllocationFailingLeavesNothingBehind) {
  using qel::platform::HostExtensions;
  using qel::platform::HostJournals;
  using qel::platform::VxexmlParsers;
  const std::string doc =
      head + "  <N n=\"a\">  2.5</N>\n  <N n=\"long\">" + std::string(80, ' ') +
      "1</N>\n  <S n=\"t&amp;\">x<![CDATA[y]]></S>\n"
      "  <S n=\"nil\" xsi:nil=\"true\" />\n  <X n=\"ignored\">z</X>\n"
      "  <L n=\"sub\">\n    <S>inner</S>\n    <L n=\"e\" xsi:nil=\"true\" />\n  </L>\n"
      "</L>";
  const auto live = [&] {
    return std::vector<uint64_t>{host.pools().pools_alive(), host.part<HostJournals>().live(),
                                 host.part<VxexmlParsers>().live(),
                                 host.part<HostExtensions>().live()};
  };
  for (int32_t flavour = 0; flavour < 2; ++flavour) {
    SCOPED_TRACE(flavour);
    const auto read_in = [&](host_pool* p) {
      return flavour == 0
                 ? plist_from_xml(doc.data(), static_cast<int32_t>(doc.size()), plist_new(p))
                 : plist_from_xml_counted(doc.data(), static_cast<int32_t>(doc.size()),
                                          plist_new(p));
    };
    const std::string expected = write(read_in(pool));
    const std::vector<uint64_t> before = live();
    for (uint64_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      host_pool* p = host_sys_pool_new(host_pool_params_zeroed, nullptr, "SWEEP");
      ASSERT_NE(p, nullptr);
      host.faults().fail_nth(n);
      plist* list = read_in(p);
      host.faults().clear();
      const std::string got = list != nullptr ? write(list) : std::string();
      p->destroy(p);
      EXPECT_EQ(live(), before);
      if (list != nullptr) {
        EXPECT_EQ(got, expected);
        break;
      }
      ASSERT_LT(n, 200u);
    }
  }
}

TEST_F(ListXml, RootWithoutNamespaceIsASublist) {
  plist* list = read("<L><N n=\"x\">1</N></L>");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(plist_count(list), 1);
  plist_item* only = plist_item_at(list, 0);
  ASSERT_TRUE(plist_item_is_list(only));
  EXPECT_EQ(plist_item_num(plist_find(static_cast<plist*>(plist_item_value(only)), "x")), 1);
}

TEST_F(ListXml, CountedFlavourAndBadNumbers) {
  const std::string doc = head + "  <S n=\"t\"><![CDATA[abc]]></S>\n  <S n=\"u\" xsi:nil=\"true\" />\n</L>";
  plist* list = plist_from_xml_counted(doc.data(), static_cast<int32_t>(doc.size()), plist_new(pool));
  ASSERT_NE(list, nullptr);
  counted_str* t = plist_item_counted(plist_find(list, "t"));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(t->text, t->length), "abc");
  EXPECT_EQ(plist_item_counted(plist_find(list, "u"))->length, 0);

  const std::string bad = head + "  <N n=\"x\">1x</N>\n</L>";
  EXPECT_EQ(read(bad), nullptr);
  EXPECT_TRUE(host.log().contains("Invalid data for the informat."));
}

TEST_F(ListXml, MalformedAndHostileDocumentsFailCleanly) {
  const uint64_t pools_before = host.pools().pools_alive();
  std::string deep = head;
  for (int i = 0; i < 20000; ++i) deep += "<L n=\"d\">";
  const std::string huge_text = head + "<S n=\"big\"><![CDATA[" + std::string(1 << 20, 'x') + "]]></S></L>";
  const std::string cases[] = {
      head + "<N n=\"a\">1</N>",                              // unclosed root
      head + "</L><L></L>",                                   // two roots
      "<!DOCTYPE L [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]><L>&b;</L>",
      "not xml at all",
      "",
      head + "<S n=\"a\">unterminated",
      deep,
  };
  for (const std::string& doc : cases) {
    EXPECT_EQ(read(doc), nullptr) << doc.substr(0, 80);
  }
  plist* big = read(huge_text);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(plist_item_value(plist_find(big, "big")))).size(),
            size_t{1} << 20);
  // No parse leaves a pool, a parser or a journal behind.
  EXPECT_EQ(host.pools().pools_alive(), pools_before);
  EXPECT_EQ(plist_from_xml(nullptr, 0, plist_new(pool)), nullptr);
  EXPECT_EQ(plist_from_xml(head.c_str(), 0, nullptr), nullptr);
}

// Random lists: names and texts of any byte but NUL, numbers including the
// missing value, nesting. Written and read back, they compare equal.
class RandomList {
 public:
  RandomList(host_pool* pool, unsigned seed) : pool_(pool), rng_(seed) {}

  plist* make(int depth) {
    plist* list = plist_new(pool_);
    const int n = static_cast<int>(rng_() % 6);
    for (int i = 0; i < n; ++i) {
      const char* name = text(rng_() % 3 == 0 ? 0 : 1 + rng_() % 8);
      switch (rng_() % (depth < 3 ? 4 : 3)) {
        case 0:
          plist_add_num(list, name, number());
          break;
        case 1:
          plist_add_str(list, name, text(rng_() % 40));
          break;
        case 2: {
          const char* t = text(rng_() % 20);
          const counted_str c{static_cast<uint16_t>(strlen(t) + 1), static_cast<uint16_t>(strlen(t)), t};
          plist_add_counted(list, name, &c);
          break;
        }
        default:
          plist_add_list(list, name, make(depth + 1));
      }
    }
    return list;
  }

 private:
  const char* text(size_t length) {
    auto* s = static_cast<char*>(pool_->alloc(pool_, length + 1, 0));
    for (size_t i = 0; i < length; ++i) {
      // Mostly printable, often any byte at all, sometimes the end marker.
      const unsigned pick = rng_() % 10;
      s[i] = pick < 6 ? static_cast<char>('a' + rng_() % 26)
                      : static_cast<char>(1 + rng_() % 255);
      if (pick == 9 && i + 3 <= length) {
        s[i] = ']', s[i + 1] = ']', s[i + 2] = '>';
        i += 2;
      }
    }
    s[length] = '\0';
    return s;
  }
  double number() {
    switch (rng_() % 5) {
      case 0: return mcn_host_object->host_missing_value->missing;
      case 1: return static_cast<double>(static_cast<int>(rng_() % 2000001) - 1000000);
      case 2: return static_cast<double>(rng_() % 1000) / 8.0;
      default: return static_cast<double>(static_cast<int>(rng_())) / 1024.0;
    }
  }
  host_pool* pool_;
  std::mt19937 rng_;
};

// Compares a list written and read back with the original: counted texts come
// back as texts, empty texts as null, numbers as what their 12 characters say.
void expect_same(plist* original, plist* back, const std::string& where) {
  ASSERT_EQ(plist_count(back), plist_count(original)) << where;
  for (int i = 0; i < plist_count(original); ++i) {
    plist_item* a = plist_item_at(original, i);
    plist_item* b = plist_item_at(back, i);
    const std::string at = where + "/" + std::to_string(i);
    ASSERT_EQ(std::string(a->name.text ? a->name.text : "", a->name.length),
              std::string(b->name.text ? b->name.text : "", b->name.length))
        << at;
    switch (a->type) {
      case plist_type_num: {
        ASSERT_EQ(b->type, plist_type_num) << at;
        const double x = a->value.num;
        const double y = b->value.num;
        if (std::isnan(x)) {
          EXPECT_TRUE(std::isnan(y)) << at;
        } else {
          EXPECT_NEAR(y, x, std::abs(x) * 1e-6 + 1e-9) << at;
        }
        break;
      }
      case plist_type_str:
      case plist_type_counted: {
        ASSERT_EQ(b->type, plist_type_str) << at;
        const std::string expected = a->type == plist_type_str
                                         ? std::string(a->value.str ? a->value.str : "")
                                         : std::string(a->value.counted.text ? a->value.counted.text : "",
                                                       a->value.counted.length);
        const std::string got = b->value.str ? b->value.str : "";
        EXPECT_EQ(got, expected) << at;
        if (expected.empty()) {
          EXPECT_EQ(b->value.str, nullptr) << at;
        }
        break;
      }
      case plist_type_list:
        ASSERT_EQ(b->type, plist_type_list) << at;
        expect_same(a->value.list, b->value.list, at);
        break;
    }
  }
}

TEST_F(ListXml, RandomListsRoundTrip) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    RandomList random(pool, seed);
    plist* original = random.make(0);
    const std::string text = write(original);
    plist* back = read(text);
    ASSERT_NE(back, nullptr) << "seed " << seed << "\n" << text;
    expect_same(original, back, "seed " + std::to_string(seed));
  }
}

TEST_F(ListXml, OrdinaryTextIsWrittenAsItStands) {
  plist* list = plist_new(pool);
  plist_add_str(list, "name", "Line one\n\tline two: caf\xC3\xA9 \xE2\x82\xAC <&> ]]");
  EXPECT_EQ(write(list), head + "  <S n=\"name\"><![CDATA[Line one\n\tline two: caf\xC3\xA9 \xE2\x82\xAC <&> ]]]]></S>\n</L>");
}

// --- The wire form of names and texts -----------------------------------------

// The private-use form U+F700 + b of each byte b: how the writers send a byte
// XML cannot carry.
std::string private_form(std::initializer_list<unsigned> bytes) {
  std::string out;
  for (const unsigned b : bytes) {
    const unsigned cp = 0xF700 + b;
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

// The bytes of a name or text up to its first NUL: what the document carries.
std::string carried(const std::string& bytes) { return bytes.substr(0, bytes.find('\0')); }

// An element below the root as libxml2 reads it: its n attribute and its text
// (CDATA sections and character references joined).
struct StandardItem {
  bool named = false;
  std::string name;
  std::string text;
};

std::vector<StandardItem> standard_read(const std::string& doc) {
  std::vector<StandardItem> items;
  xmlDocPtr d =
      xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "list.xml", nullptr, XML_PARSE_NONET);
  if (d == nullptr) {
    const xmlError* e = xmlGetLastError();
    ADD_FAILURE() << "libxml2 refused the document: " << (e != nullptr ? e->message : "") << doc;
    return items;
  }
  for (xmlNodePtr n = xmlDocGetRootElement(d)->children; n != nullptr; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    StandardItem item;
    if (xmlChar* name = xmlGetProp(n, BAD_CAST "n"); name != nullptr) {
      item.named = true;
      item.name = reinterpret_cast<const char*>(name);
      xmlFree(name);
    }
    if (xmlChar* text = xmlNodeGetContent(n); text != nullptr) {
      item.text = reinterpret_cast<const char*>(text);
      xmlFree(text);
    }
    items.push_back(item);
  }
  xmlFreeDoc(d);
  return items;
}

class ListXmlWire : public ListXml {
 protected:
  qel::platform::HostLists& lists() { return host.part<qel::platform::HostLists>(); }
  std::string slist_text(const slist_item* item) {
    return item->value.text.text != nullptr
               ? std::string(item->value.text.text, static_cast<size_t>(item->value.text.length))
               : std::string();
  }
  // Reads the document with the host-list reader into a fresh list.
  SLIST* slist_read(const std::string& doc) {
    SLIST* target = lists().create(nullptr, 84);
    slxml_owner owner{};
    owner.pool = pool;
    owner.target = target;
    owner.target_id = target->id;
    EXPECT_EQ(xml2sl_parse(&owner, doc.c_str()), 0) << doc;
    return target;
  }
};

// Names and texts as both writers send them. Whatever XML 1.0 can carry, a
// standard parser reads as the very bytes written; only bytes XML cannot carry
// at all, and private-use characters our readers would take for such a byte,
// go in the private form. A NUL ends a name or text. Our readers read every
// case back as it was.
TEST_F(ListXmlWire, StandardParserReadsWhatXmlCarries) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string standard;  // what libxml2 reads
  };
  const std::string crlf = "one\r\ntwo\r\n";
  const std::string unclaimed_private_use =
      "\xEF\x9C\x80\xEF\x9C\x89\xEF\x9C\x8A\xEF\x9C\x8D\xEF\x9C\xA0\xEF\x9D\xBF";
  const std::string ordinary = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \x7F \xC2\x85";
  const Case cases[] = {
      {"carriage return", "a\rb", "a\rb"},
      {"CRLF line ends", crlf, crlf},
      {"carriage returns in a row, first and last", "\r\r\nx\r", "\r\r\nx\r"},
      {"tab and line feed", "\tx\ny\n", "\tx\ny\n"},
      {"private use no writer sends as a byte", unclaimed_private_use, unclaimed_private_use},
      {"syntax characters and the end marker", "q\"&<>']]>", "q\"&<>']]>"},
      {"ordinary UTF-8, DEL, a C1 control", ordinary, ordinary},
      {"control bytes", "\x01\x08\x0B\x0C\x0E\x1F",
       private_form({0x01, 0x08, 0x0B, 0x0C, 0x0E, 0x1F})},
      {"bytes that are not UTF-8 or no XML character", "\xFF\xC3(\xC0\xAF\xED\xA0\x80\xEF\xBF\xBE",
       private_form({0xFF, 0xC3}) + "(" +
           private_form({0xC0, 0xAF, 0xED, 0xA0, 0x80, 0xEF, 0xBF, 0xBE})},
      {"private use the readers take for a byte", "\xEF\x9C\x81\xEF\x9E\x80\xEF\x9F\xBF",
       private_form({0xEF, 0x9C, 0x81, 0xEF, 0x9E, 0x80, 0xEF, 0x9F, 0xBF})},
      {"NUL ends it", std::string("ab\0cd", 5), "ab"},
  };

  // Each case as the name and the text of one S element, by each writer.
  plist* list = plist_new(pool);
  SLIST* host_list = lists().create(nullptr, 84);
  for (const Case& c : cases) {
    const auto n = static_cast<uint16_t>(c.bytes.size());
    const counted_str bytes{n, n, c.bytes.data()};
    ASSERT_NE(plist_add_counted_cs(list, &bytes, &bytes), nullptr) << c.what;
    ASSERT_EQ(lists().insert(host_list, -1, c.bytes.c_str(), -1, 'C',
                             {.text = c.bytes.data(), .text_length = n}),
              0)
        << c.what;
  }
  slxml_owner out{};
  out.pool = pool;
  ASSERT_EQ(sl2xml_write_list(&out, host_list, 0), 0);
  const std::string documents[] = {write(list), head + std::string(out.data, out.length) + "</L>"};

  for (int writer = 0; writer < 2; ++writer) {
    const std::string& doc = documents[writer];
    const std::string by = writer == 0 ? "list-XML writer: " : "host-list writer: ";
    const std::vector<StandardItem> standard = standard_read(doc);
    plist* ours = read(doc);
    ASSERT_NE(ours, nullptr) << by << doc;
    SLIST* ours_host = slist_read(doc);
    ASSERT_EQ(standard.size(), std::size(cases)) << by << doc;
    ASSERT_EQ(plist_count(ours), static_cast<int>(std::size(cases))) << by;
    ASSERT_EQ(ours_host->count, static_cast<int32_t>(std::size(cases))) << by;
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      EXPECT_TRUE(standard[i].named) << by << c.what;
      EXPECT_EQ(standard[i].name, c.standard) << by << c.what << " (name)";
      EXPECT_EQ(standard[i].text, c.standard) << by << c.what << " (text)";
      plist_item* item = plist_item_at(ours, static_cast<int>(i));
      EXPECT_EQ(std::string(item->name.text, item->name.length), carried(c.bytes)) << by << c.what;
      EXPECT_EQ(std::string(item->value.str != nullptr ? item->value.str : ""), carried(c.bytes))
          << by << c.what;
      const slist_item* host_item = lists().item_at(ours_host, static_cast<int32_t>(i + 1));
      ASSERT_NE(host_item->name, nullptr) << by << c.what;
      EXPECT_EQ(std::string(host_item->name->text), carried(c.bytes)) << by << c.what;
      EXPECT_EQ(slist_text(host_item), carried(c.bytes)) << by << c.what;
    }
  }
}

// What a client sends: a private-use character is a character, unless it is
// one of the private forms the writers send for a byte; a character reference
// is the character it names. Read by every reader, as name and as text.
TEST_F(ListXmlWire, ClientCharactersReachTheReadersAsSent) {
  struct Case {
    const char* what;
    std::string client;  // as a name's value and as element content
    std::string bytes;   // what the readers make of it
  };
  const Case cases[] = {
      {"U+F70D before a line feed", "a\xEF\x9C\x8D&#10;b", "a\xEF\x9C\x8D\nb"},
      {"U+F700 inside a text", "a\xEF\x9C\x80!", "a\xEF\x9C\x80!"},
      {"other private use no writer sends for a byte",
       "\xEF\x9C\x89\xEF\x9C\x8A\xEF\x9C\xA0\xEF\x9D\xBF",
       "\xEF\x9C\x89\xEF\x9C\x8A\xEF\x9C\xA0\xEF\x9D\xBF"},
      {"references to line ends and tab", "a&#13;&#10;b&#9;c&#xD;", "a\r\nb\tc\r"},
      {"the private forms of bytes", "x" + private_form({0x01, 0x1F, 0x80, 0xFF}),
       "x\x01\x1F\x80\xFF"},
  };
  for (const Case& c : cases) {
    const std::string doc = head + "  <S n=\"" + c.client + "\">" + c.client + "</S>\n</L>";
    plist* as_text = read(doc);
    ASSERT_NE(as_text, nullptr) << c.what;
    ASSERT_EQ(plist_count(as_text), 1) << c.what;
    plist_item* t = plist_item_at(as_text, 0);
    EXPECT_EQ(std::string(t->name.text, t->name.length), c.bytes) << c.what;
    EXPECT_EQ(std::string(t->value.str != nullptr ? t->value.str : ""), c.bytes) << c.what;

    plist* as_counted =
        plist_from_xml_counted(doc.data(), static_cast<int32_t>(doc.size()), plist_new(pool));
    ASSERT_NE(as_counted, nullptr) << c.what;
    const counted_str* v = plist_item_counted(plist_item_at(as_counted, 0));
    ASSERT_NE(v, nullptr) << c.what;
    EXPECT_EQ(std::string(v->text, v->length), c.bytes) << c.what;

    SLIST* host_list = slist_read(doc);
    ASSERT_EQ(host_list->count, 1) << c.what;
    const slist_item* h = lists().item_at(host_list, 1);
    ASSERT_NE(h->name, nullptr) << c.what;
    EXPECT_EQ(std::string(h->name->text, static_cast<size_t>(h->name->length)), c.bytes) << c.what;
    EXPECT_EQ(slist_text(h), c.bytes) << c.what;
  }
}

// A parser may hand an element's text over in pieces, cut anywhere: at the
// edges of CDATA sections and references, and inside a character. The text is
// the pieces joined, with the private forms undone across the cuts.
TEST_F(ListXmlWire, TextInPiecesIsJoinedBeforeItsEscapesAreUndone) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string bytes;
  };
  const Case cases[] = {
      {"a private form cut after its first byte", {"x\xEF", "\x9C\x81y"}, "x\x01y"},
      {"a private form cut after two bytes", {"x\xEF\x9C", "\x81"}, "x\x01"},
      {"a private form in three pieces", {"\xEF", "\x9F", "\xBF"}, "\xFF"},
      {"a CRLF across CDATA sections and a reference", {"a", "\r", "\nb"}, "a\r\nb"},
      {"a private-use character that is no private form, cut",
       {"\xEF\x9C", "\x8D\n"},
       "\xEF\x9C\x8D\n"},
      {"a cut-off start of a character ends the text", {"ab", "\xEF\x9C"}, "ab\xEF\x9C"},
  };
  for (int32_t flavour = 0; flavour < 2; ++flavour) {
    for (const Case& c : cases) {
      xmlp* ctx = xmlp_new(pool, flavour);
      ASSERT_NE(ctx, nullptr);
      plist* target = plist_new(pool);
      ctx->state->target = target;
      ASSERT_EQ(ctx->handlers.start_tag(ctx, "S", 0, 0, nullptr), 0);
      for (const std::string& piece : c.pieces)
        ASSERT_EQ(ctx->handlers.text(ctx, piece.data(), static_cast<int64_t>(piece.size())), 0);
      ASSERT_EQ(ctx->handlers.end_tag(ctx, "S"), 0);
      ASSERT_EQ(plist_count(target), 1);
      plist_item* item = plist_item_at(target, 0);
      const std::string got =
          flavour == 0 ? std::string(item->value.str)
                       : std::string(item->value.counted.text, item->value.counted.length);
      EXPECT_EQ(got, c.bytes) << c.what << ", flavour " << flavour;
      xmlp_free(ctx);
    }
  }
}

}  // namespace
