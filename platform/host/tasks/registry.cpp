// The host's registry of named objects and the per-task root lists.
#include "platform/host/tasks/registry.h"

#include <algorithm>

#include <cstring>

#include "platform/host/host.h"

namespace qel::platform {
namespace {

// Keeps object pointers by name, in one host-wide map and one map per task, and looks them up for
// the modules through find. Each task can also have a linked list of root entries, which find
// answers under the reserved name below. Objects are kept as bare pointers that nothing here
// frees. One mutex guards the maps, the lists and the lookup count; task_of expects its caller to
// hold it.
constexpr std::string_view root_list_name(gix_root_list_name, gix_root_list_name_length);

// Slot 167 of vector 30: (kind, name, name length, out word, task) -> status.
int32_t host_util_registry_find(int32_t kind, const char* name, int32_t name_length, void** out,
                                void* task) {
  Host* host = Host::running();
  return host->part<HostRegistry>().find(kind, name, name_length, out, task);
}

}  // namespace

HostRegistry::HostRegistry(Host&) {}

void HostRegistry::put(std::string_view name, void* object) {
  std::lock_guard guard(mutex_);
  // A name already present gets the new object. The name is copied, so the caller's view need not
  // outlive the call.
  host_objects_.insert_or_assign(std::string(name), object);
}

bool HostRegistry::remove(std::string_view name) {
  std::lock_guard guard(mutex_);
  auto it = host_objects_.find(name);
  if (it == host_objects_.end()) return false;
  host_objects_.erase(it);
  return true;
}

// Never creates a record, unlike tasks_[task], so asking about an unknown task leaves no trace.
HostRegistry::Task* HostRegistry::task_of(const void* task) {
  auto it = tasks_.find(task);
  return it != tasks_.end() ? &it->second : nullptr;
}

const HostRegistry::Task* HostRegistry::task_of(const void* task) const {
  auto it = tasks_.find(task);
  return it != tasks_.end() ? &it->second : nullptr;
}

void HostRegistry::put_task(const void* task, std::string_view name, void* object) {
  std::lock_guard guard(mutex_);
  // Creates the task's record on first use, but does not mark its root list present.
  tasks_[task].objects.insert_or_assign(std::string(name), object);
}

bool HostRegistry::remove_task(const void* task, std::string_view name) {
  std::lock_guard guard(mutex_);
  Task* t = task_of(task);
  if (t == nullptr) return false;
  auto it = t->objects.find(name);
  if (it == t->objects.end()) return false;
  t->objects.erase(it);
  return true;
}

void HostRegistry::make_task_roots(const void* task) {
  std::lock_guard guard(mutex_);
  // Entries of a list that is already there stay. Without entries, the list is found with status 0
  // and a null first entry.
  tasks_[task].roots.present = true;
}

void HostRegistry::drop_task_roots(const void* task) {
  std::lock_guard guard(mutex_);
  // Drops the list but not the task's named objects. The entries stay in entries_, so pointers to
  // them remain valid.
  if (Task* t = task_of(task)) t->roots = TaskRoots{};
}

bool HostRegistry::has_task_roots(const void* task) const {
  std::lock_guard guard(mutex_);
  const Task* t = task_of(task);
  return t != nullptr && t->roots.present;
}

gix_root_entry* HostRegistry::add_task_root(const void* task, uintptr_t value) {
  std::lock_guard guard(mutex_);
  TaskRoots& roots = tasks_[task].roots;
  roots.present = true;
  // The list and the callers keep pointers to entries, so entries_ must be a container that does
  // not move its elements as it grows.
  gix_root_entry& entry = entries_.emplace_back(gix_root_entry{nullptr, value});
  // Walks the links rather than the entries, so an empty list needs no special case. New entries
  // go last: adding 5 and then 7 lists 5, 7.
  gix_root_entry** link = &roots.first;
  while (*link != nullptr) link = &(*link)->next;
  *link = &entry;
  return &entry;
}

// Matches by address, not by value, so of two entries with equal values only the one given is
// unlinked.
bool HostRegistry::remove_task_root(const void* task, const gix_root_entry* entry) {
  std::lock_guard guard(mutex_);
  Task* t = task_of(task);
  if (t == nullptr) return false;
  for (gix_root_entry** link = &t->roots.first; *link != nullptr; link = &(*link)->next)
    if (*link == entry) {
      *link = entry->next;
      return true;
    }
  return false;
}

// The vector is a snapshot, but its pointers lead to the live entries.
std::vector<gix_root_entry*> HostRegistry::task_root_entries(const void* task) const {
  std::lock_guard guard(mutex_);
  std::vector<gix_root_entry*> out;
  if (const Task* t = task_of(task))
    for (gix_root_entry* e = t->roots.first; e != nullptr; e = e->next) out.push_back(e);
  return out;
}

std::vector<uintptr_t> HostRegistry::task_roots(const void* task) const {
  // Takes no lock itself, since task_root_entries does.
  std::vector<uintptr_t> out;
  for (const gix_root_entry* e : task_root_entries(task)) out.push_back(e->value);
  return out;
}

int32_t HostRegistry::find(int32_t kind, const char* name, int32_t name_length, void** out,
                           const void* task) const {
  // Cleared before any check, so every failure leaves null in the caller's word.
  if (out != nullptr) *out = nullptr;
  if (name == nullptr || out == nullptr) return registry_bad_request;
  // A negative length means a NUL-terminated name: "abc" with -1 gives the key "abc", with 2 it
  // gives "ab".
  const std::string_view key(name, name_length < 0 ? std::strlen(name)
                                                   : static_cast<std::size_t>(name_length));
  std::lock_guard guard(mutex_);
  // Counts misses and unknown kinds too, but not calls turned away above for a null pointer.
  ++lookups_;
  switch (kind) {
    case registry_kind_host: {
      auto it = host_objects_.find(key);
      if (it == host_objects_.end()) return registry_not_found;
      *out = it->second;
      return 0;
    }
    case registry_kind_task: {
      const Task* t = task != nullptr ? task_of(task) : nullptr;
      if (t == nullptr) return registry_not_found;
      // Tested before the task's objects, so an object stored under this name is not reachable
      // through find.
      if (key == root_list_name) {
        // Status tells an absent list from an empty one: absent is not found, empty answers 0 with
        // a null pointer.
        if (!t->roots.present) return registry_not_found;
        *out = t->roots.first;
        return 0;
      }
      auto it = t->objects.find(key);
      if (it == t->objects.end()) return registry_not_found;
      *out = it->second;
      return 0;
    }
  }
  return registry_bad_request;
}

uint64_t HostRegistry::lookups() const {
  std::lock_guard guard(mutex_);
  return lookups_;
}

void install_host_registry(Host& host) {
  // The main session's task works on the main session's root: its root list
  // holds that root, which a request run on the task re-points to itself.
  HostRegistry& registry = host.part<HostRegistry>();
  const uintptr_t own = host.main_session().current;
  const std::vector<uintptr_t> roots = registry.task_roots(host.main_session());
  // Added only when missing, so installing again on the same host does not list the root twice.
  if (std::find(roots.begin(), roots.end(), own) == roots.end())
    registry.add_task_root(host.main_session(), own);
  QEL_SERVE(host, "host/tasks/registry", host_util_registry_find);
}

}  // namespace qel::platform
