// The checks of a data-set or catalog member at open.
#include "platform/store/validate.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <set>

#include "abi/host_statuses.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"

namespace qel::store {
namespace {

// A prepared statement closed at scope end.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  // Finalizing a null statement does nothing, so a Stmt whose prepare failed may be destroyed like
  // any other.
  ~Stmt() { sqlite3_finalize(s); }
};

int32_t damaged(std::string_view object, std::string_view reason) {
  return store_fail(host_member_damaged, object, reason);
}

// The failure of a SQLite call: the store's status and SQLite's message.
int32_t sqlite_failure(sqlite3* db, int rc, std::string_view object) {
  // SQLite's message is that of the connection's latest call, so it must be copied here before
  // another call on `db` replaces it. Callers build the failure while their Stmt is still alive.
  return store_fail(store_status_of_sqlite(rc), object, sqlite3_errmsg(db));
}

int32_t pragma_int(sqlite3* db, const char* sql, std::string_view object, int64_t* value) {
  Stmt st;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st.s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(st.s);
  // A failed prepare skips the step, so `rc` holds the code of whichever call failed.
  if (rc != SQLITE_ROW) return sqlite_failure(db, rc, object);
  *value = sqlite3_column_int64(st.s, 0);
  return 0;
}

std::string text_of(sqlite3_stmt* s, int column) {
  // The order matters: sqlite3_column_text converts the value to UTF-8, and sqlite3_column_bytes
  // then counts the converted bytes. The count also keeps NULs inside the text. A NULL column
  // gives an empty string.
  const unsigned char* text = sqlite3_column_text(s, column);
  return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                       static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
                         : std::string();
}

// Tests the type as stored, so it must run before a column is read as something else. Without it,
// sqlite3_column_int64 would turn the text "8" into 8 and NULL into 0, and both would pass as
// numbers.
bool is_integer(sqlite3_stmt* s, int column) {
  return sqlite3_column_type(s, column) == SQLITE_INTEGER;
}

// Reads an integer field that must lie in [low, high].
bool int_field(sqlite3_stmt* s, int column, int64_t low, int64_t high, int32_t* out) {
  if (!is_integer(s, column)) return false;
  const int64_t v = sqlite3_column_int64(s, column);
  // The range is checked on 64 bits, before the value is narrowed: 4294967297 would otherwise
  // become 1 and look valid.
  if (v < low || v > high) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

// The columns a catalog table must have, in order.
struct TableShape {
  const char* table;
  std::initializer_list<const char*> columns;
};
const TableShape catalog_tables[] = {
    {"entry", {"id", "name", "type", "desc", "kind", "created", "modified", "data"}},
    {"item", {"entry", "id", "parent", "kind", "name", "num", "text"}},
    {"line", {"entry", "lineno", "text"}},
    {"cat_generation", {"one", "generation"}},
};

// The kinds of a data set's special missing values.
const TableShape special_table = {"ds_special", {"varnum", "obs", "kind"}};

// A table of the member with the columns of `shape`, in order.
int32_t check_table_shape(sqlite3* db, const TableShape& shape, std::string_view object) {
  // The join gives one row for each column of the named table, in cid order, with the object's
  // type repeated in every row. No rows therefore means that no such object exists.
  Stmt st;
  int rc = sqlite3_prepare_v2(db,
                              "SELECT s.type, t.name FROM sqlite_schema s, pragma_table_info(?1) t"
                              " WHERE s.name = ?1 ORDER BY t.cid",
                              -1, &st.s, nullptr);
  // A missing table or column already fails the prepare, with the generic SQLITE_ERROR.
  // store_status_of_sqlite would make an I/O failure of that, so damaged is answered directly here
  // and at the similar prepares below.
  if (rc != SQLITE_OK) return store_fail(host_member_damaged, object, sqlite3_errmsg(db));
  // SQLITE_STATIC makes SQLite keep the pointer without copying the text. The table names are
  // string literals, so they outlive the statement.
  sqlite3_bind_text(st.s, 1, shape.table, -1, SQLITE_STATIC);
  std::vector<std::string> columns;
  std::string type;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    type = text_of(st.s, 0);
    columns.push_back(text_of(st.s, 1));
  }
  if (rc != SQLITE_DONE) return sqlite_failure(db, rc, object);
  if (columns.empty()) return damaged(object, std::string("no ") + shape.table + " table");
  if (type != "table") return damaged(object, std::string(shape.table) + " is not a table");
  // Once `same` is false, the && in the loop no longer evaluates columns[i++]. A table with fewer
  // columns than the shape is therefore never indexed past its end.
  bool same = columns.size() == shape.columns.size();
  std::size_t i = 0;
  for (const char* want : shape.columns) same = same && names_equal(columns[i++], want);
  if (!same)
    return damaged(object, std::string(shape.table) + " does not have the store's columns");
  return 0;
}

// The schemas of catalogs that passed the checks of their tables, columns and
// index, by the text of their schema rows: those checks read nothing else, so
// a catalog with the same schema text passes them too and is not checked again.
// Catalogs the store made all share one text; a few others are kept.
struct CheckedSchemas {
  std::mutex mutex;
  std::set<std::string> texts;
};
// The set is created on first use and not destroyed at exit, so a thread still validating then
// does not meet a dead mutex.
CheckedSchemas& checked_schemas() {
  static CheckedSchemas* const checked = new CheckedSchemas;  // used until the process ends
  return *checked;
}
// Bounds the memory held. Nothing is evicted: once 16 texts are kept, a catalog with another
// schema still validates, but its shape is checked at every open.
constexpr std::size_t kMostCheckedSchemas = 16;

// The schema rows of a member as one text, each field with its length before it.
int32_t schema_text(sqlite3* db, std::string_view object, std::string* out) {
  out->clear();
  Stmt st;
  int rc = sqlite3_prepare_v2(
      db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name", -1, &st.s,
      nullptr);
  if (rc != SQLITE_OK) return store_fail(host_member_damaged, object, sqlite3_errmsg(db));
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW)
    for (int column = 0; column < 4; ++column) {
      // The length keeps different rows from giving the same text: the fields "ab", "c" become
      // "2:ab1:c" and "a", "bc" become "1:a2:bc", where plain joining would give "abc" for both. A
      // NULL sql, as an automatic index has, becomes "0:".
      const std::string field = text_of(st.s, column);
      *out += std::to_string(field.size());
      *out += ':';
      *out += field;
    }
  return rc == SQLITE_DONE ? 0 : sqlite_failure(db, rc, object);
}

