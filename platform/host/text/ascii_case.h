// Upper-casing of the ASCII letters alone, whatever the locale: names of
// libraries, members, drives and options compare blind to case this way, and
// bytes of UTF-8 texts pass unchanged.
#pragma once

namespace qel::platform {

constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace qel::platform
