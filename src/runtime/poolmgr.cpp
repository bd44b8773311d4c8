// Pool manager: free, in-use and retire lists of per-call resources.
#include "src/runtime/poolmgr.h"

#include <initializer_list>

#include "src/runtime/host_sys_access.h"
#include "src/runtime/plist.h"

namespace {

// Names the manager's own pool as well as each kind-5 pool it hands out, so the two bear the same
// name at the host.
constexpr char manager_pool_name[] = "RSKVXPOOLMGR";
constexpr char buffer_pool_name[] = "CMPSBUFF";
// Starting capacity of each of the three lists; reserve_lists raises it once the manager holds
// more resources than this.
constexpr int32_t list_capacity = 5;

// Callers rely on the zero fill: null pointers, cleared ownership flags and parameter records
// whose zero fields mean "use the default".
void* alloc_zeroed(host_pool* pool, uint64_t size) {
  return pool->alloc(pool, size, host_pool_zero_flag);
}

// The kind must be the one the resource was made with, since it alone decides the cast. The
// wrapping item is not touched here; the caller frees it. Kinds outside 5 to 7 fall through
// without effect.
void destroy_resource(int32_t kind, void* resource) {
  switch (kind) {
    case plist_type_pool: {
      auto* pool = static_cast<host_pool*>(resource);
      pool->destroy(pool);
      break;
    }
    case plist_type_mblk:
      mblk_free(static_cast<mblk*>(resource));
      break;
    case plist_type_sbuf:
      sbuf_free(static_cast<sbuf*>(resource));
      break;
  }
}

// Called when a resource is taken off the free list, not when it is released, which is what keeps
// a released buffer readable in between.
void reset_resource(int32_t kind, void* resource) {
  switch (kind) {
    case plist_type_pool: {
      auto* pool = static_cast<host_pool*>(resource);
      pool->empty(pool);
      break;
    }
    case plist_type_mblk:
      mblk_reset(static_cast<mblk*>(resource));
      break;
    case plist_type_sbuf:
      sbuf_reset(static_cast<sbuf*>(resource));
      break;
  }
}

// Moves an item from one list to the end of another. Every list has room for
// every resource the manager holds (reserved when a resource is made), so a
// move never allocates and never fails.
void move_item(parr* from, parr* to, plist_item* item) {
  parr_remove(from, item);
  // Between the two lists the item belongs to none, and an item in no list carries index -1.
  item->index = -1;
  parr_append(to, item);
}

// Room in all three lists for `total` resources.
bool reserve_lists(poolmgr* m, int32_t total) {
  return parr_reserve(m->free_list, total) == 0 && parr_reserve(m->in_use, total) == 0 &&
         parr_reserve(m->retired, total) == 0;
}

// The wrapping item of a resource on a list, null when it is not there.
plist_item* find_resource(parr* list, void* resource) {
  // The caller has only the pointer, so the probe's type is fixed at 5 even when the resource
  // sought is of kind 6 or 7.
  plist_item probe{};
  probe.type = plist_type_pool;
  probe.index = -1;
  probe.value.ptr = resource;
  return parr_find(list, &probe);
}

// Makes a fresh resource from the parameter record of its kind. A record the caller did not supply
// is allocated from the manager's pool on first need and kept for later calls. The result is on no
// list yet; poolmgr_acquire must list it or destroy it.
void* make_resource(poolmgr* m, int32_t kind) {
  switch (kind) {
    case plist_type_pool:
      if (m->pool_params == nullptr)
        m->pool_params = static_cast<uint64_t*>(alloc_zeroed(m->pool, 3 * sizeof(uint64_t)));
      if (m->pool_params == nullptr) return nullptr;
      return host_sys_pool_new(m->pool_params, nullptr, manager_pool_name);
    case plist_type_mblk:
      if (m->blk_params == nullptr) {
        m->blk_params = static_cast<mblk_params*>(alloc_zeroed(m->pool, sizeof(mblk_params)));
        if (m->blk_params == nullptr) return nullptr;
        // Only a record made here gets the manager's pool; a record supplied by the caller is used
        // as it stands.
        m->blk_params->pool = m->pool;
      }
      return mblk_new(m->blk_params);
    case plist_type_sbuf:
      if (m->buf_params == nullptr)
        m->buf_params = static_cast<sbuf_params*>(alloc_zeroed(m->pool, sizeof(sbuf_params)));
      if (m->buf_params == nullptr) return nullptr;
      // Every buffer of the manager lives in one pool that the manager owns, so
      // destroying one buffer never takes another's memory with it.
      if (m->buf_params->pool == nullptr) {
        m->buf_params->pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, buffer_pool_name);
        if (m->buf_params->pool == nullptr) return nullptr;
        // Set only when the pool was made here, so that poolmgr_free destroys it and leaves a pool
        // from the caller's own record alone.
        m->own_buf_pool = 1;
      }
      // The pool in the record is non-null by now, so sbuf_new makes no pool of its own and
      // sbuf_free later gives back just that buffer's record and data.
      return sbuf_new(m->buf_params);
  }
  return nullptr;
}

