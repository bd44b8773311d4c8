// Catalog members: creation by temporary and rename, entries read and written
// in place under SQLite transactions, and the generation every committed
// write transaction adds 1 to.
#include "platform/store/catalog.h"
#include "platform/store/file_ops.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/files/member_names.h"
#include "platform/store/cells.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"
#include "platform/store/validate.h"

namespace qel::store {
namespace {

std::atomic<uint64_t> g_temporary_serial{0};

// A rename failure a test asked for: taken once.
std::atomic<int> g_fail_rename{0};
thread_local int injected_rename_failure_errno = 0;
bool injected_rename_failure() {
  injected_rename_failure_errno = g_fail_rename.exchange(0);
  return injected_rename_failure_errno != 0;
}

// The catalogs this process has open, by device and inode: such a member is
// neither deleted nor replaced.
struct OpenCatalogs {
  std::mutex mutex;
  std::multiset<std::pair<dev_t, ino_t>> files;
};
OpenCatalogs& open_catalogs() {
  static OpenCatalogs* registry = new OpenCatalogs;  // used until the process ends
  return *registry;
}
void register_open(dev_t dev, ino_t ino) {
  OpenCatalogs& r = open_catalogs();
  std::lock_guard lock(r.mutex);
  r.files.emplace(dev, ino);
}
void unregister_open(dev_t dev, ino_t ino) {
  OpenCatalogs& r = open_catalogs();
  std::lock_guard lock(r.mutex);
  const auto it = r.files.find({dev, ino});
  if (it != r.files.end()) r.files.erase(it);
}
bool is_open_here(const struct stat& st) {
  OpenCatalogs& r = open_catalogs();
  std::lock_guard lock(r.mutex);
  return r.files.count({st.st_dev, st.st_ino}) != 0;
}

}  // namespace

bool catalog_open_here(const std::filesystem::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && is_open_here(st);
}

namespace {

// A prepared statement finalized at scope end.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(s); }
};

int32_t errno_status(int error) {
  return error == EACCES || error == EPERM || error == EROFS ? host_member_read_only
                                                             : host_store_io_failed;
}

// A name or type without its trailing blanks, in upper case, when it is a
// host name of at most `longest` characters.
std::optional<std::string> entry_word(std::string_view word, std::size_t longest) {
  while (!word.empty() && word.back() == ' ') word.remove_suffix(1);
  if (!platform::host_name_valid(word, longest)) return std::nullopt;
  return name_upper(word);
}

// Binds bytes exactly: TEXT when valid UTF-8 without NUL, else a BLOB.
int bind_bytes(sqlite3_stmt* st, int index, std::string_view value) {
  const int n = static_cast<int>(value.size());
  if (std::memchr(value.data(), '\0', value.size()) != nullptr || !utf8_valid(value))
    return sqlite3_bind_blob(st, index, value.data(), n, SQLITE_STATIC);
  return sqlite3_bind_text(st, index, n == 0 ? "" : value.data(), n, SQLITE_STATIC);
}

std::string bytes_of(sqlite3_stmt* st, int column) {
  const void* data = sqlite3_column_blob(st, column);
  const int n = sqlite3_column_bytes(st, column);
  return data != nullptr ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(n))
                         : std::string();
}

// A column's bytes into a string the caller reuses.
void assign_bytes(std::string* out, sqlite3_stmt* st, int column) {
  const void* data = sqlite3_column_blob(st, column);
  if (data == nullptr)
    out->clear();
  else
    out->assign(static_cast<const char*>(data),
                static_cast<std::size_t>(sqlite3_column_bytes(st, column)));
}

bool whole_in(double v, double low, double high) {
  return std::isfinite(v) && v == std::floor(v) && v >= low && v <= high;
}

}  // namespace

std::string item_problem(std::span<const CatalogItem> items) {
  // The L items enclosing the next item, outermost first, with their depths.
  std::vector<int64_t> open_lists;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const CatalogItem& item = items[i];
    // Made only for a message: this runs for every item read.
    const auto at_text = [i] { return "item " + std::to_string(i + 1); };
    if (item.id != static_cast<int64_t>(i) + 1)
      return at_text() + " is not numbered " + std::to_string(i + 1);
    if (item.parent != 0) {
      while (!open_lists.empty() && open_lists.back() != item.parent) open_lists.pop_back();
      if (open_lists.empty())
        return at_text() + ": parent " + std::to_string(item.parent) +
               " is not an enclosing list item before it";
    } else {
      open_lists.clear();
    }
    if (open_lists.size() >= static_cast<std::size_t>(max_list_depth))
      return at_text() + ": lists are nested deeper than " + std::to_string(max_list_depth);
    const bool has_number = item.number.has_value();
    const bool has_text = item.text.has_value();
    const double number = has_number ? *item.number : 0;
    switch (item.kind) {
      case 'N':
      case '#':
        if (has_text) {
          if (has_number || item.text->size() != 2 || (*item.text)[0] != '.' ||
              !host_missing_kind_valid((*item.text)[1]))
            return at_text() + ": a number's text must be a special missing value \".k\" alone";
        } else if (has_number && std::isnan(number)) {
          return at_text() + ": a missing number is stored as no number";
        }
        break;
      case 'I':
      case 'S':
      case 'B': {
        const double low = item.kind == 'I'   ? std::numeric_limits<int32_t>::min()
                           : item.kind == 'S' ? std::numeric_limits<int16_t>::min()
                                              : 0;
        const double high = item.kind == 'I'   ? std::numeric_limits<int32_t>::max()
                            : item.kind == 'S' ? std::numeric_limits<int16_t>::max()
                                               : 255;
        if (has_text || !has_number || !whole_in(number, low, high))
          return at_text() + ": kind " + item.kind + " needs a whole number in its range";
        break;
      }
      case 'C':
      case 'P':
      case '$':
      case 'T':
        if (has_number || !has_text) return at_text() + ": kind " + item.kind + " needs a text alone";
        break;
      case 'L':
        if (has_number || has_text) return at_text() + ": a list item holds no value";
        break;
      case 'O':
        if (has_text || !has_number || !std::isfinite(number))
          return at_text() + ": an object item needs its id as a number";
        break;
      default: return at_text() + ": kind is not an item kind";
    }
    if (item.kind == 'L') open_lists.push_back(item.id);
  }
  return {};
}

