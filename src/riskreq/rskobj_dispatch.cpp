// The keyword tables of the generic Risk methods and the dispatchers over
// them. A handler is bound by putting its function in place of the null in
// its keyword's row; the rows of DeleteObject and GetObject come from the
// lists of their handlers, in the keywords' order. Every row is made from
// its handler, so none is without one.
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
  // The table is tried in row order, so a short name stops at the first keyword that begins with
  // it: over the lists table "getT" gives row 3, getTdatasList, though later rows begin the same
  // way.
  const int i = rskobj_keyword_find(table, count, methodName);
  // The index is tested before the row is read, because -1 for "no match" must not reach
  // `table[i]`.
  if (i < 0 || table[i].handler == nullptr) return nullptr;
  // The method name is used up here; `args` go on unchanged, so a caller has to pass them in the
  // order of the handler's own parameters after the handle.
  return table[i].handler(handle, args...);
}

}  // namespace

// A keyword row made from its handler, after whose name it is named: no row
// can be written without a handler.
template <class Handler>
constexpr rskobj_keyword<Handler> keyword_row(const char* name, Handler& handler) {
  // A reference cannot bind to null, which is what keeps a row from being empty. The delete, get
  // and set handler types are the same C++ function type, so the compiler accepts a handler of one
  // in another's table; only the row's place decides which dispatcher reaches it.
  return {name, &handler};
}
// The keyword is the function's identifier turned into text, so renaming a handler also renames
// the method that callers ask for. The comma belongs to the macro, which lets the handler lists
// apply it to one name after another.
#define RSKOBJ_ROW(name) keyword_row(#name, name),

// The order of rows is behaviour: "delete" is a prefix of the first keyword and so selects
// deleteEnvironment, whatever follows it.
constexpr rskobj_keyword<rskobj_delete_handler> rskobj_delete_keywords[] = {
    RSKOBJ_ROW(deleteEnvironment) RSKOBJ_DELETE_HANDLERS(RSKOBJ_ROW)};
// The count is taken from the array, so it follows the rows. `constinit` fixes it at compile time,
// so code that runs during static initialisation already sees the right number.
constinit const int rskobj_delete_keyword_count = std::size(rskobj_delete_keywords);

// The rows come wholly from the handler list; where a handler stands in that list decides which
// abbreviations reach it.
constexpr rskobj_keyword<rskobj_get_handler> rskobj_get_keywords[] = {
    RSKOBJ_GET_HANDLERS(RSKOBJ_ROW)};
constinit const int rskobj_get_keyword_count = std::size(rskobj_get_keywords);

// No keyword here is the beginning of another, so a full name reaches its own row. Abbreviations
// go by order: "getTrans" gives getTransStatsList, not getTransVarsList.
constexpr rskobj_keyword<rskobj_lists_handler> rskobj_lists_keywords[] = {
    RSKOBJ_ROW(getEnvNameList)
    RSKOBJ_ROW(getEnvOptions)
    RSKOBJ_ROW(getSearchPaths)
    RSKOBJ_ROW(getTdatasList)
    RSKOBJ_ROW(getTsourcesList)
    RSKOBJ_ROW(getFiltersList)
    RSKOBJ_ROW(getTfilesList)
    RSKOBJ_ROW(getProjectsList)
    RSKOBJ_ROW(getRiskFactorList)
    RSKOBJ_ROW(getVariablesByGroups)
    RSKOBJ_ROW(getAnalysisType)
    RSKOBJ_ROW(getGenerators)
    RSKOBJ_ROW(getErrorModels)
    RSKOBJ_ROW(getTransStatsList)
    RSKOBJ_ROW(getCrossClassList)
    RSKOBJ_ROW(getOutputsList)
    RSKOBJ_ROW(getMktDsTypesList)
    RSKOBJ_ROW(getInputdsList)
    RSKOBJ_ROW(getPrsList)
    RSKOBJ_ROW(getReportTypes)
    RSKOBJ_ROW(getReportsByTypes)
    RSKOBJ_ROW(getVariablesByRoles)
    RSKOBJ_ROW(getTimegridList)
    RSKOBJ_ROW(getTransVarsList)
    RSKOBJ_ROW(getGenTransformList)
    RSKOBJ_ROW(getRunTraceOptions)
    RSKOBJ_ROW(getStaticTraceOptions)
    RSKOBJ_ROW(getVarkindsList)
    RSKOBJ_ROW(getRFCategoriesList)
};
constinit const int rskobj_lists_keyword_count = std::size(rskobj_lists_keywords);

// A new row placed above an existing one can take over its abbreviations: today "setTrans" gives
// setTransStatsInfo and "setRun" gives setRunOptions.
constexpr rskobj_keyword<rskobj_set_handler> rskobj_set_keywords[] = {
    RSKOBJ_ROW(setDebugOptions)
    RSKOBJ_ROW(setEnvInfo)
    RSKOBJ_ROW(setEnvOptions)
    RSKOBJ_ROW(setSearchPaths)
    RSKOBJ_ROW(setVariable)
    RSKOBJ_ROW(setTransStatsInfo)
    RSKOBJ_ROW(setTimegridInfo)
    RSKOBJ_ROW(setRiskreportInfo)
    RSKOBJ_ROW(setParameterMatrixInfo)
    RSKOBJ_ROW(setRunOptions)
    RSKOBJ_ROW(setRunTraceOptions)
    RSKOBJ_ROW(setStaticTraceOptions)
    RSKOBJ_ROW(setTransitionMatrixInfo)
    RSKOBJ_ROW(setCurrencyCodesList)
    RSKOBJ_ROW(setMethod)
};
constinit const int rskobj_set_keyword_count = std::size(rskobj_set_keywords);

// These handlers take the create flag as well, so their function type differs and they cannot
// share the table above. An empty method name selects setTdataInfo.
constexpr rskobj_keyword<rskobj_set_create_handler> rskobj_set_create_keywords[] = {
    RSKOBJ_ROW(setTdataInfo)
    RSKOBJ_ROW(setTsourceInfo)
    RSKOBJ_ROW(setFilterInfo)
    RSKOBJ_ROW(setCrossClassInfo)
    RSKOBJ_ROW(setAnalysisInfo)
    RSKOBJ_ROW(setInputdsInfo)
    RSKOBJ_ROW(setPrsInfo)
};
constinit const int rskobj_set_create_keyword_count = std::size(rskobj_set_create_keywords);

#undef RSKOBJ_ROW

// The refusal of an empty name sits here and not in the exported function, so it holds for a table
// given by a caller too. A null name passes this test and is turned away by the keyword search.
const char* rskobj_dispatch_delete_in(const rskobj_keyword<rskobj_delete_handler>* table, int count,
                                      RSKAPIZYT_HANDLE* handle, const char* objectName,
                                      const char* methodName, int32_t* length) {
  // An empty name would select the first keyword, deleteEnvironment.
  if (methodName != nullptr && methodName[0] == '\0') return nullptr;
  return dispatch(table, count, methodName, handle, objectName, length);
}

// Here an empty method name is not refused: it runs the handler of the table's first row.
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
  // The flag goes ahead of the XML, as the handler type has it; the method name is dropped from
  // between the XML and the length.
  return dispatch(table, count, methodName, handle, createFlag, inputXML, length);
}

extern "C" {

const char* rskobj_dispatch_delete(RSKAPIZYT_HANDLE* handle, const char* objectName,
                                   const char* methodName, int32_t* length) {
  // Table and count have to be passed as a pair, since the search trusts the count for its bound.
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
