// Host modules by name and the host's mode flag: the services of vector 0.
#include "platform/host/modules/module_services.h"

#include <cstring>

#include "platform/host/host.h"

namespace qel::platform {

ModuleServices::ModuleServices(Host&) {}
ModuleServices::~ModuleServices() = default;

std::string ModuleServices::key_of(std::string_view name) {
  // Cut to the field width before the blanks are stripped, so a padded field and a plain string
  // meet in one key: "abc     " and "ABC" both give "ABC".
  if (name.size() > name_width) name = name.substr(0, name_width);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string key(name);
  // Only ASCII letters are folded, whatever the locale; other bytes must match exactly.
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

void ModuleServices::add(std::string_view name, ModuleEntry entry) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier entry of that name. Handles already given out keep the entry they copied
  // when they were loaded.
  modules_[key_of(name)] = entry;
}

void ModuleServices::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  // Open handles are not touched: they still answer their entry and still need an unload.
  modules_.erase(key_of(name));
}

bool ModuleServices::knows(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return modules_.count(key_of(name)) != 0;
}

int32_t ModuleServices::load(const char* name, void** handle) {
  // Cleared first, so after a failed load the caller holds null and not an old handle.
  if (handle != nullptr) *handle = nullptr;
  if (name == nullptr || handle == nullptr) return host_status_module_bad_request;
  // The name may fill its field without a NUL, so no more than name_width characters are read.
  const std::string key = key_of(std::string_view(name, strnlen(name, name_width)));
  std::lock_guard lock(mutex_);
  auto it = modules_.find(key);
  // A name that is null-length or all blanks gives an empty key and is never found, even if one
  // was added under it.
  if (key.empty() || it == modules_.end()) return host_status_module_not_found;
  // Every load makes a new record, so loading a module twice gives two handles, each needing its
  // own unload.
  auto rec = std::make_unique<Handle>(Handle{key, it->second});
  // The address is the handle; it has to be taken before the record moves into the map, which
  // leaves rec null.
  void* h = rec.get();
  handles_.emplace(h, std::move(rec));
  *handle = h;
  return 0;
}

int32_t ModuleServices::entry(void* handle, ModuleEntry* out) const {
  if (out != nullptr) *out = nullptr;
  std::lock_guard lock(mutex_);
  auto it = handles_.find(handle);
  // The handle is judged before the out pointer, so an unknown handle with a null out answers "bad
  // handle".
  if (it == handles_.end()) return host_status_module_bad_handle;
  if (out == nullptr) return host_status_module_bad_request;
  *out = it->second->entry;
  return 0;
}

int32_t ModuleServices::unload(void* handle) {
  std::lock_guard lock(mutex_);
  // Unloading the same handle twice answers "bad handle" the second time, unless a later load was
  // given the same address.
  return handles_.erase(handle) != 0 ? 0 : host_status_module_bad_handle;
}

int32_t ModuleServices::set_mode(int32_t mode) {
  std::lock_guard lock(mutex_);
  const int32_t previous = mode_;
  mode_ = mode;
  // Each call is noted, even one that sets the mode already in force: setting 2 and then 2 again
  // adds two items, and the second call returns 2.
  mode_history_.push_back(mode);
  return previous;
}

std::size_t ModuleServices::loaded() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

std::size_t ModuleServices::loaded(std::string_view name) const {
  const std::string key = key_of(name);
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  // Counts open handles, not registrations: two loads and one unload of a module give 1.
  for (const auto& [h, rec] : handles_) n += rec->key == key ? 1 : 0;
  return n;
}

int32_t ModuleServices::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

std::vector<int32_t> ModuleServices::mode_history() const {
  std::lock_guard lock(mutex_);
  return mode_history_;
}

std::vector<ModuleServices::LoadRequest> ModuleServices::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ModuleServices::record(LoadRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

namespace {

// The services receive no host, so they find their state through the running one.
ModuleServices& modules() { return Host::running()->part<ModuleServices>(); }

template <class R, class F>
R serve(R failure, F&& body) {
  // Module code calls the services through plain function slots, so no exception may leave them;
  // one thrown here, such as a failed allocation, becomes the failure value.
  try {
    return body(modules());
  } catch (...) {
    return failure;
  }
}

// 85: (out handle, 8-character blank-padded name, flags, kind, options,
// argument) -> 0 and the handle; "not found" for a name no module has.
int32_t host_kernel_module_load(void** handle, const char* name, int32_t flags, int32_t kind,
                                int32_t options, void* argument) {
  return serve<int32_t>(host_status_module_bad_request, [&](ModuleServices& m) {
    const int32_t status = m.load(name, handle);
    // Failed loads are recorded too, with the name as the module passed it, case and blanks kept.
    // The flags, kind, options and argument are only noted here and do not affect the load. load()
    // has released the lock by now, so concurrent requests may be listed in another order than
    // they were served.
    m.record({name != nullptr ? std::string(name, strnlen(name, ModuleServices::name_width))
                              : std::string(),
              flags, kind, options, argument, status});
    return status;
  });
}

// 81: (handle, out entry) -> 0 and the module's entry (null for a module
// without one).
int32_t host_kernel_module_entry(void* handle, ModuleEntry* entry) {
  return serve<int32_t>(host_status_module_bad_request,
                        [&](ModuleServices& m) { return m.entry(handle, entry); });
}

// 78: (handle, flags) -> 0 unloaded.
int32_t host_kernel_module_unload(void* handle, int32_t flags) {
  // The flags have no influence on the unload.
  return serve<int32_t>(host_status_module_bad_request,
                        [&](ModuleServices& m) { return m.unload(handle); });
}

// 140: (mode) -> the previous mode.
int32_t host_kernel_mode_set(int32_t mode) {
  return serve<int32_t>(0, [&](ModuleServices& m) { return m.set_mode(mode); });
}

}  // namespace

void install_module_services(Host& host) {
  host.part<ModuleServices>();
  constexpr const char* unit = "host/modules/module_services";
  QEL_SERVE(host, unit, host_kernel_module_unload, host_kernel_module_entry,
            host_kernel_module_load, host_kernel_mode_set);
}

}  // namespace qel::platform
