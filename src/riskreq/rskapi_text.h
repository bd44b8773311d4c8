// Small text helpers of the request handlers: a counted text as a view, and
// a text without its trailing blanks (kernel names are blank-padded).
#pragma once

#include <string_view>

#include "abi/counted_str.h"

namespace qel::riskreq {

// The text, or the empty one for a null text.
inline std::string_view view(const counted_str& cs) {
  return cs.text != nullptr ? std::string_view(cs.text, cs.length) : std::string_view();
}

inline std::string_view without_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace qel::riskreq
