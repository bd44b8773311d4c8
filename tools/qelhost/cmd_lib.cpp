// qelhost lib: the library store from the command line.
//   lib schema dataset       prints the script that makes a data-set member
//                            (without its obs table), for the sqlite3 shell
//   lib schema catalog       prints the script that makes an empty catalog
//                            member (without its qel_member row)
//   lib import [--replace] [--label TEXT] [--format VAR=FORMAT]...
//              [--var-label VAR=TEXT]... FILE.csv MEMBER
//                            writes a data set from a CSV file whose first row
//                            names the variables (platform/store/csv_import.h:
//                            a column is numeric when every non-empty cell is
//                            a number or a missing value, else character as
//                            long as its longest value), with the data set's
//                            label and the variables' formats and labels.
//   lib ls LIBRARY           lists the members of a library in name order:
//                            name, kind and, for data sets and views, rows,
//                            variables and label, or why the member cannot be
//                            read. Files that are not members are left out.
//   lib dump [--rows N] MEMBER
//                            prints a data set's label, its variables and its
//                            rows (the first N with --rows) as a table, read
//                            through the store's data-set handles, so it shows
//                            what a module reads (texts with control bytes,
//                            backslashes and bytes that are not UTF-8 escaped,
//                            \n, \\, \xNN). A MEMBER with no data set or
//                            view but a catalog prints the catalog: its
//                            entries (name, type, kind, description), then the
//                            items of each list entry, nested, the lines of
//                            each text entry, and the bytes of each bytes
//                            entry in hex, 16 to a line after their offset.
//   lib check [--clean] [LIBRARY]
//                            tells, one line each, what is wrong with the files
//                            of a library, or of every library under the root
//                            (platform/store/library_check.h); --clean removes
//                            what is safe to and tells what it removed.
//   lib put-entry LIBREF.CATALOG.ENTRY.TYPE FILE.xml
//   lib get-entry LIBREF.CATALOG.ENTRY.TYPE
//                            a kind-L catalog entry from a list-XML file and
//                            back (cmd_lib_entry.cpp).
// MEMBER is LIBRARY\NAME or LIBREF.NAME. LIBRARY is a path text under --root
// ("C:\lib"; import makes the directory when missing) or a libref of --lib.
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/boot/assembled_host.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/text/format.h"
#include "platform/store/catalog.h"
#include "platform/store/cells.h"
#include "platform/store/csv_import.h"
#include "platform/store/ds_reader.h"
#include "platform/store/library_check.h"
#include "platform/store/member_files.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"
#include "tools/qelhost/qelhost.h"

