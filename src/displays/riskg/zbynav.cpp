// The BY-group navigator (zbynav.h).
#include "src/displays/riskg/zbynav.h"

#include <algorithm>
#include <cstring>

#include "abi/host_formats.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_services.h"

namespace {

// Read mode of host_ds_read: the next row; and its end-of-file status.
constexpr int32_t kReadNext = 11;
// The build takes this status as the normal end of its pass; zbynavq takes it as an error, since
// it knows how many rows to expect.
constexpr int32_t kEndOfFile = 2049;
// host_ds_point modes.
constexpr int32_t kRewind = 1;
// Goes back to a position that start_group noted for the first row of a group.
constexpr int32_t kToPosition = 2;
// Binding kinds: character BY values straight into the key, everything else
// copied as it stands.
constexpr int32_t kBindKey = 4;
// Numeric BY values are bound this way into by.number, because they must be turned into text
// before they can be part of the key.
constexpr int32_t kBindCopy = 8;
// Data-set attributes.
constexpr int32_t kAttrRows = 2;
constexpr int32_t kAttrRowId = 9;
constexpr int32_t kAttrLabel = 14;
constexpr int32_t kAttrVariables = 95;

// Blocks come zeroed, and the code counts on it: the counters, list ends and the tree root start
// at 0 or null without being set. Blocks are not freed singly; zbynav_close destroys the whole
// pool.
void* take(zbynav* nav, uint64_t size) {
  // A block of 0 bytes is still a block, so a failure is always a null.
  return nav->pool->alloc(nav->pool, std::max<uint64_t>(size, 1), host_pool_zero_flag);
}

// A negative count is treated as 0, which still yields a block through take, so callers can test
// for null alone, even with no variables of a kind.
template <typename T>
T* take_array(zbynav* nav, int64_t count) {
  return static_cast<T*>(take(nav, static_cast<uint64_t>(std::max<int64_t>(count, 0)) * sizeof(T)));
}

// Fails the navigator: it stays in its error state, and answers code.
int32_t fail(zbynav* nav, int32_t code) {
  // The mark is permanent: zbynavv, zbynavb and built_check turn the navigator away from now on,
  // and only zbynav_dump and zbynav_close still accept it.
  nav->error = 1;
  return code;
}

// A host status's own text, then the navigator's line.
int32_t host_failure(zbynav* nav, int32_t status, const char* line, int32_t code) {
  // The line is optional; with null only the host's text for the status is printed.
  host_util_rc_print(nullptr, status);
  if (line != nullptr) host_diag_printf("%s", line);
  return fail(nav, code);
}

// The key lies right behind the record's header. The same offset goes to the tree's insert and
// find, so group records and the scratch record have to share this layout.
char* key_of(const zbynav* nav, bynav_group* group) {
  return reinterpret_cast<char*>(group) + nav->offset;
}

// A group record from the current block of 50; null when a new block cannot
// be had.
bynav_group* take_group(zbynav* nav) {
  // An exhausted block is simply left behind: its records are linked into the list and the tree,
  // and the pool keeps it alive until the navigator is closed.
  if (nav->block_left == 0) {
    nav->block = static_cast<char*>(take(nav, static_cast<uint64_t>(nav->group_size) * zbynav_group_block));
    if (nav->block == nullptr) return nullptr;
    nav->block_left = zbynav_group_block;
  }
  // The record number is the block size less what is left: 50 - 50 = 0 for the first record of a
  // fresh block, then 50 - 49 = 1.
  auto* group = reinterpret_cast<bynav_group*>(
      nav->block + static_cast<int64_t>(zbynav_group_block - nav->block_left) * nav->group_size);
  --nav->block_left;
  return group;
}

// The value indexes of the current key, after a move to another group.
void set_indexes(zbynav* nav, bynav_group* group) {
  // The key has to be copied first: each by.current_value points into cur_key, so the lookups
  // below read the new group's values through it.
  std::memcpy(nav->cur_key, key_of(nav, group), static_cast<size_t>(nav->size));
  for (int32_t k = 0; k < nav->nby; ++k) {
    // The old index is kept in prev, which the reset action of zbynav1 returns to. The copy in
    // info is what the caller sees.
    bynav_byvar& by = nav->byvars[k];
    by.prev = by.current;
    by.current = static_cast<int16_t>(valset_index(by.set, by.current_value));
    nav->info[k].index = by.current;
  }
}

// Makes group the current one, positioned on it.
void select_group(zbynav* nav, bynav_group* group) {
  // This sets the row count and position that zbynavq reads by. It leaves the key, the value
  // indexes and the BY line alone; set_indexes and get_by_line bring those up to date.
  nav->cur_group = group;
  nav->cur_nobs = group->nobs;
  nav->position = group->position;
  nav->positioned = 1;
}

constexpr const char* kBuildIoError = "xbynavb: get_obs_count: IO Error.";

// The build's pass over every row from the first: TotObs counts each, then
// on_row() handles it. 0, or the first failure's answer.
template <typename OnRow>
int32_t build_pass(zbynav* nav, OnRow on_row) {
  // Rows are counted before on_row runs, so the callback sees 1 for the first row. get_by_groups
  // uses that to recognise the first row, and start_group to record a group's first row number.
  if (const int32_t s = host_ds_point(nav->ds, kRewind, nullptr))
    return host_failure(nav, s, kBuildIoError, zbynav_reported);
  for (;;) {
    const int32_t s = host_ds_read(nav->ds, kReadNext);
    // Reaching the end is success, also when no row was read; the callers deal with an empty
    // result.
    if (s == kEndOfFile) return 0;
    if (s != 0) return host_failure(nav, s, kBuildIoError, zbynav_reported);
    ++nav->tot_obs;
    if (const int32_t r = on_row()) return r;
  }
}

// Counts the rows of a data set read without BY variables.
int32_t get_obs_count(zbynav* nav) {
  if (const int32_t s = build_pass(nav, [] { return 0; })) return s;
  // Without BY variables the whole data set acts as one group, so its row count is also the
  // largest group size, from which setup_x sizes the columns.
  nav->max_obs = nav->cur_nobs = nav->tot_obs;
  if (const int32_t s = host_ds_point(nav->ds, kRewind, nullptr))
    return host_failure(nav, s, kBuildIoError, zbynav_reported);
  return 0;
}

// The BY variable records, the keys and the BY binding.
int32_t setup_by_variables(zbynav* nav) {
  // nby must already be the number of variables with the BY role, as zbynavb counts it; the loop
  // below fills exactly that many records.
  nav->byvars = take_array<bynav_byvar>(nav, nav->nby);
  nav->info = take_array<BYNAV_INFO>(nav, nav->nby);
  if (nav->byvars == nullptr || nav->info == nullptr) return fail(nav, zbynav_no_memory);
  // The BY variables are taken in the order of the data set, not in the order in which zbynavv
  // gave them their role. That order fixes the layout of the key and the BY index of zbynav1 and
  // zbynavt.
  int32_t k = 0;
  for (int32_t v = 0; v < nav->nvar; ++v) {
    if (nav->roles[v] != zbynav_by) continue;
    bynav_byvar& by = nav->byvars[k++];
    const host_var_desc& desc = nav->vars[v];
    by.name.length = static_cast<int16_t>(std::clamp<int>(desc.name_length, 0, 32));
    std::memset(by.name.name, ' ', sizeof by.name.name);
    std::memcpy(by.name.name, desc.name, static_cast<size_t>(by.name.length));
    by.desc = desc;
    by.varnum = static_cast<int16_t>(v + 1);
    by.type = static_cast<int16_t>(desc.type & 0xff);
    by.offset = nav->size;
    by.size = static_cast<int16_t>(by.type == host_var_character ? desc.length : zbynav_key_width_num);
    // The running size doubles as the next variable's offset: character variables of 8 and 3 bytes
    // get the offsets 0 and 8, and a key of 11 bytes.
    nav->size += by.size;
    if (by.type != host_var_character) {
      by.format_code = zbynav_no_format;
      // The key holds a number as text made with the variable's own format, so numbers that print
      // alike fall into the same group. A format that is absent or not found leaves
      // zbynav_no_format.
      host_format_handle code = 0;
      if (desc.format_length > 0 &&
          host_util_format_find(host_current_task(), desc.format, desc.format_length,
                                host_format_kind_format, nullptr, &code) == 0)
        by.format_code = code;
      ++nav->nby_numeric;
    }
  }

  // During the build cur_key receives the key of the row just read, and prev_key holds the key of
  // the group being filled; comparing the two tells whether a new group starts.
  nav->prev_key = static_cast<char*>(take(nav, static_cast<uint64_t>(nav->size)));
  nav->cur_key = static_cast<char*>(take(nav, static_cast<uint64_t>(nav->size)));
  if (nav->prev_key == nullptr || nav->cur_key == nullptr) return fail(nav, zbynav_no_memory);
  std::memset(nav->prev_key, ' ', static_cast<size_t>(nav->size));
  std::memset(nav->cur_key, ' ', static_cast<size_t>(nav->size));
  nav->offset = bynav_group_header;
  // Rounds the record up to a multiple of 8, so that the pointers in the next record of a block
  // stay aligned: a sum of 45 becomes 52 & ~7 = 48, while 48 stays 48.
  nav->group_size = (bynav_group_header + nav->size + 7) & ~7;
  // The scratch record serves as the probe for tree lookups in get_by_group. It is never inserted
  // or linked, and it can be taken only once group_size is known.
  nav->scratch = take_group(nav);
  if (nav->scratch == nullptr) return fail(nav, zbynav_no_memory);

  if (const int32_t s = host_ds_bind_new(nav->ds, nav->nby, &nav->by_binding))
    return host_failure(nav, s, nullptr, zbynav_host_failed);
  for (k = 0; k < nav->nby; ++k) {
    // current_value is a window into cur_key. Character values are fetched right into it; a
    // numeric value lands in by.number, and get_by_groups writes its text into the window after
    // each fetch.
    bynav_byvar& by = nav->byvars[k];
    by.current_value = nav->cur_key + by.offset;
    const int32_t s = by.type == host_var_character
                          ? host_ds_bind_var(nav->by_binding, by.varnum, 0, by.current_value, by.size,
                                             kBindKey, nullptr, nullptr)
                          : host_ds_bind_var(nav->by_binding, by.varnum, 0, &by.number,
                                             sizeof by.number, kBindCopy, nullptr, nullptr);
    if (s != 0) return host_failure(nav, s, nullptr, zbynav_host_failed);
    // The set is of the character kind for numeric variables too, because what it holds are pieces
    // of the key, and those are text.
    const int32_t made = valset_new(&by.set, nav->pool, valset_character, by.size, 0);
    if (made != 0) return fail(nav, made == valset_no_memory ? zbynav_no_memory : zbynav_reported);
  }
  // The binding has to be closed before build_pass begins to fetch through it.
  if (const int32_t s = host_ds_bind_end(nav->by_binding))
    return host_failure(nav, s, nullptr, zbynav_host_failed);
  return 0;
}

// Starts a group at the row just read.
int32_t start_group(zbynav* nav) {
  // A group's size is known only when the next one begins, so the previous group is closed here.
  // The last group of all is closed by get_by_groups after the pass.
  if (nav->last_group != nullptr) {
    nav->last_group->nobs = nav->cur_nobs;
    nav->max_obs = std::max(nav->max_obs, nav->cur_nobs);
  }
  bynav_group* group = take_group(nav);
  if (group == nullptr) return fail(nav, zbynav_no_memory);
  // The following rows are compared with this copy, because the next fetch overwrites cur_key.
  std::memcpy(nav->prev_key, nav->cur_key, static_cast<size_t>(nav->size));
  std::memcpy(key_of(nav, group), nav->cur_key, static_cast<size_t>(nav->size));
  ztre_node* placed = host_tree_insert(&nav->tree, &group->tree, nav->size, nav->offset);
  // Rows need not be sorted, but rows with equal keys must be adjacent. With the keys A, A, B, A
  // the fourth row starts a group whose key is already in the tree, and the build fails.
  if (placed != &group->tree) {
    // The tree already holds the key: its rows came back after another group.
    if (placed == nullptr) return fail(nav, zbynav_reported);
    host_diag_printf("xbynavb: get_by_groups: Data not in groups.");
    return fail(nav, zbynav_no_data);
  }
  // This notes the row just read, the group's first; zbynavq goes back to it and reads nobs rows
  // from there.
  if (const int32_t s = host_ds_note(nav->ds, &group->position))
    return host_failure(nav, s, nullptr, zbynav_host_failed);
  // Ids count from 1 in the order of the data set, which is also the order of the linked list. The
  // order of the keys is found in the tree instead.
  group->id = ++nav->ngroups;
  group->first_obs = nav->tot_obs;
  group->prev = nav->last_group;
  if (nav->last_group != nullptr)
    nav->last_group->next = group;
  else
    nav->first_group = group;
  nav->last_group = group;
  // The row that started the group is its first, so the count begins at 1; the old count was saved
  // above.
  nav->cur_nobs = 1;
  for (int32_t k = 0; k < nav->nby; ++k) {
    bynav_byvar& by = nav->byvars[k];
    // valset_present is an expected answer here: with two BY variables, groups often share the
    // value of one of them.
    const int32_t s = valset_insert(by.set, by.current_value);
    if (s == valset_no_memory) return fail(nav, zbynav_no_memory);
    if (s != valset_ok && s != valset_present) return fail(nav, zbynav_reported);
    // The value counts and indexes are 16-bit: more values would wrap them.
    if (valset_count(by.set) > zbynav_max_values) {
      host_diag_printf("xbynavb: get_by_groups: BY variable %u has more than %i distinct values.",
                       &by.name, zbynav_max_values);
      return fail(nav, zbynav_no_data);
    }
  }
  return 0;
}

// The sorted values of each BY variable, its total value and its bounds.
int32_t collect_values(zbynav* nav) {
  // Runs after the last insert. Mode 1 sorts the values and renumbers the nodes, so that from here
  // on valset_index gives the position of a value in by.values, which is what by.current means.
  for (int32_t k = 0; k < nav->nby; ++k) {
    bynav_byvar& by = nav->byvars[k];
    char* values = nullptr;
    const int32_t s = valset_to_array(by.set, 1, &values);
    if (s != 0) return fail(nav, s == valset_no_memory ? zbynav_no_memory : zbynav_reported);
    by.values = values;
    by.nvalues = static_cast<int16_t>(valset_count(by.set));
    // Values are addressed as index times by.size everywhere below, so a set of another width
    // would make each access read at the wrong place.
    if (valset_width(by.set) != by.size) {
      host_diag_printf("zbynavb: %u zvsize=%i ^= by->size=%i", &by.name, valset_width(by.set),
                       static_cast<int>(by.size));
      return fail(nav, zbynav_reported);
    }
    by.total = -1;
    // The first total value found ends the loop. It is "+" for a character variable, trailing
    // blanks aside, and for a numeric one a text whose last character is "_". Without one, total
    // stays -1.
    for (int32_t i = 0; i < by.nvalues && by.total < 0; ++i) {
      const char* value = values + static_cast<int64_t>(i) * by.size;
      const bool total = by.type == host_var_character ? str_cmp_blank(value, by.size, "+", 1) == 0
                                                       : value[by.size - 1] == '_';
      if (total) by.total = static_cast<int16_t>(i);
    }
    by.last = static_cast<int16_t>(by.nvalues - 1);
    // The bounds leave out a total at either end. With 4 values and the total at 3, last becomes
    // 2; with the total at 0, first becomes 1. When the total is the sole value, both bounds are
    // 0.
    if (by.last == by.total) by.last = static_cast<int16_t>(std::max(0, by.last - 1));
    by.first = 0;
    if (by.total == 0) by.first = std::min<int16_t>(1, by.last);
  }
  return 0;
}

int32_t get_by_groups(zbynav* nav) {
  if (const int32_t s = setup_by_variables(nav)) return s;
  const int32_t pass = build_pass(nav, [nav] {
    // The fetch fills the character parts of cur_key and the by.number fields. The key is complete
    // only after the loop below has added the numbers as text, so the comparison has to wait for
    // it.
    if (const int32_t f = host_ds_bind_fetch(nav->by_binding, 0))
      return host_failure(nav, f, "xbynavb: get_obs_count: xvget IO Error.", zbynav_reported);
    for (int32_t k = 0; k < nav->nby; ++k) {
      bynav_byvar& by = nav->byvars[k];
      if (by.type != host_var_character)
        host_util_num_store(by.number, zbynav_key_width_num, by.format_code, by.current_value);
    }
    // The first row always starts a group; a row whose key is the one
    // before it joins that group.
    if (nav->tot_obs > 1 &&
        std::memcmp(nav->cur_key, nav->prev_key, static_cast<size_t>(nav->size)) == 0) {
      ++nav->cur_nobs;
      return 0;
    }
    return start_group(nav);
  });
  if (pass != 0) return pass;
  // No further row comes to close the last group, so its size and its share in max_obs are settled
  // here.
  if (nav->last_group != nullptr) {
    nav->last_group->nobs = nav->cur_nobs;
    nav->max_obs = std::max(nav->max_obs, nav->cur_nobs);
  }

  // The group index: every key in ascending order.
  nav->index_widths = take_array<int16_t>(nav, nav->nby);
  // The entries point at the keys inside the group records and are not copies, so they last until
  // zbynav_close.
  nav->index_keys = take_array<const char*>(nav, nav->ngroups);
  if (nav->index_widths == nullptr || nav->index_keys == nullptr) return fail(nav, zbynav_no_memory);
  int32_t keys = 0;
  {
    // The guard lives in its own block so that the walk has ended before the tree is used again.
    // The test on keys keeps a longer walk from writing past the array.
    qel::ztre_walk_guard walk(nav->tree);
    while (ztre_node* node = walk.next())
      if (keys < nav->ngroups)
        nav->index_keys[keys++] = key_of(nav, reinterpret_cast<bynav_group*>(node));
  }
  // A walk ends at once when its walk block cannot be had.
  if (keys != nav->ngroups) return fail(nav, zbynav_no_memory);
  if (nav->first_group == nullptr) {
    host_diag_printf("zbynavb: get_by_groups: bygroups list is null.");
    return fail(nav, zbynav_reported);
  }
  select_group(nav, nav->first_group);
  nav->prev_group = nav->first_group;
  // select_group has just marked the navigator as positioned. That is taken back, because zbynavb
  // sets the mark itself once the X variables are ready.
  nav->positioned = 0;
  // The pass left the key of the last row in cur_key; it now has to agree with the first group,
  // which is the current one.
  std::memcpy(nav->cur_key, key_of(nav, nav->first_group), static_cast<size_t>(nav->size));

  // The order of these three steps matters: the indexes need the renumbered sets, and the BY line
  // needs the indexes and the sorted values.
  if (const int32_t s = collect_values(nav)) return s;
  set_indexes(nav, nav->first_group);
  if (get_by_line(nav) != 0) return zbynav_reported;
  for (int32_t k = 0; k < nav->nby; ++k) {
    const bynav_byvar& by = nav->byvars[k];
    BYNAV_INFO& info = nav->info[k];
    // The caller's records are filled at the end, when counts, totals and indexes are final. Later
    // moves change just their index.
    info.name = by.name;
    info.values = by.values;
    info.type = by.type;
    info.nvalues = by.nvalues;
    info.val_size = by.size;
    info.total_index = by.total;
    info.index = by.current;
    nav->index_widths[k] = by.size;
  }
  // The group index borrows the arrays made above; its keys are sorted, unlike the linked list of
  // groups.
  nav->index.ngroups = nav->ngroups;
  nav->index.size = static_cast<int16_t>(nav->size);
  nav->index.widths = nav->index_widths;
  nav->index.keys = nav->index_keys;
  return 0;
}

// The X slots in the order the variables became X variables, their storage
// of MaxObs rows, and the X binding.
int32_t setup_x(zbynav* nav) {
  // The host's failure mark tells of failures since it was last read: read
  // it first so that only this step's allocations count.
  host_util_mem_failed();
  // nx is only an upper bound here, because zbynavv never lowers it when an X variable takes
  // another role. The real number is set once the slots are filled.
  nav->x_varnum = take_array<int16_t>(nav, nav->nx);
  nav->x_widths = take_array<int16_t>(nav, nav->nx);
  nav->x_offsets = take_array<int32_t>(nav, nav->nx);
  int16_t* x_types = take_array<int16_t>(nav, nav->nx);
  if (host_util_mem_failed() != 0 || nav->x_varnum == nullptr || nav->x_widths == nullptr ||
      nav->x_offsets == nullptr || x_types == nullptr)
    return fail(nav, zbynav_no_memory);
  // A variable that was an X variable and took another role left its place:
  // the slots close up, keeping their order.
  int32_t slot = 0;
  for (int32_t v = 0; v < nav->nvar; ++v)
    if (nav->roles[v] == zbynav_x) nav->x_varnum[slot++] = static_cast<int16_t>(v + 1);
  // Sorts by the sequence numbers that zbynavv gave out. If A, B and C became X variables and B
  // then a BY variable, the numbers 0 and 2 remain, and A and C take slots 0 and 1. Variable
  // numbers start at 1, hence the - 1.
  std::sort(nav->x_varnum, nav->x_varnum + slot, [nav](int16_t a, int16_t b) {
    return nav->x_order[a - 1] < nav->x_order[b - 1];
  });
  nav->nx = slot;
  for (int32_t s = 0; s < slot; ++s)
    x_types[s] = static_cast<int16_t>(nav->vars[nav->x_varnum[s] - 1].type & 0xff);
  // Character widths and offsets are stored by character column, not by slot. Widths of 8 and 20
  // give the offsets 0 and 8 and a row of 28 bytes.
  int64_t char_width = 0;
  for (int32_t s = 0; s < nav->nx; ++s) {
    if (x_types[s] == host_var_character) {
      const int32_t w = nav->vars[nav->x_varnum[s] - 1].length;
      nav->x_widths[nav->nx_character] = static_cast<int16_t>(w);
      nav->x_offsets[nav->nx_character] = static_cast<int32_t>(char_width);
      ++nav->nx_character;
      char_width += w;
    } else {
      ++nav->nx_numeric;
    }
  }

  // The storage is made once for the largest group, so zbynavq can load any group without
  // allocating.
  const int64_t rows = nav->max_obs;
  nav->num_store = take_array<double>(nav, nav->nx_numeric * rows);
  nav->char_store = take_array<char>(nav, char_width * rows);
  nav->num_columns = take_array<double*>(nav, nav->nx_numeric);
  nav->char_columns = take_array<char*>(nav, nav->nx_character);
  nav->num_row = take_array<double>(nav, nav->nx_numeric);
  nav->char_row = take_array<char>(nav, char_width);
  if (host_util_mem_failed() != 0 || nav->num_store == nullptr || nav->char_store == nullptr ||
      nav->num_columns == nullptr || nav->char_columns == nullptr || nav->num_row == nullptr ||
      nav->char_row == nullptr)
    return fail(nav, zbynav_no_memory);
  // The columns lie one after another, each with room for max_obs rows. With character offsets 0
  // and 8 and 10 rows, the second column starts at byte 80, behind the 10 values of 8 bytes.
  for (int32_t k = 0; k < nav->nx_numeric; ++k) nav->num_columns[k] = nav->num_store + k * rows;
  for (int32_t j = 0; j < nav->nx_character; ++j)
    nav->char_columns[j] = nav->char_store + static_cast<int64_t>(nav->x_offsets[j]) * rows;

  if (const int32_t s = host_ds_bind_new(nav->ds, nav->nx, &nav->x_binding))
    return host_failure(nav, s, nullptr, zbynav_host_failed);
  // k and j count numeric and character columns separately while s runs over the slots. They must
  // advance in the same order as in the width loop above, or values would land in another
  // variable's place.
  int32_t k = 0;
  int32_t j = 0;
  for (int32_t s = 0; s < nav->nx; ++s) {
    const int32_t varnum = nav->x_varnum[s];
    const int32_t bound =
        x_types[s] == host_var_character
            ? host_ds_bind_var(nav->x_binding, varnum, 0, nav->char_row + nav->x_offsets[j],
                               nav->x_widths[j], kBindCopy, nullptr, nullptr)
            : host_ds_bind_var(nav->x_binding, varnum, 0, &nav->num_row[k], sizeof(double),
                               kBindCopy, nullptr, nullptr);
    if (bound != 0) return host_failure(nav, bound, nullptr, zbynav_host_failed);
    (x_types[s] == host_var_character ? j : k) += 1;
  }
  if (const int32_t s = host_ds_bind_end(nav->x_binding))
    return host_failure(nav, s, nullptr, zbynav_host_failed);
  return 0;
}

// Sets the outputs of a move as they are on entry.
void entry_outputs(zbynav* nav, int32_t* cur_nobs, int32_t* group_id, char** byline,
                   int32_t* byline_length) {
  // Called before any check, so a refused move still leaves defined outputs: no rows, group -1,
  // length 0. The line itself is the navigator's own buffer, which the next move overwrites.
  if (cur_nobs != nullptr) *cur_nobs = 0;
  if (group_id != nullptr) *group_id = -1;
  if (byline != nullptr) *byline = nav != nullptr ? nav->byline : nullptr;
  if (byline_length != nullptr) *byline_length = 0;
}

// Sets the outputs of a move from the navigator.
void move_outputs(const zbynav* nav, int32_t* cur_nobs, int32_t* group_id, int32_t* byline_length) {
  if (cur_nobs != nullptr) *cur_nobs = nav->cur_nobs;
  if (group_id != nullptr) *group_id = nav->cur_group != nullptr ? nav->cur_group->id : 0;
  if (byline_length != nullptr) *byline_length = nav->byline_length;
}

// The searches of zbynav1 over one variable's values, skipping its total:
// 0 when a group was found (current is its index), 1 when none was
// (current is back at saved), or get_by_group's failure.
int32_t search_up(zbynav* nav, bynav_byvar& by, int32_t start) {
  // Values without a group for the other variables' current values are stepped over. From index 0
  // with last 3, if 1 has no group, 2 is tried next. Starting at last tries last again, so a
  // "next" there stays on its group.
  int32_t candidate;
  do {
    candidate = std::min(start + 1, static_cast<int32_t>(by.last));
    if (candidate == by.total) candidate = std::min(candidate + 1, static_cast<int32_t>(by.last));
    by.current = static_cast<int16_t>(candidate);
    const int32_t s = get_by_group(nav);
    // Anything but a miss ends the search, a failure as well as a find.
    if (s != zbynav_not_found) return s;
    start = candidate;
  } while (candidate < by.last);
  return zbynav_not_found;
}

// The mirror of search_up: with 4 values and the total at 3, a start of 4 gives 3, which is the
// total, so 2 is tried first. The search ends after index 0.
int32_t search_down(zbynav* nav, bynav_byvar& by, int32_t start) {
  int32_t candidate;
  do {
    candidate = std::max(start - 1, 0);
    if (candidate == by.total) candidate = std::max(candidate - 1, 0);
    by.current = static_cast<int16_t>(candidate);
    const int32_t s = get_by_group(nav);
    if (s != zbynav_not_found) return s;
    start = candidate;
  } while (candidate > 0);
  return zbynav_not_found;
}

// The result of a move whose new place is first or last or neither.
int32_t place_code(bool is_last, bool is_first) {
  // Last wins when a place is both first and last, as with a single value or group.
  return is_last ? zbynav_last : (is_first ? zbynav_first : zbynav_done);
}

// The checks every operation after the build begins with: 0 to go on, else
// the answer. Some callers' "not called" refusal leaves the error state
// alone.
int32_t built_check(zbynav* nav, const char* not_built, bool sets_error) {
  // A failed or absent navigator is refused without a message; calling too early prints the
  // caller's text.
  if (nav == nullptr || nav->error != 0) return zbynav_error_state;
  if (nav->built == 0) {
    host_diag_printf("%s", not_built);
    if (sets_error) nav->error = 1;
    return zbynav_reported;
  }
  return 0;
}

}  // namespace

