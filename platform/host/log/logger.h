// A recording host logger (`zyt_logger`): event texts (operation 3), trace
// texts from UTF-16 formats (operation 11), the level test (operation 5) and
// emit (operation 13), each call recorded for tests. Texts the logger returns
// stay valid as long as the logger lives; set to produce none, operations 3
// and 11 answer null.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "abi/host_records.h"
#include "platform/host/call_recorder.h"

namespace qel::platform {

// An event as operation 3 received it. The timing events carry the ARM
// handle and four further words; other events carry nothing the logger reads.
struct LoggerEvent {
  int64_t code = 0;
  void* handle = nullptr;
  uint64_t words[4] = {};
};

// A call of operation 11.
struct LoggerFormatCall {
  int64_t reserved = 0;  // the second argument
  const char16_t* format = nullptr;
  int64_t length = 0;
};

// A line that operation 13 wrote.
struct LoggerLine {
  int32_t level = 0;
  std::string line;
  std::string source;
  int32_t number = 0;
  std::string message;  // UTF-8; empty when none was given
  std::string event;    // UTF-8; empty when none was given
};

class HostLogger {
 public:
  explicit HostLogger(void* arm_handle = nullptr);
  HostLogger(const HostLogger&) = delete;
  HostLogger& operator=(const HostLogger&) = delete;

  zyt_logger* object() { return &object_.abi; }
  static HostLogger* from_object(zyt_logger* logger);

  // The record's explicit and effective levels (0 = not set).
  void set_levels(int32_t explicit_level, int32_t effective_level);
  // Operation 5 answers true for levels at or above this one; 0 never.
  void set_enabled_from(int32_t level);
  // Whether operations 3 and 11 make texts (true) or answer null.
  void produce_texts(bool produce);

  // What the operations received, up to the recorders' bound; recording is
  // what this logger is for, so it is on from the start.
  std::vector<LoggerEvent> events() const { return events_.calls(); }
  std::vector<LoggerFormatCall> format_calls() const { return format_calls_.calls(); }
  std::vector<LoggerLine> lines() const { return lines_.calls(); }
  uint64_t dropped_calls() const {
    return events_.dropped() + format_calls_.dropped() + lines_.dropped();
  }
  int level_tests() const;

 private:
  static const char16_t* op_event(zyt_logger* self, int64_t code, va_list args);
  static uint8_t op_enabled(zyt_logger* self, int32_t level);
  static const char16_t* op_format(zyt_logger* self, int64_t reserved, const char16_t* format,
                                   int64_t length, va_list args);
  static void op_emit(zyt_logger* self, int32_t level, uint64_t, uint64_t, uint64_t,
                      const char* line, const char* source, int32_t number,
                      const char16_t* message, const char16_t* event);

  const char16_t* keep(std::u16string text);

  mutable std::mutex mutex_;
  bool produce_ = true;
  int32_t enabled_from_ = 0;
  int level_tests_ = 0;
  std::deque<std::u16string> texts_;
  CallRecorder<LoggerEvent> events_;
  CallRecorder<LoggerFormatCall> format_calls_;
  CallRecorder<LoggerLine> lines_;
  zyt_logger_ops ops_{};
  struct Object {
    zyt_logger abi;
    HostLogger* owner;
  } object_{};
};

}  // namespace qel::platform
