// The host-list utilities: numbers between host lists and arrays, filtered
// copies, renames by OLD/NEW pairs (ending however the names are chosen), the
// double-array trie look-up against a trie built here, and loading the XML
// extension module through the platform's module services.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/module_services.h"
#include "src/runtime/host_services.h"
#include "src/runtime/slist_utils.h"
#include "tests/support/host_fixture.h"
#include "tests/support/slist_items.h"

namespace {

using qel::platform::HostLists;
using qel::platform::ModuleServices;
using qel::platform::SlistValue;
using qel::test::names_of;
using qel::test::num;
using qel::test::text;
using qel::test::whole;

// One item to build, in the order name, kind, value. The kind decides which member of the value
// counts.
struct Item {
  const char* name;
  char kind;
  SlistValue value;
};

// Gives the tests direct access to the host's lists, so that inputs are made and results inspected
// without the functions under test. The helpers follow the links from item to item and thus show
// the order actually stored.
class ListUtils : public qel::test::HostFixture {
 protected:
  HostLists& lists() { return host.part<HostLists>(); }
  SLIST* build(std::initializer_list<Item> items) {
    SLIST* l = lists().create(nullptr, 84);
    EXPECT_NE(l, nullptr);
    for (const Item& i : items)
      EXPECT_EQ(lists().insert(l, -1, i.name, i.name != nullptr ? -1 : 0, i.kind, i.value), 0)
          << i.kind;
    return l;
  }
  static std::string kinds(const SLIST* l) {
    std::string out;
    for (const slist_item* item = l->first; item != nullptr; item = item->next)
      out += item->kind;
    return out;
  }
  // Skips items of other kinds, so the result can be shorter than the list. A null text appears as
  // "<nil>" to keep it apart from an empty one.
  static std::vector<std::string> texts(const SLIST* l) {
    std::vector<std::string> out;
    for (const slist_item* item = l->first; item != nullptr; item = item->next)
      if (item->kind == 'C') out.push_back(item->value.text.text != nullptr
                                               ? item->value.text.text
                                               : "<nil>");
    return out;
  }
  // A comparison of bits, since the missing value would not equal itself as a double.
  bool is_missing(double v) const {
    return std::bit_cast<uint64_t>(v) == std::bit_cast<uint64_t>(host.missing_value());
  }
};

// --- Numbers ---------------------------------------------------------------

TEST_F(ListUtils, GetNumbersTakesNumericKindsInOrder) {
  SLIST* inner = build({});
  // Five items count as numbers: those of kind N, #, I, S and B. The others must be passed over,
  // including the '$' item, whose text "12" looks like a number but is not converted.
  SLIST* all = build({{"n", 'N', num(1.5)},
                      {"c", 'C', text("x")},
                      {"h", '#', num(2.5)},
                      {"p", 'P', text("p")},
                      {"i", 'I', whole(7)},
                      {"l", 'L', whole(inner->id)},
                      {"s", 'S', whole(-4)},
                      {"t", 'T', text("t")},
                      {"b", 'B', whole(200)},
                      {"o", 'O', whole(inner->id)},
                      {"d", '$', text("12")}});
  SLIST* nci = build({{"n", 'N', num(3)}, {"c", 'C', text("x")}, {"i", 'I', whole(9)}});
  struct Case {
    SLIST* list;
    int32_t n;
    std::vector<double> numbers;  // what is stored, in order
    // Counts from 0, unlike the positions used elsewhere. -1 means that there is no cursor to
    // check.
    int32_t cursor;               // current_index after the walk
  };
  // The walk leaves the list's cursor on the last item it looked at. Asking for 5 numbers ends on
  // index 8, the item with 200. Asking for 8 finds the same five but goes on to index 10, the end
  // of the list.
  const Case cases[] = {
      {nci, 5, {3, 9}, 2},
      {all, 8, {1.5, 2.5, 7, -4, 200}, 10},
      {all, 5, {1.5, 2.5, 7, -4, 200}, 8},  // stops on the fifth number's item
      {all, 2, {1.5, 2.5}, 2},
      {all, 1, {1.5}, 0},
      {build({}), 3, {}, -1},
      {nullptr, 3, {}, -1},
  };
  for (const Case& c : cases) {
    // Filled with 123 so that places beyond the numbers found must visibly be overwritten with the
    // missing value.
    std::vector<double> values(static_cast<std::size_t>(c.n), 123.0);
    if (c.list != nullptr) {
      // The same list serves several cases, and each walk moves its cursor, so the cursor is put
      // back to "nowhere" before each one.
      c.list->current = nullptr;
      c.list->current_index = -1;
    }
    const int32_t stored = slist_get_numbers(c.list, c.n, values.data());
    ASSERT_EQ(stored, static_cast<int32_t>(c.numbers.size())) << c.n;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i < c.numbers.size())
        EXPECT_EQ(values[i], c.numbers[i]) << i;
      else
        EXPECT_TRUE(is_missing(values[i])) << i;
    }
    if (c.list != nullptr && c.cursor >= 0) {
      EXPECT_EQ(c.list->current_index, c.cursor);
      // The cursor consists of an index from 0 and a pointer, and both must name the same item.
      // Hence the + 1 to get a position for item_at.
      EXPECT_EQ(c.list->current, lists().item_at(c.list, c.cursor + 1));
    }
  }
  double untouched = 5;
  // A count of 0 stores nothing, not even a missing value, so an array without room is acceptable
  // then.
  EXPECT_EQ(slist_get_numbers(all, 0, &untouched), 0);
  EXPECT_EQ(untouched, 5);
}

