// The host's registry of named objects (vector 30 slot 167): objects of the
// whole host (kind 0: the component engine's service descriptor, its down
// marker, its start function) and objects of one task (kind 2), among them the
// task-root list "__GIX_ROOT" that a request re-points while it runs in a
// session other than the one that made its handle.
//
// A lookup takes (kind, name, name length, out word, task) and answers 0 with
// the object in the out word, or a non-zero status with the out word cleared.
// Names match exactly, byte for byte and in length. The task-root list is
// answered as its first entry (null for a list that exists but is empty); its
// entries keep their addresses for the life of the host, also once unlinked.
//
// Tests and the platform fill the registry through the C++ API below; modules
// only look things up.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_object.h"
#include "abi/host_statuses.h"
#include "abi/host_task_roots.h"

namespace qel::platform {

class Host;

inline constexpr int32_t registry_kind_host = 0;
inline constexpr int32_t registry_kind_task = 2;

// Lookup statuses other than 0 (abi/host_statuses.def).
using ::registry_bad_request;
using ::registry_not_found;

class HostRegistry {
 public:
  explicit HostRegistry(Host& host);
  HostRegistry(const HostRegistry&) = delete;
  HostRegistry& operator=(const HostRegistry&) = delete;

  // --- Objects of the whole host (kind 0) ---------------------------------
  void put(std::string_view name, void* object);
  bool remove(std::string_view name);

  // --- Objects of one task (kind 2) ---------------------------------------
  // `task` is a session's task handle. The name "__GIX_ROOT" is the task-root
  // list and is kept by the functions further down, not by these two.
  void put_task(const void* task, std::string_view name, void* object);
  bool remove_task(const void* task, std::string_view name);

  // --- Task-root list "__GIX_ROOT" ----------------------------------------
  // Makes the task's list, empty, when it has none.
  void make_task_roots(const void* task);
  // The task has no list any more; its entries stay readable.
  void drop_task_roots(const void* task);
  bool has_task_roots(const void* task) const;
  // Appends an entry holding `value`, making the list when there is none.
  gix_root_entry* add_task_root(const void* task, uintptr_t value);
  // Unlinks the entry; false when it is not in the task's list.
  bool remove_task_root(const void* task, const gix_root_entry* entry);
  // The values in chain order; empty when the task has no list.
  std::vector<uintptr_t> task_roots(const void* task) const;
  std::vector<gix_root_entry*> task_root_entries(const void* task) const;

  // The same for a session: its task handle.
  gix_root_entry* add_task_root(const host_session_rec& session, uintptr_t value) {
    return add_task_root(session.task_handle, value);
  }
  std::vector<uintptr_t> task_roots(const host_session_rec& session) const {
    return task_roots(session.task_handle);
  }

  // --- Lookup (what slot 167 does) -----------------------------------------
  // A negative length: the name is NUL-terminated.
  int32_t find(int32_t kind, const char* name, int32_t name_length, void** out,
               const void* task) const;
  uint64_t lookups() const;

 private:
  struct TaskRoots {
    bool present = false;
    gix_root_entry* first = nullptr;
  };
  struct Task {
    std::map<std::string, void*, std::less<>> objects;
    TaskRoots roots;
  };

  Task* task_of(const void* task);
  const Task* task_of(const void* task) const;

  mutable std::mutex mutex_;
  std::map<std::string, void*, std::less<>> host_objects_;
  std::map<const void*, Task> tasks_;
  std::deque<gix_root_entry> entries_;  // every entry ever made, at a fixed address
  mutable uint64_t lookups_ = 0;
};

// Fills slot 167 of vector 30 and attaches the registry to the host; calling
// it again changes nothing.
void install_host_registry(Host& host);

}  // namespace qel::platform
