// Fuzz target for the request texts of the Risk handlers. The first byte
// picks, modulo the number of rows of `kRows`, one of the five keyword
// dispatchers (DeleteObject, GetObject, GetLists, SetObject,
// SetObjectWCreate) or a method row that takes texts (CheckFile,
// ViewEnvInfo, the catalog-entry methods, SearchPath, GetLibraryMember,
// CheckEnvWriteStatus, GetFilesInSearch, IsCurrentEnvChanged, and the
// variable methods CheckReserveVariable, GetVariablesList, GetVarsInPds,
// CanRenameVariable, ValidRoletypePair, GetAllVariables and
// GetAnalysisList, which reads its first argument as a number; then
// SetCurrencyList, which hands its handler no input, SetCurrencyDisplay,
// whose second argument is the flag as a number, SetRFCategoriesList and
// the nine new-object templates; then the position-filter, transaction-file,
// project, run, rates and prices methods, whose flags are the first argument
// as a number; then CheckReportKind, GetOutputDetail, GetRiskreportOpenInfo,
// GetPackageList, GetEntriesInPackage, GetProperty, GetInputdsInfo and
// GetMatrixColumnsRows); the rest, split at NULs, gives the text
// arguments in the method's order (for a dispatcher the method name, the
// keyword, first), a missing one null. The handlers run on a connection
// whose working environment holds objects of every kind and variables of
// every kind the handlers read, defined again before each input through the
// kernel's define slot, with environments, a catalog, a data set and a file
// along its search path. What a setter may change on the connection (debug
// switches, option bags, trace lists, the search path, the working
// environment's settings, the variables setVariable defines, the objects
// and methods the entry setters define and what they stage in the working
// layer, recycled method entries, the currency displays, the parts' tables
// of transaction sources, the variable stamp and the changed flags) is put
// back after each input, so that every input meets the same connection.
// The objects named OBJ1 of the kinds a portfolio is made of form one, built
// once with the session: position data sets and market data imported from
// CSV, TDATA, a tsource, a filter, a project, input data and a transaction
// file made by CreateSetTfileInfo. What the transaction-file creation and the
// runs write (transaction files, outputs and their member data sets, librefs
// of output directories) is put back too: a data set file the session did
// not have goes, one an input replaced gets its bytes back.
// The output OBJ1 holds the result members SUMMARY and SIMSTAT, and its
// project's reports are a report entry, a risk report and a missing name;
// the packages OBJ1 of each kind hold functions in groups; the parameter
// matrix PMAT reads a data set with _NAME_, _TYPE_ and numeric columns. The
// packages, and the project and the cross-classification OBJ1 with
// properties, are staged in the working layer with the session, and staged
// again after an input that may have changed or dropped them. The librefs
// GetOutputDetail assigns to output directories are cleared, and what
// GetProperty loaded into the blocks of objects and variables is read again
// by the next input.
// Besides the sanitizers it checks that
// - every reply is list XML that the reader takes, with its status, but
//   the empty text of length 0 setTsourceInfo answers a null input;
// - a request leaves no host list behind, no pool, no catalog or entry
//   handle open, and no data set or binding open;
// - an unknown keyword, or one whose handler is not built, gives no reply;
//   any other request gives one;
// - the auto-search switch and the connection words a view changes are as
//   they were.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "abi/appendage_b_records.h"
#include "abi/htab.h"
#include "fuzz/fuzz_support.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/files/quser_library.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/appendages.h"
#include "platform/host/text/options.h"
#include "platform/kernel/environments.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/parts.h"
#include "platform/store/catalog.h"
#include "platform/store/catalog_services.h"
#include "platform/store/csv_import.h"
#include "platform/store/ds_reader.h"
#include "platform/store/member.h"
#include "src/riskreq/rskapi_files.h"
#include "src/riskreq/rskapi_handle.h"
#include "src/riskreq/rskapi_handlers.h"
#include "src/riskreq/rskapi_inputs.h"
#include "src/riskreq/rskapi_outputs.h"
#include "src/riskreq/rskapi_packages.h"
#include "src/riskreq/rskapi_properties.h"
#include "src/riskreq/rskapi_runs.h"
#include "src/riskreq/rskapi_templates.h"
#include "src/riskreq/rskapi_tfiles.h"
#include "src/riskreq/rskobj_dispatch.h"
#include "src/riskreq/rskobj_tsource.h"
#include "src/runtime/comp_control.h"
#include "src/runtime/host_services.h"
#include "src/runtime/host_sys_access.h"
#include "src/runtime/list_xml_reader.h"
#include "tests/support/kernel_objects_fixture.h"

