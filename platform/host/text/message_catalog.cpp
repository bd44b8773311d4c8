// The message catalog and the message services. Each thread has its own
// pending message, message kind, message buffer and unfinished log line, so
// messages of two threads never share a line; the state of a thread belongs
// to the running host and starts afresh when another host runs.
#include "platform/host/text/message_catalog.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <type_traits>
#include <unordered_set>
#include <utility>

#include "platform/host/host.h"
#include "platform/host/text/format.h"
#include "abi/counted_str.h"
#include "abi/host_msg_buffer.h"
#include "abi/host_services.h"

#ifndef QEL_MESSAGE_CATALOG
#error "QEL_MESSAGE_CATALOG must name the catalog file built in"
#endif

namespace qel::platform {
namespace {

uint64_t catalog_key(int32_t table, int32_t number) {
  return (uint64_t{static_cast<uint32_t>(table)} << 32) | static_cast<uint32_t>(number);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A decimal number from position i of the line: its value, or false when the
// digits are missing or the value passes INT32_MAX.
bool read_decimal(std::string_view line, std::size_t& i, int32_t& value, bool& too_large) {
  const std::size_t start = i;
  int64_t v = 0;
  too_large = false;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    v = v * 10 + (line[i] - '0');
    if (v > std::numeric_limits<int32_t>::max()) too_large = true;
    if (too_large) v = std::numeric_limits<int32_t>::max();
    ++i;
  }
  if (i == start || too_large) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// A hexadecimal number "0x..." of one to eight digits from position i of the
// line (a status code: the bits as they are, negative ones included).
bool read_hex(std::string_view line, std::size_t& i, int32_t& value) {
  std::size_t j = i + 2;
  uint32_t v = 0;
  int digits = 0;
  for (; j < line.size(); ++j, ++digits) {
    const char c = line[j];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      break;
    if (digits == 8) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  if (digits == 0) return false;
  i = j;
  value = static_cast<int32_t>(v);
  return true;
}

bool is_hex_start(std::string_view line, std::size_t i) {
  return i + 1 < line.size() && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X');
}

// What a thread keeps between the service calls of one message.
struct ThreadMessages {
  uint64_t host_serial = 0;
  int32_t kind = 0;
  bool pending = false;
  int message_class = 0;  // of the pending text itself ("%1z" ...)
  std::vector<char> storage;
  host_msg_buffer buffer{};
  std::string log_text;  // the start of a line not yet ended
};

thread_local ThreadMessages t_messages;

std::atomic<uint64_t> g_next_serial{1};

// Per host: the number that tells a thread's state of this host from that of
// an earlier one.
struct MessageState {
  explicit MessageState(Host&) : serial(g_next_serial.fetch_add(1)) {}
  const uint64_t serial;
};

void size_buffer(ThreadMessages& t, std::size_t capacity) {
  t.storage.assign(capacity + 1, ' ');
  t.storage.back() = '\0';  // not counted; a guard for readers that look for one
  t.buffer.capacity = static_cast<int32_t>(capacity);
  t.buffer.length = 0;
  t.buffer.text = t.storage.data();
}

ThreadMessages& thread_messages(Host& host) {
  ThreadMessages& t = t_messages;
  const uint64_t serial = host.part<MessageState>().serial;
  if (t.host_serial != serial) {
    t.host_serial = serial;
    t.kind = 0;
    t.pending = false;
    t.message_class = 0;
    t.log_text.clear();
    if (t.storage.empty()) size_buffer(t, host_msg_buffer_min_capacity);
    t.buffer.length = 0;
  }
  return t;
}

// Makes the formatted text the thread's pending message.
void set_pending(ThreadMessages& t, FormattedText formatted) {
  constexpr std::size_t largest = std::numeric_limits<int32_t>::max() - 1;
  std::size_t n = std::min(formatted.text.size(), largest);
  if (n > static_cast<std::size_t>(t.buffer.capacity)) {
    const std::size_t doubled = static_cast<std::size_t>(t.buffer.capacity) * 2;
    size_buffer(t, std::min(std::max(n, doubled), largest));
  }
  std::memcpy(t.buffer.text, formatted.text.data(), n);
  t.buffer.length = static_cast<int32_t>(n);
  t.message_class = formatted.message_class;
  t.pending = true;
}

// The message class of a catalog line: the thread's kind when set, else the
// class the text gives itself.
int line_class(const ThreadMessages& t, int text_class) {
  if (t.kind == host_msg_kind_error) return 1;
  if (t.kind == host_msg_kind_note) return 3;
  return text_class;
}

const std::string* catalog_text(int32_t table, int32_t number) {
  Host* host = Host::running();
  return host != nullptr ? host->part<MessageCatalog>().find(table, number) : nullptr;
}

FormattedText format_text(const char* text, va_list args) { return host_vformat(text, args); }

// ---- the services --------------------------------------------------------

// (table, number or sub-code, out text, out length) -> 0 with the text
// (NUL-terminated; the length does not count the NUL, and the text lives as
// long as the catalog), else host_status_msg_not_found with a null text and
// length 0. Either out may be null.
int32_t host_kernel_msg_lookup(int32_t table, int32_t number, const char** text, int32_t* length) {
  if (text != nullptr) *text = nullptr;
  if (length != nullptr) *length = 0;
  const std::string* found = catalog_text(table, number);
  if (found == nullptr) return host_status_msg_not_found;
  if (text != nullptr) *text = found->c_str();
  if (length != nullptr) *length = static_cast<int32_t>(found->size());
  return 0;
}

// (reserved, kind) -> nothing: the kind of the catalog lines the thread writes
// from now on (-1 error, -2 note, 0 the text's own class).
void host_util_msg_level(void* reserved, int32_t kind) {
  Host* host = Host::running();
  if (host != nullptr) thread_messages(*host).kind = kind;
}

// (text, arguments) -> nothing: the text formatted becomes the thread's
// pending message, replacing one not yet emitted.
void host_util_msg_vformat(const char* text, va_list args) {
  Host* host = Host::running();
  if (host == nullptr) return;
  set_pending(thread_messages(*host), format_text(text, args));
}

// () -> nothing: the pending message as one log line with the class of the
// thread's kind; the message is then gone. Nothing pending: nothing written.
void host_util_log_flush() {
  Host* host = Host::running();
  if (host == nullptr) return;
  ThreadMessages& t = thread_messages(*host);
  if (!t.pending) return;
  if (!host->log().sink_on()) {
    t.pending = false;
    t.buffer.length = 0;
    return;
  }
  FormattedText line;
  line.text.assign(t.buffer.text, static_cast<std::size_t>(t.buffer.length));
  line.message_class = line_class(t, t.message_class);
  t.pending = false;
  t.buffer.length = 0;
  host->log().write_text(host_log_text(line));
}

// (task, out record) -> 0 with the thread's message buffer record, or
// host_status_msg_bad_request for a null out. The task is not read.
int32_t host_util_msg_buffer(void* task, host_msg_buffer** buffer) {
  if (buffer == nullptr) return host_status_msg_bad_request;
  *buffer = nullptr;
  Host* host = Host::running();
  if (host == nullptr) return host_status_msg_bad_request;
  *buffer = &thread_messages(*host).buffer;
  return 0;
}

// (buffer, capacity, text, arguments) -> bytes written: the formatted text,
// cut at the capacity, no NUL added. A null buffer or a capacity below 1
// writes nothing and gives 0.
int32_t host_util_msg_format(char* buffer, int32_t capacity, const char* text, va_list args) {
  if (buffer == nullptr || capacity <= 0) return 0;
  const FormattedText formatted = format_text(text, args);
  const std::size_t n = std::min(formatted.text.size(), static_cast<std::size_t>(capacity));
  std::memcpy(buffer, formatted.text.data(), n);
  return static_cast<int32_t>(n);
}

// (counted text, capacity, table, number, arguments...) -> 0 with the
// catalog message formatted into the counted text's bytes (at most the
// capacity and 65535 bytes) and its length set; the size is not changed. Not
// in the catalog: length 0 and the look-up status. A null counted text, a
// negative capacity or a capacity without bytes: host_status_msg_bad_request.
int32_t host_util_msg_text(counted_str* text, int32_t capacity, int32_t table, int32_t number,
                           ...) {
  if (text == nullptr) return host_status_msg_bad_request;
  text->length = 0;
  if (capacity < 0 || (capacity > 0 && text->text == nullptr)) return host_status_msg_bad_request;
  const std::string* found = catalog_text(table, number);
  if (found == nullptr) return host_status_msg_not_found;
  va_list args;
  va_start(args, number);
  const FormattedText formatted = format_text(found->c_str(), args);
  va_end(args);
  const std::size_t room = std::min<std::size_t>(static_cast<std::size_t>(capacity), UINT16_MAX);
  const std::size_t n = std::min(formatted.text.size(), room);
  // The counted text's bytes belong to the caller, who gave them to be written.
  if (n > 0) std::memcpy(const_cast<char*>(text->text), formatted.text.data(), n);
  text->length = static_cast<uint16_t>(n);
  return 0;
}

// (table, number, arguments...) -> 0 with the catalog message written as one
// log line (class of the thread's kind, else of the text), or the look-up
// status with nothing written. The pending message is not touched.
int32_t host_util_msg_print(int32_t table, int32_t number, ...) {
  Host* host = Host::running();
  if (host == nullptr) return host_status_msg_not_found;
  const std::string* found = host->part<MessageCatalog>().find(table, number);
  if (found == nullptr) return host_status_msg_not_found;
  if (!host->log().sink_on()) return 0;
  va_list args;
  va_start(args, number);
  FormattedText line = format_text(found->c_str(), args);
  va_end(args);
  line.message_class = line_class(thread_messages(*host), line.message_class);
  host->log().write_text(host_log_text(line));
  return 0;
}

// (format, arguments...) -> nothing: the formatted text (with the prefix of
// its class) goes at the end of the thread's unfinished log line; the next
// host_util_log_msg line of the thread ends it. A line break in the text
// ("%n") ends the unfinished line there and begins the next.
void host_util_log_text(const char* format, ...) {
  Host* host = Host::running();
  if (host == nullptr || !host->log().sink_on()) return;
  va_list args;
  va_start(args, format);
  const FormattedText part = host_vformat(format, args);
  va_end(args);
  std::string& unfinished = thread_messages(*host).log_text;
  unfinished += host_log_text(part);
  for (std::size_t end = unfinished.find('\n'); end != std::string::npos;
       end = unfinished.find('\n')) {
    host->log().write(unfinished.substr(0, end));
    unfinished.erase(0, end + 1);
  }
}

// (lines) -> 0, or host_status_msg_bad_request with nothing written for a
// count outside 0 to host_log_skip_max: that many line breaks, as that many
// "%n" through host_util_log_text. The first ends the thread's unfinished
// line (an empty line when there is none), each further one writes an empty
// line. A dump written in pieces of lines ends with a skip of 1.
int32_t host_util_log_skip(int32_t lines) {
  Host* host = Host::running();
  if (host == nullptr || lines < 0 || lines > host_log_skip_max) return host_status_msg_bad_request;
  for (int32_t i = 0; i < lines; ++i) host->log().write(take_log_text(*host));
  return 0;
}

}  // namespace

// ---- the catalog ---------------------------------------------------------

std::vector<CatalogMessage> parse_message_catalog(std::string_view text,
                                                  std::vector<CatalogProblem>* problems) {
  std::vector<CatalogMessage> messages;
  std::unordered_set<uint64_t> seen;
  auto problem = [&](int line, std::string reason) {
    if (problems != nullptr) problems->push_back({line, std::move(reason)});
  };
  int line_number = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size() || line[i] == '#') continue;

    CatalogMessage message;
    bool too_large = false;
    if (!read_decimal(line, i, message.table, too_large) ||
        (i < line.size() && !is_blank(line[i]))) {
      problem(line_number, too_large ? "the table number is too large"
                                     : "the table is not a decimal number");
      continue;
    }
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i < line.size() && line[i] == '\'') {
      // A sub-code: one character between single quotes.
      if (i + 2 >= line.size() || line[i + 2] != '\'' ||
          static_cast<unsigned char>(line[i + 1]) < 0x20 || line[i + 1] == 0x7f) {
        problem(line_number, "the sub-code is not one character in single quotes");
        continue;
      }
      message.number = static_cast<unsigned char>(line[i + 1]);
      i += 3;
    } else if (is_hex_start(line, i)) {
      if (!read_hex(line, i, message.number)) {
        problem(line_number, "the message number is not a hexadecimal number of 1 to 8 digits");
        continue;
      }
    } else if (!read_decimal(line, i, message.number, too_large)) {
      problem(line_number, too_large ? "the message number is too large"
                                     : "the message number is neither a decimal number nor a "
                                       "quoted character");
      continue;
    }
    if (i < line.size() && !is_blank(line[i])) {
      problem(line_number, "the message number is not followed by a blank");
      continue;
    }
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) {
      problem(line_number, "the message has no text");
      continue;
    }
    if (!seen.insert(catalog_key(message.table, message.number)).second) {
      problem(line_number, "message " + std::to_string(message.table) + " " +
                               std::to_string(message.number) + " is already in the catalog");
      continue;
    }
    message.text.assign(line.substr(i));
    messages.push_back(std::move(message));
  }
  return messages;
}

