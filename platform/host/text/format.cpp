// Host format language over the C library's conversions, the best fit of a
// number in a width ("%W.99f") and the informat BEST that reads it back.
#include "platform/host/text/format.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/host/text/format_directive.h"

namespace qel::platform {
namespace {

// The lengths the language takes: l, ll, z and j for 64-bit integers; h, hh
// and t read an int as it is.
enum class IntSize { int32, int64, unknown };

IntSize int_size(FormatLength length) {
  switch (length) {
    case FormatLength::none:
    case FormatLength::h:
    case FormatLength::hh:
    case FormatLength::t:
      return IntSize::int32;
    case FormatLength::l:
    case FormatLength::ll:
    case FormatLength::z:
    case FormatLength::j:
      return IntSize::int64;
    default:
      return IntSize::unknown;
  }
}

}  // namespace

FormattedText host_vformat(const char* format, va_list args) {
  FormattedText result;
  if (format == nullptr) return result;
  const char* p = format;
  // Message class: "%z" or "%<digit>z" at the very start.
  if (p[0] == '%' && p[1] == 'z') {
    p += 2;
  } else if (p[0] == '%' && std::isdigit(static_cast<unsigned char>(p[1])) && p[2] == 'z') {
    result.message_class = p[1] - '0';
    p += 3;
  }
  const char* const end = p + std::strlen(p);
  std::string& out = result.text;
  while (p < end) {
    if (*p != '%') {
      const char* next = std::find(p, end, '%');
      out.append(p, next);
      p = next;
      continue;
    }
    const char* start = p++;
    const FormatDirective d = read_format_directive(p, end, [&] { return va_arg(args, int); });
    const char conv = static_cast<char>(d.conversion);
    if (conv == '\0') {
      out.append(start, end);
      break;
    }
    const auto as_written = [&] { out.append(start, p); };
    // "%*s": a length, then a text of that length.
    if (conv == 's' && d.width_star && d.flags.empty() && !d.has_precision &&
        d.length == FormatLength::none) {
      const char* text = va_arg(args, const char*);
      if (text != nullptr && d.star > 0) out.append(text, static_cast<std::size_t>(d.star));
      continue;
    }
    // "%<n>b": a blank-padded name of n bytes, written without its trailing
    // blanks; a NUL ends it early.
    if (conv == 'b' && d.width_digits && !d.has_precision && d.length == FormatLength::none) {
      const char* name = va_arg(args, const char*);
      if (name != nullptr) {
        std::size_t n = 0;
        while (n < static_cast<std::size_t>(d.width) && name[n] != '\0') ++n;
        while (n > 0 && name[n - 1] == ' ') --n;
        out.append(name, n);
      }
      continue;
    }
    const IntSize size = int_size(d.length);
    if (size == IntSize::unknown) {
      // A length the language does not take: written as it stands.
      as_written();
      continue;
    }
    // "%W.99f": the best fit of a double in W characters.
    if (conv == 'f' && d.precision == 99) {
      const int fit = d.width >= 0 ? d.width : host_best_fit_default_width;
      out += host_best_fit(va_arg(args, double), fit, d.left);
      continue;
    }
    const std::string prefix = d.c_prefix();
    switch (conv) {
      case '%':
        if (d.bare()) out.push_back('%');
        else as_written();
        break;
      case 'd':
      case 'i':
        if (size == IntSize::int64)
          append_c_conversion(out, prefix + "lld", static_cast<long long>(va_arg(args, long long)));
        else
          append_c_conversion(out, prefix + "d", va_arg(args, int));
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (size == IntSize::int64)
          append_c_conversion(out, prefix + "ll" + conv, va_arg(args, unsigned long long));
        else
          append_c_conversion(out, prefix + conv, va_arg(args, unsigned));
        break;
      case 'c':
        append_c_conversion(out, prefix + "c", va_arg(args, int));
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        // A null text prints nothing.
        append_c_conversion(out, prefix + "s", text != nullptr ? text : "");
        break;
      }
      case 'p':
        append_c_conversion(out, prefix + "p", va_arg(args, void*));
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        append_c_conversion(out, prefix + conv, va_arg(args, double));
        break;
      default:
        // Not a conversion of the language: written as it stands.
        as_written();
        break;
    }
  }
  return result;
}

