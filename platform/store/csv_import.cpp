// Data sets from CSV text: the parser fed in chunks, the two passes (typing,
// then writing) and the text's sources.
#include "platform/store/csv_import.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/store/cells.h"
#include "platform/store/schema.h"
#include "platform/store/store_status.h"

namespace qel::store {
namespace {

// CSV records from bytes fed in chunks of any size: each record goes to the
// consumer, with the line it starts on, as soon as it ends. Lines are counted
// as the file has them, so a quoted field holding line ends keeps its
// record's line. A byte-order mark at the very start is dropped.
class CsvParser {
 public:
  // Takes a record's fields and its line; false stops the parse, with the
  // problem set (left empty when the consumer keeps its own).
  using Consumer =
      std::function<bool(std::span<const std::string> fields, int64_t line, std::string* problem)>;

  // One empty field exists from the start because field() indexes fields_[used_]; end_field keeps
  // that slot present from then on.
  explicit CsvParser(Consumer consumer) : consumer_(std::move(consumer)) { fields_.emplace_back(); }

  // False once the text is refused.
  bool feed(std::string_view bytes) {
    std::size_t i = 0;
    // The mark is matched byte by byte, since a chunk may end inside it; bom_seen_ carries the
    // progress to the next call. With EF BB 41, the two matched bytes are flushed as text at the
    // third, which step then takes.
    while (!bom_done_ && i < bytes.size()) {
      if (static_cast<unsigned char>(bytes[i]) == bom[bom_seen_]) {
        ++i;
        if (++bom_seen_ == sizeof bom) bom_done_ = true;
        continue;
      }
      if (!flush_bom()) return false;
    }
    // After a refusal ok_ stays false, so later chunks are ignored and the first problem is kept.
    return ok_ && step(bytes.substr(i));
  }

  // The end of the text: the last record without its line end.
  bool finish() {
    // A text that ends within the first bytes of a byte-order mark still has those bytes held
    // back; they are flushed here as field text.
    if (!ok_ || (!bom_done_ && !flush_bom())) return false;
    if (state_ == State::quoted)
      return fail("line " + std::to_string(record_line_) + ": a quoted field is not closed");
    // After a final line end any_ is false, so no empty extra record is made. A text ending just
    // after a closing quote is complete, as quote_in_quoted is not the quoted state refused above.
    return !any_ || end_record();
  }

  const std::string& problem() const { return problem_; }

 private:
  // quote_in_quoted: a quote inside a quoted field, the field's end unless
  // another quote follows; after_cr: a line end "\r", that a "\n" may finish.
  enum class State { field_start, unquoted, quoted, quote_in_quoted, after_quoted, after_cr };
  static constexpr unsigned char bom[3] = {0xEF, 0xBB, 0xBF};

  // Bytes that only began like a byte-order mark are text.
  bool flush_bom() {
    bom_done_ = true;
    return bom_seen_ == 0 || step(std::string_view(reinterpret_cast<const char*>(bom), bom_seen_));
  }

