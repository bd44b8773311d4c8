// The request handlers of file checks and catalog entries: whether a name a
// client typed is usable as a catalog, data set or external file, and the
// host list stored in a catalog entry named by its three levels.
#pragma once

#include <cstdint>

#include "src/riskreq/rskapi_frame.h"
#include "src/riskreq/rskapi_handle.h"

extern "C" {

// Whether a catalog (type E or none), data set (D) or external file (any
// other letter) of the name can be read (an inputOutputFlag not beginning
// with O) or written (O): status 0, 1 (not valid, or no such file) or 2
// (valid, but not there), or the kernel's code for a data set read. An
// autosearchFlag D or E turns the connection's auto-search off or on for
// this request only.
const char* rskapi_check_file(RSKAPIZYT_HANDLE* handle, const char* fileName, const char* type,
                              const char* inputOutputFlag, const char* autosearchFlag,
                              int32_t* length);
// The host list stored in the catalog entry LIB.CAT.ENTRY of that entry
// type, as the sublist CATALOGENTRY.
const char* rskapi_get_catalog_entry_info(RSKAPIZYT_HANDLE* handle, const char* name,
                                          const char* type, int32_t* length);
// Not implemented: always status 1 with its message.
const char* rskapi_set_catalog_entry_info(RSKAPIZYT_HANDLE* handle, const char* name,
                                          const char* inputXML, int32_t* length);
const char* rskapi_delete_catalog_entry(RSKAPIZYT_HANDLE* handle, const char* name,
                                        int32_t* length);

}  // extern "C"

namespace qel::riskreq {

// Reads the catalog entry LIB.CAT.ENTRY (the entry name upper-cased, the type
// as given) into a new host list of the connection through the handle's
// entry buffer, which grows to the largest entry read and is kept: the
// list's id, or 0 with the failure formatted into the frame. The catalog and
// the entry are closed whatever happens.
int32_t OpenCatalogEntry(RSKAPIZYT_HANDLE* handle, const char* name, const char* type,
                         Frame& frame);

}  // namespace qel::riskreq
