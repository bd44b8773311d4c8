// The statistics and sensitivity lists (stat_lists.h).
#include "src/displays/riskg/stat_lists.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "src/displays/riskg/display_data.h"
#include "src/runtime/blank_text.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"

namespace {

// Upper bound on the characters of a part or name that are compared or copied. A wider column is
// still stepped through by its full width, so this limit must not replace the row stride.
constexpr int32_t kPartWidth = 32;


// An entry's width (NLNG), 0 when absent.
int32_t width_of(SLIST* entry) {
  int32_t n = 0;
  host_slist_get_int(entry, "NLNG", 4, 1, 1, &n, 0);
  return n;
}

// Cuts trailing blanks and NULs from the end and leaves inner blanks alone: "P/L  " with n 5 gives
// 3. With n at 0 the text is not read, so a blank value is simply a length of 0.
int32_t trimmed(const char* text, int32_t n) {
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
  return n;
}

// Just `a` is folded to upper case, so `b` must be passed in upper case. Lengths must match
// exactly, which means the caller trims `a` first.
bool same_blind(const char* a, int32_t n, const char* b) {
  const auto m = static_cast<int32_t>(std::strlen(b));
  if (n != m) return false;
  for (int32_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i]))
      return false;
  return true;
}

// Infinities count as missing along with NaN, so neither sets a maximum, gets scaled or makes a
// display count as having values.
bool missing(double v) { return std::isnan(v) || std::isinf(v); }

}  // namespace

int32_t rskg_dist_type(slist_ctx* ctx, SLIST* variables, const char* first, int16_t* width,
                       char* dist_type, name32* part) {
  SLIST* entry = rskg_sublist(ctx, variables, "SIMULATIONPART");
  if (entry == nullptr) return 150;
  const int32_t w = width_of(entry);
  *width = static_cast<int16_t>(std::clamp(w, 0, 32767));
  // A part that is already selected is kept; a blank one takes the first row's value. This has to
  // come before the type is derived below, so that an empty selection is typed by the part it just
  // received.
  if (trimmed(part->name, std::clamp<int32_t>(part->length, 0, kPartWidth)) == 0 &&
      first != nullptr) {
    // The copy is held to 32 characters even when the column is wider: with a width of 40, the
    // characters after the 32nd are dropped.
    const int32_t n = trimmed(first, std::clamp(w, 0, kPartWidth));
    std::memset(part->name, ' ', sizeof part->name);
    std::memcpy(part->name, first, static_cast<size_t>(n));
    part->length = static_cast<int16_t>(n);
  }
  // Measured again because the part may have been filled just above. A selected "p/l" stored with
  // length 5 and two trailing blanks trims to 3 and gives 'V'.
  const int32_t n = trimmed(part->name, std::clamp<int32_t>(part->length, 0, kPartWidth));
  *dist_type = same_blind(part->name, n, "EXPOSURE") ? 'X' : same_blind(part->name, n, "P/L") ? 'V' : 'O';
  return 0;
}

int32_t rskg_part_label(slist_ctx* ctx, SLIST* variables, const char* first,
                        rskg_part_label_text* label) {
  SLIST* entry = rskg_sublist(ctx, variables, "SIMULATIONPARTLABEL");
  if (entry == nullptr) return -1;
  const int32_t w = width_of(entry);
  // Returning before the label is blanked is what leaves the caller's text and length as they
  // were.
  if (w <= 0) return 0;
  // The smaller of column width and buffer size bounds the copy, so a wide label column is cut
  // instead of running past the text.
  const int32_t room = std::min<int32_t>(w, static_cast<int32_t>(sizeof label->text));
  std::memset(label->text, ' ', sizeof label->text);
  // Without a label column the label is empty.
  const int32_t n = first != nullptr ? trimmed(first, room) : 0;
  // Skipped for a length of 0, since `first` may then be null and memcpy must not be given a null
  // source.
  if (n > 0) std::memcpy(label->text, first, static_cast<size_t>(n));
  label->length = static_cast<int16_t>(n);
  // The answer is the column's width, not the length copied. Callers here test it against -1, so 0
  // and a positive width both count as success.
  return w;
}

