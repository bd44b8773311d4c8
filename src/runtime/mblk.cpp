// mblk: chunks cut from fixed-size blocks of a host pool, released all at once.
#include "src/runtime/mblk.h"

#include <cstring>

#include "src/runtime/host_sys_access.h"

namespace {

// A pool of this object's own, made through the host's system services.
host_pool* make_own_pool() {
  return host_sys_pool_new(host_pool_params_zeroed, nullptr, "CMPMBLOCK");
}

// The sum is taken in 64 bits, so a request near UINT32_MAX cannot wrap to a small size. Both
// limits are multiples of 8, so the result is one too: 1001 gives 1008, 5 gives 1000.
uint32_t clamp_block_size(uint32_t requested) {
  uint64_t size = (uint64_t{requested} + 7) & ~uint64_t{7};
  if (size > mblk_max_block) size = mblk_max_block;
  if (size < mblk_min_block) size = mblk_min_block;
  return static_cast<uint32_t>(size);
}

uint64_t block_flags(const mblk* m) { return m->zero_fill != 0 ? host_pool_zero_flag : 0; }

}  // namespace

extern "C" {

mblk* mblk_new(mblk_params* params) {
  if (params == nullptr) return nullptr;
  host_pool* pool = params->pool;
  const bool own = pool == nullptr;
  if (own) {
    pool = make_own_pool();
    if (pool == nullptr) return nullptr;
  }
  const uint32_t size = clamp_block_size(params->block_size);
  // Written back before the allocations below, so the caller sees the chosen size even when null
  // is returned.
  params->block_size = size;

  auto* m = static_cast<mblk*>(pool->alloc(pool, sizeof(mblk), host_pool_zero_flag));
  void** table = nullptr;
  void* first = nullptr;
  if (m != nullptr) {
    m->zero_fill = params->zero_fill;
    table = static_cast<void**>(
        pool->alloc(pool, sizeof(void*) * mblk_initial_table, host_pool_zero_flag));
  }
  // Each allocation is tried only if the one before it succeeded, so a null first block stands for
  // a failure at any step.
  if (table != nullptr) first = pool->alloc(pool, size, block_flags(m));
  if (first == nullptr) {
    if (own) {
      pool->destroy(pool);
    } else {
      if (table != nullptr) pool->free(pool, table);
      if (m != nullptr) pool->free(pool, m);
    }
    return nullptr;
  }
  table[0] = first;
  m->pool = pool;
  m->block_size = size;
  m->table_capacity = mblk_initial_table;
  m->blocks = table;
  m->current = 0;
  m->next_free = static_cast<char*>(first);
  m->left = size;
  m->own_pool = own ? 1 : 0;
  return m;
}

void* mblk_alloc(mblk* m, uint32_t n) {
  // The block size is a multiple of 8, so an n within it still fits after rounding up, and a fresh
  // block can hold any accepted request.
  if (m == nullptr || n > m->block_size) return nullptr;
  const uint32_t r = (n + 7) & ~uint32_t{7};  // n <= 100,000: no overflow
  // What is left of the current block stays unused until a reset: with 16 bytes left, a request
  // for 20 rounds to 24 and moves on.
  if (m->left < r) {
    host_pool* pool = m->pool;
    const int32_t next = m->current + 1;
    if (next >= m->table_capacity) {
      if (m->table_capacity > INT32_MAX / 2) return nullptr;
      const int32_t capacity = m->table_capacity * 2;
      auto* table = static_cast<void**>(
          pool->alloc(pool, sizeof(void*) * static_cast<uint64_t>(capacity), host_pool_zero_flag));
      if (table == nullptr) return nullptr;
      std::memcpy(table, m->blocks, sizeof(void*) * static_cast<uint64_t>(m->table_capacity));
      pool->free(pool, m->blocks);
      m->blocks = table;
      m->table_capacity = capacity;
    }
    // After a reset the slot may still hold a block from earlier use, which is taken again instead
    // of allocating.
    if (m->blocks[next] == nullptr) {
      void* block = pool->alloc(pool, m->block_size, block_flags(m));
      if (block == nullptr) return nullptr;
      m->blocks[next] = block;
    }
    // The position changes only once the next block is in hand, so a failed call leaves the
    // current block usable for smaller chunks.
    m->current = next;
    m->next_free = static_cast<char*>(m->blocks[next]);
    m->left = m->block_size;
  }
  void* chunk = m->next_free;
  m->next_free += r;
  m->left -= r;
  return chunk;
}

mblk* mblk_reset(mblk* m) {
  if (m == nullptr) return nullptr;
  if (m->zero_fill != 0) {
    // Slots are filled in order without gaps, so the first null ends the blocks in use.
    for (int32_t i = 0; i < m->table_capacity && m->blocks[i] != nullptr; ++i)
      std::memset(m->blocks[i], 0, m->block_size);
  }
  m->current = 0;
  m->next_free = static_cast<char*>(m->blocks[0]);
  m->left = m->block_size;
  return m;
}

void mblk_free(mblk* m) {
  if (m == nullptr) return;
  // The pool pointer is read first because the record lies in that pool and is released with it.
  host_pool* pool = m->pool;
  if (m->own_pool != 0) {
    pool->destroy(pool);
    return;
  }
  for (int32_t i = 0; i < m->table_capacity && m->blocks[i] != nullptr; ++i)
    pool->free(pool, m->blocks[i]);
  // The table goes after the blocks it lists, and the record last, since it holds the pointer to
  // the table.
  pool->free(pool, m->blocks);
  pool->free(pool, m);
}

}  // extern "C"
