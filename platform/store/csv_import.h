// Data sets from CSV text: the first record names the variables, the others
// are the rows. A column is numeric when every non-empty cell is a number or
// a missing value (".", ".A"-".Z", "._"; an empty cell is missing), else
// character as long as its longest value (trailing blanks aside, at least 1).
// The data set is written through DataSetWriter, so a refused text or member
// leaves the library as it was.
//
//   const CsvImport done = import_csv(text, lib, "PRICES", /*replace=*/true);
//   if (done.status != 0) report(done.reason);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/dataset_writer.h"
#include "platform/store/member.h"

namespace qel::store {

// What an import answers.
struct CsvImport {
  // 0; host_request_invalid for a text that is not a table of named columns
  // (in_text set); else the store's status for the member.
  Status status = 0;
  bool in_text = false;
  // Why, when refused. For the text it names the line or column and reads
  // after the text's name: "line 3: 1 fields, the header has 2", "column 2:
  // a appears twice", "has no header row". For the member it is the status
  // text with the store's detail: "The member already exists. (RES.PRICES:
  // ...)".
  std::string reason;
  // What was written.
  int64_t rows = 0;
  int variables = 0;
  int character_variables = 0;
  std::filesystem::path member_file;
};

// CSV text read and typed, ready to write.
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

// Both: the text read and written as the data set `member`.
CsvImport import_csv(std::string_view text, const Library& lib, std::string_view member,
                     bool replace);

// A numeric cell's value: a number, or a missing value (blanks around it
// ignored; an empty cell is the missing value). False for anything else, the
// words "inf" and "nan" and numbers beyond the doubles included.
bool csv_number(std::string_view text, double* value);

}  // namespace qel::store
