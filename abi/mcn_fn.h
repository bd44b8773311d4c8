// Routine tables: what the host hands a window-method or routine module's
// entry routine (its second argument) and what the module writes back once
// its table of functions is registered. The host calls entry i of the table
// as slot i. Modules and the platform include this one definition.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The registered table: the number of entries, then the entries themselves
// (function addresses in slot order, in host memory).
struct mcn_fn_list {
  int32_t count;
  void* const* table;
};
static_assert(sizeof(mcn_fn_list) == 16);
static_assert(offsetof(mcn_fn_list, count) == 0);
static_assert(offsetof(mcn_fn_list, table) == 8);

// The entry out record, made by the host: where the registered table goes and
// where the entry's return code goes.
struct mcn_entry_out {
  mcn_fn_list* list;
  int32_t* return_code;
};
static_assert(sizeof(mcn_entry_out) == 16);
static_assert(offsetof(mcn_entry_out, list) == 0);
static_assert(offsetof(mcn_entry_out, return_code) == 8);

}  // extern "C"
