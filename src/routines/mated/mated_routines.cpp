// The matrix routines: argument unpacking, reading and writing host lists,
// the report list, and the registration of the routine table.
#include "src/routines/mated/mated_routines.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "abi/mcn_fn.h"
#include "src/routines/mated/bk_factor.h"
#include "src/routines/mated/matrix_ops.h"
#include "src/runtime/fn_table.h"
#include "src/runtime/guarded_pow.h"
#include "src/runtime/host_messages.h"
#include "src/runtime/host_services.h"
#include "src/runtime/module_entry.h"

namespace {

// Message numbers of table 421.
enum : int32_t {
  msg_op_unknown = 112,
  msg_no_memory = 141,
  msg_no_rows = 2000,
  msg_failed_1 = 2001,
  msg_bad_element = 2002,
  msg_bad_row = 2003,
  msg_inverted = 2004,
  msg_singular = 2005,
  msg_failed = 2008,
  msg_no_variances = 2009,
  msg_no_operand = 2010,
  msg_done = 2011,
  msg_op_failed = 2012,
  msg_list_reused = 2013,
};

constexpr int32_t list_size_hint = 84;
constexpr double smallest_normal = 2.2250738585072014e-308;
constexpr char variances_name[] = "VARIANCES";
constexpr char parameter_name[] = "PARAMETER";

bool is_missing(double v) { return !std::isfinite(v); }  // exponent bits all ones
double missing_value() { return mcn_host_object->host_missing_value->missing; }

// What a routine answers through its result arguments.
struct Outcome {
  int32_t code = mated_done;
  char message[mated_msg_capacity];
  int32_t message_length = 0;