// The tables and columns of a catalog, and the index that keeps entries apart.
int32_t check_catalog_shape(sqlite3* db, std::string_view object) {
  for (const TableShape& shape : catalog_tables)
    if (const int32_t rc = check_table_shape(db, shape, object)) return rc;
  {
    // Entries are found by (name, type): a unique index must keep them apart.
    Stmt st;
    // For each unique index the inner query joins the lower-cased column names in index order, and
    // only exactly 'name,type' counts. An index on (type, name) or on (name, type, kind) does not
    // satisfy the check.
    int rc = sqlite3_prepare_v2(
        db,
        "SELECT count(*) FROM pragma_index_list('entry') l WHERE l.\"unique\" = 1 AND"
        " (SELECT group_concat(lower(i.name), ',') FROM (SELECT name FROM pragma_index_info(l.name)"
        " ORDER BY seqno) i) = 'name,type'",
        -1, &st.s, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st.s);
    // count(*) yields a row even when nothing matches, so any other result is a failure of the
    // query. The missing index shows as a count of 0.
    if (rc != SQLITE_ROW) return sqlite_failure(db, rc, object);
    if (sqlite3_column_int64(st.s, 0) == 0)
      return damaged(object, "entry is not unique by (name, type)");
  }
  return 0;
}

// A catalog's tables, their columns and its generation row.
int32_t validate_catalog_tables(sqlite3* db, std::string_view object, MemberInfo* info) {
  // Compares the schema text with those that passed before, runs check_catalog_shape only for an
  // unknown one, and then reads the generation row. That row is data, which the schema text does
  // not cover, so it is checked at every open.
  std::string schema;
  if (const int32_t rc = schema_text(db, object, &schema)) return rc;
  CheckedSchemas& checked = checked_schemas();
  bool known = false;
  {
    // The lock covers only the lookup, so no SQL runs under it. Two threads may then check the
    // same new schema at once, which costs time but does no harm, as the set keeps one copy.
    std::lock_guard lock(checked.mutex);
    known = checked.texts.contains(schema);
  }
  if (!known) {
    if (const int32_t rc = check_catalog_shape(db, object)) return rc;
    std::lock_guard lock(checked.mutex);
    // Reached only after the shape check passed. A text that failed must not be stored, or the
    // next catalog with it would skip the check.
    if (checked.texts.size() < kMostCheckedSchemas) checked.texts.insert(std::move(schema));
  }
  Stmt st;
  int rc = sqlite3_prepare_v2(db, "SELECT generation FROM cat_generation", -1, &st.s, nullptr);
  if (rc != SQLITE_OK) return store_fail(host_member_damaged, object, sqlite3_errmsg(db));
  int rows = 0;
  while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
    // Two rows are enough to know the count is wrong. Leaving here keeps `rc` at SQLITE_ROW, which
    // is why the test after the loop accepts that code and lets the row count give the reason.
    if (++rows > 1) break;
    if (!is_integer(st.s, 0) || sqlite3_column_int64(st.s, 0) < 0)
      return damaged(object, "the generation is not a whole number of 0 or more");
    info->generation = sqlite3_column_int64(st.s, 0);
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sqlite_failure(db, rc, object);
  if (rows != 1) return damaged(object, "cat_generation does not hold exactly one row");
  return 0;
}

}  // namespace

