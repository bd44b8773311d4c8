// Trace and status forwarding: each routine gathers its trailing arguments
// into one va_list and calls the receiver's operation with it.
#include "src/runtime/zyt_forward.h"

#include <cstdarg>

extern "C" {

// A logger without an operation table, or whose table lacks this operation, answers null just as a
// logger that made no text does, so callers need only one test. These checks come before va_start,
// so an early return leaves no argument list open.
const char16_t* zyt_log_event(zyt_logger* logger, int32_t code, ...) {
  if (logger == nullptr || logger->ops == nullptr || logger->ops->event == nullptr) return nullptr;
  va_list args;
  va_start(args, code);
  // The widening keeps the sign: zyt_arm_start, 0x807fc109, is negative as an int32_t and arrives
  // as 0xffffffff807fc109.
  const char16_t* text = logger->ops->event(logger, static_cast<int64_t>(code), args);
  va_end(args);
  return text;
}

const char16_t* zyt_log_format(zyt_logger* logger, const char16_t* format, int64_t length, ...) {
  if (logger == nullptr || logger->ops == nullptr || logger->ops->format == nullptr) return nullptr;
  va_list args;
  va_start(args, length);
  const char16_t* text = logger->ops->format(logger, 0, format, length, args);
  va_end(args);
  return text;
}

// When the object or its operation is missing, neither buffer nor out_length is written, so a
// caller must look at the result before reading them.
int32_t zyt_status_format(host_status_obj* status, const char16_t* format, int64_t length,
                          char16_t* buffer, int64_t capacity, int64_t* out_length, ...) {
  if (status == nullptr || status->format == nullptr) return zyt_status_no_object;
  va_list args;
  // va_start has to name the last fixed parameter; a parameter added after out_length must take
  // its place here.
  va_start(args, out_length);
  const int32_t result = status->format(status, format, length, buffer, capacity, out_length, args);
  va_end(args);
  return result;
}

int32_t zyt_status_print(host_status_obj* status, int32_t level, const char16_t* format,
                         int64_t length, ...) {
  if (status == nullptr || status->print == nullptr) return zyt_status_no_object;
  va_list args;
  va_start(args, length);
  const int32_t result = status->print(status, static_cast<int64_t>(level), format, length, args);
  va_end(args);
  return result;
}

int32_t zyt_status_text(host_status_obj* status, int32_t code, char16_t* buffer, int64_t capacity,
                        int64_t* out_length, ...) {
  if (status == nullptr || status->text == nullptr) return zyt_status_no_object;
  va_list args;
  va_start(args, out_length);
  // Once the receiver has read from args its position is indeterminate, so the list serves this
  // single call and is then only ended.
  const int32_t result =
      status->text(status, static_cast<int64_t>(code), buffer, capacity, out_length, args);
  va_end(args);
  return result;
}

int32_t zyt_status_raise(host_status_obj* status, int32_t level, int32_t code, ...) {
  if (status == nullptr || status->raise == nullptr) return zyt_status_no_object;
  va_list args;
  va_start(args, code);
  const int32_t result =
      status->raise(status, static_cast<int64_t>(level), static_cast<int64_t>(code), args);
  va_end(args);
  return result;
}

}  // extern "C"
