// Host-list utilities of the support library: moving numbers between host
// lists and arrays, copying a list without the items whose values a filter
// list holds, renaming items by OLD/NEW name pairs, looking a key up in a
// double-array trie, and loading the XML extension module.
//
// Positions are 1-based, as the host's list services count them.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/host_statuses.h"

extern "C" {

// Stores up to n numbers of the list's numeric items (kinds N, #, I, S, B, in
// order; other kinds are passed over) in values[0..n-1], after setting every
// element to the host's missing value. Walks the list's cursor from the first
// item and leaves it on the last item visited. Returns the count stored; 0
// for a null list or n below 1.
int32_t slist_get_numbers(SLIST* list, int32_t n, double* values);

// Item first + i takes values[i] (as a number or a 32-bit integer, converting
// the item), or gives its integer into values[i], for i in 0..count-1. 0, or
// -1 at the first item the host refuses (earlier items keep what was done).
int32_t slist_set_numbers(SLIST* list, int32_t first, const double* values, int32_t count);
int32_t slist_set_ints(SLIST* list, int32_t first, const int32_t* values, int32_t count);
int32_t slist_get_ints(SLIST* list, int32_t first, int32_t* values, int32_t count);

// A deep copy of the list, made in the context, without the character items
// whose value the filter list holds as a character value (blank-padded,
// case-sensitive comparison). *result gets the copy, or null when nothing is
// left (the copy is then deleted) or the list is null or empty. Returns the
// item count of the result, or -1 when the copy cannot be made.
int32_t slist_without(slist_ctx* ctx, SLIST* list, SLIST* filter, SLIST** result);

// For every item of the pair list that is a sublist holding the character
// items OLD and NEW (both non-empty, and not the same name apart from case),
// renames each item of the target named OLD to NEW. Sublist ids resolve in
// the context. Returns the number of items renamed.
//
// The list services have no rename: an item is renamed by inserting an item
// of the same kind and value named NEW in its place and deleting the old one.
// Items of kinds N, I, S, C and L are renamed so; an item of another kind
// (P, $, T, B, O, #) has no insertion service that keeps its kind, and is
// left as it is and not counted. The search continues after each item found,
// so it ends whatever the names are.
int32_t slist_match_renames(slist_ctx* ctx, SLIST* pairs, SLIST* target);

// --- Double-array trie ---------------------------------------------------

// Byte that ends a tail and the transition that ends a key stored without one.
inline constexpr uint8_t trie_terminator = 4;

// One cell: the index of the cell it is reached from, its base (a negative
// base -k: the rest of the key is the tail at offset k of the pool), the value
// of the key that ends here, four bytes not read.
struct trie_cell {
  int32_t check;
  int32_t base;
  uint32_t value;
  uint8_t reserved[4];
};
static_assert(sizeof(trie_cell) == 16);

// A trie as it is read here: the largest valid cell index, the tail pool and
// the cells. The root is cell 1.
struct trie_index {
  int32_t max_index;
  const uint8_t* tails;
  const trie_cell* cells;
};

// The value stored for the key, 0 when the key is not in the trie (also for a
// null trie, a trie without its root, or a negative key length).
uint32_t trie_lookup(const uint8_t* key, int32_t key_length, const trie_index* trie);

// --- XML extension module ---------------------------------------------------

// Name of the XML extension module, blank-padded to 8 characters.
inline constexpr char xmlext_module_name[] = "QELPXML ";
// Result when the module has no entry: xmlext_no_entry (abi/host_statuses.def).

// Entry of the XML extension module: fills the 64-bit result, 0 on success.
typedef int32_t (*xmlext_entry_fn)(int64_t* result);

// Loads "QELPXML " (the argument goes to the host's loader) and calls its
// entry with `result`. When the entry answers 0 the module stays loaded and
// its handle goes to *module; otherwise the entry and the module are given
// back. The clean-up runs with the host's mode flag set to 1 and restores it
// after. Returns the loader's or the entry look-up's status, xmlext_no_entry,
// or the entry's answer. *module and *result are cleared first; with a null
// `module` a module whose entry answered 0 is given back too.
int32_t xmlext_load(void* argument, void** module, int64_t* result);

}  // extern "C"