TEST_F(ListUtils, SetAndGetByPosition) {
  SLIST* l = build({{"a", 'N', num(1)}, {"b", 'N', num(2)}, {"c", 'C', text("x")},
                    {"d", 'N', num(4)}, {"e", 'N', num(5)}});
  const double doubles[] = {9.5, 8.25};
  EXPECT_EQ(slist_set_numbers(l, 1, doubles, 2), 0);
  EXPECT_EQ(lists().item_number(lists().item_at(l, 1)), 9.5);
  EXPECT_EQ(lists().item_number(lists().item_at(l, 2)), 8.25);

  // The third item is a text: setting converts it (last argument 1).
  const int32_t ints[] = {30, 40, 50};
  EXPECT_EQ(slist_set_ints(l, 3, ints, 3), 0);
  // Positions 3 to 5 are now integers, whatever they were: the text and the two numbers. The first
  // two items keep their kind.
  EXPECT_EQ(kinds(l), "NNIII");
  int32_t back[3] = {};
  EXPECT_EQ(slist_get_ints(l, 3, back, 3), 0);
  EXPECT_EQ(std::vector<int32_t>(back, back + 3), (std::vector<int32_t>{30, 40, 50}));

  // Past the end: the items before it are done, then -1.
  const double more[] = {1, 2, 3};
  // Positions 4 and 5 take 1 and 2, and the third value would need position 6. The function
  // neither appends nor undoes what it has written, so after -1 a caller has to expect a partly
  // changed list.
  EXPECT_EQ(slist_set_numbers(l, 4, more, 3), -1);
  EXPECT_EQ(lists().item_number(lists().item_at(l, 4)), 1);
  EXPECT_EQ(lists().item_number(lists().item_at(l, 5)), 2);
  EXPECT_EQ(l->count, 5);
  EXPECT_EQ(slist_set_ints(l, 6, ints, 1), -1);
  EXPECT_EQ(slist_set_ints(l, 0, ints, 1), -1);

  // Reading stops at the first item that gives no integer.
  SLIST* mixed = build({{"a", 'I', whole(1)}, {"b", 'C', text("x")}, {"c", 'I', whole(3)}});
  // The -1 in the last place shows where the reading ended: the text at position 2 stops it, so
  // the 3 behind it is not fetched although it could be.
  int32_t got[3] = {-1, -1, -1};
  EXPECT_EQ(slist_get_ints(mixed, 1, got, 3), -1);
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(got[2], -1);

  EXPECT_EQ(slist_set_numbers(l, 1, doubles, 0), 0);
  EXPECT_EQ(slist_set_numbers(nullptr, 1, doubles, 1), -1);
  EXPECT_EQ(slist_set_numbers(l, 1, nullptr, 1), -1);
  EXPECT_EQ(slist_get_ints(l, INT32_MAX, got, 2), -1);  // no position after INT32_MAX
}

// --- Filtered copies -------------------------------------------------------------