namespace {

namespace ko = qel::test::kernel_objects;
using qel::fuzz::fail;
using qel::kernel::ObjectKind;

// What the connection holds that a setter may change, as it was when the
// session began, to be put back after each input.
struct Settings {
  std::array<int32_t, rsk_debug_count> debug{};
  int32_t timer = 0;
  int32_t env_word = 0;
  std::string desc, out_path;
  std::vector<std::string> search_path;
  // What setVariable changes: the directory's variables (by name), the
  // stamp of the last variable change and the flags it raises.
  std::set<std::string> variables;
  double var_stamp = 0;
  uint8_t timegrids_changed = 0, instypes_changed = 0, actions_changed = 0;
  uint8_t env_changed = 0, methods_changed = 0;
  // What the entry setters change: the directory's objects (by kind code
  // and name), the entries staged in the working layer and its tombstones,
  // the recycled method entries, each currency's display byte and the
  // names in the parts' tables of transaction sources.
  std::set<std::pair<int32_t, std::string>> objects;
  int64_t staged = 0;
  std::size_t tombstones = 0;
  rsk_entry* action_free = nullptr;
  std::vector<uint8_t> displays;
  std::set<std::string> cpty_tsources, mitig_tsources;
};

// A data set file under the root as the session left it: what identifies
// its version, and its bytes to put back when an input replaced it.
struct DataSetFile {
  struct stat id {};
  std::string bytes;
};

struct Session {
  RSKAPIZYT_HANDLE* handle = nullptr;
  std::filesystem::path root;
  SLIST* empty = nullptr;  // an empty host list, to empty an option bag with
  Settings settings;
  // The transaction file OBJ1 as its creation defined it, defined again
  // before each input like the other objects.
  std::optional<qel::kernel::Def> tfile;
  // What the runs and the transaction-file creation may change on disk and
  // in the host: the data set files under the root and the librefs.
  std::map<std::filesystem::path, DataSetFile> data_sets;
  std::set<std::string> librefs;
  // Whether an input may have changed or dropped what the session staged in
  // the working layer (kStaged), to be staged again before the next one.
  bool restage = false;
};

rskcon* connection_of(const Session& s) { return reinterpret_cast<rskcon*>(s.handle->connection); }

// A variable of the directory as the fixture wants it, defined through the
// kernel's define slot from the names of its kind, role and type: a variable
// a handler deleted is made again, one a setter replaced is put back.
struct VarDef {
  const char* name;
  const char* kind;
  const char* role;
  const char* type;
  const char* category;
  const char* label;
  // A pair's two currencies, CURRENCY and FROMCUR.
  const char* currency = "";
  const char* from_currency = "";
};

rsk_var* variable(rskcon* c, const VarDef& d) {
  SLIST* l = nullptr;
  if (host_slist_create(&l, c->list_ctx, 16) == 0 || l == nullptr)
    fail("no list to define the variable with", d.name);
  const auto put = [&](const char* item, const char* text) {
    if (text[0] == '\0') return;
    if (host_slist_insert_char(l, text, static_cast<int32_t>(std::strlen(text)), -1, item,
                               static_cast<int32_t>(std::strlen(item))) != 0)
      fail(std::string("the definition of ") + d.name + " could not take", item);
  };
  put("NAME", d.name);
  put("KIND", d.kind);
  put("ROLE", d.role);
  put("TYPE", d.type);
  put("CATEGORY", d.category);
  put("LABEL", d.label);
  put("CURRENCY", d.currency);
  put("FROMCUR", d.from_currency);
  rsk_var* v = nullptr;
  const int32_t rc = appc_var_from_list(c, l, c->list_ctx, 0, 0, &v, c->temp_env);
  host_slist_delete(l, slist_with_sublists, c->list_ctx);
  if (rc != 0 || v == nullptr) fail("the kernel refused the variable", d.name);
  return v;
}

// The portfolio the transaction-file and run methods work on: two position
// data sets in POS (one record with a delta-gamma block of n = 2, one with
// cash flows of n = 2) and market data in MKT with a numeric DATE.
constexpr char kPositionsA[] =
    "INSTID,INSTTYPE,CURRENCY,VALUE,NOTIONAL,RATING,DGDATA_N,DGDATA_BASE,DGDATA_NAME1,"
    "DGDATA_NAME2,DGDATA_CENTER1,DGDATA_CENTER2,DGDATA_DELTA1,DGDATA_DELTA2,DGDATA_GAMMA1,"
    "DGDATA_GAMMA2,DGDATA_GAMMA3\n"
    "B1,BOND,USD,100,1000,AAA,2,100,IR1Y,FXEUR,0.01,1.1,10,20,1,2,3\n"
    "S1,SWAP,EUR,-20,2000,BB,0,,,,,,,,,,\n";
constexpr char kPositionsB[] =
    "INSTID,INSTTYPE,CURRENCY,VALUE,NOTIONAL,RATING,CFDATA_N,CFDATA_CUR1,CFDATA_CUR2,"
    "CFDATA_DATE1,CFDATA_DATE2,CFDATA_VALUE1,CFDATA_VALUE2\n"
    "L1,LOAN,USD,75,750,AAA,2,USD,EUR,22000,22365,40,35\n"
    "L2,LOAN,EUR,,300,BBB,0,,,,,,\n";
constexpr char kMarketData[] = "DATE,R1,R2\n21900,1,10\n21915,2,20\n";
// A parameter matrix's data set in MKT: a character _NAME_ (one longer than
// a row name may be) and _TYPE_, a character and two numeric columns.
constexpr char kMatrix[] =
    "_NAME_,NOTE,A,_TYPE_,B\n"
    "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789WXYZ,n1,1,PATTERN,2\n"
    "ROW2,n2,3,OTHER,4\n"
    "ROW3,n3,5,PATTERN,6\n";
// The result members in the output OBJ1's directory (C:\out1).
constexpr char kResult[] = "X\n1\n";

// The objects the session stages in the working layer, so that their
// stored lists and properties are there to read: the packages OBJ1 of each
// kind, and the project and the cross-classification OBJ1 with properties.
constexpr std::pair<ObjectKind, const char*> kStaged[] = {
    {ObjectKind::risk32, "OBJ1"},  {ObjectKind::risk31, "OBJ1"},     {ObjectKind::fundcl, "OBJ1"},
    {ObjectKind::project, "OBJ1"}, {ObjectKind::crossclass, "OBJ1"},
};

// A package's function record; `named` names the record itself (the FUNDCL
// form).
qel::kernel::DefItem function(const char* named, const char* fncname, const char* group,
                              const char* label) {
  using I = qel::kernel::DefItem;
  std::vector<I> items{I::make_text("FNCNAME", fncname), I::make_text("FNCGROUP", group)};
  if (label != nullptr) items.push_back(I::make_text("LABEL", label));
  return I::make_list(named != nullptr ? std::optional<std::string>(named) : std::nullopt,
                      std::move(items));
}

// A package OBJ1 with functions in groups: PRICE and PRICING, INPUT, an
// empty group and one of its own, labels quoted, half-quoted and a lone
// quote.
qel::kernel::Def package(std::string_view name, bool fundcl) {
  using I = qel::kernel::DefItem;
  const auto named = [&](const char* n) { return fundcl ? n : nullptr; };
  return qel::kernel::Def(
      {I::make_text("NAME", name), I::make_text("DESC", "functions"),
       I::make_list("FUNCS", {function(named("PVfunc"), "PV", "PRICE", "\"Present value\""),
                              function(named("YIELD"), "YIELD", "pricing", "\"Yield"),
                              function(named("DUR"), "DUR", "PRICE", "\""),
                              function(named("SETUP"), "SETUP", "", "Sets up"),
                              function(named("LOAD"), "LOAD", "INPUT", "Loads"),
                              function(named("LIST"), "LIST", "TYPES", nullptr)})});
}

// A definition's properties.
qel::kernel::DefItem properties(std::string_view tag) {
  using I = qel::kernel::DefItem;
  return I::make_list("PROPERTIES", {I::make_text("TAG", tag), I::make_number("LEVEL", 2)});
}

// The definition of OBJ1 of the kinds the portfolio is made of, in place of
// the typical one: TDATA over the position data sets (OBJ2 over the second),
// a tsource over both, a filter of the AAA positions, a project over the
// transaction file with OBJ1's report, and input data naming the market
// data; the transaction file as its creation defined it.
std::optional<qel::kernel::Def> portfolio_object(const Session& s, ObjectKind kind,
                                                 std::string_view name) {
  using I = qel::kernel::DefItem;
  using qel::kernel::Def;
  const bool first = name == "OBJ1";
  switch (kind) {
    case ObjectKind::tdata:
      return Def({I::make_text("NAME", name), I::make_text("DESC", "positions"),
                  I::make_number("FORMAT", 1), I::make_text("CLASSNAME", "POSITION"),
                  I::make_text("MEMNAME", first ? "POS.POSA" : "POS.POSB"),
                  I::make_list("VARIABLES")});
    case ObjectKind::tsource:
      if (!first) return std::nullopt;
      return Def({I::make_text("NAME", name), I::make_text("DESC", "a portfolio"),
                  I::make_list("DATASETS", {I::make_text(std::nullopt, "OBJ1"),
                                            I::make_text(std::nullopt, "OBJ2")})});
    case ObjectKind::filter:
      if (!first) return std::nullopt;
      return Def({I::make_text("NAME", name), I::make_text("DESC", "the AAA ones"),
                  I::make_list("WHERE", {I::make_text("RATING", "AAA")})});
    case ObjectKind::project:
      if (!first) return std::nullopt;
      return Def({I::make_text("NAME", name), I::make_text("DESC", "a project"),
                  I::make_list("REPORTS", {I::make_text(std::nullopt, "OBJ1")}),
                  I::make_list("FILTERS", {I::make_text(std::nullopt, "OBJ1")}),
                  I::make_text("TRANSFILE", "OBJ1"), properties("project")});
    case ObjectKind::crossclass: {
      if (!first) return std::nullopt;
      Def d = ko::typical(kind, name);
      d.items().push_back(properties("cross"));
      return d;
    }
    case ObjectKind::risk32:
    case ObjectKind::risk31:
    case ObjectKind::fundcl:
      if (!first) return std::nullopt;
      return package(name, kind == ObjectKind::fundcl);
    // The result members SUMMARY and SIMSTAT, and the project OUTPRJ whose
    // reports are a report entry, a risk report and a missing name.
    case ObjectKind::output:
      if (!first) return std::nullopt;
      return Def({I::make_text("NAME", name), I::make_text("PATH", "C:\\out1"),
                  I::make_text("PROJECT", "OUTPRJ"), I::make_list("DATASET"),
                  I::make_list("MDDB")});
    case ObjectKind::riskreport:
      if (!first) return std::nullopt;
      return Def({I::make_text("NAME", name), I::make_text("TYPE", "VaR Report"),
                  I::make_text("FILENAME", "var.txt"), I::make_text("SAMPOUT", "OBJ1")});
    case ObjectKind::inputds:
      if (!first) return std::nullopt;
      return ko::inputds(name, "CURVE", "MKT.CURVE");
    case ObjectKind::tfile:
      if (!first) return std::nullopt;
      return s.tfile;
    default: return std::nullopt;
  }
}

// Stages the objects of kStaged, as the directory defines them, in the
// working layer.
void stage(const Session& s) {
  qel::kernel::Objects& objects = ko::connection_of(connection_of(s))->objects();
  for (const auto& [kind, name] : kStaged) {
    rsk_entry* e = objects.find(kind, name);
    if (e == nullptr || objects.save(e, nullptr) != 0) fail("an object could not be staged", name);
  }
}

// Whether the session staged the entry of that type and name.
bool staged_by_session(std::string_view type, std::string_view name) {
  for (const auto& [kind, staged] : kStaged) {
    const qel::kernel::KindRow* row = qel::kernel::kind_row_of_code(static_cast<int32_t>(kind));
    if (row != nullptr && type == row->entry_type &&
        std::equal(name.begin(), name.end(), staged, staged + std::strlen(staged),
                   [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
      return true;
  }
  return false;
}

// Objects of every kind, loaded and not, and the variables the lists read:
// a cross-class field, a variable whose flags alone make it cross-class and
// a transaction variable, a counterparty and a mitigation variable, and an
// exchange-rate curve; and the portfolio's variables and objects.
void populate(Session& s) {
  rskcon* c = connection_of(s);
  variable(c, {"NOTIONAL", "TRANSACTION", "POSITION", "NUM", "Deal", "Notional"});
  variable(c, {"RATING", "TRANSACTION", "CLASSIFIER", "CHAR", "Deal", "Rating"});
  for (const qel::kernel::KindRow& row : qel::kernel::kind_rows()) {
    for (const char* name : {"OBJ1", "OBJ2"}) {
      const std::optional<qel::kernel::Def> own = portfolio_object(s, row.kind, name);
      ko::define(c, row.kind, own ? *own : ko::typical(row.kind, name), name[3] == '1');
    }
  }
  for (const qel::kernel::Def& d : ko::actions_of_every_kind())
    ko::define(c, ObjectKind::action, d, true);
  ko::define(c, ObjectKind::inputds, ko::inputds("SPOTS", "FXSPOT", "M.S"), true);
  ko::define(c, ObjectKind::pmx, ko::pmx("PMNOT", false), true);
  variable(c, {"CROSS", "TRANSACTION", "CLASSIFIER", "CHAR", "Deal", "Cross class"});
  // The flags a definition does not set are set by hand.
  variable(c, {"FLAGGED", "SYSTEM", "RUNINFO", "NUM", "Run", "Flagged"})->kind_flags =
      rsk_var_cross_class | rsk_var_transaction;
  variable(c, {"CPTYVAR", "COUNTERPARTY", "RATING", "CHAR", "Party", "Rating"})->part_flags =
      rsk_var_counterparty;
  variable(c, {"MITVAR", "MITIGATION", "HAIRCUT", "NUM", "Cover", "Haircut"})->part_flags =
      rsk_var_mitigation;
  variable(c, {"EURUSD_CURVE", "RISKFACTOR", "FX", "CURVE", "Market", "Euro dollar", "EUR", "USD"});
  // The output's project, a risk report of no report entry's name, and the
  // parameter matrix PMAT over the input data MATIN of the matrix data set.
  using I = qel::kernel::DefItem;
  ko::define(c, ObjectKind::riskreport,
             qel::kernel::Def({I::make_text("NAME", "RRONLY"), I::make_text("FILENAME", "var.txt"),
                               I::make_text("SAMPOUT", "OBJ1")}),
             true);
  ko::define(c, ObjectKind::project,
             qel::kernel::Def({I::make_text("NAME", "OUTPRJ"),
                               I::make_list("REPORTS", {I::make_text(std::nullopt, "OBJ1"),
                                                        I::make_text(std::nullopt, "RRONLY"),
                                                        I::make_text(std::nullopt, "MISSING")})}),
             true);
  ko::define(c, ObjectKind::inputds, ko::inputds("MATIN", "CURVE", "MKT.MATRIX"), true);
  qel::kernel::Def matrix = ko::pmx("PMAT", false);
  matrix.set_text("INPUTDS", "MATIN");
  ko::define(c, ObjectKind::pmx, matrix, true);
  if (s.restage) {
    stage(s);
    const qel::kernel::Environments& envs = ko::connection_of(c)->environments();
    if (envs.staged() != s.settings.staged || envs.tombstones() != s.settings.tombstones)
      fail("what the session staged could not be staged again");
    s.restage = false;
  }
}

// A data source of the counterparty (CPDS) and of the mitigation part
// (MTDS), set through appendage B, for setTsourceInfo to file data sets by.
void data_sources(const Session& s) {
  rskcon* c = connection_of(s);
  auto* control = static_cast<appb_control*>(s.handle->appb_control);
  qel::kernel::Parts& parts = ko::connection_of(c)->parts();
  for (const bool cpty : {true, false}) {
    const qel::kernel::PartKind kind =
        cpty ? qel::kernel::PartKind::counterparty : qel::kernel::PartKind::mitigation;
    const char* name = cpty ? "CPDS" : "MTDS";
    if (parts.init(kind, 0) != 0 || parts.define_variable(kind, "X", true, false) == nullptr)
      fail("the part could not be made", name);
    // Buffers of our own: appendage B may upper-case what it is given.
    std::string name_text = name, location = "L.M";
    counted_str n{5, 4, name_text.data()}, l{4, 3, location.data()};
    appb_data_source r{};
    r.name = &n;
    r.location = &l;
    appb_status* st =
        cpty ? setCptyDataAttributes(control, &r) : setMitigationDataAttributes(control, &r);
    if (st == nullptr || st->rc != 0) fail("the data source could not be set", name);
    appb_release_status(control, st);
  }
}

// The directory's variables, by the names the kernel finds them by.
std::string variable_key(const counted_str& name) {
  std::string key(name.text != nullptr ? name.text : "", name.text != nullptr ? name.length : 0);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return key;
}
std::set<std::string> variable_keys(const rskcon* c) {
  std::set<std::string> keys;
  for (const rsk_node* n = c->objects->variables.chain.first; n != nullptr; n = n->next)
    keys.insert(variable_key(n->var->name));
  return keys;
}

// The entries of a kind's chain in the directory.
std::vector<rsk_entry*> entries_of(rskcon* c, const qel::kernel::KindRow& row) {
  std::vector<rsk_entry*> out;
  const rsk_chain* chain = rsk_directory_chain(c->objects, rsk_directory_chains[row.chain].head);
  for (const rsk_node* n = chain->first; n != nullptr; n = n->next) out.push_back(n->entry);
  return out;
}

// The directory's objects of every kind, by kind code and the names the
// kernel finds them by.
std::set<std::pair<int32_t, std::string>> object_keys(rskcon* c) {
  std::set<std::pair<int32_t, std::string>> keys;
  for (const qel::kernel::KindRow& row : qel::kernel::kind_rows())
    for (const rsk_entry* e : entries_of(c, row))
      keys.emplace(static_cast<int32_t>(row.kind), variable_key(e->name));
  return keys;
}

// The names filed in a part's table of transaction sources.
std::set<std::string> tsource_names(htab* table) {
  std::set<std::string> names;
  if (table == nullptr) return names;
  htab_iter iter{table, 0, -1, nullptr};
  for (void* v = htab_iter_first(&iter); v != nullptr; v = htab_iter_next(&iter))
    names.emplace(static_cast<const char*>(htab_iter_key(&iter)));
  return names;
}
htab* cpty_tsources(const rskcon* c) {
  return c->cpty_part != nullptr ? c->cpty_part->tsources : nullptr;
}
htab* mitig_tsources(const rskcon* c) {
  return c->mitig_part != nullptr ? c->mitig_part->tsources : nullptr;
}

// The display byte of every currency of the connection's table.
std::vector<uint8_t> displays_of(const rskcon* c) {
  std::vector<uint8_t> out;
  for (int i = 0; i < c->currencies_count; ++i) out.push_back(c->currencies[i].display);
  return out;
}

// The search path's texts, in order.
std::vector<std::string> search_path_of(const rskcon* c) {
  std::vector<std::string> out;
  for (const rsk_searchlib* node = c->search_libs; node != nullptr; node = node->next)
    out.emplace_back(node->path.text != nullptr ? node->path.text : "",
                     node->path.text != nullptr ? node->path.length : 0);
  return out;
}

// Gives the working environment an empty PROPERTIES list.
void empty_properties(rskcon* c) {
  ko::connection_of(c)->environments().set_properties(
      qel::kernel::Def({qel::kernel::DefItem::make_list("PROPERTIES")}).to_items());
}

constexpr char kStatusTag[] = "<N n=\"status\">";

// The stored environments the views, parents and catalog entries name:
// E1, E2 inheriting E1, and X, made through a connection of their own so
// that the fuzzed one opens none.
void make_environments() {
  static const char* const kEnvs[] = {
      "<S n=\"NAME\">ENVS.E1</S><S n=\"DESC\">first</S>",
      "<S n=\"NAME\">ENVS.E2</S><L n=\"INHERIT\"><S>ENVS.E1</S></L>",
      "<S n=\"NAME\">ENVS.X</S><S n=\"DESC\">lone</S><S n=\"OUTPATH\">C:\\more</S>",
  };
  RSKAPIZYT_HANDLE* maker = rskapi_handle_create();
  if (maker == nullptr) fail("no request handle to make the environments with");
  for (const char* items : kEnvs) {
    const std::string doc =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
        "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:noNamespaceSchemaLocation=\"slist.xsd\">" +
        std::string(items) + "</L>";
    int32_t length = 0;
    const char* reply = rskapi_new_environment(maker, doc.c_str(), &length);
    if (reply == nullptr) fail("no reply to NewEnvironment", items);
    const std::string text(reply, static_cast<std::size_t>(length));
    call_ctx_done(maker->control, nullptr);
    const std::size_t at = text.find(kStatusTag);
    if (at == std::string::npos ||
        std::strtol(text.c_str() + at + std::strlen(kStatusTag), nullptr, 10) != 0)
      fail("an environment could not be made", text);
  }
  rskapi_handle_destroy(maker);
}

// The position data sets in POS (C:\pos) and the market data in MKT
// (C:\mkt), imported from CSV.
void make_data_sets(const Session& s) {
  auto& librefs = qel::fuzz::fuzz_host().host.part<qel::platform::HostLibrefs>();
  for (const char* dir : {"pos", "mkt"}) std::filesystem::create_directories(s.root / "C" / dir);
  if (librefs.assign("POS", "C:\\pos", {}, 0) != 0 || librefs.assign("MKT", "C:\\mkt", {}, 0) != 0)
    fail("the portfolio's libraries could not be assigned");
  const qel::store::Library pos = qel::store::library_of(*librefs.find("POS"));
  const qel::store::Library mkt = qel::store::library_of(*librefs.find("MKT"));
  if (qel::store::import_csv(kPositionsA, pos, "POSA", true).status != 0 ||
      qel::store::import_csv(kPositionsB, pos, "POSB", true).status != 0 ||
      qel::store::import_csv(kMarketData, mkt, "CURVE", true).status != 0 ||
      qel::store::import_csv(kMatrix, mkt, "MATRIX", true).status != 0)
    fail("the portfolio's data sets could not be imported");
  // The output's result members, through a libref of the session's own that
  // goes again: GetOutputDetail assigns the output's.
  std::filesystem::create_directories(s.root / "C" / "out1");
  if (librefs.assign("OUT1", "C:\\out1", {}, 0) != 0) fail("OUT1 could not be assigned");
  const qel::store::Library out = qel::store::library_of(*librefs.find("OUT1"));
  if (qel::store::import_csv(kResult, out, "SUMMARY", true).status != 0 ||
      qel::store::import_csv(kResult, out, "SIMSTAT", true).status != 0 ||
      librefs.clear("OUT1") != 0)
    fail("the output's members could not be made");
}

// The transaction file OBJ1 over the tsource OBJ1, made once through
// CreateSetTfileInfo into POS; its definition is kept for populate(), and
// what the creation staged in the working layer goes, so that the session
// begins with the layer as it was.
void make_tfile(Session& s) {
  rskcon* c = connection_of(s);
  qel::kernel::Environments& envs = ko::connection_of(c)->environments();
  const int64_t staged = envs.staged();
  int32_t length = 0;
  const std::string head = "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
  const std::string filters = head + "</L>";
  const std::string items =
      head + "<S n=\"NAME\">OBJ1</S><S n=\"PATH\">C:\\pos</S><S n=\"POSNAME\">OBJ1</S></L>";
  const char* reply =
      rskapi_create_set_tfile_info(s.handle, 1, filters.c_str(), items.c_str(), &length);
  if (reply == nullptr) fail("no reply to CreateSetTfileInfo");
  const std::string text(reply, static_cast<std::size_t>(length));
  call_ctx_done(s.handle->control, nullptr);
  const std::size_t at = text.find(kStatusTag);
  if (at == std::string::npos ||
      std::strtol(text.c_str() + at + std::strlen(kStatusTag), nullptr, 10) != 0)
    fail("the transaction file could not be made",
         text.substr(std::min(text.find("message"), text.size())));
  qel::kernel::Objects& objects = ko::connection_of(c)->objects();
  rsk_entry* e = objects.find(ObjectKind::tfile, "OBJ1");
  if (e == nullptr || !(s.tfile = objects.definition(e)))
    fail("the transaction file made has no definition");
  if (envs.staged() != staged) {
    std::vector<std::string> names;
    if (envs.entry_names("TFILE", &names) != 0) fail("the working layer could not be read");
    for (const std::string& name : names) envs.tombstone(name, "TFILE");
  }
  if (envs.staged() != staged) fail("the transaction file's staged copy could not be dropped");
}

// What identifies a file's version: the same inode, size and modification
// time.
bool same_version(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Whether a file under the root is a data set or a data-set writer's
// temporary (".<member>.<ext>.<n>.tmp").
bool data_set_file(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  const auto ends = [&](std::string_view end) {
    return name.size() >= end.size() &&
           name.compare(name.size() - end.size(), end.size(), end) == 0;
  };
  return ends(".qel7bdat") || (name.starts_with(".") && ends(".tmp"));
}

// The data set files under the root, each with its version (and with
// `bytes` its contents).
std::map<std::filesystem::path, DataSetFile> data_set_files(const std::filesystem::path& root,
                                                            bool bytes) {
  std::map<std::filesystem::path, DataSetFile> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec) || !data_set_file(it->path())) continue;
    DataSetFile f;
    if (::stat(it->path().c_str(), &f.id) != 0) continue;
    if (bytes) {
      std::ifstream in(it->path(), std::ios::binary);
      f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    out.emplace(it->path(), std::move(f));
  }
  return out;
}

std::set<std::string> librefs_of(qel::fuzz::FuzzHost& h) {
  const std::vector<std::string> all = h.host.part<qel::platform::HostLibrefs>().librefs();
  return {all.begin(), all.end()};
}

// Puts back what a run or a transaction-file creation wrote: a data set file
// the session did not have goes, one it replaced gets the session's bytes
// back, and a libref assigned for an output directory is cleared.
void restore_files(Session& s) {
  const auto now = data_set_files(s.root, false);
  for (const auto& [path, file] : now)
    if (!s.data_sets.contains(path)) {
      std::error_code ec;
      if (!std::filesystem::remove(path, ec)) fail("a data set an input wrote could not go", path);
    }
  for (auto& [path, kept] : s.data_sets) {
    const auto found = now.find(path);
    if (found != now.end() && same_version(kept.id, found->second.id)) continue;
    // Written beside and renamed over, as the writer puts a member in place.
    const std::filesystem::path beside = path.string() + ".fuzzrestore";
    std::ofstream(beside, std::ios::binary | std::ios::trunc) << kept.bytes;
    std::error_code ec;
    std::filesystem::rename(beside, path, ec);
    if (ec || ::stat(path.c_str(), &kept.id) != 0)
      fail("a data set an input replaced could not be put back", path);
  }
  auto& librefs = qel::fuzz::fuzz_host().host.part<qel::platform::HostLibrefs>();
  for (const std::string& libref : librefs_of(qel::fuzz::fuzz_host()))
    if (!s.librefs.contains(libref) && librefs.clear(libref) != 0)
      fail("a libref an input assigned could not be cleared", libref);
}

Session& session() {
  static Session* s = [] {
    auto* made = new Session;
    qel::fuzz::FuzzHost& h = qel::fuzz::fuzz_host();
    made->root = qel::fuzz::process_directory("qel-risk-handlers-fuzz");
    std::filesystem::create_directories(made->root / "C" / "envs");
    std::filesystem::create_directories(made->root / "C" / "more");
    auto& librefs = h.host.part<qel::platform::HostLibrefs>();
    if (!h.host.part<qel::platform::HostPaths>().set_root(made->root) ||
        !h.host.part<qel::platform::Appendages>().set_module_dir(QEL_MODULE_DIR) ||
        librefs.assign("ENVS", "C:\\envs", {}, 0) != 0 ||
        librefs.assign("MORE", "C:\\more", {}, 0) != 0 ||
        h.host.part<qel::platform::QelUserLibrary>().assign() != 0 ||
        !h.host.part<qel::platform::HostOptions>().set_text("RISKPATH", "C:\\envs;C:\\more"))
      qel::fuzz::fail("the host could not be set up");
    make_environments();
    // What the file checks and searches find: a catalog, a data set, a view
    // and a program file in the second library.
    if (qel::store::Catalog::create(qel::store::library_of(*librefs.find("MORE")), "CAT2") != 0)
      fail("the catalog CAT2 could not be made");
    for (const char* file : {"ds1.qel7bdat", "v1.qel7bvew", "prog.qel"})
      std::ofstream(made->root / "C" / "more" / file) << "x";
    // The portfolio's data sets, and the file OBJ1's report names.
    make_data_sets(*made);
    std::ofstream(made->root / "C" / "more" / "var.txt") << "report\n";
    // The environments stay: DeleteObject's deleteEnvironment is refused in
    // a read-only library.
    if (librefs.assign("ENVS", "C:\\envs", {}, qel::platform::host_libref_read_only) != 0)
      fail("ENVS could not be made read-only");

    made->handle = rskapi_handle_create();
    if (made->handle == nullptr) qel::fuzz::fail("no request handle");
    rskcon* c = connection_of(*made);
    if (host_slist_create(&made->empty, c->list_ctx, 8) == 0 || made->empty == nullptr)
      fail("no empty list");
    // The working environment's properties and options as a put-back
    // leaves them.
    empty_properties(c);
    appc_envopts_apply(c);
    Settings& kept = made->settings;
    std::memcpy(kept.debug.data(), c->debug, sizeof c->debug);
    kept.timer = c->timer;
    kept.env_word = c->env_word;
    if (c->temp_env == nullptr) fail("no working environment");
    kept.desc.assign(c->temp_env->desc,
                     static_cast<std::size_t>(std::max<int16_t>(c->temp_env->desc_length, 0)));
    if (c->temp_env->outpath.text != nullptr)
      kept.out_path.assign(c->temp_env->outpath.text, c->temp_env->outpath.length);
    kept.search_path = search_path_of(c);
    if (kept.search_path.size() != 2) fail("the search path is not ENVS and MORE");
    populate(*made);
    data_sources(*made);
    make_tfile(*made);
    populate(*made);
    stage(*made);
    kept.variables = variable_keys(c);
    kept.var_stamp = c->var_stamp;
    kept.timegrids_changed = c->timegrids_changed;
    kept.instypes_changed = c->instypes_changed;
    kept.actions_changed = c->actions_changed;
    kept.env_changed = c->env_changed;
    kept.methods_changed = c->temp_env->methods_changed;
    kept.objects = object_keys(c);
    const qel::kernel::Environments& envs = ko::connection_of(c)->environments();
    kept.staged = envs.staged();
    kept.tombstones = envs.tombstones();
    kept.action_free = c->kernel_rec->action_free;
    kept.displays = displays_of(c);
    kept.cpty_tsources = tsource_names(cpty_tsources(c));
    kept.mitig_tsources = tsource_names(mitig_tsources(c));
    // One request first, so that what the first request makes and keeps
    // (the call's context and its pools) is there before anything is counted.
    int32_t length = 0;
    if (rskobj_dispatch_get(made->handle, "EUR", "getCurrencyInfo", &length) == nullptr)
      qel::fuzz::fail("the warm-up request gave no reply");
    call_ctx_done(made->handle->control, nullptr);
    made->data_sets = data_set_files(made->root, true);
    made->librefs = librefs_of(h);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(session().root, ec);
    });
    return made;
  }();
  return *s;
}

// Takes out of a part's table of transaction sources the names an input
// filed there; a name the session filed must still be there.
void restore_tsources(htab* table, const std::set<std::string>& kept, const char* part) {
  for (const std::string& name : tsource_names(table))
    if (!kept.contains(name) &&
        appa_hash_remove(table, name.c_str(), static_cast<int32_t>(name.size())) != 0)
      fail(std::string("a transaction source could not be taken out of the ") + part + " part",
           name);
  if (tsource_names(table) != kept)
    fail(std::string("the ") + part + " part's transaction sources could not be put back");
}

// What the entry setters leave: the objects and methods an input defined go
// (with their staged copies); what an input staged in the working layer over
// the session's objects is dropped, as is the CURRENCY list (the objects
// themselves are defined again before the next input); method entries a
// delete put on the free list go back to the kernel; the currency displays
// and the parts' tables of transaction sources are put back.
void drop_objects(Session& s) {
  rskcon* c = connection_of(s);
  const Settings& kept = s.settings;
  qel::kernel::Connection* conn = ko::connection_of(c);
  qel::kernel::Objects& objects = conn->objects();
  for (const qel::kernel::KindRow& row : qel::kernel::kind_rows())
    for (rsk_entry* e : entries_of(c, row))
      if (!kept.objects.contains({static_cast<int32_t>(row.kind), variable_key(e->name)}) &&
          objects.remove(e) != 0)
        fail("an object an input defined could not be deleted", variable_key(e->name));
  // A free method entry is taken back by making a method entry of it, which
  // the kernel then deletes and keeps for its own reuse.
  static constexpr char kSpare[] = "FUZZ_SPARE";
  const counted_str spare{sizeof kSpare, sizeof kSpare - 1, kSpare};
  while (c->kernel_rec->action_free != kept.action_free) {
    rsk_entry* e = nullptr;
    if (appc_entry_create(c, &c->objects->actions, &spare, &spare, c->temp_env, 1, &spare, 24,
                          &e) != 0 ||
        e == nullptr || objects.remove(e) != 0)
      fail("a free method entry could not be given back to the kernel");
  }
  qel::kernel::Environments& envs = conn->environments();
  if (envs.staged() != kept.staged) {
    // The environment's lists (CURRENCY), the variables setVariable replaced,
    // the parts it changed and the objects of every kind.
    std::vector<std::string> types{
        "ENVIRONM", "VARIABLE", qel::kernel::Parts::entry_type(qel::kernel::PartKind::counterparty),
        qel::kernel::Parts::entry_type(qel::kernel::PartKind::mitigation)};
    for (const qel::kernel::KindRow& row : qel::kernel::kind_rows())
      types.emplace_back(row.entry_type);
    for (const std::string& type : types) {
      std::vector<std::string> names;
      if (envs.entry_names(type, &names) != 0) fail("the working layer could not be read", type);
      for (const std::string& name : names)
        if (!(type == "ENVIRONM" && name == "INHERIT") && !staged_by_session(type, name))
          envs.tombstone(name, type);
    }
  }
  // What the session staged is staged again before the next input, as the
  // objects are defined again.
  s.restage = true;
  if (envs.staged() > kept.staged || envs.tombstones() != kept.tombstones)
    fail("the working layer could not be put back: " + std::to_string(envs.staged()) +
         " entries staged, " + std::to_string(envs.tombstones()) + " tombstones");
  if (c->currencies_count != static_cast<int>(kept.displays.size()))
    fail("the currency table changed its size");
  for (std::size_t i = 0; i < kept.displays.size(); ++i)
    c->currencies[i].display = kept.displays[i];
  restore_tsources(cpty_tsources(c), kept.cpty_tsources, "counterparty");
  restore_tsources(mitig_tsources(c), kept.mitig_tsources, "mitigation");
}

// Puts back what a setter may have changed on the connection.
void restore(Session& s) {
  rskcon* c = connection_of(s);
  const Settings& kept = s.settings;
  std::memcpy(c->debug, kept.debug.data(), sizeof c->debug);
  c->timer = kept.timer;
  if (c->options->run_options.count != 0)
    appc_options_from_list(c, s.empty, &c->options->run_options);
  if (c->options->env_options.count != 0) {
    appc_options_from_list(c, s.empty, &c->options->env_options);
    appc_envopts_apply(c);
  }
  appc_runtrace_from_list(c, s.empty);
  appc_statictrace_from_list(c, s.empty);
  qel::kernel::Environments& envs = ko::connection_of(c)->environments();
  std::string why;
  if (envs.set_info(kept.desc, kept.out_path, {}, &why) != 0)
    fail("the working environment's settings could not be put back: " + why);
  empty_properties(c);
  c->env_word = kept.env_word;
  if (search_path_of(c) != kept.search_path) {
    appa_searchpath_clear(c);
    for (const std::string& path : kept.search_path)
      if (appa_searchpath_add(c, path.c_str(), static_cast<int32_t>(path.size()), 1, 0) != 0)
        fail("the search path could not be put back", path);
    appc_env_refresh(c);
  }
  // The variables setVariable defined go, with the stored copies it staged;
  // those it replaced are defined again before the next input.
  std::vector<rsk_var*> added;
  for (const rsk_node* n = c->objects->variables.chain.first; n != nullptr; n = n->next)
    if (!kept.variables.contains(variable_key(n->var->name))) added.push_back(n->var);
  for (rsk_var* v : added)
    if (appa_var_delete(c, v) != 0)
      fail("a variable an input defined could not be deleted", variable_key(v->name));
  drop_objects(s);
  c->var_stamp = kept.var_stamp;
  c->timegrids_changed = kept.timegrids_changed;
  c->instypes_changed = kept.instypes_changed;
  c->actions_changed = kept.actions_changed;
  c->env_changed = kept.env_changed;
  c->temp_env->methods_changed = kept.methods_changed;
}

// Makes the objects and variables read their stored properties again when
// asked, as a new definition does: what GetProperty loaded is not there for
// the next input. (The objects are defined again anyway; the variables the
// session does not define again keep their blocks.)
void unload_properties(const Session& s) {
  rskcon* c = connection_of(s);
  for (const rsk_node* n = c->objects->variables.chain.first; n != nullptr; n = n->next)
    n->var->props.load_state = 0;
  for (const qel::kernel::KindRow& row : qel::kernel::kind_rows())
    for (rsk_entry* e : entries_of(c, row)) e->props.load_state = 0;
}

// The text arguments of an input: the rest after the first byte split at
// NULs; a missing one is null.
class Args {
 public:
  explicit Args(std::string_view rest) {
    for (;;) {
      const std::size_t nul = rest.find('\0');
      texts_.emplace_back(rest.substr(0, nul));
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }
  const char* operator[](std::size_t i) const {
    return i < texts_.size() ? texts_[i].c_str() : nullptr;
  }
  std::string shown() const {
    std::string out;
    for (const std::string& t : texts_) out += (out.empty() ? "" : " | ") + t;
    return out;
  }

 private:
  std::vector<std::string> texts_;
};

// Whether a keyword dispatcher owes a reply: a keyword matches and its
// handler is built.
template <class Handler>
bool built(const rskobj_keyword<Handler>* table, int count, const char* method) {
  const int i = rskobj_keyword_find(table, count, method);
  return i >= 0 && table[i].handler != nullptr;
}

// One way in: its name, the call, and whether it owes a reply.
struct Row {
  const char* name;
  const char* (*call)(RSKAPIZYT_HANDLE* h, const Args& a, int32_t* length);
  bool (*owes)(const Args& a);
  bool changes;  // may change the connection's settings
  // May write data sets (a transaction file, a run's output) or assign a
  // libref for an output directory.
  bool writes = false;
  // May load stored properties into the blocks of objects and variables.
  bool loads = false;
};

bool always(const Args&) { return true; }

constexpr Row kRows[] = {
    {"GetObject",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskobj_dispatch_get(h, a[1], a[0], n);
     },
     [](const Args& a) { return built(rskobj_get_keywords, rskobj_get_keyword_count, a[0]); },
     false},
    {"DeleteObject",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskobj_dispatch_delete(h, a[1], a[0], n);
     },
     [](const Args& a) {
       return a[0][0] != '\0' && built(rskobj_delete_keywords, rskobj_delete_keyword_count, a[0]);
     },
     false},
    {"GetLists",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskobj_dispatch_lists(h, a[0], n);
     },
     [](const Args& a) { return built(rskobj_lists_keywords, rskobj_lists_keyword_count, a[0]); },
     false},
    {"SetObject",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskobj_dispatch_set(h, a[1], a[0], n);
     },
     [](const Args& a) { return built(rskobj_set_keywords, rskobj_set_keyword_count, a[0]); },
     true},
    {"SetObjectWCreate",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       const int32_t create = a[2] != nullptr && a[2][0] == '1' ? 1 : 0;
       return rskobj_dispatch_set_create(h, create, a[1], a[0], n);
     },
     [](const Args& a) {
       return built(rskobj_set_create_keywords, rskobj_set_create_keyword_count, a[0]);
     },
     true},
    {"CheckFile",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_check_file(h, a[0], a[1], a[2], a[3], n);
     },
     always, false},
    {"ViewEnvInfo",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_view_env_info(h, a[0], n);
     },
     always, false},
    {"GetCatalogEntryInfo",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_catalog_entry_info(h, a[0], a[1], n);
     },
     always, false},
    {"SetCatalogEntryInfo",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_set_catalog_entry_info(h, a[0], a[1], n);
     },
     always, false},
    {"DeleteCatalogEntry",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_delete_catalog_entry(h, a[0], n);
     },
     always, false},
    {"SearchPath",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_search_path(h, a[0], a[1], n);
     },
     always, false},
    {"GetLibraryMember",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_library_member(h, a[0], a[1], n);
     },
     always, false},
    {"CheckEnvWriteStatus",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_check_env_write_status(h, a[0], n);
     },
     always, false},
    {"GetFilesInSearch",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_files_in_search(h, a[0], a[1], n);
     },
     always, false},
    {"IsCurrentEnvChanged",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_is_current_env_changed(h, a[0], n);
     },
     always, false},
    // The variable methods come last, so that a seed's first byte picks the
    // row it picked before they were added.
    {"CheckReserveVariable",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_check_reserve_variable(h, a[0], n);
     },
     always, false},
    {"GetVariablesList",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_variables_list(h, a[0], a[1], a[2], n);
     },
     always, false},
    {"GetVarsInPds",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_vars_in_pds(h, a[0], a[1], a[2], n);
     },
     always, false},
    {"CanRenameVariable",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_can_rename_variable(h, a[0], n);
     },
     always, false},
    {"ValidRoletypePair",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_valid_roletype_pair(h, a[0], a[1], a[2], n);
     },
     always, false},
    {"GetAllVariables",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_all_variables(h, a[0], a[1], n);
     },
     always, false},
    // The type code is the first argument read as a number.
    {"GetAnalysisList",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_analysis_list(h, static_cast<int32_t>(std::strtol(a[0], nullptr, 10)), n);
     },
     always, false},
    // The currency and category setters and the templates come after the
    // rows above, for the same reason. SetCurrencyList hands its handler no
    // input; SetCurrencyDisplay reads its flag from the second argument.
    {"SetCurrencyList",
     [](RSKAPIZYT_HANDLE* h, const Args&, int32_t* n) {
       return setCurrencyCodesList(h, nullptr, n);
     },
     always, true},
    {"SetCurrencyDisplay",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       const int32_t flag =
           a[1] != nullptr ? static_cast<int32_t>(std::strtol(a[1], nullptr, 10)) : 0;
       return rskapi_set_currency_display(h, a[0], flag, n);
     },
     always, true},
    {"SetRFCategoriesList",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_set_rf_categories_list(h, a[0], n);
     },
     always, true},
    {"NewInputdsInfo",
     [](RSKAPIZYT_HANDLE* h, const Args&, int32_t* n) { return rskapi_new_inputds_info(h, n); },
     always, false},
    {"NewParameterMatrixInfo",
     [](RSKAPIZYT_HANDLE* h, const Args&, int32_t* n) {
       return rskapi_new_parameter_matrix_info(h, n);
     },
     always, false},
    {"NewTdataInfo",
     [](RSKAPIZYT_HANDLE* h, const Args&, int32_t* n) { return rskapi_new_tdata_info(h, n); },
     always, false},
    {"NewTsourceInfo",
     [](RSKAPIZYT_HANDLE* h, const Args&, int32_t* n) { return rskapi_new_tsource_info(h, n); },
     always, false},
    {"NewProjectInfo",
     [](RSKAPIZYT_HANDLE* h, const Args&, int32_t* n) { return rskapi_new_project_info(h, n); },
     always, false},
    {"NewVariable",
     [](RSKAPIZYT_HANDLE* h, const Args&, int32_t* n) { return rskapi_new_variable(h, n); }, always,
     false},
    {"NewTransStatsInfo",
     [](RSKAPIZYT_HANDLE* h, const Args&, int32_t* n) { return rskapi_new_trans_stats_info(h, n); },
     always, false},
    {"NewTimegridInfo",
     [](RSKAPIZYT_HANDLE* h, const Args&, int32_t* n) { return rskapi_new_timegrid_info(h, n); },
     always, false},
    {"NewRiskreportInfo",
     [](RSKAPIZYT_HANDLE* h, const Args&, int32_t* n) { return rskapi_new_riskreport_info(h, n); },
     always, false},
    // Position filters, transaction files, projects and runs, over the
    // portfolio of OBJ1 (portfolio_object()). The flags of CreateSetTfileInfo
    // and SetProjectInfo are the first argument read as a number.
    {"ValidateFilterInfo",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_validate_filter_info(h, a[0], n);
     },
     always, false},
    {"CreateSetTfileInfo",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_create_set_tfile_info(h, static_cast<int32_t>(std::strtol(a[0], nullptr, 10)),
                                           a[1], a[2], n);
     },
     always, true, true},
    {"GetTfileTransList",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_tfile_trans_list(h, a[0], a[1], n);
     },
     always, false},
    {"GetTransVarValues",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_trans_var_values(h, a[0], a[1], n);
     },
     always, false},
    {"GetRates",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) { return rskapi_get_rates(h, a[0], n); },
     always, true, true},
    {"GetPrices",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) { return rskapi_get_prices(h, a[0], n); },
     always, true, true},
    {"SetProjectInfo",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_set_project_info(h, static_cast<int32_t>(std::strtol(a[0], nullptr, 10)), a[1],
                                      n);
     },
     always, true},
    {"RunProject",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_run_project(h, a[0], a[1], n);
     },
     always, true, true},
    // Outputs, report kinds, packages, properties and input data, over the
    // output, packages, staged objects and matrix of the session. Asking for
    // an output's detail assigns a libref for its directory.
    {"CheckReportKind",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_check_report_kind(h, a[0], n);
     },
     always, false},
    {"GetOutputDetail",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_output_detail(h, a[0], n);
     },
     always, false, true},
    {"GetRiskreportOpenInfo",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_riskreport_open_info(h, a[0], a[1], a[2], n);
     },
     always, false, true},
    {"GetPackageList",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_package_list(h, a[0], a[1], n);
     },
     always, false},
    {"GetEntriesInPackage",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_entries_in_package(h, a[0], a[1], n);
     },
     always, false},
    {"GetProperty",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_property(h, a[0], a[1], n);
     },
     always, false, false, true},
    {"GetInputdsInfo",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_inputds_info(h, a[0], n);
     },
     always, false},
    {"GetMatrixColumnsRows",
     [](RSKAPIZYT_HANDLE* h, const Args& a, int32_t* n) {
       return rskapi_get_matrix_columns_rows(h, a[0], n);
     },
     always, false},
};