namespace qelhost {

const char lib_usage[] =
    "usage: qelhost lib schema dataset|catalog\n"
    "       qelhost lib import [--replace] [--label TEXT] [--format VAR=FORMAT]...\n"
    "                          [--var-label VAR=TEXT]... FILE.csv LIBRARY\\NAME|LIBREF.NAME\n"
    "       qelhost lib ls LIBRARY|LIBREF\n"
    "       qelhost lib dump [--rows N] LIBRARY\\NAME|LIBREF.NAME\n"
    "       qelhost lib check [--clean] [LIBRARY|LIBREF]\n"
    "       qelhost lib put-entry LIBREF.CATALOG.ENTRY.TYPE FILE.xml\n"
    "       qelhost lib get-entry LIBREF.CATALOG.ENTRY.TYPE\n";

// The status text with the store's detail of it, as the host prints it.
std::string store_status_text(int32_t status) {
  const qel::store::StoreFailure& f = qel::store::store_last_failure();
  std::string text = qel::host_status_text(status);
  if (f.code == status && (!f.object.empty() || !f.reason.empty()))
    text += " (" + f.object + (f.object.empty() || f.reason.empty() ? "" : ": ") + f.reason + ")";
  return text;
}

namespace {

namespace fs = std::filesystem;
namespace store = qel::store;

// An option the command does not know, named, with the usage.
int unknown_option(const char* command, std::string_view word) {
  std::fprintf(stderr, "qelhost: lib %s: unknown option %.*s\n", command,
               static_cast<int>(word.size()), word.data());
  std::fputs(lib_usage, stderr);
  return exit_usage;
}

int refuse(const char* command, const std::string& what) {
  std::fprintf(stderr, "qelhost: lib %s: %s\n", command, what.c_str());
  return exit_failed;
}

// The library a libref of --lib names; false with the reason.
bool resolve_libref(qel::platform::Host& host, std::string_view libref, store::Library* lib,
                    std::string* problem) {
  const auto entry = host.part<qel::platform::HostLibrefs>().find(libref);
  if (!entry) {
    *problem = "the libref " + std::string(libref) + " is not assigned (--lib)";
    return false;
  }
  *lib = store::library_of(*entry);
  return true;
}

// The library a path text under the root names; `make` makes a missing
// directory. False with the reason.
bool resolve_path(qel::platform::Host& host, std::string_view text, bool make, store::Library* lib,
                  std::string* problem) {
  qel::platform::MappedPath mapped;
  if (host.part<qel::platform::HostPaths>().map(text, &mapped) != 0) {
    *problem = "the library " + std::string(text) + " is not a path under the root";
    return false;
  }
  std::error_code ec;
  if (make) std::filesystem::create_directories(mapped.local, ec);
  if (ec || !std::filesystem::is_directory(mapped.local)) {
    *problem = "the library " + std::string(text) + " is not a directory";
    return false;
  }
  lib->directory = mapped.local;
  lib->text = mapped.text;
  return true;
}

// The library a LIBRARY word names: a path text when it holds "\" or ":"
// ("C:\lib"), else a libref.
bool resolve_library(qel::platform::Host& host, std::string_view word, store::Library* lib,
                     std::string* problem) {
  if (word.find('\\') != std::string_view::npos || word.find(':') != std::string_view::npos)
    return resolve_path(host, word, false, lib, problem);
  return resolve_libref(host, word, lib, problem);
}

// The library and member name a MEMBER word names; false with the reason.
bool resolve_member(qel::platform::Host& host, std::string_view word, bool make,
                    store::Library* lib, std::string* name, std::string* problem) {
  const std::size_t slash = word.rfind('\\');
  if (slash != std::string_view::npos) {
    *name = std::string(word.substr(slash + 1));
    return resolve_path(host, word.substr(0, slash == 0 ? 1 : slash), make, lib, problem);
  }
  const std::size_t dot = word.find('.');
  if (dot == std::string_view::npos) {
    *problem = "MEMBER is LIBRARY\\NAME or LIBREF.NAME";
    return false;
  }
  *name = std::string(word.substr(dot + 1));
  return resolve_libref(host, word.substr(0, dot), lib, problem);
}

// VAR=TEXT of --format and --var-label; false when there is no "=" after a name.
bool variable_pair(std::string_view word, std::vector<std::pair<std::string, std::string>>* into) {
  const std::size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  into->emplace_back(word.substr(0, eq), word.substr(eq + 1));
  return true;
}

int import(const Options& options, const Words& words) {
  bool replace = false;
  bool labelled = false;
  store::CsvDescription description;
  std::string malformed;  // the first option refused, told once the words are read
  std::vector<std::string_view> args;
  for (std::size_t i = 2; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == "--replace") {
      replace = true;
    } else if (word == "--label" || word == "--format" || word == "--var-label") {
      if (i + 1 == words.size()) {
        std::fprintf(stderr, "qelhost: lib import: %.*s needs a value (%s)\n",
                     static_cast<int>(word.size()), word.data(),
                     word == "--label" ? "TEXT" : word == "--format" ? "VAR=FORMAT" : "VAR=TEXT");
        return exit_usage;
      }
      const std::string_view value = words[++i];
      if (!malformed.empty()) continue;
      if (word == "--label") {
        if (labelled) malformed = "--label is given twice";
        description.label = std::string(value);
        labelled = true;
      } else if (!variable_pair(value, word == "--format" ? &description.formats
                                                          : &description.labels)) {
        malformed = std::string(word) + " " + std::string(value) + " is not " +
                    (word == "--format" ? "VAR=FORMAT" : "VAR=TEXT");
      }
    } else if (word.starts_with("--")) {
      return unknown_option("import", word);
    } else {
      args.push_back(word);
    }
  }
  if (args.size() != 2) {
    std::fputs(lib_usage, stderr);
    return exit_usage;
  }
  if (!malformed.empty()) return refuse("import", malformed);
  CommandHost host;
  if (!start_host(host, options)) return exit_usage;
  const std::string file(args[0]);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return refuse("import", file + " is not a file");
  store::CsvFileSource source(file);
  std::string why;
  if (!source.opened(&why)) return refuse("import", file + " cannot be read: " + why);
  // The text is checked and typed before the member is resolved, so that a
  // refused file makes no library directory; the rows are read again as
  // they are written.
  store::CsvColumns columns;
  const store::CsvImport read = store::scan_csv(source, &columns);
  if (read.status != 0) return refuse("import", file + " " + read.reason);
  if (const std::string problem = store::describe_columns(description, &columns); !problem.empty())
    return refuse("import", file + ": " + problem);
  store::Library lib;
  std::string name, problem;
  if (!resolve_member(host, args[1], true, &lib, &name, &problem)) return refuse("import", problem);
  const store::CsvImport done = store::write_csv(source, columns, lib, name, replace);
  if (done.status != 0)
    return refuse("import", done.in_text ? file + " " + done.reason : done.reason);
  std::printf("%s: %lld rows, %d variables (%d character, %d numeric) in %s\n",
              store::name_upper(name).c_str(), static_cast<long long>(done.rows), done.variables,
              done.character_variables, done.variables - done.character_variables,
              done.member_file.filename().c_str());
  // Texts kept as bytes are told once, as a line of the host's log (on
  // standard error without --log too, so that it is seen).
  if (done.bytes_cells > 0) {
    const std::string note = "NOTE: " + file + " line " + std::to_string(done.bytes_line) +
                             " column " + std::to_string(done.bytes_column) +
                             ": a text that is not UTF-8, kept as its bytes (" +
                             std::to_string(done.bytes_cells) +
                             (done.bytes_cells == 1 ? " such cell" : " such cells") + " in all).";
    host.log().write(note);
    if (!options.log) std::fprintf(stderr, "%s\n", note.c_str());
  }
  return exit_ok;
}

// --- Reading members ---------------------------------------------------------

// A data set open for reading, closed at scope end.
struct OpenDataSet {
  void* ds = nullptr;
  ~OpenDataSet() {
    if (ds != nullptr) store::ds_close(ds, 0);
  }
};

// Opens a data set (or view) of the library: 0, or the status with the
// store's detail.
int32_t open_member(const store::Library& lib, const std::string& name, bool data, bool view,
                    OpenDataSet* open) {
  if (!store::member_name_valid(name))
    return store::store_fail(host_request_invalid, store::member_object(lib, name),
                             "the member name is not a host name");
  store::DsOpenArgs args;
  args.library = lib;
  args.member = name;
  args.try_data = data;
  args.try_view = view;
  return store::ds_open(args, &open->ds);
}

int64_t attr_int64(void* ds, int32_t code, int32_t* status) {
  int64_t n = 0;
  if (*status == 0) *status = store::ds_attr(ds, code, &n);
  return n;
}

int32_t attr_int32(void* ds, int32_t code, int32_t* status) {
  int32_t n = 0;
  if (*status == 0) *status = store::ds_attr(ds, code, &n);
  return n;
}

std::string attr_label(void* ds, int32_t* status) {
  host_ds_label label{};
  if (*status == 0) *status = store::ds_attr(ds, 14, &label);
  return *status == 0 ? std::string(label.text, static_cast<std::size_t>(label.length)) : "";
}

// Characters a terminal shows for UTF-8 text: its bytes but continuation bytes.
std::size_t shown_width(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

std::string pad_right(std::string text, std::size_t width) {
  const std::size_t shown = shown_width(text);
  if (shown < width) text.append(width - shown, ' ');
  return text;
}

std::string pad_left(const std::string& text, std::size_t width) {
  const std::size_t shown = shown_width(text);
  return shown < width ? std::string(width - shown, ' ') + text : text;
}

// A number as the host shows it: the best fit in the host's default width
// without its padding; missing values as ".", ".A", "._"; the infinities as
// SQLite writes the store's cells of them.
std::string number_text(double v) {
  if (const char kind = qel::host_missing_kind(v))
    return kind == '.' ? std::string(".") : std::string{'.', kind};
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  std::string text =
      qel::platform::host_best_fit(v, qel::platform::host_best_fit_default_width, true);
  return std::string(store::trim_trailing_blanks(text));
}

// The format text of a stored format: "D8.", "$8.", "8.2", "DATE."; empty for none.
std::string format_text(const char* name, int16_t length, int16_t width, int16_t decimals) {
  if (length == 0 && width == 0 && decimals == 0) return "";
  std::string text(name, static_cast<std::size_t>(length));
  if (width > 0) text += std::to_string(width);
  text += '.';
  if (decimals > 0) text += std::to_string(decimals);
  return text;
}

int list(const Options& options, const Words& words) {
  if (words.size() != 3) {
    std::fputs(lib_usage, stderr);
    return exit_usage;
  }
  CommandHost host;
  if (!start_host(host, options)) return exit_usage;
  store::Library lib;
  std::string problem;
  if (!resolve_library(host, words[2], &lib, &problem)) return refuse("ls", problem);

  std::vector<store::MemberFile> members;
  if (store::member_files(lib, &members) != 0)
    return refuse(
        "ls", "the library " + lib.text + " cannot be read: " + store::store_last_failure().reason);
  std::size_t name_width = 4;
  for (const store::MemberFile& m : members) name_width = std::max(name_width, m.name.size());
  for (const store::MemberFile& m : members) {
    std::string line = pad_right(m.name, name_width) + "  " + pad_right(m.type, 8);
    const bool data = std::strcmp(m.type, "DATA") == 0, view = std::strcmp(m.type, "VIEW") == 0;
    if (m.file_type != fs::file_type::regular) {
      line += "  not a regular file";
    } else if (data || view) {
      OpenDataSet open;
      int32_t status = open_member(lib, store::name_upper(m.name), data, view, &open);
      const int64_t rows = attr_int64(open.ds, 2, &status);
      const int32_t variables = attr_int32(open.ds, 95, &status);
      const std::string label = attr_label(open.ds, &status);
      if (status != 0) {
        line += "  " + store_status_text(status);
      } else {
        line += "  " + std::to_string(rows) + (rows == 1 ? " row, " : " rows, ") +
                std::to_string(variables) + (variables == 1 ? " variable" : " variables");
        if (!label.empty()) line += "  " + label;
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
  return exit_ok;
}

// A text value as dump shows it: in double quotes, quotes, backslashes and
// control bytes escaped.
std::string shown_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// A text cell as the rows of dump show it: line ends, tabs and other control
// bytes as \n, \r, \t and \xNN, bytes that are not UTF-8 as \xNN and the
// backslash as \\, so that a row stays one line and the escapes read back.
std::string shown_cell(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t n = byte >= 0xC2 && byte <= 0xDF   ? 2
                            : byte >= 0xE0 && byte <= 0xEF ? 3
                            : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                           : 0;
      if (n > 0 && i + n <= text.size() && store::utf8_valid(text.substr(i, n))) {
        out.append(text, i, n);
        i += n;
        continue;
      }
    }
    switch (byte) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      default:
        if (byte < 0x20 || byte >= 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          out += hex;
        } else {
          out += static_cast<char>(byte);
        }
    }
    ++i;
  }
  return out;
}

// One item of a list entry: its kind, its name when it has one and its value.
std::string item_text(const store::CatalogItem& item) {
  std::string line(1, item.kind);
  if (item.name) line += " " + (item.name->empty() ? std::string("\"\"") : *item.name);
  switch (item.kind) {
    case 'N':
    case '#':
      line +=
          " = " + (item.text ? *item.text
                             : number_text(item.number ? *item.number : store::missing_value()));
      break;
    case 'I':
    case 'S':
    case 'B':
    case 'O': line += " = " + number_text(*item.number); break;
    case 'L': break;
    default: line += " = " + shown_text(*item.text);
  }
  return line;
}

// Bytes in hex, 16 to a line after the offset of the first of them.
void print_hex(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += 16) {
    std::string line = "  ";
    char field[24];  // room for any offset: up to 16 hex digits
    std::snprintf(field, sizeof field, "%06zx", at);
    line += field;
    for (std::size_t k = at; k < std::min(bytes.size(), at + 16); ++k) {
      std::snprintf(field, sizeof field, " %02x", static_cast<unsigned char>(bytes[k]));
      line += field;
    }
    std::printf("%s\n", line.c_str());
  }
}

// The catalog's entries, then what each holds.
int dump_catalog(const store::Library& lib, const std::string& name) {
  auto opened = store::Catalog::open(lib, name, store::CatalogMode::read);
  if (opened.status != 0) return refuse("dump", store_status_text(opened.status));
  store::Catalog& cat = *opened.value;
  std::vector<store::CatalogEntry> entries;
  if (const store::Status s = cat.entries(&entries)) return refuse("dump", store_status_text(s));
  std::printf("%s: catalog, %zu %s\n", cat.object().c_str(), entries.size(),
              entries.size() == 1 ? "entry" : "entries");
  if (entries.empty()) return exit_ok;
  std::vector<std::vector<std::string>> table = {{"Name", "Type", "Kind", "Description"}};
  for (const store::CatalogEntry& e : entries)
    table.push_back({e.name, e.type, std::string(1, e.kind), e.description});
  std::vector<std::size_t> widths(4, 0);
  for (const auto& row : table)
    for (std::size_t c = 0; c < row.size(); ++c)
      widths[c] = std::max(widths[c], shown_width(row[c]));
  std::printf("\n");
  for (const auto& row : table) {
    std::string line = pad_right(row[0], widths[0]);
    for (std::size_t c = 1; c < row.size(); ++c) line += "  " + pad_right(row[c], widths[c]);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::printf("%s\n", line.c_str());
  }
  for (const store::CatalogEntry& e : entries) {
    const std::string head = e.name + "." + e.type;
    if (e.kind == 'L') {
      std::vector<store::CatalogItem> items;
      if (const store::Status s = cat.read_items(e.name, e.type, &items))
        return refuse("dump", store_status_text(s));
      std::printf("\n%s: %zu %s\n", head.c_str(), items.size(),
                  items.size() == 1 ? "item" : "items");
      // Each item one step deeper than the L item that holds it.
      std::vector<int64_t> open;
      for (const store::CatalogItem& item : items) {
        while (!open.empty() && open.back() != item.parent) open.pop_back();
        std::printf("%s%s\n", std::string(2 * (open.size() + 1), ' ').c_str(),
                    item_text(item).c_str());
        if (item.kind == 'L') open.push_back(item.id);
      }
    } else if (e.kind == 'T') {
      std::vector<std::string> lines;
      if (const store::Status s = cat.read_lines(e.name, e.type, &lines))
        return refuse("dump", store_status_text(s));
      std::printf("\n%s: %zu %s\n", head.c_str(), lines.size(),
                  lines.size() == 1 ? "line" : "lines");
      const std::size_t width = std::to_string(lines.size()).size();
      for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = "  " + pad_left(std::to_string(i + 1), width) + "  " + lines[i];
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
      }
    } else {
      std::string bytes;
      if (const store::Status s = cat.read_bytes(e.name, e.type, &bytes))
        return refuse("dump", store_status_text(s));
      std::printf("\n%s: %zu %s\n", head.c_str(), bytes.size(),
                  bytes.size() == 1 ? "byte" : "bytes");
      print_hex(bytes);
    }
  }
  return exit_ok;
}

