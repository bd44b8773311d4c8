// Tests of the pointer array: creation and growth at the sizes around powers
// of two, insertion and removal with renumbering, search by text and by value,
// the slot clearing of parr_set_count on both sides of its block-clear
// threshold, a random sequence against std::vector, and a fault sweep in which
// every allocation in turn fails.
#include "src/runtime/parr.h"

#include <gtest/gtest.h>

#include <bit>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "src/runtime/module_entry.h"
#include "tests/support/fault_sweep.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::Host;
using qel::test::sweep_faults;

class ParrTest : public qel::test::HostFixture {
 protected:
  // An item of the given type; texts point at strings kept by the fixture.
  plist_item* item(int32_t type = plist_type_num, int32_t index = -1) {
    plist_item& it = items_.emplace_back();
    it.type = type;
    it.index = index;
    it.value.ptr = &it;  // a distinct value pointer per item
    return &it;
  }
  plist_item* text_item(const std::string& text, int32_t index = -1) {
    plist_item* it = item(plist_type_str, index);
    it->value.str = texts_.emplace_back(text).c_str();
    return it;
  }

  // Every slot in use records its own position.
  static void expect_numbered(const parr* a) {
    for (int32_t i = 0; i < a->count; ++i)
      if (a->items[i] != nullptr) {
        EXPECT_EQ(a->items[i]->index, i) << "slot " << i;
      }
  }

  std::deque<plist_item> items_;
  std::deque<std::string> texts_;
};

TEST_F(ParrTest, NewHasAtLeastOneNullSlot) {
  struct Case {
    int32_t requested, capacity;
  };
  for (const Case c : {Case{-5, 1}, Case{0, 1}, Case{1, 1}, Case{7, 7}, Case{8, 8}, Case{9, 9}}) {
    parr* a = parr_new(pool, c.requested);
    ASSERT_NE(a, nullptr) << c.requested;
    EXPECT_EQ(a->capacity, c.capacity) << c.requested;
    EXPECT_EQ(parr_count(a), 0);
    EXPECT_EQ(a->pool, pool);
    for (int32_t i = 0; i < a->capacity; ++i) EXPECT_EQ(a->items[i], nullptr);
    parr_free(a);
  }
  EXPECT_EQ(parr_new(nullptr, 4), nullptr);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

TEST_F(ParrTest, AppendingOneByOneDoublesAndKeepsOrder) {
  std::vector<int32_t> sizes = {0, 1};
  for (int k = 1; k <= 11; ++k) {
    const int32_t p = int32_t{1} << k;
    sizes.insert(sizes.end(), {p - 1, p, p + 1});
  }
  for (int32_t n : sizes) {
    parr* a = parr_new(pool, 1);
    ASSERT_NE(a, nullptr);
    std::vector<plist_item*> added;
    for (int32_t i = 0; i < n; ++i) {
      plist_item* it = item();
      ASSERT_EQ(parr_append(a, it), it);
      added.push_back(it);
    }
    EXPECT_EQ(parr_count(a), n);
    EXPECT_EQ(a->capacity,
              static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(n < 1 ? 1 : n))))
        << n;
    for (int32_t i = 0; i < n; ++i) {
      EXPECT_EQ(parr_get(a, i), added[i]);
      EXPECT_EQ(added[i]->index, i);
    }
    EXPECT_EQ(parr_get(a, -1), nullptr);
    EXPECT_EQ(parr_get(a, n), nullptr);
    for (int32_t i = n; i < a->capacity; ++i) EXPECT_EQ(a->items[i], nullptr) << n << " slot " << i;
    parr_free(a);
  }
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

TEST_F(ParrTest, ReserveGrowsToAMultipleOfTheCapacity) {
  struct Case {
    int32_t capacity, needed, expected;
  };
  const Case cases[] = {
      {3, 7, 9},     {3, 9, 9},       {3, 10, 12},      {3, 2, 3}, {3, 0, 3},
      {5, 11, 15},   {1, 6, 6},       {4, 4, 4},        {4, 5, 8}, {7, 700, 700},
      {7, 701, 707}, {100, 101, 200}, {64, 1025, 1088},
  };
  for (const Case& c : cases) {
    parr* a = parr_new(pool, c.capacity);
    ASSERT_NE(a, nullptr);
    plist_item* first = item();
    parr_append(a, first);
    EXPECT_EQ(parr_reserve(a, c.needed), 0);
    EXPECT_EQ(a->capacity, c.expected) << c.capacity << " for " << c.needed;
    EXPECT_EQ(parr_count(a), 1);
    EXPECT_EQ(parr_get(a, 0), first);
    for (int32_t i = 1; i < a->capacity; ++i) EXPECT_EQ(a->items[i], nullptr);
    parr_free(a);
  }
  EXPECT_EQ(parr_reserve(nullptr, 5), 1);
}

