// The kernel's positions over the sandbox portfolio: a transaction file made
// from two position data sets (A168) with its counts N, TOTAL, NSELECT and
// NFILES and each of its outcomes; the file's data set and entry, defined
// only once the data set was written, so that a failed creation (a missing
// data set, a store fault while it is written) leaves an older file whole;
// the instrument file reading it back (A113-A115, A194, A196, A197, A199,
// A229): names, holders, the designated variables, the delta-gamma and
// cash-flow areas, filters, repeat-safety and the allocator's live blocks;
// and the check of a position filter (A236).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "abi/host_services.h"
#include "abi/host_store.h"
#include "platform/kernel/connection.h"
#include "platform/kernel/def.h"
#include "platform/kernel/objects.h"
#include "platform/kernel/positions.h"
#include "platform/kernel/search_path.h"
#include "platform/kernel/tfile_rows.h"
#include "platform/store/fault_vfs.h"
#include "src/runtime/host_services.h"
#include "tests/support/kernel_env_fixture.h"
#include "tests/support/portfolio_fixture.h"
#include "tests/support/store_fixture.h"

namespace {

using qel::kernel::Connection;
using qel::kernel::Def;
using qel::kernel::DefItem;
using qel::kernel::Kernel;
using qel::kernel::ObjectKind;
using qel::kernel::TfileRows;
using qel::test::counted;
namespace portfolio = qel::test::portfolio;
using I = DefItem;

constexpr int32_t kModeInput = 73;
const char kBlankName[9] = "        ";

std::string str(const char* text) { return text != nullptr ? std::string(text) : std::string(); }
// Whether a line of the host log holds the text.
bool logged(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) return true;
  return false;
}
std::string cs_text(const counted_str& cs) {
  return cs.text != nullptr ? std::string(cs.text, cs.length) : std::string();
}

// Filter nodes as a handler makes them: the last made first.
class FilterChain {
 public:
  explicit FilterChain(const std::vector<std::string>& names) : names_(names) {
    nodes_.resize(names_.size());
    for (std::size_t i = 0; i < names_.size(); ++i) {
      rsk_filter_node& n = nodes_[i];
      std::memset(&n, 0, sizeof n);
      n.name.name = counted(names_[i]);
      n.next = i > 0 ? &nodes_[i - 1] : nullptr;
    }
  }
  rsk_filter_node* head() { return nodes_.empty() ? nullptr : &nodes_.back(); }

 private:
  std::vector<std::string> names_;
  std::vector<rsk_filter_node> nodes_;
};

struct Counts {
  double n, total, nselect;
  int32_t nfiles;
  bool operator==(const Counts&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Counts& c) {
  return os << "N " << c.n << " TOTAL " << c.total << " NSELECT " << c.nselect << " NFILES "
            << c.nfiles;
}

class KernelPositions : public qel::test::KernelConnectionFixture {
 protected:
  KernelPositions() : KernelConnectionFixture("kernel-positions") {}

