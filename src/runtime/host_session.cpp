// The current-session rule: which session record the calling thread works in.
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

extern "C" {

uintptr_t host_current_session(void) {
  const host_object* host = mcn_host_object;
  // Both arms yield the address of a word, so one load serves either case and each call sees the
  // present value.
  const uintptr_t* cell = host->host_thread_session != nullptr
                              ? host->host_thread_session
                              : &host->host_session->current;
  return *cell;
}

host_session_rec* host_current_session_record(void) {
  const uintptr_t word = host_current_session();
  // The value 1 is a marker, not an address, and must be tested before the cast.
  return word == 1 ? mcn_host_object->host_session
                   : reinterpret_cast<host_session_rec*>(word);
}

void* host_current_task(void) { return host_current_session_record()->task_handle; }

}  // extern "C"
