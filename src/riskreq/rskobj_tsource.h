// setTsourceInfo: defines or replaces a transaction source from a list and
// files each of its data sets through appendage B, as counterparty data,
// mitigation data or transaction data, by what the data set is.
#pragma once

#include <cstdint>

#include "src/riskreq/rskapi_handle.h"

extern "C" {

// The list holds NAME, DESC and a DATASETS sublist of data-set names. The
// source is defined, its name taken out of both parts' tables of transaction
// sources, each data set filed, and the source stored; no result. A failed
// data set answers appendage B's own text and stores nothing. A null input
// answers an empty text of length 0.
const char* setTsourceInfo(RSKAPIZYT_HANDLE* handle, int32_t createFlag, const char* inputXML,
                           int32_t* length);

}  // extern "C"
