// Host options and the host side of a session's debug context.
//
// Options are known by name, case-blind: switches (on or off) and texts.
// Known from the start: "GENERIC", a switch, off; "DEBUG", a text, empty. Tests
// and the command line add or set others through the C++ API.
//   30/39 test (name) -> 1 on, 0 off, host_option_unknown (no switch of
//         that name).
//   30/42 switch (name, on) -> 0, or host_option_unknown; every call is
//         recorded.
//   30/41 value (name, out length or null) -> the NUL-terminated text, or null
//         (length 0) when no text option has that name. The text stays valid as
//         long as the host.
//
// The debug context (abi/host_files.h host_debug_ctx) is made by the module
// runtime and filled with what these services answer:
//   30/116, 30/119, 30/117 (null) -> the host's message-state, message-route
//         and message-sink records, three distinct records of this host;
//   30/132 (task) prepares the task's message state (the calls are recorded);
//   0/331  (text, length) upper-cases the text in place (ASCII letters).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_statuses.h"

namespace qel::platform {

class Host;

using ::host_option_unknown;  // abi/host_statuses.def

// One call of the switch service.
struct OptionSwitch {
  std::string name;  // upper case
  bool on = false;
  int32_t status = 0;
};

// The records the message services of a session hand out; opaque to modules.
struct HostMsgRecord {
  uint32_t tag;  // tells the three apart in a dump
  uint32_t reserved;
};

class HostOptions {
 public:
  explicit HostOptions(Host& host);
  HostOptions(const HostOptions&) = delete;
  HostOptions& operator=(const HostOptions&) = delete;

  // Defines the option when it is not known yet; an option keeps its kind.
  // False when the name is empty or the option is of the other kind.
  bool set_switch(std::string_view name, bool on);
  bool set_text(std::string_view name, std::string_view text);
  std::optional<bool> switch_state(std::string_view name) const;
  std::optional<std::string> text(std::string_view name) const;

  // The calls of the switch service, oldest first.
  std::vector<OptionSwitch> switch_calls() const;
  // The settings the switch service made of one option, oldest first.
  std::vector<bool> switches_of(std::string_view name) const;

  // The service bodies.
  int32_t test_service(const char* name) const;
  int32_t switch_service(const char* name, int32_t on);
  const char* value_service(const char* name, int32_t* length) const;

  // The session's message records (30/116, 30/119, 30/117).
  HostMsgRecord* msg_state() { return &msg_state_; }
  HostMsgRecord* msg_route() { return &msg_route_; }
  HostMsgRecord* msg_sink() { return &msg_sink_; }
  // The tasks whose message state 30/132 prepared, oldest first.
  std::vector<void*> prepared_tasks() const;
  void prepare_task(void* task);

 private:
  struct Option {
    bool is_switch = false;
    bool on = false;
    const std::string* text = nullptr;  // into texts_
  };
  static std::string key(std::string_view name);

  mutable std::mutex mutex_;
  std::map<std::string, Option> options_;
  std::deque<std::string> texts_;  // every text ever set, so handed-out texts stay valid
  std::vector<OptionSwitch> switch_calls_;
  std::vector<void*> prepared_;
  HostMsgRecord msg_state_{0x4d535441u, 0};  // "MSTA"
  HostMsgRecord msg_route_{0x4d52544eu, 0};  // "MRTN"
  HostMsgRecord msg_sink_{0x4d534e4bu, 0};   // "MSNK"
};

// Provides the option services, the message-record services of the debug
// context and the upper-casing service.
void install_host_options(Host& host);

}  // namespace qel::platform
