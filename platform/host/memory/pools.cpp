// Named host pools.
#include "platform/host/memory/pools.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// Under AddressSanitizer the pool marks what no caller may touch: headers,
// freed blocks, the room after a block and the unused end of a chunk. The
// pool itself reads headers and free-list links through accessors the
// sanitizer does not check.
#if defined(__SANITIZE_ADDRESS__)
#define QEL_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_POOL_ASAN 1
#endif
#endif
#ifdef QEL_POOL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qel::platform {

namespace {

constexpr uint64_t small_magic = 0x51454C504F4F4C42ull;  // marks a live carved block
constexpr uint64_t large_magic = 0x51454C504F4F4C4Cull;  // marks a live large block
static_assert(alignof(std::max_align_t) >= 16, "chunks and large blocks come 16-byte aligned");

constexpr uint64_t round16(uint64_t n) { return (n + 15) & ~uint64_t{15}; }

// Size classes: 16 to 1024 bytes by 16, then four steps per doubling up to
// the large limit.
constexpr std::size_t ceil_class(uint64_t n) {
  if (n <= 1024) return n == 0 ? 0 : static_cast<std::size_t>((n - 1) / 16);
  const uint64_t m = n - 1;
  const int b = std::bit_width(m) - 1;
  return 64 + static_cast<std::size_t>(b - 10) * 4 +
         static_cast<std::size_t>((m - (uint64_t{1} << b)) >> (b - 2));
}
constexpr uint64_t class_size(std::size_t k) {
  if (k < 64) return (k + 1) * 16;
  const int b = 10 + static_cast<int>((k - 64) / 4);
  return (uint64_t{1} << b) + ((uint64_t{(k - 64) % 4} + 1) << (b - 2));
}
// The largest class a block of `capacity` bytes can serve.
constexpr std::size_t floor_class(uint64_t capacity) {
  const std::size_t k = ceil_class(capacity);
  return class_size(k) == capacity ? k : k - 1;
}
static_assert(ceil_class(1024) == 63 && ceil_class(1025) == 64 && class_size(64) == 1280);
static_assert(ceil_class(65536) == 87 && class_size(87) == 65536 && floor_class(1040) == 63);

#ifdef QEL_POOL_ASAN
#define QEL_POOL_UNCHECKED __attribute__((no_sanitize_address, noinline))
void poison(const void* p, uint64_t n) { __asan_poison_memory_region(p, n); }
void unpoison(const void* p, uint64_t n) { __asan_unpoison_memory_region(p, n); }
#else
#define QEL_POOL_UNCHECKED
inline void poison(const void*, uint64_t) {}
inline void unpoison(const void*, uint64_t) {}
#endif
QEL_POOL_UNCHECKED uint64_t load_word(const void* at) { return *static_cast<const uint64_t*>(at); }
QEL_POOL_UNCHECKED void store_word(void* at, uint64_t v) { *static_cast<uint64_t*>(at) = v; }
QEL_POOL_UNCHECKED uint32_t load_half(const void* at) { return *static_cast<const uint32_t*>(at); }
QEL_POOL_UNCHECKED void store_half(void* at, uint32_t v) { *static_cast<uint32_t*>(at) = v; }

// Pool numbers for block tags, never reused in the process: a block of a pool
// that is gone, or of one before it was emptied, matches no live pool.
std::atomic<uint64_t> g_pool_numbers{0};
uint64_t next_pool_number() { return g_pool_numbers.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

HostPool::HostPool(PoolSet& set, std::string name, HostPool* parent)
    : object_{},
      set_(set),
      name_(std::move(name)),
      parent_(parent),
      id_(next_pool_number()),
      next_chunk_(first_chunk) {
  object_.abi.destroy = &destroy_op;
  object_.abi.alloc = &alloc_op;
  object_.abi.free = &free_op;
  object_.abi.realloc = &realloc_op;
  object_.abi.empty = &empty_op;
  object_.owner = this;
}

HostPool::~HostPool() { release_all(false); }

// The number sits above the low byte, where the two magics differ.
uint64_t HostPool::small_tag() const { return (id_ << 8) ^ small_magic; }
uint64_t HostPool::large_tag() const { return (id_ << 8) ^ large_magic; }

HostPool::BlockHeader* HostPool::header_of(void* block) const {
  if (block == nullptr || (reinterpret_cast<uintptr_t>(block) & 15) != 0) return nullptr;
  auto* h = reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader));
  const uint64_t tag = load_word(&h->tag);
  return tag == small_tag() || tag == large_tag() ? h : nullptr;
}

