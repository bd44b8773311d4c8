// Numbers as text by a format code. Two services write them:
// - the number-to-text service for keys (30/63, host_format_value): exactly
//   `width` characters, no decimals given. Codes 99 ("no format") and 89
//   (the value-set default), BEST and F give the best fit (F is not rounded
//   to an integer, since no decimals travel with the code); D prints as D w.0
//   below; the date, time and date-time formats give their texts (below);
// - the number-to-text service for statistics (30/8, host_format_number): a
//   width and decimals as a variable's format gives them ("D8." is D with
//   width 8, decimals 0), into a field of 20 characters.
// The text is right-aligned in the width.
//
// Numeric formats at width w and d decimals (30/8; 30/63 has d = 0):
//   F w.d   exactly d places: 1234.5 as F8.2 is " 1234.50"
//   D w.d   the integer digits in groups of three parted by ',', then as
//           many places as fit in w, but no more than the shortest decimal
//           that reads back as the same double has; trailing zeros beyond d
//           are dropped (d is the fewest places kept when they fit):
//           1234.5 as D8. is " 1,234.5", 1/3 as D8. is "0.333333"
//   BEST w  the best fit (format.h); d is not read
// Rounding: F and D round a value lying exactly half-way (as its double is
// stored) away from zero: 0.125 as F5.2 is " 0.13", -0.125 is "-0.13";
// 2.675 is stored just below 2.675 and prints "2.67". The best fit rounds to
// the nearest, ties to even, as the host's best fit does. A zero, and a
// negative value that rounds to zero in F, print without a sign.
// A text wider than w (F: its integer digits and d places; D: its grouped
// integer digits), and a D value other than 0 that would show only zeros,
// print as the best fit at w instead: fewer places, E-notation when the
// integer digits do not fit ("1E20"), w asterisks when not even that fits.
//
// Missing values: the standard one and any NaN that is not a special missing
// value are ".", the special missing values .A to .Z and ._ their letter.
// The infinities are "." as well.
//
// Renderings of the date, time and date-time formats (dates are days since
// 1960-01-01, date-times and times seconds; a DT format takes the date of a
// date-time):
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
// keep different texts. Their decimals are not read.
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
  bad_width,     // below 1 or above host_format_value_max_width, or no place:
                 // nothing written
};

// Writes exactly `width` characters at out (no NUL).
FormatValueResult host_format_value(char* out, double value, int32_t width,
                                    host_format_handle code);

// The field the statistics' number-to-text service writes, whole.
inline constexpr int host_number_field_width = 20;

// Writes the value as format `code` prints it at `width` and `decimals` into
// field[0, 20): the text right-aligned in the first `width` characters,
// blanks after them; nothing past the 20th. A width below 1 is the format's
// default width (12 with no format), one above 20 is 20; decimals below 0
// are 0. Codes 0 (a format name the look-up did not find), 89 and 99 are no
// format: the best fit, and so is a code that is no format handle
// (unknown_code). A null field: nothing written (bad_width).
FormatValueResult host_format_number(char* field, double value, int32_t width, int32_t decimals,
                                     host_format_handle code);

}  // namespace qel::platform
