// The kernel slot that switches a currency's display in the connection's
// currency table.
#pragma once

#include <cstdint>

#include "abi/kernel_records.h"

namespace qel::kernel {

// A86: sets the display flag byte of the currency whose code is the three
// characters at `code` (compared case-blind, blanks included: "X  " is no
// prefix of "XAU"); nonzero, and nothing changed, for a code the table does
// not hold, a null code or a record that is no live connection.
int32_t currency_set_display(rskcon* c, const char* code, int32_t flag);

}  // namespace qel::kernel