bool HostPool::is_large(const BlockHeader* h) const { return load_word(&h->tag) == large_tag(); }

bool HostPool::grow(uint64_t need) {
  // A power of two, so that the chunk can serve another pool from the cache.
  static_assert(std::bit_ceil(sizeof(Chunk) + sizeof(BlockHeader) + large_limit) <= max_chunk);
  const uint64_t bytes = std::max(next_chunk_, std::bit_ceil(need + sizeof(Chunk)));
  auto* chunk = set_.take_chunk(bytes);
  if (chunk == nullptr) chunk = static_cast<Chunk*>(std::malloc(bytes));
  if (chunk == nullptr) return false;
  // What is left of the old chunk serves a later allocation of a smaller class.
  const uint64_t left = static_cast<uint64_t>(limit_ - top_);
  if (left >= 2 * sizeof(BlockHeader)) {
    auto* h = reinterpret_cast<BlockHeader*>(top_);
    const uint64_t capacity = left - sizeof(BlockHeader);
    store_word(&h->tag, 0);
    store_half(&h->capacity, static_cast<uint32_t>(capacity));
    const std::size_t k = floor_class(capacity);
    store_word(h + 1, reinterpret_cast<uintptr_t>(free_[k]));
    free_[k] = h + 1;
  }
  chunk->next = chunks_;
  chunk->bytes = bytes;
  chunks_ = chunk;
  top_ = reinterpret_cast<char*>(chunk + 1);
  limit_ = reinterpret_cast<char*>(chunk) + bytes;
  poison(top_, static_cast<uint64_t>(limit_ - top_));
  next_chunk_ = std::min(next_chunk_ * 2, max_chunk);
  return true;
}

HostPool::Carved HostPool::carve(uint64_t size, bool zero) {
  if (size > large_limit) {
    if (size > UINT64_MAX - sizeof(LargeHeader)) return {nullptr, 0};
    const uint64_t total = sizeof(LargeHeader) + size;
    auto* l = static_cast<LargeHeader*>(zero ? std::calloc(1, total) : std::malloc(total));
    if (l == nullptr) return {nullptr, 0};
    l->prev = nullptr;
    l->next = large_;
    if (large_ != nullptr) large_->prev = l;
    large_ = l;
    l->size = size;
    store_word(&l->block.tag, large_tag());
    store_half(&l->block.size, 0);
    store_half(&l->block.capacity, 0);
    ++blocks_;
    bytes_ += size;
    return {l + 1, 0};
  }
  const std::size_t k = ceil_class(size);
  BlockHeader* h;
  uint64_t dirty;
  if (free_[k] != nullptr) {
    // A recycled block: whatever it held before is still there.
    void* block = free_[k];
    free_[k] = reinterpret_cast<void*>(load_word(block));
    h = static_cast<BlockHeader*>(block) - 1;
    dirty = size;
  } else {
    const uint64_t capacity = class_size(k);
    const uint64_t need = sizeof(BlockHeader) + capacity;
    if (static_cast<uint64_t>(limit_ - top_) < need && !grow(need)) return {nullptr, 0};
    h = reinterpret_cast<BlockHeader*>(top_);
    top_ += need;
    dirty = size;
    store_half(&h->capacity, static_cast<uint32_t>(capacity));
  }
  store_word(&h->tag, small_tag());
  store_half(&h->size, static_cast<uint32_t>(size));
  unpoison(h + 1, size);
  ++blocks_;
  bytes_ += size;
  return {h + 1, zero ? dirty : 0};
}

