// Def: the one form of every definition the kernel keeps. What a from-list
// slot receives, what a to-list slot writes and what a catalog entry holds are
// all a Def: an ordered list of items, each a number, a text or a nested Def,
// named or not. Names compare without regard to case, trailing blanks
// ignored; the first item of a name is the one found.
//
// Conversions:
//   host list -> Def   every item, in order, to any depth; the host's kinds
//                      N, #, I, S, B become numbers, C, P, $, T texts, L
//                      nested Defs, O a number (the object id)
//   Def -> host list   appended to a list of the caller: N, C and L items
//   Def <-> catalog    the rows of a kind-L catalog entry (pre-order ids,
//                      parents), as platform/store's Catalog reads and writes
// A list nested deeper than max_depth, or that holds itself, is refused.
// Depth counts as the store counts it: the top list's items are at depth 1, a
// sublist's items one deeper, and no item may lie deeper than max_depth.
// Only a Def built in code can be deeper: to_list and to_items write it as it
// is, and the store refuses such rows when they are written.
// Missing numbers keep their bits through host lists; in catalog rows the
// standard missing value is no number and .k the text ".k", so any other NaN
// comes back from the rows as the standard missing value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_list.h"
#include "platform/store/catalog.h"

namespace qel::platform {
class HostLists;
}

namespace qel::kernel {

class Def;

struct DefItem {
  enum Kind : char { number = 'N', text = 'C', list = 'L' };
  std::optional<std::string> name;  // none: an unnamed item
  Kind kind = number;
  double num = 0;              // number: the value (the host's missing value allowed)
  std::string str;             // text: the bytes, kept exactly (NULs included)
  std::vector<DefItem> items;  // list: the nested items
  bool operator==(const DefItem& other) const;

  // An item of each kind, named or not.
  static DefItem make_number(std::optional<std::string> name, double value) {
    return {std::move(name), number, value, {}, {}};
  }
  static DefItem make_text(std::optional<std::string> name, std::string_view value) {
    return {std::move(name), text, 0, std::string(value), {}};
  }
  static DefItem make_list(std::optional<std::string> name, std::vector<DefItem> items = {}) {
    return {std::move(name), list, 0, {}, std::move(items)};
  }
};

class Def {
 public:
  static constexpr int max_depth = 1000;

  Def() = default;
  explicit Def(std::vector<DefItem> items) : items_(std::move(items)) {}

  const std::vector<DefItem>& items() const { return items_; }
  std::vector<DefItem>& items() { return items_; }
  bool empty() const { return items_.empty(); }

  // The first item of that name, or null.
  const DefItem* find(std::string_view name) const;
  DefItem* find(std::string_view name);
  // Its value when the item is there and of that kind.
  std::optional<double> number(std::string_view name) const;
  std::optional<std::string> text(std::string_view name) const;
  const std::vector<DefItem>* list(std::string_view name) const;

  // Sets the first item of that name (appending one when there is none).
  void set_number(std::string_view name, double value);
  void set_text(std::string_view name, std::string_view value);
  void set_list(std::string_view name, std::vector<DefItem> items);
  // Removes every item of that name; how many went.
  std::size_t remove(std::string_view name);

  bool operator==(const Def& other) const { return items_ == other.items_; }

  // Host lists. from_list answers 0 or a host status (an unknown list, too
  // deep, a list that holds itself); to_list appends to `target` and answers
  // 0 or the status of the first insertion that failed.
  //   from_list: *out is replaced only on success. slist_bad_list for a
  //   pointer that is no list, slist_unknown_id for an L item naming no list,
  //   host_request_invalid (as the store refuses such rows, with the reason
  //   in the store's failure detail) for too deep or a list holding itself.
  //   to_list: sublists are new lists; on a failure nothing of the call
  //   stays (the items appended are removed, the new lists deleted).
  static int32_t from_list(platform::HostLists& lists, const void* list, Def* out);
  int32_t to_list(platform::HostLists& lists, void* target) const;

  // Catalog rows of a kind-L entry. from_items answers false, with the
  // reason, for rows that are no host list in pre-order.
  std::vector<store::CatalogItem> to_items() const;
  static bool from_items(std::span<const store::CatalogItem> rows, Def* out, std::string* why);

 private:
  std::vector<DefItem> items_;
};

// Names as the kernel compares them: case-blind, trailing blanks ignored.
bool def_names_equal(std::string_view a, std::string_view b);

}  // namespace qel::kernel
