// The BY-group navigator: opens one result data set, groups its rows by the
// BY variables (runs of consecutive rows with the same BY values), finds each
// BY variable's distinct values, and moves between groups, as a whole or by
// one variable's value, handing out the current group's X values as columns
// and its BY line. All its memory lives in a private host pool that closing
// destroys. Every operation answers one of the codes below; diagnostics go to
// the host's diagnostic channel, one line each.
#pragma once

#include <cstdint>

#include "abi/avl_tree.h"
#include "abi/host_object.h"
#include "abi/host_store.h"
#include "src/displays/riskg/valset.h"

inline constexpr int32_t zbynav_done = 0;
inline constexpr int32_t zbynav_not_found = 1;
inline constexpr int32_t zbynav_first = 2;
inline constexpr int32_t zbynav_last = 3;
inline constexpr int32_t zbynav_no_total = 5;
inline constexpr int32_t zbynav_no_by = 9;
inline constexpr int32_t zbynav_error_state = 100;
inline constexpr int32_t zbynav_not_positioned = 110;
inline constexpr int32_t zbynav_no_x = 120;
inline constexpr int32_t zbynav_wrong_type = 130;
inline constexpr int32_t zbynav_no_data = 150;
inline constexpr int32_t zbynav_host_failed = 160;
inline constexpr int32_t zbynav_no_memory = 170;
inline constexpr int32_t zbynav_bad_argument = 180;
inline constexpr int32_t zbynav_reported = 9999;

// Roles of a variable.
inline constexpr int16_t zbynav_unused = -1;
inline constexpr int16_t zbynav_by = 0;
inline constexpr int16_t zbynav_x = 1;

// Actions of zbynav1.
inline constexpr int32_t zbynav_act_first = 1;
inline constexpr int32_t zbynav_act_last = 2;
inline constexpr int32_t zbynav_act_next = 3;
inline constexpr int32_t zbynav_act_prev = 4;
inline constexpr int32_t zbynav_act_total = 5;
inline constexpr int32_t zbynav_act_reset = 6;
inline constexpr int32_t zbynav_act_set = 7;

// Moves of zbynavp.
inline constexpr int32_t zbynav_move_first = 1;
inline constexpr int32_t zbynav_move_last = 2;
inline constexpr int32_t zbynav_move_next = 3;
inline constexpr int32_t zbynav_move_prev = 4;
inline constexpr int32_t zbynav_move_back = 6;     // the previous current group
inline constexpr int32_t zbynav_move_indexes = 7;  // the group of the BYNAV_INFO indexes

inline constexpr int32_t zbynav_byline_size = 1024;
inline constexpr int32_t zbynav_key_width_num = 12;  // a numeric BY value as text
inline constexpr int32_t zbynav_no_format = 99;
inline constexpr int32_t zbynav_group_block = 50;    // group records per allocation
inline constexpr int32_t zbynav_max_values = 32767;  // distinct values of one BY variable

// The caller's view of a BY variable, in BY order.
struct BYNAV_INFO {
  name32 name;
  const char* values;   // NValues sorted values of ValSize bytes
  int16_t type;         // 1 numeric, 2 character
  int16_t nvalues;
  int16_t val_size;
  int16_t total_index;  // -1: no total value
  int16_t index;        // the current value index; set it before zbynavp 7
};

// A BY variable.
struct bynav_byvar {
  name32 name;
  host_var_desc desc;
  int16_t varnum;  // from 1
  int16_t type;
  int16_t nvalues;
  int16_t size;    // value width: the character length, or 12
  const char* values;
  int32_t offset;  // of the value in a key
  char* current_value;  // its place in the current key
  valset* set;
  double number;        // a numeric variable's value last read
  int32_t format_code;  // for host_util_num_store
  int16_t total, first, last, prev, current;
};

// A BY group: a node of the group tree, then the data-order links, the
// position of its first row, and its key at the navigator's offset.
struct bynav_group {
  ztre_node tree;
  bynav_group* next;
  bynav_group* prev;
  host_ds_position position;
  int32_t id;         // from 1, in data order
  int32_t first_obs;  // row number of its first row, from 1
  int32_t nobs;
};
inline constexpr int32_t bynav_group_header = static_cast<int32_t>(sizeof(bynav_group));

