// The request handlers that find a client's way through the output of a
// run: GetOutputDetail (the output's path and libref, which of the known
// result members it holds, the reports that can be drawn from it),
// CheckReportKind (what a report name names) and GetRiskreportOpenInfo (the
// file that opens a risk report against an output). Each takes the
// request-handler handle, the method's arguments in its order and the cell
// that receives the reply's length, and answers the reply text or null for
// no reply, as the other handlers do (rskapi_handlers.h).
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/kernel_records.h"
#include "src/riskreq/rskapi_handle.h"

extern "C" {

// The output `name`: its definition with PATH, LIBNAME, the result members
// it holds as data sets (DATASET) and, while the connection lists them, as
// MDDB members (MDDB), and REPORTS: the report kinds its members allow, then
// the reports of its project.
const char* rskapi_get_output_detail(RSKAPIZYT_HANDLE* handle, const char* name, int32_t* length);
// One unnamed number: 2 for a report kind, 0 for a risk report, 1 for a
// report entry, in that precedence; -1, with status 1, for none of them.
const char* rskapi_check_report_kind(RSKAPIZYT_HANDLE* handle, const char* name, int32_t* length);
// FILE: the path of the file that opens the report `reportName` (with an
// optionFlag beginning with F, reportName is that file itself) against the
// output `outputName` (empty, or beginning with a blank: the report's
// output), after the report macros were made over that output.
const char* rskapi_get_riskreport_open_info(RSKAPIZYT_HANDLE* handle, const char* outputName,
                                            const char* reportName, const char* optionFlag,
                                            int32_t* length);

// Lists the result member `member` of the library `libref` (8 characters,
// blank-filled): when it is a data set, a text item named by the member
// with the label of message (label_table, label_number) as value goes into
// `datasets`, and a report kind that is given and not empty is appended to
// `reports`; when `mddb` is given and the member is an MDDB member, the same
// item goes into `mddb`. A label the message catalog does not hold is the
// empty text. Returns 0, or 1 when an item could not be inserted.
int32_t rsk_output_member_add(rskcon* c, const char* libref, const char* member, SLIST* datasets,
                              SLIST* mddb, int32_t label_table, int32_t label_number,
                              SLIST* reports, const char* kind);

}  // extern "C"
