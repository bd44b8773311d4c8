// Instance locks through the host (vector 0 slots 148, 195, 196) beside the
// modules' inline rules, which the tests follow themselves, and the task pool
// switch (vector 1 slot 11), all reached through the modules' service stubs.
#include "platform/host/tasks/instance_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "abi/atomic_list.h"
#include "platform/host/memory/task_pools.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::HostLocks;
using qel::platform::PoolSwitch;
using qel::platform::TaskPools;

// The free list is threaded through the records themselves, so pop and push need the byte offset
// of link to find the next pointer inside each record.
constexpr uint64_t link_offset = offsetof(host_lock_owner, link);

// Null means the lock is free. The load is atomic because other threads may exchange the owner
// word while a test reads it.
host_lock_owner* owner_of(host_lock& lock) {
  return __atomic_load_n(&lock.owner, __ATOMIC_SEQ_CST);
}

// The inline helpers here and the host calls work on the same owner word and the same free list,
// so a test can take a lock one way and give it back the other.
class HostLocksTest : public qel::test::HostFixture {
 protected:
  HostLocks& locks() { return host.part<HostLocks>(); }
  host_lock_owner** free_list() { return &host.object()->host_lock_owner_free; }

  // A plain walk without atomics, so call it only once the other threads are joined. Tests compare
  // the result with owners_made(): equal counts mean that no record was lost or left attached to a
  // lock.
  std::size_t free_records() {
    std::size_t n = 0;
    for (host_lock_owner* r = *free_list(); r != nullptr; r = r->link) ++n;
    return n;
  }

  // The modules' inline acquire: true when taken without the host.
  bool inline_acquire(host_lock& lock) {
    // A lock that already has an owner is turned away even when the caller itself holds it, which
    // leaves counting a second hold to the host.
    if (lock.state != host_lock_light || owner_of(lock) != nullptr) return false;
    auto* record = static_cast<host_lock_owner*>(abi_list::pop(free_list(), link_offset));
    if (record == nullptr) record = host_kernel_lock_owner_new();
    if (record == nullptr) return false;
    host_lock_owner* expected = nullptr;
    // Another thread may have taken the lock since the check at the top. The exchange lets one of
    // them win, and the loser puts its unused record back on the free list so that it isn't lost.
    if (!__atomic_compare_exchange_n(&lock.owner, &expected, record, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST)) {
      abi_list::push(free_list(), record, link_offset);
      return false;
    }
    // Filled in only after the exchange has won. inline_release later relies on hold being 1 and
    // on session naming the holder.
    record->kind = host_lock_owner_kind;
    record->hold = 1;
    record->session = host_current_session();
    record->self = record;
    record->lock = &lock;
    return true;
  }

  // The modules' inline release: true when given back without the host.
  bool inline_release(host_lock& lock) {
    host_lock_owner* record = owner_of(lock);
    // A non-zero waiter sends the release to the host, either because a thread sleeps on the lock
    // and must be woken, or because the host granted the hold itself.
    if (lock.state != host_lock_light || record == nullptr || record->hold != 1 ||
        record->session != host_current_session() ||
        __atomic_load_n(&record->waiter, __ATOMIC_SEQ_CST) != 0)
      return false;
    record->kind = host_lock_owner_kind;
    record->hold = 0;
    host_lock_owner* expected = record;
    if (!__atomic_compare_exchange_n(&lock.owner, &expected, nullptr, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST))
      return false;
    // Pushed only after the owner word has let go of the record. Earlier, another thread could pop
    // it for a second lock while this one still pointed at it.
    abi_list::push(free_list(), record, link_offset);
    return true;
  }

  // Taken as a stub takes it: inline, else through the host.
  bool take(host_lock& lock) {
    if (inline_acquire(lock)) return true;
    // Both accepted answers leave the caller holding the lock. A re-entry needs a release of its
    // own.
    const int32_t rc = host_kernel_lock_acquire(&lock, host_lock_mode_32);
    return rc == 0 || rc == host_lock_held_again;
  }
  // Works however the lock was taken: whatever the inline rules turn away, such as a host grant or
  // a marked waiter, goes to the host, which must accept it.
  void give_back(host_lock& lock) {
    if (!inline_release(lock)) {
      EXPECT_EQ(host_kernel_lock_release(&lock), 0);
    }
  }
};

host_lock light_lock() { return host_lock{host_lock_light, 0, nullptr}; }

