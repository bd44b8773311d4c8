// The keyword tables of the generic Risk methods and the dispatchers over
// them. A handler is bound by putting its function in place of the null in
// its keyword's row; the rows of DeleteObject and GetObject come from the
// lists of their handlers, in the keywords' order. Every row has its handler
// (checked when this file is compiled).
#include "src/riskreq/rskobj_dispatch.h"

#include <iterator>

#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskapi_options.h"
#include "src/riskreq/rskobj_lists.h"
#include "src/riskreq/rskobj_methods.h"
#include "src/riskreq/rskobj_tsource.h"
#include "src/riskreq/rskobj_variables.h"

namespace {

// Calls the handler `methodName` selects in `table` with `args`; null when no
// keyword matches or the matching one has no handler yet (later keywords are
// not tried).
template <class Handler, class... Args>
const char* dispatch(const rskobj_keyword<Handler>* table, int count, const char* methodName,
                     RSKAPIZYT_HANDLE* handle, Args... args) {
  const int i = rskobj_keyword_find(table, count, methodName);
  if (i < 0 || table[i].handler == nullptr) return nullptr;
  return table[i].handler(handle, args...);
}

}  // namespace

// Whether every row of a keyword table has its handler.
template <class Handler, std::size_t N>
constexpr bool every_keyword_bound(const rskobj_keyword<Handler> (&table)[N]) {
  for (const rskobj_keyword<Handler>& row : table)
    if (row.handler == nullptr) return false;
  return true;
}

// A keyword whose handler bears its name.
#define RSKOBJ_ROW(name) {#name, &name},

constexpr rskobj_keyword<rskobj_delete_handler> rskobj_delete_keywords[] = {
    {"deleteEnvironment", &deleteEnvironment}, RSKOBJ_DELETE_HANDLERS(RSKOBJ_ROW)};
constinit const int rskobj_delete_keyword_count = std::size(rskobj_delete_keywords);

constexpr rskobj_keyword<rskobj_get_handler> rskobj_get_keywords[] = {
    RSKOBJ_GET_HANDLERS(RSKOBJ_ROW)};
#undef RSKOBJ_ROW
constinit const int rskobj_get_keyword_count = std::size(rskobj_get_keywords);

constexpr rskobj_keyword<rskobj_lists_handler> rskobj_lists_keywords[] = {
    {"getEnvNameList", &getEnvNameList},
    {"getEnvOptions", &getEnvOptions},
    {"getSearchPaths", &getSearchPaths},
    {"getTdatasList", &getTdatasList},
    {"getTsourcesList", &getTsourcesList},
    {"getFiltersList", &getFiltersList},
    {"getTfilesList", &getTfilesList},
    {"getProjectsList", &getProjectsList},
    {"getRiskFactorList", &getRiskFactorList},
    {"getVariablesByGroups", &getVariablesByGroups},
    {"getAnalysisType", &getAnalysisType},
    {"getGenerators", &getGenerators},
    {"getErrorModels", &getErrorModels},
    {"getTransStatsList", &getTransStatsList},
    {"getCrossClassList", &getCrossClassList},
    {"getOutputsList", &getOutputsList},
    {"getMktDsTypesList", &getMktDsTypesList},
    {"getInputdsList", &getInputdsList},
    {"getPrsList", &getPrsList},
    {"getReportTypes", &getReportTypes},
    {"getReportsByTypes", &getReportsByTypes},
    {"getVariablesByRoles", &getVariablesByRoles},
    {"getTimegridList", &getTimegridList},
    {"getTransVarsList", &getTransVarsList},
    {"getGenTransformList", &getGenTransformList},
    {"getRunTraceOptions", &getRunTraceOptions},
    {"getStaticTraceOptions", &getStaticTraceOptions},
    {"getVarkindsList", &getVarkindsList},
    {"getRFCategoriesList", &getRFCategoriesList},
};
constinit const int rskobj_lists_keyword_count = std::size(rskobj_lists_keywords);

constexpr rskobj_keyword<rskobj_set_handler> rskobj_set_keywords[] = {
    {"setDebugOptions", &setDebugOptions},
    {"setEnvInfo", &setEnvInfo},
    {"setEnvOptions", &setEnvOptions},
    {"setSearchPaths", &setSearchPaths},
    {"setVariable", &setVariable},
    {"setTransStatsInfo", &setTransStatsInfo},
    {"setTimegridInfo", &setTimegridInfo},
    {"setRiskreportInfo", &setRiskreportInfo},
    {"setParameterMatrixInfo", &setParameterMatrixInfo},
    {"setRunOptions", &setRunOptions},
    {"setRunTraceOptions", &setRunTraceOptions},
    {"setStaticTraceOptions", &setStaticTraceOptions},
    {"setTransitionMatrixInfo", &setTransitionMatrixInfo},
    {"setCurrencyCodesList", &setCurrencyCodesList},
    {"setMethod", &setMethod},
};
constinit const int rskobj_set_keyword_count = std::size(rskobj_set_keywords);

