// The module-wide values that mcn_main writes once and every other routine of
// the module reads.
#include "src/runtime/module_entry.h"

extern "C" {

host_object* mcn_host_object = nullptr;
void* mcn_module_data = nullptr;
host_sys_obj* mcn_host_sys = nullptr;

void mcn_store_module_state(host_object* host, void* data) {
  mcn_host_object = host;
  mcn_module_data = data;
  mcn_host_sys = host != nullptr ? host->host_sys : nullptr;
}

void mcn_attach_host(host_object* host) { mcn_store_module_state(host, mcn_module_data); }

host_object* mcn_attached_host(void) { return mcn_host_object; }

int32_t mcn_matherr_handled(void*) { return 1; }

}  // extern "C"
