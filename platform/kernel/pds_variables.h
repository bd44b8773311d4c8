// The variables a portfolio data set is described by, kept in the connection
// where the data-set listing reads them:
//   - the designated variables of the formats and the variable format 4 leaves
//     out (rskcon +0x668, +0x6e0 ... +0x728): the directory's variable that a
//     KERNEL_PDS_VAR row of kernel_tables.def names, of the row's kind, else
//     null;
//   - the instrument variables (the chain at +0x78 of the record at +0xc8):
//     every variable of the directory that an instrument type carries, once,
//     in the directory's order, the instrument's id and type (trans_var1,
//     trans_var2) left out;
//   - the format-4 chain (+0x68 of the record at +0xd8): the risk factors
//     (kind 2) and reference values (kind 6) of the directory, in its order.
// The chains' links are the connection's blocks.
#pragma once

#include "abi/kernel_records.h"

namespace qel::kernel {

class Connection;

// Rebuilds all of them from the directory's variables and instrument types;
// the kernel calls it whenever either changes. False when a link could not
// be made: that chain is then left empty, the rest rebuilt.
bool refresh_pds_variables(Connection& conn);

// Takes a variable out of both chains (it is being deleted); the designated
// fields are the connection's variable fields, cleared by the delete itself.
void forget_pds_variable(Connection& conn, const rsk_var* var);

}  // namespace qel::kernel
