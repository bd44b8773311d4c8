// Host events and tasks: event records bound to system event objects, the
// wait on a list of events (vector 0 slots 149, 164, 171), per-task slots
// (slots 349, 351) and task-exit hooks (vector 30 slot 120).
//
// A task here is a thread of the process: each thread has its own slots and
// its own exit hooks, which run when the host ends the task (end_task). Every
// event of a host is signalled and waited for under one lock, so a waiter that
// has seen its event signalled may free the event's records at once: the
// signalling side no longer touches them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "abi/zyt_engine.h"

namespace qel::platform {

class Host;

class HostTasks {
 public:
  explicit HostTasks(Host& host);
  ~HostTasks();
  HostTasks(const HostTasks&) = delete;
  HostTasks& operator=(const HostTasks&) = delete;

  // --- Events ---------------------------------------------------------------
  // Signals the event bound to the object: sets its record's signalled word
  // and wakes its waiters. False when the object is null or not bound.
  bool signal(host_sys_event* object);
  // Clears the signalled word of the bound record.
  void reset(host_sys_event* object);

  // Fault points of the host's fault plan: "tasks.wait" (a wait answers the
  // status at once without waiting), "tasks.event_create" (binding an event),
  // "tasks.exit_hook" (registering an exit hook).
  uint64_t waits() const;  // waits begun

  // --- Tasks ------------------------------------------------------------------
  // Ends the calling thread's task: runs its exit hooks, newest first, with
  // the task handle of the current session, then forgets its slots.
  void end_task();
  // Ends every task that still has hooks or slots (the host shutting down);
  // hooks run on the calling thread.
  void end_all_tasks();
  std::size_t exit_hooks() const;  // hooks of the calling thread's task

  // What the services do, callable from the platform.
  int32_t create_event(host_sys_event* object, host_event* record);
  int32_t wait(int32_t* out_index, int32_t count, int32_t mode, host_event* const* list);
  int32_t slot_get(int32_t slot, void** out);
  int32_t slot_set(int32_t slot, void* value);
  int32_t add_exit_hook(host_task_exit_fn hook);

 private:
  struct Task {
    void* slots[host_task_slot_count] = {};
    bool filled[host_task_slot_count] = {};
    std::vector<host_task_exit_fn> hooks;
  };
  void run_hooks(std::vector<host_task_exit_fn> hooks);

  Host& host_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::thread::id, Task> tasks_;
  uint64_t waits_ = 0;
};

// Fills vector 0 slots 149, 164, 171, 349, 351 and vector 30 slot 120.
void install_host_tasks(Host& host);

}  // namespace qel::platform