// After a failure past the allocation, *out still holds the navigator in its error state, and the
// caller has to release it with zbynav_close. Only when the pool or the header cannot be had is
// *out null.
int32_t zbynavo(zbynav** out, const char* libref, const name32* member, int32_t all_by,
                host_ds_label* label) {
  if (out == nullptr) return zbynav_bad_argument;
  *out = nullptr;
  host_pool* pool = host_util_pool_new(0x4000, 0x4000, nullptr, all_by);
  if (pool == nullptr) return zbynav_no_memory;
  auto* nav = static_cast<zbynav*>(pool->alloc(pool, sizeof(zbynav), host_pool_zero_flag));
  if (nav == nullptr) {
    // There is no navigator yet to carry an error or to be closed, so the pool is destroyed on the
    // spot.
    pool->destroy(pool);
    return zbynav_no_memory;
  }
  nav->pool = pool;
  nav->all_by = all_by != 0;
  *out = nav;

  host_ds_open_request request{};
  if (libref != nullptr) std::memcpy(request.libref, libref, sizeof request.libref);
  if (member != nullptr) {
    request.member_length = static_cast<int16_t>(std::clamp<int>(member->length, 0, 32));
    std::memcpy(request.member, member->name, sizeof request.member);
  }
  std::memset(request.type, ' ', sizeof request.type);
  request.flags = host_ds_open_positions | host_ds_open_input;
  request.last_row = -1;
  request.first_row = 1;
  const int32_t opened = host_ds_open(&nav->ds, &request);
  // Only a negative status is a failure; a positive one lets the open go on.
  if (opened < 0) return host_failure(nav, opened, nullptr, zbynav_host_failed);

  // The label is a convenience for the caller, and its status is not looked at.
  if (label != nullptr) host_ds_attr(nav->ds, kAttrLabel, label);
  int64_t rows = 0;
  if (host_ds_attr(nav->ds, kAttrRows, &rows) < 0 || rows < 1) return fail(nav, zbynav_no_data);
  int32_t rid_size = 0;
  // start_group notes row positions into a host_ds_position, so a data set with larger row ids
  // cannot be navigated.
  if (host_ds_attr(nav->ds, kAttrRowId, &rid_size) < 0 ||
      rid_size > static_cast<int32_t>(sizeof(host_ds_position))) {
    host_diag_printf("zbynavo: XO_RID = %i > sizeof(myrid) = %i.", rid_size,
                     static_cast<int>(sizeof(host_ds_position)));
    return fail(nav, zbynav_reported);
  }
  if (host_ds_attr(nav->ds, kAttrVariables, &nav->nvar) < 0) {
    host_diag_printf("zbynavo: unable to get XO_NUMVARS.");
    return fail(nav, zbynav_reported);
  }
  if (nav->nvar < 2) return fail(nav, zbynav_no_data);

  nav->vars = take_array<host_var_desc>(nav, nav->nvar);
  nav->roles = take_array<int16_t>(nav, nav->nvar);
  nav->x_order = take_array<int16_t>(nav, nav->nvar);
  if (nav->vars == nullptr || nav->roles == nullptr || nav->x_order == nullptr)
    return fail(nav, zbynav_no_memory);
  for (int32_t v = 0; v < nav->nvar; ++v) {
    // The host numbers variables from 1, the arrays here from 0; stored variable numbers are the
    // host's.
    if (const int32_t s = host_lib_var_info(nav->ds, v + 1, &nav->vars[v]))
      return host_failure(nav, s, nullptr, zbynav_host_failed);
    // With all_by every variable starts as a BY variable, and zbynavv then takes out the ones
    // given another role.
    nav->roles[v] = nav->all_by ? zbynav_by : zbynav_unused;
  }
  return 0;
}