int32_t rskg_rfim_data(slist_ctx* ctx, zbynav* nav, SLIST* variables, SLIST* vlist, SLIST* hlist) {
  // Both lists are emptied before the first check, so an early error return leaves no bars from a
  // previous call.
  host_slist_delete(vlist, rskg_empty_rows, ctx);
  host_slist_delete(hlist, rskg_empty_rows, ctx);
  int32_t width = 0;
  const char* name = nullptr;
  int16_t name_length = 0;
  // NAME is found by position, as the second entry, whatever it is called. Its name is then used
  // to look up the sublist that holds its width.
  if (variables == nullptr || variables->count < 2 ||
      host_slist_name_at(variables, 2, &name, &name_length) != 0)
    return 100;
  if (SLIST* entry = rskg_sublist(ctx, variables, std::string(name, name_length).c_str()))
    width = width_of(entry);
  if (width <= 0) return 100;
  int32_t nobs = 0, group = 0;
  double* ri = nullptr;
  char* names = nullptr;
  const int32_t s = zbynavq(nav, &nobs, &group, 1, &ri, 1, &names);
  // The row count is tested ahead of the navigator's code, so a call that yields no rows reports
  // that even when the code is nonzero.
  if (nobs == 0) return rskg_no_rows;
  if (s != 0) return s;
  const int32_t shown = std::min(width, kPartWidth);
  bool any_value = false;
  for (int32_t r = 0; r < nobs; ++r) {
    // Rows lie `width` characters apart, although at most 32 are used: with a width of 40, the
    // third row starts at offset 80.
    const char* text = names + static_cast<int64_t>(r) * width;
    const int32_t n = trimmed(text, shown);
    if (n == 0) continue;
    // The two lists are paired by position alone, so a name and its RI must go in together. If
    // either insert fails both lists are emptied, as a half-added bar would shift the pairing.
    if (host_slist_insert_char(vlist, text, n, -1, nullptr, 0) != 0 ||
        host_slist_insert_num(hlist, ri[r], -1, nullptr, 0) != 0) {
      host_slist_delete(vlist, rskg_empty_rows, ctx);
      host_slist_delete(hlist, rskg_empty_rows, ctx);
      return rskg_list_failed;
    }
    // A missing RI still gets its bar; it just doesn't count as a value. The lists can therefore
    // be filled although the result says nothing is drawn.
    any_value = any_value || !missing(ri[r]);
  }
  return any_value ? 0 : rskg_nothing_drawn;
}

