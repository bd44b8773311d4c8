// The over-time display's list of curves: every simulation part of every
// analysis number and simulation case, each with a readable one-line name,
// in the context's PSEUDOMAP.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "src/displays/riskg/context.h"

// Fills PSEUDOMAP from the BY groups of the primary navigator, after the BY
// lists are built. `variables` is the member's variable sublist of DISPVARS
// (its SIMULATIONPART and RESULTNAME entries give the names and widths).
// One entry per distinct analysis/case pair and simulation part, named by
// its running number ("%*i" over the number of pairs), with the analysis
// number, the simulation case (with two selector BY variables), the part,
// the result name and PSEUDOVALUE. The navigators are left on the group of
// the last pair visited. 0; 100 (an entry, ANALYSISNUMBER or SIMULATIONCASE
// is missing, or there are more than two selector BY variables); 110 (no
// pair); 120 (no variables); -999 (memory or a list failed). PSEUDOMAP is
// emptied first and stays empty on 100, 110 and 120.
int32_t rskg_pseudo_map(slist_ctx* ctx, rskg_context* context, SLIST* variables);
