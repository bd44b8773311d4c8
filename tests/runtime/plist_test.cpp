// Property lists: the name index (last item of a name wins), misses that give
// an empty item, item values by type, the typed getters, copies, counted
// arrays, and every add failing part-way leaving the list as it was.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "src/runtime/plist.h"
#include "tests/support/host_fixture.h"

namespace {

// Builds property lists in the fixture's pool and checks them through the list and item functions.
// The plain tests fill a list and compare items, positions and getter results. The tests of empty
// slots keep a plain vector beside the list: filled() makes both, place() repeats a positioned
// append on the vector, and expect_holds() compares the two by position and by name. The two
// failure tests at the end arm host.faults() before the calls under test and clear it before
// comparing. Item names are kept as pointers, so the strings behind them must outlive the use of
// the list.
class Plist : public qel::test::HostFixture {};

TEST_F(Plist, LastItemOfANameWinsAndMissesGiveEmptyItems) {
  plist* list = plist_new(pool);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(plist_count(list), 0);
  plist_item* first = plist_add_num(list, "status", 1);
  plist_item* second = plist_add_num(list, "status", 2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(plist_count(list), 2);
  EXPECT_EQ(plist_find(list, "status"), second);
  EXPECT_EQ(plist_item_at(list, 0), first);
  EXPECT_EQ(plist_item_index(first), 0);
  EXPECT_EQ(plist_item_index(second), 1);

  plist_item* miss = plist_find(list, "never");
  ASSERT_NE(miss, nullptr);
  EXPECT_EQ(plist_item_type(miss), 0);
  EXPECT_EQ(plist_item_index(miss), -1);
  // The bit patterns are compared rather than the doubles, so the empty item must carry exactly
  // the host's missing value; the check would hold even for a value that does not compare equal to
  // itself.
  EXPECT_EQ(std::bit_cast<uint64_t>(plist_item_num(miss)),
            std::bit_cast<uint64_t>(host.missing_value()));

  // With two items, position 2 is the first past the end. It answers an empty item, as a missed
  // name does, while a negative position or a null list answers null.
  plist_item* beyond = plist_item_at(list, 2);
  ASSERT_NE(beyond, nullptr);
  EXPECT_TRUE(plist_item_is_empty(beyond));
  EXPECT_EQ(plist_item_at(list, -1), nullptr);
  EXPECT_EQ(plist_count(nullptr), -1);
  EXPECT_EQ(plist_find(nullptr, "status"), nullptr);
  EXPECT_EQ(plist_find_cs(list, nullptr), nullptr);
  EXPECT_EQ(plist_item_at(nullptr, 0), nullptr);

  // Names compare by length and bytes, case-sensitively.
  EXPECT_TRUE(plist_item_is_empty(plist_find(list, "Status")));
  EXPECT_TRUE(plist_item_is_empty(plist_find(list, "statu")));
  EXPECT_TRUE(plist_item_is_empty(plist_find(list, "status ")));
}

// A null name and "" are one and the same name of length 0, so the rule that the last item wins
// applies across both spellings: b hides the item added with null.
TEST_F(Plist, UnnamedItemsShareTheEmptyName) {
  plist* list = plist_new(pool);
  plist_add_str(list, nullptr, "a");
  plist_item* b = plist_add_str(list, "", "b");
  plist_add_num(list, "x", 1);
  EXPECT_EQ(plist_find(list, nullptr), b);
  EXPECT_EQ(plist_find(list, ""), b);
  EXPECT_EQ(plist_item_name(b)->length, 0);
}

TEST_F(Plist, ValuesByType) {
  plist* list = plist_new(pool);
  plist* sub = plist_new(pool);
  const char* text = "abc";
  // The fields are size, length and text. The size of 4 counts the terminator after the three
  // characters, the length of 3 does not.
  counted_str counted{4, 3, "xyz"};
  plist_item* num = plist_add_num(list, "n", 2.5);
  plist_item* str = plist_add_str(list, "s", text);
  plist_item* cnt = plist_add_counted(list, "c", &counted);
  plist_item* lst = plist_add_list(list, "l", sub);
  // A null counted string still makes an item, whose record has a null text. A null list, tried
  // below, makes no item, which is why the count ends at 5 and not 6.
  plist_item* empty_cnt = plist_add_counted(list, "e", nullptr);

  EXPECT_EQ(*static_cast<double*>(plist_item_value(num)), 2.5);
  EXPECT_EQ(plist_item_value(str), text);  // not copied
  auto* c = static_cast<counted_str*>(plist_item_value(cnt));
  EXPECT_NE(c, &counted);  // the structure is copied, the text is not
  EXPECT_EQ(c->text, counted.text);
  EXPECT_EQ(c->length, 3);
  EXPECT_EQ(plist_item_counted(cnt), c);
  EXPECT_EQ(plist_item_counted(num), nullptr);
  EXPECT_EQ(plist_item_value(lst), sub);
  EXPECT_EQ(plist_item_counted(empty_cnt)->text, nullptr);
  EXPECT_EQ(plist_add_list(list, "null", nullptr), nullptr);
  EXPECT_EQ(plist_count(list), 5);

  struct Is {
    plist_item* item;
    int type;
  };
  for (const Is& c2 : {Is{num, 1}, Is{str, 2}, Is{lst, 3}, Is{cnt, 4}}) {
    EXPECT_EQ(plist_item_is_num(c2.item), c2.type == 1);
    EXPECT_EQ(plist_item_is_str(c2.item), c2.type == 2);
    EXPECT_EQ(plist_item_is_list(c2.item), c2.type == 3);
    EXPECT_EQ(plist_item_is_counted(c2.item), c2.type == 4);
  }

  // Setters change only items of their own type.
  plist_item_set_num(num, 7);
  // The text item is given a number on purpose: its value pointer must come through untouched,
  // since a number written there would replace the pointer.
  plist_item_set_num(str, 7);
  EXPECT_EQ(plist_item_num(num), 7);
  EXPECT_EQ(plist_item_value(str), text);
  // The record is refilled from a C string: "hello" gives length 5 and size 6, the terminator
  // included. The same call on the number item below must leave its 7 alone.
  plist_item_set_counted_str(cnt, "hello");
  EXPECT_EQ(plist_item_counted(cnt)->length, 5);
  EXPECT_EQ(plist_item_counted(cnt)->size, 6);
  plist_item_set_counted_str(num, "hello");
  EXPECT_EQ(plist_item_num(num), 7);

  // The target starts as an empty item outside any list. Assignment takes over type, position,
  // name and value, but the name and the text stay shared pointers, so both items depend on the
  // same strings.
  plist_item* copy = plist_item_new_empty(pool, 0);
  plist_item_assign(copy, cnt);
  EXPECT_EQ(plist_item_type(copy), 4);
  EXPECT_EQ(plist_item_index(copy), plist_item_index(cnt));
  EXPECT_EQ(plist_item_name(copy)->text, plist_item_name(cnt)->text);
  EXPECT_EQ(plist_item_counted(copy)->text, plist_item_counted(cnt)->text);
}

// Positions shift as items go: a1, b, a2 start at 0, 1, 2, and removing a1 leaves b at 0 and a2 at
// 1. The name lookup has to follow the items through such moves, not their old positions.
TEST_F(Plist, RemoveKeepsTheIndexOnTheLastRemainingItemOfAName) {
  plist* list = plist_new(pool);
  plist_item* a1 = plist_add_num(list, "a", 1);
  plist_add_num(list, "b", 2);
  plist_item* a2 = plist_add_num(list, "a", 3);

  // Removing the first of two same-named items leaves the index on the second.
  EXPECT_EQ(plist_remove(list, a1), a1);
  EXPECT_EQ(plist_count(list), 2);
  EXPECT_EQ(plist_find(list, "a"), a2);
  EXPECT_EQ(plist_item_index(a2), 1);

  // Removing the item the index names falls back to an earlier one of that name.
  plist_item* a0 = plist_item_new(pool, "a", 0, nullptr, plist_type_str);
  ASSERT_EQ(plist_append(list, a0), a0);  // at position 0, index now names a0
  EXPECT_EQ(plist_find(list, "a"), a0);
  EXPECT_EQ(plist_remove(list, a0), a0);
  EXPECT_EQ(plist_find(list, "a"), a2);
  EXPECT_EQ(plist_remove(list, a2), a2);
  EXPECT_TRUE(plist_item_is_empty(plist_find(list, "a")));
  EXPECT_EQ(plist_remove(list, a2), nullptr);  // no longer there
  EXPECT_EQ(plist_count(list), 1);
}

// The stored numbers sit at and around the limits of each integer type. Each getter either
// converts the number or writes the caller's fallback, and the fallbacks are chosen to differ from
// what a plain conversion would give.
TEST_F(Plist, TypedGetters) {
  plist* list = plist_new(pool);
  plist_add_num(list, "zero", 0);
  plist_add_num(list, "frac", 12.9);
  plist_add_num(list, "neg", -3.7);
  plist_add_num(list, "u16max", 65535);
  plist_add_num(list, "u8max", 255);
  plist_add_num(list, "u8over", 256);
  plist_add_num(list, "i32max", 2147483647.0);
  plist_add_num(list, "i32near", 2147483646.0);
  plist_add_num(list, "i32min", -2147483648.0);
  plist_add_num(list, "u32max", 4294967295.0);
  plist_add_num(list, "s16", -32767);
  plist_add_num(list, "s16min", -32768);
  plist_add_num(list, "missing", host.missing_value());
  plist_add_num(list, "inf", INFINITY);
  plist_add_str(list, "text", "hello");
  plist_add_str(list, "emptytext", "");
  plist_add_list(list, "sub", plist_new(pool));

  struct U32 {
    const char* name;
    uint32_t fallback, expected;
  };
  // Fractions are cut off, so 12.9 gives 12. A stored 0 gives the fallback 7, as do 4294967295,
  // the missing value and infinity; a negative number, a text and an absent name give the fallback
  // 9. Both getters must agree on every row.
  for (const U32& c : {U32{"zero", 7, 7}, U32{"frac", 7, 12}, U32{"u32max", 7, 7},
                       U32{"i32max", 7, 2147483647u}, U32{"missing", 7, 7}, U32{"inf", 7, 7},
                       U32{"absent", 9, 9}, U32{"text", 9, 9}, U32{"neg", 9, 9}}) {
    uint32_t out = 0;
    plist_get_uint(list, c.name, &out, c.fallback);
    EXPECT_EQ(out, c.expected) << c.name;
    plist_get_ulong(list, c.name, &out, c.fallback);
    EXPECT_EQ(out, c.expected) << c.name;
  }
  struct I32 {
    const char* name;
    int32_t expected;
  };
  // Truncation goes toward zero, so -3.7 gives -3. Both ends of the 32-bit range are refused and
  // yield -1, while 2147483646, one below the top, passes. Unlike in the unsigned getters, a
  // stored 0 is returned as 0.
  for (const I32& c : {I32{"neg", -3}, I32{"frac", 12}, I32{"i32max", -1}, I32{"i32near", 2147483646},
                       I32{"i32min", -1}, I32{"zero", 0}, I32{"missing", -1}}) {
    int32_t out = 0;
    plist_get_int(list, c.name, &out, -1);
    EXPECT_EQ(out, c.expected) << c.name;
    plist_get_long(list, c.name, &out, -1);
    EXPECT_EQ(out, c.expected) << c.name;
  }
  uint16_t u16 = 0;
  // The top value 65535 is refused and gives the fallback 4, though it would fit in the type. The
  // signed getter below likewise accepts -32767 and refuses -32768.
  plist_get_ushort(list, "u16max", &u16, 4);
  EXPECT_EQ(u16, 4);
  plist_get_ushort(list, "u8max", &u16, 4);
  EXPECT_EQ(u16, 255);
  int16_t s16 = 0;
  plist_get_short(list, "s16", &s16, 1);
  EXPECT_EQ(s16, -32767);
  plist_get_short(list, "s16min", &s16, 1);
  EXPECT_EQ(s16, 1);
  uint8_t u8 = 0;
  // Here the top of the type is accepted: 255 is returned and only 256 falls back. This differs
  // from the 16-bit getter, so the limits cannot be assumed to follow one pattern.
  plist_get_uchar(list, "u8max", &u8, 1);
  EXPECT_EQ(u8, 255);
  plist_get_uchar(list, "u8over", &u8, 1);
  EXPECT_EQ(u8, 1);
  plist_get_uchar(list, "zero", &u8, 3);
  EXPECT_EQ(u8, 3);

  double d = 0;
  plist_get_dbl(list, "neg", &d, 1.5);
  EXPECT_EQ(d, -3.7);
  // Infinity and the missing value both count as no number, so the fallback 1.5 replaces them.
  plist_get_dbl(list, "inf", &d, 1.5);
  EXPECT_EQ(d, 1.5);
  plist_get_dbl(list, "missing", &d, 1.5);
  EXPECT_EQ(d, 1.5);

  struct Bool {
    const char* name;
    int fallback, expected;
  };
  // The result is normalised to 0 or 1, the fallback included: an absent name with fallback 5
  // gives 1. A stored 0 is a real false and beats the fallback 1, while the missing value counts
  // as absent.
  for (const Bool& c : {Bool{"absent", 5, 1}, Bool{"absent", 0, 0}, Bool{"zero", 1, 0},
                        Bool{"frac", 0, 1}, Bool{"missing", 0, 0}, Bool{"missing", 2, 1}}) {
    int out = -1;
    plist_get_bool(list, c.name, &out, c.fallback);
    EXPECT_EQ(out, c.expected) << c.name << " " << c.fallback;
  }

  const char* s = nullptr;
  plist_get_str(list, "text", &s, "dflt");
  EXPECT_STREQ(s, "hello");
  // An empty text is treated like an absent one and gives the default; the character getter does
  // the same with its '?'.
  plist_get_str(list, "emptytext", &s, "dflt");
  EXPECT_STREQ(s, "dflt");
  plist_get_str(list, "absent", &s, "dflt");
  EXPECT_STREQ(s, "dflt");
  char ch = 0;
  plist_get_char(list, "text", &ch, '?');
  EXPECT_EQ(ch, 'h');
  plist_get_char(list, "emptytext", &ch, '?');
  EXPECT_EQ(ch, '?');
}

TEST_F(Plist, CopyIsDeepForSublistsAndSharesTexts) {
  plist* source = plist_new(pool);
  plist* inner = plist_new(pool);
  plist_add_str(inner, "x", "deep");
  plist_add_num(source, "a", 1);
  plist_add_list(source, "inner", inner);
  plist_add_str(source, "b", "text");

  // A second pool shows where the copy's parts live: the new list and its nested list must both
  // report this pool, not the source's.
  host_pool* other = host_sys_pool_new(host_pool_params_zeroed, nullptr, "OTHER");
  plist* copy = plist_copy(source, plist_new(other));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(plist_count(copy), 3);
  EXPECT_EQ(plist_pool(copy), other);
  EXPECT_EQ(plist_item_num(plist_find(copy, "a")), 1);
  // The pointers themselves are equal: the text is shared, so the copy stays usable only as long
  // as the source's strings do.
  EXPECT_EQ(plist_item_value(plist_find(copy, "b")), plist_item_value(plist_find(source, "b")));
  plist_item* copied_inner = plist_find(copy, "inner");
  ASSERT_TRUE(plist_item_is_list(copied_inner));
  auto* sub = static_cast<plist*>(plist_item_value(copied_inner));
  EXPECT_NE(sub, inner);
  EXPECT_EQ(plist_pool(sub), other);
  EXPECT_STREQ(static_cast<const char*>(plist_item_value(plist_find(sub, "x"))), "deep");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(plist_item_index(plist_item_at(copy, i)), i);

  // A null source answers null even with a destination given, and a null destination answers the
  // source itself, so a caller may get back a list that is not a copy.
  EXPECT_EQ(plist_copy(nullptr, copy), nullptr);
  EXPECT_EQ(plist_copy(source, nullptr), source);
  // The copy and its nested list belong to this pool, so it is destroyed only after their last
  // use.
  other->destroy(other);
}

TEST_F(Plist, CountedTextsAndArrays) {
  counted_str c{};
  counted_str_set("abc", &c);
  EXPECT_EQ(c.size, 4);
  EXPECT_EQ(c.length, 3);
  counted_str_set(nullptr, &c);
  EXPECT_EQ(c.size, 0);
  EXPECT_EQ(c.text, nullptr);
  counted_str_set("x", nullptr);  // no output: nothing happens

  counted_str* dup = counted_str_dup("hello", pool);
  ASSERT_NE(dup, nullptr);
  // The duplicate's size is its length plus two, 5 + 2 = 7, unlike counted_str_set, which adds
  // one. The comparison below covers six bytes, so it includes the terminator.
  EXPECT_EQ(dup->size, 7);
  EXPECT_EQ(dup->length, 5);
  EXPECT_EQ(std::string(dup->text, 6), std::string("hello\0", 6));
  counted_str* empty = counted_str_dup(nullptr, pool);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length, 0);
  EXPECT_EQ(empty->text, nullptr);

  // The copy of the text fails: the record comes back empty.
  host.faults().fail_nth(2);
  counted_str* half = counted_str_dup("lost", pool);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->text, nullptr);
  EXPECT_EQ(half->size, 0);

