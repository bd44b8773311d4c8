// Host lists as the modules use them: every service of vector 232 called
// through its stub, the list and item records read directly (the walk over
// first item, next item and the cursor fields), positional access on large
// lists, copies, the delete forms, look-ups by name and by value, the dump to
// the host log and lists read back from their stored form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "abi/host_list.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/host.h"
#include "platform/host/lists/host_lists.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"
#include "tests/support/slist_items.h"

namespace {
namespace host_lists_test {

using qel::platform::AssembledHost;
using qel::platform::HostLists;
using qel::platform::SlistValue;
using qel::test::char_kind;
using qel::test::list_kind;
using qel::test::names_of;

class HostListsTest : public testing::Test {
 protected:
  // The host's object is stored as module state before any stub is called and taken out again in
  // TearDown. The host is a member of the fixture and is destroyed after TearDown, so the stored
  // pointer never outlives it.
  void SetUp() override {
    mcn_store_module_state(host.object(), nullptr);
    qel::platform::install_host_lists(host);
    lists = &host.part<HostLists>();
  }
  void TearDown() override { mcn_store_module_state(nullptr, nullptr); }

  // A zero id means that the list was not made, and the record must carry the same id that the
  // service returned. The checks do not stop the test, so a failed creation is reported here and
  // null is returned to the caller.
  SLIST* make(int32_t hint = 84) {
    SLIST* list = nullptr;
    const int32_t id = host_slist_create(&list, nullptr, hint);
    EXPECT_NE(id, 0);
    EXPECT_NE(list, nullptr);
    if (list != nullptr) { EXPECT_EQ(list->id, id); }
    return list;
  }

  // Names of the items read by position through the service.
  static std::vector<std::string> names_by_position(SLIST* list) {
    std::vector<std::string> out;
    for (int32_t p = 1; p <= list->count; ++p) {
      const char* name = nullptr;
      int16_t length = -1;
      EXPECT_EQ(host_slist_name_at(list, p, &name, &length), 0) << p;
      out.push_back(name != nullptr ? std::string(name, static_cast<std::size_t>(length))
                                    : "<none>");
    }
    return out;
  }

  // The three items are all numbers with the value 1.0. Tests that need a list-valued or character
  // item to fail against, or a value that visibly changes, rely on this.
  SLIST* abc() {
    SLIST* list = make();
    for (const char* name : {"A", "B", "C"})
      EXPECT_EQ(host_slist_insert_num(list, 1.0, -1, name, 1), 0);
    return list;
  }

  AssembledHost host;
  HostLists* lists = nullptr;
};

// --- Kinds ------------------------------------------------------------------

struct KindCase {
  // The kind decides which of the three value members counts, and the others stay 0 or null. For
  // 'L' and 'O' none is used: the list id is filled in when the test runs, because it is not known
  // before.
  char kind;
  const char* name;
  double num;         // N, #
  int64_t whole;      // I, S, B
  const char* text;   // C, P, $, T
};

const KindCase kind_cases[] = {
    {'N', "RATE", 2.5, 0, nullptr},       {'#', "HELD", -7.25, 0, nullptr},
    {'I', "COUNT", 0, -123456, nullptr},  {'S', "NLNG", 0, -300, nullptr},
    {'B', "FLAG", 0, 200, nullptr},       {'C', "NAME", 0, 0, "abc"},
    {'P', "PATH", 0, 0, "x/y"},           {'$', "CUR", 0, 0, "EUR"},
    {'T', "TXT", 0, 0, "t t"},            {'L', "SUB", 0, 0, nullptr},
    {'O', "OBJ", 0, 0, nullptr},
};

TEST_F(HostListsTest, EveryKindIsStoredAndReadBackByNamePositionAndRecordWalk) {
  SLIST* list = make();
  std::vector<int32_t> sub_ids;
  for (const KindCase& c : kind_cases) {
    const int32_t name_length = static_cast<int32_t>(std::strlen(c.name));
    int32_t status = -1;
    SlistValue v;
    v.num = c.num;
    v.whole = c.whole;
    v.text = c.text;
    v.text_length = c.text != nullptr ? static_cast<int32_t>(std::strlen(c.text)) : 0;
    // A list kind needs the id of a live list. Each sublist holds its own running number, 1 for
    // the first and 2 for the second, so that a later read can tell which one an id led to.
    if (list_kind(c.kind)) {
      SLIST* sub = make();
      host_slist_insert_num(sub, sub_ids.size() + 1.0, -1, "X", 1);
      sub_ids.push_back(sub->id);
      v.whole = sub->id;
    }
    switch (c.kind) {  // the kinds that have an insert service go through it
      case 'N': status = host_slist_insert_num(list, c.num, -1, c.name, name_length); break;
      case 'I':
        status = host_slist_insert_int(list, static_cast<int32_t>(c.whole), -1, c.name,
                                       name_length);
        break;
      case 'S':
        status = host_slist_insert_short(list, static_cast<int16_t>(c.whole), -1, c.name,
                                         name_length);
        break;
      case 'C':
        status = host_slist_insert_char(list, c.text, v.text_length, -1, c.name, name_length);
        break;
      case 'L':
        status = host_slist_insert_list(list, static_cast<int32_t>(v.whole), -1, c.name,
                                        name_length);
        break;
      // The kinds '#', 'B', 'P', '$', 'T' and 'O' go to the list object directly, and from here on
      // they are read through the same services as the rest.
      default: status = lists->insert(list, -1, c.name, name_length, c.kind, v);
    }
    ASSERT_EQ(status, 0) << c.kind;
  }
  ASSERT_EQ(list->count, static_cast<int32_t>(std::size(kind_cases)));

  // The walk of the conversion into property lists: the cursor fields set to
  // the first item and index 0, then advanced item by item.
  list->current = list->first;
  list->current_index = 0;
  // This counts the list kinds met so far and so pairs the walk with sub_ids, which was filled in
  // the same order.
  std::size_t sub = 0;
  for (int32_t i = 0; i < list->count; ++i) {
    const KindCase& c = kind_cases[i];
    SCOPED_TRACE(std::string(1, c.kind));
    const slist_item* item = list->current;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, c.kind);
    ASSERT_NE(item->name, nullptr);
    EXPECT_STREQ(item->name->text, c.name);
    EXPECT_EQ(item->name->length, static_cast<int32_t>(std::strlen(c.name)));
    const int32_t name_length = item->name->length;
    // Positions start at 1 while the cursor's index starts at 0, so the same item is position i +
    // 1 here and index i in the list record.
    const int32_t position = i + 1;
    EXPECT_EQ(host_slist_item_at(list, position), item);

    if (char_kind(c.kind)) {
      const char* text = nullptr;
      int16_t length = -1;
      ASSERT_EQ(host_slist_item_char(item, &text, &length), 0);
      EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), c.text);
      EXPECT_EQ(text[length], '\0');
      // The pointer is reset so that the read by name cannot pass on what the read through the
      // item left there.
      text = nullptr;
      ASSERT_EQ(host_slist_get_char(list, c.name, name_length, 1, 1, &text, &length, nullptr, 0), 0);
      EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), c.text);
      slist_text at{};
      ASSERT_EQ(host_slist_get_char_at(list, position, &at), 0);
      EXPECT_EQ(std::string(at.text, static_cast<std::size_t>(at.length)), c.text);
      // A numeric read has no status to return, so a text item answers with NaN. The plain
      // comparison used for numbers would not detect this, because NaN equals nothing.
      EXPECT_TRUE(std::isnan(host_slist_item_num(item, 0)));
    } else if (list_kind(c.kind)) {
      EXPECT_EQ(item->value.list_id, sub_ids[sub]);
      int32_t id = 0;
      ASSERT_EQ(host_slist_get_list(list, c.name, name_length, 1, 1, &id, 0), 0);
      EXPECT_EQ(id, sub_ids[sub]);
      id = 0;
      ASSERT_EQ(host_slist_get_list_at(list, position, &id), 0);
      EXPECT_EQ(id, sub_ids[sub]);
      // The id is followed to the list itself, whose first item holds the running number given at
      // creation, so a mix-up between the two sublists would show as 1 against 2.
      SLIST* resolved = host_slist_from_id(id, nullptr);
      ASSERT_NE(resolved, nullptr);
      EXPECT_EQ(resolved->first->value.num, static_cast<double>(sub + 1));
      ++sub;
    } else {
      // Only 'N' and '#' carry a fraction. The whole-number kinds are expected back as the same
      // number in a double, for example -300 from 'S' as -300.0.
      const double expected = c.kind == 'N' || c.kind == '#' ? c.num : static_cast<double>(c.whole);
      switch (c.kind) {  // the value as held in the item
        case 'N': EXPECT_EQ(item->value.num, c.num); break;
        case 'I': EXPECT_EQ(item->value.whole, c.whole); break;
        case 'S': EXPECT_EQ(item->value.half, c.whole); break;
        case 'B': EXPECT_EQ(item->value.byte, c.whole); break;
        default: break;  // '#': only through the service
      }
      EXPECT_EQ(host_slist_item_num(item, 0), expected);
      double by_name = 0, at = 0;
      ASSERT_EQ(host_slist_get_num(list, c.name, name_length, 1, 1, &by_name, 0.0), 0);
      EXPECT_EQ(by_name, expected);
      ASSERT_EQ(host_slist_get_num_at(list, position, &at), 0);
      EXPECT_EQ(at, expected);
      const char* text = nullptr;
      int16_t length = 0;
      EXPECT_EQ(host_slist_item_char(item, &text, &length), slist_wrong_kind);
    }
    list->current = item->next;
    ++list->current_index;
  }
  // The last item's next pointer is null, so a reader that advances the cursor count times ends on
  // null and not back at the first item.
  EXPECT_EQ(list->current, nullptr);
  EXPECT_TRUE(lists->index_consistent(list));
}

TEST_F(HostListsTest, UnknownKindLettersAndOutOfRangeValuesAreRefused) {
  SLIST* list = make();
  // Each value lies just outside what its kind can hold or means nothing for it: 40000 is above
  // the 32767 of a 16-bit number, 256 and -1 miss the range of an unsigned byte, and 1 shifted by
  // 40 needs more than 32 bits. For 'L' the number would have to be the id of a live list.
  struct Case {
    char kind;
    int64_t whole;
  } cases[] = {{'X', 0}, {'\0', 0}, {'S', 40000}, {'B', 256}, {'B', -1},
               {'I', int64_t{1} << 40}, {'L', 999999}};
  for (const Case& c : cases) {
    SlistValue v;
    v.whole = c.whole;
    EXPECT_NE(lists->insert(list, -1, "V", 1, c.kind, v), 0) << c.kind << " " << c.whole;
  }
  EXPECT_EQ(list->count, 0);
}

// --- Positions ----------------------------------------------------------------

