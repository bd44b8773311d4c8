// The result display's frames: the display and selector frames of RSKGRAF
// opened on the context's lists, closed again, and the yield-curve frame run
// to its end; the copy of the user's selection from BYGROUP.
#pragma once

#include <cstdint>

#include "abi/counted_str.h"
#include "abi/host_list.h"
#include "src/displays/riskg/context.h"

// Answer of a launcher that opened its frame but could not record its
// window: treated as success by the open methods.
inline constexpr int32_t rskg_frame_unrecorded = 9999;
// Answer of a launcher whose frame the host did not open (message 7019).
inline constexpr int32_t rskg_frame_not_opened = 100;

// The display and selector launchers: 0, 9999, 100 (the host opened no frame;
// the window id is left as it was) or -999 (no argument list).
int32_t rskg_open_bydsp_frame(slist_ctx* ctx, void* environment, int32_t rskgobj, SLIST* root,
                              int32_t display_state, int32_t primary, int32_t* window);
int32_t rskg_open_bytabcc_frame(slist_ctx* ctx, void* environment, int32_t rskgobj, SLIST* root,
                                int32_t share, int32_t display_state, int32_t display,
                                int32_t* window);
// The frame's RC, the host call's nonzero status, or -999. A result text,
// when given, receives RC_MSG cut to its capacity (its size).
int32_t rskg_open_yldcurve_frame(slist_ctx* ctx, void* environment, int32_t object_id,
                                 SLIST* yield_list, counted_str* result);

int32_t rskg_selector_open(slist_ctx* ctx, void* environment, rskg_context* context, int32_t share);
int32_t rskg_display_open(slist_ctx* ctx, void* environment, rskg_context* context);
int32_t rskg_selector_close(rskg_context* context);
int32_t rskg_display_close(rskg_context* context);

// The root list's id into *id: 0, or 180 (message 7060 printed) without one.
int32_t rskg_root_list_id(const rskg_context* context, int32_t* id);

// Copies each of target's sublists from BYGROUP's sublist of the same name:
// 0, 100 (a list or item was not found), -999 (a copy failed).
int32_t rskg_sync_selection(slist_ctx* ctx, SLIST* bygroup, SLIST* target);
