// The rows of the current BY group as the display frames draw them: the
// profit-and-loss curve (state 1), surface (state 2) and density (state 3)
// lists in COORDS, and the axis scale they share.
#pragma once

#include <cstdint>
#include <cstring>

#include "abi/counted_str.h"
#include "abi/host_list.h"
#include "src/displays/riskg/context.h"
#include "src/displays/riskg/zbynav.h"
#include "src/runtime/host_services.h"

// Codes of the row builders besides the navigator's.
inline constexpr int32_t rskg_no_rows = 50;        // the group has no rows
inline constexpr int32_t rskg_nothing_drawn = 51;  // no plotted row has a value
inline constexpr int32_t rskg_no_variables = 120;  // the variable list is empty

// The room of a display text.
inline constexpr int32_t rskg_text_room = 256;

// Message `number` of table 598 with its arguments into `buffer`
// (rskg_text_room characters, blank-filled first); the text's length.
template <typename... A>
int32_t rskg_message_text(char* buffer, int32_t number, A... args) {
  std::memset(buffer, ' ', rskg_text_room);
  counted_str text{rskg_text_room, 0, buffer};
  host_util_msg_text(&text, rskg_text_room, rskg_msg_table, number, args...);
  return text.length;
}

// A power of 1000 chosen from the largest absolute value of the column's
// present values, 1.0 when that is (almost) 0, the host's missing value when
// none is present.
double rskg_axis_scale(int32_t count, const double* column);

// Each empties COORDS, reads the group's rows (one numeric column per entry
// of `variables`, in their order) and writes one row sublist per plotted
// row, named by its number, with a number item per variable (its upper-case
// name) and "SCALED". `scale` is read and written back as each builder
// describes. 0, 50, 51, 120, -999 or a navigator code.
int32_t rskg_curve_data(slist_ctx* ctx, zbynav* nav, SLIST* variables, SLIST* coords,
                        double* scale);
int32_t rskg_surface_data(slist_ctx* ctx, zbynav* nav, SLIST* variables, SLIST* coords,
                          int32_t* nxvals, int32_t* nzvals, double* scale);
int32_t rskg_density_data(slist_ctx* ctx, zbynav* nav, SLIST* variables, SLIST* coords,
                          double* scale);

// The format texts (of the first two columns; with `date_only`, only of
// variables whose entry has a nonzero DATEFMT) and the labels of the columns
// of the data list's first row, from their entries in the variable list,
// into FORMATS and LABELS under the column names. Either list may be null,
// not both. 0, 100 (nothing to read or to write), -999 (both emptied).
int32_t rskg_formats_labels(slist_ctx* ctx, SLIST* variables, SLIST* data, int32_t date_only,
                            SLIST* formats, SLIST* labels);

// The unit text of a scale in a currency (8 characters, blank-padded): how
// many currency units one unit of the axis is. Written into `out` (256
// characters); its length.
int32_t rskg_unit_text(double scale, const char* currency, char* out);

// The titles and axis labels of a display state, set in DISPLAY. 0, 100 (a
// state outside 1 to 4), -999 (a set failed).
int32_t rskg_build_titles(slist_ctx* ctx, int32_t state, double scale, const char* currency,
                          const name32* part, const rskg_part_label_text* label, char dist_type,
                          SLIST* display);

// Fills the lists of the context's display state from the current BY
// group(s): COORDS, STATS, LIMITS, HLIST, VLIST, the data lists' FORMATS and
// LABELS, and DISPLAY's titles, counts, SIMPART, DISTTYPE and SCALE. A
// failure's message goes into `result` when given (the navigation command's
// text), else to the log; "nothing to draw" (51) lets the build go on. 0, a
// builder's or the navigator's code, or -1 (reported into `result`).
int32_t rskg_build_display_data(slist_ctx* ctx, rskg_context* context, counted_str* result);
