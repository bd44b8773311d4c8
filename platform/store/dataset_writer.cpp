// The data-set writer and its atomic commit.
#include "platform/store/dataset_writer.h"
#include "platform/store/file_ops.h"

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/files/member_names.h"
#include "platform/store/cells.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"

namespace qel::store {
namespace {

// Counts the temporaries made in this process. It is atomic, so two writers in different threads
// get different numbers, and the pid in the name keeps processes apart.
std::atomic<uint64_t> g_temporary_serial{0};

// Seconds between 1960-01-01 and 1970-01-01.
constexpr double k1960 = 315619200.0;

// Uses lstat, so a symbolic link counts as existing even when its target is gone. A path that
// lstat cannot examine for any reason reads as absent.
bool exists_nofollow(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

// The local wall clock counted in seconds from 1960, not an instant in UTC: the zone's offset is
// added to the Unix time. At 1970-01-01 00:00 UTC in a zone one hour ahead the answer is 315619200
// + 3600 = 315622800.
double host_datetime_now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return static_cast<double>(now) + static_cast<double>(local.tm_gmtoff) + k1960;
}

// Finds temporaries of this member whose writing process is gone, by parsing the names that create
// builds: dot, member, extension, pid, dash, serial, ".tmp". It only lists them; create does the
// unlinking.
std::vector<std::filesystem::path> stale_temporaries(const Library& lib, std::string_view member,
                                                     MemberKind kind) {
  std::vector<std::filesystem::path> stale;
  if (!member_name_valid(member)) return stale;
  const std::string prefix = "." + lower(member) + "." + member_extension(kind) + ".";
  std::error_code ec;
  // With the error code given, a directory that cannot be opened yields no entries and so an empty
  // list.
  for (const auto& entry : std::filesystem::directory_iterator(lib.directory, ec)) {
    const std::string name = entry.path().filename().string();
    // The length test comes first and demands at least one character between prefix and ".tmp", so
    // the subtraction for the middle part below cannot wrap around.
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
      continue;
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    const std::size_t dash = middle.find('-');
    if (dash == std::string::npos || dash == 0) continue;
    long pid = 0;
    try {
      // stol throws for text that is no number and for one out of range; either way the name is
      // not one of ours and is skipped.
      pid = std::stol(middle.substr(0, dash));
    } catch (...) {
      continue;
    }
    // A pid of zero or below would make kill address process groups instead of one process.
    if (pid <= 0) continue;
    // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone means it
    // does not; EPERM means it lives under another user, so its file is kept. A file whose pid has
    // since been reused is kept as well.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(entry.path());
  }
  return stale;
}

// The writer's state, passing through three phases. From create until the first row, variables and
// attributes are collected in memory. start_rows then writes the schema rows and prepares the
// inserts, after which no variable can be added. Finally commit closes the database and place
// renames it over the member's path. Everything happens in a temporary file, so until that rename
// the member is untouched, and a failure only has to delete the temporary.
struct DataSetWriter::Impl {
  Library lib;
  std::string member;  // as given, a valid host name
  std::string object;  // LIBREF.MEMBER for details
  std::filesystem::path final_path;
  std::filesystem::path temp_path;
  DataSetOptions options;
  // In order of declaration: the variable at index i has varnum i + 1 and takes cell i of each
  // row.
  std::vector<Variable> variables;
  // Upper-cased names, used to refuse a second declaration that differs only in case and to check
  // the order_by keys.
  std::set<std::string> upper_names;
  std::vector<std::pair<std::string, std::string>> attributes;
  // Open on the temporary from create until commit closes it; null afterwards and after a failure.
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* insert_special = nullptr;              // a kind into ds_special
  bool staged = false;                                 // rows go through temp.stage to be sorted
  std::vector<char> staged_specials;                   // by variable: a special value was staged
  std::vector<std::pair<int32_t, char>> row_specials;  // this row's (varnum, kind)
  bool rows_started = false;
  bool done = false;   // committed, or failed for good
  Status failure = 0;  // the status every later call answers
  int64_t row_count = 0;

  // A writer destroyed without a commit leaves no file behind. After a successful place temp_path
  // is empty, so nothing is unlinked.
  ~Impl() { discard(); }

