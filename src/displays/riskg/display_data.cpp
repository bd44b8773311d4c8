// The curve, surface and density lists of a BY group (display_data.h).
#include "src/displays/riskg/display_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "src/displays/riskg/context.h"
#include "src/displays/riskg/stat_lists.h"
#include "src/runtime/guarded_pow.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/alloc_b.h"

namespace {

// A value too small to scale by, and the largest value taken for 0.
constexpr double kTiny = 1.491668147e-154;
constexpr double kZero = 1.110223024625157e-16;
// The longest column name kept. Each name slot in Columns has one character more, for the
// terminator.
constexpr int32_t kNameWidth = 32;

// True for any double whose exponent bits are all ones, so infinities count as missing along with
// NaNs. The test works on the bits, so it does not depend on how a comparison with a NaN turns
// out.
bool missing(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return (bits & 0x7ff0000000000000ull) == 0x7ff0000000000000ull;
}

// A usable scale: present and above the tiny value.
bool usable(double scale) { return !missing(scale) && scale > kTiny; }

// The column arrays and upper-case names of one build, from the host
// allocator; freed however the build ends.
class Columns {
 public:
  // One block holds both parts, the `count` column pointers first and then `count` name slots of
  // 33 characters. With 8-byte pointers and 4 columns that is 32 + 132 = 164 bytes. A count of 0
  // or less allocates nothing, so ok() is false then, just as after a failed allocation.
  explicit Columns(int32_t count) : count_(count) {
    if (count > 0)
      block_ = host_alloc_b(static_cast<uint64_t>(count) * (sizeof(double*) + kNameWidth + 1));
  }
  ~Columns() { host_free_b(block_); }
  // The destructor frees the block, so a copy would free it a second time.
  Columns(const Columns&) = delete;
  Columns& operator=(const Columns&) = delete;

  bool ok() const { return block_ != nullptr; }
  // The pointers are filled by zbynavq in read_rows. Only the pointer array belongs to this
  // object; the column values they lead to are not freed here.
  double** columns() { return static_cast<double**>(block_); }
  char* name(int32_t i) {
    // The slots start right behind the pointers. With 4 columns and 8-byte pointers, name(2)
    // begins at byte 32 + 2 * 33 = 98.
    return static_cast<char*>(block_) + count_ * sizeof(double*) + i * (kNameWidth + 1);
  }
  // Names each column after its entry of the variable list, upper case.
  bool name_from(SLIST* variables) {
    for (int32_t i = 0; i < count_; ++i) {
      const char* text = nullptr;
      int16_t length = 0;
      // List positions count from 1, the slots from 0.
      if (host_slist_name_at(variables, i + 1, &text, &length) != 0) return false;
      // A negative length becomes 0 and one above 32 is cut to 32, so the copy and its terminator
      // stay within the 33 characters of the slot.
      const int32_t n = length < 0 ? 0 : length > kNameWidth ? kNameWidth : length;
      std::memcpy(name(i), text, static_cast<size_t>(n));
      name(i)[n] = '\0';
      qel::runtime::host_upcase_name(name(i), n);
    }
    return true;
  }

