// The current pool of each task.
#include "platform/host/memory/task_pools.h"

#include "platform/host/host.h"
#include "platform/host/tasks/thread_token.h"

namespace qel::platform {
namespace {

host_pool* host_rtl_pool_switch(uintptr_t task, host_pool* pool, int32_t* save) {
  return Host::running()->part<TaskPools>().switch_pool(task, pool, save);
}

}  // namespace

TaskPools::TaskPools(Host&) {}

host_pool* TaskPools::switch_pool(uintptr_t task, host_pool* pool, int32_t* save) {
  calls_.add(PoolSwitch{task, pool});
  if (save != nullptr) *save = task_pool_saved;
  std::lock_guard lock(mutex_);
  // The cell goes by the calling thread; `task` is only passed to the recorder. A thread's first
  // switch inserts null: switching to A answers null, then to B answers A, and passing A back
  // restores it.
  host_pool*& cell = current_[thread_token()];
  host_pool* before = cell;
  cell = pool;
  return before;
}

host_pool* TaskPools::current() const {
  std::lock_guard lock(mutex_);
  // Looking up with find adds no cell; a thread that never switched reads null, as does one
  // switched to null.
  const auto found = current_.find(thread_token());
  return found != current_.end() ? found->second : nullptr;
}

void install_task_pools(Host& host) {
  host.part<TaskPools>();
  QEL_SERVE(host, "host/memory/task_pools", host_rtl_pool_switch);
}

}  // namespace qel::platform