std::string message_catalog_path() {
  const char* chosen = std::getenv("QEL_MESSAGE_CATALOG");
  if (chosen != nullptr && chosen[0] != '\0') return chosen;
  return QEL_MESSAGE_CATALOG;
}

MessageCatalog::MessageCatalog(Host& host) : host_(host) {}

const std::string* MessageCatalog::find(int32_t table, int32_t number) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_) load_file_locked(message_catalog_path());
  auto it = texts_.find(catalog_key(table, number));
  return it != texts_.end() ? &it->second : nullptr;
}

std::size_t MessageCatalog::size() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_) load_file_locked(message_catalog_path());
  return texts_.size();
}

std::size_t MessageCatalog::load_text(std::string_view text, std::string_view origin) {
  std::lock_guard<std::mutex> lock(mutex_);
  loaded_ = true;
  return take_locked(text, origin);
}

std::size_t MessageCatalog::load_file(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return load_file_locked(path);
}

std::size_t MessageCatalog::load_file_locked(const std::string& path) {
  loaded_ = true;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  if (in) content << in.rdbuf();
  if (!in || in.bad()) {
    texts_.clear();
    host_.log().write("ERROR: The message catalog " + path +
                      " cannot be read; no catalog messages are available.");
    return 0;
  }
  return take_locked(content.str(), path);
}