 private:
  int32_t count_;
  void* block_ = nullptr;
};

// The start every row builder shares: COORDS emptied, the columns named and
// the group's rows read. 0 with the row count, or the builder's code.
int32_t read_rows(slist_ctx* ctx, zbynav* nav, SLIST* variables, SLIST* coords, Columns& cols,
                  int32_t count, int32_t* rows) {
  // Emptied before any check, so whichever code is answered below, COORDS no longer shows the rows
  // of the previous group.
  host_slist_delete(coords, rskg_empty_rows, ctx);
  // Tested ahead of cols.ok(), which is false for an empty variable list too and would turn this
  // 120 into -999.
  if (count < 1) return rskg_no_variables;
  if (!cols.ok() || !cols.name_from(variables)) return rskg_list_failed;
  int32_t nobs = 0, group = 0;
  const int32_t s = zbynavq(nav, &nobs, &group, count, cols.columns(), 0, nullptr);
  // Without rows the answer is 50, whatever code the navigator gave; its own code is passed on
  // only when it did count rows. After a 0 from here the callers can rely on at least one row.
  if ((s != 0 && nobs == 0) || (s == 0 && nobs == 0)) return rskg_no_rows;
  if (s != 0) return s;
  *rows = nobs;
  return 0;
}

// COORDS row `number` from data row r: each column's value under its name,
// then SCALED; 0 or -999 (COORDS emptied).
int32_t add_row(slist_ctx* ctx, SLIST* coords, int32_t number, int32_t width, Columns& cols,
                int32_t count, int32_t r, double scaled) {
  char name[16];
  const int32_t name_length = rskg_row_name(name, width, number);
  SLIST* row = nullptr;
  // This call signals failure with 0, the reverse of the insert calls below, where any nonzero
  // answer is a failure. Once `failed` is set, the remaining steps are skipped.
  bool failed = host_slist_create(&row, ctx, rskg_list_kind) == 0;
  for (int32_t k = 0; !failed && k < count; ++k)
    failed = host_slist_insert_num(row, cols.columns()[k][r], -1, cols.name(k),
                                   static_cast<int32_t>(std::strlen(cols.name(k)))) != 0;
  failed = failed || host_slist_insert_num(row, scaled, -1, "SCALED", 6) != 0;
  failed = failed || host_slist_insert_list(coords, row->id, -1, name, name_length) != 0;
  if (!failed) return 0;
  // Reached only when the row did not get into COORDS, so nothing there refers to the deleted id.
  // The rows added earlier go as well: a caller finds either all its rows or none.
  if (row != nullptr) host_slist_delete_id(row->id, 1, ctx);
  host_slist_delete(coords, rskg_empty_rows, ctx);
  return rskg_list_failed;
}

// A missing value is handed back untouched instead of being multiplied, so its bit pattern stays
// as the data had it.
double times(double v, double factor) { return missing(v) ? v : v * factor; }

// The incoming scale when usable, else the axis scale of `column` (1.0 when
// it is missing).
double scale_for(double incoming, int32_t rows, const double* column) {
  if (usable(incoming)) return incoming;
  const double s = rskg_axis_scale(rows, column);
  return missing(s) ? 1.0 : s;
}

}  // namespace

double rskg_axis_scale(int32_t count, const double* column) {
  // No absolute value is negative, so m is still below 0 after the loop only when no value was
  // present. That includes a count of 0, where `column` may be null because it is not read.
  double m = -1;
  for (int32_t i = 0; i < count; ++i)
    if (!missing(column[i])) m = std::fmax(m, std::fabs(column[i]));
  if (m < 0) return qel::runtime::host_missing();
  if (m <= kZero) return 1.0;
  // Finds the power of 1000 for m. For m = 2500000, log10(m) / 3 is about 2.13, so t = 2, e = 2
  // and the scale is 10^6. A negative t is lowered by one more step: m = 0.005 gives about -0.77,
  // t = -1, e = -2 and the scale 10^-6.
  const auto t = static_cast<int32_t>(std::floor(std::log10(m) / 3));
  const int32_t e = t >= 0 ? t : t - 1;
  int32_t status = 0;
  return guarded_pow(10, 3.0 * e, &status);
}

// The plotted value of row r: column `k`, or missing without one.
double column_value(Columns& cols, int32_t count, int32_t k, int32_t r) {
  return k < count ? cols.columns()[k][r] : qel::runtime::host_missing();
}

