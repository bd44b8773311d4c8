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
// Saves the parts and then the current environment, in place for an empty
// name, else as the environment of the name; refreshes in either case.
const char* rskapi_save_environment_as(RSKAPIZYT_HANDLE* handle, const char* name, int32_t* length);
// The current (else the temporary) environment's settings, the temporary
// one's, its INHERIT list, its inheritance tree as COMPLETE, and its
// properties.
const char* rskapi_get_env_info(RSKAPIZYT_HANDLE* handle, int32_t* length);
// Whether the current environment changed: by others for a flag beginning
// with B, else by this connection.
const char* rskapi_is_current_env_changed(RSKAPIZYT_HANDLE* handle, const char* by_others,
                                          int32_t* length);
// Defines a package entry of the type's kind (RISK31, FUNDCL, else RISK32).
const char* rskapi_add_package_symbol(RSKAPIZYT_HANDLE* handle, const char* name, const char* type,
                                      const char* description, int32_t* length);
// The files of a kind along the search path, sorted: environments (type
// E or none; with a sample flag beginning with S only those of read-only
// libraries), data sets (D) or program files (S).
const char* rskapi_get_files_in_search(RSKAPIZYT_HANDLE* handle, const char* type,
                                       const char* sample, int32_t* length);
// Where a catalog (type E or none), data set (D) or file (any other letter)
// of the name is found along the search path: PATH and LIBNAME.
const char* rskapi_search_path(RSKAPIZYT_HANDLE* handle, const char* fileName, const char* type,
                               int32_t* length);
// The library and member a data set of the name is read from, or written to
// for a flag beginning with W: LIBNAME and MEMNAME.
const char* rskapi_get_library_member(RSKAPIZYT_HANDLE* handle, const char* fileName,
                                      const char* read_writeFlag, int32_t* length);
// Whether the temporary environment's catalog can be updated; the name only
// names the environment in the message.
const char* rskapi_check_env_write_status(RSKAPIZYT_HANDLE* handle, const char* env_name,
                                          int32_t* length);
// Marks the current environment as changed.
const char* rskapi_set_flag_changed(RSKAPIZYT_HANDLE* handle, int32_t* length);
// The environment of NAME and PATH as it would be with DESC, OUTPATH and the
// parents of INHERIT, as GetEnvInfo describes one (no INHERIT item when the
// request gives INHERIT); the open environment is left as it was.
const char* rskapi_view_env_info(RSKAPIZYT_HANDLE* handle, const char* input_xml, int32_t* length);
// SetObject's setEnvInfo: the working environment's DESC, OUTPATH, parents
// (INHERIT) and PROPERTIES; a refused request changes none of them.
const char* setEnvInfo(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length);

// The variables and analyses. The flags are only read: a null flag is the
// empty text.
// The variables (name -> name cut to 40) that the kind letter (A, F, O, R,
// S, V, W; any other none), the data letter (N numbers, C texts) and a
// roleFlag of exactly COMPUTED select, leaving out the unlisted ones.
const char* rskapi_get_variables_list(RSKAPIZYT_HANDLE* handle, const char* kindFlag,
                                      const char* dataFlag, const char* roleFlag, int32_t* length);
// One unnamed sublist per variable, with its definition, that the kind
// letter (F, V, any other all) and the data letter select; no reply when a
// list cannot be made.
const char* rskapi_get_all_variables(RSKAPIZYT_HANDLE* handle, const char* kindFlag,
                                     const char* dataFlag, int32_t* length);
// The analyses' names: the simulations for typeCode 1, else all.
const char* rskapi_get_analysis_list(RSKAPIZYT_HANDLE* handle, int32_t typeCode, int32_t* length);
// The number 1 for a reserved variable name, else 0.
const char* rskapi_check_reserve_variable(RSKAPIZYT_HANDLE* handle, const char* varName,
                                          int32_t* length);
// Whether a counterparty or mitigation variable may take a new name: the
// kernel's code as the status, with its reason; 0 for any other variable.
const char* rskapi_can_rename_variable(RSKAPIZYT_HANDLE* handle, const char* varName,
                                       int32_t* length);
// Whether the kind, role and type make a valid variable; the empty list
// either way.
const char* rskapi_valid_roletype_pair(RSKAPIZYT_HANDLE* handle, const char* varKind,
                                       const char* varRole, const char* varType, int32_t* length);
// The variables a portfolio data set of the format needs (requiredOptional
// R), may have (O) or both, in the sublists NUM, CHAR and ALL, sorted; with
// an instrument type its variables are the optional ones.
const char* rskapi_get_vars_in_pds(RSKAPIZYT_HANDLE* handle, const char* format,
                                   const char* requiredOptional, const char* instrumentType,
                                   int32_t* length);

