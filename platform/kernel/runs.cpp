// The kernel's runs over the library store: the output a run writes, the
// market data as of a date, the positions of a transaction file, and the
// report files a project names.
#include "platform/kernel/runs.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "abi/host_statuses.h"
#include "abi/host_store.h"
#include "platform/host/files/paths.h"
#include "platform/host/host.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/search_path.h"
#include "platform/kernel/text.h"
#include "platform/kernel/tfile_rows.h"
#include "platform/store/cells.h"
#include "platform/store/store_status.h"

namespace qel::kernel {
namespace {

namespace fs = std::filesystem;
using store::Cell;
using store::VarDecl;
using store::VarType;

// Compared with the blank-trimmed name at the start of each run, before a member is created: a
// name of 33 characters, or one that is all blanks, ends the run with nothing written.
constexpr std::size_t kLongestOutName = 32;  // an output's name
constexpr int kNameWidth = 32;               // the $32 columns
constexpr int kCurrencyWidth = 3;

// A number whose exponent bits are all ones is missing.
bool missing(double v) {
  // Tested on the bits because a comparison with a NaN is false for each ordinary operator.
  // Infinities have the same exponent and count as missing too, while 1.0 (0x3ff0000000000000)
  // keeps only 0x3ff of the mask and is a number.
  constexpr uint64_t exponent = 0x7ff0000000000000ull;
  return (std::bit_cast<uint64_t>(v) & exponent) == exponent;
}

// The text cut to a column's width.
std::string_view cut(std::string_view text, std::size_t width) {
  return text.substr(0, std::min(text.size(), width));
}

// A blank-padded field of `width` characters (null: blank), without its
// trailing blanks.
std::string field(const char* text, std::size_t width) {
  // strnlen stops at a null or at the width, whichever comes first, so a full field such as a
  // 3-character currency needs no terminator.
  if (text == nullptr) return {};
  return std::string(trim_blanks(std::string_view(text, strnlen(text, width))));
}

// The reason the store recorded for its last failure on this thread.
std::string store_reason(int32_t status) {
  // The failure record outlives the call that set it, so its reason is used only when its code is
  // the status at hand; otherwise the bare status number is reported.
  const store::StoreFailure& f = store::store_last_failure();
  if (f.code != status || f.reason.empty()) return "status " + std::to_string(status);
  return f.object.empty() ? f.reason : f.object + ": " + f.reason;
}

// A list of texts for the output's definition.
DefItem name_list(const char* name, const std::vector<std::string>& names) {
  // The items have no names of their own, only the list does. An empty vector still gives the
  // list, with no items in it.
  std::vector<DefItem> items;
  items.reserve(names.size());
  for (const std::string& n : names) items.push_back(DefItem::make_text(std::nullopt, n));
  return DefItem::make_list(name, std::move(items));
}

// The numeric columns of a data set's row chosen for a date: with a numeric
// DATE column the last row whose DATE is on or before `date` (a missing date:
// the last row), else the first row. No row: `found` false.
struct ChosenRow {
  // Stays false when the data set has no rows or none on or before the date. choose_row still
  // returns true then; false from it means the data could not be opened or read.
  bool found = false;
  std::vector<std::string> names;  // the numeric columns other than DATE
  std::vector<double> values;
};

// Expects a fresh `out`, since names are appended. "Last" means last in row order, not the latest
// date: with DATE 10, 30, 20 and a date of 25, row 10 is taken, 30 is skipped and 20 replaces 10.
// With 20 before 10, the row dated 10 would win. A row whose own DATE is missing is taken only
// when the requested date is missing.
bool choose_row(const store::Library& lib, const std::string& member, double date, ChosenRow* out,
                std::string* why) {
  std::unique_ptr<TfileRows> rows;
  if (TfileRows::open(lib, member, &rows, why) != 0) return false;
  // Filled in step with out->names, and the values are later read in this order, so names[i]
  // always belongs to values[i].
  std::vector<int> columns;  // the numeric columns other than DATE
  int date_column = -1;
  for (int c = 0; c < rows->column_count(); ++c) {
    if (!rows->column_numeric(c)) continue;
    if (store::names_equal(rows->column_name(c), "DATE")) {
      date_column = c;
      continue;
    }
    columns.push_back(c);
    out->names.emplace_back(rows->column_name(c));
  }
  while (rows->next()) {
    // The 0 is a placeholder that is never compared: without a DATE column the first test of the
    // condition below already accepts the row.
    const double row_date = date_column >= 0 ? rows->number(date_column) : 0;
    if (date_column < 0 || missing(date) || (!missing(row_date) && row_date <= date)) {
      out->found = true;
      // Each qualifying row replaces the one before it, so with a DATE column the whole data set
      // is read before the choice is final.
      out->values.clear();
      for (const int c : columns) out->values.push_back(rows->number(c));
      if (date_column < 0) break;  // no DATE column: the first row
    }
  }
  // next() answers false both at the end of the data and on a read error; only this check keeps a
  // broken read from passing as a short data set.
  if (rows->failed()) {
    *why = rows->failure();
    return false;
  }
  return true;
}

// The positions of a transaction file that pass its filters, as their data
// says: INSTID, INSTTYPE and VALUE of each, handed to `each` in row order.
struct Valued {
  // Counts each position that was handed on, with or without a value: for the values 10, missing
  // and 5 the count is 3 and the total 15.
  int64_t count = 0;
  double total = 0;  // of the values that are not missing
};

// `each` takes the id, the type, the value and `why`; when it returns false it must have set
// `why`, and the walk stops there. `out` is added to as rows go by, so after a failure it holds a
// partial count and must not be used.
template <class Each>
bool value_positions(Connection& conn, const rsk_entry* tfile,
                     const std::vector<std::string>& filters, Each each, Valued* out,
                     std::string* why) {
  // Every filter name is resolved before the file is opened, so one unknown name fails the call
  // before `each` has seen a row.
  FilterSet set;
  for (const std::string& f : filters)
    if (set.add(conn, f) != 0) {
      *why = "no position filter is named " + f;
      return false;
    }
  std::unique_ptr<TfileRows> rows;
  if (TfileRows::open(conn, tfile, &rows, why) != 0) return false;
  set.bind(*rows);
  // A column that is not there has a negative index. Its absence is no error: the ids or types are
  // then blank, and without VALUE each position is handed on as missing, which leaves the total at
  // 0.
  const int id = rows->column_of("INSTID");
  const int type = rows->column_of("INSTTYPE");
  const int value = rows->column_of("VALUE");
  const double none = store::missing_value();
  while (rows->next()) {
    if (!set.passes(*rows)) continue;
    const double v = value >= 0 ? rows->number(value) : none;
    // Called before the row is counted, so a row that could not be written is in neither the count
    // nor the total.
    if (!each(id >= 0 ? rows->text(id) : std::string_view(),
              type >= 0 ? rows->text(type) : std::string_view(), v, why))
      return false;
    ++out->count;
    if (!missing(v)) out->total += v;
  }
  if (rows->failed()) {
    *why = "the positions cannot be read: " + rows->failure();
    return false;
  }
  return true;
}

// The texts of a definition's list (FILTERS of a project).
std::vector<std::string> texts_of(const std::optional<Def>& def, std::string_view list) {
  // No definition, no such list, or a list of only blank or non-text items all give an empty
  // result. Blank entries are dropped here so that they are not looked up as filter names.
  std::vector<std::string> out;
  if (!def) return out;
  if (const std::vector<DefItem>* items = def->list(list))
    for (const DefItem& item : *items)
      if (item.kind == DefItem::text && !trim_blanks(item.str).empty())
        out.emplace_back(trim_blanks(item.str));
  return out;
}

// The values a project run's records hold that differ from the ones its
// caller fills ("word 0x00 is 5"): logged, never refused.
std::vector<std::string> unusual_values(const rsk_run_control& rc) {
  // Compares byte by byte, with one line for each byte that differs. A field not set in `usual`
  // below is expected to be zero, so a new usual value has to be added there or it is logged on
  // every run.
  std::vector<std::string> out;
  rsk_run_control usual{};
  usual.word_00 = 4;
  usual.word_04 = usual.word_08 = usual.word_0c = usual.word_10 = 1;
  usual.byte_2c = usual.byte_2d = usual.byte_2e = usual.byte_2f = 1;
  // Copied from the record itself, so that the address never counts as a difference; what it
  // points to is compared separately below.
  usual.portfolio = rc.portfolio;
  usual.word_40 = usual.word_44 = 1;
  const auto* a = reinterpret_cast<const uint8_t*>(&rc);
  const auto* b = reinterpret_cast<const uint8_t*>(&usual);
  for (std::size_t i = 0; i < sizeof rc; ++i)
    if (a[i] != b[i]) {
      char line[64];
      std::snprintf(line, sizeof line, "byte 0x%02zx of the run control is %u", i, a[i]);
      out.emplace_back(line);
    }
  // Must come before the block comparison, which reads through this pointer.
  if (rc.portfolio == nullptr) {
    out.emplace_back("no portfolio block");
    return out;
  }
  rsk_portfolio usual_block{};
  // The name varies from run to run, so it is taken over from the block and never reported.
  usual_block.name = rc.portfolio->name;
  usual_block.word_3c = usual_block.word_40 = usual_block.word_48 = 1;
  a = reinterpret_cast<const uint8_t*>(rc.portfolio);
  b = reinterpret_cast<const uint8_t*>(&usual_block);
  for (std::size_t i = 0; i < sizeof usual_block; ++i)
    if (a[i] != b[i]) {
      char line[64];
      std::snprintf(line, sizeof line, "byte 0x%02zx of the portfolio block is %u", i, a[i]);
      out.emplace_back(line);
    }
  return out;
}

}  // namespace

// A null head gives an empty vector. A node without text, or with a length of zero or less, gives
// an empty name rather than being skipped, so the size of the result is the number of nodes. The
// names are not trimmed.
std::vector<std::string> names_of(const void* head) {
  std::vector<std::string> names;
  for (auto* n = static_cast<const rsk_name_node*>(head); n != nullptr; n = n->next)
    names.emplace_back(n->text != nullptr && n->length > 0
                           ? std::string_view(n->text, static_cast<std::size_t>(n->length))
                           : std::string_view());
  return names;
}

// The runs answer their caller with just 0 or 1, so the log is the one place where the reason for
// a failure is kept.
void Runs::log(const std::string& line) const { conn_.host().log().write(line); }

// The order of choice is outpath, then outlib, then the working environment's own output path,
// then WORK. With both arguments given outpath wins and outlib is not looked at; the environment's
// path counts only when both are blank. `out` is complete only when the result is true.
bool Runs::target(std::string_view outpath, std::string_view outlib, Target* out,
                  std::string* why) {
  outpath = trim_blanks(outpath);
  outlib = trim_blanks(outlib);
  const rskcon* c = conn_.record();
  std::string path(outpath);
  if (path.empty() && outlib.empty() && c->temp_env != nullptr)
    path = std::string(trim_blanks(text_of(c->temp_env->outpath)));
  if (!path.empty()) {
    auto lib = directory_library(conn_, path);
    if (!lib) {
      *why = "the output path " + path + " is no directory";
      return false;
    }
    out->lib = std::move(*lib);
  } else {
    const std::string libref = outlib.empty() ? std::string("WORK") : std::string(outlib);
    auto lib = library_of_libref(conn_.host(), libref);
    if (!lib) {
      *why = "the output library " + libref + " is not assigned";
      return false;
    }
    out->lib = std::move(*lib);
  }
  // Asked once for both ways of choosing a library, and before a member is begun, so a read-only
  // target fails early with a clear reason.
  if (!store::library_writable(out->lib)) {
    *why = "the output library " + out->lib.libref + " cannot be written";
    return false;
  }
  out->path = out->lib.text;
  out->libref = out->lib.libref;
  return true;
}

// The member begun last is the one row() writes to, so all rows of one member must be written
// before the next is begun. A member joins members_ only after its variables have been added; one
// that fails on the way is dropped here and never reaches finish().
bool Runs::Output::begin(std::string_view member, std::span<const VarDecl> vars, std::string* why) {
  store::DataSetOptions options;
  options.replace = true;
  auto made = store::DataSetWriter::create(target_.lib, member, options);
  if (made.status != 0) {
    *why = "the member " + std::string(member) + " cannot be written: " + store_reason(made.status);
    return false;
  }
  auto writer = std::make_unique<store::DataSetWriter>(std::move(*made.value));
  for (const VarDecl& v : vars)
    if (const int32_t s = writer->add_variable(v); s != 0) {
      *why = "the member " + std::string(member) + " cannot be written: " + store_reason(s);
      return false;
    }
  members_.push_back({std::string(member), std::move(writer)});
  return true;
}

// Needs a member begun before, as back() of an empty vector is undefined. The cells go in the
// order in which that member's variables were declared.
bool Runs::Output::row(std::span<const Cell> cells, std::string* why) {
  Member& m = members_.back();
  if (const int32_t s = m.writer->add_row(cells); s != 0) {
    *why = "a row of " + m.name + " cannot be written: " + store_reason(s);
    return false;
  }
  return true;
}

// Call it once, after the last row. The members are committed in the order they were begun, and
// the output is defined only when every commit has succeeded, so no definition is made for data
// that did not get in place.
bool Runs::Output::finish(std::string_view name, Def def, std::string* why) {
  for (Member& m : members_)
    if (const int32_t s = m.writer->commit(); s != 0) {
      *why = "the member " + m.name + " cannot be put in place: " + store_reason(s);
      return false;
    }
  // NAME, PATH and LIBREF go first and come from the target actually chosen, not from the caller's
  // arguments; the run's own items follow them.
  std::vector<DefItem> items{DefItem::make_text("NAME", name),
                             DefItem::make_text("PATH", target_.path),
                             DefItem::make_text("LIBREF", target_.libref)};
  for (const DefItem& item : def.items()) items.push_back(item);
  return runs_.define_output(name, Def(std::move(items)), why);
}

// Defines the output in the working environment and saves it there. An output of the same name is
// replaced, and if the save fails the earlier definition is put back, so that the entry does not
// describe an output that was never staged.
bool Runs::define_output(std::string_view name, const Def& def, std::string* why) {
  Objects& objects = conn_.objects();
  rsk_env* t = conn_.record()->temp_env;
  rsk_entry* before = objects.find(ObjectKind::output, name);
  // Read before define(), which may replace the object in place; afterwards the old definition
  // could no longer be taken from the entry.
  std::optional<Def> previous;
  rsk_env* previous_env = nullptr;
  int32_t previous_inhtype = 0;
  if (before != nullptr) {
    previous = objects.definition(before);
    previous_env = before->env;
    previous_inhtype = before->inhtype;
  }
  rsk_entry* entry = objects.define(ObjectKind::output, def, t, true);
  if (entry == nullptr) {
    *why = "the output " + std::string(name) + " cannot be defined";
    return false;
  }
  if (objects.save(entry, nullptr) == 0) return true;
  // Not staged: the entry goes back to what it was.
  if (previous) {
    // The entry's environment and inhtype are restored by hand, and only if define() came back
    // with the very record changed above; another record is left alone.
    if (objects.define(ObjectKind::output, *previous, previous_env, true) == entry) {
      entry->env = previous_env;
      entry->inhtype = previous_inhtype;
    }
  } else {
    // Without an earlier definition there is nothing to go back to, so the new entry is taken out
    // again.
    objects.remove(entry);
  }
  *why = "the output " + std::string(name) + " cannot be staged";
  return false;
}

// Writes MKTRATES with one row per numeric column of each source's chosen row: a source with
// columns A and B gives two rows. The transform and method names have to exist as price rate sets,
// but here they go only into the output's definition; the values are written as read. Returns 0,
// or 1 with the reason logged.
int32_t Runs::rates(const void* rftrans, const void* project_methods, const void* data, double date,
                    const counted_str* out, const counted_str* outpath, const char* outlib) {
  const std::string name(trim_blanks(text_of(out)));
  const auto fail = [&](const std::string& why) {
    log("kernel: rates for " + (name.empty() ? std::string("(no output)") : name) +
        " not computed: " + why);
    return 1;
  };
  if (name.empty() || name.size() > kLongestOutName)
    return fail("the output name must have 1 to 32 characters");
  const std::vector<std::string> transforms = names_of(rftrans);
  const std::vector<std::string> methods = names_of(project_methods);
  const std::vector<std::string> sources = names_of(data);
  Objects& objects = conn_.objects();
  for (const auto* list : {&transforms, &methods})
    for (const std::string& n : *list)
      if (objects.find(ObjectKind::prs, n) == nullptr)
        return fail("no price rate set is named " + n);

  // Each source's row first: nothing is written for a request that fails.
  struct Source {
    std::string name;
    ChosenRow row;
  };
  std::vector<Source> rows;
  for (const std::string& n : sources) {
    // From input data name to rows in four steps: the entry, its object, the data set that memname
    // names, and the library of the place where it was found. A break at any step fails the whole
    // run.
    rsk_entry* e = objects.find(ObjectKind::inputds, n);
    const auto* input = e != nullptr ? static_cast<const rsk_inputds*>(objects.object(e)) : nullptr;
    if (input == nullptr) return fail("no input data is named " + n);
    const std::string memname(trim_blanks(text_of(input->memname)));
    MemberPlace place;
    if (memname.empty() || find_member(conn_, memname, "DATASET", true, &place) != member_found)
      return fail("the data set " + memname + " of the input data " + n + " is not there");
    const auto lib = library_of_libref(conn_.host(), place.libref);
    if (!lib) return fail("the library of the data set " + memname + " is not assigned");
    // The SOURCE column takes the name from the input data object, not the caller's spelling of
    // it.
    Source s{std::string(trim_blanks(text_of(input->name))), {}};
    std::string why;
    if (!choose_row(*lib, place.member, date, &s.row, &why)) return fail(why);
    rows.push_back(std::move(s));
  }

  Target where;
  std::string why;
  // The libref is an 8-character field that may lack a terminator. The temporary string from
  // field() lives until the call is over, which is long enough for the view target() takes.
  if (!target(text_of(outpath), field(outlib, 8), &where, &why)) return fail(why);
  Output output(*this, std::move(where));
  const VarDecl vars[] = {{"SOURCE", VarType::character, kNameWidth},
                          {"_NAME_", VarType::character, kNameWidth},
                          {"_VALUE_", VarType::numeric}};
  if (!output.begin("MKTRATES", vars, &why)) return fail(why);
  for (const Source& s : rows) {
    // A source with no row for the date is no error. It adds nothing to MKTRATES but is still
    // listed under DATA in the definition.
    if (!s.row.found) continue;
    for (std::size_t i = 0; i < s.row.names.size(); ++i)
      if (!output.row({Cell(cut(s.name, kNameWidth)), Cell(cut(s.row.names[i], kNameWidth)),
                       Cell(s.row.values[i])},
                      &why))
        return fail(why);
  }
  Def def({name_list("RFTRANS", transforms), name_list("PROJECTMETHOD", methods),
           name_list("DATA", sources), DefItem::make_list("DATASET"), DefItem::make_list("MDDB")});
  if (!output.finish(name, std::move(def), &why)) return fail(why);
  return 0;
}

// Writes INSTVALS, one row for each position that passes the project's filters, and SUMMARY with a
// single row of totals. Returns 0, or 1 with the reason logged.
int32_t Runs::project(void* project, double date, const char* currency, const counted_str* out,
                      const counted_str* outpath, const void* input_names, int32_t report,
                      const void* run_control) {
  const std::string name(trim_blanks(text_of(out)));
  Objects& objects = conn_.objects();
  // The project is read through only when an entry is found for it; otherwise the log names it
  // "(none)" and the run is refused below.
  rsk_entry* entry = project != nullptr ? objects.entry_of(project) : nullptr;
  const auto* p = static_cast<const rsk_project*>(project);
  const std::string project_name =
      entry != nullptr ? std::string(trim_blanks(text_of(p->name))) : std::string();
  const auto fail = [&](const std::string& why) {
    log("kernel: the project " + (project_name.empty() ? std::string("(none)") : project_name) +
        " did not run: " + why);
    return 1;
  };
  if (entry == nullptr || objects.kind_of(entry) != ObjectKind::project)
    return fail("no project object given");
  if (run_control == nullptr) return fail("no run control given");
  if (name.empty() || name.size() > kLongestOutName)
    return fail("the output name must have 1 to 32 characters");
  const auto& rc = *static_cast<const rsk_run_control*>(run_control);
  // Logged before the output is chosen, so these lines are there even for a run that fails later.
  for (const std::string& line : unusual_values(rc))
    log("kernel: the project " + project_name + " runs with " + line);
  log("kernel: the project " + project_name + " runs with the report flag " +
      std::to_string(report));
  const std::string portfolio =
      rc.portfolio != nullptr ? std::string(trim_blanks(text_of(rc.portfolio->name))) : "";
  const std::string code = field(currency, kCurrencyWidth);
  // Only the number of nodes is used, for NINPUT; the names are not looked up, so an unknown one
  // does not stop the run.
  const std::size_t inputs = names_of(input_names).size();

  // The transaction file the project names, with the project's filters.
  const std::string transfile(trim_blanks(text_of(p->transfile)));
  // A blank name is allowed: the run then writes an INSTVALS without rows and a SUMMARY with NPOS
  // and TOTALVALUE 0. A name that is given but not found fails the run.
  rsk_entry* tfile = nullptr;
  if (!transfile.empty() && (tfile = objects.find(ObjectKind::tfile, transfile)) == nullptr)
    return fail("no transaction file is named " + transfile);
  const std::vector<std::string> filters = texts_of(objects.definition(entry), "FILTERS");

  Target where;
  std::string why;
  // A project run has no library argument, so a blank output path leads to the working
  // environment's path and then to WORK.
  if (!target(text_of(outpath), "", &where, &why)) return fail(why);
  Output output(*this, std::move(where));
  const VarDecl instvals[] = {{"INSTID", VarType::character, kNameWidth},
                              {"INSTTYPE", VarType::character, kNameWidth},
                              {"VALUE", VarType::numeric}};
  if (!output.begin("INSTVALS", instvals, &why)) return fail(why);
  // Filled while INSTVALS is written. SUMMARY needs the finished totals and can only be begun once
  // the last INSTVALS row is out.
  Valued valued;
  if (tfile != nullptr &&
      !value_positions(
          conn_, tfile, filters,
          [&](std::string_view id, std::string_view type, double value, std::string* w) {
            return output.row({Cell(cut(id, kNameWidth)), Cell(cut(type, kNameWidth)), Cell(value)},
                              w);
          },
          &valued, &why))
    return fail(why);
  // The cells of the one row below must keep this order. The currency is recorded as given; no
  // value is converted to it.
  const VarDecl summary[] = {{"PROJECT", VarType::character, kNameWidth},
                             {"DATE", VarType::numeric},
                             {"CURRENCY", VarType::character, kCurrencyWidth},
                             {"PORTFOLIO", VarType::character, kNameWidth},
                             {"NINPUT", VarType::numeric},
                             {"NPOS", VarType::numeric},
                             {"TOTALVALUE", VarType::numeric}};
  if (!output.begin("SUMMARY", summary, &why) ||
      !output.row({Cell(cut(project_name, kNameWidth)), Cell(date), Cell(code),
                   Cell(cut(portfolio, kNameWidth)), Cell(static_cast<double>(inputs)),
                   Cell(static_cast<double>(valued.count)), Cell(valued.total)},
                  &why))
    return fail(why);
  Def def({DefItem::make_text("PROJECT", project_name), DefItem::make_list("DATASET"),
           DefItem::make_list("MDDB")});
  if (!output.finish(name, std::move(def), &why)) return fail(why);
  return 0;
}

// Differs from a project run in that the filters come from the caller, the currency stands on
// every PRICES row, and a transaction file is required. The transform, method and data names are
// not looked up; they are only recorded in the definition.
int32_t Runs::prices(const counted_str* tfile_name, const void* filters, const void* rftrans,
                     const void* project_methods, const void* data, double date,
                     const char* currency, const counted_str* out, const counted_str* outpath,
                     const char* outlib) {
  const std::string name(trim_blanks(text_of(out)));
  const std::string tfile_text(trim_blanks(text_of(tfile_name)));
  const auto fail = [&](const std::string& why) {
    log("kernel: the transaction file " +
        (tfile_text.empty() ? std::string("(none)") : tfile_text) + " was not priced: " + why);
    return 1;
  };
  if (name.empty() || name.size() > kLongestOutName)
    return fail("the output name must have 1 to 32 characters");
  rsk_entry* tfile = conn_.objects().find(ObjectKind::tfile, tfile_text);
  if (tfile == nullptr) return fail("no transaction file is named so");
  // Turned into strings once, as the same names select the positions and are later written to the
  // definition as FILTERS.
  const std::vector<std::string> filter_names = names_of(filters);
  const std::string code = field(currency, kCurrencyWidth);

  Target where;
  std::string why;
  if (!target(text_of(outpath), field(outlib, 8), &where, &why)) return fail(why);
  Output output(*this, std::move(where));
  const VarDecl prices[] = {{"INSTID", VarType::character, kNameWidth},
                            {"INSTTYPE", VarType::character, kNameWidth},
                            {"CURRENCY", VarType::character, kCurrencyWidth},
                            {"VALUE", VarType::numeric}};
  if (!output.begin("PRICES", prices, &why)) return fail(why);
  Valued valued;
  if (!value_positions(
          conn_, tfile, filter_names,
          [&](std::string_view id, std::string_view type, double value, std::string* w) {
            return output.row(
                {Cell(cut(id, kNameWidth)), Cell(cut(type, kNameWidth)), Cell(code), Cell(value)},
                w);
          },
          &valued, &why))
    return fail(why);
  const VarDecl summary[] = {{"TFILE", VarType::character, kNameWidth},
                             {"DATE", VarType::numeric},
                             {"CURRENCY", VarType::character, kCurrencyWidth},
                             {"NPOS", VarType::numeric},
                             {"TOTALVALUE", VarType::numeric}};
  // The stored entry's own name, which both SUMMARY and the definition use in place of the
  // caller's text.
  const std::string tfile_entry(trim_blanks(text_of(tfile->name)));
  if (!output.begin("SUMMARY", summary, &why) ||
      !output.row({Cell(cut(tfile_entry, kNameWidth)), Cell(date), Cell(code),
                   Cell(static_cast<double>(valued.count)), Cell(valued.total)},
                  &why))
    return fail(why);
  Def def({DefItem::make_text("TFILE", tfile_entry), name_list("FILTERS", filter_names),
           name_list("RFTRANS", names_of(rftrans)),
           name_list("PROJECTMETHOD", names_of(project_methods)), name_list("DATA", names_of(data)),
           DefItem::make_list("DATASET"), DefItem::make_list("MDDB")});
  if (!output.finish(name, std::move(def), &why)) return fail(why);
  return 0;
}

// --- Slots -------------------------------------------------------------------

int32_t slot_file_resolve(rskcon* c, const counted_str* name, counted_str* path, int32_t) {
  // `path` is both input and output: the caller supplies the buffer in text and its capacity in
  // size, and length is set only on success. Every failure returns 1 and leaves the buffer
  // untouched.
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr || path == nullptr || path->text == nullptr) return 1;
  const std::string_view wanted = trim_blanks(text_of(name));
  if (wanted.empty()) return 1;
  const auto file = find_file(*conn, wanted);
  if (!file) return 1;
  // Within the caller's size: a path that does not fit is not written at all.
  if (file->path.size() > path->size) return 1;
  // text is declared const, but here it is the caller's buffer to be filled.
  char* to = const_cast<char*>(path->text);
  std::memcpy(to, file->path.data(), file->path.size());
  // The terminator is written only if there is room: with a size of 10, a path of 9 characters
  // gets one at index 9, while a path of 10 fills the buffer without one. Callers must therefore
  // go by length.
  if (file->path.size() < path->size) to[file->path.size()] = '\0';
  path->length = static_cast<uint16_t>(file->path.size());
  return 0;
}

