// The host-list XML codec: the writer's exact bytes for every kind letter, the
// reader's structure, each way in which it differs from the list-XML writer
// and reader, the two codecs reading each other's output, random round trips
// (any byte but NUL in names and texts), and malformed or hostile input
// failing cleanly without leaving a pool, journal, parser, extension or host
// list behind.
//
// Differences from the list-XML writer and reader, one test each:
//   in-memory form: a host list                SlistXmlDifference.InMemoryFormIsAHostList
//   document frame                             SlistXmlDifference.WriterEmitsOnlyTheListElementReaderTakesTheFrame
//   output: owner's buffer, grows by 2 x chunk SlistXmlDifference.OwnerBufferGrowsByTwiceTheChunk
//   name attribute whenever a name text exists SlistXmlDifference.NameAttributeWheneverANameTextExists
//   number text into the remaining room        SlistXmlDifference.NumberIsFormattedIntoTheRemainingRoom
//   item kinds outside the table fail          SlistXmlDifference.KindOutsideTheTableFailsTheWriter
//   nesting kept as a work list of "LIST" ids  SlistXmlDifference.OpenListsAreAStackOfListIds
//   empty L start tag raises the depth         SlistXmlDifference.EmptyListTagRaisesTheDepthAndPushesNothing
//   informat BEST looked up per number         SlistXmlDifference.BestIsLookedUpForEveryNumber
//   failure codes: the host's statuses, 1      SlistXmlDifference.FailuresGiveTheHostsStatusesAndOne
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/host/lists/host_lists.h"
#include "platform/host/log/journals.h"
#include "platform/host/modules/extensions.h"
#include "platform/xml/vxexml.h"
#include "src/runtime/host_services.h"
#include "src/runtime/list_xml_reader.h"
#include "src/runtime/list_xml_writer.h"
#include "src/runtime/slist_xml.h"
#include "src/runtime/status_reply.h"
#include "tests/support/host_fixture.h"
#include "tests/support/slist_items.h"

namespace {

using qel::platform::HostExtensions;
using qel::platform::HostJournals;
using qel::platform::HostLists;
using qel::platform::HostPool;
using qel::platform::SlistValue;
using qel::platform::VxexmlParsers;
using qel::test::char_kind;
using qel::test::exponent_all_set;
using qel::test::list_kind;
using qel::test::number_kind;

class SlistXml : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    target = make();
    ASSERT_NE(target, nullptr);
    owner.pool = pool;
    owner.lists = nullptr;
    owner.target = target;
    owner.target_id = target->id;
  }

  HostLists& lists() { return host.part<HostLists>(); }
  SLIST* make() { return lists().create(nullptr, 84); }
  SLIST* sub(const slist_item* item) { return lists().from_id(item->value.list_id); }
  // name null: unnamed; "" gets an empty name record.
  void add(SLIST* l, const char* name, char kind, SlistValue v) {
    ASSERT_EQ(lists().insert(l, -1, name, name != nullptr ? -1 : 0, kind, v), 0) << kind;
  }
  slist_item* at(const SLIST* l, int32_t position) { return lists().item_at(l, position); }

  // An empty output buffer of the test's pool.
  slxml_owner output() {
    slxml_owner o{};
    o.pool = pool;
    return o;
  }
  // An output buffer with its room made up front (deep lists write megabytes
  // of indentation).
  slxml_owner roomy_output(int32_t capacity) {
    slxml_owner o = output();
    o.data = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(capacity), 0));
    o.capacity = capacity;
    return o;
  }
  static std::string text_of(const slxml_owner& o) {
    return o.length > 0 ? std::string(o.data, static_cast<size_t>(o.length)) : std::string();
  }
  std::string write(SLIST* l, int32_t depth) {
    slxml_owner o = output();
    EXPECT_EQ(sl2xml_write_list(&o, l, depth), 0);
    return text_of(o);
  }
  int32_t read(const std::string& text) { return xml2sl_parse(&owner, text.c_str()); }

  // The declaration and root start tag of a list-XML document, as the list-XML
  // writer makes them.
  std::string header() {
    sbuf* b = sbuf_new_sized(pool, 0);
    xmlw_header(b);
    return std::string(sbuf_data(b), sbuf_len(b));
  }
  std::string framed(const std::string& items) { return header() + items + "</L>"; }

  // A host list as text: kind, name ("-" when unnamed), value; numbers "."
  // when missing, texts in brackets or null, sublists in braces.
  std::string describe(const SLIST* l) {
    std::string out;
    for (int32_t i = 1; i <= l->count; ++i) {
      const slist_item* item = at(l, i);
      if (i > 1) out += ' ';
      out += item->kind;
      out += item->name != nullptr ? "\"" + std::string(item->name->text, item->name->length) + "\""
                                   : std::string("-");
      out += '=';
      if (number_kind(item->kind)) {
        const double v = lists().item_number(item);
        if (exponent_all_set(v)) {
          out += '.';
        } else {
          char text[40];
          std::snprintf(text, sizeof text, "%.15g", v);
          out += text;
        }
      } else if (char_kind(item->kind)) {
        out += item->value.text.text == nullptr
                   ? std::string("null")
                   : "[" + std::string(item->value.text.text, item->value.text.length) + "]";
      } else if (list_kind(item->kind)) {
        const SLIST* s = sub(item);
        out += s == nullptr ? std::string("?") : "{" + describe(s) + "}";
      }
    }
    return out;
  }

  // Lists reachable from l through its sublist items, each once, l left out.
  size_t reachable(const SLIST* l) {
    std::set<int32_t> seen{l->id};
    std::vector<const SLIST*> work{l};
    while (!work.empty()) {
      const SLIST* list = work.back();
      work.pop_back();
      for (int32_t i = 1; i <= list->count; ++i) {
        const slist_item* item = at(list, i);
        if (!list_kind(item->kind)) continue;
        const SLIST* s = sub(item);
        if (s != nullptr && seen.insert(s->id).second) work.push_back(s);
      }
    }
    return seen.size() - 1;
  }

  // Compares a list written and read back with the original: number kinds come
  // back as N, character kinds as C, list kinds as L; numbers as their 12
  // characters say, missing (and NaN, infinities) as missing, texts without
  // text as empty. With loose names an unnamed item and one with an empty
  // name count as the same.
  void expect_same(const SLIST* a, const SLIST* b, const std::string& where, bool loose_names = false) {
    ASSERT_NE(b, nullptr) << where;
    ASSERT_EQ(b->count, a->count) << where << "\n" << describe(a) << "\n" << describe(b);
    for (int32_t i = 1; i <= a->count; ++i) {
      const slist_item* x = at(a, i);
      const slist_item* y = at(b, i);
      const std::string here = where + "/" + std::to_string(i);
      if (loose_names) {
        EXPECT_EQ(x->name ? std::string(x->name->text) : std::string(),
                  y->name ? std::string(y->name->text) : std::string())
            << here;
      } else {
        ASSERT_EQ(x->name != nullptr, y->name != nullptr) << here;
        if (x->name != nullptr) {
          EXPECT_EQ(std::string(x->name->text), std::string(y->name->text)) << here;
        }
      }
      if (number_kind(x->kind)) {
        ASSERT_EQ(y->kind, 'N') << here;
        const double v = lists().item_number(x);
        const double w = y->value.num;
        if (exponent_all_set(v)) {
          EXPECT_TRUE(std::isnan(w)) << here;
        } else {
          EXPECT_NEAR(w, v, std::abs(v) * 1e-6 + 1e-9) << here;
        }
      } else if (char_kind(x->kind)) {
        ASSERT_EQ(y->kind, 'C') << here;
        const std::string t = x->value.text.text ? std::string(x->value.text.text, x->value.text.length) : "";
        const std::string u = y->value.text.text ? std::string(y->value.text.text, y->value.text.length) : "";
        EXPECT_EQ(u, t) << here;
      } else {
        ASSERT_TRUE(list_kind(x->kind)) << here;
        ASSERT_EQ(y->kind, 'L') << here;
        expect_same(sub(x), sub(y), here, loose_names);
      }
    }
  }

  // What a parse must leave behind: nothing but the lists the target reaches.
  struct Baseline {
    uint64_t pools, journals, parsers, extensions, blocks;
    size_t lists;
  };
  Baseline baseline() {
    return {host.pools().pools_alive(), host.part<HostJournals>().live(),
            host.part<VxexmlParsers>().live(), host.part<HostExtensions>().live(),
            HostPool::from(pool)->live_blocks(), lists().list_count() - reachable(target)};
  }
  void expect_nothing_left(const Baseline& before, const std::string& where) {
    const Baseline now = baseline();
    EXPECT_EQ(now.pools, before.pools) << where;
    EXPECT_EQ(now.journals, before.journals) << where;
    EXPECT_EQ(now.parsers, before.parsers) << where;
    EXPECT_EQ(now.extensions, before.extensions) << where;
    EXPECT_EQ(now.blocks, before.blocks) << where;
    EXPECT_EQ(now.lists, before.lists) << where;
  }

  SLIST* target = nullptr;
  slxml_owner owner{};
};

