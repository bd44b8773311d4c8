// Number formatting and reading services. The format language is the one of
// host_format.h; the only informat is BEST and the only formats BEST and F.
// Every failure is a status result; nothing is read or written outside the
// lengths the caller gives.
#include "platform/host/text/format_services.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "abi/host_formats.h"
#include "abi/host_statuses.h"
#include "platform/host/host.h"
#include "platform/host/text/format.h"
#include "abi/host_services.h"

namespace qel::platform {
namespace {

// The handles this host gives out.
constexpr host_format_handle kBestInformat = 1;
constexpr host_format_handle kBestFormat = 2;
constexpr host_format_handle kFFormat = 3;

struct Known {
  const char* name;
  int32_t kind;
  host_format_handle handle;
};
constexpr Known kKnown[] = {
    {"BEST", host_format_kind_informat, kBestInformat},
    {"BEST", host_format_kind_format, kBestFormat},
    {"F", host_format_kind_format, kFFormat},
};

// (buffer, room, format, ...) -> characters written, at most room; a NUL
// follows them only when it fits within room. Nothing is written (0, and a
// NUL) when the text cannot be made: no exception goes back to the module.
int32_t host_util_snprintf(char* buffer, int64_t room, const char* format, ...) {
  if (buffer == nullptr || room <= 0) return 0;
  va_list args;
  va_start(args, format);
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

// (task, name, name length, kind letter, out handle) -> 0 and the handle, or a
// status: not found for an unknown or empty name, bad request for a null out
// handle, a null name with a length or a kind other than 'I' and 'F'. The
// name is compared without regard to case; trailing blanks do not count.
int32_t host_util_format_find(void* task, const char* name, int32_t name_length, int32_t kind,
                              host_format_handle* out) {
  if (out == nullptr) return host_status_format_bad_request;
  *out = 0;
  if (kind != host_format_kind_informat && kind != host_format_kind_format)
    return host_status_format_bad_request;
  if (name_length <= 0) return host_status_format_not_found;
  if (name == nullptr) return host_status_format_bad_request;
  std::size_t n = static_cast<std::size_t>(name_length);
  while (n > 0 && name[n - 1] == ' ') --n;
  for (const Known& known : kKnown) {
    if (known.kind != kind || std::strlen(known.name) != n) continue;
    bool same = true;
    for (std::size_t i = 0; i < n && same; ++i)
      same = std::toupper(static_cast<unsigned char>(name[i])) == known.name[i];
    if (same) {
      *out = known.handle;
      return 0;
    }
  }
  return host_status_format_not_found;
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

// (null, status) -> nothing: the status's text as one log line, dropped when
// it cannot be made.
void host_util_rc_print(void* reserved, int32_t status) {
  Host* host = Host::running();
  if (host == nullptr) return;
  try {
    host->log().write(host_status_text(status));
  } catch (...) {
  }
}

}  // namespace


void install_format_services(Host& host) {
  constexpr const char* unit = "host/text/format_services";
  QEL_SERVE(host, unit, host_util_snprintf, host_util_format_find, host_util_informat_apply,
            host_util_rc_print);
}

}  // namespace qel::platform
