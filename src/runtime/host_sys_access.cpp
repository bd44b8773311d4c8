// Shared calls into the host's system-services object.
#include "src/runtime/host_sys_access.h"

#include "src/runtime/module_entry.h"

extern "C" {

// The header's extern declaration gives this const array external linkage; without it the array
// would be local to this unit.
const uint64_t host_pool_params_zeroed[3] = {0x80000000u, 0, 0};

host_pool* host_sys_pool_new(const void* params, host_pool* parent, const char* name) {
  using create_fn = host_pool* (*)(host_sys_obj*, const void*, host_pool*, const char*);
  host_sys_obj* sys = mcn_host_sys;
  // Both the object and its slot are checked before the untyped word is called.
  if (sys == nullptr || sys->words[host_sys_pool_create] == nullptr) return nullptr;
  return reinterpret_cast<create_fn>(sys->words[host_sys_pool_create])(sys, params, parent, name);
}

}  // extern "C"