TEST_F(HostLocksTest, OwnerRecordsAreZeroedCountedAndMayFail) {
  host_lock_owner* a = host_kernel_lock_owner_new();
  host_lock_owner* b = host_kernel_lock_owner_new();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Compared byte by byte, so fields the tests never name are covered too.
  const auto* bytes = reinterpret_cast<const unsigned char*>(a);
  for (std::size_t i = 0; i < sizeof *a; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
  EXPECT_EQ(locks().owners_made(), 2u);
  // The next allocation fails. The count stays at 2 below, so a failed attempt isn't counted as a
  // record made.
  host.faults().fail_nth(1);
  EXPECT_EQ(host_kernel_lock_owner_new(), nullptr);
  EXPECT_EQ(locks().owners_made(), 2u);
}

// The lock forms the host handles alike: the light one, and any other.
class HostLocksForms : public HostLocksTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(HostLocksForms, FreeLockIsTakenFilledAndGivenBack) {
  host_lock lock{GetParam(), 0, nullptr};
  ASSERT_EQ(host_kernel_lock_acquire(&lock, host_lock_mode_32), 0);
  host_lock_owner* record = owner_of(lock);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->kind, host_lock_owner_kind);
  EXPECT_EQ(record->hold, 1u);
  EXPECT_EQ(record->session, host_current_session());
  EXPECT_EQ(record->self, record);
  EXPECT_EQ(record->lock, &lock);
  EXPECT_EQ(lock.state, GetParam());
  EXPECT_EQ(locks().owners_made(), 1u);

  ASSERT_EQ(host_kernel_lock_release(&lock), 0);
  EXPECT_EQ(owner_of(lock), nullptr);
  // The list was empty before, so the released record is now its head.
  EXPECT_EQ(*free_list(), record);
  EXPECT_EQ(record->hold, 0u);
  // The mark must be gone before reuse, or an inline holder that popped this record could not
  // release it inline.
  EXPECT_EQ(record->waiter, 0u);
  EXPECT_EQ(record->kind, host_lock_owner_kind);

  // The record on the free list serves the next acquire.
  ASSERT_EQ(host_kernel_lock_acquire(&lock, host_lock_mode_32), 0);
  EXPECT_EQ(owner_of(lock), record);
  EXPECT_EQ(*free_list(), nullptr);
  ASSERT_EQ(host_kernel_lock_release(&lock), 0);
  // Two acquires and one record made: the second acquire took its record from the free list.
  EXPECT_EQ(locks().owners_made(), 1u);
  EXPECT_EQ(locks().acquires(), 2u);
  EXPECT_EQ(locks().releases(), 2u);
}

// The hold goes 1, 2, 1, and then the owner is cleared. The third release finds no holder and is
// refused.
TEST_P(HostLocksForms, ReentryHoldsAgainUntilBothReleases) {
  host_lock lock{GetParam(), 0, nullptr};
  ASSERT_EQ(host_kernel_lock_acquire(&lock, host_lock_mode_32), 0);
  host_lock_owner* record = owner_of(lock);
  EXPECT_EQ(host_kernel_lock_acquire(&lock, host_lock_mode_32), host_lock_held_again);
  EXPECT_EQ(owner_of(lock), record);
  EXPECT_EQ(record->hold, 2u);
  // A hold of 2 is never given back inline.
  EXPECT_FALSE(inline_release(lock));
  EXPECT_EQ(host_kernel_lock_release(&lock), 0);
  EXPECT_EQ(owner_of(lock), record);
  EXPECT_EQ(record->hold, 1u);
  EXPECT_EQ(host_kernel_lock_release(&lock), 0);
  EXPECT_EQ(owner_of(lock), nullptr);
  EXPECT_EQ(host_kernel_lock_release(&lock), qel::platform::host_lock_not_held);
}

INSTANTIATE_TEST_SUITE_P(States, HostLocksForms, testing::Values(host_lock_light, 0u, 0x1234u));

TEST_F(HostLocksTest, InlineRulesLeaveOtherFormsToTheHost) {
  // This state is not host_lock_light, so both inline helpers return at their first check and no
  // record is taken from the free list.
  host_lock lock{0x1234u, 0, nullptr};
  EXPECT_FALSE(inline_acquire(lock));
  EXPECT_EQ(owner_of(lock), nullptr);
  ASSERT_EQ(host_kernel_lock_acquire(&lock, host_lock_mode_32), 0);
  EXPECT_FALSE(inline_release(lock));
  EXPECT_EQ(host_kernel_lock_release(&lock), 0);
}