  void SetUp() override {
    KernelConnectionFixture::SetUp();
    poslib = library("POSLIB", "positions");
    ASSERT_NO_FATAL_FAILURE(portfolio::build(c, poslib));
  }
  Connection& conn() { return *Kernel::get().find(c); }
  rsk_entry* define(ObjectKind kind, const Def& def) {
    return conn().objects().define(kind, def, c->temp_env, true);
  }
  // A168 over the transaction source, with the filters named; the chain is
  // freed as soon as the slot returned.
  int32_t create(const std::string& name, const std::vector<std::string>& filters = {},
                 const std::string& tsource = portfolio::kTsource, const std::string& path = "") {
    const counted_str n = counted(name), p = counted(path);
    auto chain = std::make_unique<FilterChain>(filters);
    const int32_t result =
        appa_tfile_create(c, const_cast<rsk_tsource*>(portfolio::tsource_object(c, tsource)), &n,
                          &p, 0, chain->head(), kBlankName);
    chain.reset();
    return result;
  }
  Counts counts() const {
    return {c->instfile->n, c->instfile->total, c->instfile->nselect, c->instfile->nfiles};
  }
  rsk_entry* tfile(const std::string& name) {
    return conn().objects().find(ObjectKind::tfile, name);
  }
  std::optional<Def> tfile_def(const std::string& name) {
    rsk_entry* e = tfile(name);
    return e != nullptr ? conn().objects().definition(e) : std::nullopt;
  }
  // The INSTID of every row of a transaction file's data set.
  std::vector<std::string> ids_in(const std::string& name) {
    std::vector<std::string> ids;
    std::unique_ptr<TfileRows> rows;
    std::string why;
    EXPECT_EQ(TfileRows::open(conn(), tfile(name), &rows, &why), 0) << why;
    if (rows == nullptr) return ids;
    const int col = rows->column_of("INSTID");
    while (rows->next()) ids.push_back(std::string(rows->text(col)));
    EXPECT_FALSE(rows->failed());
    return ids;
  }
  void* control() { return &c->instfile->control; }
  // The instrument names A199 reads, after A194 with the filters given.
  std::vector<std::string> read_names(const std::string& name,
                                      const std::vector<std::string>& filters = {}) {
    std::vector<std::string> names;
    EXPECT_EQ(appa_instfile_create1(c), 0);
    EXPECT_EQ(appa_instfile_create2(c), 0);
    EXPECT_EQ(appa_instfile_open(c, control(), tfile(name), kModeInput), 0);
    if (!filters.empty()) {
      FilterChain chain(filters);
      EXPECT_EQ(appa_instfile_filter(c, control(), chain.head()), 0);
    }
    void* record = nullptr;
    while (appa_instfile_read(c, control(), &record) == 0)
      names.push_back(cs_text(static_cast<rsk_instrec*>(record)->name));
    appa_instfile_close(c, control());
    appa_instfile_cleanup(c);
    return names;
  }
  // A tsource over TDATA of the members given (names "LIB.MEMBER" or bare).
  void source(const std::string& name, const std::vector<std::string>& members) {
    std::vector<std::string> sets;
    for (std::size_t i = 0; i < members.size(); ++i) {
      const std::string td = name + "_TD" + std::to_string(i + 1);
      ASSERT_NE(define(ObjectKind::tdata, portfolio::tdata(td, members[i], {})), nullptr);
      sets.push_back(td);
    }
    ASSERT_NE(define(ObjectKind::tsource, portfolio::tsource(name, sets)), nullptr);
  }

  qel::store::Library poslib;
};

TEST_F(KernelPositions, CountsOfACreationWithAndWithoutFilters) {
  struct Case {
    std::vector<std::string> filters;
    Counts counts;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {{}, {5, 5, 5, 2}, portfolio::kAllIds},
      {{"AAA"}, {3, 5, 3, 2}, portfolio::kAaaIds},
      {{"USD", "AAA"}, {2, 5, 2, 2}, portfolio::kAaaUsdIds},
      {{"NOSUCH", "AAA"}, {3, 5, 3, 2}, portfolio::kAaaIds},  // unknown: logged, left out
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::PrintToString(k.filters));
    ASSERT_EQ(create("TF1", k.filters), 0);
    EXPECT_EQ(counts(), k.counts);
    EXPECT_EQ(ids_in("TF1"), k.ids);
    const std::optional<Def> def = tfile_def("TF1");
    ASSERT_TRUE(def.has_value());
    EXPECT_EQ(def->number("N"), k.counts.n);
    EXPECT_EQ(def->number("TOTAL"), 5);
    EXPECT_EQ(def->number("NSELECT"), k.counts.nselect);
    EXPECT_EQ(def->number("NFILES"), 2);
    EXPECT_EQ(def->text("TSOURCE"), "TS");
  }
  EXPECT_TRUE(logged(host.log().lines(), "NOSUCH is not defined"));
}