  // The state lives in members, so a chunk may end at any byte. Some cases change the state
  // without advancing p, and the same byte is then looked at again under the new state.
  bool step(std::string_view bytes) {
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end) {
      switch (state_) {
        case State::quoted: {
          const auto* quote = static_cast<const char*>(std::memchr(p, '"', end - p));
          const char* stop = quote != nullptr ? quote : end;
          // Only "\n" counts here, so a "\r\n" inside quotes is one line. record_line_ is left
          // alone, which keeps the record's starting line for messages.
          line_ += std::count(p, stop, '\n');
          field().append(p, stop);
          p = stop;
          if (quote != nullptr) {
            state_ = State::quote_in_quoted;
            ++p;
          }
          break;
        }
        case State::quote_in_quoted:
          // "a""b" in quotes-doubled form gives a"b: the second quote adds one quote and reopens
          // the field. Any other byte is left in place for after_quoted to judge, where only a
          // comma or a line end is accepted.
          if (*p == '"') {
            field() += '"';
            state_ = State::quoted;
            ++p;
          } else {
            state_ = State::after_quoted;
          }
          break;
        case State::after_cr:
          // The line was already counted at the "\r", so a "\n" is swallowed without counting,
          // even when it arrives in the next chunk.
          state_ = State::field_start;
          if (*p == '\n') ++p;
          break;
        default: {
          const char c = *p;
          if (c == '"') {
            if (state_ != State::field_start)
              return fail("line " + std::to_string(line_) + ": a quote inside an unquoted field");
            state_ = State::quoted;
            any_ = true;
            ++p;
          } else if (c == ',') {
            end_field();
            state_ = State::field_start;
            // A comma alone begins a record, so "a," ends with two fields, the second empty, once
            // end_record closes the last one.
            any_ = true;
            ++p;
          } else if (c == '\n' || c == '\r') {
            // An empty line has any_ false and is counted but gives no record. In a one-column
            // text an empty value therefore has to be written as "" to make a row.
            if (any_ && !end_record()) return false;
            ++line_;
            record_line_ = line_;
            state_ = c == '\r' ? State::after_cr : State::field_start;
            ++p;
          } else {
            if (state_ == State::after_quoted)
              return fail("line " + std::to_string(line_) + ": text after a quoted field");
            const char* stop = p;
            // Copies a whole run at once. The byte at p is none of the four stoppers, so the run
            // holds at least one byte and the loop moves on.
            while (stop < end && *stop != '"' && *stop != ',' && *stop != '\n' && *stop != '\r')
              ++stop;
            field().append(p, stop);
            p = stop;
            state_ = State::unquoted;
            any_ = true;
          }
        }
      }
    }
    return true;
  }

  std::string& field() { return fields_[used_]; }

  void end_field() {
    // Grows the vector only when a record has more fields than any before it; used_ always remains
    // a valid index afterwards.
    if (++used_ == fields_.size()) fields_.emplace_back();
  }

  // The fields' strings are kept, emptied, for the next record.
  bool end_record() {
    // The last field has no comma after it, so it is closed here before used_ is taken as the
    // field count.
    end_field();
    const bool taken =
        consumer_(std::span<const std::string>(fields_.data(), used_), record_line_, &problem_);
    // The strings are emptied as soon as the consumer returns, so it must copy whatever it wants
    // to keep from the span.
    for (std::size_t i = 0; i < used_; ++i) fields_[i].clear();
    used_ = 0;
    any_ = false;
    if (!taken) ok_ = false;
    return taken;
  }

  bool fail(std::string problem) {
    problem_ = std::move(problem);
    ok_ = false;
    return false;
  }

  Consumer consumer_;
  std::vector<std::string> fields_;
  std::size_t used_ = 0;
  State state_ = State::field_start;
  bool any_ = false;  // the record has begun (a field, a comma or a quote)
  int64_t line_ = 1, record_line_ = 1;
  std::size_t bom_seen_ = 0;
  bool bom_done_ = false;
  bool ok_ = true;
  std::string problem_;
};

// Strips blanks only; a tab or another white-space character stays and makes a name or number
// invalid.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A cell as a message shows it: in double quotes, bytes other than printable
// ASCII as \xNN, a long one cut with its length told.
std::string shown(std::string_view text) {
  constexpr std::size_t most = 40;
  std::string out = "\"";
  for (const char c : text.substr(0, most)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  out += '"';
  if (text.size() > most) out += " (cut, " + std::to_string(text.size()) + " bytes)";
  return out;
}

std::string cell_place(int64_t line, std::size_t column) {
  // Columns are counted from 0 in the code and from 1 in messages.
  return "line " + std::to_string(line) + " column " + std::to_string(column + 1);
}

bool holds_nul(std::string_view cell) {
  return std::memchr(cell.data(), '\0', cell.size()) != nullptr;
}

// Marks a refusal as being about the text itself through in_text, which store_refusal does not
// set. The reason is passed to store_fail before it is moved into the result.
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
  // The detail is added only when the last recorded failure has this same code, so that an
  // earlier, different failure is not quoted as the cause.
  if (f.code == status && (!f.object.empty() || !f.reason.empty()))
    r.reason +=
        " (" + f.object + (f.object.empty() || f.reason.empty() ? "" : ": ") + f.reason + ")";
  return r;
}

// One pass over the source: its records to the consumer. 0, or the refusal,
// its problem after `prefix`.
CsvImport parse_pass(CsvSource& source, std::size_t chunk, CsvParser::Consumer consumer,
                     const char* prefix = "") {
  std::string problem;
  // Each pass starts from the beginning, which is what lets scan_csv and write_csv read the same
  // source one after the other.
  if (!source.rewind(&problem)) return text_refusal("cannot be read: " + problem);
  CsvParser parser(std::move(consumer));
  // A chunk of 0 becomes 1: a read into an empty buffer would return 0, which the loop takes for
  // the end of the text.
  std::vector<char> buffer(std::max<std::size_t>(chunk, 1));
  for (;;) {
    const std::ptrdiff_t n = source.read(buffer.data(), buffer.size(), &problem);
    if (n < 0) return text_refusal("cannot be read: " + problem);
    if (n == 0) break;
    // The prefix goes on problems of the parser and consumer, not on read errors. A consumer that
    // stops without setting a problem leaves only the prefix here, so its caller must look at its
    // own status first.
    if (!parser.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n))))
      return text_refusal(prefix + parser.problem());
  }
  if (!parser.finish()) return text_refusal(prefix + parser.problem());
  return {};
}

