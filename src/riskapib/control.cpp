// The control of appendage B: one per engine connection, made with the
// kernel's appendages loaded and the connection created by appendage A, and
// ended with the connection, every call context and the working pool.
#include "abi/host_services.h"
#include "src/riskapib/appb.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_sys_access.h"

namespace qel::appb {

namespace {

// Loads one of the kernel's appendages; when it cannot be loaded, says so in
// the log and asks the host to abort, which may return.
bool load_kernel_appendage(uint32_t id, const char* name, const char* failure_line) {
  if (host_kernel_appendage_load(static_cast<int32_t>(id), name, 1) == 0) return true;
  host_diag_printf("%s", failure_line);
  host_util_abort(9999, 0);
  return false;
}

}  // namespace

int32_t detach() { return host_kernel_appendage_deregister(static_cast<int32_t>(appendage_b_id)); }

int32_t init(appb_control** out, int32_t a, void* b, void* c) {
  // Both loads are tried and reported, whatever the first one did.
  const bool a_loaded =
      load_kernel_appendage(appendage_a_id, "QELRISKA", "RISK cannot load QELRISKA appendage.");
  const bool c_loaded =
      load_kernel_appendage(appendage_c_id, "QELRISKC", "RISK cannot load QELRISKC appendage.");

  host_pool* pool = host_sys_pool_new(zeroed_pool_params, nullptr, "RISK API WORKING POOL");
  if (pool == nullptr) return init_no_pool;
  auto* control =
      static_cast<appb_control*>(pool->alloc(pool, sizeof(appb_control), host_pool_zero_flag));
  if (control == nullptr) {
    msg_put(nullptr, 667, 3334, 8, "Risk control structure");
    pool->destroy(pool);
    return init_no_control;
  }
  control->pool = pool;
  // The engine is created only through loaded appendages: a slot of an
  // unloaded one is the host's trap.
  if (!a_loaded || !c_loaded || appa_engine_init(&control->conn, a, b, c) != 0) {
    control->conn = nullptr;
    pool->destroy(pool);
    return init_no_engine;
  }
  *out = control;
  return init_ok;
}

int32_t term(appb_control* control) {
  if (control == nullptr) return 0;
  if (control->conn != nullptr) appa_engine_term(control->conn);
  control->conn = nullptr;
  calls_destroy(control);
  host_pool* pool = control->pool;
  pool->destroy(pool);  // the control with it
  return 0;
}

int32_t release_status(appb_control* control, appb_status* status) {
  // A catalogue operation that could make no context answered no status.
  if (control != nullptr && status != nullptr && status->owner != nullptr)
    call_release(control, status->owner);
  return 0;
}

rskcon* get_connection(appb_control* control) {
  return control != nullptr ? control->conn : nullptr;
}

}  // namespace qel::appb
