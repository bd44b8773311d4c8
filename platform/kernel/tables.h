// The code tables of kernel_tables.def laid into a connection's records at
// start, in the record shapes the modules read: the type, kind, analysis,
// market-data and error-model code records, generators, the nine role
// tables, currencies and pairs, the packed report-type table, the reserved
// variable names and the system variables.
//
// The reserved-name table `rskcon.special_vars` is the kernel's own: an array
// of counted names ending with one whose text is null.
#pragma once

#include <string>

namespace qel::kernel {

class Connection;

// Lays every table into the connection; false with the reason when memory
// runs out (what was made goes with the connection).
bool lay_tables(Connection& conn, std::string* why);

}  // namespace qel::kernel
