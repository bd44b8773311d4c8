// Transaction files and the instrument file over the store's data sets.
#include "platform/kernel/positions.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "abi/host_store.h"
#include "platform/host/host.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/search_path.h"
#include "platform/kernel/text.h"
#include "platform/kernel/tfile_rows.h"
#include "platform/kernel/variables.h"
#include "platform/store/csv_import.h"
#include "platform/store/dataset_writer.h"
#include "platform/store/store_status.h"

namespace qel::kernel {
namespace {

// The one mode the instrument file opens in: 'I', input.
constexpr int32_t kModeInput = 73;
// The longest text column a transaction file carries.
constexpr int kLongestText = 32767;
// Texts a number becomes when a text variable takes a numeric column.
constexpr int kNumberTextWidth = 32;

// Made from the host's bit pattern and not by arithmetic, so that it is exactly the value the host
// knows as missing.
const double kMissing = std::bit_cast<double>(host_missing_value_bits);

// The storage codes whose values are texts. Columns and holders treat any other code as a number,
// while validate_filter asks for rsk_storage_number itself.
bool text_storage(int32_t storage) { return storage == 3 || storage == 41 || storage == 42; }

bool starts_with(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && def_names_equal(name.substr(0, prefix.size()), prefix);
}

// A line that cannot be written is dropped, so that a failing log never changes the result of an
// open, a read or a file creation.
void log(Connection& conn, const std::string& line) {
  try {
    conn.host().log().write(line);
  } catch (...) {
  }
}

// A number as a text: the shortest form that reads back as the same number;
// empty for a missing value.
std::string number_text(double v) {
  // The missing value has to be caught before to_chars, which would print it as a NaN. 32 bytes
  // always suffice: the longest shortest form of a double, such as -1.7976931348623157e+308, takes
  // 24.
  if (host_missing_kind(v) != 0) return {};
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A text as a number: the number it is, else the missing value.
double text_number(std::string_view text) {
  // `v` has no value until csv_number accepts the text, so it is read only on success.
  double v;
  return store::csv_number(text, &v) ? v : kMissing;
}

// The value of a column as a number or as a text, whatever the column holds.
double number_of(const TfileRows& rows, int column) {
  // A negative index means the data set has no such column. Callers pass it on unchecked and get a
  // missing value here, or an empty text from text_of_column.
  if (column < 0) return kMissing;
  return rows.column_numeric(column) ? rows.number(column) : text_number(rows.text(column));
}
std::string text_of_column(const TfileRows& rows, int column) {
  if (column < 0) return {};
  return rows.column_numeric(column) ? number_text(rows.number(column))
                                     : std::string(rows.text(column));
}

// A count of array elements in a column: whole, from 0 up to `cap`.
int count_of(const TfileRows& rows, int column, int cap) {
  // The cap is applied while the value is still a double, since converting one beyond the range of
  // int is undefined. With a cap of 10, 3.7 gives 3, 0.5 gives 0 and 1e12 gives 10; missing and
  // negative values give 0.
  const double v = number_of(rows, column);
  if (host_missing_kind(v) != 0 || !(v > 0)) return 0;
  return static_cast<int>(std::min<double>(v, cap));
}

// The columns PREFIX<word>1, PREFIX<word>2, ... up to the first missing.
std::vector<int> numbered_columns(const TfileRows& rows, std::string_view prefix,
                                  std::string_view word) {
  // Numbering starts at 1 and a gap ends it: with NAME1, NAME2 and NAME4 present the result holds
  // two columns. Element i of the result is therefore the column numbered i + 1.
  std::vector<int> out;
  for (int i = 1;; ++i) {
    const int c = rows.column_of(std::string(prefix) + std::string(word) + std::to_string(i));
    if (c < 0) return out;
    out.push_back(c);
  }
}

// Rounds up to a multiple of 8: 17 becomes 24, while 16 stays 16.
std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t(7); }

// Blank-padded copy of a text into a field of `width` bytes.
void put_padded(char* field, std::size_t width, std::string_view text) {
  // The field gets no NUL and a longer text is cut at `width`; a caller that wants a terminator
  // keeps one more byte for it and sets it itself.
  std::memset(field, ' ', width);
  std::memcpy(field, text.data(), std::min(text.size(), width));
}

}  // namespace

// --- The instrument file --------------------------------------------------------

// What an open file holds: the holders and the columns they read, the
// designated variables' values, the array areas and every block made for
// them (released at close).
struct InstFile::Open {
  // One variable bound to one column. The holder and its text area lie in `blocks`, so copies of a
  // Value share them and own nothing.
  struct Value {
    rsk_holder* holder = nullptr;
    rsk_var* var = nullptr;
    int column = -1;
    bool text = false;
    std::size_t width = 0;  // of a text value, its NUL aside
  };
  std::vector<Value> values;      // the chain's holders, in column order
  // These have holders too, but outside the record's chain; holder() looks here after it has
  // searched the chain.
  std::vector<Value> designated;  // trans_var1..3 that have a column
  // Each of these variables has a `value` that points into `blocks`. Whatever sets such a pointer
  // must add the variable here, or close() would leave it pointing at released memory.
  std::vector<rsk_var*> pointed;  // variables whose value points here
  std::vector<void*> blocks;
  char* name = nullptr;
  std::size_t name_capacity = 0;
  // Here and in the fields below, -1 stands for a column the file does not have.
  int name_column = -1;
  // Delta-gamma columns and area.
  int dg_n = -1, dg_base = -1;
  std::vector<int> dg_names, dg_centers, dg_deltas, dg_gammas;
  // The largest element count of any row, found by the first pass over the file. The area is sized
  // for it, so fill() must never store more elements than this.
  int dg_max = 0;
  uint8_t* dg_area = nullptr;
  // Cash-flow columns and area.
  int cf_n = -1;
  std::vector<int> cf_currencies, cf_dates, cf_values;
  int cf_max = 0;
  uint8_t* cf_area = nullptr;
};

InstFile::InstFile(Connection& conn) : conn_(conn) {}

// Defined here, where Open is a complete type. It does not hand the blocks or the record back to
// the connection; cleanup() does, and has to run first.
InstFile::~InstFile() = default;

// A second call keeps the record already made. open() refuses to work until this has succeeded.
int32_t InstFile::create() {
  if (record_ != nullptr) return 0;
  record_ = conn_.make<rsk_instrec>();
  return record_ != nullptr ? 0 : 1;
}

void InstFile::cleanup() {
  // A connection whose start failed may have no instrument-file record.
  const rskcon* c = conn_.record();
  // The file is closed before the record is released because close() still clears the record's
  // fields. With no instrument-file record in the connection a null control is passed, which
  // close() takes as its own.
  close(c != nullptr && c->instfile != nullptr ? &c->instfile->control : nullptr);
  if (record_ != nullptr) conn_.release(record_);
  record_ = nullptr;
}

// A control is known by its address alone: there is one per connection, the one inside its
// instrument-file record.
bool InstFile::is_control(const void* control) const {
  const rskcon* c = conn_.record();
  return c != nullptr && c->instfile != nullptr && control == &c->instfile->control;
}

int32_t InstFile::open(void* control, rsk_entry* tfile, int32_t mode) {
  if (mode != kModeInput || record_ == nullptr || !is_control(control)) return 1;
  // A file still open is closed first, so the variables stop pointing into its blocks. This
  // happens even when the new file then fails to open.
  close(control);
  rskcon* c = conn_.record();
  std::string why;
  std::unique_ptr<TfileRows> rows;
  if (TfileRows::open(conn_, tfile, &rows, &why) != 0) {
    log(conn_, "kernel: the instrument file cannot open " +
                   std::string(tfile != nullptr ? text_of(tfile->name) : "(none)") + ": " + why);
    return 1;
  }
  auto o = std::make_unique<Open>();
  bool ok = true;
  // Every allocation of an open file goes through here. A failure clears `ok` for good, and what
  // was made before it is already listed in `blocks`, so one check at the end is enough to undo
  // everything.
  const auto block = [&](std::size_t size) -> void* {
    void* b = conn_.make(size);
    if (b == nullptr) {
      ok = false;
      return nullptr;
    }
    o->blocks.push_back(b);
    return b;
  };
  // One byte more than the width is taken, for the NUL that fill() sets behind the padded text.
  const auto text_area = [&](std::size_t width) {
    auto* t = static_cast<char*>(block(width + 1));
    if (t != nullptr) std::memset(t, ' ', width);
    return t;
  };
  // A value of a variable read from a column: a holder with a number or a
  // text area.
  const auto value_of = [&](rsk_var* var, int column) {
    // The variable itself is not touched yet; its `value` is pointed at the holder only after all
    // columns have been gone through.
    Open::Value v;
    v.var = var;
    v.column = column;
    v.text = text_storage(var->storage);
    v.holder = static_cast<rsk_holder*>(block(sizeof(rsk_holder)));
    if (v.holder == nullptr) return v;
    v.holder->var = var;
    if (v.text) {
      // The widest of the column, the variable's own width and 1, so neither side is cut: a column
      // of 6 read into a variable of width 10 gets 10. A numeric column raises this to at least
      // 32, room for any number written as text.
      v.width = static_cast<std::size_t>(
          std::max({rows->column_length(column), static_cast<int>(var->text_width), 1}));
      if (rows->column_numeric(column)) v.width = std::max<std::size_t>(v.width, kNumberTextWidth);
      v.holder->value.text = text_area(v.width);
    } else {
      v.holder->value.number = kMissing;
    }
    return v;
  };

  // These three may be null in a connection that lacks them. Their values are kept off the
  // record's holder chain and served separately.
  rsk_var* const designated[] = {c->trans_var1, c->trans_var2, c->trans_var3};
  const auto is_designated = [&](const rsk_var* v) {
    return std::find(std::begin(designated), std::end(designated), v) != std::end(designated);
  };
  // `end` is the pointer the next holder is hung on, so the chain follows the order of the
  // columns.
  rsk_holder** end = &record_->holders;
  *end = nullptr;
  for (int col = 0; col < rows->column_count() && ok; ++col) {
    const std::string_view name = rows->column_name(col);
    // Array columns are not variables of their own; they are collected by their numbers further
    // down and stored in the two array areas.
    if (starts_with(name, dg_prefix) || starts_with(name, cf_prefix)) continue;
    const std::string copy(name);
    const counted_str cs{static_cast<uint16_t>(copy.size()), static_cast<uint16_t>(copy.size()),
                         copy.data()};
    rsk_var* var = conn_.variables().find(&cs);
    // Columns that name no variable are ignored. The two array variables are skipped as well,
    // since their value is an area built from many columns and not a single holder.
    if (var == nullptr || var == c->delta_gamma_var || var == c->cash_flow_var) continue;
    Open::Value v = value_of(var, col);
    // A null holder means `ok` is already false. The partly built file is left to the clean-up at
    // the end.
    if (v.holder == nullptr) break;
    if (is_designated(var)) {
      o->designated.push_back(v);
    } else {
      *end = v.holder;
      end = &v.holder->next;
      o->values.push_back(v);
    }
  }
  // The designated variables without a column read as blanks (or missing).
  for (rsk_var* var : designated) {
    // Without this the variable's `value` would stay null and a reader following it would fail;
    // the value made here is not changed by later rows.
    if (var == nullptr || !ok) continue;
    const bool has = std::any_of(o->designated.begin(), o->designated.end(),
                                 [&](const Open::Value& v) { return v.var == var; });
    if (has) continue;
    if (text_storage(var->storage)) {
      var->value = text_area(0);
    } else {
      auto* d = static_cast<double*>(block(sizeof(double)));
      if (d != nullptr) *d = kMissing;
      var->value = d;
    }
    o->pointed.push_back(var);
  }
  // From here on the variables' values point into the holders. fill() rewrites the holders in
  // place, so the pointers stay good for every row until the file is closed.
  for (const Open::Value& v : o->values) {
    v.var->value = v.text ? static_cast<void*>(v.holder->value.text)
                          : static_cast<void*>(&v.holder->value.number);
    o->pointed.push_back(v.var);
  }
  for (const Open::Value& v : o->designated) {
    v.var->value = v.text ? static_cast<void*>(v.holder->value.text)
                          : static_cast<void*>(&v.holder->value.number);
    o->pointed.push_back(v.var);
  }

  // The instrument's name: the INSTID text, else POS<row>.
  if (c->trans_var1 != nullptr) o->name_column = rows->column_of(text_of(c->trans_var1->name));
  // At least 24 characters and the NUL: enough for POS with a row number, and for any number that
  // number_text writes when the name column is numeric.
  o->name_capacity =
      std::max<std::size_t>(o->name_column >= 0 ? rows->column_length(o->name_column) : 0, 24) + 1;
  o->name = static_cast<char*>(block(o->name_capacity));

  // The array columns, and the largest n of the file (a first pass).
  o->dg_n = rows->column_of(std::string(dg_prefix) + "N");
  o->dg_base = rows->column_of(std::string(dg_prefix) + "BASE");
  o->dg_names = numbered_columns(*rows, dg_prefix, "NAME");
  o->dg_centers = numbered_columns(*rows, dg_prefix, "CENTER");
  o->dg_deltas = numbered_columns(*rows, dg_prefix, "DELTA");
  o->dg_gammas = numbered_columns(*rows, dg_prefix, "GAMMA");
  o->cf_n = rows->column_of(std::string(cf_prefix) + "N");
  o->cf_currencies = numbered_columns(*rows, cf_prefix, "CUR");
  o->cf_dates = numbered_columns(*rows, cf_prefix, "DATE");
  o->cf_values = numbered_columns(*rows, cf_prefix, "VALUE");
  // The most elements the columns can supply, used to bound the counts found in the data. The
  // gamma columns are left out because they hold a triangle, whose number grows with the square of
  // the count.
  const int dg_cap =
      static_cast<int>(std::max({o->dg_names.size(), o->dg_centers.size(), o->dg_deltas.size()}));
  const int cf_cap = static_cast<int>(
      std::max({o->cf_currencies.size(), o->cf_dates.size(), o->cf_values.size()}));
  // The areas need the largest count before the first row is handed out. A second reader finds it,
  // so `rows` still stands before its first row afterwards.
  if (ok && (o->dg_n >= 0 || o->cf_n >= 0)) {
    std::unique_ptr<TfileRows> scan;
    if (TfileRows::open(conn_, tfile, &scan, &why) != 0) {
      log(conn_, "kernel: the instrument file cannot open " + std::string(text_of(tfile->name)) +
                     ": " + why);
      ok = false;
    }
    // Filters play no part in this pass, so the maxima cover every row of the file, and filters
    // set later cannot make an area too small.
    while (ok && scan->next()) {
      o->dg_max = std::max(o->dg_max, count_of(*scan, o->dg_n, dg_cap));
      o->cf_max = std::max(o->cf_max, count_of(*scan, o->cf_n, cf_cap));
    }
    if (ok && scan->failed()) {
      log(conn_, "kernel: the instrument file cannot read " + std::string(text_of(tfile->name)) +
                     ": " + scan->failure());
      ok = false;
    }
  }
  if (ok && o->dg_n >= 0 && c->delta_gamma_var != nullptr) {
    const std::size_t n = static_cast<std::size_t>(o->dg_max);
    rsk_var* v = c->delta_gamma_var;
    // The area starts with the count in an 8-byte slot; then come n names, n centers, the base, n
    // deltas and the n(n+1)/2 gammas of a packed triangle. For n = 3 that is 6 gammas, and
    // centers, base and deltas take 24, 8 and 24 bytes.
    const std::size_t names = 8, centers = names + n * rsk_dg_name_stride, base = centers + 8 * n,
                      deltas = base + 8, gammas = deltas + 8 * n,
                      size = gammas + 8 * (n * (n + 1) / 2);
    o->dg_area = static_cast<uint8_t*>(block(size));
    // The offsets count from the start of the area and are fixed for the largest n. A row with
    // fewer elements fills only the front of each part, and the parts do not move.
    v->dg_names = static_cast<int32_t>(names);
    v->dg_centers = static_cast<int32_t>(centers);
    v->dg_base = static_cast<int32_t>(base);
    v->dg_deltas = static_cast<int32_t>(deltas);
    v->dg_gammas = static_cast<int32_t>(gammas);
    v->dim_limit = static_cast<double>(n);
    v->value = o->dg_area;
    o->pointed.push_back(v);
  }
  if (ok && o->cf_n >= 0 && c->cash_flow_var != nullptr) {
    const std::size_t n = static_cast<std::size_t>(o->cf_max);
    rsk_var* v = c->cash_flow_var;
    // Currencies take 3 bytes each, so the dates after them are brought to a multiple of 8. For n
    // = 3 the currencies start at 8 and end at 17, dates start at 24, values at 48, and the area
    // is 72 bytes long.
    const std::size_t currencies = 8, dates = align8(currencies + 3 * n), values = dates + 8 * n,
                      size = values + 8 * n;
    o->cf_area = static_cast<uint8_t*>(block(size));
    v->cf_currencies = static_cast<int32_t>(currencies);
    v->cf_dates = static_cast<int32_t>(dates);
    v->cf_values = static_cast<int32_t>(values);
    v->dim_limit = static_cast<double>(n);
    v->value = o->cf_area;
    o->pointed.push_back(v);
  }
  // The members take over before `ok` is tested, because close() undoes the variables' pointers
  // and releases the blocks through `open_`.
  rows_ = std::move(rows);
  open_ = std::move(o);
  if (!ok) {
    log(conn_, "kernel: no memory for the instrument file of " + std::string(text_of(tfile->name)));
    close(control);
    return 1;
  }
  // No row has been read yet, so the record starts with no name and no array data; its holder
  // chain is already in place.
  record_->name = {};
  record_->has_delta_gamma = 0;
  record_->has_cash_flows = 0;
  return 0;
}

int32_t InstFile::filter(void* control, const rsk_filter_node* head) {
  // Filters are bound to the columns of the open file, so this has to follow open(). close() drops
  // them, and a file opened again starts without any.
  if (!is_control(control) || rows_ == nullptr) return 1;
  // The new set is built aside and replaces the old one only when every name is known. An
  // undefined filter therefore leaves the earlier filters in force, and an empty list puts an
  // empty set in their place.
  auto set = std::make_unique<FilterSet>();
  for (const rsk_filter_node* n = head; n != nullptr; n = n->next)
    if (set->add(conn_, filter_node_name(n)) != 0) {
      log(conn_,
          "kernel: the position filter " + std::string(filter_node_name(n)) + " is not defined");
      return 1;
    }
  set->bind(*rows_);
  filters_ = std::move(set);
  return 0;
}

int32_t InstFile::read(void* control, rsk_instrec** out) {
  if (!is_control(control) || rows_ == nullptr || record_ == nullptr) return 1;
  // Rows the filters reject are skipped without touching the record. The record is the same one on
  // each call, so a caller must take what it needs before it reads again.
  while (rows_->next()) {
    if (filters_ != nullptr && !filters_->passes(*rows_)) continue;
    fill(record_);
    if (out != nullptr) *out = record_;
    return 0;
  }
  // The end of the file and a read error both answer 1; only the error leaves a line in the log.
  if (rows_->failed()) log(conn_, "kernel: the instrument file: " + rows_->failure());
  return 1;
}

void InstFile::fill(rsk_instrec* r) {
  const TfileRows& rows = *rows_;
  Open& o = *open_;
  // A value is converted to what the variable wants, whatever the column holds. Texts are padded
  // to the full width and then closed: AB in a width of 4 becomes AB, two blanks and a NUL.
  const auto set = [&](const Open::Value& v) {
    if (!v.text) {
      v.holder->value.number = number_of(rows, v.column);
      return;
    }
    const std::string t = text_of_column(rows, v.column);
    put_padded(v.holder->value.text, v.width, t);
    v.holder->value.text[v.width] = '\0';
  };
  for (const Open::Value& v : o.values) set(v);
  for (const Open::Value& v : o.designated) set(v);

  // The name.
  std::string name = o.name_column >= 0 ? text_of_column(rows, o.name_column) : std::string();
  // Rows without a name are called by their row number in the data set, so row 7 is POS7.
  if (name.empty()) name = "POS" + std::to_string(rows.row_number());
  // One byte is kept for the NUL, and a longer name is cut. The counted name then gives the full
  // capacity and the length without the NUL.
  const std::size_t n = std::min(name.size(), o.name_capacity - 1);
  std::memcpy(o.name, name.data(), n);
  o.name[n] = '\0';
  r->name = {static_cast<uint16_t>(o.name_capacity), static_cast<uint16_t>(n), o.name};

  // Delta-gamma data.
  r->has_delta_gamma = 0;
  if (o.dg_area != nullptr) {
    const rsk_var* v = conn_.record()->delta_gamma_var;
    // The row's count is bounded by dg_max, the number the area was laid out for, which keeps all
    // writes below inside it.
    const int n_dg = std::min(count_of(rows, o.dg_n, o.dg_max), o.dg_max);
    uint8_t* a = o.dg_area;
    const int32_t count = n_dg;
    // Numbers are copied in as bytes, so the code need not rely on how the byte area or its
    // offsets are aligned.
    std::memcpy(a, &count, sizeof count);
    // An element beyond the columns present reads as missing. With a count of 3 and only two DELTA
    // columns, the third delta is missing.
    const auto number_at = [&](const std::vector<int>& cols, int i) {
      return i < static_cast<int>(cols.size()) ? number_of(rows, cols[i]) : kMissing;
    };
    for (int i = 0; i < n_dg; ++i) {
      char* field = reinterpret_cast<char*>(a + v->dg_names + i * rsk_dg_name_stride);
      // The whole stride is zeroed before the name is padded to its width, so bytes between the
      // name and the next entry never show an earlier row's data.
      std::memset(field, 0, rsk_dg_name_stride);
      put_padded(field, rsk_dg_name_width,
                 i < static_cast<int>(o.dg_names.size()) ? text_of_column(rows, o.dg_names[i])
                                                         : std::string());
      const double center = number_at(o.dg_centers, i), delta = number_at(o.dg_deltas, i);
      std::memcpy(a + v->dg_centers + 8 * i, &center, 8);
      std::memcpy(a + v->dg_deltas + 8 * i, &delta, 8);
    }
    // There is one base per row, not one per element, and it is written even when the count is 0.
    const double base = o.dg_base >= 0 ? number_of(rows, o.dg_base) : kMissing;
    std::memcpy(a + v->dg_base, &base, 8);
    // The triangle is packed for this row's count, not for the largest: with 2 elements the gammas
    // are GAMMA1 to GAMMA3, stored one after another. The numbering of the columns alone sets the
    // order.
    for (int k = 0; k < n_dg * (n_dg + 1) / 2; ++k) {
      const double g = number_at(o.dg_gammas, k);
      std::memcpy(a + v->dg_gammas + 8 * k, &g, 8);
    }
    r->has_delta_gamma = n_dg > 0 ? 1 : 0;
  }

  // Cash flows.
  r->has_cash_flows = 0;
  if (o.cf_area != nullptr) {
    const rsk_var* v = conn_.record()->cash_flow_var;
    // As with the delta-gamma count, bounded by the number of elements the area was made for.
    const int n_cf = std::min(count_of(rows, o.cf_n, o.cf_max), o.cf_max);
    uint8_t* a = o.cf_area;
    const int32_t count = n_cf;
    std::memcpy(a, &count, sizeof count);
    for (int i = 0; i < n_cf; ++i) {
      const std::string cur = i < static_cast<int>(o.cf_currencies.size())
                                  ? text_of_column(rows, o.cf_currencies[i])
                                  : std::string();
      // Each currency fills exactly 3 bytes, blank-padded or cut and with no NUL, so it must be
      // read by its width.
      put_padded(reinterpret_cast<char*>(a + v->cf_currencies + 3 * i), 3, cur);
      const double date =
          i < static_cast<int>(o.cf_dates.size()) ? number_of(rows, o.cf_dates[i]) : kMissing;
      const double value =
          i < static_cast<int>(o.cf_values.size()) ? number_of(rows, o.cf_values[i]) : kMissing;
      std::memcpy(a + v->cf_dates + 8 * i, &date, 8);
      std::memcpy(a + v->cf_values + 8 * i, &value, 8);
    }
    r->has_cash_flows = n_cf > 0 ? 1 : 0;
  }
}

void InstFile::close(void* control) {
  // Null is accepted for cleanup(); any other control that is not this connection's leaves the
  // file open. Closing when nothing is open does no harm.
  if (control != nullptr && !is_control(control)) return;
  filters_.reset();
  rows_.reset();
  if (open_ == nullptr) return;
  // The variables let go of their values before the blocks are released, as they outlive the file
  // and would otherwise point at freed memory.
  for (rsk_var* v : open_->pointed) v->value = nullptr;
  if (record_ != nullptr) {
    // The chain and the name lie in the blocks released next, so the record must forget them
    // first; it is kept for the next open.
    record_->holders = nullptr;
    record_->name = {};
    record_->has_delta_gamma = 0;
    record_->has_cash_flows = 0;
  }
  for (void* b : open_->blocks) conn_.release(b);
  open_.reset();
}

rsk_holder* InstFile::holder(const rsk_instrec* record, const counted_str* variable) const {
  // Only the record handed out by this object is answered for, and only while a file is open; the
  // holders go when the file is closed.
  if (record == nullptr || record != record_ || open_ == nullptr) return nullptr;
  const std::string_view want = trim_blanks(text_of(variable));
  if (want.empty()) return nullptr;
  for (rsk_holder* h = record->holders; h != nullptr; h = h->next)
    if (h->var != nullptr && def_names_equal(text_of(h->var->name), want)) return h;
  // A designated variable without a column has no holder, so asking for it gives null although its
  // `value` points to a blank or missing value.
  for (const Open::Value& v : open_->designated)
    if (def_names_equal(text_of(v.var->name), want)) return v.holder;
  return nullptr;
}

// --- Filters --------------------------------------------------------------------

int32_t validate_filter(Connection& conn, const rsk_filter* filter) {
  // The filter must be an object of this connection filed as a filter; a null or unknown pointer
  // is refused before anything in it is read.
  const rsk_entry* entry = filter != nullptr ? conn.objects().entry_of(filter) : nullptr;
  if (entry == nullptr || conn.objects().kind_of(entry) != ObjectKind::filter) return 1;
  const auto* where = static_cast<const Def*>(filter->where);
  // A filter without conditions is valid, since it names nothing that could be wrong.
  if (where == nullptr) return 0;
  for (const DefItem& item : where->items()) {
    // Each condition is an item named after a variable, so an item without a name cannot be
    // checked, and a list is not a value to compare with.
    if (!item.name || item.kind == DefItem::list) return 1;
    const std::string name(trim_blanks(*item.name));
    const counted_str cs{static_cast<uint16_t>(name.size()), static_cast<uint16_t>(name.size()),
                         name.data()};
    const rsk_var* var = conn.variables().find(&cs);
    if (var == nullptr) return 1;
    const bool text = text_storage(var->storage);
    // The condition's value must match the variable's storage: a text needs a text variable, and
    // any other value needs the number storage. A text given for a numeric variable is refused.
    if (item.kind == DefItem::text ? !text : var->storage != rsk_storage_number) return 1;
  }
  return 0;
}

// --- Transaction files ------------------------------------------------------------

namespace {

// A column of the transaction file being written.
struct OutColumn {
  // One column of the file to be written, shared by all data sets of the source; a text column's
  // length grows as wider data sets are met.
  std::string name;
  const rsk_var* var = nullptr;  // null: a DGDATA_ or CFDATA_ column
  bool numeric = true;
  int length = 8;
};

// A position data set being read, and where its columns go.
struct Source {
  std::string name;  // the TDATA's
  std::unique_ptr<TfileRows> rows;
  // Filled only once all data sets are open, because each of them may add columns.
  std::vector<int> column_of_out;               // per output column: the source column or -1
  // Used to bind filters as well, so it also holds variables that get no column in the file.
  std::unordered_map<std::string, int> by_var;  // upper-case variable name -> source column
  bool failed = false;
};

// Only points at the string, which has to outlive the result and stay unchanged; for that reason
// callers keep the text in a named local.
counted_str counted(const std::string& s) {
  return {static_cast<uint16_t>(s.size()), static_cast<uint16_t>(s.size()), s.data()};
}

}  // namespace

// Works in stages: lay out columns over all data sets, read and count every row while writing
// those that pass, then commit and file the entry. It answers 0 when done, -1 for no data sets or
// no rows, -2 when only some data sets could be read, the number of data sets when none could, and
// another positive count when writing or filing failed.
int32_t create_tfile(Connection& conn, const rsk_tsource* tsource, const counted_str* name,
                     const counted_str* path, const rsk_filter_node* filters) {
  rskcon* c = conn.record();
  rsk_instfile* counts = c->instfile;
  double total = 0, nselect = 0, written = 0;
  int32_t nfiles = 0;
  // Every way out from here on goes through this, so the counts in the connection describe this
  // call also when it fails. The connection's instrument-file record must exist.
  const auto finish = [&](int32_t result) {
    counts->n = written;
    counts->total = total;
    counts->nselect = nselect;
    counts->nfiles = nfiles;
    return result;
  };
  const std::string tfile_name(trim_blanks(text_of(name)));
  const std::string path_text(text_of(path));

  // The data sets of the source, in order.
  std::vector<std::string> sets;
  std::string tsource_name;
  rsk_entry* ts_entry = tsource != nullptr ? conn.objects().entry_of(tsource) : nullptr;
  if (ts_entry != nullptr && conn.objects().kind_of(ts_entry) == ObjectKind::tsource) {
    tsource_name = std::string(trim_blanks(text_of(tsource->name)));
    if (const std::optional<Def> def = conn.objects().definition(ts_entry))
      if (const std::vector<DefItem>* list = def->list("DATASETS"))
        for (const DefItem& item : *list)
          if (item.kind == DefItem::text && !trim_blanks(item.str).empty())
            sets.emplace_back(trim_blanks(item.str));
  }
  // An unknown source, one without a DATASETS list and one whose names are all blank end here
  // alike.
  if (sets.empty()) return finish(-1);

  // The filters, copied by name; one the kernel does not hold is left out.
  FilterSet filter_set;
  std::vector<DefItem> filter_names;
  for (const rsk_filter_node* n = filters; n != nullptr; n = n->next) {
    const std::string f(filter_node_name(n));
    if (filter_set.add(conn, f) != 0) {
      log(conn, "kernel: the position filter " + f + " is not defined; left out");
      continue;
    }
    // Only filters that were added are recorded, so the FILTERS list of the entry shows what
    // really selected the rows.
    filter_names.push_back(DefItem::make_text(std::nullopt, f));
  }

  // Open every data set and lay out the columns of the file.
  std::vector<Source> sources;
  std::vector<OutColumn> out;
  std::unordered_map<std::string, std::size_t> out_index;  // upper-case name -> column
  std::vector<std::size_t> array_columns;                  // DGDATA_ and CFDATA_, in order met
  std::size_t unreadable = 0;
  // An unreadable data set does not stop the loop, so each one gets its own line in the log and
  // the readable ones are still counted.
  for (const std::string& set : sets) {
    Source s;
    s.name = set;
    const counted_str cs = counted(set);
    rsk_entry* td_entry = conn.objects().find(ObjectKind::tdata, &cs);
    const auto* td = td_entry != nullptr
                         ? static_cast<const rsk_tdata*>(conn.objects().object(td_entry))
                         : nullptr;
    std::string why;
    if (td == nullptr) {
      why = "it is no transaction data";
    } else {
      MemberPlace place;
      const std::string member(trim_blanks(text_of(td->memname)));
      const int32_t found = find_member(conn, member, "DATASET ", true, &place);
      std::optional<store::Library> lib;
      if (found == member_found) lib = library_of_libref(conn.host(), place.libref);
      if (!lib)
        why = "its data set " + member + " is not found";
      else if (TfileRows::open(*lib, place.member, &s.rows, &why) != 0)
        s.rows.reset();
    }
    if (s.rows == nullptr) {
      log(conn, "kernel: tsource " + tsource_name + ": the position data set " + set +
                    " cannot be read: " + why);
      ++unreadable;
      continue;
    }
    const TfileRows& rows = *s.rows;
    // Columns to variables: the mappings first, then columns named like a variable.
    std::vector<const rsk_var*> var_of(static_cast<std::size_t>(rows.column_count()), nullptr);
    for (const rsk_tdata_map* m = td->maps; m != nullptr; m = m->next) {
      const int col = rows.column_of(text_of(m->column));
      // A mapping to a column the data set lacks is ignored, and the first mapping that gives a
      // column a variable holds.
      if (col < 0 || var_of[col] != nullptr) continue;
      var_of[col] = conn.variables().find(&m->var);
    }
    for (int col = 0; col < rows.column_count(); ++col) {
      const std::string col_name(rows.column_name(col));
      // Array columns are carried over under their own names. The first data set that has one
      // decides whether it is numeric, and later ones are converted to that.
      if (starts_with(col_name, dg_prefix) || starts_with(col_name, cf_prefix)) {
        const std::string key = store::name_upper(col_name);
        auto at = out_index.find(key);
        if (at == out_index.end()) {
          at = out_index.emplace(key, out.size()).first;
          array_columns.push_back(out.size());
          out.push_back({key, nullptr, rows.column_numeric(col), 8});
        }
        OutColumn& oc = out[at->second];
        // A text column must hold the widest source. A numeric source needs 32 bytes for its
        // number as text, so lengths of 12 and a numeric column together give 32.
        if (!oc.numeric)
          oc.length = std::max(
              oc.length, rows.column_numeric(col) ? kNumberTextWidth : rows.column_length(col));
        continue;
      }
      // The name counts only where no mapping gave a variable, so a mapping wins over a column
      // that happens to be named like another variable.
      if (var_of[col] == nullptr) {
        const counted_str vcs = counted(col_name);
        var_of[col] = conn.variables().find(&vcs);
      }
    }
    for (int col = 0; col < rows.column_count(); ++col) {
      const rsk_var* var = var_of[col];
      if (var == nullptr) continue;
      const std::string var_name(trim_blanks(text_of(var->name)));
      const std::string key = store::name_upper(var_name);
      if (s.by_var.count(key) != 0) continue;  // the first column of a variable holds it
      // Entered before the name is tested below: a variable that cannot name a column is left out
      // of the file, yet filters can still read it.
      s.by_var.emplace(key, col);
      auto at = out_index.find(key);
      if (at == out_index.end()) {
        if (!store::variable_name_valid(var_name)) {
          log(conn, "kernel: the variable " + var_name +
                        " cannot name a column of a transaction file; left out");
          continue;
        }
        at = out_index.emplace(key, out.size()).first;
        // The variable's storage, not the column's, decides the type written. A text starts at the
        // variable's width, at least 1, and is widened below as columns demand.
        out.push_back({var_name, var, !text_storage(var->storage),
                       text_storage(var->storage) ? std::max<int>(var->text_width, 1) : 8});
      }
      OutColumn& oc = out[at->second];
      if (!oc.numeric)
        oc.length = std::max(oc.length,
                             rows.column_numeric(col) ? kNumberTextWidth : rows.column_length(col));
    }
    sources.push_back(std::move(s));
  }
  // None of the data sets could be opened; the answer is their number.
  if (sources.empty()) return finish(static_cast<int32_t>(sets.size()));

  // Variables first, then the array columns.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i].var != nullptr) order.push_back(i);
  // `order` gives the final place of each column. The cells of a row must be added in the same
  // order as the variables are declared to the writer below.
  order.insert(order.end(), array_columns.begin(), array_columns.end());
  for (Source& s : sources) {
    s.column_of_out.assign(order.size(), -1);
    for (std::size_t k = 0; k < order.size(); ++k) {
      const OutColumn& oc = out[order[k]];
      const auto at = s.by_var.find(store::name_upper(oc.name));
      // A data set without the column keeps -1, which is later written as a missing number or an
      // empty text.
      s.column_of_out[k] =
          oc.var != nullptr ? (at != s.by_var.end() ? at->second : -1) : s.rows->column_of(oc.name);
    }
  }

  // The writer, when every data set opened: nothing is visible before commit.
  std::optional<store::DataSetWriter> writer;
  std::string write_problem;
  // With an unreadable data set no file will be made, but the rows of the others are still read
  // below so that the counts are filled.
  if (unreadable == 0) {
    std::string why;
    const auto lib = library_of_path(conn, path_text, &why);
    if (!lib) {
      write_problem = why;
    } else if (!store::member_name_valid(tfile_name)) {
      write_problem = "the name " + tfile_name + " is no member name";
    } else {
      // A file of the same name is replaced, though only at the commit; until then it can still be
      // one of the data sets being read.
      store::DataSetOptions options;
      options.replace = true;
      options.label = "Transaction file of " + tsource_name;
      auto made = store::DataSetWriter::create(*lib, tfile_name, options);
      int32_t status = made.status;
      if (status == 0) {
        writer.emplace(std::move(*made.value));
        // Declaring stops at the first variable refused, and the status then drops the writer.
        // Text lengths are held to the longest the file can carry.
        for (std::size_t k = 0; k < order.size() && status == 0; ++k) {
          const OutColumn& oc = out[order[k]];
          status = writer->add_variable(
              {oc.name, oc.numeric ? store::VarType::numeric : store::VarType::character,
               oc.numeric ? 8 : std::min(oc.length, kLongestText)});
        }
      }
      // The failure is only remembered here: the rows are still counted, and the reason is logged
      // once it is clear that no earlier answer applies.
      if (status != 0) {
        write_problem =
            store::store_last_failure().object + ": " + store::store_last_failure().reason;
        writer.reset();
      }
    }
  }

  // Read every row; write the ones every filter passes.
  std::vector<std::string> texts(order.size());
  std::vector<store::Cell> cells;
  cells.reserve(order.size());
  for (Source& s : sources) {
    TfileRows& rows = *s.rows;
    // Bound anew for each data set, since the same variable may sit in another column there.
    filter_set.bind(rows, s.by_var);
    while (rows.next()) {
      // All rows count towards the total and those that pass towards nselect, whether or not there
      // is a writer.
      ++total;
      if (!filter_set.passes(rows)) continue;
      ++nselect;
      if (!writer) continue;
      cells.clear();
      for (std::size_t k = 0; k < order.size(); ++k) {
        const OutColumn& oc = out[order[k]];
        const int col = s.column_of_out[k];
        if (oc.numeric) {
          cells.emplace_back(number_of(rows, col));
        } else {
          texts[k] = col < 0                    ? std::string()
                     : rows.column_numeric(col) ? number_text(rows.number(col))
                                                : std::string(rows.text(col));
          cells.emplace_back(std::string_view(texts[k]));
        }
      }
      // A row that cannot be added ends the writing but not the reading, so that total and nselect
      // still cover every row.
      if (writer->add_row(std::span<const store::Cell>(cells.data(), cells.size())) != 0) {
        write_problem =
            store::store_last_failure().object + ": " + store::store_last_failure().reason;
        writer.reset();
      }
    }
    // A data set that breaks off part way counts as unreadable, and the writer goes because the
    // file would lack rows. Rows read before the break stay in the counts, but the data set is not
    // one of nfiles.
    if (rows.failed()) {
      log(conn, "kernel: tsource " + tsource_name + ": the position data set " + s.name +
                    " cannot be read: " + rows.failure());
      s.failed = true;
      ++unreadable;
      writer.reset();
      continue;
    }
    ++nfiles;
  }
  sources.clear();  // the data sets are closed before the file replaces one of them

  // The order of these tests sets the answer. With three data sets, all unreadable gives 3 and one
  // unreadable gives -2. Without any rows it is -1, even when the writer failed; rows that the
  // filters all reject still make an empty file.
  if (unreadable == sets.size()) return finish(static_cast<int32_t>(sets.size()));
  if (unreadable > 0) return finish(-2);
  if (total == 0) return finish(-1);
  // From here a failure is a positive count with its reason in the log.
  const int32_t failed = std::max<int32_t>(nfiles, 1);
  const auto refuse = [&](const std::string& why) {
    log(conn, "kernel: the transaction file " + tfile_name + " cannot be written: " + why);
    return finish(failed);
  };
  if (!writer) return refuse(write_problem);
  // The commit comes before the entry is made, so no entry describes a file that was never
  // written.
  if (writer->commit() != 0)
    return refuse(store::store_last_failure().object + ": " + store::store_last_failure().reason);
  writer.reset();
  // Set only now: every failure before this point reports 0 rows written, and those after it
  // report the rows in the file.
  written = nselect;

  Def def({DefItem::make_text("NAME", tfile_name), DefItem::make_text("PATH", path_text),
           DefItem::make_text("TSOURCE", tsource_name),
           DefItem::make_list("FILTERS", std::move(filter_names)),
           DefItem::make_number("N", written), DefItem::make_number("TOTAL", total),
           DefItem::make_number("NSELECT", nselect), DefItem::make_number("NFILES", nfiles)});
  // The entry describes the data set from now on, also when the working
  // layer cannot take it (the file is then not saved with the environment,
  // and the creation is answered as failed).
  const bool staged =
      conn.environments().stage(store::name_upper(tfile_name),
                                Objects::entry_type(ObjectKind::tfile), "", def) == 0;
  // Made even when staging failed, because the data set on disk has already been replaced and an
  // older entry would describe it wrongly.
  if (conn.objects().define(ObjectKind::tfile, def, c->temp_env, true) == nullptr)
    return refuse("its entry cannot be defined");
  if (!staged) {
    log(conn, "kernel: the transaction file " + tfile_name +
                  " was written but its entry cannot be stored in the working layer");
    return finish(failed);
  }
  return finish(0);
}

// --- Slots ------------------------------------------------------------------------

int32_t slot_filter_validate(rskcon* c, void* filter) {
  // The slots receive the bare connection record and look up the live connection for it; when
  // there is none, the call fails without touching the record.
  Connection* conn = Kernel::get().find(c);
  return conn != nullptr ? validate_filter(*conn, static_cast<const rsk_filter*>(filter)) : 1;
}

int32_t slot_instfile_filter(rskcon* c, void* control, void* filters) {
  Connection* conn = Kernel::get().find(c);
  return conn != nullptr
             ? conn->instfile().filter(control, static_cast<const rsk_filter_node*>(filters))
             : 1;
}

int32_t slot_instfile_create(rskcon* c) {
  Connection* conn = Kernel::get().find(c);
  return conn != nullptr ? conn->instfile().create() : 1;
}

int32_t slot_instfile_cleanup(rskcon* c) {
  // Answers 0 for an unknown connection as well, since there is then nothing to clean up.
  if (Connection* conn = Kernel::get().find(c)) conn->instfile().cleanup();
  return 0;
}

int32_t slot_instfile_open(rskcon* c, void* control, rsk_entry* tfile, int32_t mode) {
  Connection* conn = Kernel::get().find(c);
  return conn != nullptr ? conn->instfile().open(control, tfile, mode) : 1;
}

int32_t slot_instfile_close(rskcon* c, void* control) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr) return 1;
  conn->instfile().close(control);
  return 0;
}

int32_t slot_instfile_read(rskcon* c, void* control, void** record) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr) return 1;
  rsk_instrec* r = nullptr;
  const int32_t result = conn->instfile().read(control, &r);
  // The caller's pointer is set only when a row was read; at the end of the file it keeps its old
  // value.
  if (result == 0 && record != nullptr) *record = r;
  return result;
}

void* slot_instrec_var(rskcon* c, void* record, const counted_str* variable) {
  Connection* conn = Kernel::get().find(c);
  return conn != nullptr
             ? conn->instfile().holder(static_cast<const rsk_instrec*>(record), variable)
             : nullptr;
}

int32_t slot_tfile_create(rskcon* c, void* tsource, const counted_str* name,
                          const counted_str* path, int32_t, void* filters, const char*) {
  Connection* conn = Kernel::get().find(c);
  // An unknown connection gives -1, as a source without data does; no counts are stored then. The
  // two unnamed arguments have no effect.
  if (conn == nullptr) return -1;
  return create_tfile(*conn, static_cast<const rsk_tsource*>(tsource), name, path,
                      static_cast<const rsk_filter_node*>(filters));
}

}  // namespace qel::kernel