// Checks the file itself first, then opens it through a file: URI and applies the store's
// settings. On failure the connection is already closed and `db` is null, so the caller closes it
// only after a 0.
int32_t open_member_read(const std::filesystem::path& path, bool immutable, std::string_view object,
                         sqlite3** db) {
  *db = nullptr;
  struct stat st {};
  // lstat looks at a link itself, not at its target, so a symbolic link fails the regular-file
  // test below. SQLITE_OPEN_NOFOLLOW makes SQLite refuse links as well.
  if (::lstat(path.c_str(), &st) != 0)
    return store_fail(host_member_absent, object, "no such file");
  if (!S_ISREG(st.st_mode)) return store_fail(host_member_absent, object, "not a regular file");
  std::string uri = "file:";
  // The path as a URI: only the characters URIs reserve are escaped.
  for (char c : sqlite_path(path)) {
    // Left as they are, '?' would begin the URI's parameters, '#' its fragment and '%' an escape,
    // and SQLite would open another path. A file "a#b" is passed as "a%23b"; the four bytes of
    // `hex` hold '%', two digits and the NUL.
    if (c == '%' || c == '?' || c == '#') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      uri += hex;
    } else {
      uri += c;
    }
  }
  // With this parameter SQLite also stops looking for changes made by others, so the file must not
  // change while the connection is open.
  if (immutable) uri += "?immutable=1";
  // SQLITE_OPEN_NOMUTEX leaves out the connection's own lock, so two threads must not use it at
  // the same time. SQLITE_OPEN_URI is what makes SQLite read the escapes and the parameter.
  const int flags =
      SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_URI;
  int rc = sqlite3_open_v2(uri.c_str(), db, flags, nullptr);
  if (rc == SQLITE_OK) rc = configure_connection(*db);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when the open fails. It holds the message, so
    // the failure is recorded before the close. A null connection means SQLite could not allocate
    // one.
    const int32_t status = *db != nullptr
                               ? sqlite_failure(*db, rc, object)
                               : store_fail(host_store_no_memory, object, "no connection");
    sqlite3_close(*db);
    *db = nullptr;
    return status;
  }
  return 0;
}

