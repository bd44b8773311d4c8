// The display builders of a plot (display_build.h).
#include "src/displays/riskg/display_build.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "src/displays/riskg/by_info.h"
#include "src/displays/riskg/by_moves.h"
#include "src/displays/riskg/display_data.h"
#include "src/displays/riskg/pseudo_map.h"
#include "src/displays/riskg/var_attributes.h"
#include "src/runtime/host_services.h"
#include "src/runtime/librefs.h"

namespace {

// A builder's failure: the code's message in the log (none for 110), and
// the code.
int32_t failed(int32_t code) {
  rskg_code_message(code, 1);
  return code;
}

bool completed(int32_t attributes) { return attributes == 0 || attributes == rskg_var_dropped; }

void empty_slot(rskg_context* c, int32_t slot) {
  zbynav_close(c->nav[slot]);
  c->nav[slot] = nullptr;
  c->info[slot] = nullptr;
}

// Opens the plotted member into the slot, with the data set's label into
// the context. A navigator handed out on failure stays in the slot, where
// releasing the lists closes it and its data set.
int32_t open_plotted(rskg_context* c, int32_t slot) {
  empty_slot(c, slot);
  return zbynavo(&c->nav[slot], c->libref, &c->member, 0, &c->label);
}

// BYVARS and CCVARS as BY variables of the navigator: 0 or the failure's
// code (reported).
int32_t by_attributes(slist_ctx* ctx, zbynav* nav, rskg_context* c) {
  for (SLIST* list : {c->byvars, c->ccvars}) {
    const int32_t r = rskg_var_attributes(ctx, nav, list, rskg_role_by);
    if (!completed(r)) return failed(r);
  }
  return 0;
}

// The BY variables and groups of the primary navigator: 0 (also for a data
// set without BY variables) or the failure's code (reported).
int32_t by_information(slist_ctx* ctx, rskg_context* c) {
  const int32_t r = rskg_by_info(ctx, c);
  return r == 0 || r == zbynav_no_by ? 0 : failed(r);
}

// Every navigator on the first group (each cross-classification variable on
// its total, with more than two groups), and the display lists of it.
int32_t first_group(slist_ctx* ctx, rskg_context* c) {
  if (c->ncc >= 1 && c->groups != nullptr && c->groups->ngroups > 2)
    if (const int32_t r = bytotal(ctx, c, 1)) return failed(r);
  // The data lists report their own failures.
  return rskg_build_display_data(ctx, c, nullptr);
}

// DISPLAY's BYLINE and BYGROUP's values of the current group (one blank
// without BY variables).
int32_t by_line(slist_ctx* ctx, rskg_context* c) {
  char* line = nullptr;
  int32_t length = 0;
  if (c->nby > 0) {
    const int32_t r =
        zbynavp(c->nav[c->primary], zbynav_move_indexes, nullptr, nullptr, &line, &length);
    if (!rskg_placed(r)) return failed(r);
  }
  if (const int32_t r = rskg_show_by_line(ctx, c, line, length)) return failed(r);
  return 0;
}

// An axis item of DISPLAY: the NAME (or, for a label, the LABEL and the NAME
// when there is none) of an entry of a display-variable sublist, the entry
// at its position or, given a variable, the entry of that variable.
struct AxisItem {
  const char* sublist;
  int32_t entry;  // from 1
  const char* item;
  bool label;
  const char* variable = nullptr;
};
constexpr AxisItem kDensityAxes[] = {{"SIMDENS", 1, "XVAR1", false},
                                     {"SIMDENS", 2, "XVAR2", false},
                                     {"SIMDENS", 3, "YVAR", false},
                                     {"SIMDENS", 4, "YVAR2", false}};
constexpr AxisItem kFactorAxes[] = {{"SIMRFIM", 1, "HVAR", false},
                                    {"SIMRFIM", 1, "HLABEL", true},
                                    {"SIMRFIM", 2, "VVAR", false},
                                    {"SIMRFIM", 2, "VLABEL", true}};
// Over time the sensitivities' list starts with the four key columns: the
// bars are still RI by NAME.
constexpr AxisItem kTimeFactorAxes[] = {{"SIMRFIM", 0, "HVAR", false, "RI"},
                                        {"SIMRFIM", 0, "HLABEL", true, "RI"},
                                        {"SIMRFIM", 0, "VVAR", false, "NAME"},
                                        {"SIMRFIM", 0, "VLABEL", true, "NAME"}};

// Sets each axis item that has a text; every set is checked (a later one
// never hides an earlier failure). Set rather than appended, so that a
// second plot does not leave the first one's item in front.
template <std::size_t N>
int32_t axis_items(slist_ctx* ctx, rskg_context* c, const AxisItem (&items)[N]) {
  for (const AxisItem& a : items) {
    SLIST* variables = rskg_sublist(ctx, c->dispvars, a.sublist);
    SLIST* entry = a.variable != nullptr ? rskg_sublist(ctx, variables, a.variable)
                                         : rskg_sublist_at(ctx, variables, a.entry);
    if (entry == nullptr) continue;
    const char* text = nullptr;
    int16_t length = 0;
    if (a.label) host_slist_get_char(entry, "LABEL", 5, 1, 1, &text, &length, "", 0);
    if (text == nullptr || length <= 0)
      host_slist_get_char(entry, "NAME", 4, 1, 1, &text, &length, "", 0);
    if (text == nullptr || length <= 0) continue;
    if (host_slist_set_char(c->display, text, length, a.item,
                            static_cast<int32_t>(std::strlen(a.item)), 1, 1) != 0)
      return failed(rskg_list_failed);
  }
  return 0;
}

// States 3 and 4: the plotted member in the primary slot, its companions
// (state 4: only the other of statistics and influences, and the over-time
// map), the first group, the BY line and the axis items.
int32_t build_result_display(slist_ctx* ctx, rskg_context* c, bool over_time) {
  const int32_t slot = c->primary;
  if (slot < 0 || slot > 2) return failed(zbynav_bad_argument);
  if (const int32_t r = open_plotted(c, slot)) return failed(r);
  zbynav* nav = c->nav[slot];
  if (const int32_t r = by_attributes(ctx, nav, c)) return r;
  SLIST* variables =
      rskg_sublist(ctx, c->dispvars, c->member.name, std::clamp<int32_t>(c->member.length, 0, 32));
  if (variables == nullptr) return failed(rskg_no_variables);
  if (const int32_t r = rskg_var_attributes(ctx, nav, variables, rskg_role_x); !completed(r))
    return failed(r);
  if (const int32_t r = by_information(ctx, c)) return r;

  // A companion that is absent or fails leaves its slot empty and its part
  // of the display unfilled: not an error of the plot.
  for (int32_t kind = over_time ? 4 : 3; kind <= 5; ++kind)
    if (kind != c->display_kind) rskg_open_companion(ctx, c, kind);
  if (over_time) rskg_pseudo_map(ctx, c, variables);

  if (const int32_t r = first_group(ctx, c)) return r;
  if (const int32_t r = by_line(ctx, c)) return r;
  if (over_time) return axis_items(ctx, c, kTimeFactorAxes);
  if (const int32_t r = axis_items(ctx, c, kDensityAxes)) return r;
  return axis_items(ctx, c, kFactorAxes);
}

// The companion's steps once its member is known to exist; on failure the
// caller empties the slot.
int32_t open_companion_member(slist_ctx* ctx, rskg_context* c, int32_t slot, const name32& member) {
  if (const int32_t r = zbynavo(&c->nav[slot], c->libref, &member, 0, nullptr)) return failed(r);
  zbynav* nav = c->nav[slot];
  SLIST* variables = rskg_sublist(ctx, c->dispvars, member.name, member.length);
  if (variables == nullptr) return failed(rskg_no_variables);
  if (const int32_t r = rskg_var_attributes(ctx, nav, variables, rskg_role_x); !completed(r))
    return failed(r);
  if (const int32_t r = rskg_define_by_vars(ctx, nav, c->byinfo)) return failed(r);
  const int32_t r = zbynavb(nav, nullptr, &c->info[slot], nullptr);
  return r == zbynav_done || r == zbynav_no_by ? 0 : failed(r);
}

}  // namespace

