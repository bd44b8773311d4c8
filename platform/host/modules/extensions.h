// Host extension modules, loaded by UTF-16 name through word 9 of the
// system-services object. The registry maps names (compared without regard to
// case) to makers; every load makes a new extension object, which module code
// releases with its operation 2. The objects alive are counted so that tests
// can check that none is left behind. Loading obeys the host's fault plan.
//
// An extension is a class derived from HostExtension whose object() is the
// record module code sees; its operation 2 calls release_self().
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "abi/host_extension.h"
#include "abi/host_object.h"

namespace qel::platform {

class Host;
class HostExtensions;

class HostExtension {
 public:
  virtual ~HostExtension() = default;
  // The record module code sees; its word 2 is the release operation.
  virtual host_extension* object() = 0;

 protected:
  // Gives the object back to the registry that made it, which destroys it.
  void release_self();

 private:
  friend class HostExtensions;
  HostExtensions* registry_ = nullptr;
};

class HostExtensions {
 public:
  // Names longer than this are never known.
  static constexpr std::size_t max_name_chars = 256;

  // Makes the extension object of one load; null when it cannot.
  using Maker = std::unique_ptr<HostExtension> (*)(Host& host);

  explicit HostExtensions(Host& host);
  ~HostExtensions();
  HostExtensions(const HostExtensions&) = delete;
  HostExtensions& operator=(const HostExtensions&) = delete;

  // Registers an extension name (ASCII); a later registration of the same
  // name replaces the earlier one.
  void add(std::u16string_view name, Maker maker);
  bool knows(std::u16string_view name) const;

  // What word 9 does: a new extension object, or null (with a host log line)
  // for an unknown name, a failed maker or when the fault plan says so.
  host_extension* load(const char16_t* name, int64_t length);
  // Destroys an object made by load(); objects not made here are ignored.
  void release(host_extension* object);
  uint64_t live() const;

 private:
  struct Kind {
    std::u16string folded;  // the name with ASCII letters upper-cased
    Maker maker;
  };
  Host& host_;
  mutable std::mutex mutex_;
  std::vector<Kind> kinds_;
  std::unordered_map<host_extension*, std::unique_ptr<HostExtension>> live_;
};

// Attaches the registry to the host, and puts the load service into word 9 of
// its system-services object. The extensions themselves ("vxexml",
// "zytvxen") are registered by the floors that make them.
void install_host_extensions(Host& host);

}  // namespace qel::platform
