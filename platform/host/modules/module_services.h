// Host modules loaded by name through the kernel services of vector 0: load
// (slot 85), entry look-up (slot 81), unload (slot 78), and the host's mode
// flag (slot 140) that callers raise around their clean-up.
//
// A host module here is a name (8 characters, blank-padded) with an entry
// routine, or none, registered on the platform side. The platform ships no
// such module: a load of any other name, the XML extension module
// "QELPXML " among them, answers "module not found", which is what callers
// meet on a host without that extension. Tests register the modules they
// need. The modules of this product (the mcn_main shared libraries) are not
// reached this way; the module loader starts those.
//
// Every load makes a new handle; a handle stays valid until it is unloaded
// or the host goes. Names compare without regard to case (ASCII), trailing
// blanks ignored.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "abi/host_statuses.h"

namespace qel::platform {

class Host;

// Statuses of the module services (abi/host_statuses.def).
using ::host_status_module_bad_handle;
using ::host_status_module_bad_request;
using ::host_status_module_not_found;

// Entry routine of a host module, as slot 81 hands it out: fills the 64-bit
// result and answers 0 on success.
using ModuleEntry = int32_t (*)(int64_t* result);

class ModuleServices {
 public:
  static constexpr std::size_t name_width = 8;

  explicit ModuleServices(Host& host);
  ~ModuleServices();
  ModuleServices(const ModuleServices&) = delete;
  ModuleServices& operator=(const ModuleServices&) = delete;

  // Makes a module loadable; a null entry makes a module without entry. A
  // later registration of the same name replaces the earlier one for later
  // loads.
  void add(std::string_view name, ModuleEntry entry);
  // Later loads of the name answer "not found"; loaded handles stay valid.
  void remove(std::string_view name);
  bool knows(std::string_view name) const;

  // What the services do. `name` is read up to 8 bytes or a NUL.
  int32_t load(const char* name, void** handle);
  int32_t entry(void* handle, ModuleEntry* out) const;
  int32_t unload(void* handle);
  int32_t set_mode(int32_t mode);  // the previous mode

  // Handles loaded and not yet unloaded: all, or of one module.
  std::size_t loaded() const;
  std::size_t loaded(std::string_view name) const;
  int32_t mode() const;
  // Every value the mode flag was given, in order.
  std::vector<int32_t> mode_history() const;

  // Each load request as it came, with its answer.
  struct LoadRequest {
    std::string name;  // as given, up to 8 bytes
    int32_t flags;
    int32_t kind;
    int32_t options;
    void* argument;
    int32_t status;
  };
  std::vector<LoadRequest> requests() const;
  void record(LoadRequest request);

 private:
  struct Handle {
    std::string key;
    ModuleEntry entry;
  };
  static std::string key_of(std::string_view name);

  mutable std::mutex mutex_;
  std::map<std::string, ModuleEntry> modules_;
  std::unordered_map<const void*, std::unique_ptr<Handle>> handles_;
  int32_t mode_ = 0;
  std::vector<int32_t> mode_history_;
  std::vector<LoadRequest> requests_;
};

// Attaches the module services to the host and installs slots 78, 81, 85
// and 140 of vector 0.
void install_module_services(Host& host);

}  // namespace qel::platform
