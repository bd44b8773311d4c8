// qelhost lib: the library store from the command line.
//   lib schema dataset       prints the script that makes a data-set member
//                            (without its obs table), for the sqlite3 shell
//   lib import [--replace] FILE.csv MEMBER
//                            writes a data set from a CSV file whose first row
//                            names the variables. A column is numeric when every
//                            non-empty cell is a number or a missing value (".",
//                            ".A"-".Z", "._"; an empty cell is missing), else
//                            character as long as its longest value. MEMBER is
//                            LIBRARY\NAME (a path text under --root; the
//                            directory is made when missing) or LIBREF.NAME (a
//                            libref of --lib).
#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/store/cells.h"
#include "platform/store/dataset_writer.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {
namespace {

namespace store = qel::store;

const char lib_usage[] =
    "usage: qelhost lib schema dataset\n"
    "       qelhost lib import [--replace] FILE.csv LIBRARY\\NAME|LIBREF.NAME\n";

// A CSV file as records of fields; the line each record starts on.
struct Csv {
  std::vector<std::vector<std::string>> records;
  std::vector<int> lines;
  std::string problem;  // empty when the file is well-formed
};

Csv parse_csv(const std::string& text) {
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

// A cell of a numeric column: a number, or a missing value. False for
// anything else.
bool numeric_cell(std::string_view text, double* value) {
  text = trim(text);
  if (text.empty() || text == ".") {
    *value = qel::host_special_missing('.');
    return true;
  }
  if (text.size() == 2 && text[0] == '.' &&
      ((text[1] >= 'A' && text[1] <= 'Z') || text[1] == '_')) {
    *value = qel::host_special_missing(text[1]);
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

int refuse(const std::string& what) {
  std::fprintf(stderr, "qelhost: lib import: %s\n", what.c_str());
  return exit_failed;
}

int store_refusal(store::Status status) {
  const store::StoreFailure& f = store::store_last_failure();
  std::string text = qel::host_status_text(status);
  if (f.code == status && (!f.object.empty() || !f.reason.empty()))
    text += " (" + f.object + (f.object.empty() || f.reason.empty() ? "" : ": ") + f.reason + ")";
  return refuse(text);
}

// The library and member name a MEMBER word names; false with the reason.
bool resolve_member(qel::platform::Host& host, std::string_view word, store::Library* lib,
                    std::string* name, std::string* problem) {
  const std::size_t slash = word.rfind('\\');
  if (slash != std::string_view::npos) {
    *name = std::string(word.substr(slash + 1));
    const std::string_view dir = word.substr(0, slash == 0 ? 1 : slash);
    qel::platform::MappedPath mapped;
    if (host.part<qel::platform::HostPaths>().map(dir, &mapped) != 0) {
      *problem = "the library " + std::string(dir) + " is not a path under the root";
      return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(mapped.local, ec);
    if (ec || !std::filesystem::is_directory(mapped.local)) {
      *problem = "the library " + std::string(dir) + " is not a directory";
      return false;
    }
    lib->directory = mapped.local;
    lib->text = mapped.text;
    return true;
  }
  const std::size_t dot = word.find('.');
  if (dot == std::string_view::npos) {
    *problem = "MEMBER is LIBRARY\\NAME or LIBREF.NAME";
    return false;
  }
  const auto entry = host.part<qel::platform::HostLibrefs>().find(word.substr(0, dot));
  if (!entry) {
    *problem = "the libref " + std::string(word.substr(0, dot)) + " is not assigned (--lib)";
    return false;
  }
  *lib = store::library_of(*entry);
  *name = std::string(word.substr(dot + 1));
  return true;
}

int import(const Options& options, const Words& words) {
  bool replace = false;
  std::vector<std::string_view> args;
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (words[i] == "--replace")
      replace = true;
    else
      args.push_back(words[i]);
  }
  if (args.size() != 2) {
    std::fputs(lib_usage, stderr);
    return exit_usage;
  }
  qel::platform::Host host;
  if (!start_host(host, options)) return exit_usage;
  const std::string file(args[0]);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return refuse(file + " is not a file");
  std::ifstream in(file, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  const Csv csv = parse_csv(buffer.str());
  if (!csv.problem.empty()) return refuse(file + " " + csv.problem);
  if (csv.records.empty()) return refuse(file + " has no header row");
  const std::vector<std::string>& header = csv.records[0];
  std::set<std::string> seen;
  for (std::size_t c = 0; c < header.size(); ++c) {
    const std::string name(trim(header[c]));
    if (!store::variable_name_valid(name))
      return refuse(file + " column " + std::to_string(c + 1) + ": \"" + name +
                    "\" is not a variable name (1-32 of A-Z a-z 0-9 _, not starting with a digit, "
                    "not _OBS_)");
    if (!seen.insert(store::name_upper(name)).second)
      return refuse(file + " column " + std::to_string(c + 1) + ": " + name + " appears twice");
  }
  std::vector<bool> numeric(header.size(), true);
  std::vector<int> longest(header.size(), 1);
  for (std::size_t r = 1; r < csv.records.size(); ++r) {
    const auto& record = csv.records[r];
    if (record.size() != header.size())
      return refuse(file + " line " + std::to_string(csv.lines[r]) + ": " +
                    std::to_string(record.size()) + " fields, the header has " +
                    std::to_string(header.size()));
    for (std::size_t c = 0; c < record.size(); ++c) {
      double v;
      if (numeric[c] && !numeric_cell(record[c], &v)) numeric[c] = false;
      const int length = static_cast<int>(store::trim_trailing_blanks(record[c]).size());
      if (length > longest[c]) longest[c] = length;
    }
  }
  store::Library lib;
  std::string name, problem;
  if (!resolve_member(host, args[1], &lib, &name, &problem)) return refuse(problem);
  store::DataSetOptions ds_options;
  ds_options.replace = replace;
  auto made = store::DataSetWriter::create(lib, name, ds_options);
  if (made.status != 0) return store_refusal(made.status);
  store::DataSetWriter& writer = *made.value;
  for (std::size_t c = 0; c < header.size(); ++c) {
    store::VarDecl decl;
    decl.name = std::string(trim(header[c]));
    decl.type = numeric[c] ? store::VarType::numeric : store::VarType::character;
    decl.length = numeric[c] ? 8 : longest[c];
    if (const store::Status s = writer.add_variable(decl)) return store_refusal(s);
  }
  std::vector<store::Cell> cells;
  for (std::size_t r = 1; r < csv.records.size(); ++r) {
    cells.clear();
    for (std::size_t c = 0; c < header.size(); ++c) {
      double v = 0;
      if (numeric[c]) {
        numeric_cell(csv.records[r][c], &v);
        cells.emplace_back(v);
      } else {
        cells.emplace_back(std::string_view(csv.records[r][c]));
      }
    }
    if (const store::Status s = writer.add_row(cells)) return store_refusal(s);
  }
  if (const store::Status s = writer.commit()) return store_refusal(s);
  int characters = 0;
  for (bool n : numeric) characters += n ? 0 : 1;
  std::printf("%s: %zu rows, %zu variables (%d character, %zu numeric) in %s\n",
              store::name_upper(name).c_str(), csv.records.size() - 1, header.size(), characters,
              header.size() - static_cast<std::size_t>(characters),
              writer.member_file().filename().c_str());
  return exit_ok;
}

}  // namespace

int cmd_lib(const Options& options, const Words& words) {
  if (words.size() == 3 && words[1] == "schema") {
    if (words[2] != "dataset") {
      std::fprintf(stderr,
                   "qelhost: lib schema: %.*s is not a member kind with a schema (dataset)\n",
                   static_cast<int>(words[2].size()), words[2].data());
      return exit_usage;
    }
    std::fwrite(store::dataset_schema.data(), 1, store::dataset_schema.size(), stdout);
    return exit_ok;
  }
  if (words.size() >= 2 && words[1] == "import") return import(options, words);
  std::fputs(lib_usage, stderr);
  return exit_usage;
}

}  // namespace qelhost