TEST_F(HostListsTest, InsertionAtAPosition) {
  // With three items the valid positions are 1 to 4, where 4 means after the last, and -1 is
  // another way to say the same. Zero, 5 and -2 are refused and the order stays A, B, C.
  struct Case {
    int32_t position;
    int32_t status;
    std::vector<std::string> order;
  } cases[] = {
      {1, 0, {"X", "A", "B", "C"}},  {2, 0, {"A", "X", "B", "C"}},
      {3, 0, {"A", "B", "X", "C"}},  {4, 0, {"A", "B", "C", "X"}},
      {-1, 0, {"A", "B", "C", "X"}}, {0, slist_bad_argument, {"A", "B", "C"}},
      {5, slist_bad_argument, {"A", "B", "C"}}, {-2, slist_bad_argument, {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    SLIST* list = abc();
    EXPECT_EQ(host_slist_insert_char(list, "v", 1, c.position, "X", 1), c.status);
    EXPECT_EQ(names_of(list), c.order);
    // Order is checked a second time through the positional service, because the chain and the
    // positional index are separate and could disagree after an insertion.
    EXPECT_EQ(names_by_position(list), c.order);
    EXPECT_EQ(list->count, static_cast<int32_t>(c.order.size()));
    EXPECT_TRUE(lists->index_consistent(list));
  }
}

TEST_F(HostListsTest, PositionalReadsOfMissingPositionsFailAndLeaveTheOutputAlone) {
  SLIST* list = abc();
  for (int32_t position : {0, 4, -2, 100}) {
    // The marker 42 must survive each failed read: unlike the reads by name, which store a
    // default, the positional reads leave the output untouched.
    double v = 42;
    EXPECT_EQ(host_slist_get_num_at(list, position, &v), slist_not_found) << position;
    EXPECT_EQ(v, 42);
    EXPECT_EQ(host_slist_item_at(list, position), nullptr);
  }
  double last = 0;
  // The third item is given a value of its own first, since all three hold 1.0 and position -1
  // could otherwise not be told from any other.
  host_slist_set_num_at(list, 3, 7.0, 1);
  EXPECT_EQ(host_slist_get_num_at(list, -1, &last), 0);
  EXPECT_EQ(last, 7.0);
  double v = 0;
  EXPECT_EQ(host_slist_get_num_at(nullptr, 1, &v), slist_bad_list);
  int32_t id = 0;
  EXPECT_EQ(host_slist_get_list_at(list, 1, &id), slist_wrong_kind);
}

TEST_F(HostListsTest, LargeListKeepsItsPositionalIndex) {
  constexpr int32_t n = 100000;
  SLIST* list = make();
  for (int32_t i = 1; i <= n; ++i) ASSERT_EQ(host_slist_insert_int(list, i, -1, nullptr, 0), 0);
  ASSERT_EQ(list->count, n);
  EXPECT_TRUE(lists->index_consistent(list));

  // Every position reads its own item, the one the chain holds there.
  const slist_item* walked = list->first;
  // The chain is followed in step with the position, so every answer of the index is compared with
  // the very item the chain holds there, and the value p confirms that the two did not drift
  // together.
  for (int32_t p = 1; p <= n; ++p, walked = walked->next) {
    ASSERT_EQ(host_slist_item_at(list, p), walked) << p;
    int32_t v = 0;
    ASSERT_EQ(host_slist_get_int_at(list, p, &v), 0);
    ASSERT_EQ(v, p);
  }

  // Insertions at the front and in the middle shift the later positions.
  ASSERT_EQ(host_slist_insert_int(list, 0, 1, nullptr, 0), 0);
  ASSERT_EQ(host_slist_insert_int(list, -5, n / 2, nullptr, 0), 0);
  EXPECT_TRUE(lists->index_consistent(list));
  int32_t v = 0;
  host_slist_get_int_at(list, 1, &v);
  EXPECT_EQ(v, 0);
  host_slist_get_int_at(list, n / 2, &v);
  EXPECT_EQ(v, -5);
  host_slist_get_int_at(list, n / 2 + 1, &v);
  EXPECT_EQ(v, n / 2 - 1);
  host_slist_get_int_at(list, n + 2, &v);
  EXPECT_EQ(v, n);
  // The middle item goes first because its position is still valid then. Removing the front item
  // first would have moved the -5 down to n / 2 - 1.
  ASSERT_EQ(host_slist_delete_item(list, n / 2), 0);
  ASSERT_EQ(host_slist_delete_item(list, 1), 0);
  EXPECT_TRUE(lists->index_consistent(list));
  for (int32_t p : {1, 2, n / 2, n - 1, n}) {
    host_slist_get_int_at(list, p, &v);
    EXPECT_EQ(v, p);
  }
}

// Insertions and removals at every kind of position, in a list small enough
// that its index wraps around its room and grows while items come and go,
// against a vector doing the same.
TEST_F(HostListsTest, RandomInsertionsAndRemovalsKeepPositionsAndChain) {
  SLIST* list = make();
  std::vector<int32_t> model;
  uint32_t state = 12345;
  // A generator written out here gives the same steps on every platform and run. The result is
  // taken from the upper bits, because the low bits of such a generator repeat after very few
  // steps, and it lies between 0 and 32767.
  auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7fff; };
  int32_t value = 0;
  for (int step = 0; step < 4000; ++step) {
    const auto count = static_cast<int32_t>(model.size());
    // Mostly at the ends, where a shift of the shorter side matters; the
    // list grows for the first half of the steps and shrinks after.
    const uint32_t where = next() % 4;
    // About two steps in three insert during the first 2000 and about one in three after that. An
    // empty list forces an insertion, because there is nothing to remove.
    const bool grow = step < 2000 ? next() % 3 != 0 : next() % 3 == 0;
    if (grow || count == 0) {
      const int32_t p = where == 0   ? 1
                        : where == 1 ? count + 1
                                     : 1 + static_cast<int32_t>(next() % (count + 1));
      // The end is passed as -1 so that both ways of appending are in use, while the vector works
      // with p - 1. Each value is new, so an item in the wrong place cannot be hidden by an equal
      // neighbour.
      ASSERT_EQ(host_slist_insert_int(list, ++value, p == count + 1 ? -1 : p, nullptr, 0), 0);
      model.insert(model.begin() + (p - 1), value);
    } else {
      const int32_t p = where == 0   ? 1
                        : where == 1 ? count
                                     : 1 + static_cast<int32_t>(next() % count);
      ASSERT_EQ(host_slist_delete_item(list, p), 0);
      model.erase(model.begin() + (p - 1));
    }
    // The full comparison reads every position, so it runs only on every 97th step, beginning with
    // step 0, to keep the test quick.
    if (step % 97 != 0) continue;
    ASSERT_EQ(list->count, static_cast<int32_t>(model.size())) << step;
    ASSERT_TRUE(lists->index_consistent(list)) << step;
    const slist_item* walked = list->first;
    for (int32_t p = 1; p <= list->count; ++p, walked = walked->next) {
      int32_t v = 0;
      ASSERT_EQ(host_slist_get_int_at(list, p, &v), 0);
      ASSERT_EQ(v, model[static_cast<std::size_t>(p - 1)]) << step << " at " << p;
      ASSERT_EQ(host_slist_item_at(list, p), walked) << step << " at " << p;
    }
    // After count items the chain must be at its end, which catches an item left linked after its
    // removal from the index.
    ASSERT_EQ(walked, nullptr);
  }
}

// Sorted insertion as callers do it: a binary search reading by position.
TEST_F(HostListsTest, SortedInsertionByBinarySearchOverPositions) {
  SLIST* list = make();
  // The fixed seed makes every run insert the same numbers. With 20000 draws from 50000 values
  // some repeat, so the branch for a value already present is taken too.
  std::mt19937 random(7);
  std::set<int32_t> expected;
  for (int i = 0; i < 20000; ++i) {
    const int32_t value = static_cast<int32_t>(random() % 50000);
    // When the search ends without a hit, lo is the position where the value belongs, from 1 to
    // count + 1. For a list of 10 and 20 and the value 15, mid 1 moves lo to 2, mid 2 moves hi to
    // 1, and the insertion goes to position 2. An empty list starts with hi at 0 and inserts at 1.
    int32_t lo = 1, hi = list->count;
    bool present = false;
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      double at = 0;
      ASSERT_EQ(host_slist_get_num_at(list, mid, &at), 0);
      if (value > at) lo = mid + 1;
      else if (value < at) hi = mid - 1;
      else { present = true; break; }
    }
    if (!present) { ASSERT_EQ(host_slist_insert_num(list, value, lo, nullptr, 0), 0); }
    expected.insert(value);
  }
  ASSERT_EQ(list->count, static_cast<int32_t>(expected.size()));
  EXPECT_TRUE(lists->index_consistent(list));
  const slist_item* item = list->first;
  // The set holds the same values sorted and without repeats, so walking both together checks
  // order, completeness and the absence of duplicates at once.
  for (int32_t value : expected) {
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->value.num, value);
    item = item->next;
  }
}

// --- By name ------------------------------------------------------------------

TEST_F(HostListsTest, GetByNameGivesTheDefaultWhenMissingOrOfAnotherKind) {
  SLIST* list = make();
  host_slist_insert_char(list, "text", 4, -1, "WORD", 4);
  host_slist_insert_num(list, 1.5, -1, "NUM", 3);
  struct Case {
    const char* name;
    int32_t status;
  } cases[] = {{"ABSENT", slist_not_found}, {"WORD", slist_wrong_kind}, {"NUM", slist_wrong_kind}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t length = static_cast<int32_t>(std::strlen(c.name));
    // Each read is tried only where it must fail: WORD would succeed as text and NUM as a number,
    // while ABSENT fails for both.
    const bool is_word = std::string(c.name) == "WORD";
    const bool is_num = std::string(c.name) == "NUM";
    if (!is_word) {
      const char* dflt = "I";
      const char* text = nullptr;
      int16_t text_length = -1;
      EXPECT_EQ(host_slist_get_char(list, c.name, length, 1, 1, &text, &text_length, dflt, 1),
                c.status);
      // This compares addresses: the caller's own default pointer comes back, so the caller has to
      // keep that text alive as long as it uses the result.
      EXPECT_EQ(text, dflt);
      EXPECT_EQ(text_length, 1);
      EXPECT_EQ(host_slist_get_char(list, c.name, length, 1, 1, &text, &text_length, nullptr, 0),
                c.status);
      EXPECT_EQ(text, nullptr);
      EXPECT_EQ(text_length, 0);
    }
    if (!is_num) {
      double d = 0;
      EXPECT_EQ(host_slist_get_num(list, c.name, length, 1, 1, &d, 9.5), c.status);
      EXPECT_EQ(d, 9.5);
      int32_t i = 0;
      EXPECT_EQ(host_slist_get_int(list, c.name, length, 1, 1, &i, -4), c.status);
      EXPECT_EQ(i, -4);
      int16_t s = 0;
      EXPECT_EQ(host_slist_get_short(list, c.name, length, 1, 1, &s, 12), c.status);
      EXPECT_EQ(s, 12);
    }
    int32_t id = 77;
    EXPECT_EQ(host_slist_get_list(list, c.name, length, 1, 1, &id, 0),
              std::string(c.name) == "ABSENT" ? slist_not_found : slist_wrong_kind);
    // The list read replaces the 77 by the default 0 even when it fails, so the output is never
    // left as it was.
    EXPECT_EQ(id, 0);
  }
  double d = 0;
  // The default is stored even when there is no list at all, so a caller that ignores the status
  // still gets 3.0.
  EXPECT_EQ(host_slist_get_num(nullptr, "NUM", 3, 1, 1, &d, 3.0), slist_bad_list);
  EXPECT_EQ(d, 3.0);
}

TEST_F(HostListsTest, NumbersOfEveryNumericKindConvertOnRead) {
  // A fraction is cut off and not rounded, so 7.9 reads as 7. The value 1e12 fits neither integer
  // width and is answered like a wrong kind, with the default -1, instead of being wrapped.
  SLIST* list = make();
  host_slist_insert_num(list, 7.9, -1, "REAL", 4);
  host_slist_insert_num(list, 1e12, -1, "HUGE", 4);
  host_slist_insert_short(list, -3, -1, "SMALL", 5);
  struct Case {
    const char* name;
    int32_t int_status, int_value, short_status, short_value;
  } cases[] = {{"REAL", 0, 7, 0, 7}, {"HUGE", slist_wrong_kind, -1, slist_wrong_kind, -1},
               {"SMALL", 0, -3, 0, -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t length = static_cast<int32_t>(std::strlen(c.name));
    int32_t i = 0;
    int16_t s = 0;
    EXPECT_EQ(host_slist_get_int(list, c.name, length, 1, 1, &i, -1), c.int_status);
    EXPECT_EQ(i, c.int_value);
    EXPECT_EQ(host_slist_get_short(list, c.name, length, 1, 1, &s, -1), c.short_status);
    EXPECT_EQ(s, c.short_value);
  }
}

// Names compare without regard to case and with trailing blanks ignored;
// leading blanks count.
TEST_F(HostListsTest, NamesCompareCaseBlindAndBlankPadded) {
  SLIST* list = make();
  // The second name is stored with trailing blanks and the third with a leading one. So "var"
  // finds the value 2, " 1" finds 3 and "1" finds nothing.
  host_slist_insert_num(list, 1, -1, "NAME", 4);
  host_slist_insert_num(list, 2, -1, "Var  ", 5);
  host_slist_insert_num(list, 3, -1, " 1", 2);
  struct Case {
    const char* name;
    int32_t length;  // -1: NUL-terminated
    // In "NAMEXYZ" with length 4 only NAME counts, and both -1 and -999 ask for the text to be
    // measured. The empty name finds nothing because no item here has an empty or a blank name.
    double value;    // 0: not found
  } cases[] = {{"NAME", 4, 1},   {"name", 4, 1},  {"NAME  ", 6, 1}, {"NAMEXYZ", 4, 1},
               {"NAM", 3, 0},    {" NAME", 5, 0}, {"var", 3, 2},    {"VAR", -1, 2},
               {" 1", 2, 3},     {"1", 1, 0},     {"", 0, 0},       {"NAME", -999, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.length));
    double v = 0;
    const int32_t status = host_slist_get_num(list, c.name, c.length, 1, 1, &v, 0.0);
    EXPECT_EQ(status, c.value != 0 ? 0 : slist_not_found);
    EXPECT_EQ(v, c.value);
  }
}

