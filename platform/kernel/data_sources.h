// Input data and data sources: the input data's to-list (C39) and the data
// source of an input data set or of a parameter matrix (A112, A111).
//
// A data source is opened by name (the name field of the open-options
// record): the input data of that name, else the parameter matrix of that
// name, whose INPUTDS item names its input data. The input data's MEMNAME
// ("MEMBER", "LIB.MEMBER" or a host path) is looked for along the search
// path in every library and opened for reading by the store, as host vector
// 203 slot 53 opens a data set, so that the handle left in the data-source
// record answers every call of the host's data-set services. Modes 8 and 9
// open the same data set: which rows a caller keeps is its own choice; the
// call log shows the mode. The record is the caller's; the kernel keeps
// nothing of it.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/kernel_records.h"

namespace qel::kernel {

// C39: the input data object's definition into the list, MEMNAME always
// present (the empty text when the definition has none). The object is
// named by its record, else by the entry; 0, or nonzero when neither names
// input data or the list is unusable.
int32_t inputds_to_list(rskcon* c, void* object, SLIST* list, slist_ctx* ctx, int32_t, int32_t,
                        rsk_entry* entry);
// A112: opens the data source named in `options` (an rsk_open_options) into
// `source` (an rsk_datasrc_rec): 0 with the handle at +0x98 and no binding
// at +0xa0; nonzero, with the record's handle and binding left null, when
// the mode is neither 8 nor 9, the name finds no input data, the data set is
// not there or cannot be opened. A failure writes one line to the host log.
int32_t datasrc_open(rskcon* c, void* source, int32_t mode, int32_t, void* options, int32_t,
                     int32_t, int32_t);
// A111: closes the handle of the record (with the bindings made on it) and
// clears the handle and binding words. 0; closing a closed record again does
// nothing.
int32_t datasrc_close(rskcon* c, void* source);

}  // namespace qel::kernel