int32_t rskg_show_by_line(slist_ctx* ctx, rskg_context* c, const char* line, int32_t length) {
  const bool blank = line == nullptr || length <= 0;
  if (host_slist_set_char(c->display, blank ? " " : line,
                          blank ? 1 : std::min(length, rskg_byline_room), "BYLINE", 6, 1, 1) != 0)
    return rskg_list_failed;
  return c->nby > 0 ? rskg_by_group_values(ctx, c->info[c->primary], c->nby, c->bygroup) : 0;
}

int32_t rskg_build_pl_display(slist_ctx* ctx, rskg_context* c) {
  if (const int32_t r = open_plotted(c, 0)) return failed(r);
  zbynav* nav = c->nav[0];
  if (const int32_t r = by_attributes(ctx, nav, c)) return r;
  if (const int32_t r = rskg_var_attributes(ctx, nav, c->dispvars, rskg_role_x); !completed(r))
    return failed(r);
  if (c->dispvars->count < 2) return failed(rskg_no_variables);
  if (const int32_t r = by_information(ctx, c)) return r;
  if (const int32_t r = first_group(ctx, c)) return r;
  if (rskg_has_date_format(ctx, c->dispvars) != 0) {
    SLIST* data = rskg_sublist(ctx, c->datalist, "DATA");
    SLIST* formats = data != nullptr ? rskg_sublist_made(ctx, c->datalist, "FORMATS") : nullptr;
    SLIST* labels = formats != nullptr ? rskg_sublist_made(ctx, c->datalist, "LABELS") : nullptr;
    if (labels == nullptr || rskg_formats_labels(ctx, c->dispvars, data, 1, formats, labels) != 0)
      return failed(rskg_list_failed);
  }
  return by_line(ctx, c);
}

int32_t rskg_build_pdf_display(slist_ctx* ctx, rskg_context* c) {
  return build_result_display(ctx, c, false);
}

int32_t rskg_build_sim_display(slist_ctx* ctx, rskg_context* c) {
  return build_result_display(ctx, c, true);
}

int32_t rskg_open_companion(slist_ctx* ctx, rskg_context* c, int32_t kind) {
  name32 member;
  const int32_t slot = rskg_kind_member(kind, &member);
  if (kind < 3 || kind > 5) return zbynav_bad_argument;
  empty_slot(c, slot);
  if (rsk_member_exists(c->libref, member.name, member.length, "DATA    ") != 0)
    return zbynav_no_data;
  const int32_t r = open_companion_member(ctx, c, slot, member);
  if (r != 0) empty_slot(c, slot);
  return r;
}
