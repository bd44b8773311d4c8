// The host's side of the instance locks of components (abi/zyt_component.h):
// the owner records (vector 0 slot 148), and every acquire and release the
// modules do not do inline (slots 196 and 195), and the kernel object of an
// implementation record (slot 199).
//
// A lock is taken inline when it is in the light form and has no owner: the
// taker attaches an owner record from the free list (host_object
// .host_lock_owner_free) and fills it; it is given back inline when its
// record has hold 1, the caller's session word and no waiter mark. All else
// comes here. The session word cannot tell threads apart (every thread of
// this platform runs in the main session), so the host keeps the holding
// thread in the record's `host1` word of the holds it grants. A record the
// host attached carries a waiter mark for as long as it stays attached: its
// releases then come back here, the only place that knows the holder, and
// no inline release can leave a stale holder behind.
//
// Waiters sleep on one condition variable, woken by the releases that come
// here; a short timed re-check covers the inline releases that do not.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "abi/zyt_component.h"

namespace qel::platform {

class Host;

// What an acquire or release answers besides 0 and host_lock_held_again.
inline constexpr int32_t host_lock_not_held = static_cast<int32_t>(0x80004C01u);
inline constexpr int32_t host_lock_bad_request = static_cast<int32_t>(0x80004C02u);
inline constexpr int32_t host_lock_no_record = static_cast<int32_t>(0x80004C03u);

// The waiter mark of a record the host attached.
inline constexpr uintptr_t host_lock_granted_mark = 2;

class HostLocks {
 public:
  explicit HostLocks(Host& host);
  ~HostLocks();  // frees every record made; the free list goes empty
  HostLocks(const HostLocks&) = delete;
  HostLocks& operator=(const HostLocks&) = delete;

  // Slot 196: 0 when taken, host_lock_held_again when the calling thread
  // already held it through the host (one more hold); otherwise waits.
  int32_t acquire(host_lock* lock, int32_t mode);
  // Slot 195: one hold fewer; at none the lock goes free and its record back
  // on the free list. host_lock_not_held, changing nothing, when the lock has
  // no owner or another thread holds it.
  int32_t release(host_lock* lock);
  // Slot 148: a zeroed record from the host allocator, or null.
  host_lock_owner* new_owner();

  // Knob: the next acquire answers `status` without taking the lock (0 clears).
  void answer_next_acquire(int32_t status);
  uint64_t acquires() const { return acquires_.load(); }
  uint64_t releases() const { return releases_.load(); }
  uint64_t owners_made() const { return owners_made_.load(); }
  // Every lock-owner record made, in use or on the free list: the host's own
  // blocks until its end.
  std::vector<const void*> owner_records() const;
  uint64_t refused_releases() const { return refused_releases_.load(); }

 private:
  host_lock_owner* take_record();  // from the free list, else a new one
  void put_back(host_lock_owner* record);
  uintptr_t current_session() const;
  int32_t refuse(const char* why);

  Host& host_;
  std::mutex mutex_;  // every acquire and release that comes here
  std::condition_variable released_;
  int32_t next_acquire_status_ = 0;
  bool refusal_logged_ = false;
  mutable std::mutex made_mutex_;
  std::vector<host_lock_owner*> made_;
  std::atomic<uint64_t> acquires_{0};
  std::atomic<uint64_t> releases_{0};
  std::atomic<uint64_t> owners_made_{0};
  std::atomic<uint64_t> refused_releases_{0};
};

// Serves vector 0 slots 148, 195 and 196.
void install_host_locks(Host& host);

}  // namespace qel::platform
