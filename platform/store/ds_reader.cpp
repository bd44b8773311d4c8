// Data-set handles, bindings and the cursor.
#include "platform/store/ds_reader.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_map>
#include <vector>

#include "abi/host_files.h"
#include "abi/host_statuses.h"
#include "platform/store/cells.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"
#include "platform/store/validate.h"

namespace qel::store {
namespace {

constexpr uint32_t kHandleMagic = 0x51445348;   // "QDSH"
constexpr uint32_t kBindingMagic = 0x51445342;  // "QDSB"
constexpr uint32_t kDeadMagic = 0xDEADD5D5;
constexpr uint32_t kPositionMagic = 0x51445350;  // "QDSP"

struct Handle;

// One variable of a binding and where its value goes.
struct Target {
  int32_t varnum;
  bool numeric;
  char* target;
  std::size_t length;
};

struct Binding {
  uint32_t magic = kBindingMagic;
  Handle* ds = nullptr;
  int32_t capacity = 0;
  bool ended = false;
  std::vector<Target> targets;
};

struct Handle {
  uint32_t magic = kHandleMagic;
  uint32_t serial = 0;
  sqlite3* db = nullptr;
  std::string object;  // LIBREF.MEMBER
  MemberKind kind = MemberKind::data;
  bool has_rowid = true;
  std::string label;
  std::vector<host_var_desc> descs;
  std::vector<std::string> names, labels;          // what the descriptors point at
  std::unordered_map<std::string, int32_t> index;  // upper-case name -> varnum
  int32_t first_row = 1;
  int64_t last_row = -1;
  int64_t count = -1;  // rows of the window, counted once

