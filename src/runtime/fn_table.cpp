// Routine-table registration through the host's vector 0 slot 77.
#include "src/runtime/fn_table.h"

#include <cstdarg>
#include <cstring>

#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

extern "C" {

int32_t rsofptr(int32_t flag, mcn_entry_out* out, int32_t count, ...) {
  if (flag == 0 || out == nullptr) return mcn_fn_table_ok;

  // A count below 1 still goes to the host, which refuses it; no argument is
  // read for it.
  const uint64_t entries = count > 0 ? static_cast<uint64_t>(count) : 0;
  // Widening before the multiplication keeps the size exact: count 3 gives 24 bytes with 8-byte
  // pointers, while count -2 gives 0 rather than a huge unsigned value.
  const uint64_t bytes = entries * sizeof(void*);
  host_allocator* allocator = mcn_host_object->host_alloc;
  auto** block = static_cast<void**>(allocator->alloc(allocator, bytes, mcn_fn_table_alloc_flags));
  if (block == nullptr) {
    msg_put(nullptr, mcn_fn_table_msg_table, mcn_fn_table_msg_no_memory);
    // The return code in out is untouched on this path, so the result 1 and the catalog message
    // are the only signs of failure.
    return mcn_fn_table_failed;
  }
  std::memset(block, 0, bytes);
  va_list args;
  va_start(args, count);
  // Each argument is read at pointer width, so callers must pass real pointers; a plain integer 0
  // for an empty slot would be undefined.
  for (uint64_t i = 0; i < entries; ++i) block[i] = va_arg(args, void*);
  va_end(args);

  // The block is both source and destination because the arguments were already gathered in it.
  // The raw count is passed, not the clamped one, so the host can refuse it.
  const int32_t status = xyidv2g(block, block, count, host_current_task(), mcn_module_data);
  if (status != 0) {
    host_diag_printf("rsofptr: bad return code %li from xyidv2g.", static_cast<long>(status));
    if (out->return_code != nullptr) *out->return_code = status;
    return mcn_fn_table_failed;
  }
  if (out->return_code != nullptr) *out->return_code = 0;
  if (out->list != nullptr) {
    out->list->count = count;
    out->list->table = block;
  }
  return mcn_fn_table_ok;
}

// Unlike rsofptr, this passes the caller's array and the new block separately, copies nothing
// itself, and fails without a message or diagnostic line.
int32_t mcn_register_routines(int32_t flag, mcn_entry_out* out, void* const* routines,
                              int32_t count) {
  if (flag == 0 || out == nullptr) return mcn_fn_table_ok;
  host_allocator* a = mcn_host_object->host_alloc;
  const uint64_t bytes = static_cast<uint64_t>(count > 0 ? count : 0) * sizeof(void*);
  auto** table = static_cast<void**>(a->alloc(a, bytes, mcn_fn_table_alloc_flags));
  if (table == nullptr) return mcn_fn_table_failed;
  const int32_t rc = xyidv2g(routines, table, count, host_current_task(), mcn_module_data);
  if (rc != 0) {
    if (out->return_code != nullptr) *out->return_code = rc;
    return mcn_fn_table_failed;
  }
  if (out->return_code != nullptr) *out->return_code = 0;
  if (out->list != nullptr) {
    out->list->count = count;
    out->list->table = table;
  }
  return mcn_fn_table_ok;
}

}  // extern "C"