// The Runs object lives for this one call; what lasts is kept by the connection and the library.
// An unknown connection answers 1 without a log line, as there is no host to write it to.
int32_t slot_rates_compute(rskcon* c, void* rftrans, void* project_methods, void* data, double date,
                           const counted_str* out, const counted_str* out_path,
                           const char* out_lib) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr) return 1;
  return Runs(*conn).rates(rftrans, project_methods, data, date, out, out_path, out_lib);
}

// The unnamed parameters keep the slot's signature and are not read: the pointer after out_path,
// the integer after report, and the last text.
int32_t slot_project_execute(rskcon* c, void* project, double date, const char* currency,
                             const counted_str* out, const counted_str* out_path, void*,
                             void* input_names, int32_t report, int32_t, void* run_control,
                             const char*) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr) return 1;
  return Runs(*conn).project(project, date, currency, out, out_path, input_names, report,
                             run_control);
}

// Passes the pointers on unchecked; prices() turns the name lists and texts into strings of its
// own before it uses them.
int32_t slot_tfile_price(rskcon* c, const counted_str* tfile, void* filters, void* rftrans,
                         void* project_methods, void* data, double date, const char* currency,
                         const counted_str* out, const counted_str* out_path, const char* out_lib) {
  Connection* conn = Kernel::get().find(c);
  if (conn == nullptr) return 1;
  return Runs(*conn).prices(tfile, filters, rftrans, project_methods, data, date, currency, out,
                            out_path, out_lib);
}

}  // namespace qel::kernel
