// A stand-in for the host's double-byte upper-casing (0/331) that records
// its calls: how many, and the text of the last one as it was given.
#pragma once

#include <cstdint>
#include <string>

namespace qel::test {

struct UpcaseCalls {
  static inline int calls = 0;
  static inline std::string seen;
};

inline void recording_upcase(char* text, int32_t length) {
  ++UpcaseCalls::calls;
  UpcaseCalls::seen.assign(text, static_cast<std::size_t>(length));
  for (int32_t i = 0; i < length; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

}  // namespace qel::test