// A host list holding one item of every kind letter, names included.
SLIST* every_kind(HostLists& l) {
  SLIST* inner = l.create(nullptr, 84);
  l.insert(inner, -1, "x", -1, 'S', {.whole = 3});
  SLIST* list = l.create(nullptr, 84);
  l.insert(list, -1, "n", -1, 'N', {.num = 2.5});
  l.insert(list, -1, "h", -1, '#', {.num = -0.125});
  l.insert(list, -1, "i", -1, 'I', {.whole = 7});
  l.insert(list, -1, "s", -1, 'S', {.whole = -4});
  l.insert(list, -1, "b", -1, 'B', {.whole = 200});
  l.insert(list, -1, "c", -1, 'C', {.text = "ab", .text_length = 2});
  l.insert(list, -1, "p", -1, 'P', {.text = "pic", .text_length = 3});
  l.insert(list, -1, "d", -1, '$', {.text = "12", .text_length = 2});
  l.insert(list, -1, "t", -1, 'T', {.text = "tt", .text_length = 2});
  l.insert(list, -1, "l", -1, 'L', {.whole = inner->id});
  l.insert(list, -1, "o", -1, 'O', {.whole = inner->id});
  return list;
}

// --- Writer ------------------------------------------------------------------

TEST_F(SlistXml, WriterGoldenBytesForEveryKind) {
  struct Case {
    const char* what;
    void (*fill)(SlistXml&, HostLists&, SLIST*);
    int32_t depth;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty list at depth 1", [](SlistXml&, HostLists&, SLIST*) {}, 1, "  <L xsi:nil=\"true\" />\n"},
      {"empty list at depth 0", [](SlistXml&, HostLists&, SLIST*) {}, 0, ""},
      {"N", [](SlistXml&, HostLists& l, SLIST* s) { l.insert(s, -1, "status", -1, 'N', {.num = 0}); }, 1,
       "  <L>\n    <N n=\"status\">           0</N>\n  </L>\n"},
      {"N missing, NaN, infinity",
       [](SlistXml&, HostLists& l, SLIST* s) {
         l.insert(s, -1, "m", -1, 'N', {.num = mcn_host_object->host_missing_value->missing});
         l.insert(s, -1, "nan", -1, 'N', {.num = std::numeric_limits<double>::quiet_NaN()});
         l.insert(s, -1, "inf", -1, 'N', {.num = -std::numeric_limits<double>::infinity()});
       },
       0,
       "  <N n=\"m\" xsi:nil=\"true\" />\n  <N n=\"nan\" xsi:nil=\"true\" />\n"
       "  <N n=\"inf\" xsi:nil=\"true\" />\n"},
      {"#", [](SlistXml&, HostLists& l, SLIST* s) { l.insert(s, -1, "h", -1, '#', {.num = 2.5}); }, 0,
       "  <N n=\"h\">         2.5</N>\n"},
      {"I, S, B",
       [](SlistXml&, HostLists& l, SLIST* s) {
         l.insert(s, -1, "i", -1, 'I', {.whole = -2147483647 - 1});
         l.insert(s, -1, "s", -1, 'S', {.whole = -4});
         l.insert(s, -1, "b", -1, 'B', {.whole = 200});
       },
       0,
       "  <N n=\"i\"> -2147483648</N>\n  <N n=\"s\">          -4</N>\n  <N n=\"b\">         200</N>\n"},
      {"C, P, $, T",
       [](SlistXml&, HostLists& l, SLIST* s) {
         l.insert(s, -1, "c", -1, 'C', {.text = "AB", .text_length = 2});
         l.insert(s, -1, "p", -1, 'P', {.text = "pic", .text_length = 3});
         l.insert(s, -1, "d", -1, '$', {.text = "1.5", .text_length = 3});
         l.insert(s, -1, "t", -1, 'T', {.text = "a<b&c>d", .text_length = 7});
       },
       0,
       "  <S n=\"c\"><![CDATA[AB]]></S>\n  <S n=\"p\"><![CDATA[pic]]></S>\n"
       "  <S n=\"d\"><![CDATA[1.5]]></S>\n  <S n=\"t\"><![CDATA[a<b&c>d]]></S>\n"},
      {"texts without text, unnamed items",
       [](SlistXml&, HostLists& l, SLIST* s) {
         l.insert(s, -1, "e", -1, 'C', {.text = "", .text_length = 0});
         l.insert(s, -1, "z", -1, 'C', {.text = nullptr, .text_length = 0});
         l.insert(s, -1, nullptr, 0, 'C', {.text = "x", .text_length = 1});
         l.insert(s, -1, nullptr, 0, 'N', {.num = 1});
       },
       0,
       "  <S n=\"e\" xsi:nil=\"true\" />\n  <S n=\"z\" xsi:nil=\"true\" />\n"
       "  <S><![CDATA[x]]></S>\n  <N>           1</N>\n"},
      {"L, O, an empty sublist, nesting",
       [](SlistXml&, HostLists& l, SLIST* s) {
         SLIST* deeper = l.create(nullptr, 84);
         l.insert(deeper, -1, "n", -1, 'N', {.num = 1});
         SLIST* inner = l.create(nullptr, 84);
         l.insert(inner, -1, nullptr, 0, 'C', {.text = "x", .text_length = 1});
         l.insert(inner, -1, "deeper", -1, 'L', {.whole = deeper->id});
         l.insert(s, -1, "", 0, 'L', {.whole = inner->id});
         l.insert(s, -1, "none", -1, 'O', {.whole = l.create(nullptr, 84)->id});
         l.insert(s, -1, nullptr, 0, 'O', {.whole = deeper->id});
       },
       1,
       "  <L>\n"
       "    <L n=\"\">\n      <S><![CDATA[x]]></S>\n      <L n=\"deeper\">\n"
       "        <N n=\"n\">           1</N>\n      </L>\n    </L>\n"
       "    <L n=\"none\" xsi:nil=\"true\" />\n"
       "    <L>\n      <N n=\"n\">           1</N>\n    </L>\n"
       "  </L>\n"},
      {"syntax characters in a name, the end marker in a text",
       [](SlistXml&, HostLists& l, SLIST* s) {
         l.insert(s, -1, "q\"&<", -1, 'C', {.text = "x]]>y", .text_length = 5});
       },
       0, "  <S n=\"q&quot;&amp;&lt;\"><![CDATA[x]]]]><![CDATA[>y]]></S>\n"},
      {"line ends as references, bytes XML cannot carry in private forms",
       [](SlistXml&, HostLists& l, SLIST* s) {
         l.insert(s, -1, "a\tb\r\n", -1, 'C', {.text = "\r\x01\xff", .text_length = 3});
       },
       0,
       "  <S n=\"a&#9;b&#13;&#10;\"><![CDATA[]]>&#13;<![CDATA[\xEF\x9C\x81\xEF\x9F\xBF]]></S>\n"},
  };
  for (const Case& c : cases) {
    SLIST* list = make();
    c.fill(*this, lists(), list);
    EXPECT_EQ(write(list, c.depth), c.bytes) << c.what;
  }
}