// Every group's key in ascending key order.
struct bynav_group_index {
  int32_t ngroups;
  int16_t size;
  const int16_t* widths;  // one per BY variable
  const char* const* keys;
};

struct zbynav {
  host_pool* pool;
  int32_t error;       // ErrorFlag
  int32_t built;       // SetupFlag
  int32_t positioned;  // PosFlag
  int32_t all_by;      // ExclFlag
  void* ds;
  void* by_binding;
  void* x_binding;

  int32_t nvar;
  host_var_desc* vars;
  int16_t* roles;
  int16_t* x_order;

  int32_t nby;
  int32_t nby_numeric;
  bynav_byvar* byvars;
  BYNAV_INFO* info;
  bynav_group_index index;
  int16_t* index_widths;
  const char** index_keys;

  int32_t size;  // of a key
  char* prev_key;
  char* cur_key;
  int32_t max_obs;
  int32_t tot_obs;
  int32_t ngroups;
  int32_t cur_nobs;

  bynav_group* first_group;
  bynav_group* last_group;
  ztre_node* tree;
  bynav_group* scratch;
  int32_t group_size;  // BySize
  int32_t offset;      // of the key in a group record
  char* block;         // the block group records are carved from
  int32_t block_left;

  host_ds_position position;
  bynav_group* cur_group;
  bynav_group* prev_group;

  int32_t nx;
  int32_t nx_numeric;
  int32_t nx_character;
  int16_t* x_varnum;
  int16_t* x_widths;     // character X widths in character-X order
  int32_t* x_offsets;    // their running offsets
  double* num_row;
  char* char_row;
  double* num_store;
  char* char_store;
  double** num_columns;
  char** char_columns;

  char byline[zbynav_byline_size];
  int32_t byline_length;
};

// Opens libref.member (libref 8 characters blank-padded) into *out. With
// all_by set every variable starts as a BY variable. A label buffer, when
// given, receives the data set's label. 0, 150, 160, 170, 9999; *out is null
// only after 170.
int32_t zbynavo(zbynav** out, const char* libref, const name32* member, int32_t all_by,
                host_ds_label* label);

// Gives a variable a role (-1, 0 BY, 1 X); type 1 numeric, 2 character, 3
// either. 0, 1 (no such variable), 100, 130, 180, 9999.
int32_t zbynavv(zbynav* nav, const name32* name, int32_t type, int32_t role, int32_t required,
                host_var_desc* desc);

// Reads the data set once and builds groups, values and X storage. 0, 9,
// 100, 120, 150, 160, 170, 9999.
int32_t zbynavb(zbynav* nav, int32_t* nby, BYNAV_INFO** info, bynav_group_index** index);

// Changes one BY variable's value. 0, 1, 2, 3, 5, 100, 9999.
int32_t zbynav1(zbynav* nav, int32_t by_index, int32_t action, int32_t value_index,
                int32_t* cur_nobs, int32_t* group_id, char** byline, int32_t* byline_length);

// Moves between groups. 0, 1, 2, 3, 100, 9999.
int32_t zbynavp(zbynav* nav, int32_t code, int32_t* cur_nobs, int32_t* group_id, char** byline,
                int32_t* byline_length);

// Reads the current group's rows into the navigator's columns. 0, 100, 110,
// 9999.
int32_t zbynavq(zbynav* nav, int32_t* cur_nobs, int32_t* group_id, int32_t num_wanted,
                double** num_columns, int32_t char_wanted, char** char_columns);

// 1 when the BY variable has a total value, 0 when not; 100, 9999.
int32_t zbynavt(zbynav* nav, int32_t by_index);

// Closes the data set, clears the record and destroys the pool. Null does
// nothing.
void zbynav_close(zbynav* nav);

// Writes the navigator's state to the host log; the log's answer.
int32_t zbynav_dump(zbynav* nav);

// Selects the group of the current value indexes: 0, 1 (no such group),
// 9999.
int32_t get_by_group(zbynav* nav);

// Rebuilds the BY line from the current value indexes: 0 or 9999.
int32_t get_by_line(zbynav* nav);
