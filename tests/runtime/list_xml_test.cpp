// List XML: the writer's exact bytes, the reader's structure, write-then-read
// round trips of random lists (any byte but NUL in names and texts), and
// malformed or hostile documents failing cleanly.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "src/runtime/list_xml_reader.h"
#include "src/runtime/list_xml_writer.h"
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
  };
  for (const Case& c : cases) {
    plist* list = plist_new(pool);
    c.fill(list, pool);
    EXPECT_EQ(write(list), head + c.body + "</L>") << c.what;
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

}  // namespace