namespace {

// A walk that wants the lists of at least this many entries, and of half of
// them or more, reads the item table whole rather than entry by entry.
constexpr std::size_t kScanFrom = 64;

// The statements a catalog connection runs again and again: each prepared at
// its first use and kept until the connection closes.
enum class Sql : int {
  begin,
  begin_immediate,
  commit,
  entry_of,
  find,
  entries,
  items_of,
  all_items,
  lines_of,
  touch_member,
  bump_generation,
  delete_items,
  delete_lines,
  update_entry,
  insert_entry,
  insert_item,
  insert_line,
  remove_entry,
  generation,
  set_data,
  data_of,
  count
};

constexpr const char* sql_text[static_cast<int>(Sql::count)] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "SELECT id, kind, created FROM entry WHERE name = ?1 AND type = ?2",
    "SELECT desc, kind, created, modified FROM entry WHERE name = ?1 AND type = ?2",
    "SELECT name, type, desc, kind, created, modified, id FROM entry ORDER BY name, type",
    "SELECT id, parent, kind, name, num, text FROM item WHERE entry = ?1 ORDER BY id",
    "SELECT entry, id, parent, kind, name, num, text FROM item ORDER BY entry, id",
    "SELECT lineno, text FROM line WHERE entry = ?1 ORDER BY lineno",
    "UPDATE qel_member SET modified = ?1",
    "UPDATE cat_generation SET generation = generation + 1",
    "DELETE FROM item WHERE entry = ?1",
    "DELETE FROM line WHERE entry = ?1",
    "UPDATE entry SET desc = ?2, kind = ?3, modified = ?4, data = NULL WHERE id = ?1",
    "INSERT INTO entry(name, type, desc, kind, created, modified) VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
    "INSERT INTO item VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "INSERT INTO line VALUES (?1, ?2, ?3)",
    "DELETE FROM entry WHERE name = ?1 AND type = ?2",
    "SELECT generation FROM cat_generation",
    "UPDATE entry SET data = ?2 WHERE id = ?1",
    "SELECT data FROM entry WHERE id = ?1",
};

// One use of a kept statement: reset and its bindings cleared at scope end,
// so that it holds no read lock and points at none of the caller's bytes.
class Use {
 public:
  Use() = default;
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  ~Use() {
    if (s != nullptr) {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  }
  sqlite3_stmt* s = nullptr;
};

}  // namespace

struct Catalog::Impl {
  Library lib;
  std::string object;  // LIBREF.NAME for details
  std::filesystem::path path;
  CatalogMode mode = CatalogMode::read;
  CatalogOptions options;
  sqlite3* db = nullptr;
  dev_t dev = 0;
  ino_t ino = 0;
  bool registered = false;
  bool transaction = false;  // between begin() and commit() or rollback()
  bool held = false;         // between hold() and release()
  bool dirty = false;        // the transaction wrote something
  Status failure = 0;        // a write of the transaction failed: it was rolled back
  sqlite3_stmt* kept[static_cast<int>(Sql::count)] = {};
  sqlite3_vfs* default_vfs = nullptr;  // the process's default when connected
  struct ReadScope;

  ~Impl() { close(); }