TEST_F(SlistXml, WriterHelpersAndRefusals) {
  slxml_owner o = output();
  EXPECT_EQ(sl2xml_indent(&o, -1), 1);
  EXPECT_EQ(sl2xml_indent(nullptr, 1), 1);
  EXPECT_EQ(sl2xml_indent(&o, 0), 0);
  EXPECT_EQ(o.length, 0);
  EXPECT_EQ(sl2xml_indent(&o, 20), 0);
  EXPECT_EQ(text_of(o), std::string(40, ' '));

  SLIST* list = make();
  add(list, "a", 'C', {.text = "v", .text_length = 1});
  add(list, "n", 'N', {.num = 1});
  EXPECT_EQ(sl2xml_write_list(nullptr, list, 1), 1);
  EXPECT_EQ(sl2xml_write_list(&o, nullptr, 1), 1);
  EXPECT_EQ(sl2xml_write_list(&o, list, -1), 1);

  slxml_owner item = output();
  EXPECT_EQ(sl2xml_write_item(&item, nullptr, at(list, 1), 2), 0);
  EXPECT_EQ(sl2xml_write_item(&item, "", at(list, 1), 0), 0);
  EXPECT_EQ(text_of(item), "    <S><![CDATA[v]]></S>\n<S n=\"\"><![CDATA[v]]></S>\n");
  EXPECT_EQ(sl2xml_write_item(&item, "n", at(list, 2), 0), 1);  // not a character item
  EXPECT_EQ(sl2xml_write_item(&item, "n", nullptr, 0), 1);
  EXPECT_EQ(sl2xml_write_item(&item, "n", at(list, 1), -1), 1);

  // The walk leaves the list's cursor on its last item.
  EXPECT_EQ(write(list, 0), "  <S n=\"a\"><![CDATA[v]]></S>\n  <N n=\"n\">           1</N>\n");
  EXPECT_EQ(list->current_index, 1);
  EXPECT_EQ(list->current, at(list, 2));
}

TEST_F(SlistXml, WriterFailsOnUnknownIdsCyclesAndDepth) {
  SLIST* list = make();
  SLIST* doomed = make();
  add(list, "before", 'N', {.num = 1});
  add(list, "gone", 'L', {.whole = doomed->id});
  ASSERT_EQ(lists().delete_id(doomed->id, 0), 0);
  slxml_owner o = output();
  EXPECT_EQ(sl2xml_write_list(&o, list, 0), 1);
  EXPECT_EQ(text_of(o), "  <N n=\"before\">           1</N>\n  <L n=\"gone\"");

  SLIST* self = make();
  add(self, "me", 'L', {.whole = self->id});
  o = output();
  EXPECT_EQ(sl2xml_write_list(&o, self, 1), 1);
  // Stopped where the list comes round again, not somewhere deep down.
  EXPECT_EQ(text_of(o), "  <L>\n    <L n=\"me\"");

  SLIST* a = make();
  SLIST* b = make();
  add(a, "b", 'L', {.whole = b->id});
  add(b, "a", 'L', {.whole = a->id});
  o = output();
  EXPECT_EQ(sl2xml_write_list(&o, a, 0), 1);

  // A list held twice beside itself is no cycle.
  SLIST* twice = make();
  SLIST* shared = make();
  add(shared, "v", 'N', {.num = 5});
  add(twice, "x", 'L', {.whole = shared->id});
  add(twice, "y", 'O', {.whole = shared->id});
  EXPECT_EQ(write(twice, 0),
            "  <L n=\"x\">\n    <N n=\"v\">           5</N>\n  </L>\n"
            "  <L n=\"y\">\n    <N n=\"v\">           5</N>\n  </L>\n");

  // Deeper than the writer follows: refused, not cut short.
  SLIST* top = make();
  SLIST* cur = top;
  for (int i = 0; i < sl2xml_max_depth + 2; ++i) {
    SLIST* next = make();
    add(next, "leaf", 'N', {.num = static_cast<double>(i)});
    add(cur, "d", 'L', {.whole = next->id});
    cur = next;
  }
  o = roomy_output(48 << 20);
  EXPECT_EQ(sl2xml_write_list(&o, top, 1), 1);
  EXPECT_EQ(o.capacity, 48 << 20);
}

// --- Reader ------------------------------------------------------------------

TEST_F(SlistXml, ReaderStructure) {
  const std::string doc = framed(
      "  <N n=\"a\">  2.5</N>\n"
      "  <S n=\"b\"><![CDATA[text]]></S>\n"
      "  <L n=\"c\">\n    <S n=\"d\">x</S>\n    <L n=\"e\" xsi:nil=\"true\" />\n"
      "    <N n=\"f\" xsi:nil=\"true\" />\n    <S n=\"g\" xsi:nil=\"true\" />\n  </L>\n"
      "  <Sx name=\"h\">as text</Sx>\n"
      "  <X n=\"ignored\">nothing</X>\n"
      "  <N>\n    -7\n  </N>\n"
      "  <S n=\"i\"></S>\n"
      "  <S n=\"j\">a &amp; b<![CDATA[ <c> ]]>d</S>\n"
      "  <L n=\"k\" xsi:nil=\"true\" /><N n=\"beside\">1</N>\n"
      "  <L n=\"m\"><S n=\"s\" xsi:nil=\"true\" /></L>\n  <N n=\"after\">2</N>\n");
  ASSERT_EQ(read(doc), 0);
  EXPECT_EQ(describe(target),
            "N\"a\"=2.5 C\"b\"=[text] L\"c\"={C\"d\"=[x] L\"e\"={} N\"f\"=. C\"g\"=[]} "
            "C\"h\"=[as text] N-=-7 C\"i\"=null C\"j\"=[a & b <c> d] L\"k\"={} N\"beside\"=1 "
            "L\"m\"={C\"s\"=null} N\"after\"=2");

  // A root without the frame's namespace attribute is a sublist of the target.
  ASSERT_EQ(read("<L><N n=\"x\">1</N><L n=\"y\"><S>z</S></L></L>"), 0);
  EXPECT_EQ(describe(target), "L-={N\"x\"=1 L\"y\"={C-=[z]}}");
}