TEST_F(ListUtils, WithoutRemovesTextsTheFilterHolds) {
  // A list with content, reached through an item of the source, to show that the copy goes down a
  // level.
  SLIST* sub = build({{"deep", 'N', num(1)}});
  SLIST* source = build({{"a", 'C', text("x")},
                         {"b", 'C', text("y")},
                         {"n", 'N', num(1)},
                         {"c", 'C', text("z")},
                         {"s", 'L', whole(sub->id)},
                         {"d", 'C', text("Y")}});
  // "y" removes b and "z  " removes c. The number 1 does not remove n, although the values agree,
  // because the filter works on texts.
  SLIST* filter = build({{"f1", 'C', text("y")}, {"f2", 'C', text("z  ")}, {"f3", 'N', num(1)}});
  // Taken before the call so that the number of new lists can be checked, which would reveal a
  // working copy left behind.
  const std::size_t before = lists().list_count();
  SLIST* result = nullptr;
  EXPECT_EQ(slist_without(nullptr, source, filter, &result), 4);
  ASSERT_NE(result, nullptr);
  EXPECT_NE(result, source);
  // Blank-padded ("z" is "z  "), case-sensitive ("Y" stays), numbers never match.
  EXPECT_EQ(names_of(result), (std::vector<std::string>{"a", "n", "s", "d"}));
  EXPECT_EQ(source->count, 6);
  // A deep copy: the sublist is a copy of its own.
  EXPECT_NE(lists().item_at(result, 3)->value.list_id, sub->id);
  // Two more lists exist: the result and the copy of its sublist.
  EXPECT_EQ(lists().list_count(), before + 2);

  struct Case {
    SLIST* list;
    SLIST* filter;
    int32_t count;  // -1: a full copy expected
  };
  SLIST* texts_only = build({{"a", 'C', text("y")}, {"b", 'C', text("z")}});
  // Nothing to filter by gives a full copy, while a result without items gives 0 and a null
  // pointer in place of an empty list. The caller must therefore test the pointer before using it.
  const Case cases[] = {
      {source, nullptr, -1},
      {source, build({}), -1},
      {texts_only, filter, 0},
      {build({}), filter, 0},
      {nullptr, filter, 0},
  };
  for (const Case& c : cases) {
    const std::size_t lists_before = lists().list_count();
    // A pointer value that is not null and is not followed. It forces the function to write the
    // output in each case, null included.
    SLIST* out = reinterpret_cast<SLIST*>(1);
    const int32_t n = slist_without(nullptr, c.list, c.filter, &out);
    if (c.count < 0) {
      EXPECT_EQ(n, c.list->count);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(names_of(out), names_of(c.list));
    } else {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(lists().list_count(), lists_before);  // nothing left behind
    }
  }

  // A copy the host cannot make.
  host.set_service(232, 60, +[](void*, int32_t, void*, slist_ctx*) -> int32_t { return 0; });
  SLIST* out = reinterpret_cast<SLIST*>(1);
  EXPECT_EQ(slist_without(nullptr, source, filter, &out), -1);
  EXPECT_EQ(out, nullptr);
}

// --- Renames -----------------------------------------------------------------------

// The host's find service, counted and cut off after a limit so that a search
// that never ends fails the test instead of hanging it.
host_fn g_real_find = nullptr;
// Set to zero in SetUp, and by tests that count a second search on its own.
int g_find_calls = 0;
// Far above what the small lists here need, so reaching it means that the search is going round in
// circles.
constexpr int find_limit = 1000;

// Counts a search and passes it on with the arguments unchanged. Beyond the limit it answers 0,
// the reply for "no such item", so that a loop which waits for that reply comes to an end and the
// expectations can fail in the ordinary way.
int32_t counted_find(void* list, const char* name, int32_t name_length, int32_t occurrence,
                     int32_t start) {
  if (++g_find_calls > find_limit) return 0;
  using Find = int32_t (*)(void*, const char*, int32_t, int32_t, int32_t);
  return reinterpret_cast<Find>(g_real_find)(list, name, name_length, occurrence, start);
}

// Adds the counted find service to the list fixture, and helpers that build the list of OLD/NEW
// pairs which slist_match_renames takes.
class Renames : public ListUtils {
 protected:
  void SetUp() override {
    ListUtils::SetUp();
    // Fetched before the replacement, as counted_find would otherwise forward to itself.
    g_real_find = host.service(232, 128);
    g_find_calls = 0;
    host.set_service(232, 128, &counted_find);
  }
  // A null argument leaves the item out altogether, while "" puts in an empty text. The two are
  // different inputs, and the test of skipped pairs uses both.
  SLIST* pair(const char* from, const char* to) {
    SLIST* p = lists().create(nullptr, 84);
    if (from != nullptr) lists().insert(p, -1, "OLD", 3, 'C', text(from));
    if (to != nullptr) lists().insert(p, -1, "NEW", 3, 'C', text(to));
    return p;
  }
  // Each pair is a list of its own, referred to by id from an unnamed 'L' item. The order of the
  // items is the order in which the renames apply.
  SLIST* pairs(std::initializer_list<SLIST*> each) {
    SLIST* l = lists().create(nullptr, 84);
    for (SLIST* p : each) lists().insert(l, -1, nullptr, 0, 'L', whole(p->id));
    return l;
  }
};

