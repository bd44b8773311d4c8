// Custom intervals: the data sets the INTERVALDS setting names, one row per
// interval in interval order, numeric BEGIN and optional END and SEASON. With
// END a row covers BEGIN to END; without it a row covers its BEGIN to the next
// row's BEGIN minus 1, so the last row only closes the interval before it.
// The look-ups read the data set through the host's data-set services, from
// the first row, and close it before they return. .F and .L (the special
// missing values) name the first and the last interval.
#include <cmath>
#include <cstring>

#include "abi/host_formats.h"
#include "abi/host_store.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_values.h"
#include "src/runtime/interval.h"
#include "src/runtime/interval_text.h"

namespace {

using qel::runtime::host_missing;

// Read mode of host_ds_read: the next row.
constexpr int32_t kReadNext = 11;

// One row of an interval data set; END and SEASON missing when the data set
// has none.
struct Row {
  double begin;
  double end;
  double season;
};

// The interval data set of a record, open for reading from its first row.
class IntervalRows {
 public:
  explicit IntervalRows(const INTRVL_INFO* rec) {
    zintds_reference ref;
    zintds_ref(&ref, rec);
    int32_t has_end = 0;
    int32_t has_season = 0;
    void* binding = nullptr;
    if (zintds_open(&ref, &row_.begin, &row_.end, &row_.season, &ds_, &binding, &has_end,
                    &has_season) != 0)
      return;
    binding_ = binding;
    has_end_ = has_end != 0;
    has_season_ = has_season != 0;
  }
  ~IntervalRows() {
    if (ds_ != nullptr) host_ds_close(ds_, 0);
  }
  IntervalRows(const IntervalRows&) = delete;
  IntervalRows& operator=(const IntervalRows&) = delete;

  bool open() const { return ds_ != nullptr; }
  bool has_end() const { return has_end_; }
  bool has_season() const { return has_season_; }

  enum class Next { row, end, failed };
  // The next row into *row.
  Next next(Row* row) {
    row_ = {host_missing(), host_missing(), host_missing()};
    const int32_t rc = host_ds_read(ds_, kReadNext);
    if (rc == host_end_of_data) return Next::end;
    if (rc != 0 || host_ds_bind_fetch(binding_, 0) != 0) return Next::failed;
    *row = row_;
    return Next::row;
  }

 private:
  void* ds_ = nullptr;
  void* binding_ = nullptr;
  bool has_end_ = false;
  bool has_season_ = false;
  Row row_{};  // the binding's targets
};

bool is_missing(double x) { return std::isnan(x); }

// Sets every output that was given to v.
void set_all(double v, double* a, double* b, double* c, double* d = nullptr) {
  for (double* p : {a, b, c, d})
    if (p != nullptr) *p = v;
}

void put(const Row& row, double* begin, double* end, double* season) {
  if (begin != nullptr) *begin = row.begin;
  if (end != nullptr) *end = row.end;
  if (season != nullptr) *season = row.season;
}

// The interval that a row and its successor make in a data set without END.
Row closed_by(const Row& row, const Row& next) { return {row.begin, next.begin - 1, row.season}; }

// Opens the data set of a reference for reading; 0 or -1.
int32_t open_reference(const zintds_reference* ref, void** ds) {
  *ds = nullptr;
  if (ref == nullptr || ref->libref[0] == ' ' || ref->member_length < 1 ||
      ref->member_length > static_cast<int16_t>(sizeof ref->member))
    return -1;
  host_ds_open_request request{};
  std::memcpy(request.libref, ref->libref, sizeof request.libref);
  request.member_length = ref->member_length;
  std::memcpy(request.member, ref->member, sizeof request.member);
  std::memset(request.type, ' ', sizeof request.type);
  request.flags = host_ds_open_positions | host_ds_open_input;
  request.last_row = -1;
  request.first_row = 1;
  void* handle = nullptr;
  const int32_t rc = host_ds_open(&handle, &request);
  if (handle == nullptr) return -1;
  if (rc < 0) {
    host_ds_close(handle, 0);
    return -1;
  }
  *ds = handle;
  return 0;
}

// The number of the numeric variable `name` of an open data set; 0 when
// there is none, -1 when it holds texts (or cannot be described).
int32_t numeric_var(void* ds, const char* name) {
  int32_t varnum = 0;
  if (host_ds_var_find(ds, name, static_cast<int32_t>(std::strlen(name)), &varnum, 0) != 0)
    return 0;
  host_var_desc desc{};
  if (host_lib_var_info(ds, varnum, &desc) != 0 || (desc.type & 0xff) != host_var_numeric)
    return -1;
  return varnum;
}

// A whole row number of 1 or more, or 0.
int64_t row_number(double index) {
  if (!(index >= 1) || index > 9.0e15 || std::floor(index) != index) return 0;
  return static_cast<int64_t>(index);
}

}  // namespace