namespace {

// Room for any text to_chars makes here: 309 integer digits of the largest
// double, a point and up to host_best_fit_max_width decimals.
constexpr std::size_t kDigitsRoom = 640;

// A finite, non-negative double by to_chars (the "C" point, whatever the
// locale), rounded to `precision` places.
std::string decimal_text(double value, std::chars_format fmt, int precision) {
  char buf[kDigitsRoom];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, fmt, precision);
  if (r.ec != std::errc()) return std::string();
  return std::string(buf, r.ptr);
}

// The power of ten of the first significant digit of a finite, non-zero
// magnitude. 24 places are more than any double needs, so the rounding of the
// digits never carries into the exponent.
int decimal_exponent(double magnitude) {
  const std::string text = decimal_text(magnitude, std::chars_format::scientific, 24);
  const std::size_t e = text.find('e');
  return e == std::string::npos ? 0 : std::atoi(text.c_str() + e + 1);
}

// One way of writing the magnitude: its text (no sign) and the power of ten of
// its last digit, which says how fine its grid is.
struct Form {
  bool made = false;
  std::string text;
  int quantum = 0;
};

// Plain decimal in at most `room` characters with as many places as fit.
Form fixed_form(double magnitude, int exponent, int room) {
  const int int_digits = exponent >= 0 ? exponent + 1 : 1;
  if (int_digits > room) return {};
  int places = room - int_digits >= 2 ? room - int_digits - 1 : 0;
  for (;;) {
    std::string text = decimal_text(magnitude, std::chars_format::fixed, places);
    // Rounding may carry into one more integer digit; one place less then fits.
    if (!text.empty() && text.size() <= static_cast<std::size_t>(room))
      return {true, std::move(text), -places};
    if (places == 0) return {};
    --places;
  }
}

// E-notation in at most `room` characters with as many mantissa places as fit.
Form e_form(double magnitude, int exponent, int room) {
  const int exp_chars = static_cast<int>(std::to_string(exponent).size());
  if (room < 2 + exp_chars) return {};
  int places = room - 3 - exp_chars;
  if (places < 1) places = 0;
  for (;;) {
    const std::string sci = decimal_text(magnitude, std::chars_format::scientific, places);
    const std::size_t e = sci.find('e');
    if (e != std::string::npos) {
      // Rounding may carry into the next power of ten.
      const int written = std::atoi(sci.c_str() + e + 1);
      std::string text = sci.substr(0, e) + "E" + std::to_string(written);
      if (text.size() <= static_cast<std::size_t>(room))
        return {true, std::move(text), written - places};
    }
    if (places == 0) return {};
    --places;
  }
}

// Drops trailing zeros of the places (and a point left alone).
std::string without_trailing_zeros(const std::string& text) {
  const std::size_t e = text.find('E');
  std::string mantissa = text.substr(0, e);
  const std::string tail = e == std::string::npos ? std::string() : text.substr(e);
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  return mantissa + tail;
}

// A decimal text as its significant digits and the power of ten of the first
// of them; zero has no digits.
struct Significand {
  std::string digits;
  long exponent = 0;
  bool operator==(const Significand&) const = default;
};

Significand significand_of(const std::string& text) {
  Significand out;
  long int_digits = 0;
  bool in_places = false;
  long leading_zeros = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == '.') {
      in_places = true;
      continue;
    }
    if (!in_places) ++int_digits;
    if (out.digits.empty() && c == '0') {
      ++leading_zeros;
      continue;
    }
    out.digits.push_back(c);
  }
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  if (out.digits.empty()) return {};
  out.exponent = int_digits - 1 - leading_zeros;
  if (i < text.size()) out.exponent += std::atol(text.c_str() + i + 1);
  return out;
}