// Goes from the cheapest proof of identity to the details: application id, schema version, the
// qel_member row, then either the catalog's tables or the variables and the obs columns. The first
// problem ends the checks, and `info` may then be partly filled, so it is usable only after a 0.
int32_t validate_member(sqlite3* db, MemberKind expected, std::string_view object,
                        MemberInfo* info) {
  *info = MemberInfo{};
  info->kind = expected;
  // Data sets and views share one application id. The kind in the qel_member row is what tells
  // them apart further down.
  const int32_t want_id = expected == MemberKind::catalog ? app_id_catalog : app_id_dataset;
  int64_t id = 0;
  if (const int32_t rc = pragma_int(db, "PRAGMA application_id", object, &id)) return rc;
  if (id != want_id) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "application id 0x%08X is not a %s member's",
                  static_cast<uint32_t>(id),
                  expected == MemberKind::catalog ? "catalog" : "data set");
    return damaged(object, reason);
  }
  int64_t version = 0;
  if (const int32_t rc = pragma_int(db, "PRAGMA user_version", object, &version)) return rc;
  const bool catalog = expected == MemberKind::catalog;
  const int32_t newest = catalog ? catalog_schema_version : dataset_schema_version;
  // Catalogs are accepted in exactly one schema version, data sets in a range from the oldest to
  // the newest.
  const int32_t oldest = catalog ? catalog_schema_version : dataset_schema_version_oldest;
  if (version > newest)
    return damaged(object, "schema version " + std::to_string(version) + " is newer than " +
                               std::to_string(newest));
  if (version < oldest)
    return damaged(object, "schema version " + std::to_string(version) + " is not a store's");

  {
    Stmt st;
    int rc = sqlite3_prepare_v2(db, "SELECT kind, name, label, created, modified FROM qel_member",
                                -1, &st.s, nullptr);
    if (rc != SQLITE_OK) return store_fail(host_member_damaged, object, sqlite3_errmsg(db));
    int rows = 0;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
      if (++rows > 1) break;
      const std::string kind = text_of(st.s, 0);
      if (kind != member_kind_name(expected))
        return damaged(object,
                       "qel_member kind is \"" + kind + "\", not " + member_kind_name(expected));
      info->name = text_of(st.s, 1);
      info->label = text_of(st.s, 2);
      info->created = sqlite3_column_double(st.s, 3);
      info->modified = sqlite3_column_double(st.s, 4);
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return sqlite_failure(db, rc, object);
    if (rows != 1) return damaged(object, "qel_member does not hold exactly one row");
  }
  if (catalog) return validate_catalog_tables(db, object, info);
  // A data set below version 2 is accepted without the ds_special table, and has_special_table
  // stays false for it.
  if (version >= 2) {
    if (const int32_t rc = check_table_shape(db, special_table, object)) return rc;
    info->has_special_table = true;
  }

  // Holds the variables' names in the form name_upper gives. It catches duplicates while
  // ds_variable is read and is then the list the obs columns are checked against.
  std::set<std::string> names;
  {
    Stmt st;
    int rc =
        sqlite3_prepare_v2(db,
                           "SELECT varnum, name, type, length, label, format, format_w, format_d,"
                           " informat, informat_w, informat_d FROM ds_variable ORDER BY varnum",
                           -1, &st.s, nullptr);
    if (rc != SQLITE_OK) return store_fail(host_member_damaged, object, sqlite3_errmsg(db));
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
      Variable v;
      // The number this row must carry. Rows come in varnum order, so 1, 2, 4 fails at the third
      // row, where 3 is wanted, and a repeated number such as 1, 1 fails at the second.
      const int32_t want = static_cast<int32_t>(info->variables.size()) + 1;
      if (want > max_variables) return damaged(object, "more than 1999 variables");
      if (!is_integer(st.s, 0) || sqlite3_column_int64(st.s, 0) != want)
        return damaged(object, "variable numbers have a gap before " + std::to_string(want));
      v.varnum = want;
      // The stored type is tested because text_of would turn a NULL into an empty name and a
      // number into its digits.
      if (sqlite3_column_type(st.s, 1) != SQLITE_TEXT)
        return damaged(object, "variable " + std::to_string(want) + " has no name");
      v.name = text_of(st.s, 1);
      int32_t type = 0;
      // Only 1 and 2 pass, so the cast to VarType below yields one of its two enumerators.
      if (!int_field(st.s, 2, 1, 2, &type))
        return damaged(object, "variable " + std::to_string(want) + " has an invalid type");
      v.type = static_cast<VarType>(type);
      // This bound is the same for both types; variable_problem then requires exactly 8 for a
      // numeric variable.
      if (!int_field(st.s, 3, 1, max_char_length, &v.length))
        return damaged(object, "variable " + std::to_string(want) + " has an invalid length");
      v.label = text_of(st.s, 4);
      v.format.name = text_of(st.s, 5);
      v.informat.name = text_of(st.s, 8);
      if (!int_field(st.s, 6, 0, max_format_width, &v.format.width) ||
          !int_field(st.s, 7, 0, max_format_decimals, &v.format.decimals) ||
          !int_field(st.s, 9, 0, max_format_width, &v.informat.width) ||
          !int_field(st.s, 10, 0, max_format_decimals, &v.informat.decimals))
        return damaged(object, "variable " + std::to_string(want) + " has a format out of range");
      // Applies the same rules as declared_variable, so a member cannot open with a variable that
      // a declaration would have been refused for.
      if (const std::string problem = variable_problem(v); !problem.empty())
        return damaged(object, problem);
      if (!names.insert(name_upper(v.name)).second)
        return damaged(object, "variable name " + v.name + " is not unique");
      // Appended only after every check of the row. The larger size also moves `want` on to the
      // next number.
      info->variables.push_back(std::move(v));
    }
    if (rc != SQLITE_DONE) return sqlite_failure(db, rc, object);
  }

  // The obs table: _obs_ as its integer primary key (a view may lack it),
  // and the variables, case-blind, in any order.
  {
    Stmt st;
    int rc = sqlite3_prepare_v2(
        db, "SELECT type FROM sqlite_schema WHERE name = 'obs' COLLATE NOCASE", -1, &st.s, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(st.s);
    // No row here means there is no such object, which is damage. It must be caught before the
    // next test, which treats the code as a failed read.
    if (rc == SQLITE_DONE) return damaged(object, "no obs table");
    if (rc != SQLITE_ROW) return sqlite_failure(db, rc, object);
    const std::string type = text_of(st.s, 0);
    const char* want = expected == MemberKind::view ? "view" : "table";
    if (type != want) return damaged(object, "obs is a " + type + ", not a " + want);
  }
  {
    Stmt st;
    int rc = sqlite3_prepare_v2(db, "SELECT name, type, pk FROM pragma_table_info('obs')", -1,
                                &st.s, nullptr);
    if (rc != SQLITE_OK) return store_fail(host_member_damaged, object, sqlite3_errmsg(db));
    std::set<std::string> columns;
    bool rowid = false;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
      const std::string name = text_of(st.s, 0);
      // _obs_ is set aside before the name checks, since it is not a variable and variable_problem
      // refuses that name for one. The pk value is the column's place in the primary key counted
      // from 1, and 0 for a column outside it.
      if (names_equal(name, reserved_obs_name)) {
        // A view has no primary key: its _obs_ passes the table's on.
        if (expected != MemberKind::view &&
            (name_upper(text_of(st.s, 1)) != "INTEGER" || sqlite3_column_int(st.s, 2) != 1))
          return damaged(object, "obs column _obs_ is not its integer primary key");
        rowid = true;
        continue;
      }
      // Together with the loop after the reading, this makes the two lists equal: with variables A
      // and B, obs columns A, B, C fail here on C, and a lone column A fails there on B.
      if (!names.count(name_upper(name)))
        return damaged(object, "obs column \"" + name + "\" is not a variable");
      if (!columns.insert(name_upper(name)).second)
        return damaged(object, "obs column \"" + name + "\" appears twice");
    }
    if (rc != SQLITE_DONE) return sqlite_failure(db, rc, object);
    if (!rowid && expected != MemberKind::view) return damaged(object, "obs has no _obs_ column");
    // False only for a view without _obs_, since the line above refuses a table that lacks it.
    info->has_obs_rowid = rowid;
    for (const Variable& v : info->variables)
      if (!columns.count(name_upper(v.name)))
        return damaged(object, "variable " + v.name + " has no obs column");
  }
  return 0;
}

}  // namespace qel::store