  std::vector<Binding*> bindings;
  std::vector<char> in_columns;     // by varnum: in the column set
  std::vector<int32_t> column_of;   // by varnum: column of the cursor, 0 = none
  std::vector<int32_t> column_set;  // varnums, in the order they joined
  sqlite3_stmt* cursor = nullptr;
  std::vector<char> has_specials;          // by varnum: ds_special holds kinds of it
  sqlite3_stmt* special_lookup = nullptr;  // the kind of (varnum, _obs_)
  bool stale = false;     // the column set grew since the cursor was prepared
  bool started = false;   // reading may begin
  bool need_seek = true;  // the cursor must be reset and bound before its next step
  bool on_row = false;
  bool at_end = false;
  int64_t rowid = 0;  // of the current (or last) row
  int64_t row = 0;    // its row number in the data set, 0 before the first
  // Set by a point: the next seek starts at this rowid (the noted row's).
  std::optional<int64_t> point_rowid;
  uint64_t stepped = 0;  // rows the cursor gave, skipped ones included
  bool noted = false;  // the line on a foreign cell was written (once per open)
};

// The registry of live objects and the free lists of dead ones.
struct Registry {
  std::mutex mutex;
  uint64_t handles = 0;
  uint64_t bindings = 0;
  uint32_t serial = 0;
  std::vector<Handle*> free_handles;
  std::vector<Binding*> free_bindings;
};

Registry& registry() {
  static Registry* r =
      new Registry;  // lives to the end of the process: stale pointers stay readable
  return *r;
}

Handle* as_handle(void* p) {
  auto* h = static_cast<Handle*>(p);
  return h != nullptr && h->magic == kHandleMagic ? h : nullptr;
}

Binding* as_binding(void* p) {
  auto* b = static_cast<Binding*>(p);
  return b != nullptr && b->magic == kBindingMagic ? b : nullptr;
}

// Turns a live binding into a dead one on the free list.
void bury_binding(Binding* b) {
  b->~Binding();
  b->magic = kDeadMagic;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  --r.bindings;
  r.free_bindings.push_back(b);
}

Binding* new_binding() {
  Registry& r = registry();
  void* memory = nullptr;
  {
    std::lock_guard lock(r.mutex);
    if (!r.free_bindings.empty()) {
      memory = r.free_bindings.back();
      r.free_bindings.pop_back();
    }
  }
  if (memory == nullptr) memory = ::operator new(sizeof(Binding));
  auto* b = new (memory) Binding;
  std::lock_guard lock(r.mutex);
  ++r.bindings;
  return b;
}

std::atomic<DsNoteSink> note_sink{nullptr};

// Tells of the first foreign cell a handle fetches (a hand edit of the member
// file), so that the one who made it learns of it; later ones pass silently.
// `what` describes the cell.
template <typename Describe>
void note_foreign_cell(Handle* h, int32_t varnum, Describe&& what) {
  if (h->noted) return;
  h->noted = true;
  const DsNoteSink sink = note_sink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  try {
    sink("NOTE: " + h->object + ": variable " + h->names[static_cast<std::size_t>(varnum - 1)] +
         ", row " + std::to_string(h->row) + " holds " + what() +
         ", read as missing. Other such cells of this open are read as missing without a note.");
  } catch (...) {
    // A line that cannot be made is lost; the value read stands.
  }
}

int32_t sqlite_failure(Handle* h, int rc) {
  return store_fail(store_status_of_sqlite(rc), h->object, sqlite3_errmsg(h->db));
}

void blank_copy(char* field, std::size_t size, std::string_view text) {
  const std::size_t n = std::min(size, text.size());
  std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', size - n);
}

// Fills the descriptors and the name index from what validation read.
void load_variables(Handle* h, const MemberInfo& info) {
  const std::size_t n = info.variables.size();
  h->names.resize(n);
  h->labels.resize(n);
  h->descs.assign(n, host_var_desc{});
  h->in_columns.assign(n + 1, 0);
  h->column_of.assign(n + 1, 0);
  h->has_specials.assign(n + 1, 0);
  int32_t position = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Variable& v = info.variables[i];
    h->names[i] = v.name;
    h->labels[i] = v.label;
    host_var_desc& d = h->descs[i];
    blank_copy(d.name, sizeof d.name, v.name);
    d.varnum = v.varnum;
    d.length = v.type == VarType::numeric ? 8 : v.length;
    d.position = position;
    position += d.length;
    d.name_length = static_cast<int16_t>(v.name.size());
    d.label_length = static_cast<int16_t>(v.label.size());
    d.type = static_cast<int32_t>(v.type);
    d.format_length = static_cast<int16_t>(v.format.name.size());
    d.format_width = static_cast<int16_t>(v.format.width);
    d.format_decimals = static_cast<int16_t>(v.format.decimals);
    d.informat_length = static_cast<int16_t>(v.informat.name.size());
    d.informat_width = static_cast<int16_t>(v.informat.width);
    d.informat_decimals = static_cast<int16_t>(v.informat.decimals);
    blank_copy(d.format, sizeof d.format, v.format.name);
    blank_copy(d.informat, sizeof d.informat, v.informat.name);
    h->index.emplace(name_upper(v.name), v.varnum);
  }
  // The strings are in place now: their texts no longer move.
  for (std::size_t i = 0; i < n; ++i) {
    h->descs[i].name_text = h->names[i].c_str();
    h->descs[i].label = h->labels[i].c_str();
  }
}

// Frees what a handle holds and puts its memory on the free list.
void bury_handle(Handle* h) {
  for (Binding* b : h->bindings) bury_binding(b);
  h->bindings.clear();
  sqlite3_finalize(h->cursor);
  sqlite3_finalize(h->special_lookup);
  if (h->db != nullptr) {
    sqlite3_exec(h->db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(h->db);
  }
  h->~Handle();
  h->magic = kDeadMagic;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.free_handles.push_back(h);
}

// Prepares the cursor over _obs_ and the column set.
int32_t prepare_cursor(Handle* h) {
  sqlite3_finalize(h->cursor);
  h->cursor = nullptr;
  std::string sql = h->has_rowid ? "SELECT _obs_" : "SELECT NULL";
  std::fill(h->column_of.begin(), h->column_of.end(), 0);
  int32_t column = 1;
  for (int32_t varnum : h->column_set) {
    sql += ", ";
    sql += quote_name(h->names[static_cast<std::size_t>(varnum - 1)]);
    h->column_of[static_cast<std::size_t>(varnum)] = column++;
  }
  sql += h->has_rowid ? " FROM obs WHERE _obs_ >= ?1 ORDER BY _obs_" : " FROM obs";
  const int rc =
      sqlite3_prepare_v3(h->db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &h->cursor, nullptr);
  if (rc != SQLITE_OK) return sqlite_failure(h, rc);
  h->stale = false;
  h->need_seek = true;
  return 0;
}

// Resets the cursor so that its next step gives the row after row number
// `before` (rowid `from` or more when the member has rowids).
int32_t seek(Handle* h, int64_t from, int64_t before) {
  sqlite3_reset(h->cursor);
  if (h->has_rowid) {
    sqlite3_bind_int64(h->cursor, 1, from);
  } else {
    for (int64_t i = 0; i < before; ++i) {
      const int rc = sqlite3_step(h->cursor);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return sqlite_failure(h, rc);
      ++h->stepped;
    }
  }
  h->need_seek = false;
  return 0;
}

void end_reading(Handle* h) {
  h->on_row = false;
  h->at_end = true;
}

void rewind(Handle* h) {
  h->started = true;
  h->on_row = false;
  h->at_end = false;
  h->row = 0;
  h->rowid = 0;
  h->point_rowid.reset();
  h->need_seek = true;
}

int32_t count_rows(Handle* h, int64_t* out) {
  if (h->count < 0) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(h->db, "SELECT count(*) FROM obs", -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) {
      const int32_t status = sqlite_failure(h, rc);
      sqlite3_finalize(st);
      return status;
    }
    int64_t n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    if (h->last_row >= 0) n = std::min(n, h->last_row);
    h->count = std::max<int64_t>(0, n - (h->first_row - 1));
  }
  *out = h->count;
  return 0;
}

// Marks the variables that have special missing values in ds_special: one
// probe per such variable, whatever the count of values.
int32_t find_special_variables(Handle* h) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(h->db, "SELECT min(varnum) FROM ds_special WHERE varnum > ?1", -1,
                              &st, nullptr);
  int64_t after = 0;
  while (rc == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, after);
    rc = sqlite3_step(st);
    if (rc != SQLITE_ROW) break;
    if (sqlite3_column_type(st, 0) != SQLITE_INTEGER) {
      rc = SQLITE_OK;
      break;
    }
    after = sqlite3_column_int64(st, 0);
    if (after >= 1 && static_cast<std::size_t>(after) < h->has_specials.size())
      h->has_specials[static_cast<std::size_t>(after)] = 1;
    rc = sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  return rc == SQLITE_OK ? 0 : sqlite_failure(h, rc);
}