  // The kept statement `which` for one use through `use`; SQLite's code when
  // it cannot be prepared.
  int prepare(Sql which, Use* use) {
    sqlite3_stmt*& st = kept[static_cast<int>(which)];
    if (st == nullptr) {
      const int rc = sqlite3_prepare_v3(db, sql_text[static_cast<int>(which)], -1,
                                        SQLITE_PREPARE_PERSISTENT, &st, nullptr);
      if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        st = nullptr;
        return rc;
      }
    }
    use->s = st;
    return SQLITE_OK;
  }
  // Runs a kept statement that returns no rows.
  int run(Sql which) {
    Use use;
    int rc = prepare(which, &use);
    if (rc == SQLITE_OK) rc = sqlite3_step(use.s);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  void forget_statements() {
    for (sqlite3_stmt*& st : kept) {
      sqlite3_finalize(st);
      st = nullptr;
    }
  }

  void close() {
    forget_statements();
    if (db != nullptr) {
      if (!sqlite3_get_autocommit(db)) exec_sql(db, "ROLLBACK");
      sqlite3_close_v2(db);
    }
    db = nullptr;
    if (registered) unregister_open(dev, ino);
    registered = false;
    transaction = false;
    held = false;
    dirty = false;
    failure = 0;
  }

  Status fail(Status code, std::string_view reason) { return store_fail(code, object, reason); }
  Status fail_sqlite(int rc) {
    return fail(store_status_of_sqlite(rc),
                db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  }

  Status connect();
  // Rolls back the journal a writer that died left, when it is hot.
  void roll_back_hot_journal() const;
  Status current();
  // The entry's id and kind; host_entry_absent (recorded as the thread's
  // failure when `record_absent`) when there is none.
  Status entry_of(const std::string& name, const std::string& type, int64_t* id, char* kind,
                  double* created, bool record_absent = true);
  // For one read of an entry's contents: the names checked, the catalog
  // current, a read transaction begun in `scope`, the entry found and of
  // kind `want`; its id and its name for messages.
  Status entry_for_read(std::string_view name, std::string_view type, char want,
                        std::optional<ReadScope>* scope, int64_t* id, std::string* entry_object);
  Status start_write();
  Status abandon(Status status);
  Status finish_write();
  Status write_entry(std::string_view name, std::string_view type, std::string_view description,
                     char kind, std::span<const CatalogItem> items,
                     std::span<const std::string> lines, std::string_view bytes = {});
  // The items of the entry of id `id` (named for messages), checked as a list.
  Status items_of(int64_t id, std::string_view entry_name, std::string_view entry_type,
                  std::vector<CatalogItem>* out);
  Status damaged_list(std::string_view entry_name, std::string_view entry_type,
                      const std::string& reason);
};

// Opens the connection and validates the catalog.
void Catalog::Impl::roll_back_hot_journal() const {
  sqlite3* rw = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (sqlite3_open_v2(sqlite_path(path).c_str(), &rw, flags,
                      options.vfs.empty() ? nullptr : options.vfs.c_str()) == SQLITE_OK &&
      configure_connection(rw) == SQLITE_OK) {
    sqlite3_busy_timeout(rw, options.busy_timeout_ms);
    // The first read of a connection that may write rolls a hot journal back.
    exec_sql(rw, "BEGIN; SELECT count(*) FROM sqlite_master; COMMIT");
  }
  sqlite3_close_v2(rw);
}

Status Catalog::Impl::connect() {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(host_member_absent, "no such file");
  if (!S_ISREG(st.st_mode)) return fail(host_member_absent, "not a regular file");
  if (mode == CatalogMode::write) {
    if (!library_writable(lib)) return fail(host_member_read_only, "the library is read-only");
    if (!file_writable(path)) return fail(host_member_read_only, "the member's file is read-only");
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    int rc = sqlite3_open_v2(sqlite_path(path).c_str(), &db, flags,
                             options.vfs.empty() ? nullptr : options.vfs.c_str());
    if (rc == SQLITE_OK) rc = configure_connection(db);
    if (rc == SQLITE_OK)
      rc = exec_sql(db, options.durable ? "PRAGMA synchronous = FULL" : "PRAGMA synchronous = OFF");
    if (rc != SQLITE_OK) {
      const Status status =
          db != nullptr ? fail_sqlite(rc) : fail(host_store_no_memory, "no connection");
      sqlite3_close_v2(db);
      db = nullptr;
      return status;
    }
  } else {
    // A writer that died in a transaction left its journal hot; a read-only
    // connection cannot roll it back, so a reader of a writable library
    // does it first, as the next writer would.
    if (!lib.read_only && ::access((path.string() + "-journal").c_str(), F_OK) == 0 &&
        library_writable(lib) && file_writable(path))
      roll_back_hot_journal();
    if (const Status status = open_member_read(path, lib.read_only, object, &db)) return status;
  }
  sqlite3_busy_timeout(db, options.busy_timeout_ms);
  default_vfs = sqlite3_vfs_find(nullptr);
  MemberInfo info;
  int rc = exec_sql(db, "BEGIN");
  Status status =
      rc == SQLITE_OK ? validate_member(db, MemberKind::catalog, object, &info) : fail_sqlite(rc);
  if (!sqlite3_get_autocommit(db)) exec_sql(db, "COMMIT");
  if (status != 0) {
    sqlite3_close_v2(db);
    db = nullptr;
    return status;
  }
  dev = st.st_dev;
  ino = st.st_ino;
  register_open(dev, ino);
  registered = true;
  return 0;
}

// Before an operation outside a transaction: the catalog is still there, and
// when another writer replaced it, the connection moves to the new file (as
// it does when the process chose another default VFS meanwhile).
Status Catalog::Impl::current() {
  if (db == nullptr) return fail(host_request_invalid, "the catalog is not open");
  if (transaction) {
    // SQLite rolls a transaction back by itself after an I/O error or a full
    // disk; the writes after it would each commit alone.
    if (failure == 0 && sqlite3_get_autocommit(db))
      failure = fail(host_store_io_failed, "the transaction was rolled back after a failure");
    return failure;
  }
  if (held) return 0;  // the file held is read, whatever is in its place now
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(host_member_absent, "the catalog was deleted");
  if (st.st_dev == dev && st.st_ino == ino &&
      (!options.vfs.empty() || sqlite3_vfs_find(nullptr) == default_vfs))
    return 0;
  close();
  return connect();
}

Status Catalog::Impl::entry_of(const std::string& name, const std::string& type, int64_t* id,
                               char* kind, double* created, bool record_absent) {
  Use st;
  int rc = prepare(Sql::entry_of, &st);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(st.s, 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_text(st.s, 2, type.data(), static_cast<int>(type.size()), SQLITE_STATIC);
    rc = sqlite3_step(st.s);
  }
  if (rc == SQLITE_DONE)
    return record_absent
               ? store_fail(host_entry_absent, object + "." + name + "." + type, "no such entry")
               : host_entry_absent;
  if (rc != SQLITE_ROW) return fail_sqlite(rc);
  *id = sqlite3_column_int64(st.s, 0);
  const std::string k = bytes_of(st.s, 1);
  *kind = k.size() == 1 ? k[0] : '?';
  if (created != nullptr) *created = sqlite3_column_double(st.s, 2);
  return 0;
}

// Starts a write: inside begin()/commit() nothing to do, else a transaction
// of the write's own.
Status Catalog::Impl::start_write() {
  if (mode != CatalogMode::write)
    return fail(host_member_read_only, "the catalog is open for reading");
  if (const Status s = current()) return s;
  if (transaction) return 0;
  const int rc = run(Sql::begin_immediate);
  return rc == SQLITE_OK ? 0 : fail_sqlite(rc);
}

// A write failed (its detail recorded): nothing of the transaction stays.
Status Catalog::Impl::abandon(Status status) {
  if (!sqlite3_get_autocommit(db)) exec_sql(db, "ROLLBACK");
  if (transaction) failure = status;
  return status;
}

// Ends a write: inside begin()/commit() the transaction goes on; else the
// generation goes up and the write commits.
Status Catalog::Impl::finish_write() {
  const double now = host_datetime_now();
  {
    Use st;
    int rc = prepare(Sql::touch_member, &st);
    if (rc == SQLITE_OK) sqlite3_bind_double(st.s, 1, now);
    if (rc == SQLITE_OK) rc = sqlite3_step(st.s);
    if (rc != SQLITE_DONE) return abandon(fail_sqlite(rc));
  }
  dirty = true;
  if (transaction) return 0;
  int rc = run(Sql::bump_generation);
  if (rc == SQLITE_OK) rc = run(Sql::commit);
  if (rc != SQLITE_OK) return abandon(fail_sqlite(rc));
  dirty = false;
  return 0;
}

Status Catalog::Impl::write_entry(std::string_view name, std::string_view type,
                                  std::string_view description, char kind,
                                  std::span<const CatalogItem> items,
                                  std::span<const std::string> lines, std::string_view bytes) {
  // A refused write inside a transaction fails the transaction: a save of
  // many entries never commits without one of them.
  auto refuse = [&](Status status) {
    return transaction && failure == 0 && db != nullptr ? abandon(status) : status;
  };
  const auto key_name = entry_word(name, max_entry_name);
  const auto key_type = entry_word(type, max_entry_type);
  if (!key_name || !key_type)
    return refuse(
        fail(host_request_invalid, "an entry needs a host name and a type of 1-8 name characters"));
  const std::string entry_object = object + "." + *key_name + "." + *key_type;
  if (description.size() > static_cast<std::size_t>(max_entry_description))
    return refuse(
        store_fail(host_request_invalid, entry_object, "the description is longer than 40 bytes"));
  if (kind == 'L')
    if (const std::string problem = item_problem(items); !problem.empty())
      return refuse(store_fail(host_request_invalid, entry_object, problem));
  if (const Status s = start_write()) return s;

  const double now = host_datetime_now();
  int64_t id = 0;
  char old_kind = 0;
  double created = now;
  // An absent entry is made: not a failure.
  Status found = entry_of(*key_name, *key_type, &id, &old_kind, &created, false);
  if (found != 0 && found != host_entry_absent) return abandon(found);
  auto run = [&](Sql sql, auto&& bind) -> int {
    Use st;
    int rc = prepare(sql, &st);
    if (rc == SQLITE_OK) rc = bind(st.s);
    if (rc == SQLITE_OK) rc = sqlite3_step(st.s);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
  };
  const std::string kind_text(1, kind);
  int rc = SQLITE_OK;
  if (found == 0) {
    rc = run(Sql::delete_items,
             [&](sqlite3_stmt* s) { return sqlite3_bind_int64(s, 1, id); });
    if (rc == SQLITE_OK)
      rc = run(Sql::delete_lines,
               [&](sqlite3_stmt* s) { return sqlite3_bind_int64(s, 1, id); });
    if (rc == SQLITE_OK)
      rc = run(Sql::update_entry,
               [&](sqlite3_stmt* s) {
                 sqlite3_bind_int64(s, 1, id);
                 bind_bytes(s, 2, description);
                 sqlite3_bind_text(s, 3, kind_text.c_str(), 1, SQLITE_STATIC);
                 return sqlite3_bind_double(s, 4, now);
               });
  } else {
    rc =
        run(Sql::insert_entry,
            [&](sqlite3_stmt* s) {
              sqlite3_bind_text(s, 1, key_name->data(), static_cast<int>(key_name->size()),
                                SQLITE_STATIC);
              sqlite3_bind_text(s, 2, key_type->data(), static_cast<int>(key_type->size()),
                                SQLITE_STATIC);
              bind_bytes(s, 3, description);
              sqlite3_bind_text(s, 4, kind_text.c_str(), 1, SQLITE_STATIC);
              return sqlite3_bind_double(s, 5, now);
            });
    id = sqlite3_last_insert_rowid(db);
  }
  if (rc == SQLITE_OK && kind == 'L' && !items.empty()) {
    Use st;
    rc = prepare(Sql::insert_item, &st);
    for (std::size_t i = 0; rc == SQLITE_OK && i < items.size(); ++i) {
      const CatalogItem& item = items[i];
      const char letter[1] = {item.kind};
      sqlite3_bind_int64(st.s, 1, id);
      sqlite3_bind_int64(st.s, 2, item.id);
      sqlite3_bind_int64(st.s, 3, item.parent);
      sqlite3_bind_text(st.s, 4, letter, 1, SQLITE_TRANSIENT);
      if (item.name)
        bind_bytes(st.s, 5, *item.name);
      else
        sqlite3_bind_null(st.s, 5);
      if (item.number)
        sqlite3_bind_double(st.s, 6, *item.number);
      else
        sqlite3_bind_null(st.s, 6);
      if (item.text)
        bind_bytes(st.s, 7, *item.text);
      else
        sqlite3_bind_null(st.s, 7);
      rc = sqlite3_step(st.s);
      if (rc == SQLITE_DONE) rc = sqlite3_reset(st.s);
    }
  }
  if (rc == SQLITE_OK && kind == 'T' && !lines.empty()) {
    Use st;
    rc = prepare(Sql::insert_line, &st);
    for (std::size_t i = 0; rc == SQLITE_OK && i < lines.size(); ++i) {
      sqlite3_bind_int64(st.s, 1, id);
      sqlite3_bind_int64(st.s, 2, static_cast<int64_t>(i) + 1);
      bind_bytes(st.s, 3, trim_trailing_blanks(lines[i]));
      rc = sqlite3_step(st.s);
      if (rc == SQLITE_DONE) rc = sqlite3_reset(st.s);
    }
  }
  if (rc == SQLITE_OK && kind == 'B') {
    if (bytes.size() > static_cast<std::size_t>(sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1)))
      return abandon(store_fail(host_request_invalid, entry_object,
                                "the bytes are more than a catalog entry holds"));
    // Always a BLOB, an empty one too: the entry holds bytes, not "nothing".
    rc = run(Sql::set_data, [&](sqlite3_stmt* s) {
      sqlite3_bind_int64(s, 1, id);
      return bytes.empty() ? sqlite3_bind_zeroblob(s, 2, 0)
                           : sqlite3_bind_blob64(s, 2, bytes.data(), bytes.size(), SQLITE_STATIC);
    });
  }
  if (rc != SQLITE_OK)
    return abandon(store_fail(store_status_of_sqlite(rc), entry_object, sqlite3_errmsg(db)));
  return finish_write();
}

