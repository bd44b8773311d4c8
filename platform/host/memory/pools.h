// Named host pools, made through word 6 of the system-services object. A pool
// hands out blocks (operation 3), frees (4) and reallocates (5) them, empties
// itself (8) and is destroyed with everything in it (2); a pool made with a
// parent goes when its parent goes. Every pool counts its live blocks and
// bytes, and its allocations obey the host's fault plan. Blocks are carved
// from large chunks and recycled by size class, so a pool that hands out many
// small blocks makes few calls to the system allocator. The chunks of a pool
// that is destroyed or emptied wait in a cache of the host for the next pool
// that grows, so a pool made per call does not fault fresh pages in each time;
// the cache keeps as much as the pools just gone needed, so that a large
// document read again and again is read into the same memory.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "abi/host_object.h"
#include "platform/host/memory/host_memory.h"

namespace qel::platform {

class PoolSet;

class HostPool {
 public:
  ~HostPool();
  host_pool* object() { return &object_.abi; }
  static HostPool* from(host_pool* pool) { return reinterpret_cast<Object*>(pool)->owner; }
  const std::string& name() const { return name_; }
  uint64_t live_blocks() const;
  uint64_t live_bytes() const;

 private:
  friend class PoolSet;
  struct Object {
    host_pool abi;
    HostPool* owner;
  };
  HostPool(PoolSet& set, std::string name, HostPool* parent);

  static void destroy_op(host_pool* self);
  static void* alloc_op(host_pool* self, uint64_t size, uint64_t flags);
  static void free_op(host_pool* self, void* ptr);
  static void* realloc_op(host_pool* self, void* ptr, uint64_t size, uint64_t flags);
  static void empty_op(host_pool* self);

  Object object_;
  PoolSet& set_;
  std::string name_;
  HostPool* parent_;
  std::vector<HostPool*> children_;

  // Blocks up to the large limit are carved from chunks the pool grows
  // geometrically; a freed one waits in the free list of its size class for
  // the next allocation of that class. Larger blocks are allocated on their
  // own and linked into a list. Every block has a 16-byte header just before
  // it that names its pool, so freeing costs no lookup and a block of another
  // pool, or one already freed, is recognised. The tag names the pool by a
  // number no other pool shares and that changes when the pool is emptied, so
  // a stale header in a reused chunk is never taken for a live one.
  struct BlockHeader {
    uint64_t tag;       // the pool and the kind of block; 0 once freed
    uint32_t size;      // what was asked for (small blocks)
    uint32_t capacity;  // room after the header (small blocks)
  };
  struct LargeHeader {
    LargeHeader* prev;
    LargeHeader* next;
    uint64_t size;
    uint64_t reserved;  // keeps the block after the headers 16-byte aligned
    BlockHeader block;
  };
  struct Chunk {
    Chunk* next;
    uint64_t bytes;
  };
  static_assert(sizeof(BlockHeader) == 16 && sizeof(LargeHeader) % 16 == 0 && sizeof(Chunk) == 16);
  static constexpr uint64_t large_limit = 64 * 1024;
  // Chunks are powers of two: the first of a pool, doubling up to the largest.
  static constexpr uint64_t first_chunk = 4 * 1024;
  static constexpr uint64_t max_chunk = 1024 * 1024;
  static constexpr std::size_t class_count =
      88;  // ceil_class(large_limit) + 1  // 16..1024 by 16, then 4 steps per doubling

  // A block handed out, and how many of its first bytes the caller must still
  // clear when it asked for zeroed memory.
  struct Carved {
    void* block;
    uint64_t dirty;
  };
  Carved carve(uint64_t size, bool zero);  // under the mutex; null block when out of memory
  bool grow(uint64_t need);
  void release(BlockHeader* h);               // under the mutex
  BlockHeader* header_of(void* block) const;  // null for a block that is not this pool's live one
  bool is_large(const BlockHeader* h) const;
  uint64_t small_tag() const;
  uint64_t large_tag() const;
  void release_all(bool keep_chunk);

