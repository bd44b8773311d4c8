// Task contexts: enter and leave by name, binding calls to the engine's task
// under a guard block, and the host abandoning a bound call.
#include "platform/host/tasks/task_contexts.h"

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "abi/guard.h"
#include "abi/host_statuses.h"
#include "platform/host/host.h"

namespace qel::platform {

// Hands out one shared context to callers that enter by name and keeps two separate records of
// what is open. Enters are tickets, held per host under mutex_; bound calls are bindings, held in
// a process-wide map and on a stack per thread. An enter is paired with a leave on the same block,
// and bindings are undone newest first on the thread that made them. A planned abandonment picks
// the thread's newest binding, fills in its guard and jumps out through it.
struct TaskContexts::Binding {
  TaskContexts* owner;
  host_task_context* context;
  uint64_t task_binding;
  zyt_com_guard* guard;
};

namespace {

// Level of the statuses raised on a status object.
constexpr int64_t raise_level = 4;

void raise_status(host_status_obj* status, int64_t code, ...) {
  if (status == nullptr || status->raise == nullptr) return;
  va_list args;
  va_start(args, code);
  status->raise(status, raise_level, code, args);
  va_end(args);
}

// Every binding not yet unbound, of every host, so that a thread's stack
// never leads to one that is gone. Never destroyed: threads may outlive
// static destruction.
struct LiveBindings {
  // Guards the map and also decides when a binding may be read or freed. The map's value is the
  // part that made the binding, by which its destructor finds its own.
  std::mutex mutex;
  std::unordered_map<const void*, TaskContexts*> all;
};
LiveBindings& live_bindings() {
  static LiveBindings* live = new LiveBindings;
  return *live;
}

// The calling thread's bindings, the newest last.
thread_local std::vector<void*> t_bindings;

// Drops entries on top of the thread's stack that are no longer live (their
// host went), with the live bindings' lock held.
void prune_stack(const LiveBindings& live) {
  while (!t_bindings.empty() && !live.all.contains(t_bindings.back())) t_bindings.pop_back();
}

// The words of a context that the host does not serve.
int32_t unsupported_context_op() { return registry_bad_request; }

}  // namespace

TaskContexts::TaskContexts(Host& host) : host_(host) {
  // A call through a word that is not served then answers registry_bad_request instead of jumping
  // to null.
  for (void*& word : com_.abi.reserved) word = reinterpret_cast<void*>(&unsupported_context_op);
  com_.abi.bind = [](host_task_context* self, uint64_t task_binding, zyt_com_guard* guard,
                     host_status_obj* status) -> void* {
    if (self == nullptr) return nullptr;
    // The cast holds only while abi is the first member of Context, so that both share one
    // address.
    TaskContexts* owner = reinterpret_cast<Context*>(self)->owner;
    return guarded([&] { return owner->bind(self, task_binding, guard, status); },
                   [](const std::exception*) -> void* { return nullptr; });
  };
  com_.abi.unbind = [](host_task_context* self, void* binding) {
    if (self == nullptr) return;
    TaskContexts* owner = reinterpret_cast<Context*>(self)->owner;
    guarded([&] { owner->unbind(self, binding); }, [](const std::exception*) {});
  };
  com_.owner = this;
}

TaskContexts::~TaskContexts() {
  LiveBindings& live = live_bindings();
  std::lock_guard lock(live.mutex);
  for (auto it = live.all.begin(); it != live.all.end();) {
    if (it->second != this) {
      ++it;
      continue;
    }
    delete static_cast<const Binding*>(it->first);
    it = live.all.erase(it);
  }
  // Only this thread's stack can be reached from here. Other threads keep the freed addresses on
  // theirs, and look them up in the live map before reading through them.
  prune_stack(live);
}

host_task_context* TaskContexts::enter(void** block, host_status_obj* status, const char* name) {
  if (block == nullptr || name == nullptr || std::strcmp(name, zyt_com_task_name) != 0) {
    raise_status(status, registry_bad_request);
    return nullptr;
  }
  // Arguments are checked first, so a refused enter does not consult the fault plan.
  if (const int32_t fault = host_.faults().take("task.enter")) {
    raise_status(status, fault);
    return nullptr;
  }
  uint64_t ticket = 0;
  {
    std::lock_guard lock(mutex_);
    ticket = next_ticket_++;
    tickets_.insert(ticket);
  }
  // Written only on success: a refusal leaves the caller's block as it was.
  block[0] = &com_.abi;
  block[1] = reinterpret_cast<void*>(static_cast<uintptr_t>(ticket));
  enters_.fetch_add(1);
  return &com_.abi;
}

void TaskContexts::leave(void** block) {
  // The first word must be this host's own context, which turns away a block from another host as
  // well as one already left.
  if (block == nullptr || block[0] != &com_.abi) {
    bad_leaves_.fetch_add(1);
    return;
  }
  const auto ticket = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block[1]));
  {
    std::lock_guard lock(mutex_);
    // Erasing is the test: the first enter gets ticket 1, its leave removes 1, and a leave through
    // a copy of that block finds nothing to erase and is counted as bad.
    if (tickets_.erase(ticket) == 0) {
      bad_leaves_.fetch_add(1);
      return;
    }
  }
  block[0] = nullptr;
  block[1] = nullptr;
  leaves_.fetch_add(1);
}