namespace {

// Whether a row's part (its `width` characters) is the selected part: the
// two compare case-blind over min(width, 32) characters, blanks past either
// text's end.
bool same_part(const char* row, int32_t width, const name32& part) {
  const int32_t n = std::min(width, kPartWidth);
  const int32_t plen = std::clamp<int32_t>(part.length, 0, kPartWidth);
  for (int32_t i = 0; i < n; ++i) {
    const unsigned char a = static_cast<unsigned char>(row[i]);
    // Past the selected part's length a blank stands in, so a padded row matches a trimmed part:
    // "EXPOSURE  " in a width of 10 equals "Exposure" of length 8.
    const unsigned char b = i < plen ? static_cast<unsigned char>(part.name[i]) : ' ';
    if (std::toupper(a) != std::toupper(b)) return false;
  }
  return true;
}

// The upper-case name of entry `position` (from 1), at most 32 characters.
std::string entry_name(SLIST* variables, int32_t position) {
  const char* name = nullptr;
  int16_t length = 0;
  if (host_slist_name_at(variables, position, &name, &length) != 0 || name == nullptr) return {};
  std::string out(name, static_cast<size_t>(std::clamp<int32_t>(length, 0, kPartWidth)));
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// By position rather than by name, for entries whose name is not fixed. A result of 0 covers both
// an absent entry and one without a width.
int32_t entry_width(slist_ctx* ctx, SLIST* variables, int32_t position) {
  SLIST* entry = rskg_sublist_at(ctx, variables, position);
  return entry != nullptr ? width_of(entry) : 0;
}

}  // namespace

int32_t rskg_time_rfim_data(slist_ctx* ctx, zbynav* nav, SLIST* variables, name32* part,
                            char* dist_type, SLIST* hlist, int32_t* nhvals, double* hmax) {
  // Six entries guarantee the three numeric columns read below. This return comes before HLIST is
  // emptied, so the list keeps its earlier content.
  if (variables == nullptr || variables->count < 6) return rskg_no_variables;
  host_slist_delete(hlist, rskg_empty_rows, ctx);
  *hmax = 0;
  int32_t nobs = 0, group = 0;
  double* num[8] = {};
  char* chr[3] = {};
  // Three of the entries are character columns, so six entries ask for three numeric ones. The cap
  // of 8 is the size of `num`.
  const int32_t numeric = std::min(variables->count - 3, 8);
  const int32_t s = zbynavq(nav, &nobs, &group, numeric, num, 3, chr);
  if (nobs == 0) return 1;
  if (s != 0) return s;
  int16_t part_width = 0;
  // Has to run before the row loop: it supplies the row stride `part_width`, and it may fill an
  // empty part from the first row, which the loop then filters by.
  if (rskg_dist_type(ctx, variables, chr[0], &part_width, dist_type, part) != 0) return 150;
  const std::string names[4] = {entry_name(variables, 3), entry_name(variables, 4),
                                entry_name(variables, 5), entry_name(variables, 6)};
  const int32_t name_width = entry_width(ctx, variables, 6);
  if (name_width <= 0) return 100;
  *nhvals = 0;
  // Sized from the rows read, not the bars kept, since the number of bars is not known until the
  // loop ends.
  const int32_t width = rskg_digits(nobs);
  double first_time = 0;
  int32_t bars = 0;
  bool any_value = false;
  // Empties HLIST before reporting the failure, so a caller does not receive part of the bars.
  const auto failed = [&] {
    host_slist_delete(hlist, rskg_empty_rows, ctx);
    return rskg_list_failed;
  };
  for (int32_t r = 0; r < nobs; ++r) {
    const double time = num[0][r], date = num[1][r], ri = num[2][r];
    const char* row_part = chr[0] + static_cast<int64_t>(r) * part_width;
    const char* name = chr[2] + static_cast<int64_t>(r) * name_width;
    const int32_t n = trimmed(name, std::min(name_width, kPartWidth));
    // A row of another part, without a time or date, or with a blank name gives no bar and is not
    // counted. A missing RI is not a reason to skip.
    if (!same_part(row_part, part_width, *part) || missing(time) || missing(date) || n == 0)
      continue;
    // HMAX starts at 0, so values of -0.2 and -0.1 leave it at 0 while still counting as drawable.
    if (!missing(ri)) {
      *hmax = std::max(*hmax, ri);
      any_value = true;
    }
    // `bars` is raised further down, so it is still 0 for the first kept row, which sets the
    // reference time. Kept rows with exactly that time are counted: times 1, 1, 1, 2, 2, 2 give
    // NHVALS 3.
    if (bars == 0) first_time = time;
    if (time == first_time) ++*nhvals;
    char row_name[16];
    rskg_row_name(row_name, width, ++bars);
    SLIST* row = nullptr;
    // Creation signals failure with 0, while the insert calls signal success with 0; the tests
    // here and below are opposite for that reason.
    if (host_slist_create(&row, ctx, rskg_list_kind) == 0) return failed();
    // The chain stops at the first insert that fails. Linking the row into HLIST comes last, so a
    // failure anywhere in the chain means the row is not yet part of HLIST.
    const bool bad =
        host_slist_insert_num(row, time, -1, names[0].data(), static_cast<int32_t>(names[0].size())) != 0 ||
        host_slist_insert_num(row, date, -1, names[1].data(), static_cast<int32_t>(names[1].size())) != 0 ||
        host_slist_insert_num(row, ri, -1, names[2].data(), static_cast<int32_t>(names[2].size())) != 0 ||
        host_slist_insert_char(row, name, n, -1, names[3].data(), static_cast<int32_t>(names[3].size())) != 0 ||
        host_slist_insert_list(hlist, row->id, -1, row_name, static_cast<int32_t>(std::strlen(row_name))) != 0;
    if (bad) {
      // The row is not linked into HLIST at this point, so emptying HLIST would not reach it and
      // it is deleted by its own id.
      host_slist_delete_id(row->id, 1, ctx);
      return failed();
    }
  }
  return any_value ? 0 : rskg_nothing_drawn;
}

namespace {

// A statistic's value in the first row: its column is its position in the
// variable list minus `first_column`; absent, it is missing.
double first_row_value(SLIST* variables, double** num, int32_t numeric, const char* name,
                       int32_t first_column) {
  const int32_t position =
      host_slist_find(variables, name, static_cast<int32_t>(std::strlen(name)), 1, 1);
  // Positions count from 1 and columns from 0. With `first_column` 2, a statistic at position 4 is
  // column 2. The range check also turns an entry outside the numeric columns into a missing
  // value.
  const int32_t column = position - first_column;
  return position > 0 && column >= 0 && column < numeric ? num[column][0]
                                                         : qel::runtime::host_missing();
}

// A statistic's text: the host's number text in its entry's width,
// decimals and format, right-justified in 19 of 20 characters.
void stat_text(SLIST* entry, double value, char field[20]) {
  int32_t width = 0, decimals = 0, format = 0;
  host_slist_get_int(entry, "NFL", 3, 1, 1, &width, 0);
  host_slist_get_int(entry, "NFD", 3, 1, 1, &decimals, 0);
  host_slist_get_int(entry, "NFCODE", 6, 1, 1, &format, 0);
  std::memset(field, ' ', 20);
  host_util_num_to_text(value, width, decimals, format, field);
  str_justify_len(field, 19, 'r');
}

// A STATS entry's STATISTIC: the variable's label, or its name.
int32_t add_statistic(SLIST* entry, SLIST* stat) {
  const char* text = nullptr;
  int16_t length = 0;
  host_slist_get_char(entry, "LABEL", 5, 1, 1, &text, &length, "", 0);
  int32_t n = text != nullptr ? trimmed(text, length) : 0;
  if (n == 0) return -1;  // the caller names it
  // A failed insert answers nonzero just like the missing label above, so in both cases the caller
  // goes on to insert the variable's name.
  return host_slist_insert_char(stat, text, n, -1, "STATISTIC", 9);
}

}  // namespace

int32_t rskg_stat_data(slist_ctx* ctx, zbynav* nav, SLIST* variables, double scale, SLIST* stats,
                       SLIST* limits, char* dist_type, rskg_part_label_text* label) {
  const bool labelled = rskg_sublist(ctx, variables, "SIMULATIONPARTLABEL") != nullptr;
  const int32_t characters = labelled ? 2 : 1;
  // The part, and the label when there is one, are character columns; the rest are taken as
  // numeric. Ten entries with a label give 8. A null list gives a negative count and ends in the
  // return below.
  const int32_t numeric = (variables != nullptr ? variables->count : 0) - characters;
  if (numeric < 1) return rskg_no_variables;
  host_slist_delete(stats, rskg_empty_rows, ctx);
  host_slist_delete(limits, rskg_empty_rows, ctx);
  double* num[64] = {};
  char* chr[2] = {};
  // `num` holds 64 column pointers, so a longer list must be turned away before the navigator is
  // asked to fill them.
  if (numeric > 64) return rskg_list_failed;
  int32_t nobs = 0, group = 0;
  const int32_t s = zbynavq(nav, &nobs, &group, numeric, num, characters, chr);
  if (nobs == 0) return rskg_no_rows;
  if (s != 0) return s;
  // A missing, zero, negative or tiny scale becomes 1, which leaves the limits unscaled instead of
  // dividing by it.
  const double x = !missing(scale) && scale > 1.491668147e-154 ? scale : 1.0;

  // Starts blank with length 0, so rskg_dist_type takes the part from the group's first row and
  // the type follows the data, not a selection.
  name32 part{};
  std::memset(part.name, ' ', sizeof part.name);
  int16_t part_width = 0;
  if (const int32_t code = rskg_dist_type(ctx, variables, chr[0], &part_width, dist_type, &part))
    return code;
  if (rskg_part_label(ctx, variables, labelled ? chr[1] : nullptr, label) == -1) return 150;

  // The limits, positive for an exposure and negated for the others.
  const double sign = *dist_type == 'X' ? 1.0 : -1.0;
  // Pairs the name written to LIMITS with the variable it is read from. The percentages are marked
  // unscaled because the scale applies to amounts.
  const struct {
    const char* item;
    const char* statistic;
    bool scaled;
  } limit_items[] = {{"AR", "VAR", true},       {"AR_L", "VAR_L", true},
                     {"AR_U", "VAR_U", true},   {"ARPCT", "VARPCT", false},
                     {"ARPCT_L", "VARPCT_L", false}, {"ARPCT_U", "VARPCT_U", false}};
  for (const auto& l : limit_items) {
    double v = first_row_value(variables, num, numeric, l.statistic, 2);
    // A VAR of 2500 with scale 1000 becomes 2.5 for type 'X' and -2.5 otherwise; a VARPCT of 5
    // becomes 5 or -5. A missing value is inserted as it is, so a successful call has all six
    // items.
    if (!missing(v)) v = sign * (l.scaled ? v / x : v);
    if (host_slist_insert_num(limits, v, -1, l.item, static_cast<int32_t>(std::strlen(l.item))) !=
        0)
      return rskg_list_failed;
  }

  const int32_t digits = rskg_digits(numeric);
  for (int32_t i = 1; i <= numeric; ++i) {
    const char* name = nullptr;
    int16_t name_length = 0;
    // Entry 1 is the part, so statistic i sits at position i + 1 and its value in column i - 1.
    // These offsets must change together.
    SLIST* entry = rskg_sublist_at(ctx, variables, i + 1);
    host_slist_name_at(variables, i + 1, &name, &name_length);
    char stat_name[16];
    rskg_row_name(stat_name, digits, i);
    SLIST* stat = nullptr;
    char text[20];
    // STATS takes the value as read, without the sign and scale applied to LIMITS.
    const double value = num[i - 1][0];
    if (entry != nullptr) stat_text(entry, value, text);
    const bool bad =
        entry == nullptr || host_slist_create(&stat, ctx, rskg_list_kind) == 0 ||
        (add_statistic(entry, stat) != 0 &&
         host_slist_insert_char(stat, name, trimmed(name, name_length), -1, "STATISTIC", 9) != 0) ||
        host_slist_insert_num(stat, value, -1, "ESTIMATE", 8) != 0 ||
        host_slist_insert_char(stat, text, 20, -1, "TEXT", 4) != 0 ||
        host_slist_insert_list(stats, stat->id, -1, stat_name,
                               static_cast<int32_t>(std::strlen(stat_name))) != 0;
    // `stat` is still null when the entry was absent, hence the check. Otherwise it is not linked
    // into STATS yet and needs its own delete.
    if (bad) {
      if (stat != nullptr) host_slist_delete_id(stat->id, 1, ctx);
      host_slist_delete(stats, rskg_empty_rows, ctx);
      return rskg_list_failed;
    }
  }
  return 0;
}

namespace {

// The column of a statistic (its position minus `first`), -1 when absent.
int32_t column_of(SLIST* variables, const char* name, int32_t first, int32_t numeric) {
  const int32_t position =
      host_slist_find(variables, name, static_cast<int32_t>(std::strlen(name)), 1, 1);
  const int32_t column = position - first;
  return position > 0 && column >= 0 && column < numeric ? column : -1;
}

// The first of the names whose column is present, -1 when none.
int32_t first_present(SLIST* variables, std::initializer_list<const char*> names, int32_t first,
                      int32_t numeric) {
  // The order of the names is the order of preference, so callers list the column they want most
  // first.
  for (const char* n : names)
    if (const int32_t c = column_of(variables, n, first, numeric); c >= 0) return c;
  return -1;
}

}  // namespace

int32_t rskg_time_stat_data(slist_ctx* ctx, zbynav* nav, SLIST* variables, SLIST* coords,
                            SLIST* stats, name32* part, rskg_part_label_text* label,
                            char* dist_type, double* scale) {
  const bool labelled = rskg_sublist(ctx, variables, "SIMULATIONPARTLABEL") != nullptr;
  const int32_t characters = labelled ? 3 : 2;
  // Two character entries precede the numeric ones, and a label makes a third. That is why
  // positions are turned into columns with an offset of 3 from here on.
  const int32_t numeric = (variables != nullptr ? variables->count : 0) - characters;
  if (numeric < 1) return rskg_no_variables;
  host_slist_delete(coords, rskg_empty_rows, ctx);
  host_slist_delete(stats, rskg_empty_rows, ctx);
  double* num[64] = {};
  char* chr[3] = {};
  if (numeric > 64) return rskg_list_failed;
  int32_t nobs = 0, group = 0;
  const int32_t s = zbynavq(nav, &nobs, &group, numeric, num, characters, chr);
  // Unlike rskg_stat_data, a navigator error is not passed on: it gives the same 1 as having no
  // rows.
  if (nobs == 0 || s != 0) return 1;
  int16_t part_width = 0;
  if (rskg_dist_type(ctx, variables, chr[0], &part_width, dist_type, part) != 0) return 150;
  const int32_t label_width = labelled ? width_of(rskg_sublist(ctx, variables, "SIMULATIONPARTLABEL")) : 0;
  // Fills the label from the first row read. The COORDS loop replaces it with the label of the
  // first row that belongs to the selected part.
  if (rskg_part_label(ctx, variables, labelled ? chr[2] : nullptr, label) == -1) return 150;

  // The scaled columns (value at risk and its bounds) and the last column of
  // COORDS; without any, nothing is scaled and COORDS ends at the last
  // numeric column.
  const int32_t scaled_from = first_present(variables, {"VAR", "VAR_L", "VAR_U"}, 3, numeric);
  // The reversed preference makes the two lookups span the columns present: VAR, VAR_L and VAR_U
  // in columns 2 to 4 give 2 and 4, VAR alone gives 2 twice. Whatever lies between them is scaled
  // too, so these entries must stay adjacent and in this order.
  const int32_t scaled_to = first_present(variables, {"VAR_U", "VAR_L", "VAR"}, 3, numeric);
  int32_t last = first_present(variables, {"VARPCT_U", "VARPCT_L", "VARPCT"}, 3, numeric);
  if (last < 0) last = scaled_to;
  if (last < 0) last = numeric - 1;
  // An unusable scale is worked out from the last scaled column over the rows read, not just the
  // selected part's. It is written back so that the caller knows what COORDS was divided by.
  if (missing(*scale) || *scale <= 1.491668147e-154) {
    const double axis = scaled_to >= 0 ? rskg_axis_scale(nobs, num[scaled_to]) : 1.0;
    *scale = missing(axis) ? 1.0 : axis;
  }
  const double factor = 1 / *scale;

  const auto failed = [&] {
    host_slist_delete(coords, rskg_empty_rows, ctx);
    host_slist_delete(stats, rskg_empty_rows, ctx);
    return rskg_list_failed;
  };
  // Relies on rskg_dist_type having set `part_width` and filled an empty part. STATS and COORDS
  // both filter with it, so they cover the same rows in the same order.
  auto selected = [&](int32_t r) {
    return same_part(chr[0] + static_cast<int64_t>(r) * part_width, part_width, *part);
  };

  // STATS: every numeric entry from the third variable on.
  const int32_t digits = rskg_digits(numeric);
  for (int32_t i = 1; i <= numeric; ++i) {
    const char* name = nullptr;
    int16_t name_length = 0;
    SLIST* entry = rskg_sublist_at(ctx, variables, i + 2);
    host_slist_name_at(variables, i + 2, &name, &name_length);
    char stat_name[16];
    rskg_row_name(stat_name, digits, i);
    SLIST* stat = nullptr;
    if (entry == nullptr || host_slist_create(&stat, ctx, rskg_list_kind) == 0) return failed();
    bool bad = add_statistic(entry, stat) != 0 &&
               host_slist_insert_char(stat, name, trimmed(name, name_length), -1, "STATISTIC", 9) != 0;
    // Counts selected rows, not row indexes, so the names have no gaps: if rows 2 and 5 match,
    // they become Estimate1, Text1, Estimate2 and Text2. The same count numbers the COORDS rows,
    // which ties pair j to row j.
    int32_t j = 0;
    for (int32_t r = 0; !bad && r < nobs; ++r) {
      if (!selected(r)) continue;
      ++j;
      char estimate[32], text_name[32], text[20];
      std::snprintf(estimate, sizeof estimate, "Estimate%d", j);
      std::snprintf(text_name, sizeof text_name, "Text%d", j);
      stat_text(entry, num[i - 1][r], text);
      bad = host_slist_insert_num(stat, num[i - 1][r], -1, estimate,
                                  static_cast<int32_t>(std::strlen(estimate))) != 0 ||
            host_slist_insert_char(stat, text, 20, -1, text_name,
                                   static_cast<int32_t>(std::strlen(text_name))) != 0;
    }
    bad = bad || host_slist_insert_list(stats, stat->id, -1, stat_name,
                                        static_cast<int32_t>(std::strlen(stat_name))) != 0;
    if (bad) {
      host_slist_delete_id(stat->id, 1, ctx);
      return failed();
    }
  }

  // COORDS: the selected part's rows, SIMULATIONTIME up to the last column.
  std::string names[64];
  // The names are the same for each row, so they are built once. `last` is below `numeric`, which
  // is at most 64, so the index fits the array.
  for (int32_t k = 0; k <= last; ++k) names[k] = entry_name(variables, k + 3);
  const int32_t width = rskg_digits(nobs);
  int32_t number = 0;
  for (int32_t r = 0; r < nobs; ++r) {
    if (!selected(r)) continue;
    // `number` is still 0 at the first selected row, so the label is taken once, from a row of the
    // selected part, not from whichever part comes first in the group.
    if (number == 0 && labelled && label_width > 0) {
      const char* text = chr[2] + static_cast<int64_t>(r) * label_width;
      const int32_t n = trimmed(text, std::min<int32_t>(label_width, sizeof label->text));
      std::memset(label->text, ' ', sizeof label->text);
      std::memcpy(label->text, text, static_cast<size_t>(n));
      label->length = static_cast<int16_t>(n);
    }
    char row_name[16];
    rskg_row_name(row_name, width, ++number);
    SLIST* row = nullptr;
    if (host_slist_create(&row, ctx, rskg_list_kind) == 0) return failed();
    bool bad = false;
    for (int32_t k = 0; !bad && k <= last; ++k) {
      double v = num[k][r];
      // Works on a copy, so the navigator's columns stay unscaled. With a scale of 1000, 2500
      // becomes 2.5; the time and percentage columns outside the span pass through unchanged.
      if (scaled_from >= 0 && k >= scaled_from && k <= scaled_to && !missing(v)) v *= factor;
      bad = host_slist_insert_num(row, v, -1, names[k].data(), static_cast<int32_t>(names[k].size())) != 0;
    }
    bad = bad || host_slist_insert_list(coords, row->id, -1, row_name,
                                        static_cast<int32_t>(std::strlen(row_name))) != 0;
    if (bad) {
      host_slist_delete_id(row->id, 1, ctx);
      return failed();
    }
  }
  // Also reached when no row matches the selected part: COORDS is then empty and the STATS entries
  // hold a STATISTIC without Estimate and Text pairs.
  return 0;
}