TEST_F(Renames, EveryItemNamedOldTakesTheNewName) {
  SLIST* sub = build({});
  // The find ignores case and trailing blanks, so "a" meets five items: positions 1, 4, 5, 6 and
  // 7. With the one "b" that makes the 6 renames expected below. The kinds differ on purpose,
  // since an item has to be made anew under its new name according to its kind.
  SLIST* target = build({{"a", 'N', num(1)},
                         {"b", 'C', text("t")},
                         {"c", 'N', num(3)},
                         {"A", 'I', whole(4)},
                         {"a  ", 'S', whole(5)},
                         {"a", 'L', whole(sub->id)},
                         {"a", 'C', {.text = nullptr, .text_length = 0}}});
  SLIST* p = pairs({pair("a", "alpha"), pair("b", "beta")});
  EXPECT_EQ(slist_match_renames(nullptr, p, target), 6);
  EXPECT_EQ(names_of(target),
            (std::vector<std::string>{"alpha", "beta", "c", "alpha", "alpha", "alpha", "alpha"}));
  // Kinds, values and order are kept.
  EXPECT_EQ(kinds(target), "NCNISLC");
  EXPECT_EQ(lists().item_number(lists().item_at(target, 1)), 1);
  EXPECT_EQ(lists().item_number(lists().item_at(target, 4)), 4);
  EXPECT_EQ(lists().item_number(lists().item_at(target, 5)), 5);
  EXPECT_EQ(lists().item_at(target, 6)->value.list_id, sub->id);
  EXPECT_EQ(texts(target), (std::vector<std::string>{"t", "<nil>"}));
  // Replacing an item changes more than the chain of links: the host's index must still agree with
  // the list.
  EXPECT_TRUE(lists().index_consistent(target));
  // One search per item found, and one more unless the last item was found.
  EXPECT_EQ(g_find_calls, 5 + 2);
}

TEST_F(Renames, EndsWhenTheNewNameStillMatchesTheOld) {
  // "a" renamed to "a  ": the host's find ignores trailing blanks, so every
  // renamed item is found again by a search that starts at it.
  SLIST* target = build({{"a", 'N', num(1)}, {"x", 'N', num(2)}, {"a", 'N', num(3)}});
  EXPECT_EQ(slist_match_renames(nullptr, pairs({pair("a", "a  ")}), target), 2);
  EXPECT_LE(g_find_calls, 3);
  EXPECT_EQ(names_of(target), (std::vector<std::string>{"a  ", "x", "a  "}));

  // The same with a name that differs in case and length.
  SLIST* other = build({{"key", 'N', num(1)}, {"key", 'N', num(2)}});
  // The count from the first list is dropped, so the limit below applies to this rename alone.
  g_find_calls = 0;
  EXPECT_EQ(slist_match_renames(nullptr, pairs({pair("KEY", "key ")}), other), 2);
  EXPECT_LE(g_find_calls, 3);
  EXPECT_EQ(names_of(other), (std::vector<std::string>{"key ", "key "}));
}

TEST_F(Renames, PairsPassedOver) {
  struct Case {
    const char* what;
    SLIST* pair_list;
  };
  SLIST* not_a_sublist = lists().create(nullptr, 84);
  lists().insert(not_a_sublist, -1, "OLD", 3, 'C', text("a"));
  // Each of these pairs or lists is skipped without an error: the result is 0 and the target stays
  // as it is. "a" to "A" counts as no rename because names are compared without regard to case.
  const Case cases[] = {
      {"no NEW", pairs({pair("a", nullptr)})},
      {"no OLD", pairs({pair(nullptr, "b")})},
      {"empty OLD", pairs({pair("", "b")})},
      {"empty NEW", pairs({pair("a", "")})},
      {"same apart from case", pairs({pair("a", "A")})},
      {"a text, not a sublist", not_a_sublist},
      {"no pairs", build({})},
      {"no pair list", nullptr},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so that a wrong rename in one cannot influence the next.
    SLIST* target = build({{"a", 'N', num(1)}, {"b", 'N', num(2)}});
    EXPECT_EQ(slist_match_renames(nullptr, c.pair_list, target), 0) << c.what;
    EXPECT_EQ(names_of(target), (std::vector<std::string>{"a", "b"})) << c.what;
  }
  EXPECT_EQ(slist_match_renames(nullptr, pairs({pair("a", "b")}), nullptr), 0);
  EXPECT_EQ(slist_match_renames(nullptr, pairs({pair("a", "b")}), build({})), 0);
}

