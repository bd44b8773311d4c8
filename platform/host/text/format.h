// The host's format language, as the host's formatting and log services read
// it: C conversions (%d %i %x %c %s %p %f %e %g with flags, width,
// precision and h/l/ll/z lengths; %u only with a length), "%*s" for a length
// and a text, "%8b" for an 8-byte blank-padded name and "%*b" for a count and
// a name of that many bytes, "%u" for a counted name (an int16 length, then
// the characters), "%n" for a line break, "%%n" for one too (the separator
// of messages gathered in one buffer; any other "%%" is a percent sign), "%m"
// for nothing, and a leading "%1z", "%2z" or "%3z" (or "%z") that gives the
// message class; "%W.99f" writes a double as the best fit in W characters
// (host_best_fit below). Also the reader of such numbers, the informat BEST
// (host_read_best).
//
// These are the narrow formatter's own: the UTF-16 formatter (host_status.h)
// keeps "%u" unsigned and "%n" and "%m" as written, by the Windows rules.
//
// Widths, precisions and "%<n>b" counts above 2^20, written or given through
// '*', are cut to 2^20, as in the UTF-16 format rules; a negative '*'
// precision counts as none. "%<n>b" also stops at a NUL within the n bytes.
// A null text of "%s", "%*s" or "%<n>b" prints nothing ("%s" blanks to its
// width), as in the UTF-16 format rules.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace qel::platform {

struct FormattedText {
  std::string text;
  int message_class = 0;  // 0 plain, 1 error, 2 warning, 3 note
};

FormattedText host_vformat(const char* format, va_list args);

// The text with the prefix of its message class ("ERROR: ", "WARNING: ", "NOTE: ").
std::string host_log_text(const FormattedText& formatted);

// The width "%.99f" gets when it names none, and the widest best fit made
// (a wider request is cut to it).
inline constexpr int host_best_fit_default_width = 12;
inline constexpr int host_best_fit_max_width = 256;

// A double as the best fit in exactly `width` characters, blank-padded on the
// left (on the right with left_align):
// - the text is the one, among plain decimals ("-123.45", "0.000012") and
//   E-notation ("1.2345679E15", "-4.9407E-324"; no '+', no leading zeros in the
//   exponent), that fits the width and lies closest to the value; a plain
//   decimal when it says the same value as the E-notation;
// - trailing zeros of the decimals are dropped, and a point with them; a
//   result of zero is "0", without a sign;
// - so an integer that fits is written exactly, and integer digits are never
//   cut: a value whose integer digits do not fit goes to E-notation;
// - NaN, the infinities and the missing value are "." (right-aligned);
// - when not even E-notation with one digit fits, the width is filled with '*'.
// Widths below 1 are 1; widths above host_best_fit_max_width are cut to it.
std::string host_best_fit(double value, int width, bool left_align = false);

// host_best_fit written into out, which has room for host_best_fit_max_width
// characters, with no allocation; gives the count written (the width as cut).
std::size_t host_best_fit_to(char* out, double value, int width, bool left_align = false);

// What host_read_best found in a text.
enum class BestRead {
  number,   // a value was read
  missing,  // an empty or all-blank text, or "." alone (with blanks around)
  invalid,  // anything else
};

// The informat BEST: reads the `length` bytes of `text` (no terminator needed,
// never a byte beyond) as blanks, an optional sign, digits with an optional
// point (at least one digit), an optional exponent (e or E, an optional sign,
// at least one digit) and blanks. The value is the double closest to the
// decimal; a decimal beyond the largest double is invalid, one below the
// smallest becomes a zero of its sign. `value` is written for `number` only.
BestRead host_read_best(const char* text, std::size_t length, double* value);

}  // namespace qel::platform
