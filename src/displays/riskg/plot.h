// The plot method of qelriskg: tells a result data set's kind by its member
// name, builds the variable lists the kind needs, records the data set in
// the context with the window's labels, and has the display of its state
// built. The frames are opened later by the frame methods.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/host_routine.h"
#include "abi/host_store.h"
#include "abi/host_window.h"
#include "src/displays/riskg/context.h"

// Codes of the set-up besides the builders' and -999.
inline constexpr int32_t rskg_plot_no_name = 150;    // empty libref or member name
inline constexpr int32_t rskg_plot_bad_state = 100;  // widgets failed, or no such state
inline constexpr int32_t rskg_plot_no_member = 180;  // no result member for the kind

// Window method slot 3. Declared arguments: the return code, the message,
// the data set name ("libref.member") and the title. The outcome is the
// return code (0 plotted, 1 not) and the message; the result is 0, 1 for a
// missing object or context, or the unpacking's status.
int32_t rskg_plot_dataset(wm_call* call, wm_object* object, wm_method_id* method);

// The data-set kind of a member name, compared without regard to case or
// trailing blanks: 1 PLCURVE, 2 PLSURF, 3 SIMDENS, 4 SIMSTAT, 5 SIMRFIM, 6
// SIMTIME, else -1.
int32_t rskg_dataset_kind(const name32* member);

// Appends to `target` a variable entry under the variable's name: NAME,
// LABEL, TYPE and FORMAT (a null text is empty). 0, or 1 when the entry
// could not be made or filled (nothing is left behind then).
int32_t rskg_add_variable(slist_ctx* ctx, SLIST* target, const char* name, const char* label,
                          const char* type, const char* format);

// The currency of the library (libref: length and text): the first 8
// characters of CURRENCY in its PROPERS.GENERAL list, blank-padded into
// `out`, which is blank when there is none. 0, or -1 when the list could not
// be made or the entry read.
int32_t rskg_read_currency(slist_ctx* ctx, const name32* libref, char* out);

// Records the plot in the context (the lists are copied; the member and
// title lengths are trimmed in place) and builds the display of its state.
// A second plot on the instance first closes the navigators and empties the
// BY, display-variable and cross-classification lists. 0, 150, 180, 100,
// -999 or a builder's code.
int32_t rskg_plot_setup(slist_ctx* ctx, int32_t rskgobj, rskg_context* context, const char* libref,
                        name32* member, host_ds_label* title, SLIST* dispvars, SLIST* ccvars,
                        SLIST* byvars, int32_t kind, const char* currency);

// Fills WIDGETS (emptied first) with the window's labels of the display
// state: the title (when not blank) or the state's default window name, and
// the state's texts. 0, -999 (an insert failed), 100 (a state outside 1-4,
// after the common items).
int32_t rskg_build_widgets(slist_ctx* ctx, int32_t state, const char* libref, const name32* member,
                           host_ds_label* title, SLIST* widgets);