TEST_F(SlistXml, CreateEmptiesTheTargetAndReleasesEverything) {
  SLIST* old_sub = make();
  add(old_sub, "x", 'N', {.num = 1});
  add(target, "old", 'L', {.whole = old_sub->id});
  add(target, "n", 'N', {.num = 2});
  const int32_t old_id = old_sub->id;
  const Baseline before = baseline();
  xml2sl_ctx* ctx = xml2sl_parser_create(&owner);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(target->count, 0);
  EXPECT_EQ(lists().from_id(old_id), nullptr);
  EXPECT_STREQ(ctx->state->work->first->name->text, "LIST");
  EXPECT_EQ(ctx->state->work->first->value.list_id, target->id);
  xml2sl_parser_destroy(ctx);
  expect_nothing_left(before, "create and destroy");

  // Every step that can fail, failing in turn: nothing is left behind.
  const Baseline start = baseline();
  for (uint64_t n = 1;; ++n) {
    host.faults().fail_nth(n);
    xml2sl_ctx* c = xml2sl_parser_create(&owner);
    host.faults().clear();
    if (c != nullptr) {
      xml2sl_parser_destroy(c);
      expect_nothing_left(start, "after success");
      break;
    }
    expect_nothing_left(start, "failure " + std::to_string(n));
    ASSERT_LT(n, 50u);
  }

  // An owner whose list id is not its list's, and missing parts.
  slxml_owner wrong = owner;
  wrong.target_id = make()->id;
  EXPECT_EQ(xml2sl_parser_create(&wrong), nullptr);
  wrong = owner;
  wrong.pool = nullptr;
  EXPECT_EQ(xml2sl_parse(&wrong, "<L/>"), 1);
  EXPECT_EQ(xml2sl_parse(&owner, nullptr), 1);
  EXPECT_EQ(xml2sl_parse(nullptr, "<L/>"), 1);
  xml2sl_parser_destroy(nullptr);
}

TEST_F(SlistXml, WriterOutputReadsBackWithKindsMapped) {
  SLIST* original = every_kind(lists());
  // The items, framed by the caller, come back as the target's items.
  ASSERT_EQ(read(framed(write(original, 0))), 0);
  expect_same(original, target, "framed");
  EXPECT_EQ(describe(target),
            "N\"n\"=2.5 N\"h\"=-0.125 N\"i\"=7 N\"s\"=-4 N\"b\"=200 C\"c\"=[ab] C\"p\"=[pic] "
            "C\"d\"=[12] C\"t\"=[tt] L\"l\"={N\"x\"=3} L\"o\"={N\"x\"=3}");

  // The list element of depth 1 on its own comes back as one unnamed sublist.
  ASSERT_EQ(read(write(original, 1)), 0);
  ASSERT_EQ(target->count, 1);
  ASSERT_EQ(at(target, 1)->kind, 'L');
  EXPECT_EQ(at(target, 1)->name, nullptr);
  expect_same(original, sub(at(target, 1)), "depth 1");

  SLIST* empty = make();
  ASSERT_EQ(read(write(empty, 1)), 0);
  EXPECT_EQ(describe(target), "L-={}");
}

// An owner with a drain gets the very bytes the buffer would hold, in pieces
// of at least the drain size, with a buffer that stays near that size; a drain
// that fails stops the writer with 1.
TEST_F(SlistXml, ADrainGetsTheOutputInPiecesAndItsFailureStopsTheWriter) {
  SLIST* l = make();
  for (int i = 0; i < 4000; ++i) {
    SLIST* row = make();
    add(row, "counterparty", 'C', {.text = "Counterparty & Sons <Ltd>", .text_length = 25});
    add(row, "exposure", 'N', {.num = 1234567.89 + i});
    add(row, "rating", 'I', {.whole = i % 10});
    add(l, "row", 'L', {.whole = row->id});
  }
  const std::string whole = write(l, 1);
  ASSERT_GT(whole.size(), std::size_t{4} * slxml_drain_bytes);

  struct Sink {
    std::string bytes;
    int pieces = 0;
    int fail_at = -1;  // the piece that fails
  };
  auto drain = [](slxml_owner* o) -> int32_t {
    auto* sink = static_cast<Sink*>(o->sink);
    if (sink->pieces++ == sink->fail_at) return 1;
    EXPECT_GE(o->length, slxml_drain_bytes);
    sink->bytes.append(o->data, static_cast<std::size_t>(o->length));
    o->length = 0;
    return 0;
  };
  Sink sink;
  slxml_owner o = output();
  o.drain = drain;
  o.sink = &sink;
  ASSERT_EQ(sl2xml_write_list(&o, l, 1), 0);
  EXPECT_GT(sink.pieces, 3);
  EXPECT_LT(o.capacity, 4 * slxml_drain_bytes);
  EXPECT_EQ(sink.bytes + text_of(o), whole);

  for (const int fail_at : {0, 2}) {
    Sink failing;
    failing.fail_at = fail_at;
    slxml_owner f = output();
    f.drain = drain;
    f.sink = &failing;
    EXPECT_EQ(sl2xml_write_list(&f, l, 1), 1) << fail_at;
    EXPECT_EQ(failing.pieces, fail_at + 1);
    // What was handed over before the failure is the start of the output.
    EXPECT_EQ(whole.compare(0, failing.bytes.size(), failing.bytes), 0);
  }
}

// --- Differences from the list-XML writer and reader --------------------------

using SlistXmlDifference = SlistXml;

TEST_F(SlistXmlDifference, InMemoryFormIsAHostList) {
  const std::string doc = framed(
      "  <N n=\"a\">1.5</N>\n  <S n=\"b\"><![CDATA[t]]></S>\n  <L n=\"c\">\n    <N n=\"d\">2</N>\n  </L>\n");
  // The list-XML reader gives a property list, this one fills the host list;
  // converted to a property list it says the same.
  plist* from_list_reader = plist_from_xml(doc.data(), static_cast<int32_t>(doc.size()), plist_new(pool));
  ASSERT_NE(from_list_reader, nullptr);
  ASSERT_EQ(read(doc), 0);
  EXPECT_EQ(describe(target), "N\"a\"=1.5 C\"b\"=[t] L\"c\"={N\"d\"=2}");
  int32_t failed = -1;
  plist* converted = plist_from_slist(target, plist_new(pool), &failed);
  ASSERT_EQ(failed, 0);
  sbuf* x = plist_to_xml(from_list_reader, "", sbuf_new_sized(pool, 0));
  sbuf* y = plist_to_xml(converted, "", sbuf_new_sized(pool, 0));
  EXPECT_EQ(std::string(sbuf_data(y), sbuf_len(y)), std::string(sbuf_data(x), sbuf_len(x)));
}

TEST_F(SlistXmlDifference, WriterEmitsOnlyTheListElementReaderTakesTheFrame) {
  SLIST* list = make();
  add(list, "a", 'N', {.num = 1});
  const std::string element = write(list, 1);
  EXPECT_EQ(element, "  <L>\n    <N n=\"a\">           1</N>\n  </L>\n");
  EXPECT_EQ(element.find("<?xml"), std::string::npos);
  EXPECT_EQ(element.find("xmlns:xsi"), std::string::npos);

  // The list-XML writer frames its document; this reader takes it, the
  // frame's root standing for the target itself.
  plist* p = plist_new(pool);
  plist_add_num(p, "a", 1);
  plist* inner = plist_new(pool);
  plist_add_str(inner, "s", "v");
  plist_add_list(p, "l", inner);
  sbuf* b = plist_to_xml(p, "", sbuf_new_sized(pool, 0));
  const std::string document(sbuf_data(b), sbuf_len(b));
  EXPECT_EQ(document.rfind("<?xml", 0), 0u);
  ASSERT_EQ(read(document), 0);
  EXPECT_EQ(describe(target), "N\"a\"=1 L\"l\"={C\"s\"=[v]}");
}