// Builds the record and its lists inside the given pool. Both ownership flags start at 0 from the
// zeroed allocation, so the manager counts as a guest in the pool until poolmgr_new says
// otherwise.
poolmgr* make_manager(host_pool* pool, uint64_t* pool_params, sbuf_params* buf_params,
                      mblk_params* blk_params) {
  auto* m = static_cast<poolmgr*>(alloc_zeroed(pool, sizeof(poolmgr)));
  if (m == nullptr) return nullptr;
  m->pool = pool;
  m->pool_params = pool_params;
  m->buf_params = buf_params;
  m->blk_params = blk_params;
  m->free_list = parr_new(pool, list_capacity);
  m->in_use = parr_new(pool, list_capacity);
  m->retired = parr_new(pool, list_capacity);
  if (m->free_list == nullptr || m->in_use == nullptr || m->retired == nullptr) {
    parr_free(m->free_list);
    parr_free(m->in_use);
    parr_free(m->retired);
    pool->free(pool, m);
    return nullptr;
  }
  return m;
}

}  // namespace

extern "C" {

poolmgr* poolmgr_new(void) {
  host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, manager_pool_name);
  if (pool == nullptr) return nullptr;
  poolmgr* m = make_manager(pool, nullptr, nullptr, nullptr);
  if (m == nullptr) {
    // The manager's parts were allocated from this pool, so destroying it leaves nothing of a
    // half-built manager behind.
    pool->destroy(pool);
    return nullptr;
  }
  // From here on poolmgr_free destroys the whole pool instead of freeing the parts one by one.
  m->own_pool = 1;
  return m;
}

poolmgr* poolmgr_new_in(host_pool* pool, uint64_t* pool_params, sbuf_params* buf_params,
                        mblk_params* blk_params) {
  return pool != nullptr ? make_manager(pool, pool_params, buf_params, blk_params) : nullptr;
}

// Turns retired resources into free ones, which ends the time in which their content may still be
// read.
void poolmgr_recycle(poolmgr* m) {
  if (m == nullptr) return;
  // Counting down removes the last item each time, so the indexes still to visit stay valid.
  // Retired A, B, C thus join the free list as C, B, A.
  for (int32_t i = parr_count(m->retired) - 1; i >= 0; --i)
    move_item(m->retired, m->free_list, parr_get(m->retired, i));
}

