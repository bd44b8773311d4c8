// The request handlers that store and run projects and compute rates and
// prices: SetProjectInfo, RunProject, GetRates and GetPrices. Each takes the
// request-handler handle, the method's arguments in its order and the cell
// that receives the reply's length, and answers the reply text or null for
// no reply, as the other handlers do (rskapi_handlers.h). The kernel writes
// the results of a run; the replies of the last three carry only the status.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "src/riskreq/rskapi_handle.h"

extern "C" {

// Defines the project of returnXML's NAME and stores it; the reply's result
// is the definition as the kernel left it. newProjFlag is not read.
const char* rskapi_set_project_info(RSKAPIZYT_HANDLE* handle, int32_t newProjFlag,
                                    const char* returnXML, int32_t* length);
// Runs inputXML's PROJECT for DATE in CURRENCY into OUT (OUTPATH), with the
// input data INPUTDATA and the portfolio PORTFOLIO; with RUNREPORT the
// project's report files are resolved after the run. reportsXML must be list
// XML too; its items join the request's working list.
const char* rskapi_run_project(RSKAPIZYT_HANDLE* handle, const char* inputXML,
                               const char* reportsXML, int32_t* length);
// The pricing rates of DATE from the market data DATA, through the
// transformation sets RFTRANS and projection methods PROJECTMETHOD (both
// required), written to OUT in OUTPATH or OUTLIB.
const char* rskapi_get_rates(RSKAPIZYT_HANDLE* handle, const char* inputXML, int32_t* length);
// The prices of the positions of TFILE that pass FILTERS, as GetRates with
// RFTRANS and PROJECTMETHOD optional, in the reporting CURRENCY.
const char* rskapi_get_prices(RSKAPIZYT_HANDLE* handle, const char* inputXML, int32_t* length);

}  // extern "C"

namespace qel::riskreq {

// A currency for the kernel: its first characters, at most 3, blank-filled.
std::array<char, 3> currency_code(std::string_view text);
// An output libref for the kernel: its first 8 characters, blank-filled, when
// the text is not empty and does not begin with a blank; else 8 blanks.
std::array<char, 8> libref_field(std::string_view text);

}  // namespace qel::riskreq
