// Byte-transparent escapes for list XML names and texts.
#include "src/runtime/xml_text.h"

namespace qel::xml_text {
namespace {

// Length of the valid UTF-8 sequence at text (1 to 4) that encodes a character
// XML carries, or 0 when the byte at text must be escaped. A character in
// U+F700..U+F7FF counts as needing the escape, so it survives the round trip.
std::size_t sequence_length(const unsigned char* s, std::size_t left) {
  const unsigned char c = s[0];
  if (c < 0x80) return 1;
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
  // refuses, and our own escape range.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  if (cp == 0xFFFE || cp == 0xFFFF) return 0;
  if (cp >= 0xF700 && cp <= 0xF7FF) return 0;
  return n;
}

}  // namespace

std::size_t plain_run(const char* text, std::size_t length, context where) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  std::size_t i = 0;
  while (i < length) {
    const unsigned char c = s[i];
    if (c < 0x20) {
      const bool carried = where == context::cdata && (c == '\t' || c == '\n');
      if (!carried) return i;
      ++i;
      continue;
    }
    if (c < 0x80) {
      if (where == context::attribute && (c == '"' || c == '&' || c == '<')) return i;
      if (where == context::cdata && c == ']' && i + 2 < length && s[i + 1] == ']' &&
          s[i + 2] == '>')
        return i;
      ++i;
      continue;
    }
    const std::size_t n = sequence_length(s + i, length - i);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

std::size_t escape_byte(uint8_t byte, char out[3]) {
  const uint32_t cp = 0xF700u + byte;
  out[0] = static_cast<char>(0xE0 | (cp >> 12));
  out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp & 0x3F));
  return 3;
}

std::size_t unescape_in_place(char* text, std::size_t length) {
  auto* s = reinterpret_cast<unsigned char*>(text);
  std::size_t out = 0;
  for (std::size_t i = 0; i < length;) {
    // U+F700..U+F7FF is EF 9C 80 .. EF 9F BF.
    if (s[i] == 0xEF && i + 2 < length && s[i + 1] >= 0x9C && s[i + 1] <= 0x9F &&
        (s[i + 2] & 0xC0) == 0x80) {
      s[out++] = static_cast<unsigned char>(((s[i + 1] & 0x03) << 6) | (s[i + 2] & 0x3F));
      i += 3;
    } else {
      s[out++] = s[i++];
    }
  }
  return out;
}

}  // namespace qel::xml_text
