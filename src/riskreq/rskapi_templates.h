// The request handlers of the new-object templates and of the currency
// display and risk-factor category setters. Each takes the request-handler
// handle (and the method's arguments) and the cell that receives the reply's
// length, and answers the reply text or null for no reply, as the other
// handlers do (rskapi_handlers.h).
#pragma once

#include <cstdint>

#include "src/riskreq/rskapi_handle.h"

extern "C" {

// An empty definition of one kind of kernel object, its items in a fixed
// order (the project's OPTIONS filled with the current environment options);
// status 1 with the message of the step that failed, and no result.
const char* rskapi_new_project_info(RSKAPIZYT_HANDLE* handle, int32_t* length);
const char* rskapi_new_riskreport_info(RSKAPIZYT_HANDLE* handle, int32_t* length);
const char* rskapi_new_inputds_info(RSKAPIZYT_HANDLE* handle, int32_t* length);
const char* rskapi_new_parameter_matrix_info(RSKAPIZYT_HANDLE* handle, int32_t* length);
const char* rskapi_new_tdata_info(RSKAPIZYT_HANDLE* handle, int32_t* length);
const char* rskapi_new_tsource_info(RSKAPIZYT_HANDLE* handle, int32_t* length);
const char* rskapi_new_variable(RSKAPIZYT_HANDLE* handle, int32_t* length);
const char* rskapi_new_trans_stats_info(RSKAPIZYT_HANDLE* handle, int32_t* length);
const char* rskapi_new_timegrid_info(RSKAPIZYT_HANDLE* handle, int32_t* length);

// Sets the display flag of the currency named by the code's first three
// characters (blank-filled when shorter).
const char* rskapi_set_currency_display(RSKAPIZYT_HANDLE* handle, const char* currencyCode,
                                        int32_t displayFlag, int32_t* length);
// Accepts risk-factor categories without keeping them: status 0 and an
// empty result, whatever inputXML holds.
const char* rskapi_set_rf_categories_list(RSKAPIZYT_HANDLE* handle, const char* inputXML,
                                          int32_t* length);

}  // extern "C"