// SQLite's heap in a dump, its page cache within it.
constexpr sqlite3_int64 dump_sqlite_heap = 1 << 20;

int dump(const Options& options, const Words& words) {
  int64_t limit = -1;
  std::vector<std::string_view> args;
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (words[i] == "--rows") {
      if (i + 1 == words.size() || !parse_whole(words[i + 1], limit) || limit < 0) {
        std::fputs("qelhost: lib dump: --rows needs a number of rows (0 or more)\n", stderr);
        return exit_usage;
      }
      ++i;
    } else if (words[i].starts_with("--")) {
      return unknown_option("dump", words[i]);
    } else {
      args.push_back(words[i]);
    }
  }
  if (args.size() != 1) {
    std::fputs(lib_usage, stderr);
    return exit_usage;
  }
  // A word that cannot name a member is a malformed command line.
  const std::string_view word = args[0];
  if (word.find('\\') == std::string_view::npos && word.find('.') == std::string_view::npos) {
    std::fprintf(stderr, "qelhost: lib dump: %.*s is not LIBRARY\\NAME or LIBREF.NAME\n",
                 static_cast<int>(word.size()), word.data());
    return exit_usage;
  }
  // The name as resolve_member takes it: after the last \, else after the libref.
  const std::size_t slash = word.rfind('\\');
  const std::string_view last =
      word.substr(slash != std::string_view::npos ? slash + 1 : word.find('.') + 1);
  if (!store::member_name_valid(last)) {
    std::fprintf(stderr,
                 "qelhost: lib dump: %.*s is not a member name (1 to 32 letters, digits and _, "
                 "not beginning with a digit)\n",
                 static_cast<int>(last.size()), last.data());
    return exit_usage;
  }
  // A dump reads the rows in order, each page once a pass: a memory map of
  // the member or a large page cache would only make the resident memory
  // grow with the data set. Both are SQLite's settings for the process, set
  // before SQLite starts; the map's maximum caps what the reader asks for.
  sqlite3_config(SQLITE_CONFIG_MMAP_SIZE, sqlite3_int64{0}, sqlite3_int64{0});
  sqlite3_soft_heap_limit64(dump_sqlite_heap);
  CommandHost host;
  if (!start_host(host, options)) return exit_usage;
  store::Library lib;
  std::string name, problem;
  if (!resolve_member(host, word, false, &lib, &name, &problem)) return refuse("dump", problem);
  // A member's file that is not a regular file is told as lib ls tells it.
  for (const store::MemberKind kind :
       {store::MemberKind::data, store::MemberKind::view, store::MemberKind::catalog}) {
    const auto path = store::member_path(lib, name, kind);
    std::error_code ec;
    const fs::file_status st = path ? fs::symlink_status(*path, ec) : fs::file_status();
    if (ec || !fs::exists(st) || fs::is_regular_file(st)) continue;
    const char* what = fs::is_symlink(st)     ? "a symbolic link"
                       : fs::is_directory(st) ? "a directory"
                       : fs::is_fifo(st)      ? "a FIFO"
                                              : "a special file";
    return refuse("dump", store::member_object(lib, name) + " (" + store::member_kind_name(kind) +
                              "): not a regular file but " + what);
  }

  OpenDataSet open;
  int32_t status = open_member(lib, name, true, true, &open);
  if (status == host_member_absent) {
    const auto catalog = store::member_path(lib, name, store::MemberKind::catalog);
    struct stat st {};
    if (catalog && ::lstat(catalog->c_str(), &st) == 0) return dump_catalog(lib, name);
  }
  const int64_t rows = attr_int64(open.ds, 2, &status);
  const int32_t count = attr_int32(open.ds, 95, &status);
  const std::string label = attr_label(open.ds, &status);
  if (status != 0) return refuse("dump", store_status_text(status));
  const std::string object = *store::ds_object(open.ds);

  std::vector<host_var_desc> vars(static_cast<std::size_t>(count));
  for (int32_t v = 1; v <= count && status == 0; ++v)
    status = store::ds_var_info(open.ds, v, &vars[static_cast<std::size_t>(v - 1)]);
  if (status != 0) return refuse("dump", store_status_text(status));

  // The header: the data set and its variables.
  std::printf("%s: %lld %s, %d %s\n", object.c_str(), static_cast<long long>(rows),
              rows == 1 ? "row" : "rows", count, count == 1 ? "variable" : "variables");
  std::printf("Label:%s%s\n\n", label.empty() ? "" : " ", label.c_str());
  {
    std::vector<std::vector<std::string>> table = {
        {"#", "Name", "Type", "Length", "Format", "Label"}};
    for (const host_var_desc& d : vars)
      table.push_back({std::to_string(d.varnum), d.name_text,
                       d.type == host_var_numeric ? "Num" : "Char", std::to_string(d.length),
                       format_text(d.format, d.format_length, d.format_width, d.format_decimals),
                       d.label});
    std::vector<std::size_t> widths(6, 0);
    for (const auto& row : table)
      for (std::size_t c = 0; c < row.size(); ++c)
        widths[c] = std::max(widths[c], shown_width(row[c]));
    for (const auto& row : table) {
      std::string line = pad_left(row[0], widths[0]);
      for (std::size_t c = 1; c < row.size(); ++c)
        line += "  " + (c == 3 ? pad_left(row[c], widths[c]) : pad_right(row[c], widths[c]));
      while (!line.empty() && line.back() == ' ') line.pop_back();
      std::printf("%s\n", line.c_str());
    }
  }

  // The rows, bound as a module binds them, read twice through the handle's
  // one snapshot: first to size the columns, then to print them, so that
  // nothing is kept per row.
  void* binding = nullptr;
  std::vector<std::vector<char>> targets(vars.size());
  status = store::ds_bind_new(open.ds, std::max(count, 1), &binding);
  for (std::size_t v = 0; v < vars.size() && status == 0; ++v) {
    targets[v].resize(static_cast<std::size_t>(vars[v].length));
    status = store::ds_bind_var(binding, vars[v].varnum, 0, targets[v].data(), vars[v].length, 8,
                                nullptr, nullptr);
  }
  if (status == 0) status = store::ds_bind_end(binding);
  if (status != 0) return refuse("dump", store_status_text(status));
  std::vector<std::string> line(vars.size() + 1);
  const auto read_rows = [&](auto&& each) {
    int32_t s = store::ds_start(open.ds);
    for (int64_t row = 1; s == 0 && (limit < 0 || row <= limit); ++row) {
      s = store::ds_read(open.ds, store::ds_read_next);
      if (s == 0) s = store::ds_bind_fetch(binding);
      if (s != 0) break;
      line[0] = std::to_string(row);
      for (std::size_t v = 0; v < vars.size(); ++v) {
        const std::vector<char>& t = targets[v];
        if (vars[v].type == host_var_numeric) {
          double x;
          std::memcpy(&x, t.data(), sizeof x);
          line[v + 1] = number_text(x);
        } else {
          line[v + 1] =
              shown_cell(store::trim_trailing_blanks(std::string_view(t.data(), t.size())));
        }
      }
      each();
    }
    return s == host_end_of_data ? 0 : s;
  };
  std::vector<std::size_t> widths = {3};  // Row
  for (const host_var_desc& d : vars) widths.push_back(shown_width(d.name_text));
  status = read_rows([&] {
    for (std::size_t c = 0; c < line.size(); ++c)
      widths[c] = std::max(widths[c], shown_width(line[c]));
  });
  if (status != 0) return refuse("dump", store_status_text(status));
  // Numbers to the right, texts to the left, as a person reads them.
  const auto print_line = [&] {
    std::string text = pad_left(line[0], widths[0]);
    for (std::size_t c = 1; c < line.size(); ++c) {
      const bool numeric = vars[c - 1].type == host_var_numeric;
      text += "  " + (numeric ? pad_left(line[c], widths[c]) : pad_right(line[c], widths[c]));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::printf("%s\n", text.c_str());
  };
  std::printf("\n");
  line[0] = "Row";
  for (std::size_t v = 0; v < vars.size(); ++v) line[v + 1] = vars[v].name_text;
  print_line();
  status = read_rows(print_line);
  if (status != 0) return refuse("dump", store_status_text(status));
  return exit_ok;
}

