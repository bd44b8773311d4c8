// The anchor of reading an environment: plain SQLite reading every row of a
// catalog file's `entry` and `item` tables, every column, each text (and
// blob) copied into a std::string, in one read transaction on a read-only
// connection of its own, the statements prepared for this read.
#pragma once

#include <sqlite3.h>

#include <cstdio>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qel::bench {

// What the read copied: the texts, and the sum of the numbers, so that no
// column goes unread.
struct CatalogRows {
  std::vector<std::string> texts;
  double numbers = 0;
  int64_t entries = 0;
  int64_t items = 0;
};

namespace sqlite_catalog_detail {

// Every row of `sql`'s result: each column read, texts and blobs copied.
inline bool read_rows(sqlite3* db, const char* sql, CatalogRows* out, int64_t* rows) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  while (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(st);
    for (int i = 0; i < columns; ++i) {
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER:
          out->numbers += static_cast<double>(sqlite3_column_int64(st, i));
          break;
        case SQLITE_FLOAT: out->numbers += sqlite3_column_double(st, i); break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          const void* data = sqlite3_column_blob(st, i);
          const int n = sqlite3_column_bytes(st, i);
          out->texts.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(n));
          break;
        }
        default: break;  // NULL
      }
    }
    ++*rows;
    rc = SQLITE_OK;
  }
  sqlite3_finalize(st);
  return rc == SQLITE_DONE;
}

}  // namespace sqlite_catalog_detail

// Reads every entry and item of the catalog `file` into `out` (cleared
// first); false when the file cannot be opened or read.
inline bool sqlite_read_catalog(const std::filesystem::path& file, CatalogRows* out) {
  out->texts.clear();
  out->numbers = 0;
  out->entries = 0;
  out->items = 0;
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                            nullptr) == SQLITE_OK &&
            sqlite3_busy_timeout(db, 5000) == SQLITE_OK &&  // as the store waits
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  ok = ok &&
       sqlite_catalog_detail::read_rows(
           db, "SELECT id, name, type, desc, kind, created, modified, data FROM entry", out,
           &out->entries) &&
       sqlite_catalog_detail::read_rows(
           db, "SELECT entry, id, parent, kind, name, num, text FROM item", out, &out->items) &&
       sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok && db != nullptr) std::fprintf(stderr, "%s: %s\n", file.c_str(), sqlite3_errmsg(db));
  sqlite3_close_v2(db);
  return ok;
}

}  // namespace qel::bench