  void set(int32_t rc, int32_t number) {
    code = rc;
    message_length = msg_format(nullptr, message, mated_msg_capacity, mated_msg_table, number);
  }
  void set_named(int32_t rc, int32_t number, const char* text, int32_t length) {
    code = rc;
    message_length =
        msg_format(nullptr, message, mated_msg_capacity, mated_msg_table, number, length, text);
  }
};

// Working storage of one call, from the host allocator; freed on every path.
class Work {
 public:
  explicit Work(int32_t n) : n_(n) {
    // Beyond this the packed matrix's size would not even fit a 64-bit count.
    if (n > max_order) return;
    const uint64_t un = static_cast<uint64_t>(n);
    names = static_cast<const char**>(take(un * sizeof(char*)));
    lengths = static_cast<int32_t*>(take(un * sizeof(int32_t)));
    packed = static_cast<double*>(take(un * (un + 1) / 2 * sizeof(double)));
    vector = static_cast<double*>(take(un * sizeof(double)));
    pivots = static_cast<int32_t*>(take(un * sizeof(int32_t)));
    hashes = static_cast<uint32_t*>(take(un * sizeof(uint32_t)));
    ends = static_cast<int32_t*>(take(un * sizeof(int32_t)));
    seen = static_cast<int32_t*>(take(un * sizeof(int32_t)));
    slot_mask = std::bit_ceil(2 * un) - 1;
    slots = static_cast<int32_t*>(take((slot_mask + 1) * sizeof(int32_t)));
  }
  ~Work() {
    for (void* p :
         {static_cast<void*>(names), static_cast<void*>(lengths), static_cast<void*>(packed),
          static_cast<void*>(vector), static_cast<void*>(pivots), static_cast<void*>(hashes),
          static_cast<void*>(ends), static_cast<void*>(seen), static_cast<void*>(slots),
          static_cast<void*>(rows), static_cast<void*>(positions)})
      if (p != nullptr) mcn_host_object->host_alloc->free(mcn_host_object->host_alloc, p, 0, 4);
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;

  bool failed() const {
    return names == nullptr || lengths == nullptr || packed == nullptr || vector == nullptr ||
           pivots == nullptr || hashes == nullptr || ends == nullptr || seen == nullptr ||
           slots == nullptr || host_util_mem_failed() != 0;
  }
  // Room for the rows read and the positions of their items, which lets the
  // write set items by position. Without it the write sets them by name.
  void take_positions() {
    const uint64_t un = static_cast<uint64_t>(n_);
    rows = static_cast<SLIST**>(take(un * sizeof(SLIST*)));
    if (rows != nullptr) positions = static_cast<int32_t*>(take(un * un * sizeof(int32_t)));
    // Optional: taking the host's failure note here keeps a later check from
    // counting this allocation as a failure of the call.
    if (positions == nullptr) host_util_mem_failed();
  }
  int64_t elements() const { return static_cast<int64_t>(n_) * (n_ + 1) / 2; }
  static constexpr int32_t max_order = 1 << 28;
  double& at(int32_t i, int32_t j) { return packed[packed_index(i, j)]; }

  const char** names = nullptr;
  int32_t* lengths = nullptr;
  double* packed = nullptr;
  double* vector = nullptr;
  int32_t* pivots = nullptr;
  // The column index: each variable's name hash and length without trailing
  // blanks, and open-addressed slots of column + 1 (0: empty).
  uint32_t* hashes = nullptr;
  int32_t* ends = nullptr;
  int32_t* slots = nullptr;
  uint64_t slot_mask = 0;
  // Row i + 1 once row i has met the column's first item.
  int32_t* seen = nullptr;
  // The row list read for each variable, and for row i at [i * n + j] the
  // position of its first item named variable j (0: none).
  SLIST** rows = nullptr;
  int32_t* positions = nullptr;

 private:
  static void* take(uint64_t bytes) {
    host_allocator* a = mcn_host_object->host_alloc;
    return a->alloc(a, bytes > 0 ? bytes : 1, host_alloc_work);
  }
  int32_t n_;
};

int32_t item_count(const void* list) {
  return list != nullptr ? static_cast<const SLIST*>(list)->count : 0;
}

slist_ctx* call_lists(const wm_call* call) { return call->frame->lists; }

// A named sublist of `list`, or null.
SLIST* sublist(void* list, const char* name, int32_t length, slist_ctx* ctx) {
  if (list == nullptr) return nullptr;
  int32_t id = 0;
  if (host_slist_get_list(list, name, length, 1, 1, &id, 0) != 0 || id == 0) return nullptr;
  return host_slist_from_id(id, ctx);
}

// Names as the host's lists match them: trailing blanks do not count, and
// letters compare through the host's upper-case table.
int32_t name_end(const char* name, int32_t length) {
  while (length > 0 && name[length - 1] == ' ') --length;
  return length;
}

bool same_name(const char* a, int32_t a_length, const char* b, int32_t b_length,
               const uint8_t* upcase) {
  if (a_length != b_length) return false;
  for (int32_t k = 0; k < a_length; ++k)
    if (upcase[static_cast<uint8_t>(a[k])] != upcase[static_cast<uint8_t>(b[k])]) return false;
  return true;
}

uint32_t name_hash(const char* name, int32_t length, const uint8_t* upcase) {
  uint32_t h = 2166136261u;
  for (int32_t k = 0; k < length; ++k) h = (h ^ upcase[static_cast<uint8_t>(name[k])]) * 16777619u;
  return h;
}

// Hashes the variable names into the column index: false when two variables
// carry the same name (rows are found by name, so a repeated name would read
// one row twice and write the matrix back over it).
bool index_columns(int32_t n, Work& w) {
  const uint8_t* upcase = mcn_host_object->host_upcase_table;
  std::memset(w.slots, 0, (w.slot_mask + 1) * sizeof(int32_t));
  for (int32_t j = 0; j < n; ++j) {
    const int32_t length = name_end(w.names[j], w.lengths[j]);
    const uint32_t h = name_hash(w.names[j], length, upcase);
    w.hashes[j] = h;
    w.ends[j] = length;
    for (uint64_t s = h & w.slot_mask;; s = (s + 1) & w.slot_mask) {
      const int32_t k = w.slots[s] - 1;
      if (k < 0) {
        w.slots[s] = j + 1;
        break;
      }
      if (w.hashes[k] == h && same_name(w.names[k], w.ends[k], w.names[j], length, upcase))
        return false;
    }
  }
  return true;
}

// The column of the variable an item's name matches, or -1. Rows mostly hold
// their items in the order of the variables, so the column `guess` is tried
// before the index.
int32_t column_of(const slist_name* name, int32_t guess, int32_t n, const Work& w,
                  const uint8_t* upcase) {
  if (name == nullptr) return -1;  // an unnamed item matches no name
  const int32_t length = name_end(name->text, name->length);
  if (guess < n && same_name(w.names[guess], w.ends[guess], name->text, length, upcase))
    return guess;
  const uint32_t h = name_hash(name->text, length, upcase);
  for (uint64_t s = h & w.slot_mask;; s = (s + 1) & w.slot_mask) {
    const int32_t k = w.slots[s] - 1;
    if (k < 0) return -1;
    if (w.hashes[k] == h && same_name(w.names[k], w.ends[k], name->text, length, upcase)) return k;
  }
}

// Row i from one walk of its items: each column takes the first item of its
// name, as a look-up by name would find it, and the position of that item is
// kept for the write. An N item's number is read in place; any other kind is
// read through the host, which answers the number of the numeric kinds.
void read_row(SLIST* row, int32_t i, int32_t n, Work& w) {
  const uint8_t* upcase = mcn_host_object->host_upcase_table;
  int32_t* positions = w.positions != nullptr ? w.positions + static_cast<int64_t>(i) * n : nullptr;
  if (positions != nullptr) {
    std::memset(positions, 0, static_cast<std::size_t>(n) * sizeof(int32_t));
    w.rows[i] = row;
  }
  int32_t position = 0;
  for (const slist_item* item = row->first; item != nullptr; item = item->next) {
    const int32_t j = column_of(item->name, position, n, w, upcase);
    ++position;
    if (j < 0 || w.seen[j] == i + 1) continue;
    w.seen[j] = i + 1;
    if (positions != nullptr) positions[j] = position;
    double& element = w.at(i, j);
    if (!is_missing(element)) continue;
    double value = 0;
    if (item->kind == slist_kind_num)
      value = item->value.num;
    else if (host_slist_get_num_at(row, position, &value) != 0)
      continue;
    if (!is_missing(value)) element = value;
  }
}

// The matrix of named rows: names, then every element from its own row or,
// when that lacks it, from the mirrored one. 0, or the failure with its message.
bool read_rows(void* matrix, int32_t n, slist_ctx* ctx, Work& w, Outcome& out) {
  for (int32_t i = 0; i < n; ++i) {
    const char* name = nullptr;
    int16_t length = 0;
    if (host_slist_name_at(matrix, i + 1, &name, &length) != 0 || name == nullptr ||
        host_slist_kind_at(matrix, i + 1) != slist_kind_list) {
      out.set(mated_invalid, msg_bad_element);
      return false;
    }
    w.names[i] = name;
    w.lengths[i] = length;
  }
  if (!index_columns(n, w)) {
    out.set(mated_invalid, msg_bad_element);
    return false;
  }
  const double missing = missing_value();
  for (int64_t k = 0; k < w.elements(); ++k) w.packed[k] = missing;
  std::memset(w.seen, 0, static_cast<std::size_t>(n) * sizeof(int32_t));
  for (int32_t i = 0; i < n; ++i) {
    SLIST* row = sublist(matrix, w.names[i], w.lengths[i], ctx);
    if (row == nullptr) {
      out.set(mated_invalid, msg_bad_row);
      return false;
    }
    read_row(row, i, n, w);
  }
  if (mated_range_check(w.packed, w.elements(), mated_element_limit, nullptr) != 0) {
    out.set(mated_invalid, msg_bad_element);
    return false;
  }
  return true;
}

// Writes every row whole; false (nothing more written) when a row or an item
// cannot be written. The trace of what was written goes to `trace`.
//
// An item the read found first of its name is set at its position: setting
// only replaces values or appends, so it stays first of its name, and a set
// that converts its kind does what the set by name does. Any other element is
// set by name, which appends the item or finds one an earlier row appended to
// the same list.
bool write_rows(void* matrix, int32_t n, slist_ctx* ctx, Work& w, double* trace) {
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) {
    SLIST* row = sublist(matrix, w.names[i], w.lengths[i], ctx);
    if (row == nullptr) return false;
    const int32_t* positions = w.positions != nullptr && w.rows[i] == row
                                   ? w.positions + static_cast<int64_t>(i) * n
                                   : nullptr;
    for (int32_t j = 0; j < n; ++j) {
      const int32_t rc = positions != nullptr && positions[j] > 0
                             ? host_slist_set_num_at(row, positions[j], w.at(i, j), 1)
                             : host_slist_set_num(row, w.at(i, j), w.names[j], w.lengths[j], 1, 1);
      if (rc != 0) return false;
    }
    sum += w.at(i, i);
  }
  *trace = sum;
  return true;
}

double diagonal_sum(int32_t n, Work& w) {
  double sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += w.at(i, i);
  return sum;
}

// The report list named by the list-identifier argument, emptied; or a new one
// whose id goes into the argument's cell. Null when none can be had.
SLIST* report_list(int32_t* id, char missing, slist_ctx* ctx) {
  SLIST* list = missing == 0 ? host_slist_from_id(*id, ctx) : nullptr;
  if (list == nullptr) {
    const int32_t made = host_slist_create(&list, ctx, list_size_hint);
    if (made == 0 || list == nullptr) return nullptr;
    *id = made;
    return list;
  }
  host_slist_delete(list, slist_keep_list, ctx);
  return list;
}

// True when the identifier argument names one of the lists the call reads or
// writes otherwise: emptying it as the report list would destroy them.
bool report_names(int32_t id, char missing, slist_ctx* ctx, const void* a, const void* b = nullptr,
                  const void* c = nullptr) {
  if (missing != 0) return false;
  const SLIST* list = host_slist_from_id(id, ctx);
  return list != nullptr && (list == a || list == b || list == c);
}

// The same for a matrix of named rows: the matrix list or one of its rows.
bool report_names_rows(int32_t id, char missing, slist_ctx* ctx, void* matrix, int32_t n,
                       const Work& w) {
  if (report_names(id, missing, ctx, matrix)) return true;
  const SLIST* list = missing == 0 ? host_slist_from_id(id, ctx) : nullptr;
  if (list == nullptr) return false;
  for (int32_t i = 0; i < n; ++i)
    if (sublist(matrix, w.names[i], w.lengths[i], ctx) == list) return true;
  return false;
}

// mantissa x 10^exponent, or the missing value when that is not a finite number.
double determinant(const bk_result& r) {
  int32_t status = 0;
  const double power = guarded_pow(10.0, r.exponent, &status);
  const double det = r.mantissa * power;
  return status != 0 || !std::isfinite(power) || !std::isfinite(det) ? missing_value() : det;
}

// Appends the seven report items; false when one cannot be added.
bool append_report(SLIST* list, const bk_result& r, double det, double trace, double tolerance) {
  const bool posdef = r.positive > 0 && r.negative == 0 && r.zero == 0;
  struct Number {
    const char* name;
    double value;
  };
  const Number numbers[] = {{"DETERMINANT", det},  {"TRACE", trace},   {"POSITIVE", r.positive},
                            {"NEGATIVE", r.negative}, {"ZERO", r.zero}, {"SINGULAR", tolerance}};
  if (host_slist_insert_char(list, posdef ? "Y" : "N", 1, -1, "POSDEF", 6) != 0) return false;
  for (const Number& item : numbers)
    if (host_slist_insert_num(list, item.value, -1, item.name,
                              static_cast<int32_t>(std::strlen(item.name))) != 0)
      return false;
  return true;
}

double usable_tolerance(double tolerance, char missing) {
  return missing != 0 || !std::isfinite(tolerance) || tolerance < mated_min_tolerance
             ? mated_default_tolerance
             : tolerance;
}

// Sets the return code and, when the message argument was passed, the message.
int32_t finish(wm_call* call, const Outcome& out, int32_t code_position, bool with_message) {
  host_routine_set_num(call, code_position, out.code, 0);
  if (with_message) host_routine_set_char(call, code_position + 1, out.message, out.message_length);
  return 0;
}

// Routine 1 after unpacking.
void properties(wm_call* call, void* matrix, double tolerance, char tolerance_missing,
                int32_t* report_id, char report_missing, Outcome& out) {
  slist_ctx* ctx = call_lists(call);
  const int32_t n = item_count(matrix);
  if (static_cast<int64_t>(n) * (n + 1) / 2 < 1) return out.set(mated_invalid, msg_no_rows);
  tolerance = usable_tolerance(tolerance, tolerance_missing);
  Work w(n);
  if (w.failed()) return out.set(mated_failed, msg_failed_1);
  w.take_positions();
  if (!read_rows(matrix, n, ctx, w, out)) return;
  if (report_names_rows(*report_id, report_missing, ctx, matrix, n, w))
    return out.set(mated_invalid, msg_list_reused);

  SLIST* report = report_list(report_id, report_missing, ctx);
  if (report == nullptr) return out.set(mated_failed, msg_failed_1);
  // The trace of the matrix handed back: the input's when it stays as it was.
  double trace = diagonal_sum(n, w);
  bk_result r{};
  double det = 0;
  if (bk_factor(n, tolerance, &r, w.packed, w.pivots) == 0) {
    bk_inverse(n, w.packed, w.pivots, w.vector);
    det = determinant(r);
    det = std::isfinite(det) && std::fabs(det) >= smallest_normal ? 1.0 / det : missing_value();
    if (!write_rows(matrix, n, ctx, w, &trace)) return out.set(mated_failed, msg_failed_1);
    out.set(mated_done, msg_inverted);
  } else {
    det = determinant(r);
    out.set(mated_singular, msg_singular);
  }
  if (!append_report(report, r, det, trace, tolerance)) out.set(mated_failed, msg_failed_1);
}

// The operands of an operation from the operand list (a null list reads as an
// empty one): false with the message when they cannot be had.
bool read_operands(int32_t code, void* operands, int32_t n, slist_ctx* ctx, Work& w,
                   int32_t* position, Outcome& out) {
  const double missing = missing_value();
  for (int32_t i = 0; i < n; ++i) w.vector[i] = missing;
  *position = 0;
  if (code == matrix_op_corr2cov) {
    if (item_count(operands) < n) {
      out.set(mated_invalid, msg_no_variances);
      return false;
    }
    for (int32_t j = 0; j < n; ++j) {
      SLIST* sub = sublist(operands, w.names[j], w.lengths[j], ctx);
      double v = 0;
      if (sub == nullptr || host_slist_get_num(sub, variances_name, 9, 1, 1, &v, 0) != 0 ||
          is_missing(v) || v < 0) {
        out.set(mated_invalid, msg_no_variances);
        return false;
      }
      w.vector[j] = v;
    }
    return true;
  }
  if (code == matrix_op_elem || code == matrix_op_add || code == matrix_op_mult ||
      code == matrix_op_sweep) {
    for (int32_t j = 0; j < n; ++j) {
      SLIST* sub = sublist(operands, w.names[j], w.lengths[j], ctx);
      if (sub == nullptr) continue;
      double v = 0;
      if (host_slist_get_num(sub, parameter_name, 9, 1, 1, &v, 0) == 0) w.vector[j] = v;
      *position = j;
      return true;
    }
    out.set(mated_invalid, msg_no_operand);
    return false;
  }
  double v = 0;
  if (operands != nullptr && host_slist_get_num(operands, parameter_name, 9, 1, 1, &v, 0) == 0)
    w.vector[0] = v;
  return true;
}

// Routine 2 after unpacking.
void apply(wm_call* call, void* matrix, const char* op_name, int32_t op_length, void* operands,
           double tolerance, char tolerance_missing, int32_t* report_id, char report_missing,
           Outcome& out) {
  slist_ctx* ctx = call_lists(call);
  const int32_t n = item_count(matrix);
  const int32_t code = matrix_op_code(op_name, op_length);
  if (n < 1) return out.set(mated_invalid, msg_no_rows);
  if (code == matrix_op_unknown)
    return out.set_named(mated_invalid, msg_op_unknown, op_name != nullptr ? op_name : "",
                         op_name != nullptr ? op_length : 0);
  tolerance = usable_tolerance(tolerance, tolerance_missing);
  Work w(n);
  if (w.failed()) return out.set(mated_failed, msg_no_memory);
  w.take_positions();
  if (!read_rows(matrix, n, ctx, w, out)) return;
  if (report_names_rows(*report_id, report_missing, ctx, matrix, n, w) ||
      report_names(*report_id, report_missing, ctx, operands))
    return out.set(mated_invalid, msg_list_reused);

  int32_t position = 0;
  if (!read_operands(code, operands, n, ctx, w, &position, out)) return;
  const int32_t rc = matrix_apply_op(code, position, w.vector, n, tolerance, w.packed);
  if (rc != 0) return out.set(rc, msg_op_failed);
  // A result out of range would poison every later call on the matrix.
  if (mated_range_check(w.packed, w.elements(), mated_element_limit, nullptr) != 0)
    return out.set(mated_invalid, msg_op_failed);

  double trace = 0;
  if (!write_rows(matrix, n, ctx, w, &trace)) return out.set(mated_failed, msg_failed);
  SLIST* report = report_list(report_id, report_missing, ctx);
  if (report == nullptr) return out.set(mated_failed, msg_failed);
  bk_result r{};
  bk_factor(n, tolerance, &r, w.packed, w.pivots);
  out.set(mated_done, msg_done);
  if (!append_report(report, r, determinant(r), trace, tolerance)) out.set(mated_failed, msg_failed);
}

// Routine 3 after unpacking.
void properties_packed(wm_call* call, void* packed_list, void* names_list, double tolerance,
                       void* output, int32_t* report_id, char report_missing, Outcome& out) {
  slist_ctx* ctx = call_lists(call);
  const int32_t n = item_count(names_list);
  const int32_t p = item_count(packed_list);
  if (n < 1 || static_cast<int64_t>(p) != static_cast<int64_t>(n) * (n + 1) / 2)
    return out.set(mated_invalid, msg_no_rows);
  // Rows appended to a list the call reads from, or a report list emptied
  // over one, would change the input under the routine.
  if ((output != nullptr && (output == names_list || output == packed_list)) ||
      report_names(*report_id, report_missing, ctx, packed_list, names_list, output))
    return out.set(mated_invalid, msg_list_reused);
  if (!std::isfinite(tolerance)) tolerance = mated_default_tolerance;
  // A pivot below the smallest normal double has no finite reciprocal: it
  // would turn the factors to NaN, and the report would then depend on the
  // order of the variables. Such a pivot counts as zero.
  tolerance = std::fmax(tolerance, smallest_normal);
  Work w(n);
  if (w.failed()) return out.set(mated_failed, msg_no_memory);

  for (int32_t i = 0; i < n; ++i) {
    slist_text name{};
    if (host_slist_get_char_at(names_list, i + 1, &name) != 0 || name.text == nullptr)
      return out.set(mated_invalid, msg_bad_row);
    w.names[i] = name.text;
    w.lengths[i] = name.length;
  }
  for (int32_t k = 0; k < p; ++k)
    if (host_slist_get_num_at(packed_list, k + 1, &w.packed[k]) != 0)
      return out.set(mated_invalid, msg_bad_row);
  if (mated_range_check(w.packed, w.elements(), mated_element_limit, nullptr) != 0)
    return out.set(mated_invalid, msg_bad_element);

  if (output == nullptr) return out.set(mated_failed, msg_failed);
  for (int32_t i = 0; i < n; ++i) {
    SLIST* row = nullptr;
    const int32_t id = host_slist_create(&row, ctx, list_size_hint);
    if (id == 0 || row == nullptr) return out.set(mated_failed, msg_failed);
    if (host_slist_insert_list(output, id, -1, w.names[i], w.lengths[i]) != 0) {
      host_slist_delete_id(id, slist_with_sublists, ctx);  // not hung anywhere
      return out.set(mated_failed, msg_failed);
    }
    for (int32_t j = 0; j < n; ++j)
      if (host_slist_insert_num(row, w.at(i, j), -1, w.names[j], w.lengths[j]) != 0)
        return out.set(mated_failed, msg_failed);
  }
  const double trace = diagonal_sum(n, w);

  SLIST* report = report_list(report_id, report_missing, ctx);
  if (report == nullptr) return out.set(mated_failed, msg_failed);
  bk_result r{};
  bk_factor(n, tolerance, &r, w.packed, w.pivots);
  out.set(mated_done, msg_done);
  if (!append_report(report, r, determinant(r), trace, tolerance)) out.set(mated_failed, msg_failed);
}

}  // namespace

