// Number formatting and reading services. The format language is the one of
// host_format.h; the only informat is BEST; the formats are the rows of the
// table in host_formats.h, which modules read too. The conversion of built-in
// names into the session's encoding lives here because format names are what
// it converts.
// Every failure is a status result; nothing is read or written outside the
// lengths the caller gives.
#include "platform/host/text/format_services.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "abi/host_formats.h"
#include "abi/host_services.h"
#include "abi/host_statuses.h"
#include "abi/text_length.h"
#include "platform/host/host.h"
#include "platform/host/text/format.h"
#include "platform/host/text/format_directive.h"
#include "platform/host/text/format_values.h"

namespace qel::platform {
namespace {

// The one informat; the formats are the rows of host_format_rows, each with
// its own handle.
constexpr host_format_handle kBestInformat = 1;

// Whether the first n bytes of name spell `known` ignoring case.
bool same_name(const char* name, std::size_t n, const char* known) {
  if (std::strlen(known) != n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != known[i]) return false;
  return true;
}

// Whether the format is exactly "%W.99f" or "%-W.99f" (W digits not starting
// with 0, or none for the default width), and its width and alignment. Any
// other format, even one saying the same, goes through host_vformat.
bool one_best_fit(const char* format, int* width, bool* left) {
  if (format == nullptr || format[0] != '%') return false;
  const char* p = format + 1;
  *left = *p == '-';
  if (*left) ++p;
  if (*p == '0') return false;
  if (*p >= '1' && *p <= '9') {
    int value = 0;
    // Saturates as the directive reader does; the best fit cuts it further.
    for (; *p >= '0' && *p <= '9'; ++p)
      if (value < kMaxField) value = value * 10 + (*p - '0');
    *width = std::min(value, kMaxField);
  } else {
    *width = host_best_fit_default_width;
  }
  return std::strcmp(p, ".99f") == 0;
}

// (buffer, room, format, ...) -> characters written, at most room; a NUL
// follows them only when it fits within room. Nothing is written (0, and a
// NUL) when the text cannot be made: no exception goes back to the module.
int32_t host_util_snprintf(char* buffer, int64_t room, const char* format, ...) {
  if (buffer == nullptr || room <= 0) return 0;
  va_list args;
  va_start(args, format);
  // A format that is one "%W.99f" alone, the most common call, is written
  // straight into the buffer.
  int width = 0;
  bool left = false;
  if (one_best_fit(format, &width, &left)) {
    char text[host_best_fit_max_width];
    const std::size_t made = host_best_fit_to(text, va_arg(args, double), width, left);
    va_end(args);
    const std::size_t n =
        std::min(made, static_cast<std::size_t>(std::min<int64_t>(room, INT32_MAX)));
    std::memcpy(buffer, text, n);
    if (static_cast<int64_t>(n) < room) buffer[n] = '\0';
    return static_cast<int32_t>(n);
  }
  FormattedText formatted;
  try {
    formatted = host_vformat(format, args);
  } catch (...) {
    formatted.text.clear();
  }
  va_end(args);
  const std::size_t limit = static_cast<std::size_t>(std::min<int64_t>(room, INT32_MAX));
  const std::size_t n = std::min(formatted.text.size(), limit);
  std::memcpy(buffer, formatted.text.data(), n);
  if (static_cast<int64_t>(n) < room) buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

// (task, name, name length, kind letter, out handle) or (task, name, name
// length, kind letter, 0, out handle) -> 0 and the handle, or a status: not
// found for an unknown or empty name (the handle 0), bad request for a null
// out handle, a null name with a length or a kind other than 'I' and 'F'. The
// name is compared without regard to case; trailing blanks do not count. A
// null fifth argument is the six-argument form: the sixth is read then only.
int32_t host_util_format_find(void* task, const char* name, int32_t name_length, int32_t kind,
                              host_format_handle* out, ...) {
  if (out == nullptr) {
    va_list args;
    va_start(args, out);
    out = va_arg(args, host_format_handle*);
    va_end(args);
  }
  if (out == nullptr) return host_status_format_bad_request;
  *out = 0;
  if (kind != host_format_kind_informat && kind != host_format_kind_format)
    return host_status_format_bad_request;
  if (name_length <= 0) return host_status_format_not_found;
  if (name == nullptr) return host_status_format_bad_request;
  std::size_t n = static_cast<std::size_t>(name_length);
  while (n > 0 && name[n - 1] == ' ') --n;
  if (kind == host_format_kind_informat) {
    if (!same_name(name, n, "BEST")) return host_status_format_not_found;
    *out = kBestInformat;
    return 0;
  }
  for (int32_t i = 0; i < host_format_row_count; ++i) {
    if (same_name(name, n, host_format_rows[i].name)) {
      *out = host_format_row_handle + i;
      return 0;
    }
  }
  return host_status_format_not_found;
}

// (value, width, format code, out) -> 0 with `width` characters at out
// (format_values.h: the best fit for the codes 99 and 89, the format's text
// for a handle, missing values as "." or their letter, all right-aligned),
// or a status: bad request with nothing written for a null out or a width
// outside 1 to 256; not found for a code that is no format handle, with the
// best fit written, so the caller's place always holds a text.
int32_t host_util_num_store(double value, int32_t width, int32_t format_code, char* out) {
  switch (host_format_value(out, value, width, format_code)) {
    case FormatValueResult::done:
      return 0;
    case FormatValueResult::unknown_code:
      return host_status_format_not_found;
    case FormatValueResult::bad_width:
      break;
  }
  return host_status_format_bad_request;
}

// (value, width, decimals, format code, field of 20 characters) -> 0 with the
// value's text right-aligned in the first `width` characters and blanks in
// the rest of the field (format_values.h: F, D, BEST, the dates and times;
// a width below 1 is the format's default, one above 20 is 20), or a
// status: bad request with nothing written for a null field; not found for
// a code that is no format handle, with the best fit written, so the field
// always holds a text. Codes 0, 89 and 99 are no format: the best fit.
int32_t host_util_num_to_text(double value, int32_t width, int32_t decimals, int32_t format_code,
                              char* field) {
  switch (host_format_number(field, value, width, decimals, format_code)) {
    case FormatValueResult::done:
      return 0;
    case FormatValueResult::unknown_code:
      return host_status_format_not_found;
    case FormatValueResult::bad_width:
      break;
  }
  return host_status_format_bad_request;
}

// (value, width, out) -> the count of characters of the number (its digits
// and a '-' when negative), written right-aligned in exactly `width`
// characters at out with blanks before them (no NUL); or a status: too long
// when the number needs more than the width, which is then filled with '*';
// bad request with nothing written for a null out or a width outside 1 to
// 256. A caller that wants the digits alone takes the last `count`
// characters.
int32_t host_util_int_to_text(int32_t value, int32_t width, char* out) {
  if (out == nullptr || width < 1 || width > host_format_value_max_width)
    return host_status_format_bad_request;
  char digits[12];
  const auto made = std::to_chars(digits, digits + sizeof digits, value);
  const auto n = static_cast<int32_t>(made.ptr - digits);
  const auto w = static_cast<std::size_t>(width);
  if (n > width) {
    std::memset(out, '*', w);
    return host_text_too_long;
  }
  std::memset(out, ' ', w - static_cast<std::size_t>(n));
  std::memcpy(out + (w - static_cast<std::size_t>(n)), digits, static_cast<std::size_t>(n));
  return n;
}

// (informat handle, request) -> 0 with the value in the request's output, or a
// negative status with the output untouched.
int32_t host_util_informat_apply(host_format_handle informat, host_informat_request* request) {
  if (informat != kBestInformat || request == nullptr) return host_status_format_bad_request;
  if (request->kind != host_informat_kind_double || request->output == nullptr ||
      request->output_length != static_cast<int32_t>(sizeof(double)) || request->input_length < 0 ||
      (request->input == nullptr && request->input_length > 0))
    return host_status_format_bad_request;
  double value = 0;
  switch (host_read_best(request->input, static_cast<std::size_t>(request->input_length), &value)) {
    case BestRead::number:
      break;
    case BestRead::missing: {
      const Host* host = Host::running();
      value = host != nullptr ? host->missing_value() : std::bit_cast<double>(host_missing_bits);
      break;
    }
    case BestRead::invalid:
      return host_status_informat_bad_data;
  }
  std::memcpy(request->output, &value, sizeof value);
  return 0;
}

// (text, length, out, room, out length) -> 0 with the text in the session's
// encoding, or a status: bad request for a null out length or a text with a
// byte outside ASCII (only built-in names are converted), too long when it
// does not fit in room. The session text is UTF-8, so ASCII is copied as is.
int32_t host_kernel_text_convert(const char* text, int32_t length, char* out, int32_t room,
                                 int32_t* out_length) {
  if (out_length == nullptr) return host_status_format_bad_request;
  *out_length = 0;
  const int32_t n = text_length(text, length);
  for (int32_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(text[i]) > 0x7F) return host_status_format_bad_request;
  if (n > 0 && (out == nullptr || n > room)) return host_text_too_long;
  if (n > 0) std::memcpy(out, text, static_cast<std::size_t>(n));
  *out_length = n;
  return 0;
}

// The report of a status: its text, with the detail the host was given for
// it (the object and reason of a status a floor above failed with on this
// thread).
std::string status_report(const Host& host, int32_t status) {
  return host_status_text(status) + host.status_detail(status);
}

// (null, status) -> nothing: the status's report as one log line, dropped
// when it cannot be made.
void host_util_rc_print(void* reserved, int32_t status) {
  Host* host = Host::running();
  if (host == nullptr) return;
  try {
    host->log().write(status_report(*host, status));
  } catch (...) {
  }
}

// (null, buffer, status, room, 0, 0) -> the length written: the status's
// report as 30/130 prints it, cut to room - 1 bytes and NUL-terminated; -1
// and nothing written for a null buffer or a room below 1.
int32_t host_util_rc_text(void* reserved, char* buffer, int32_t status, int32_t room,
                          int32_t reserved1, int32_t reserved2) {
  Host* host = Host::running();
  if (host == nullptr || buffer == nullptr || room < 1) return -1;
  const std::string text = status_report(*host, status);
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(room) - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

}  // namespace


void install_format_services(Host& host) {
  constexpr const char* unit = "host/text/format_services";
  QEL_SERVE(host, unit, host_util_snprintf, host_util_format_find, host_util_informat_apply,
            host_util_rc_print, host_util_rc_text, host_kernel_text_convert, host_util_num_store,
            host_util_num_to_text, host_util_int_to_text);
}

}  // namespace qel::platform
