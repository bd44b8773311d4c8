// Formats and informats as modules reach them: the handle the host's lookup
// (30/27) gives, the request record the informat service (30/9) reads, the
// table of formats with their categories and default widths, and the host
// status codes of these services (host_statuses.def). Modules and the
// platform include this one definition.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_statuses.h"

extern "C" {

// Handle of a format or an informat. 0 is never a handle, so a caller can keep
// 0 for "not looked up yet".
using host_format_handle = int32_t;

// Kind letters of the lookup.
inline constexpr int32_t host_format_kind_informat = 'I';
inline constexpr int32_t host_format_kind_format = 'F';

// First word of an informat request: the output is one double.
inline constexpr uint32_t host_informat_kind_double = 32;

// Informat request, 64 bytes. The input is `input_length` bytes; the host
// reads no byte beyond them and needs no terminator. The output is written
// only when the informat succeeds.
struct host_informat_request {
  uint32_t kind;  // host_informat_kind_double
  uint32_t reserved0;
  const char* input;
  int32_t input_length;
  uint32_t reserved1;
  void* output;           // the double that receives the value (any alignment)
  int32_t output_length;  // 8
  uint8_t reserved2[12];
  void* task;  // the caller's task handle
  uint8_t reserved3[8];
};
static_assert(offsetof(host_informat_request, kind) == 0);
static_assert(offsetof(host_informat_request, input) == 8);
static_assert(offsetof(host_informat_request, input_length) == 16);
static_assert(offsetof(host_informat_request, output) == 24);
static_assert(offsetof(host_informat_request, output_length) == 32);
static_assert(offsetof(host_informat_request, task) == 48);
static_assert(sizeof(host_informat_request) == 64);

// The formats this platform knows, in one table that both sides read: the
// host's lookup (30/27) answers a handle for each row, and modules read a
// format's category and default widths from the row. Category texts are the
// host's: "num", "date", "time", "datetime" (others exist on a full host).
// A new row goes at the end, so that the handles of the others stay; what
// each format prints is in platform/host/text/format_values.h.
struct host_format_row {
  const char* name;      // upper case
  const char* category;  // "num", "date", "time", "datetime", ...
  int16_t width;         // default width
  int16_t short_width;   // narrowest width that still shows the value
};

inline constexpr host_format_row host_format_rows[] = {
    {"F", "num", 12, 1},           {"BEST", "num", 12, 1},          {"DATE", "date", 9, 7},
    {"DTDATE", "datetime", 9, 7},  {"DATETIME", "datetime", 16, 7}, {"MONYY", "date", 7, 5},
    {"DTMONYY", "datetime", 7, 5}, {"WEEKDATX", "date", 17, 3},     {"DTWKDATX", "datetime", 17, 3},
    {"WEEKV", "date", 9, 3},       {"YYQC", "date", 6, 4},          {"DTYYQC", "datetime", 6, 4},
    {"YEAR", "date", 4, 2},        {"DTYEAR", "datetime", 4, 2},    {"TIME", "time", 8, 2},
    {"HHMM", "time", 5, 2},        {"MMSS", "time", 5, 2},          {"HOUR", "time", 2, 2},
    {"TOD", "time", 8, 2},         {"D", "num", 12, 1},
};
inline constexpr int32_t host_format_row_count =
    static_cast<int32_t>(sizeof host_format_rows / sizeof host_format_rows[0]);

// The handle the lookup gives the format of row i is host_format_row_handle +
// i; handles below it are the informats'.
inline constexpr host_format_handle host_format_row_handle = 16;

// The format codes the number-to-text services (30/63, 30/8) take besides
// the handles: "no format" (a variable without one) and the default of a
// value set; both give the host's best fit. (30/8 also reads 0, the code of a
// format name the look-up did not find, as "no format".) The displays keep a format's handle as
// its code, so no handle may be either.
inline constexpr host_format_handle host_format_code_none = 99;
inline constexpr host_format_handle host_format_code_valset_default = 89;

// Informat handles lie below host_format_row_handle, format handles from it
// on, one per row.
inline constexpr bool host_format_handle_free(host_format_handle code) {
  return code < host_format_row_handle || code >= host_format_row_handle + host_format_row_count;
}
static_assert(host_format_row_handle <= host_format_code_valset_default &&
                  host_format_handle_free(host_format_code_valset_default) &&
                  host_format_handle_free(host_format_code_none),
              "a format or informat handle would equal the code 89 or 99");

// The row of a format handle, or null for an informat or an unknown handle.
inline constexpr const host_format_row* host_format_row_of(host_format_handle handle) {
  if (handle < host_format_row_handle || handle - host_format_row_handle >= host_format_row_count)
    return nullptr;
  return &host_format_rows[handle - host_format_row_handle];
}

}  // extern "C"
