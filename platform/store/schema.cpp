// The store's schema text and connection settings.
#include "platform/store/schema.h"

#include <sqlite3.h>

namespace qel::store {

// Application id 0x51454C37 is 1363495991.
const std::string_view dataset_schema = R"sql(PRAGMA application_id = 1363495991;
PRAGMA user_version = 2;
CREATE TABLE qel_member(one INTEGER PRIMARY KEY CHECK (one = 1),
  kind TEXT NOT NULL CHECK (kind IN ('DATA','VIEW','CATALOG')), name TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '', created REAL NOT NULL, modified REAL NOT NULL);
CREATE TABLE ds_variable(
  varnum   INTEGER PRIMARY KEY CHECK (varnum >= 1),
  name     TEXT NOT NULL UNIQUE COLLATE NOCASE,
  type     INTEGER NOT NULL CHECK (type IN (1, 2)),
  length   INTEGER NOT NULL CHECK ((type = 1 AND length = 8) OR (type = 2 AND length BETWEEN 1 AND 32767)),
  label    TEXT NOT NULL DEFAULT '',
  format   TEXT NOT NULL DEFAULT '', format_w   INTEGER NOT NULL DEFAULT 0, format_d   INTEGER NOT NULL DEFAULT 0,
  informat TEXT NOT NULL DEFAULT '', informat_w INTEGER NOT NULL DEFAULT 0, informat_d INTEGER NOT NULL DEFAULT 0);
CREATE TABLE ds_attr(key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
-- obs: _obs_ INTEGER PRIMARY KEY, then one column per variable, named as the
-- variable: REAL for numeric variables, TEXT for character ones. A numeric
-- cell holds a number, or NULL for every missing value, so that SQL
-- aggregates skip them. A special missing value (.A-.Z, ._) is a NULL with
-- its kind, the character after the dot, in ds_special; a NULL without a row
-- there is the missing value ".". (Members of user_version 1 hold the text
-- '.A' in the cell instead; the store reads such texts as before.)
CREATE TABLE ds_special(
  varnum INTEGER NOT NULL REFERENCES ds_variable(varnum),
  obs    INTEGER NOT NULL REFERENCES obs(_obs_) ON DELETE CASCADE,
  kind   TEXT NOT NULL CHECK (length(kind) = 1),
  PRIMARY KEY (varnum, obs)) WITHOUT ROWID;
)sql";

// Application id 0x51454C43 is 1363496003. Items are the rows of the entry's
// host list in pre-order; lines are the rows of a text entry.
const std::string_view catalog_schema = R"sql(PRAGMA application_id = 1363496003;
PRAGMA user_version = 1;
CREATE TABLE qel_member(one INTEGER PRIMARY KEY CHECK (one = 1),
  kind TEXT NOT NULL CHECK (kind IN ('DATA','VIEW','CATALOG')), name TEXT NOT NULL,
  label TEXT NOT NULL DEFAULT '', created REAL NOT NULL, modified REAL NOT NULL);
CREATE TABLE entry(
  id       INTEGER PRIMARY KEY,
  name     TEXT NOT NULL,
  type     TEXT NOT NULL,
  desc     TEXT NOT NULL DEFAULT '',
  kind     TEXT NOT NULL CHECK (kind IN ('L','T','B')),
  created  REAL NOT NULL, modified REAL NOT NULL,
  data     BLOB,
  UNIQUE (name, type));
CREATE TABLE item(
  entry  INTEGER NOT NULL REFERENCES entry(id) ON DELETE CASCADE,
  id     INTEGER NOT NULL,
  parent INTEGER NOT NULL,
  kind   TEXT NOT NULL CHECK (kind IN ('N','#','I','S','B','C','P','$','T','L','O')),
  name   TEXT,
  num    REAL, text TEXT,
  PRIMARY KEY (entry, id)) WITHOUT ROWID;
CREATE TABLE line(
  entry  INTEGER NOT NULL REFERENCES entry(id) ON DELETE CASCADE,
  lineno INTEGER NOT NULL, text TEXT NOT NULL,
  PRIMARY KEY (entry, lineno)) WITHOUT ROWID;
CREATE TABLE cat_generation(one INTEGER PRIMARY KEY CHECK (one = 1),
  generation INTEGER NOT NULL CHECK (generation >= 0));
INSERT INTO cat_generation VALUES (1, 0);
)sql";

// Quoting lets a name that is also an SQL keyword, such as ORDER, stand as a column. A quote
// inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier early.
std::string quote_name(std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted += '"';
  for (char c : name) {
    if (c == '"') quoted += '"';  // never in a host name; kept safe all the same
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// These settings belong to the connection and not to the database file, so each newly opened
// handle needs this call. The first failure is returned at once, and the handle stays open for the
// caller to close.
int configure_connection(sqlite3* db) {
  // Comes first so that the calls below already report extended codes. A failed read is then 266
  // and not plain 10; code that wants the primary code must mask with 0xff.
  sqlite3_extended_result_codes(db, 1);
  int on = 0;
  // Defensive mode refuses SQL that could corrupt the file, such as direct writes to the schema
  // table. SQLite stores the resulting setting in on, which is not read here.
  int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &on);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &on);
  if (rc != SQLITE_OK) return rc;
  return exec_sql(db, "PRAGMA trusted_schema = OFF; PRAGMA foreign_keys = ON;");
}

// Statements run in order up to the first failure. Those before it stay in effect unless the
// script or the caller has opened a transaction. Result rows are dropped.
int exec_sql(sqlite3* db, std::string_view sql, std::string* message) {
  char* error = nullptr;
  // A string_view need not end in a null character, which sqlite3_exec requires, hence the copy.
  const std::string text(sql);
  const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error);
  // Also set on success, to an empty text, so no older message survives. The text is copied here
  // because the buffer is freed next.
  if (message != nullptr)
    *message = error != nullptr ? error : (rc != SQLITE_OK ? sqlite3_errmsg(db) : "");
  sqlite3_free(error);
  return rc;
}

std::string sqlite_path(const std::filesystem::path& path) { return path.string(); }

}  // namespace qel::store
