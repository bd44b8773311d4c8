// The statistics and sensitivity lists of the simulation displays (states 3
// and 4) and what they share: the distribution type of a simulation part and
// its label.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "src/displays/riskg/context.h"
#include "src/displays/riskg/zbynav.h"

// The distribution type of the selected part ('X' for EXPOSURE, 'V' for
// P/L, 'O' otherwise, case-blind), after an empty part took the first row's
// value `first` (its width characters, at most 32, without trailing blanks).
// *width is the SIMULATIONPART entry's NLNG. 0, or 150 without that entry.
int32_t rskg_dist_type(slist_ctx* ctx, SLIST* variables, const char* first, int16_t* width,
                       char* dist_type, name32* part);

// The label of the simulation part from `first` (null: the data set has no
// label column): at most 256 characters and its length without trailing
// blanks. Answers the SIMULATIONPARTLABEL entry's NLNG (0 when not positive,
// the label then unchanged), or -1 without that entry.
int32_t rskg_part_label(slist_ctx* ctx, SLIST* variables, const char* first,
                        rskg_part_label_text* label);

// State 3's sensitivity bars: each row's NAME (when not blank) into VLIST
// and its RI into HLIST, unnamed and in the same order. 0, 50, 51 (every RI
// missing, or no bar), 100 (NAME has no width), -999 or a navigator code.
int32_t rskg_rfim_data(slist_ctx* ctx, zbynav* nav, SLIST* variables, SLIST* vlist, SLIST* hlist);

// State 4's sensitivity bars of the selected part: one HLIST row per bar
// (SIMULATIONTIME, _DATE_, RI, NAME), NHVALS the bars of the first time
// point, HMAX the largest RI (0 when none). The part compares case-blind
// over its width, at most 32 characters. 0, 1 (no rows), 51 (every RI
// missing, or no bar), 100 (NAME has no width), 120 (fewer than six
// entries), 150 (no SIMULATIONPART entry), -999.
int32_t rskg_time_rfim_data(slist_ctx* ctx, zbynav* nav, SLIST* variables, name32* part,
                            char* dist_type, SLIST* hlist, int32_t* nhvals, double* hmax);

// State 3's statistics of the current group's first row: LIMITS (the value
// at risk and its bounds over the scale, signed by the distribution type)
// and one STATS entry per statistic (STATISTIC, ESTIMATE, TEXT). 0, 50, 120,
// 150, -999, the distribution type's code or a navigator code.
int32_t rskg_stat_data(slist_ctx* ctx, zbynav* nav, SLIST* variables, double scale, SLIST* stats,
                       SLIST* limits, char* dist_type, rskg_part_label_text* label);

// State 4's statistics over simulation time for the selected part: COORDS
// rows (SIMULATIONTIME up to the last value-at-risk column, the value at risk
// over the scale) and STATS entries with one Estimate/Text pair per row.
// `scale` is used when usable, else computed and written back. 0, 1 (no
// rows), 120, 150, -999.
int32_t rskg_time_stat_data(slist_ctx* ctx, zbynav* nav, SLIST* variables, SLIST* coords,
                            SLIST* stats, name32* part, rskg_part_label_text* label,
                            char* dist_type, double* scale);