TEST_F(SlistXmlDifference, OwnerBufferGrowsByTwiceTheChunk) {
  // From no buffer at all: "  " (2) grows it to 4, "<L" (2) fits, the nil
  // form (19) finds none free and grows it by 38.
  slxml_owner o = output();
  ASSERT_EQ(sl2xml_write_list(&o, make(), 1), 0);
  EXPECT_EQ(text_of(o), "  <L xsi:nil=\"true\" />\n");
  EXPECT_EQ(o.capacity, 42);

  // A buffer with room enough is not moved.
  slxml_owner roomy = output();
  roomy.data = static_cast<char*>(pool->alloc(pool, 100, 0));
  roomy.capacity = 100;
  char* const data = roomy.data;
  ASSERT_EQ(sl2xml_write_list(&roomy, make(), 1), 0);
  EXPECT_EQ(roomy.data, data);
  EXPECT_EQ(roomy.capacity, 100);

  // A growth that fails: the host log says so, the writer answers 1 and the
  // buffer keeps what was written.
  slxml_owner small = output();
  small.data = static_cast<char*>(pool->alloc(pool, 4, 0));
  small.capacity = 4;
  host.faults().fail_nth(1);
  EXPECT_EQ(sl2xml_write_list(&small, make(), 1), 1);
  host.faults().clear();
  EXPECT_EQ(text_of(small), "  <L");
  EXPECT_EQ(small.capacity, 4);
  EXPECT_TRUE(host.log().contains("ERROR: Memory error."));

  // A buffer whose fields do not agree is not written to.
  slxml_owner odd = output();
  odd.length = 5;
  EXPECT_EQ(sl2xml_write_list(&odd, make(), 1), 1);
}

// The test's pool behind a pool that records the size of every growth and
// refuses those beyond a limit (so that sizes near INT32_MAX are asked for
// without being allocated).
host_pool* growth_pool = nullptr;
uint64_t growth_limit = 0;
std::vector<uint64_t> growth_sizes;

void* growth_alloc(host_pool*, uint64_t size, uint64_t flags) {
  return growth_pool->alloc(growth_pool, size, flags);
}
void growth_free(host_pool*, void* ptr) { growth_pool->free(growth_pool, ptr); }
void* growth_realloc(host_pool*, void* ptr, uint64_t size, uint64_t flags) {
  growth_sizes.push_back(size);
  return size <= growth_limit ? growth_pool->realloc(growth_pool, ptr, size, flags) : nullptr;
}

TEST_F(SlistXmlDifference, OwnerBufferAtLeastDoublesButNotBeyondInt32Max) {
  growth_pool = pool;
  growth_limit = 1 << 20;
  host_pool recording{};
  recording.alloc = &growth_alloc;
  recording.free = &growth_free;
  recording.realloc = &growth_realloc;
  constexpr int64_t most = INT32_MAX;
  struct Case {
    const char* what;
    int64_t capacity, length;
    int32_t depth;   // the indentation written: 2 * depth blanks
    uint64_t asked;  // the size the buffer grows to, 0 when it is not grown
    bool written;
  } cases[] = {
      {"from no buffer: twice the chunk", 0, 0, 1, 4, true},
      {"a small chunk: twice the size", 100, 100, 1, 200, true},
      {"a large chunk: twice the chunk", 100, 90, 50, 300, true},
      {"exactly the room there is", 100, 0, 50, 0, true},
      {"doubled to just below the largest", most / 2, most / 2, 1, 2 * (most / 2), false},
      {"doubling stops at the largest", most / 2 + 1, most / 2 + 1, 1, most, false},
      {"twice the chunk reaches the largest", most - 4, most - 4, 1, most, false},
      {"twice the chunk beyond the largest", most - 3, most - 3, 1, 0, false},
      {"full at the largest", most, most - 1, 1, 0, false},
      {"a chunk beyond the largest", 1000, 1000, 600000000, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    growth_sizes.clear();
    host.log().clear();
    // The bytes the owner holds; a capacity beyond them is never reached,
    // since such a growth is refused.
    const int64_t held = std::min<int64_t>(c.capacity, 1000);
    slxml_owner o = output();
    o.pool = &recording;
    if (held > 0) {
      o.data = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(held), 0));
      std::memset(o.data, 'x', static_cast<std::size_t>(held));
    }
    o.capacity = static_cast<int32_t>(c.capacity);
    o.length = static_cast<int32_t>(c.length);
    char* const data = o.data;
    ASSERT_EQ(sl2xml_indent(&o, c.depth), c.written ? 0 : 1);
    EXPECT_EQ(growth_sizes,
              c.asked == 0 ? std::vector<uint64_t>{} : std::vector<uint64_t>{c.asked});
    if (c.written) {
      EXPECT_EQ(o.capacity, c.asked == 0 ? c.capacity : static_cast<int64_t>(c.asked));
      EXPECT_EQ(o.length, c.length + 2 * c.depth);
      EXPECT_EQ(std::string(o.data + c.length, static_cast<std::size_t>(2 * c.depth)),
                std::string(static_cast<std::size_t>(2 * c.depth), ' '));
      EXPECT_EQ(std::string(o.data, static_cast<std::size_t>(c.length)),
                std::string(static_cast<std::size_t>(c.length), 'x'));
      EXPECT_FALSE(host.log().contains("Memory error."));
    } else {
      // Refused: the log says so and the owner is as it was.
      EXPECT_TRUE(host.log().contains("ERROR: Memory error."));
      EXPECT_EQ(o.data, data);
      EXPECT_EQ(o.capacity, c.capacity);
      EXPECT_EQ(o.length, c.length);
    }
    if (o.data != nullptr) pool->free(pool, o.data);
  }
}

TEST_F(SlistXmlDifference, NameAttributeWheneverANameTextExists) {
  SLIST* list = make();
  add(list, "", 'N', {.num = 1});
  add(list, "", 'C', {.text = "x", .text_length = 1});
  add(list, nullptr, 'N', {.num = 2});
  EXPECT_EQ(write(list, 0),
            "  <N n=\"\">           1</N>\n  <S n=\"\"><![CDATA[x]]></S>\n  <N>           2</N>\n");
  // The list-XML writer leaves the attribute out for an empty name.
  int32_t failed = -1;
  plist* p = plist_from_slist(list, plist_new(pool), &failed);
  sbuf* b = plist_write_xml(p, 1, sbuf_new_sized(pool, 0));
  EXPECT_EQ(std::string(sbuf_data(b), sbuf_len(b)),
            "    <N>           1</N>\n    <S><![CDATA[x]]></S>\n    <N>           2</N>\n");
}

// Records the room the host's formatter is given for each number.
std::vector<int64_t> number_rooms;
host_fn real_snprintf = nullptr;

int32_t recording_snprintf(char* buffer, int64_t room, const char* format, ...) {
  auto real = reinterpret_cast<int32_t (*)(char*, int64_t, const char*, ...)>(real_snprintf);
  va_list args;
  va_start(args, format);
  int32_t n;
  if (std::strcmp(format, "%12.99f") == 0) {
    number_rooms.push_back(room);
    n = real(buffer, room, format, va_arg(args, double));
  } else {
    n = real(buffer, room, format, va_arg(args, const char*));
  }
  va_end(args);
  return n;
}

