// Host lists for the store's tests: a list holding an item of every kind
// letter and edge values, and its shape (every item's kind, name and value
// bits, sublists nested, list ids left out) for comparing a list with what
// was read back.
#pragma once

#include <bit>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "abi/host_list.h"
#include "abi/host_store.h"
#include "platform/host/lists/list_model.h"

namespace fixture {

using qel::platform::HostLists;
using qel::platform::SlistValue;

inline std::string hex_bytes(std::string_view bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

// One line per item: depth, kind, name (or none), value; sublists follow
// their item.
inline void shape_into(HostLists& lists, const SLIST* list, int depth,
                       std::vector<std::string>* out) {
  for (int32_t p = 1; p <= list->count; ++p) {
    const slist_item* item = lists.item_at(list, p);
    std::string line = std::to_string(depth) + " " + item->kind + " ";
    line += item->name == nullptr
                ? "-"
                : "'" +
                      hex_bytes(std::string_view(item->name->text,
                                                 static_cast<std::size_t>(item->name->length))) +
                      "'";
    line += " ";
    switch (item->kind) {
      case 'N':
      case '#':
      case 'I':
      case 'S':
      case 'B': line += std::to_string(std::bit_cast<uint64_t>(lists.item_number(item))); break;
      case 'O': line += std::to_string(item->value.list_id); break;
      case 'L': {
        const SLIST* sub = lists.from_id(item->value.list_id);
        line += sub == nullptr ? "unknown" : "list of " + std::to_string(sub->count);
        out->push_back(line);
        if (sub != nullptr) shape_into(lists, sub, depth + 1, out);
        continue;
      }
      default: {
        const slist_text& t = item->value.text;
        line += t.text == nullptr
                    ? "null"
                    : hex_bytes(std::string_view(t.text, static_cast<uint16_t>(t.length)));
      }
    }
    out->push_back(line);
  }
}

inline std::vector<std::string> shape(HostLists& lists, const SLIST* list) {
  std::vector<std::string> out;
  shape_into(lists, list, 1, &out);
  return out;
}

// Appends an item; false when the lists refuse it.
inline bool add(HostLists& lists, SLIST* list, const char* name, char kind, SlistValue v) {
  return lists.insert(list, -1, name, name == nullptr ? 0 : -1, kind, v) == slist_ok;
}

// A list of every kind letter with the values at the edges of each kind: the
// missing values, infinities, the ranges of I, S and B, empty and unnamed
// items, texts with NUL and bytes that are no UTF-8, a text of the longest
// length, nested and empty sublists, and an object item naming `object`.
inline SLIST* every_kind_list(HostLists& lists, const SLIST* object) {
  SLIST* top = lists.create(nullptr, 84);
  SLIST* sub = lists.create(nullptr, 84);
  SLIST* inner = lists.create(nullptr, 84);
  SLIST* empty = lists.create(nullptr, 84);
  const double inf = std::numeric_limits<double>::infinity();
  add(lists, inner, "DEEP", 'C', {.text = "bottom", .text_length = -1});
  add(lists, sub, "RATE", 'N', {.num = 0.0425});
  add(lists, sub, "INNER", 'L', {.whole = inner->id});
  add(lists, sub, nullptr, 'C', {.text = "unnamed in a sublist", .text_length = -1});
  static const std::string longest(HostLists::max_text, 'x');
  static const char odd_bytes[] = {'a', '\0', '\xff', 'b'};
  bool ok = add(lists, top, "NUM", 'N', {.num = 1.5}) &&
            add(lists, top, "MISSING", 'N', {.num = qel::host_special_missing('.')}) &&
            add(lists, top, "SPECIAL", 'N', {.num = qel::host_special_missing('A')}) &&
            add(lists, top, "UNDER", 'N', {.num = qel::host_special_missing('_')}) &&
            add(lists, top, "PLUSINF", 'N', {.num = inf}) &&
            add(lists, top, "MINUSINF", 'N', {.num = -inf}) &&
            add(lists, top, nullptr, 'N', {.num = 42}) &&
            add(lists, top, "STORED", '#', {.num = 2.25}) &&
            add(lists, top, "STOREDZ", '#', {.num = qel::host_special_missing('Z')}) &&
            add(lists, top, "INTLO", 'I', {.whole = std::numeric_limits<int32_t>::min()}) &&
            add(lists, top, "INTHI", 'I', {.whole = std::numeric_limits<int32_t>::max()}) &&
            add(lists, top, "SHORTLO", 'S', {.whole = -32768}) &&
            add(lists, top, "SHORTHI", 'S', {.whole = 32767}) &&
            add(lists, top, "BYTELO", 'B', {.whole = 0}) &&
            add(lists, top, "BYTEHI", 'B', {.whole = 255}) &&
            add(lists, top, "CCY", 'C', {.text = "EUR", .text_length = -1}) &&
            add(lists, top, "", 'C', {.text = "empty name", .text_length = -1}) &&
            add(lists, top, "BLANK", 'C', {.text = "", .text_length = 0}) &&
            add(lists, top, "ODD", 'C', {.text = odd_bytes, .text_length = 4}) &&
            add(lists, top, "LONGEST", 'C',
                {.text = longest.c_str(), .text_length = HostLists::max_text}) &&
            add(lists, top, "PKIND", 'P', {.text = "p value  ", .text_length = -1}) &&
            add(lists, top, "DKIND", '$', {.text = "dollar", .text_length = -1}) &&
            add(lists, top, "TKIND", 'T', {.text = "na\xc3\xafve", .text_length = -1}) &&
            add(lists, top, "SUB", 'L', {.whole = sub->id}) &&
            add(lists, top, "EMPTYL", 'L', {.whole = empty->id}) &&
            add(lists, top, "OBJ", 'O', {.whole = object->id}) &&
            add(lists, top, "LAST", 'N', {.num = -7});
  return ok ? top : nullptr;
}

}  // namespace fixture
