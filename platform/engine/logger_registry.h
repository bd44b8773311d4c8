// The logger registry of the component engine (host_sys word 31): module code
// asks it for a logger by UTF-16 name (operation 18) and gets the same
// recording HostLogger for the same name, made on first request and owned by
// the registry. Names are compared exactly, unit for unit and in length.
// Tests can make a name answer null and reach the logger behind a name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "abi/zyt_engine.h"
#include "platform/host/call_recorder.h"
#include "platform/host/log/logger.h"

namespace qel::platform {

class LoggerRegistry {
 public:
  // Names longer than this answer null (the length word is not trusted).
  static constexpr int64_t max_name_chars = 4096;

  LoggerRegistry();
  LoggerRegistry(const LoggerRegistry&) = delete;
  LoggerRegistry& operator=(const LoggerRegistry&) = delete;

  zyt_logger_registry* object() { return &object_.abi; }

  // What operation 18 does: the logger of the name, or null for a null name,
  // a length below 1 or above the limit, or a refused name.
  zyt_logger* find(const char16_t* name, int64_t length);

  // Knob: the name answers null (true) or its logger again (false).
  void refuse(std::u16string_view name, bool refused = true);
  // The logger behind a name; null when it was never handed out.
  HostLogger* logger(std::u16string_view name) const;
  uint64_t lookups() const;       // every call of operation 18
  // The names asked for in order, recorded once switched on.
  void record_calls(bool on) { names_.record(on); }
  std::vector<std::u16string> lookup_names() const { return names_.calls(); }
  std::size_t loggers() const;    // loggers made

 private:
  struct Object {
    zyt_logger_registry abi;
    LoggerRegistry* owner;
  };

  mutable std::mutex mutex_;
  std::map<std::u16string, std::unique_ptr<HostLogger>, std::less<>> loggers_;
  std::set<std::u16string, std::less<>> refused_;
  uint64_t lookups_ = 0;
  CallRecorder<std::u16string> names_;
  Object object_{};
};

}  // namespace qel::platform
