// Data sets of transaction sources (slots 40 to 42): a data set that is a
// counterparty or mitigation data source is recorded in the part's table of
// transaction sources. These slots take the engine connection itself and
// report through host messages.
#pragma once

#include <cstdint>

#include "abi/appendage_b_records.h"

namespace qel::appb {

// A transaction-data set of the engine added to the transaction source's
// object.
int32_t tsource_add_tdata(rskcon* c, counted_str* tsource, const counted_str* desc,
                          counted_str* data_set, void* tsource_object, counted_str* message);
int32_t tsource_add_cdata(rskcon* c, counted_str* tsource, const counted_str* desc,
                          counted_str* data_set, counted_str* message);
int32_t tsource_add_mdata(rskcon* c, counted_str* tsource, const counted_str* desc,
                          counted_str* data_set, counted_str* message);

}  // namespace qel::appb