  void close_db() {
    // Finalizing a null statement does nothing, so this may run at any stage and more than once.
    sqlite3_finalize(insert);
    insert = nullptr;
    sqlite3_finalize(insert_special);
    insert_special = nullptr;
    if (db != nullptr) sqlite3_close_v2(db);
    db = nullptr;
  }
  // Drops the temporary.
  void discard() {
    // The connection is closed before its file is unlinked. The cleared path makes a second call
    // harmless.
    close_db();
    if (!temp_path.empty()) ::unlink(temp_path.c_str());
    temp_path.clear();
  }
  // Fails the writer for good: the temporary goes, the status stays.
  Status fail(Status code, std::string_view reason) {
    // The status is recorded before discard, because the reason may have been taken from the
    // connection that discard closes.
    store_fail(code, object, reason);
    failure = code;
    done = true;
    discard();
    return code;
  }
  Status fail_sqlite(int rc) {
    // Copied into a string, since the text of sqlite3_errmsg belongs to the connection and fail
    // closes it. Without a connection only the general text for the code is available.
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return fail(store_status_of_sqlite(rc), message);
  }
  Status fail_errno(int error, std::string_view what) {
    // Refused permission and a read-only file system answer as a read-only member; a full disk, an
    // exceeded quota and all other errors answer as failed I/O.
    const int32_t code = error == ENOSPC || error == EDQUOT ? host_store_io_failed
                         : error == EACCES || error == EPERM || error == EROFS
                             ? host_member_read_only
                             : host_store_io_failed;
    return fail(code, std::string(what) + ": " + std::strerror(error));
  }

  // The message is dropped here because fail_sqlite asks the connection for it again.
  int exec(std::string_view sql) {
    std::string message;
    return exec_sql(db, sql, &message);
  }