// The value of a NULL numeric cell of a variable with special missing values:
// the special value its ds_special row names, else the missing value.
int32_t special_value(Handle* h, int32_t varnum, double* value) {
  *value = missing_value();
  if (h->special_lookup == nullptr) {
    const int rc =
        sqlite3_prepare_v3(h->db, "SELECT kind FROM ds_special WHERE varnum = ?1 AND obs = ?2", -1,
                           SQLITE_PREPARE_PERSISTENT, &h->special_lookup, nullptr);
    if (rc != SQLITE_OK) return sqlite_failure(h, rc);
  }
  sqlite3_stmt* st = h->special_lookup;
  sqlite3_bind_int(st, 1, varnum);
  sqlite3_bind_int64(st, 2, h->rowid);
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    const auto* kind = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    if (sqlite3_column_type(st, 0) == SQLITE_TEXT && sqlite3_column_bytes(st, 0) == 1 &&
        host_missing_kind_valid(kind[0])) {
      *value = host_special_missing(kind[0]);
    } else {
      note_foreign_cell(h, varnum, [&] { return describe_foreign_cell(st, 0) + " in ds_special"; });
    }
  }
  sqlite3_reset(st);
  return rc == SQLITE_ROW || rc == SQLITE_DONE ? 0 : sqlite_failure(h, rc);
}