// Column 0 is the X value and column 1 the plotted profit or loss. Rows without an X are dropped;
// rows without a profit or loss are kept with a missing SCALED. A usable incoming `scale` is kept,
// so successive groups can share one axis unit; otherwise it is chosen from column 1 of this
// group.
int32_t rskg_curve_data(slist_ctx* ctx, zbynav* nav, SLIST* variables, SLIST* coords,
                        double* scale) {
  const int32_t count = variables != nullptr ? variables->count : 0;
  Columns cols(count);
  int32_t rows = 0;
  if (const int32_t s = read_rows(ctx, nav, variables, coords, cols, count, &rows)) return s;
  double** c = cols.columns();
  // With fewer than two variables there is no value column, so zero rows are examined and the
  // scale becomes 1.0.
  if (!usable(*scale)) *scale = scale_for(0, count > 1 ? rows : 0, count > 1 ? c[1] : nullptr);
  const double factor = 1 / *scale;
  // The width comes from the rows read, not the rows plotted, because the number of dropped rows
  // is not yet known. The row numbers themselves run from 1 without gaps.
  const int32_t width = rskg_digits(rows);
  bool drawn = false;
  int32_t number = 0;
  for (int32_t r = 0; r < rows; ++r) {
    if (missing(c[0][r])) continue;
    const double pl = column_value(cols, count, 1, r);
    drawn = drawn || !missing(pl);
    if (add_row(ctx, coords, ++number, width, cols, count, r, times(pl, factor)) != 0)
      return rskg_list_failed;
  }
  // On 51 the rows are already in COORDS; only their plotted values are all missing, or no row had
  // an X.
  return drawn ? 0 : rskg_nothing_drawn;
}

// Columns 0 and 1 are the two grid coordinates and column 2 the plotted value. The grid size is
// derived from the data: plotted rows with X = 1, 1, 1, 2, 2, 2 give *nzvals = 3 and *nxvals = 6 /
// 3 = 2. The division is only meaningful when each X has the same number of plotted rows.
int32_t rskg_surface_data(slist_ctx* ctx, zbynav* nav, SLIST* variables, SLIST* coords,
                          int32_t* nxvals, int32_t* nzvals, double* scale) {
  *nxvals = 0;
  *nzvals = 0;
  const int32_t count = variables != nullptr ? variables->count : 0;
  Columns cols(count);
  int32_t rows = 0;
  if (const int32_t s = read_rows(ctx, nav, variables, coords, cols, count, &rows)) return s;
  double** c = cols.columns();
  if (!usable(*scale)) *scale = scale_for(0, count > 2 ? rows : 0, count > 2 ? c[2] : nullptr);
  const double factor = 1 / *scale;
  const int32_t width = rskg_digits(rows);
  bool drawn = false;
  int32_t plotted = 0;
  double first = 0;
  for (int32_t r = 0; r < rows; ++r) {
    // The count test stands before c[1] is read, since with a single variable that pointer does
    // not exist. No row is plotted then and the answer is 51.
    if (missing(c[0][r]) || count < 2 || missing(c[1][r])) continue;
    if (plotted == 0) first = c[0][r];
    // The points of one line of the grid share the first plotted X.
    if (std::fabs(c[0][r] - first) <= std::fabs(first) * 1e-12) ++*nzvals;
    const double pl = column_value(cols, count, 2, r);
    drawn = drawn || !missing(pl);
    if (add_row(ctx, coords, ++plotted, width, cols, count, r, times(pl, factor)) != 0)
      return rskg_list_failed;
  }
  // Without a point per line there is no grid to divide into lines.
  if (*nzvals > 0) *nxvals = plotted / *nzvals;
  return drawn && *nzvals > 0 ? 0 : rskg_nothing_drawn;
}