// Roles can be given and changed until zbynavb is called. A type of 1 or 2 must match the
// variable's own, while 3 accepts either.
int32_t zbynavv(zbynav* nav, const name32* name, int32_t type, int32_t role, int32_t required,
                host_var_desc* desc) {
  if (nav == nullptr || nav->error != 0) return zbynav_error_state;
  // The error mark is set in advance and cleared on the ways out that leave the navigator usable,
  // so every other return fails it: a bad argument, a wrong type, a call after the build.
  nav->error = 1;
  if (nav->built != 0) {
    host_diag_printf("zbynavv: zbynavb was already called.");
    return zbynav_reported;
  }
  if (role < zbynav_unused || role > zbynav_x || type < 1 || type > 3 || name == nullptr)
    return zbynav_bad_argument;
  int32_t varnum = 0;
  const int32_t length = std::clamp<int>(name->length, 0, 32);
  if (host_ds_var_find(nav->ds, name->name, length, &varnum, 0) < 0 || varnum < 1 ||
      varnum > nav->nvar) {
    // A required BY variable that is missing leaves the navigator failed.
    if (!(role == zbynav_by && required != 0)) nav->error = 0;
    return zbynav_not_found;
  }
  const host_var_desc& found = nav->vars[varnum - 1];
  // The descriptor is handed out before the type check, so the caller has it even when the answer
  // is zbynav_wrong_type.
  if (desc != nullptr) *desc = found;
  if ((type == 1 || type == 2) && type != (found.type & 0xff)) return zbynav_wrong_type;
  int16_t& current = nav->roles[varnum - 1];
  // A sequence number is given only when a variable becomes an X variable, so asking twice keeps
  // its place. One that left the role and comes back gets a new, later number.
  if (role == zbynav_x && current != zbynav_x) nav->x_order[varnum - 1] = static_cast<int16_t>(nav->nx++);
  current = static_cast<int16_t>(role);
  nav->error = 0;
  return zbynav_done;
}

