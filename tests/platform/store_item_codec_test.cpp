// Host lists as catalog item rows and back (platform/store/item_codec.h):
// every kind letter and its edge values, aliased sublists written as copies,
// lists holding themselves and lists nested too deep refused without
// recursion, rows that are no host list refused with the target untouched,
// and the entry image read back by the host lists' own decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/lists/list_model.h"
#include "platform/store/item_codec.h"
#include "platform/store/schema.h"
#include "tests/support/host_fixture.h"
#include "tests/support/slist_shape.h"

namespace {

namespace store = qel::store;
using fixture::add;
using fixture::shape;
using qel::platform::HostLists;
using store::CatalogItem;

// The lists pointer is borrowed from the base fixture's host, so it is set only after
// HostFixture::SetUp has run.
class ItemCodec : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    lists = &host.part<HostLists>();
  }
  SLIST* make() { return lists->create(nullptr, 84); }
  // A refused conversion is recorded as a failure but does not end the test: the caller then goes
  // on with whatever rows hold, so tests that index into them check the size first.
  std::vector<CatalogItem> rows_of(const SLIST* list) {
    std::vector<CatalogItem> rows;
    std::string why;
    EXPECT_EQ(store::list_to_items(*lists, list, &rows, &why), 0) << why;
    return rows;
  }
  HostLists* lists = nullptr;
};

TEST_F(ItemCodec, EveryKindLetterComesBackAsItWas) {
  SLIST* object = make();
  SLIST* original = fixture::every_kind_list(*lists, object);
  ASSERT_NE(original, nullptr);
  const std::vector<CatalogItem> rows = rows_of(original);
  ASSERT_EQ(store::item_problem(rows), "");

  // What the rows hold for the values whose form the store chooses.
  auto row_named = [&](const std::string& name) {
    // The first row of that name wins. An unknown name gives a default row along with the failure,
    // so the checks that follow still have something to compare.
    for (const CatalogItem& r : rows)
      if (r.name == name) return r;
    ADD_FAILURE() << "no row " << name;
    return CatalogItem{};
  };
  // A plain missing number has neither number nor text, while a special one is told apart by its
  // text, such as .A.
  EXPECT_EQ(row_named("MISSING").number, std::nullopt);
  EXPECT_EQ(row_named("MISSING").text, std::nullopt);
  EXPECT_EQ(row_named("SPECIAL").text, ".A");
  EXPECT_EQ(row_named("STOREDZ").text, ".Z");
  // The lowest 32-bit integer fits a double exactly, so comparing for equality is sound.
  EXPECT_EQ(row_named("INTLO").number, -2147483648.0);
  // The row keeps only the object's id, so the object list has to be alive still when the rows are
  // read back below.
  EXPECT_EQ(row_named("OBJ").number, object->id);
  EXPECT_EQ(row_named("SUB").kind, 'L');
  // A row's parent is the id of the row of the list that holds it, so the nesting SUB, INNER, DEEP
  // shows as two links.
  EXPECT_EQ(row_named("DEEP").parent, row_named("INNER").id);
  EXPECT_EQ(row_named("INNER").parent, row_named("SUB").id);
  EXPECT_EQ(row_named("").text, "empty name");

  SLIST* back = make();
  std::string why;
  ASSERT_EQ(store::items_to_list(*lists, rows, back, nullptr, &why), 0) << why;
  // Shapes are compared rather than ids, because reading back makes new sublists with ids of their
  // own.
  EXPECT_EQ(shape(*lists, back), shape(*lists, original));
  EXPECT_TRUE(lists->index_consistent(back));
}

TEST_F(ItemCodec, ReadingAppendsToTheTargetAndMakesSublistsInTheContext) {
  SLIST* source = make();
  SLIST* sub = make();
  ASSERT_TRUE(add(*lists, sub, "X", 'N', {.num = 1}));
  ASSERT_TRUE(add(*lists, source, "S", 'L', {.whole = sub->id}));
  const std::vector<CatalogItem> rows = rows_of(source);

  slist_ctx* ctx = lists->new_context("TEST");
  SLIST* target = lists->create(ctx, 84);
  ASSERT_TRUE(add(*lists, target, "KEPT", 'C', {.text = "first", .text_length = -1}));
  std::string why;
  ASSERT_EQ(store::items_to_list(*lists, rows, target, ctx, &why), 0) << why;
  // KEPT was there already and the source adds one item, S, so the count is 2 and the new sublist
  // is at position 2; positions count from 1.
  ASSERT_EQ(target->count, 2);
  const slist_item* made = lists->item_at(target, 2);
  ASSERT_EQ(made->kind, 'L');
  EXPECT_NE(made->value.list_id, sub->id);  // a new list, not the writer's
  EXPECT_EQ(shape(*lists, lists->from_id(made->value.list_id)), shape(*lists, sub));
}