Catalog::Catalog(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Catalog::Catalog(Catalog&&) noexcept = default;
Catalog& Catalog::operator=(Catalog&&) noexcept = default;
Catalog::~Catalog() = default;

const std::string& Catalog::object() const { return impl_->object; }
bool Catalog::in_transaction() const { return impl_->transaction; }

Status Catalog::create(const Library& lib, std::string_view name, const CatalogOptions& options) {
  return make(lib, name, options, nullptr, nullptr);
}

Status Catalog::create(const Library& lib, std::string_view name,
                       const std::function<Status(Catalog&)>& fill, const CatalogOptions& options) {
  return make(lib, name, options, fill ? &fill : nullptr, nullptr);
}

Status Catalog::build(const Library& lib, std::string_view name,
                      const std::function<Status(Catalog&)>& fill, const CatalogOptions& options,
                      CatalogVersion* version) {
  CatalogOptions replacing = options;
  replacing.replace = true;
  return make(lib, name, replacing, fill ? &fill : nullptr, version);
}

Status Catalog::build_from(const Library& lib, std::string_view name, Catalog& source,
                           const std::function<Status(Catalog&)>& fill,
                           const CatalogOptions& options, CatalogVersion* version) {
  CatalogOptions replacing = options;
  replacing.replace = true;
  return make(lib, name, replacing, fill ? &fill : nullptr, version, &source);
}

void catalog_fail_next_rename(int error) { g_fail_rename.store(error); }

// SQLite's backup copies the pages through the connection `into`, which
// make() opened on the temporary with the caller's VFS and without a
// journal, so its writes meet the same faults and the same sync and rename
// as a catalog written entry by entry. The pages are read inside the read
// transaction of hold(): its shared lock keeps writers in place from
// committing to the file until the copy ends, and the connection keeps the
// file it opened though another process renames a new catalog over its
// name, so the copy is one version of one file.
Status Catalog::copy_pages(Catalog& source, sqlite3* into, const std::string& object) {
  Impl& from = *source.impl_;
  if (from.transaction)
    return store_fail(host_request_invalid, object, "the source catalog is being written");
  const bool own_hold = !from.held;
  if (own_hold)
    if (const Status s = source.hold()) return s;
  struct Release {
    Catalog* held;
    ~Release() {
      if (held != nullptr) held->release();
    }
  } release{own_hold ? &source : nullptr};
  sqlite3_backup* backup = sqlite3_backup_init(into, "main", from.db, "main");
  if (backup == nullptr)
    return store_fail(store_status_of_sqlite(sqlite3_errcode(into)), object, sqlite3_errmsg(into));
  const int step = sqlite3_backup_step(backup, -1);
  // A failed step's error, whichever side it came from, is answered here
  // and left on `into`.
  const int rc = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE || rc != SQLITE_OK)
    return store_fail(store_status_of_sqlite(rc != SQLITE_OK ? rc : step), object,
                      "copying " + from.object + ": " + sqlite3_errmsg(into));
  // The copy goes on without a journal, as a new temporary does: a source
  // in another journal mode (WAL is kept in the file) is not copied.
  Stmt st;
  int step_rc = sqlite3_prepare_v2(into, "PRAGMA journal_mode", -1, &st.s, nullptr);
  if (step_rc == SQLITE_OK) step_rc = sqlite3_step(st.s);
  if (step_rc != SQLITE_ROW)
    return store_fail(store_status_of_sqlite(step_rc), object, sqlite3_errmsg(into));
  if (bytes_of(st.s, 0) != "off")
    return store_fail(host_member_damaged, object,
                      "copying " + from.object + ": its journal mode is " + bytes_of(st.s, 0));
  return 0;
}

