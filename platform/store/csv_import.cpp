// Data sets from CSV text: the parser, the column typing and the writing.
#include "platform/store/csv_import.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <utility>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/store/cells.h"
#include "platform/store/store_status.h"

namespace qel::store {
namespace {

// CSV text as records of fields; the line each record starts on.
struct Csv {
  std::vector<std::vector<std::string>> records;
  std::vector<int> lines;
  std::string problem;  // empty when the text is well-formed
};

Csv parse_csv(std::string_view text) {
  Csv csv;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false, field_was_quoted = false, any = false;
  int line = 1, record_line = 1;
  auto end_record = [&] {
    record.push_back(std::move(field));
    field.clear();
    csv.records.push_back(std::move(record));
    csv.lines.push_back(record_line);
    record.clear();
    any = false;
    field_was_quoted = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        if (c == '\n') ++line;
        field += c;
      }
      continue;
    }
    if (c == '"') {
      if (!field.empty() || field_was_quoted) {
        csv.problem = "line " + std::to_string(line) + ": a quote inside an unquoted field";
        return csv;
      }
      quoted = true;
      field_was_quoted = true;
      any = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
      field_was_quoted = false;
      any = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      if (any || !field.empty() || !record.empty()) end_record();
      ++line;
      record_line = line;
    } else {
      if (field_was_quoted) {
        csv.problem = "line " + std::to_string(line) + ": text after a quoted field";
        return csv;
      }
      field += c;
      any = true;
    }
  }
  if (quoted) {
    csv.problem = "line " + std::to_string(record_line) + ": a quoted field is not closed";
    return csv;
  }
  if (any || !field.empty() || !record.empty()) end_record();
  return csv;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

CsvImport text_refusal(std::string reason) {
  CsvImport r;
  r.status = store_fail(host_request_invalid, "CSV text", reason);
  r.in_text = true;
  r.reason = std::move(reason);
  return r;
}

// The status text with the store's detail of it, as the host prints it.
CsvImport store_refusal(Status status) {
  CsvImport r;
  r.status = status;
  const StoreFailure& f = store_last_failure();
  r.reason = host_status_text(status);
  if (f.code == status && (!f.object.empty() || !f.reason.empty()))
    r.reason +=
        " (" + f.object + (f.object.empty() || f.reason.empty() ? "" : ": ") + f.reason + ")";
  return r;
}

}  // namespace

bool csv_number(std::string_view text, double* value) {
  text = trim(text);
  if (text.empty() || text == ".") {
    *value = host_special_missing('.');
    return true;
  }
  if (text.size() == 2 && text[0] == '.' &&
      ((text[1] >= 'A' && text[1] <= 'Z') || text[1] == '_')) {
    *value = host_special_missing(text[1]);
    return true;
  }
  // Numbers only: no "inf" or "nan" words.
  const char first = text[0];
  if (!(std::isdigit(static_cast<unsigned char>(first)) || first == '-' || first == '+' ||
        first == '.'))
    return false;
  if (first == '+') text.remove_prefix(1);
  double v = 0;
  auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || at != text.data() + text.size() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

CsvImport read_csv_table(std::string_view text, CsvTable* table) {
  *table = CsvTable{};
  Csv csv = parse_csv(text);
  if (!csv.problem.empty()) return text_refusal(std::move(csv.problem));
  if (csv.records.empty()) return text_refusal("has no header row");
  const std::vector<std::string>& header = csv.records[0];
  std::set<std::string> seen;
  for (std::size_t c = 0; c < header.size(); ++c) {
    const std::string name(trim(header[c]));
    if (!variable_name_valid(name))
      return text_refusal("column " + std::to_string(c + 1) + ": \"" + name +
                          "\" is not a variable name (1-32 of A-Z a-z 0-9 _, not starting with a "
                          "digit, not _OBS_)");
    if (!seen.insert(name_upper(name)).second)
      return text_refusal("column " + std::to_string(c + 1) + ": " + name + " appears twice");
  }
  std::vector<bool> numeric(header.size(), true);
  std::vector<int> longest(header.size(), 1);
  for (std::size_t r = 1; r < csv.records.size(); ++r) {
    const auto& record = csv.records[r];
    if (record.size() != header.size())
      return text_refusal("line " + std::to_string(csv.lines[r]) + ": " +
                          std::to_string(record.size()) + " fields, the header has " +
                          std::to_string(header.size()));
    for (std::size_t c = 0; c < record.size(); ++c) {
      double v;
      if (numeric[c] && !csv_number(record[c], &v)) numeric[c] = false;
      const int length = static_cast<int>(trim_trailing_blanks(record[c]).size());
      if (length > longest[c]) longest[c] = length;
    }
  }
  for (std::size_t c = 0; c < header.size(); ++c) {
    VarDecl decl;
    decl.name = std::string(trim(header[c]));
    decl.type = numeric[c] ? VarType::numeric : VarType::character;
    decl.length = numeric[c] ? 8 : longest[c];
    table->variables.push_back(std::move(decl));
  }
  csv.records.erase(csv.records.begin());
  table->rows = std::move(csv.records);
  return {};
}

CsvImport write_csv_table(const CsvTable& table, const Library& lib, std::string_view member,
                          bool replace) {
  DataSetOptions options;
  options.replace = replace;
  auto made = DataSetWriter::create(lib, member, options);
  if (made.status != 0) return store_refusal(made.status);
  DataSetWriter& writer = *made.value;
  CsvImport done;
  for (const VarDecl& decl : table.variables) {
    if (const Status s = writer.add_variable(decl)) return store_refusal(s);
    ++done.variables;
    if (decl.type == VarType::character) ++done.character_variables;
  }
  std::vector<Cell> cells;
  for (const std::vector<std::string>& row : table.rows) {
    // Checked again for a table not made by read_csv_table.
    const std::string where = "row " + std::to_string(&row - table.rows.data() + 1);
    if (row.size() != table.variables.size())
      return text_refusal(where + ": " + std::to_string(row.size()) + " cells, the table has " +
                          std::to_string(table.variables.size()) + " variables");
    cells.clear();
    for (std::size_t c = 0; c < table.variables.size(); ++c) {
      if (table.variables[c].type == VarType::numeric) {
        double v = 0;
        if (!csv_number(row[c], &v))
          return text_refusal(where + " column " + std::to_string(c + 1) + ": \"" + row[c] +
                              "\" is not a number");
        cells.emplace_back(v);
      } else {
        cells.emplace_back(std::string_view(row[c]));
      }
    }
    if (const Status s = writer.add_row(cells)) return store_refusal(s);
  }
  if (const Status s = writer.commit()) return store_refusal(s);
  done.rows = writer.rows();
  done.member_file = writer.member_file();
  return done;
}

CsvImport import_csv(std::string_view text, const Library& lib, std::string_view member,
                     bool replace) {
  CsvTable table;
  CsvImport read = read_csv_table(text, &table);
  if (read.status != 0) return read;
  return write_csv_table(table, lib, member, replace);
}

}  // namespace qel::store
