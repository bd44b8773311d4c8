// Host events, task slots, task-exit hooks and journals bound to an event,
// reached through the modules' service stubs.
#include "platform/host/tasks/tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/host/log/journals.h"
#include "src/runtime/host_services.h"
#include "tests/support/host_fixture.h"

namespace {

using qel::platform::HostJournals;
using qel::platform::HostTasks;

// Drives the host's task services from both sides: the tests wait, bind events, use slots and add
// hooks through the host_kernel_ and host_util_ stubs, and signal, reset, end a task or read
// counters directly on the HostTasks part that tasks() returns.
class HostTasksTest : public qel::test::HostFixture {
 protected:
  HostTasks& tasks() { return host.part<HostTasks>(); }

  // An event record bound to its system event object.
  struct Event {
    // Once bound, the record and the object hold each other's address, so an Event must stay where
    // it is and outlive the waits on it.
    host_event record{};
    host_sys_event object{};
  };
  // Init must come before create because it nulls sys_event, which would undo the link. Init also
  // turns on both the manual-reset and shared flags, so an auto-reset event is made by clearing
  // both bits afterwards. A failed ASSERT here leaves only this helper, not the calling test.
  void bind(Event& e, bool manual_reset) {
    host_kernel_event_init(&e.record);
    ASSERT_EQ(host_kernel_event_create(&e.object, &e.record), 0);
    if (!manual_reset) e.record.flags &= ~(host_event_manual_reset | host_event_shared);
  }
};

TEST_F(HostTasksTest, InitialisedEventIsUnsignalledAndBound) {
  Event e;
  // Filled with junk so that the checks below prove init writes these fields; in a zeroed record,
  // signalled and sys_event would look right even if init did nothing.
  std::memset(&e.record, 0xAB, sizeof e.record);
  host_kernel_event_init(&e.record);
  EXPECT_EQ(e.record.flags, host_event_manual_reset | host_event_shared);
  EXPECT_EQ(e.record.signalled, 0u);
  EXPECT_EQ(e.record.sys_event, nullptr);
  ASSERT_EQ(host_kernel_event_create(&e.object, &e.record), 0);
  EXPECT_EQ(e.object.record, &e.record);
  EXPECT_EQ(e.record.sys_event, &e.object);
  EXPECT_EQ(host_kernel_event_create(nullptr, &e.record), host_event_bad_object);

  // A create that fails must leave the record unbound, so that the same record and object can be
  // bound by a later call.
  host.faults().fail("tasks.event_create", host_wait_failed);
  Event f;
  host_kernel_event_init(&f.record);
  EXPECT_EQ(host_kernel_event_create(&f.object, &f.record), host_wait_failed);
  EXPECT_EQ(f.record.sys_event, nullptr);
  EXPECT_EQ(host_kernel_event_create(&f.object, &f.record), 0);  // the knob fires once
}

TEST_F(HostTasksTest, WaitBlocksUntilAnotherThreadSignals) {
  Event e;
  bind(e, false);
  host_event* list[1] = {&e.record};
  // Atomic because it is read while the waiter still runs. The plain index and rc are read only
  // after join, which orders them after the waiter's writes.
  std::atomic<bool> returned{false};
  int32_t index = -1;
  int32_t rc = -1;
  std::thread waiter([&] {
    rc = host_kernel_event_wait(&index, 1, host_wait_any, list);
    returned = true;
  });
  // The waiter cannot return before the signal: give it every chance to.
  while (tasks().waits() == 0) std::this_thread::yield();
  // waits() has already shown that the waiter reached its wait, so these yields only give a wrong
  // early return time to show up. A correct wait passes however the threads are scheduled.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_FALSE(returned.load());
  EXPECT_TRUE(tasks().signal(&e.object));
  waiter.join();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(e.record.signalled, 0u) << "an auto-reset event is consumed by its wait";
}

TEST_F(HostTasksTest, WaitAnyAndAllOverSeveralEvents) {
  Event a, b, c;
  bind(a, true);
  bind(b, false);
  bind(c, true);
  host_event* list[3] = {&a.record, &b.record, &c.record};
  int32_t index = -1;

  // Only b is signalled, so the index is its place in the list, 1. That wait consumes b, which is
  // why the next one has to find c at 2.
  tasks().signal(&b.object);
  EXPECT_EQ(host_kernel_event_wait(&index, 3, host_wait_any, list), 0);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(b.record.signalled, 0u);

  tasks().signal(&c.object);
  EXPECT_EQ(host_kernel_event_wait(&index, 3, host_wait_any, list), 0);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(c.record.signalled, 1u) << "a manual-reset event stays signalled";
  // The wait left c signalled, so it is reset by hand; otherwise the wait for all would start with
  // one of its three events already met.
  tasks().reset(&c.object);

  std::thread signaller([&] {
    tasks().signal(&a.object);
    tasks().signal(&b.object);
    tasks().signal(&c.object);
  });
  // Signals may land before or during this wait, since a signalled event stays so until it is
  // consumed or reset. When all three are met, only the auto-reset b is consumed.
  EXPECT_EQ(host_kernel_event_wait(&index, 3, host_wait_all, list), 0);
  signaller.join();
  EXPECT_EQ(a.record.signalled, 1u);
  EXPECT_EQ(b.record.signalled, 0u);
}

TEST_F(HostTasksTest, BadWaitListsAreRefusedWithoutWaiting) {
  Event bound_event, unbound;
  bind(bound_event, false);
  host_kernel_event_init(&unbound.record);
  host_event* good[1] = {&bound_event.record};
  // The good event comes first, so a check of the first entry alone would miss the unbound one.
  host_event* with_unbound[2] = {&bound_event.record, &unbound.record};
  host_event* with_null[1] = {nullptr};
  struct Case {
    const char* what;
    int32_t count, mode;
    host_event* const* list;
  };
  const Case cases[] = {
      {"no events", 0, host_wait_any, good},
      {"null list", 1, host_wait_any, nullptr},
      {"unknown mode", 1, 3, good},
      {"an unbound event", 2, host_wait_any, with_unbound},
      {"a null event", 1, host_wait_any, with_null},
  };
  for (const Case& c : cases) {
    // A value no wait here could give: a refused list must leave the caller's index unwritten.
    int32_t index = 7;
    EXPECT_EQ(host_kernel_event_wait(&index, c.count, c.mode, c.list), host_wait_bad_list) << c.what;
    EXPECT_EQ(index, 7) << c.what;
  }
  // Refused lists are turned away before they count as waits, unlike the injected failures in the
  // next test, which do count.
  EXPECT_EQ(tasks().waits(), 0u);
}

TEST_F(HostTasksTest, FailedWaitsReturnAtOnceAndLeaveTheEventAlone) {
  Event e;
  bind(e, false);
  host_event* list[1] = {&e.record};
  // Makes the first two waits fail and lets the third through. The event is still unsignalled
  // during those two, so they return only because of the injected status.
  host.faults().fail("tasks.wait", host_wait_interrupted, 1, 2);
  int32_t index = -1;
  EXPECT_EQ(host_kernel_event_wait(&index, 1, host_wait_any, list), host_wait_interrupted);
  EXPECT_EQ(host_kernel_event_wait(&index, 1, host_wait_any, list), host_wait_interrupted);
  tasks().signal(&e.object);
  EXPECT_EQ(host_kernel_event_wait(&index, 1, host_wait_any, list), 0);
  EXPECT_EQ(tasks().waits(), 3u);
}

TEST_F(HostTasksTest, TaskSlotsBelongToTheirThread) {
  // Starts non-null so that the null read back shows that an empty slot overwrites the caller's
  // value.
  void* value = reinterpret_cast<void*>(0x1234);
  const int32_t rc = host_kernel_task_slot_get(1, &value);
  EXPECT_EQ(static_cast<uint32_t>(rc) & host_task_slot_status_mask, host_task_slot_empty);
  EXPECT_EQ(value, nullptr);

  int here = 0;
  ASSERT_EQ(host_kernel_task_slot_set(1, &here), 0);
  ASSERT_EQ(host_kernel_task_slot_get(1, &value), 0);
  EXPECT_EQ(value, &here);

  int32_t other_rc = 0;
  void* other_value = &value;
  std::thread other([&] { other_rc = host_kernel_task_slot_get(1, &other_value); });
  other.join();
  EXPECT_EQ(static_cast<uint32_t>(other_rc), host_task_slot_empty);
  EXPECT_EQ(other_value, nullptr);

  // Storing null empties the slot: the next get reports the same status as for a slot never set.
  ASSERT_EQ(host_kernel_task_slot_set(1, nullptr), 0);
  EXPECT_EQ(static_cast<uint32_t>(host_kernel_task_slot_get(1, &value)), host_task_slot_empty);

  // Slot numbers end one below the count, so the count itself is already out of range.
  EXPECT_EQ(host_kernel_task_slot_get(host_task_slot_count, &value), host_task_slot_bad);
  EXPECT_EQ(host_kernel_task_slot_set(-1, &here), host_task_slot_bad);
  EXPECT_EQ(host_kernel_task_slot_get(0, nullptr), host_task_slot_bad);
}

// A hook is a plain function that can capture nothing, so calls are recorded in a global as the
// hook's number and the task it was given. It outlives the fixture, hence the clear at the start
// of the test.
std::vector<std::pair<int, void*>> g_hook_calls;
void hook_a(void* task) { g_hook_calls.emplace_back(1, task); }
void hook_b(void* task) { g_hook_calls.emplace_back(2, task); }

TEST_F(HostTasksTest, ExitHooksRunNewestFirstWhenTheTaskEnds) {
  g_hook_calls.clear();
  EXPECT_EQ(host_util_task_exit_hook(&hook_a), 0);
  EXPECT_EQ(host_util_task_exit_hook(&hook_b), 0);
  EXPECT_EQ(host_util_task_exit_hook(nullptr), host_task_hook_bad);
  // Neither the null hook nor this failed registration may add an entry, so the count stays at 2.
  host.faults().fail("tasks.exit_hook", host_wait_failed);
  EXPECT_EQ(host_util_task_exit_hook(&hook_a), host_wait_failed);
  EXPECT_EQ(tasks().exit_hooks(), 2u);

  // Another thread's task ending runs none of this task's hooks.
  std::thread other([&] { tasks().end_task(); });
  other.join();
  EXPECT_TRUE(g_hook_calls.empty());

  // Hooks were added as 1 then 2, so they run as 2 then 1, each receiving the main session's task
  // handle. Running them also removes them, which leaves the second end_task without work.
  tasks().end_task();
  void* task = host.main_session().task_handle;
  ASSERT_EQ(g_hook_calls.size(), 2u);
  EXPECT_EQ(g_hook_calls[0], std::make_pair(2, task));
  EXPECT_EQ(g_hook_calls[1], std::make_pair(1, task));
  EXPECT_EQ(tasks().exit_hooks(), 0u);
  tasks().end_task();  // nothing left to run
  EXPECT_EQ(g_hook_calls.size(), 2u);
}

TEST_F(HostTasksTest, JournalOpenedWithAnEventCarriesIt) {
  Event e;
  bind(e, false);
  // The service table holds its entries as untyped words, so this one is cast to its function type
  // before the call.
  auto open = reinterpret_cast<host_journal_open_event_fn>(
      host.object()->host_sys->words[host_sys_journal_open_event]);
  const host_journal_event_block block{nullptr, &e.object, nullptr, nullptr};
  host_journal* journal = open(host.object()->host_sys, &block, nullptr, "ZYTENCall");
  ASSERT_NE(journal, nullptr);
  HostJournals& journals = host.part<HostJournals>();
  EXPECT_EQ(journals.bound_event(journal), &e.object);
  EXPECT_EQ(journals.name(journal), "ZYTENCall");
  // A null name is accepted and reads back as an empty string.
  host_journal* unnamed = open(host.object()->host_sys, &block, nullptr, nullptr);
  ASSERT_NE(unnamed, nullptr);
  EXPECT_EQ(journals.name(unnamed), "");
  journal->close(journal);
  unnamed->close(unnamed);
  EXPECT_EQ(journals.bound_event(journal), nullptr);
  EXPECT_EQ(journals.live(), 0u);

  // Open returns a journal and no status, so an injected failure reaches the caller as null.
  host.faults().fail_nth(1);
  EXPECT_EQ(open(host.object()->host_sys, &block, nullptr, "ZYTENCall"), nullptr);
}

}  // namespace
