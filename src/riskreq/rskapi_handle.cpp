// The request-handler handle of a Risk instance: made with its pool, its
// engine connection (through appendage B) and its component control, and
// ended with all three.
#include "src/riskreq/rskapi_handle.h"

#include <atomic>
#include <cstdio>

#include "abi/host_services.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/debug_flags.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/poolmgr.h"

extern "C" {

namespace {

// Creation puts a zero-filled handle in its own pool, gives it one hold, then connects it and asks
// for its component control. If either step fails, the handle goes through the same destroy as at
// a normal end, which tests each resource for null and so unwinds only what was made. Keep and
// destroy share one atomic count, and the teardown runs only for the last hold.
constexpr int32_t appendage_b_id = 0xE017E;

void say(char* message, const char* text) {
  std::snprintf(message, rskapi_message_size, "%s", text);
}

}  // namespace

int32_t rskapi_connect(RSKAPIZYT_HANDLE* handle, char* message) {
  if (handle->connection != nullptr) return 0;
  dbg_ctx_init();
  if (host_kernel_appendage_load(appendage_b_id, "QELRISKB", 1) != 0) {
    say(message, "Unable to load a QELRISKB appendage.");
    return 1;
  }
  auto** control = reinterpret_cast<appb_control**>(&handle->appb_control);
  if (appb_stub_init(control, 1, nullptr, nullptr) != 0) {
    // Nulled so that destroy does not call appb_term on a control whose start failed; the
    // connection is still null, so the check below reports the failure.
    handle->appb_control = nullptr;
  } else {
    handle->connection = reinterpret_cast<RSKCON*>(appb_stub_get_connection(*control));
  }
  if (handle->connection == nullptr) {
    say(message, "Unable to initialize the RSKCON structure.");
    return 1;
  }
  handle->task_root = host_current_session();
  handle->previous_task_root = 0;
  return 0;
}

RSKAPIZYT_HANDLE* rskapi_handle_create(void) {
  host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "RSKZYT");
  if (pool == nullptr) return nullptr;
  auto* handle = static_cast<RSKAPIZYT_HANDLE*>(
      pool->alloc(pool, sizeof(RSKAPIZYT_HANDLE), host_pool_zero_flag));
  if (handle == nullptr) {
    host_util_log_msg("%1zUnable to create memory pool for ZYT.");
    // No handle exists yet to pass to rskapi_handle_destroy, so the pool is ended directly.
    pool->destroy(pool);
    return nullptr;
  }
  handle->pool = pool;
  handle->holds = 1;
  handle->methods_err_capacity = rskapi_error_text_size;
  handle->methods_err_length = 0;
  handle->methods_err = handle->methods_err_text;
  char message[rskapi_message_size] = {};
  if (rskapi_connect(handle, message) != 0) {
    host_util_log_msg("%1z%s", message);
    rskapi_handle_destroy(handle);
    return nullptr;
  }
  if (comp_control_get(handle) == nullptr) {
    host_util_log_msg("%1zUnable to initialize RSKAPIZYT_HANDLE for ZYT.");
    rskapi_handle_destroy(handle);
    return nullptr;
  }
  return handle;
}

void rskapi_handle_keep(RSKAPIZYT_HANDLE* handle) {
  std::atomic_ref<int32_t>(handle->holds).fetch_add(1, std::memory_order_relaxed);
}

void rskapi_handle_destroy(RSKAPIZYT_HANDLE* handle) {
  if (handle == nullptr) return;
  // fetch_sub returns the count before the decrement: with two holds the first call sees 2 and
  // returns, the second sees 1 and tears down. Acquire-release ordering makes the other holders'
  // earlier writes visible to that last call.
  if (std::atomic_ref<int32_t>(handle->holds).fetch_sub(1, std::memory_order_acq_rel) > 1) return;
  // Appendage B's control owns the connection: ending it ends both.
  if (handle->appb_control != nullptr) {
    appb_term(static_cast<appb_control*>(handle->appb_control));
    handle->appb_control = nullptr;
    handle->connection = nullptr;
  }
  // The manager is reached through the handle, so it must be freed before the pool holding the
  // handle goes.
  if (handle->control != nullptr) poolmgr_free(handle->control->manager);
  host_pool* pool = handle->pool;
  if (pool != nullptr) pool->destroy(pool);
}

}  // extern "C"
