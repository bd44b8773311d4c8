// What the host's two formatters share, the narrow one of the host format
// language (host_format.h) and the UTF-16 one (host_status.h): the reader of
// the flags, width, precision, length and conversion letter of one '%'
// directive, giving a record each formatter writes out in its own character
// type, and the C library conversion both use for numbers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

namespace qel::platform {

// Widths and precisions beyond this are cut: no field of a line needs more,
// and the C library refuses widths that do not fit an int.
inline constexpr int kMaxField = 1 << 20;

// The length modifiers either formatter knows; each decides which it takes.
enum class FormatLength { none, hh, h, l, ll, big_l, w, z, j, t, i, i64, i32 };

struct FormatDirective {
  std::string flags;          // "-+ #0" as written
  bool left = false;          // '-' among the flags, or a negative '*' width
  int width = -1;             // -1 when none; at most kMaxField
  bool width_digits = false;  // the width was written in digits
  bool width_star = false;    // the width came from '*'
  int star = 0;               // the value '*' gave, uncut
  bool has_precision = false;  // a '.' was written
  int precision = -1;          // -1 when none or a negative '*'; at most kMaxField
  FormatLength length = FormatLength::none;
  char32_t conversion = 0;  // 0 when the format ends inside the directive

  // Nothing between the '%' and the conversion letter.
  bool bare() const {
    return flags.empty() && !width_digits && !width_star && !has_precision &&
           length == FormatLength::none;
  }

  // "%" with the flags, width and precision, for the C library's conversions.
  std::string c_prefix(bool with_precision = true) const {
    std::string text = "%" + flags;
    if (left && flags.find('-') == std::string::npos) text += '-';
    if (width >= 0) text += std::to_string(width);
    if (with_precision && precision >= 0) text += "." + std::to_string(precision);
    return text;
  }
};

// Reads the directive after a '%' at p (p moves past it, never beyond end).
// next_int() gives the next int argument, for each '*'.
template <class C, class NextInt>
FormatDirective read_format_directive(const C*& p, const C* end, NextInt&& next_int) {
  FormatDirective d;
  auto at = [&](char c) { return p < end && *p == static_cast<C>(c); };
  auto at_digit = [&] { return p < end && *p >= C('0') && *p <= C('9'); };
  auto number = [&] {
    int value = 0;
    for (; at_digit(); ++p)
      if (value < kMaxField) value = value * 10 + static_cast<int>(*p - C('0'));
    return std::min(value, kMaxField);
  };
  auto starts = [&](const char* text) {
    const C* q = p;
    for (; *text != '\0'; ++text, ++q)
      if (q >= end || *q != static_cast<C>(*text)) return false;
    return true;
  };

  while (at('-') || at('+') || at(' ') || at('#') || at('0'))
    d.flags.push_back(static_cast<char>(*p++));
  if (at('*')) {
    ++p;
    d.width_star = true;
    d.star = next_int();
    d.width = d.star < -kMaxField || d.star > kMaxField ? kMaxField : std::abs(d.star);
  } else if (at_digit()) {
    d.width_digits = true;
    d.width = number();
  }
  // A negative '*' width aligns left.
  d.left = d.flags.find('-') != std::string::npos || (d.width_star && d.star < 0);

  if (at('.')) {
    ++p;
    d.has_precision = true;
    if (at('*')) {
      ++p;
      const int star = next_int();
      d.precision = star < 0 ? -1 : std::min(star, kMaxField);
    } else {
      d.precision = number();
    }
  }

  struct Modifier {
    const char* text;
    FormatLength length;
  };
  // Longer ones first, so "hh" is not read as "h".
  static constexpr Modifier kModifiers[] = {
      {"hh", FormatLength::hh},   {"ll", FormatLength::ll}, {"I64", FormatLength::i64},
      {"I32", FormatLength::i32}, {"h", FormatLength::h},   {"l", FormatLength::l},
      {"w", FormatLength::w},     {"L", FormatLength::big_l}, {"z", FormatLength::z},
      {"j", FormatLength::j},     {"t", FormatLength::t},   {"I", FormatLength::i},
  };
  for (const Modifier& m : kModifiers) {
    if (starts(m.text)) {
      d.length = m.length;
      p += std::char_traits<char>::length(m.text);
      break;
    }
  }
  if (p < end) d.conversion = static_cast<char32_t>(*p++);
  return d;
}

// One C library conversion of one value ("%-8.3f" and a double, ...),
// appended to a std::string as it is or to a std::u16string byte by byte.
template <class Out, class T>
void append_c_conversion(Out& out, const std::string& c_format, T value) {
  const auto append = [&out](const char* text, std::size_t n) {
    using Unit = typename Out::value_type;
    if constexpr (std::is_same_v<Unit, char>) {
      out.append(text, n);
    } else {
      for (std::size_t i = 0; i < n; ++i)
        out.push_back(static_cast<Unit>(static_cast<unsigned char>(text[i])));
    }
  };
  char small[128];
  const int n = std::snprintf(small, sizeof small, c_format.c_str(), value);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    append(small, static_cast<std::size_t>(n));
    return;
  }
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), c_format.c_str(), value);
  append(big.data(), static_cast<std::size_t>(n));
}

}  // namespace qel::platform