bool reserved_zero(const uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace

int32_t ds_check_request(const host_ds_open_request* request, DsOpenArgs* args) {
  if (request == nullptr) return host_request_invalid;
  if (request->member_length < 1 || request->member_length > 32) return host_request_invalid;
  args->member.assign(request->member, static_cast<std::size_t>(request->member_length));
  if (!member_name_valid(args->member)) return host_request_invalid;
  const std::string_view type(request->type, 8);
  if (type == "        ") {
    args->try_data = args->try_view = true;
  } else if (type == "DATA    ") {
    args->try_data = true;
    args->try_view = false;
  } else if (type == "VIEW    ") {
    args->try_data = false;
    args->try_view = true;
  } else {
    return host_request_invalid;
  }
  if ((request->flags & ~(host_ds_open_input | host_ds_open_positions)) != 0)
    return host_request_invalid;
  if (request->first_row < 1) return host_request_invalid;
  if (request->last_row != -1 && request->last_row < int64_t{request->first_row} - 1)
    return host_request_invalid;
  if (!reserved_zero(request->reserved8, sizeof request->reserved8) ||
      !reserved_zero(request->reserved74, sizeof request->reserved74) ||
      !reserved_zero(request->reserved84, sizeof request->reserved84) ||
      !reserved_zero(request->reserved108, sizeof request->reserved108))
    return host_request_invalid;
  args->first_row = request->first_row;
  args->last_row = request->last_row;
  return 0;
}

int32_t ds_open(const DsOpenArgs& args, void** out) {
  if (out == nullptr) return host_request_invalid;
  *out = nullptr;
  const std::string object = member_object(args.library, args.member);
  MemberKind kind = MemberKind::data;
  std::optional<std::filesystem::path> path;
  std::error_code ec;
  if (args.try_data) {
    path = member_path(args.library, args.member, MemberKind::data);
    if (path && !std::filesystem::is_regular_file(std::filesystem::symlink_status(*path, ec)))
      path.reset();
  }
  if (!path && args.try_view) {
    kind = MemberKind::view;
    path = member_path(args.library, args.member, MemberKind::view);
    if (path && !std::filesystem::is_regular_file(std::filesystem::symlink_status(*path, ec)))
      path.reset();
  }
  if (!path) return store_fail(host_member_absent, object, "no such member");

  sqlite3* db = nullptr;
  if (const int32_t rc = open_member_read(*path, args.library.read_only, object, &db)) return rc;
  // The read transaction is held to close: one snapshot for counts and rows.
  int rc = exec_sql(db,
                    "PRAGMA query_only = 1; PRAGMA mmap_size = 268435456;"
                    " PRAGMA cache_size = -16384; BEGIN");
  MemberInfo info;
  int32_t status =
      rc == SQLITE_OK ? 0 : store_fail(store_status_of_sqlite(rc), object, sqlite3_errmsg(db));
  if (status == 0) status = validate_member(db, kind, object, &info);
  if (status != 0) {
    sqlite3_close(db);
    return status;
  }

  Registry& r = registry();
  void* memory = nullptr;
  uint32_t serial = 0;
  {
    std::lock_guard lock(r.mutex);
    if (!r.free_handles.empty()) {
      memory = r.free_handles.back();
      r.free_handles.pop_back();
    }
    serial = ++r.serial;
  }
  if (memory == nullptr) memory = ::operator new(sizeof(Handle), std::nothrow);
  if (memory == nullptr) {
    sqlite3_close(db);
    return store_fail(host_store_no_memory, object, "no memory for the handle");
  }
  auto* h = new (memory) Handle;
  h->serial = serial;
  h->db = db;
  h->object = object;
  h->kind = kind;
  h->has_rowid = info.has_obs_rowid;
  h->label = info.label;
  h->first_row = args.first_row;
  h->last_row = args.last_row;
  try {
    load_variables(h, info);
    if (info.has_special_table && info.has_obs_rowid) status = find_special_variables(h);
  } catch (...) {
    bury_handle(h);
    return store_fail(host_store_no_memory, object, "no memory for the descriptors");
  }
  if (status != 0) {
    bury_handle(h);
    return status;
  }
  {
    std::lock_guard lock(r.mutex);
    ++r.handles;
  }
  *out = h;
  return 0;
}

int32_t ds_close(void* ds, int32_t flags) {
  Handle* h = as_handle(ds);
  if (h == nullptr) return host_request_invalid;
  (void)flags;  // 0 or 0x10000: nothing depends on them
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    --r.handles;
  }
  bury_handle(h);
  return 0;
}

