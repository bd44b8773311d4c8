// The variables a portfolio data set of each format carries: what
// GetVarsInPds is made of, one builder per format code.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/kernel_records.h"

namespace qel::riskreq {

// Which variables a builder lists.
enum pds_selection : int32_t {
  pds_optional_only = -1,
  pds_both = 0,
  pds_required_only = 1,
};

// Adds the variable's name to ALL, and to NUM for storage 2 or to CHAR for
// storage 3 or 42, each list kept sorted without duplicates. The sum of the
// insert results (0 when all went in); a null variable adds nothing.
int32_t rsk_pds_var_add(rskcon* c, SLIST* num, SLIST* chr, SLIST* all, const rsk_var* var);

// The builders of formats 1 (POSITION) to 4 (GENERAL): the required
// variables in their order unless the selection is optional only, then,
// unless it is required only, the optional ones; the instrument type (or
// null) gives the optional set its variables. Each answers the number of
// inserts that failed.
int32_t rsk_pds_vars_position(rskcon* c, SLIST* num, SLIST* chr, SLIST* all,
                              const rsk_instype* instype, int32_t selection);
int32_t rsk_pds_vars_balance(rskcon* c, SLIST* num, SLIST* chr, SLIST* all,
                             const rsk_instype* instype, int32_t selection);
int32_t rsk_pds_vars_cashflow(rskcon* c, SLIST* num, SLIST* chr, SLIST* all,
                              const rsk_instype* instype, int32_t selection);
int32_t rsk_pds_vars_general(rskcon* c, SLIST* num, SLIST* chr, SLIST* all,
                             const rsk_instype* instype, int32_t selection);

}  // namespace qel::riskreq