Status Catalog::make(const Library& lib, std::string_view name, const CatalogOptions& options,
                     const std::function<Status(Catalog&)>* fill, CatalogVersion* made,
                     Catalog* source) {
  const std::string object = member_object(lib, name);
  if (!member_name_valid(name))
    return store_fail(host_request_invalid, object, "the member name is not a host name");
  if (options.label.size() > static_cast<std::size_t>(max_label_bytes))
    return store_fail(host_request_invalid, object, "the label is longer than 256 bytes");
  if (!library_writable(lib))
    return store_fail(host_member_read_only, object, "the library is read-only");
  const std::filesystem::path final_path = *member_path(lib, name, MemberKind::catalog);
  int64_t generation = 0;
  struct stat old {};
  bool replace = ::lstat(final_path.c_str(), &old) == 0;
  if (replace) {
    if (!options.replace) return store_fail(host_member_exists, object, "the member exists");
    if (is_open_here(old)) return store_fail(host_member_in_use, object, "the catalog is open");
    if (!file_writable(final_path))
      return store_fail(host_member_read_only, object, "the member's file is read-only");
    // The new catalog goes on from the old one's generation.
    sqlite3* db = nullptr;
    if (open_member_read(final_path, false, object, &db) == 0) {
      MemberInfo info;
      if (exec_sql(db, "BEGIN") == SQLITE_OK &&
          validate_member(db, MemberKind::catalog, object, &info) == 0)
        generation = info.generation + 1;
      sqlite3_close_v2(db);
    }
    store_clear_failure();
  }
  for (const auto& stale : stale_temporaries(lib, name, MemberKind::catalog))
    ::unlink(stale.c_str());

  const std::filesystem::path temp_path =
      lib.directory /
      ("." + lower(name) + "." + member_extension(MemberKind::catalog) + "." +
       std::to_string(::getpid()) + "-" + std::to_string(++g_temporary_serial) + ".tmp");
  ::unlink(temp_path.c_str());
  sqlite3* db = nullptr;
  auto give_up = [&](Status status) {
    sqlite3_close_v2(db);
    ::unlink(temp_path.c_str());
    return status;
  };
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  int rc = sqlite3_open_v2(sqlite_path(temp_path).c_str(), &db, flags,
                           options.vfs.empty() ? nullptr : options.vfs.c_str());
  // The temporary is this writer's alone until the rename: no journal, and its
  // modes set before defensive mode, which refuses journal mode OFF.
  if (rc == SQLITE_OK)
    rc = exec_sql(db,
                  "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;"
                  " PRAGMA locking_mode = EXCLUSIVE; PRAGMA page_size = 4096;");
  if (rc == SQLITE_OK) rc = configure_connection(db);
  // A copy is made before the transaction: SQLite copies into a database
  // no transaction has open. It is checked as any catalog opened is, then
  // made the new member's below as a new schema would be.
  if (rc == SQLITE_OK && source != nullptr)
    if (const Status s = copy_pages(*source, db, object)) return give_up(s);
  if (rc == SQLITE_OK) rc = exec_sql(db, "BEGIN");
  if (rc == SQLITE_OK && source != nullptr) {
    MemberInfo copied;
    if (const Status s = validate_member(db, MemberKind::catalog, object, &copied))
      return give_up(s);
  } else if (rc == SQLITE_OK) {
    rc = exec_sql(db, catalog_schema);
  }
  if (rc == SQLITE_OK) {
    // A copy's row is the source's: it is replaced.
    Stmt st;
    rc = sqlite3_prepare_v2(
        db, "INSERT OR REPLACE INTO qel_member VALUES (1, 'CATALOG', ?1, ?2, ?3, ?3);", -1, &st.s,
        nullptr);
    const std::string upper = name_upper(name);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text(st.s, 1, upper.data(), static_cast<int>(upper.size()), SQLITE_STATIC);
      bind_bytes(st.s, 2, options.label);
      sqlite3_bind_double(st.s, 3, host_datetime_now());
      rc = sqlite3_step(st.s);
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
  }
  if (rc == SQLITE_OK && source != nullptr) {
    // Every entry of a new member is written by its making, copied or not.
    Stmt st;
    rc = sqlite3_prepare_v2(db, "UPDATE entry SET created = ?1, modified = ?1", -1, &st.s, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_double(st.s, 1, host_datetime_now());
      rc = sqlite3_step(st.s);
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
  }
  if (rc == SQLITE_OK && (generation != 0 || source != nullptr)) {
    Stmt st;
    rc = sqlite3_prepare_v2(db, "UPDATE cat_generation SET generation = ?1", -1, &st.s, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_int64(st.s, 1, generation);
      rc = sqlite3_step(st.s);
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
  }
  if (rc == SQLITE_OK && fill != nullptr) {
    // The contents, written through a catalog over the temporary inside the
    // transaction that made it.
    auto impl = std::make_unique<Impl>();
    impl->lib = lib;
    impl->object = object;
    impl->path = temp_path;
    impl->mode = CatalogMode::write;
    impl->options = options;
    struct stat st {};
    if (::lstat(temp_path.c_str(), &st) != 0)
      return give_up(store_fail(errno_status(errno), object, "the temporary went"));
    impl->dev = st.st_dev;
    impl->ino = st.st_ino;
    impl->db = db;
    impl->transaction = true;
    Catalog temp(std::move(impl));
    const Status filled = (*fill)(temp);
    const Status failed = temp.impl_->failure;
    // The connection stays ours: the catalog over it must not close it, and
    // keeps none of its statements, which would keep the connection from closing.
    temp.impl_->forget_statements();
    temp.impl_->db = nullptr;
    temp.impl_->transaction = false;
    if (filled != 0 || failed != 0) {
      if (!sqlite3_get_autocommit(db)) exec_sql(db, "ROLLBACK");
      return give_up(filled != 0 ? filled : failed);
    }
  }
  if (rc == SQLITE_OK) rc = exec_sql(db, "COMMIT");
  if (rc != SQLITE_OK)
    return give_up(store_fail(store_status_of_sqlite(rc), object,
                              db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  // Journal mode OFF is not kept in the file: later opens use DELETE.
  rc = sqlite3_close(db);
  db = nullptr;
  if (rc != SQLITE_OK)
    return give_up(store_fail(store_status_of_sqlite(rc), object, sqlite3_errstr(rc)));
  if (const int error = sync_path(temp_path, false))
    return give_up(
        store_fail(errno_status(error), object, std::string("sync: ") + std::strerror(error)));

  // The file keeps its identity through the rename.
  struct stat made_file {};
  if (::lstat(temp_path.c_str(), &made_file) != 0)
    return give_up(store_fail(errno_status(errno), object, "the temporary went"));
  const std::string journal = final_path.string() + "-journal";
  struct stat now {};
  replace = options.replace && ::lstat(final_path.c_str(), &now) == 0;
  if (!replace) {
    // A journal without its database would be taken for the new member's.
    if (::lstat(final_path.c_str(), &now) != 0) ::unlink(journal.c_str());
    const int error = injected_rename_failure() ? injected_rename_failure_errno
                                                : rename_noreplace(temp_path, final_path);
    if (error == EEXIST && options.replace) {
      replace = true;  // another writer made it meanwhile: replace theirs
    } else if (error == EEXIST) {
      return give_up(store_fail(host_member_exists, object, "the member exists"));
    } else if (error != 0) {
      return give_up(
          store_fail(errno_status(error), object, std::string("rename: ") + std::strerror(error)));
    }
  }
  if (replace) {
    // Under the old member's write lock: no other writer is half-way through
    // it, and a crashed writer's journal is rolled back first.
    sqlite3* old_db = nullptr;
    rc = sqlite3_open_v2(sqlite_path(final_path).c_str(), &old_db,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                         options.vfs.empty() ? nullptr : options.vfs.c_str());
    if (rc == SQLITE_OK) rc = configure_connection(old_db);
    if (rc == SQLITE_OK) {
      sqlite3_busy_timeout(old_db, options.busy_timeout_ms);
      rc = exec_sql(old_db, "BEGIN IMMEDIATE");
    }
    if ((rc & 0xff) == SQLITE_NOTADB) {
      ::unlink(journal.c_str());
    } else if (rc != SQLITE_OK) {
      const std::string message = old_db != nullptr ? sqlite3_errmsg(old_db) : sqlite3_errstr(rc);
      sqlite3_close_v2(old_db);
      return give_up(store_fail(store_status_of_sqlite(rc), object, "replacing: " + message));
    }
    const int error = injected_rename_failure() ? injected_rename_failure_errno
                      : ::rename(temp_path.c_str(), final_path.c_str()) == 0 ? 0
                                                                             : errno;
    if (old_db != nullptr) {
      if (rc == SQLITE_OK) exec_sql(old_db, "ROLLBACK");
      sqlite3_close_v2(old_db);
    }
    if (error != 0)
      return give_up(
          store_fail(errno_status(error), object, std::string("rename: ") + std::strerror(error)));
  }
  if (made != nullptr)
    *made = {generation, static_cast<uint64_t>(made_file.st_dev),
             static_cast<uint64_t>(made_file.st_ino)};
  // The rename is durable once the directory is.
  if (const int error = sync_path(lib.directory, true))
    return store_fail(host_store_io_failed, object,
                      std::string("directory sync: ") + std::strerror(error));
  return 0;
}

Status Catalog::remove_member(const Library& lib, std::string_view name) {
  const std::string object = member_object(lib, name);
  if (!member_name_valid(name))
    return store_fail(host_request_invalid, object, "the member name is not a host name");
  const std::filesystem::path path = *member_path(lib, name, MemberKind::catalog);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return store_fail(host_member_absent, object, "no such catalog");
  if (is_open_here(st)) return store_fail(host_member_in_use, object, "the catalog is open");
  if (!library_writable(lib))
    return store_fail(host_member_read_only, object, "the library is read-only");
  if (!file_writable(path))
    return store_fail(host_member_read_only, object, "the member's file is read-only");
  if (::unlink(path.c_str()) != 0)
    return store_fail(errno_status(errno), object, std::string("delete: ") + std::strerror(errno));
  ::unlink((path.string() + "-journal").c_str());
  if (const int error = sync_path(lib.directory, true))
    return store_fail(host_store_io_failed, object,
                      std::string("directory sync: ") + std::strerror(error));
  return 0;
}

Result<Catalog> Catalog::open(const Library& lib, std::string_view name, CatalogMode mode,
                              const CatalogOptions& options) {
  Result<Catalog> result;
  auto impl = std::make_unique<Impl>();
  impl->lib = lib;
  impl->object = member_object(lib, name);
  impl->mode = mode;
  impl->options = options;
  if (!member_name_valid(name)) {
    result.status = impl->fail(host_request_invalid, "the member name is not a host name");
    return result;
  }
  impl->path = *member_path(lib, name, MemberKind::catalog);
  if (const Status s = impl->connect()) {
    result.status = s;
    return result;
  }
  result.value.emplace(Catalog(std::move(impl)));
  return result;
}

// A read transaction of its own for one operation, unless a write
// transaction is open (which reads what it wrote).
struct Catalog::Impl::ReadScope {
  Impl& c;
  bool own = false;
  explicit ReadScope(Impl& impl) : c(impl) {
    if (sqlite3_get_autocommit(c.db)) own = c.run(Sql::begin) == SQLITE_OK;
  }
  ~ReadScope() {
    if (own && !sqlite3_get_autocommit(c.db)) c.run(Sql::commit);
  }
};

Status Catalog::Impl::entry_for_read(std::string_view name, std::string_view type, char want,
                                     std::optional<ReadScope>* scope, int64_t* id,
                                     std::string* entry_object) {
  const auto key_name = entry_word(name, max_entry_name);
  const auto key_type = entry_word(type, max_entry_type);
  if (!key_name || !key_type) return fail(host_request_invalid, "not an entry name and type");
  if (const Status s = current()) return s;
  *entry_object = object + "." + *key_name + "." + *key_type;
  scope->emplace(*this);
  char kind = 0;
  if (const Status s = entry_of(*key_name, *key_type, id, &kind, nullptr)) return s;
  if (kind != want)
    return store_fail(host_entry_kind_other, *entry_object,
                      std::string("the entry has kind ") + kind + ", not " + want);
  return 0;
}

namespace {

// A stored entry name or type as the store writes it: a host name of at most
// `longest` characters, in upper case, without trailing blanks.
bool stored_word(std::string_view word, std::size_t longest) {
  if (word.empty() || word.back() == ' ' || !platform::host_name_valid(word, longest)) return false;
  for (const char ch : word)
    if (ch >= 'a' && ch <= 'z') return false;
  return true;
}

// One item from a row whose columns from `at` on are id, parent, kind, name,
// number and text; the reason when the row is not an item (`n` numbers it).
std::optional<std::string> item_from_row(sqlite3_stmt* st, int at, std::size_t n,
                                         CatalogItem* item) {
  const int letter_bytes = sqlite3_column_bytes(st, at + 2);
  const auto* letter = static_cast<const char*>(sqlite3_column_blob(st, at + 2));
  if (sqlite3_column_type(st, at) != SQLITE_INTEGER ||
      sqlite3_column_type(st, at + 1) != SQLITE_INTEGER || letter_bytes != 1 || letter == nullptr)
    return "item " + std::to_string(n) + " has no whole id, parent or kind";
  item->id = sqlite3_column_int64(st, at);
  item->parent = sqlite3_column_int64(st, at + 1);
  item->kind = letter[0];
  if (sqlite3_column_type(st, at + 3) != SQLITE_NULL) item->name = bytes_of(st, at + 3);
  switch (sqlite3_column_type(st, at + 4)) {
    case SQLITE_NULL: break;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: item->number = sqlite3_column_double(st, at + 4); break;
    default: return "item " + std::to_string(n) + " holds a text as its number";
  }
  if (sqlite3_column_type(st, at + 5) != SQLITE_NULL) item->text = bytes_of(st, at + 5);
  return std::nullopt;
}

}  // namespace

// A list read for an entry that is not valid: why, recorded as the entry's.
Status Catalog::Impl::damaged_list(std::string_view entry_name, std::string_view entry_type,
                                   const std::string& reason) {
  return store_fail(host_member_damaged,
                    object + "." + std::string(entry_name) + "." + std::string(entry_type), reason);
}

// The items of entry `id` in pre-order, from the kept items statement.
Status Catalog::Impl::items_of(int64_t id, std::string_view entry_name, std::string_view entry_type,
                               std::vector<CatalogItem>* out) {
  out->clear();
  Use st;
  int rc = prepare(Sql::items_of, &st);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.s, 1, id);
  while (rc == SQLITE_OK && (rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    if (auto why = item_from_row(st.s, 0, out->size() + 1, &out->emplace_back())) {
      out->clear();
      return damaged_list(entry_name, entry_type, *why);
    }
    rc = SQLITE_OK;
  }
  if (rc != SQLITE_DONE) {
    out->clear();
    return fail_sqlite(rc);
  }
  if (const std::string problem = item_problem(*out); !problem.empty()) {
    out->clear();
    return damaged_list(entry_name, entry_type, problem);
  }
  return 0;
}

Status Catalog::walk(const std::function<bool(const CatalogEntry&)>& with_items,
                     const std::function<void(CatalogEntry&, std::vector<CatalogItem>&, bool)>& visit) {
  Impl& c = *impl_;
  if (const Status s = c.current()) return s;
  Impl::ReadScope scope(c);
  struct Listed {
    CatalogEntry entry;
    int64_t id = 0;
    bool items = false;  // a list whose items are wanted
    bool valid = true;
    std::vector<CatalogItem> rows;
  };
  std::vector<Listed> listed;
  std::size_t lists = 0;
  {
    Use st;
    int rc = c.prepare(Sql::entries, &st);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st.s)) == SQLITE_ROW) {
      Listed& l = listed.emplace_back();
      CatalogEntry& e = l.entry;
      assign_bytes(&e.name, st.s, 0);
      assign_bytes(&e.type, st.s, 1);
      assign_bytes(&e.description, st.s, 2);
      const int kind_bytes = sqlite3_column_bytes(st.s, 3);
      const auto* kind = static_cast<const char*>(sqlite3_column_blob(st.s, 3));
      if (!stored_word(e.name, max_entry_name) || !stored_word(e.type, max_entry_type) ||
          kind_bytes != 1 || kind == nullptr)
        return c.fail(host_member_damaged, "entry \"" + e.name + "\" type \"" + e.type +
                                               "\" is not an upper-case name and type of a kind");
      e.kind = kind[0];
      e.created = sqlite3_column_double(st.s, 4);
      e.modified = sqlite3_column_double(st.s, 5);
      l.id = sqlite3_column_int64(st.s, 6);
      l.items = e.kind == 'L' && with_items && with_items(e);
      lists += l.items ? 1 : 0;
      rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE) return c.fail_sqlite(rc);
  }
  // Most entries' lists wanted: the item table read once in its own order,
  // which is much cheaper than a look-up per entry; else one per entry.
  if (lists >= kScanFrom && lists * 2 >= listed.size()) {
    std::unordered_map<int64_t, std::size_t> by_id;
    by_id.reserve(lists);
    for (std::size_t i = 0; i < listed.size(); ++i)
      if (listed[i].items) by_id.emplace(listed[i].id, i);
    Use st;
    int rc = c.prepare(Sql::all_items, &st);
    int64_t entry = 0;
    Listed* into = nullptr;
    bool first = true;
    while (rc == SQLITE_OK && (rc = sqlite3_step(st.s)) == SQLITE_ROW) {
      rc = SQLITE_OK;
      const int64_t of = sqlite3_column_int64(st.s, 0);
      if (first || of != entry) {
        first = false;
        entry = of;
        const auto it = by_id.find(of);
        into = it != by_id.end() ? &listed[it->second] : nullptr;
      }
      if (into == nullptr || !into->valid) continue;
      if (auto why = item_from_row(st.s, 1, into->rows.size() + 1, &into->rows.emplace_back())) {
        into->valid = false;
        into->rows.clear();
        c.damaged_list(into->entry.name, into->entry.type, *why);
      }
    }
    if (rc != SQLITE_DONE) return c.fail_sqlite(rc);
    for (Listed& l : listed)
      if (l.items && l.valid)
        if (const std::string problem = item_problem(l.rows); !problem.empty()) {
          l.valid = false;
          l.rows.clear();
          c.damaged_list(l.entry.name, l.entry.type, problem);
        }
  } else {
    for (Listed& l : listed) {
      if (!l.items) continue;
      const Status read = c.items_of(l.id, l.entry.name, l.entry.type, &l.rows);
      // A damaged list is the entry's own fault; any other failure is the walk's.
      if (read == host_member_damaged)
        l.valid = false;
      else if (read != 0)
        return read;
    }
  }
  for (Listed& l : listed) {
    visit(l.entry, l.rows, l.valid);
    l.rows = {};  // what the visit left goes now
  }
  return 0;
}

Status Catalog::entries(std::vector<CatalogEntry>* out) {
  out->clear();
  const Status s = walk(nullptr, [&](CatalogEntry& e, std::vector<CatalogItem>&, bool) {
    out->push_back(e);
  });
  if (s != 0) out->clear();
  return s;
}

Status Catalog::find(std::string_view name, std::string_view type, CatalogEntry* out) {
  Impl& c = *impl_;
  const auto key_name = entry_word(name, max_entry_name);
  const auto key_type = entry_word(type, max_entry_type);
  if (!key_name || !key_type) return c.fail(host_request_invalid, "not an entry name and type");
  if (const Status s = c.current()) return s;
  Impl::ReadScope scope(c);
  Use st;
  int rc = c.prepare(Sql::find, &st);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(st.s, 1, key_name->data(), static_cast<int>(key_name->size()), SQLITE_STATIC);
    sqlite3_bind_text(st.s, 2, key_type->data(), static_cast<int>(key_type->size()), SQLITE_STATIC);
    rc = sqlite3_step(st.s);
  }
  if (rc == SQLITE_DONE)
    return store_fail(host_entry_absent, c.object + "." + *key_name + "." + *key_type,
                      "no such entry");
  if (rc != SQLITE_ROW) return c.fail_sqlite(rc);
  out->name = *key_name;
  out->type = *key_type;
  out->description = bytes_of(st.s, 0);
  const std::string kind = bytes_of(st.s, 1);
  out->kind = kind.size() == 1 ? kind[0] : '?';
  out->created = sqlite3_column_double(st.s, 2);
  out->modified = sqlite3_column_double(st.s, 3);
  return 0;
}