int32_t zbynavb(zbynav* nav, int32_t* nby, BYNAV_INFO** info, bynav_group_index** index) {
  // Settles the roles, makes one pass over the data set to find the groups, then sets up the X
  // columns. It can run once, and zbynav1, zbynavp, zbynavq and zbynavt depend on it.
  if (nav == nullptr || nav->error != 0) return zbynav_error_state;
  // As in zbynavv, the mark stands until the end, so any early return leaves the navigator failed.
  nav->error = 1;
  if (nav->built != 0) {
    host_diag_printf("zbynavb: cannot call twice.");
    return zbynav_reported;
  }
  if (const int32_t s = host_ds_start(nav->ds))
    return host_failure(nav, s, nullptr, zbynav_host_failed);
  nav->built = 1;
  nav->nby = static_cast<int32_t>(std::count(nav->roles, nav->roles + nav->nvar, zbynav_by));
  if (const int32_t s = nav->nby == 0 ? get_obs_count(nav) : get_by_groups(nav)) return s;
  // Without X variables there is nothing to bind.
  if (std::count(nav->roles, nav->roles + nav->nvar, zbynav_x) == 0) nav->nx = 0;
  // The columns come after the groups because max_obs, which sizes them, is known only after the
  // pass.
  if (nav->nx > 0)
    if (const int32_t s = setup_x(nav)) return s;
  if (nby != nullptr) *nby = nav->nby;
  if (info != nullptr) *info = nav->nby > 0 ? nav->info : nullptr;
  if (index != nullptr) *index = nav->nby > 0 ? &nav->index : nullptr;
  // The outputs are already filled, so the caller can use the BY information. The return comes
  // before the mark is cleared, so later moves and reads are refused.
  if (nav->nx == 0) return zbynav_no_x;
  nav->positioned = 1;
  nav->error = 0;
  return nav->nby == 0 ? zbynav_no_by : zbynav_done;
}

