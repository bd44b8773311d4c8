// The control structure hung on a request-handler handle and the per-call
// context copied from it: the reply of a request is built in the call's result
// pool and rendered into its output buffer.
#pragma once

#include "abi/host_object.h"
#include "src/runtime/poolmgr.h"
#include "src/runtime/sbuf.h"

extern "C" {

struct comp_control {
  void* appb_control;     // the handle's appendage-B control
  poolmgr* manager;       // the handle's pool manager
  void* handle;           // the owning request-handler handle
  host_pool* result_pool; // null in the control itself
  sbuf* output;           // null in the control itself
};
static_assert(sizeof(comp_control) == 40);

// The same five fields; during a request the result pool is a kind-5 and the
// output buffer a kind-7 resource of the pool manager.
struct call_ctx {
  void* appb_control;
  poolmgr* manager;
  void* handle;
  host_pool* result_pool;
  sbuf* output;
};
static_assert(sizeof(call_ctx) == 40);

}  // extern "C"
