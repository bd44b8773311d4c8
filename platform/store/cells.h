// How the store keeps a data set's values in SQLite cells, both ways.
//
// Numeric columns (declared REAL): a finite number or an infinity as REAL;
// every missing value as NULL, so that SQL aggregates skip it. The kind of a
// special missing value .k is kept apart (the writer puts it in ds_special).
// Read back: REAL and INTEGER as the double (-0.0 comes back as 0.0), NULL as
// the host's missing value (the reader then looks up its kind), the TEXT ".k"
// of members written before ds_special as the special missing value, and any
// other TEXT or BLOB (only a hand edit makes one) as the missing value,
// reported to the caller.
//
// Character columns (declared TEXT): the value without trailing blanks, as
// TEXT, or as BLOB when it is not valid UTF-8 or holds a NUL; an all-blank
// value is ''. Read back blank-padded to the target's width, or cut at the
// last whole UTF-8 character within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3_stmt;

namespace qel::store {

// True when the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool utf8_valid(std::string_view text);

// The value without its trailing blanks.
std::string_view trim_trailing_blanks(std::string_view text);

// Binds a numeric value to parameter `index`: REAL, or NULL for a missing
// value of any kind. A SQLite result code.
int bind_number(sqlite3_stmt* stmt, int index, double value);
// As bind_number, but a special missing value binds as the TEXT ".k", which
// keeps its kind in the cell (the form of a writer's sorting stage).
int bind_number_with_kind(sqlite3_stmt* stmt, int index, double value);
// Binds a character value to parameter `index`, without a copy: the bytes
// must stay put until the statement is stepped or rebound. A SQLite result code.
int bind_text(sqlite3_stmt* stmt, int index, std::string_view value);

// The numeric value of column `column` of the current row. `foreign` (when not
// null) is set when the cell held something no writer of the store writes.
double read_number(sqlite3_stmt* stmt, int column, bool* foreign = nullptr);

// What a foreign numeric cell of the current row holds, for a diagnostic:
// `the text "abc"` (bytes outside printable ASCII as \xNN, a long text cut
// with its length given) or `a BLOB of 3 bytes`.
std::string describe_foreign_cell(sqlite3_stmt* stmt, int column);

// Copies the character value of column `column` into `target`, blank-padded
// to `width`, or cut at the last whole UTF-8 character within it. A NULL cell
// (a hand edit) reads as blanks; a number in a character column (a hand edit
// too) reads as SQLite's text of it.
void read_text(sqlite3_stmt* stmt, int column, char* target, std::size_t width);

// The number of bytes of `text` kept when cut to at most `width` bytes at a
// UTF-8 character boundary.
std::size_t utf8_cut(std::string_view text, std::size_t width);

// The host's missing value.
double missing_value();

}  // namespace qel::store
