// Component control, task-root swap and the per-call context.
#include "src/runtime/comp_control.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include "src/runtime/host_services.h"

namespace {

// The control's lock: a mutex with the thread that holds it and how often,
// so that the holder may enter again and a thread that holds nothing cannot
// give anything back.
struct control_lock {
  std::mutex mutex;
  std::atomic<std::thread::id> owner{};
  int32_t holds = 0;  // touched by the owner only
  int32_t swaps = 0;  // of the holds, those of direct swaps still in effect; owner only
};

static_assert(std::atomic<std::thread::id>::is_always_lock_free);

// What comp_control_get allocates from the handle's pool: the control, and
// the lock right behind it. Nothing but comp_control_get makes a control. The
// block goes with the handle's pool, lock included; the lock is never
// destroyed on its own, and no request may be running when the pool goes.
struct control_block {
  comp_control control;
  control_lock lock;
};
static_assert(std::is_standard_layout_v<control_block>);
static_assert(offsetof(control_block, control) == 0);

control_lock& lock_of(const comp_control* control) {
  return const_cast<control_block*>(reinterpret_cast<const control_block*>(control))->lock;
}

bool held_here(const control_lock& lock) {
  return lock.owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void lock_take(control_lock& lock) {
  if (held_here(lock)) {
    ++lock.holds;
    return;
  }
  lock.mutex.lock();
  lock.owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
  lock.holds = 1;
}

void lock_give(control_lock& lock) {
  if (!held_here(lock)) return;
  if (--lock.holds > 0) return;
  lock.swaps = 0;
  lock.owner.store(std::thread::id{}, std::memory_order_relaxed);
  lock.mutex.unlock();
}

void log_no_control() { host_util_log_msg("%1zUnable to create control structure for ZYT."); }

// The running task's root list: its first entry, or null when the task has
// no list or the list is empty.
gix_root_entry* task_root_list() {
  void* first = nullptr;
  if (host_util_registry_find(gix_root_registry_kind, gix_root_list_name,
                              gix_root_list_name_length, &first, host_current_task()) != 0)
    return nullptr;
  return static_cast<gix_root_entry*>(first);
}

bool recorded(const rskapi_root_swap& swap, const gix_root_entry* entry) {
  for (int32_t i = 0; i < swap.count; ++i)
    if (swap.entries[i] == entry) return true;
  return false;
}

// Room to record n entries; a block of the handle's pool once the inline
// room is not enough. The block is kept for later swaps.
bool reserve_entries(RSKAPIZYT_HANDLE* handle, int32_t n) {
  rskapi_root_swap& swap = handle->root_swap;
  if (swap.entries == nullptr) {
    swap.entries = swap.inline_entries;
    swap.capacity = rskapi_swap_inline_entries;
  }
  if (n <= swap.capacity) return true;
  host_pool* pool = handle->pool;
  if (pool == nullptr) return false;
  auto* block = static_cast<gix_root_entry**>(pool->alloc(pool, sizeof(gix_root_entry*) * n, 0));
  if (block == nullptr) return false;
  if (swap.entries != swap.inline_entries) pool->free(pool, swap.entries);
  swap.entries = block;
  swap.capacity = n;
  return true;
}

// The swap itself, when none is in effect: every entry that holds the root the
// handle has now gets the running root; the entries are recorded first, so a
// failure changes nothing.
int32_t swap_roots(RSKAPIZYT_HANDLE* handle) {
  const uintptr_t running = host_current_session();
  const uintptr_t own = handle->task_root;
  gix_root_entry* first = task_root_list();
  int32_t n = 0;
  for (gix_root_entry* e = first; e != nullptr; e = e->next) n += e->value == own;
  if (n == 0 || !reserve_entries(handle, n)) return 1;

  rskapi_root_swap& swap = handle->root_swap;
  swap.count = 0;
  for (gix_root_entry* e = first; e != nullptr; e = e->next)
    if (e->value == own) swap.entries[swap.count++] = e;
  for (int32_t i = 0; i < swap.count; ++i) swap.entries[i]->value = running;
  swap.installed = running;
  swap.saved_previous = handle->previous_task_root;
  swap.depth = 1;
  handle->previous_task_root = own;
  handle->task_root = running;
  return 0;
}

// Undoes the swap in effect, or counts a nested one down (see gix_root_restore).
int32_t restore_roots(RSKAPIZYT_HANDLE* handle) {
  rskapi_root_swap& swap = handle->root_swap;
  if (swap.depth == 0) return 1;
  if (--swap.depth > 0) return 0;

  // Only entries this swap re-pointed, and only while they still hold what it
  // put there; an entry gone from the list is not touched.
  int32_t restored = 0;
  for (gix_root_entry* e = task_root_list(); e != nullptr; e = e->next)
    if (e->value == swap.installed && recorded(swap, e)) {
      e->value = handle->previous_task_root;
      ++restored;
    }
  handle->task_root = handle->previous_task_root;
  handle->previous_task_root = swap.saved_previous;
  swap.installed = 0;
  swap.saved_previous = 0;
  swap.count = 0;
  return restored > 0 ? 0 : 1;
}

// The lock of the handle's control; null while the handle has none, when no
// request can share the handle yet.
control_lock* handle_lock(RSKAPIZYT_HANDLE* handle) {
  return handle->control != nullptr ? &lock_of(handle->control) : nullptr;
}

}  // namespace

extern "C" {

comp_control* comp_control_get(RSKAPIZYT_HANDLE* handle) {
  if (handle == nullptr) return nullptr;
  if (comp_control* control = handle->control) {
    if (control->manager != nullptr) return control;
    // A control that lost its manager is only handed out once it has one again.
    control->manager = poolmgr_new();
    if (control->manager != nullptr) return control;
    log_no_control();
    return nullptr;
  }
  host_pool* pool = handle->pool;
  void* memory = pool != nullptr ? pool->alloc(pool, sizeof(control_block), host_pool_zero_flag)
                                 : nullptr;
  poolmgr* manager = memory != nullptr ? poolmgr_new() : nullptr;
  if (manager == nullptr) {
    if (memory != nullptr) pool->free(pool, memory);
    log_no_control();
    return nullptr;
  }
  auto* block = new (memory) control_block{};
  block->control.appb_control = handle->appb_control;
  block->control.manager = manager;
  block->control.handle = handle;
  handle->control = &block->control;
  return handle->control;
}

int32_t gix_root_swap(RSKAPIZYT_HANDLE* handle) {
  if (handle == nullptr) return 1;
  // A swap keeps the control's lock until its restore, so that no request of
  // another thread runs on the handle in between.
  control_lock* lock = handle_lock(handle);
  if (lock != nullptr) lock_take(*lock);
  rskapi_root_swap& swap = handle->root_swap;
  int32_t result = 0;
  if (swap.depth == 0) {
    result = swap_roots(handle);
    if (result != 0) {
      if (lock != nullptr) lock_give(*lock);  // nothing for a restore to undo
      return result;
    }
  } else {
    ++swap.depth;
    result = swap.installed == host_current_session() ? 0 : 1;
  }
  if (lock != nullptr) ++lock->swaps;
  return result;
}

int32_t gix_root_restore(RSKAPIZYT_HANDLE* handle) {
  if (handle == nullptr) return 1;
  control_lock* lock = handle_lock(handle);
  if (lock == nullptr) return restore_roots(handle);
  // Under the lock, whoever holds it has put back what it swapped: a thread
  // without a swap of its own finds none in effect (or one made before the
  // handle had a control).
  lock_take(*lock);
  const bool in_effect = handle->root_swap.depth > 0;
  const int32_t result = restore_roots(handle);
  if (in_effect && lock->swaps > 0) {
    --lock->swaps;
    lock_give(*lock);  // the hold the matching swap took
  }
  lock_give(*lock);
  return result;
}

int32_t call_ctx_enter(comp_control* control, call_ctx* ctx) {
  if (ctx != nullptr) *ctx = call_ctx{};
  if (control == nullptr || ctx == nullptr) return 3;
  control_lock& lock = lock_of(control);
  lock_take(lock);

  auto* handle = static_cast<RSKAPIZYT_HANDLE*>(control->handle);
  // A request does not nest inside a swap someone else left in effect.
  const bool swapped = handle != nullptr && handle->root_swap.depth == 0 && swap_roots(handle) == 0;
  int32_t failures = swapped ? 0 : 1;
  ctx->appb_control = control->appb_control;
  ctx->manager = control->manager;
  ctx->handle = control->handle;
  ctx->result_pool = static_cast<host_pool*>(poolmgr_acquire(control->manager, plist_type_pool));
  failures += ctx->result_pool == nullptr;
  ctx->output = static_cast<sbuf*>(poolmgr_acquire(control->manager, plist_type_sbuf));
  failures += ctx->output == nullptr;
  if (failures == 0) return 0;

  // Nothing of a failed enter stays behind.
  poolmgr_release(control->manager, ctx->output);
  poolmgr_release(control->manager, ctx->result_pool);
  if (swapped) restore_roots(handle);
  *ctx = call_ctx{};
  lock_give(lock);
  return failures;
}

int32_t call_ctx_leave(comp_control* control, call_ctx* ctx) {
  if (ctx == nullptr || (ctx->result_pool == nullptr && ctx->output == nullptr)) return 1;
  auto* handle = static_cast<RSKAPIZYT_HANDLE*>(ctx->handle);
  const int32_t result = handle != nullptr ? restore_roots(handle) : 1;
  poolmgr_release(ctx->manager, ctx->result_pool);
  poolmgr_release(ctx->manager, ctx->output);
  ctx->result_pool = nullptr;
  ctx->output = nullptr;
  return result;
}

void call_ctx_done(comp_control* control, call_ctx* ctx) {
  if (ctx != nullptr) {
    if (control == nullptr && ctx->handle != nullptr)
      control = static_cast<RSKAPIZYT_HANDLE*>(ctx->handle)->control;
    if (ctx->result_pool != nullptr || ctx->output != nullptr) call_ctx_leave(control, ctx);
    *ctx = call_ctx{};
  }
  if (control != nullptr) lock_give(lock_of(control));
}

void comp_control_hold(comp_control* control) {
  if (control != nullptr) lock_take(lock_of(control));
}

int32_t comp_control_busy(const comp_control* control) {
  if (control == nullptr) return 0;
  return lock_of(control).owner.load(std::memory_order_relaxed) != std::thread::id{};
}

}  // extern "C"
