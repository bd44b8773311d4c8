// The model of the host lists: the lists of host vector 232 that modules build,
// read and hand to one another by id. The host owns every list and item; items
// keep their addresses for their whole life, each list keeps a positional index
// beside its item chain so that reading by 1-based position takes constant
// time, and list ids are unique for the life of the host and never reused.
//
// Names compare without regard to case (the host's upper-case table) and with
// trailing blanks ignored. An item inserted with a null name has no name
// record and is never found by name; a non-null name, even an empty one, gets
// a name record. A list of name_index_min_items items or more gets, on its
// first look-up by name, an index from folded name to its items of that name
// in position order, kept up to date by every insertion and removal after
// that, so that a look-up by name takes constant expected time (callers such
// as the matrix routines make n * n of them on one list). The index is an
// open-addressed table of 32-bit item references; when it cannot be made or
// grown (the fault point "lists.name_index" of the host's fault plan stands
// for that), look-ups scan until a later one makes it again.
//
// Items live in slabs of fixed-size records with short names in place, so a
// named number costs under 100 bytes with its index; an item pointer a module
// hands back is checked against the slabs and the slot's liveness.
//
// Lists can also be written to a stored form and read back from it: named
// entries kept by the host, or catalog entries reached through a reader that
// the catalog part of the platform installs. HostLists declares those forms
// with the rest of the class; list_stored.cpp defines them (and the text form
// the log shows), list_model.cpp everything else.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "abi/host_list.h"

namespace qel::platform {

class Host;

// A value to store in an item; the item's kind says which field is read:
// num for N and #, whole for I, S, B (range-checked) and for the list id of L
// and O, text and text_length for C, P, $ and T (a negative length: the text
// is NUL-terminated; a null text with length 0: a value without text).
struct SlistValue {
  double num = 0;
  int64_t whole = 0;
  const char* text = nullptr;
  int32_t text_length = 0;
};

class HostLists {
 public:
  explicit HostLists(Host& host);
  ~HostLists();
  HostLists(const HostLists&) = delete;
  HostLists& operator=(const HostLists&) = delete;

  // Longest name and character value, in bytes.
  static constexpr int32_t max_text = slist_max_text;

  // --- Contexts -----------------------------------------------------------
  // A context of this host, named (blank-padded to 8), with a name cache.
  slist_ctx* new_context(const char* name);
  // Null, a context whose space word is null, or one naming this host's space.
  bool accepts(const slist_ctx* ctx) const;
  // Text of predefined item name `number`, or null; fills the cache of a
  // context this host made.
  const char* name_text(slist_ctx* ctx, int32_t number);

  // --- Lists --------------------------------------------------------------
  // Null when the context is refused, the ids are used up, or a test fails
  // the fault point "lists.create".
  SLIST* create(const slist_ctx* ctx, int32_t size_hint);
  SLIST* from_id(int32_t id) const;  // null for an unknown id (and for 0)
  bool owns(const void* list) const;
  bool owns_item(const slist_item* item) const;
  std::size_t list_count() const;

  // Deletes the list's items; without slist_keep_list the list itself too;
  // with slist_with_sublists every list reachable through its L and O items
  // as well, each once, however often and wherever it is reached.
  int32_t delete_list(void* list, int32_t flags);
  int32_t delete_id(int32_t id, int32_t flags);
  // Appends copies of the source's items to the target, or to a new list
  // made in the context when the target is null; with slist_with_sublists
  // each reachable sublist is copied once (aliases and cycles are kept as
  // such in the copy), else the copies refer to the same sublists. The id of
  // the list copied into, 0 on failure.
  int32_t copy(void* source, int32_t flags, void* target, const slist_ctx* ctx);

  // --- Items --------------------------------------------------------------
  // Positions are 1-based; -1 is the last item (for an insertion: after it).
  // An insertion answers the status a test sets at the fault point
  // "lists.insert", inserting nothing.
  int32_t insert(void* list, int32_t position, const char* name, int32_t name_length, char kind,
                 const SlistValue& value);
  int32_t remove(void* list, int32_t position);
  slist_item* item_at(const void* list, int32_t position) const;
  // 1-based position of the occurrence-th item named so, counted from the
  // start position onwards (a negative occurrence counts backwards, from the
  // last item when the start is outside the list); 0 when there is none.
  int32_t find(const void* list, const char* name, int32_t name_length, int32_t occurrence,
               int32_t start) const;
  // The item find answers the position of; null with status slist_bad_list
  // for an unknown list and slist_not_found when no item matches.
  slist_item* find_item(const void* list, const char* name, int32_t name_length,
                        int32_t occurrence, int32_t start, int32_t& status) const;
  // The same over character values; case_blind and blank_padded choose the
  // comparison.
  int32_t find_char(const void* list, const char* text, int32_t length, int32_t occurrence,
                    bool case_blind, int32_t start, bool blank_padded) const;
  // Replaces the value (and kind) of the matching item, or appends an item
  // of that name when none matches.
  int32_t set_by_name(void* list, const char* name, int32_t name_length, int32_t occurrence,
                      int32_t start, char kind, const SlistValue& value);
  // Replaces the value of the item at a position; with convert 0 the item
  // must already be of that kind.
  int32_t set_at(void* list, int32_t position, char kind, const SlistValue& value, bool convert);
  // Character value of a character item.
  int32_t set_item_text(slist_item* item, const char* text, int32_t length);
  // The number held by an item of a numeric kind, the host's missing value
  // for anything else.
  double item_number(const slist_item* item) const;

