// The request-handler handle of a Risk instance: the instance's pool, its
// engine connection, appendage B's control, the component control every
// request runs under, the Methods texts, the task roots that a request
// re-points, and the catalog-entry buffer. The handle lives in its own pool
// ("RSKZYT") and is made zero-filled; destroying the pool frees the handle,
// its control and every text it holds.
//
// A handle whose making fails part-way is destroyed: no pool, connection or
// control is left. Destroying a handle ends appendage B's control, which
// ends the engine connection it made. The instance holds its handle, and so
// does each sub-component it handed the handle to: the handle ends with the
// last of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_object.h"

extern "C" {

struct RSKCON;          // engine connection, owned by the kernel
struct comp_control;    // src/runtime/comp_control.h
struct gix_root_entry;  // an entry of a task's root list

// Capacity of the Methods error text the handle holds.
inline constexpr uint16_t rskapi_error_text_size = 1024;
// Entries a swap records without asking the handle's pool for room.
inline constexpr int32_t rskapi_swap_inline_entries = 4;

// What the runtime keeps of a task-root swap in effect, so that the restore
// puts back exactly what the swap changed and nothing else. Zero (a new
// handle) means no swap in effect.
struct rskapi_root_swap {
  uintptr_t installed;         // the running root the swap put into the entries
  uintptr_t saved_previous;    // the handle's previous root before the swap
  int32_t depth;               // swaps in effect; nested swaps count up
  int32_t count;               // entries re-pointed
  int32_t capacity;            // room in `entries`
  int32_t reserved;
  gix_root_entry** entries;    // the re-pointed entries: `inline_entries` or a block of the handle's pool
  gix_root_entry* inline_entries[rskapi_swap_inline_entries];
};

struct RSKAPIZYT_HANDLE {
  host_pool* pool;                 // "RSKZYT": the handle lives in it
  RSKCON* connection;              // null until connected
  void* appb_control;              // filled by appendage B's initialisation; null when it failed
  comp_control* control;           // made on first use, complete or absent
  char* methods_out;               // Methods output text, in the handle's pool
  uint32_t methods_out_capacity;
  uint32_t methods_out_length;
  uint16_t methods_err_capacity;   // 1024 once made
  uint16_t methods_err_length;
  char* methods_err;               // -> methods_err_text
  uintptr_t task_root;             // saved at connection; the running root during a request
  uintptr_t previous_task_root;    // 0 at creation; the creating root during a request
  char* entry_buf;                 // catalog-entry buffer, in the handle's pool
  uint32_t entry_buf_size;         // its capacity in bytes
  char methods_err_text[rskapi_error_text_size];
  rskapi_root_swap root_swap;      // the runtime's record of a swap in effect
  int32_t holds;                   // the instance's hold and one per sub-component keeping it
};

static_assert(offsetof(RSKAPIZYT_HANDLE, pool) == 0);
static_assert(offsetof(RSKAPIZYT_HANDLE, connection) == 8);
static_assert(offsetof(RSKAPIZYT_HANDLE, appb_control) == 16);
static_assert(offsetof(RSKAPIZYT_HANDLE, control) == 24);
static_assert(offsetof(RSKAPIZYT_HANDLE, methods_out) == 32);
static_assert(offsetof(RSKAPIZYT_HANDLE, methods_out_capacity) == 40);
static_assert(offsetof(RSKAPIZYT_HANDLE, methods_out_length) == 44);
static_assert(offsetof(RSKAPIZYT_HANDLE, methods_err_capacity) == 48);
static_assert(offsetof(RSKAPIZYT_HANDLE, methods_err_length) == 50);
static_assert(offsetof(RSKAPIZYT_HANDLE, methods_err) == 56);
static_assert(offsetof(RSKAPIZYT_HANDLE, task_root) == 64);
static_assert(offsetof(RSKAPIZYT_HANDLE, previous_task_root) == 72);
static_assert(offsetof(RSKAPIZYT_HANDLE, entry_buf) == 80);
static_assert(offsetof(RSKAPIZYT_HANDLE, entry_buf_size) == 88);
static_assert(offsetof(RSKAPIZYT_HANDLE, methods_err_text) == 92);
static_assert(offsetof(RSKAPIZYT_HANDLE, root_swap) == 1120);
static_assert(sizeof(rskapi_root_swap) == 72);
static_assert(offsetof(RSKAPIZYT_HANDLE, holds) == 1192);
static_assert(sizeof(RSKAPIZYT_HANDLE) == 1200);

// Room of a connection message, NUL included.
inline constexpr std::size_t rskapi_message_size = 1024;

// A new handle, connected and with its control; null (with the reason in the
// host log) when any of it cannot be had.
RSKAPIZYT_HANDLE* rskapi_handle_create(void);
// Connects the handle once: appendage B loaded and started, its engine
// connection kept, the running task's root saved. 0, or 1 with the reason
// in `message` (rskapi_message_size bytes).
int32_t rskapi_connect(RSKAPIZYT_HANDLE* handle, char* message);
// Gives one hold back: the instance's, or a sub-component's. The last ends
// the handle's connection and control and destroys its pool (the handle with
// it). Null does nothing.
void rskapi_handle_destroy(RSKAPIZYT_HANDLE* handle);
// One more hold, for a sub-component that works on the handle after the
// instance that made it may have ended; given back with
// rskapi_handle_destroy.
void rskapi_handle_keep(RSKAPIZYT_HANDLE* handle);

}  // extern "C"
