// Host format language over the C library's conversions.
#include "platform/host/host_format.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qel::platform {
namespace {

// Formats one value in at most two passes. snprintf returns the full length without the terminator
// even when it cuts the text, so a length of 127 fits the stack buffer and 128 goes to the second
// pass. The spec must hold a single conversion that matches T as passed through varargs.
template <class T>
void append_formatted(std::string& out, const std::string& spec, T value) {
  char small[128];
  const int n = std::snprintf(small, sizeof small, spec.c_str(), value);
  // A negative length is a conversion error; the value then adds nothing to the text.
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    // Appending by length rather than up to the terminator keeps a zero byte that %c may have
    // written.
    out.append(small, static_cast<std::size_t>(n));
    return;
  }
  // The extra byte is for the terminator snprintf writes; it is left out of the append below.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), spec.c_str(), value);
  out.append(big.data(), static_cast<std::size_t>(n));
}

}  // namespace

// Walks the format once, rebuilds each conversion as a spec of its own and hands it to
// append_formatted with one argument. Arguments are taken strictly in order, so a branch that
// takes too few or the wrong type puts every later conversion out of step. A null format gives
// empty text of class 0.
FormattedText host_vformat(const char* format, va_list args) {
  FormattedText result;
  if (format == nullptr) return result;
  const char* p = format;
  // Message class: "%z" or "%<digit>z" at the very start.
  if (p[0] == '%' && p[1] == 'z') {
    p += 2;
  } else if (p[0] == '%' && std::isdigit(static_cast<unsigned char>(p[1])) && p[2] == 'z') {
    // Any digit is accepted: "%7z" gives class 7, which host_log_text prints without a prefix. A
    // plain "%z" leaves the class at 0.
    result.message_class = p[1] - '0';
    p += 3;
  }
  std::string& out = result.text;
  while (*p != '\0') {
    if (*p != '%') {
      const char* next = std::strchr(p, '%');
      const std::size_t n = next != nullptr ? static_cast<std::size_t>(next - p) : std::strlen(p);
      out.append(p, n);
      p += n;
      continue;
    }
    // Keeps the place of the percent sign, so that an unfinished or unknown conversion can be
    // copied out whole.
    const char* start = p++;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    // "%*s": a length, then a text of that length.
    if (p[0] == '*' && p[1] == 's') {
      // Both arguments are taken even when nothing is appended, which keeps later conversions in
      // step. The text needs no terminator, since the length bounds it. A flag before the star, as
      // in "%-*s", misses this test, and the star is then an ordinary width.
      const int length = va_arg(args, int);
      const char* text = va_arg(args, const char*);
      if (text != nullptr && length > 0) out.append(text, static_cast<std::size_t>(length));
      p += 2;
      continue;
    }
    std::string spec = "%";
    while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) spec.push_back(*p++);
    int star_width = 0;
    bool has_star_width = false;
    if (*p == '*') {
      star_width = va_arg(args, int);
      has_star_width = true;
      ++p;
    }
    // Kept apart from the spec because "b" reads these digits as a byte count, not as a width.
    std::string digits;
    while (std::isdigit(static_cast<unsigned char>(*p))) digits.push_back(*p++);
    // "%<n>b": a blank-padded name of n bytes, written without its trailing blanks.
    if (*p == 'b' && !digits.empty()) {
      const char* name = va_arg(args, const char*);
      std::size_t n = static_cast<std::size_t>(std::stoi(digits));
      // The name need not be terminated: at most n bytes are looked at, from the end backwards.
      // With "%8b", "WORK" and four blanks give "WORK", and an all-blank name gives nothing.
      if (name != nullptr) {
        while (n > 0 && name[n - 1] == ' ') --n;
        out.append(name, n);
      }
      ++p;
      continue;
    }
    // The star's value is written into the spec as digits, so snprintf needs no width argument. A
    // width of -5 for "%*d" becomes "%-5d", which aligns left as C does.
    if (has_star_width) spec += std::to_string(star_width);
    spec += digits;
    if (*p == '.') {
      spec.push_back(*p++);
      if (*p == '*') {
        spec += std::to_string(va_arg(args, int));
        ++p;
      }
      while (std::isdigit(static_cast<unsigned char>(*p))) spec.push_back(*p++);
    }
    std::string length;
    while (*p != '\0' && std::strchr("hlzjt", *p) != nullptr) length.push_back(*p++);
    const char conv = *p;
    if (conv == '\0') {
      // The format ended inside a conversion: the rest is written from its percent sign, and the
      // break ends the whole loop.
      out.append(start);
      break;
    }
    // Stepping over the conversion letter first lets the default case copy it too: "%5q" comes out
    // as those three characters, with no value argument taken.
    ++p;
    switch (conv) {
      case 'd':
      case 'i':
        // These four lengths all read a 64-bit argument and are rebuilt as "ll", so the spec and
        // the type passed agree.
        if (length == "l" || length == "ll" || length == "z" || length == "j")
          append_formatted(out, spec + "lld", static_cast<long long>(va_arg(args, long long)));
        else
          append_formatted(out, spec + "d", va_arg(args, int));
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        if (length == "l" || length == "ll" || length == "z" || length == "j")
          append_formatted(out, spec + "ll" + conv, va_arg(args, unsigned long long));
        else
          append_formatted(out, spec + conv, va_arg(args, unsigned));
        break;
      case 'c':
        append_formatted(out, spec + "c", va_arg(args, int));
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        // Passing null to snprintf for %s would be undefined, so a fixed text stands in and still
        // obeys width and precision.
        append_formatted(out, spec + "s", text != nullptr ? text : "(null)");
        break;
      }
      case 'p':
        append_formatted(out, spec + "p", va_arg(args, void*));
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        append_formatted(out, spec + conv, va_arg(args, double));
        break;
      default:
        // Not a conversion of the language: written as it stands.
        out.append(start, static_cast<std::size_t>(p - start));
        break;
    }
  }
  return result;
}

// Classes outside 1 to 3 return the text unchanged.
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
