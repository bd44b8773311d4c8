// Host options, the message records of the debug context and upper-casing.
#include "platform/host/text/options.h"

#include <type_traits>

#include "platform/host/text/ascii_case.h"
#include "platform/host/host.h"
#include "abi/host_services.h"

namespace qel::platform {
namespace {

// Looked up anew on each call, so a service acts on the host running at that moment; one must be
// running.
HostOptions& options() { return Host::running()->part<HostOptions>(); }

int32_t host_util_option_get(const char* name) { return options().test_service(name); }
int32_t host_util_option_set(const char* name, int32_t on) {
  return options().switch_service(name, on);
}
const char* host_util_option_value(const char* name, int32_t* length) {
  return options().value_service(name, length);
}
void* host_util_op116(void*) { return options().msg_state(); }
void* host_util_op119(void*) { return options().msg_route(); }
void* host_util_op117(void*) { return options().msg_sink(); }
void host_util_op132(void* task) { options().prepare_task(task); }

// The length is taken as given, not measured: a NUL does not end the loop, and zero or a negative
// length changes nothing.
void host_kernel_upcase(char* text, int32_t length) {
  if (text == nullptr) return;
  for (int32_t i = 0; i < length; ++i) text[i] = ascii_upper(text[i]);
}

}  // namespace

// Going through the setters fixes the kind of both names, so a later set_switch of "DEBUG" or
// set_text of "GENERIC" is refused.
HostOptions::HostOptions(Host&) {
  set_switch("GENERIC", false);
  set_text("DEBUG", "");
}

// The map is keyed by this upper-cased copy, so "debug" and "Debug" reach the same entry.
std::string HostOptions::key(std::string_view name) {
  std::string k;
  for (char c : name) k += ascii_upper(c);
  return k;
}

bool HostOptions::set_switch(std::string_view name, bool on) {
  if (name.empty()) return false;
  std::lock_guard lock(mutex_);
  // try_emplace leaves an existing entry alone; only a newly added one may be given its kind here.
  auto [it, added] = options_.try_emplace(key(name));
  if (added) it->second.is_switch = true;
  if (!it->second.is_switch) return false;
  it->second.on = on;
  return true;
}

bool HostOptions::set_text(std::string_view name, std::string_view text) {
  if (name.empty()) return false;
  std::lock_guard lock(mutex_);
  // A new entry starts with is_switch false, which already makes it a text.
  auto [it, added] = options_.try_emplace(key(name));
  if (it->second.is_switch) return false;
  // The new text is appended rather than written over the old one, because value_service may have
  // handed out a pointer to the old characters. Appending to a deque does not move its elements,
  // so those pointers hold.
  it->second.text = &texts_.emplace_back(text);
  return true;
}

std::optional<bool> HostOptions::switch_state(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = options_.find(key(name));
  if (it == options_.end() || !it->second.is_switch) return std::nullopt;
  return it->second.on;
}

std::optional<std::string> HostOptions::text(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = options_.find(key(name));
  if (it == options_.end() || it->second.is_switch) return std::nullopt;
  // The string is copied while the lock is still held, so a later set_text does not affect the
  // result.
  return *it->second.text;
}

std::vector<OptionSwitch> HostOptions::switch_calls() const {
  std::lock_guard lock(mutex_);
  return switch_calls_;
}

std::vector<bool> HostOptions::switches_of(std::string_view name) const {
  const std::string k = key(name);
  std::lock_guard lock(mutex_);
  std::vector<bool> settings;
  // Refused calls are left out, as are changes made through set_switch, which records nothing.
  // After the service calls GENERIC on, an unknown name on, GENERIC off, the result for "generic"
  // is true, false.
  for (const OptionSwitch& call : switch_calls_)
    if (call.name == k && call.status == 0) settings.push_back(call.on);
  return settings;
}

int32_t HostOptions::test_service(const char* name) const {
  if (name == nullptr) return host_option_unknown;
  // No lock is taken here: switch_state locks the mutex itself, and a std::mutex must not be
  // locked twice by one thread.
  const std::optional<bool> on = switch_state(name);
  if (!on) return host_option_unknown;
  return *on ? 1 : 0;
}

int32_t HostOptions::switch_service(const char* name, int32_t on) {
  // A null name becomes the empty key. Both setters refuse empty names, so it matches no option
  // and the call is recorded as unknown.
  const std::string k = name != nullptr ? key(name) : std::string();
  std::lock_guard lock(mutex_);
  // find rather than try_emplace: the service can change a known switch but not define one.
  auto it = options_.find(k);
  const int32_t status =
      it != options_.end() && it->second.is_switch ? 0 : host_option_unknown;
  if (status == 0) it->second.on = on != 0;
  // Recorded under the same lock as the change, so the order of the records is the order in which
  // the settings took effect.
  switch_calls_.push_back({k, on != 0, status});
  return status;
}

const char* HostOptions::value_service(const char* name, int32_t* length) const {
  // Cleared first, so both null returns below leave a length of 0.
  if (length != nullptr) *length = 0;
  if (name == nullptr) return nullptr;
  std::lock_guard lock(mutex_);
  auto it = options_.find(key(name));
  if (it == options_.end() || it->second.is_switch) return nullptr;
  if (length != nullptr) *length = static_cast<int32_t>(it->second.text->size());
  // The caller uses this pointer after the lock is released, which works because strings in texts_
  // are neither changed nor removed while the object lives.
  return it->second.text->c_str();
}

std::vector<void*> HostOptions::prepared_tasks() const {
  std::lock_guard lock(mutex_);
  return prepared_;
}

void HostOptions::prepare_task(void* task) {
  std::lock_guard lock(mutex_);
  // The pointer is stored without being followed; a task prepared twice appears twice.
  prepared_.push_back(task);
}

void install_host_options(Host& host) {
  host.part<HostOptions>();
  constexpr const char* unit = "host/text/options";
  QEL_SERVE(host, unit, host_util_option_get, host_util_option_value, host_util_option_set,
            host_util_op116, host_util_op117, host_util_op119, host_util_op132, host_kernel_upcase);
}

}  // namespace qel::platform
