// The selector's navigation command (window method slot 6 of qelriskg): a
// keyword and two numbers move the display to another BY group, either all
// BY variables together or one variable's value, with every open navigator
// moved in step; the display lists, BYLINE, BYGROUP and the selector's lists
// are then rebuilt for the new group.
#pragma once

#include <cstdint>

#include "abi/counted_str.h"
#include "abi/host_list.h"
#include "abi/host_routine.h"
#include "abi/host_window.h"

struct rskg_context;

// Scope of a command: one BY variable's value, all BY variables, a numbered
// group.
inline constexpr int32_t rskg_scope_selection = 0;
inline constexpr int32_t rskg_scope_by = 1;
inline constexpr int32_t rskg_scope_group = -1;

// Action of BYGROUP beside the navigator's actions 1 to 7.
inline constexpr int32_t rskg_act_group = 8;

// Answer of a command that is refused or changes nothing.
inline constexpr int32_t rskg_nav_refused = 180;
// Answer of a keyword the command does not know.
inline constexpr int32_t rskg_nav_unknown = -9999;
// Room of the command's result text.
inline constexpr int32_t rskg_nav_text_room = 200;

// Declared arguments: return code, message, command, a, b.
int32_t rskg_navigate(wm_call* call, wm_object* object, wm_method_id* method);

// Runs a command. 0 done; 180 refused or nothing to do; -1 failed, the
// reason in `result`; any other code is a BY-level move's, whose message
// went to the log. `result` (capacity at least 200) gets the text.
int32_t rskg_nav_command(slist_ctx* ctx, rskg_context* context, const char* command,
                         int32_t length, int32_t a, int32_t b, counted_str* result);

// The action (1 to 8) of a command and its scope; 0 nothing to do, 180
// refused, -9999 an unknown keyword, the reason's text in `result`. The
// keyword is compared without leading and trailing blanks, case-blind, on
// its whole length.
int32_t rskg_nav_parse(slist_ctx* ctx, rskg_context* context, const char* command, int32_t length,
                       int32_t a, int32_t b, int32_t* scope, counted_str* result);

// Moves BY variable `by_index` (from 0) by `action` (value `value_index`,
// from 0, for a set) on every open navigator; the primary hands out its
// rows, group id and BY line. 0 when the primary is on a group, else its
// code. When the values form no group (1) every navigator is put back on the
// group it was on.
int32_t mbynav1(rskg_context* context, int32_t by_index, int32_t action, int32_t value_index,
                int32_t* rows, int32_t* group_id, char** byline, int32_t* byline_length);

// Moves every open navigator by group action 1 to 4 or 6: 0 when the primary
// is on a group, else its code.
int32_t byaction(int32_t action, rskg_context* context);

// Puts every open navigator on the values chosen in CCSELECT and BYSELECT.
// Every choice is checked before any value index is written. 0; 100 (a
// choice is missing or does not fit; nothing changed); 1 (the values form no
// group: every navigator is back on the group it was on); or the primary's
// code.
int32_t byset(slist_ctx* ctx, rskg_context* context);