int32_t ds_attr(void* ds, int32_t code, void* out) {
  Handle* h = as_handle(ds);
  if (h == nullptr || out == nullptr) return host_request_invalid;
  switch (code) {
    case 2:
    case 24: {
      int64_t n = 0;
      if (const int32_t s = count_rows(h, &n)) return s;
      std::memcpy(out, &n, sizeof n);
      return 0;
    }
    case 3: {
      int64_t n = -1;
      if (h->kind != MemberKind::view)
        if (const int32_t s = count_rows(h, &n)) return s;
      std::memcpy(out, &n, sizeof n);
      return 0;
    }
    case 9: {
      const int32_t size = sizeof(host_ds_position);
      std::memcpy(out, &size, sizeof size);
      return 0;
    }
    case 14: {
      host_ds_label label;
      const std::size_t n = utf8_cut(h->label, sizeof label.text);
      label.length = static_cast<int16_t>(n);
      blank_copy(label.text, sizeof label.text, std::string_view(h->label).substr(0, n));
      std::memcpy(out, &label, sizeof label);
      return 0;
    }
    case 95: {
      const auto n = static_cast<int32_t>(h->descs.size());
      std::memcpy(out, &n, sizeof n);
      return 0;
    }
    default: return host_ds_attr_unknown;
  }
}

int32_t ds_var_find(void* ds, const char* name, int32_t length, int32_t* varnum) {
  Handle* h = as_handle(ds);
  if (h == nullptr || varnum == nullptr || length < 0 || (name == nullptr && length > 0))
    return host_request_invalid;
  *varnum = 0;
  std::string_view text(name != nullptr ? name : "", static_cast<std::size_t>(length));
  text = trim_trailing_blanks(text);
  if (text.empty() || text.size() > 32) return host_ds_no_variable;
  const auto it = h->index.find(name_upper(text));
  if (it == h->index.end()) return host_ds_no_variable;
  *varnum = it->second;
  return 0;
}

int32_t ds_var_info(void* ds, int32_t varnum, host_var_desc* desc) {
  Handle* h = as_handle(ds);
  if (h == nullptr || desc == nullptr) return host_request_invalid;
  if (varnum < 1 || static_cast<std::size_t>(varnum) > h->descs.size()) return host_ds_no_variable;
  *desc = h->descs[static_cast<std::size_t>(varnum - 1)];
  return 0;
}

int32_t ds_bind_new(void* ds, int32_t count, void** out) {
  if (out != nullptr) *out = nullptr;
  Handle* h = as_handle(ds);
  if (h == nullptr || out == nullptr) return host_request_invalid;
  if (count < 1) return host_ds_bad_binding;
  Binding* b = nullptr;
  try {
    b = new_binding();
    b->ds = h;
    b->capacity = count;
    b->targets.reserve(static_cast<std::size_t>(std::min(count, 2000)));
    h->bindings.push_back(b);
  } catch (...) {
    if (b != nullptr) bury_binding(b);
    return store_fail(host_store_no_memory, h->object, "no memory for a binding");
  }
  *out = b;
  return 0;
}

