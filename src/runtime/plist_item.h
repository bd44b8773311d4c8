// plist_item: one typed, named item of a property list. The pool manager wraps
// its resources in the same record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/counted_str.h"

extern "C" {

struct plist;

enum plist_item_type : int32_t {
  plist_type_empty = 0,
  plist_type_num = 1,
  plist_type_str = 2,      // NUL-terminated text, not copied
  plist_type_list = 3,     // a sublist
  plist_type_counted = 4,  // a counted_str held in the item
  plist_type_pool = 5,     // pool manager resources: a host pool,
  plist_type_mblk = 6,     //   a block allocator,
  plist_type_sbuf = 7,     //   a string buffer
};

struct plist_item {
  int32_t type;
  int32_t index;     // 0-based position in the list that holds it, -1 when in none
  counted_str name;  // its text is not copied
  union {
    double num;             // type 1
    counted_str counted;    // type 4
    const char* str;        // type 2
    plist* list;            // type 3
    void* ptr;              // types 5 to 7
  } value;
};
static_assert(sizeof(plist_item) == 40);
static_assert(offsetof(plist_item, name) == 8);
static_assert(offsetof(plist_item, value) == 24);

}  // extern "C"
