// Host events, task slots and task-exit hooks.
#include "platform/host/tasks/tasks.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/host/host.h"

namespace qel::platform {
namespace {

// Serves waits on event records, value slots per thread and task-exit hooks, all kept under one
// mutex per HostTasks. The service functions pass their arguments to the running host's part,
// except the record initialiser, which only fills memory. A record is initialised first, then tied
// to its system object by create_event, and can be waited for only after that. Slots and hooks are
// filed by thread id from the first store on. Ending a task takes its hooks out under the lock and
// runs them once it is released.
HostTasks& tasks() { return Host::running()->part<HostTasks>(); }

// Slot 164: (event record).
void host_kernel_event_init(host_event* record) {
  if (record == nullptr) return;
  // This wipes sys_event too, so it belongs before create_event: a record initialised again
  // afterwards no longer counts as bound.
  std::memset(record, 0, sizeof *record);
  record->flags = host_event_manual_reset | host_event_shared;
}

// Slot 149: (system event object, event record).
int32_t host_kernel_event_create(host_sys_event* object, host_event* record) {
  return tasks().create_event(object, record);
}

// Slot 171: (out index, count, mode, event list).
int32_t host_kernel_event_wait(int32_t* out_index, int32_t count, int32_t mode,
                               host_event* const* list) {
  return tasks().wait(out_index, count, mode, list);
}

int32_t host_kernel_task_slot_get(int32_t slot, void** out) { return tasks().slot_get(slot, out); }
int32_t host_kernel_task_slot_set(int32_t slot, void* value) {
  return tasks().slot_set(slot, value);
}
int32_t host_util_task_exit_hook(host_task_exit_fn hook) { return tasks().add_exit_hook(hook); }

// Both pointers must agree. When an object is bound to a second record, the first still points at
// it but is no longer bound.
bool bound(const host_event* record) {
  return record != nullptr && record->sys_event != nullptr && record->sys_event->record == record;
}

}  // namespace

HostTasks::HostTasks(Host& host) : host_(host) {}

// Hooks still registered are not run here: the modules they live in may be
// gone by now. end_all_tasks runs them while everything still stands.
HostTasks::~HostTasks() = default;

int32_t HostTasks::create_event(host_sys_event* object, host_event* record) {
  if (object == nullptr || record == nullptr) return host_event_bad_object;
  std::lock_guard lock(mutex_);
  // A planned failure leaves both records untouched.
  if (const int32_t fault = host_.faults().take("tasks.event_create")) return fault;
  object->record = record;
  record->sys_event = object;
  record->signalled = 0;
  return 0;
}

bool HostTasks::signal(host_sys_event* object) {
  {
    std::lock_guard lock(mutex_);
    if (object == nullptr || object->record == nullptr) return false;
    object->record->signalled = 1;
  }
  // All events share this condition variable, so waking a single waiter could pick one that waits
  // for another event.
  changed_.notify_all();
  return true;
}

void HostTasks::reset(host_sys_event* object) {
  std::lock_guard lock(mutex_);
  if (object != nullptr && object->record != nullptr) object->record->signalled = 0;
}

uint64_t HostTasks::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

int32_t HostTasks::wait(int32_t* out_index, int32_t count, int32_t mode, host_event* const* list) {
  if (count < 1 || list == nullptr || (mode != host_wait_any && mode != host_wait_all))
    return host_wait_bad_list;
  // Even a wait for any one event needs every entry bound; a single bad entry refuses the list
  // before the wait is counted.
  for (int32_t i = 0; i < count; ++i)
    if (!bound(list[i])) return host_wait_bad_list;

  std::unique_lock lock(mutex_);
  ++waits_;
  if (const int32_t fault = host_.faults().take("tasks.wait")) return fault;
  int32_t found = -1;
  // The condition is tested before sleeping, so an event already signalled answers at once. There
  // is no timeout.
  changed_.wait(lock, [&] {
    if (mode == host_wait_any) {
      for (int32_t i = 0; i < count; ++i)
        if (list[i]->signalled != 0) {
          found = i;
          return true;
        }
      return false;
    }
    for (int32_t i = 0; i < count; ++i)
      if (list[i]->signalled == 0) return false;
    found = 0;
    return true;
  });
  // An event that resets itself is consumed by the wait that saw it.
  for (int32_t i = 0; i < count; ++i) {
    // With events 1 and 2 of three signalled, a wait for any reports 1 and consumes only that one;
    // 2 stays signalled for a later wait. A wait for all reports 0 and consumes each
    // self-resetting event.
    if (mode == host_wait_any && i != found) continue;
    if ((list[i]->flags & host_event_manual_reset) == 0) list[i]->signalled = 0;
  }
  if (out_index != nullptr) *out_index = found;
  return 0;
}

int32_t HostTasks::slot_get(int32_t slot, void** out) {
  if (slot < 0 || slot >= host_task_slot_count || out == nullptr) return host_task_slot_bad;
  std::lock_guard lock(mutex_);
  *out = nullptr;
  // A lookup rather than an index, so that reading makes no entry for the thread.
  auto it = tasks_.find(std::this_thread::get_id());
  if (it == tasks_.end() || !it->second.filled[slot]) return static_cast<int32_t>(host_task_slot_empty);
  *out = it->second.slots[slot];
  return 0;
}

int32_t HostTasks::slot_set(int32_t slot, void* value) {
  if (slot < 0 || slot >= host_task_slot_count) return host_task_slot_bad;
  std::lock_guard lock(mutex_);
  Task& task = tasks_[std::this_thread::get_id()];
  task.slots[slot] = value;
  task.filled[slot] = value != nullptr;  // setting null empties the slot
  return 0;
}

int32_t HostTasks::add_exit_hook(host_task_exit_fn hook) {
  if (hook == nullptr) return host_task_hook_bad;
  std::lock_guard lock(mutex_);
  if (const int32_t fault = host_.faults().take("tasks.exit_hook")) return fault;
  // Duplicates are kept: a hook added twice runs twice.
  tasks_[std::this_thread::get_id()].hooks.push_back(hook);
  return 0;
}

std::size_t HostTasks::exit_hooks() const {
  std::lock_guard lock(mutex_);
  auto it = tasks_.find(std::this_thread::get_id());
  return it == tasks_.end() ? 0 : it->second.hooks.size();
}

void HostTasks::run_hooks(std::vector<host_task_exit_fn> hooks) {
  // The task handle of the session the thread works in.
  host_object* object = host_.object();
  // The thread's own session word goes before the host-wide one. The value 1 stands for the host
  // session itself; any other is taken as a session's address.
  const uintptr_t word = object->host_thread_session != nullptr ? *object->host_thread_session
                                                                : object->host_session->current;
  host_session_rec* session =
      word == 1 ? object->host_session : reinterpret_cast<host_session_rec*>(word);
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)(session->task_handle);
}

