// A number as fixed-width text by a format code: what the number-to-text
// service (30/63) writes into a BY key or a value set. Codes 99 ("no format")
// and 89 (the value-set default) and the numeric formats (F, BEST) give the
// best fit; the date, time and date-time formats of host_format_rows give
// their texts (below). The text is right-aligned in the width.
//
// Missing values: the standard one and any NaN that is not a special missing
// value are ".", the special missing values .A to .Z and ._ their letter.
// The infinities are "." as well.
//
// Renderings (dates are days since 1960-01-01, date-times and times seconds;
// a DT format takes the date of a date-time):
//   DATE, DTDATE      "01JAN1960" (width 9 and more), else "01JAN60"
//   DATETIME          "01JAN1960:00:00:00" (18 and more), else "01JAN60:00:00:00"
//   MONYY, DTMONYY    "JAN1960" (7 and more), else "JAN60"
//   WEEKDATX, DTWKDATX  "Friday, 1 January 1960"
//   WEEKV             "1959-W53-05" (ISO year, week and day, Monday 01)
//   YYQC, DTYYQC      "1960:1"
//   YEAR, DTYEAR      "1960"
//   TIME              "h:mm:ss" (hours as many as there are, a sign when negative)
//   HHMM, MMSS, HOUR  "h:mm", "m:ss", "h" (rounded to the last unit shown)
//   TOD               "hh:mm:ss" of the time of day
// A text that does not fit the width, or a date outside the years 1 to 9999,
// is written as the best fit of the number instead, so that different values
// keep different texts.
//
// These texts are what the displays order BY groups and values by, byte for
// byte (docs/DESIGN.md, section 4): that order is not the numeric order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_formats.h"

namespace qel::platform {

// The widest text written.
inline constexpr int host_format_value_max_width = 256;

enum class FormatValueResult {
  done,
  unknown_code,  // not 89, 99 or a format handle: the best fit was written
  bad_width,     // below 1 or above host_format_value_max_width: nothing written
};

// Writes exactly `width` characters at out (no NUL).
FormatValueResult host_format_value(char* out, double value, int32_t width,
                                    host_format_handle code);

}  // namespace qel::platform
