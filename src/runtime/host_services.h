// Calling host services. Each service is slot S of host vector V, reached
// through a stub of its own (host_stubs.S) that marks vector V used and jumps
// to the slot with the caller's arguments untouched; the prototypes come with
// the table in abi/. This header adds the current-session rule.
#pragma once

#include <cstdint>

#include "abi/host_services.h"

extern "C" {

// The current session word: the first word of the calling thread's session
// cell, or of the main session record when the thread has no cell. It may be 1.
uintptr_t host_current_session(void);

// The session record the current session word designates: the main session
// record when the word is 1, else the record whose address the word holds.
host_session_rec* host_current_session_record(void);

// The task handle of the current session, as routine registration and the
// engine call pass it.
void* host_current_task(void);

}  // extern "C"
