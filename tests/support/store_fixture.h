// Test fixtures of the library store: a temporary library, the builders of
// data sets and catalogs (store_builders.h), and a reader that opens a
// member as the store does (validation included) and decodes its rows.
//
//   auto lib = fixture::TempLibrary("RES");
//   lib.dataset("PLCURVE").label("Profit and loss curve")
//      .chr("NAME", 8).num("FACTOR1", "D8.").num("PL", "D8.")
//      .rows({{"IR", -0.01, 12.5}, {"FX", 0.01, fixture::special('A')}})
//      .commit();
//   using fixture::C; using fixture::L;
//   lib.catalog("PROPERS")
//      .list("BYVARS", "SLIST", {L("PORTFOLIO", {C("NAME", "PORTFOLIO")})})
//      .lines("PGM1", "SOURCE", {"line one", "line two"})
//      .commit();
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/store/catalog.h"
#include "platform/store/cells.h"
#include "platform/store/dataset_writer.h"
#include "platform/store/fault_vfs.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"
#include "platform/store/validate.h"
#include "tests/support/store_builders.h"
#include "tests/support/test_directory.h"

namespace fixture {

// Runs SQL on a member as a user of sqlite3 would (no store settings).
inline void user_sql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
      << (error != nullptr ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

// A library in a directory of the running test's own, removed at the end.
class TempLibrary {
 public:
  explicit TempLibrary(std::string libref) {
    lib_.libref = std::move(libref);
    root_ = qel::test::test_directory("store");
    lib_.directory = root_ / "lib";
    std::filesystem::create_directories(lib_.directory);
  }
  // A library in `subdirectory` (relative, "C/RES") of the test's directory,
  // for tests that map it through the host's paths under root().
  TempLibrary(std::string libref, const std::string& subdirectory) {
    lib_.libref = std::move(libref);
    root_ = qel::test::test_directory("store");
    lib_.directory = root_ / subdirectory;
    std::filesystem::create_directories(lib_.directory);
  }
  ~TempLibrary() {
    std::error_code ec;
    std::filesystem::permissions(lib_.directory, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempLibrary(const TempLibrary&) = delete;
  TempLibrary& operator=(const TempLibrary&) = delete;

  const store::Library& library() const { return lib_; }
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& directory() const { return lib_.directory; }
  DataSetBuilder dataset(std::string name) const { return DataSetBuilder(lib_, std::move(name)); }
  CatalogBuilder catalog(std::string name) const { return CatalogBuilder(lib_, std::move(name)); }
  std::filesystem::path catalog_file(const std::string& name) const {
    return *store::member_path(lib_, name, store::MemberKind::catalog);
  }
  std::filesystem::path data_file(const std::string& name) const {
    return *store::member_path(lib_, name, store::MemberKind::data);
  }
  // Every file of the directory, by name.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(lib_.directory))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path root_;
  store::Library lib_;
};

// One decoded cell: the number of a numeric variable, the blank-padded text
// of a character one.
struct ReadCell {
  double number = 0;
  std::string text;
  bool foreign = false;  // a numeric cell holding what no writer writes
};

struct ReadDataSet {
  int32_t status = 0;
  store::MemberInfo info;
  std::vector<std::vector<ReadCell>> rows;
};

// Opens the member file as the store opens members (read transaction,
// validation) and decodes every row, character values at their variable's
// length (or `width` when given).
inline ReadDataSet read_dataset(const std::filesystem::path& file, std::size_t width = 0) {
  ReadDataSet out;
  sqlite3* db = nullptr;
  out.status = store::open_member_read(file, false, file.filename().string(), &db);
  if (out.status != 0) return out;
  if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
    out.status = store::store_fail(host_member_damaged, file.string(), sqlite3_errmsg(db));
  } else {
    out.status =
        store::validate_member(db, store::MemberKind::data, file.filename().string(), &out.info);
  }
  if (out.status == 0) {
    // Each variable's cell, then the kind ds_special holds for it, if any.
    const std::size_t n = out.info.variables.size();
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < n; ++i)
      sql += (i ? ", " : "") + store::quote_name(out.info.variables[i].name);
    for (std::size_t i = 0; i < n; ++i)
      sql += out.info.has_special_table
                 ? ", (SELECT kind FROM ds_special WHERE varnum = " +
                       std::to_string(out.info.variables[i].varnum) + " AND obs = _obs_)"
                 : std::string(", NULL");
    sql += " FROM obs ORDER BY _obs_";
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
      std::vector<ReadCell> row;
      for (std::size_t i = 0; i < out.info.variables.size(); ++i) {
        const store::Variable& v = out.info.variables[i];
        ReadCell cell;
        if (v.type == store::VarType::numeric) {
          cell.number = store::read_number(st, static_cast<int>(i), &cell.foreign);
          const int kind = static_cast<int>(n + i);
          if (sqlite3_column_type(st, static_cast<int>(i)) == SQLITE_NULL &&
              sqlite3_column_type(st, kind) == SQLITE_TEXT)
            cell.number = special(reinterpret_cast<const char*>(sqlite3_column_text(st, kind))[0]);
        } else {
          cell.text.resize(width != 0 ? width : static_cast<std::size_t>(v.length));
          store::read_text(st, static_cast<int>(i), cell.text.data(), cell.text.size());
        }
        row.push_back(std::move(cell));
      }
      out.rows.push_back(std::move(row));
      rc = SQLITE_OK;
    }
    if (rc != SQLITE_DONE && rc != SQLITE_OK)
      out.status =
          store::store_fail(store::store_status_of_sqlite(rc), file.string(), sqlite3_errmsg(db));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// A writer of `file` killed with SIGKILL inside a write transaction that had
// changed pages of the file already (more written than its one-page cache
// holds): its journal is hot. The writer's pid, gone once this returns.
inline pid_t kill_writer_in_transaction(const std::filesystem::path& file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) ::_exit(2);
    sqlite3_exec(db,
                 "PRAGMA cache_size = 1; BEGIN IMMEDIATE; CREATE TABLE filler(x);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
                 " INSERT INTO filler SELECT randomblob(200) FROM n;",
                 nullptr, nullptr, nullptr);
    ::raise(SIGKILL);
  }
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  return pid;
}

// What SQLite's integrity check says of a member file ("ok" when whole). A
// read-write open first rolls back the transaction a killed writer left.
inline std::string integrity(const std::filesystem::path& file, bool read_write = false) {
  sqlite3* db = nullptr;
  std::string result;
  const int flags = read_write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
  if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW)
        result += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return result;
}

