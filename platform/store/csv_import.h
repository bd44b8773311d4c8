// Data sets from CSV text: the first record names the variables, the others
// are the rows. A column is numeric when every non-empty cell is a number or
// a missing value (".", ".A"-".Z", "._"; an empty cell is missing), else
// character as long as its longest value (trailing blanks aside, at least 1).
// A byte-order mark at the start is not part of the text; a cell holding a
// NUL byte refuses the text; a text that is not UTF-8 is kept as its bytes.
//
// The text is read in chunks, twice: the first pass checks every record and
// types the columns, keeping only what it learns of each column; the second
// parses again and writes each row through DataSetWriter as it is read. So a
// refused text or member leaves the library as it was, and a text that
// changed between the passes so that a row no longer fits is refused too.
//
//   const CsvImport done = import_csv(text, lib, "PRICES", /*replace=*/true);
//   if (done.status != 0) report(done.reason);
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/store/dataset_writer.h"
#include "platform/store/member.h"

namespace qel::store {

// The bytes a pass asks its source for at a time.
constexpr std::size_t csv_chunk = 64 * 1024;

// What an import answers.
struct CsvImport {
  // 0; host_request_invalid for a text that is not a table of named columns
  // (in_text set); else the store's status for the member.
  Status status = 0;
  bool in_text = false;
  // Why, when refused. For the text it names the line or column and reads
  // after the text's name: "line 3: 1 fields, the header has 2", "column 2:
  // a appears twice", "line 3 column 2: "a\x00b" holds a NUL byte", "has no
  // header row". For the member it is the status text with the store's
  // detail: "The member already exists. (RES.PRICES: ...)".
  std::string reason;
  // What was written.
  int64_t rows = 0;
  int variables = 0;
  int character_variables = 0;
  std::filesystem::path member_file;
  // Cells whose text is not UTF-8 (kept as bytes): how many, and the line
  // and column of the first (0 when none).
  int64_t bytes_cells = 0;
  int64_t bytes_line = 0;
  int bytes_column = 0;
};

// Where CSV bytes come from: read in chunks, from the start again for each pass.
class CsvSource {
 public:
  virtual ~CsvSource() = default;
  // Back to the first byte; false with the reason.
  virtual bool rewind(std::string* problem) = 0;
  // Up to `size` bytes into `buffer`: how many, 0 at the end, or -1 with the
  // reason when they cannot be read.
  virtual std::ptrdiff_t read(char* buffer, std::size_t size, std::string* problem) = 0;
};

// A text in memory.
class CsvTextSource final : public CsvSource {
 public:
  explicit CsvTextSource(std::string_view text) : text_(text) {}
  bool rewind(std::string* problem) override;
  std::ptrdiff_t read(char* buffer, std::size_t size, std::string* problem) override;

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// A file, open from construction to destruction.
class CsvFileSource final : public CsvSource {
 public:
  explicit CsvFileSource(const std::filesystem::path& file);
  ~CsvFileSource() override;
  CsvFileSource(const CsvFileSource&) = delete;
  CsvFileSource& operator=(const CsvFileSource&) = delete;
  // False with the reason when the file could not be opened.
  bool opened(std::string* problem) const;
  bool rewind(std::string* problem) override;
  std::ptrdiff_t read(char* buffer, std::size_t size, std::string* problem) override;

 private:
  int fd_ = -1;
  std::string open_problem_;
};

// What the first pass learns: the variables, the count of rows and the cells
// kept as bytes; and the data set's label, which describe_columns sets.
struct CsvColumns {
  std::vector<VarDecl> variables;
  std::string label;
  int64_t rows = 0;
  int64_t bytes_cells = 0;
  int64_t bytes_line = 0;
  int bytes_column = 0;
};

// The first pass: status 0 and the columns, or a refusal in_text.
CsvImport scan_csv(CsvSource& source, CsvColumns* columns, std::size_t chunk = csv_chunk);

// Formats and labels the caller gives the columns, by variable name (any
// case), and the data set's label.
struct CsvDescription {
  std::string label;
  std::vector<std::pair<std::string, std::string>> formats;  // variable, format text
  std::vector<std::pair<std::string, std::string>> labels;   // variable, label
};

// Gives the columns of the first pass their formats and labels, and the data
// set its label, checked as the writer checks them, so that a refusal comes
// before anything is written: "" or why not (a variable that is not a column
// or is given the same thing twice, a text that is no format, a label longer
// than 256 bytes), the columns then unchanged.
std::string describe_columns(const CsvDescription& description, CsvColumns* columns);

// The second pass: the source (rewound) written as the data set `member` of
// the library (replacing an existing one when asked) with the columns the
// first pass found. A row that no longer fits them refuses the text and
// writes nothing.
CsvImport write_csv(CsvSource& source, const CsvColumns& columns, const Library& lib,
                    std::string_view member, bool replace, std::size_t chunk = csv_chunk);

// Both passes.
CsvImport import_csv(CsvSource& source, const Library& lib, std::string_view member, bool replace,
                     std::size_t chunk = csv_chunk);
CsvImport import_csv(std::string_view text, const Library& lib, std::string_view member,
                     bool replace, std::size_t chunk = csv_chunk);

// CSV text read and typed whole, for callers that want the table in memory.
struct CsvTable {
  std::vector<VarDecl> variables;
  std::vector<std::vector<std::string>> rows;  // one cell per variable
};

// Reads and types the text: status 0 and the table, or a refusal in_text.
CsvImport read_csv_table(std::string_view text, CsvTable* table);

// Writes the table as the data set `member` of the library (replacing an
// existing one when asked).
CsvImport write_csv_table(const CsvTable& table, const Library& lib, std::string_view member,
                          bool replace);

// A numeric cell's value: a number, or a missing value (blanks around it
// ignored; an empty cell is the missing value). False for anything else, the
// words "inf" and "nan" and numbers beyond the doubles included.
bool csv_number(std::string_view text, double* value);

}  // namespace qel::store