TEST_F(HostListsTest, SetByNameReplacesTheMatchingItemOrAppends) {
  SLIST* list = make();
  ASSERT_EQ(host_slist_set_char(list, "I", 1, "KIND", 4, 1, 1), 0);
  // The name differs only in case, so this replaces the item and does not append a second one, and
  // the new text is longer than the old.
  ASSERT_EQ(host_slist_set_char(list, "Action", 6, "kind", 4, 1, 1), 0);
  ASSERT_EQ(list->count, 1);
  EXPECT_EQ(std::string(list->first->value.text.text), "Action");
  EXPECT_STREQ(list->first->name->text, "KIND");  // the name stays as first given

  ASSERT_EQ(host_slist_set_num(list, 2.5, "KIND", 4, 1, 1), 0);  // the kind follows the value
  EXPECT_EQ(list->first->kind, 'N');
  EXPECT_EQ(list->first->value.num, 2.5);
  // NXVALS and NSEASONS are not in the list yet, so both sets append, each with the kind of the
  // service used: 'I' for the int and 'S' for the short.
  ASSERT_EQ(host_slist_set_int(list, 11, "NXVALS", 6, 1, 1), 0);
  ASSERT_EQ(host_slist_set_short(list, 4, "NSEASONS", 8, 1, 1), 0);
  EXPECT_EQ(names_of(list), (std::vector<std::string>{"KIND", "NXVALS", "NSEASONS"}));
  EXPECT_EQ(list->first->next->kind, 'I');
  EXPECT_EQ(list->first->next->next->kind, 'S');

  // Duplicate names: the occurrence picks which one is replaced.
  host_slist_insert_num(list, 1, -1, "DUP", 3);
  host_slist_insert_num(list, 2, -1, "DUP", 3);
  ASSERT_EQ(host_slist_set_num(list, 20, "DUP", 3, 2, 1), 0);
  double first = 0, second = 0;
  host_slist_get_num(list, "DUP", 3, 1, 1, &first, 0);
  host_slist_get_num(list, "DUP", 3, 2, 1, &second, 0);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 20);
  EXPECT_EQ(list->count, 5);

  // A set needs a name to look for, so a null one is refused and does not append a nameless item.
  // The count of 5 is confirmed indirectly when the sublist below becomes the sixth item.
  EXPECT_NE(host_slist_set_num(list, 1, nullptr, 0, 1, 1), 0);
  EXPECT_NE(host_slist_set_num(nullptr, 1, "X", 1, 1, 1), 0);
  EXPECT_TRUE(lists->index_consistent(list));

  // A sublist by name: attached at the end, then replaced by another list;
  // the list it held stays a list of its own. An id that names no list is
  // refused and the item keeps its list.
  SLIST* sub1 = make();
  SLIST* sub2 = make();
  ASSERT_EQ(host_slist_set_list(list, sub1->id, "CODESEGMENT", 11, 1, 1), 0);
  EXPECT_EQ(list->count, 6);
  int32_t id = 0;
  ASSERT_EQ(host_slist_get_list(list, "codesegment", 11, 1, 1, &id, 0), 0);
  EXPECT_EQ(id, sub1->id);
  // The name is given in another case and with a trailing blank counted in its length, and still
  // matches the item appended before.
  ASSERT_EQ(host_slist_set_list(list, sub2->id, "CodeSegment ", 12, 1, 1), 0);
  EXPECT_EQ(list->count, 6);
  ASSERT_EQ(host_slist_get_list(list, "CODESEGMENT", 11, 1, 1, &id, 0), 0);
  EXPECT_EQ(id, sub2->id);
  EXPECT_EQ(lists->from_id(sub1->id), sub1);
  // Ids rise with each list made and sub2 is the newest, so an id 1000 above it names no list.
  const int32_t no_list = sub2->id + 1000;
  EXPECT_EQ(host_slist_set_list(list, no_list, "CODESEGMENT", 11, 1, 1), int32_t{slist_unknown_id});
  // The refusal has to come before anything is appended, or a new item named OTHER would be left
  // without a list.
  EXPECT_EQ(host_slist_set_list(list, no_list, "OTHER", 5, 1, 1), int32_t{slist_unknown_id});
  EXPECT_EQ(list->count, 6);
  ASSERT_EQ(host_slist_get_list(list, "CODESEGMENT", 11, 1, 1, &id, 0), 0);
  EXPECT_EQ(id, sub2->id);
  EXPECT_TRUE(lists->index_consistent(list));
}

TEST_F(HostListsTest, FindByNameFromAStartPosition) {
  SLIST* list = make();
  // The name A stands at positions 1, 3 and 5, the last in lower case with blanks, so every
  // look-up for A also tests the folding.
  for (const char* name : {"A", "B", "A", "C", "a  "})
    host_slist_insert_num(list, 0, -1, name, static_cast<int32_t>(std::strlen(name)));
  struct Case {
    const char* name;
    int32_t occurrence, start, position;
  } cases[] = {
      {"A", 1, 1, 1}, {"A", 1, 2, 3},  {"a", 1, 4, 5},  {"A", 1, 6, 0},  {"A", 2, 1, 3},
      {"A", 3, 1, 5}, {"A", 4, 1, 0},  {"A", -1, -1, 5}, {"A", -1, 4, 3}, {"A", -2, 5, 3},
      {"C", 1, 1, 4}, {"Z", 1, 1, 0},  {"B", 1, 0, 2},  {"A", 0, 1, 1},
  };
  // A positive occurrence counts forwards from the start and a negative one backwards. From 4 with
  // -1 the search passes C and stops at 3, and from 5 with -2 it counts 5 and then 3. Occurrence 0
  // counts as 1, start -1 means the end for a backward search, and start 6 lies behind the last
  // item and finds nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(host_slist_find(list, c.name, 1, c.occurrence, c.start), c.position)
        << c.name << " occurrence " << c.occurrence << " from " << c.start;
  }
  // The answer is a position and not a status, so a bad list and a missing name both read as 0,
  // just like a name that is not there.
  EXPECT_EQ(host_slist_find(nullptr, "A", 1, 1, 1), 0);
  EXPECT_EQ(host_slist_find(list, nullptr, 0, 1, 1), 0);
}

TEST_F(HostListsTest, FindCharSearchesCharacterValues) {
  SLIST* list = make();
  // The number item is named USD, so a search that looked at names would stop at position 2. The
  // text stored with two blanks tells padded from exact comparison: "usd" finds position 3 only
  // with padding, and "usd  " finds it without.
  host_slist_insert_char(list, "EUR", 3, -1, nullptr, 0);
  host_slist_insert_num(list, 0, -1, "USD", 3);  // a name, not a value
  host_slist_insert_char(list, "usd  ", 5, -1, nullptr, 0);
  host_slist_insert_char(list, "+", 1, -1, nullptr, 0);
  struct Case {
    const char* text;
    int32_t occurrence, case_blind, start, blank_padded, position;
  } cases[] = {
      {"EUR", 1, 0, 1, 1, 1}, {"eur", 1, 0, 1, 1, 0}, {"eur", 1, 1, 1, 1, 1},
      {"USD", 1, 0, 1, 1, 0}, {"USD", 1, 1, 1, 1, 3}, {"usd", 1, 0, 1, 1, 3},
      {"usd", 1, 0, 1, 0, 0}, {"usd  ", 1, 0, 1, 0, 3}, {"EUR", 1, 0, 2, 1, 0},
      {"+", 1, 0, 1, 1, 4},   {"-", 1, 0, 1, 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_slist_find_char(list, c.text, static_cast<int32_t>(std::strlen(c.text)),
                                   c.occurrence, c.case_blind, c.start, c.blank_padded),
              c.position)
        << "'" << c.text << "' case-blind " << c.case_blind << " from " << c.start
        << " padded " << c.blank_padded;
  }
}

// --- Values at a position and in an item ------------------------------------------

TEST_F(HostListsTest, SetAtPositionAndItemCharacterValue) {
  SLIST* list = make();
  host_slist_insert_num(list, 0, -1, "N", 1);
  host_slist_insert_int(list, 5, -1, "I", 1);
  host_slist_insert_char(list, nullptr, 0, -1, "S", 1);

  // The cases build on one another and their order matters: item 1 is 'N' until the fourth case
  // turns it into 'I', and the character item at the end becomes 'N' in the fifth. Without convert
  // a number may not replace the int at position 2, while an int may.
  struct Case {
    int32_t position;
    bool set_int;
    int32_t convert;
    int32_t status;
    char kind_after;
  } cases[] = {
      {1, false, 1, 0, 'N'}, {2, false, 0, slist_wrong_kind, 'I'}, {2, true, 0, 0, 'I'},
      {1, true, 1, 0, 'I'},  {-1, false, 1, 0, 'N'}, {4, false, 1, slist_not_found, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    const int32_t status = c.set_int ? host_slist_set_int_at(list, c.position, 42, c.convert)
                                     : host_slist_set_num_at(list, c.position, 4.5, c.convert);
    EXPECT_EQ(status, c.status);
    if (c.kind_after != 0) {
      const slist_item* item = host_slist_item_at(list, c.position);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->kind, c.kind_after);
      // The value is checked only after a successful set. A refused one is judged by the kind
      // alone, which must be the one from before.
      if (c.status == 0) { EXPECT_EQ(host_slist_item_num(item, 0), c.set_int ? 42 : 4.5); }
    }
  }

  // A character item made without text gets its text later, as the list-XML
  // reader does with the character data of an element.
  host_slist_insert_char(list, nullptr, 0, -1, "T", 1);
  slist_item* item = host_slist_item_at(list, -1);
  // The output starts non-null so that the check shows the service storing null for an item
  // without text, rather than leaving the pointer alone.
  const char* text = "not null";
  int16_t length = -1;
  ASSERT_EQ(host_slist_item_char(item, &text, &length), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(length, 0);
  ASSERT_EQ(host_slist_set_item_char(item, "CDATA text", 10), 0);
  ASSERT_EQ(host_slist_item_char(item, &text, &length), 0);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), "CDATA text");
  // An empty text is not the same as no text: after this the item gives a pointer to an empty
  // string, where it gave null before.
  ASSERT_EQ(host_slist_set_item_char(item, "", 0), 0);
  ASSERT_EQ(host_slist_item_char(item, &text, &length), 0);
  EXPECT_STREQ(text, "");

  EXPECT_EQ(host_slist_set_item_char(host_slist_item_at(list, 2), "x", 1), slist_wrong_kind);
  // The record looks like a character item but was not handed out by the host. The services must
  // refuse it by its address, so its valid kind letter does not help.
  slist_item stranger{};
  stranger.kind = 'C';
  EXPECT_EQ(host_slist_set_item_char(&stranger, "x", 1), slist_bad_list);
  EXPECT_EQ(host_slist_item_char(&stranger, &text, &length), slist_bad_list);
  EXPECT_TRUE(std::isnan(host_slist_item_num(&stranger, 0)));
}

// A number set at a position into an item of each kind: a number item takes
// it as it is; another kind only with convert, its old value gone (its text,
// its cell); without convert the item stays as it was.
TEST_F(HostListsTest, SetNumAtIntoEachKind) {
  struct Case {
    char kind;
    int32_t convert;
    int32_t status;
  } cases[] = {
      {'N', 0, 0},
      {'N', 1, 0},
      {'#', 0, slist_wrong_kind},
      {'#', 1, 0},
      {'I', 0, slist_wrong_kind},
      {'I', 1, 0},
      {'S', 0, slist_wrong_kind},
      {'S', 1, 0},
      {'B', 0, slist_wrong_kind},
      {'B', 1, 0},
      {'C', 0, slist_wrong_kind},
      {'C', 1, 0},
      {'L', 0, slist_wrong_kind},
      {'L', 1, 0},
  };
  SLIST* sub = make();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.kind) + " convert " + std::to_string(c.convert));
    SLIST* list = make();
    // All parts are filled and the kind selects the one that counts: 2.5 for 'N' and '#', the text
    // for 'C', the id for 'L' and 7 for the rest.
    SlistValue v;
    v.num = 2.5;
    v.whole = c.kind == 'L' ? sub->id : 7;
    v.text = "text";
    v.text_length = 4;
    // An item on each side with the default value 0 shows whether the set reaches beyond the one
    // in the middle.
    ASSERT_EQ(lists->insert(list, -1, "BEFORE", 6, 'N', SlistValue{}), 0);
    ASSERT_EQ(lists->insert(list, -1, "X", 1, c.kind, v), 0);
    ASSERT_EQ(lists->insert(list, -1, "AFTER", 5, 'N', SlistValue{}), 0);
    const slist_item* item = host_slist_item_at(list, 2);
    ASSERT_NE(item, nullptr);
    // The dump records kind, name and value of every item as text, so one comparison proves that a
    // refused set changed nothing in the whole list.
    const std::vector<std::string> dump_before = lists->dump_lines(list, "");
    EXPECT_EQ(host_slist_set_num_at(list, 2, -0.125, c.convert), c.status);
    EXPECT_EQ(host_slist_item_at(list, 2), item);  // the same item, changed in place
    if (c.status == 0) {
      EXPECT_EQ(item->kind, 'N');
      EXPECT_EQ(item->value.num, -0.125);
      // The rest of the value word is cleared, as every assignment leaves it.
      EXPECT_EQ(item->value.text.length, 0);
      ASSERT_NE(item->name, nullptr);
      EXPECT_EQ(std::string(item->name->text, item->name->length), "X");
    } else {
      EXPECT_EQ(lists->dump_lines(list, ""), dump_before);
    }
    double neighbour = -1;
    EXPECT_EQ(host_slist_get_num_at(list, 1, &neighbour), 0);
    EXPECT_EQ(neighbour, 0);
    EXPECT_EQ(host_slist_get_num_at(list, 3, &neighbour), 0);
    EXPECT_EQ(neighbour, 0);
    EXPECT_TRUE(lists->index_consistent(list));
    // The item must still be found by its name at position 2, so changing its kind has not
    // disturbed the look-up.
    EXPECT_EQ(host_slist_find(list, "x", 1, 1, 1), 2);
    // Release leaves the lists held by the items alone. The second 'L' case depends on that, since
    // it uses the same sub again.
    ASSERT_EQ(host_slist_release(list), 0);
  }
}