  counted_str a{2, 1, "a"}, b{3, 2, "bb"}, no_text{0, 0, nullptr};
  counted_str* array[] = {&a, nullptr, &no_text, &b};
  // The null entry and the record without text are passed over, so four entries give two items and
  // bb ends up at position 1, not 3.
  plist* list = plist_add_counted_array(array, 4, plist_new(pool));
  ASSERT_EQ(plist_count(list), 2);
  plist_add_str(list, "s", "text");
  plist_add_num(list, "n", 1);
  // Counted items hand out the list's own records, so writing through back[0] would change the
  // list. The plain text gets a record whose size equals its length, 4 and 4, with no terminator
  // counted. The number supplies no text, and the entry after the three texts is an empty record.
  counted_str** back = plist_to_counted_array(list, pool);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back[0], plist_item_counted(plist_item_at(list, 0)));
  EXPECT_EQ(std::string(back[1]->text, back[1]->length), "bb");
  EXPECT_EQ(back[2]->length, 4);
  EXPECT_EQ(back[2]->size, 4);
  EXPECT_EQ(back[3]->length, 0);
  EXPECT_EQ(back[3]->text, nullptr);
  EXPECT_EQ(plist_to_counted_array(nullptr, pool), nullptr);
}

TEST_F(Plist, ManyNamesAcrossGrowth) {
  plist* list = plist_new(pool);
  std::vector<std::string> names;
  // All names are made before the first add. Growing the vector later would move the strings, and
  // short ones hold their characters inside the object, so the name pointers kept by the items
  // would dangle.
  for (int i = 0; i < 2049; ++i) names.push_back("item" + std::to_string(i));
  // 2049 is one more than 2048, a power of two, so the list is carried just past that size. Each
  // number equals its position, which lets the loop below check lookup and order with one value.
  for (int i = 0; i < 2049; ++i) ASSERT_NE(plist_add_num(list, names[i].c_str(), i), nullptr);
  EXPECT_EQ(plist_count(list), 2049);
  for (int i = 0; i < 2049; i += 7) {
    EXPECT_EQ(plist_item_num(plist_find(list, names[i].c_str())), i);
    EXPECT_EQ(plist_item_index(plist_item_at(list, i)), i);
  }
}

