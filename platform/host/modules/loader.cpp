// Loading modules the way the host runtime does: mcn_main first, then the
// entry routine named by the descriptor.
#include "platform/host/modules/loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "abi/mcn_modules.h"

namespace qel::platform {
namespace {

// The dot belongs here: path::extension() returns it too, and load() appends this text directly to
// the name.
constexpr const char* module_suffix = ".so";

bool valid_image(const mcn_image_info* image, std::string& problem) {
  // The 22 marker characters and the two NUL bytes after them must all match before any pointer in
  // the block is followed.
  if (std::memcmp(image->marker, mcn_image_marker, 22) != 0 || image->marker[22] != '\0' ||
      image->marker[23] != '\0') {
    problem = "image block has no marker";
    return false;
  }
  if (image->magic != mcn_image_magic) {
    problem = "image block has a wrong magic number";
    return false;
  }
  // Only the first descriptor is required, as load() uses no other.
  if (image->module_list == nullptr || image->module_list[0] == nullptr) {
    problem = "image block lists no module descriptor";
    return false;
  }
  return true;
}

}  // namespace

std::string image_text(const char* field, std::size_t width) {
  // strnlen stops at width, so a field filled to its end without a NUL gives exactly width
  // characters.
  return std::string(field, strnlen(field, width));
}

std::string descriptor_name(const mcn_module_desc& desc) {
  std::string name(desc.name, sizeof desc.name);
  // For "AB  " the last non-blank is at 1 and the erase starts at 2. An all-blank name finds npos,
  // and npos + 1 wraps to 0, which empties the string.
  name.erase(name.find_last_not_of(' ') + 1);
  return name;
}

ModuleLoader::ModuleLoader(Host& host, std::filesystem::path module_dir)
    : host_(host), dir_(std::move(module_dir)) {}

ModuleLoader::~ModuleLoader() {
  // Closed in reverse order of loading, so a later module goes before the earlier ones it may rely
  // on. The records outlive this loop, so code a module runs while being closed can still reach
  // its own.
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
    if ((*it)->handle != nullptr) dlclose((*it)->handle);
}

std::vector<std::string> ModuleLoader::available() const {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code a missing directory gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir_, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != module_suffix) continue;
    names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

const LoadedModule& ModuleLoader::load(const std::string& name) { return load(name, nullptr); }

const LoadedModule& ModuleLoader::load(const std::string& name, module_role role) {
  return load(name, &role);
}

void ModuleLoader::restart(const LoadedModule& module, module_role role) {
  // The record is matched by address, so one from another loader, or one that never got a
  // descriptor, is left alone.
  for (const auto& m : modules_)
    if (m.get() == &module && m->desc != nullptr) {
      // start() writes a problem only on failure, so the text of an earlier run has to be cleared
      // first.
      m->problem.clear();
      start(*m, &role);
    }
}

const LoadedModule& ModuleLoader::load(const std::string& name, const module_role* role) {
  // Failed loads stay listed as well: asking again returns the same record with its problem and
  // tries nothing new, and a role given now has no effect.
  for (const auto& m : modules_)
    if (m->name == name) return *m;
  // Each record has its own heap block because modules keep its address; growing the vector, even
  // by a load made from inside an entry, must not move it.
  LoadedModule& m = *modules_.emplace_back(std::make_unique<LoadedModule>());
  m.name = name;
  m.file = dir_ / (name + module_suffix);
  if (name.empty() || name.find('/') != std::string::npos || !std::filesystem::exists(m.file)) {
    m.problem = "no module " + name + module_suffix + " in " + dir_.string();
    return m;
  }
  // RTLD_NOW makes an unresolved symbol fail here rather than at a later call, and RTLD_LOCAL
  // keeps the modules' equally named exports apart.
  m.handle = dlopen(m.file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (m.handle == nullptr) {
    m.problem = std::string("cannot load: ") + dlerror();
    return m;
  }
  auto main_fn = reinterpret_cast<mcn_main_fn>(dlsym(m.handle, "mcn_main"));
  if (main_fn == nullptr) {
    m.problem = "module exports no mcn_main";
    return m;
  }
  // The data pointer the host keeps for this module is its loader record.
  const mcn_image_info* image = main_fn(host_.object(), &m);
  if (image == nullptr || !valid_image(image, m.problem)) return m;
  m.image = image;
  m.desc = image->module_list[0];
  // The comparison is case-sensitive: the descriptor must carry the file's name exactly, or the
  // entry is not run.
  if (descriptor_name(*m.desc) != name) {
    m.problem = "descriptor names module " + descriptor_name(*m.desc);
    return m;
  }
  start(m, role);
  return m;
}

void ModuleLoader::start(LoadedModule& m, const module_role* given) {
  if (m.desc->entry == nullptr) {
    m.problem = "descriptor has no entry routine";
    return;
  }
  const module_row* row = find_module_row(m.name);
  // A role given by the caller wins over the module's row, and a module without a row is started
  // as routines.
  const module_role role = given != nullptr ? *given
                           : row != nullptr ? row->role
                                            : module_role::routines;

  // These records live in m and point at one another, so they stay valid after the entry returns,
  // provided m never moves.
  m.environment[5] = host_.object()->host_alloc;
  m.monitor = {host_.object()->host_alloc, nullptr, m.environment};
  m.component_args = {&m.monitor, &m.class_data};
  m.out_record = {&m.functions, &m.entry_return_code};

  // Arguments that a role does not set reach the entry as null.
  void* args[4] = {};
  switch (role) {
    case module_role::component:
      args[1] = &m.component_args;
      break;
    case module_role::window_methods:
    case module_role::routines:
      // The first argument is the number 1 carried in a pointer, not an address.
      args[0] = reinterpret_cast<void*>(intptr_t{1});
      args[1] = &m.out_record;
      break;
    case module_role::appendage:
      // The same pointer that mcn_main received as the module's data.
      args[3] = &m;
      break;
  }
  m.entry_status = m.desc->entry(args[0], args[1], args[2], args[3]);
  m.entry_called = true;
  if (m.entry_status != 0)
    m.problem = "entry failed with status " + std::to_string(m.entry_status);
}

}  // namespace qel::platform
