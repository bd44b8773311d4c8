// Moves of all the display's navigators and the current group's values
// (by_moves.h).
#include "src/displays/riskg/by_moves.h"

#include "src/runtime/blank_text.h"
#include "src/runtime/host_services.h"

namespace {

// The value index of BY variable `i` (from 1) in the group entry `row`: its
// value's place among the variable's VALUES, checked against the values of
// every open navigator. -1 when the value is missing or does not fit.
int32_t value_index(slist_ctx* ctx, const rskg_context* c, SLIST* row, int32_t i) {
  const char* name = nullptr;
  int16_t name_length = 0;
  if (host_slist_name_at(c->byinfo, i, &name, &name_length) != 0 || name_length <= 0) return -1;
  SLIST* values = rskg_sublist(ctx, rskg_sublist_at(ctx, c->byinfo, i), "VALUES", 6);
  if (values == nullptr) return -1;
  const char* text = nullptr;
  int16_t length = 0;
  if (host_slist_get_char(row, name, name_length, 1, 1, &text, &length, nullptr, 0) != 0 ||
      text == nullptr || length <= 0)
    return -1;
  const int32_t j = host_slist_find_char(values, text, length, 1, 0, 1, 1);
  if (j <= 0) return -1;
  for (int32_t slot = 0; slot < 3; ++slot)
    if (c->nav[slot] != nullptr && j - 1 >= c->info[slot][i - 1].nvalues) return -1;
  return j - 1;
}

// The position (from 1) among the BY variables of cross-classification
// variable `i` (from 1), 0 when it is not one of them.
int32_t cc_position(const rskg_context* c, int32_t i) {
  const char* name = nullptr;
  int16_t length = 0;
  if (host_slist_name_at(c->ccvars, i, &name, &length) != 0 || length <= 0) return 0;
  // Item names compare without regard to case: BYINFO's are upper case.
  const int32_t p = host_slist_find(c->byinfo, name, length, 1, 1);
  return p > 0 ? p : 0;
}

}  // namespace

int32_t rskg_trimmed(const char* text, int32_t width, const char** start) {
  int length = 0, first = 0;
  // Mode 'n' only measures: the text is not written.
  str_justify(const_cast<char*>(text), width, 'n', &length, &first);
  *start = text + first;
  return length;
}

int32_t bysetgroup(slist_ctx* ctx, rskg_context* c, int32_t group) {
  const int32_t ngroups = c->groups != nullptr ? c->groups->ngroups : 0;
  if (group < 1 || group > ngroups) return rskg_no_such_group;
  SLIST* row = rskg_sublist_at(ctx, c->bygrpinfo, group);
  if (row == nullptr || !rskg_valid_primary(c)) return rskg_by_mismatch;
  for (int32_t slot = 0; slot < 3; ++slot)
    if (c->nav[slot] != nullptr && (c->info[slot] == nullptr || c->nav[slot]->nby < c->nby))
      return rskg_by_mismatch;
  // Every value is checked before any index is written, so that a refused
  // move leaves every navigator's indexes as they were.
  std::vector<int16_t> indexes;
  for (int32_t i = 1; i <= c->nby; ++i) {
    const int32_t j = value_index(ctx, c, row, i);
    if (j < 0) return rskg_by_mismatch;
    indexes.push_back(static_cast<int16_t>(j));
  }
  const int32_t r =
      rskg_move_all(c, "bysetgroup: data set not in synch %i: %i %i", 1, [&](zbynav* nav) {
        BYNAV_INFO* info = c->info[rskg_slot_of(c, nav)];
        for (std::size_t i = 0; i < indexes.size(); ++i) info[i].index = indexes[i];
        return zbynavp(nav, zbynav_move_indexes, nullptr, nullptr, nullptr, nullptr);
      });
  return rskg_placed(r) ? 0 : r;
}

int32_t bytotal(slist_ctx*, rskg_context* c, int32_t first_move) {
  if (!rskg_valid_primary(c)) return rskg_by_mismatch;
  if (first_move != 0) {
    const int32_t r =
        rskg_move_all(c, "bytotal: data set not in synch %i: %i %i", 1, [](zbynav* nav) {
          return zbynavp(nav, zbynav_move_first, nullptr, nullptr, nullptr, nullptr);
        });
    if (!rskg_placed(r)) return r;
  }
  // Nothing moves unless every cross-classification variable has a total.
  for (int32_t i = 1; i <= c->ncc; ++i) {
    const int32_t p = cc_position(c, i);
    if (p == 0) return rskg_by_mismatch;
    const int32_t t = zbynavt(c->nav[c->primary], p - 1);
    if (t == 0) return 0;
    if (t != 1) return t;
  }
  int32_t r = 0;
  for (int32_t i = 1; i <= c->ncc; ++i) {
    const int32_t by_index = cc_position(c, i) - 1;
    r = rskg_move_all(c, "bytotal: data set not in synch %i: %i %i", 4, [by_index](zbynav* nav) {
      return zbynav1(nav, by_index, zbynav_act_total, 0, nullptr, nullptr, nullptr, nullptr);
    });
    if (!rskg_placed(r)) return r;
  }
  return r == 1 ? r : 0;
}

int32_t rskg_by_group_values(slist_ctx* ctx, const BYNAV_INFO* info, int32_t nby, SLIST* bygroup) {
  if (nby > 0 && info == nullptr) return rskg_by_mismatch;
  int32_t result = 0;
  for (int32_t i = 0; i < nby; ++i) {
    SLIST* entry = rskg_sublist_at(ctx, bygroup, i + 1);
    if (entry == nullptr) return rskg_by_mismatch;
    host_slist_delete(entry, slist_keep_list, ctx);
    const BYNAV_INFO& by = info[i];
    int32_t valno = 0;
    const char* value = "";
    int32_t length = 0;
    if (by.values != nullptr && by.index >= 0 && by.index < by.nvalues) {
      valno = by.index + 1;
      length = rskg_trimmed(by.values + static_cast<int64_t>(by.index) * by.val_size, by.val_size,
                            &value);
    } else {
      // An index outside the values shows no value.
      result = rskg_by_mismatch;
    }
    if (host_slist_insert_int(entry, valno, -1, "VALNO", 5) != 0 ||
        host_slist_insert_char(entry, value, length, -1, "VALUE", 5) != 0)
      return rskg_list_failed;
  }
  return result;
}