int check(const Options& options, const Words& words) {
  bool clean = false;
  std::vector<std::string_view> args;
  for (std::size_t i = 2; i < words.size(); ++i) {
    if (words[i] == "--clean")
      clean = true;
    else if (words[i].starts_with("--"))
      return unknown_option("check", words[i]);
    else
      args.push_back(words[i]);
  }
  if (args.size() > 1) {
    std::fputs(lib_usage, stderr);
    return exit_usage;
  }
  qel::platform::AssembledHost host;
  auto& paths = host.part<qel::platform::HostPaths>();
  store::Library lib;
  if (args.empty()) {
    // The root as it lies: the host's start would make WORK and remove the
    // stale WORK libraries this check is to tell.
    if (!options.root.empty() && !paths.set_root(options.root)) {
      std::fprintf(stderr, "qelhost: --root %s is not a directory\n", options.root.c_str());
      return exit_usage;
    }
  } else {
    if (!start_host(host, options)) return exit_usage;
    std::string problem;
    if (!resolve_library(host, args[0], &lib, &problem)) return refuse("check", problem);
  }
  int64_t removed = 0;
  const store::CheckSink each = [&](const store::CheckFinding& f) {
    std::string shown = paths.text_of(f.path);
    if (shown.empty()) shown = f.path.string();
    if (f.removed) {
      ++removed;
      std::printf("%s %s (%s)\n",
                  f.problem == store::CheckProblem::hot_journal ? "rolled back:" : "removed:",
                  shown.c_str(), store::check_problem_text(f.problem));
    } else {
      std::printf("%s: %s: %s\n", shown.c_str(), store::check_problem_text(f.problem),
                  f.reason.c_str());
    }
  };
  // A library assigned read-only is checked, never cleaned.
  const store::CheckSummary summary =
      args.empty() ? store::check_root(paths.root(), clean, each)
                   : store::check_library(lib.directory, clean && !lib.read_only, each);
  if (summary.left > 0) return exit_failed;
  std::printf("No problems %s: %lld %s, %lld %s checked.\n", removed > 0 ? "left" : "found",
              static_cast<long long>(summary.libraries),
              summary.libraries == 1 ? "library" : "libraries",
              static_cast<long long>(summary.members), summary.members == 1 ? "member" : "members");
  return exit_ok;
}

}  // namespace

