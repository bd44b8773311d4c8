// Pool manager: hands out per-call resources and takes them back for reuse,
// so that a request does not make host pools and buffers afresh. Kinds: 5 a
// host pool "RSKVXPOOLMGR", 6 a block allocator, 7 a string buffer. Each
// resource is wrapped in a plist_item (type = kind) and sits on exactly one of
// three lists: free, in use, retired. A resource given back is retired and
// stays untouched until the next acquisition, count, test or destruction on the
// same manager, so a reply written into a released buffer can still be read.
#pragma once

#include <cstdint>

#include "abi/host_object.h"
#include "src/runtime/mblk.h"
#include "src/runtime/parr.h"
#include "src/runtime/plist_item.h"
#include "src/runtime/sbuf.h"

extern "C" {

struct poolmgr {
  host_pool* pool;           // holds the manager, its records, lists and wrapping items
  uint64_t* pool_params;     // creation record of kind-5 pools; made on first need
  sbuf_params* buf_params;   // kind 7; made on first need
  mblk_params* blk_params;   // kind 6; made on first need, pool = the manager's
  parr* free_list;
  parr* in_use;
  parr* retired;
  uint8_t own_pool;          // `pool` was made by poolmgr_new
  uint8_t own_buf_pool;      // the manager made the pool all its buffers live in
};

poolmgr* poolmgr_new(void);
poolmgr* poolmgr_new_in(host_pool* pool, uint64_t* pool_params, sbuf_params* buf_params,
                        mblk_params* blk_params);
void* poolmgr_acquire(poolmgr* manager, int32_t kind);
void poolmgr_release(poolmgr* manager, void* resource);
void poolmgr_recycle(poolmgr* manager);
plist_item* poolmgr_find_free(poolmgr* manager, int32_t kind);
int32_t poolmgr_count_kind(poolmgr* manager, int32_t kind);
int32_t poolmgr_in_use(poolmgr* manager, void* resource);
void poolmgr_destroy_free(poolmgr* manager);
// Destroys the free resources; when resources are still in use, returns the
// in-use list and keeps the manager, otherwise frees the manager and returns null.
parr* poolmgr_free(poolmgr* manager);

}  // extern "C"