// Scales two things separately: the X values of column 0 by the axis scale, which go into SCALED,
// and the densities of column 2 to a fixed height, which replace the original values under the
// column's own name.
int32_t rskg_density_data(slist_ctx* ctx, zbynav* nav, SLIST* variables, SLIST* coords,
                          double* scale) {
  const int32_t count = variables != nullptr ? variables->count : 0;
  Columns cols(count);
  int32_t rows = 0;
  if (const int32_t s = read_rows(ctx, nav, variables, coords, cols, count, &rows)) return s;
  // Can only be tested after read_rows, which accepts any count from 1 up. Column 2 is read below,
  // so a shorter list must not get past this point.
  if (count < 4) {
    host_slist_delete(coords, rskg_empty_rows, ctx);
    return rskg_no_variables;
  }
  double** c = cols.columns();
  double* pdf = c[2];
  double hi = 0, lo = 0;
  bool any = false;
  for (int32_t r = 0; r < rows; ++r) {
    if (missing(pdf[r])) continue;
    // The first present density seeds both extremes, so the initial zeros do not count as data.
    hi = any ? std::fmax(hi, pdf[r]) : pdf[r];
    lo = any ? std::fmin(lo, pdf[r]) : pdf[r];
    any = true;
  }
  // The peak is the divisor only when the densities differ and the peak is not tiny. For a flat
  // curve, such as a single row, or when no density is present, dividing by 1.0 leaves the
  // proportions alone and avoids a division by almost nothing.
  const double norm = any && hi - lo >= kTiny && hi >= kTiny ? hi : 1.0;
  if (!usable(*scale)) *scale = scale_for(0, rows, c[0]);
  const double factor = 1 / *scale;
  const int32_t width = rskg_digits(rows);
  bool drawn = false;
  int32_t number = 0;
  for (int32_t r = 0; r < rows; ++r) {
    if (missing(c[0][r])) continue;
    // The density in the navigator's column is what COORDS receives.
    if (!missing(pdf[r])) {
      // The highest point ends at 0.97. With a peak of 0.4, a density of 0.2 becomes 0.2 * 0.97 /
      // 0.4 = 0.485. The value is changed in place, so this must run once per row and before
      // add_row reads the column.
      pdf[r] = pdf[r] * 0.97 / norm;
      if (pdf[r] < 0) pdf[r] = 0;
      drawn = true;
    }
    if (add_row(ctx, coords, ++number, width, cols, count, r, times(c[0][r], factor)) != 0)
      return rskg_list_failed;
  }
  if (drawn) return 0;
  // Nothing to draw: one row at the origin, the rest missing.
  host_slist_delete(coords, rskg_empty_rows, ctx);
  const double m = qel::runtime::host_missing();
  // Overwrites row 0 of the column arrays, which exists because read_rows answers 50 for an empty
  // group. The frame thus still gets one row to read, with a missing SCALED, while the caller
  // learns of the 51.
  for (int32_t k = 0; k < count; ++k) c[k][0] = k < 2 ? 0.0 : m;
  return add_row(ctx, coords, 1, 1, cols, count, 0, m) != 0 ? rskg_list_failed
                                                             : rskg_nothing_drawn;
}

namespace {

// A character item of a variable entry without its trailing blanks (empty
// when absent).
std::pair<const char*, int32_t> entry_text(SLIST* entry, const char* name) {
  const char* text = nullptr;
  int16_t length = 0;
  if (host_slist_get_char(entry, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &text,
                          &length, "", 0) != 0 ||
      text == nullptr)
    return {"", 0};
  int32_t n = length;
  while (n > 0 && text[n - 1] == ' ') --n;
  // No copy is made: the pointer is the one the host handed out, and the text is not terminated at
  // the trimmed length, so the two must be used together.
  return {text, n};
}

}  // namespace

