// Appendage B's own working: the call context every catalogue operation runs
// in (its pool, its journal, the status it answers and the text the journal
// renders into), the lists of contexts a control keeps, and the start and end
// of a control. The records the callers see are in abi/appendage_b_records.h.
#pragma once

#include <cstdint>

#include "abi/appendage_b_records.h"
#include "abi/host_journal.h"
#include "abi/host_object.h"

extern "C" {

// One call context. A context is on exactly one of its control's lists: the
// active list from acquire to release, the free list otherwise. A list's head
// is the context whose previous link is null.
struct appb_call {
  appb_call* prev;
  appb_call* next;
  appb_call** control_link;  // &control->active: the way back to the control
  host_pool* pool;           // "RISK API Thread POOL": what the operation hands out
  appb_status status;
  host_journal* journal;  // the operation's errors and warnings
  char* text;             // the rendered journal, NUL-terminated, or the control's
                          // out-of-memory text
  uint64_t text_length;
  uint64_t text_capacity;                 // 0: the text is not the context's own
  int32_t active;                         // 1 from acquire to release: its status is held
  alignas(8) unsigned char result[1000];  // the attribute record handed out
};

}  // extern "C"

namespace qel::appb {

inline constexpr uint32_t appendage_a_id = 0xE017D;
inline constexpr uint32_t appendage_b_id = 0xE017E;
inline constexpr uint32_t appendage_c_id = 0xE017F;

// Status codes of the operations.
inline constexpr uint32_t code_ok = 0;
inline constexpr uint32_t code_failed = 1;  // a journalled failure
inline constexpr uint32_t code_no_memory = 0x803fc002u;

// The descriptor the working and call pools are made with.
inline constexpr uint64_t zeroed_pool_params[3] = {};

// appb_init's answers.
inline constexpr int32_t init_ok = 0;
inline constexpr int32_t init_no_pool = 1;
inline constexpr int32_t init_no_control = 2;
inline constexpr int32_t init_no_engine = 3;

// A message longer than this shows its first 65,535 characters: the status's
// counted text holds 16-bit counts.
inline constexpr uint64_t message_length_limit = 0xFFFF;

// The longest chunk of journal text a user callback gets at once, in UTF-16
// units.
inline constexpr int64_t render_chunk_limit = 999;

// Slots 1 to 5.
int32_t detach();
int32_t init(appb_control** out, int32_t a, void* b, void* c);
int32_t term(appb_control* control);
int32_t release_status(appb_control* control, appb_status* status);
rskcon* get_connection(appb_control* control);

// The control a context belongs to.
appb_control* control_of(const appb_call* call);

// An active context: the most recently released free one, or a new one; null
// when no context can be made.
appb_call* call_acquire(appb_control* control);
// A journal named "journal"; null when the host makes none.
host_journal* journal_new();
// n zero-filled pointers from the call pool, or null.
void** call_ptrs(appb_call* call, uint32_t n);
// Records an outcome (the larger code wins, compared unsigned) and renders the
// journal into the message; the status the operation answers.
appb_status* status_set(appb_call* call, uint32_t code);
// The user callback of a render: appends n characters to the context's text.
// 0, or code_no_memory.
int32_t text_append(void* call, const char* text, int64_t n);
// Renders a journal's entries, each through `callback` (or into `buffer`, a
// line each, when it has room), then empties the journal. `*capacity` is the
// buffer's size on entry and what was used on return. 0, or 1 when the journal
// refused.
int32_t journal_render(host_journal* journal, char* buffer, int64_t* capacity,
                       int32_t (*callback)(void* cookie, const char* text, int64_t n),
                       void* cookie);
// Moves an active context to the head of the free list, its pool emptied and
// its status and result cleared. A context that is not active (released
// before) is left alone, with a line in the host log.
void call_release(appb_control* control, appb_call* call);
// Destroys the journal and pool of every context on both lists.
void calls_destroy(appb_control* control);
// Makes *name NUL-terminated, copying it into the call pool when it is not.
// 1 with *name null for a missing or empty name; 1 with *name usable; 0 with
// *name null when the copy could not be made.
int32_t cstr_terminate(appb_call* call, const counted_str** name);

}  // namespace qel::appb
