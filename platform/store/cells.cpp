// The cell encoding of data-set members.
#include "platform/store/cells.h"

#include <sqlite3.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "abi/host_store.h"

namespace qel::store {

// Walks the bytes one character at a time. The lead byte gives the sequence length and the first
// bits, and the code point is then built up to test the ranges that the lead byte alone cannot
// exclude.
bool utf8_valid(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    uint32_t cp = 0;
    // C0 and C1 are left out because they could only begin overlong two-byte forms, so this length
    // needs no check of the code point below.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Must come before the loop, which reads up to p[i + len - 1]; a character cut off by the end
    // of the text is invalid.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // For example, E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80
    // decodes to 0xD800, a surrogate.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

std::string_view trim_trailing_blanks(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return text.substr(0, n);
}

// ".k" for every character k, so that a special missing value binds a text
// that outlives the statement.
constexpr auto kSpecialTexts = [] {
  // Two bytes per character and no terminators: 'A' (65) has its pair at offsets 130 and 131, and
  // 127 ends the array at 255.
  std::array<char, 256> texts{};
  for (int k = 0; k < 128; ++k) {
    texts[2 * k] = '.';
    texts[2 * k + 1] = static_cast<char>(k);
  }
  return texts;
}();

int bind_number(sqlite3_stmt* stmt, int index, double value) {
  if (host_missing_kind(value) != 0) return sqlite3_bind_null(stmt, index);
  return sqlite3_bind_double(stmt, index, value);
}

int bind_number_with_kind(sqlite3_stmt* stmt, int index, double value) {
  const char kind = host_missing_kind(value);
  if (kind == 0) return sqlite3_bind_double(stmt, index, value);
  if (kind == '.') return sqlite3_bind_null(stmt, index);
  // A special kind is visible ASCII, below 128.
  return sqlite3_bind_text(stmt, index, &kSpecialTexts[2 * static_cast<unsigned char>(kind)], 2,
                           SQLITE_STATIC);
}

// Trims first, so the choice between TEXT and BLOB depends only on the bytes that are kept.
int bind_text(sqlite3_stmt* stmt, int index, std::string_view value) {
  const std::string_view kept = trim_trailing_blanks(value);
  const int n = static_cast<int>(kept.size());
  if (std::memchr(kept.data(), '\0', kept.size()) != nullptr || !utf8_valid(kept))
    return sqlite3_bind_blob(stmt, index, kept.data(), n, SQLITE_STATIC);
  // An empty view may carry a null pointer, which SQLite would bind as NULL; the literal keeps an
  // all-blank value as ''.
  return sqlite3_bind_text(stmt, index, n == 0 ? "" : kept.data(), n, SQLITE_STATIC);
}

double missing_value() { return std::bit_cast<double>(host_missing_value_bits); }

// Only ever sets `foreign`, never clears it, so a caller must reset the flag itself before it can
// tell one cell from the next.
double read_number(sqlite3_stmt* stmt, int column, bool* foreign) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_FLOAT:
    case SQLITE_INTEGER: return sqlite3_column_double(stmt, column);
    case SQLITE_NULL: return missing_value();
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const int n = sqlite3_column_bytes(stmt, column);
      if (n == 2 && text[0] == '.' && host_missing_kind_valid(text[1]))
        return host_special_missing(text[1]);
      break;
    }
    default: break;
  }
  if (foreign != nullptr) *foreign = true;
  return missing_value();
}

// Meant for a cell that read_number reported as foreign: whatever is not TEXT is described as a
// BLOB, even a number or a NULL.
std::string describe_foreign_cell(sqlite3_stmt* stmt, int column) {
  if (sqlite3_column_type(stmt, column) != SQLITE_TEXT) {
    const int bytes = sqlite3_column_bytes(stmt, column);
    return "a BLOB of " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  const std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
  // Enough to recognise the edit; the line stays short and plain ASCII.
  constexpr std::size_t kShown = 40;
  std::string out = "the text \"";
  for (std::size_t i = 0; i < n && i < kShown; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Quotes and backslashes are escaped so that the closing quote and the \xNN forms stay
    // unambiguous.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out += '"';
  if (n > kShown) out += "... (" + std::to_string(n) + " bytes)";
  return out;
}

// With "a" followed by C3 A9 and a width of 2, text[2] is a continuation byte, so n backs off to 1
// and the split character is dropped whole. Reading text[width] is in range because the text is
// longer than the width.
std::size_t utf8_cut(std::string_view text, std::size_t width) {
  if (text.size() <= width) return text.size();
  std::size_t n = width;
  // Back off over continuation bytes to the start of the character cut through.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

void read_text(sqlite3_stmt* stmt, int column, char* target, std::size_t width) {
  std::size_t n = 0;
  if (sqlite3_column_type(stmt, column) == SQLITE_BLOB) {
    const void* data = sqlite3_column_blob(stmt, column);
    const std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    // A BLOB holds bytes that are not UTF-8: cut at the width.
    n = bytes < width ? bytes : width;
    if (n > 0) std::memcpy(target, data, n);
  } else if (sqlite3_column_type(stmt, column) != SQLITE_NULL) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    const std::size_t bytes = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
    n = utf8_cut(std::string_view(data, bytes), width);
    if (n > 0) std::memcpy(target, data, n);
  }
  // Pads whatever was not copied, so a NULL or empty cell becomes all blanks. No terminating NUL
  // is written.
  if (n < width) std::memset(target + n, ' ', width - n);
}

}  // namespace qel::store