TEST_F(Renames, ItemsThatCannotBeRemadeStayAndTheSearchGoesOn) {
  SLIST* sub = build({});
  // Items of kind P, B, O and # keep their old names and are not counted. They still match "a", so
  // the search has to step past each of them to reach the last item, the one it can rename.
  SLIST* target = build({{"a", 'P', text("pic")},
                         {"a", 'B', whole(9)},
                         {"a", 'O', whole(sub->id)},
                         {"a", '#', num(2)},
                         {"a", 'N', num(1)}});
  EXPECT_EQ(slist_match_renames(nullptr, pairs({pair("a", "z")}), target), 1);
  EXPECT_EQ(names_of(target), (std::vector<std::string>{"a", "a", "a", "a", "z"}));
  EXPECT_EQ(kinds(target), "PBO#N");

  // The host refuses the new item: the old one stays as it was.
  host.set_service(232, 77, +[](void*, double, int32_t, const char*, int32_t) -> int32_t {
    return 4;
  });
  // The number cannot be inserted under its new name and must survive unchanged, so the old item
  // may not be removed until the new one exists. The text uses another service and is renamed,
  // which shows that a refusal does not end the search.
  SLIST* refused = build({{"a", 'N', num(1)}, {"a", 'C', text("t")}});
  EXPECT_EQ(slist_match_renames(nullptr, pairs({pair("a", "z")}), refused), 1);
  EXPECT_EQ(names_of(refused), (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(refused->count, 2);
}

TEST_F(Renames, PairsApplyInOrder) {
  SLIST* target = build({{"a", 'N', num(1)}, {"b", 'N', num(2)}, {"c", 'N', num(3)}});
  // The first pair turns a, b, c into b, b, c. The second then finds two items named b, the new
  // one included, so there are 1 + 2 = 3 renames.
  EXPECT_EQ(slist_match_renames(nullptr, pairs({pair("a", "b"), pair("b", "c")}), target), 3);
  EXPECT_EQ(names_of(target), (std::vector<std::string>{"c", "c", "c"}));
}

// --- Double-array trie ---------------------------------------------------------------

// A double-array trie built from a key table, with tails for the keys that
// are alone below a node (when asked). Keys must not hold the byte 4.
struct BuiltTrie {
  // Cell 1 is the root. The transition from a state on a byte leads to the cell at the state's
  // base plus that byte, and that cell names the state it was reached from.
  std::vector<trie_cell> cells;
  std::vector<uint8_t> tails;
  // The view points into the two vectors, so the trie must outlive it and must not grow meanwhile.
  // The first field is the largest valid index, not the number of cells.
  trie_index index() const {
    return {static_cast<int32_t>(cells.size()) - 1, tails.data(), cells.data()};
  }
};

// Stored in cells where no key ends. A look-up that stopped in the middle of a path and returned
// what it found there would give this value instead of 0.
constexpr uint32_t inner_value = 0xDEAD;  // never a key's value

// Builds the trie by recursion over ranges of sorted keys. Keys that share a prefix are
// neighbours, so the keys below a node are always one range [lo, hi), and each child takes a part
// of it. It is kept plain and separate from the look-up, so the tests do not rest on the code they
// check.
class TrieBuilder {
 public:
  TrieBuilder(const std::map<std::string, uint32_t>& keys, bool tails)
      : keys_(keys.begin(), keys.end()), use_tails_(tails) {
    grow(2);
    used_[1] = true;
    trie_.cells[1] = {0, 0, inner_value, {}};
    // A tail is marked by a base that is the negative of its offset, and -0 could not be told from
    // 0. This one byte makes the first real tail start at offset 1.
    trie_.tails.push_back(trie_terminator);  // offset 0 is never a tail
    place(1, 0, 0, keys_.size());
  }
  BuiltTrie result() { return trie_; }

 private:
  void grow(std::size_t n) {
    // Cells and used_ must have the same length. Growing can move the cells, so the code below
    // addresses them by index each time and keeps no reference across a call. Free cells start
    // with -1, which is no state's number, so no transition can seem to lead to them.
    if (trie_.cells.size() < n) {
      trie_.cells.resize(n, trie_cell{-1, 0, 0, {}});
      used_.resize(n, false);
    }
  }
  // Lays out the state s, reached after depth bytes, for the keys in [lo, hi). It either ends the
  // state in a tail or finds room for its children and continues with each of them.
  void place(int32_t s, std::size_t depth, std::size_t lo, std::size_t hi) {
    // A lone key needs no more branching, so the rest of it goes into the tail. The root is
    // excepted and always has transitions. For "abc" and "x", the state behind 'a' gets "bc" and
    // the terminator at offset 1, hence base -1, and the state behind 'x' gets a bare terminator
    // at offset 4, hence base -4.
    if (use_tails_ && s != 1 && hi - lo == 1) {
      const std::string& key = keys_[lo].first;
      trie_.cells[static_cast<std::size_t>(s)].base = -static_cast<int32_t>(trie_.tails.size());
      trie_.cells[static_cast<std::size_t>(s)].value = keys_[lo].second;
      for (std::size_t i = depth; i < key.size(); ++i)
        trie_.tails.push_back(static_cast<uint8_t>(key[i]));
      trie_.tails.push_back(trie_terminator);
      return;
    }
    std::map<uint8_t, std::pair<std::size_t, std::size_t>> children;
    for (std::size_t k = lo; k < hi; ++k) {
      const std::string& key = keys_[k].first;
      // A key that ends at this depth branches on the terminator. That is why keys may not contain
      // that byte: such a key would be taken for one that ends there.
      const uint8_t label =
          key.size() == depth ? trie_terminator : static_cast<uint8_t>(key[depth]);
      auto [it, fresh] = children.try_emplace(label, k, k + 1);
      // Extending the end is enough because the keys are sorted, so those with the same next byte
      // follow each other without a gap.
      if (!fresh) it->second.second = k + 1;
    }
    int32_t base = 1;
    // Takes the first base at which the cells of all children are free. The cells have to exist
    // before used_ is read, so the arrays grow with each attempt, and the search always ends, at
    // the latest behind the cells in use.
    for (;; ++base) {
      bool fits = true;
      for (const auto& [label, range] : children) {
        grow(static_cast<std::size_t>(base) + label + 1);
        if (used_[static_cast<std::size_t>(base) + label]) fits = false;
      }
      if (fits) break;
    }
    trie_.cells[static_cast<std::size_t>(s)].base = base;
    // All children are claimed before any of them is laid out. If the recursion started within
    // this loop, the descendants of the first child could occupy a cell meant for its sibling.
    for (const auto& [label, range] : children) {
      const auto t = static_cast<std::size_t>(base) + label;
      used_[t] = true;
      trie_.cells[t] = {s, 0, inner_value, {}};
    }
    for (const auto& [label, range] : children) {
      const auto t = static_cast<int32_t>(base + label);
      // The cell behind a terminator is the end of a key: it carries the value and has no
      // children.
      if (label == trie_terminator)
        trie_.cells[static_cast<std::size_t>(t)].value = keys_[range.first].second;
      else
        place(t, depth + 1, range.first, range.second);
    }
  }

  std::vector<std::pair<std::string, uint32_t>> keys_;  // sorted
  bool use_tails_;
  BuiltTrie trie_;
  std::vector<bool> used_;
};

// Passes the length explicitly, so keys may be empty or contain any byte.
uint32_t lookup(const std::string& key, const trie_index& t) {
  return trie_lookup(reinterpret_cast<const uint8_t*>(key.data()), static_cast<int32_t>(key.size()),
                     &t);
}

TEST(TrieLookup, Table) {
  const std::map<std::string, uint32_t> keys = {
      {"", 40}, {"a", 10}, {"ab", 20}, {"abcde", 21}, {"b", 30}, {"bcd", 31}, {"zz", 50}};
  // The same keys must give the same answers in both layouts, with every path spelled out in cells
  // and with the ends of lone keys in tails.
  for (bool tails : {false, true}) {
    const BuiltTrie built = TrieBuilder(keys, tails).result();
    const trie_index t = built.index();
    struct Case {
      std::string key;
      uint32_t value;
    };
    // The misses cover the ways to leave the trie: stopping on the way to a longer key ("abc"),
    // running past a key ("abcdef"), a wrong byte in the middle ("bcx") and a first byte that
    // starts no key ("c"). No key has the value 0, so 0 can only mean a miss.
    const Case cases[] = {
        {"", 40},   {"a", 10},   {"ab", 20},  {"abcde", 21}, {"b", 30},   {"bcd", 31},
        {"zz", 50}, {"abc", 0},  {"abcd", 0}, {"abcdef", 0}, {"bc", 0},   {"bcde", 0},
        {"z", 0},   {"zzz", 0},  {"c", 0},    {"ba", 0},     {"\xff", 0}, {"bcx", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(lookup(c.key, t), c.value) << c.key << " " << tails;
  }
  // The empty key without a terminator transition at the root.
  const BuiltTrie no_empty = TrieBuilder({{"a", 1}}, false).result();
  EXPECT_EQ(lookup("", no_empty.index()), 0u);
  EXPECT_EQ(lookup("a", no_empty.index()), 1u);
}

TEST(TrieLookup, BuiltTriesAnswerEveryKeyAndNothingElse) {
  std::mt19937 rng(20240611);
  for (bool tails : {false, true}) {
    // Drawn until 300 different keys exist. The value is the map's size before the insertion plus
    // 1, so the values run from 1 to 300, none is 0, and a drawn duplicate changes nothing.
    std::map<std::string, uint32_t> keys;
    std::uniform_int_distribution<int> length(0, 7);
    std::uniform_int_distribution<int> letter('a', 'e');
    auto random_key = [&] {
      std::string k(static_cast<std::size_t>(length(rng)), 'a');
      for (char& c : k) c = static_cast<char>(letter(rng));
      return k;
    };
    while (keys.size() < 300) keys.emplace(random_key(), static_cast<uint32_t>(keys.size() + 1));
    const BuiltTrie built = TrieBuilder(keys, tails).result();
    const trie_index t = built.index();
    for (const auto& [key, value] : keys) ASSERT_EQ(lookup(key, t), value) << key;
    for (int i = 0; i < 2000; ++i) {
      // Every third text gets a letter that the keys cannot contain, so misses that follow a real
      // path to its end are tried as well as random ones.
      std::string k = random_key() + (i % 3 == 0 ? "q" : "");
      auto it = keys.find(k);
      ASSERT_EQ(lookup(k, t), it != keys.end() ? it->second : 0u) << k;
    }
  }
}

TEST(TrieLookup, BoundsAndRefusals) {
  const BuiltTrie built = TrieBuilder({{"ab", 7}, {"b", 8}}, false).result();
  trie_index t = built.index();
  EXPECT_EQ(lookup("ab", t), 7u);
  // The transitions past the largest index are never read.
  trie_index cut = t;
  // One below the cell for 'a'. Both first bytes fit at base 1, so 'a' leads to cell 98 and 'b' to
  // 99, and the limit becomes 97. Both keys must then be missed, although the cells behind the
  // limit still hold their transitions.
  cut.max_index = t.cells[1].base + 'a' - 1;
  EXPECT_EQ(lookup("ab", cut), 0u);
  EXPECT_EQ(lookup("b", cut), 0u);
  const uint8_t key[] = {'a', 'b'};
  EXPECT_EQ(trie_lookup(key, -1, &t), 0u);
  EXPECT_EQ(trie_lookup(nullptr, 2, &t), 0u);
  EXPECT_EQ(trie_lookup(key, 2, nullptr), 0u);
  // A largest index of 0 leaves out even the root in cell 1, so there is no state to start from.
  trie_index empty{0, nullptr, built.cells.data()};
  EXPECT_EQ(trie_lookup(key, 2, &empty), 0u);

  // A tail that the key runs past, or stops short of.
  const BuiltTrie tailed = TrieBuilder({{"abc", 3}, {"x", 4}}, true).result();
  EXPECT_EQ(lookup("abc", tailed.index()), 3u);
  EXPECT_EQ(lookup("ab", tailed.index()), 0u);
  EXPECT_EQ(lookup("abcd", tailed.index()), 0u);
  // The tail of "abc" ends in the terminator, which is the byte 4. A comparison of bytes alone
  // would let the 4 in this key match it and report a hit, so the end of the key has to be judged
  // by its length.
  EXPECT_EQ(lookup(std::string("abc\x04z", 5), tailed.index()), 0u);
  EXPECT_EQ(lookup("x", tailed.index()), 4u);
}

// --- XML extension module -------------------------------------------------------------

int64_t g_entry_result = 0;
// What the entry returns, kept apart from the result it stores, so that a test can let it fail and
// still deliver a result.
int32_t g_entry_answer = 0;
int g_entry_calls = 0;
// The entries given back, in order. Like the other globals here it outlives a test and is cleared
// in SetUp.
std::vector<void*> g_released;

// The entry point of the pretended module. It is a plain function, as the loader deals in function
// pointers, so its behaviour is set through the globals above.
int32_t extension_entry(int64_t* result) {
  ++g_entry_calls;
  *result = g_entry_result;
  return g_entry_answer;
}

void record_release(void* entry) { g_released.push_back(entry); }

// Runs xmlext_load against the platform's module services and records what is released, so that a
// test can follow a module from loading through its entry to the clean-up. No module is registered
// at the start, and a test adds those it needs.
class XmlExtension : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    qel::platform::install_module_services(host);
    host.set_service(1, 6, &record_release);
    g_entry_result = 0;
    g_entry_answer = 0;
    g_entry_calls = 0;
    g_released.clear();
  }
  ModuleServices& modules() { return host.part<ModuleServices>(); }
};

TEST_F(XmlExtension, NotShippedAnswersNotFound) {
  int anchor = 0;
  // Not null beforehand, so the null expected after the failed load must have been written by the
  // call. The result is preset to 99 for the same reason.
  void* module = &anchor;
  int64_t result = 99;
  EXPECT_EQ(xmlext_load(&anchor, &module, &result), qel::platform::host_status_module_not_found);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(modules().loaded(), 0u);
  // The request as the loader got it.
  const auto requests = modules().requests();
  ASSERT_EQ(requests.size(), 1u);
  // The name reaches the loader in upper case and filled with a blank to eight characters.
  EXPECT_EQ(requests[0].name, "QELPXML ");
  EXPECT_EQ(requests[0].flags, 0x4000);
  EXPECT_EQ(requests[0].kind, 1);
  EXPECT_EQ(requests[0].options, 0);
  EXPECT_EQ(requests[0].argument, &anchor);
  // The mode flag was raised for the clean-up and put back.
  EXPECT_EQ(modules().mode_history(), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(modules().mode(), 0);
}

TEST_F(XmlExtension, Outcomes) {
  struct Case {
    const char* what;
    bool with_entry;
    int32_t answer;
    int32_t status;
    bool kept;  // the module stays loaded and its handle comes back
  };
  // The module is kept in one case only, when its entry answers 0. An entry's own failure code is
  // passed on unchanged, and a module without an entry has a status of its own. In both failures
  // the module is unloaded and the handle comes back null.
  const Case cases[] = {
      {"entry answers 0", true, 0, 0, true},
      {"entry fails", true, 7, 7, false},
      {"no entry", false, 0, xmlext_no_entry, false},
  };
  for (const Case& c : cases) {
    // Registered in lower case and without the filling blank, yet it must be found under the
    // padded upper-case name that the loader asks for.
    modules().add("qelpxml", c.with_entry ? &extension_entry : nullptr);
    g_entry_answer = c.answer;
    g_entry_result = 0x1234567890LL;
    g_entry_calls = 0;
    g_released.clear();
    // A mode other than 0, so that putting back the previous mode can be told from simply setting
    // it to 0.
    host_kernel_mode_set(5);
    void* module = nullptr;
    int64_t result = -1;
    EXPECT_EQ(xmlext_load(nullptr, &module, &result), c.status) << c.what;
    EXPECT_EQ(g_entry_calls, c.with_entry ? 1 : 0) << c.what;
    // The result arrives even when the entry answers 7, so a caller has to go by the status to
    // know whether it counts.
    if (c.with_entry) { EXPECT_EQ(result, 0x1234567890LL) << c.what; }
    EXPECT_EQ(modules().mode(), 5) << c.what;
    if (c.kept) {
      EXPECT_NE(module, nullptr) << c.what;
      EXPECT_EQ(modules().loaded("QELPXML"), 1u) << c.what;
      EXPECT_TRUE(g_released.empty()) << c.what;
      // The caller owns a module that was kept and has to unload it. Without this step it would
      // still be counted by the check at the end of the loop and by the next case.
      EXPECT_EQ(host_kernel_module_unload(module, 0), 0);
    } else {
      EXPECT_EQ(module, nullptr) << c.what;
      EXPECT_EQ(modules().loaded(), 0u) << c.what;
      // An entry that was handed out is given back; none when there was none.
      EXPECT_EQ(g_released.size(), c.with_entry ? 1u : 0u) << c.what;
      if (c.with_entry) { EXPECT_EQ(g_released[0], reinterpret_cast<void*>(&extension_entry)); }
    }
    EXPECT_EQ(modules().loaded(), 0u) << c.what;
  }
}

TEST_F(XmlExtension, EntryLookupFailureUnloads) {
  modules().add("QELPXML ", &extension_entry);
  // The look-up itself fails here, after the module has been loaded. Its status 0x2a must come
  // back as it is, not replaced by xmlext_no_entry, and the loaded module must not stay behind.
  host.set_service(0, 81, +[](void*, int32_t (**entry)(int64_t*)) -> int32_t {
    *entry = nullptr;
    return 0x2a;
  });
  void* module = nullptr;
  int64_t result = 0;
  EXPECT_EQ(xmlext_load(nullptr, &module, &result), 0x2a);
  EXPECT_EQ(module, nullptr);
  EXPECT_EQ(g_entry_calls, 0);
  EXPECT_EQ(modules().loaded(), 0u);
}

// Exercises the stubs without xmlext_load in between, and so fixes the rules that function builds
// on: how names are read, who owns a handle, and what the outputs hold after a refusal.
TEST_F(XmlExtension, ModuleServicesThroughTheirStubs) {
  modules().add("mod1", &extension_entry);
  void* a = nullptr;
  void* b = nullptr;
  // A name takes up to eight characters: either filled with blanks, as here, or ended early by a
  // terminator, as in the next call. Case does not count.
  EXPECT_EQ(host_kernel_module_load(&a, "MOD1    ", 0, 0, 0, nullptr), 0);
  EXPECT_EQ(host_kernel_module_load(&b, "Mod1", 0, 0, 0, nullptr), 0);  // NUL before 8 bytes
  // Loading a module twice gives two handles, and each has to be unloaded by itself.
  EXPECT_NE(a, b);
  EXPECT_EQ(modules().loaded("MOD1"), 2u);
  int32_t (*entry)(int64_t*) = nullptr;
  EXPECT_EQ(host_kernel_module_entry(a, &entry), 0);
  EXPECT_EQ(entry, &extension_entry);
  EXPECT_EQ(host_kernel_module_unload(a, 0), 0);
  // A handle is good for one unload. The second attempt is refused and must not touch the other
  // load of the same module.
  EXPECT_EQ(host_kernel_module_unload(a, 0), qel::platform::host_status_module_bad_handle);
  EXPECT_EQ(host_kernel_module_entry(a, &entry), qel::platform::host_status_module_bad_handle);
  // The entry found above is still in the variable before the refused call, so this proves that a
  // bad handle also clears the output.
  EXPECT_EQ(entry, nullptr);
  // Any address that is not null will do: the failed load has to replace it.
  void* c = &a;
  EXPECT_EQ(host_kernel_module_load(&c, "MOD2    ", 0, 0, 0, nullptr),
            qel::platform::host_status_module_not_found);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(host_kernel_module_load(nullptr, "MOD1    ", 0, 0, 0, nullptr),
            qel::platform::host_status_module_bad_request);
  EXPECT_EQ(host_kernel_module_load(&c, "        ", 0, 0, 0, nullptr),
            qel::platform::host_status_module_not_found);
  // Setting the mode returns the one before, which is what lets a caller put it back: 0 at first,
  // then the 3 set here.
  EXPECT_EQ(host_kernel_mode_set(3), 0);
  EXPECT_EQ(host_kernel_mode_set(0), 3);
  // The handle b is still open. The unload of a and the refused calls have not affected it.
  EXPECT_EQ(modules().loaded(), 1u);
}

}  // namespace
