// Routine-table registration: a window-method or routine module hands the
// host the functions it offers, which the host then calls by slot.
#pragma once

#include <cstdint>

#include "abi/host_object.h"
#include "abi/mcn_fn.h"

extern "C" {

// Allocation flags of the table block in host memory.
inline constexpr uint64_t mcn_fn_table_alloc_flags = host_alloc_table;

// Catalog message reported when the table block cannot be allocated.
inline constexpr int32_t mcn_fn_table_msg_table = 667;
inline constexpr int32_t mcn_fn_table_msg_no_memory = '4';

// Results of rsofptr.
inline constexpr int32_t mcn_fn_table_ok = 0;
inline constexpr int32_t mcn_fn_table_failed = 1;

// Copies the `count` function addresses that follow (in slot order, any
// function pointer type) into a block of host memory that is never freed,
// registers it with the host (xyidv2g, with the current task and the module's
// data) and, when the host accepts it, writes 0 into the out record's return
// code and the count and block into its list. A refusal with code r writes r
// into the return code, leaves the list alone and logs a diagnostic line.
// 0 when registered or nothing was asked (flag 0 or no out record); 1 on
// failure.
int32_t rsofptr(int32_t flag, mcn_entry_out* out, int32_t count, ...);

// The inline form a routine module's entry uses: a table of `count` pointers
// taken from host memory (tables' flags) and registered by xyidv2g from the
// module's own array. 0 when registered or nothing was asked (flag 0 or no
// out record: nothing registered); 1 when the table could not be had (the
// status untouched) or the host refused (its code in the status).
int32_t mcn_register_routines(int32_t flag, mcn_entry_out* out, void* const* routines,
                              int32_t count);

}  // extern "C"