// Items appended at a position beyond the end leave empty slots, and copies
// carry them. Lists of a few items are searched without the name index and
// larger ones through it; both step over the empty slots.
struct Slots {
  // The Slots object has to live as long as its list is searched, because the item names point
  // into these strings.
  std::vector<std::string> names;  // k0, k1, ...: the texts the item names point at
  std::vector<plist_item*> model;  // what each position should hold, null for an empty slot
};

// Positions of the appended item against lists of these sizes: inside, at the
// end, and beyond it on both sides of the size at which the index is made.
constexpr int kSlotSizes[] = {0, 1, 8, 9};
// Together with the sizes these cover every kind of placement: size 9 at position 1 is inside,
// size 8 at position 8 is exactly at the end, and size 9 at position 20 leaves positions 9 to 19
// empty.
constexpr int kSlotPositions[] = {1, 8, 9, 20};

// Names are completed before items are added, so no string moves once an item points at it.
// Returning the struct hands over the vector's storage, and the pointers stay valid.
Slots filled(plist* list, int size) {
  Slots s;
  for (int i = 0; i < size; ++i) s.names.push_back("k" + std::to_string(i));
  for (int i = 0; i < size; ++i) s.model.push_back(plist_add_num(list, s.names[i].c_str(), i));
  return s;
}

