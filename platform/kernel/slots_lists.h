// The kernel slots the list requests use beyond the directory and tables they
// read directly: the name of a report type.
#pragma once

#include <cstdint>

#include "abi/counted_str.h"
#include "abi/kernel_records.h"

namespace qel::kernel {

// A100: the name of report type `code` in the packed report-type table
// `table` (entry code - 1, of the connection's entry width and count),
// pointing into the table; nonzero and an empty name for a code that names
// no entry, a null table or a record that is no live connection.
int32_t reporttype_name(rskcon* c, void* table, int32_t code, counted_str* out);

}  // namespace qel::kernel
