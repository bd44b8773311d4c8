// The host's message catalog and the message services of the modules:
// catalog look-up (0/95), the pending message of the calling thread with its
// kind (30/108 kind, 30/134 format, 30/114 emit, 30/118 message buffer),
// formatting a catalog text into a caller's buffer (30/143) or counted text
// (30/74), printing a catalog message (30/70) and log lines built in parts
// (30/75, ended by the next 30/89 line of the thread; an empty one ends it
// as it stands, and so does a skip of lines, 30/314).
//
// The catalog file holds one message per line: "table number text". The
// table is a decimal number; the number is a decimal number or a one-character
// sub-code in single quotes ('4' is the number 52) or, for the status
// messages of table 0, a status code in hexadecimal ("0x823fc003"). The text, the rest of the
// line after the blanks that follow the number (trailing blanks dropped), is
// in the host format language and takes the insertion values its callers pass.
// Fields are separated by blanks or tabs. Blank lines and
// lines whose first non-blank character is '#' are comments. A line that is
// not of this form, or that repeats a message already read, is reported in the
// host log and skipped.
//
// The file read is the one named by the environment variable
// QEL_MESSAGE_CATALOG, else the catalog built in (platform/host/text/messages.cat).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "abi/host_statuses.h"

namespace qel::platform {

class Host;

// Statuses of the message services (abi/host_statuses.def).
using ::host_status_msg_bad_request;
using ::host_status_msg_not_found;

// The host message buffer of a thread has at least this capacity; it grows
// to hold a longer message.
inline constexpr int32_t host_msg_buffer_min_capacity = 1024;

// The most lines one log skip (30/314) writes; a larger count is refused.
inline constexpr int32_t host_log_skip_max = 1000;

// The table of the status messages: numbered by status code, each the text
// of the code with the insertion values it is raised with.
inline constexpr int32_t host_msg_table_status = 0;

// Message kinds of host_util_msg_level: an error line, a note line, or the
// class the text itself gives.
inline constexpr int32_t host_msg_kind_error = -1;
inline constexpr int32_t host_msg_kind_note = -2;

struct CatalogMessage {
  int32_t table = 0;
  int32_t number = 0;
  std::string text;
};

struct CatalogProblem {
  int line = 0;  // 1-based
  std::string reason;
};

// The messages of a catalog text in file order, without the malformed lines;
// each of those is described in `problems` (when given).
std::vector<CatalogMessage> parse_message_catalog(std::string_view text,
                                                  std::vector<CatalogProblem>* problems);

// The path of the catalog file a host reads.
std::string message_catalog_path();

// The catalog of one host, read from message_catalog_path() on first use.
// Look-ups may come from any thread.
class MessageCatalog {
 public:
  explicit MessageCatalog(Host& host);

  // The text of a message, or null. The text stays valid until the catalog is
  // loaded again.
  const std::string* find(int32_t table, int32_t number);
  std::size_t size();

  // Replaces the messages by those of a catalog text or file; malformed lines
  // are reported in the host log under the name `origin`. Returns the number
  // of messages taken; a file that cannot be read leaves the catalog empty and
  // is reported.
  std::size_t load_text(std::string_view text, std::string_view origin);
  std::size_t load_file(const std::string& path);

 private:
  std::size_t load_file_locked(const std::string& path);
  std::size_t take_locked(std::string_view text, std::string_view origin);

  Host& host_;
  std::mutex mutex_;
  bool loaded_ = false;
  std::unordered_map<uint64_t, std::string> texts_;
};

// A catalog message of the running host formatted with its insertion
// values, without the prefix of its class; empty when no host runs or the
// catalog lacks the message.
std::string catalog_message(int32_t table, int32_t number, ...);

// Provides the message services and makes the host's catalog (read on first
// use) and the per-thread message state.
void install_message_services(Host& host);

// The calling thread's unfinished log line (begun with host_util_log_text), taken
// away: the log-message service ends it with its own text.
std::string take_log_text(Host& host);

}  // namespace qel::platform
