// Reading data sets: the objects behind the host's data-set services (vector
// 203 and 39/39, 39/42). A handle holds one member open in one read
// transaction from open to close, so its counts, rows and descriptors are one
// snapshot; bindings copy the current row's values into caller targets.
//
// Handles and bindings are opaque pointers to callers. Each carries a magic
// word; closed or freed ones keep their memory on a free list with a dead
// magic, so a use after close answers a status instead of reading freed
// memory (until the memory is reused). The registry of live objects is
// touched at open, close, bind_new and bind_free only; a handle and its
// bindings are used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "abi/host_store.h"
#include "platform/store/member.h"

namespace qel::store {

// What host_ds_open asks for, checked and resolved.
struct DsOpenArgs {
  Library library;
  std::string member;     // a valid host name
  bool try_data = true;   // look for the DATA member first
  bool try_view = true;   // then for the VIEW member
  int32_t first_row = 1;  // from 1
  int64_t last_row = -1;  // -1: to the end
};

// Checks the fields of an open request but the libref (the libref table's
// rule): 0 and the member name, types and window in `args`, or
// host_request_invalid. Never reads past a field.
int32_t ds_check_request(const host_ds_open_request* request, DsOpenArgs* args);

// Opens the member: 0 and the handle, or a negative status (out null).
int32_t ds_open(const DsOpenArgs& args, void** out);
int32_t ds_close(void* ds, int32_t flags);
int32_t ds_attr(void* ds, int32_t code, void* out);
int32_t ds_var_find(void* ds, const char* name, int32_t length, int32_t* varnum);
int32_t ds_var_info(void* ds, int32_t varnum, host_var_desc* desc);
int32_t ds_bind_new(void* ds, int32_t count, void** out);
int32_t ds_bind_var(void* binding, int32_t varnum, int32_t flags, void* target, int32_t length,
                    int32_t kind, const void* reserved1, const void* reserved2);
int32_t ds_bind_end(void* binding);
int32_t ds_bind_free(void* binding);
int32_t ds_bind_fetch(void* binding);
int32_t ds_start(void* ds);
int32_t ds_read(void* ds, int32_t mode);
int32_t ds_read_finish(void* ds);
// The position of the current row; host_ds_no_row without one.
int32_t ds_note(void* ds, host_ds_position* position);
// Mode 1 rewinds; mode 2 makes the next read give the row this handle noted
// in `position`, with one seek (a view without rowids runs its query again
// and skips the rows before it). A position of another handle:
// host_request_invalid.
int32_t ds_point(void* ds, int32_t mode, const host_ds_position* position);
// Rows the handle's cursor has given since open, rows skipped on the way
// included: what a read pattern costs, for tests and benchmarks. 0 for
// anything but a live handle.
uint64_t ds_rows_stepped(void* ds);

// Read modes of host_ds_read.
inline constexpr int32_t ds_read_next = 11;
// Modes of host_ds_point.
inline constexpr int32_t ds_point_rewind = 1;
inline constexpr int32_t ds_point_noted = 2;

// "LIBREF.MEMBER" of a live handle, or of a live binding's handle; null for
// anything else.
const std::string* ds_object(void* ds);
const std::string* ds_binding_object(void* binding);
// Ends the handle's reading as if the rows had run out (an injected early end).
void ds_force_end(void* ds);
// Leaves the handle without a current row, its position kept (an injected
// read error: the next read gives the row after the last one read).
void ds_drop_row(void* ds);

// Where a handle's diagnostic line goes: the first foreign numeric cell
// (a hand edit) a handle fetches writes one line, naming the data set, the
// variable and the row; the cell reads as the missing value all the same.
// One sink for the process, set by the host's data-set services; without one
// the line is dropped. The sink may be called from any reading thread.
using DsNoteSink = void (*)(const std::string& line);
void ds_set_note_sink(DsNoteSink sink);

// Live handles and bindings of the process.
uint64_t ds_live_handles();
uint64_t ds_live_bindings();

}  // namespace qel::store