// Positional sets outside the list, and into a list that is gone (also when
// it was the list used last), change nothing and say why.
TEST_F(HostListsTest, SetAtOutsideTheListOrIntoAListGone) {
  SLIST* list = abc();
  SLIST* empty = make();
  // The two extremes of the type are included because turning a position into an index by
  // subtraction or addition could overflow there.
  const int32_t outside[] = {0, 4, -2, std::numeric_limits<int32_t>::min(),
                             std::numeric_limits<int32_t>::max()};
  for (int32_t position : outside) {
    SCOPED_TRACE(position);
    EXPECT_EQ(host_slist_set_num_at(list, position, 9, 1), slist_not_found);
    EXPECT_EQ(host_slist_set_num_at(list, position, 9, 0), slist_not_found);
    EXPECT_EQ(host_slist_set_int_at(list, position, 9, 1), slist_not_found);
  }
  // Position -1 means the last item, and an empty list has none, so even this form gives not found
  // and must not create an item.
  EXPECT_EQ(host_slist_set_num_at(empty, -1, 9, 1), slist_not_found);
  EXPECT_EQ(host_slist_set_num_at(empty, 1, 9, 1), slist_not_found);
  EXPECT_EQ(empty->count, 0);
  for (int32_t p = 1; p <= 3; ++p) {
    double v = 0;
    ASSERT_EQ(host_slist_get_num_at(list, p, &v), 0);
    EXPECT_EQ(v, 1.0) << p;
  }

  // The list set into last goes; a set into it then finds no list, before
  // and after a set into another one.
  SLIST* other = abc();
  // This makes list the one used last, immediately before it is released. A service that
  // remembered the last list without dropping it on release would accept the next set.
  ASSERT_EQ(host_slist_set_num_at(list, -1, 3, 0), 0);
  ASSERT_EQ(host_slist_release(list), 0);
  EXPECT_EQ(host_slist_set_num_at(list, 1, 4, 1), slist_bad_list);
  EXPECT_EQ(host_slist_set_num_at(other, 1, 4, 0), 0);
  EXPECT_EQ(host_slist_set_num_at(list, 1, 4, 0), slist_bad_list);
  EXPECT_EQ(host_slist_set_int_at(list, 1, 4, 1), slist_bad_list);
  double v = 0;
  ASSERT_EQ(host_slist_get_num_at(other, 1, &v), 0);
  EXPECT_EQ(v, 4);
}

TEST_F(HostListsTest, TextLengthsAreCheckedAndNegativeLengthsMeasure) {
  SLIST* list = make();
  const std::string longest(HostLists::max_text, 'x');
  const std::string too_long(HostLists::max_text + 1, 'x');
  struct Case {
    const char* text;
    int32_t length;
    int32_t status;
    int32_t stored_length;
  } cases[] = {
      {longest.c_str(), HostLists::max_text, 0, HostLists::max_text},
      {too_long.c_str(), HostLists::max_text + 1, slist_bad_argument, 0},
      {too_long.c_str(), -1, slist_bad_argument, 0},
      {"measured", -1, 0, 8},
      {nullptr, 3, slist_bad_argument, 0},
      {"abc\0def", 7, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(host_slist_insert_char(list, c.text, c.length, -1, "V", 1), c.status);
    if (c.status == 0) {
      slist_text at{};
      ASSERT_EQ(host_slist_get_char_at(list, -1, &at), 0);
      EXPECT_EQ(at.length, c.stored_length);
      // The comparison is by bytes and length, because a string comparison would stop at the NUL
      // inside the last text.
      EXPECT_EQ(std::memcmp(at.text, c.text, static_cast<std::size_t>(c.stored_length)), 0);
    }
  }
  // Names are subject to the limit as well, here with the length measured from the text.
  EXPECT_EQ(host_slist_insert_num(list, 1, -1, too_long.c_str(), -1), slist_bad_argument);
}

// Lists live in slabs and are found by id through pages of ids: deleting
// whole pages and slabs of them, and lists here and there, leaves every live
// list found by id and pointer and every deleted one refused, also once its
// slot holds a new list.
TEST_F(HostListsTest, ManyListsMadeAndDeletedAreFoundOrRefusedByIdAndPointer) {
  const std::size_t before = lists->list_count();
  std::vector<std::pair<int32_t, SLIST*>> made;
  for (int i = 0; i < 5000; ++i) {
    SLIST* list = make();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(host_slist_insert_num(list, i, -1, "I", 1), 0);
    made.emplace_back(list->id, list);
  }
  std::vector<bool> gone(made.size(), false);
  // This removes 2500 lists from the front and 833 of the later ones, the multiples of 3 from 2502
  // to 4998, so 3333 go and 1667 stay. The flags of 0 delete each list alone.
  for (std::size_t i = 0; i < made.size(); ++i) {
    // The first 2,500 (whole pages of ids and whole slabs), then every third.
    if (i >= 2500 && i % 3 != 0) continue;
    ASSERT_EQ(host_slist_delete(made[i].second, 0, nullptr), 0) << i;
    gone[i] = true;
  }
  std::vector<SLIST*> fresh;
  for (int i = 0; i < 1200; ++i) fresh.push_back(make());  // into the freed slots
  for (std::size_t i = 0; i < made.size(); ++i) {
    const auto [id, list] = made[i];
    if (gone[i]) {
      EXPECT_EQ(lists->from_id(id), nullptr) << i;
      EXPECT_EQ(host_slist_delete_id(id, 0, nullptr), slist_unknown_id) << i;
      continue;
    }
    ASSERT_EQ(lists->from_id(id), list) << i;
    ASSERT_TRUE(lists->owns(list)) << i;
    double v = -1;
    ASSERT_EQ(host_slist_get_num_at(list, 1, &v), 0) << i;
    // The value i was stored at creation, so a live list whose record had been taken over by
    // another would show a different number.
    ASSERT_EQ(v, static_cast<double>(i));
  }
  int32_t last = made.back().first;
  // The new lists may reuse the storage of deleted ones, but each must have a higher id than every
  // list before it and start out empty, with nothing left of the former owner.
  for (SLIST* list : fresh) {
    ASSERT_NE(list, nullptr);
    EXPECT_GT(list->id, last);  // ids are never reused
    last = list->id;
    EXPECT_EQ(lists->from_id(list->id), list);
    EXPECT_EQ(list->count, 0);
  }
  const auto live = static_cast<std::size_t>(std::count(gone.begin(), gone.end(), false));
  EXPECT_EQ(lists->list_count(), before + live + fresh.size());
  // Pointers to deleted lists whose slots no new list took are refused.
  int refused = 0;
  for (std::size_t i = 0; i < made.size(); ++i) {
    // A pointer to a deleted list becomes valid again when a new list takes its slot, so those are
    // left out. At most 1200 of the 3333 can be taken, which leaves at least 2133 to be refused
    // and satisfies the bound of 2000 below.
    if (!gone[i] || std::find(fresh.begin(), fresh.end(), made[i].second) != fresh.end()) continue;
    EXPECT_FALSE(lists->owns(made[i].second)) << i;
    EXPECT_EQ(host_slist_insert_num(made[i].second, 1, -1, "X", 1), slist_bad_list) << i;
    ++refused;
  }
  EXPECT_GT(refused, 2000);
}

TEST_F(HostListsTest, NamesOfItems) {
  SLIST* list = make();
  host_slist_insert_num(list, 1, -1, nullptr, 0);  // no name record
  host_slist_insert_num(list, 2, -1, "", 0);       // an empty name
  host_slist_insert_num(list, 3, -1, "ENTRY", -999);
  EXPECT_EQ(list->first->name, nullptr);
  ASSERT_NE(list->first->next->name, nullptr);
  EXPECT_STREQ(list->first->next->name->text, "");
  EXPECT_EQ(names_by_position(list), (std::vector<std::string>{"<none>", "", "ENTRY"}));
  const char* name = "x";
  int16_t length = 9;
  EXPECT_EQ(host_slist_name_at(list, 4, &name, &length), slist_not_found);
  EXPECT_EQ(host_slist_name_at(nullptr, 1, &name, &length), slist_bad_list);
}

// --- Lists, ids and contexts -------------------------------------------------------

TEST_F(HostListsTest, IdsAreUniqueAndResolvedThroughTheContext) {
  slist_ctx* ctx = lists->new_context("ACTEDIT");
  // The context keeps its name in eight bytes padded with blanks and without a NUL, so seven
  // letters come back with one blank.
  EXPECT_EQ(std::string(ctx->name, 8), "ACTEDIT ");
  std::set<int32_t> ids;
  for (int i = 0; i < 50; ++i) {
    SLIST* list = nullptr;
    const int32_t id = host_slist_create(&list, ctx, 71);
    ASSERT_NE(id, 0);
    EXPECT_EQ(list->size_hint, 71);
    // The set refuses a repeated id. Every second list is deleted as the loop goes on, so an id
    // taken from a deleted list would be noticed here or in the ten creations that follow.
    EXPECT_TRUE(ids.insert(id).second);
    EXPECT_EQ(host_slist_from_id(id, ctx), list);
    EXPECT_EQ(host_slist_from_id(id, nullptr), list);
    if (i % 2 == 0) { EXPECT_EQ(host_slist_delete_id(id, 1, ctx), 0); }
  }
  // Deleted ids are not handed out again.
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(ids.insert(host_slist_create(nullptr, ctx, 84)).second);

  SLIST* list = make();
  EXPECT_EQ(host_slist_from_id(0, nullptr), nullptr);
  EXPECT_EQ(host_slist_from_id(-1, nullptr), nullptr);
  EXPECT_EQ(host_slist_from_id(list->id + 1000, nullptr), nullptr);

  // A context of some other list space resolves nothing and makes nothing.
  slist_ctx foreign{};
  int other_space = 0;
  foreign.space = &other_space;
  EXPECT_EQ(host_slist_from_id(list->id, &foreign), nullptr);
  // The pointer starts as something other than null, so the check for null shows that a failed
  // creation clears the caller's output.
  SLIST* none = reinterpret_cast<SLIST*>(&other_space);
  EXPECT_EQ(host_slist_create(&none, &foreign, 84), 0);
  EXPECT_EQ(none, nullptr);
  // A zeroed context names the host's own space.
  slist_ctx zeroed{};
  EXPECT_EQ(host_slist_from_id(list->id, &zeroed), list);
}

TEST_F(HostListsTest, PredefinedNamesAndTheContextNameCache) {
  slist_ctx* ctx = lists->new_context("RSKG");
  for (int32_t number : {3, 121}) {
    EXPECT_EQ(ctx->name_cache[number], nullptr);
    // The first request stores the pointer in the context's cache, and the same pointer is the
    // answer, so the cache entry and the returned text are one.
    const char* text = host_slist_name_text(ctx, number);
    ASSERT_NE(text, nullptr) << number;
    EXPECT_GT(std::strlen(text), 0u);
    EXPECT_EQ(ctx->name_cache[number], text);
  }
  EXPECT_STRNE(host_slist_name_text(ctx, 3), host_slist_name_text(ctx, 121));
  // An entry the application set already stays; the answer is the host's name.
  slist_ctx* set = lists->new_context("ACTEDIT");
  const char own_name[] = "MINE";
  // The entry is set before the first request for this number, so the service finds it occupied.
  // It must neither overwrite it nor use it for its answer.
  set->name_cache[121] = own_name;
  EXPECT_STREQ(host_slist_name_text(set, 121), ctx->name_cache[121]);
  EXPECT_EQ(set->name_cache[121], own_name);
  EXPECT_EQ(host_slist_name_text(ctx, 5), nullptr);
  EXPECT_EQ(host_slist_name_text(ctx, -1), nullptr);
  // A caller's own cache is left for the caller to fill.
  const char* own_cache[slist_name_cache_size] = {};
  slist_ctx caller{};
  caller.name_cache = own_cache;
  EXPECT_NE(host_slist_name_text(&caller, 3), nullptr);
  EXPECT_EQ(own_cache[3], nullptr);
}

// --- Copies ---------------------------------------------------------------------------

TEST_F(HostListsTest, DeepCopyIsIndependentOfTheSource) {
  SLIST* source = make(76);
  SLIST* sub = make();
  host_slist_insert_char(sub, "inner", 5, -1, "TEXT", 4);
  host_slist_insert_num(source, 1.5, -1, "NUM", 3);
  // SUB and ALIAS hold the same list and SELF holds the source itself. A copy that followed every
  // reference afresh would split the shared list in two and never come to an end on the last one.
  host_slist_insert_list(source, sub->id, -1, "SUB", 3);
  host_slist_insert_list(source, sub->id, -1, "ALIAS", 5);
  host_slist_insert_list(source, source->id, -1, "SELF", 4);
  lists->insert(source, -1, "HELD", 4, '#', SlistValue{.num = 8.0});

  // The 1 asks for sublists to be copied as well. With no target given, a new list is made and its
  // id returned, and 0 would mean failure.
  const int32_t copy_id = host_slist_copy(source, 1, nullptr, nullptr);
  ASSERT_NE(copy_id, 0);
  ASSERT_NE(copy_id, source->id);
  SLIST* copy = host_slist_from_id(copy_id, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->size_hint, 76);
  EXPECT_EQ(names_of(copy), names_of(source));

  int32_t sub_copy = 0, alias_copy = 0, self_copy = 0;
  host_slist_get_list(copy, "SUB", 3, 1, 1, &sub_copy, 0);
  host_slist_get_list(copy, "ALIAS", 5, 1, 1, &alias_copy, 0);
  host_slist_get_list(copy, "SELF", 4, 1, 1, &self_copy, 0);
  EXPECT_NE(sub_copy, sub->id);
  EXPECT_EQ(alias_copy, sub_copy);  // one sublist reached twice stays one list
  EXPECT_EQ(self_copy, copy_id);    // and a list holding itself still does
  double held = 0;
  EXPECT_EQ(host_slist_get_num(copy, "HELD", 4, 1, 1, &held, 0), 0);
  EXPECT_EQ(held, 8.0);
  // The kind is checked besides the value, because a '#' that was copied as a plain 'N' would read
  // as the same 8.0.
  EXPECT_EQ(host_slist_item_at(copy, -1)->kind, '#');

  // Emptying the source and its sublists leaves the copy whole.
  const int32_t sub_id = sub->id;
  // These flags empty the source and delete its sublists but keep the source list itself. The
  // copy's sublist has to be intact afterwards, which proves that no text is shared between the
  // two.
  ASSERT_EQ(host_slist_delete(source, 0x89, nullptr), 0);
  EXPECT_EQ(source->count, 0);
  EXPECT_EQ(host_slist_from_id(sub_id, nullptr), nullptr);
  SLIST* inner = host_slist_from_id(sub_copy, nullptr);
  ASSERT_NE(inner, nullptr);
  const char* text = nullptr;
  int16_t length = 0;
  ASSERT_EQ(host_slist_get_char(inner, "TEXT", 4, 1, 1, &text, &length, nullptr, 0), 0);
  EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), "inner");
  EXPECT_TRUE(lists->index_consistent(copy));
}