// Where the array puts an item that records `position`.
void place(std::vector<plist_item*>& model, plist_item* item, int position) {
  // With one item and position 8, the model is widened to 8 entries, nulls at 1 to 7, and the item
  // lands at 8, for a count of 9. When the position equals the size, nothing is widened and this
  // is a plain append.
  if (position >= static_cast<int>(model.size())) {
    model.resize(static_cast<std::size_t>(position), nullptr);
    model.push_back(item);
  } else {
    model.insert(model.begin() + position, item);
  }
}

// The list holds the model's items at the model's positions (the very items,
// or, for a copy, items of the same names and numbers), and every lookup by
// name, miss and getter answers accordingly.
void expect_holds(plist* list, const std::vector<plist_item*>& model, bool same_items) {
  ASSERT_EQ(plist_count(list), static_cast<int>(model.size()));
  for (int i = 0; i < static_cast<int>(model.size()); ++i) {
    SCOPED_TRACE("position " + std::to_string(i));
    plist_item* at = plist_item_at(list, i);
    ASSERT_NE(at, nullptr);
    // An empty slot still counts as a position, but it is read as an empty item with index -1
    // rather than as null.
    if (model[i] == nullptr) {
      EXPECT_TRUE(plist_item_is_empty(at));
      EXPECT_EQ(plist_item_index(at), -1);
      continue;
    }
    if (same_items) {
      EXPECT_EQ(at, model[i]);
    }
    EXPECT_EQ(plist_item_index(at), i);
    // The name pointers are compared, not the characters. This holds for copies too, because a
    // copied item shares the name text of its source.
    EXPECT_EQ(plist_item_name(at)->text, plist_item_name(model[i])->text);
    EXPECT_EQ(plist_item_num(at), plist_item_num(model[i]));

    const counted_str* name = plist_item_name(model[i]);
    const std::string text(name->text, name->length);
    EXPECT_EQ(plist_find(list, text.c_str()), at);
    EXPECT_EQ(plist_find_cs(list, name), at);
    // Every number stored by the callers is 0 or more, so -1 can only come from the fallback and
    // would show a failed lookup.
    int32_t got = -1;
    plist_get_int(list, text.c_str(), &got, -1);
    EXPECT_EQ(got, static_cast<int32_t>(plist_item_num(model[i])));
  }
  plist_item* miss = plist_find(list, "absent");
  ASSERT_NE(miss, nullptr);
  EXPECT_TRUE(plist_item_is_empty(miss));
  // An empty slot must not pass for an item with an empty name; a lookup with a null name has to
  // miss as well.
  EXPECT_TRUE(plist_item_is_empty(plist_find(list, nullptr)));  // no unnamed item
  uint32_t u = 0;
  plist_get_uint(list, "absent", &u, 5);
  EXPECT_EQ(u, 5u);
  double d = 0;
  plist_get_dbl(list, "absent", &d, 2.5);
  EXPECT_EQ(d, 2.5);
  int b = -1;
  plist_get_bool(list, "absent", &b, 0);
  EXPECT_EQ(b, 0);
  const char* s = nullptr;
  plist_get_str(list, "absent", &s, "dflt");
  EXPECT_STREQ(s, "dflt");
  char c = 0;
  plist_get_char(list, "absent", &c, '?');
  EXPECT_EQ(c, '?');
}

