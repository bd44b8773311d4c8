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

#include "abi/host_store.h"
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
    // "%<n>b" and "%*b" (a count, then the name): a blank-padded name of n
    // bytes, written without its leading and trailing blanks (a number
    // right-aligned in its field reads as the number); a NUL ends it early,
    // and a negative count writes nothing.
    if (conv == 'b' && (d.width_digits || d.width_star) && !d.has_precision &&
        d.length == FormatLength::none) {
      const char* name = va_arg(args, const char*);
      const std::size_t count = d.width_star && d.star < 0 ? 0 : static_cast<std::size_t>(d.width);
      if (name != nullptr) {
        std::size_t n = 0;
        while (n < count && name[n] != '\0') ++n;
        while (n > 0 && name[n - 1] == ' ') --n;
        std::size_t first = 0;
        while (first < n && name[first] == ' ') ++first;
        out.append(name + first, n - first);
      }
      continue;
    }
    // "%n" breaks the line (the log services make two lines of it); "%m"
    // marks a place and prints nothing. Neither reads an argument, so C's
    // "%n" (store a count) is never served.
    if (conv == 'n') {
      out.push_back('\n');
      continue;
    }
    if (conv == 'm') continue;
    // "%u" without a length: a counted name, an int16 length and then that
    // many characters; flags, width and precision as for "%s". A null name
    // or a length below 1 is empty. With a length ("%lu", "%hu") it is the
    // unsigned conversion.
    if (conv == 'u' && d.length == FormatLength::none) {
      const auto* counted = va_arg(args, const unsigned char*);
      std::size_t n = 0;
      if (counted != nullptr) {
        int16_t length = 0;
        std::memcpy(&length, counted, sizeof length);
        n = length > 0 ? static_cast<std::size_t>(length) : 0;
      }
      if (d.precision >= 0) n = std::min(n, static_cast<std::size_t>(d.precision));
      const std::size_t pad = d.width > static_cast<int>(n) ? d.width - n : 0;
      if (!d.left) out.append(pad, ' ');
      if (n > 0) out.append(reinterpret_cast<const char*>(counted) + sizeof(int16_t), n);
      if (d.left) out.append(pad, ' ');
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
      char text[host_best_fit_max_width];
      out.append(text, host_best_fit_to(text, va_arg(args, double), fit, d.left));
      continue;
    }
    const std::string prefix = d.c_prefix();
    switch (conv) {
      case '%':
        // "%%n" is one line break, the separator of messages gathered in one
        // buffer; any other "%%" is a percent sign.
        if (d.bare() && p < end && *p == 'n') {
          out.push_back('\n');
          ++p;
        } else if (d.bare()) {
          out.push_back('%');
        } else {
          as_written();
        }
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
      case 'G': {
        const double v = va_arg(args, double);
        // A missing value prints as the host shows one: "." or the special
        // missing value's letter, never the C library's "nan" or "-nan".
        if (const char kind = host_missing_kind(v); kind != 0) {
          const std::size_t pad = d.width > 1 ? static_cast<std::size_t>(d.width) - 1 : 0;
          if (!d.left) out.append(pad, ' ');
          out.push_back(kind);
          if (d.left) out.append(pad, ' ');
          break;
        }
        append_c_conversion(out, prefix + conv, v);
        break;
      }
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
// locale), rounded to `precision` places, into buf; the count, 0 on failure.
int decimal_text(char (&buf)[kDigitsRoom], double value, std::chars_format fmt, int precision) {
  const auto r = std::to_chars(buf, buf + kDigitsRoom, value, fmt, precision);
  return r.ec == std::errc() ? static_cast<int>(r.ptr - buf) : 0;
}

// The exponent after the 'e' of a to_chars scientific text ("e+15", "e-05").
int exponent_after(const char* e, const char* end) {
  const char* p = e + 1;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  int value = 0;
  for (; p < end; ++p) value = value * 10 + (*p - '0');
  return negative ? -value : value;
}

// Characters of an int in decimal, with its '-'.
int int_chars(int value) {
  int n = value < 0 ? 2 : 1;
  for (unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
       v >= 10; v /= 10)
    ++n;
  return n;
}

// Writes an int in decimal at p; gives the end.
char* put_int(char* p, int value) {
  const auto r = std::to_chars(p, p + 12, value);
  return r.ptr;
}

// The power of ten of the first significant digit of a finite, non-zero
// magnitude, as its digits rounded to 25 significant ones say. The shortest
// text that reads back as the magnitude has the same first power of ten,
// unless it is a power of ten itself (the magnitude may lie just below it):
// then the 25 digits decide.
int decimal_exponent(double magnitude) {
  char buf[kDigitsRoom];
  const auto shortest =
      std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  if (shortest.ec == std::errc() && buf[0] != '1' && buf[1] == 'e') {
    // One digit other than 1.
    return exponent_after(buf + 1, shortest.ptr);
  }
  if (shortest.ec == std::errc() && buf[1] == '.') {
    return exponent_after(std::find(buf, shortest.ptr, 'e'), shortest.ptr);
  }
  const int n = decimal_text(buf, magnitude, std::chars_format::scientific, 24);
  const char* e = std::find(buf, buf + n, 'e');
  return e == buf + n ? 0 : exponent_after(e, buf + n);
}

// One way of writing the magnitude: its text (no sign, trailing zeros of the
// places dropped) and the power of ten of its last place before they were,
// which says how fine its grid is.
struct Form {
  bool made = false;
  int size = 0;
  int quantum = 0;
  char text[kDigitsRoom];
};

// Drops trailing zeros of the places (and a point left alone) of text[0, n)
// that has a point; gives the new count.
int trim_places(const char* text, int n) {
  while (text[n - 1] == '0') --n;
  if (text[n - 1] == '.') --n;
  return n;
}

// Plain decimal in at most `room` characters with as many places as fit.
void fixed_form(Form& form, double magnitude, int exponent, int room) {
  form.made = false;
  const int int_digits = exponent >= 0 ? exponent + 1 : 1;
  if (int_digits > room) return;
  int places = room - int_digits >= 2 ? room - int_digits - 1 : 0;
  for (;;) {
    const int n = decimal_text(form.text, magnitude, std::chars_format::fixed, places);
    // Rounding may carry into one more integer digit; one place less then fits.
    if (n > 0 && n <= room) {
      form.made = true;
      form.size = places > 0 ? trim_places(form.text, n) : n;
      form.quantum = -places;
      return;
    }
    if (places == 0) return;
    --places;
  }
}

// E-notation in at most `room` characters with as many mantissa places as fit.
void e_form(Form& form, double magnitude, int exponent, int room) {
  form.made = false;
  const int exp_chars = int_chars(exponent);
  if (room < 2 + exp_chars) return;
  int places = room - 3 - exp_chars;
  if (places < 1) places = 0;
  for (;;) {
    const int n = decimal_text(form.text, magnitude, std::chars_format::scientific, places);
    const char* e = std::find(form.text, form.text + n, 'e');
    if (e != form.text + n) {
      // Rounding may carry into the next power of ten.
      const int written = exponent_after(e, form.text + n);
      const int mantissa = static_cast<int>(e - form.text);
      if (mantissa + 1 + int_chars(written) <= room) {
        int size = places > 0 ? trim_places(form.text, mantissa) : mantissa;
        form.text[size++] = 'E';
        form.size = static_cast<int>(put_int(form.text + size, written) - form.text);
        form.made = true;
        form.quantum = written - places;
        return;
      }
    }
    if (places == 0) return;
    --places;
  }
}

// A decimal text as its significant digits and the power of ten of the first
// of them; zero has no digits.
struct Significand {
  const char* digits = nullptr;  // into the text
  int count = 0;                 // digits from `digits` on, points skipped
  long exponent = 0;
};

Significand significand_of(const char* text, int n) {
  Significand out;
  long int_digits = 0;
  bool in_places = false;
  long leading_zeros = 0;
  int i = 0;
  int last = -1;  // the last non-zero digit
  for (; i < n && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == '.') {
      in_places = true;
      continue;
    }
    if (!in_places) ++int_digits;
    if (out.digits == nullptr && c == '0') {
      ++leading_zeros;
      continue;
    }
    if (out.digits == nullptr) out.digits = text + i;
    if (c != '0') last = i;
  }
  if (last < 0) return {};
  out.count = static_cast<int>(text + last + 1 - out.digits);
  out.exponent = int_digits - 1 - leading_zeros;
  if (i < n) out.exponent += exponent_after(text + i, text + n);
  return out;
}