int32_t rskg_formats_labels(slist_ctx* ctx, SLIST* variables, SLIST* data, int32_t date_only,
                            SLIST* formats, SLIST* labels) {
  // Both lists are emptied before the inputs are checked, so an answer of 100 also leaves no texts
  // of an earlier group behind.
  if (formats != nullptr) host_slist_delete(formats, rskg_empty_rows, ctx);
  if (labels != nullptr) host_slist_delete(labels, rskg_empty_rows, ctx);
  if (formats == nullptr && labels == nullptr) return 100;
  if (variables == nullptr || variables->count == 0 || data == nullptr || data->count == 0)
    return 100;
  // Only the first row is consulted, since its item names stand for the columns of the whole list.
  int32_t first_id = 0;
  if (host_slist_get_list_at(data, 1, &first_id) != 0 || first_id == 0) return 100;
  SLIST* first = host_slist_from_id(first_id, ctx);
  if (first == nullptr) return 100;
  const auto failed = [&] {
    if (formats != nullptr) host_slist_delete(formats, rskg_empty_rows, ctx);
    if (labels != nullptr) host_slist_delete(labels, rskg_empty_rows, ctx);
    return rskg_list_failed;
  };
  for (int32_t i = 1; i <= first->count; ++i) {
    const char* column = nullptr;
    int16_t length = 0;
    if (host_slist_name_at(first, i, &column, &length) != 0 || column == nullptr) continue;
    int32_t n = length;
    while (n > 0 && column[n - 1] == ' ') --n;
    if (n == 0) continue;
    int32_t entry_id = 0;
    // A column with no entry in the variable list is skipped, not treated as a failure, so
    // computed columns simply get no format and no label.
    if (host_slist_get_list(variables, column, n, 1, 1, &entry_id, 0) != 0 || entry_id == 0)
      continue;
    SLIST* entry = host_slist_from_id(entry_id, ctx);
    if (entry == nullptr) continue;
    // Columns are counted by their position in the row, so a skipped column among the first two
    // still uses up its place.
    if (formats != nullptr && i <= 2) {
      int32_t date = 0;
      host_slist_get_int(entry, "DATEFMT", 7, 1, 1, &date, 0);
      const auto [text, text_length] = entry_text(entry, "FORMAT");
      if ((date_only == 0 || date != 0) && text_length > 0 &&
          host_slist_insert_char(formats, text, text_length, -1, column, n) != 0)
        return failed();
    }
    if (labels != nullptr) {
      const auto [text, text_length] = entry_text(entry, "LABEL");
      if (text_length > 0 && host_slist_insert_char(labels, text, text_length, -1, column, n) != 0)
        return failed();
    }
  }
  return 0;
}

namespace {

constexpr int32_t kTextRoom = rskg_text_room;
constexpr double kUnitTolerance = 1.110223024625157e-13;

// Whether a is b within the tolerance of the unit texts.
bool matches(double a, double b) {
  // The tolerance grows with the larger of the two values: around 1e6 it is about 1.1e-7. A scale
  // that came out of a power computation is therefore still recognised when its last bits differ.
  return std::fabs(a - b) <= std::fmax(std::fabs(b), std::fabs(a)) * kUnitTolerance;
}

// One message of table 598 with its arguments, set as DISPLAY's item `name`:
// 0 or -999.
template <typename... A>
int32_t set_message(SLIST* display, const char* name, int32_t number, A... args) {
  char buffer[rskg_text_room];
  const int32_t length = rskg_message_text(buffer, number, args...);
  return host_slist_set_char(display, buffer, length, name,
                             static_cast<int32_t>(std::strlen(name)), 1, 1) == 0
             ? 0
             : rskg_list_failed;
}

}  // namespace

// Tries three forms in turn: the currency alone for a scale that is missing, 0 or 1; a message of
// its own for each listed power of ten; and the plain number with the currency for the rest. The
// text is followed by blanks or whatever the host writes, so callers go by the length returned.
int32_t rskg_unit_text(double scale, const char* currency, char* out) {
  std::memset(out, ' ', kTextRoom);
  if (missing(scale) || std::fabs(scale - 1) <= std::fmax(1, std::fabs(scale)) * kUnitTolerance ||
      scale == 0)
    return host_util_snprintf(out, kTextRoom, "(%8b)", currency);
  constexpr double powers[] = {1e-12, 1e-09, 1e-06, 0.001, 1000, 1e6, 1e9, 1e12};
  for (int32_t i = 0; i < 8; ++i)
    if (matches(scale, powers[i])) {
      // The position in `powers` selects the message, so the order of that array must match
      // messages 7360 to 7367. A scale of 1e6 is at index 5 and takes 7365.
      counted_str text{kTextRoom, 0, out};
      host_util_msg_text(&text, kTextRoom, rskg_msg_table, 7360 + i, currency);
      return text.length;
    }
  return host_util_snprintf(out, kTextRoom, "(%g %8b)", scale, currency);
}

