// Host extension registry and the load service of the system-services object.
#include "platform/host/modules/extensions.h"

#include <cstdio>

#include "platform/host/host.h"

namespace qel::platform {
namespace {

char16_t fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

std::u16string folded(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) c = fold(c);
  return out;
}

// The name as a log text: printable ASCII as is, everything else as \uXXXX.
std::string printable(std::u16string_view name) {
  std::string out;
  for (char16_t c : name) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(c));
      out += esc;
    }
  }
  return out;
}

// Word 9: (host_sys, UTF-16 name, length in characters, status object or null).
host_extension* extension_load_op(host_sys_obj* sys, const char16_t* name, int64_t length,
                                  void* status) {
  if (sys == nullptr) return nullptr;
  return Host::from_sys(sys)->part<HostExtensions>().load(name, length);
}

}  // namespace

void HostExtension::release_self() {
  if (registry_ != nullptr) registry_->release(object());
}

HostExtensions::HostExtensions(Host& host) : host_(host) {}

HostExtensions::~HostExtensions() {
  // Objects that module code never released go with the host.
  std::unordered_map<host_extension*, std::unique_ptr<HostExtension>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(live_);
  }
}

void HostExtensions::add(std::u16string_view name, Maker maker) {
  std::u16string key = folded(name);
  std::lock_guard lock(mutex_);
  for (Kind& kind : kinds_) {
    if (kind.folded == key) {
      kind.maker = maker;
      return;
    }
  }
  kinds_.push_back(Kind{std::move(key), maker});
}

bool HostExtensions::knows(std::u16string_view name) const {
  const std::u16string key = folded(name);
  std::lock_guard lock(mutex_);
  for (const Kind& kind : kinds_)
    if (kind.folded == key) return true;
  return false;
}

host_extension* HostExtensions::load(const char16_t* name, int64_t length) {
  if (name == nullptr) {
    host_.log().write("host extension load without a name");
    return nullptr;
  }
  // A negative length: the name ends at its NUL (looked for up to one
  // character past the longest name, so a name without one ends there).
  std::size_t n = 0;
  if (length < 0) {
    while (n <= max_name_chars && name[n] != 0) ++n;
  } else {
    n = static_cast<uint64_t>(length) > max_name_chars ? max_name_chars + 1
                                                        : static_cast<std::size_t>(length);
  }
  const std::u16string_view wide(name, n);
  const std::u16string key = folded(wide);

  Maker maker = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (n <= max_name_chars) {
      for (const Kind& kind : kinds_)
        if (kind.folded == key) maker = kind.maker;
    }
  }
  if (maker == nullptr) {
    host_.log().write("host extension \"" + printable(wide) + "\" is not known");
    return nullptr;
  }
  if (host_.faults().next_fails()) {
    host_.log().write("host extension \"" + printable(wide) + "\" could not be loaded");
    return nullptr;
  }
  std::unique_ptr<HostExtension> made = maker(host_);
  if (made == nullptr) {
    host_.log().write("host extension \"" + printable(wide) + "\" could not be loaded");
    return nullptr;
  }
  made->registry_ = this;
  host_extension* object = made->object();
  std::lock_guard lock(mutex_);
  live_.emplace(object, std::move(made));
  return object;
}

void HostExtensions::release(host_extension* object) {
  std::unique_ptr<HostExtension> doomed;
  std::lock_guard lock(mutex_);
  auto it = live_.find(object);
  if (it == live_.end()) return;
  doomed = std::move(it->second);
  live_.erase(it);
}

uint64_t HostExtensions::live() const {
  std::lock_guard lock(mutex_);
  return live_.size();
}

void install_host_extensions(Host& host) {
  host.part<HostExtensions>();
  host.set_sys_word(host_sys_module_load_wide, reinterpret_cast<void*>(&extension_load_op));
}

}  // namespace qel::platform