TEST_F(SlistXmlDifference, NumberIsFormattedIntoTheRemainingRoom) {
  real_snprintf = host.service(30, 79);
  host.set_service(30, 79, &recording_snprintf);
  number_rooms.clear();
  SLIST* list = make();
  add(list, "v", 'N', {.num = 1.25});
  slxml_owner o = output();
  o.data = static_cast<char*>(pool->alloc(pool, 1000, 0));
  o.capacity = 1000;
  ASSERT_EQ(sl2xml_write_list(&o, list, 0), 0);
  EXPECT_EQ(text_of(o), "  <N n=\"v\">        1.25</N>\n");
  ASSERT_EQ(number_rooms.size(), 1u);
  EXPECT_EQ(number_rooms[0], 1000 - static_cast<int64_t>(std::strlen("  <N n=\"v\">")));

  // The list-XML writer gives the formatter 12 characters.
  number_rooms.clear();
  plist* p = plist_new(pool);
  plist_add_num(p, "v", 1.25);
  plist_to_xml(p, "", sbuf_new_sized(pool, 1000));
  ASSERT_EQ(number_rooms.size(), 1u);
  EXPECT_EQ(number_rooms[0], 12);
}

TEST_F(SlistXmlDifference, KindOutsideTheTableFailsTheWriter) {
  SLIST* list = make();
  add(list, "a", 'N', {.num = 1});
  add(list, "b", 'N', {.num = 2});
  add(list, "c", 'N', {.num = 3});
  slist_item* odd = at(list, 2);
  odd->kind = 'X';  // no kind the host would make
  slxml_owner o = output();
  EXPECT_EQ(sl2xml_write_list(&o, list, 0), 1);
  odd->kind = 'N';
  EXPECT_EQ(text_of(o), "  <N n=\"a\">           1</N>\n");

  // The list-XML writer skips an item type it does not write.
  plist* p = plist_new(pool);
  plist_add_num(p, "a", 1);
  plist_append(p, plist_item_new(pool, "r", -1, nullptr, plist_type_pool));
  plist_add_num(p, "c", 3);
  sbuf* b = plist_write_xml(p, 1, sbuf_new_sized(pool, 0));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(std::string(sbuf_data(b), sbuf_len(b)),
            "    <N n=\"a\">           1</N>\n    <N n=\"c\">           3</N>\n");
}

TEST_F(SlistXmlDifference, OpenListsAreAStackOfListIds) {
  xml2sl_ctx* ctx = xml2sl_parser_create(&owner);
  ASSERT_NE(ctx, nullptr);
  SLIST* work = ctx->state->work;
  auto ids = [&] {
    std::vector<int32_t> out;
    for (int32_t i = 1; i <= work->count; ++i) {
      EXPECT_STREQ(at(work, i)->name->text, "LIST");
      out.push_back(at(work, i)->value.list_id);
    }
    return out;
  };
  EXPECT_EQ(ids(), std::vector<int32_t>{target->id});
  const vxexml_attr a{"n", 1, "a", 1};
  const vxexml_attr b{"n", 1, "b", 1};
  ASSERT_EQ(ctx->handlers.start_tag(ctx, "L", 0, 1, &a), 0);
  const int32_t a_id = at(target, 1)->value.list_id;
  EXPECT_EQ(ids(), (std::vector<int32_t>{target->id, a_id}));
  ASSERT_EQ(ctx->handlers.start_tag(ctx, "L", 0, 1, &b), 0);
  const int32_t b_id = at(lists().from_id(a_id), 1)->value.list_id;
  EXPECT_EQ(ids(), (std::vector<int32_t>{target->id, a_id, b_id}));
  ASSERT_EQ(ctx->handlers.start_tag(ctx, "N", 0, 0, nullptr), 0);
  ASSERT_EQ(ctx->handlers.text(ctx, "4", 1), 0);
  ASSERT_EQ(ctx->handlers.end_tag(ctx, "N"), 0);
  ASSERT_EQ(ctx->handlers.end_tag(ctx, "L"), 0);
  EXPECT_EQ(ids(), (std::vector<int32_t>{target->id, a_id}));
  ASSERT_EQ(ctx->handlers.end_tag(ctx, "L"), 0);
  // The root's end tag closes the target itself; nothing is left to close.
  ASSERT_EQ(ctx->handlers.end_tag(ctx, "L"), 0);
  EXPECT_TRUE(ids().empty());
  EXPECT_NE(ctx->handlers.end_tag(ctx, "L"), 0);
  EXPECT_EQ(describe(target), "L\"a\"={L\"b\"={N-=4}}");
  xml2sl_parser_destroy(ctx);
}

TEST_F(SlistXmlDifference, EmptyListTagRaisesTheDepthAndPushesNothing) {
  xml2sl_ctx* ctx = xml2sl_parser_create(&owner);
  ASSERT_NE(ctx, nullptr);
  const vxexml_attr e{"n", 1, "e", 1};
  ASSERT_EQ(ctx->handlers.start_tag(ctx, "L", 1, 1, &e), 0);
  EXPECT_EQ(ctx->state->depth, 1);
  EXPECT_EQ(ctx->state->work->count, 1);
  ASSERT_EQ(ctx->handlers.start_tag(ctx, "N", 1, 0, nullptr), 0);
  EXPECT_EQ(describe(target), "L\"e\"={} N-=.");  // what follows goes beside it
  // At depth -1 an L start tag makes nothing.
  ctx->state->depth = -1;
  ASSERT_EQ(ctx->handlers.start_tag(ctx, "L", 0, 0, nullptr), 0);
  EXPECT_EQ(ctx->state->depth, 0);
  EXPECT_EQ(target->count, 2);
  xml2sl_parser_destroy(ctx);

  // The list-XML reader leaves its depth as it was.
  xmlp* p = xmlp_new(pool, 0);
  ASSERT_NE(p, nullptr);
  p->state->target = plist_new(pool);
  ASSERT_EQ(xmlp_on_start(p, "L", 1, 1, &e), 0);
  EXPECT_EQ(p->state->depth, 0);
  xmlp_free(p);
}

int format_lookups = 0;
host_fn real_format_find = nullptr;

// Counts the look-ups and passes them on. The service is variadic (a null
// fifth argument: the out handle is the sixth), so the stand-in is too and
// calls the real one through a pointer of the service's own type.
int32_t counting_format_find(void* task, const char* name, int32_t length, int32_t kind, int32_t* out,
                             ...) {
  ++format_lookups;
  const auto real = reinterpret_cast<decltype(&host_util_format_find)>(real_format_find);
  if (out != nullptr) return real(task, name, length, kind, out);
  va_list args;
  va_start(args, out);
  int32_t* sixth = va_arg(args, int32_t*);
  va_end(args);
  return real(task, name, length, kind, nullptr, sixth);
}