  mutable std::mutex mutex_;
  uint64_t id_;              // what the tags of its live blocks carry
  Chunk* chunks_ = nullptr;  // newest first; blocks are carved from the newest
  char* top_ = nullptr;      // its first unused byte
  char* limit_ = nullptr;    // its end
  uint64_t next_chunk_;
  LargeHeader* large_ = nullptr;
  void* free_[class_count] = {};
  uint64_t blocks_ = 0;
  uint64_t bytes_ = 0;
};

// The pools of one host.
class PoolSet {
 public:
  // Up to `cache_cap` bytes of chunks wait for reuse whatever the pools did.
  // Beyond it the cache keeps, up to `cache_ceiling`, as much as the largest
  // of the last `recent_releases` pools that went (destroyed or emptied) held:
  // a pool as large as one just gone finds all its chunks waiting, and once
  // that many pools in a row held no more than the cap, the surplus goes back
  // to the system. More go back at once. The default cap holds every chunk of
  // a pool that held a few MB, no more than such a pool kept while it lived.
  static constexpr uint64_t default_cache_cap = 8 * 1024 * 1024;
  static constexpr uint64_t default_cache_ceiling = 128 * 1024 * 1024;
  static constexpr std::size_t recent_releases = 16;
  PoolSet(FaultPlan& faults, HostLog& log)
      : PoolSet(faults, log, default_cache_cap, default_cache_ceiling) {}
  // A ceiling at or under the cap (the default) makes the cap fixed.
  PoolSet(FaultPlan& faults, HostLog& log, uint64_t cache_cap, uint64_t cache_ceiling = 0)
      : faults_(faults),
        log_(log),
        cache_cap_(cache_cap),
        cache_ceiling_(std::max(cache_cap, cache_ceiling)) {}
  ~PoolSet();
  PoolSet(const PoolSet&) = delete;
  PoolSet& operator=(const PoolSet&) = delete;

  // What word 6 of the system-services object does.
  host_pool* create(const char* name, host_pool* parent);
  void destroy(HostPool* pool);

  uint64_t pools_alive() const;
  uint64_t live_blocks() const;  // over every pool
  uint64_t live_bytes() const;
  // Live pools by name (a name may be shared by several pools).
  std::multimap<std::string, HostPool*> pools() const;

  // The chunk cache: bytes and chunks waiting for reuse, its cap and ceiling,
  // and what it keeps now (the cap, or what recent pools held).
  uint64_t cached_bytes() const;
  uint64_t cached_chunks() const;
  uint64_t cache_cap() const { return cache_cap_; }
  uint64_t cache_ceiling() const { return cache_ceiling_; }
  uint64_t cache_keeps() const;

 private:
  friend class HostPool;
  using Chunk = HostPool::Chunk;
  static constexpr std::size_t chunk_sizes =
      std::bit_width(HostPool::max_chunk) - std::bit_width(HostPool::first_chunk) + 1;

  static std::size_t chunk_slot(uint64_t bytes) {
    return static_cast<std::size_t>(std::bit_width(bytes) - std::bit_width(HostPool::first_chunk));
  }
  Chunk* take_chunk(uint64_t bytes);  // a cached chunk of that size, or null
  // The spare chunks of a pool that held `held` bytes of chunks; what the
  // cache is not to keep goes to the system.
  void keep_chunks(Chunk* list, uint64_t held);
  uint64_t keeps_locked() const;  // under the cache mutex

  FaultPlan& faults_;
  HostLog& log_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<HostPool>> pools_;

  const uint64_t cache_cap_;
  const uint64_t cache_ceiling_;
  mutable std::mutex cache_mutex_;  // taken last, after a pool's
  Chunk* cache_[chunk_sizes] = {};  // newest first, so the warmest is reused first
  uint64_t cache_bytes_ = 0;
  uint64_t cache_chunks_ = 0;
  uint64_t recent_[recent_releases] = {};  // chunk bytes the last pools held, a ring
  std::size_t recent_next_ = 0;
};

}  // namespace qel::platform