extern "C" {

int32_t mated_properties(wm_call* call, void* object) {
  void* matrix = nullptr;
  double tolerance = 0;
  char tolerance_missing = 0;
  int32_t report_id = 0;
  char report_missing = 0;
  int32_t count = 0;
  const int32_t status = host_routine_get_args(
      call, object, 4, 5, &count, wm_code_list, &matrix, wm_code_number, &tolerance,
      &tolerance_missing, wm_code_list_id, &report_id, &report_missing, wm_code_num_result,
      nullptr, nullptr, wm_code_char, nullptr, nullptr);
  if (status != 0) return status;
  Outcome out;
  properties(call, matrix, tolerance, tolerance_missing, &report_id, report_missing, out);
  return finish(call, out, 5, count == 5);
}

int32_t mated_apply(wm_call* call, void* object) {
  void* matrix = nullptr;
  const char* op_name = nullptr;
  int32_t op_length = 0;
  void* operands = nullptr;
  double tolerance = 0;
  char tolerance_missing = 0;
  int32_t report_id = 0;
  char report_missing = 0;
  int32_t count = 0;
  const int32_t status = host_routine_get_args(
      call, object, 6, 7, &count, wm_code_list, &matrix, wm_code_char, &op_name, &op_length,
      wm_code_list, &operands, wm_code_number, &tolerance, &tolerance_missing, wm_code_list_id,
      &report_id, &report_missing, wm_code_num_result, nullptr, nullptr, wm_code_char, nullptr,
      nullptr);
  if (status != 0) return status;
  Outcome out;
  apply(call, matrix, op_name, op_length, operands, tolerance, tolerance_missing, &report_id,
        report_missing, out);
  return finish(call, out, 7, count == 7);
}

int32_t mated_properties_packed(wm_call* call, void* object) {
  void* packed = nullptr;
  void* names = nullptr;
  double tolerance = 0;
  char tolerance_missing = 0;
  void* output = nullptr;
  int32_t report_id = 0;
  char report_missing = 0;
  int32_t count = 0;
  const int32_t status = host_routine_get_args(
      call, object, 6, 7, &count, wm_code_list, &packed, wm_code_list, &names, wm_code_number,
      &tolerance, &tolerance_missing, wm_code_list, &output, wm_code_list_id, &report_id,
      &report_missing, wm_code_num_result, nullptr, nullptr, wm_code_char, nullptr, nullptr);
  if (status != 0) return status;
  Outcome out;
  properties_packed(call, packed, names, tolerance, output, &report_id, report_missing, out);
  return finish(call, out, 7, count == 7);
}

int32_t qelmated_register(int32_t flag, void* entry_args) {
  static void* const routines[] = {reinterpret_cast<void*>(&mated_properties),
                                   reinterpret_cast<void*>(&mated_apply),
                                   reinterpret_cast<void*>(&mated_properties_packed)};
  return mcn_register_routines(flag, static_cast<mcn_entry_out*>(entry_args), routines, 3);
}

}  // extern "C"
