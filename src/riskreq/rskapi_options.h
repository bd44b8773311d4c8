// The request handlers of the option, trace, environment-name and
// search-path keywords of GetLists and SetObject. Each takes the
// request-handler handle (and for a setter the request's inputXML) and the
// cell that receives the reply's length, and answers the reply text or null
// for no reply, as the other handlers do (rskapi_handlers.h).
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/kernel_records.h"
#include "src/riskreq/rskapi_handle.h"

extern "C" {

// GetLists: the run and static trace options, the working environment's
// name list (what it inherits, depth first, then itself), the environment
// options and the search path (one text per library, named by its libref).
const char* getRunTraceOptions(RSKAPIZYT_HANDLE* handle, int32_t* length);
const char* getStaticTraceOptions(RSKAPIZYT_HANDLE* handle, int32_t* length);
const char* getEnvNameList(RSKAPIZYT_HANDLE* handle, int32_t* length);
const char* getEnvOptions(RSKAPIZYT_HANDLE* handle, int32_t* length);
const char* getSearchPaths(RSKAPIZYT_HANDLE* handle, int32_t* length);

// SetObject: the kernel's debug and timer switches, the run options, the run
// and static trace options, the environment options (kept in the working
// environment's header) and the search path (kept for the next process).
const char* setDebugOptions(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length);
const char* setRunOptions(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length);
const char* setRunTraceOptions(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length);
const char* setStaticTraceOptions(RSKAPIZYT_HANDLE* handle, const char* returnedXML,
                                  int32_t* length);
const char* setEnvOptions(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length);
const char* setSearchPaths(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length);

}  // extern "C"

namespace qel::riskreq {

// A client's number as a 32-bit switch: a missing number or NaN is 0, others
// are truncated toward zero within the int32 range.
int32_t switch_value(double value);

// The working environment's name list: depth first, each environment's
// parents (in chain order) before itself, one text item (name, PATH) each.
// 1 when an item cannot be inserted, or when the inherited chains go round
// (an environment met again on its own path) or deeper than `max_env_depth`
// levels above `env`; else 0.
inline constexpr int max_env_depth = 32;
int32_t env_names_fill(const rsk_env* env, SLIST* list);

}  // namespace qel::riskreq