// A value without text has no form of its own in the rows: it comes back as
// the empty text.
TEST_F(ItemCodec, AValueWithoutTextReadsBackEmpty) {
  SLIST* source = make();
  ASSERT_TRUE(add(*lists, source, "NOTEXT", 'C', {.text = nullptr, .text_length = 0}));
  const std::vector<CatalogItem> rows = rows_of(source);
  ASSERT_EQ(rows.size(), 1u);
  // The text is an optional, so this holds only when it contains an empty string. A row with no
  // text at all, the form of a missing number, would fail here.
  EXPECT_EQ(rows[0].text, "");
}

TEST_F(ItemCodec, AnAliasedSublistIsWrittenAsTwoCopies) {
  SLIST* coords = make();
  ASSERT_TRUE(add(*lists, coords, "X", 'N', {.num = 1}));
  ASSERT_TRUE(add(*lists, coords, "Y", 'N', {.num = 2}));
  SLIST* top = make();
  ASSERT_TRUE(add(*lists, top, "A", 'L', {.whole = coords->id}));
  ASSERT_TRUE(add(*lists, top, "B", 'L', {.whole = coords->id}));
  const std::vector<CatalogItem> rows = rows_of(top);
  // Ids run from 1 in the order of a walk that finishes each sublist before its next sibling: A is
  // 1 and its items 2 and 3 name 1 as parent, then B is 4 and its items name 4. Items of the top
  // list have parent 0.
  const std::vector<CatalogItem> expected = {
      {1, 0, 'L', "A", {}, {}}, {2, 1, 'N', "X", 1.0, {}}, {3, 1, 'N', "Y", 2.0, {}},
      {4, 0, 'L', "B", {}, {}}, {5, 4, 'N', "X", 1.0, {}}, {6, 4, 'N', "Y", 2.0, {}},
  };
  EXPECT_EQ(rows, expected);

  // Read back, the copies are two lists.
  SLIST* back = make();
  ASSERT_EQ(store::items_to_list(*lists, rows, back, nullptr, nullptr), 0);
  EXPECT_NE(lists->item_at(back, 1)->value.list_id, lists->item_at(back, 2)->value.list_id);
  EXPECT_EQ(shape(*lists, back), shape(*lists, top));
}