std::size_t MessageCatalog::take_locked(std::string_view text, std::string_view origin) {
  std::vector<CatalogProblem> problems;
  std::vector<CatalogMessage> messages = parse_message_catalog(text, &problems);
  for (const CatalogProblem& p : problems)
    host_.log().write("WARNING: Message catalog " + std::string(origin) + ", line " +
                      std::to_string(p.line) + ": " + p.reason + "; the line is skipped.");
  texts_.clear();
  for (CatalogMessage& m : messages)
    texts_.emplace(catalog_key(m.table, m.number), std::move(m.text));
  return texts_.size();
}

std::string catalog_message(int32_t table, int32_t number, ...) {
  const std::string* found = catalog_text(table, number);
  if (found == nullptr) return {};
  va_list args;
  va_start(args, number);
  FormattedText formatted = format_text(found->c_str(), args);
  va_end(args);
  return std::move(formatted.text);
}

std::string take_log_text(Host& host) {
  // Most threads never begin a line: nothing to look at then.
  if (t_messages.log_text.empty()) return {};
  return std::exchange(thread_messages(host).log_text, {});
}

void install_message_services(Host& host) {
  host.part<MessageState>();
  host.part<MessageCatalog>();
  constexpr const char* unit = "host/text/message_catalog";
  QEL_SERVE(host, unit, host_kernel_msg_lookup, host_util_msg_print, host_util_msg_text,
            host_util_log_text, host_util_msg_level, host_util_log_flush, host_util_msg_buffer,
            host_util_msg_vformat, host_util_msg_format, host_util_log_skip);
}

}  // namespace qel::platform
