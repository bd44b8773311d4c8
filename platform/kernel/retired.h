// Records of deleted objects are never handed back to the allocator before
// the connection ends: they are zero-filled and kept for the next object of
// their kind, so that a pointer someone still holds reads a blank record
// rather than freed memory. Under AddressSanitizer a retired record is also
// poisoned until it is reused, so that such a read is reported in tests.
#pragma once

#include <cstddef>
#include <cstring>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QEL_KERNEL_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QEL_KERNEL_ASAN 1
#endif

#ifdef QEL_KERNEL_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace qel::kernel {

// Whether stale reads of retired records are reported (an AddressSanitizer
// build) rather than answered with blanks.
inline constexpr bool retired_records_poisoned =
#ifdef QEL_KERNEL_ASAN
    true;
#else
    false;
#endif

// Blanks a record that leaves its object and, under AddressSanitizer,
// poisons it.
inline void retire_record(void* record, std::size_t size) {
  std::memset(record, 0, size);
#ifdef QEL_KERNEL_ASAN
  __asan_poison_memory_region(record, size);
#endif
}

// Makes a retired record usable again (blank), before it is reused or freed.
inline void reuse_record(void* record, std::size_t size) {
#ifdef QEL_KERNEL_ASAN
  __asan_unpoison_memory_region(record, size);
#else
  (void)record;
  (void)size;
#endif
}

}  // namespace qel::kernel