TEST_F(KernelPositions, OutcomesInTheirOrder) {
  ASSERT_EQ(qel::store::import_csv("INSTID,VALUE\n", poslib, "EMPTY", true).status, 0);
  ASSERT_NO_FATAL_FAILURE(source("NONE", {}));
  ASSERT_NO_FATAL_FAILURE(source("NOROWS", {"POSLIB.EMPTY"}));
  ASSERT_NO_FATAL_FAILURE(source("UNREAD", {"POSLIB.NOPE1", "POSLIB.NOPE2"}));
  ASSERT_NO_FATAL_FAILURE(source("PART", {"POSLIB.POSA", "POSLIB.NOPE1"}));
  // A tsource naming a TDATA that is not defined.
  ASSERT_NE(define(ObjectKind::tsource, portfolio::tsource("GHOST", {"TDA", "UNDEFINED"})),
            nullptr);
  struct Case {
    const char* tsource;
    int32_t result;
    Counts counts;
  };
  const Case cases[] = {
      {"NONE", -1, {0, 0, 0, 0}},    // no data sets
      {"UNREAD", 2, {0, 0, 0, 0}},   // none readable: their number
      {"PART", -2, {0, 3, 3, 1}},    // some missing
      {"GHOST", -2, {0, 3, 3, 1}},   // a TDATA that is not there
      {"NOROWS", -1, {0, 0, 0, 1}},  // no rows
      {"TS", 0, {5, 5, 5, 2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.tsource);
    const std::string name = std::string("T_") + k.tsource;
    EXPECT_EQ(create(name, {}, k.tsource), k.result);
    EXPECT_EQ(counts(), k.counts);
    EXPECT_EQ(tfile(name) != nullptr, k.result == 0);  // defined only when created
    const auto file = qel::store::member_path(*qel::kernel::library_of_libref(host, "WORK"), name,
                                              qel::store::MemberKind::data);
    EXPECT_EQ(std::filesystem::exists(*file), k.result == 0);
  }
  // A tsource object the kernel does not hold has no positions.
  const counted_str n = counted("T_X"), p = counted("");
  rsk_tsource stray{};
  EXPECT_EQ(appa_tfile_create(c, &stray, &n, &p, 0, nullptr, kBlankName), -1);
}

TEST_F(KernelPositions, TheFileHoldsAColumnPerVariableThenTheArrayColumns) {
  ASSERT_EQ(create("TF1", {"USD", "AAA"}, "TS", "C:\\positions"), 0);
  const std::optional<Def> def = tfile_def("TF1");
  ASSERT_TRUE(def.has_value());
  EXPECT_EQ(def->text("PATH"), "C:\\positions");
  const auto* filters = def->list("FILTERS");
  ASSERT_NE(filters, nullptr);
  ASSERT_EQ(filters->size(), 2u);
  EXPECT_EQ((*filters)[0].str, "AAA");  // the chain's order: the last made first
  EXPECT_EQ((*filters)[1].str, "USD");
  // Staged in the working layer like other objects.
  EXPECT_TRUE(conn().environments().read("TF1", "TFILE").has_value());

  std::unique_ptr<TfileRows> rows;
  std::string why;
  ASSERT_EQ(TfileRows::open(poslib, "TF1", &rows, &why), 0) << why;
  std::vector<std::string> columns;
  for (int i = 0; i < rows->column_count(); ++i) columns.emplace_back(rows->column_name(i));
  const std::vector<std::string> head = {"INSTID",   "INSTTYPE",   "CURRENCY", "VALUE",
                                         "NOTIONAL", "RATING",     "ACCRUED",  "PAYMENTS",
                                         "DGDATA_N", "DGDATA_BASE"};
  ASSERT_GE(columns.size(), head.size());
  EXPECT_EQ(std::vector<std::string>(columns.begin(), columns.begin() + head.size()), head);
  EXPECT_EQ(rows->column_of("NOM"), -1);  // mapped to NOTIONAL
  EXPECT_EQ(rows->column_of("EXTRA"), -1);
  EXPECT_GE(rows->column_of("DGDATA_GAMMA6"), 0);
  EXPECT_GE(rows->column_of("CFDATA_VALUE2"), 0);
  EXPECT_EQ(columns.size(), head.size() + 3 + 3 + 3 + 6 + 1 + 2 + 2 + 2);
  ASSERT_TRUE(rows->next());
  EXPECT_EQ(rows->text(rows->column_of("INSTID")), "B1");
  EXPECT_EQ(rows->number(rows->column_of("NOTIONAL")), 1000);
  EXPECT_EQ(rows->text(rows->column_of("RATING")), "AAA");
  EXPECT_EQ(rows->text(rows->column_of("DGDATA_NAME3")), "FXEUR");
}

TEST_F(KernelPositions, AFailedCreationLeavesTheOlderFileWhole) {
  ASSERT_EQ(create("TF1"), 0);
  ASSERT_EQ(ids_in("TF1"), portfolio::kAllIds);
  ASSERT_NO_FATAL_FAILURE(source("PART", {"POSLIB.POSA", "POSLIB.NOPE"}));
  EXPECT_EQ(create("TF1", {"AAA"}, "PART"), -2);
  EXPECT_EQ(tfile_def("TF1")->number("N"), 5);
  EXPECT_EQ(ids_in("TF1"), portfolio::kAllIds);

  // A store fault at each write or sync: never answered 0, the reason
  // logged. A fault while the new data set is written leaves the older file
  // whole; one after it was committed (the working layer's entry) leaves
  // the new file with its entry, unsaved.
  const fixture::FaultVfsAsDefault fault_vfs;
  ASSERT_EQ(fault_vfs.status(), SQLITE_OK);
  int kept = 0, unsaved = 0;
  bool done = false;
  for (int64_t n = 1; n < 200 && !done; ++n) {
    SCOPED_TRACE("fault at operation " + std::to_string(n));
    qel::store::fault_vfs_arm(qel::store::fault_write | qel::store::fault_sync, n, SQLITE_IOERR);
    const int32_t result = create("TF1", {"AAA"});
    const bool fired = qel::store::fault_vfs_fired();
    qel::store::fault_vfs_disarm();
    const std::vector<std::string> ids = ids_in("TF1");
    if (result != 0) {
      EXPECT_TRUE(fired);
      EXPECT_GT(result, 0);
      if (ids == portfolio::kAllIds) {
        ++kept;
        EXPECT_EQ(tfile_def("TF1")->number("N"), 5);
        EXPECT_TRUE(logged(host.log().lines(), "TF1 cannot be written"));
      } else {
        ++unsaved;
        EXPECT_EQ(ids, portfolio::kAaaIds);
        EXPECT_EQ(tfile_def("TF1")->number("N"), 3);  // the entry describes the data set
        EXPECT_TRUE(logged(host.log().lines(), "cannot be stored in the working layer"));
      }
    } else {
      done = !fired;
      EXPECT_EQ(ids, portfolio::kAaaIds);
    }
    ASSERT_EQ(create("TF1"), 0);  // back to the older file
  }
  EXPECT_TRUE(done);
  EXPECT_GT(kept, 0);
  EXPECT_GT(unsaved, 0);
}

TEST_F(KernelPositions, AMemberIsLookedForInEveryLibraryOfTheSearchPath) {
  ASSERT_NO_FATAL_FAILURE(source("BARE", {"POSA"}));
  EXPECT_EQ(create("TF2", {}, "BARE"), 1);  // POSLIB is not on the path
  ASSERT_EQ(qel::kernel::add_search_library(conn(), "C:\\positions"), 0);
  c->options->auto_search = 0;  // a creation searches every library all the same
  EXPECT_EQ(create("TF2", {}, "BARE"), 0);
  EXPECT_EQ(counts(), (Counts{3, 3, 3, 1}));
}

TEST_F(KernelPositions, RecordsHoldersAndTheDesignatedVariables) {
  ASSERT_EQ(create("TF1"), 0);
  ASSERT_EQ(appa_instfile_create1(c), 0);
  ASSERT_EQ(appa_instfile_create2(c), 0);
  ASSERT_EQ(appa_instfile_open(c, control(), tfile("TF1"), kModeInput), 0);
  void* out = nullptr;
  ASSERT_EQ(appa_instfile_read(c, control(), &out), 0);
  auto* r = static_cast<rsk_instrec*>(out);
  EXPECT_EQ(cs_text(r->name), "B1");
  // One holder per variable column but the designated ones, in column order.
  std::vector<std::string> held;
  for (const rsk_holder* h = r->holders; h != nullptr; h = h->next)
    held.push_back(cs_text(h->var->name));
  EXPECT_EQ(held, (std::vector<std::string>{"VALUE", "NOTIONAL", "RATING", "ACCRUED", "PAYMENTS"}));
  const auto holder = [&](const char* name) {
    const counted_str n = counted(name);
    return static_cast<rsk_holder*>(appa_instrec_var(c, r, &n));
  };
  ASSERT_NE(holder("notional"), nullptr);
  EXPECT_EQ(holder("notional")->value.number, 1000);
  EXPECT_EQ(holder("VALUE")->var->value, &holder("VALUE")->value.number);
  EXPECT_EQ(str(holder("RATING")->value.text), "AAA ");  // blank-padded to its width
  EXPECT_EQ(holder("RATING")->var->value, holder("RATING")->value.text);
  // The designated variables: values of this record, found by A229 too.
  EXPECT_EQ(str(static_cast<char*>(c->trans_var1->value)).substr(0, 3), "B1 ");
  EXPECT_EQ(std::string(static_cast<char*>(c->trans_var2->value)).find_last_not_of(' '), 3u);
  ASSERT_NE(holder("CURRENCY"), nullptr);
  EXPECT_EQ(str(holder("CURRENCY")->value.text), "USD");
  EXPECT_EQ(c->trans_var3->value, holder("CURRENCY")->value.text);
  EXPECT_EQ(holder("DGDATA"), nullptr);
  EXPECT_EQ(holder("NOSUCH"), nullptr);
  rsk_instrec other{};
  const counted_str notional = counted("NOTIONAL");
  EXPECT_EQ(appa_instrec_var(c, &other, &notional), nullptr);

  // The record is reused; the values follow each read.
  std::vector<std::string> names = {"B1"};
  std::vector<double> values = {holder("VALUE")->value.number};
  while (appa_instfile_read(c, control(), &out) == 0) {
    EXPECT_EQ(out, r);
    names.push_back(cs_text(r->name));
    values.push_back(*static_cast<double*>(holder("VALUE")->var->value));
  }
  EXPECT_EQ(names, portfolio::kAllIds);
  EXPECT_EQ(values[3], 75);
  EXPECT_EQ(qel::host_missing_kind(values[4]), '.');  // L2 has no VALUE
  appa_instfile_close(c, control());
  EXPECT_EQ(c->trans_var1->value, nullptr);  // nothing points at a closed file
  EXPECT_EQ(c->delta_gamma_var->value, nullptr);
  appa_instfile_cleanup(c);

  // Without an INSTID column the name is POS<row>.
  ASSERT_EQ(
      qel::store::import_csv("INSTTYPE,VALUE\nBOND,1\nSWAP,2\n", poslib, "NOIDS", true).status, 0);
  ASSERT_NO_FATAL_FAILURE(source("NOIDS", {"POSLIB.NOIDS"}));
  ASSERT_EQ(create("TF3", {}, "NOIDS"), 0);
  EXPECT_EQ(read_names("TF3"), (std::vector<std::string>{"POS1", "POS2"}));
}

TEST_F(KernelPositions, DeltaGammaAndCashFlowAreas) {
  ASSERT_EQ(create("TF1"), 0);
  ASSERT_EQ(appa_instfile_create1(c), 0);
  ASSERT_EQ(appa_instfile_open(c, control(), tfile("TF1"), kModeInput), 0);
  const rsk_var* dg = c->delta_gamma_var;
  const rsk_var* cf = c->cash_flow_var;
  EXPECT_EQ(dg->dim_limit, 3);  // the largest n of the file
  EXPECT_EQ(cf->dim_limit, 2);
  const auto number = [](const void* area, int32_t offset, int i) {
    double v;
    std::memcpy(&v, static_cast<const uint8_t*>(area) + offset + 8 * i, sizeof v);
    return v;
  };
  const auto count = [](const void* area) {
    int32_t n;
    std::memcpy(&n, area, sizeof n);
    return n;
  };
  std::vector<std::pair<int, int>> flags;  // has delta-gamma, has cash flows per record
  void* out = nullptr;
  while (appa_instfile_read(c, control(), &out) == 0) {
    const auto* r = static_cast<const rsk_instrec*>(out);
    flags.emplace_back(r->has_delta_gamma, r->has_cash_flows);
    const std::string name = cs_text(r->name);
    if (name == "B1") {
      const void* a = dg->value;
      ASSERT_EQ(count(a), 3);
      const std::string names[] = {"IR1Y", "IR5Y", "FXEUR"};
      for (int i = 0; i < 3; ++i) {
        std::string padded = names[i];
        padded.resize(32, ' ');
        EXPECT_EQ(std::string(static_cast<const char*>(a) + dg->dg_names + 48 * i, 32), padded);
      }
      EXPECT_EQ(dg->dg_names % 8, 0);
      EXPECT_EQ(number(a, dg->dg_centers, 2), 1.1);
      EXPECT_EQ(number(a, dg->dg_base, 0), 100);
      EXPECT_EQ((std::vector<double>{number(a, dg->dg_deltas, 0), number(a, dg->dg_deltas, 1),
                                     number(a, dg->dg_deltas, 2)}),
                (std::vector<double>{10, 20, 30}));
      std::vector<double> gammas;
      for (int k = 0; k < 6; ++k) gammas.push_back(number(a, dg->dg_gammas, k));
      EXPECT_EQ(gammas, (std::vector<double>{1, 2, 3, 4, 5, 6}));  // lower triangle by rows
    }
    if (name == "L1") {
      const void* a = cf->value;
      ASSERT_EQ(count(a), 2);
      EXPECT_EQ(std::string(static_cast<const char*>(a) + cf->cf_currencies, 6), "USDEUR");
      EXPECT_EQ(cf->cf_dates % 8, 0);
      EXPECT_EQ(number(a, cf->cf_dates, 0), 22000);
      EXPECT_EQ(number(a, cf->cf_dates, 1), 22365);
      EXPECT_EQ(number(a, cf->cf_values, 0), 40);
      EXPECT_EQ(number(a, cf->cf_values, 1), 35);
    }
    if (name == "B2") {
      EXPECT_EQ(count(dg->value), 0);
    }
  }
  EXPECT_EQ(flags, (std::vector<std::pair<int, int>>{{1, 0}, {0, 0}, {0, 0}, {0, 1}, {0, 0}}));
  appa_instfile_close(c, control());
  appa_instfile_cleanup(c);
}

TEST_F(KernelPositions, ReadsWithFilters) {
  ASSERT_EQ(create("TF1"), 0);
  EXPECT_EQ(read_names("TF1"), portfolio::kAllIds);
  EXPECT_EQ(read_names("TF1", {"AAA"}), portfolio::kAaaIds);
  EXPECT_EQ(read_names("TF1", {"AAA", "USD"}), portfolio::kAaaUsdIds);
  // An unknown filter is refused and the reading stays unfiltered.
  ASSERT_EQ(appa_instfile_create1(c), 0);
  ASSERT_EQ(appa_instfile_open(c, control(), tfile("TF1"), kModeInput), 0);
  {
    FilterChain chain({"AAA", "NOSUCH"});
    EXPECT_NE(appa_instfile_filter(c, control(), chain.head()), 0);
  }
  int read = 0;
  void* out = nullptr;
  while (appa_instfile_read(c, control(), &out) == 0) ++read;
  EXPECT_EQ(read, 5);
  appa_instfile_close(c, control());
  appa_instfile_cleanup(c);
}

TEST_F(KernelPositions, OpenCloseAndCleanupAreSafeToRepeat) {
  ASSERT_EQ(create("TF1"), 0);
  rsk_entry* tf = tfile("TF1");
  EXPECT_NE(appa_instfile_open(c, control(), tf, kModeInput), 0);  // no work area yet
  ASSERT_EQ(appa_instfile_create1(c), 0);
  EXPECT_NE(appa_instfile_open(c, control(), tf, 'O'), 0);  // input only
  rsk_instfile_ctl other{};
  EXPECT_NE(appa_instfile_open(c, &other, tf, kModeInput), 0);
  EXPECT_NE(appa_instfile_open(c, control(), nullptr, kModeInput), 0);
  rsk_entry* filter = conn().objects().find(ObjectKind::filter, "AAA");
  EXPECT_NE(appa_instfile_open(c, control(), filter, kModeInput), 0);
  void* out = nullptr;
  EXPECT_NE(appa_instfile_read(c, control(), &out), 0);  // not open
  FilterChain chain({"AAA"});
  EXPECT_NE(appa_instfile_filter(c, control(), chain.head()), 0);

  ASSERT_EQ(appa_instfile_open(c, control(), tf, kModeInput), 0);
  ASSERT_EQ(appa_instfile_read(c, control(), &out), 0);
  void* const first = out;
  ASSERT_EQ(appa_instfile_create2(c), 0);  // a second create keeps the work area
  appa_instfile_close(c, control());
  appa_instfile_close(c, control());
  EXPECT_NE(appa_instfile_read(c, control(), &out), 0);
  ASSERT_EQ(appa_instfile_open(c, control(), tf, kModeInput), 0);
  ASSERT_EQ(appa_instfile_read(c, control(), &out), 0);
  EXPECT_EQ(out, first);
  appa_instfile_cleanup(c);
  appa_instfile_cleanup(c);
  appa_instfile_close(c, control());
  EXPECT_NE(appa_instfile_read(c, control(), &out), 0);
  // Cleanup while open closes first; a connection ending with a file open
  // releases it (the fixture checks no block is left).
  ASSERT_EQ(appa_instfile_create1(c), 0);
  ASSERT_EQ(appa_instfile_open(c, control(), tf, kModeInput), 0);
}

TEST_F(KernelPositions, ACycleLeavesNoBlockOfTheAllocator) {
  ASSERT_EQ(create("TF1", {"AAA"}), 0);
  const uint64_t before = conn().allocator().live_blocks();
  ASSERT_EQ(create("TF1", {"AAA", "USD"}), 0);  // replaced in place
  EXPECT_EQ(read_names("TF1", {"USD"}), portfolio::kAaaUsdIds);
  EXPECT_EQ(conn().allocator().live_blocks(), before);
  // Failures on the way too: a refused open, an unknown filter.
  ASSERT_EQ(appa_instfile_create1(c), 0);
  EXPECT_NE(appa_instfile_open(c, control(), tfile("TF1"), 'X'), 0);
  ASSERT_EQ(appa_instfile_open(c, control(), tfile("TF1"), kModeInput), 0);
  FilterChain chain({"NOSUCH"});
  EXPECT_NE(appa_instfile_filter(c, control(), chain.head()), 0);
  appa_instfile_close(c, control());
  appa_instfile_cleanup(c);
  EXPECT_EQ(conn().allocator().live_blocks(), before);
}

TEST_F(KernelPositions, FilterValidation) {
  const double missing = std::bit_cast<double>(qel::host_missing_value_bits);
  struct Case {
    const char* name;
    std::vector<DefItem> where;  // empty: no WHERE at all
    int32_t valid;               // 0 valid
  };
  const std::vector<Case> cases = {
      {"T1", {I::make_text("RATING", "AAA")}, 0},
      {"T2", {I::make_number("NOTIONAL", 5), I::make_text("INSTID", "B1")}, 0},
      {"T3", {I::make_number("VALUE", missing)}, 0},
      {"T4", {}, 0},
      {"T5", {I::make_text("NOTIONAL", "5")}, 1},
      {"T6", {I::make_number("RATING", 1)}, 1},
      {"T7", {I::make_text("NOSUCH", "x")}, 1},
      {"T8", {I::make_text(std::nullopt, "AAA")}, 1},
      {"T9", {I::make_list("RATING", {I::make_text(std::nullopt, "AAA")})}, 1},
  };
  for (const Case& k : cases) {
    Def def({I::make_text("NAME", k.name)});
    if (!k.where.empty()) def.set_list("WHERE", k.where);
    rsk_entry* e = define(ObjectKind::filter, def);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(appa_filter_validate(c, conn().objects().object(e)) != 0, k.valid != 0) << k.name;
  }
  // Only a filter object of the directory is validated.
  EXPECT_NE(appa_filter_validate(c, const_cast<rsk_tsource*>(portfolio::tsource_object(c))), 0);
  rsk_filter stray{};
  EXPECT_NE(appa_filter_validate(c, &stray), 0);
  EXPECT_NE(appa_filter_validate(c, nullptr), 0);
}

}  // namespace
