// What the parts of the host lists share and nobody else reads: the records
// behind a list, an item and a list's name index, and the helpers on item
// kinds and text arguments. Included by list_model.cpp, list_stored.cpp and
// list_services.cpp only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host/lists/list_model.h"

namespace qel::platform {

namespace list_internal {

// Hashes a folded name; transparent, so a look-up needs no key of its own.
struct FoldedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

inline bool is_char_kind(char k) { return k == 'C' || k == 'P' || k == '$' || k == 'T'; }
inline bool is_list_kind(char k) { return k == 'L' || k == 'O'; }
inline bool is_number_kind(char k) {
  return k == 'N' || k == '#' || k == 'I' || k == 'S' || k == 'B';
}
inline bool is_kind(char k) { return is_char_kind(k) || is_list_kind(k) || is_number_kind(k); }

// A text argument as (text, length): a negative length means NUL-terminated
// (looked at up to limit + 1 bytes); a null text with length 0 or below is the
// empty text. False when the text is longer than limit or a positive length
// comes without a text.
inline bool take_text(const char* text, int32_t length, int32_t limit, std::string_view& out) {
  if (length < 0) {
    if (text == nullptr) {
      out = {};
      return true;
    }
    const std::size_t n = strnlen(text, static_cast<std::size_t>(limit) + 1);
    if (n > static_cast<std::size_t>(limit)) return false;
    out = {text, n};
    return true;
  }
  if (length == 0) {
    out = {};
    return true;
  }
  if (text == nullptr || length > limit) return false;
  out = {text, static_cast<std::size_t>(length)};
  return true;
}

inline std::string_view trim_right(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace list_internal

// Folded name -> the list's items of that name, in position order.
struct HostLists::NameIndex {
  // The items of one name; the first is held in place, since most names occur once.
  class Items {
   public:
    std::size_t size() const { return first_ == nullptr ? 0 : 1 + rest_.size() - gone_; }
    bool empty() const { return first_ == nullptr; }
    ItemRec* operator[](std::size_t k) const { return k == 0 ? first_ : rest_[gone_ + k - 1]; }
    // The number of items whose index (ItemRec::index) is below `index`.
    std::size_t before(std::size_t index) const;
    void push_back(ItemRec* item);  // an item after all the others
    void insert(ItemRec* item);     // in position order
    // Shifts the shorter side, so that taking the first or the last of them
    // costs constant amortized time.
    void erase(const ItemRec* item);

   private:
    void drop_gone();

    ItemRec* first_ = nullptr;
    // The others in position order from rest_[gone_]: the slots before it
    // held items erased from the front, reclaimed once they outnumber the rest.
    std::vector<ItemRec*> rest_;
    std::size_t gone_ = 0;
  };
  std::unordered_map<std::string, Items, list_internal::FoldedHash, std::equal_to<>> by_name;
};

struct HostLists::ListRec {
  SLIST head{};
  std::deque<std::unique_ptr<ItemRec>> items;  // the positional index, in chain order
  // An item's index less this is its 0-based position, while there is a name
  // index: taking an item off the front raises it instead of renumbering.
  mutable std::size_t index_base = 0;
  // Made by the first look-up by name once the list is long enough; null while
  // look-ups scan. Dropped (and made again later) if keeping it up fails.
  mutable std::unique_ptr<NameIndex> names;
};

struct HostLists::ItemRec {
  slist_item item{};
  slist_name name_rec{};
  std::string name;
  std::string text;   // character value (NUL-terminated by the string)
  double stored = 0;  // the cell of a '#' item
  ListRec* owner = nullptr;
  // 0-based position plus the owner's index_base; kept only while the owner
  // has a name index.
  std::size_t index = 0;
};

}  // namespace qel::platform