TEST_F(ItemCodec, ListsHoldingThemselvesOrNestedTooDeepAreRefused) {
  struct Case {
    const char* what;
    int chain;       // lists in a chain, each holding the next
    bool loop_back;  // the last holds the first
    bool last_has_item;
    const char* reason;  // of a refusal
  };
  // With the limit at 1000, a chain of 1000 lists puts V at depth 1000, which is allowed. In a
  // chain of 1001 the last NEXT lies at 1000, so an empty last list passes, but V in it would lie
  // at 1001 and is refused.
  const Case cases[] = {
      {"a list holding itself", 1, true, false, "holds itself"},
      {"a cycle through three lists", 3, true, false, "holds itself"},
      {"items at the deepest allowed depth", store::max_list_depth, false, true, ""},
      {"an empty list at the deepest depth holds no deeper item", store::max_list_depth + 1, false,
       false, ""},
      {"one level too deep", store::max_list_depth + 1, false, true, "deeper than 1000"},
      {"far too deep, without recursion", 100000, false, true, "deeper than 1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SLIST*> chain;
    for (int i = 0; i < c.chain; ++i) chain.push_back(make());
    // A chain of n lists gets n - 1 links. A chain of 1 gets none here, so with loop_back its only
    // item is the one that holds the list itself.
    for (int i = 0; i + 1 < c.chain; ++i)
      ASSERT_TRUE(add(*lists, chain[i], "NEXT", 'L', {.whole = chain[i + 1]->id}));
    if (c.loop_back) {
      ASSERT_TRUE(add(*lists, chain.back(), "BACK", 'L', {.whole = chain[0]->id}));
    }
    if (c.last_has_item) {
      ASSERT_TRUE(add(*lists, chain.back(), "V", 'N', {.num = 1}));
    }
    // Depth counts the chain's first list as the top: its items lie at 1.
    const bool allowed =
        !c.loop_back && (c.chain < store::max_list_depth + 1 ||
                         (c.chain == store::max_list_depth + 1 && !c.last_has_item));
    std::vector<CatalogItem> rows = {{1, 0, 'N', "UNTOUCHED", 1.0, {}}};
    std::string why;
    const int32_t status = store::list_to_items(*lists, chain[0], &rows, &why);
    if (allowed) {
      EXPECT_EQ(status, 0) << why;
      EXPECT_EQ(store::item_problem(rows), "");
    } else {
      EXPECT_EQ(status, host_request_invalid);
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      ASSERT_EQ(rows.size(), 1u);  // the output is left as it was
      EXPECT_EQ(rows[0].name, "UNTOUCHED");
    }
    // Each list is deleted without its sublists, since the chain names them all: every one goes
    // exactly once, also in a cycle.
    for (SLIST* l : chain) lists->delete_list(l, 0);
  }
}

TEST_F(ItemCodec, RowsThatAreNoHostListLeaveTheTargetAndMakeNoList) {
  SLIST* gone = make();
  // The id is taken before the list is deleted, while the pointer may still be read.
  const int32_t gone_id = gone->id;
  lists->delete_list(gone, 0);
  const std::string too_long(HostLists::max_text + 1, 'x');
  struct Case {
    const char* what;
    std::vector<CatalogItem> rows;
    int32_t status;
  };
  // Rows that are wrong in themselves give host_member_damaged. The object row is well formed and
  // fails only because its list no longer exists, so it gives host_request_invalid.
  const Case cases[] = {
      {"a text longer than a list holds, after a sublist was made",
       {{1, 0, 'L', "S", {}, {}}, {2, 1, 'N', "X", 1.0, {}}, {3, 0, 'C', "T", {}, too_long}},
       host_member_damaged},
      {"a name longer than a list holds", {{1, 0, 'N', too_long, 1.0, {}}}, host_member_damaged},
      {"an object whose list is gone",
       {{1, 0, 'N', "X", 1.0, {}}, {2, 0, 'O', "OBJ", double(gone_id), {}}},
       host_request_invalid},
      {"a parent that is no list before it",
       {{1, 0, 'N', "X", 1.0, {}}, {2, 1, 'N', "Y", 2.0, {}}},
       host_member_damaged},
      {"a byte out of range", {{1, 0, 'B', "X", 256.0, {}}}, host_member_damaged},
  };
  SLIST* target = make();
  ASSERT_TRUE(add(*lists, target, "KEPT", 'N', {.num = 5}));
  const std::vector<std::string> before = shape(*lists, target);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted anew for each case, with the target already made. In the first case the sublist S
    // comes before the text that is refused, so an equal count afterwards shows that S was removed
    // again.
    const std::size_t lists_before = lists->list_count();
    std::string why;
    EXPECT_EQ(store::items_to_list(*lists, c.rows, target, nullptr, &why), c.status);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(shape(*lists, target), before);
    EXPECT_EQ(lists->list_count(), lists_before);
  }
}

// The image is the host lists' stored form: their decoder reads it back as
// the list that was written (an object item without its object's list).
TEST_F(ItemCodec, TheImageDecodesToTheListWritten) {
  SLIST* object = make();
  SLIST* original = fixture::every_kind_list(*lists, object);
  ASSERT_NE(original, nullptr);
  std::vector<CatalogItem> rows = rows_of(original);
  std::string image, why;
  ASSERT_EQ(store::items_image(rows, &image, &why), 0) << why;
  SLIST* decoded = make();
  ASSERT_EQ(lists->decode(image, decoded), slist_ok);
  std::vector<std::string> want = shape(*lists, original);
  // Only lines that begin with "1 O " are changed: the last word, the object's id, becomes 0, so
  // "1 O OBJ 17" turns into "1 O OBJ 0".
  for (std::string& line : want)
    if (line.rfind("1 O ", 0) == 0) line = line.substr(0, line.rfind(' ')) + " 0";
  EXPECT_EQ(shape(*lists, decoded), want);

  // The image string still holds the bytes of the first list, so a count of 0 also shows that the
  // call replaces what was there.
  std::vector<CatalogItem> none;
  ASSERT_EQ(store::items_image(none, &image, &why), 0);
  SLIST* empty = make();
  EXPECT_EQ(lists->decode(image, empty), slist_ok);
  EXPECT_EQ(empty->count, 0);
}

}  // namespace