// Sets the items of one state, with the unit text passed to the messages as a length and a
// pointer. It needs the final scale, part and distribution type, so it has to follow the list
// builders. A null `part` is shown as an empty text.
int32_t rskg_build_titles(slist_ctx*, int32_t state, double scale, const char* currency,
                          const name32* part, const rskg_part_label_text*, char dist_type,
                          SLIST* display) {
  char unit[kTextRoom];
  const int32_t u = rskg_unit_text(scale, currency, unit);
  const int32_t p = part != nullptr ? part->length : 0;
  const char* pt = part != nullptr ? part->name : "";
  const bool exposure = dist_type == 'X';
  // The answers are combined with OR, so one failed item does not keep the others from being set;
  // any nonzero result is answered as -999 at the end.
  int32_t failed = 0;
  switch (state) {
    case 1:
      failed |= set_message(display, "TITLE1", 7300, u, unit);
      failed |= set_message(display, "TITLE2", 7301);
      break;
    case 2:
      failed |= set_message(display, "TITLE1", 7310, u, unit);
      failed |= set_message(display, "TITLE2", 7311);
      break;
    case 3:
      failed |= set_message(display, "TITLE1", exposure ? 7327 : 7320);
      failed |= set_message(display, "TITLE2", 7368);
      failed |= set_message(display, "TITLE3", 7325);
      // The X axis texts depend on the distribution type: 'X' and 'V' have fixed messages, and any
      // other type names the selected part.
      if (exposure) {
        failed |= set_message(display, "XLABEL1", 7323, u, unit);
        failed |= set_message(display, "XLABEL2", 7324);
      } else if (dist_type == 'V') {
        failed |= set_message(display, "XLABEL1", 7321, u, unit);
        failed |= set_message(display, "XLABEL2", 7322);
      } else {
        failed |= set_message(display, "XLABEL1", 7328, p, pt, u, unit);
        failed |= set_message(display, "XLABEL2", 7329, p, p, pt);
      }
      failed |= set_message(display, "YLABEL", 7326);
      failed |= set_message(display, "YLABEL2", 7369);
      break;
    case 4:
      failed |= set_message(display, "TITLE1", exposure ? 7332 : 7330, u, unit);
      failed |= set_message(display, "TITLE2", exposure ? 7333 : 7331);
      failed |= set_message(display, "TITLE3", 7336);
      failed |= set_message(display, "XLABEL1", 7334);
      failed |= set_message(display, "XLABEL2", 7335);
      break;
    default:
      return 100;
  }
  return failed != 0 ? rskg_list_failed : 0;
}