TEST_F(Plist, EmptySlotsAreSteppedOverByFindGetCopyAndRemove) {
  // The smart pointer destroys the pool on every way out, including the early return of a failed
  // ASSERT. The copies of all rounds gather in this one pool until then.
  const std::unique_ptr<host_pool, void (*)(host_pool*)> other_pool(
      host_sys_pool_new(host_pool_params_zeroed, nullptr, "OTHER"),
      [](host_pool* p) { p->destroy(p); });
  host_pool* other = other_pool.get();
  ASSERT_NE(other, nullptr);
  for (const int size : kSlotSizes) {
    for (const int position : kSlotPositions) {
      SCOPED_TRACE("size " + std::to_string(size) + ", position " + std::to_string(position));
      plist* list = plist_new(pool);
      ASSERT_NE(list, nullptr);
      Slots s = filled(list, size);
      plist_item* placed = plist_item_new(pool, "placed", position, nullptr, plist_type_num);
      ASSERT_NE(placed, nullptr);
      // The placed item gets 101 to 120, apart from the 0 to 8 of the filled items, so a mix-up
      // between them shows in the number.
      plist_item_set_num(placed, 100 + position);
      ASSERT_EQ(plist_append(list, placed), placed);
      place(s.model, placed, position);
      expect_holds(list, s.model, true);

      // The copy keeps the positions, and so the empty slots.
      plist* copy = plist_copy(list, plist_new(other));
      ASSERT_NE(copy, nullptr);
      EXPECT_EQ(plist_pool(copy), other);
      expect_holds(copy, s.model, false);

      // Removing the placed item and then the first of the others.
      ASSERT_EQ(plist_remove(list, placed), placed);
      // Only the removed position closes up, and empty slots before it stay. For size 1 and
      // position 8 the count drops from 9 to 8, with positions 1 to 7 still empty.
      s.model.erase(s.model.begin() + position);
      expect_holds(list, s.model, true);
      EXPECT_TRUE(plist_item_is_empty(plist_find(list, "placed")));
      if (size > 0) {
        // Every position tried is at least 1, so once the placed item is gone the front of the
        // model is k0. Removing it shifts the empty slots down along with the items.
        plist_item* first = s.model.front();
        ASSERT_EQ(plist_remove(list, first), first);
        s.model.erase(s.model.begin());
        expect_holds(list, s.model, true);
        EXPECT_TRUE(plist_item_is_empty(plist_find(list, "k0")));
      }
    }
  }
}