TEST_F(SlistXmlDifference, BestIsLookedUpForEveryNumber) {
  real_format_find = host.service(30, 27);
  host.set_service(30, 27, &counting_format_find);
  const std::string doc = framed(
      "  <N n=\"a\">1</N>\n  <N n=\"b\">2</N>\n  <N n=\"c\" xsi:nil=\"true\" />\n  <N n=\"d\">3</N>\n");
  format_lookups = 0;
  ASSERT_EQ(read(doc), 0);
  EXPECT_EQ(format_lookups, 3);
  EXPECT_EQ(describe(target), "N\"a\"=1 N\"b\"=2 N\"c\"=. N\"d\"=3");
  format_lookups = 0;
  ASSERT_NE(plist_from_xml(doc.data(), static_cast<int32_t>(doc.size()), plist_new(pool)), nullptr);
  EXPECT_EQ(format_lookups, 1);
}

int32_t no_format(void*, const char*, int32_t, int32_t, int32_t* out) {
  *out = 0;
  return host_status_format_not_found;
}

TEST_F(SlistXmlDifference, FailuresGiveTheHostsStatusesAndOne) {
  // A number BEST cannot read: the callback answers the host's status, the
  // parse 1; the list-XML reader answers its own code.
  xml2sl_ctx* ctx = xml2sl_parser_create(&owner);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(ctx->handlers.start_tag(ctx, "N", 0, 0, nullptr), 0);
  EXPECT_EQ(ctx->handlers.text(ctx, "1x", 2), host_status_informat_bad_data);
  // A name longer than the host takes: the host's refusal.
  const std::string long_name(40000, 'n');
  const vxexml_attr n{"n", 1, long_name.c_str(), static_cast<int64_t>(long_name.size())};
  EXPECT_EQ(ctx->handlers.start_tag(ctx, "S", 0, 1, &n), static_cast<int32_t>(slist_bad_argument));
  xml2sl_parser_destroy(ctx);
  EXPECT_EQ(read(framed("<N n=\"x\">1x</N>")), 1);

  xmlp* p = xmlp_new(pool, 0);
  ASSERT_NE(p, nullptr);
  p->state->target = plist_new(pool);
  ASSERT_EQ(xmlp_on_start(p, "N", 0, 0, nullptr), 0);
  EXPECT_EQ(xmlp_on_text(p, "1x", 2), xmlp_bad_number);
  xmlp_free(p);

  // BEST not found: the host's status.
  host.set_service(30, 27, &no_format);
  ctx = xml2sl_parser_create(&owner);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(ctx->handlers.start_tag(ctx, "N", 0, 0, nullptr), 0);
  EXPECT_EQ(ctx->handlers.text(ctx, "1", 1), host_status_format_not_found);
  xml2sl_parser_destroy(ctx);

  // The writer: 1.
  SLIST* self = make();
  add(self, "me", 'L', {.whole = self->id});
  slxml_owner o = output();
  EXPECT_EQ(sl2xml_write_list(&o, self, 0), 1);
}

// --- Mended faults -------------------------------------------------------------

TEST_F(SlistXml, NumbersAreNeverCutShort) {
  SLIST* list = make();
  add(list, nullptr, 'N', {.num = -1234567.125});
  add(list, nullptr, 'N', {.num = 123456.789});
  const std::string whole = "  <N>-1234567.125</N>\n  <N>  123456.789</N>\n";
  // Whatever room the buffer has when a number comes, all 12 characters go in.
  for (int32_t capacity = 0; capacity <= 48; ++capacity) {
    slxml_owner o = output();
    if (capacity > 0) o.data = static_cast<char*>(pool->alloc(pool, static_cast<uint64_t>(capacity), 0));
    o.capacity = capacity;
    ASSERT_EQ(sl2xml_write_list(&o, list, 0), 0) << capacity;
    EXPECT_EQ(text_of(o), whole) << capacity;
  }
}

TEST_F(SlistXml, NonEmptyNumberWithoutTextIsMissing) {
  ASSERT_EQ(read(framed("<N n=\"x\"></N><N n=\"y\"> </N><N n=\"z\">0</N><N n=\"w\">\n</N>")), 0);
  EXPECT_EQ(describe(target), "N\"x\"=. N\"y\"=. N\"z\"=0 N\"w\"=.");
}

TEST_F(SlistXml, ParsesLeaveNothingBehind) {
  const std::string good = framed("<N n=\"a\">1</N><L n=\"b\"><L n=\"c\"><S>x</S></L></L>");
  const std::string bad = framed("<L n=\"b\"><L n=\"c\"><N>oops</N></L></L>");
  const Baseline before = baseline();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(read(good), 0);
    ASSERT_EQ(read(bad), 1);
    expect_nothing_left(before, "round " + std::to_string(i));
  }
  // The failed parse keeps what it read before the failure.
  EXPECT_EQ(describe(target), "L\"b\"={L\"c\"={N-=.}}");

  // A reader destroyed with lists still open leaves no work list behind.
  const Baseline open = baseline();
  xml2sl_ctx* ctx = xml2sl_parser_create(&owner);
  ASSERT_NE(ctx, nullptr);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(ctx->handlers.start_tag(ctx, "L", 0, 0, nullptr), 0);
  xml2sl_parser_destroy(ctx);
  EXPECT_EQ(reachable(target), 5u);
  expect_nothing_left(open, "open lists");
}

TEST_F(SlistXml, EscapesLetEveryByteButNulThrough) {
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  const std::string cases[] = {
      "q\"&<>'", "]]>", "x]]]>y]]>>", "\r\n\t", "\xEF\x9C\x80 private use", "caf\xC3\xA9", "\xC3", all,
  };
  SLIST* list = make();
  for (const std::string& c : cases)
    add(list, c.c_str(), 'C', {.text = c.c_str(), .text_length = static_cast<int32_t>(c.size())});
  const std::string items = write(list, 0);
  ASSERT_EQ(read(framed(items)), 0);
  expect_same(list, target, "escapes");
  // The longest name and text the host takes, every byte in its escaped form.
  const std::string longest(32767, '\x01');
  SLIST* big = make();
  add(big, longest.c_str(), 'C', {.text = longest.c_str(), .text_length = 32767});
  ASSERT_EQ(read(framed(write(big, 0))), 0);
  expect_same(big, target, "longest");
  ASSERT_EQ(read(framed(items)), 0);
  // And the list-XML reader reads the same bytes back.
  const std::string doc = framed(items);
  plist* p = plist_from_xml(doc.data(), static_cast<int32_t>(doc.size()), plist_new(pool));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(plist_count(p), static_cast<int>(std::size(cases)));
  for (int i = 0; i < plist_count(p); ++i) {
    plist_item* item = plist_item_at(p, i);
    EXPECT_EQ(std::string(item->name.text, item->name.length), cases[i]) << i;
    EXPECT_STREQ(item->value.str, cases[i].c_str()) << i;
  }
}

TEST_F(SlistXml, PartWayFailuresAreReported) {
  SLIST* list = every_kind(lists());
  add(list, "quote\"d", 'C', {.text = std::string(300, 'x').c_str(), .text_length = 300});
  const std::string whole = write(list, 1);
  // The writer: each allocation failing in turn gives 1 and a beginning of
  // the output, never a shorter output answered as complete.
  for (uint64_t n = 1;; ++n) {
    slxml_owner o = output();
    host.faults().fail_nth(n);
    const int32_t rc = sl2xml_write_list(&o, list, 1);
    host.faults().clear();
    const std::string got = text_of(o);
    if (rc == 0) {
      EXPECT_EQ(got, whole);
      break;
    }
    EXPECT_EQ(rc, 1);
    EXPECT_LT(got.size(), whole.size()) << n;
    EXPECT_EQ(whole.compare(0, got.size(), got), 0) << n;
    ASSERT_LT(n, 200u);
  }
  // The reader: each allocation failing in turn gives 1 and leaves nothing.
  const std::string doc = framed(write(list, 0));
  const Baseline before = baseline();
  for (uint64_t n = 1;; ++n) {
    host.faults().fail_nth(n);
    const int32_t rc = read(doc);
    host.faults().clear();
    expect_nothing_left(before, "failure " + std::to_string(n));
    if (rc == 0) {
      expect_same(list, target, "after failures");
      break;
    }
    ASSERT_LT(n, 200u);
  }
}

