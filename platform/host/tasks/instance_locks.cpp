// Instance locks: owner records, and the acquires and releases that do not
// happen inline.
#include "platform/host/tasks/instance_locks.h"

#include <chrono>
#include <cstddef>
#include <cstring>

#include "abi/atomic_list.h"
#include "platform/host/host.h"
#include "platform/host/tasks/thread_token.h"

namespace qel::platform {
namespace {

// How long a waiter sleeps before it looks at the lock again: an inline
// release does not wake it.
constexpr std::chrono::milliseconds recheck_interval{1};

// The free list runs through the records' own link member; the pushes and the pop below must agree
// on this offset.
constexpr uint64_t link_offset = offsetof(host_lock_owner, link);

HostLocks& locks() { return Host::running()->part<HostLocks>(); }

host_lock_owner* host_kernel_lock_owner_new() { return locks().new_owner(); }
int32_t host_kernel_lock_release(host_lock* lock) { return locks().release(lock); }
int32_t host_kernel_lock_acquire(host_lock* lock, int32_t mode) {
  return locks().acquire(lock, mode);
}

// Atomic because modules take and release locks inline, changing this word without the host's
// mutex.
host_lock_owner* owner_of(host_lock* lock) {
  return __atomic_load_n(&lock->owner, __ATOMIC_SEQ_CST);
}

}  // namespace

HostLocks::HostLocks(Host& host) : host_(host) {}

HostLocks::~HostLocks() {
  // The list head is cleared first, since it may point at a record freed below. made_ covers
  // attached records as well as free ones.
  host_.object()->host_lock_owner_free = nullptr;
  host_allocator* allocator = host_.allocator().object();
  for (host_lock_owner* record : made_) allocator->free(allocator, record, sizeof *record, 0);
}

uintptr_t HostLocks::current_session() const {
  const host_object* object = host_.object();
  return object->host_thread_session != nullptr ? *object->host_thread_session
                                                : object->host_session->current;
}

host_lock_owner* HostLocks::new_owner() {
  host_allocator* allocator = host_.allocator().object();
  auto* record = static_cast<host_lock_owner*>(
      allocator->alloc(allocator, sizeof(host_lock_owner), host_alloc_zero_flag));
  if (record == nullptr) return nullptr;
  std::memset(record, 0, sizeof *record);
  {
    // A mutex of its own: acquire gets here through take_record with mutex_ held, and locking that
    // one again would deadlock.
    std::lock_guard lock(made_mutex_);
    made_.push_back(record);
  }
  owners_made_.fetch_add(1);
  return record;
}

std::vector<const void*> HostLocks::owner_records() const {
  std::lock_guard lock(made_mutex_);
  return {made_.begin(), made_.end()};
}

// A reused record still carries the session, self and lock of its last use, so acquire has to fill
// those in again.
host_lock_owner* HostLocks::take_record() {
  void* popped = abi_list::pop(&host_.object()->host_lock_owner_free, link_offset);
  return popped != nullptr ? static_cast<host_lock_owner*>(popped) : new_owner();
}

// The fields are reset before the push: once on the list, the record can be popped by another
// thread at once.
void HostLocks::put_back(host_lock_owner* record) {
  record->kind = host_lock_owner_kind;
  record->hold = 0;
  record->host1 = 0;
  __atomic_store_n(&record->waiter, 0, __ATOMIC_SEQ_CST);
  abi_list::push(&host_.object()->host_lock_owner_free, record, link_offset);
}

void HostLocks::answer_next_acquire(int32_t status) {
  std::lock_guard lock(mutex_);
  next_acquire_status_ = status;
}

// Each round reads the owner afresh and either attaches a record to a free lock, adds a hold for
// the same thread, or marks the record and sleeps. mutex_ is held throughout, except during the
// wait.
int32_t HostLocks::acquire(host_lock* lock, int32_t mode) {
  acquires_.fetch_add(1);
  if (lock == nullptr || mode != host_lock_mode_32) return host_lock_bad_request;
  const uint64_t me = thread_token();
  std::unique_lock guard(mutex_);
  // Used up by one request. A call refused above for its arguments leaves the planned status for
  // the next one.
  if (next_acquire_status_ != 0) {
    const int32_t status = next_acquire_status_;
    next_acquire_status_ = 0;
    return status;
  }
  host_lock_owner* spare = nullptr;
  for (;;) {
    host_lock_owner* owner = owner_of(lock);
    if (owner == nullptr) {
      // The spare is kept across rounds, so losing the exchange to an inline taker does not cost
      // another record.
      if (spare == nullptr && (spare = take_record()) == nullptr) return host_lock_no_record;
      spare->kind = host_lock_owner_kind;
      spare->hold = 1;
      spare->session = current_session();
      spare->self = spare;
      spare->lock = lock;
      spare->host1 = me;
      // Filled in and marked before the exchange publishes the record, so no thread can see it
      // attached without its mark.
      __atomic_store_n(&spare->waiter, host_lock_granted_mark, __ATOMIC_SEQ_CST);
      // Set anew in each round, because a failed exchange overwrites it with the owner it found.
      host_lock_owner* expected = nullptr;
      if (__atomic_compare_exchange_n(&lock->owner, &expected, spare, false, __ATOMIC_SEQ_CST,
                                      __ATOMIC_SEQ_CST))
        return 0;
      continue;  // taken inline meanwhile
    }
    // Only records the host attached carry a holder, and only the host
    // changes it, under this mutex.
    if (owner->host1 == me) {
      // This path attaches nothing, so a spare left from a lost exchange goes back to the list.
      if (spare != nullptr) put_back(spare);
      ++owner->hold;
      return host_lock_held_again;
    }
    // A record taken inline has mark 0; setting it to 1 sends its release through the host, which
    // wakes the waiters. A record the host attached keeps its 2.
    if (__atomic_load_n(&owner->waiter, __ATOMIC_SEQ_CST) == 0)
      __atomic_store_n(&owner->waiter, 1, __ATOMIC_SEQ_CST);
    // Gives up mutex_ while asleep, so that a release can get in. Whatever ends the wait, the loop
    // looks at the owner again.
    released_.wait_for(guard, recheck_interval);
  }
}

// Called with mutex_ held, which guards refusal_logged_. Every refusal is counted, but only the
// first is logged.
int32_t HostLocks::refuse(const char* why) {
  refused_releases_.fetch_add(1);
  if (!refusal_logged_) {
    refusal_logged_ = true;
    host_.log().write(std::string("host: lock release refused: ") + why);
  }
  return host_lock_not_held;
}

int32_t HostLocks::release(host_lock* lock) {
  releases_.fetch_add(1);
  if (lock == nullptr) return host_lock_bad_request;
  std::lock_guard guard(mutex_);
  host_lock_owner* owner = owner_of(lock);
  if (owner == nullptr) return refuse("the lock has no owner");
  // A hold taken inline has no holder here: the session word is all the
  // modules' rules know of it.
  const uint64_t holder = owner->host1;
  // With a holder recorded, the calling thread must match it; with host1 at 0, the caller's
  // session word must match the record's.
  if (holder != 0 ? holder != thread_token() : owner->session != current_session())
    return refuse("the caller does not hold the lock");
  // Nested holds only count down: 3 becomes 2, the lock stays taken and no waiter is woken.
  if (owner->hold > 1) {
    --owner->hold;
    return 0;
  }
  owner->kind = host_lock_owner_kind;
  owner->hold = 0;
  owner->host1 = 0;
  __atomic_store_n(&owner->waiter, 0, __ATOMIC_SEQ_CST);
  host_lock_owner* expected = owner;
  __atomic_compare_exchange_n(&lock->owner, &expected, nullptr, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  // Only after the lock has let go of the record: on the list any earlier, it could be popped and
  // refilled while still this lock's owner.
  abi_list::push(&host_.object()->host_lock_owner_free, owner, link_offset);
  // Waiters of all locks share one condition variable, so waking a single one might pick a thread
  // that waits for another lock.
  released_.notify_all();
  return 0;
}

// The kernel object of an implementation record: its first word names it, the
// rest is zero.
void host_kernel_object_init(void* object) {
  if (object == nullptr) return;
  // The caller's block must hold at least host_kernel_object_size bytes; whatever it contained is
  // lost.
  std::memset(object, 0, host_kernel_object_size);
  const uint64_t mark = host_kernel_object_mark;
  std::memcpy(object, &mark, sizeof mark);
}

void install_host_locks(Host& host) {
  host.part<HostLocks>();
  QEL_SERVE(host, "host/tasks/instance_locks", host_kernel_lock_owner_new, host_kernel_lock_release,
            host_kernel_lock_acquire, host_kernel_object_init);
}

}  // namespace qel::platform