constexpr rskobj_keyword<rskobj_set_create_handler> rskobj_set_create_keywords[] = {
    {"setTdataInfo", &setTdataInfo},
    {"setTsourceInfo", &setTsourceInfo},
    {"setFilterInfo", &setFilterInfo},
    {"setCrossClassInfo", &setCrossClassInfo},
    {"setAnalysisInfo", &setAnalysisInfo},
    {"setInputdsInfo", &setInputdsInfo},
    {"setPrsInfo", &setPrsInfo},
};
constinit const int rskobj_set_create_keyword_count = std::size(rskobj_set_create_keywords);

static_assert(every_keyword_bound(rskobj_delete_keywords) && every_keyword_bound(rskobj_get_keywords) &&
                  every_keyword_bound(rskobj_lists_keywords) &&
                  every_keyword_bound(rskobj_set_keywords) &&
                  every_keyword_bound(rskobj_set_create_keywords),
              "every keyword of the dispatchers has its handler");

const char* rskobj_dispatch_delete_in(const rskobj_keyword<rskobj_delete_handler>* table, int count,
                                      RSKAPIZYT_HANDLE* handle, const char* objectName,
                                      const char* methodName, int32_t* length) {
  // An empty name would select the first keyword, deleteEnvironment.
  if (methodName != nullptr && methodName[0] == '\0') return nullptr;
  return dispatch(table, count, methodName, handle, objectName, length);
}

const char* rskobj_dispatch_get_in(const rskobj_keyword<rskobj_get_handler>* table, int count,
                                   RSKAPIZYT_HANDLE* handle, const char* objectName,
                                   const char* methodName, int32_t* length) {
  return dispatch(table, count, methodName, handle, objectName, length);
}

const char* rskobj_dispatch_lists_in(const rskobj_keyword<rskobj_lists_handler>* table, int count,
                                     RSKAPIZYT_HANDLE* handle, const char* methodName,
                                     int32_t* length) {
  return dispatch(table, count, methodName, handle, length);
}

const char* rskobj_dispatch_set_in(const rskobj_keyword<rskobj_set_handler>* table, int count,
                                   RSKAPIZYT_HANDLE* handle, const char* returnedXML,
                                   const char* methodName, int32_t* length) {
  return dispatch(table, count, methodName, handle, returnedXML, length);
}

const char* rskobj_dispatch_set_create_in(const rskobj_keyword<rskobj_set_create_handler>* table,
                                          int count, RSKAPIZYT_HANDLE* handle, int32_t createFlag,
                                          const char* inputXML, const char* methodName,
                                          int32_t* length) {
  return dispatch(table, count, methodName, handle, createFlag, inputXML, length);
}

extern "C" {

const char* rskobj_dispatch_delete(RSKAPIZYT_HANDLE* handle, const char* objectName,
                                   const char* methodName, int32_t* length) {
  return rskobj_dispatch_delete_in(rskobj_delete_keywords, rskobj_delete_keyword_count, handle,
                                   objectName, methodName, length);
}

const char* rskobj_dispatch_get(RSKAPIZYT_HANDLE* handle, const char* objectName,
                                const char* methodName, int32_t* length) {
  return rskobj_dispatch_get_in(rskobj_get_keywords, rskobj_get_keyword_count, handle, objectName,
                                methodName, length);
}

const char* rskobj_dispatch_lists(RSKAPIZYT_HANDLE* handle, const char* methodName,
                                  int32_t* length) {
  return rskobj_dispatch_lists_in(rskobj_lists_keywords, rskobj_lists_keyword_count, handle,
                                  methodName, length);
}

const char* rskobj_dispatch_set(RSKAPIZYT_HANDLE* handle, const char* returnedXML,
                                const char* methodName, int32_t* length) {
  return rskobj_dispatch_set_in(rskobj_set_keywords, rskobj_set_keyword_count, handle, returnedXML,
                                methodName, length);
}

const char* rskobj_dispatch_set_create(RSKAPIZYT_HANDLE* handle, int32_t createFlag,
                                       const char* inputXML, const char* methodName,
                                       int32_t* length) {
  return rskobj_dispatch_set_create_in(rskobj_set_create_keywords, rskobj_set_create_keyword_count,
                                       handle, createFlag, inputXML, methodName, length);
}

}  // extern "C"
