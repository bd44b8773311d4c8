// Host memory: the allocator object the host object points at, with a count of
// live blocks and fault injection ("fail the n-th allocation") for tests of
// failure paths. The named pools share the same fault plan.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "abi/host_object.h"
#include "platform/host/host_log.h"

namespace qel::platform {

// Decides which allocation fails. Every allocation attempt of the host (its
// allocator and its pools) asks it once.
//
// Attempts are counted per thread, so that counting costs no locked
// instruction on the allocation path: each thread owns one counter slot of
// every plan (handed out process-wide, taken back at thread exit) and bumps it
// with a plain load and store; threads beyond the slots share one counter
// bumped atomically. attempts() is their sum. Only while a plan is armed does
// an attempt take the locked countdown.
class FaultPlan {
 public:
  // Threads that count in a slot of their own; later ones share one.
  static constexpr std::size_t counter_slots = 64;

  // The n-th allocation attempt from now fails (1: the next one); 0 clears.
  void fail_nth(uint64_t n);
  void clear() { fail_nth(0); }
  // Counts one attempt; true when this one is to fail.
  bool next_fails();
  // Every attempt so far; exact once the threads that counted are joined or
  // otherwise ordered before the call.
  uint64_t attempts() const;

  // Named fault points ("files.delete", "tasks.wait", ...): the nth pass
  // through `point` from now, and the count - 1 passes after it, fail with
  // `status`; nth or count 0 removes the point's plan.
  void fail(std::string_view point, int32_t status, uint64_t nth = 1, uint64_t count = 1);
  // At a fault point: the status this pass fails with, or 0.
  int32_t take(std::string_view point);

 private:
  struct PointPlan {
    uint64_t skip;   // passes still to let through
    uint64_t count;  // passes still to fail
    int32_t status;
  };
  bool count_down();  // the armed path

  // One cache line each, so that threads counting side by side do not share
  // a line; the last is the shared counter.
  struct alignas(64) Counter {
    std::atomic<uint64_t> n{0};
  };
  std::atomic<uint64_t> countdown_{0};
  Counter counters_[counter_slots + 1];
  std::mutex points_mutex_;
  std::map<std::string, PointPlan, std::less<>> points_;
  // How many points are armed: take() answers at once while none is, so
  // that the points cost nothing on hot paths outside tests.
  std::atomic<std::size_t> armed_{0};
};

class HostAllocator {
 public:
  HostAllocator(FaultPlan& faults, HostLog& log);
  HostAllocator(const HostAllocator&) = delete;
  HostAllocator& operator=(const HostAllocator&) = delete;
  ~HostAllocator();

  host_allocator* object() { return &object_.abi; }
  uint64_t live_blocks() const;
  // Whether `block` was allocated here and not freed yet.
  bool live(const void* block) const;
  uint64_t bad_frees() const { return bad_frees_.load(); }

 private:
  // The record the modules see, with the way back to its owner.
  struct Object {
    host_allocator abi;
    HostAllocator* owner;
  };
  static void* alloc_op(host_allocator* self, uint64_t size, uint64_t flags);
  static void free_op(host_allocator* self, void* ptr, uint64_t size, uint64_t flags);

  Object object_;
  FaultPlan& faults_;
  HostLog& log_;
  mutable std::mutex mutex_;
  std::unordered_map<void*, uint64_t> blocks_;
  std::atomic<uint64_t> bad_frees_{0};
};

}  // namespace qel::platform
