// Definitions (kernel::Def): items by name (case-blind, trailing blanks
// ignored, first match), equality with missing values told apart by their
// bits, and the conversions: host list -> Def -> host list over every item
// kind, Def -> catalog rows -> Def (and through a real catalog), and the
// refusals that leave nothing behind: a list that holds itself, lists nested
// too deep, unknown lists, rows that are no list in pre-order, insertions the
// host refuses.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "abi/host_list.h"
#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/lists/list_model.h"
#include "platform/kernel/def.h"
#include "platform/store/catalog.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"
#include "tests/support/host_fixture.h"
#include "tests/support/store_fixture.h"

namespace qel::kernel {

// What a Def holds, every byte and every number's bits shown.
std::string show(const std::vector<DefItem>& items);

// Control characters, bytes from 0x7f up, quotes and backslashes come out as \x and two hex
// digits, so two different texts cannot look alike in a message. A NUL shows as \x00.
std::string show_text(const std::string& bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    // Where char is signed, a byte such as 0xff would be negative and print as more than two hex
    // digits, overrunning the four characters meant for it. The cast keeps it in 0 to 255.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Seventeen digits are enough to tell two doubles apart, but missing values are NaNs and look
// alike in decimal, so the bits follow in hex. For 1 the result is 1/3ff0000000000000. The longest
// output is far below the 64 bytes.
std::string show_number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g/%016llx", v,
                static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
  return buf;
}

// Shows the value field that belongs to the item's kind and no other, as equality does. A number 1
// named A reads "A" N 1/3ff0000000000000.
std::string show(const DefItem& item) {
  std::string out = item.name ? show_text(*item.name) : std::string("<unnamed>");
  switch (item.kind) {
    case DefItem::number: return out + " N " + show_number(item.num);
    case DefItem::text: return out + " C " + show_text(item.str);
    case DefItem::list: return out + " L " + show(item.items);
  }
  // Reached only when `kind` holds a value outside the three cases, so that a damaged item still
  // prints something.
  return out + " kind " + std::to_string(static_cast<int>(item.kind));
}

// This and the overload for one item call each other for nested lists, which is why it is declared
// ahead of them.
std::string show(const std::vector<DefItem>& items) {
  std::string out = "[";
  // `out` starts with the bracket and has length 1, so the comma appears from the second item on.
  for (const DefItem& item : items) out += (out.size() > 1 ? ", " : "") + show(item);
  return out + "]";
}

// GoogleTest finds PrintTo by the namespace of its argument, so both overloads must stay in
// qel::kernel. Without them a failed comparison would not show the items in readable form.
void PrintTo(const Def& def, std::ostream* os) { *os << show(def.items()); }
void PrintTo(const DefItem& item, std::ostream* os) { *os << show(item); }

}  // namespace qel::kernel

