// Host list items as the tests make and read them: the values HostLists
// inserts, the item kinds by what they hold, missing numbers, and the names of
// a list's items.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "abi/host_list.h"
#include "platform/host/lists/host_lists.h"

namespace qel::test {

// A number, a whole number, a NUL-terminated text.
inline platform::SlistValue num(double v) { return {.num = v}; }
inline platform::SlistValue whole(int64_t v) { return {.whole = v}; }
inline platform::SlistValue text(const char* t) { return {.text = t, .text_length = -1}; }

inline bool number_kind(char k) { return k == 'N' || k == '#' || k == 'I' || k == 'S' || k == 'B'; }
inline bool char_kind(char k) { return k == 'C' || k == 'P' || k == '$' || k == 'T'; }
inline bool list_kind(char k) { return k == 'L' || k == 'O'; }

// Every exponent bit set: how the host's missing numbers (and infinities and
// NaNs) look.
inline bool exponent_all_set(double v) {
  constexpr uint64_t exponent = 0x7FF0000000000000ull;
  return (std::bit_cast<uint64_t>(v) & exponent) == exponent;
}

// Names of the items in chain order, read through the records; "<none>" for
// an item without a name.
inline std::vector<std::string> names_of(const SLIST* list) {
  std::vector<std::string> out;
  for (const slist_item* item = list->first; item != nullptr; item = item->next)
    out.push_back(item->name != nullptr ? item->name->text : "<none>");
  return out;
}

}  // namespace qel::test