TEST_F(HostListsTest, CopyIntoATargetAppendsAndShallowCopySharesSublists) {
  SLIST* source = abc();
  SLIST* sub = make();
  host_slist_insert_list(source, sub->id, -1, "SUB", 3);
  SLIST* target = make();
  host_slist_insert_num(target, 0, -1, "T", 1);

  // With 0 the sublist item is copied but still names the same list. The target's own item stays
  // in front and the target's id is the result.
  EXPECT_EQ(host_slist_copy(source, 0, target, nullptr), target->id);
  EXPECT_EQ(names_of(target), (std::vector<std::string>{"T", "A", "B", "C", "SUB"}));
  int32_t id = 0;
  host_slist_get_list(target, "SUB", 3, 1, 1, &id, 0);
  EXPECT_EQ(id, sub->id);

  // A list copied into itself doubles once.
  EXPECT_EQ(host_slist_copy(source, 1, source, nullptr), source->id);
  EXPECT_EQ(source->count, 8);
  EXPECT_TRUE(lists->index_consistent(source));

  slist_ctx foreign{};
  foreign.space = &foreign;
  int local = 0;
  EXPECT_EQ(host_slist_copy(nullptr, 1, nullptr, nullptr), 0);
  EXPECT_EQ(host_slist_copy(&local, 1, nullptr, nullptr), 0);
  EXPECT_EQ(host_slist_copy(source, 1, &local, nullptr), 0);
  EXPECT_EQ(host_slist_copy(source, 1, nullptr, &foreign), 0);
}

// --- Deletion -----------------------------------------------------------------------

TEST_F(HostListsTest, DeleteFlagForms) {
  struct Case {
    int32_t flags;
    bool list_stays, sublists_stay;
  } cases[] = {
      {0x89, true, false}, {0x80, true, true}, {0x81, true, false},
      {0x01, false, false}, {0x00, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    SLIST* list = abc();
    SLIST* sub = make();
    SLIST* nested = make();
    host_slist_insert_list(sub, nested->id, -1, "NESTED", 6);
    host_slist_insert_list(list, sub->id, -1, "SUB", 3);
    // The same sublist is held twice, so a deletion that took it once for each item would meet a
    // list already gone. The nested one shows that a sublist's own sublists share its fate.
    host_slist_insert_list(list, sub->id, -1, "AGAIN", 5);
    // The ids are saved first, because the records may no longer be read once their lists are
    // deleted.
    const int32_t list_id = list->id, sub_id = sub->id, nested_id = nested->id;
    ASSERT_EQ(host_slist_delete(list, c.flags, nullptr), 0);
    EXPECT_EQ(host_slist_from_id(list_id, nullptr) != nullptr, c.list_stays);
    EXPECT_EQ(host_slist_from_id(sub_id, nullptr) != nullptr, c.sublists_stay);
    EXPECT_EQ(host_slist_from_id(nested_id, nullptr) != nullptr, c.sublists_stay);
    if (c.list_stays) {
      EXPECT_EQ(list->count, 0);
      EXPECT_EQ(list->first, nullptr);
      EXPECT_EQ(list->current, nullptr);
      EXPECT_EQ(host_slist_insert_num(list, 1, -1, "AFTER", 5), 0);  // still usable
    }
  }
  int local = 0;
  EXPECT_EQ(host_slist_delete(&local, 0x80, nullptr), slist_bad_list);
}

TEST_F(HostListsTest, DeleteByIdCopesWithSublistsReachedTwiceAndCycles) {
  SLIST* root = make();
  SLIST* coords = make();
  SLIST* hlist = make();
  host_slist_insert_list(root, coords->id, -1, "COORDS", 6);
  host_slist_insert_list(root, hlist->id, -1, "HLIST", 5);
  host_slist_insert_list(root, coords->id, -1, "DATA", 4);
  host_slist_insert_list(hlist, coords->id, -1, "DATA", 4);
  // This closes a cycle from coords back to root, while coords is itself reached from three items.
  // Each of the three lists must be deleted once, which the count of before - 3 confirms.
  host_slist_insert_list(coords, root->id, -1, "UP", 2);
  const std::size_t before = lists->list_count();
  const int32_t root_id = root->id;

  EXPECT_EQ(host_slist_delete_id(root_id, 1, nullptr), 0);
  EXPECT_EQ(lists->list_count(), before - 3);
  EXPECT_EQ(host_slist_delete_id(root_id, 1, nullptr), slist_unknown_id);

  // Flag 0: the list alone.
  SLIST* args = make(71);
  SLIST* keep = make();
  host_slist_insert_list(args, keep->id, -1, "KEEP", 4);
  const int32_t keep_id = keep->id;
  // With 0 only the list named goes, and keep, which its item names, has to survive for the
  // release that follows.
  EXPECT_EQ(host_slist_delete_id(args->id, 0, nullptr), 0);
  EXPECT_NE(host_slist_from_id(keep_id, nullptr), nullptr);

  // Release: the list goes, with its items.
  SLIST* work = make();
  host_slist_insert_list(work, keep_id, -1, "LIST", 4);
  const int32_t work_id = work->id;
  EXPECT_EQ(host_slist_release(work), 0);
  EXPECT_EQ(host_slist_from_id(work_id, nullptr), nullptr);
  EXPECT_NE(host_slist_from_id(keep_id, nullptr), nullptr);
}

TEST_F(HostListsTest, DeleteItemAtAPosition) {
  struct Case {
    int32_t position;
    int32_t status;
    std::vector<std::string> left;
  } cases[] = {
      {1, 0, {"B", "C"}}, {2, 0, {"A", "C"}}, {3, 0, {"A", "B"}}, {-1, 0, {"A", "B"}},
      {0, slist_not_found, {"A", "B", "C"}}, {4, slist_not_found, {"A", "B", "C"}},
  };
  // Every case begins with a new list of A, B and C. Position -1 removes the last, while 0 and 4
  // are refused and leave all three.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    SLIST* list = abc();
    EXPECT_EQ(host_slist_delete_item(list, c.position), c.status);
    EXPECT_EQ(names_of(list), c.left);
    EXPECT_EQ(names_by_position(list), c.left);
    EXPECT_TRUE(lists->index_consistent(list));
  }

  // The work-list pattern: the last item named LIST goes, the list it names stays.
  SLIST* work = make();
  SLIST* target = make();
  host_slist_insert_list(work, target->id, -1, "LIST", 4);
  host_slist_insert_list(work, target->id, -1, "LIST", 4);
  // Occurrence -1 from start -1 is the last item of that name, here position 2, and deleting it
  // must leave the target list that both items name.
  const int32_t last = host_slist_find(work, "LIST", 4, -1, -1);
  EXPECT_EQ(last, 2);
  EXPECT_EQ(host_slist_delete_item(work, last), 0);
  EXPECT_EQ(work->count, 1);
  EXPECT_EQ(host_slist_from_id(target->id, nullptr), target);
  EXPECT_EQ(host_slist_delete_item(nullptr, 1), slist_bad_list);
}

