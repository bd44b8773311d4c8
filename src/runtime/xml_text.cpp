// Names and texts in list XML: standard XML where it can, private forms for
// the bytes it cannot carry.
#include "src/runtime/xml_text.h"

#include <array>
#include <cstring>

namespace qel::xml_text {
namespace {

// What plain_run does with a byte: passes it, stops before it, looks whether
// "]>" follows, or checks the UTF-8 sequence it starts.
enum : uint8_t { pass, stop, bracket, sequence };

constexpr std::array<uint8_t, 256> classes(context where) {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    uint8_t k = pass;
    if (c >= 0x80) {
      k = sequence;
    } else if (c < 0x20) {
      k = where == context::cdata && (c == '\t' || c == '\n') ? pass : stop;
    } else if (where == context::attribute) {
      if (c == '"' || c == '&' || c == '<') k = stop;
    } else if (c == ']') {
      k = bracket;
    }
    t[static_cast<std::size_t>(c)] = k;
  }
  return t;
}

constexpr std::array<uint8_t, 256> cdata_classes = classes(context::cdata);
constexpr std::array<uint8_t, 256> attribute_classes = classes(context::attribute);

// Carriage returns one CDATA break refers to, at most (special_max bounds it).
constexpr std::size_t cr_per_break = 10;

// Length of the valid UTF-8 sequence at s (2 to 4 bytes, s[0] >= 0x80) that
// encodes a character XML carries and a reader keeps, or 0 when its bytes
// go in private forms.
std::size_t sequence_length(const unsigned char* s, std::size_t left) {
  const unsigned char c = s[0];
  std::size_t n;
  uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n > left) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (s[i] & 0x3F);
  }
  // Overlong forms, surrogates, beyond U+10FFFF, the two non-characters XML
  // refuses, and the characters a reader would take for a private form.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp == 0xFFFE || cp == 0xFFFF) return 0;
  if (cp >= 0xF700 && cp <= 0xF7FF && has_private_form(static_cast<uint8_t>(cp))) return 0;
  return n;
}

// Whether s (at least 3 bytes) starts with a private form; its byte goes to
// *byte. U+F700..U+F7FF is EF 9C 80 .. EF 9F BF.
bool private_form_at(const unsigned char* s, unsigned char* byte) {
  if (s[0] != 0xEF || s[1] < 0x9C || s[1] > 0x9F || (s[2] & 0xC0) != 0x80) return false;
  const auto b = static_cast<unsigned char>(((s[1] & 0x03) << 6) | (s[2] & 0x3F));
  if (!has_private_form(b)) return false;
  *byte = b;
  return true;
}

}  // namespace

std::size_t plain_run(const char* text, std::size_t length, context where) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const uint8_t* kind = where == context::cdata ? cdata_classes.data() : attribute_classes.data();
  std::size_t i = 0;
  while (i < length) {
    switch (kind[s[i]]) {
      case pass:
        ++i;
        break;
      case stop:
        return i;
      case bracket:
        if (i + 2 < length && s[i + 1] == ']' && s[i + 2] == '>') return i;
        ++i;
        break;
      default: {
        const std::size_t n = sequence_length(s + i, length - i);
        if (n == 0) return i;
        i += n;
        break;
      }
    }
  }
  return i;
}

std::size_t special_form(const char* text, std::size_t length, context where,
                         char out[special_max], std::size_t* used) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  std::size_t n = 0;
  auto put = [&](const char* bytes) {
    const std::size_t k = std::strlen(bytes);
    std::memcpy(out + n, bytes, k);
    n += k;
  };
  const unsigned char c = s[0];
  *used = 1;
  if (c == 0) {
    *used = 0;
    return 0;
  }
  if (where == context::attribute) {
    const char* ref = c == '"'    ? "&quot;"
                      : c == '&'  ? "&amp;"
                      : c == '<'  ? "&lt;"
                      : c == '\t' ? "&#9;"
                      : c == '\n' ? "&#10;"
                      : c == '\r' ? "&#13;"
                                  : nullptr;
    if (ref != nullptr) {
      put(ref);
      return n;
    }
  } else if (c == '\r') {
    // A carriage return cannot stand in CDATA: the section ends, a reference
    // stands for it (and for the ones right after it), a new section starts.
    put("]]>");
    std::size_t k = 0;
    while (k < length && k < cr_per_break && s[k] == '\r') {
      put("&#13;");
      ++k;
    }
    put("<![CDATA[");
    *used = k;
    return n;
  } else if (c == ']' && length >= 3 && s[1] == ']' && s[2] == '>') {
    // "]]>" cannot stand in one section: end it between "]]" and ">".
    put("]]]]><![CDATA[>");
    *used = 3;
    return n;
  }
  if (c < 0x80 && !has_private_form(c)) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  const uint32_t cp = 0xF700u + c;
  out[0] = static_cast<char>(0xE0 | (cp >> 12));
  out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp & 0x3F));
  return 3;
}

namespace {

// The first lead byte of a private form in s[0, n), or null. Names and
// numbers are short: a loop finds it in one before memchr is called.
const unsigned char* find_lead(const unsigned char* s, std::size_t n) {
  if (n >= 32) return static_cast<const unsigned char*>(std::memchr(s, 0xEF, n));
  for (std::size_t i = 0; i < n; ++i)
    if (s[i] == 0xEF) return s + i;
  return nullptr;
}

}  // namespace

std::size_t unescape_in_place(char* text, std::size_t length) {
  auto* s = reinterpret_cast<unsigned char*>(text);
  // Most texts hold no private form: find the first lead byte, copy nothing
  // before it.
  const unsigned char* first = find_lead(s, length);
  if (first == nullptr) return length;
  std::size_t i = static_cast<std::size_t>(first - s);
  std::size_t out = i;
  while (i < length) {
    unsigned char byte;
    if (i + 2 < length && private_form_at(s + i, &byte)) {
      s[out++] = byte;
      i += 3;
    } else {
      s[out++] = s[i++];
    }
    // The bytes up to the next lead byte, as they stand.
    const unsigned char* next = find_lead(s + i, length - i);
    const std::size_t end = next != nullptr ? static_cast<std::size_t>(next - s) : length;
    if (out != i) std::memmove(s + out, s + i, end - i);
    out += end - i;
    i = end;
  }
  return out;
}

std::size_t cut_private_form(const char* text, std::size_t length) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  if (length >= 1 && s[length - 1] == 0xEF) return 1;
  if (length >= 2 && s[length - 2] == 0xEF && s[length - 1] >= 0x9C && s[length - 1] <= 0x9F)
    return 2;
  return 0;
}

}  // namespace qel::xml_text