// The first pass's checks of the header: the names, trimmed; empty with the
// problem when one is not a variable name or appears twice.
bool header_names(std::span<const std::string> fields, std::vector<std::string>* names,
                  std::string* problem) {
  // Holds the names in upper case, so "Age" and "AGE" count as the same variable, while the names
  // handed back keep the spelling of the header.
  std::set<std::string> seen;
  for (std::size_t c = 0; c < fields.size(); ++c) {
    const std::string name(trim(fields[c]));
    if (!variable_name_valid(name)) {
      *problem = "column " + std::to_string(c + 1) + ": " + shown(name) +
                 " is not a variable name (1-32 of A-Z a-z 0-9 _, not starting with a digit, not "
                 "_OBS_)";
      return false;
    }
    if (!seen.insert(name_upper(name)).second) {
      *problem = "column " + std::to_string(c + 1) + ": " + name + " appears twice";
      return false;
    }
    names->push_back(name);
  }
  return true;
}

std::string fields_problem(int64_t line, std::size_t fields, std::size_t header) {
  return "line " + std::to_string(line) + ": " + std::to_string(fields) +
         " fields, the header has " + std::to_string(header);
}

// Opens the writer with the variables.
Result<DataSetWriter> open_writer(const std::vector<VarDecl>& variables, std::string label,
                                  const Library& lib, std::string_view member, bool replace,
                                  CsvImport* done) {
  // Adds the variables in column order, the order in which the callers later build each row's
  // cells. The counts in `done` grow as variables are accepted.
  DataSetOptions options;
  options.replace = replace;
  options.label = std::move(label);
  auto made = DataSetWriter::create(lib, member, options);
  if (made.status != 0) return made;
  for (const VarDecl& decl : variables) {
    // The writer is local here, so returning only the status destroys it without a commit.
    if (const Status s = made.value->add_variable(decl)) return {s, std::nullopt};
    ++done->variables;
    if (decl.type == VarType::character) ++done->character_variables;
  }
  return made;
}

}  // namespace

bool CsvTextSource::rewind(std::string*) {
  at_ = 0;
  return true;
}

std::ptrdiff_t CsvTextSource::read(char* buffer, std::size_t size, std::string*) {
  // at_ never passes the text's size, so once everything is read n is 0, which parse_pass takes as
  // the end.
  const std::size_t n = std::min(size, text_.size() - at_);
  std::memcpy(buffer, text_.data() + at_, n);
  at_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

CsvFileSource::CsvFileSource(const std::filesystem::path& file) {
  fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // The message is taken at once because later calls may change errno, while opened and rewind may
  // ask for it much later.
  if (fd_ < 0) open_problem_ = std::strerror(errno);
}

CsvFileSource::~CsvFileSource() {
  if (fd_ >= 0) ::close(fd_);
}

bool CsvFileSource::opened(std::string* problem) const {
  if (fd_ < 0) *problem = open_problem_;
  return fd_ >= 0;
}

bool CsvFileSource::rewind(std::string* problem) {
  if (fd_ < 0) {
    *problem = open_problem_;
    return false;
  }
  // The two passes need a file that can seek; a pipe fails here and is refused before anything is
  // read.
  if (::lseek(fd_, 0, SEEK_SET) == 0) return true;
  *problem = std::strerror(errno);
  return false;
}

std::ptrdiff_t CsvFileSource::read(char* buffer, std::size_t size, std::string* problem) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    // May be fewer bytes than asked for, which the parser accepts; 0 is the end of the file.
    if (n >= 0) return n;
    // A signal that interrupts the read is not an error of the file, so the read is tried again.
    if (errno == EINTR) continue;
    *problem = std::strerror(errno);
    return -1;
  }
}

