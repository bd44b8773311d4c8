// The kernel's small text helpers: a counted text as a view, and a name
// without its trailing blanks (names are blank-padded in many records).
#pragma once

#include <string_view>

#include "abi/kernel_records.h"

namespace qel::kernel {

// The text, or the empty one for a null text.
inline std::string_view text_of(const counted_str& cs) {
  return cs.text != nullptr ? std::string_view(cs.text, cs.length) : std::string_view();
}
inline std::string_view text_of(const counted_str* cs) {
  return cs != nullptr ? text_of(*cs) : std::string_view();
}

inline std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace qel::kernel