// A positioned append whose allocations fail one after the other: until it
// succeeds, it answers null and leaves the list and the item as they were.
TEST_F(Plist, FailedPositionedAppendLeavesTheListAsItWas) {
  for (const int size : kSlotSizes) {
    for (const int position : kSlotPositions) {
      SCOPED_TRACE("size " + std::to_string(size) + ", position " + std::to_string(position));
      bool appended = false;
      // Each round uses a fresh list and fails a later allocation. The loop ends when n exceeds
      // the number of allocations the append makes, and the limit of 100 stops it if that never
      // happens.
      for (uint64_t n = 1; !appended; ++n) {
        ASSERT_LE(n, 100u) << "the append never succeeds";
        plist* list = plist_new(pool);
        ASSERT_NE(list, nullptr);
        Slots s = filled(list, size);
        plist_item* placed = plist_item_new(pool, "placed", position, nullptr, plist_type_num);
        ASSERT_NE(placed, nullptr);
        // The fault is armed only after the list and the item exist, so n counts the append's own
        // allocations and not those of the setup.
        host.faults().fail_nth(n);
        appended = plist_append(list, placed) != nullptr;
        host.faults().clear();
        if (!appended) {
          SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
          // The item must keep its recorded position, because the retry below relies on it to land
          // in the same place.
          EXPECT_EQ(plist_item_index(placed), position);
          expect_holds(list, s.model, true);
          // A failed ASSERT inside expect_holds leaves only that helper, so the test stops here
          // itself instead of repeating the failure through the remaining rounds.
          if (testing::Test::HasFailure()) return;
        }
        // The model takes the item in either case: the append has just succeeded, or the retry
        // below must now succeed.
        place(s.model, placed, position);
        if (!appended) {
          ASSERT_EQ(plist_append(list, placed), placed);  // the list still takes it
        }
        expect_holds(list, s.model, true);
      }
    }
  }
}