uint64_t TaskContexts::live_entries() const {
  std::lock_guard lock(mutex_);
  return tickets_.size();
}

void* TaskContexts::bind(host_task_context* context, uint64_t task_binding, zyt_com_guard* guard,
                         host_status_obj* status) {
  // take_abandonment later writes into the guard without checking it again, so an unfit one has to
  // be refused here. The guard is kept by pointer and must outlive the binding.
  if (context != &com_.abi || task_binding == 0 || guard == nullptr ||
      guard->capacity != zyt_com_guard_message_room || guard->buffer == nullptr) {
    raise_status(status, registry_bad_request);
    return nullptr;
  }
  if (const int32_t fault = host_.faults().take("task.bind")) {
    raise_status(status, fault);
    return nullptr;
  }
  auto* binding = new Binding{this, context, task_binding, guard};
  {
    LiveBindings& live = live_bindings();
    std::lock_guard lock(live.mutex);
    live.all.emplace(binding, this);
    // Pruning looks only at the top of the stack, so dead entries go before the push would bury
    // them.
    prune_stack(live);
    t_bindings.push_back(binding);
  }
  binds_.fetch_add(1);
  return binding;
}

void TaskContexts::unbind(host_task_context* context, void* binding) {
  LiveBindings& live = live_bindings();
  {
    std::lock_guard lock(live.mutex);
    // Brings the newest live binding to the top. If a thread binds A on one host and B on another,
    // and B's host goes, A can still be unbound.
    prune_stack(live);
    // The last check below reads through the pointer, which is allowed only once this lookup has
    // shown it to be live.
    const auto it = live.all.find(binding);
    // Only the calling thread's newest binding, of this context, unbinds.
    if (binding == nullptr || t_bindings.empty() || t_bindings.back() != binding ||
        it == live.all.end() || it->second != this ||
        static_cast<const Binding*>(binding)->context != context) {
      bad_unbinds_.fetch_add(1);
      return;
    }
    live.all.erase(it);
    t_bindings.pop_back();
  }
  // Both records have let go of it by now, so the destructor cannot find it and free it again.
  delete static_cast<Binding*>(binding);
  unbinds_.fetch_add(1);
}

uint64_t TaskContexts::bindings_on_this_thread() const {
  LiveBindings& live = live_bindings();
  std::lock_guard lock(live.mutex);
  uint64_t n = 0;
  // The stack may mix bindings of several hosts with dead ones; they are only looked up here, not
  // read.
  for (const void* binding : t_bindings) {
    const auto it = live.all.find(binding);
    if (it != live.all.end() && it->second == this) ++n;
  }
  return n;
}

zyt_com_guard* TaskContexts::take_abandonment() {
  // The stack belongs to this thread, so a thread without bindings gets by without the lock.
  if (t_bindings.empty()) return nullptr;
  LiveBindings& live = live_bindings();
  std::lock_guard lock(live.mutex);
  prune_stack(live);
  if (t_bindings.empty()) return nullptr;
  const auto* binding = static_cast<const Binding*>(t_bindings.back());
  // The host of the newest binding decides, since the caller names none.
  const int32_t status = binding->owner->host_.faults().take("engine.com.abandon");
  if (status == 0) return nullptr;
  zyt_com_guard* guard = binding->guard;
  guard->code = status;
  char message[96];
  const int n = std::snprintf(message, sizeof message, "The host abandoned the call (0x%08X).",
                              static_cast<unsigned>(status));
  // The message is 41 characters long whatever the status. A room of 20 would keep 19 of them and
  // put the terminator at index 19.
  const std::size_t length =
      std::min<std::size_t>(static_cast<std::size_t>(n), guard->capacity - 1);
  std::memcpy(guard->buffer, message, length);
  static_cast<char*>(guard->buffer)[length] = '\0';
  binding->owner->abandons_.fetch_add(1);
  // The binding stays live and on the stack; the jump does not unbind it.
  return guard;
}

// No object with a destructor is live here when the jump is taken: the lock
// and everything else of the abandonment ended with take_abandonment.
void TaskContexts::abandon_if_planned() {
  zyt_com_guard* guard = take_abandonment();
  // The setjmp returns a second time, now with 1. The function that called it must not have
  // returned yet.
  if (guard != nullptr) std::longjmp(guard->jump, 1);
}

void install_task_contexts(Host& host) {
  host.part<TaskContexts>();
  // The plus turns the captureless lambda into a plain function pointer that fits a word; the host
  // is therefore found from sys on each call.
  host.set_sys_word(host_sys_task_enter,
                    reinterpret_cast<void*>(+[](host_sys_obj* sys, void** block,
                                                host_status_obj* status,
                                                const char* name) -> host_task_context* {
                      if (sys == nullptr) return nullptr;
                      TaskContexts& contexts = Host::from_sys(sys)->part<TaskContexts>();
                      return guarded([&] { return contexts.enter(block, status, name); },
                                     [](const std::exception*) -> host_task_context* {
                                       return nullptr;
                                     });
                    }));
  host.set_sys_word(host_sys_task_leave,
                    reinterpret_cast<void*>(+[](host_sys_obj* sys, void** block) {
                      if (sys == nullptr) return;
                      TaskContexts& contexts = Host::from_sys(sys)->part<TaskContexts>();
                      guarded([&] { contexts.leave(block); }, [](const std::exception*) {});
                    }));
}

}  // namespace qel::platform
