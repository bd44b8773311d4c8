// Writing a data set whole: nothing is visible until commit(), which puts the
// new member in place atomically. The rows go into a temporary member
// ".<member>.qel7bdat.<pid>-<n>.tmp" in the library's directory (built with
// journal and sync off, one prepared INSERT in one transaction); commit
// closes and syncs it and renames it over the member: a new member with
// RENAME_NOREPLACE (an existing one: host_member_exists), a replaced one under
// BEGIN IMMEDIATE on the old member, which keeps other writers out and rolls
// back a crashed editor's journal while readers go on reading the old file.
// Any failure before the rename leaves the old member as it was and no
// temporary.
//
//   DataSetOptions options;
//   options.replace = true;
//   auto made = DataSetWriter::create(lib, "PRICES", options);
//   if (made.status != 0) return made.status;
//   DataSetWriter& w = *made.value;
//   w.add_variable({"NAME", VarType::character, 8});
//   w.add_variable({"PRICE", VarType::numeric, 8, "", "8.2"});
//   w.add_row({Cell("IBM"), Cell(101.5)});
//   return w.commit();
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/member.h"
#include "platform/store/variables.h"

namespace qel::store {

// 0, or a negative host status (abi/host_statuses.def) with the thread's
// failure detail recorded (store_status.h).
using Status = int32_t;

template <typename T>
struct Result {
  Status status = 0;
  std::optional<T> value;
};

// One value of a row: a number (missing values included) or a text.
class Cell {
 public:
  Cell(double number) : number_(number) {}
  Cell(int number) : number_(number) {}
  Cell(std::string_view text) : text_(text), is_text_(true) {}
  Cell(const char* text) : text_(text), is_text_(true) {}
  Cell(const std::string& text) : text_(text), is_text_(true) {}
  bool is_text() const { return is_text_; }
  double number() const { return number_; }
  std::string_view text() const { return text_; }

 private:
  double number_ = 0;
  std::string_view text_;
  bool is_text_ = false;
};

struct DataSetOptions {
  bool replace = false;  // replace an existing member (else host_member_exists)
  std::string label;     // at most 256 bytes
  MemberKind kind = MemberKind::data;
  std::vector<std::string> order_by;  // rows sorted by these variables at commit
  std::string vfs;                    // SQLite VFS by name; empty: the default
  int busy_timeout_ms = 5000;         // waiting for another writer of the old member
};

class DataSetWriter {
 public:
  // Checks the member name and options and starts the temporary member.
  static Result<DataSetWriter> create(const Library& lib, std::string_view member,
                                      DataSetOptions options = {});

  DataSetWriter(DataSetWriter&&) noexcept;
  DataSetWriter& operator=(DataSetWriter&&) noexcept;
  // Without a commit, removes the temporary.
  ~DataSetWriter();

  // Before the first row. The format texts are parsed ("D8.", "$8.", "8.2").
  Status add_variable(const VarDecl& decl);
  Status set_attribute(std::string_view key, std::string_view value);
  // One value per variable, in variable order. A value of the wrong kind, or a
  // text longer than its variable (trailing blanks aside), fails the writer
  // with the row's number in the detail.
  Status add_row(std::span<const Cell> cells);
  Status add_row(std::initializer_list<Cell> cells) {
    return add_row(std::span<const Cell>(cells.begin(), cells.size()));
  }
  // Puts the member in place; once only.
  Status commit();

  int64_t rows() const;
  const std::filesystem::path& temporary_path() const;
  const std::filesystem::path& member_file() const;

 private:
  struct Impl;
  explicit DataSetWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Seconds since 1960-01-01 in local time: the host's date-time of now.
double host_datetime_now();

// The temporary members of `member` left by processes that no longer run, as
// "<directory>/.<member>.<extension>.<pid>-<n>.tmp"; removed by writers.
std::vector<std::filesystem::path> stale_temporaries(const Library& lib, std::string_view member,
                                                     MemberKind kind);

}  // namespace qel::store