// Whether the request is setTsourceInfo without an input, whose answer is
// the empty text of length 0 that callers copy as it is.
bool tsource_without_input(const Row& row, const Args& a) {
  if (std::string_view(row.name) != "SetObjectWCreate" || a[1] != nullptr) return false;
  const int i =
      rskobj_keyword_find(rskobj_set_create_keywords, rskobj_set_create_keyword_count, a[0]);
  return i >= 0 && rskobj_set_create_keywords[i].handler == &setTsourceInfo;
}

// The connection words a view changes, and the auto-search switch.
struct Words {
  void* scratch;
  rsk_env* temp;
  rsk_env* cur;
  rsk_env* first;
  rsk_env** last;
  uint8_t auto_search;
  bool operator==(const Words&) const = default;
};
Words words_of(const rskcon* c) {
  return {c->scratch_save, c->temp_env,       c->cur_env,
          c->view_first,   c->view_last_link, c->options->auto_search};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qel::fuzz;
  if (size == 0 || size > 70000) return 0;
  Session& s = session();
  FuzzHost& h = fuzz_host();
  populate(s);

  const Row& row = kRows[data[0] % std::size(kRows)];
  const Args args(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  const std::string what = std::string(row.name) + " " + args.shown();
  rskcon* c = connection_of(s);

  auto& lists = h.host.part<qel::platform::HostLists>();
  const std::size_t lists_before = lists.list_count();
  const uint64_t pools_before = h.host.pools().pools_alive();
  const uint64_t catalogs_before = qel::platform::catalog_live_handles();
  const uint64_t entries_before = qel::platform::entry_live_handles();
  const uint64_t sources_before = qel::store::ds_live_handles();
  const uint64_t bindings_before = qel::store::ds_live_bindings();
  const Words words_before = words_of(c);
  int32_t length = -1;
  const char* reply = row.call(s.handle, args, &length);
  const bool owed = args[0] != nullptr && row.owes(args);
  if (reply == nullptr) {
    if (owed) fail("no reply from " + what);
  } else if (owed && tsource_without_input(row, args)) {
    // The handler has ended the call itself.
    if (length != 0 || reply[0] != '\0')
      fail("setTsourceInfo without an input answered more than the empty text", what);
  } else {
    if (!owed) fail("a reply to the unknown keyword of " + what);
    if (length <= 0) fail("a reply of length " + std::to_string(length), what);
    const std::string text(reply, static_cast<std::size_t>(length));
    call_ctx_done(s.handle->control, nullptr);
    host_pool* pool = host_sys_pool_new(host_pool_params_zeroed, nullptr, "FUZZREPL");
    if (pool == nullptr) fail("no pool for the reply");
    plist* list = plist_from_xml(text.data(), static_cast<int32_t>(text.size()), plist_new(pool));
    if (list == nullptr) fail("the reply of " + what + " is not list XML", text);
    touch_all(list);
    if (text.find(kStatusTag) == std::string::npos)
      fail("the reply of " + what + " has no status", text);
    pool->destroy(pool);
  }
  if (lists.list_count() != lists_before)
    fail(what + " left " + std::to_string(lists.list_count() - lists_before) + " host lists");
  if (h.host.pools().pools_alive() != pools_before) fail(what + " left a pool");
  if (qel::platform::catalog_live_handles() != catalogs_before ||
      qel::platform::entry_live_handles() != entries_before)
    fail(what + " left a catalog or an entry open");
  if (qel::store::ds_live_handles() != sources_before ||
      qel::store::ds_live_bindings() != bindings_before)
    fail(what + " left a data set or a binding open");
  if (!(words_of(c) == words_before))
    fail(what + " changed the connection's view words or its auto-search switch");
  if (row.changes) restore(s);
  if (row.writes) restore_files(s);
  if (row.loads) unload_properties(s);
  h.host.log().clear();
  return 0;
}