// Looks up the group that the value indexes of all BY variables name together. A miss leaves the
// selected group and its position as they were, though cur_key then holds the key that was tried.
int32_t get_by_group(zbynav* nav) {
  for (int32_t k = 0; k < nav->nby; ++k) {
    bynav_byvar& by = nav->byvars[k];
    if (by.current < 0 || by.current >= by.nvalues) {
      host_diag_printf("zbynav: get_by_group: bad value index %i.", static_cast<int>(by.current));
      return fail(nav, zbynav_reported);
    }
    // current_value points into cur_key, so these copies put the whole key together piece by
    // piece.
    std::memcpy(by.current_value, by.values + static_cast<int64_t>(by.current) * by.size,
                static_cast<size_t>(by.size));
  }
  // The tree compares whole records at the key offset, so the key must sit in a record; the
  // scratch one is lent for it.
  std::memcpy(key_of(nav, nav->scratch), nav->cur_key, static_cast<size_t>(nav->size));
  ztre_node* found = host_tree_find(&nav->tree, &nav->scratch->tree, nav->size, nav->offset);
  if (found == nullptr) return zbynav_not_found;
  // The group being left is remembered for zbynav_move_back.
  nav->prev_group = nav->cur_group;
  select_group(nav, reinterpret_cast<bynav_group*>(found));
  return zbynav_done;
}

