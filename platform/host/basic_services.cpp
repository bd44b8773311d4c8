// Case-blind comparison and the log services.
#include "platform/host/basic_services.h"

#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/host/host.h"
#include "platform/host/host_format.h"
#include "platform/host/host_messages.h"
#include "src/runtime/host_services.h"

namespace qel::platform {
namespace {

// 0 when the n bytes are equal without regard to case, else the difference of
// the first differing bytes after upper-casing.
int32_t rtl_memicmp(const void* a, const void* b, int64_t length) {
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

// Callback entries are plain code addresses here: nothing to release.
void rtl_entry_release(void*) {}

void write_log(const char* format, va_list args) {
  Host* host = Host::running();
  host->log().write(host_log_text(host_vformat(format, args)));
}

void util_log_line(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_log(format, args);
  va_end(args);
}

// One log line; it ends the thread's line begun with host_util_log_text, so an
// empty format writes just that line.
void util_log_msg(const char* format, ...) {
  Host* host = Host::running();
  va_list args;
  va_start(args, format);
  std::string line = host_log_text(host_vformat(format, args));
  va_end(args);
  host->log().write(take_log_text(*host) + line);
}

}  // namespace

void install_basic_services(Host& host) {
  host.set_service(1, 6, &rtl_entry_release);
  host.set_service(1, 44, &rtl_memicmp);
  host.set_service(30, 77, &util_log_line);
  host.set_service(30, 89, &util_log_msg);
}

}  // namespace qel::platform
