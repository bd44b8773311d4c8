// Appendages: host vectors that a module or a platform part provides, named
// by an id whose low 16 bits are the vector number (0xE017E is vector 382).
// Vector 0 serves their registration (slot 71: serve the vector from the
// block the module hands in, slot s from word 3 + s), deregistration (slot 79)
// and loading by name (slot 84).
//
// A load first asks the fault plan (point "appendage.load.<id in lower-case
// hexadecimal>", e.g. "appendage.load.e017d"), answers 0 at once when the id
// is registered, then calls the provider a platform part registered for the
// id, and only without one loads the module of that name (lower-cased) from
// the module directory: mcn_main, then the descriptor's entry with the
// registration argument, as the module loader starts an appendage module. The
// load succeeds when the id is registered afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "abi/host_statuses.h"

namespace qel::platform {

class Host;
class ModuleLoader;

// The module qelxomi, which the method component loads (name "QELXOMI ",
// flags 2): a platform stand-in answers its load (fault point
// "appendage.load.201fb" still fails it); it serves no vector.
inline constexpr uint32_t qelxomi_id = 0x201FB;

// Vectors 0 to this one are the host's own; only those above are appendages,
// but for vector 392, which is the host's own too.
inline constexpr unsigned host_last_own_vector = 233;
inline constexpr unsigned host_own_vector_392 = 392;

// What a platform part registers for an id: serves the id's vector on the
// host (with Host::serve) and answers 0, or a failure status.
using AppendageProvider = int32_t (*)(Host& host, uint32_t id);

class Appendages {
 public:
  explicit Appendages(Host& host);
  ~Appendages();
  Appendages(const Appendages&) = delete;
  Appendages& operator=(const Appendages&) = delete;

  // Consulted before any module file by later loads of `id`; null removes it.
  void provide(uint32_t id, AppendageProvider provider);
  // Where modules are loaded from: $QEL_MODULE_DIR, else the build's module
  // directory. It can change only until the first module is loaded (false
  // afterwards).
  bool set_module_dir(std::filesystem::path dir);

  // What the services do.
  int32_t register_block(uint32_t id, const void* block, void* module_data, void* argument);
  int32_t deregister(uint32_t id);
  int32_t load(uint32_t id, const char* name, int32_t flags);

  bool registered(uint32_t id) const;
  // The module that registered the id ("" for a provider or a direct
  // registration), and the arguments it registered with.
  struct Registration {
    unsigned vector = 0;
    const void* block = nullptr;
    void* module_data = nullptr;
    void* argument = nullptr;
    std::string module;
  };
  bool registration(uint32_t id, Registration* out) const;
  // Every registration, by id.
  std::map<uint32_t, Registration> registrations() const;

 private:
  static bool appendage_vector(unsigned vector);
  int32_t load_module(uint32_t id, const std::string& file);

  Host& host_;
  mutable std::mutex mutex_;         // the maps below
  std::recursive_mutex load_mutex_;  // one load at a time; a module may load another
  std::map<uint32_t, Registration> registered_;
  std::map<uint32_t, AppendageProvider> providers_;
  std::set<std::string> units_;  // what Host::served_by points at
  std::filesystem::path module_dir_;
  std::unique_ptr<ModuleLoader> loader_;
  std::string loading_;  // the module whose entry runs now
};

// Attaches the appendages to the host and serves slots 71, 79 and 84 of
// vector 0.
void install_host_appendages(Host& host);

}  // namespace qel::platform