  // The positional index agrees with the item chain and the head, and the
  // name index, where the list has one, with the items' names and positions.
  bool index_consistent(const void* list) const;
  // The list looks names up through its name index (rather than a scan).
  bool name_indexed(const void* list) const;
  // Smallest list that gets a name index; shorter ones are scanned.
  static constexpr std::size_t name_index_min_items = 8;

  // --- Text form (list_stored.cpp) ---------------------------------------
  // The list as the log shows it: the caption and the list's head on the
  // first line, then one item per line, sublists nested.
  std::vector<std::string> dump_lines(const void* list, std::string_view caption) const;

  // --- Stored form (list_stored.cpp) -------------------------------------
  std::string encode(const void* list) const;
  // Appends the items of a stored list to the target; new lists for sublists.
  int32_t decode(std::string_view bytes, void* target);
  Host& host() { return host_; }
  // Held by a service for its whole call, so that a look-up and the read or
  // change that follows it see the same lists.
  std::recursive_mutex& mutex() const { return mutex_; }

 private:
  // The records of a list, an item, the slabs items live in and a name
  // index (list_internal.h).
  class ItemRing;
  struct ListRec;
  struct ItemRec;
  template <class Rec>
  struct FreeSlot;
  template <class Rec>
  struct Slabs;
  using ItemSlabs = Slabs<ItemRec>;
  using ListSlabs = Slabs<ListRec>;
  class ListIds;
  struct NameIndex;

  // The record of a list this host made, null for anything else; the two
  // lists found last are answered without a look-up.
  ListRec* list_of(const void* list) const {
    if (list != nullptr) {
      if (list == recent_[0].head) return recent_[0].list;
      if (list == recent_[1].head) {
        std::swap(recent_[0], recent_[1]);
        return recent_[0].list;
      }
    }
    return find_list(list);
  }
  ListRec* find_list(const void* list) const;
  ItemRec* item_of(const slist_item* item) const;
  ListRec* make_list(int32_t size_hint);
  void drop_list(ListRec* list);
  void empty_list(ListRec& list);
  int32_t insert_rec(ListRec& list, int32_t position, const char* name, int32_t name_length,
                     char kind, const SlistValue& value, bool check_id);
  int32_t assign(ItemRec& item, char kind, const SlistValue& value, bool check_id) const;
  SlistValue value_of(const ItemRec& item) const;
  int32_t decode_into(std::string_view bytes, ListRec& target);
  void move_items(ListRec& from, ListRec& to);
  void remove_at(ListRec& list, std::size_t index);
  // The position of the item found, 0 when none; the item itself to
  // found_item when there is one.
  int32_t find_rec(const ListRec& list, std::string_view name, int32_t occurrence, int32_t start,
                   ItemRec** found_item = nullptr) const;
  void free_item(ItemRec* rec);
  void build_name_index(const ListRec& list) const;
  void index_inserted(ListRec& list, std::size_t index);
  void index_removing(ListRec& list, std::size_t index);
  // Name index operations: the slot holding `key` (trailing blanks off, with
  // its hash) or the empty slot where it would go; adding an item (throws
  // std::bad_alloc when the table cannot grow); taking one out.
  std::size_t index_slot(const NameIndex& index, std::string_view key, uint64_t hash,
                         bool& found) const;
  void index_add(NameIndex& index, ItemRec* item) const;
  void index_take(NameIndex& index, const ItemRec* item) const;
  void index_grow(NameIndex& index, std::size_t capacity) const;
  ItemRec* first_of(const NameIndex& index, uint32_t ref) const;
  bool same_name(std::string_view a, std::string_view b) const;
  bool same_value(std::string_view a, std::string_view b, bool case_blind, bool blank_padded) const;
  std::vector<int32_t> reachable(ListRec& root) const;

  Host& host_;
  mutable std::recursive_mutex mutex_;
  int32_t last_id_ = 0;
  std::unique_ptr<ItemSlabs> slabs_;  // before lists_: the lists' items live here
  std::unique_ptr<ListSlabs> lists_;
  std::unique_ptr<ListIds> ids_;
  // The lists list_of found last, the latest first: services called one
  // after another mostly name the same list, or two in turn (a row and the
  // list it goes into).
  struct Recent {
    const void* head = nullptr;
    ListRec* list = nullptr;
  };
  mutable Recent recent_[2];
  // The number of the last walk over lists: a list a walk reached holds its
  // number, so that no walk needs a set of the lists it has seen.
  mutable uint64_t walks_ = 0;
  std::vector<std::unique_ptr<slist_ctx>> contexts_;
  std::vector<std::unique_ptr<const char*[]>> caches_;
};

}  // namespace qel::platform
