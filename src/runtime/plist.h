// Property list: the in-memory form of every request and reply. An ordered
// list of typed, named items (numbers, texts, counted texts, sublists) with a
// name index in which the last item appended under a name wins. A list, its
// items and its storage live in one host pool and go with it; names and texts
// are referenced, not copied.
//
// A lookup that misses returns a fresh empty item (type 0, index -1), never
// null: null comes back only for a null list, a null counted name or a
// negative position.
//
// An item appended at a position beyond the end leaves empty (null) slots
// before it, and copies keep them; lookups step over them. An append that
// fails leaves the list, and the item's recorded position, as they were.
#pragma once

#include <cstdint>

#include "abi/host_object.h"
#include "abi/counted_str.h"
#include "src/runtime/plist_item.h"

extern "C" {

struct parr;
struct htab;

struct plist {
  parr* items;
  htab* index;  // name index; null while the list is small enough to scan
  host_pool* pool;
};

// Lists.
plist* plist_new(host_pool* pool);
plist_item* plist_add_num(plist* list, const char* name, double value);
plist_item* plist_add_num_cs(plist* list, const counted_str* name, double value);
plist_item* plist_add_str(plist* list, const char* name, const char* text);
plist_item* plist_add_str_cs(plist* list, const counted_str* name, const char* text);
plist_item* plist_add_counted(plist* list, const char* name, const counted_str* value);
plist_item* plist_add_counted_cs(plist* list, const counted_str* name, const counted_str* value);
plist_item* plist_add_list(plist* list, const char* name, plist* sublist);
plist_item* plist_add_list_cs(plist* list, const counted_str* name, plist* sublist);
plist_item* plist_append(plist* list, plist_item* item);
plist_item* plist_remove(plist* list, plist_item* item);
plist_item* plist_item_at(plist* list, int position);
plist_item* plist_find(plist* list, const char* name);
plist_item* plist_find_cs(plist* list, const counted_str* name);
int plist_count(const plist* list);
host_pool* plist_pool(const plist* list);
void plist_free(plist* list);
plist* plist_copy(plist* source, plist* destination);
plist* plist_add_counted_array(counted_str* const* array, int count, plist* list);
counted_str** plist_to_counted_array(plist* list, host_pool* pool);

// Items.
plist_item* plist_item_new(host_pool* pool, const char* name, int index, const void* value,
                           int type);
plist_item* plist_item_new_cs(host_pool* pool, const counted_str* name, int index,
                              const void* value, int type);
plist_item* plist_item_new_empty(host_pool* pool, int type);
void plist_item_set_name(plist_item* item, const char* name);
void plist_item_set_name_cs(plist_item* item, const counted_str* name);
void plist_item_set_index(plist_item* item, int index);
void plist_item_set_type(plist_item* item, int type);
void plist_item_set_value(plist_item* item, const void* value);
void plist_item_assign(plist_item* item, const plist_item* other);
int plist_item_type(const plist_item* item);
void* plist_item_value(plist_item* item);
counted_str* plist_item_name(plist_item* item);
int plist_item_index(const plist_item* item);
int32_t* plist_item_index_ref(plist_item* item);
double plist_item_num(const plist_item* item);
counted_str* plist_item_counted(plist_item* item);
void plist_item_set_num(plist_item* item, double value);
void plist_item_set_counted(plist_item* item, const counted_str* value);
void plist_item_set_counted_str(plist_item* item, const char* text);
int plist_item_is_empty(const plist_item* item);
int plist_item_is_num(const plist_item* item);
int plist_item_is_str(const plist_item* item);
int plist_item_is_list(const plist_item* item);
int plist_item_is_counted(const plist_item* item);
int plist_item_is_pool(const plist_item* item);

// Counted texts.
void counted_str_set(const char* text, counted_str* out);
counted_str* counted_str_dup(const char* text, host_pool* pool);

// Typed getters: look the name up and write the item's value, or the default
// when the item is missing or empty, its number is missing (all exponent bits
// set) or lies outside the getter's open range. Numbers are truncated toward
// zero.
void plist_get_uint(plist* list, const char* name, uint32_t* out, uint32_t fallback);
void plist_get_ulong(plist* list, const char* name, uint32_t* out, uint32_t fallback);
void plist_get_int(plist* list, const char* name, int32_t* out, int32_t fallback);
void plist_get_long(plist* list, const char* name, int32_t* out, int32_t fallback);
void plist_get_ushort(plist* list, const char* name, uint16_t* out, uint16_t fallback);
void plist_get_short(plist* list, const char* name, int16_t* out, int16_t fallback);
void plist_get_uchar(plist* list, const char* name, uint8_t* out, uint8_t fallback);
void plist_get_dbl(plist* list, const char* name, double* out, double fallback);
void plist_get_bool(plist* list, const char* name, int* out, int fallback);
void plist_get_str(plist* list, const char* name, const char** out, const char* fallback);
void plist_get_char(plist* list, const char* name, char* out, char fallback);

}  // extern "C"
