// Module loader: finds <name>.so in the module directory, loads it, calls
// mcn_main, checks the image-information block and the module descriptor and
// calls the module's entry routine with the arguments of its kind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "abi/mcn_fn.h"
#include "abi/mcn_image.h"
#include "abi/mcn_modules.h"
#include "abi/zyt_component.h"
#include "platform/host/host.h"

namespace qel::platform {

// What the host gives a component module's entry (abi/zyt_component.h).
using ComponentMonitor = zyt_monitor;
using ComponentEntryArgs = zyt_main_args;

struct LoadedModule {
  std::string name;
  std::filesystem::path file;
  void* handle = nullptr;                    // dlopen handle
  const mcn_image_info* image = nullptr;     // null when the module is not valid
  const mcn_module_desc* desc = nullptr;
  bool entry_called = false;
  int32_t entry_status = 0;
  std::string problem;  // why the module could not be loaded or started; empty when it ran

  bool entry_ran() const { return entry_called && entry_status == 0; }
  // Host-side records the entry reads and writes, kept for the module's life.
  void* class_data = nullptr;
  mcn_fn_list functions{};  // what a window-method or routine module registered
  int32_t entry_return_code = 0;
  void* environment[6]{};
  ComponentMonitor monitor{};
  ComponentEntryArgs component_args{};
  mcn_entry_out out_record{};  // the entry's second argument for those modules
};

class ModuleLoader {
 public:
  ModuleLoader(Host& host, std::filesystem::path module_dir);
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  // Names of the modules present in the module directory, sorted.
  std::vector<std::string> available() const;

  // Loads a module and runs its entry. Failures are described in `problem`;
  // the returned record stays valid while the loader lives. A module is
  // started as its row in abi/mcn_modules.h says, or as `role` when given.
  // A module loaded before is not loaded again: its record is returned.
  const LoadedModule& load(const std::string& name);
  const LoadedModule& load(const std::string& name, module_role role);
  // Runs the entry of a module loaded before once more (an appendage that
  // deregistered itself registers again).
  void restart(const LoadedModule& module, module_role role);

  const std::filesystem::path& module_dir() const { return dir_; }

 private:
  const LoadedModule& load(const std::string& name, const module_role* role);
  void start(LoadedModule& m, const module_role* role);
  Host& host_;
  std::filesystem::path dir_;
  std::vector<std::unique_ptr<LoadedModule>> modules_;
};

// The image block's identity texts, read without trusting their terminators.
std::string image_text(const char* field, std::size_t width);
// The module name field without its blank fill.
std::string descriptor_name(const mcn_module_desc& desc);

}  // namespace qel::platform