namespace {

// The message of a code into the result text (empty for a code without
// one).
void message_into(counted_str* result, int32_t code) {
  // Called with 0 to look up the number alone; refused and builder_failed pass 1 when the message
  // is to be printed.
  const int32_t number = rskg_code_message(code, 0);
  if (number == 0) {
    result->length = 0;
    return;
  }
  host_util_msg_text(result, result->size, rskg_msg_table, number);
}

// How the dispatcher ends on its own failures (a missing list, a list that
// cannot be made): with a result text, its message there and -1; without,
// the message in the log and the code.
int32_t refused(counted_str* result, int32_t code) {
  // Unlike builder_failed, this keeps the code from the caller when there is a result text: -1
  // then means that the message has already been delivered.
  if (result != nullptr) {
    message_into(result, code);
    return -1;
  }
  rskg_code_message(code, 1);
  return code;
}

// A list builder's code: 0 goes on; with a result text the message goes
// there; 51 goes on, any other code is printed and ends the build.
bool builder_failed(counted_str* result, int32_t code, int32_t* out) {
  if (code == 0) return false;
  // Comes before the test for 51, so a display with nothing to draw still leaves its message in
  // the result text although the build goes on. Any other code is reported twice, here and in the
  // log, and is answered as it is, not as -1.
  if (result != nullptr) message_into(result, code);
  if (code == rskg_nothing_drawn) return false;
  rskg_code_message(code, 1);
  *out = code;
  return true;
}

// FORMATS and LABELS of a data list, and then its formats and labels from
// the variables; 0 or the dispatcher's answer.
int32_t describe_columns(slist_ctx* ctx, SLIST* variables, SLIST* datalist, counted_str* result) {
  // DATA must already have been filled by the list builder, because the column names are taken
  // from its first row. An empty DATA makes rskg_formats_labels answer 100, which ends the build.
  SLIST* data = rskg_sublist(ctx, datalist, "DATA");
  if (data == nullptr) return refused(result, 100);
  SLIST* formats = rskg_sublist_made(ctx, datalist, "FORMATS");
  SLIST* labels = rskg_sublist_made(ctx, datalist, "LABELS");
  if (formats == nullptr || labels == nullptr) return refused(result, rskg_list_failed);
  if (const int32_t s = rskg_formats_labels(ctx, variables, data, 0, formats, labels))
    return refused(result, s);
  return 0;
}

}  // namespace

