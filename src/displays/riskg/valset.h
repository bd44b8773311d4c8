// Distinct-value sets: the distinct values of one variable (numbers, or
// character values of a fixed width), kept in an AVL tree (abi/avl_tree.h),
// counted, and turned into a sorted array of fixed-width texts. The BY
// navigator keeps one character set per BY variable; every node and the
// header come from the owner's pool.
#pragma once

#include <cstdint>

#include "abi/avl_tree.h"
#include "abi/host_object.h"

// Kinds of a set.
inline constexpr int32_t valset_numeric = 1;
inline constexpr int32_t valset_character = 2;

// Width of the text a number is turned into.
inline constexpr int32_t valset_number_width = 16;

// Widest character value: its length is exported in 16 bits.
inline constexpr int32_t valset_max_width = 32767;

// Format code of a numeric set created with 0: the host's best fit.
inline constexpr int32_t valset_default_format = 89;

// Return codes.
inline constexpr int32_t valset_ok = 0;
inline constexpr int32_t valset_present = 1;           // the value was already in the set
inline constexpr int32_t valset_no_set = 86;           // no set (or no value) given
inline constexpr int32_t valset_no_memory = 8601;
inline constexpr int32_t valset_bad_kind = 8602;
inline constexpr int32_t valset_bad_width = 8603;
inline constexpr int32_t valset_tree_refused = 8604;  // ztrebld found the compare inconsistent
inline constexpr int32_t valset_walk_mismatch = 8606;  // a walk met another number of nodes
inline constexpr int32_t valset_no_output = 8607;      // no output array or stream

// A value node: the tree node, the index (the insertion number from 0; the
// sorted position once the set was turned into an array in sorted order or
// exported), then the value: width characters, or a double.
struct valset_node {
  ztre_node tree;
  int32_t index;
};
static_assert(sizeof(valset_node) == 32);
inline constexpr int32_t valset_char_offset = 28;  // offsetof(valset_node, index) + 4
inline constexpr int32_t valset_num_offset = 32;   // the double, aligned

struct valset {
  ztre_node* root;
  host_pool* pool;      // the owner's allocator
  int32_t kind;         // valset_numeric or valset_character
  int32_t width;        // character width, or valset_number_width
  int32_t key_offset;   // where the value lies in a node
  int32_t format_code;  // numbers to text (numeric kind)
  ztre_cmp_fn cmp;
  int32_t count;        // distinct values inserted
  int32_t walked;       // nodes met by the last walk
  char* array;          // count x width bytes, after valset_to_array
  int32_t array_size;   // its size in bytes
};

// Makes a set in *out (null on failure): 0, 86 (no out or no pool), 8601,
// 8602 (kind not 1 or 2), 8603 (character kind with a width outside 1 to
// valset_max_width). The width
// is not read for the numeric kind; a format code of 0 means 89.
int32_t valset_new(valset** out, host_pool* pool, int32_t kind, int32_t width, int32_t format_code);

// Inserts a value (a double, or width characters): 0 inserted, 1 already
// there, 86, 8601, 8604.
int32_t valset_insert(valset* set, const void* value);

// The width and the count; 0 for no set.
int32_t valset_width(const valset* set);
int32_t valset_count(const valset* set);

// The values as an array of count texts of width bytes in *out (null for an
// empty set): mode 0 places each at its node's index, mode 1 in ascending
// order, renumbering the nodes. 0, 86, 8601, 8606, 8607 (no out). The array
// belongs to the set until the next call or valset_free.
int32_t valset_to_array(valset* set, int32_t mode, char** out);

// The node holding an equal value, or null (also for no set or no value).
valset_node* valset_find(const valset* set, const void* value);

// The index of the node holding an equal value; -1 when there is none.
int32_t valset_index(const valset* set, const void* value);

// Frees the array, every node and the header: 0 or 86.
int32_t valset_free(valset* set);

// Writes the values in ascending order to an entry open for writing, through
// host_lib_write: per value a 16-bit length (native byte order) and then the
// bytes, a number as its 16-character text and a character value without its
// trailing blanks; the nodes are renumbered in that order. An empty set
// leaves the entry empty (a write of no bytes comes first). 0, 86, 8606, 8607
// (no stream), or the status of a failed write.
int32_t valset_export(valset* set, void* stream);

// The compare functions of the two kinds (see ztre_cmp_fn).
int32_t valset_cmp_num(const ztre_node* a, const ztre_node* b, int32_t length, int32_t key_offset);
int32_t valset_cmp_char(const ztre_node* a, const ztre_node* b, int32_t length, int32_t key_offset);