Status Catalog::read_items(std::string_view name, std::string_view type,
                           std::vector<CatalogItem>* out) {
  Impl& c = *impl_;
  out->clear();
  std::optional<Impl::ReadScope> scope;
  int64_t id = 0;
  std::string entry_object;
  if (const Status s = c.entry_for_read(name, type, 'L', &scope, &id, &entry_object)) return s;
  return c.items_of(id, *entry_word(name, max_entry_name), *entry_word(type, max_entry_type), out);
}

Status Catalog::read_lines(std::string_view name, std::string_view type,
                           std::vector<std::string>* out) {
  Impl& c = *impl_;
  out->clear();
  std::optional<Impl::ReadScope> scope;
  int64_t id = 0;
  std::string entry_object;
  if (const Status s = c.entry_for_read(name, type, 'T', &scope, &id, &entry_object)) return s;
  Use st;
  int rc = c.prepare(Sql::lines_of, &st);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.s, 1, id);
  while (rc == SQLITE_OK && (rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    const int64_t want = static_cast<int64_t>(out->size()) + 1;
    if (sqlite3_column_type(st.s, 0) != SQLITE_INTEGER || sqlite3_column_int64(st.s, 0) != want) {
      out->clear();
      return store_fail(host_member_damaged, entry_object,
                        "line numbers have a gap before " + std::to_string(want));
    }
    out->push_back(bytes_of(st.s, 1));
    rc = SQLITE_OK;
  }
  if (rc != SQLITE_DONE) {
    out->clear();
    return c.fail_sqlite(rc);
  }
  return 0;
}

