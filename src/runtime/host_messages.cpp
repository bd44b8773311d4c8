// Catalog messages of the host for the modules: the table remapping rule, and
// look-up, formatting and emitting through the host's message services
// (0/95 look-up; 30/108 message kind, 30/134 pending message, 30/114 emit,
// 30/118 message buffer, 30/143 format into a caller's buffer).
#include "src/runtime/host_messages.h"

#include <cstdarg>
#include <cstring>

#include "src/runtime/host_services.h"

namespace {

// Message kinds of host_util_msg_level.
constexpr int32_t kind_none = 0;
constexpr int32_t kind_error = -1;
constexpr int32_t kind_note = -2;

// The table family that the selector switches.
constexpr int32_t switched_table = 874;

int32_t lookup(const int32_t* selector, int32_t table, int32_t number, const char** text,
               int32_t* length) {
  return host_kernel_msg_lookup(msg_table_for_kind(selector, table), number, text, length);
}

// Looks the message up, formats it into the pending message and emits it.
// With `kind` other than none, the message kind is set first and reset to none
// afterwards, whether the look-up succeeded or not.
int32_t put(const int32_t* selector, int32_t table, int32_t number, int32_t kind, va_list args) {
  if (kind != kind_none) host_util_msg_level(nullptr, kind);
  const char* text = nullptr;
  int32_t length = 0;
  const int32_t status = lookup(selector, table, number, &text, &length);
  if (status == 0) {
    host_util_msg_vformat(text, args);
    host_util_log_flush();
  }
  if (kind != kind_none) host_util_msg_level(nullptr, kind_none);
  return status;
}

}  // namespace

extern "C" {

int32_t msg_table_for_kind(const int32_t* selector, int32_t table) {
  if (table != switched_table || selector == nullptr) return table;
  switch (*selector) {
    case 21:
      return 875;
    case 41:
      return 876;
    case 61:
      return 877;
    default:
      return switched_table;
  }
}

int32_t msg_put(const int32_t* selector, int32_t table, int32_t number, ...) {
  va_list args;
  va_start(args, number);
  const int32_t status = put(selector, table, number, kind_error, args);
  va_end(args);
  return status;
}

int32_t msg_put_note(const int32_t* selector, int32_t table, int32_t number, ...) {
  va_list args;
  va_start(args, number);
  const int32_t status = put(selector, table, number, kind_note, args);
  va_end(args);
  return status;
}

int32_t msg_put_plain(const int32_t* selector, int32_t table, int32_t number, ...) {
  va_list args;
  va_start(args, number);
  const int32_t status = put(selector, table, number, kind_none, args);
  va_end(args);
  return status;
}

int32_t msg_put_buffer(const int32_t* selector, int32_t table, int32_t number, ...) {
  const char* text = nullptr;
  int32_t length = 0;
  const int32_t status = lookup(selector, table, number, &text, &length);
  if (status != 0) return status;
  va_list args;
  va_start(args, number);
  host_util_msg_vformat(text, args);
  va_end(args);
  // Blanks from the first byte after the message to the end of the buffer.
  host_msg_buffer* buffer = nullptr;
  if (host_util_msg_buffer(host_current_task(), &buffer) == 0 && buffer != nullptr &&
      buffer->text != nullptr && buffer->capacity > 0) {
    int32_t from = buffer->length;
    if (from < 0) from = 0;
    if (from < buffer->capacity)
      std::memset(buffer->text + from, ' ', static_cast<size_t>(buffer->capacity - from));
  }
  return 0;
}

int32_t msg_format(const int32_t* selector, char* buffer, int32_t capacity, int32_t table,
                   int32_t number, ...) {
  if (buffer == nullptr || capacity <= 0) return 0;
  const char* text = nullptr;
  int32_t length = 0;
  if (lookup(selector, table, number, &text, &length) != 0) return 0;
  va_list args;
  va_start(args, number);
  int32_t written = host_util_msg_format(buffer, capacity, text, args);
  va_end(args);
  // The host never writes more than the capacity; the count is kept within it.
  if (written < 0) written = 0;
  if (written > capacity) written = capacity;
  return written;
}

int32_t msg_lookup(const int32_t* selector, int32_t table, int32_t number, const char** text,
                   int32_t* length) {
  return lookup(selector, table, number, text, length);
}

}  // extern "C"
