// The host's format language, as the host's formatting and log services read
// it: C conversions (%d %i %u %x %c %s %p %f %e %g with flags, width,
// precision and h/l/ll/z lengths), "%*s" for a length and a text, "%8b" for an
// 8-byte blank-padded name, and a leading "%1z", "%2z" or "%3z" (or "%z") that
// gives the message class.
#pragma once

#include <cstdarg>
#include <string>

namespace qel::platform {

struct FormattedText {
  std::string text;
  int message_class = 0;  // 0 plain, 1 error, 2 warning, 3 note
};

FormattedText host_vformat(const char* format, va_list args);

// The text with the prefix of its message class ("ERROR: ", "WARNING: ", "NOTE: ").
std::string host_log_text(const FormattedText& formatted);

}  // namespace qel::platform