// Runs in three steps: settle the selected part, let the state's builders fill the lists and the
// context, then write the titles and DISPLAY items from what the context now holds. Builders are
// given a local scale that is stored only if the build goes on, so a failed group leaves the
// context's scale as it was.
int32_t rskg_build_display_data(slist_ctx* ctx, rskg_context* c, counted_str* result) {
  const int32_t state = c->display_state;
  // State 4: the part DISPLAY names, when it names one, is the selection.
  if (state == 4) {
    const char* text = nullptr;
    int16_t length = 0;
    if (host_slist_get_char(c->display, "SIMPART", 7, 1, 1, &text, &length, "", 0) == 0 &&
        text != nullptr) {
      int32_t n = std::min<int32_t>(length, 32);
      while (n > 0 && text[n - 1] == ' ') --n;
      if (n > 0) {
        // Blanked over its full width first, so a shorter name does not keep the tail of a longer
        // one. The name is not terminated; part.length tells where it ends.
        std::memset(c->part.name, ' ', sizeof c->part.name);
        std::memcpy(c->part.name, text, static_cast<size_t>(n));
        c->part.length = static_cast<int16_t>(n);
      }
    }
  }
  int32_t out = 0;
  switch (state) {
    case 1: {
      // Starts from the context's scale, so a usable value from an earlier group stays in force.
      // The surface, density and time statistics start from 0 instead, which makes the surface and
      // density choose their scale anew for each group.
      double scale = c->scale;
      if (builder_failed(result, rskg_curve_data(ctx, c->nav[0], c->dispvars, c->coords, &scale),
                         &out))
        return out;
      c->scale = scale;
      break;
    }
    case 2: {
      double scale = 0;
      if (builder_failed(result,
                         rskg_surface_data(ctx, c->nav[0], c->dispvars, c->coords, &c->nxvals,
                                           &c->nzvals, &scale),
                         &out))
        return out;
      c->scale = scale;
      if (host_slist_set_int(c->display, c->nxvals, "NXVALS", 6, 1, 1) != 0 ||
          host_slist_set_int(c->display, c->nzvals, "NZVALS", 6, 1, 1) != 0)
        return refused(result, rskg_list_failed);
      break;
    }
    case 3: {
      // Each of the three result members is optional, and a null navigator skips its lists. The
      // density goes first because its scale, stored in the context, is what the statistics are
      // given next; without a density they receive the scale the context already had.
      if (c->nav[0] != nullptr) {
        SLIST* vars = rskg_sublist(ctx, c->dispvars, "SIMDENS");
        if (vars == nullptr) return refused(result, 100);
        double scale = 0;
        if (builder_failed(result, rskg_density_data(ctx, c->nav[0], vars, c->coords, &scale), &out))
          return out;
        c->scale = scale;
      }
      if (c->nav[1] != nullptr) {
        SLIST* vars = rskg_sublist(ctx, c->dispvars, "SIMSTAT");
        if (vars == nullptr) return refused(result, 100);
        if (builder_failed(result,
                           rskg_stat_data(ctx, c->nav[1], vars, c->scale, c->stats, c->limits,
                                          &c->dist_type, &c->part_label),
                           &out))
          return out;
      }
      if (c->nav[2] != nullptr) {
        SLIST* vars = rskg_sublist(ctx, c->dispvars, "SIMRFIM");
        if (vars == nullptr) return refused(result, 100);
        if (builder_failed(result, rskg_rfim_data(ctx, c->nav[2], vars, c->vlist, c->hlist), &out))
          return out;
      }
      break;
    }
    case 4: {
      // The statistics run before the influences because both work on the context's part and
      // distribution type through pointers, and the influences should see what the statistics left
      // there.
      if (c->nav[1] != nullptr) {
        SLIST* vars = rskg_sublist(ctx, c->dispvars, "SIMSTAT");
        if (vars == nullptr) return refused(result, 100);
        double scale = 0;
        if (builder_failed(result,
                           rskg_time_stat_data(ctx, c->nav[1], vars, c->coords, c->stats, &c->part,
                                               &c->part_label, &c->dist_type, &scale),
                           &out))
          return out;
        c->scale = scale;
        if (const int32_t s = describe_columns(ctx, vars, c->datalist, result)) return s;
      }
      if (c->nav[2] != nullptr) {
        SLIST* vars = rskg_sublist(ctx, c->dispvars, "SIMRFIM");
        if (vars == nullptr) return refused(result, 100);
        double hmax = 0;
        if (builder_failed(result,
                           rskg_time_rfim_data(ctx, c->nav[2], vars, &c->part, &c->dist_type,
                                               c->hlist, &c->nhvals, &hmax),
                           &out))
          return out;
        if (const int32_t s = describe_columns(ctx, vars, c->datalist2, result)) return s;
        if (host_slist_set_int(c->display, c->nhvals, "NHVALS", 6, 1, 1) != 0 ||
            host_slist_set_num(c->display, hmax, "HMAX", 4, 1, 1) != 0)
          return refused(result, rskg_list_failed);
      }
      break;
    }
    default:
      break;
  }
  int32_t failed = rskg_build_titles(ctx, state, c->scale, c->currency, &c->part, &c->part_label,
                                     c->dist_type, c->display);
  // Writes the selection back under the item read at the start, so the next build finds it again.
  // The length is clamped because the name holds at most 32 characters.
  if (state == 4)
    failed |= host_slist_set_char(c->display, c->part.name, std::clamp<int32_t>(c->part.length, 0, 32),
                                  "SIMPART", 7, 1, 1);
  // For any other type DISTTYPE is not touched and keeps the value it had.
  const char* type = c->dist_type == 'X' ? "XAR" : c->dist_type == 'V' ? "VAR"
                     : c->dist_type == 'O' ? "OTHER" : nullptr;
  if (type != nullptr)
    failed |= host_slist_set_char(c->display, type, static_cast<int32_t>(std::strlen(type)),
                                  "DISTTYPE", 8, 1, 1);
  failed |= host_slist_set_num(c->display, c->scale, "SCALE", 5, 1, 1);
  // Failures of this last step go to the log and are answered as -999 even when a result text was
  // given. A state outside 1 to 4 ends here too: no builder ran, and the 100 from the titles
  // counts as a failure.
  if (failed != 0) {
    rskg_code_message(rskg_list_failed, 1);
    return rskg_list_failed;
  }
  return 0;
}