extern "C" {

void zintds_ref(zintds_reference* ref, const INTRVL_INFO* rec) {
  if (ref == nullptr) return;
  std::memset(ref->libref, ' ', sizeof ref->libref);
  ref->member_length = 0;
  std::memset(ref->member, ' ', sizeof ref->member);
  if (rec == nullptr || rec->name_length < 1 || rec->name_length > zint_name_max) return;
  char name[zint_name_max];
  std::memcpy(name, rec->name, static_cast<std::size_t>(rec->name_length));
  qel::runtime::host_upcase_name(name, rec->name_length);
  zintds_entry entries[qel::interval::custom_capacity];
  int32_t count = 0;
  if (zintds_list(entries, qel::interval::custom_capacity, &count) != 0) return;
  for (int32_t i = 0; i < count; ++i) {
    const zintds_entry& e = entries[i];
    if (!qel::interval::same_padded(name, rec->name_length, e.name,
                                    static_cast<int32_t>(sizeof e.name)))
      continue;
    if (e.library_length > static_cast<int16_t>(sizeof ref->libref)) return;
    std::memcpy(ref->libref, e.library, sizeof ref->libref);
    ref->member_length = e.member_length;
    std::memcpy(ref->member, e.member, sizeof ref->member);
    return;
  }
}

int32_t zintds_open(const zintds_reference* ref, double* begin, double* end, double* season,
                    void** ds, void** binding, int32_t* has_end, int32_t* has_season) {
  if (ds == nullptr || binding == nullptr || begin == nullptr) return -1;
  *ds = nullptr;
  *binding = nullptr;
  if (has_end != nullptr) *has_end = 0;
  if (has_season != nullptr) *has_season = 0;
  void* handle = nullptr;
  if (open_reference(ref, &handle) != 0) return -1;
  const int32_t begin_var = numeric_var(handle, "BEGIN");
  const int32_t end_var = end != nullptr ? numeric_var(handle, "END") : 0;
  const int32_t season_var = season != nullptr ? numeric_var(handle, "SEASON") : 0;
  void* b = nullptr;
  // A variable of the three that holds texts makes no interval data set.
  const bool bound =
      begin_var > 0 && end_var >= 0 && season_var >= 0 && host_ds_bind_new(handle, 3, &b) == 0 &&
      host_ds_bind_var(b, begin_var, 0, begin, 8, 8, nullptr, nullptr) == 0 &&
      (end_var == 0 || host_ds_bind_var(b, end_var, 0, end, 8, 8, nullptr, nullptr) == 0) &&
      (season_var == 0 ||
       host_ds_bind_var(b, season_var, 0, season, 8, 8, nullptr, nullptr) == 0) &&
      host_ds_bind_end(b) == 0 && host_ds_start(handle) == 0;
  if (!bound) {
    host_ds_close(handle, 0);
    return -1;
  }
  *ds = handle;
  *binding = b;
  if (has_end != nullptr) *has_end = end_var != 0 ? 1 : 0;
  if (has_season != nullptr) *has_season = season_var != 0 ? 1 : 0;
  return 0;
}

int32_t zintds_at(const INTRVL_INFO* rec, double index, double* begin, double* end,
                  double* season) {
  set_all(host_missing(), begin, end, season);
  const bool last = qel::host_is_missing(index, 'L');
  const int64_t wanted = last ? 0 : row_number(index);
  if (!last && wanted == 0) return -1;
  IntervalRows rows(rec);
  if (!rows.open()) return -1;
  Row prior{};     // the row before the previous one
  Row previous{};  // the row read before this one
  Row row{};
  int64_t n = 0;
  for (;;) {
    const IntervalRows::Next got = rows.next(&row);
    if (got == IntervalRows::Next::failed) return -1;
    if (got == IntervalRows::Next::end) break;
    ++n;
    if (!last && rows.has_end() && n == wanted) {
      put(row, begin, end, season);
      return 0;
    }
    if (!last && !rows.has_end() && n == wanted + 1) {
      put(closed_by(previous, row), begin, end, season);
      return 0;
    }
    prior = previous;
    previous = row;
  }
  // The rows ran out: only the last interval is known now. Without END it is
  // the one the last row closes.
  if (!last) return -1;
  if (rows.has_end() && n >= 1) {
    put(previous, begin, end, season);
    return 0;
  }
  if (!rows.has_end() && n >= 2) {
    put(closed_by(prior, previous), begin, end, season);
    return 0;
  }
  return -1;
}

int32_t zintds(const INTRVL_INFO* rec, double value, double* index, double* begin, double* end,
               double* season) {
  set_all(host_missing(), index, begin, end, season);
  if (qel::host_is_missing(value, 'F')) {
    if (zintds_at(rec, 1, begin, end, season) != 0) return -1;
    if (index != nullptr) *index = 1;
    return 0;
  }
  if (qel::host_is_missing(value, 'L')) {
    double last_begin = host_missing();
    if (zintds_at(rec, value, &last_begin, nullptr, nullptr) != 0) return -1;
    value = last_begin;
  }
  if (is_missing(value)) return -1;
  IntervalRows rows(rec);
  if (!rows.open()) return -1;
  Row previous{};
  Row row{};
  for (int64_t n = 1;; ++n) {
    if (rows.next(&row) != IntervalRows::Next::row) return -1;
    Row candidate = row;
    int64_t at = n;
    if (!rows.has_end()) {
      if (n == 1) {
        previous = row;
        continue;
      }
      candidate = closed_by(previous, row);
      at = n - 1;
      previous = row;
    } else if (is_missing(row.end)) {
      continue;
    }
    if (candidate.begin <= value && value <= candidate.end) {
      if (index != nullptr) *index = static_cast<double>(at);
      put(candidate, begin, end, season);
      return 0;
    }
  }
}

void zintds_step(const INTRVL_INFO* rec, double value, double steps, double* begin, double* end,
                 double* season) {
  set_all(host_missing(), begin, end, season);
  if (is_missing(steps)) return;
  double index = host_missing();
  if (qel::host_is_missing(value, 'F')) {
    index = 1;
  } else if (!is_missing(value) || qel::host_is_missing(value, 'L')) {
    if (zintds(rec, value, &index, begin, end, season) != 0) return;
    if (steps == 0) return;
  } else {
    return;
  }
  if (zintds_at(rec, index + steps, begin, end, season) != 0)
    set_all(host_missing(), begin, end, season);
}

double zintds_begin(const INTRVL_INFO* rec, double value, double steps) {
  double begin = 0;
  zintds_step(rec, value, steps, &begin, nullptr, nullptr);
  return begin;
}

double zintds_end(const INTRVL_INFO* rec, double value, double steps) {
  double end = 0;
  zintds_step(rec, value, steps, nullptr, &end, nullptr);
  return end;
}

double zintds_season(const INTRVL_INFO* rec, double value, double steps) {
  double season = 0;
  zintds_step(rec, value, steps, nullptr, nullptr, &season);
  return season;
}

double zintds_nseasons(const INTRVL_INFO* rec) {
  IntervalRows rows(rec);
  if (!rows.open() || !rows.has_season()) return host_missing();
  double largest = host_missing();
  Row row{};
  for (;;) {
    const IntervalRows::Next got = rows.next(&row);
    if (got == IntervalRows::Next::end) return largest;
    if (got == IntervalRows::Next::failed) return host_missing();
    if (!is_missing(row.season) && (is_missing(largest) || row.season > largest))
      largest = row.season;
  }
}

double zintck2_custom(const INTRVL_INFO* rec, double from, double to) {
  double a = 0;
  double b = 0;
  if (zintds(rec, from, &a, nullptr, nullptr, nullptr) != 0 ||
      zintds(rec, to, &b, nullptr, nullptr, nullptr) != 0)
    return host_missing();
  return b - a;
}

int32_t zintfmt_custom(const INTRVL_INFO* rec, char* name, int16_t* name_length, int16_t* width,
                       int16_t* short_width) {
  if (name_length != nullptr) *name_length = 0;
  if (width != nullptr) *width = 0;
  if (short_width != nullptr) *short_width = 0;
  zintds_reference ref;
  zintds_ref(&ref, rec);
  void* ds = nullptr;
  if (open_reference(&ref, &ds) != 0) return -1;
  const int32_t varnum = numeric_var(ds, "BEGIN");
  host_var_desc desc{};
  if (varnum <= 0 || host_lib_var_info(ds, varnum, &desc) != 0) {
    host_ds_close(ds, 0);
    return -1;
  }
  host_ds_close(ds, 0);
  int16_t chosen_length = 1;
  int16_t chosen_width = 6;
  int16_t chosen_short = 4;
  const char* chosen = "F";
  if (desc.format_length > 0) {
    chosen = desc.format;
    chosen_length = desc.format_length > zint_format_name_max
                        ? static_cast<int16_t>(zint_format_name_max)
                        : desc.format_length;
    chosen_width = chosen_short = desc.format_width;
    // No width stored: the format's own defaults (none for a format the host
    // does not know).
    host_format_handle handle = 0;
    if (chosen_width == 0 && host_util_format_find(host_current_task(), chosen, chosen_length,
                                                   host_format_kind_format, &handle) == 0) {
      if (const host_format_row* row = host_format_row_of(handle)) {
        chosen_width = row->width;
        chosen_short = row->short_width;
      }
    }
  }
  if (name != nullptr) std::memcpy(name, chosen, static_cast<std::size_t>(chosen_length));
  if (name_length != nullptr) *name_length = chosen_length;
  if (width != nullptr) *width = chosen_width;
  if (short_width != nullptr) *short_width = chosen_short;
  return 0;
}

}  // extern "C"
