// The current pool of each task (vector 1 slot 11): a module makes a pool the
// task's current one around a call and puts the one before back after it.
// A task here is a thread of the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "abi/host_object.h"
#include "platform/host/call_recorder.h"

namespace qel::platform {

class Host;

// One call of the pool switch.
struct PoolSwitch {
  uintptr_t task = 0;
  host_pool* pool = nullptr;
};

// What a switch writes into the caller's save cell.
inline constexpr int32_t task_pool_saved = 1;

class TaskPools {
 public:
  explicit TaskPools(Host& host);
  TaskPools(const TaskPools&) = delete;
  TaskPools& operator=(const TaskPools&) = delete;

  // Makes `pool` the calling thread's current pool and answers the one
  // before (null at first); marks `save` when given.
  host_pool* switch_pool(uintptr_t task, host_pool* pool, int32_t* save);
  host_pool* current() const;  // the calling thread's

  // Records of the switches, kept while switched on.
  void record_calls(bool on) { calls_.record(on); }
  std::vector<PoolSwitch> calls() const { return calls_.calls(); }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, host_pool*> current_;  // by thread token
  CallRecorder<PoolSwitch> calls_;
};

// Serves vector 1 slot 11.
void install_task_pools(Host& host);

}  // namespace qel::platform