TEST_F(ParrTest, InsertBeyondTheEndExtendsWithNullSlots) {
  parr* a = parr_new(pool, 1);
  plist_item* it = item();
  EXPECT_EQ(parr_insert(a, it, 5), it);
  EXPECT_EQ(parr_count(a), 6);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(parr_get(a, i), nullptr);
  EXPECT_EQ(parr_get(a, 5), it);
  EXPECT_EQ(it->index, 5);

  // An item recording a position past the end lands there too.
  plist_item* far = item(plist_type_num, 9);
  EXPECT_EQ(parr_append(a, far), far);
  EXPECT_EQ(parr_count(a), 10);
  EXPECT_EQ(parr_get(a, 9), far);
  for (int32_t i = 6; i < 9; ++i) EXPECT_EQ(parr_get(a, i), nullptr);
  parr_free(a);
}

TEST_F(ParrTest, InsertMovesLaterItemsUpAndRenumbersThem) {
  struct Case {
    int32_t size, position, lands_at;
  };
  const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {1, -1, 1}, {4, 0, 0}, {4, 2, 2},
                        {4, 3, 3}, {4, 4, 4}, {4, -7, 4}, {8, 5, 5}, {9, 8, 8}};
  for (const Case& c : cases) {
    parr* a = parr_new(pool, 1);
    std::vector<plist_item*> model;
    for (int32_t i = 0; i < c.size; ++i) model.push_back(parr_append(a, item()));
    plist_item* it = item(plist_type_num, 77);  // the position argument decides
    ASSERT_EQ(parr_insert(a, it, c.position), it);
    model.insert(model.begin() + c.lands_at, it);
    ASSERT_EQ(parr_count(a), static_cast<int32_t>(model.size()));
    for (size_t i = 0; i < model.size(); ++i)
      EXPECT_EQ(parr_get(a, static_cast<int32_t>(i)), model[i]);
    expect_numbered(a);
    parr_free(a);
  }
}

TEST_F(ParrTest, AppendUsesTheRecordedPosition) {
  parr* a = parr_new(pool, 1);
  plist_item* x = parr_append(a, item());
  plist_item* y = parr_append(a, item());
  plist_item* z = parr_append(a, item());
  plist_item* w = item(plist_type_num, 1);
  EXPECT_EQ(parr_append(a, w), w);
  EXPECT_EQ(parr_get(a, 0), x);
  EXPECT_EQ(parr_get(a, 1), w);
  EXPECT_EQ(parr_get(a, 2), y);
  EXPECT_EQ(parr_get(a, 3), z);
  expect_numbered(a);
  // A null item goes at the end.
  EXPECT_EQ(parr_append(a, nullptr), nullptr);
  EXPECT_EQ(parr_count(a), 5);
  EXPECT_EQ(parr_get(a, 4), nullptr);
  parr_free(a);
}

TEST_F(ParrTest, RemoveTakesTheItemOutAndRenumbersTheRest) {
  // Removing the last of three renumbers nothing and clears the freed slot.
  parr* a = parr_new(pool, 1);
  plist_item* p0 = parr_append(a, item());
  plist_item* p1 = parr_append(a, item());
  plist_item* p2 = parr_append(a, item());
  EXPECT_EQ(p2->index, 2);
  EXPECT_EQ(parr_remove(a, p2), p2);
  EXPECT_EQ(parr_count(a), 2);
  EXPECT_EQ(p0->index, 0);
  EXPECT_EQ(p1->index, 1);
  EXPECT_EQ(a->items[2], nullptr);
  EXPECT_EQ(p2->index, -1);
  // Not there any more.
  EXPECT_EQ(parr_remove(a, p2), nullptr);
  EXPECT_EQ(parr_count(a), 2);

  // Removing the first moves the rest down.
  plist_item* q = parr_append(a, item());
  EXPECT_EQ(parr_remove(a, p0), p0);
  EXPECT_EQ(parr_get(a, 0), p1);
  EXPECT_EQ(parr_get(a, 1), q);
  EXPECT_EQ(a->items[2], nullptr);
  expect_numbered(a);

  // An item whose recorded position is stale is found by search.
  q->index = 0;
  EXPECT_EQ(parr_remove(a, q), q);
  EXPECT_EQ(parr_count(a), 1);
  EXPECT_EQ(parr_get(a, 0), p1);

  // An item never added is not there, whatever it records.
  plist_item* stranger = item(plist_type_num, 0);
  EXPECT_EQ(parr_remove(a, stranger), nullptr);
  EXPECT_EQ(parr_get(a, 0), p1);
  EXPECT_EQ(parr_remove(a, nullptr), nullptr);
  parr_free(a);
}