// Builds the line from the current indexes, such as REGION="East" SEX="F". A variable standing on
// its total is left out, so a line for totals of everything is empty.
int32_t get_by_line(zbynav* nav) {
  nav->byline_length = 0;
  int32_t length = 0;
  for (int32_t k = 0; k < nav->nby; ++k) {
    const bynav_byvar& by = nav->byvars[k];
    if (by.current == by.total) continue;
    if (by.current < 0 || by.current >= by.nvalues) {
      host_diag_printf("zbynav: get_by_line: bad value index %i.", static_cast<int>(by.current));
      return fail(nav, zbynav_reported);
    }
    const char* value = by.values + static_cast<int64_t>(by.current) * by.size;
    // Each piece goes into the room that is left, cut where the line is full.
    if (length > 0) {
      // The loop ends when the blank would leave no room for a further piece.
      if (length + 1 >= zbynav_byline_size) break;
      nav->byline[length++] = ' ';
    }
    char* at = nav->byline + length;
    const int32_t room = zbynav_byline_size - length;
    length += by.type == host_var_character
                  ? host_util_snprintf(at, room, "%u=\"%*s\"", &by.name,
                                       str_trimlen(value, by.size), value)
                  : host_util_snprintf(at, room, "%u=%*b", &by.name, static_cast<int>(by.size),
                                       value);
  }
  nav->byline_length = length;
  return 0;
}

// Moves along the values of one BY variable while the others keep theirs. The result tells where
// the value lies between that variable's bounds, not where the group lies in the data set; zbynavp
// answers that.
int32_t zbynav1(zbynav* nav, int32_t by_index, int32_t action, int32_t value_index,
                int32_t* cur_nobs, int32_t* group_id, char** byline, int32_t* byline_length) {
  entry_outputs(nav, cur_nobs, group_id, byline, byline_length);
  if (const int32_t s = built_check(nav, "zbynav1: zbynavb not called.", true)) return s;
  if (by_index < 0 || by_index >= nav->nby) {
    host_diag_printf("zbynav1: invalid BY variable index %i.", by_index);
    return fail(nav, zbynav_reported);
  }
  bynav_byvar& by = nav->byvars[by_index];
  // Cleared before the move and set again by select_group when a group is found, so zbynavq
  // refuses to read after a move that failed.
  nav->positioned = 0;
  const int16_t saved = by.current;
  int32_t result = 0;
  bool searched = false;
  switch (action) {
    case zbynav_act_first:
      // The starts -1 and nvalues lie one step outside the values, so the first candidate is the
      // first or the last value.
      result = search_up(nav, by, -1);
      searched = true;
      break;
    case zbynav_act_last:
      result = search_down(nav, by, by.nvalues);
      searched = true;
      break;
    case zbynav_act_next:
      result = search_up(nav, by, by.current);
      searched = true;
      break;
    case zbynav_act_prev:
      result = search_down(nav, by, by.current);
      searched = true;
      break;
    case zbynav_act_total:
      // Without a total value the move ends here, with the outputs as they were on entry.
      if (by.total < 0) return zbynav_no_total;
      by.current = by.total;
      result = get_by_group(nav);
      break;
    case zbynav_act_reset:
      by.current = by.prev;
      // A successful move stores the index it came from in by.prev, so a reset followed by another
      // reset returns to where it began.
      result = get_by_group(nav);
      break;
    case zbynav_act_set:
      if (value_index < 0 || value_index >= by.nvalues) {
        host_diag_printf("zbynav1: SET: bad index %i for %u.", value_index, &by.name);
        return fail(nav, zbynav_reported);
      }
      by.current = static_cast<int16_t>(value_index);
      result = get_by_group(nav);
      break;
    default:
      host_diag_printf("zbynav1: invalid action code %i.", action);
      return fail(nav, zbynav_reported);
  }
  // After a search without a find, the index returns to the value it started from, so that it
  // agrees with the group still selected.
  if (searched && result == zbynav_not_found) by.current = saved;
  if (result == zbynav_done) {
    const int32_t c = by.current;
    switch (action) {
      case zbynav_act_next:
        // The bounds leave out a total at either end, so with 4 values and the total at 3,
        // reaching index 2 already answers zbynav_last.
        result = c == by.last ? zbynav_last : zbynav_done;
        break;
      case zbynav_act_last:
        result = c == 0 ? zbynav_first : place_code(c == by.last, false);
        break;
      case zbynav_act_prev:
        result = c == 0 || c == by.first ? zbynav_first : zbynav_done;
        break;
      case zbynav_act_total:
        break;
      default:
        result = place_code(c == by.last, c == by.first);
    }
    // The line is built from by.current, so it has to wait until the index has settled.
    if (get_by_line(nav) != 0) result = zbynav_reported;
    by.prev = saved;
  }
  nav->info[by_index].index = by.current;
  move_outputs(nav, cur_nobs, group_id, byline_length);
  return result;
}