  Status start_rows();
  Status place();
};

DataSetWriter::DataSetWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defaulted here, after Impl is defined, as deleting an Impl
// needs its full definition. A moved-from writer has no Impl, so its other methods must not be
// called.
DataSetWriter::DataSetWriter(DataSetWriter&&) noexcept = default;
DataSetWriter& DataSetWriter::operator=(DataSetWriter&&) noexcept = default;
DataSetWriter::~DataSetWriter() = default;

int64_t DataSetWriter::rows() const { return impl_->row_count; }
// Empty once the member is in place or the writer has failed.
const std::filesystem::path& DataSetWriter::temporary_path() const { return impl_->temp_path; }
const std::filesystem::path& DataSetWriter::member_file() const { return impl_->final_path; }

// Checks the request and the target first, and only then makes files, so a refusal up to that
// point changes nothing on disk. The existence and read-only tests here merely refuse early; place
// repeats them, since the library can change while rows are being written.
Result<DataSetWriter> DataSetWriter::create(const Library& lib, std::string_view member,
                                            DataSetOptions options) {
  Result<DataSetWriter> result;
  const std::string object = member_object(lib, member);
  if (!member_name_valid(member)) {
    result.status = store_fail(host_request_invalid, object, "the member name is not a host name");
    return result;
  }
  if (options.kind != MemberKind::data) {
    result.status = store_fail(host_request_invalid, object, "only data members are written whole");
    return result;
  }
  if (options.label.size() > static_cast<std::size_t>(max_label_bytes)) {
    result.status = store_fail(host_request_invalid, object, "the label is longer than 256 bytes");
    return result;
  }
  if (!library_writable(lib)) {
    result.status = store_fail(host_member_read_only, object, "the library is read-only");
    return result;
  }
  auto impl = std::make_unique<Impl>();
  impl->lib = lib;
  impl->member = std::string(member);
  impl->object = object;
  impl->final_path = *member_path(lib, member, options.kind);
  impl->options = std::move(options);
  if (exists_nofollow(impl->final_path)) {
    if (!impl->options.replace) {
      result.status = store_fail(host_member_exists, object, "the member exists");
      return result;
    }
    if (!file_writable(impl->final_path)) {
      result.status = store_fail(host_member_read_only, object, "the member's file is read-only");
      return result;
    }
  }
  // Removes what dead processes left for this member. Temporaries of running processes, this one
  // included, stay.
  for (const auto& stale : stale_temporaries(lib, member, impl->options.kind))
    ::unlink(stale.c_str());

  // For member PRICES in process 4711 the first name is ".prices.", the extension, then
  // ".4711-1.tmp". stale_temporaries parses this form, so the two must change together.
  const std::string temp_name = "." + lower(member) + "." + member_extension(impl->options.kind) +
                                "." + std::to_string(::getpid()) + "-" +
                                std::to_string(++g_temporary_serial) + ".tmp";
  // In the library's own directory, so that the final rename stays within one file system and can
  // be atomic.
  impl->temp_path = lib.directory / temp_name;
  ::unlink(impl->temp_path.c_str());
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(sqlite_path(impl->temp_path).c_str(), &impl->db, flags,
                           impl->options.vfs.empty() ? nullptr : impl->options.vfs.c_str());
  // Defensive mode refuses journal_mode OFF, so the temporary's modes are set
  // first; the file is this writer's alone until the rename.
  if (rc == SQLITE_OK)
    rc = impl->exec(
        "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA locking_mode = EXCLUSIVE;"
        " PRAGMA page_size = 4096;");
  if (rc == SQLITE_OK) rc = configure_connection(impl->db);
  // One transaction spans everything up to commit. With the journal off it cannot be relied on to
  // roll back, which is why failures delete the file instead.
  if (rc == SQLITE_OK) rc = impl->exec("BEGIN");
  if (rc == SQLITE_OK) rc = impl->exec(dataset_schema);
  if (rc != SQLITE_OK) {
    result.status = impl->fail_sqlite(rc);
    return result;
  }
  result.value.emplace(DataSetWriter(std::move(impl)));
  return result;
}

// A refusal here does not fail the writer: the declaration is left out and the caller may go on
// with others. Errors in add_row, by contrast, are final.
Status DataSetWriter::add_variable(const VarDecl& decl) {
  Impl& w = *impl_;
  if (w.done)
    return w.failure != 0 ? w.failure : store_fail(host_request_invalid, w.object, "committed");
  if (w.rows_started)
    return store_fail(host_request_invalid, w.object, "variables come before the first row");
  Variable v;
  if (const std::string problem = declared_variable(decl, &v); !problem.empty())
    return store_fail(host_request_invalid, w.object, problem);
  // Numbered from 1, so the third accepted variable gets 3. A refused one uses up no number.
  v.varnum = static_cast<int32_t>(w.variables.size()) + 1;
  if (w.variables.size() >= static_cast<std::size_t>(max_variables))
    return store_fail(host_request_invalid, w.object, "more than 1999 variables");
  // The last check, because it also records the name: a declaration refused earlier must not block
  // a later one of the same name.
  if (!w.upper_names.insert(name_upper(v.name)).second)
    return store_fail(host_request_invalid, w.object, "variable " + v.name + " is declared twice");
  w.variables.push_back(std::move(v));
  return 0;
}

Status DataSetWriter::set_attribute(std::string_view key, std::string_view value) {
  Impl& w = *impl_;
  if (w.done)
    return w.failure != 0 ? w.failure : store_fail(host_request_invalid, w.object, "committed");
  if (key.empty() || !utf8_valid(key) || !utf8_valid(value))
    return store_fail(host_request_invalid, w.object, "an attribute needs a key and UTF-8 texts");
  // A key given again replaces its value, so ds_attr receives one row per key. Keys are compared
  // exactly, with case.
  for (auto& [k, v] : w.attributes)
    if (k == key) {
      v = value;
      return 0;
    }
  w.attributes.emplace_back(key, value);
  return 0;
}

// Runs once, on the first add_row or, for a data set without rows, in commit. It writes the
// member, variable and attribute rows, creates the tables and prepares the inserts. SQLite errors
// are carried in rc past the remaining steps to the single exit at the end.
Status DataSetWriter::Impl::start_rows() {
  rows_started = true;
  if (variables.empty())
    return fail(host_request_invalid, "a data set needs at least one variable");
  // Checked before the rows, so that commit can look up each key and rely on finding it.
  for (const std::string& key : options.order_by)
    if (!upper_names.count(name_upper(key)))
      return fail(host_request_invalid, "order_by names " + key + ", which is not a variable");
  if (!options.order_by.empty()) {
    std::string sorted;
    for (const std::string& key : options.order_by)
      sorted += (sorted.empty() ? "" : " ") + name_upper(key);
    // A SORTEDBY the caller has set wins. Otherwise order_by of "region" and "date" is recorded as
    // "REGION DATE".
    bool given = false;
    for (auto& [k, v] : attributes) given = given || k == "SORTEDBY";
    if (!given) attributes.emplace_back("SORTEDBY", sorted);
  }
  // Runs one statement that returns no rows: prepare, bind, a single step, finalize. The statement
  // is finalized on failure too, and SQLITE_DONE is turned into SQLITE_OK so that callers test for
  // one value.
  auto run = [&](const char* sql, auto&& bind) -> int {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc == SQLITE_OK) rc = bind(st);
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  };
  const double now = host_datetime_now();
  // Parameter 4 appears twice, so the last two columns get the same time.
  int rc = run("INSERT INTO qel_member VALUES (1, ?1, ?2, ?3, ?4, ?4)", [&](sqlite3_stmt* st) {
    sqlite3_bind_text(st, 1, member_kind_name(options.kind), -1, SQLITE_STATIC);
    const std::string upper = name_upper(member);
    // SQLITE_TRANSIENT makes SQLite copy the text, because upper is gone when the lambda returns
    // and the step comes later. The SQLITE_STATIC texts below belong to the Impl or are otherwise
    // still alive at the step.
    sqlite3_bind_text(st, 2, upper.data(), static_cast<int>(upper.size()), SQLITE_TRANSIENT);
    bind_text(st, 3, options.label);
    return sqlite3_bind_double(st, 4, now);
  });
  for (const Variable& v : variables) {
    if (rc != SQLITE_OK) break;
    rc = run(
        "INSERT INTO ds_variable VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
        [&](sqlite3_stmt* st) {
          sqlite3_bind_int(st, 1, v.varnum);
          sqlite3_bind_text(st, 2, v.name.data(), static_cast<int>(v.name.size()), SQLITE_STATIC);
          sqlite3_bind_int(st, 3, static_cast<int>(v.type));
          sqlite3_bind_int(st, 4, v.length);
          sqlite3_bind_text(st, 5, v.label.data(), static_cast<int>(v.label.size()), SQLITE_STATIC);
          sqlite3_bind_text(st, 6, v.format.name.data(), static_cast<int>(v.format.name.size()),
                            SQLITE_STATIC);
          sqlite3_bind_int(st, 7, v.format.width);
          sqlite3_bind_int(st, 8, v.format.decimals);
          sqlite3_bind_text(st, 9, v.informat.name.data(), static_cast<int>(v.informat.name.size()),
                            SQLITE_STATIC);
          sqlite3_bind_int(st, 10, v.informat.width);
          return sqlite3_bind_int(st, 11, v.informat.decimals);
        });
  }
  for (const auto& attribute : attributes) {
    if (rc != SQLITE_OK) break;
    const std::string& key = attribute.first;
    const std::string& value = attribute.second;
    rc = run("INSERT INTO ds_attr VALUES (?1, ?2)", [&](sqlite3_stmt* st) {
      sqlite3_bind_text(st, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      return sqlite3_bind_text(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    });
  }
  // For numeric A and character B, declared becomes ", A REAL, B TEXT" with the names quoted. The
  // leading comma lets it follow _obs_ in obs; the stage has no such column and cuts the first two
  // characters off.
  std::string columns, params, declared;
  for (const Variable& v : variables) {
    if (!columns.empty()) {
      columns += ", ";
      params += ", ";
    }
    columns += quote_name(v.name);
    params += "?";
    declared += ", " + quote_name(v.name) + (v.type == VarType::numeric ? " REAL" : " TEXT");
  }
  // As an INTEGER PRIMARY KEY, _obs_ is the rowid itself. The inserts leave it out, so SQLite
  // numbers the rows from 1 in the order they arrive.
  if (rc == SQLITE_OK) rc = exec("CREATE TABLE obs(_obs_ INTEGER PRIMARY KEY" + declared + ")");
  staged = !options.order_by.empty();
  staged_specials.assign(variables.size(), 0);
  // The stage keeps a special value's kind in its cell (".A"), which sorts it;
  // commit moves the kinds to ds_special.
  if (rc == SQLITE_OK && staged) rc = exec("CREATE TEMP TABLE stage(" + declared.substr(2) + ")");
  // Only unsorted rows know their final number as they are written. For staged rows insert_special
  // stays null and commit fills ds_special.
  if (rc == SQLITE_OK && !staged)
    rc = sqlite3_prepare_v3(db, "INSERT INTO ds_special VALUES (?1, ?2, ?3)", -1,
                            SQLITE_PREPARE_PERSISTENT, &insert_special, nullptr);
  if (rc == SQLITE_OK) {
    const std::string sql = std::string("INSERT INTO ") + (staged ? "temp.stage" : "obs") + "(" +
                            columns + ") VALUES (" + params + ")";
    rc = sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
  }
  return rc == SQLITE_OK ? 0 : fail_sqlite(rc);
}

// Binds one row, steps the insert, then stores its special missing values. Any refusal or error is
// final: the temporary is dropped and later calls answer the same status, so a data set with a row
// left out cannot be committed.
Status DataSetWriter::add_row(std::span<const Cell> cells) {
  Impl& w = *impl_;
  if (w.done)
    return w.failure != 0 ? w.failure : store_fail(host_request_invalid, w.object, "committed");
  if (!w.rows_started)
    if (const Status s = w.start_rows()) return s;
  const int64_t row = w.row_count + 1;
  w.row_specials.clear();
  if (cells.size() != w.variables.size())
    return w.fail(host_request_invalid, "row " + std::to_string(row) + " has " +
                                            std::to_string(cells.size()) + " values for " +
                                            std::to_string(w.variables.size()) + " variables");
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const Variable& v = w.variables[i];
    const Cell& cell = cells[i];
    const int index = static_cast<int>(i) + 1;
    int rc;
    if (v.type == VarType::numeric) {
      if (cell.is_text())
        return w.fail(host_request_invalid, "row " + std::to_string(row) + ": " + v.name +
                                                " is numeric, the value a text");
      // Kind 0 is a number and '.' the ordinary missing value, neither of which needs a record.
      // Other kinds are noted: staged, as a flag for the column; unsorted, as an entry for
      // ds_special.
      const char kind = host_missing_kind(cell.number());
      if (w.staged) {
        rc = bind_number_with_kind(w.insert, index, cell.number());
        if (kind != 0 && kind != '.') w.staged_specials[i] = 1;
      } else {
        rc = bind_number(w.insert, index, cell.number());
        if (kind != 0 && kind != '.') w.row_specials.emplace_back(v.varnum, kind);
      }
    } else {
      if (!cell.is_text())
        return w.fail(host_request_invalid, "row " + std::to_string(row) + ": " + v.name +
                                                " is character, the value a number");
      // Trimmed before the length is tested, so "ab" followed by three blanks fits a length of 2.
      // Lengths count bytes, not characters.
      const std::string_view text = trim_trailing_blanks(cell.text());
      if (text.size() > static_cast<std::size_t>(v.length))
        return w.fail(host_request_invalid, "row " + std::to_string(row) + ": the value of " +
                                                v.name + " is " + std::to_string(text.size()) +
                                                " bytes, longer than its length " +
                                                std::to_string(v.length));
      rc = bind_text(w.insert, index, text);
    }
    if (rc != SQLITE_OK) return w.fail_sqlite(rc);
  }
  int rc = sqlite3_step(w.insert);
  if (rc != SQLITE_DONE) return w.fail_sqlite(rc);
  // A statement must be reset before it can be bound again for the next row. The old bindings
  // survive the reset, but each row binds every parameter anew.
  rc = sqlite3_reset(w.insert);
  if (rc != SQLITE_OK) return w.fail_sqlite(rc);
  if (!w.row_specials.empty()) {
    // The rowid just given is the row's _obs_. It is read once before the loop, as the inserts
    // into ds_special may change what SQLite reports.
    const int64_t obs = sqlite3_last_insert_rowid(w.db);
    for (const auto& [varnum, kind] : w.row_specials) {
      sqlite3_bind_int(w.insert_special, 1, varnum);
      sqlite3_bind_int64(w.insert_special, 2, obs);
      sqlite3_bind_text(w.insert_special, 3, &kind, 1, SQLITE_TRANSIENT);
      rc = sqlite3_step(w.insert_special);
      if (rc != SQLITE_DONE) return w.fail_sqlite(rc);
      rc = sqlite3_reset(w.insert_special);
      if (rc != SQLITE_OK) return w.fail_sqlite(rc);
    }
  }
  // Counted only when the row and its special values are all stored.
  ++w.row_count;
  return 0;
}

// Sorts staged rows into obs, ends the transaction, closes and syncs the file, then places it.
// Without any row it still produces a member, provided a variable was declared.
Status DataSetWriter::commit() {
  Impl& w = *impl_;
  if (w.done)
    return w.failure != 0 ? w.failure : store_fail(host_request_invalid, w.object, "committed");
  if (!w.rows_started)
    if (const Status s = w.start_rows()) return s;
  // An open statement would make the sqlite3_close below refuse.
  sqlite3_finalize(w.insert);
  w.insert = nullptr;
  sqlite3_finalize(w.insert_special);
  w.insert_special = nullptr;
  int rc = SQLITE_OK;
  if (!w.options.order_by.empty()) {
    // Missing values first (._ before . before .A-.Z), then numbers; texts by
    // their bytes.
    std::string columns, keys;
    for (const Variable& v : w.variables)
      columns += (columns.empty() ? "" : ", ") + quote_name(v.name);
    for (const std::string& key : w.options.order_by) {
      // Found for every key, since start_rows has refused names that are not variables.
      const Variable* v = nullptr;
      for (const Variable& each : w.variables)
        if (names_equal(each.name, key)) v = &each;
      const std::string q = quote_name(v->name);
      // The CASE ranks the cells and the column then orders them within a rank: "._" gives 0, NULL
      // (the ordinary missing value) 1, ".A" to ".Z" 2 and numbers 3. So 5, ".B", NULL, "._" come
      // out as "._", NULL, ".B", 5.
      if (v->type == VarType::numeric)
        keys += "CASE WHEN " + q + " IS NULL THEN 1 WHEN typeof(" + q +
                ") = 'text' THEN (CASE WHEN " + q + " = '._' THEN 0 ELSE 2 END) ELSE 3 END, " + q +
                ", ";
      else
        keys += "CAST(" + q + " AS BLOB), ";
    }
    // The final rowid key keeps rows with equal keys in the order they were added. The rows get
    // their _obs_ as they are inserted in sorted order.
    rc = w.exec("INSERT INTO obs(" + columns + ") SELECT " + columns +
                " FROM temp.stage ORDER BY " + keys + "rowid");
    if (rc == SQLITE_OK) rc = w.exec("DROP TABLE temp.stage");
    // The sorted rows have their numbers now: the kinds of their special
    // values go to ds_special and their cells become NULL.
    for (std::size_t i = 0; i < w.variables.size() && rc == SQLITE_OK; ++i) {
      // Columns that never staged a special value are skipped, which spares two passes over obs
      // for each.
      if (!w.staged_specials[i]) continue;
      const std::string q = quote_name(w.variables[i].name);
      // The substr drops the dot, so ".A" is stored as "A". This must come before the UPDATE,
      // which erases the kinds. In a numeric column only special values are text, as a REAL column
      // turns texts into numbers only when they look like one.
      rc = w.exec("INSERT INTO ds_special SELECT " + std::to_string(w.variables[i].varnum) +
                  ", _obs_, substr(" + q + ", 2) FROM obs WHERE typeof(" + q + ") = 'text'");
      if (rc == SQLITE_OK)
        rc = w.exec("UPDATE obs SET " + q + " = NULL WHERE typeof(" + q + ") = 'text'");
    }
  }
  if (rc == SQLITE_OK) rc = w.exec("COMMIT");
  if (rc != SQLITE_OK) return w.fail_sqlite(rc);
  // Journal mode OFF is not kept in the file: later opens use DELETE.
  rc = sqlite3_close(w.db);
  w.db = nullptr;
  if (rc != SQLITE_OK) return w.fail(store_status_of_sqlite(rc), sqlite3_errstr(rc));
  // SQLite ran with synchronous OFF, so the contents are forced to disk here. Renaming first could
  // leave the member's name on incomplete data after a crash.
  if (const int error = sync_path(w.temp_path, false)) return w.fail_errno(error, "sync");
  return w.place();
}

// Moves the finished temporary to the member's path in one of two ways: a rename that refuses an
// existing file, or, for a replacement, a plain rename made while holding the old database's write
// lock.
Status DataSetWriter::Impl::place() {
  // The name SQLite gives a database's rollback journal. One left beside the new file could be
  // played back into it.
  const std::string journal = final_path.string() + "-journal";
  bool replace = options.replace && exists_nofollow(final_path);
  if (!replace) {
    // A journal without its database is an orphan: it would be taken for the
    // new member's hot journal.
    if (!exists_nofollow(final_path)) ::unlink(journal.c_str());
    // The kernel's refusal decides, not the test above, because another writer can create the
    // member between the two.
    const int error = rename_noreplace(temp_path, final_path);
    if (error == EEXIST && options.replace) {
      replace = true;  // another writer made it meanwhile: replace theirs
    } else if (error == EEXIST) {
      return fail(host_member_exists, "the member exists");
    } else if (error != 0) {
      return fail_errno(error, "rename");
    }
  }
  if (replace) {
    if (!file_writable(final_path))
      return fail(host_member_read_only, "the member's file is read-only");
    sqlite3* old = nullptr;
    int rc = sqlite3_open_v2(sqlite_path(final_path).c_str(), &old,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             options.vfs.empty() ? nullptr : options.vfs.c_str());
    if (rc == SQLITE_OK) rc = configure_connection(old);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(old, options.busy_timeout_ms);
      // Takes the old member's write lock, waiting up to the busy timeout for other writers.
      // Starting the transaction also makes SQLite roll back a hot journal of the old file, so
      // none is left for the new one to inherit.
      rc = exec_sql(old, "BEGIN IMMEDIATE");
    }
    // The low byte is the primary code, so extended codes match too.
    if ((rc & 0xff) == SQLITE_NOTADB) {
      // Not a database: nothing to lock or roll back.
      ::unlink(journal.c_str());
    } else if (rc != SQLITE_OK) {
      // Copied before the close, which frees the connection's message.
      const std::string message = old != nullptr ? sqlite3_errmsg(old) : sqlite3_errstr(rc);
      sqlite3_close_v2(old);
      return fail(store_status_of_sqlite(rc), "replacing: " + message);
    }
    // errno is saved at once, since the SQLite calls that follow may change it.
    const int error = ::rename(temp_path.c_str(), final_path.c_str()) == 0 ? 0 : errno;
    if (old != nullptr) {
      // The lock is let go only after the rename. The connection still refers to the old file, so
      // the rollback does not touch the new member. A file that was no database has no transaction
      // to end.
      if (rc == SQLITE_OK) exec_sql(old, "ROLLBACK");
      sqlite3_close_v2(old);
    }
    if (error != 0) return fail_errno(error, "rename");
  }
  // The temporary's name no longer exists, and with the path cleared the destructor has nothing to
  // remove. From here later calls answer "committed", unless the directory sync fails.
  temp_path.clear();
  done = true;
  // The rename is durable once the directory is.
  if (const int error = sync_path(lib.directory, true)) {
    // Recorded without fail, as there is no temporary left to drop. The new member is already in
    // place under its name; the status says that the rename may not survive a crash, and later
    // calls repeat it.
    store_fail(host_store_io_failed, object,
               std::string("directory sync: ") + std::strerror(error));
    failure = host_store_io_failed;
    return failure;
  }
  return 0;
}

}  // namespace qel::store
