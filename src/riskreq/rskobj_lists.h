// The GetLists handlers that list the open environment's objects of one kind,
// the entries of one of the kernel's code tables, or its reports grouped by
// report type. Each takes the request handle and the reply's length cell and
// answers the reply text, or null when the call context cannot be entered or
// left.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/kernel_records.h"
#include "src/riskreq/rskapi_handle.h"

extern "C" {

// Flat lists of text items, one per object of a directory chain or per code
// of a table, in the chain's or table's order (getRFCategoriesList nests them
// in the sublist CATEGORIES, getMktDsTypesList names each by its code text).
// clang-format off
#define RSKOBJ_LIST_HANDLERS(X) \
  X(getRFCategoriesList) \
  X(getVarkindsList) \
  X(getGenTransformList) \
  X(getTimegridList) \
  X(getPrsList) \
  X(getInputdsList) \
  X(getMktDsTypesList) \
  X(getOutputsList) \
  X(getCrossClassList) \
  X(getTransStatsList) \
  X(getGenerators) \
  X(getAnalysisType) \
  X(getProjectsList) \
  X(getTfilesList) \
  X(getFiltersList) \
  X(getTsourcesList) \
  X(getTdatasList) \
  X(getErrorModels)
// clang-format on

#define RSKOBJ_DECLARE_LIST_HANDLER(name) \
  const char* name(RSKAPIZYT_HANDLE* handle, int32_t* length);
RSKOBJ_LIST_HANDLERS(RSKOBJ_DECLARE_LIST_HANDLER)

// The report type names the kernel knows, sorted, each once.
RSKOBJ_DECLARE_LIST_HANDLER(getReportTypes)
// Every report entry under the name of its report type (a sublist per type,
// in the order first met), then TYPES: the sorted type names, followed by
// "_Unspecified_" when reports without a type were listed.
RSKOBJ_DECLARE_LIST_HANDLER(getReportsByTypes)
#undef RSKOBJ_DECLARE_LIST_HANDLER

// Inserts every name of the connection's report-type table into the list,
// kept sorted and without duplicates; the number of names that could not be
// inserted.
int32_t rsk_report_types_fill(struct rskcon* c, SLIST* list);

}  // extern "C"