// Moves through the groups in the order of the data set, or to the group named by the caller's
// indexes. An unknown code is refused without failing the navigator.
int32_t zbynavp(zbynav* nav, int32_t code, int32_t* cur_nobs, int32_t* group_id, char** byline,
                int32_t* byline_length) {
  entry_outputs(nav, cur_nobs, group_id, byline, byline_length);
  if (const int32_t s = built_check(nav, "zbynavp: zbynavb not called.", false)) return s;
  if (nav->nby == 0) {
    if (code != zbynav_move_first && code != zbynav_move_last && code != zbynav_move_next &&
        code != zbynav_move_prev && code != zbynav_move_back) {
      nav->positioned = 0;
      host_diag_printf("zbynavp: no BY vars but code = %i.", code);
      return zbynav_reported;
    }
    nav->positioned = 1;
    // The whole data set is the one group, with id 1 and every row. First, previous and back
    // answer zbynav_first; last and next answer zbynav_last.
    if (cur_nobs != nullptr) *cur_nobs = nav->tot_obs;
    if (group_id != nullptr) *group_id = 1;
    return code == zbynav_move_last || code == zbynav_move_next ? zbynav_last : zbynav_first;
  }
  nav->positioned = 0;
  bynav_group* group = nullptr;
  switch (code) {
    case zbynav_move_first:
      group = nav->first_group;
      break;
    case zbynav_move_last:
      group = nav->last_group;
      break;
    case zbynav_move_next:
      // A step past either end stays on the last or first group, and the result code tells the
      // caller so.
      group = nav->cur_group != nullptr ? nav->cur_group->next : nullptr;
      if (group == nullptr) group = nav->last_group;
      break;
    case zbynav_move_prev:
      group = nav->cur_group != nullptr ? nav->cur_group->prev : nullptr;
      if (group == nullptr) group = nav->first_group;
      break;
    case zbynav_move_back:
      group = nav->prev_group != nullptr ? nav->prev_group : nav->first_group;
      break;
    case zbynav_move_indexes: {
      // The caller chooses a group by writing the index fields of the BYNAV_INFO records it got
      // from zbynavb; get_by_group checks their range.
      for (int32_t k = 0; k < nav->nby; ++k) nav->byvars[k].current = nav->info[k].index;
      const int32_t s = get_by_group(nav);
      // On a miss the navigator stays unpositioned and the outputs keep their entry values.
      if (s != 0) return s;
      group = nav->cur_group;
      break;
    }
    default:
      host_diag_printf("zbynavp: invalid code %i.", code);
      return zbynav_reported;
  }
  select_group(nav, group);
  // The indexes have to follow the new group before the line is made from them.
  set_indexes(nav, group);
  if (get_by_line(nav) != 0) return zbynav_reported;
  move_outputs(nav, cur_nobs, group_id, byline_length);
  switch (code) {
    case zbynav_move_first:
      return zbynav_first;
    case zbynav_move_last:
      return zbynav_last;
    case zbynav_move_next:
      return group == nav->last_group ? zbynav_last : zbynav_done;
    case zbynav_move_prev:
      return group == nav->first_group ? zbynav_first : zbynav_done;
    default:
      // Back and the move by indexes can land anywhere, so both ends are tested.
      return place_code(group == nav->last_group, group == nav->first_group);
  }
}

// Loads the rows of the current group into the navigator's columns and hands out pointers to them.
// Columns come in the order in which the variables became X variables, numeric and character
// counted separately; a caller takes the first so many of each.
int32_t zbynavq(zbynav* nav, int32_t* cur_nobs, int32_t* group_id, int32_t num_wanted,
                double** num_columns, int32_t char_wanted, char** char_columns) {
  if (const int32_t s = built_check(nav, "zbynavq: zbynavb not called.", false)) return s;
  num_wanted = std::max(num_wanted, 0);
  char_wanted = std::max(char_wanted, 0);
  if (num_wanted > nav->nx_numeric) {
    host_diag_printf("zbynavg: %i outut vars requested by only %i defined.", num_wanted,
                     nav->nx_numeric);
    return fail(nav, zbynav_reported);
  }
  if (char_wanted > nav->nx_character) {
    host_diag_printf("zbynavg: %i outut vars requested by only %i defined.", char_wanted,
                     nav->nx_character);
    return fail(nav, zbynav_reported);
  }
  if (num_wanted == 0 && char_wanted == 0) {
    host_diag_printf("zbynavg: nothing to get.");
    return fail(nav, zbynav_reported);
  }
  if (nav->positioned == 0) {
    host_diag_printf("zbynavg: not positioned to any BY group.");
    return fail(nav, zbynav_not_positioned);
  }
  int32_t s;
  if (nav->nby == 0) {
    nav->cur_nobs = nav->tot_obs;
    s = host_ds_point(nav->ds, kRewind, nullptr);
  } else {
    // Going to the group's noted first row lets the same group be read again and groups be read in
    // any order.
    s = host_ds_point(nav->ds, kToPosition, &nav->position);
  }
  if (s != 0) return host_failure(nav, s, "xbynavg: IO Error.", zbynav_reported);
  // cur_nobs never exceeds max_obs, for which the columns were made, so row i fits.
  for (int32_t i = 0; i < nav->cur_nobs; ++i) {
    s = host_ds_read(nav->ds, kReadNext);
    // The build counted these rows, so an end of file inside a group means that the data no longer
    // agree with the count.
    if (s == kEndOfFile) {
      host_diag_printf("xbynavg: Unexpected end of file.");
      return fail(nav, zbynav_reported);
    }
    // The fetch moves the row's values into num_row and char_row, from which the wanted ones are
    // spread over the columns.
    if (s == 0) s = host_ds_bind_fetch(nav->x_binding, 0);
    if (s != 0) return host_failure(nav, s, "xbynavg: IO Error.", zbynav_reported);
    if (num_columns != nullptr)
      for (int32_t k = 0; k < num_wanted; ++k) nav->num_columns[k][i] = nav->num_row[k];
    // Values of a column are stored without gaps or closing zeros: with a width of 8, row 3 begins
    // at byte 24.
    if (char_columns != nullptr)
      for (int32_t j = 0; j < char_wanted; ++j)
        std::memcpy(nav->char_columns[j] + static_cast<int64_t>(i) * nav->x_widths[j],
                    nav->char_row + nav->x_offsets[j], static_cast<size_t>(nav->x_widths[j]));
  }
  if (group_id != nullptr) *group_id = nav->cur_group != nullptr ? nav->cur_group->id : 1;
  if (cur_nobs != nullptr) *cur_nobs = nav->cur_nobs;
  // The caller gets pointers into the navigator's storage: the next zbynavq overwrites the values,
  // and zbynav_close frees them.
  if (num_columns != nullptr)
    for (int32_t k = 0; k < num_wanted; ++k) num_columns[k] = nav->num_columns[k];
  if (char_columns != nullptr)
    for (int32_t j = 0; j < char_wanted; ++j) char_columns[j] = nav->char_columns[j];
  return zbynav_done;
}

