// Rows of data sets as the kernel's positions read them: a transaction
// file's data set (or a position data set) read one row at a time through
// the store's data-set reader, and the position filters a row is held
// against.
//
// A filter's WHERE sublist holds items named by variables; a row passes a
// filter when every item equals the row's value of that variable: texts
// compared with trailing blanks ignored and case counting, numbers exactly
// (a missing value equals only the same missing value). An item of the
// other kind than its column, an item without a name or a sublist, and an
// item whose variable is no column of the rows never pass. A filter without
// WHERE passes every row; several filters must all pass.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "abi/kernel_records.h"
#include "platform/store/member.h"

namespace qel::kernel {

class Connection;

// The library of a transaction file's PATH: WORK when it is empty (or
// blank), the library of an assigned libref named so, else the directory of
// a host path ("C:\data"). None, with the reason, when it names nothing.
std::optional<store::Library> library_of_path(Connection& conn, std::string_view path,
                                              std::string* why);

// The rows of a transaction file's data set, read one at a time through the
// store's data-set reader.
class TfileRows {
 public:
  // Opens the data set of a tfile entry (member = the tfile's NAME, in the
  // library of its PATH, WORK when the PATH is empty). 0, or nonzero with
  // the reason in *why.
  static int32_t open(Connection& conn, const rsk_entry* tfile, std::unique_ptr<TfileRows>* out,
                      std::string* why);
  // Opens the data set `member` (a data set or a view) of a library.
  static int32_t open(const store::Library& lib, std::string_view member,
                      std::unique_ptr<TfileRows>* out, std::string* why);
  ~TfileRows();
  TfileRows(const TfileRows&) = delete;
  TfileRows& operator=(const TfileRows&) = delete;

  int column_count() const;
  std::string_view column_name(int column) const;
  bool column_numeric(int column) const;
  // The bytes of a text column (its declared length).
  int column_length(int column) const;
  int column_of(std::string_view name) const;  // case-blind; -1 when there is none
  // True when a row was read; false at the end, or on a failure (then failed()).
  bool next();
  bool failed() const;
  // Why the reading failed, when it did.
  const std::string& failure() const;
  int64_t row_number() const;  // of the current row, from 1
  // The missing value for a text column.
  double number(int column) const;
  // Trailing blanks removed; empty for a number column.
  std::string_view text(int column) const;
  // "LIBREF.MEMBER" (or the directory and member) of the data set, for messages.
  const std::string& object() const;

 private:
  struct Column {
    std::string name;
    bool numeric = false;
    int length = 8;
    std::size_t offset = 0;  // of its bytes in the row buffer
  };
  TfileRows() = default;

  void* ds_ = nullptr;
  void* binding_ = nullptr;
  std::vector<Column> columns_;
  std::vector<char> row_;
  std::string object_;
  std::string failure_;
  int64_t row_number_ = 0;
  bool started_ = false;
  bool ended_ = false;
  bool failed_ = false;
};

// Position filters named by their names, as one predicate over a row. The
// filters' WHERE items are copied when they are added: nothing here points
// into a filter object or a caller's record.
class FilterSet {
 public:
  // Nonzero when no filter has that name (or its object cannot be built).
  int32_t add(Connection& conn, std::string_view name);
  // Every filter of a chain of filter nodes, in chain order; nonzero at the
  // first name no filter has (the set then holds the ones before it).
  int32_t add_chain(Connection& conn, const rsk_filter_node* head);
  // Once per TfileRows, before passes(): the items' variables are the rows'
  // columns of the same names.
  void bind(const TfileRows& rows);
  // The same, a variable's column given by `columns` (upper-case variable
  // name -> column), for rows whose columns map to variables.
  void bind(const TfileRows& rows, const std::unordered_map<std::string, int>& columns);
  // The current row passes every filter added.
  bool passes(const TfileRows& rows) const;
  bool empty() const;
  // The filters' names, in the order added.
  std::vector<std::string> names() const;

 private:
  struct Item {
    std::string variable;  // empty: an unnamed item, which never passes
    enum { number, text, other } kind = other;
    double value = 0;
    std::string str;  // trailing blanks removed
    int column = -1;
  };
  struct Filter {
    std::string name;
    std::vector<Item> items;
  };
  std::vector<Filter> filters_;
};

// The name a filter node's name field holds.
std::string_view filter_node_name(const rsk_filter_node* node);

}  // namespace qel::kernel