int cmd_lib(const Options& options, const Words& words) {
  if (words.size() == 3 && words[1] == "schema") {
    const std::string_view script = words[2] == "dataset"   ? store::dataset_schema
                                    : words[2] == "catalog" ? store::catalog_schema
                                                            : std::string_view();
    if (script.empty()) {
      std::fprintf(stderr,
                   "qelhost: lib schema: %.*s is not a member kind with a schema (dataset, "
                   "catalog)\n",
                   static_cast<int>(words[2].size()), words[2].data());
      return exit_usage;
    }
    std::fwrite(script.data(), 1, script.size(), stdout);
    return exit_ok;
  }
  if (words.size() >= 2 && words[1] == "import") return import(options, words);
  if (words.size() >= 2 && words[1] == "ls") return list(options, words);
  if (words.size() >= 2 && words[1] == "dump") return dump(options, words);
  if (words.size() >= 2 && words[1] == "check") return check(options, words);
  if (words.size() >= 2 && (words[1] == "put-entry" || words[1] == "get-entry"))
    return cmd_lib_entry(options, words);
  if (words.size() >= 2 && words[1] != "schema")
    std::fprintf(stderr, "qelhost: lib: unknown command %.*s\n", static_cast<int>(words[1].size()),
                 words[1].data());
  std::fputs(lib_usage, stderr);
  return exit_usage;
}

}  // namespace qelhost