TEST_F(ParrTest, SearchMatchesTextsByTextAndOthersByValue) {
  parr* a = parr_new(pool, 1);
  plist_item* n0 = parr_append(a, item());
  plist_item* t1 = parr_append(a, text_item("ABC"));
  plist_item* t2 = parr_append(a, text_item("abc"));
  plist_item* t3 = parr_append(a, text_item("ABC  "));  // equal to t1 when blank-padded
  plist_item* l4 = parr_append(a, item(plist_type_list));
  plist_item* n5 = parr_append(a, item());
  n5->value.ptr = n0->value.ptr;  // two non-text items sharing a value pointer
  (void)t3;

  struct Case {
    const plist_item* probe;
    int32_t expected;
  };
  plist_item* probe_abc = text_item("ABC");
  plist_item* probe_abc_blank = text_item("ABC ");
  plist_item* probe_lower = text_item("abc");
  plist_item* probe_none = text_item("ABD");
  plist_item* probe_value = item(plist_type_sbuf);
  probe_value->value.ptr = l4->value.ptr;
  plist_item* probe_shared = item();
  probe_shared->value.ptr = n0->value.ptr;
  plist_item* probe_text_as_ptr = item(plist_type_num);
  probe_text_as_ptr->value.str = t1->value.str;  // same pointer, but t1 is a text item
  const Case cases[] = {
      {probe_abc, 1},   {probe_abc_blank, 1}, {probe_lower, 2},        {probe_none, -1},
      {probe_value, 4}, {probe_shared, 0},    {probe_text_as_ptr, -1}, {nullptr, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(parr_search(a, c.probe), c.expected);

  // find: the item at its recorded position, else by search.
  EXPECT_EQ(parr_find(a, t2), t2);
  EXPECT_EQ(parr_find(a, probe_abc), t1);
  probe_lower->index = 1;  // recorded position holds another item: search decides
  EXPECT_EQ(parr_find(a, probe_lower), t2);
  EXPECT_EQ(parr_find(a, probe_none), nullptr);
  parr_free(a);
}

TEST_F(ParrTest, NullArrayGivesNeutralResults) {
  plist_item* it = item();
  EXPECT_EQ(parr_append(nullptr, it), nullptr);
  EXPECT_EQ(parr_insert(nullptr, it, 0), nullptr);
  EXPECT_EQ(parr_set_count(nullptr, 3), 1);
  EXPECT_EQ(parr_reserve(nullptr, 3), 1);
  EXPECT_EQ(parr_remove(nullptr, it), nullptr);
  EXPECT_EQ(parr_search(nullptr, it), -1);
  EXPECT_EQ(parr_find(nullptr, it), nullptr);
  EXPECT_EQ(parr_get(nullptr, 0), nullptr);
  EXPECT_EQ(parr_count(nullptr), 0);
  parr_free(nullptr);
  EXPECT_EQ(it->index, -1);
}

// Slots left behind by a shrinking count must read null when the count grows
// again, on both sides of the block-clear threshold.
TEST_F(ParrTest, SetCountClearsEveryNewSlotButTheLast) {
  for (int32_t added : {1, 2, 3, 399, 400, 401, 402, 403, 1000}) {
    parr* a = parr_new(pool, 1);
    const int32_t base = 3;
    for (int32_t i = 0; i < base + added; ++i) parr_append(a, item());
    std::vector<plist_item*> kept(a->items, a->items + base);
    ASSERT_EQ(parr_set_count(a, base), 0);
    ASSERT_EQ(parr_set_count(a, base + added), 0);
    EXPECT_EQ(parr_count(a), base + added);
    for (int32_t i = 0; i < base; ++i) EXPECT_EQ(parr_get(a, i), kept[i]);
    for (int32_t i = base; i < base + added - 1; ++i)
      ASSERT_EQ(parr_get(a, i), nullptr) << added << " new slots, slot " << i;
    parr_free(a);
  }
  parr* a = parr_new(pool, 2);
  EXPECT_EQ(parr_set_count(a, -1), 1);
  EXPECT_EQ(parr_count(a), 0);
  EXPECT_EQ(parr_set_count(a, 5), 0);
  EXPECT_EQ(a->capacity, 6);
  parr_free(a);
}

TEST_F(ParrTest, RandomInsertsAndRemovesMatchAVector) {
  std::mt19937 rng(20240611);
  parr* a = parr_new(pool, 1);
  std::vector<plist_item*> model;
  for (int step = 0; step < 6000; ++step) {
    const int op = static_cast<int>(rng() % 10);
    if (op < 4 || model.empty()) {
      plist_item* it = item();
      parr_append(a, it);
      model.push_back(it);
    } else if (op < 7) {
      plist_item* it = item();
      const auto pos = static_cast<int32_t>(rng() % (model.size() + 1));
      ASSERT_EQ(parr_insert(a, it, pos), it);
      model.insert(model.begin() + pos, it);
    } else {
      const auto pos = static_cast<size_t>(rng() % model.size());
      plist_item* it = model[pos];
      if (rng() % 3 == 0) it->index = -1;  // found by search instead
      ASSERT_EQ(parr_remove(a, it), it);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos));
    }
    ASSERT_EQ(parr_count(a), static_cast<int32_t>(model.size()));
    if (step % 97 == 0) {
      for (size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(parr_get(a, static_cast<int32_t>(i)), model[i]);
        ASSERT_EQ(model[i]->index, static_cast<int32_t>(i));
      }
    }
  }
  parr_free(a);
  EXPECT_EQ(host.pools().live_blocks(), 0u);
}

