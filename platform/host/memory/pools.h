// Named host pools, made through word 6 of the system-services object. A pool
// hands out blocks (operation 3), frees (4) and reallocates (5) them, empties
// itself (8) and is destroyed with everything in it (2); a pool made with a
// parent goes when its parent goes. Every pool counts its live blocks and
// bytes, and its allocations obey the host's fault plan.
#pragma once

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
  void release_blocks();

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
  // Every block carries a header that names its pool and links it into the
  // pool's list, so handing out, freeing and emptying cost no lookup.
  struct BlockHeader {
    uint64_t magic;
    HostPool* owner;
    BlockHeader* prev;
    BlockHeader* next;
    uint64_t size;
    uint64_t reserved;  // keeps the block after the header 16-byte aligned
  };
  static_assert(sizeof(BlockHeader) % 16 == 0);
  BlockHeader* header_of(void* block) const;  // null for a block that is not this pool's
  void link(BlockHeader* h);
  void unlink(BlockHeader* h);

  mutable std::mutex mutex_;
  BlockHeader* first_ = nullptr;
  uint64_t blocks_ = 0;
  uint64_t bytes_ = 0;
};

// The pools of one host.
class PoolSet {
 public:
  PoolSet(FaultPlan& faults, HostLog& log) : faults_(faults), log_(log) {}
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

 private:
  friend class HostPool;
  FaultPlan& faults_;
  HostLog& log_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<HostPool>> pools_;
};

}  // namespace qel::platform
