// Host lists and the item rows of a kind-L catalog entry, both ways, and the
// entry's image: the bytes a reader of the entry is given.
//
// A list becomes its items in pre-order (store::CatalogItem): every kind
// letter is kept, sublists are walked depth-first, and a sublist reached
// twice (an alias) is written as two copies. A list that holds itself, one
// nested deeper than max_list_depth, or one whose copies would exceed
// max_entry_items rows is refused. Values as the rows keep them:
//   N #      the number; the standard missing value (and any NaN that is no
//            special missing value) as no number, .k as the text ".k"
//   I S B    the whole number
//   C P $ T  the bytes; a value without text as the empty text
//   L        its items follow as rows whose parent is its id
//   O        the object's list id, as a number
// Rows read back are appended to a list; each L row makes a new list in the
// given context. On a failure nothing of the call stays.
//
// The image is the host lists' stored form of the same list ("QSL1", the top
// count and size hint, then the items, each sublist's items after its item);
// an O item is written without its object's list, which does not outlive
// the session.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "abi/host_list.h"
#include "platform/store/catalog.h"

namespace qel::platform {
class HostLists;
}

namespace qel::store {

// Most rows one entry's list may make (aliases copied included).
inline constexpr std::size_t max_entry_items = std::size_t{1} << 22;

// The rows of the list `list`: 0, or host_request_invalid with the reason
// (not a list, an L item naming no list, a cycle, too deep, too many rows).
// *out is replaced only on success.
int32_t list_to_items(platform::HostLists& lists, const void* list, std::vector<CatalogItem>* out,
                      std::string* why);

// Appends the list the rows make to `target`, sublists made in `ctx`: 0, or
// host_member_damaged for rows that are no host list (item_problem, a text or
// name longer than a list holds), host_request_invalid for a target or
// context the lists refuse or an O item naming no list of this session.
int32_t items_to_list(platform::HostLists& lists, std::span<const CatalogItem> rows, void* target,
                      const slist_ctx* ctx, std::string* why);

// The image of valid rows (item_problem empty): 0, or host_member_damaged
// for a text or name longer than a host list holds.
int32_t items_image(std::span<const CatalogItem> rows, std::string* out, std::string* why);

}  // namespace qel::store