// False means the cell is text, and then *value is untouched. Blanks around the number are
// ignored.
bool csv_number(std::string_view text, double* value) {
  text = trim(text);
  // An empty or all-blank cell counts as a number, the ordinary missing value, so gaps do not turn
  // a numeric column into a character one.
  if (text.empty() || text == ".") {
    *value = host_special_missing('.');
    return true;
  }
  // Only capital letters and the underscore name a special missing value: ".A" is one, while ".a"
  // goes on to the number parser and fails there.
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
  // std::from_chars takes a minus sign but no plus sign, so the plus is removed first.
  if (first == '+') text.remove_prefix(1);
  double v = 0;
  auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole cell must be used: "0x10" stops after the 0 and is text. "1e999" is out of range and
  // also text, and the isfinite test catches "-inf", which passes the check of the first
  // character.
  if (ec != std::errc() || at != text.data() + text.size() || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// The first pass: it fixes the type and length of each column and counts the rows, and stores
// nothing. On a refusal `columns` may hold partial counts, but its variables are still empty.
CsvImport scan_csv(CsvSource& source, CsvColumns* columns, std::size_t chunk) {
  *columns = CsvColumns{};
  bool header = false;
  std::vector<std::string> names;
  std::vector<bool> numeric;
  std::vector<int> longest;
  CsvImport read = parse_pass(
      source, chunk, [&](std::span<const std::string> fields, int64_t line, std::string* problem) {
        if (!header) {
          header = true;
          if (!header_names(fields, &names, problem)) return false;
          // Every column starts as numeric until a cell disproves it, so a column with only empty
          // cells, or a text with only a header, gives numeric variables.
          numeric.assign(names.size(), true);
          longest.assign(names.size(), 1);
          return true;
        }
        if (fields.size() != names.size()) {
          *problem = fields_problem(line, fields.size(), names.size());
          return false;
        }
        for (std::size_t c = 0; c < fields.size(); ++c) {
          const std::string& cell = fields[c];
          if (holds_nul(cell)) {
            *problem = cell_place(line, c) + ": " + shown(cell) + " holds a NUL byte";
            return false;
          }
          // Measured for numbers too, because a later cell may turn the column into text: with
          // "12345" and then "ab", the column is character with length 5, not 2.
          const int length = static_cast<int>(trim_trailing_blanks(cell).size());
          if (length > longest[c]) longest[c] = length;
          double v;
          // Once a column is character it is not tested again. A cell that parses as a number
          // needs no UTF-8 check, hence the early continue.
          if (numeric[c] && csv_number(cell, &v)) continue;  // ASCII
          numeric[c] = false;
          if (!utf8_valid(cell)) {
            // Every such cell is counted, but only the first one's place is kept. These cells are
            // not refused; bind_text keeps bytes like these as a BLOB.
            if (columns->bytes_cells++ == 0) {
              columns->bytes_line = line;
              columns->bytes_column = static_cast<int>(c + 1);
            }
          }
        }
        ++columns->rows;
        return true;
      });
  if (read.status != 0) return read;
  // Reached by an empty text or one of empty lines only, since neither gives a record.
  if (!header) return text_refusal("has no header row");
  for (std::size_t c = 0; c < names.size(); ++c) {
    VarDecl decl;
    decl.name = std::move(names[c]);
    decl.type = numeric[c] ? VarType::numeric : VarType::character;
    // A numeric variable has length 8 whatever its cells' widths; a character one gets its longest
    // value in bytes, without trailing blanks.
    decl.length = numeric[c] ? 8 : longest[c];
    columns->variables.push_back(std::move(decl));
  }
  return {};
}

std::string describe_columns(const CsvDescription& description, CsvColumns* columns) {
  if (description.label.size() > static_cast<std::size_t>(max_label_bytes))
    return "the label is longer than " + std::to_string(max_label_bytes) + " bytes";
  // All changes go to a copy, so a problem found anywhere below leaves `columns` as it was.
  std::vector<VarDecl> described = columns->variables;
  // What is given to each variable, by its name in upper case: its format
  // and its label, each once.
  const auto give = [&](const std::vector<std::pair<std::string, std::string>>& given,
                        std::string VarDecl::*field, const char* what) -> std::string {
    // Made anew for each call of give, so a variable may have both a format and a label but not
    // two of either.
    std::set<std::string> seen;
    for (const auto& [name, value] : given) {
      const std::string upper = name_upper(name);
      const auto column = std::find_if(described.begin(), described.end(), [&](const VarDecl& d) {
        return name_upper(d.name) == upper;
      });
      if (column == described.end()) return shown(name) + " is not a column of the file";
      if (!seen.insert(upper).second)
        return std::string("the ") + what + " of " + column->name + " is given twice";
      (*column).*field = value;
    }
    return {};
  };
  if (std::string problem = give(description.formats, &VarDecl::format, "format"); !problem.empty())
    return problem;
  if (std::string problem = give(description.labels, &VarDecl::label, "label"); !problem.empty())
    return problem;
  // Checked only after both lists are applied, so each declaration is judged as it will be
  // created. The checked Variable itself is not used; only the problem text matters.
  for (const VarDecl& decl : described) {
    Variable checked;
    if (std::string problem = declared_variable(decl, &checked); !problem.empty()) return problem;
  }
  columns->variables = std::move(described);
  columns->label = description.label;
  return {};
}

// The second pass: it reads the source again and trusts the columns only as far as each record
// still fits them, since a file can change between the passes. The member is committed only after
// the whole text has matched.
CsvImport write_csv(CsvSource& source, const CsvColumns& columns, const Library& lib,
                    std::string_view member, bool replace, std::size_t chunk) {
  CsvImport done;
  auto made = open_writer(columns.variables, columns.label, lib, member, replace, &done);
  if (made.status != 0) return store_refusal(made.status);
  DataSetWriter& writer = *made.value;
  const std::vector<VarDecl>& vars = columns.variables;
  bool header = false;
  int64_t rows = 0;
  Status store_status = 0;
  std::vector<double> numbers(vars.size());
  std::vector<Cell> cells;
  cells.reserve(vars.size());
  // What no longer fits the columns of the first pass.
  const auto changed = [](std::string* problem, std::string what) {
    *problem = std::move(what);
    return false;
  };
  const char* const changed_prefix = "changed while it was read: ";
  CsvImport wrote = parse_pass(
      source, chunk,
      [&](std::span<const std::string> fields, int64_t line, std::string* problem) {
        if (!header) {
          header = true;
          // The sizes are compared first, so vars[c] is not indexed past its end. Names must match
          // exactly, including case, as the first pass stored them trimmed.
          bool same = fields.size() == vars.size();
          for (std::size_t c = 0; same && c < fields.size(); ++c)
            same = trim(fields[c]) == vars[c].name;
          return same || changed(problem, "line " + std::to_string(line) + ": the header differs");
        }
        // Extra rows stop the pass at once; missing rows can only be seen after the end of the
        // text.
        if (++rows > columns.rows)
          return changed(problem, "line " + std::to_string(line) + ": more rows than before");
        if (fields.size() != vars.size())
          return changed(problem, fields_problem(line, fields.size(), vars.size()));
        cells.clear();
        for (std::size_t c = 0; c < vars.size(); ++c) {
          const std::string& cell = fields[c];
          if (holds_nul(cell))
            return changed(problem, cell_place(line, c) + ": " + shown(cell) + " holds a NUL byte");
          if (vars[c].type == VarType::numeric) {
            // A number in a character column is fine and is stored as its text, but text in a
            // numeric column means that the source is no longer what the first pass typed.
            if (!csv_number(cell, &numbers[c]))
              return changed(problem,
                             cell_place(line, c) + ": " + shown(cell) + " is not a number");
            cells.emplace_back(numbers[c]);
          } else {
            // Cut in the same way as the first pass measured it, so trailing blanks alone do not
            // make a value too long.
            const std::string_view kept = trim_trailing_blanks(cell);
            if (kept.size() > static_cast<std::size_t>(vars[c].length))
              return changed(problem, cell_place(line, c) + ": " + shown(kept) +
                                          " is longer than " + std::to_string(vars[c].length) +
                                          " bytes");
            cells.emplace_back(kept);
          }
        }
        store_status = writer.add_row(cells);
        return store_status == 0;
      },
      changed_prefix);
  // Comes before the check of `wrote`: a row the store refuses also stops the parser, and would
  // otherwise be reported as a changed text with no problem named.
  if (store_status != 0) return store_refusal(store_status);
  if (wrote.status != 0) return wrote;
  // Catches a text that has become shorter: with 10 rows before and 8 now, every record may have
  // fitted and the parse still succeeded. If even the header is gone, 0 rows are reported.
  if (!header || rows != columns.rows) {
    const std::string problem = changed_prefix + std::to_string(header ? rows : 0) + " rows now, " +
                                std::to_string(columns.rows) + " before";
    return text_refusal(problem);
  }
  // Every return above this leaves the writer uncommitted.
  if (const Status s = writer.commit()) return store_refusal(s);
  done.rows = writer.rows();
  done.member_file = writer.member_file();
  // The second pass does not look for cells that are not UTF-8, so the first pass's findings are
  // passed on.
  done.bytes_cells = columns.bytes_cells;
  done.bytes_line = columns.bytes_line;
  done.bytes_column = columns.bytes_column;
  return done;
}

CsvImport import_csv(CsvSource& source, const Library& lib, std::string_view member, bool replace,
                     std::size_t chunk) {
  // The writer is opened only by write_csv, so a text refused by the scan never reaches the store.
  CsvColumns columns;
  CsvImport read = scan_csv(source, &columns, chunk);
  if (read.status != 0) return read;
  return write_csv(source, columns, lib, member, replace, chunk);
}

CsvImport import_csv(std::string_view text, const Library& lib, std::string_view member,
                     bool replace, std::size_t chunk) {
  CsvTextSource source(text);
  return import_csv(source, lib, member, replace, chunk);
}

// Parses the text twice, once for the types and once to keep the cells as strings. The text is in
// memory and the scan has accepted it, so the second pass repeats no checks of the rows.
CsvImport read_csv_table(std::string_view text, CsvTable* table) {
  *table = CsvTable{};
  CsvTextSource source(text);
  CsvColumns columns;
  CsvImport read = scan_csv(source, &columns);
  if (read.status != 0) return read;
  bool header = false;
  read = parse_pass(source, csv_chunk,
                    [&](std::span<const std::string> fields, int64_t, std::string*) {
                      // The flag is still false at the first record, so the header is skipped;
                      // each later record is copied because the parser reuses its strings.
                      if (header) table->rows.emplace_back(fields.begin(), fields.end());
                      header = true;
                      return true;
                    });
  if (read.status != 0) return read;
  table->variables = std::move(columns.variables);
  // parse_pass returned a fresh result, so the scan's findings are copied into it only now.
  read.bytes_cells = columns.bytes_cells;
  read.bytes_line = columns.bytes_line;
  read.bytes_column = columns.bytes_column;
  return read;
}

// Needs no scan, as the table already has typed variables. Numbers are converted from their text
// again here, and any refusal returns before the commit.
CsvImport write_csv_table(const CsvTable& table, const Library& lib, std::string_view member,
                          bool replace) {
  CsvImport done;
  auto made = open_writer(table.variables, {}, lib, member, replace, &done);
  if (made.status != 0) return store_refusal(made.status);
  DataSetWriter& writer = *made.value;
  std::vector<Cell> cells;
  for (const std::vector<std::string>& row : table.rows) {
    // Checked again for a table not made by read_csv_table.
    const std::string where = "row " + std::to_string(&row - table.rows.data() + 1);
    // Must hold before the loop below, which indexes the row by the table's variables. Rows are
    // numbered from 1 without the header, unlike the line numbers of the CSV messages.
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
        // The cell is passed on with its trailing blanks and without a length check here; a
        // refusal by add_row is reported through store_refusal.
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

}  // namespace qel::store
