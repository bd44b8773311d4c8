// Records behind the system-services object that the module runtime reads by
// position: the time-and-memory record with its operating-system table, the
// thread record, the stack-limits record and the host status object; and the
// logger record (`zyt_logger`) that trace and timing events go to.
// Modules and the platform include this one definition.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "abi/host_object.h"

extern "C" {

// Calendar time in the operating system's field order.
struct host_system_time {
  uint16_t year;
  uint16_t month;    // 1..12
  uint16_t weekday;  // 0 Sunday .. 6 Saturday
  uint16_t day;      // 1..31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;
};
static_assert(sizeof(host_system_time) == 16);
static_assert(offsetof(host_system_time, year) == 0);
static_assert(offsetof(host_system_time, weekday) == 4);
static_assert(offsetof(host_system_time, hour) == 8);
static_assert(offsetof(host_system_time, millisecond) == 14);

// File time: 100-ns units since 1601-01-01 00:00 UTC, low half first.
struct host_file_time {
  uint32_t low;
  uint32_t high;
};
static_assert(sizeof(host_file_time) == 8);
static_assert(offsetof(host_file_time, high) == 4);

// A reading of the high-resolution counter, low half first.
struct host_counter_reading {
  uint32_t low;
  uint32_t high;
};
static_assert(sizeof(host_counter_reading) == 8);
static_assert(offsetof(host_counter_reading, high) == 4);

// What a region query answers: the base of the region that holds the address,
// then the base of the allocation the region belongs to.
struct host_region_info {
  void* region_base;
  void* allocation_base;
  uint8_t reserved[32];
};
static_assert(sizeof(host_region_info) == 48);
static_assert(offsetof(host_region_info, region_base) == 0);
static_assert(offsetof(host_region_info, allocation_base) == 8);

inline constexpr uint32_t host_protect_guard_readwrite = 0x104;  // read-write with guard
inline constexpr uint32_t host_free_decommit = 0x4000;

// The operating-system primitives, by word position. Only the positions
// named here are filled; the others are reserved.
struct host_os_table {
  void* reserved0;
  void (*local_time)(host_system_time* out);  // 1
  void (*utc_time)(host_system_time* out);    // 2
  // 3: non-zero on success; fails on a field out of range.
  int32_t (*to_file_time)(const host_system_time* time, host_file_time* out);
  void* reserved4[11];
  // 15: bytes written into `out` (at most `size`), 0 on failure.
  uint64_t (*query_region)(const void* address, host_region_info* out, uint64_t size);
  // 16: non-zero on success.
  int32_t (*protect)(void* address, uint64_t size, uint32_t protection, uint32_t* old_protection);
  int32_t (*decommit)(void* address, uint64_t size, uint32_t kind);  // 17: non-zero on success
  void* reserved18[9];
  int32_t (*read_counter)(host_counter_reading* out);  // 27: non-zero on success
  uint64_t counter_frequency;                          // 28: counts per second, low 32 bits used
  void (*post_call_hook)(host_sys_obj* sys);           // 29: may be null
};
static_assert(offsetof(host_os_table, local_time) == 1 * 8);
static_assert(offsetof(host_os_table, utc_time) == 2 * 8);
static_assert(offsetof(host_os_table, to_file_time) == 3 * 8);
static_assert(offsetof(host_os_table, query_region) == 15 * 8);
static_assert(offsetof(host_os_table, protect) == 16 * 8);
static_assert(offsetof(host_os_table, decommit) == 17 * 8);
static_assert(offsetof(host_os_table, read_counter) == 27 * 8);
static_assert(offsetof(host_os_table, counter_frequency) == 28 * 8);
static_assert(offsetof(host_os_table, post_call_hook) == 29 * 8);

// Word 55: the time-zone bias (seconds to subtract from UTC to get local
// time), then the operating-system table.
struct host_time_record {
  int32_t bias;
  uint32_t reserved;
  host_os_table* os;
};
static_assert(offsetof(host_time_record, bias) == 0);
static_assert(offsetof(host_time_record, os) == 8);

// Word 11: the calling thread's record.
struct host_thread_record {
  uint8_t stack_overflow;  // set when the stack guard was consumed
  uint8_t reserved[3];
  int32_t state;           // 1 while the thread runs normally
};
static_assert(offsetof(host_thread_record, stack_overflow) == 0);
static_assert(offsetof(host_thread_record, state) == 4);

// Word 41: stack limits.
struct host_stack_limits {
  uint64_t guard_size;  // bytes of the guard range below the committed stack
};
static_assert(offsetof(host_stack_limits, guard_size) == 0);

// Word 26: the host status object. Its operations live in its own words 4..7;
// texts are UTF-16, format and buffer lengths count characters, a format
// length of 0 or less means "up to the terminating zero". Levels and codes
// arrive widened to 64 bits.
struct host_status_obj {
  void* reserved[4];
  // 4: formats into the buffer (at most capacity - 1 characters and a zero).
  int32_t (*format)(host_status_obj* self, const char16_t* format, int64_t length,
                    char16_t* buffer, int64_t capacity, int64_t* out_length, va_list args);
  // 5: formats and prints at a level.
  int32_t (*print)(host_status_obj* self, int64_t level, const char16_t* format, int64_t length,
                   va_list args);
  // 6: the text of a status code with its insertions, into the buffer.
  int32_t (*text)(host_status_obj* self, int64_t code, char16_t* buffer, int64_t capacity,
                  int64_t* out_length, va_list args);
  // 7: reports a status code with its insertions at a level.
  int32_t (*raise)(host_status_obj* self, int64_t level, int64_t code, va_list args);
};
static_assert(offsetof(host_status_obj, format) == 4 * 8);
static_assert(offsetof(host_status_obj, print) == 5 * 8);
static_assert(offsetof(host_status_obj, text) == 6 * 8);
static_assert(offsetof(host_status_obj, raise) == 7 * 8);

struct zyt_logger;

// Logger operations, by word position. Texts a logger returns are its own;
// callers neither free nor keep them.
struct zyt_logger_ops {
  void* reserved0[3];
  // 3: the text of an event (code, then the event's arguments), or null.
  const char16_t* (*event)(zyt_logger* self, int64_t code, va_list args);
  void* reserved4;
  uint8_t (*enabled)(zyt_logger* self, int32_t level);  // 5
  void* reserved6[5];
  // 11: a trace text from a UTF-16 format of `length` characters, or null.
  const char16_t* (*format)(zyt_logger* self, int64_t reserved, const char16_t* format,
                            int64_t length, va_list args);
  void* reserved12;
  // 13: writes a trace text (message) or an event text (event); one of them is null.
  void (*emit)(zyt_logger* self, int32_t level, uint64_t zero1, uint64_t zero2, uint64_t zero3,
               const char* line, const char* source, int32_t number, const char16_t* message,
               const char16_t* event);
};
static_assert(offsetof(zyt_logger_ops, event) == 3 * 8);
static_assert(offsetof(zyt_logger_ops, enabled) == 5 * 8);
static_assert(offsetof(zyt_logger_ops, format) == 11 * 8);
static_assert(offsetof(zyt_logger_ops, emit) == 13 * 8);

// A host logger: its ARM handle, its operations, and its explicit and
// effective levels (0 when not set).
struct zyt_logger {
  void* arm_handle;
  const zyt_logger_ops* ops;
  int32_t explicit_level;
  int32_t effective_level;
};
static_assert(offsetof(zyt_logger, arm_handle) == 0);
static_assert(offsetof(zyt_logger, ops) == 8);
static_assert(offsetof(zyt_logger, explicit_level) == 16);
static_assert(offsetof(zyt_logger, effective_level) == 20);

}  // extern "C"
