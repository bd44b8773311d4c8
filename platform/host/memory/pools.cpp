// Named host pools.
#include "platform/host/memory/pools.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qel::platform {

HostPool::HostPool(PoolSet& set, std::string name, HostPool* parent)
    : object_{}, set_(set), name_(std::move(name)), parent_(parent) {
  object_.abi.destroy = &destroy_op;
  object_.abi.alloc = &alloc_op;
  object_.abi.free = &free_op;
  object_.abi.realloc = &realloc_op;
  object_.abi.empty = &empty_op;
  object_.owner = this;
}

HostPool::~HostPool() { release_blocks(); }

namespace {
constexpr uint64_t block_magic = 0x51454C504F4F4C42ull;  // marks a live pool block
}  // namespace

HostPool::BlockHeader* HostPool::header_of(void* block) const {
  auto* h = reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader));
  return h->magic == block_magic && h->owner == this ? h : nullptr;
}

void HostPool::link(BlockHeader* h) {
  h->magic = block_magic;
  h->owner = this;
  h->prev = nullptr;
  h->next = first_;
  if (first_ != nullptr) first_->prev = h;
  first_ = h;
  ++blocks_;
  bytes_ += h->size;
}

void HostPool::unlink(BlockHeader* h) {
  if (h->prev != nullptr) h->prev->next = h->next;
  else first_ = h->next;
  if (h->next != nullptr) h->next->prev = h->prev;
  h->magic = 0;
  --blocks_;
  bytes_ -= h->size;
}

void HostPool::release_blocks() {
  std::lock_guard lock(mutex_);
  for (BlockHeader* h = first_; h != nullptr;) {
    BlockHeader* next = h->next;
    h->magic = 0;
    std::free(h);
    h = next;
  }
  first_ = nullptr;
  blocks_ = 0;
  bytes_ = 0;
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
  const uint64_t total = sizeof(BlockHeader) + size;
  void* raw = (flags & host_pool_zero_flag) != 0 ? std::calloc(1, total) : std::malloc(total);
  if (raw == nullptr) return nullptr;
  auto* h = static_cast<BlockHeader*>(raw);
  h->size = size;
  std::lock_guard lock(pool.mutex_);
  pool.link(h);
  return h + 1;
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
  pool.unlink(h);
  std::free(h);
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
  const uint64_t old_size = h->size;
  pool.unlink(h);
  auto* moved = static_cast<BlockHeader*>(std::realloc(h, sizeof(BlockHeader) + size));
  if (moved == nullptr) {
    pool.link(h);
    return nullptr;
  }
  if ((flags & host_pool_zero_flag) != 0 && size > old_size)
    std::memset(reinterpret_cast<char*>(moved + 1) + old_size, 0, size - old_size);
  moved->size = size;
  pool.link(moved);
  return moved + 1;
}

void HostPool::empty_op(host_pool* self) { from(self)->release_blocks(); }

PoolSet::~PoolSet() {
  std::lock_guard lock(mutex_);
  pools_.clear();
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
  std::lock_guard lock(mutex_);
  if (pool->parent_ != nullptr) std::erase(pool->parent_->children_, pool);
  for (HostPool* p : doomed)
    std::erase_if(pools_, [p](const std::unique_ptr<HostPool>& q) { return q.get() == p; });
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