void HostPool::release(BlockHeader* h) {
  if (is_large(h)) {
    auto* l =
        reinterpret_cast<LargeHeader*>(reinterpret_cast<char*>(h) - offsetof(LargeHeader, block));
    if (l->prev != nullptr)
      l->prev->next = l->next;
    else
      large_ = l->next;
    if (l->next != nullptr) l->next->prev = l->prev;
    --blocks_;
    bytes_ -= l->size;
    store_word(&h->tag, 0);
    std::free(l);
    return;
  }
  --blocks_;
  bytes_ -= load_half(&h->size);
  store_word(&h->tag, 0);
  const uint64_t capacity = load_half(&h->capacity);
  char* block = reinterpret_cast<char*>(h + 1);
  poison(block, capacity);
  if (block + capacity == top_) {
    top_ = reinterpret_cast<char*>(h);  // the newest block goes back to the chunk
    return;
  }
  const std::size_t k = floor_class(capacity);
  store_word(block, reinterpret_cast<uintptr_t>(free_[k]));
  free_[k] = block;
}

void HostPool::release_all(bool keep_chunk) {
  Chunk* spare;
  uint64_t held = 0;
  {
    std::lock_guard lock(mutex_);
    for (LargeHeader* l = large_; l != nullptr;) {
      LargeHeader* next = l->next;
      store_word(&l->block.tag, 0);
      std::free(l);
      l = next;
    }
    large_ = nullptr;
    for (const Chunk* c = chunks_; c != nullptr; c = c->next) held += c->bytes;
    Chunk* kept = keep_chunk ? chunks_ : nullptr;
    spare = kept != nullptr ? kept->next : chunks_;
    // The kept chunk is carved afresh.
    if (kept != nullptr) {
      kept->next = nullptr;
      top_ = reinterpret_cast<char*>(kept + 1);
      poison(top_, static_cast<uint64_t>(limit_ - top_));
    } else {
      top_ = limit_ = nullptr;
    }
    chunks_ = kept;
    // A new number, so that the headers of the blocks handed out so far no
    // longer name this pool: a stale block is refused without clearing them.
    id_ = next_pool_number();
    std::fill(std::begin(free_), std::end(free_), nullptr);
    blocks_ = 0;
    bytes_ = 0;
  }
  set_.keep_chunks(spare, held);
}

uint64_t HostPool::live_blocks() const {
  std::lock_guard lock(mutex_);
  return blocks_;
}

uint64_t HostPool::live_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void HostPool::destroy_op(host_pool* self) {
  HostPool* pool = from(self);
  pool->set_.destroy(pool);
}

void* HostPool::alloc_op(host_pool* self, uint64_t size, uint64_t flags) {
  HostPool& pool = *from(self);
  if (pool.set_.faults_.next_fails()) return nullptr;
  Carved c;
  {
    std::lock_guard lock(pool.mutex_);
    c = pool.carve(size, (flags & host_pool_zero_flag) != 0);
  }
  // The block is the caller's now; clearing it needs no lock.
  if (c.dirty != 0) std::memset(c.block, 0, c.dirty);
  return c.block;
}

void HostPool::free_op(host_pool* self, void* ptr) {
  if (ptr == nullptr) return;
  HostPool& pool = *from(self);
  std::lock_guard lock(pool.mutex_);
  BlockHeader* h = pool.header_of(ptr);
  if (h == nullptr) {
    pool.set_.log_.write("host pool " + pool.name_ + ": free of a block it did not hand out");
    return;
  }
  pool.release(h);
}