void HostTasks::end_task() {
  std::vector<host_task_exit_fn> hooks;
  {
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(std::this_thread::get_id());
    if (it == tasks_.end()) return;
    hooks = std::move(it->second.hooks);
    // The entry goes before the hooks run, and the lock is released, so hooks may call back into
    // this part. They find the slots empty, and anything they store makes a fresh entry.
    tasks_.erase(it);
  }
  run_hooks(std::move(hooks));
}

void HostTasks::end_all_tasks() {
  std::vector<host_task_exit_fn> hooks;
  {
    std::lock_guard lock(mutex_);
    // Hooks gathered as a, b from one thread and c from the next run as c, b, a: newest first
    // within a task, but across tasks by thread id, not by age.
    for (auto& [id, task] : tasks_)
      hooks.insert(hooks.end(), task.hooks.begin(), task.hooks.end());
    tasks_.clear();
  }
  run_hooks(std::move(hooks));
}

void install_host_tasks(Host& host) {
  host.part<HostTasks>();
  constexpr const char* unit = "host/tasks/tasks";
  QEL_SERVE(host, unit, host_kernel_event_create, host_kernel_event_init, host_kernel_event_wait,
            host_kernel_task_slot_get, host_kernel_task_slot_set, host_util_task_exit_hook);
}

}  // namespace qel::platform
