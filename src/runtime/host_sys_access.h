// Calls into the host's system-services object that several units share.
#pragma once

#include <cstdint>

#include "abi/host_object.h"

extern "C" {

// The creation record the support library passes for its own pools.
extern const uint64_t host_pool_params_zeroed[3];  // {0x80000000, 0, 0}

// A named host pool (word 6); null when the host has no system services or
// the pool cannot be made.
host_pool* host_sys_pool_new(const void* params, host_pool* parent, const char* name);

}  // extern "C"
