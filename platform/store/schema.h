// The schema of the library store's SQLite members and the settings of every
// connection the store opens. The schema text is the only copy: the writer
// creates members from it and `qelhost lib schema` prints it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct sqlite3;

namespace qel::store {

// PRAGMA application_id of data sets and views ("QEL7") and of catalogs ("QELC").
inline constexpr int32_t app_id_dataset = 0x51454C37;
inline constexpr int32_t app_id_catalog = 0x51454C43;
// PRAGMA user_version: the schema version the store writes. Data sets of
// version 1 kept a special missing value as the text ".k" in its cell;
// version 2 keeps NULL there and the kind in ds_special. Both are read.
inline constexpr int32_t dataset_schema_version = 2;
inline constexpr int32_t dataset_schema_version_oldest = 1;
inline constexpr int32_t catalog_schema_version = 1;
// Most variables of a data set (SQLite's column limit is 2000, _obs_ is one).
inline constexpr int max_variables = 1999;
// Longest character variable, longest label in bytes.
inline constexpr int max_char_length = 32767;
inline constexpr int max_label_bytes = 256;

// The script that makes a data-set member without its obs table (which
// depends on the variables): the pragmas, qel_member, ds_variable, ds_attr,
// ds_special.
extern const std::string_view dataset_schema;

// The script that makes an empty catalog member: the pragmas, qel_member
// (without its row), entry, item, line and cat_generation with its one row at
// generation 0. Every committed write transaction of the store adds 1 to
// cat_generation.generation, so a reader can tell that a catalog changed.
extern const std::string_view catalog_schema;

// Longest entry name, entry type and entry description (bytes).
inline constexpr int max_entry_name = 32;
inline constexpr int max_entry_type = 8;
inline constexpr int max_entry_description = 40;
// Deepest nesting of an entry's host list.
inline constexpr int max_list_depth = 1000;

// An identifier double-quoted. Only ever called with a validated host name,
// which holds no quote.
std::string quote_name(std::string_view name);

// The settings of every store connection: trusted_schema off, defensive on,
// foreign keys on, extended result codes. A SQLite result code.
int configure_connection(sqlite3* db);

// Runs SQL text on the connection; SQLITE_OK or the error (and its message
// in *message when not null).
int exec_sql(sqlite3* db, std::string_view sql, std::string* message = nullptr);

// A member's path as SQLite wants it (UTF-8).
std::string sqlite_path(const std::filesystem::path& path);

}  // namespace qel::store
