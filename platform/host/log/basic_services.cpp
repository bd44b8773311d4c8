// Case-blind comparison, the log services, diagnostic lines and status reports.
#include "platform/host/log/basic_services.h"

#include <cstdarg>
#include <cstdint>
#include <string>
#include <type_traits>

#include "platform/host/text/format_services.h"
#include "platform/host/host.h"
#include "platform/host/text/ascii_case.h"
#include "platform/host/text/format.h"
#include "platform/host/text/message_catalog.h"
#include "abi/host_services.h"
#include "abi/host_statuses.h"

namespace qel::platform {
namespace {

// 0 when the n bytes are equal without regard to case, else the difference of
// the first differing bytes after upper-casing.
int32_t host_rtl_memicmp(const void* a, const void* b, int64_t length) {
  Host* host = Host::running();
  const uint8_t* up = host->object()->host_upcase_table;
  const auto* x = static_cast<const uint8_t*>(a);
  const auto* y = static_cast<const uint8_t*>(b);
  for (int64_t i = 0; i < length; ++i) {
    const int d = up[x[i]] - up[y[i]];
    if (d != 0) return d;
  }
  return 0;
}

// Slot 66 of vector 4: nonzero when the texts have the same length and are
// equal with the ASCII letters folded; every other byte must match as it is,
// so no byte of a UTF-8 character matches another's. Null texts of length 0
// are equal; a negative length, or a null text with a positive one, is not.
int32_t host_dbcs_memicmp(const void* a, int32_t a_length, const void* b, int32_t b_length) {
  if (a_length < 0 || b_length < 0 || a_length != b_length) return 0;
  if (a_length == 0) return 1;
  if (a == nullptr || b == nullptr) return 0;
  const auto* x = static_cast<const char*>(a);
  const auto* y = static_cast<const char*>(b);
  for (int32_t i = 0; i < a_length; ++i)
    if (ascii_upper(x[i]) != ascii_upper(y[i])) return 0;
  return 1;
}

// Callback entries are plain code addresses here: nothing to release.
void host_rtl_entry_release(void*) {}

void write_log(const char* format, va_list args) {
  Host* host = Host::running();
  if (!host->log().sink_on()) return;
  host->log().write_text(host_log_text(host_vformat(format, args)));
}

void host_util_log_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_log(format, args);
  va_end(args);
}

// One log line (more when the text breaks lines with "%n"); it ends the
// thread's line begun with host_util_log_text, so an empty format writes just
// that line.
void host_util_log_msg(const char* format, ...) {
  Host* host = Host::running();
  if (!host->log().sink_on()) {
    take_log_text(*host);  // a line begun before the sink went off ends unwritten
    return;
  }
  va_list args;
  va_start(args, format);
  std::string line = host_log_text(host_vformat(format, args));
  va_end(args);
  host->log().write_text(take_log_text(*host) + line);
}

// Slot 6 of vector 197: an internal diagnostic line, one host log line.
void host_diag_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_log(format, args);
  va_end(args);
}

// Slot 132 of vector 0: the text of a host status as a log line.
void host_kernel_rc_report(int32_t status) {
  Host::running()->log().write(host_status_text(status));
}

// Slot 4 of vector 30: a module asks the host to stop. The platform keeps
// running (its callers go on after the call returns) and says so in the log.
void host_util_abort(int32_t code, int32_t flags) {
  Host::running()->log().write("ERROR: A module asked the host to abort (code " +
                               std::to_string(code) + ", flags " + std::to_string(flags) + ").");
}

}  // namespace

void install_basic_services(Host& host) {
  constexpr const char* unit = "host/log/basic_services";
  QEL_SERVE(host, unit, host_rtl_entry_release, host_rtl_memicmp, host_dbcs_memicmp,
            host_util_log_line, host_util_log_msg, host_diag_printf, host_kernel_rc_report,
            host_util_abort);
}

}  // namespace qel::platform