namespace {

using qel::kernel::Def;
using qel::kernel::def_names_equal;
using qel::kernel::DefItem;
using qel::platform::HostLists;
using qel::platform::SlistValue;
using qel::store::CatalogItem;
using Name = std::optional<std::string>;

// These missing values are NaNs that differ in their bits alone. The == operator finds none of
// them equal, not even to itself, so the tests compare them through Def's equality or as printed
// bits.
const double missing = qel::host_special_missing('.');
const double missing_a = qel::host_special_missing('A');
const double missing_us = qel::host_special_missing('_');
const double inf = std::numeric_limits<double>::infinity();

// The kind is not set here: the helper relies on a new DefItem being a number.
DefItem n(Name name, double v) {
  DefItem item;
  item.name = std::move(name);
  item.num = v;
  return item;
}
DefItem c(Name name, std::string s) {
  DefItem item;
  item.name = std::move(name);
  item.kind = DefItem::text;
  item.str = std::move(s);
  return item;
}
DefItem l(Name name, std::vector<DefItem> items) {
  DefItem item;
  item.name = std::move(name);
  item.kind = DefItem::list;
  item.items = std::move(items);
  return item;
}

// A host list item as the test builds it and reads it back: its kind letter,
// its name record (none: unnamed), a number or whole number, a text (none: a
// character value without text) or the items of its sublist.
struct HItem {
  Name name;
  // The kind letter decides which field below counts: `num` for N and #, `whole` for I, S, B and
  // O, `items` for L, and `text` for the character kinds.
  char kind = 'N';
  double num = 0;
  int64_t whole = 0;
  std::optional<std::string> text;
  std::vector<HItem> items;
};

// These helpers fill HItem by position, so a change to the order of its fields must be made in all
// four.
HItem hnum(Name name, char kind, double v) { return {std::move(name), kind, v, 0, {}, {}}; }
HItem hwhole(Name name, char kind, int64_t v) { return {std::move(name), kind, 0, v, {}, {}}; }
HItem htext(Name name, char kind, std::optional<std::string> t) {
  return {std::move(name), kind, 0, 0, std::move(t), {}};
}
HItem hlist(Name name, std::vector<HItem> items) {
  return {std::move(name), 'L', 0, 0, {}, std::move(items)};
}

// Host lists are compared as these strings. That gives equality by bits for missing values, which
// == on doubles could not give, and shows both lists in full when they differ.
std::string show(const std::vector<HItem>& items) {
  std::string out = "[";
  for (const HItem& item : items) {
    if (out.size() > 1) out += ", ";
    out += item.name ? qel::kernel::show_text(*item.name) : std::string("<unnamed>");
    out += std::string(" ") + item.kind + " ";
    switch (item.kind) {
      case 'N':
      case '#': out += qel::kernel::show_number(item.num); break;
      case 'I':
      case 'S':
      case 'B':
      case 'O': out += std::to_string(item.whole); break;
      case 'L': out += show(item.items); break;
      // A character item without text prints without quotes, so it cannot be mistaken for an empty
      // text, which prints as "".
      default: out += item.text ? qel::kernel::show_text(*item.text) : std::string("<no text>");
    }
  }
  return out + "]";
}

// What a host list becomes through a Def and back: numbers of every numeric
// kind and object ids as N, texts of every character kind as C (no text:
// empty), sublists as L.
std::vector<HItem> as_written(const std::vector<HItem>& items) {
  std::vector<HItem> out;
  for (const HItem& item : items) {
    switch (item.kind) {
      case 'N':
      case '#': out.push_back(hnum(item.name, 'N', item.num)); break;
      case 'I':
      case 'S':
      case 'B':
      case 'O': out.push_back(hnum(item.name, 'N', static_cast<double>(item.whole))); break;
      case 'L': out.push_back(hlist(item.name, as_written(item.items))); break;
      default: out.push_back(htext(item.name, 'C', item.text.value_or("")));
    }
  }
  return out;
}

class DefTest : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // The pointer leads into the fixture's host, so the base SetUp runs first.
    lists = &host.part<HostLists>();
  }

  SLIST* make() {
    // EXPECT is used because a function that returns a value cannot hold an ASSERT; on failure the
    // caller gets the null pointer.
    SLIST* list = lists->create(nullptr, 84);
    EXPECT_NE(list, nullptr);
    return list;
  }

  // Appends the items to the list, sublists made as new lists.
  void fill(SLIST* list, const std::vector<HItem>& items) {
    for (const HItem& item : items) {
      SlistValue v;
      switch (item.kind) {
        case 'N':
        case '#': v.num = item.num; break;
        case 'I':
        case 'S':
        case 'B':
        case 'O': v.whole = item.whole; break;
        case 'L': {
          // The item for a sublist carries just the id of the new list. The list is filled by the
          // same function, so nesting in the test data becomes nesting in the host.
          SLIST* sub = make();
          fill(sub, item.items);
          v.whole = sub->id;
          break;
        }
        default:
          // No text goes in as a null pointer, while an empty text goes in as a non-null pointer
          // with length 0. The host is expected to keep the two apart.
          v.text = item.text ? item.text->data() : nullptr;
          v.text_length = item.text ? static_cast<int32_t>(item.text->size()) : 0;
      }
      // Names follow the same rule as texts: a null pointer makes an unnamed item, a non-null
      // pointer with length 0 an item whose name is empty.
      const char* name = item.name ? item.name->data() : nullptr;
      const int32_t length = item.name ? static_cast<int32_t>(item.name->size()) : 0;
      ASSERT_EQ(lists->insert(list, -1, name, length, item.kind, v), slist_ok) << show({item});
    }
  }

  SLIST* build(const std::vector<HItem>& items) {
    SLIST* list = make();
    fill(list, items);
    return list;
  }

  // The list's items as they are, read through the item records.
  std::vector<HItem> read(const SLIST* list) {
    // Follows sublists without looking for cycles, so it must not be used on a list that holds
    // itself.
    std::vector<HItem> out;
    for (const slist_item* item = list->first; item != nullptr; item = item->next) {
      HItem h;
      if (item->name != nullptr)
        h.name = std::string(item->name->text, static_cast<std::size_t>(item->name->length));
      h.kind = item->kind;
      switch (item->kind) {
        case 'N':
        case '#': h.num = lists->item_number(item); break;
        case 'I':
        case 'S':
        // Whole numbers are read back through item_number() as doubles. The values used here fit a
        // double exactly, so the cast loses nothing.
        case 'B': h.whole = static_cast<int64_t>(lists->item_number(item)); break;
        // An O item keeps the id as its value and the list behind it is not entered, unlike an L
        // item, whose list is read in full.
        case 'O': h.whole = item->value.list_id; break;
        case 'L': {
          const SLIST* sub = lists->from_id(item->value.list_id);
          EXPECT_NE(sub, nullptr);
          if (sub != nullptr) h.items = read(sub);
          break;
        }
        default:
          if (item->value.text.text != nullptr)
            h.text = std::string(item->value.text.text,
                                 static_cast<std::size_t>(item->value.text.length));
      }
      out.push_back(std::move(h));
    }
    return out;
  }

  // A chain of `levels` lists, each holding the next; the last holds one
  // number, or, with `empty_bottom`, an L item of an empty list.
  SLIST* chain(int levels, bool empty_bottom) {
    // The chain is built from the bottom up, since a list has to exist before its id can be put
    // into the one above. With levels = 3 there are two D items above the bottom list, so X lies
    // at depth 3. An empty bottom adds one more list, without items, below that.
    SLIST* bottom = make();
    if (empty_bottom)
      EXPECT_EQ(lists->insert(bottom, -1, "E", 1, 'L', {.whole = make()->id}), slist_ok);
    else
      EXPECT_EQ(lists->insert(bottom, -1, "X", 1, 'N', {.num = 1}), slist_ok);
    SLIST* top = bottom;
    for (int i = 1; i < levels; ++i) {
      SLIST* up = make();
      EXPECT_EQ(lists->insert(up, -1, "D", 1, 'L', {.whole = top->id}), slist_ok);
      top = up;
    }
    return top;
  }

  HostLists* lists = nullptr;
};