// A list long enough to be looked up through its name index loses items at
// either end, next to either end and in the middle, with insertions between:
// every look-up answers what a scan of the remaining names answers.
TEST_F(HostListsTest, RemovalsAnywhereInANameIndexedListKeepItsLookUps) {
  const char* const names[] = {"A", "B", "A", "C", "A", "B", "D"};
  struct Step {
    char op;  // 'r' remove, 'i' insert
    int32_t position;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"the first, again and again", {{'r', 1}, {'r', 1}, {'r', 1}, {'r', 1}, {'r', 1}}},
      {"the last, again and again", {{'r', -1}, {'r', -1}, {'r', -1}, {'r', -1}}},
      {"both ends in turn", {{'r', 1}, {'r', -1}, {'r', 1}, {'r', -1}, {'r', 1}}},
      {"next to either end", {{'r', 2}, {'r', 3}, {'r', 0}, {'r', -2}, {'r', 2}}},
      {"the middle", {{'r', 0}, {'r', 0}, {'r', 0}}},
      {"the first, then insertions",
       {{'r', 1}, {'r', 1}, {'i', 1}, {'i', 4}, {'r', 1}, {'i', -1}, {'r', 2}, {'i', 1}}},
      {"down to one item and up again",
       {{'r', 1}, {'r', 1}, {'r', 1}, {'r', 1}, {'r', 1},  {'r', 1}, {'r', 1}, {'r', 1},
        {'r', 1}, {'r', 1}, {'r', 1}, {'r', 1}, {'r', 1},  {'r', 1}, {'r', 1}, {'r', 1},
        {'r', 1}, {'r', 1}, {'r', 1}, {'r', 1}, {'r', -1}, {'i', 1}, {'i', 1}, {'i', -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SLIST* list = make();
    std::vector<std::string> model;
    // The seven names repeat, so the 22 items hold A at 1, 3, 5, 8 and so on, and the first D is
    // at position 7. That gives the index both repeated names and rare ones.
    for (int i = 0; i < 22; ++i) {
      model.push_back(names[i % 7]);
      ASSERT_EQ(host_slist_insert_num(list, i, -1, names[i % 7], 1), 0);
    }
    // This look-up comes before the steps so that the name index exists when items are removed.
    // The next line makes sure of it, since otherwise the steps would only test scanning.
    ASSERT_EQ(host_slist_find(list, "D", 1, 1, 1), 7);
    ASSERT_TRUE(lists->name_indexed(list));
    int inserted = 0;
    for (const Step& step : c.steps) {
      const auto count = static_cast<int32_t>(model.size());
      // 0 stands for the middle, -2 for the one before the last.
      const int32_t position = step.position == 0    ? (count + 1) / 2
                               : step.position == -2 ? count - 1
                                                     : step.position;
      if (step.op == 'r') {
        ASSERT_EQ(host_slist_delete_item(list, position), 0);
        // The count was taken before the removal, so count - 1 is the vector index of the item
        // that position -1 just removed.
        model.erase(model.begin() + (position == -1 ? count - 1 : position - 1));
      } else {
        const std::string name = names[inserted++ % 7];
        ASSERT_EQ(host_slist_insert_num(list, -1, position, name.c_str(), 1), 0);
        model.insert(position == -1 ? model.end() : model.begin() + (position - 1), name);
      }
      ASSERT_TRUE(lists->index_consistent(list));
      ASSERT_EQ(names_of(list), model);
      const auto n = static_cast<int32_t>(model.size());
      for (const char* name : {"A", "B", "C", "D"}) {
        // With a single item left n / 2 is 0, a start before the first item. A forward search then
        // begins at 1 and a backward one at the end.
        for (int32_t start : {-1, 1, 2, n / 2, n}) {
          for (int32_t occurrence : {1, 2, 3, -1, -2, -3}) {
            // The same look-up over the model, by scanning.
            int32_t expected = 0;
            // This runs towards 0 from either side: a match takes 1 from a positive occurrence and
            // adds 1 to a negative one, and the item that brings it to 0 is the answer. If there
            // are too few matches, expected stays 0.
            int32_t left = occurrence;
            if (occurrence > 0) {
              for (int32_t p = std::max(start, 1); p <= n && expected == 0; ++p)
                if (model[static_cast<std::size_t>(p - 1)] == name && --left == 0) expected = p;
            } else {
              for (int32_t p = (start < 1 || start > n) ? n : start; p >= 1 && expected == 0; --p)
                if (model[static_cast<std::size_t>(p - 1)] == name && ++left == 0) expected = p;
            }
            ASSERT_EQ(host_slist_find(list, name, 1, occurrence, start), expected)
                << name << " occurrence " << occurrence << " from " << start << " in " << n;
          }
        }
      }
    }
  }
}

// Deleting a chain of nested lists or a wide list takes every list it reaches,
// once, however deep, and nothing else.
TEST_F(HostListsTest, DeletingADeepChainOrAWideListTakesWhatItReachesAndNothingElse) {
  // A deletion that called itself for each level would need 100000 nested calls here and could
  // exhaust the stack, so this depth requires one that keeps its own record of what is left to do.
  constexpr int32_t depth = 100000;
  struct Case {
    int32_t flags;
    bool root_stays, reached_stay;
  } cases[] = {{0x01, false, false}, {0x81, true, false}, {0x00, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const std::size_t before = lists->list_count();
    // A list no one reaches, holding one of the chain's lists.
    SLIST* aside = make();
    // root -> chain[0] -> ... -> chain[depth - 1] -> root again.
    SLIST* root = make();
    std::vector<int32_t> chain;
    SLIST* outer = root;
    for (int32_t i = 0; i < depth; ++i) {
      SLIST* sub = make();
      ASSERT_EQ(host_slist_insert_num(sub, i, -1, "LEVEL", 5), 0);
      ASSERT_EQ(host_slist_insert_list(outer, sub->id, -1, "DOWN", 4), 0);
      chain.push_back(sub->id);
      outer = sub;
    }
    // The last list names the root again, which turns the chain into a cycle and makes the
    // deletion responsible for not visiting any list twice.
    ASSERT_EQ(host_slist_insert_list(outer, root->id, -1, "UP", 2), 0);
    // Being held by an item elsewhere does not protect a list: the middle of the chain is deleted
    // all the same, and the item here keeps its id although that id may no longer name a list.
    ASSERT_EQ(host_slist_insert_list(aside, chain[depth / 2], -1, "HELD", 4), 0);
    const int32_t root_id = root->id;

    ASSERT_EQ(host_slist_delete(root, c.flags, nullptr), 0);
    EXPECT_EQ(host_slist_from_id(root_id, nullptr) != nullptr, c.root_stays);
    if (c.root_stays) {
      EXPECT_EQ(root->count, 0);
      EXPECT_EQ(root->first, nullptr);
    }
    for (int32_t id : {chain.front(), chain[depth / 2], chain.back()}) {
      EXPECT_EQ(host_slist_from_id(id, nullptr) != nullptr, c.reached_stay) << id;
    }
    // Of the lists made in this case, aside always remains, the root remains only with 0x81, and
    // the whole chain of 100000 remains only with 0x00.
    EXPECT_EQ(lists->list_count(),
              before + 1 + (c.root_stays ? 1 : 0) + (c.reached_stay ? depth : 0));
    EXPECT_EQ(aside->count, 1);
    int32_t held = 0;
    EXPECT_EQ(host_slist_get_list_at(aside, 1, &held), 0);
    EXPECT_EQ(held, chain[depth / 2]);
    if (c.reached_stay) {
      // The chain on its own now ends where the root was.
      ASSERT_EQ(host_slist_delete_id(chain.front(), 0x01, nullptr), 0);
    }
    if (c.root_stays) {
      ASSERT_EQ(host_slist_release(root), 0);
    }
    ASSERT_EQ(host_slist_release(aside), 0);
    EXPECT_EQ(lists->list_count(), before);
  }

  // A wide list, looked up by name: numbers, sublists of its own and one
  // sublist held many times over.
  constexpr int32_t width = 100000;
  for (const int32_t flags : {0x01, 0x81}) {
    SCOPED_TRACE(flags);
    const std::size_t before = lists->list_count();
    SLIST* wide = make();
    SLIST* shared = make();
    ASSERT_EQ(host_slist_insert_num(shared, 1, -1, "X", 1), 0);
    int32_t own = 0;
    for (int32_t i = 0; i < width; ++i) {
      // The numbering repeats every 1000 items, so each name occurs 100 times. The last item,
      // number 99999, is ITEM999 at position 100000.
      const std::string name = "ITEM" + std::to_string(i % 1000);
      if (i % 3 == 0) {
        ASSERT_EQ(host_slist_insert_num(wide, i, -1, name.c_str(), -1), 0);
      } else if (i % 3 == 1) {
        // This one list is held by 33333 items, and the deletion may take it only once. Another
        // 33333 items hold a list of their own, and the rest are numbers.
        ASSERT_EQ(host_slist_insert_list(wide, shared->id, -1, name.c_str(), -1), 0);
      } else {
        SLIST* sub = make();
        ++own;
        ASSERT_EQ(host_slist_insert_list(wide, sub->id, -1, name.c_str(), -1), 0);
      }
    }
    ASSERT_EQ(host_slist_find(wide, "ITEM999", -1, -1, -1), width);  // item 99999
    ASSERT_TRUE(lists->name_indexed(wide));
    ASSERT_EQ(lists->list_count(), before + 2 + static_cast<std::size_t>(own));
    const int32_t wide_id = wide->id;
    ASSERT_EQ(host_slist_delete(wide, flags, nullptr), 0);
    EXPECT_EQ(host_slist_from_id(wide_id, nullptr) != nullptr, flags == 0x81);
    EXPECT_EQ(lists->list_count(), before + (flags == 0x81 ? 1 : 0));
    if (flags == 0x81) {
      EXPECT_EQ(wide->count, 0);
      // Emptying the list has to empty its name index as well, or the old names would be found in
      // a list without items. The insertion that follows checks that the index works again from
      // the start.
      EXPECT_EQ(host_slist_find(wide, "ITEM1", -1, 1, 1), 0);
      ASSERT_EQ(host_slist_insert_num(wide, 1, -1, "AFTER", 5), 0);
      EXPECT_EQ(host_slist_find(wide, "after", -1, 1, 1), 1);
      ASSERT_EQ(host_slist_release(wide), 0);
    }
  }
}

// The reader's work list: one LIST item per open level, looked up by name for
// the innermost, then taken from the front one by one when a read fails. The
// lists the items name stay.
TEST_F(HostListsTest, WorkListTakenFromTheFrontKeepsFindingItsLastItem) {
  constexpr int32_t depth = 100000;
  SLIST* work = make();
  std::vector<int32_t> open;
  for (int32_t i = 0; i < depth; ++i) {
    SLIST* level = make();
    open.push_back(level->id);
    ASSERT_EQ(host_slist_insert_list(work, level->id, -1, "LIST", 4), 0);
    int32_t innermost = 0;
    // Occurrence -1 asks for the last match and start 0 is outside the list, so the search runs
    // back from the end. Each new level must be found at once, among items that all have the same
    // name.
    ASSERT_EQ(host_slist_get_list(work, "LIST", 4, -1, 0, &innermost, 0), 0);
    ASSERT_EQ(innermost, level->id);
  }
  const std::size_t lists_before = lists->list_count();
  for (int32_t left = depth; left > 0; --left) {
    int32_t first = 0, last = 0;
    ASSERT_EQ(host_slist_get_list(work, "LIST", 4, 1, 1, &first, 0), 0);
    ASSERT_EQ(host_slist_get_list(work, "LIST", 4, -1, 0, &last, 0), 0);
    // The front item is the oldest level still open. With left at 100000 that is open[0], and each
    // removal moves it on by one.
    ASSERT_EQ(first, open[static_cast<std::size_t>(depth - left)]);
    ASSERT_EQ(last, open.back());
    // The last LIST item always sits at the end, so its position equals the number of items left.
    // After a removal at the front every position falls by one, and the look-up has to follow.
    ASSERT_EQ(host_slist_find(work, "LIST", 4, -1, 0), left);
    ASSERT_EQ(host_slist_delete_item(work, 1), 0);
  }
  EXPECT_EQ(work->count, 0);
  EXPECT_EQ(host_slist_find(work, "LIST", 4, 1, 1), 0);
  // Only the items were removed, so the number of lists is the same as before the loop.
  EXPECT_EQ(lists->list_count(), lists_before);
  EXPECT_TRUE(lists->index_consistent(work));
}

// The cursor belongs to the reader; the host only keeps it on a live item and
// its index in step.
TEST_F(HostListsTest, CursorStaysOnItsItemThroughInsertionsAndRemovals) {
  SLIST* list = make();
  for (const char* name : {"A", "B", "C", "D"}) host_slist_insert_num(list, 0, -1, name, 1);
  // The item C is at position 3, which is index 2 for the cursor.
  slist_item* c = host_slist_item_at(list, 3);
  list->current = c;
  list->current_index = 2;

  host_slist_insert_num(list, 0, 1, "X", 1);  // before: the index follows
  EXPECT_EQ(list->current, c);
  EXPECT_EQ(list->current_index, 3);
  host_slist_insert_num(list, 0, -1, "Y", 1);  // after: nothing changes
  EXPECT_EQ(list->current_index, 3);
  host_slist_delete_item(list, 2);  // A, before
  EXPECT_EQ(list->current_index, 2);
  // The list is now X, B, C, D, Y, so index 2 again leads to C at position 3. The pointer and the
  // index of the cursor agree.
  EXPECT_EQ(host_slist_item_at(list, list->current_index + 1), c);
  host_slist_delete_item(list, 3);  // C itself: back to the first item
  // The cursor must not be left on a removed item. It goes to the first item, X, with index 0.
  EXPECT_EQ(list->current, list->first);
  EXPECT_EQ(list->current_index, 0);
}

// --- Dump -------------------------------------------------------------------------------

TEST_F(HostListsTest, DumpWritesTheCaptionAndOneItemPerLine) {
  SLIST* list = make();
  SLIST* sub = make();
  SLIST* empty = make();
  host_slist_insert_num(list, 2.5, -1, "RATE", 4);
  host_slist_insert_int(list, 7, -1, "COUNT", 5);
  host_slist_insert_char(list, "a<b", 3, -1, "NAME", 4);
  host_slist_insert_char(list, nullptr, 0, -1, nullptr, 0);
  host_slist_insert_short(sub, 3, -1, "S", 1);
  // The sublist refers back to its parent, so the dump has to recognise a list it is already
  // writing and put out a line marked as repeated instead of going round without end.
  host_slist_insert_list(sub, list->id, -1, "UP", 2);
  host_slist_insert_list(list, sub->id, -1, "SUB", 3);
  host_slist_insert_list(list, empty->id, -1, "", 0);
  // The host's missing value is a number of kind 'N' and is written as a dot, not as digits.
  lists->insert(list, -1, "MISS", 4, 'N', SlistValue{.num = host.missing_value()});
  // An item cannot be given an id that names no list, so the list is made, attached and only then
  // deleted. This leaves an item whose list is gone, and the dump marks it as unknown.
  const int32_t gone = make()->id;
  host_slist_insert_list(list, gone, -1, "GONE", 4);
  host_slist_delete_id(gone, 1, nullptr);

  const std::string L = std::to_string(list->id), U = std::to_string(sub->id),
                    E = std::to_string(empty->id), G = std::to_string(gone);
  const std::vector<std::string> expected = {
      "The invalid list: <L id=\"" + L + "\" items=\"8\">",
      "  <N n=\"RATE\">2.5</N>",
      "  <N k=\"I\" n=\"COUNT\">7</N>",
      "  <S n=\"NAME\">a&lt;b</S>",
      "  <S nil=\"1\"/>",
      "  <L n=\"SUB\" id=\"" + U + "\" items=\"2\">",
      "    <N k=\"S\" n=\"S\">3</N>",
      "    <L n=\"UP\" id=\"" + L + "\" repeated=\"1\"/>",
      "  </L>",
      "  <L n=\"\" id=\"" + E + "\" items=\"0\"/>",
      "  <N n=\"MISS\">.</N>",
      "  <L n=\"GONE\" id=\"" + G + "\" unknown=\"1\"/>",
      "</L>",
  };
  // Both modes must give the same lines, and the log is cleared before each so that only the
  // current dump is compared.
  for (int32_t mode : {2, 3}) {
    SCOPED_TRACE(mode);
    host.log().clear();
    EXPECT_EQ(host_slist_dump(list, "The invalid list: ", 18, mode), 0);
    EXPECT_EQ(host.log().lines(), expected);
  }

  host.log().clear();
  // The caption's length is measured when it is -1, and it is joined to the first line without a
  // separator. An empty list closes in the same line.
  EXPECT_EQ(host_slist_dump(empty, "VARLIST", -1, 3), 0);
  EXPECT_EQ(host.log().lines(), (std::vector<std::string>{"VARLIST<L id=\"" + E + "\" items=\"0\"/>"}));
  host.log().clear();
  // The failure is returned and the caption still goes to the log, so the reader of the log can
  // see where a bad list turned up.
  EXPECT_EQ(host_slist_dump(nullptr, "The invalid sublist: ", 21, 2), slist_bad_list);
  EXPECT_EQ(host.log().lines(), (std::vector<std::string>{"The invalid sublist: <L unknown=\"1\"/>"}));
}

// --- Stored lists -----------------------------------------------------------------------

// A list with every kind, a nested sublist and texts that need their lengths.
SLIST* sample_list(HostLists& lists, SLIST* (*create)()) {
  SLIST* list = create();
  SLIST* sub = create();
  // The text has a NUL inside, so a stored form that relied on terminators would lose the "w"
  // after it.
  host_slist_insert_char(sub, "v\0w", 3, -1, "NUL", 3);
  for (const KindCase& c : kind_cases) {
    SlistValue v;
    v.num = c.num;
    // Both list kinds, 'L' and 'O', refer to the same sublist, so the stored form has to deal with
    // one list that is reached twice.
    v.whole = list_kind(c.kind) ? sub->id : c.whole;
    v.text = c.text;
    v.text_length = c.text != nullptr ? static_cast<int32_t>(std::strlen(c.text)) : 0;
    lists.insert(list, -1, c.name, static_cast<int32_t>(std::strlen(c.name)), c.kind, v);
  }
  // The last item has neither name nor text, which must be told apart from an empty name and an
  // empty text.
  host_slist_insert_char(list, nullptr, 0, -1, nullptr, 0);
  return list;
}

SLIST* create_default() {
  SLIST* list = nullptr;
  host_slist_create(&list, nullptr, 84);
  return list;
}

// Every byte string that is cut short or changed reads as a failure or as a
// list, never beyond its end.
TEST_F(HostListsTest, StoredFormSurvivesDamagedBytes) {
  SLIST* original = sample_list(*lists, &create_default);
  const std::string stored = lists->encode(original);
  SLIST* target = make();
  // Every shorter beginning, including the empty one, must be refused, and afterwards the target
  // must still be empty: a failed read adds none of the items it had already understood.
  for (std::size_t cut = 0; cut < stored.size(); ++cut)
    EXPECT_NE(lists->decode(stored.substr(0, cut), target), 0) << cut;
  EXPECT_EQ(target->count, 0);
  std::mt19937 random(3);
  for (int i = 0; i < 2000; ++i) {
    std::string bytes = stored;
    // One byte after the first four is replaced by a random one. The first four stay as they are,
    // so the damage falls in the rest of the stored form.
    bytes[4 + random() % (bytes.size() - 4)] = static_cast<char>(random());
    // The result is ignored on purpose, since a changed byte may still give a readable list. What
    // counts is that the read ends properly and that the target is consistent after all 2000
    // attempts.
    lists->decode(bytes, target);
  }
  EXPECT_TRUE(lists->index_consistent(target));
}

// --- Robustness ----------------------------------------------------------------------------

TEST_F(HostListsTest, UnknownListsAndItemsAreRefusedEverywhere) {
  // This is ordinary memory that never was a list. The services have to recognise it by its
  // address, because its contents cannot be taken for a list record.
  int local[16] = {};
  void* strangers[] = {nullptr, local};
  for (void* list : strangers) {
    const char* text = nullptr;
    int16_t length = 0;
    double d = 0;
    int32_t i = 0;
    slist_text at{};
    EXPECT_NE(host_slist_insert_num(list, 1, -1, "A", 1), 0);
    EXPECT_NE(host_slist_insert_char(list, "a", 1, -1, "A", 1), 0);
    EXPECT_NE(host_slist_get_char(list, "A", 1, 1, 1, &text, &length, nullptr, 0), 0);
    EXPECT_NE(host_slist_get_num_at(list, 1, &d), 0);
    EXPECT_NE(host_slist_get_int_at(list, 1, &i), 0);
    EXPECT_NE(host_slist_get_char_at(list, 1, &at), 0);
    EXPECT_NE(host_slist_set_int(list, 1, "A", 1, 1, 1), 0);
    EXPECT_NE(host_slist_set_num_at(list, 1, 1.0, 1), 0);
    EXPECT_NE(host_slist_delete(list, 0x89, nullptr), 0);
    EXPECT_NE(host_slist_release(list), 0);
    // The services that return a pointer, a position or an id have no status to give, so their
    // refusal is null or 0.
    EXPECT_EQ(host_slist_item_at(list, 1), nullptr);
    EXPECT_EQ(host_slist_find(list, "A", 1, 1, 1), 0);
    EXPECT_EQ(host_slist_find_char(list, "a", 1, 1, 0, 1, 1), 0);
    EXPECT_EQ(host_slist_copy(list, 1, nullptr, nullptr), 0);
  }
  SLIST* list = make();
  // The refusal must come before the item is made, so the list stays empty.
  EXPECT_EQ(host_slist_insert_list(list, list->id + 1000, -1, "SUB", 3), slist_unknown_id);
  EXPECT_EQ(list->count, 0);
}

// --- Compact items and the name index -----------------------------------------

// Positions of the occurrence-th item whose name matches `wanted` case-blind
// with trailing blanks ignored, counted as the service documents it: the
// model every look-up below is checked against.
int32_t scan_model(const std::vector<std::string>& names, const std::string& wanted,
                   int32_t occurrence, int32_t start) {
  // Blanks are cut only at the end, so a leading blank still makes a different name. The cast to
  // unsigned char is needed because toupper is undefined for negative values other than EOF.
  auto fold = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  const std::string key = fold(wanted);
  const auto n = static_cast<int32_t>(names.size());
  // Occurrence 0 is treated as 1. For the names A, B, A and the wanted "a " with occurrence 2 from
  // 1, position 1 brings the count to 1 and position 3 brings it to 0, so the answer is 3.
  int32_t left = occurrence == 0 ? 1 : occurrence;
  if (left > 0) {
    for (int32_t p = std::max(start, 1); p <= n; ++p)
      if (fold(names[static_cast<std::size_t>(p - 1)]) == key && --left == 0) return p;
  } else {
    // A backward search with a start outside the list begins at the last item, while a forward one
    // above only raises a start below 1 and finds nothing from behind the end.
    for (int32_t p = (start < 1 || start > n) ? n : start; p >= 1; --p)
      if (fold(names[static_cast<std::size_t>(p - 1)]) == key && ++left == 0) return p;
  }
  return 0;
}

// Names of every length around the longest one an item holds in place (19
// bytes), in a list short enough to be scanned and in one long enough to be
// indexed: each keeps its exact text and is found case-blind.
TEST_F(HostListsTest, NamesAroundTheInlineLimitKeepTheirTextAndAreFound) {
  // The lengths 19 and 20 lie on both sides of the limit, and 300 is far beyond it. The name of 19
  // letters and two blanks is 21 bytes as stored but 19 once folded, so storage and comparison see
  // it on different sides.
  const std::string at_limit(19, 'q'), over(20, 'q'), far_over(300, 'q');
  struct Case {
    std::string stored, wanted;
  } cases[] = {
      {at_limit, "Q" + std::string(18, 'q')},
      {over, std::string(20, 'Q')},
      {std::string(19, 'r') + "  ", std::string(19, 'R')},  // 21 bytes, 19 without blanks
      {std::string(18, 'q') + "x", std::string(18, 'q') + "X   "},
      {far_over, far_over + " "},
      {"", ""},
  };
  // Without filler the list has six items and is scanned, and with 40 it has 46 and is indexed.
  // The same names are checked both ways.
  for (const int32_t filler : {0, 40}) {
    SCOPED_TRACE(filler);
    SLIST* list = make();
    std::vector<std::string> model;
    for (int32_t i = 0; i < filler; ++i) {
      model.push_back("F" + std::to_string(i));
      ASSERT_EQ(host_slist_insert_num(list, -1, -1, model.back().c_str(), -1), 0);
    }
    for (std::size_t k = 0; k < std::size(cases); ++k) {
      model.push_back(cases[k].stored);
      // Each tested item holds its own number k, while the fillers hold -1, so the value read by
      // name tells which item was found.
      ASSERT_EQ(host_slist_insert_num(list, static_cast<double>(k), -1, cases[k].stored.data(),
                                      static_cast<int32_t>(cases[k].stored.size())),
                0);
    }
    for (std::size_t k = 0; k < std::size(cases); ++k) {
      const Case& c = cases[k];
      SCOPED_TRACE(std::to_string(c.stored.size()) + " bytes stored");
      const auto position = static_cast<int32_t>(filler + static_cast<int32_t>(k) + 1);
      const char* name = nullptr;
      int16_t length = -1;
      ASSERT_EQ(host_slist_name_at(list, position, &name, &length), 0);
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(std::string(name, static_cast<std::size_t>(length)), c.stored);
      EXPECT_EQ(name[length], '\0');
      const slist_item* item = host_slist_item_at(list, position);
      // The service returns the name where the item keeps it, so the pointers are equal and no
      // copy is made.
      EXPECT_EQ(item->name->text, name);
      EXPECT_EQ(item->name->length, length);
      const int32_t expected = scan_model(model, c.wanted, 1, 1);
      EXPECT_EQ(host_slist_find(list, c.wanted.data(), static_cast<int32_t>(c.wanted.size()), 1, 1),
                expected);
      double v = -1;
      EXPECT_EQ(host_slist_get_num(list, c.wanted.data(), static_cast<int32_t>(c.wanted.size()), 1,
                                   1, &v, -1),
                0);
      // The expected position is turned back into k: with 40 fillers, position 41 is the first
      // tested name and holds 0.
      EXPECT_EQ(v, static_cast<double>(expected - filler - 1));
    }
    EXPECT_EQ(lists->name_indexed(list), filler > 0);
    EXPECT_TRUE(lists->index_consistent(list));
    // Taking the long-named ones out keeps the index true to the rest.
    ASSERT_EQ(host_slist_delete_item(list, filler + 2), 0);
    model.erase(model.begin() + filler + 1);
    EXPECT_EQ(host_slist_find(list, over.data(), 20, 1, 1), scan_model(model, over, 1, 1));
    EXPECT_EQ(host_slist_find(list, far_over.data(), 300, 1, 1), scan_model(model, far_over, 1, 1));
    EXPECT_TRUE(lists->index_consistent(list));
    ASSERT_EQ(host_slist_release(list), 0);
  }
}

// One name spelt four ways (case, trailing blanks) among others, in a
// scanned and an indexed list: every occurrence from every start, forwards
// and backwards, is the scan's answer.
TEST_F(HostListsTest, DuplicateNamesInAnyCaseAndPaddingCountFromAStartBothWays) {
  const char* const spellings[] = {"Ab", "AB", "ab  ", "aB ", "AbC", "x"};
  // One more item is inserted below, so the lists end up with 7 and 41 items, on either side of
  // the 8 from which the name index is used.
  for (const int32_t length : {6, 40}) {
    SCOPED_TRACE(length);
    SLIST* list = make();
    std::vector<std::string> model;
    for (int32_t i = 0; i < length; ++i) {
      // The formula spreads the spellings in an irregular order, beginning with 0, 5, 4, 4, 3 and
      // 2, so equal names come both side by side and apart.
      model.push_back(spellings[(i * 5 + i / 3) % 6]);
      ASSERT_EQ(host_slist_insert_num(list, i, -1, model.back().c_str(), -1), 0);
    }
    // A name in the middle too, so that the index sees an insertion there.
    model.insert(model.begin() + length / 2, "AB    ");
    // The vector index length / 2 is position length / 2 + 1 in the list, so both get the name in
    // the same place.
    ASSERT_EQ(host_slist_insert_num(list, -1, length / 2 + 1, "AB    ", -1), 0);
    const auto n = static_cast<int32_t>(model.size());
    for (const char* wanted : {"ab", "AB  ", "abc", "X", "a"}) {
      // The starts run from before the first item to behind the last, and the occurrences include
      // 0 and 100 in both directions, which is more than any name here has.
      for (int32_t start = -1; start <= n + 1; ++start) {
        for (int32_t occurrence : {1, 2, 5, 0, -1, -2, -5, 100, -100}) {
          ASSERT_EQ(host_slist_find(list, wanted, -1, occurrence, start),
                    scan_model(model, wanted, occurrence, start))
              << wanted << " occurrence " << occurrence << " from " << start;
        }
      }
    }
    EXPECT_EQ(lists->name_indexed(list), n >= 8);
    EXPECT_TRUE(lists->index_consistent(list));
    ASSERT_EQ(host_slist_release(list), 0);
  }
}

// The services that take an item pointer (146, 149, 165) accept a live item
// of any list of their host and refuse everything else.
TEST_F(HostListsTest, ItemPointersAreCheckedWithoutAMapPerItem) {
  SLIST* list = make();
  SLIST* other = make();
  for (int32_t i = 0; i < 20; ++i) {
    const std::string name = "N" + std::to_string(i);
    ASSERT_EQ(host_slist_insert_char(list, "text", 4, -1, name.c_str(), -1), 0);
    ASSERT_EQ(host_slist_insert_num(other, i, -1, name.c_str(), -1), 0);
  }
  // Three pointers are taken for the cases below: a character item, a number item in another list,
  // and an item whose slot is freed right after.
  slist_item* live = host_slist_item_at(list, 5);
  slist_item* of_other_list = host_slist_item_at(other, 7);
  slist_item* freed = host_slist_item_at(list, 9);
  ASSERT_EQ(host_slist_delete_item(list, 9), 0);
  auto heap = std::make_unique<slist_item>();
  slist_item local{};
  // An item of another host's lists.
  slist_item* foreign_host_item = nullptr;
  {
    AssembledHost second;
    HostLists& second_lists = second.part<HostLists>();
    // The second host's lists are used directly and not through the stubs, and the item is
    // examined while that host is still alive. Neither host may accept the other's items.
    SLIST* there = second_lists.create(nullptr, 84);
    SlistValue v;
    v.num = 1;
    ASSERT_EQ(second_lists.insert(there, -1, "A", 1, 'N', v), 0);
    foreign_host_item = second_lists.item_at(there, 1);
    EXPECT_TRUE(second_lists.owns_item(foreign_host_item));
    EXPECT_FALSE(lists->owns_item(foreign_host_item));
    EXPECT_FALSE(second_lists.owns_item(live));
  }
  // This makes a pointer at a byte offset from a real item. Being inside the host's storage is not
  // enough to be accepted: the pointer has to be the start of an item in use.
  auto inside = [](slist_item* item, std::size_t offset) {
    return reinterpret_cast<slist_item*>(reinterpret_cast<char*>(item) + offset);
  };
  struct Case {
    const char* what;
    slist_item* item;
    bool accepted;
  } cases[] = {
      {"a live item", live, true},
      {"a live item of another list", of_other_list, true},
      {"a freed item", freed, false},
      {"one byte into an item", inside(live, 1), false},
      {"the value of an item", inside(live, offsetof(slist_item, value)), false},
      {"half an item further", inside(live, 40), false},
      {"past the last slot handed out", inside(host_slist_item_at(list, -1), 4096), false},
      {"a record on the heap", heap.get(), false},
      {"a record on the stack", &local, false},
      {"null", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lists->owns_item(c.item), c.accepted);
    const char* text = nullptr;
    int16_t length = 0;
    const int32_t status = host_slist_item_char(c.item, &text, &length);
    if (!c.accepted) {
      EXPECT_EQ(status, slist_bad_list);
      EXPECT_EQ(host_slist_set_item_char(c.item, "x", 1), slist_bad_list);
      EXPECT_TRUE(std::isnan(host_slist_item_num(c.item, 0)));
    } else if (c.item == live) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(std::string(text, static_cast<std::size_t>(length)), "text");
    } else {
      EXPECT_EQ(status, slist_wrong_kind);
      // The seventh item of the other list was inserted with i equal to 6. Its address is
      // accepted, and only its kind keeps it from giving a text.
      EXPECT_EQ(host_slist_item_num(c.item, 0), 6.0);
    }
  }
  EXPECT_TRUE(lists->index_consistent(list));
}

// A freed slot is handed out again; the name index of the list it left must
// not answer for it under its old name.
TEST_F(HostListsTest, AReusedSlotIsNotFoundUnderItsOldName) {
  struct Case {
    const char* what;
    bool same_list;
  } cases[] = {{"reused in the same list", true}, {"reused in another list", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SLIST* list = make();
    SLIST* other = make();
    std::vector<std::string> model;
    for (int32_t i = 0; i < 30; ++i) {
      // The numbers 3, 13 and 23 become TWICE, so that name is at positions 4, 14 and 24, and
      // every other item has a name of its own. K12 is at position 13.
      model.push_back(i % 10 == 3 ? "TWICE" : "K" + std::to_string(i));
      ASSERT_EQ(host_slist_insert_num(list, i, -1, model.back().c_str(), -1), 0);
    }
    ASSERT_EQ(host_slist_find(list, "k12", -1, 1, 1), 13);
    // The index must exist before the first removal, since the test is about entries it might keep
    // for a slot that has been freed.
    ASSERT_TRUE(lists->name_indexed(list));
    for (const int32_t position : {13, 14}) {  // a name of its own, one of a repeated name
      const std::string old_name = model[static_cast<std::size_t>(position - 1)];
      slist_item* stale = host_slist_item_at(list, position);
      ASSERT_EQ(host_slist_delete_item(list, position), 0);
      model.erase(model.begin() + (position - 1));
      SLIST* into = c.same_list ? list : other;
      ASSERT_EQ(host_slist_insert_num(into, 99, 1, "NEWCOMER", 8), 0);
      if (c.same_list) model.insert(model.begin(), "NEWCOMER");
      // The test relies on the next insertion taking the slot freed last. If that ever changes,
      // the checks below would still pass without testing anything, so it is asserted here.
      ASSERT_EQ(host_slist_item_at(into, 1), stale) << "the slot was not reused";
      for (const std::string& name : {old_name, std::string("newcomer"), std::string("twice")})
        for (int32_t occurrence : {1, 2, -1})
          EXPECT_EQ(host_slist_find(list, name.c_str(), -1, occurrence, 1),
                    scan_model(model, name, occurrence, 1))
              << name << " occurrence " << occurrence;
      double v = 0;
      // No third occurrence can exist after the removal: a name of its own has none left, and the
      // name that was held three times has two.
      EXPECT_EQ(host_slist_get_num(list, old_name.c_str(), -1, 3, 1, &v, -1), slist_not_found);
      EXPECT_TRUE(lists->index_consistent(list));
    }
    ASSERT_EQ(host_slist_release(list), 0);
    ASSERT_EQ(host_slist_release(other), 0);
  }
}

// When the name index cannot be made or grown (the host's fault point
// "lists.name_index"), the list drops it and scans, with the same answers,
// and a later look-up makes it again.
TEST_F(HostListsTest, ANameIndexThatCannotBeKeptIsDroppedAndMadeAgain) {
  // The first case fails while the index is being built for 20 distinct names. The second has an
  // index of 12 distinct names, and the fault comes when the thirteenth needs more room.
  struct Case {
    const char* what;
    int32_t before_fault;  // distinct names in the list when the fault comes
    bool indexed_first;    // the index exists when the fault comes
  } cases[] = {
      {"making the index", 20, false},
      {"growing it for its thirteenth name", 12, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SLIST* list = make();
    std::vector<std::string> model;
    auto add = [&](const std::string& name) {
      model.push_back(name);
      ASSERT_EQ(
          host_slist_insert_num(list, static_cast<double>(model.size()), -1, name.c_str(), -1), 0);
    };
    for (int32_t i = 0; i < c.before_fault; ++i) add("S" + std::to_string(i));
    if (c.indexed_first) {
      ASSERT_EQ(host_slist_find(list, "S0", 2, 1, 1), 1);
      ASSERT_TRUE(lists->name_indexed(list));
    }
    // The repeated name adds no distinct name, so the count in the second case stays at 12 and the
    // next new name is the one that has to grow the table.
    add("S3");  // a repeated name: a group in the index
    // The fault is set immediately before the step it is meant for, because it strikes at the next
    // use of the index's memory.
    host.faults().fail("lists.name_index", 1);
    if (c.indexed_first)
      add("NEW");  // the thirteenth name: the table must grow
    else
      EXPECT_EQ(host_slist_find(list, "s19", 3, 1, 1), 20);  // the first look-up
    EXPECT_FALSE(lists->name_indexed(list));
    EXPECT_TRUE(lists->index_consistent(list));
    auto answers = [&] {
      for (const std::string& name :
           {std::string("s3"), std::string("S11 "), std::string("new"), std::string("none")})
        for (int32_t occurrence : {1, 2, -1, -2})
          ASSERT_EQ(host_slist_find(list, name.c_str(), -1, occurrence, 1),
                    scan_model(model, name, occurrence, 1))
              << name << " occurrence " << occurrence;
    };
    answers();  // the first of these makes the index again
    EXPECT_TRUE(lists->name_indexed(list));
    EXPECT_TRUE(lists->index_consistent(list));
    answers();
    // With the index restored, 40 more names make it grow again, this time without a fault, and
    // the answers must still match the scan.
    for (int32_t i = 0; i < 40; ++i) add("T" + std::to_string(i));
    EXPECT_TRUE(lists->name_indexed(list));
    answers();
    EXPECT_TRUE(lists->index_consistent(list));
    // The fault point is cleared so that nothing left over can reach the next case, which uses the
    // same host.
    host.faults().fail("lists.name_index", 0, 0);
    ASSERT_EQ(host_slist_release(list), 0);
  }
}

// An item's value changes kind through the services: a '#' cell and a
// character value come and go with it, and a text set from the item's own
// value survives.
TEST_F(HostListsTest, ValuesChangeKindKeepingTheirOwnParts) {
  SLIST* list = make();
  SlistValue held;
  held.num = 4.5;
  ASSERT_EQ(lists->insert(list, -1, "V", 1, '#', held), 0);
  slist_item* item = host_slist_item_at(list, 1);
  struct Step {
    char kind;  // what the item is afterwards
    const char* text;
    double num;
  } steps[] = {{'C', "first", 0}, {'#', nullptr, 7},  {'#', nullptr, 8}, {'N', nullptr, 1},
               {'C', "", 0},      {'C', "second", 0}, {'#', nullptr, -2}};
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(1, s.kind) + (s.text ? s.text : ""));
    if (s.kind == 'C') {
      ASSERT_EQ(host_slist_set_char(list, s.text, -1, "v", 1, 1, 1), 0);
    } else if (s.kind == 'N') {
      ASSERT_EQ(host_slist_set_num(list, s.num, "v", 1, 1, 1), 0);
    } else {
      SlistValue v;
      v.num = s.num;
      // The kind '#' is set through the list object, with convert allowed, because the step before
      // may have left a text or a plain number.
      ASSERT_EQ(lists->set_at(list, 1, '#', v, true), 0);
    }
    ASSERT_EQ(host_slist_item_at(list, 1), item);  // the item stays where it is
    EXPECT_EQ(item->kind, s.kind);
    if (s.kind == 'C') {
      ASSERT_NE(item->value.text.text, nullptr);
      EXPECT_STREQ(item->value.text.text, s.text);
      EXPECT_EQ(item->value.text.length, static_cast<int16_t>(std::strlen(s.text)));
      // The item's own text as its new value.
      ASSERT_EQ(host_slist_set_item_char(item, item->value.text.text, -1), 0);
      EXPECT_STREQ(item->value.text.text, s.text);
    } else {
      EXPECT_EQ(host_slist_item_num(item, 0), s.num);
      if (s.kind == '#') {
        // An item of kind '#' holds a pointer to a cell with the number, not the number itself, so
        // the cell is checked as well as the answer of the service.
        EXPECT_EQ(*item->value.stored, s.num);
      }
    }
  }
  ASSERT_EQ(host_slist_release(list), 0);
}

// Threads share one name-indexed list through the services, each also
// growing and shrinking a list of its own (items come from slabs all lists
// share): every write lands, every list stays consistent.
TEST_F(HostListsTest, ThreadsShareListsThroughTheServices) {
  // Each of the 4 threads writes 16 of the 64 names in every round and so never the same item as
  // another, although all of them use the one list and its name index.
  constexpr int32_t threads = 4, names = 64, rounds = 300;
  SLIST* shared = make();
  for (int32_t i = 0; i < names; ++i)
    ASSERT_EQ(host_slist_insert_num(shared, 0, -1, ("C" + std::to_string(i)).c_str(), -1), 0);
  std::vector<SLIST*> own(threads);
  for (SLIST*& list : own) list = make();
  std::vector<std::thread> workers;
  for (int32_t t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int32_t r = 0; r < rounds; ++r) {
        // Thread t writes the names it owns (i % threads == t) and reads any.
        for (int32_t i = t; i < names; i += threads) {
          const std::string name = "c" + std::to_string(i);
          // The last round writes 300, the value every item must hold at the end. A smaller one
          // would mean that a write was lost. The name is given in lower case, so the look-up also
          // folds while other threads are at work.
          host_slist_set_num(shared, r + 1, name.c_str(), -1, 1, 1);
        }
        double v = 0;
        // The status and the value are ignored, since thread 0 may be writing this item at the
        // same moment. The read is there to overlap with the writes.
        host_slist_get_num(shared, "C0", 2, 1, 1, &v, -1);
        host_slist_insert_num(own[t], r, -1, ("O" + std::to_string(r % 50)).c_str(), -1);
        // Every third round removes the front item, so 300 insertions and 100 removals leave 200
        // items in each thread's own list.
        if (r % 3 == 2) host_slist_delete_item(own[t], 1);
        host_slist_find(own[t], "O7", 2, -1, -1);
      }
    });
  for (std::thread& w : workers) w.join();
  for (int32_t i = 0; i < names; ++i) {
    double v = 0;
    ASSERT_EQ(host_slist_get_num(shared, ("C" + std::to_string(i)).c_str(), -1, 1, 1, &v, -1), 0);
    EXPECT_EQ(v, rounds) << i;
  }
  EXPECT_EQ(shared->count, names);
  EXPECT_TRUE(lists->index_consistent(shared));
  for (SLIST* list : own) {
    EXPECT_EQ(list->count, rounds - rounds / 3);
    EXPECT_TRUE(lists->index_consistent(list));
  }
}

// A service called when no host runs (its host is gone) answers the
// failure of the service rather than reaching for a host.
TEST(HostListsNoHost, ServicesAnswerTheirFailure) {
  using SetNumAt = int32_t (*)(void*, int32_t, double, int32_t);
  using KindAt = int32_t (*)(void*, int32_t);
  SetNumAt set_num_at = nullptr;
  KindAt kind_at = nullptr;
  {
    AssembledHost host;
    qel::platform::install_host_lists(host);
    // The addresses are fetched while the host is alive and called after it has ended, as a module
    // would do that kept a service pointer too long.
    set_num_at = reinterpret_cast<SetNumAt>(host.service(232, 110));
    kind_at = reinterpret_cast<KindAt>(host.service(232, 84));
  }
  ASSERT_EQ(qel::platform::Host::running(), nullptr);
  // The memory is not a list, but that must not matter: without a running host the services have
  // to answer before they look at it, with a bad-argument status or with 0 where a kind is
  // returned.
  int32_t stray[8] = {};
  EXPECT_EQ(set_num_at(stray, 1, 1.0, 1), slist_bad_argument);
  EXPECT_EQ(kind_at(stray, 1), 0);
}

}  // namespace host_lists_test
}  // namespace
