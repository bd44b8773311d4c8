// What module code reads of the host object besides its services: the host's
// missing number and how it upper-cases names.
#pragma once

#include <cstdint>

namespace qel::runtime {

// The host's missing value; a quiet NaN before a host is known.
double host_missing();

// Upper-cases a name in place as the host does: through the host in
// double-byte mode, else through its upper-case table.
void host_upcase_name(char* text, int32_t length);

}  // namespace qel::runtime
