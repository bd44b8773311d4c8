// Appendage registration, deregistration and loading (vector 0 slots 71, 79
// and 84), with the providers of the platform's own appendages.
#include "platform/host/modules/appendages.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "abi/mcn_modules.h"
#include "platform/host/host.h"
#include "platform/host/modules/loader.h"

namespace qel::platform {
namespace {

std::string id_text(uint32_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", id);
  return text;
}

// The module file name of an 8-character blank-padded name (read up to 8
// bytes or a NUL): lower case, blanks dropped; empty when the name is not
// letters, digits and underscores.
std::string module_file(const char* name) {
  if (name == nullptr) return {};
  std::string file(name, strnlen(name, 8));
  file.erase(file.find_last_not_of(' ') + 1);
  for (char& c : file) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '_') return {};
    c = static_cast<char>(std::tolower(u));
  }
  return file;
}

std::filesystem::path default_module_dir() {
  if (const char* env = std::getenv("QEL_MODULE_DIR"); env != nullptr && *env != '\0') return env;
  return QEL_DEFAULT_MODULE_DIR;
}

}  // namespace

Appendages::Appendages(Host& host) : host_(host), module_dir_(default_module_dir()) {}

Appendages::~Appendages() = default;

bool Appendages::appendage_vector(unsigned vector) {
  if (vector <= host_last_own_vector || vector == host_own_vector_392) return false;
  for (const VectorShape& shape : vector_shapes())
    if (shape.vector == vector) return true;
  return false;
}

void Appendages::provide(uint32_t id, AppendageProvider provider) {
  std::lock_guard lock(mutex_);
  if (provider != nullptr)
    providers_[id] = provider;
  else
    providers_.erase(id);
}

bool Appendages::set_module_dir(std::filesystem::path dir) {
  std::lock_guard one_at_a_time(load_mutex_);
  if (loader_ != nullptr) return false;
  module_dir_ = std::move(dir);
  return true;
}

bool Appendages::registered(uint32_t id) const {
  std::lock_guard lock(mutex_);
  return registered_.contains(id);
}

bool Appendages::registration(uint32_t id, Registration* out) const {
  std::lock_guard lock(mutex_);
  const auto it = registered_.find(id);
  if (it == registered_.end()) return false;
  if (out != nullptr) *out = it->second;
  return true;
}

int32_t Appendages::register_block(uint32_t id, const void* block, void* module_data,
                                   void* argument) {
  const unsigned vector = id & 0xFFFFu;
  if (block == nullptr || !appendage_vector(vector)) return host_appendage_bad_request;
  std::lock_guard lock(mutex_);
  for (const auto& [other, r] : registered_)
    if (other != id && r.vector == vector) return host_appendage_vector_taken;
  Registration r{vector, block, module_data, argument, loading_};
  const std::string& unit =
      *units_.insert(loading_.empty() ? "appendage " + id_text(id) : loading_).first;
  host_.serve_appendage(vector, static_cast<void* const*>(block), unit.c_str());
  registered_[id] = std::move(r);
  return 0;
}

std::map<uint32_t, Appendages::Registration> Appendages::registrations() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

int32_t Appendages::deregister(uint32_t id) {
  std::lock_guard lock(mutex_);
  const auto it = registered_.find(id);
  if (it == registered_.end()) return host_appendage_not_registered;
  host_.withdraw_appendage(it->second.vector);
  registered_.erase(it);
  return 0;
}

// The flags (1, or 2 from the method editor's load of qelxomi) ask for
// nothing else. An id with a provider needs no host vector of its own.
int32_t Appendages::load(uint32_t id, const char* name, int32_t) {
  const std::string file = module_file(name);
  if (file.empty()) return host_appendage_bad_request;
  {
    std::lock_guard lock(mutex_);
    if (!providers_.contains(id) && !appendage_vector(id & 0xFFFFu))
      return host_appendage_bad_request;
  }
  std::string point = "appendage.load." + id_text(id).substr(2);
  for (char& c : point) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const int32_t status = host_.faults().take(point); status != 0) {
    host_.log().write("ERROR: Appendage " + id_text(id) + " (" + file +
                      ") could not be loaded: injected failure.");
    return status;
  }
  std::lock_guard one_at_a_time(load_mutex_);
  if (registered(id)) return 0;
  AppendageProvider provider = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (const auto it = providers_.find(id); it != providers_.end()) provider = it->second;
  }
  if (provider == nullptr) return load_module(id, file);
  if (const int32_t status = provider(host_, id); status != 0) return status;
  std::lock_guard lock(mutex_);
  // A provider serves the vector itself; the id is registered for it.
  registered_.try_emplace(id, Registration{id & 0xFFFFu, nullptr, nullptr, nullptr, ""});
  return 0;
}

// With load_mutex_ held.
int32_t Appendages::load_module(uint32_t id, const std::string& file) {
  if (loader_ == nullptr) loader_ = std::make_unique<ModuleLoader>(host_, module_dir_);
  auto set_loading = [&](std::string name) {
    std::lock_guard lock(mutex_);
    loading_ = std::move(name);
  };
  set_loading(file);
  const LoadedModule& m = loader_->load(file, module_role::appendage);
  // A module loaded before whose appendage was deregistered registers again.
  if (m.entry_ran() && !registered(id)) loader_->restart(m, module_role::appendage);
  set_loading({});
  if (registered(id)) return 0;
  std::string why = m.problem;
  if (why.empty()) why = "the module did not register the appendage";
  host_.log().write("ERROR: Appendage " + id_text(id) + " (" + file +
                    ") could not be loaded: " + why + ".");
  return m.image == nullptr && m.handle == nullptr ? host_status_module_not_found
                                                   : host_appendage_not_started;
}

namespace {

Appendages& appendages() { return Host::running()->part<Appendages>(); }

// 71: (id, block, the module's data pointer, its entry's fourth argument) ->
// 0 and the id's vector served from the block.
int32_t host_kernel_appendage_register(int32_t id, const void* block, void* module_data,
                                       void* argument) {
  return appendages().register_block(static_cast<uint32_t>(id), block, module_data, argument);
}

// 79: (id) -> 0 and the trap again in every slot of the id's vector.
int32_t host_kernel_appendage_deregister(int32_t id) {
  return appendages().deregister(static_cast<uint32_t>(id));
}

// 84: (id, 8-character blank-padded name, flags) -> 0 when the id is
// registered (at once when it was already).
int32_t host_kernel_appendage_load(int32_t id, const char* name, int32_t flags) {
  return appendages().load(static_cast<uint32_t>(id), name, flags);
}

// The stand-in of the module qelxomi (id 0x201FB, "QELXOMI "): the method
// component loads it before it reaches the kernel and needs nothing from it
// but the load's 0, so it serves no vector.
int32_t provide_qelxomi(Host&, uint32_t) { return 0; }

}  // namespace

void install_host_appendages(Host& host) {
  host.part<Appendages>().provide(qelxomi_id, &provide_qelxomi);
  constexpr const char* unit = "host/modules/appendages";
  QEL_SERVE(host, unit, host_kernel_appendage_register, host_kernel_appendage_deregister,
            host_kernel_appendage_load);
}

}  // namespace qel::platform