// Each allocation of the scenario fails in turn. The failing call reports it
// and leaves the array exactly as it was; the array stays usable.
TEST_F(ParrTest, FailedGrowthLeavesTheArrayIntact) {
  const bool completed = sweep_faults(host.faults(), 200, [&](uint64_t n, bool& failed) {
    parr* a = parr_new(pool, 1);
    if (a == nullptr) {
      failed = true;
      EXPECT_EQ(host.pools().live_blocks(), 0u) << "fault " << n;
    } else {
      std::vector<plist_item*> model;
      auto check_unchanged = [&](const char* what, int32_t capacity) {
        EXPECT_EQ(parr_count(a), static_cast<int32_t>(model.size())) << what << ", fault " << n;
        EXPECT_EQ(a->capacity, capacity) << what << ", fault " << n;
        for (size_t i = 0; i < model.size(); ++i) {
          ASSERT_EQ(parr_get(a, static_cast<int32_t>(i)), model[i]) << what << ", fault " << n;
          ASSERT_EQ(model[i]->index, static_cast<int32_t>(i));
        }
      };
      // Appends past several capacities, an insertion in the middle, one far
      // past the end, and a reservation.
      for (int32_t i = 0; i < 700 && !failed; ++i) {
        plist_item* it = item();
        const int32_t capacity = a->capacity;
        const bool middle = i % 5 == 4;
        plist_item* got = middle ? parr_insert(a, it, 1) : parr_append(a, it);
        if (got == nullptr) {
          failed = true;
          EXPECT_EQ(it->index, -1);
          check_unchanged("insert", capacity);
        } else {
          model.insert(middle ? model.begin() + 1 : model.end(), it);
        }
      }
      if (!failed) {
        const int32_t capacity = a->capacity;
        if (parr_insert(a, item(), 5000) == nullptr) {
          failed = true;
          check_unchanged("far insert", capacity);
        } else {
          ASSERT_EQ(parr_set_count(a, static_cast<int32_t>(model.size())), 0);
        }
      }
      if (!failed) {
        const int32_t capacity = a->capacity;
        if (parr_reserve(a, 100000) != 0) {
          failed = true;
          check_unchanged("reserve", capacity);
        }
      }
      if (failed) {
        // Still usable once memory is back.
        host.faults().clear();
        plist_item* it = item();
        EXPECT_EQ(parr_append(a, it), it);
        EXPECT_EQ(parr_get(a, static_cast<int32_t>(model.size())), it);
      }
      parr_free(a);
    }
    host.faults().clear();
    EXPECT_EQ(host.pools().live_blocks(), 0u) << "fault " << n;
  });
  EXPECT_TRUE(completed) << "the scenario never ran to the end";
}

}  // namespace
