// The items GetEnvInfo answers, written by the builder that GetEnvInfo and
// ViewEnvInfo share.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/kernel_records.h"

namespace qel::riskreq {

// Writes into `list` NAME, DESC, PATH, LIBNAME, OUTPATH, UPDATEWEV,
// RISKCONTEXT (the current environment, else the temporary one), TEMPNAME,
// TEMPPATH, TEMPOUTPATH (the temporary one), INHERIT (its stored list, only
// when `inherit_list_id` is 0), COMPLETE (its inheritance tree) and its
// properties. 0, or 1 with message 667/q "get_env_info" in the connection's
// journal when a list cannot be made or an item inserted.
int32_t get_env_info(rskcon* c, slist_ctx* lists, SLIST* list, int32_t inherit_list_id);

}  // namespace qel::riskreq