// A Def that the refusals must leave as it was.
Def marker() { return Def({c("KEEP", "me")}); }

// --- Host list -> Def -> host list ---------------------------------------------

TEST_F(DefTest, HostListsRoundTripThroughDef) {
  // The list is made for its id: the O item below carries it, and the Def must show that id as a
  // plain number.
  SLIST* object = make();  // an object's list: O items name it, nobody follows it
  // The length is given because the text holds NULs; without it the string would end after the
  // first letter.
  const std::string nul_text("a\0b\0", 4);
  const std::string non_utf8("\xff\xfe\xc3(", 4);
  struct Case {
    const char* what;
    std::vector<HItem> list;
    std::vector<DefItem> def;
  };
  // Each case pairs a host list with the Def written out by hand, so from_list() is checked
  // against an independent expectation. The whole numbers include the lowest values of 32 and 16
  // bits, the first written as -2147483647 - 1 because 2147483648 does not fit an int.
  const std::vector<Case> cases = {
      {"empty list", {}, {}},
      {"every host kind",
       {hnum("N", 'N', 1.5), hnum("H", '#', -2.25), hwhole("I", 'I', -2147483647 - 1),
        hwhole("S", 'S', -32768), hwhole("B", 'B', 255), htext("C", 'C', "c"),
        htext("P", 'P', "p p"), htext("D", '$', "dollar"), htext("T", 'T', "t"),
        hwhole("O", 'O', object->id)},
       {n("N", 1.5), n("H", -2.25), n("I", -2147483648.0), n("S", -32768), n("B", 255), c("C", "c"),
        c("P", "p p"), c("D", "dollar"), c("T", "t"), n("O", static_cast<double>(object->id))}},
      {"missing values keep their bits, in N and #",
       {hnum("M", 'N', missing), hnum("A", 'N', missing_a), hnum("U", '#', missing_us),
        hnum("HM", '#', missing), hnum("INF", 'N', -inf)},
       {n("M", missing), n("A", missing_a), n("U", missing_us), n("HM", missing), n("INF", -inf)}},
      {"texts: NULs, bytes that are no UTF-8, empty, without text",
       {htext("Z", 'C', nul_text), htext("X", 'T', non_utf8), htext("E", 'C', ""),
        htext("W", 'P', std::nullopt)},
       {c("Z", nul_text), c("X", non_utf8), c("E", ""), c("W", "")}},
      {"unnamed items, an empty name, names kept as written",
       {hnum(std::nullopt, 'N', 1), htext(std::nullopt, 'C', "u"), hnum("", 'N', 2),
        hnum("MixedCase  ", 'N', 3)},
       {n(std::nullopt, 1), c(std::nullopt, "u"), n("", 2), n("MixedCase  ", 3)}},
      {"nested three deep, unnamed sublists, empty sublists",
       {hlist("ONE",
              {hnum("A", 'N', 1),
               hlist(std::nullopt, {htext("B", '$', "b"), hlist("THREE", {hwhole("C", 'I', 7)}),
                                    hlist("EMPTY3", {})}),
               hnum("D", 'N', 4)}),
        hlist("EMPTY", {}), hnum("E", 'N', 5)},
       {l("ONE",
          {n("A", 1), l(std::nullopt, {c("B", "b"), l("THREE", {n("C", 7)}), l("EMPTY3", {})}),
           n("D", 4)}),
        l("EMPTY", {}), n("E", 5)}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    SLIST* source = build(tc.list);
    // The source is read before and after the conversion, so a change to the caller's list would
    // show.
    const std::vector<HItem> before = read(source);
    // The Def starts with an item in it, so the comparison also proves that a successful read
    // replaces the content and does not add to it.
    Def def = marker();
    ASSERT_EQ(Def::from_list(*lists, source, &def), 0);
    EXPECT_EQ(def, Def(tc.def));
    EXPECT_EQ(show(read(source)), show(before)) << "the caller's list is not changed";

    // Back into a list that already holds an item: appended after it.
    SLIST* target = make();
    ASSERT_EQ(lists->insert(target, -1, "FIRST", 5, 'N', {.num = 0}), slist_ok);
    ASSERT_EQ(def.to_list(*lists, target), 0);
    std::vector<HItem> expected = {hnum("FIRST", 'N', 0)};
    for (HItem& item : as_written(tc.list)) expected.push_back(std::move(item));
    EXPECT_EQ(show(read(target)), show(expected));
    EXPECT_TRUE(lists->index_consistent(target));

    // And the written list reads as the same Def.
    Def again;
    ASSERT_EQ(Def::from_list(*lists, target, &again), 0);
    // FIRST belongs to the target and was not in the Def, so it is taken out before the two are
    // compared.
    again.items().erase(again.items().begin());
    EXPECT_EQ(again, def);
  }
}

TEST_F(DefTest, ASublistHeldTwiceIsReadTwiceAndObjectsAreNotFollowed) {
  // One list is held by two items of the same parent. That is no cycle, because the first visit is
  // over when the second begins; a check that simply remembered visited lists would refuse it
  // wrongly.
  SLIST* shared = build({hnum("X", 'N', 1)});
  SLIST* top = make();
  ASSERT_EQ(lists->insert(top, -1, "A", 1, 'L', {.whole = shared->id}), slist_ok);
  ASSERT_EQ(lists->insert(top, -1, "B", 1, 'L', {.whole = shared->id}), slist_ok);
  // An object item naming the list itself is a number, not a cycle.
  ASSERT_EQ(lists->insert(top, -1, "SELF", 4, 'O', {.whole = top->id}), slist_ok);
  Def def;
  ASSERT_EQ(Def::from_list(*lists, top, &def), 0);
  // The Def has no shared lists: A and B hold separate copies of the same content.
  EXPECT_EQ(def, Def({l("A", {n("X", 1)}), l("B", {n("X", 1)}),
                      n("SELF", static_cast<double>(top->id))}));
}

// --- Refused host lists ----------------------------------------------------------

TEST_F(DefTest, ListsThatHoldThemselvesAreRefusedWithNothingWritten) {
  struct Case {
    const char* what;
    int length;  // lists in the ring: the last holds the first
  };
  for (const Case tc :
       {Case{"directly", 1}, Case{"through one more", 2}, Case{"three further down", 4}}) {
    SCOPED_TRACE(tc.what);
    std::vector<SLIST*> ring;
    for (int i = 0; i < tc.length; ++i) {
      ring.push_back(make());
      // The number comes ahead of the NEXT item, so something has been read by the time the cycle
      // is found. The output must still be untouched.
      ASSERT_EQ(lists->insert(ring.back(), -1, "V", 1, 'N', {.num = 1.0 * i}), slist_ok);
    }
    // The ring is closed in a second pass, because an item can name a list only once it exists.
    // With length 4, list 3 holds list 0; with length 1, list 0 holds itself.
    for (int i = 0; i < tc.length; ++i)
      ASSERT_EQ(
          lists->insert(ring[i], -1, "NEXT", 4, 'L', {.whole = ring[(i + 1) % tc.length]->id}),
          slist_ok);
    // Reached from above, too: the ring need not start at the top.
    SLIST* top = make();
    ASSERT_EQ(lists->insert(top, -1, "RING", 4, 'L', {.whole = ring[0]->id}), slist_ok);
    // The read starts once inside the ring and once above it. The failure's object names the list
    // the caller passed, while the reason names the list met a second time, which is ring[0] in
    // both runs.
    for (SLIST* start : {ring[0], top}) {
      Def def = marker();
      // Clearing the last failure ensures that the record checked below comes from this call and
      // not from an earlier round.
      qel::store::store_clear_failure();
      EXPECT_EQ(Def::from_list(*lists, start, &def), host_request_invalid);
      EXPECT_EQ(def, marker());
      const auto& failure = qel::store::store_last_failure();
      EXPECT_EQ(failure.code, host_request_invalid);
      EXPECT_EQ(failure.object, "host list " + std::to_string(start->id));
      EXPECT_EQ(failure.reason, "list " + std::to_string(ring[0]->id) + " holds itself");
    }
  }
}

TEST_F(DefTest, DepthIsLimitedAsTheStoreLimitsIt) {
  // A Def deeper than the store allows could be read from the host but not saved, so the build
  // fails if the two limits come apart.
  static_assert(Def::max_depth == qel::store::max_list_depth);
  struct Case {
    int levels;
    bool empty_bottom;
    bool accepted;
  };
  // The limit is on the depth of items. An L item at the limit is accepted while its list is
  // empty, because nothing then lies one level deeper.
  const Case cases[] = {
      {Def::max_depth, false, true},       // the deepest item at max_depth
      {Def::max_depth, true, true},        // an empty list below it holds no item
      {Def::max_depth + 1, false, false},  // an item one deeper
      {Def::max_depth + 1, true, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::to_string(tc.levels) + (tc.empty_bottom ? " empty bottom" : ""));
    // The chain is built through insert(), so the host itself takes lists deeper than a Def
    // accepts; the refusal is from_list()'s own.
    SLIST* top = chain(tc.levels, tc.empty_bottom);
    Def def = marker();
    const int32_t status = Def::from_list(*lists, top, &def);
    if (!tc.accepted) {
      EXPECT_EQ(status, host_request_invalid);
      EXPECT_EQ(def, marker());
      // The limit is written out in this text, so a change of max_depth has to be made here too.
      EXPECT_EQ(qel::store::store_last_failure().reason, "lists are nested deeper than 1000");
      continue;
    }
    ASSERT_EQ(status, 0);
    // What was accepted is what the store keeps, and it reads back the same.
    const std::vector<CatalogItem> rows = def.to_items();
    // An empty answer means that the store finds nothing wrong with the rows, which shows that the
    // two sides agree at the very limit.
    EXPECT_EQ(qel::store::item_problem(rows), "");
    Def back;
    std::string why;
    ASSERT_TRUE(Def::from_items(rows, &back, &why)) << why;
    EXPECT_EQ(back, def);
    // One list more on top: refused.
    SLIST* over = make();
    // One more parent moves the deepest item to max_depth + 1, which is over the limit for both
    // accepted cases.
    ASSERT_EQ(lists->insert(over, -1, "D", 1, 'L', {.whole = top->id}), slist_ok);
    EXPECT_EQ(Def::from_list(*lists, over, &def), host_request_invalid);
    // `back` equalled `def` before the refused call, so it serves here as the copy of the earlier
    // content.
    EXPECT_EQ(back, def) << "left as it was";
  }
}

TEST_F(DefTest, UnknownListsAreRefused) {
  // A pointer that is no list of this host, and none.
  SLIST stranger{};
  // The same Def is passed to several refused calls, and the marker must outlast them.
  Def def = marker();
  EXPECT_EQ(Def::from_list(*lists, &stranger, &def), slist_bad_list);
  EXPECT_EQ(Def::from_list(*lists, nullptr, &def), slist_bad_list);
  EXPECT_EQ(def, marker());
  // The list is a good one here, so the different status comes from the missing output pointer.
  EXPECT_EQ(Def::from_list(*lists, make(), nullptr), slist_bad_argument);

  // A sublist deleted after it was inserted, found below items already read.
  SLIST* gone = make();
  SLIST* top = build({hnum("A", 'N', 1), hlist("B", {hnum("C", 'N', 2)})});
  // The second item of `top` is the sublist B, and its id leads to the host list behind it.
  SLIST* middle = lists->from_id(top->first->next->value.list_id);
  // GONE goes in while its list still exists, and the list is deleted afterwards. The item then
  // holds an id that leads nowhere, which the read finds after A and C have been taken in.
  ASSERT_EQ(lists->insert(middle, -1, "GONE", 4, 'L', {.whole = gone->id}), slist_ok);
  ASSERT_EQ(lists->delete_list(gone, 0), slist_ok);
  EXPECT_EQ(Def::from_list(*lists, top, &def), slist_unknown_id);
  EXPECT_EQ(def, marker());

  // Writing checks its target as well: a list the host does not know and a null pointer get the
  // same status as in reading.
  EXPECT_EQ(marker().to_list(*lists, &stranger), slist_bad_list);
  EXPECT_EQ(marker().to_list(*lists, nullptr), slist_bad_list);
}

TEST_F(DefTest, AFailedInsertionLeavesTheTargetAsItWas) {
  // One character over the limit. The same string is used as a text and as a name, since the host
  // refuses both.
  const std::string too_long(HostLists::max_text + 1, 'x');
  struct Case {
    const char* what;
    Def def;
  };
  // The bad item sits where earlier steps have already succeeded: after items of its own list,
  // below new sublists, or after a finished sublist. In the first case A and the lists B and D
  // must not stay behind.
  const Case cases[] = {
      {"a text too long, two lists down",
       Def({n("A", 1), l("B", {c("C", "c"), l("D", {n("E", 1), c("F", too_long)})}), n("G", 2)})},
      {"a name too long in the top list, after a sublist",
       Def({l("B", {n("C", 1)}), n(too_long, 1)})},
      {"a sublist's own name too long", Def({l("OK", {}), l(too_long, {n("X", 1)})})},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    SLIST* target = build({hnum("KEPT", 'N', 1)});
    // Counted after the target is built, so a higher number later would mean that a sublist made
    // by to_list() was left in the host.
    const std::size_t lists_before = lists->list_count();
    EXPECT_EQ(tc.def.to_list(*lists, target), slist_bad_argument);
    EXPECT_EQ(show(read(target)), show({hnum("KEPT", 'N', 1)}));
    EXPECT_EQ(lists->list_count(), lists_before) << "the new sublists are gone";
    EXPECT_TRUE(lists->index_consistent(target));
  }
  // The longest text the host keeps goes in.
  const std::string longest(HostLists::max_text, 'y');
  // The counterpart to the refusals: a text of exactly max_text characters is accepted, so the
  // limit is inclusive.
  SLIST* target = make();
  ASSERT_EQ(Def({c("T", longest)}).to_list(*lists, target), 0);
  EXPECT_EQ(show(read(target)), show({htext("T", 'C', longest)}));
}

// --- Def -> catalog rows -> Def ---------------------------------------------------

TEST_F(DefTest, CatalogRowsRoundTrip) {
  // The explicit lengths keep the leading and trailing NUL in the text.
  const std::string nul_text("\0x\0", 3);
  const std::string non_utf8("\x80\xff", 2);
  struct Case {
    const char* what;
    Def def;
    std::vector<CatalogItem> rows;
  };
  // A row holds its id, the id of its parent list (0 at the top), kind, name, number and text. A
  // plain missing value has neither number nor text; a special one has a text such as .A. In the
  // nested case the unnamed list is row 3, THREE is row 4 below it with B as row 5, and row 6
  // names parent 3 again, back in the unnamed list.
  const std::vector<Case> cases = {
      {"empty", Def(), {}},
      {"numbers, the missing value and special ones",
       Def({n("A", 1.25), n("M", missing), n("K", missing_a), n("U", missing_us), n("I", -inf),
            n(std::nullopt, 0)}),
       {{1, 0, 'N', "A", 1.25, {}},
        {2, 0, 'N', "M", {}, {}},
        {3, 0, 'N', "K", {}, ".A"},
        {4, 0, 'N', "U", {}, "._"},
        {5, 0, 'N', "I", -inf, {}},
        {6, 0, 'N', {}, 0.0, {}}}},
      {"texts with NULs and bytes that are no UTF-8",
       Def({c("Z", nul_text), c(std::nullopt, non_utf8), c("", "")}),
       {{1, 0, 'C', "Z", {}, nul_text}, {2, 0, 'C', {}, {}, non_utf8}, {3, 0, 'C', "", {}, ""}}},
      {"nested three deep, unnamed and empty sublists, in pre-order",
       Def({l("ONE", {n("A", 1), l(std::nullopt, {l("THREE", {c("B", "b")}), l("E3", {})})}),
            l("EMPTY", {}), n("Z", 9)}),
       {{1, 0, 'L', "ONE", {}, {}},
        {2, 1, 'N', "A", 1.0, {}},
        {3, 1, 'L', {}, {}, {}},
        {4, 3, 'L', "THREE", {}, {}},
        {5, 4, 'C', "B", {}, "b"},
        {6, 3, 'L', "E3", {}, {}},
        {7, 0, 'L', "EMPTY", {}, {}},
        {8, 0, 'N', "Z", 9.0, {}}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    const std::vector<CatalogItem> rows = tc.def.to_items();
    EXPECT_EQ(rows, tc.rows);
    EXPECT_EQ(qel::store::item_problem(rows), "");
    Def back = marker();
    // The reason starts with old text, so the check for an empty one proves that a successful read
    // clears it.
    std::string why = "stale";
    ASSERT_TRUE(Def::from_items(rows, &back, &why)) << why;
    EXPECT_EQ(why, "");
    EXPECT_EQ(back, tc.def);
  }
}

TEST_F(DefTest, RowsOfEveryKindTheStoreKeeps) {
  // Def keeps just number, text and list, so several stored kinds fall together: #, I, S, B and O
  // become numbers, and P, $ and T become texts. Writing such a Def again cannot restore the old
  // kinds. HM, with neither number nor text, reads as the plain missing value.
  const std::vector<CatalogItem> rows = {
      {1, 0, '#', "H", 2.5, {}},    {2, 0, '#', "HM", {}, {}},   {3, 0, '#', "HK", {}, ".Z"},
      {4, 0, 'I', "I", -5.0, {}},   {5, 0, 'S', "S", 300.0, {}}, {6, 0, 'B', "B", 255.0, {}},
      {7, 0, 'O', "O", 12.0, {}},   {8, 0, 'P', "P", {}, "p"},   {9, 0, '$', "D", {}, "d"},
      {10, 0, 'T', "T", {}, "t t"},
  };
  Def def;
  std::string why;
  ASSERT_TRUE(Def::from_items(rows, &def, &why)) << why;
  EXPECT_EQ(def,
            Def({n("H", 2.5), n("HM", missing), n("HK", qel::host_special_missing('Z')), n("I", -5),
                 n("S", 300), n("B", 255), n("O", 12), c("P", "p"), c("D", "d"), c("T", "t t")}));
}

TEST_F(DefTest, RowsThatAreNoListInPreOrderAreRefusedWithTheReason) {
  struct Case {
    const char* what;
    std::vector<CatalogItem> rows;
  };
  // Rows must come in pre-order, where a list is closed as soon as a row belongs to a list further
  // out. In the closed-list case row 2 is back at parent 0, which ends list 1, so row 3 may no
  // longer name it.
  const std::vector<Case> cases = {
      {"parent is a number item", {{1, 0, 'N', "A", 1.0, {}}, {2, 1, 'N', "B", 2.0, {}}}},
      {"parent comes later", {{1, 2, 'N', "A", 1.0, {}}, {2, 0, 'L', "B", {}, {}}}},
      {"parent is no row", {{1, 0, 'L', "A", {}, {}}, {2, 7, 'N', "B", 2.0, {}}}},
      {"parent is a closed list",
       {{1, 0, 'L', "A", {}, {}}, {2, 0, 'N', "B", 1.0, {}}, {3, 1, 'N', "C", 2.0, {}}}},
      {"ids not 1..n", {{1, 0, 'N', "A", 1.0, {}}, {3, 0, 'N', "B", 2.0, {}}}},
      {"a missing number stored as a NaN", {{1, 0, 'N', "A", missing, {}}}},
      {"a text of a number that is no special missing value", {{1, 0, 'N', "A", {}, ".5"}}},
      {"a character item without text", {{1, 0, 'C', "A", {}, {}}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.what);
    // The expected reason is taken from the store's own check, so from_items() has to refuse with
    // the same words. The ASSERT below makes sure that the rows really are bad.
    const std::string expected = qel::store::item_problem(tc.rows);
    ASSERT_NE(expected, "");
    Def def = marker();
    std::string why;
    EXPECT_FALSE(Def::from_items(tc.rows, &def, &why));
    EXPECT_EQ(why, expected);
    EXPECT_EQ(def, marker());
  }
  std::string why;
  // An empty set of rows is a valid empty list, so the refusal here comes from the null output
  // pointer.
  EXPECT_FALSE(Def::from_items({}, nullptr, &why));
  EXPECT_NE(why, "");
}

TEST_F(DefTest, ADefKeptInACatalogReadsBackTheSame) {
  fixture::TempLibrary lib("DEFS");
  ASSERT_EQ(qel::store::Catalog::create(lib.library(), "KEEP"), 0);
  // The one handle, opened for writing, is used for both the write and the read below.
  auto opened = qel::store::Catalog::open(lib.library(), "KEEP", qel::store::CatalogMode::write);
  ASSERT_EQ(opened.status, 0) << qel::store::store_last_failure().reason;
  // Holds the values most easily lost in storage: both forms of missing value, a text with a NUL
  // and the byte 0xff, an unnamed sublist and an empty one. LAST follows the nested lists, so the
  // return to the top level is tested as well.
  const Def def({n("M", missing), n("K", missing_a), n("X", -0.5), c("Z", std::string("\0\xff", 2)),
                 l("SUB", {l(std::nullopt, {c("DEEP", "d")}), l("EMPTY", {})}), n("LAST", 3)});
  ASSERT_EQ(opened.value->write_items("DEF", "SLIST", "", def.to_items()), 0)
      << qel::store::store_last_failure().reason;
  std::vector<CatalogItem> rows;
  ASSERT_EQ(opened.value->read_items("DEF", "SLIST", &rows), 0);
  Def back;
  std::string why;
  ASSERT_TRUE(Def::from_items(rows, &back, &why)) << why;
  EXPECT_EQ(back, def);
}

// --- Names and equality -------------------------------------------------------------

TEST(DefNames, CompareCaseBlindWithTrailingBlanksIgnored) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Only blanks at the end are ignored: a leading or inner blank and a trailing tab make the names
  // differ. Case is folded for ASCII letters, so the bytes 0xe4 and 0xc4 stay different.
  const Case cases[] = {
      {"rate", "RATE", true},    {"Rate  ", "rATE", true}, {"", "   ", true},
      {" rate", "rate", false},  {"rate", "rates", false}, {"ra te", "rate", false},
      {"rate\t", "rate", false}, {"\xe4", "\xc4", false},  {"a_1", "A_1", true},
  };
  for (const Case& tc : cases) {
    // Each pair is compared both ways round, so a rule applied to one side alone, such as trimming
    // just the first name, would be noticed.
    EXPECT_EQ(def_names_equal(tc.a, tc.b), tc.equal) << tc.a << " | " << tc.b;
    EXPECT_EQ(def_names_equal(tc.b, tc.a), tc.equal) << tc.b << " | " << tc.a;
  }
}

TEST(DefNames, FindSetAndRemoveTakeTheFirstMatch) {
  // Rate and RATE are the same name for a look-up, so position 0 is the first match and position 2
  // the one behind it. The unnamed item and the one with an empty name stand for two different
  // things.
  Def def({n("Rate", 1), c("name  ", "first"), n("RATE", 2), n(std::nullopt, 3), l("Sub", {}),
           n("", 4)});
  // Look-ups: the first item of the name, of the kind asked for.
  ASSERT_NE(def.find("rate "), nullptr);
  EXPECT_EQ(def.find("rate "), &def.items()[0]);
  EXPECT_EQ(def.number("RATE"), 1.0);
  EXPECT_EQ(def.text("NAME"), "first");
  // Asking for the wrong kind gives no value and no conversion, even though the name is there.
  EXPECT_EQ(def.number("name"), std::nullopt) << "a text is no number";
  EXPECT_EQ(def.text("rate"), std::nullopt);
  EXPECT_EQ(def.list("rate"), nullptr);
  ASSERT_NE(def.list("SUB"), nullptr);
  EXPECT_TRUE(def.list("SUB")->empty());
  EXPECT_EQ(def.find("absent"), nullptr);
  EXPECT_EQ(def.number(""), 4.0) << "an empty name finds the item named so, not unnamed ones";
  const Def& constant = def;
  EXPECT_EQ(constant.find("Rate"), &constant.items()[0]);

  // Sets replace the first match's value and kind, its name as written.
  def.set_text("RATE", "now a text");
  def.set_number("NAME", 7);
  // The first match is replaced once more: item 0 was a number, then a text, and is now a list. It
  // keeps the spelling Rate throughout, and the RATE behind it keeps its 2.
  def.set_list("rate  ", {n("IN", 1)});
  // No item has this name yet, so one is added at the end with the name as given.
  def.set_number("New", 8);
  EXPECT_EQ(def, Def({l("Rate", {n("IN", 1)}), n("name  ", 7), n("RATE", 2), n(std::nullopt, 3),
                      l("Sub", {}), n("", 4), n("New", 8)}));
  def.set_text("new ", "t");
  def.set_list("Fresh", {});
  EXPECT_EQ(def.text("NEW"), "t");
  // Seven items were there, "new " matched the existing New, and Fresh was added: eight.
  EXPECT_EQ(def.items().size(), 8u);

  // Removal takes every item of the name; unnamed items are never matched.
  EXPECT_EQ(def.remove("rate"), 2u);
  // The first call took out both Rate and RATE, not just the first match, so nothing is left for a
  // second.
  EXPECT_EQ(def.remove("rate"), 0u);
  EXPECT_EQ(def.remove("NAME   "), 1u);
  EXPECT_EQ(def.remove("   "), 1u);
  // Of the eight items, two went as rate, one as NAME and one under the blank name, which matches
  // the empty one. Four are left in their old order, the unnamed one among them.
  EXPECT_EQ(def, Def({n(std::nullopt, 3), l("Sub", {}), c("New", "t"), l("Fresh", {})}));
}

TEST(DefEquality, ItemsCompareByKindNameAndValue) {
  struct Case {
    const char* what;
    DefItem a;
    DefItem b;
    bool equal;
  };
  // A number that also carries a text and items, as might be left after a change of kind. It must
  // equal a plain number, because only the value of the item's own kind counts.
  DefItem stray = n("A", 1);
  stray.str = "ignored";
  stray.items = {n("X", 1)};
  // Numbers are equal when == says so or when their bits agree. The first rule covers 0.0 and
  // -0.0, the second a missing value compared with itself. Names must match exactly here, in case
  // and trailing blanks, which is stricter than the look-up by name.
  const Case cases[] = {
      {"same number", n("A", 1), n("A", 1), true},
      {"zero and negative zero", n("A", 0.0), n("A", -0.0), true},
      {"missing and missing", n("A", missing), n("A", missing), true},
      {"missing and .A", n("A", missing), n("A", missing_a), false},
      {".A and ._", n("A", missing_a), n("A", missing_us), false},
      {"missing and a number", n("A", missing), n("A", 0), false},
      {"other numbers", n("A", 1), n("A", 2), false},
      {"name case", n("A", 1), n("a", 1), false},
      {"trailing blank in a name", n("A", 1), n("A ", 1), false},
      {"unnamed and empty name", n(std::nullopt, 1), n("", 1), false},
      {"kind", n("A", 0), c("A", ""), false},
      {"texts", c("A", std::string("x\0y", 3)), c("A", std::string("x\0z", 3)), false},
      {"nested alike", l("L", {l("M", {n("X", missing_a)})}), l("L", {l("M", {n("X", missing_a)})}),
       true},
      {"nested differ deep down", l("L", {l("M", {n("X", missing_a)})}),
       l("L", {l("M", {n("X", missing)})}), false},
      {"nested count", l("L", {n("X", 1)}), l("L", {n("X", 1), n("Y", 1)}), false},
      {"values of another kind are no part of a number", stray, n("A", 1), true},
  };
  for (const Case& tc : cases) {
    // Equality is checked in both directions and again with the items wrapped in a Def, so the
    // comparison of whole definitions must follow the same rules as that of single items.
    EXPECT_EQ(tc.a == tc.b, tc.equal) << tc.what;
    EXPECT_EQ(tc.b == tc.a, tc.equal) << tc.what;
    EXPECT_EQ(Def({tc.a}) == Def({tc.b}), tc.equal) << tc.what;
  }
}

}  // namespace