int32_t ds_bind_var(void* binding, int32_t varnum, int32_t flags, void* target, int32_t length,
                    int32_t kind, const void* reserved1, const void* reserved2) {
  Binding* b = as_binding(binding);
  if (b == nullptr || b->ended) return host_ds_bad_binding;
  Handle* h = b->ds;
  if (varnum < 1 || static_cast<std::size_t>(varnum) > h->descs.size()) return host_ds_no_variable;
  if (flags != 0 || reserved1 != nullptr || reserved2 != nullptr || target == nullptr ||
      static_cast<int32_t>(b->targets.size()) >= b->capacity)
    return host_ds_bad_binding;
  const host_var_desc& d = h->descs[static_cast<std::size_t>(varnum - 1)];
  const bool numeric = d.type == host_var_numeric;
  if (numeric ? (length != 8 || kind != 8) : (length < 1 || (kind != 4 && kind != 8)))
    return host_ds_bad_binding;
  try {
    b->targets.push_back(
        {varnum, numeric, static_cast<char*>(target), static_cast<std::size_t>(length)});
  } catch (...) {
    return store_fail(host_store_no_memory, h->object, "no memory for a binding");
  }
  return 0;
}

int32_t ds_bind_end(void* binding) {
  Binding* b = as_binding(binding);
  if (b == nullptr) return host_ds_bad_binding;
  if (b->ended) return 0;
  Handle* h = b->ds;
  try {
    for (const Target& t : b->targets) {
      char& in = h->in_columns[static_cast<std::size_t>(t.varnum)];
      if (in) continue;
      h->column_set.push_back(t.varnum);
      in = 1;
      // A cursor prepared without this column is replaced at its next use,
      // keeping the position.
      if (h->cursor != nullptr) h->stale = true;
    }
  } catch (...) {
    return store_fail(host_store_no_memory, h->object, "no memory for a binding");
  }
  b->ended = true;
  return 0;
}

int32_t ds_bind_free(void* binding) {
  Binding* b = as_binding(binding);
  if (b == nullptr) return host_ds_bad_binding;
  auto& list = b->ds->bindings;
  list.erase(std::find(list.begin(), list.end(), b));
  bury_binding(b);
  return 0;
}

int32_t ds_bind_fetch(void* binding) {
  Binding* b = as_binding(binding);
  if (b == nullptr || !b->ended) return host_ds_bad_binding;
  Handle* h = b->ds;
  if (!h->on_row) return host_ds_no_row;
  if (h->stale) {
    // Columns joined while on this row: read the row again with them.
    if (const int32_t s = prepare_cursor(h)) {
      end_reading(h);
      return s;
    }
    if (const int32_t s = seek(h, h->rowid, h->row - 1)) return s;
    const int rc = sqlite3_step(h->cursor);
    if (rc == SQLITE_ROW) ++h->stepped;
    if (rc != SQLITE_ROW) {
      end_reading(h);
      return rc == SQLITE_DONE ? store_fail(host_member_damaged, h->object, "the row is gone")
                               : sqlite_failure(h, rc);
    }
  }
  sqlite3_stmt* st = h->cursor;
  const int32_t* column_of = h->column_of.data();
  for (const Target& t : b->targets) {
    const int c = column_of[t.varnum];
    if (t.numeric) {
      // The type first: a text converts to the number it begins with ("12,5"
      // to 12), so the value alone cannot tell a number from a text.
      sqlite3_value* cell = sqlite3_column_value(st, c);
      const int type = sqlite3_value_type(cell);
      double v;
      if (type == SQLITE_FLOAT || type == SQLITE_INTEGER) [[likely]] {
        v = sqlite3_value_double(cell);
      } else if (type == SQLITE_NULL && h->has_specials[static_cast<std::size_t>(t.varnum)]) {
        if (const int32_t s = special_value(h, t.varnum, &v)) return s;
      } else {
        bool foreign = false;
        v = read_number(st, c, &foreign);
        if (foreign) note_foreign_cell(h, t.varnum, [&] { return describe_foreign_cell(st, c); });
      }
      std::memcpy(t.target, &v, sizeof v);
    } else {
      read_text(st, c, t.target, t.length);
    }
  }
  return 0;
}

int32_t ds_start(void* ds) {
  Handle* h = as_handle(ds);
  if (h == nullptr) return host_request_invalid;
  rewind(h);
  return 0;
}