void* HostPool::realloc_op(host_pool* self, void* ptr, uint64_t size, uint64_t flags) {
  if (ptr == nullptr) return alloc_op(self, size, flags);
  HostPool& pool = *from(self);
  std::lock_guard lock(pool.mutex_);
  BlockHeader* h = pool.header_of(ptr);
  if (h == nullptr) {
    pool.set_.log_.write("host pool " + pool.name_ + ": reallocation of a block it did not hand out");
    return nullptr;
  }
  // A failed reallocation leaves the old block as it was.
  if (pool.set_.faults_.next_fails()) return nullptr;
  const bool zero = (flags & host_pool_zero_flag) != 0;
  char* block = static_cast<char*>(ptr);

  if (pool.is_large(h)) {
    auto* l =
        reinterpret_cast<LargeHeader*>(reinterpret_cast<char*>(h) - offsetof(LargeHeader, block));
    const uint64_t old_size = l->size;
    if (size > large_limit) {
      if (size > UINT64_MAX - sizeof(LargeHeader)) return nullptr;
      auto* moved = static_cast<LargeHeader*>(std::realloc(l, sizeof(LargeHeader) + size));
      if (moved == nullptr) return nullptr;
      if (moved->prev != nullptr)
        moved->prev->next = moved;
      else
        pool.large_ = moved;
      if (moved->next != nullptr) moved->next->prev = moved;
      moved->size = size;
      pool.bytes_ = pool.bytes_ - old_size + size;
      if (zero && size > old_size)
        std::memset(reinterpret_cast<char*>(moved + 1) + old_size, 0, size - old_size);
      return moved + 1;
    }
  } else {
    const uint64_t old_size = load_half(&h->size);
    const uint64_t capacity = load_half(&h->capacity);
    const bool newest = block + capacity == pool.top_;
    uint64_t room = capacity;
    // The newest block of the chunk grows or shrinks in place against the
    // chunk's unused end. Growing past its room, it takes its new size's class
    // when the chunk has that much, and growing within its room it keeps it:
    // a buffer grown step by step, with blocks carved after it now and then,
    // moves a few times over its growth, not at every block carved.
    if (newest && size <= large_limit) {
      uint64_t wanted = std::max<uint64_t>(round16(size), 16);
      if (size > capacity) {
        const uint64_t roomy = class_size(ceil_class(size));
        if (block + roomy <= pool.limit_) wanted = roomy;
      } else if (size >= old_size) {
        wanted = capacity;
      }
      if (wanted <= capacity || block + wanted <= pool.limit_) {
        room = wanted;
        if (wanted < capacity) poison(block + wanted, capacity - wanted);
        pool.top_ = block + wanted;
        store_half(&h->capacity, static_cast<uint32_t>(wanted));
      }
    }
    if (size <= room) {
      if (size < old_size)
        poison(block + size, old_size - size);
      else
        unpoison(block, size);
      store_half(&h->size, static_cast<uint32_t>(size));
      pool.bytes_ = pool.bytes_ - old_size + size;
      if (zero && size > old_size) std::memset(block + old_size, 0, size - old_size);
      return block;
    }
  }
  // Elsewhere: a new block with the contents, then the old one goes.
  const Carved c = pool.carve(size, false);
  if (c.block == nullptr) return nullptr;
  const uint64_t old_size = pool.is_large(h)
                                ? reinterpret_cast<LargeHeader*>(reinterpret_cast<char*>(h) -
                                                                 offsetof(LargeHeader, block))
                                      ->size
                                : load_half(&h->size);
  const uint64_t kept = std::min(old_size, size);
  std::memcpy(c.block, block, kept);
  if (zero && size > kept) std::memset(static_cast<char*>(c.block) + kept, 0, size - kept);
  pool.release(h);
  return c.block;
}

void HostPool::empty_op(host_pool* self) { from(self)->release_all(true); }

PoolSet::~PoolSet() {
  {
    std::lock_guard lock(mutex_);
    pools_.clear();
  }
  std::lock_guard lock(cache_mutex_);
  for (Chunk*& list : cache_) {
    for (Chunk* c = list; c != nullptr;) {
      Chunk* next = c->next;
      unpoison(c, c->bytes);
      std::free(c);
      c = next;
    }
    list = nullptr;
  }
  cache_bytes_ = 0;
  cache_chunks_ = 0;
}

HostPool::Chunk* PoolSet::take_chunk(uint64_t bytes) {
  std::lock_guard lock(cache_mutex_);
  Chunk*& list = cache_[chunk_slot(bytes)];
  Chunk* c = list;
  if (c == nullptr) return nullptr;
  list = c->next;
  cache_bytes_ -= c->bytes;
  --cache_chunks_;
  return c;
}

uint64_t PoolSet::keeps_locked() const {
  const uint64_t recent = *std::max_element(std::begin(recent_), std::end(recent_));
  return std::clamp(recent, cache_cap_, cache_ceiling_);
}