// Answers 1 when the variable has a total value, so a caller can ask before using
// zbynav_act_total. A bad index fails the navigator.
int32_t zbynavt(zbynav* nav, int32_t by_index) {
  if (const int32_t s = built_check(nav, "zbynavt: zbynavb not called.", true)) return s;
  if (by_index < 0 || by_index >= nav->nby) {
    host_diag_printf("zbynavt: invalid BY variable index %i.", by_index);
    return fail(nav, zbynav_reported);
  }
  return nav->byvars[by_index].total >= 0 ? 1 : 0;
}

void zbynav_close(zbynav* nav) {
  if (nav == nullptr) return;
  // Closing the data set frees its bindings.
  if (nav->ds != nullptr) host_ds_close(nav->ds, 0);
  // The navigator lies in its own pool, so the pointer must be saved before the record is wiped.
  host_pool* pool = nav->pool;
  std::memset(static_cast<void*>(nav), 0, sizeof *nav);
  // Everything allocated from the pool goes at once: groups, value sets, columns, the BY line and
  // the index. Pointers handed out earlier end here too.
  pool->destroy(pool);
}

// Prints the state to the log without changing it. It accepts a navigator in its error state,
// where it is most useful.
int32_t zbynav_dump(zbynav* nav) {
  if (nav == nullptr) return host_util_log_skip(1);
  host_util_log_text("%n        --- zbynav structure ---  %n");
  host_util_log_text("   %mNVar=%i Nby=%i NX=%i NBYGroups=%li.", nav->nvar, nav->nby, nav->nx,
                     static_cast<long>(nav->ngroups));
  host_util_log_msg(" ErrorFlag=%i SetupFlag=%i PosFlag=%i ExclFlag=%i.", nav->error, nav->built,
                    nav->positioned, nav->all_by);
  host_util_log_text("   %mData Set Variables: %m");
  for (int32_t v = 0; v < nav->nvar && nav->vars != nullptr; ++v)
    host_util_log_text("%8b(%i) ", nav->vars[v].name, static_cast<int>(nav->roles[v]));
  host_util_log_msg("");
  // built is set before the groups are made, so a build that failed midway gets here too; the null
  // tests in the loops below are for arrays it did not reach.
  if (nav->built != 0) {
    host_util_log_text("   %mMaxObs=%li TotObs=%li Size=%li", static_cast<long>(nav->max_obs),
                       static_cast<long>(nav->tot_obs), static_cast<long>(nav->size));
    host_util_log_msg(" BySize=%i Offset=%i", nav->group_size, nav->offset);
    host_util_log_msg("   BY Variables:");
    for (int32_t k = 0; k < nav->nby && nav->byvars != nullptr; ++k) {
      const bynav_byvar& by = nav->byvars[k];
      host_util_log_text("     %2i. %u (%i) %mType=%i NValues=%li Size=%i Offset=%i.", k + 1,
                         &by.name, static_cast<int>(by.varnum), static_cast<int>(by.type),
                         static_cast<long>(by.nvalues), static_cast<int>(by.size), by.offset);
      host_util_log_text(" Indexes: current=%i prev=%i", static_cast<int>(by.current),
                         static_cast<int>(by.prev));
      host_util_log_msg(" total=%i first=%i last=%i.", static_cast<int>(by.total),
                        static_cast<int>(by.first), static_cast<int>(by.last));
      for (int32_t i = 0; i < by.nvalues && by.values != nullptr; ++i)
        host_util_log_msg("        %2i. \"%*s\"", i, static_cast<int>(by.size),
                          by.values + static_cast<int64_t>(i) * by.size);
    }
    host_util_log_msg("   X Variables:");
    for (int32_t s = 0; s < nav->nx && nav->x_varnum != nullptr; ++s)
      host_util_log_msg("     %2i. %8b", s + 1, nav->vars[nav->x_varnum[s] - 1].name);
    host_util_log_msg("   BY Groups:");
    // The groups appear in the order of the data set, each with its first row number, its size and
    // its key.
    for (bynav_group* g = nav->first_group; g != nullptr; g = g->next) {
      host_util_log_text("     %2i. FirstObs=%4i NObs=%4i. ", g->id, g->first_obs, g->nobs);
      host_util_log_msg("\"%*s\"", nav->size, key_of(nav, g));
    }
    host_util_log_msg("   BYNAV_INFO:");
    for (int32_t k = 0; k < nav->nby && nav->info != nullptr; ++k) {
      const BYNAV_INFO& info = nav->info[k];
      host_util_log_msg("     %2i. %u  NValues=%2li ValSize=%i Index=%i.", k + 1, &info.name,
                        static_cast<long>(info.nvalues), static_cast<int>(info.val_size),
                        static_cast<int>(info.index));
    }
  }
  // The current group, key and BY line are printed only while the navigator is positioned; after a
  // failed move they need not belong together.
  if (nav->positioned != 0) {
    host_util_log_text("   %mCurGroup=%i", nav->cur_group != nullptr ? nav->cur_group->id : 0);
    host_util_log_msg(" CurNObs=%li.", static_cast<long>(nav->cur_nobs));
    host_util_log_text("   %mBYValue: ");
    host_util_log_text("\"%*s\"", nav->size, nav->cur_key);
    host_util_log_msg(".");
    host_util_log_text("   %mBYLine: %*s.", nav->byline_length, nav->byline);
  }
  return host_util_log_skip(1);
}