// Reuses the first free resource of the kind, or makes one when there is none. Recycling comes
// first, so a resource released just before can be handed out again by this very call, already
// reset.
void* poolmgr_acquire(poolmgr* m, int32_t kind) {
  if (m == nullptr || kind < plist_type_pool || kind > plist_type_sbuf) return nullptr;
  poolmgr_recycle(m);
  if (plist_item* item = poolmgr_find_free(m, kind)) {
    move_item(m->free_list, m->in_use, item);
    reset_resource(kind, item->value.ptr);
    return item->value.ptr;
  }
  void* resource = make_resource(m, kind);
  if (resource == nullptr) return nullptr;
  // The extra 1 is the new resource: with 2 free and 1 in use, each list must have room for 4. The
  // reservation comes before the append, so that later moves between lists need no memory.
  const int32_t total =
      parr_count(m->free_list) + parr_count(m->in_use) + parr_count(m->retired) + 1;
  plist_item* item = plist_item_new_empty(m->pool, kind);
  if (item != nullptr) item->value.ptr = resource;
  if (item == nullptr || !reserve_lists(m, total) || parr_append(m->in_use, item) == nullptr) {
    // A resource the manager cannot list would never be reused nor destroyed.
    destroy_resource(kind, resource);
    if (item != nullptr) m->pool->free(m->pool, item);
    return nullptr;
  }
  return resource;
}

// A pointer that is not on the in-use list is ignored, so releasing the same resource twice has no
// further effect.
void poolmgr_release(poolmgr* m, void* resource) {
  if (m == nullptr || resource == nullptr) return;
  if (plist_item* item = find_resource(m->in_use, resource)) move_item(m->in_use, m->retired, item);
}

// Looks at the free list only, without recycling; a retired resource is not found until something
// has recycled it.
plist_item* poolmgr_find_free(poolmgr* m, int32_t kind) {
  if (m == nullptr) return nullptr;
  const int32_t n = parr_count(m->free_list);
  for (int32_t i = 0; i < n; ++i) {
    plist_item* item = parr_get(m->free_list, i);
    if (item != nullptr && item->type == kind) return item;
  }
  return nullptr;
}

// Counts free and in-use items. The retired list needs no visit because the recycling has just
// emptied it into the free list.
int32_t poolmgr_count_kind(poolmgr* m, int32_t kind) {
  if (m == nullptr) return 0;
  poolmgr_recycle(m);
  int32_t count = 0;
  for (parr* list : {m->free_list, m->in_use})
    for (int32_t i = 0; i < parr_count(list); ++i) {
      const plist_item* item = parr_get(list, i);
      count += item != nullptr && item->type == kind;
    }
  return count;
}

int32_t poolmgr_in_use(poolmgr* m, void* resource) {
  if (m == nullptr) return 0;
  poolmgr_recycle(m);
  return find_resource(m->in_use, resource) != nullptr;
}

void poolmgr_destroy_free(poolmgr* m) {
  if (m == nullptr) return;
  poolmgr_recycle(m);
  for (int32_t i = parr_count(m->free_list) - 1; i >= 0; --i) {
    plist_item* item = parr_get(m->free_list, i);
    // The item leaves the list before its resource and its own memory go, so the list never holds
    // a dangling item.
    parr_remove(m->free_list, item);
    destroy_resource(item->type, item->value.ptr);
    m->pool->free(m->pool, item);
  }
}

// With a non-null result the manager is still alive: the caller can release what the list shows
// and call again, and that call recycles and destroys the rest.
parr* poolmgr_free(poolmgr* m) {
  if (m == nullptr) return nullptr;
  poolmgr_destroy_free(m);
  if (parr_count(m->in_use) != 0) return m->in_use;
  // This must come before the manager's pool goes, because the buffer parameter record may have
  // been allocated there.
  if (m->own_buf_pool) {
    m->buf_params->pool->destroy(m->buf_params->pool);
    m->buf_params->pool = nullptr;
  }
  // The pool pointer is copied out because the record that holds it is about to be freed.
  host_pool* pool = m->pool;
  if (m->own_pool) {
    pool->destroy(pool);  // the record, its lists and parameters go with it
    return nullptr;
  }
  parr_free(m->free_list);
  parr_free(m->in_use);
  parr_free(m->retired);
  pool->free(pool, m);
  return nullptr;
}

}  // extern "C"
