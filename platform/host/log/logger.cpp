// Recording host logger.
#include "platform/host/log/logger.h"

#include <cstdio>

#include "platform/host/host_status.h"

namespace qel::platform {
namespace {

// Serves a logger record's four operations through static functions that get back to the owning
// HostLogger from the record pointer. Event and format calls build a UTF-16 text and hand it to
// keep, which stores it and returns a pointer, or null while texts are switched off. Calls go to
// the recorders outside mutex_, which covers the threshold, the text switch, the test count and
// the stored texts.
constexpr int64_t kArmStart = static_cast<int32_t>(0x807fc109u);
// The cast through int32_t makes the value negative, so it widens to 0xffffffff807fc10a and
// matches a code that arrives sign-extended.
constexpr int64_t kArmStop = static_cast<int32_t>(0x807fc10au);

}  // namespace

HostLogger::HostLogger(void* arm_handle) {
  ops_.event = &op_event;
  ops_.enabled = &op_enabled;
  ops_.format = &op_format;
  ops_.emit = &op_emit;
  events_.record(true);
  format_calls_.record(true);
  lines_.record(true);
  object_.abi.arm_handle = arm_handle;
  object_.abi.ops = &ops_;
  object_.owner = this;
}

HostLogger* HostLogger::from_object(zyt_logger* logger) {
  // Valid because abi is the first member of Object, so both share one address; a pointer to a
  // copied record would not lead to an owner.
  return reinterpret_cast<Object*>(logger)->owner;
}

void HostLogger::set_levels(int32_t explicit_level, int32_t effective_level) {
  object_.abi.explicit_level = explicit_level;
  object_.abi.effective_level = effective_level;
}

void HostLogger::set_enabled_from(int32_t level) {
  std::lock_guard lock(mutex_);
  enabled_from_ = level;
}

void HostLogger::produce_texts(bool produce) {
  std::lock_guard lock(mutex_);
  produce_ = produce;
}

int HostLogger::level_tests() const {
  std::lock_guard lock(mutex_);
  return level_tests_;
}

const char16_t* HostLogger::keep(std::u16string text) {
  // Called with the mutex held.
  if (!produce_) return nullptr;
  // A deque does not move its elements when it grows at the end, so earlier pointers hold even for
  // short strings stored inside the string object.
  return texts_.emplace_back(std::move(text)).c_str();
}

const char16_t* HostLogger::op_event(zyt_logger* self, int64_t code, va_list args) {
  HostLogger* logger = from_object(self);
  LoggerEvent event{.code = code};
  char text[96];
  if (code == kArmStart || code == kArmStop) {
    event.handle = va_arg(args, void*);
    // The arguments must be read in this order: the handle, then four 64-bit words.
    for (uint64_t& word : event.words) word = va_arg(args, uint64_t);
    std::snprintf(text, sizeof text, "ARM %s handle=%p", code == kArmStart ? "start" : "stop",
                  event.handle);
  } else {
    std::snprintf(text, sizeof text, "event 0x%08X", static_cast<uint32_t>(code));
  }
  logger->events_.add(event);
  std::lock_guard lock(logger->mutex_);
  return logger->keep(utf8_to_utf16(text));
}

uint8_t HostLogger::op_enabled(zyt_logger* self, int32_t level) {
  HostLogger* logger = from_object(self);
  std::lock_guard lock(logger->mutex_);
  ++logger->level_tests_;
  // With a threshold of 3, level 3 gives 1 and level 2 gives 0.
  return logger->enabled_from_ != 0 && level >= logger->enabled_from_ ? 1 : 0;
}

const char16_t* HostLogger::op_format(zyt_logger* self, int64_t reserved, const char16_t* format,
                                      int64_t length, va_list args) {
  HostLogger* logger = from_object(self);
  // Formatting consumes args and runs before the lock, even when keep will drop the text.
  std::u16string text = wide_vformat(format, length, args);
  logger->format_calls_.add({reserved, format, length});
  std::lock_guard lock(logger->mutex_);
  return logger->keep(std::move(text));
}

void HostLogger::op_emit(zyt_logger* self, int32_t level, uint64_t, uint64_t, uint64_t,
                         const char* line, const char* source, int32_t number,
                         const char16_t* message, const char16_t* event) {
  HostLogger* logger = from_object(self);
  LoggerLine record{.level = level,
                    .line = line != nullptr ? line : "",
                    .source = source != nullptr ? source : "",
                    .number = number,
                    .message = message != nullptr ? utf16_to_utf8(message) : "",
                    .event = event != nullptr ? utf16_to_utf8(event) : ""};
  logger->lines_.add(std::move(record));
}

}  // namespace qel::platform