void PoolSet::keep_chunks(Chunk* list, uint64_t held) {
  // Oldest first: a pool's oldest chunks are its smallest, the ones every
  // new pool asks for, so they are the last to be turned away.
  Chunk* oldest_first = nullptr;
  while (list != nullptr) {
    Chunk* next = list->next;
    list->next = oldest_first;
    oldest_first = list;
    poison(list + 1, list->bytes - sizeof(Chunk));  // no caller's until handed out again
    list = next;
  }
  Chunk* over = nullptr;
  {
    std::lock_guard lock(cache_mutex_);
    recent_[recent_next_] = held;
    recent_next_ = (recent_next_ + 1) % recent_releases;
    const uint64_t keeps = keeps_locked();
    // What the pools before kept beyond what is kept now goes first, the
    // largest chunks first.
    for (std::size_t slot = chunk_sizes; slot-- > 0 && cache_bytes_ > keeps;) {
      while (cache_[slot] != nullptr && cache_bytes_ > keeps) {
        Chunk* c = cache_[slot];
        cache_[slot] = c->next;
        cache_bytes_ -= c->bytes;
        --cache_chunks_;
        c->next = over;
        over = c;
      }
    }
    for (Chunk* c = oldest_first; c != nullptr;) {
      Chunk* next = c->next;
      Chunk** to = &over;
      if (cache_bytes_ + c->bytes <= keeps) {
        to = &cache_[chunk_slot(c->bytes)];
        cache_bytes_ += c->bytes;
        ++cache_chunks_;
      }
      c->next = *to;
      *to = c;
      c = next;
    }
  }
  for (Chunk* c = over; c != nullptr;) {
    Chunk* next = c->next;
    unpoison(c, c->bytes);
    std::free(c);
    c = next;
  }
}

uint64_t PoolSet::cache_keeps() const {
  std::lock_guard lock(cache_mutex_);
  return keeps_locked();
}

uint64_t PoolSet::cached_bytes() const {
  std::lock_guard lock(cache_mutex_);
  return cache_bytes_;
}

uint64_t PoolSet::cached_chunks() const {
  std::lock_guard lock(cache_mutex_);
  return cache_chunks_;
}

host_pool* PoolSet::create(const char* name, host_pool* parent) {
  if (faults_.next_fails()) return nullptr;
  HostPool* parent_pool = parent != nullptr ? HostPool::from(parent) : nullptr;
  std::lock_guard lock(mutex_);
  auto pool = std::unique_ptr<HostPool>(new HostPool(*this, name != nullptr ? name : "", parent_pool));
  HostPool* raw = pool.get();
  pools_.push_back(std::move(pool));
  if (parent_pool != nullptr) parent_pool->children_.push_back(raw);
  return raw->object();
}

void PoolSet::destroy(HostPool* pool) {
  // Children first, then the pool itself with every block it holds.
  std::vector<HostPool*> doomed{pool};
  for (std::size_t i = 0; i < doomed.size(); ++i)
    doomed.insert(doomed.end(), doomed[i]->children_.begin(), doomed[i]->children_.end());
  // They go after the set's lock is released: handing their chunks to the
  // cache does not hold up the other pools' creation.
  std::vector<std::unique_ptr<HostPool>> dead;
  dead.reserve(doomed.size());
  std::lock_guard lock(mutex_);
  if (pool->parent_ != nullptr) std::erase(pool->parent_->children_, pool);
  for (HostPool* p : doomed) {
    const auto it = std::find_if(pools_.begin(), pools_.end(),
                                 [p](const std::unique_ptr<HostPool>& q) { return q.get() == p; });
    if (it == pools_.end()) continue;
    dead.push_back(std::move(*it));
    pools_.erase(it);
  }
}

uint64_t PoolSet::pools_alive() const {
  std::lock_guard lock(mutex_);
  return pools_.size();
}

uint64_t PoolSet::live_blocks() const {
  std::lock_guard lock(mutex_);
  uint64_t n = 0;
  for (const auto& p : pools_) n += p->live_blocks();
  return n;
}

uint64_t PoolSet::live_bytes() const {
  std::lock_guard lock(mutex_);
  uint64_t n = 0;
  for (const auto& p : pools_) n += p->live_bytes();
  return n;
}

std::multimap<std::string, HostPool*> PoolSet::pools() const {
  std::lock_guard lock(mutex_);
  std::multimap<std::string, HostPool*> out;
  for (const auto& p : pools_) out.emplace(p->name(), p.get());
  return out;
}

}  // namespace qel::platform
