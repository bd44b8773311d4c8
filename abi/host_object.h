// The records the host hands to a module: the host object, session records,
// the allocator and pool objects, and the word positions of the system-services
// object. Modules and the platform include this one definition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_layout.h"

extern "C" {

// A host service: slot S of vector V. The slot's real type is given by the
// service table; the vector itself is an untyped array of code addresses.
using host_fn = void (*)();

// Host allocator: word 0 allocates (allocator, size, flags) and returns the
// memory or null; word 1 frees (allocator, pointer, size, flags). The host
// accepts a free as (pointer, 0, 4) and as (pointer, size, 0). Flag value 2
// asks for zero-filled memory.
struct host_allocator {
  void* (*alloc)(host_allocator* self, uint64_t size, uint64_t flags);
  void (*free)(host_allocator* self, void* ptr, uint64_t size, uint64_t flags);
};
static_assert(offsetof(host_allocator, alloc) == 0);
static_assert(offsetof(host_allocator, free) == 8);

// The flags the modules allocate with. Memory asked for with the zero flag
// (alone, in 0x2006 or in 0x3006) comes zero-filled.
inline constexpr uint64_t host_alloc_zero_flag = 2;  // class records, engine blocks
inline constexpr uint64_t host_alloc_plain = 0x2000;
inline constexpr uint64_t host_alloc_table = 0x2004;    // tables and flag strings
inline constexpr uint64_t host_alloc_work = 0x2006;     // zero-filled work memory
inline constexpr uint64_t host_alloc_context = 0x3006;  // zero-filled module contexts

// Named host pool. Operations by word position, the pool itself first:
// 2 destroy with everything in it, 3 allocate (size, flags; 0x80000000 asks for
// zeroed memory), 4 free a block, 5 reallocate keeping the contents, 8 empty the
// pool and keep it.
struct host_pool {
  void* reserved0;
  void* reserved1;
  void (*destroy)(host_pool* self);
  void* (*alloc)(host_pool* self, uint64_t size, uint64_t flags);
  void (*free)(host_pool* self, void* ptr);
  void* (*realloc)(host_pool* self, void* ptr, uint64_t size, uint64_t flags);
  void* reserved6;
  void* reserved7;
  void (*empty)(host_pool* self);
};
static_assert(offsetof(host_pool, destroy) == 2 * 8);
static_assert(offsetof(host_pool, alloc) == 3 * 8);
static_assert(offsetof(host_pool, free) == 4 * 8);
static_assert(offsetof(host_pool, realloc) == 5 * 8);
static_assert(offsetof(host_pool, empty) == 8 * 8);

inline constexpr uint64_t host_pool_zero_flag = 0x80000000u;

// Session record. The first word is 1 when this record is itself the current
// session, otherwise the address of the current session record.
struct host_session_rec {
  uintptr_t current;
  uint8_t reserved0[0x48 - 8];
  void* env_record;      // environment record (component options, debug context)
  void* runtime_record;  // component-runtime record (engine-call anchor slot)
  uint8_t reserved1[0x110 - 0x58];
  void* task_handle;     // the task argument of many host services
  uint8_t reserved2[0x140 - 0x118];
};
static_assert(offsetof(host_session_rec, current) == 0);
static_assert(offsetof(host_session_rec, env_record) == 0x48);
static_assert(offsetof(host_session_rec, runtime_record) == 0x50);
static_assert(offsetof(host_session_rec, task_handle) == 272);

// The missing value lives in a host record; the host object points at it.
struct host_missing_rec {
  uint8_t reserved[0x170];
  double missing;
};
static_assert(offsetof(host_missing_rec, missing) == 0x170);

// Double-byte mode word; the host object's pointer to this record may be null.
struct host_dbcs_rec {
  uint8_t reserved[0x18];
  uint64_t dbcs;
};
static_assert(offsetof(host_dbcs_rec, dbcs) == 0x18);

// A character converter: UTF-16 text to the session text (UTF-8).
// Operations by word position, the converter itself first: 2 releases it;
// 4 converts (converter, UTF-16 text, its size in bytes, output, output
// capacity in characters, address of the output length or null, 0) and answers
// 0, or nonzero when the text is not whole (an odd byte count, a null text or
// output) or does not fit. It never writes beyond the capacity: a text that
// does not fit leaves its longest whole-character beginning there. A NUL
// follows the text when there is room for it.
struct host_converter {
  void* reserved0;
  void* reserved1;
  void (*release)(host_converter* self);
  void* reserved3;
  int32_t (*convert)(host_converter* self, const char16_t* text, int64_t bytes, char* out,
                     int64_t capacity, int64_t* out_length, int64_t reserved);
};
static_assert(offsetof(host_converter, release) == 2 * 8);
static_assert(offsetof(host_converter, convert) == 4 * 8);

// Word 27 of the system-services object: the converter factory. Its operation
// 16 (factory, encoding, 0, 0) gives a new converter, or null; the encoding
// the host converts for is host_encoding_session_text.
struct host_converter_factory {
  void* reserved[16];
  host_converter* (*open)(host_converter_factory* self, int64_t encoding, int64_t reserved1,
                          int64_t reserved2);
};
static_assert(offsetof(host_converter_factory, open) == 16 * 8);

inline constexpr int64_t host_encoding_session_text = 62;

// Encoding record: the encoding identifier handed to the XML parser and the
// host's own transcoder to the session text (its release does nothing).
struct host_locale_rec {
  uint8_t reserved[0x2c];
  uint32_t encoding_id;
  host_converter* transcoder;
};
static_assert(offsetof(host_locale_rec, encoding_id) == 0x2c);
static_assert(offsetof(host_locale_rec, transcoder) == 0x30);

struct host_lock;
struct host_lock_owner;

// Word positions of the members of the system-services object.
enum host_sys_word : unsigned {
  host_sys_journal_open_event = 2,
  host_sys_journal_create = 5,
  host_sys_pool_create = 6,
  host_sys_module_load_wide = 9,
  host_sys_thread_record = 11,
  host_sys_task_enter = 22,
  host_sys_task_leave = 23,
  host_sys_engine_thread_state = 25,
  host_sys_status_object = 26,
  host_sys_converter_factory = 27,
  host_sys_logger_registry = 31,
  host_sys_invoke = 32,
  host_sys_stack_limits = 41,
  host_sys_time_record = 55,
  host_sys_automation = 56,
  host_sys_word_count = 64,
};

// System-services object: members addressed by word position; a member that is
// an operation takes the object itself as its first argument.
struct host_sys_obj {
  void* words[host_sys_word_count];
};

struct host_object {
  host_fn* const* host_vectors;  // entry V: slot table of vector V
  uint8_t* host_vector_used;     // byte V set to 1 by every call of vector V
  void* reserved0[2];
  host_session_rec* host_session;
  host_allocator* host_alloc;
  const uint8_t* host_upcase_table;
  const uint8_t* host_ctype_table;
  void* reserved1;
  host_missing_rec* host_missing_value;
  void* reserved2[3];
  host_dbcs_rec* host_dbcs_flag;
  void* host_global_ctx;
  void* reserved3[(HOST_OFF_LOCALE - HOST_OFF_GLOBAL_CTX - 8) / 8];
  host_locale_rec* host_locale;
  void* reserved4[(HOST_OFF_THREAD_SESSION - HOST_OFF_LOCALE - 8) / 8];
  uintptr_t* host_thread_session;  // the thread's session cell, or null
  void* reserved5[(HOST_OFF_LOCK_OWNER_FREE - HOST_OFF_THREAD_SESSION - 8) / 8];
  host_lock_owner* host_lock_owner_free;
  void* reserved6[(HOST_OFF_SYS - HOST_OFF_LOCK_OWNER_FREE - 8) / 8];
  host_sys_obj* host_sys;
};

static_assert(offsetof(host_object, host_vectors) == HOST_OFF_VECTORS);
static_assert(offsetof(host_object, host_vector_used) == HOST_OFF_VECTOR_USED);
static_assert(offsetof(host_object, host_session) == HOST_OFF_SESSION);
static_assert(offsetof(host_object, host_alloc) == HOST_OFF_ALLOC);
static_assert(offsetof(host_object, host_upcase_table) == HOST_OFF_UPCASE_TABLE);
static_assert(offsetof(host_object, host_ctype_table) == HOST_OFF_CTYPE_TABLE);
static_assert(offsetof(host_object, host_missing_value) == HOST_OFF_MISSING_VALUE);
static_assert(offsetof(host_object, host_dbcs_flag) == HOST_OFF_DBCS_FLAG);
static_assert(offsetof(host_object, host_global_ctx) == HOST_OFF_GLOBAL_CTX);
static_assert(offsetof(host_object, host_locale) == HOST_OFF_LOCALE);
static_assert(offsetof(host_object, host_thread_session) == HOST_OFF_THREAD_SESSION);
static_assert(offsetof(host_object, host_lock_owner_free) == HOST_OFF_LOCK_OWNER_FREE);
static_assert(offsetof(host_object, host_sys) == HOST_OFF_SYS);
static_assert(sizeof(host_object) == HOST_OBJECT_SIZE);

}  // extern "C"
