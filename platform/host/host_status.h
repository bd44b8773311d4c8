// The host status object (system-services word 26): formats UTF-16 messages
// into caller buffers, prints them to the host log, gives the text of a status
// code and reports raised statuses, recording every call for tests. Also the
// host's UTF-16 format rules, shared with the loggers: as in wide printf, "%s"
// takes a UTF-16 text and "%hs" an 8-bit (UTF-8) one.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_records.h"
#include "platform/host/call_recorder.h"
#include "platform/host/host_log.h"

namespace qel::platform {

// UTF-16 to UTF-8 and back; an unpaired surrogate or a bad byte sequence
// becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16(std::string_view text);
// The same, appended to `out` (whose room a caller may keep between calls).
void utf8_append_utf16(std::string_view text, std::u16string& out);

// Copies a status text into a buffer of `capacity` UTF-16 characters with a
// terminating zero: host_status_ok, or host_status_cut when it did not fit.
int32_t copy_status_text(const std::u16string& text, char16_t* buffer, int64_t capacity,
                         int64_t* out_length);

// Formats `length` characters of a UTF-16 format (0 or less: up to its
// terminating zero). Conversions: %s/%ls/%ws a UTF-16 text and %hs/%S an 8-bit
// one, both with width and precision in characters; %c a UTF-16 character and
// %hc an 8-bit one; d i u o x X with h, hh, l, ll, z, j, t, I64 and I32
// lengths; e E f F g G a A; p; %%. Widths and precisions may be "*". A null
// text prints nothing (blanks to its width), as in the host format language.
// Anything else, %n included, is written as it stands.
std::u16string wide_vformat(const char16_t* format, int64_t length, va_list args);
std::u16string wide_format(const char16_t* format, int64_t length, ...);

// Results of the status object's operations.
inline constexpr int32_t host_status_ok = 0;
inline constexpr int32_t host_status_cut = 1;           // the text did not fit the buffer
inline constexpr int32_t host_status_bad_argument = 2;  // a null format or buffer

// One call of an operation of the status object.
struct StatusCall {
  int op = 0;  // 4 format, 5 print, 6 text, 7 raise
  int64_t level = 0;
  int64_t code = 0;
  const char16_t* format = nullptr;
  int64_t length = 0;
  char16_t* buffer = nullptr;
  int64_t capacity = 0;
  int64_t* out_length = nullptr;
  std::u16string text;  // the text the call made
  int32_t result = 0;
};

class HostStatus {
 public:
  explicit HostStatus(HostLog& log);
  HostStatus(const HostStatus&) = delete;
  HostStatus& operator=(const HostStatus&) = delete;

  host_status_obj* object() { return &object_.abi; }
  static HostStatus* from_object(host_status_obj* object);

  // The message of a status code: a UTF-16 format taking the code's
  // insertions. A code without a message reads as the host's status text.
  void set_message(uint32_t code, std::u16string format);

  // The calls received, kept while recording is on (tests switch it on).
  void record_calls(bool on) { calls_.record(on); }
  std::vector<StatusCall> calls() const { return calls_.calls(); }
  uint64_t dropped_calls() const { return calls_.dropped(); }
  void clear_calls() { calls_.clear(); }

 private:
  static int32_t op_format(host_status_obj* self, const char16_t* format, int64_t length,
                           char16_t* buffer, int64_t capacity, int64_t* out_length, va_list args);
  static int32_t op_print(host_status_obj* self, int64_t level, const char16_t* format,
                          int64_t length, va_list args);
  static int32_t op_text(host_status_obj* self, int64_t code, char16_t* buffer, int64_t capacity,
                         int64_t* out_length, va_list args);
  static int32_t op_raise(host_status_obj* self, int64_t level, int64_t code, va_list args);

  std::u16string message_text(int64_t code, va_list args) const;
  void write_line(int64_t level, const std::u16string& text);
  int32_t record(StatusCall call);

  HostLog& log_;
  mutable std::mutex mutex_;
  std::map<uint32_t, std::u16string> messages_;
  CallRecorder<StatusCall> calls_;
  struct Object {
    host_status_obj abi;
    HostStatus* owner;
  } object_{};
};

}  // namespace qel::platform