TEST_F(HostLocksTest, HostGrantIsNeverGivenBackInline) {
  // Were it given back inline, the host would think its holder still held
  // the record once someone else took it inline.
  host_lock lock = light_lock();
  ASSERT_EQ(host_kernel_lock_acquire(&lock, host_lock_mode_32), 0);
  // State, hold and session all match the inline rules here, so the refusal rests on the record's
  // waiter field, which the host keeps non-zero for its own grants.
  EXPECT_FALSE(inline_release(lock));
  ASSERT_EQ(host_kernel_lock_release(&lock), 0);
  ASSERT_TRUE(inline_acquire(lock));
  EXPECT_EQ(owner_of(lock)->waiter, 0u);
  EXPECT_TRUE(inline_release(lock));
}

TEST_F(HostLocksTest, RefusedReleasesChangeNothingAndLogOnce) {
  host_lock free_lock = light_lock();
  EXPECT_EQ(host_kernel_lock_release(&free_lock), qel::platform::host_lock_not_held);
  EXPECT_EQ(owner_of(free_lock), nullptr);

  // Held by another thread through the host.
  host_lock held = light_lock();
  // The thread ends without releasing. Joining it first means the lock is surely held, and by
  // somebody else, when this thread tries to release it.
  std::thread other([&] { EXPECT_EQ(host_kernel_lock_acquire(&held, host_lock_mode_32), 0); });
  other.join();
  host_lock_owner* record = owner_of(held);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(host_kernel_lock_release(&held), qel::platform::host_lock_not_held);
  EXPECT_EQ(owner_of(held), record);
  EXPECT_EQ(record->hold, 1u);

  EXPECT_EQ(locks().refused_releases(), 2u);
  std::size_t lines = 0;
  for (const std::string& line : host.log().lines())
    if (line.find("lock release refused") != std::string::npos) ++lines;
  // Two releases were refused and counted, but only one line was logged.
  EXPECT_EQ(lines, 1u);
}

TEST_F(HostLocksTest, BadRequestsAndTheChosenStatus) {
  host_lock lock = light_lock();
  EXPECT_EQ(host_kernel_lock_acquire(nullptr, host_lock_mode_32),
            qel::platform::host_lock_bad_request);
  EXPECT_EQ(host_kernel_lock_acquire(&lock, 1), qel::platform::host_lock_bad_request);
  EXPECT_EQ(host_kernel_lock_release(nullptr), qel::platform::host_lock_bad_request);
  EXPECT_EQ(owner_of(lock), nullptr);

  // The chosen status is handed back as it is: the lock stays free and no record is made. It is
  // used up by one call, so the acquire after it succeeds.
  locks().answer_next_acquire(0x1234);
  EXPECT_EQ(host_kernel_lock_acquire(&lock, host_lock_mode_32), 0x1234);
  EXPECT_EQ(owner_of(lock), nullptr);
  EXPECT_EQ(locks().owners_made(), 0u);
  EXPECT_EQ(host_kernel_lock_acquire(&lock, host_lock_mode_32), 0);  // once only
  EXPECT_EQ(host_kernel_lock_release(&lock), 0);
}

TEST_F(HostLocksTest, InlineHoldWithWaiterComesBackThroughTheHost) {
  host_lock lock = light_lock();
  ASSERT_TRUE(inline_acquire(lock));
  host_lock_owner* record = owner_of(lock);
  // Both results start at failing values and are read only after the join, so a waiter that never
  // got the lock shows up.
  int32_t waiter_rc = -1;
  bool waiter_held = false;
  std::thread waiter([&] {
    waiter_rc = host_kernel_lock_acquire(&lock, host_lock_mode_32);
    waiter_held = owner_of(lock) != nullptr && owner_of(lock)->hold == 1;
    EXPECT_EQ(host_kernel_lock_release(&lock), 0);
  });
  // The waiter marks the record before it sleeps.
  while (__atomic_load_n(&record->waiter, __ATOMIC_SEQ_CST) == 0) std::this_thread::yield();
  // The refused inline release leaves the lock held, so the host call below still has a hold to
  // end and can wake the waiter.
  EXPECT_FALSE(inline_release(lock));
  EXPECT_EQ(host_kernel_lock_release(&lock), 0);
  waiter.join();
  EXPECT_EQ(waiter_rc, 0);
  EXPECT_TRUE(waiter_held);
  EXPECT_EQ(owner_of(lock), nullptr);
  EXPECT_EQ(free_records(), locks().owners_made());
}

