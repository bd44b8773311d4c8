// Input data and matrix columns: GetInputdsInfo (an input data set's
// definition and where its data set lies) and GetMatrixColumnsRows (the
// numeric columns and the row names of a parameter matrix's data source),
// with the reader of the row names.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/kernel_records.h"
#include "src/riskreq/rskapi_handle.h"

extern "C" {

const char* rskapi_get_inputds_info(RSKAPIZYT_HANDLE* handle, const char* name, int32_t* length);
const char* rskapi_get_matrix_columns_rows(RSKAPIZYT_HANDLE* handle, const char* inputXML,
                                           int32_t* length);

}  // extern "C"

namespace qel::riskreq {

// Appends to `rows` the _NAME_ of each row of the open data source (an
// rsk_datasrc_rec), without trailing blanks and cut to 32 characters; in
// pattern-only mode only the rows whose character _TYPE_ is "PATTERN ".
// A data source without _NAME_ gives no rows. 0 when every row was read; 1
// after writing the failing status's message to the host log (a _NAME_ that
// is not a character variable, a binding or a read that fails), the rows
// read so far kept. The binding it makes is left at +0xa0 of the record and
// goes with the data set when it is closed.
int32_t rsk_ds_row_names(rskcon* c, void* source, int32_t pattern_only, SLIST* rows);

}  // namespace qel::riskreq
