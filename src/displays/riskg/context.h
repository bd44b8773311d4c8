// The context of a qelriskg instance: what the plot method found and the
// tree of named host lists the display frames read, with the navigators that
// fill them; and the codes the module reports as messages of table 598.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/host_store.h"
#include "abi/host_window.h"
#include "src/displays/riskg/zbynav.h"

// Display states (the frame a display opens) and data-set kinds.
inline constexpr int32_t rskg_max_display_state = 4;

// The message table of the displays' codes.
inline constexpr int32_t rskg_msg_table = 598;
inline constexpr int32_t rskg_msg_no_root = 7060;
inline constexpr int32_t rskg_msg_no_holder = 103;

// Code of a display step that failed for want of a host list or memory.
inline constexpr int32_t rskg_list_failed = -999;

// Kind of every list of the context.
inline constexpr int32_t rskg_list_kind = 84;

// The simulation part's label as the context keeps it.
struct rskg_part_label_text {
  int16_t length;
  char text[256];
};

struct rskg_context {
  char libref[8];
  name32 member;
  host_ds_label label;
  int32_t display_state;
  int32_t display_kind;
  int32_t primary;      // which navigator drives the display, 0 to 2
  int32_t nby;          // items of BYGROUP
  int32_t nby_select;   // items of BYSELECT
  int32_t ncc;          // items of CCSELECT
  zbynav* nav[3];
  BYNAV_INFO* info[3];
  bynav_group_index* groups;  // the primary navigator's
  SLIST* root;
  SLIST* exclvars;
  SLIST* dispvars;
  SLIST* ccvars;
  SLIST* byvars;
  SLIST* byinfo;
  SLIST* bygrpinfo;
  SLIST* pseudomap;
  SLIST* widgets;
  char currency[8];
  SLIST* bygroup;
  SLIST* byselect;
  SLIST* ccselect;
  SLIST* display;
  SLIST* datalist;
  SLIST* datalist2;
  SLIST* coords;
  SLIST* stats;
  SLIST* limits;
  SLIST* hlist;
  SLIST* vlist;
  // The display builders' working values: the scale, the sensitivity rows
  // of the first time point (NHVALS), the surface's line counts, the
  // distribution type ('X', 'V' or 'O'), the selected simulation part and
  // its label.
  double scale;
  int32_t nhvals;
  int32_t nxvals;
  int32_t nzvals;
  char dist_type;
  name32 part;
  rskg_part_label_text part_label;
  int32_t rskgobj;            // id of the object that plotted
  void* display_environment;  // frame environment of the last display open
  int32_t display_id;
  void* selector_environment;  // frame environment of the last selector open
  int32_t select_id;
  int32_t debug;
};

// Makes the context into the holder with its list tree: 0, or -999 when the
// context or a list cannot be made (what was made stays in the holder).
int32_t rskg_context_create(slist_ctx* ctx, mcn_ctx_holder* holder);

// Releases the lists and frees the context; null does nothing.
void rskg_context_free(slist_ctx* ctx, rskg_context* context);

// Deletes the list tree and closes the navigators; the counts, ids and texts
// stay. Null does nothing.
void rskg_release_lists(slist_ctx* ctx, rskg_context* context);

// The table-598 message of a code (0 for 0 and 110); printed to the log when
// print is set and there is one.
int32_t rskg_code_message(int32_t code, int32_t print);

// The number of decimal digits of n (1 for 0), the width of "%*i" names.
int32_t rskg_digits(int64_t n);

// The name of row `number` (not negative) as "%*i" writes it: right-aligned
// in `width` characters (at most 15), into `out` (16 characters) with a
// NUL; its length.
int32_t rskg_row_name(char* out, int32_t width, int32_t number);

// The sublist of `list` named `name` (length negative: NUL-terminated), null
// when there is none.
SLIST* rskg_sublist(slist_ctx* ctx, SLIST* list, const char* name, int32_t length = -1);

// The sublist at `position` (from 1) of `list`, null when there is none.
SLIST* rskg_sublist_at(slist_ctx* ctx, SLIST* list, int32_t position);

// The sublist of `list` named `name` (NUL-terminated), made and appended
// under that name when absent; null when it cannot be made.
SLIST* rskg_sublist_made(slist_ctx* ctx, SLIST* list, const char* name);

// How the builders empty a list they fill: its items go, and with them the
// row sublists only that list holds; the list itself stays.
inline constexpr int32_t rskg_empty_rows = slist_keep_list | slist_with_sublists;
