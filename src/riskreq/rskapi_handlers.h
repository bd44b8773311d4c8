// The request handlers of the Risk methods built so far. Each takes the
// request-handler handle, the method's arguments in its order and the cell
// that receives the reply's length, and answers the reply text (list XML, not
// NUL-terminated, valid until the next request on the handle's control) or
// null for no reply. A handler that answers a reply leaves the control's lock
// held for its caller, who copies the reply and then gives it back
// (call_ctx_done).
#pragma once

#include <cstdint>

#include "src/riskreq/rskapi_handle.h"

extern "C" {

// Opens the environment of the name and starts its counterparty and
// mitigation parts.
const char* rskapi_open_environment(RSKAPIZYT_HANDLE* handle, const char* name, int32_t* length);
// Creates and opens an environment from an inputXML with NAME, DESC, OUTPATH,
// INHERIT and UPDATEWEV.
const char* rskapi_new_environment(RSKAPIZYT_HANDLE* handle, const char* input_xml,
                                   int32_t* length);
// Marks the current environment as changed.
const char* rskapi_set_flag_changed(RSKAPIZYT_HANDLE* handle, int32_t* length);

}  // extern "C"
