// mblk: a bump allocator that cuts small chunks from fixed-size blocks of a
// host pool and releases them only all at once (hash-table nodes, the pool
// manager's block resources). A chunk costs a pointer bump; blocks are kept by
// mblk_reset for reuse, so after a reset the same addresses come back in the
// same order. When its creator supplies no pool, the allocator makes a pool of
// its own ("CMPMBLOCK") and destroys it as a whole when freed.
#pragma once

#include <cstdint>

#include "abi/host_object.h"

extern "C" {

// Creation record; mblk_new writes the block size it chose back into it.
struct mblk_params {
  host_pool* pool;      // null: make a pool for this allocator
  uint32_t block_size;  // rounded up to 8 and clamped to 1,000 .. 100,000
  int32_t zero_fill;    // blocks are handed out cleared
};
static_assert(sizeof(mblk_params) == 16);

struct mblk {
  host_pool* pool;         // holds the record, the block table and the blocks
  uint32_t block_size;     // multiple of 8 within 1,000 .. 100,000
  int32_t table_capacity;  // slots of the block table; starts at 100, doubles
  int32_t zero_fill;
  void** blocks;     // block table, unallocated slots null
  int32_t current;   // index of the current block
  char* next_free;   // next free byte of the current block
  uint32_t left;     // bytes left in the current block
  uint8_t own_pool;  // the pool was made for this allocator
};

inline constexpr uint32_t mblk_min_block = 1000;
inline constexpr uint32_t mblk_max_block = 100000;
inline constexpr int32_t mblk_initial_table = 100;

// New allocator with its first block; null when the pool, the record, the
// table or the first block cannot be had (a pool made here is destroyed again).
mblk* mblk_new(mblk_params* params);

// A chunk of n bytes (n rounded up to a multiple of 8), moving to the next
// block when the current one cannot hold it. Null when n exceeds the block size
// or a new block (or a larger table) cannot be had; the allocator stays usable.
void* mblk_alloc(mblk* allocator, uint32_t n);

// Rewinds to the first block, keeping every block for reuse; with zero-fill on,
// every allocated block is cleared first. Returns the allocator.
mblk* mblk_reset(mblk* allocator);

// Own pool: destroys it. Otherwise frees every block, the table and the record.
void mblk_free(mblk* allocator);

}  // extern "C"