Status Catalog::read_bytes(std::string_view name, std::string_view type, std::string* out) {
  Impl& c = *impl_;
  out->clear();
  std::optional<Impl::ReadScope> scope;
  int64_t id = 0;
  std::string entry_object;
  if (const Status s = c.entry_for_read(name, type, 'B', &scope, &id, &entry_object)) return s;
  Use st;
  int rc = c.prepare(Sql::data_of, &st);
  if (rc == SQLITE_OK) rc = sqlite3_bind_int64(st.s, 1, id);
  if (rc == SQLITE_OK) rc = sqlite3_step(st.s);
  if (rc != SQLITE_ROW) return c.fail_sqlite(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
  // A hand-written NULL holds no bytes, a text its bytes; a number is no
  // entry of bytes.
  const int type_of = sqlite3_column_type(st.s, 0);
  if (type_of == SQLITE_INTEGER || type_of == SQLITE_FLOAT)
    return store_fail(host_member_damaged, entry_object, "the entry's data is a number");
  try {
    assign_bytes(out, st.s, 0);
  } catch (const std::bad_alloc&) {
    return store_fail(host_store_no_memory, entry_object, "no memory for the entry's bytes");
  }
  return 0;
}

Status Catalog::write_items(std::string_view name, std::string_view type,
                            std::string_view description, std::span<const CatalogItem> items) {
  return impl_->write_entry(name, type, description, 'L', items, {});
}

Status Catalog::write_lines(std::string_view name, std::string_view type,
                            std::string_view description, std::span<const std::string> lines) {
  return impl_->write_entry(name, type, description, 'T', {}, lines);
}

Status Catalog::write_bytes(std::string_view name, std::string_view type,
                            std::string_view description, std::string_view bytes) {
  return impl_->write_entry(name, type, description, 'B', {}, {}, bytes);
}

Status Catalog::remove(std::string_view name, std::string_view type) {
  Impl& c = *impl_;
  const auto key_name = entry_word(name, max_entry_name);
  const auto key_type = entry_word(type, max_entry_type);
  if (!key_name || !key_type) return c.fail(host_request_invalid, "not an entry name and type");
  if (const Status s = c.start_write()) return s;
  Use st;
  int rc = c.prepare(Sql::remove_entry, &st);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(st.s, 1, key_name->data(), static_cast<int>(key_name->size()), SQLITE_STATIC);
    sqlite3_bind_text(st.s, 2, key_type->data(), static_cast<int>(key_type->size()), SQLITE_STATIC);
    rc = sqlite3_step(st.s);
  }
  if (rc != SQLITE_DONE) return c.abandon(c.fail_sqlite(rc));
  if (sqlite3_changes(c.db) == 0) {
    // Nothing removed: not a failure of the transaction.
    if (!c.transaction) exec_sql(c.db, "ROLLBACK");
    return store_fail(host_entry_absent, c.object + "." + *key_name + "." + *key_type,
                      "no such entry");
  }
  return c.finish_write();
}

