// parr: a growable array of plist_item pointers kept in a host pool. Every
// property list holds its items in one, and the pool manager keeps its resource
// lists in three. Each item records its own 0-based position; insertion and
// removal renumber the items they move. Storage only grows, always to a
// multiple of the current capacity, and is released with the pool or parr_free.
#pragma once

#include <cstdint>

#include "abi/host_object.h"
#include "src/runtime/plist_item.h"

extern "C" {

struct parr {
  plist_item** items;  // capacity slots, the first count in use
  int32_t count;
  int32_t capacity;
  host_pool* pool;  // holds the record and the slot array
};
static_assert(sizeof(parr) == 24);

// New array with max(capacity, 1) null slots and count 0; null when the pool
// is null or an allocation fails.
parr* parr_new(host_pool* pool, int32_t capacity);

// Inserts the item at the position it records, or at the end when it records
// -1 (a null item counts as -1). Returns the item, null on failure.
plist_item* parr_append(parr* array, plist_item* item);

// Inserts the item at the position (negative: the end; beyond the end: the
// array is extended with null slots), moving later items up one slot and
// renumbering them. Returns the item, null on failure; a failure leaves the
// array as it was.
plist_item* parr_insert(parr* array, plist_item* item, int32_t position);

// Sets the count, growing the storage as needed. The new slots except the last
// are set to null; the caller fills the last. 0 on success, 1 on failure (the
// array is then unchanged).
int32_t parr_set_count(parr* array, int32_t count);

// Grows the capacity to the smallest multiple of the current one that is not
// below `needed`. 0 on success, 1 on failure (the array is then unchanged).
int32_t parr_reserve(parr* array, int32_t needed);

// Removes the item found at its recorded position (else by parr_search), moves
// later items down and renumbers them. The removed item then records -1.
// Returns the removed item, null when it is not there.
plist_item* parr_remove(parr* array, plist_item* item);

// Position of the first slot matching the item, -1 when none. A text item
// (type 2) matches a text item with an equal text (blank-padded comparison);
// any other item matches a non-text item with the same value pointer.
int32_t parr_search(const parr* array, const plist_item* item);

// The item itself when its recorded position holds it, else the item at the
// position parr_search gives; null when neither.
plist_item* parr_find(const parr* array, const plist_item* item);

// The item at a 0-based position; null outside 0 .. count-1.
plist_item* parr_get(const parr* array, int32_t position);

int32_t parr_count(const parr* array);  // 0 for null

// Frees the slot array and the record through the pool.
void parr_free(parr* array);

}  // extern "C"