// The text of a finite value, without padding; '*' in every place when nothing fits.
std::string best_fit_text(double value, int width) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  const double magnitude = std::fabs(value);
  const int room = width - (negative ? 1 : 0);
  const int exponent = decimal_exponent(magnitude);
  const Form fixed = fixed_form(magnitude, exponent, room);
  const Form e = e_form(magnitude, exponent, room);
  std::string text;
  if (fixed.made && e.made) {
    // The finer grid holds the coarser one, so its nearest point is at least
    // as close; the plain decimal wins when both say the same value.
    const std::string plain = without_trailing_zeros(fixed.text);
    const std::string sci = without_trailing_zeros(e.text);
    text = fixed.quantum <= e.quantum || significand_of(plain) == significand_of(sci) ? plain : sci;
  } else if (fixed.made) {
    text = without_trailing_zeros(fixed.text);
  } else if (e.made) {
    text = without_trailing_zeros(e.text);
  } else {
    return std::string(static_cast<std::size_t>(width), '*');
  }
  if (significand_of(text).digits.empty()) return "0";
  return negative ? "-" + text : text;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string host_best_fit(double value, int width, bool left_align) {
  width = std::clamp(width, 1, host_best_fit_max_width);
  const std::string text = std::isfinite(value) ? best_fit_text(value, width) : std::string(".");
  const std::size_t pad = static_cast<std::size_t>(width) > text.size() ? width - text.size() : 0;
  return left_align ? text + std::string(pad, ' ') : std::string(pad, ' ') + text;
}

BestRead host_read_best(const char* text, std::size_t length, double* value) {
  if (length == 0) return BestRead::missing;
  if (text == nullptr) return BestRead::invalid;
  std::size_t begin = 0;
  std::size_t end = length;
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  if (begin == end) return BestRead::missing;
  if (end - begin == 1 && text[begin] == '.') return BestRead::missing;

  std::size_t i = begin;
  bool negative = false;
  if (text[i] == '+' || text[i] == '-') {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t number = i;
  // Power of ten of the first non-zero digit, for telling an overflow from an
  // underflow; counts saturate far beyond any double.
  constexpr long kFar = 1000000;
  long int_digits = 0;  // from the first non-zero one
  long first_nonzero = 0;
  bool nonzero = false;
  const std::size_t int_start = i;
  while (i < end && is_digit(text[i])) {
    if (!nonzero && text[i] != '0') nonzero = true;
    if (nonzero && int_digits < kFar) ++int_digits;
    ++i;
  }
  const bool has_int = i > int_start;
  long places = 0;
  if (i < end && text[i] == '.') {
    ++i;
    while (i < end && is_digit(text[i])) {
      ++places;
      if (!nonzero && text[i] != '0') {
        nonzero = true;
        first_nonzero = -std::min(places, kFar);
      }
      ++i;
    }
  }
  if (!has_int && places == 0) return BestRead::invalid;
  long exponent = 0;
  if (i < end && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < end && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    const std::size_t exp_start = i;
    while (i < end && is_digit(text[i])) {
      if (exponent < kFar) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (i == exp_start) return BestRead::invalid;
    if (exp_negative) exponent = -exponent;
  }
  if (i != end) return BestRead::invalid;

  double v = 0;
  const auto r = std::from_chars(text + number, text + end, v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    const long magnitude = (int_digits > 0 ? int_digits - 1 : first_nonzero) + exponent;
    if (magnitude > 0) return BestRead::invalid;  // beyond the largest double
    v = 0;                                       // below the smallest: zero
  } else if (r.ec != std::errc() || r.ptr != text + end) {
    return BestRead::invalid;
  }
  *value = negative ? -v : v;
  return BestRead::number;
}

std::string host_log_text(const FormattedText& formatted) {
  switch (formatted.message_class) {
    case 1:
      return "ERROR: " + formatted.text;
    case 2:
      return "WARNING: " + formatted.text;
    case 3:
      return "NOTE: " + formatted.text;
    default:
      return formatted.text;
  }
}

}  // namespace qel::platform
