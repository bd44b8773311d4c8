// Position filters and transaction files: ValidateFilterInfo,
// CreateSetTfileInfo, GetTfileTransList and GetTransVarValues, and the
// helpers that list an instrument record's delta-gamma and cash-flow parts
// and collect the values of one variable over a transaction file.
#pragma once

#include <cstdint>

#include "abi/counted_str.h"
#include "abi/host_list.h"
#include "abi/kernel_records.h"
#include "src/riskreq/rskapi_handle.h"

extern "C" {

const char* rskapi_validate_filter_info(RSKAPIZYT_HANDLE* handle, const char* inputXML,
                                        int32_t* length);
// createFlag is not read.
const char* rskapi_create_set_tfile_info(RSKAPIZYT_HANDLE* handle, int32_t createFlag,
                                         const char* filterXML, const char* inputXML,
                                         int32_t* length);
const char* rskapi_get_tfile_trans_list(RSKAPIZYT_HANDLE* handle, const char* name,
                                        const char* filterXML, int32_t* length);
const char* rskapi_get_trans_var_values(RSKAPIZYT_HANDLE* handle, const char* inputVarName,
                                        const char* tfileListToReadXML, int32_t* length);

}  // extern "C"

namespace qel::riskreq {

// Fills `list` with the delta-gamma part of the current record as the
// variable's array area holds it: DIMENSION, MAX, BASEVALUE, then NAMES,
// CENTERS, DELTAS and GAMMAS (the lower triangle row by row). 0; 1 after
// noting in the journal that one of its four lists could not be made, the
// part then left empty; 1 too when an item could not be inserted.
int32_t add_delta_gamma(rskcon* c, slist_ctx* ctx, const rsk_var* var, SLIST* list);
// The cash-flow part: DIMENSION, MAX, BASEVALUE (the first of the values),
// then CURRENCIES, DATES and VALUES; results as add_delta_gamma.
int32_t add_cash_flow(rskcon* c, slist_ctx* ctx, const rsk_var* var, SLIST* list);

// Adds the values of the variable over every record of the transaction file
// to `list`, sorted and each once, leaving out missing numbers and empty
// texts. 0, or 1 when the file cannot be found, made ready or opened, or a
// value cannot be listed.
int32_t rsk_tfile_var_values(rskcon* c, const counted_str* variable, const counted_str* tfile,
                             SLIST* list);

}  // namespace qel::riskreq
