// The host's task contexts (abi/zyt_component.h), a host part
// (host.part<TaskContexts>()): host_sys word 22 enters one by name, word 23
// leaves it; operation 11 of a context binds a call under the caller's guard
// block, operation 10 unbinds it.
//
// One context is known, "COM MTA", which the COM entry points of component
// modules enter around a guarded call. An enter fills the caller's two-word
// block with the context and a ticket of its own, which the leave checks.
// A binding goes on the calling thread's stack of bindings; the unbind must
// name the binding on top of it.
//
// While a call is bound, the host may abandon it: abandon_if_planned() is
// called first thing where the platform may do so (the engine object's COM
// operations, the status object's print) and, when the fault point
// "engine.com.abandon" fires, writes the planned status into the guard's
// code and a NUL-terminated message into its buffer, and jumps back to the
// guard's jump buffer. Nothing of the platform with a destructor may be live
// between the module's setjmp and that call.
//
// The fault points "task.enter" and "task.bind" of the host's fault plan make
// an enter or a bind answer null with the planned status raised on the
// status object. Refusals (an unknown name, a bad guard block, a task-binding
// value of 0) raise registry_bad_request. Counters show what was done; leaves
// and unbinds that match nothing are counted and change nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "abi/zyt_component.h"

namespace qel::platform {

class Host;

class TaskContexts {
 public:
  explicit TaskContexts(Host& host);
  ~TaskContexts();  // bindings still out on the calling thread go with it
  TaskContexts(const TaskContexts&) = delete;
  TaskContexts& operator=(const TaskContexts&) = delete;

  // What the words and operations do.
  host_task_context* enter(void** block, host_status_obj* status, const char* name);
  void leave(void** block);
  void* bind(host_task_context* context, uint64_t task_binding, zyt_com_guard* guard,
             host_status_obj* status);
  void unbind(host_task_context* context, void* binding);

  // Abandons the calling thread's bound call when the fault point
  // "engine.com.abandon" fires: does not return then. Nothing happens on a
  // thread without a binding (the point is not passed).
  static void abandon_if_planned();

  // The context of the COM entry points.
  host_task_context* com_context() { return &com_.abi; }

  // Counters.
  uint64_t enters() const { return enters_.load(); }
  uint64_t leaves() const { return leaves_.load(); }
  uint64_t binds() const { return binds_.load(); }
  uint64_t unbinds() const { return unbinds_.load(); }
  uint64_t abandons() const { return abandons_.load(); }
  uint64_t bad_leaves() const { return bad_leaves_.load(); }
  uint64_t bad_unbinds() const { return bad_unbinds_.load(); }
  uint64_t live_entries() const;
  // Bindings of this host's contexts on the calling thread's stack.
  uint64_t bindings_on_this_thread() const;

 private:
  struct Context {
    host_task_context abi;
    TaskContexts* owner;
  };
  struct Binding;
  // The guard of the thread's bound call once its abandonment is planned,
  // counted, and its code and message written; null otherwise.
  static zyt_com_guard* take_abandonment();

  Host& host_;
  Context com_{};
  mutable std::mutex mutex_;
  uint64_t next_ticket_ = 1;
  std::unordered_set<uint64_t> tickets_;  // entries not yet left
  std::atomic<uint64_t> enters_{0};
  std::atomic<uint64_t> leaves_{0};
  std::atomic<uint64_t> binds_{0};
  std::atomic<uint64_t> unbinds_{0};
  std::atomic<uint64_t> abandons_{0};
  std::atomic<uint64_t> bad_leaves_{0};
  std::atomic<uint64_t> bad_unbinds_{0};
};

// Puts enter and leave into host_sys words 22 and 23.
void install_task_contexts(Host& host);

}  // namespace qel::platform
