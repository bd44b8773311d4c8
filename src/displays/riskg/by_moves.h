// Moves of all the display's navigators together: to a numbered BY group,
// and to the totals of the cross-classification variables; and the BY-group
// values the display frames show for the current group.
#pragma once

#include <cstdint>
#include <vector>

#include "abi/host_list.h"
#include "src/displays/riskg/context.h"
#include "src/displays/riskg/zbynav.h"
#include "src/runtime/host_services.h"

// Code of a BY-group list entry that is missing or does not fit the
// navigators, and of a group number outside the groups.
inline constexpr int32_t rskg_by_mismatch = 100;
inline constexpr int32_t rskg_no_such_group = 110;

// Whether the primary navigator index names an open navigator.
inline bool rskg_valid_primary(const rskg_context* c) {
  return c->primary >= 0 && c->primary < 3 && c->nav[c->primary] != nullptr;
}

// Whether a move's answer leaves the navigator on a group (0, 1st, last).
inline bool rskg_placed(int32_t r) { return r >= 0 && r <= 3; }

// The slot (0 to 2) of an open navigator of the context.
inline int32_t rskg_slot_of(const rskg_context* c, const zbynav* nav) {
  return nav == c->nav[0] ? 0 : nav == c->nav[1] ? 1 : 2;
}

// Runs `move` on the primary navigator, then on each other open navigator in
// slot order; an answer that differs from the primary's writes the
// diagnostic `synch` (a format taking the slot's number from `first_number`
// and both answers). The primary's answer decides: it is returned. When the
// primary is on a group and another navigator has no group of the new
// values, that one goes back on the group it was on, out of step, as a
// BY-level move leaves a navigator that lacks the group: left on none, it
// would refuse every later move once its rows are asked for. A move that
// sets value indexes writes them inside `move`, so that those kept are the
// ones the navigator was on.
template <typename Move>
int32_t rskg_move_all(rskg_context* c, const char* synch, int32_t first_number, Move move) {
  const int32_t r = move(c->nav[c->primary]);
  for (int32_t slot = 0; slot < 3; ++slot) {
    zbynav* nav = c->nav[slot];
    if (slot == c->primary || nav == nullptr) continue;
    BYNAV_INFO* info = c->info[slot];
    std::vector<int16_t> kept;
    for (int32_t k = 0; info != nullptr && k < nav->nby; ++k) kept.push_back(info[k].index);
    const int32_t other = move(nav);
    if (other != r) host_diag_printf(synch, first_number + slot, r, other);
    if (other == zbynav_not_found && r != zbynav_not_found && rskg_placed(r) && info != nullptr) {
      for (std::size_t k = 0; k < kept.size(); ++k) info[k].index = kept[k];
      zbynavp(nav, zbynav_move_indexes, nullptr, nullptr, nullptr, nullptr);
    }
  }
  return r;
}

// Moves every open navigator to BY group `group` (from 1, in BYGRPINFO
// order): each BY variable's value in that group's BYGRPINFO entry is looked
// up among its VALUES in BYINFO, and only when every value is found and fits
// every navigator are the value indexes written. 0, 100 (a value is missing
// or does not fit; no index changed), 110 (no such group; nothing changed)
// or the primary navigator's code.
int32_t bysetgroup(slist_ctx* ctx, rskg_context* context, int32_t group);

// With `first_move`, moves every open navigator to its first group; then,
// when every cross-classification variable has a total value, puts each of
// them on its total. A navigator answering otherwise than the primary writes
// a diagnostic line; the primary's answer decides. 0, 100 (a
// cross-classification variable is not among the BY variables) or a
// navigator code.
int32_t bytotal(slist_ctx* ctx, rskg_context* context, int32_t first_move);

// Writes each BY variable's current value into its BYGROUP entry (from 1, in
// BY order), which is emptied first: VALNO its number among the variable's
// values (from 1) and VALUE the value without leading and trailing blanks. An
// index outside the values writes VALNO 0 and an empty VALUE. 0, 100 (an
// entry is missing, or an index is outside its values), -999 (an insert
// failed).
int32_t rskg_by_group_values(slist_ctx* ctx, const BYNAV_INFO* info, int32_t nby, SLIST* bygroup);

// The extent of `width` characters at `text` without leading and trailing
// blanks: its length, and its start in *start.
int32_t rskg_trimmed(const char* text, int32_t width, const char** start);