Status Catalog::begin() {
  Impl& c = *impl_;
  if (c.transaction) return c.fail(host_request_invalid, "a transaction is already open");
  if (const Status s = c.start_write()) return s;
  c.transaction = true;
  c.dirty = false;
  c.failure = 0;
  return 0;
}

Status Catalog::commit() {
  Impl& c = *impl_;
  if (!c.transaction) return c.fail(host_request_invalid, "no transaction is open");
  const Status failed = c.current();
  const bool dirty = c.dirty;
  c.transaction = false;
  c.failure = 0;
  c.dirty = false;
  if (failed != 0) return failed;  // already rolled back
  int rc = dirty ? c.run(Sql::bump_generation) : SQLITE_OK;
  if (rc == SQLITE_OK) rc = c.run(Sql::commit);
  if (rc != SQLITE_OK) return c.abandon(c.fail_sqlite(rc));
  return 0;
}

Status Catalog::rollback() {
  Impl& c = *impl_;
  if (!c.transaction) return c.fail(host_request_invalid, "no transaction is open");
  if (!sqlite3_get_autocommit(c.db)) exec_sql(c.db, "ROLLBACK");
  c.transaction = false;
  c.failure = 0;
  c.dirty = false;
  return 0;
}

Status Catalog::generation(int64_t* out) {
  Impl& c = *impl_;
  if (const Status s = c.current()) return s;
  Impl::ReadScope scope(c);
  Use st;
  int rc = c.prepare(Sql::generation, &st);
  if (rc == SQLITE_OK) rc = sqlite3_step(st.s);
  if (rc == SQLITE_DONE) return c.fail(host_member_damaged, "cat_generation holds no row");
  if (rc != SQLITE_ROW) return c.fail_sqlite(rc);
  *out = sqlite3_column_int64(st.s, 0);
  return 0;
}

Status Catalog::version(CatalogVersion* out) {
  Impl& c = *impl_;
  int64_t generation = 0;
  if (const Status s = this->generation(&generation)) return s;
  *out = {generation, static_cast<uint64_t>(c.dev), static_cast<uint64_t>(c.ino)};
  return 0;
}

Status Catalog::hold() {
  Impl& c = *impl_;
  if (c.transaction || c.held) return c.fail(host_request_invalid, "a transaction is already open");
  if (const Status s = c.current()) return s;
  // The read lock is taken at the first read, not at BEGIN.
  int rc = exec_sql(c.db, "BEGIN; SELECT count(*) FROM cat_generation");
  if (rc != SQLITE_OK) {
    if (!sqlite3_get_autocommit(c.db)) exec_sql(c.db, "ROLLBACK");
    return c.fail_sqlite(rc);
  }
  c.held = true;
  return 0;
}

void Catalog::release() {
  Impl& c = *impl_;
  if (!c.held) return;
  c.held = false;
  if (c.db != nullptr && !sqlite3_get_autocommit(c.db)) exec_sql(c.db, "COMMIT");
}

}  // namespace qel::store
