// Catalog messages of the host, addressed by table and number (or a
// one-character sub-code): look a message up, format it with insertion
// arguments, and emit it to the host log as an error or a note, or format it
// into the caller's buffer. Every helper first passes the table through
// msg_table_for_kind, so one family of messages can be switched between four
// tables by a selector the caller points to.
#pragma once

#include <cstdint>

#include "abi/host_msg_buffer.h"

extern "C" {

// Table 874 becomes 875, 876 or 877 when the selector holds 21, 41 or 61; any
// other table, a null selector or another value leaves the table as it is.
int32_t msg_table_for_kind(const int32_t* selector, int32_t table);

// Emit as an error (kind -1) / a note (kind -2) / without a kind; 0, or the
// lookup's status when the message is not in the catalog (nothing emitted).
int32_t msg_put(const int32_t* selector, int32_t table, int32_t number, ...);
int32_t msg_put_note(const int32_t* selector, int32_t table, int32_t number, ...);
int32_t msg_put_plain(const int32_t* selector, int32_t table, int32_t number, ...);
// Formats into the host's pending message without emitting it, the rest of
// the host message buffer filled with blanks.
int32_t msg_put_buffer(const int32_t* selector, int32_t table, int32_t number, ...);
// Formats into the caller's buffer, never past its capacity and not
// NUL-terminated; returns the length written.
int32_t msg_format(const int32_t* selector, char* buffer, int32_t capacity, int32_t table,
                   int32_t number, ...);
// The catalog text and its length; 0 when found, else the lookup's status.
int32_t msg_lookup(const int32_t* selector, int32_t table, int32_t number, const char** text,
                   int32_t* length);

}  // extern "C"