// Every member opened while it lives goes through the fault VFS; at its end
// the fault is disarmed and "unix" is the default again.
class FaultVfsAsDefault {
 public:
  FaultVfsAsDefault() { status_ = qel::store::fault_vfs_register(true); }
  ~FaultVfsAsDefault() {
    qel::store::fault_vfs_disarm();
    sqlite3_vfs_register(sqlite3_vfs_find("unix"), 1);
  }
  FaultVfsAsDefault(const FaultVfsAsDefault&) = delete;
  FaultVfsAsDefault& operator=(const FaultVfsAsDefault&) = delete;
  // SQLITE_OK when the VFS was registered.
  int status() const { return status_; }

 private:
  int status_;
};

// The request records of the catalog services, their names blank-padded (a
// text longer than its field is cut; a name keeps its whole length).
inline void blank_copy(char* field, std::size_t size, const char* text) {
  std::memset(field, ' ', size);
  std::memcpy(field, text, std::min(size, std::strlen(text)));
}

inline name32 name_of(const char* text) {
  name32 n{};
  n.length = static_cast<int16_t>(std::strlen(text));
  blank_copy(n.name, sizeof n.name, text);
  return n;
}

inline host_catalog_req catalog_request(const char* libref, const char* name, int32_t mode) {
  host_catalog_req r{};
  blank_copy(r.libref, sizeof r.libref, libref);
  r.catalog_length = static_cast<int16_t>(std::strlen(name));
  blank_copy(r.catalog, sizeof r.catalog, name);
  r.mode = mode;
  return r;
}

inline host_entry_req entry_request(void* catalog, const char* name, const char* type,
                                    int32_t access) {
  host_entry_req r{};
  r.catalog = catalog;
  r.entry = name_of(name);
  blank_copy(r.type, sizeof r.type, type);
  r.access = access;
  return r;
}

}  // namespace fixture