// Eight threads take and give back two locks every way the stubs and the host
// can, each way mixed with all the others; a plain counter inside shows any
// breach of exclusion (ThreadSanitizer sees it as a race, the count as a loss).
TEST_F(HostLocksTest, ThreadsExcludeEachOtherInlineAndThroughTheHost) {
  constexpr int threads = 8;
  constexpr int rounds = 1500;
  // Only the first lock can take the inline path. The second sends every acquire and release to
  // the host.
  host_lock locks_[2] = {light_lock(), host_lock{0x1234u, 0, nullptr}};
  std::atomic<int> inside[2] = {0, 0};
  std::atomic<int> most_inside{0};
  // Deliberately not atomic: the lock alone protects these additions.
  long plain[2] = {0, 0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        // A thread stays on one lock for three rounds, then changes. Thread 0 uses lock 0 for i =
        // 0 to 2 and lock 1 for i = 3 to 5, while thread 1 does the opposite.
        const int which = (i / 3 + t) % 2;
        host_lock& lock = locks_[which];
        // Way 0 takes and gives back inline where it can, way 1 takes like that but releases
        // through the host, way 2 acquires through the host, and way 3 does too and also
        // re-enters.
        const int way = (i + t) % 4;
        bool held_by_host = false;
        if (way == 0 || way == 1) {
          ASSERT_TRUE(take(lock));
        } else {
          ASSERT_EQ(host_kernel_lock_acquire(&lock, host_lock_mode_32), 0);
          held_by_host = true;
        }
        const int now = inside[which].fetch_add(1) + 1;
        int seen = most_inside.load();
        // Raises the shared maximum. A failed exchange reloads seen, so the loop ends once this
        // thread's value is stored or a value at least as high is already there.
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
        }
        ++plain[which];
        if (held_by_host && way == 3) {
          EXPECT_EQ(host_kernel_lock_acquire(&lock, host_lock_mode_32), host_lock_held_again);
          // Still under the outer hold: the inner release only brings the hold from 2 back to 1.
          ++plain[which];
          EXPECT_EQ(host_kernel_lock_release(&lock), 0);
        }
        // Must come before the release, or the next holder could count 2 inside although the lock
        // had excluded it properly.
        inside[which].fetch_sub(1);
        if (way == 1)
          EXPECT_EQ(host_kernel_lock_release(&lock), 0);
        else
          give_back(lock);
      }
    });
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(most_inside.load(), 1);
  // Way 3 (a quarter of the rounds) counts twice.
  EXPECT_EQ(plain[0] + plain[1], threads * rounds + threads * rounds / 4);
  EXPECT_EQ(owner_of(locks_[0]), nullptr);
  EXPECT_EQ(owner_of(locks_[1]), nullptr);
  EXPECT_EQ(free_records(), locks().owners_made());
  EXPECT_EQ(locks().refused_releases(), 0u);
}

// --- Task pools ---------------------------------------------------------------------

class TaskPoolsTest : public qel::test::HostFixture {
 protected:
  TaskPools& pools() { return host.part<TaskPools>(); }
};

TEST_F(TaskPoolsTest, SwitchAnswersThePoolBeforeAndPutsItBack) {
  pools().record_calls(true);
  host_pool* second = host_sys_pool_new(host_pool_params_zeroed, nullptr, "SECOND");
  ASSERT_NE(second, nullptr);
  const uintptr_t task = reinterpret_cast<uintptr_t>(host_current_task());
  int32_t save = 0;
  // The switch answers the pool that was current before it, which a caller keeps to put back
  // later.
  EXPECT_EQ(host_rtl_pool_switch(task, pool, &save), nullptr);  // none before the first
  EXPECT_EQ(save, qel::platform::task_pool_saved);
  EXPECT_EQ(pools().current(), pool);

  int32_t inner_save = 0;
  host_pool* before = host_rtl_pool_switch(task, second, &inner_save);
  EXPECT_EQ(before, pool);
  EXPECT_EQ(pools().current(), second);
  // Another thread has a current pool of its own.
  std::thread other([&] {
    EXPECT_EQ(pools().current(), nullptr);
    EXPECT_EQ(host_rtl_pool_switch(task, second, nullptr), nullptr);
  });
  // Joining here fixes the order of the recorded calls: the third entry expected below is the
  // other thread's switch.
  other.join();
  EXPECT_EQ(host_rtl_pool_switch(task, before, &inner_save), second);
  EXPECT_EQ(pools().current(), pool);
  EXPECT_EQ(host_rtl_pool_switch(task, nullptr, nullptr), pool);  // a null save cell
  EXPECT_EQ(pools().current(), nullptr);

  const std::vector<PoolSwitch> calls = pools().calls();
  const PoolSwitch want[] = {
      {task, pool}, {task, second}, {task, second}, {task, pool}, {task, nullptr}};
  ASSERT_EQ(calls.size(), std::size(want));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].task, want[i].task) << i;
    EXPECT_EQ(calls[i].pool, want[i].pool) << i;
  }
  // Destroyed only now that this thread has no current pool and the other thread, which had
  // switched to it, has ended.
  second->destroy(second);
}

}  // namespace
