// counted_str: a 16-bit size, a 16-bit length and a pointer to the bytes. It
// carries item names and counted text values and has the shape of the host's
// varying strings. Readers use only the length; the size records how its
// maker stored the text.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct counted_str {
  uint16_t size;
  uint16_t length;
  const char* text;  // not NUL-terminated in general; null for an absent text
};
static_assert(sizeof(counted_str) == 16);
static_assert(offsetof(counted_str, text) == 8);

}  // extern "C"
