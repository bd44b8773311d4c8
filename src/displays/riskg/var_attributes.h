// What the display builders take from a result data set about its
// variables: each entry of a variable list completed from the data set (its
// name, label and format text and, for a display variable, its width or its
// number format), dropped when the data set lacks the variable; the format
// text itself; and whether a format shows dates or times.
#pragma once

#include <cstdint>

#include "abi/host_list.h"
#include "abi/host_store.h"
#include "src/displays/riskg/zbynav.h"

// The field a format text is written into.
inline constexpr int32_t rskg_format_text_size = 39;

// Roles of the variables of a list.
inline constexpr int32_t rskg_role_by = 0;  // BY and cross-classification variables
inline constexpr int32_t rskg_role_x = 1;   // display variables

// Results of rskg_var_attributes besides 0, -999 and the navigator's codes.
inline constexpr int32_t rskg_var_dropped = 1;  // the data set lacked a variable
inline constexpr int32_t rskg_entry_unreadable = 100;

// Kinds of format of rskg_is_date_format.
inline constexpr int32_t rskg_not_date = 0;
inline constexpr int32_t rskg_date = 1;
inline constexpr int32_t rskg_datetime = 2;  // a date and time, or a time

// 1 when the first 8 characters of the format name (blank-padded when
// shorter, upper-cased as the host does) are a date format, 2 a datetime or
// time format, else 0.
int32_t rskg_is_date_format(const char* name, int32_t length);

// The variable's format text (its name, its width when not 0, ".", its
// decimals when not 0) into `out`, 39 characters blank-filled; never more
// than 39 characters are written, whatever the descriptor holds. The length
// of the text.
int32_t rskg_format_text(const host_var_desc* desc, char* out);

// Gives each variable of the list (entries named after their variables,
// with NAME, LABEL, TYPE, FORMAT) the role on the navigator and completes
// its entry from the data set: NAME, LABEL when it has none, FORMAT, and
// for role 1 NLNG (character) or DATEFMT, NFCODE, NFL and NFD (numeric).
// An entry whose variable the data set lacks is dropped. 0; 1 when one was
// dropped; 100 (an entry unreadable); -999 (a set failed); or the
// navigator's code.
int32_t rskg_var_attributes(slist_ctx* ctx, zbynav* nav, SLIST* list, int32_t role);

// 1 when an entry of the variable list has a nonzero DATEFMT, else 0.
int32_t rskg_has_date_format(slist_ctx* ctx, SLIST* list);
