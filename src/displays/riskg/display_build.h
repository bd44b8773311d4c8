// The display builders of a plot: each opens the plotted result data set
// through a BY navigator, completes the variable lists from it, opens the
// result members a display shows beside it, describes the BY variables and
// groups, has the display lists filled for the current group and writes the
// BY line and the group's values.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "src/displays/riskg/context.h"

// Each builder reports a failure's code as its table-598 message (110
// silently) and answers it; 0 when the display is built, or the data lists'
// own code (reported by them).

// Profit-and-loss curves and surfaces (display states 1 and 2).
int32_t rskg_build_pl_display(slist_ctx* ctx, rskg_context* context);

// Densities, statistics and risk-factor influences (display state 3).
int32_t rskg_build_pdf_display(slist_ctx* ctx, rskg_context* context);

// Statistics and risk-factor influences over time (display state 4).
int32_t rskg_build_sim_display(slist_ctx* ctx, rskg_context* context);

// Opens the result member of `kind` (3, 4 or 5) of the plotted library into
// its navigator slot, with its display variables and the plot's BY
// variables, and builds its groups. 0; 150 (the member is absent); 120 (no
// display variables for it); -999; or the navigator's code. On any failure
// the slot is left empty (its navigator closed).
int32_t rskg_open_companion(slist_ctx* ctx, rskg_context* context, int32_t kind);

// The most of the BY line DISPLAY shows.
inline constexpr int32_t rskg_byline_room = 200;

// Shows the current group: DISPLAY's BYLINE gets the first 200 characters
// of `line` (one blank when it is empty), and with BY variables BYGROUP gets
// each variable's value of the primary navigator. 0, -999 (the set failed)
// or rskg_by_group_values' code; nothing is reported.
int32_t rskg_show_by_line(slist_ctx* ctx, rskg_context* context, const char* line,
                          int32_t length);
