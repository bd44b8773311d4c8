// Calling host services. Each service is slot S of host vector V, reached
// through a stub of its own (host_stubs.S) that marks vector V used and jumps
// to the slot with the caller's arguments untouched. This header gives the
// typed services their prototypes and holds the current-session rule.
#pragma once

#include <cstdint>

#include "abi/host_files.h"
#include "abi/host_object.h"
#include "abi/zyt_engine.h"

extern "C" {

#define HOST_SERVICE(v, s, name)
#define HOST_SERVICE_T(v, s, name, ret, params) ret name params;
#include "src/runtime/host_services.def"
#undef HOST_SERVICE
#undef HOST_SERVICE_T

}  // extern "C"

namespace qel {

// One row of the service table, for code that needs the numbers themselves.
struct host_service_row {
  unsigned vector;
  unsigned slot;
  const char* name;
};

inline constexpr host_service_row host_service_table[] = {
#define HOST_SERVICE(v, s, name) {v, s, #name},
#define HOST_SERVICE_T(v, s, name, ret, params) {v, s, #name},
#include "src/runtime/host_services.def"
#undef HOST_SERVICE
#undef HOST_SERVICE_T
};

}  // namespace qel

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
