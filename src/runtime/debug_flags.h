// The session's debug context: a 320-byte record (abi/host_files.h
// host_debug_ctx) that the host's message services fill, hung in the
// component options record of the host's session record, with two flags read
// from the host's "DEBUG" setting: SYN and SEM anywhere in it, any case.
#pragma once

#include <cstdint>

#include "abi/host_object.h"

extern "C" {

// Flags of the host allocations made here (the record and a long setting's
// work copy).
inline constexpr uint64_t dbg_ctx_alloc_flags = host_alloc_context;

// Settings up to this length are upper-cased on the stack; longer ones in a
// host allocation freed before the routine returns.
inline constexpr int32_t dbg_ctx_local_text = 200;

// Gives the session a fresh debug context: a record made here earlier and
// still in effect is filled afresh, any other is replaced by a new one (and
// not freed). Nothing is reported: without memory or without the session's
// records the session keeps what it had.
void dbg_ctx_init(void);

}  // extern "C"
