// Plain memory routines over bytes and 16-bit units: test, fill, compare, copy,
// duplicate and search, with unsigned 64-bit counts. 16-bit units are loaded
// and stored through memcpy so callers may pass any alignment. Only mem_dup
// allocates, and only through the host pool it is given.
#include "src/runtime/memory_ops.h"

#include <cstddef>
#include <cstring>

#include "abi/host_statuses.h"

namespace {

// Above this size a non-overlapping forward copy goes to the block copy.
constexpr uint64_t kBlockCopyThreshold = 3201;

inline uint16_t unit_at(const void* data, uint64_t i) {
  uint16_t u;
  std::memcpy(&u, static_cast<const unsigned char*>(data) + i * 2, sizeof u);
  return u;
}

}  // namespace

extern "C" {

int mem_all_byte(int value, const void* data, uint64_t count) {
  if (data == nullptr) return 1;
  const auto* p = static_cast<const unsigned char*>(data);
  const unsigned char v = static_cast<unsigned char>(value);
  for (uint64_t i = 0; i < count; ++i) {
    if (p[i] != v) return 0;
  }
  return 1;
}

int mem_all_short(int value, const void* data, uint64_t count) {
  if (data == nullptr) return 1;
  const uint16_t v = static_cast<uint16_t>(value);
  for (uint64_t i = 0; i < count; ++i) {
    if (unit_at(data, i) != v) return 0;
  }
  return 1;
}

void mem_fill_byte(void* buffer, int value, uint64_t count) {
  if (buffer == nullptr || count == 0) return;
  std::memset(buffer, value & 0xff, count);
}

void mem_fill_short(void* buffer, int value, uint64_t count) {
  if (buffer == nullptr) return;
  const uint16_t v = static_cast<uint16_t>(value);
  auto* p = static_cast<unsigned char*>(buffer);
  for (uint64_t i = 0; i < count; ++i) std::memcpy(p + i * 2, &v, sizeof v);
}

int mem_cmp_byte(const void* a, const void* b, uint64_t count) {
  if (count == 0 || a == b) return 0;
  const int r = std::memcmp(a, b, count);
  return (r > 0) - (r < 0);
}

int mem_cmp_short(const void* a, const void* b, uint64_t count) {
  if (a == b) return 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint16_t x = unit_at(a, i);
    const uint16_t y = unit_at(b, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

void mem_copy_fwd(const void* source, void* destination, uint64_t count) {
  if (count == 0 || source == destination) return;
  const auto* s = static_cast<const unsigned char*>(source);
  auto* d = static_cast<unsigned char*>(destination);
  const auto sa = reinterpret_cast<std::uintptr_t>(s);
  const auto da = reinterpret_cast<std::uintptr_t>(d);
  const std::uintptr_t distance = sa > da ? sa - da : da - sa;
  if (count > kBlockCopyThreshold && distance > count) {
    std::memcpy(d, s, count);
    return;
  }
  // Front to back, one byte at a time: when the destination starts inside the
  // source the copied bytes are read again, repeating the leading pattern.
  for (uint64_t i = 0; i < count; ++i) d[i] = s[i];
}

void mem_move(const void* source, void* destination, uint64_t count) {
  if (count == 0) return;
  std::memmove(destination, source, count);
}

void* mem_dup(const void* source, uint64_t count, host_pool* pool) {
  if (source == nullptr || pool == nullptr || pool->alloc == nullptr) return nullptr;
  void* copy = pool->alloc(pool, count, 0);
  if (copy == nullptr) return nullptr;
  if (count != 0) std::memcpy(copy, source, count);
  return copy;
}

int64_t mem_find_byte(const void* data, uint64_t count, int value) {
  if (data == nullptr || count == 0) return -1;
  const void* hit = std::memchr(data, value & 0xff, count);
  return hit == nullptr ? -1 : static_cast<const unsigned char*>(hit) - static_cast<const unsigned char*>(data);
}

int64_t mem_find_not_byte(const void* data, uint64_t count, int value) {
  if (data == nullptr) return -1;
  const auto* p = static_cast<const unsigned char*>(data);
  const unsigned char v = static_cast<unsigned char>(value);
  for (uint64_t i = 0; i < count; ++i) {
    if (p[i] != v) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t mem_find_not_short(const void* data, uint64_t count, int value) {
  if (data == nullptr) return -1;
  const uint16_t v = static_cast<uint16_t>(value);
  for (uint64_t i = 0; i < count; ++i) {
    if (unit_at(data, i) != v) return static_cast<int64_t>(i);
  }
  return -1;
}

int mem_any_top_ffff(const uint64_t* values, uint64_t count) {
  if (values == nullptr) return 0;
  for (uint64_t i = 0; i < count; ++i) {
    if ((values[i] >> 48) == 0xffffu) return 1;
  }
  return 0;
}

uint32_t status_fixed_code(void) { return static_cast<uint32_t>(status_function_unavailable); }

}  // extern "C"
