// sbuf: a growable byte buffer in a host pool; the list-XML writer renders
// replies into one by many small appends. The buffer never NUL-terminates its
// data. Capacity doubles (or grows to exactly what is needed), so appends are
// amortised constant. A growth that fails leaves the bytes already there
// untouched and marks the buffer failed: later appends do nothing until
// sbuf_reset, and sbuf_failed tells a writer its output is incomplete. When its
// creator supplies no pool, the buffer makes one of its own ("CMPSBUFF") and
// destroys it as a whole when freed.
#pragma once

#include <cstdint>

#include "abi/host_object.h"
#include "abi/counted_str.h"

extern "C" {

// Creation record; sbuf_new writes the capacity it chose back into it.
struct sbuf_params {
  host_pool* pool;    // null: make a pool for this buffer
  int32_t capacity;   // 0 or less: 256
  int32_t zero_fill;  // data allocated cleared and cleared on reset
};
static_assert(sizeof(sbuf_params) == 16);

struct sbuf {
  host_pool* pool;  // holds the record and the data
  char* data;       // not NUL-terminated
  uint32_t capacity;
  uint32_t length;  // bytes in use
  int32_t zero_fill;
  uint8_t own_pool;  // the pool was made for this buffer
  uint8_t failed;    // a growth failed since creation or the last reset
};
static_assert(sizeof(sbuf) == 32);

inline constexpr int32_t sbuf_default_capacity = 256;
inline constexpr int32_t sbuf_sized_default_capacity = 200;

// New buffer; null when the pool, the record or the data cannot be had (a pool
// made here is destroyed again).
sbuf* sbuf_new(sbuf_params* params);

// sbuf_new with the capacity (200 when 0 or less), zero-fill off. On failure
// writes "Memory error." to the host log and returns null.
sbuf* sbuf_new_sized(host_pool* pool, int32_t capacity);

// Appends n bytes (n negative: a NUL-terminated text, measured first). 0 ok,
// 1 when the buffer is null or failed, the bytes are null, or growth fails.
int32_t sbuf_append(sbuf* buffer, const void* bytes, int32_t n);

// sbuf_append unless the buffer or the bytes are null or n is 0; returns the
// buffer so that the writer can chain its calls. A failure shows in sbuf_failed.
sbuf* sbuf_append_n(sbuf* buffer, const void* bytes, int32_t n);
sbuf* sbuf_append_str(sbuf* buffer, const char* text);  // without the NUL
sbuf* sbuf_append_counted(sbuf* buffer, const counted_str* text);
sbuf* sbuf_append_sbuf(sbuf* buffer, const sbuf* other);

uint32_t sbuf_len(const sbuf* buffer);  // 0 for null
char* sbuf_data(const sbuf* buffer);    // null for null

// 1 when a growth failed since creation or the last reset (the content is
// incomplete), else 0; 0 for null.
int32_t sbuf_failed(const sbuf* buffer);

// Length 0 and the failure mark cleared; with zero-fill on, the whole capacity
// is cleared.
void sbuf_reset(sbuf* buffer);

// Own pool: destroys it (record and data go with it). Otherwise frees the data
// and the record.
void sbuf_free(sbuf* buffer);

}  // extern "C"
