// The yield-curve workers of qelrisky: the curve display opened on the
// RSKGYLD list, curves read from a data set of maturity/yield pairs, curves
// taken from a bond list and the edited ones written back into it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abi/host_list.h"
#include "abi/host_routine.h"
#include "abi/host_store.h"
#include "abi/host_window.h"
#include "src/displays/risky/context.h"

// Results of the workers besides a count.
inline constexpr int32_t rskgy_empty_list = -1;   // a bond list without items
inline constexpr int32_t rskgy_unreadable = -998;  // the data set cannot be read as curves
inline constexpr int32_t rskgy_failed = -999;      // memory, a list service, or a size too large

// The most bonds a list read takes.
inline constexpr int32_t rskgy_max_bonds = 999;

// Window methods (slots 3, 5, 6, 7). Each sets the return code (0 done, 1
// not, with the host's message) and answers 0, or 1 for a missing object or
// context, or the unpacking's status.
int32_t rsky_open(wm_call* call, wm_object* object, wm_method_id* method);
int32_t rsky_read_dataset(wm_call* call, wm_object* object, wm_method_id* method);
int32_t rsky_read_list(wm_call* call, wm_object* object, wm_method_id* method);
int32_t rsky_write_list(wm_call* call, wm_object* object, wm_method_id* method);

// Runs the curve display on the RSKGYLD list to its end: the launcher's
// result (the frame's RC, a host status or -999).
int32_t RSKGYO(slist_ctx* ctx, void* environment, int32_t object_id, rskgy_context* context);

// Reads libref.member (libref blank-padded to 8) into the context and builds
// one curve per maturity/yield pair: the pairs of `varlist` (may be null or
// empty: every two numeric variables form one). The number of curves, -998
// or -999.
int32_t RSKGYRD(slist_ctx* ctx, int32_t object_id, rskgy_context* context, const char* libref,
                const name32* member, const host_ds_label* label, SLIST* varlist);

// The read of RSKGYRD into the context's arrays, VARLIST and the RSKGYLD
// items; `pairs` is the local copy of the caller's VARLIST, whose items
// passed over are dropped from it so that item k names column k. 0, -998 or
// -999; a failed read leaves the context's arrays as they were.
int32_t rskgy_read_dataset(slist_ctx* ctx, rskgy_context* context, const char* libref,
                           const name32* member, const host_ds_label* label, SLIST* pairs);

// What a read holds while it runs; rskgy_read_cleanup gives it back.
struct rskgy_read_state {
  void* ds;
  void* binding;
  int32_t* varnums;
  host_var_desc* descs;
  double* row;
  double* maturities;
  double* yields;
};
// Frees the binding, closes the data set and frees the arrays of a failed
// read; what is null is passed over, and everything is null afterwards.
void rskgy_read_cleanup(rskgy_read_state* state);

// The bytes of `count` arrays of observations x pairs elements of `size`
// bytes into *bytes; false when that does not fit a size_t (or a count is
// negative).
bool rskgy_array_bytes(int64_t observations, int64_t pairs, std::size_t size, std::size_t* bytes);

// Fills BONDS (emptied first) with a curve per pair that has a point: the
// number of curves, or -999 (BONDS is emptied then).
int32_t rskgy_build_curves(slist_ctx* ctx, rskgy_context* context);

// Appends a point per observation whose maturity and yield are both present
// to `points`, named by the observation's number right-aligned in as many
// characters as n has digits: the number of points, or -999 (the list is
// emptied then).
int32_t rskgy_add_points(slist_ctx* ctx, const double* maturities, const double* yields, int32_t n,
                         SLIST* points);

// The colour of curve i (from 0) of a count into colours[i], 8 blank-padded
// characters each, in a cycle of nine.
void rskgy_curve_colors(int32_t count, char (*colours)[8]);

// Hangs a curve at the end of `bonds` under the name: `points` as COORDS
// (deleted when the curve cannot be made), ATTR (the label, "Yield Curve"
// when it is empty, the colour without its blanks, VISIBILE and PICKED as
// given, EDITED "N", CURVEID 0) and XFORM. 0 or -999.
int32_t rskgy_add_curve(slist_ctx* ctx, SLIST* bonds, const char* name, int32_t name_length,
                        SLIST* points, const char* label, int32_t label_length,
                        const char* colour, bool visible, bool picked);

// The character item `name` of `list` (may be null) into *text: its length
// without trailing blanks, 0 (and "") when there is none.
int32_t rskgy_item_text(SLIST* list, const char* name, const char** text);

// Adds a curve per bond of the list (at most 999) after the curves already
// in BONDS, with its VARLIST item and a LABEL item: 0, -1 (no bonds) or -999.
int32_t RSKGYRL(slist_ctx* ctx, int32_t object_id, rskgy_context* context, SLIST* bond_list,
                const host_ds_label* label);

// Writes the points of the last list read's curves marked edited back into
// the bonds of the same name and marks those bonds edited: their number, or
// -999. A bond list that is gone is logged and answers 0.
int32_t RSKGYWL(slist_ctx* ctx, rskgy_context* context);

// The decimal text of value ("-" first when negative), not terminated, into
// buffer (11 characters are enough): its length.
int32_t int_to_text(int32_t value, char* buffer);
