// Blank-padded text kit carried by every module: host character values are a
// pointer and a fixed length with trailing blanks, so measuring, comparing,
// joining, justifying, copying and searching them all treat trailing blanks as
// insignificant. Nothing here allocates, locks or fails; bytes compare unsigned.
// Negative lengths are treated as 0 wherever a routine gives them no meaning.
#include "src/runtime/blank_text.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>

namespace {

constexpr unsigned char kBlank = 0x20;
constexpr uint64_t kEightBlanks = 0x2020202020202020ull;
// Up to this length a plain backward scan beats setting up the word loop.
constexpr int kTrimWordThreshold = 16;

inline unsigned char byte_at(const char* p, std::size_t i) {
  return static_cast<unsigned char>(p[i]);
}

inline int non_negative(int n) { return n < 0 ? 0 : n; }

}  // namespace

extern "C" {

int str_trimlen(const char* text, int length) {
  if (text == nullptr || length <= 0) return 0;
  std::size_t end = static_cast<std::size_t>(length);

  if (length > kTrimWordThreshold) {
    // Tail bytes up to the first eight-byte boundary below the end.
    while ((reinterpret_cast<std::uintptr_t>(text + end) & 7u) != 0) {
      if (byte_at(text, end - 1) != kBlank) return static_cast<int>(end);
      --end;
    }
    // Whole aligned words of blanks; stop at the first word holding anything else.
    while (end >= 8) {
      uint64_t word;
      std::memcpy(&word, text + end - 8, sizeof word);
      if (word != kEightBlanks) break;
      end -= 8;
    }
  }
  while (end > 0 && byte_at(text, end - 1) == kBlank) --end;
  return static_cast<int>(end);
}

int str_cmp_blank(const char* a, int a_length, const char* b, int b_length) {
  const int a_len = a == nullptr ? 0 : non_negative(a_length);
  const int b_len = b == nullptr ? 0 : non_negative(b_length);
  const int common = a_len < b_len ? a_len : b_len;

  for (int i = 0; i < common; ++i) {
    const unsigned char x = byte_at(a, i);
    const unsigned char y = byte_at(b, i);
    if (x != y) return x < y ? -(i + 1) : i + 1;
  }
  // The shorter value is extended with blanks: the longer one's tail decides.
  for (int i = common; i < a_len; ++i) {
    const unsigned char x = byte_at(a, i);
    if (x != kBlank) return x > kBlank ? i + 1 : -(i + 1);
  }
  for (int i = common; i < b_len; ++i) {
    const unsigned char y = byte_at(b, i);
    if (y != kBlank) return y > kBlank ? -(i + 1) : i + 1;
  }
  return 0;
}

int str_concat(char* buffer, int size, int separator, int count, ...) {
  if (buffer == nullptr) return 0;
  const bool nul_ended = size < 0;
  // -size - 1 computed in 64 bits so that INT_MIN does not overflow.
  const int64_t room = nul_ended ? -static_cast<int64_t>(size) - 1 : size;
  int64_t written = 0;

  va_list segments;
  va_start(segments, count);
  for (int k = 0; k < count && written < room; ++k) {
    const char* text = va_arg(segments, const char*);
    const int length = va_arg(segments, int);
    int64_t n = text == nullptr ? 0 : non_negative(length);
    if (n > room - written) n = room - written;
    if (n > 0) std::memcpy(buffer + written, text, static_cast<std::size_t>(n));
    written += n;
    if (k + 1 < count && written < room && separator >= 0) {
      buffer[written++] = static_cast<char>(separator & 0xff);
    }
  }
  va_end(segments);

  if (nul_ended) {
    buffer[written] = '\0';
  } else if (written < room) {
    std::memset(buffer + written, kBlank, static_cast<std::size_t>(room - written));
  }
  return static_cast<int>(written);
}

void str_justify(char* field, int width, int mode, int* content_length, int* content_start) {
  int length = 0;
  int start = 0;
  if (field != nullptr && width > 0) {
    int first = 0;
    while (first < width && byte_at(field, first) == kBlank) ++first;
    if (first < width) {
      int last = width - 1;
      while (byte_at(field, last) == kBlank) --last;
      length = last - first + 1;

      int target;
      switch (mode) {
        case 'L': case 'l': target = 0; break;
        case 'R': case 'r': target = width - length; break;
        case 'C': case 'c': target = (width - length) / 2; break;
        default: target = first; break;
      }
      if (target != first) {
        std::memmove(field + target, field + first, static_cast<std::size_t>(length));
        // Blank the part of the old content area the moved content no longer covers.
        const int old_end = first + length;
        const int new_end = target + length;
        const int from = target < first ? (new_end > first ? new_end : first) : first;
        const int to = target < first ? old_end : (target < old_end ? target : old_end);
        if (to > from) std::memset(field + from, kBlank, static_cast<std::size_t>(to - from));
      }
      start = target;
    }
  }
  if (content_length != nullptr) *content_length = length;
  if (content_start != nullptr) *content_start = start;
}

int str_justify_len(char* field, int width, int mode) {
  int length = 0;
  str_justify(field, width, mode, &length, nullptr);
  return length;
}

void str_copy_pad(const char* source, int source_length, char* destination, int destination_length) {
  if (destination == nullptr || destination_length <= 0) return;
  int n = source == nullptr ? 0 : non_negative(source_length);
  if (n > destination_length) n = destination_length;
  // memmove: the destination may begin inside the source.
  if (n > 0) std::memmove(destination, source, static_cast<std::size_t>(n));
  std::memset(destination + n, kBlank, static_cast<std::size_t>(destination_length - n));
}

int str_find(const char* data, int data_length, const char* pattern, int pattern_length) {
  if (pattern == nullptr || pattern_length == 0) return 0;
  const std::size_t pat_len =
      pattern_length < 0 ? std::strlen(pattern) : static_cast<std::size_t>(pattern_length);
  if (pat_len == 0) return 0;
  if (data == nullptr || data_length <= 0) return -1;
  const std::size_t data_len = static_cast<std::size_t>(data_length);
  if (pat_len > data_len) return -1;

  // Find each candidate by its first byte, then confirm the rest.
  const unsigned char first = byte_at(pattern, 0);
  const std::size_t last_start = data_len - pat_len;
  std::size_t pos = 0;
  while (pos <= last_start) {
    const void* hit = std::memchr(data + pos, first, last_start - pos + 1);
    if (hit == nullptr) return -1;
    pos = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    if (std::memcmp(data + pos + 1, pattern + 1, pat_len - 1) == 0) return static_cast<int>(pos);
    ++pos;
  }
  return -1;
}

int str_find_char(const char* data, int length, int byte) {
  if (data == nullptr || length <= 0) return -1;
  const void* hit = std::memchr(data, byte & 0xff, static_cast<std::size_t>(length));
  return hit == nullptr ? -1 : static_cast<int>(static_cast<const char*>(hit) - data);
}

int str_all_char(int value, const char* data, int length) {
  if (data == nullptr || length <= 0) return 1;
  const unsigned char v = static_cast<unsigned char>(value);
  for (int i = 0; i < length; ++i) {
    if (byte_at(data, i) != v) return 0;
  }
  return 1;
}

int str_len(const char* text) {
  return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}

int wstr_len(const char16_t* text) {
  if (text == nullptr) return 0;
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void str_copy(const char* source, char* destination) {
  if (destination == nullptr) return;
  if (source == nullptr) {
    destination[0] = '\0';
    return;
  }
  std::memcpy(destination, source, std::strlen(source) + 1);
}

void wstr_copy(const char16_t* source, char16_t* destination) {
  if (destination == nullptr) return;
  if (source == nullptr) {
    destination[0] = 0;
    return;
  }
  std::size_t i = 0;
  do {
    destination[i] = source[i];
  } while (source[i++] != 0);
}

void str_upcase(char* buffer, int length) {
  if (buffer == nullptr) return;
  for (int i = 0; i < length; ++i) {
    if (buffer[i] >= 'a' && buffer[i] <= 'z') buffer[i] = static_cast<char>(buffer[i] - 'a' + 'A');
  }
}

void str_lowcase(char* buffer, int length) {
  if (buffer == nullptr) return;
  for (int i = 0; i < length; ++i) {
    if (buffer[i] >= 'A' && buffer[i] <= 'Z') buffer[i] = static_cast<char>(buffer[i] - 'A' + 'a');
  }
}

int max_int(int a, int b) { return a > b ? a : b; }

// A second, separate copy of max_int: callers reach both names.
int max_int_dup(int a, int b) { return a > b ? a : b; }

int min_int(int a, int b) { return a < b ? a : b; }

}  // extern "C"
