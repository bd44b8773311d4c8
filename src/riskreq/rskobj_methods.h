// Methods (actions) as the generic set request and the action setter define
// and delete them: setMethod, a keyword of SetObject, and rskapi_set_action,
// which stores an action from its definition list.
#pragma once

#include <cstdint>

#include "src/riskreq/rskapi_handle.h"

extern "C" {

// ACTION 1 or 2 defines the method NAME from the list in the working layer;
// ACTION 3 deletes the environment's own method of that name (a missing or
// inherited one is left alone); no result.
const char* setMethod(RSKAPIZYT_HANDLE* handle, const char* inputXML, int32_t* length);
// Builds the action the list describes and stores it with the list; no
// result.
const char* rskapi_set_action(RSKAPIZYT_HANDLE* handle, const char* inputXML, int32_t* length);

}  // extern "C"