// --- Random round trips ----------------------------------------------------------

// Random host lists: every kind letter, names absent, empty or of any byte
// but NUL, texts of any byte but NUL (sometimes the CDATA end marker),
// numbers including the missing value, NaN and infinities, nesting and a
// sublist held twice.
class RandomHostList {
 public:
  RandomHostList(HostLists& lists, unsigned seed) : lists_(lists), rng_(seed) {}

  SLIST* make(int depth) {
    SLIST* list = lists_.create(nullptr, 84);
    SLIST* last_sub = nullptr;
    const int n = static_cast<int>(rng_() % 7);
    for (int i = 0; i < n; ++i) {
      const unsigned name_pick = rng_() % 4;
      const std::string name = name_pick == 0 ? std::string() : text(name_pick == 1 ? 0 : 1 + rng_() % 8);
      const char* name_text = name_pick == 0 ? nullptr : name.c_str();
      const auto name_length = static_cast<int32_t>(name.size());
      static constexpr char kinds[] = "N#ISBCP$TLO";
      const char kind = kinds[rng_() % (depth < 3 ? 11 : 9)];
      SlistValue v;
      std::string t;
      switch (kind) {
        case 'N':
        case '#':
          v.num = number();
          break;
        case 'I':
          v.whole = static_cast<int32_t>(rng_());
          break;
        case 'S':
          v.whole = static_cast<int16_t>(rng_());
          break;
        case 'B':
          v.whole = rng_() % 256;
          break;
        case 'L':
        case 'O':
          if (last_sub != nullptr && rng_() % 4 == 0) {
            v.whole = last_sub->id;
          } else {
            last_sub = make(depth + 1);
            v.whole = last_sub->id;
          }
          break;
        default:
          t = text(rng_() % 40);
          v.text = t.c_str();
          v.text_length = static_cast<int32_t>(t.size());
      }
      EXPECT_EQ(lists_.insert(list, -1, name_text, name_length, kind, v), 0);
    }
    return list;
  }

 private:
  std::string text(size_t length) {
    std::string s;
    while (s.size() < length) {
      const unsigned pick = rng_() % 10;
      if (pick == 9 && s.size() + 3 <= length) {
        s += "]]>";
      } else if (pick < 6) {
        s += static_cast<char>('a' + rng_() % 26);
      } else {
        s += static_cast<char>(1 + rng_() % 255);
      }
    }
    return s;
  }
  double number() {
    switch (rng_() % 7) {
      case 0: return mcn_host_object->host_missing_value->missing;
      case 1: return static_cast<double>(static_cast<int>(rng_() % 2000001) - 1000000);
      case 2: return static_cast<double>(rng_() % 1000) / 8.0;
      case 3: return rng_() % 2 ? std::numeric_limits<double>::quiet_NaN()
                                : std::numeric_limits<double>::infinity();
      case 4: return std::ldexp(static_cast<double>(rng_()), static_cast<int>(rng_() % 200) - 100);
      default: return static_cast<double>(static_cast<int>(rng_())) / 1024.0;
    }
  }
  HostLists& lists_;
  std::mt19937 rng_;
};

TEST_F(SlistXml, RandomListsRoundTrip) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    RandomHostList random(lists(), seed);
    SLIST* original = random.make(0);
    const std::string where = "seed " + std::to_string(seed);
    const std::string items = write(original, 0);
    ASSERT_EQ(read(framed(items)), 0) << where << "\n" << items;
    expect_same(original, target, where + " framed");

    ASSERT_EQ(read(write(original, 1)), 0) << where;
    ASSERT_EQ(target->count, 1) << where;
    expect_same(original, sub(at(target, 1)), where + " element");

    // Across the codecs: the list-XML reader reads this writer's output, and
    // this reader reads the list-XML writer's.
    const std::string doc = framed(items);
    plist* p = plist_from_xml(doc.data(), static_cast<int32_t>(doc.size()), plist_new(pool));
    ASSERT_NE(p, nullptr) << where;
    int32_t failed = -1;
    plist* converted = plist_from_slist(original, plist_new(pool), &failed);
    ASSERT_EQ(failed, 0);
    sbuf* b = plist_to_xml(converted, "", sbuf_new_sized(pool, 0));
    ASSERT_EQ(read(std::string(sbuf_data(b), sbuf_len(b))), 0) << where;
    expect_same(original, target, where + " from the list-XML writer", true);
    SLIST* back = make();
    plist_to_slist(p, back, nullptr, &failed);
    ASSERT_EQ(failed, 0);
    expect_same(original, back, where + " through the list-XML reader", true);
  }
}

// --- Malformed and hostile input -----------------------------------------------

TEST_F(SlistXml, MalformedAndHostileInputFailsCleanly) {
  const std::string head = header();
  std::string unclosed = head;
  for (int i = 0; i < 20000; ++i) unclosed += "<L n=\"d\">";
  std::string too_deep = head;
  for (int i = 0; i < 70000; ++i) too_deep += "<L>";
  for (int i = 0; i < 70000; ++i) too_deep += "</L>";
  too_deep += "</L>";
  const std::string cases[] = {
      head + "<N n=\"a\">1</N>",                                       // unclosed root
      head + "</L><L></L>",                                            // two roots
      "<!DOCTYPE L [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]><L>&b;</L>",
      "not xml at all",
      "",
      head + "<S n=\"a\">unterminated",
      head + "<N n=\"a\">1e999</N></L>",                                // beyond any double
      head + "<S n=\"big\">" + std::string(40000, 'x') + "</S></L>",   // beyond the host's limit
      head + "<L xmlns:xsi=\"x\"><N>1</N></L><N>2</N></L>",            // a second frame root inside
      head + "<S n=\"x\">a\xff</S></L>",                               // not UTF-8
      unclosed,
      too_deep,
  };
  const Baseline before = baseline();
  for (const std::string& doc : cases) {
    EXPECT_EQ(read(doc), 1) << doc.substr(0, 80);
    expect_nothing_left(before, doc.substr(0, 80));
  }

  // Deep but within the parser's limits: read, and the writer refuses to
  // follow it rather than write part of it.
  std::string deep = head;
  for (int i = 0; i < 5000; ++i) deep += "<L>";
  deep += "<N>1</N>";
  for (int i = 0; i < 5000; ++i) deep += "</L>";
  deep += "</L>";
  ASSERT_EQ(read(deep), 0);
  EXPECT_EQ(reachable(target), 5000u);
  slxml_owner o = roomy_output(48 << 20);
  EXPECT_EQ(sl2xml_write_list(&o, target, 1), 1);
  EXPECT_EQ(o.capacity, 48 << 20);

  // The longest text the host takes reads back whole.
  ASSERT_EQ(read(head + "<S n=\"big\"><![CDATA[" + std::string(32767, 'y') + "]]></S></L>"), 0);
  ASSERT_EQ(target->count, 1);
  EXPECT_EQ(at(target, 1)->value.text.length, 32767);
}

}  // namespace