int32_t ds_read(void* ds, int32_t mode) {
  Handle* h = as_handle(ds);
  if (h == nullptr || mode != ds_read_next) return host_request_invalid;
  if (h->at_end) return host_end_of_data;
  if (!h->started) rewind(h);
  if (h->cursor == nullptr || h->stale) {
    if (const int32_t s = prepare_cursor(h)) return s;
  }
  if (h->need_seek) {
    const int64_t from = h->point_rowid ? *h->point_rowid
                         : h->row == 0  ? std::numeric_limits<int64_t>::min()
                                        : h->rowid + 1;
    if (const int32_t s = seek(h, from, h->row)) {
      end_reading(h);
      return s;
    }
    h->point_rowid.reset();
  }
  h->on_row = false;
  for (;;) {
    if (h->last_row >= 0 && h->row + 1 > h->last_row) {
      end_reading(h);
      return host_end_of_data;
    }
    const int rc = sqlite3_step(h->cursor);
    if (rc == SQLITE_DONE) {
      end_reading(h);
      return host_end_of_data;
    }
    if (rc != SQLITE_ROW) {
      // The next read tries again from the row after the last one read.
      h->need_seek = true;
      return sqlite_failure(h, rc);
    }
    ++h->stepped;
    ++h->row;
    h->rowid = sqlite3_column_int64(h->cursor, 0);
    if (h->row >= h->first_row) break;  // rows before the window are skipped
  }
  h->on_row = true;
  return 0;
}

int32_t ds_read_finish(void* ds) {
  Handle* h = as_handle(ds);
  if (h == nullptr) return host_request_invalid;
  h->on_row = false;
  h->at_end = false;
  h->started = false;
  h->row = 0;
  h->rowid = 0;
  h->point_rowid.reset();
  h->need_seek = true;
  return 0;
}

int32_t ds_note(void* ds, host_ds_position* position) {
  Handle* h = as_handle(ds);
  if (h == nullptr || position == nullptr) return host_request_invalid;
  if (!h->on_row) return host_ds_no_row;
  *position = host_ds_position{h->rowid, h->row, h->serial, kPositionMagic};
  return 0;
}

int32_t ds_point(void* ds, int32_t mode, const host_ds_position* position) {
  Handle* h = as_handle(ds);
  if (h == nullptr) return host_request_invalid;
  if (mode == ds_point_rewind) {
    rewind(h);
    return 0;
  }
  if (mode != ds_point_noted || position == nullptr)
    return store_fail(host_request_invalid, h->object, "point takes mode 1, or 2 and a position");
  // Only a row this handle noted: a position of another handle (or of an
  // earlier open) names a rowid of another snapshot.
  if (position->magic != kPositionMagic || position->serial != h->serial ||
      position->row < h->first_row || (h->last_row >= 0 && position->row > h->last_row))
    return store_fail(host_request_invalid, h->object, "the position was not noted by this handle");
  rewind(h);
  // The next read seeks to the noted rowid (a view without rowids skips the
  // rows before it) and counts on from the row before.
  h->row = position->row - 1;
  h->rowid = position->rowid;
  if (h->has_rowid) h->point_rowid = position->rowid;
  return 0;
}

uint64_t ds_rows_stepped(void* ds) {
  Handle* h = as_handle(ds);
  return h != nullptr ? h->stepped : 0;
}

const std::string* ds_object(void* ds) {
  Handle* h = as_handle(ds);
  return h != nullptr ? &h->object : nullptr;
}

const std::string* ds_binding_object(void* binding) {
  Binding* b = as_binding(binding);
  return b != nullptr ? &b->ds->object : nullptr;
}

void ds_force_end(void* ds) {
  if (Handle* h = as_handle(ds)) end_reading(h);
}

void ds_drop_row(void* ds) {
  if (Handle* h = as_handle(ds)) h->on_row = false;
}

void ds_set_note_sink(DsNoteSink sink) { note_sink.store(sink, std::memory_order_release); }

uint64_t ds_live_handles() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.handles;
}

uint64_t ds_live_bindings() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.bindings;
}

}  // namespace qel::store
