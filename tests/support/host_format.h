// The host's format language called the way tests call it: a format and its
// arguments in, the formatted text out.
#pragma once

#include <cstdarg>

#include "platform/host/text/format.h"

namespace qel::test {

inline qel::platform::FormattedText format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  qel::platform::FormattedText out = qel::platform::host_vformat(fmt, args);
  va_end(args);
  return out;
}

}  // namespace qel::test