// DeleteObject's deleteEnvironment, also the method DeleteEnvironment:
// deletes the environment of the name (trailing blanks not counted) and
// refreshes in either case.
const char* deleteEnvironment(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length);

// The other delete handlers of DeleteObject: each finds the object of its
// kind by name and deletes it, else answers the kind's not-found message.
// deleteTimegrid and deleteTransStats answer an empty list on success;
// deleteVariable refuses special, inherited and (by the part's check)
// counterparty or mitigation variables in use.
// clang-format off
#define RSKOBJ_DELETE_HANDLERS(X) \
  X(deleteTdata) \
  X(deleteTsource) \
  X(deleteFilter) \
  X(deleteTfile) \
  X(deleteAnalysis) \
  X(deleteCrossClass) \
  X(deleteInputds) \
  X(deleteGenTransform) \
  X(deleteParameterMatrix) \
  X(deleteProject) \
  X(deletePrs) \
  X(deleteVariable) \
  X(deleteTransStats) \
  X(deleteTimegrid) \
  X(deleteRiskreport) \
  X(deleteTransitionMatrix) \
  X(deleteOutputDetail)
// clang-format on

// The get-info handlers of GetObject: one object's description, or one list
// of objects, types or currencies, selected by objectName as each says.
// clang-format off
#define RSKOBJ_GET_HANDLERS(X) \
  X(getTdataInfo) \
  X(getTsourceInfo) \
  X(getFilterInfo) \
  X(getTfileInfo) \
  X(getInputdsByTypes) \
  X(getAnalysisInfo) \
  X(getCrossClassVars) \
  X(getParameterMatrixList) \
  X(getParameterMatrixInfo) \
  X(getPrsInfo) \
  X(getVarsList) \
  X(getMethodType) \
  X(getGenTransformByTypes) \
  X(getGenTransformInfo) \
  X(getRiskreportInfo) \
  X(getCrossClassInfo) \
  X(getCurrencyCodesList) \
  X(getCurrencyInfo) \
  X(getProjectInfo) \
  X(getVariable) \
  X(getFxForCurpair) \
  X(getTransStatsInfo) \
  X(getTimegridInfo) \
  X(getTransitionMatrixInfo) \
  X(getTransitionMatrixList)
// clang-format on

#define RSKOBJ_DECLARE_HANDLER(name) \
  const char* name(RSKAPIZYT_HANDLE* handle, const char* objectName, int32_t* length);
RSKOBJ_DELETE_HANDLERS(RSKOBJ_DECLARE_HANDLER)
RSKOBJ_GET_HANDLERS(RSKOBJ_DECLARE_HANDLER)
#undef RSKOBJ_DECLARE_HANDLER

// The entry setters: one object defined from the request list and saved in
// the working environment (SetObjectWCreate and SetObject), and the list of
// currency codes (SetObject, and SetCurrencyList with a null input).
const char* setTdataInfo(RSKAPIZYT_HANDLE* handle, int32_t createFlag, const char* inputXML,
                         int32_t* length);
const char* setFilterInfo(RSKAPIZYT_HANDLE* handle, int32_t createFlag, const char* inputXML,
                          int32_t* length);
const char* setCrossClassInfo(RSKAPIZYT_HANDLE* handle, int32_t createFlag, const char* inputXML,
                              int32_t* length);
const char* setAnalysisInfo(RSKAPIZYT_HANDLE* handle, int32_t createFlag, const char* inputXML,
                            int32_t* length);
const char* setInputdsInfo(RSKAPIZYT_HANDLE* handle, int32_t createFlag, const char* inputXML,
                           int32_t* length);
const char* setPrsInfo(RSKAPIZYT_HANDLE* handle, int32_t createFlag, const char* inputXML,
                       int32_t* length);
const char* setTransStatsInfo(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length);
const char* setTimegridInfo(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length);
const char* setRiskreportInfo(RSKAPIZYT_HANDLE* handle, const char* returnedXML, int32_t* length);
const char* setParameterMatrixInfo(RSKAPIZYT_HANDLE* handle, const char* returnedXML,
                                   int32_t* length);
const char* setTransitionMatrixInfo(RSKAPIZYT_HANDLE* handle, const char* returnedXML,
                                    int32_t* length);
const char* setCurrencyCodesList(RSKAPIZYT_HANDLE* handle, const char* returnedXML,
                                 int32_t* length);

}  // extern "C"
