// Logger registry: loggers by exact UTF-16 name, made on first request.
#include "platform/engine/logger_registry.h"

#include "platform/engine/engine_status.h"
#include "platform/host/guard.h"

namespace qel::platform {

LoggerRegistry::LoggerRegistry() {
  // Each reserved word gets the address of unsupported_op first; the find slot is set after that.
  for (void*& word : object_.abi.reserved) word = reinterpret_cast<void*>(&unsupported_op);
  // A logger that cannot be made (no memory) answers null.
  object_.abi.find = &guarded_op<&Object::owner, &LoggerRegistry::find, nullptr>;
  // Object::owner is how guarded_op gets from the C-style object back to this registry.
  object_.owner = this;
}

zyt_logger* LoggerRegistry::find(const char16_t* name, int64_t length) {
  std::lock_guard lock(mutex_);
  ++lookups_;
  // A rejected call has already been counted in lookups_, but its name is not recorded. The length
  // is checked before a view is built on it.
  if (name == nullptr || length < 1 || length > max_name_chars) return nullptr;
  const std::u16string_view key(name, static_cast<std::size_t>(length));
  names_.add(std::u16string(key));
  if (refused_.find(key) != refused_.end()) return nullptr;
  auto it = loggers_.find(key);
  if (it == loggers_.end())
    it = loggers_.emplace(std::u16string(key), std::make_unique<HostLogger>()).first;
  // The pointer stays good after the lock is released: the map holds the logger through a
  // unique_ptr, and no method here erases one.
  return it->second->object();
}

// Refusing leaves an existing logger in loggers_, so lifting the refusal hands out the same one.
void LoggerRegistry::refuse(std::u16string_view name, bool refused) {
  std::lock_guard lock(mutex_);
  if (refused)
    refused_.emplace(name);
  else if (auto it = refused_.find(name); it != refused_.end())
    refused_.erase(it);
}

HostLogger* LoggerRegistry::logger(std::u16string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = loggers_.find(name);
  return it != loggers_.end() ? it->second.get() : nullptr;
}

uint64_t LoggerRegistry::lookups() const {
  std::lock_guard lock(mutex_);
  return lookups_;
}

std::size_t LoggerRegistry::loggers() const {
  std::lock_guard lock(mutex_);
  return loggers_.size();
}

}  // namespace qel::platform