// Whether two texts say the same value, their points aside.
bool same_value(const char* a, int a_size, const char* b, int b_size) {
  const Significand x = significand_of(a, a_size);
  const Significand y = significand_of(b, b_size);
  if (x.exponent != y.exponent || (x.digits == nullptr) != (y.digits == nullptr)) return false;
  const char* p = x.digits;
  const char* q = y.digits;
  const char* p_end = x.digits + x.count;
  const char* q_end = y.digits + y.count;
  for (;;) {
    while (p < p_end && *p == '.') ++p;
    while (q < q_end && *q == '.') ++q;
    if (p == p_end || q == q_end) return p == p_end && q == q_end;
    if (*p++ != *q++) return false;
  }
}

// The text of a finite value, without padding, into out (room for
// host_best_fit_max_width); '*' in every place when nothing fits.
int best_fit_text(char* out, double value, int width) {
  if (value == 0) {
    out[0] = '0';
    return 1;
  }
  const bool negative = value < 0;
  const double magnitude = std::fabs(value);
  const int room = width - (negative ? 1 : 0);
  const int exponent = decimal_exponent(magnitude);
  Form fixed;
  Form e;
  fixed_form(fixed, magnitude, exponent, room);
  e.made = false;
  // The E-notation's last place is at least 10^(exponent - its places), so
  // a plain decimal at least that fine wins without it.
  const int e_places = std::max(room - 3 - int_chars(exponent), 0);
  if (!fixed.made || fixed.quantum > exponent - e_places) e_form(e, magnitude, exponent, room);
  const Form* chosen = nullptr;
  if (fixed.made && e.made) {
    // The finer grid holds the coarser one, so its nearest point is at least
    // as close; the plain decimal wins when both say the same value.
    chosen = fixed.quantum <= e.quantum || same_value(fixed.text, fixed.size, e.text, e.size)
                 ? &fixed
                 : &e;
  } else if (fixed.made) {
    chosen = &fixed;
  } else if (e.made) {
    chosen = &e;
  } else {
    std::memset(out, '*', static_cast<std::size_t>(width));
    return width;
  }
  if (significand_of(chosen->text, chosen->size).digits == nullptr) {
    out[0] = '0';
    return 1;
  }
  int n = 0;
  if (negative) out[n++] = '-';
  std::memcpy(out + n, chosen->text, static_cast<std::size_t>(chosen->size));
  return n + chosen->size;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::size_t host_best_fit_to(char* out, double value, int width, bool left_align) {
  width = std::clamp(width, 1, host_best_fit_max_width);
  char text[host_best_fit_max_width];
  int n = 1;
  if (std::isfinite(value))
    n = best_fit_text(text, value, width);
  else
    text[0] = '.';
  const int pad = width > n ? width - n : 0;
  if (left_align) {
    std::memcpy(out, text, static_cast<std::size_t>(n));
    std::memset(out + n, ' ', static_cast<std::size_t>(pad));
  } else {
    std::memset(out, ' ', static_cast<std::size_t>(pad));
    std::memcpy(out + pad, text, static_cast<std::size_t>(n));
  }
  return static_cast<std::size_t>(n + pad);
}

std::string host_best_fit(double value, int width, bool left_align) {
  char text[host_best_fit_max_width];
  return std::string(text, host_best_fit_to(text, value, width, left_align));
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
