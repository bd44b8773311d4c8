// htab: the chained hash table of the support library, in a host pool. Its
// records cross the boundary: appendage B and the platform's risk kernel both
// work on the counterparty and mitigation tables of a connection, so both use
// this one layout and these functions (the support library's implementation,
// src/runtime/htab.cpp). Keys and values are the caller's pointers; the table
// copies neither. The table never rehashes: the derived creators ask for a
// twentieth of the expected element count as bucket count, so a full table
// has chains of about 20 nodes.
#pragma once

#include <cstdint>

#include "abi/counted_str.h"
#include "abi/host_object.h"

struct mblk;  // the support library's node allocator

extern "C" {

// (key, bucket count, user argument) -> bucket index in 0 .. bucket count - 1.
typedef int32_t (*htab_hash_fn)(const void* key, int32_t bucket_count, int32_t user_arg);
// (key, key, user argument) -> 0 for equal keys.
typedef int32_t (*htab_cmp_fn)(const void* a, const void* b, int32_t user_arg);

struct htab_node {
  void* value;
  const void* key;
  htab_node* next;
};
static_assert(sizeof(htab_node) == 24);

struct htab {
  htab_node** buckets;  // chain heads, one per bucket
  int32_t bucket_count;
  int32_t max_depth;  // longest chain built by appending; 0 until one held two
  int32_t nocase;     // case-insensitive keys
  int32_t empty_buckets;
  host_pool* pool;   // holds the record, the bucket array and the iterators
  int32_t user_arg;  // passed to every hash and compare call
  int32_t count;     // elements
  htab_hash_fn hash;
  htab_cmp_fn cmp;
  mblk* nodes;  // node allocator
};

struct htab_iter {
  htab* table;
  int32_t visited;  // nodes visited so far
  int32_t bucket;   // bucket of the current node; -1 before the first
  htab_node* node;  // current node, null at the end
};

// Creation record. hash and cmp are used only when both are given.
struct htab_params {
  host_pool* pool;
  int32_t user_arg;
  int32_t buckets;   // requested bucket count
  int32_t expected;  // expected elements: sizes the node blocks
  htab_hash_fn hash;
  htab_cmp_fn cmp;
  int32_t nocase;
};

// New table; null when the record, the bucket array or the node allocator
// cannot be had (nothing is left behind in the pool then).
htab* htab_new(const htab_params* params);
// Case-blind table keyed by counted_str, n / 20 buckets requested.
htab* htab_new_counted_nocase(host_pool* pool, int32_t expected);
// Case-blind table keyed by NUL-terminated texts, n / 20 buckets requested; the
// user argument (a fixed key length) is set only when above 0.
htab* htab_new_str_nocase(host_pool* pool, int32_t expected, int32_t user_arg);

// Adds the pair; a key equal to one present replaces that entry's value. 0 ok,
// 1 null table, key or value, 2 no node memory (the table is unchanged).
int32_t htab_insert(htab* table, const void* key, void* value);
void* htab_find(const htab* table, const void* key);  // null when absent
void* htab_remove(htab* table, const void* key);      // the value, null when absent
int32_t htab_count(const htab* table);                // 0 for null
// Frees the bucket array, the node allocator and the record.
void htab_free(htab* table);

// Iteration visits bucket 0's chain, then the following buckets' chains in
// index order. The table must not change during a walk.
htab_iter* htab_iter_new(htab* table);  // positioned before the first node
void htab_iter_free(htab_iter* iter);
void* htab_iter_first(htab_iter* iter);  // value of the first node, null at the end
void* htab_iter_next(htab_iter* iter);   // value of the next node, null at the end
const void* htab_iter_first_key(htab_iter* iter);
const void* htab_iter_next_key(htab_iter* iter);
void* htab_iter_value(const htab_iter* iter);  // current node's, null when none
const void* htab_iter_key(const htab_iter* iter);
int32_t htab_iter_visited(const htab_iter* iter);

// Diagnostics through the host log: element, bucket, depth and empty-bucket
// counts; htab_dump adds every bucket's chain length.
void htab_diag(const htab* table);
void htab_dump(const htab* table);

// Hash and compare functions. The key kinds must not be mixed in one table.
// Text keys: the user argument is the key length, 0 (or less) = NUL-terminated.
int32_t str_hash_xor(const void* text, int32_t bucket_count, int32_t length);
int32_t htab_hash_str(const void* text, int32_t bucket_count, int32_t length);
int32_t htab_cmp_str(const void* a, const void* b, int32_t length);
int32_t htab_hash_str_nocase(const void* text, int32_t bucket_count, int32_t length);
int32_t htab_cmp_str_nocase(const void* a, const void* b, int32_t length);
// counted_str keys (the user argument is not used); length 0 is the empty key.
int32_t htab_hash_counted(const void* key, int32_t bucket_count, int32_t unused);
int32_t htab_cmp_counted(const void* a, const void* b, int32_t unused);
int32_t htab_hash_counted_nocase(const void* key, int32_t bucket_count, int32_t unused);
int32_t htab_cmp_counted_nocase(const void* a, const void* b, int32_t unused);
// Integer keys: the key points at an int32_t.
int32_t htab_hash_int(const void* key, int32_t bucket_count, int32_t unused);
int32_t htab_cmp_int(const void* a, const void* b, int32_t unused);

}  // extern "C"