// Every allocation of a scenario fails in turn: the add that met the failure
// answers null and the list stays as it was.
TEST_F(Plist, FailingAllocationsLeaveTheListUnchanged) {
  std::vector<std::string> keys;
  // With 25 names and 40 adds, the first 25 bring new names and the next 15 reuse k0 to k14, so
  // failures are met both with new names and with repeated ones.
  for (int k = 0; k < 25; ++k) keys.push_back("k" + std::to_string(k));
  for (uint64_t n = 1;; ++n) {
    host.faults().fail_nth(n);
    plist* list = plist_new(pool);
    // The failure hit the creation of the list itself, so there is nothing to compare; the next
    // round arms a later allocation.
    if (list == nullptr) continue;
    int added = 0;
    bool failed = false;
    for (int i = 0; i < 40 && !failed; ++i) {
      plist_item* item = plist_add_num(list, keys[i % 25].c_str(), i);
      if (item == nullptr) {
        failed = true;
        break;
      }
      ++added;
    }
    host.faults().clear();
    ASSERT_EQ(plist_count(list), added);
    for (int i = 0; i < added; ++i) ASSERT_EQ(plist_item_num(plist_item_at(list, i)), i);
    // The last item of each name is the one found.
    for (int k = 0; k < 25 && k < added; ++k) {
      // This is the largest i below added with i % 25 equal to k. With 40 added, k = 3 gives 3 +
      // 25 * (36 / 25) = 28, and k = 20 gives 20 + 25 * (19 / 25) = 20. The loop condition k <
      // added keeps the dividend from going negative.
      const int last = k + 25 * ((added - 1 - k) / 25);
      ASSERT_EQ(plist_item_num(plist_find(list, keys[k].c_str())), last) << n;
    }
    // A round in which all 40 adds succeed means n lies beyond the last allocation, so every
    // failure point has been tried.
    if (!failed) break;
  }
}

}  // namespace
