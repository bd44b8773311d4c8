// Host allocator with live-block counting and fault injection.
#include "platform/host/memory/host_memory.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace qel::platform {

namespace {

// Counter slots, handed to threads uniquely across the process: a slot's
// counter in every plan is written by its holder only. Returning a slot
// (release) and taking it (acquire) order the last holder's counts before
// the next holder's, so the next holder goes on from the exact value.
constexpr std::size_t shared_slot = FaultPlan::counter_slots;
constexpr std::size_t no_slot = shared_slot + 1;
std::atomic<bool> g_slot_taken[FaultPlan::counter_slots];

// The calling thread's slot; no_slot until its first attempt. After the
// thread's slot is returned at its exit, what it still allocates is counted
// in the shared slot.
constinit thread_local std::size_t t_slot = no_slot;

struct SlotLease {
  std::size_t slot = shared_slot;
  ~SlotLease() {
    if (slot != shared_slot) g_slot_taken[slot].store(false, std::memory_order_release);
    t_slot = shared_slot;
  }
};

std::size_t take_slot() {
  static thread_local SlotLease lease;  // gives the slot back at thread exit
  for (std::size_t i = 0; i < FaultPlan::counter_slots; ++i) {
    if (!g_slot_taken[i].load(std::memory_order_relaxed) &&
        !g_slot_taken[i].exchange(true, std::memory_order_acquire)) {
      lease.slot = i;
      break;
    }
  }
  t_slot = lease.slot;
  return t_slot;
}

}  // namespace

void FaultPlan::fail_nth(uint64_t n) { countdown_.store(n); }

void FaultPlan::fail(std::string_view point, int32_t status, uint64_t nth, uint64_t count) {
  std::lock_guard lock(points_mutex_);
  if (nth == 0 || count == 0) {
    if (auto it = points_.find(point); it != points_.end()) points_.erase(it);
  } else {
    points_.insert_or_assign(std::string(point), PointPlan{nth - 1, count, status});
  }
  armed_.store(points_.size(), std::memory_order_release);
}

int32_t FaultPlan::take(std::string_view point) {
  if (armed_.load(std::memory_order_acquire) == 0) return 0;
  std::lock_guard lock(points_mutex_);
  const auto it = points_.find(point);
  if (it == points_.end()) return 0;
  PointPlan& plan = it->second;
  if (plan.skip > 0) {
    --plan.skip;
    return 0;
  }
  const int32_t status = plan.status;
  if (--plan.count == 0) {
    points_.erase(it);
    armed_.store(points_.size(), std::memory_order_release);
  }
  return status;
}

bool FaultPlan::next_fails() {
  std::size_t slot = t_slot;
  if (slot == no_slot) slot = take_slot();
  std::atomic<uint64_t>& n = counters_[slot].n;
  if (slot != shared_slot)
    n.store(n.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  else
    n.fetch_add(1, std::memory_order_relaxed);
  // A plan armed by another thread at this moment may or may not count this
  // attempt; the thread that arms it sees its own next attempts counted.
  if (countdown_.load(std::memory_order_relaxed) == 0) return false;
  return count_down();
}

bool FaultPlan::count_down() {
  uint64_t left = countdown_.load();
  while (left != 0) {
    if (countdown_.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

uint64_t FaultPlan::attempts() const {
  uint64_t total = 0;
  for (const Counter& c : counters_) total += c.n.load(std::memory_order_relaxed);
  return total;
}

HostAllocator::HostAllocator(FaultPlan& faults, HostLog& log)
    : object_{{&alloc_op, &free_op}, this}, faults_(faults), log_(log) {}

HostAllocator::~HostAllocator() {
  for (auto& [ptr, size] : blocks_) std::free(ptr);
}

uint64_t HostAllocator::live_blocks() const {
  std::lock_guard lock(mutex_);
  return blocks_.size();
}

bool HostAllocator::live(const void* block) const {
  std::lock_guard lock(mutex_);
  return blocks_.contains(const_cast<void*>(block));
}

void* HostAllocator::alloc_op(host_allocator* self, uint64_t size, uint64_t flags) {
  HostAllocator& a = *reinterpret_cast<Object*>(self)->owner;
  if (a.faults_.next_fails()) return nullptr;
  void* p = (flags & host_alloc_zero_flag) != 0 ? std::calloc(1, size ? size : 1)
                                                : std::malloc(size ? size : 1);
  if (p == nullptr) return nullptr;
  std::lock_guard lock(a.mutex_);
  a.blocks_.emplace(p, size);
  return p;
}

void HostAllocator::free_op(host_allocator* self, void* ptr, uint64_t size, uint64_t) {
  // Both forms the modules use, (ptr, 0, 4) and (ptr, size, 0), free the block;
  // a size, when given, must be the one allocated.
  if (ptr == nullptr) return;
  HostAllocator& a = *reinterpret_cast<Object*>(self)->owner;
  {
    std::lock_guard lock(a.mutex_);
    auto it = a.blocks_.find(ptr);
    if (it == a.blocks_.end()) {
      a.bad_frees_.fetch_add(1);
      a.log_.write("host allocator: free of a block it did not hand out");
      return;
    }
    if (size != 0 && size != it->second) {
      a.bad_frees_.fetch_add(1);
      a.log_.write("host allocator: free of a " + std::to_string(it->second) +
                   "-byte block as " + std::to_string(size) + " bytes");
    }
    a.blocks_.erase(it);
  }
  std::free(ptr);
}

}  // namespace qel::platform
