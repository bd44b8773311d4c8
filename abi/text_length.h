// The length of a (text, length) pair as services and routines take it: a
// negative length means the text is NUL-terminated and is measured; a null
// text is empty whatever its length says.
#pragma once

#include <cstdint>
#include <cstring>

namespace qel {

inline int32_t text_length(const char* text, int32_t length) {
  if (text == nullptr) return 0;
  if (length >= 0) return length;
  const std::size_t n = std::strlen(text);
  return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

}  // namespace qel
