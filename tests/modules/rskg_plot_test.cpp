// The plot method of qelriskg (slot 3) through the real module, over result
// members and PROPERS catalogs of libraries under the test's root: each data
// set kind with what it leaves in the context and its lists, the kind told
// by name, each refusal with its message, a library without cross
// classifications or currency, the display builders' failures (too few
// display variables, absent or broken companions, a failed open), a second
// plot on one instance, plot cycles that leave nothing behind, and the
// double-byte upper-casing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "abi/host_list.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/loader.h"
#include "platform/host/modules/routines.h"
#include "platform/host/modules/window_methods.h"
#include "platform/store/ds_reader.h"
#include "src/displays/riskg/context.h"
#include "src/displays/riskg/display_build.h"
#include "src/displays/riskg/plot.h"
#include "src/runtime/host_services.h"
#include "tests/support/display_navigator.h"
#include "tests/support/recording_upcase.h"
#include "tests/support/result_sets.h"
#include "tests/support/rooted_host_fixture.h"
#include "tests/support/slist_shape.h"

namespace {
namespace rskg_plot_test {

namespace results = fixture::results;
using qel::platform::HostLists;
using qel::platform::RoutineCall;
using qel::platform::WindowMethods;
using qel::platform::WindowObject;
using qel::store::ds_live_bindings;
using qel::store::ds_live_handles;
using qel::test::blank_padded_name;
using qel::test::recording_upcase;
using qel::test::UpcaseCalls;
using Library = qel::store::Library;
using Strings = std::vector<std::string>;

constexpr const char* kCannotOpen = "Error: cannot open dataset.";
// The host catalog's texts of the builders' codes.
constexpr const char* kLog7002 =
    "The result data set has no data to display, or its rows are not grouped by their BY "
    "variables.";
constexpr const char* kLog7006 = "The display request is not valid for this result data set.";
constexpr const char* kLog7008 = "The result data set has no variable to display.";

struct Answer {
  std::optional<int32_t> result;
  int32_t rc = -12345;
  std::string msg;
};

class RskgPlot : public qel::test::RootedHostFixture {
 protected:
  RskgPlot() : RootedHostFixture("rskgplot") {}

  void SetUp() override {
    RootedHostFixture::SetUp();
    module = &loader.load("qelriskg");
    ASSERT_TRUE(module->entry_ran()) << module->problem;
    lists = host.part<HostLists>().new_context("TESTAPP");
    lists_before = list_count();
    blocks_before = host.allocator().live_blocks();
    object = fresh_object();
  }
  void TearDown() override {
    for (WindowObject* on : {object.get(), other.get()})
      if (on != nullptr && on->instance.holder != nullptr) {
        EXPECT_EQ(call(*on, 1, "_term"), 0);
      }
    EXPECT_EQ(ds_live_handles(), 0u) << "a data set was left open";
    EXPECT_EQ(ds_live_bindings(), 0u);
    RootedHostFixture::TearDown();
  }

  WindowMethods& methods() { return host.part<WindowMethods>(); }
  std::size_t list_count() { return host.part<HostLists>().list_count(); }

  std::optional<int32_t> call(WindowObject& on, int32_t slot, const char* name) {
    RoutineCall c(lists);
    return methods().call(module, slot, on, name, c);
  }
  // A new object (id 41 unless given) with its context made.
  std::unique_ptr<WindowObject> fresh_object(std::optional<double> id = 41.0) {
    auto on = methods().make_object(id);
    EXPECT_EQ(call(*on, 0, "_init"), 0);
    return on;
  }
  static rskg_context* context(const WindowObject& on) {
    return on.instance.holder != nullptr ? static_cast<rskg_context*>(on.instance.holder->context)
                                         : nullptr;
  }
  rskg_context* context() { return context(*object); }

  Answer plot(WindowObject& on, const std::string& name, const std::string& title = "") {
    RoutineCall c(lists);
    const int32_t rc = c.add_return_code();
    const int32_t msg = c.add_text_result();
    c.add_text(name);
    c.add_text(title);
    Answer a;
    a.result = methods().call(module, 3, on, "plot", c);
    a.rc = c.list_id(rc);
    a.msg = std::string(c.text(msg));
    return a;
  }
  Answer plot(const std::string& name, const std::string& title = "") {
    return plot(*object, name, title);
  }

  // Library LIBREF (directory of that name) with the members `write` makes
  // and, unless told otherwise, PROPERS with no cross classification and the
  // currency.
  Library results_library(const std::string& libref,
                          const std::function<void(const Library&)>& write,
                          bool with_properties = true, const std::string& currency = "EUR") {
    Library lib = library(libref, libref);
    write(lib);
    if (with_properties) {
      EXPECT_EQ(results::properties(lib, {}, currency), 0);
    }
    return lib;
  }
  // RES: the five result members of the profit-and-loss and simulation
  // kinds.
  void res_library() {
    results_library("RES", [](const Library& lib) {
      ASSERT_EQ(results::pl_curve(lib), 0);
      ASSERT_EQ(results::pl_surface(lib), 0);
      ASSERT_EQ(results::sim_density(lib), 0);
      ASSERT_EQ(results::sim_statistics(lib), 0);
      ASSERT_EQ(results::sim_factors(lib), 0);
    });
  }

  // --- Lists as the tests read them ---------------------------------------------------

  Strings names(const SLIST* list) {
    Strings out;
    for (const slist_item* i = list != nullptr ? list->first : nullptr; i != nullptr; i = i->next)
      out.push_back(i->name != nullptr ? std::string(i->name->text, i->name->length) : "-");
    return out;
  }
  // The character items as "NAME=value", in order.
  Strings texts(const SLIST* list) {
    Strings out;
    for (const slist_item* i = list != nullptr ? list->first : nullptr; i != nullptr; i = i->next)
      if (i->kind == 'C')
        out.push_back(std::string(i->name->text, i->name->length) + "=" +
                      std::string(i->value.text.text, i->value.text.length));
    return out;
  }
  std::string text_of(SLIST* list, const char* name) {
    const char* text = nullptr;
    int16_t length = 0;
    if (host_slist_get_char(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &text,
                            &length, nullptr, 0) != 0 ||
        text == nullptr)
      return "<none>";
    return std::string(text, static_cast<std::size_t>(length));
  }
  Strings shape(const SLIST* list) { return fixture::shape(host.part<HostLists>(), list); }

  // What a plot leaves in the lists it fills, in one text per list.
  Strings plot_lists(rskg_context* c) {
    Strings out;
    for (const SLIST* list : {c->byselect, c->ccselect, c->bygroup, c->byinfo, c->bygrpinfo,
                              c->dispvars, c->byvars, c->ccvars, c->widgets}) {
      std::string joined;
      for (const std::string& line : shape(list)) joined += line + "\n";
      out.push_back(joined);
    }
    return out;
  }

  qel::platform::ModuleLoader loader{host, QEL_MODULE_DIR};
  const qel::platform::LoadedModule* module = nullptr;
  slist_ctx* lists = nullptr;
  std::unique_ptr<WindowObject> object;
  std::unique_ptr<WindowObject> other;
  std::size_t lists_before = 0;
  uint64_t blocks_before = 0;
};

// --- Each kind ----------------------------------------------------------------------

struct KindCase {
  std::string name;
  std::string title;
  int32_t kind, state, primary;
  std::string member, frame;
  std::vector<int32_t> open_slots;
  Strings byvars, dispvars, bygrpinfo;
  Strings widgets;  // item names in order
  std::string wname;
  Strings axes;  // DISPLAY's axis items that are set, "NAME=value"
  std::string currency;
};

// Axis items of the density display and of the influence display: RI and
// NAME, entries 1 and 2 of the SIMRFIM variables (over time, after the four
// key columns). The members have no labels: a label item shows the name.
const Strings kDensityAxes{"XVAR1=PROFIT", "XVAR2=PLPCT", "YVAR=PDF", "YVAR2=CDF"};
const Strings kFactorAxes{"HVAR=RI", "HLABEL=RI", "VVAR=NAME", "VLABEL=NAME"};
Strings joined(Strings a, const Strings& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(RskgPlot, EachKindFillsTheContextAndItsLists) {
  res_library();
  results_library(
      "TIME",
      [](const Library& lib) {
        ASSERT_EQ(results::sim_statistics_over_time_as(lib, "SIMSTAT"), 0);
        ASSERT_EQ(results::sim_factors_over_time_as(lib, "SIMRFIM"), 0);
      },
      true, "USD");
  results_library("TIMER", [](const Library& lib) {
    ASSERT_EQ(results::sim_factors_over_time_as(lib, "SIMRFIM"), 0);
  });
  const Strings result_sublists{"SIMDENS", "SIMSTAT", "SIMRFIM"};
  const Strings pdf_widgets{"RESLAB", "SELLAB", "PLOTSEL1", "PLOTSEL2", "WNAME",    "TAB1",
                            "TAB2",   "TAB3",   "STAT1",    "STAT2",    "FUNCSEL1", "FUNCSEL2"};
  const Strings axes3 = joined(kDensityAxes, kFactorAxes);
  const KindCase cases[] = {
      {"RES.PLCURVE",
       "",
       1,
       1,
       0,
       "PLCURVE",
       "PLC",
       {0},
       {"NAME", "RESULTNAME"},
       {"FACTOR1", "PL", "PLPCT", "VALUE"},
       {"1", "2", "3"},
       {"RESLAB", "SELLAB", "PLOTSEL1", "PLOTSEL2", "WNAME", "NAMLAB", "TAB1", "TAB2"},
       "Profit and loss curves of RES.PLCURVE",
       {},
       "EUR     "},
      {"RES.PLSURF",
       "Surface of book one   ",
       2,
       2,
       0,
       "PLSURF",
       "PLS",
       {0},
       {"NAME", "RESULTNAME", "NAME2"},
       {"FACTOR1", "FACTOR2", "PL", "PLPCT", "VALUE"},
       {"1", "2"},
       {"WNAME", "RESLAB", "SELLAB", "PLOTSEL1", "PLOTSEL2", "NAMLAB", "TAB1", "TAB2"},
       "Surface of book one",
       {},
       "EUR     "},
      {"RES.SIMDENS",
       "",
       3,
       3,
       0,
       "SIMDENS",
       "PDF",
       {0, 1, 2},
       {"RESULTNAME"},
       result_sublists,
       {"1", "2"},
       pdf_widgets,
       "Simulation results of RES.SIMDENS",
       axes3,
       "EUR     "},
      {"RES.SIMSTAT",
       "",
       4,
       3,
       1,
       "SIMSTAT",
       "PDF",
       {0, 1, 2},
       {"RESULTNAME"},
       result_sublists,
       {"1", "2"},
       pdf_widgets,
       "Simulation results of RES.SIMSTAT",
       axes3,
       "EUR     "},
      {"RES.SIMRFIM",
       "",
       5,
       3,
       2,
       "SIMRFIM",
       "PDF",
       {0, 1, 2},
       {"RESULTNAME"},
       result_sublists,
       {"1", "2"},
       pdf_widgets,
       "Simulation results of RES.SIMRFIM",
       axes3,
       "EUR     "},
      {"TIME.SIMTIME",
       "",
       4,
       4,
       1,
       "SIMSTAT",
       "SIM",
       {1, 2},
       {"ANALYSISNUMBER", "SIMULATIONCASE"},
       {"SIMSTAT", "SIMRFIM"},
       {"1", "2"},
       {"RESLAB", "SELLAB", "PLOTSEL1", "PLOTSEL2", "WNAME", "TAB1", "TAB2", "TAB3", "STAT1",
        "STAT2"},
       "Simulation results over time of TIME.SIMTIME",
       kFactorAxes,
       "USD     "},
      {"TIMER.SIMTIME",
       "",
       5,
       4,
       2,
       "SIMRFIM",
       "SIM",
       {2},
       {"ANALYSISNUMBER", "SIMULATIONCASE"},
       {"SIMSTAT", "SIMRFIM"},
       {"1", "2"},
       {"RESLAB", "SELLAB", "PLOTSEL1", "PLOTSEL2", "WNAME", "TAB1", "TAB2", "TAB3", "STAT1",
        "STAT2"},
       "Simulation results over time of TIMER.SIMTIME",
       kFactorAxes,
       "EUR     "},
  };
  for (const KindCase& k : cases) {
    SCOPED_TRACE(k.name);
    other = fresh_object();
    const Answer a = plot(*other, k.name, k.title);
    ASSERT_EQ(a.result, 0);
    ASSERT_EQ(a.rc, 0) << a.msg;
    rskg_context* c = context(*other);
    const std::string libref = k.name.substr(0, k.name.find('.'));
    EXPECT_EQ(std::string(c->libref, 8), libref + std::string(8 - libref.size(), ' '));
    EXPECT_EQ(std::string(c->member.name, c->member.length), k.member);
    EXPECT_EQ(c->display_kind, k.kind);
    EXPECT_EQ(c->display_state, k.state);
    EXPECT_EQ(c->primary, k.primary);
    EXPECT_EQ(c->rskgobj, 41);
    EXPECT_EQ(std::string(c->currency, 8), k.currency);
    for (int32_t slot = 0; slot < 3; ++slot) {
      const bool open =
          std::find(k.open_slots.begin(), k.open_slots.end(), slot) != k.open_slots.end();
      EXPECT_EQ(c->nav[slot] != nullptr, open) << "slot " << slot;
      EXPECT_EQ(c->info[slot] != nullptr, open) << "slot " << slot;
    }
    EXPECT_EQ(ds_live_handles(), k.open_slots.size()) << "one data set per navigator";

    Strings root{"LIBNAME=" + libref, "MEMNAME=" + k.name.substr(k.name.find('.') + 1)};
    if (!k.title.empty()) root.push_back("DSLABEL=" + k.wname);
    root.push_back("FRAME=" + k.frame);
    EXPECT_EQ(texts(c->root), root);
    EXPECT_EQ(names(c->byvars), k.byvars);
    EXPECT_EQ(names(c->dispvars), k.dispvars);
    EXPECT_EQ(names(c->bygrpinfo), k.bygrpinfo);
    EXPECT_EQ(c->nby, static_cast<int32_t>(k.byvars.size()));
    EXPECT_EQ(c->nby_select, c->nby) << "BYVARS names every BY variable";
    EXPECT_EQ(c->ncc, 0);
    EXPECT_EQ(names(c->bygroup), k.byvars);
    EXPECT_EQ(names(c->widgets), k.widgets);
    EXPECT_EQ(text_of(c->widgets, "WNAME"), k.wname);
    EXPECT_EQ(text_of(c->widgets, "RESLAB"), "Result:");
    EXPECT_NE(text_of(c->display, "BYLINE"), "<none>");
    Strings axes;
    for (const char* item : {"XVAR1", "XVAR2", "YVAR", "YVAR2", "HVAR", "HLABEL", "VVAR", "VLABEL"})
      if (const std::string t = text_of(c->display, item); t != "<none>")
        axes.push_back(std::string(item) + "=" + t);
    EXPECT_EQ(axes, k.axes);
    if (k.state == 4) {
      EXPECT_GT(c->pseudomap->count, 0);
    }
    EXPECT_EQ(call(*other, 1, "_term"), 0);
    EXPECT_EQ(ds_live_handles(), 0u);
  }
}

// The kind of a member name: case-blind, trailing blanks ignored, one more
// character refused; and the plot of a lower-case name.
TEST_F(RskgPlot, KindByMemberName) {
  const struct {
    std::string name;
    int16_t length;  // the record's length (the name may be shorter)
    int32_t kind;
  } names[] = {{"PLCURVE", 7, 1},  {"plcurve", 7, 1},  {"PlSurf", 6, 2},  {"simdens   ", 10, 3},
               {"SIMSTAT", 32, 4}, {"SimRfim", 7, 5},  {"simtime", 7, 6}, {"PLCURVES", 8, -1},
               {"PLCURV", 6, -1},  {"plcurve", 6, -1}, {"", 0, -1},       {"SIMTIMEX", 8, -1}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    name32 member = blank_padded_name(n.name);
    member.length = n.length;
    const name32 before = member;
    EXPECT_EQ(rskg_dataset_kind(&member), n.kind);
    EXPECT_EQ(std::memcmp(&before, &member, sizeof member), 0) << "the record is not changed";
  }
  res_library();
  EXPECT_EQ(plot("res.plcurve").rc, 0);
  EXPECT_EQ(context()->display_kind, 1);
  const Answer longer = plot("RES.PLCURVE1");
  EXPECT_EQ(longer.rc, 1);
  EXPECT_EQ(longer.msg, "ERROR: Plot action not yet defined for this type of dataset.");
}

// Each refusal of the plot with its message; the refusals before the set-up
// leave no list behind.
TEST_F(RskgPlot, EachRefusalAnswersItsMessage) {
  res_library();
  results_library(
      "NOPROP", [](const Library& lib) { ASSERT_EQ(results::pl_curve(lib), 0); }, false);
  results_library("LACK", [](const Library& lib) {
    ASSERT_EQ(results::pl_curve_lacking_as(lib, "PLCURVE"), 0);
  });
  const struct {
    std::string name;
    std::function<void()> arrange;
    std::string msg;
    bool before_setup;
    const char* log;
  } cases[] = {
      {"1BAD.PLCURVE", {}, "ERROR: cannot find data set 1BAD.PLCURVE.", true, nullptr},
      {"RES..PLCURVE", {}, "ERROR: cannot find data set RES..PLCURVE.", true, nullptr},
      {"NINECHARS.PLCURVE", {}, "ERROR: cannot find data set NINECHARS.PLCURVE.", true, nullptr},
      {"RES.RESULTS",
       {},
       "ERROR: Plot action not yet defined for this type of dataset.",
       true,
       nullptr},
      {"RES.PLCURVE", [&] { host.faults().fail("lists.create", 1); },
       "ERROR: error in creating list.", true, nullptr},
      {"RES.PLCURVE", [&] { host.faults().fail("lists.create", 1, 3); },
       "ERROR: error in creating list.", true, nullptr},
      {"NOPROP.PLCURVE", {}, "Error in reading cross classifications from catalog.", true, nullptr},
      // Three working lists and the BY entry, then the first display sublist.
      {"RES.SIMDENS", [&] { host.faults().fail("lists.create", 1, 5); },
       "ERROR: error in creating display list.", true, nullptr},
      {"RES.SIMDENS", [&] { host.faults().fail("lists.create", 1, 7); },
       "ERROR: error in creating display list.", true, nullptr},
      {"RES.PLCURVE", [&] { host.faults().fail("lists.insert", 1); },
       "ERROR: in creating exclude and display lists for dataset plot.", true, nullptr},
      {"RES.SIMSTAT", [&] { host.faults().fail("lists.insert", 1, 12); },
       "ERROR: in creating exclude and display lists for dataset plot.", true, nullptr},
      {"PLCURVE", {}, kCannotOpen, true, nullptr},
      {"LACK.PLCURVE", {}, kCannotOpen, false, kLog7008},
      {"TIMELESS.SIMTIME", {}, kCannotOpen, false, kLog7006},
      {"NOMEM.PLCURVE", {}, kCannotOpen, false, nullptr},
      {"FOREIGN.PLCURVE", {}, kCannotOpen, false, nullptr},
      {"DAMAGED.PLCURVE", {}, kCannotOpen, false, nullptr},
      {"LINES.PLCURVE", {}, "Error in reading cross classifications from catalog.", true, nullptr},
  };
  results_library("TIMELESS", [](const Library& lib) { ASSERT_EQ(results::pl_curve(lib), 0); });
  // Libraries whose PLCURVE cannot be read: absent, a file that is no
  // member, a member cut short; and one whose cross classifications are
  // lines rather than a list.
  results_library("NOMEM", [](const Library& lib) { ASSERT_EQ(results::sim_density(lib), 0); });
  const auto plcurve_file = [](const Library& lib) {
    return *qel::store::member_path(lib, "PLCURVE", qel::store::MemberKind::data);
  };
  results_library("FOREIGN", [&](const Library& lib) {
    std::ofstream(plcurve_file(lib), std::ios::binary) << "NAME,PL\nEURRATES,1\n";
  });
  results_library("DAMAGED", [&](const Library& lib) {
    ASSERT_EQ(results::pl_curve(lib), 0);
    std::filesystem::resize_file(plcurve_file(lib), std::filesystem::file_size(plcurve_file(lib)) / 2);
  });
  results_library(
      "LINES",
      [](const Library& lib) {
        ASSERT_EQ(results::pl_curve(lib), 0);
        ASSERT_EQ(fixture::CatalogBuilder(lib, "PROPERS")
                      .lines("BYVARS", "SLIST", {"PORTFOLIO"})
                      .commit(),
                  0);
      },
      false);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name + " -> " + k.msg);
    other = fresh_object();
    const std::size_t lists0 = list_count();
    if (k.arrange) k.arrange();
    const Answer a = plot(*other, k.name);
    host.faults().fail("lists.create", 0, 0);
    host.faults().fail("lists.insert", 0, 0);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.rc, 1);
    EXPECT_EQ(a.msg, k.msg);
    if (k.before_setup) {
      EXPECT_EQ(list_count(), lists0) << "the working lists are deleted";
      EXPECT_EQ(context(*other)->display_state, 0);
    }
    if (k.log != nullptr) {
      EXPECT_TRUE(host.log().contains(k.log));
    }
    EXPECT_EQ(call(*other, 1, "_term"), 0);
  }

  // No context: the prologue's message with the method's name.
  auto bare = methods().make_object();
  RoutineCall c(lists);
  const int32_t rc = c.add_return_code();
  c.add_text_result();
  c.add_text("RES.PLCURVE");
  c.add_text("");
  EXPECT_EQ(methods().call(module, 3, *bare, "plot", c), 1);
  EXPECT_EQ(c.list_id(rc), 1);
  EXPECT_TRUE(host.log().contains("The object has no member record (4, plot)."));
}

// Without PROPERS.BYVARS nothing of the context changes; without GENERAL
// (or CURRENCY) the currency is blank; a longer currency keeps 8 characters.
TEST_F(RskgPlot, CrossClassificationsAndCurrencyFromProperties) {
  results_library(
      "NOPROP", [](const Library& lib) { ASSERT_EQ(results::pl_curve(lib), 0); }, false);
  std::vector<unsigned char> before(sizeof(rskg_context));
  std::memcpy(before.data(), context(), sizeof(rskg_context));
  const Strings root = shape(context()->root);
  EXPECT_EQ(plot("NOPROP.PLCURVE", "A title").rc, 1);
  EXPECT_EQ(std::memcmp(before.data(), context(), sizeof(rskg_context)), 0);
  EXPECT_EQ(shape(context()->root), root);

  const struct {
    const char* libref;
    const char* currency;  // "" for no GENERAL entry
    const char* kept;
  } currencies[] = {{"NOGEN", "", "        "},
                    {"LONGCUR", "EURODOLLAR", "EURODOLL"},
                    {"SHORTCUR", "CHF", "CHF     "}};
  for (const auto& k : currencies) {
    SCOPED_TRACE(k.libref);
    results_library(
        k.libref, [](const Library& lib) { ASSERT_EQ(results::pl_curve(lib), 0); }, true,
        k.currency);
    other = fresh_object();
    ASSERT_EQ(plot(*other, std::string(k.libref) + ".PLCURVE").rc, 0);
    EXPECT_EQ(std::string(context(*other)->currency, 8), k.kept);
    EXPECT_EQ(call(*other, 1, "_term"), 0);
  }

  // Cross classifications the data set lacks are dropped from CCVARS.
  Library lib = library("CROSS", "CROSS");
  ASSERT_EQ(results::pl_curve(lib), 0);
  ASSERT_EQ(results::properties(lib, {"PORTFOLIO"}, "EUR"), 0);
  ASSERT_EQ(plot("CROSS.PLCURVE").rc, 0);
  EXPECT_EQ(context()->ccvars->count, 0);
}

// The builders' failures: too few display variables, an absent or broken
// companion, and an open that fails after the data set was opened.
TEST_F(RskgPlot, BuilderFailures) {
  results_library("LACK", [](const Library& lib) {
    ASSERT_EQ(results::pl_curve_lacking_as(lib, "PLCURVE"), 0);
  });
  results_library("DENS", [](const Library& lib) { ASSERT_EQ(results::sim_density(lib), 0); });
  results_library("BROKEN", [](const Library& lib) {
    ASSERT_EQ(results::sim_density(lib), 0);
    ASSERT_EQ(results::without_rows(lib, "SIMSTAT"), 0);
    ASSERT_EQ(results::sim_factors(lib), 0);
  });
  results_library("EMPTY",
                  [](const Library& lib) { ASSERT_EQ(results::without_rows(lib, "PLCURVE"), 0); });

  // A profit-and-loss display with one display variable: 7008 and 120.
  mcn_ctx_holder holder{};
  ASSERT_EQ(rskg_context_create(lists, &holder), 0);
  auto* c = static_cast<rskg_context*>(holder.context);
  std::memcpy(c->libref, "LACK    ", 8);
  c->member = blank_padded_name("PLCURVE");
  c->display_state = 1;
  for (const char* v : {"FACTOR1", "PL", "PLPCT", "VALUE"})
    ASSERT_EQ(rskg_add_variable(lists, c->dispvars, v, "", "numeric", "D8."), 0);
  for (const char* v : {"NAME", "RESULTNAME"})
    ASSERT_EQ(rskg_add_variable(lists, c->byvars, v, "", "character", nullptr), 0);
  EXPECT_EQ(rskg_build_pl_display(lists, c), 120);
  EXPECT_TRUE(host.log().contains(kLog7008));
  EXPECT_EQ(names(c->dispvars), Strings{"FACTOR1"});
  EXPECT_EQ(ds_live_handles(), 1u) << "the navigator stays in its slot";

  // An absent companion: 150, its slot empty.
  std::memcpy(c->libref, "DENS    ", 8);
  EXPECT_EQ(rskg_open_companion(lists, c, 4), 150);
  EXPECT_EQ(c->nav[1], nullptr);
  EXPECT_EQ(rskg_open_companion(lists, c, 2), 180) << "only the simulation kinds";
  rskg_context_free(lists, c);
  EXPECT_EQ(ds_live_handles(), 0u);

  // Plots: the density without companions; with a companion whose open
  // fails (no rows), closed at once.
  const struct {
    const char* name;
    std::vector<int32_t> open;
  } companions[] = {{"DENS.SIMDENS", {0}}, {"BROKEN.SIMDENS", {0, 2}}};
  for (const auto& k : companions) {
    SCOPED_TRACE(k.name);
    other = fresh_object();
    const Answer a = plot(*other, k.name);
    EXPECT_EQ(a.rc, 0) << a.msg;
    for (int32_t slot = 0; slot < 3; ++slot)
      EXPECT_EQ(context(*other)->nav[slot] != nullptr,
                std::find(k.open.begin(), k.open.end(), slot) != k.open.end());
    EXPECT_EQ(ds_live_handles(), k.open.size()) << "no data set of a failed companion";
    EXPECT_EQ(call(*other, 1, "_term"), 0);
  }
  EXPECT_TRUE(host.log().contains(kLog7002)) << "the broken companion's code";

  // The plotted member opens but has no rows: its navigator is kept for
  // release to close.
  const Answer empty = plot("EMPTY.PLCURVE");
  EXPECT_EQ(empty.rc, 1);
  EXPECT_EQ(empty.msg, kCannotOpen);
  EXPECT_NE(context()->nav[0], nullptr);
  EXPECT_EQ(ds_live_handles(), 1u);
  EXPECT_EQ(call(*object, 10, "release"), 0);
  EXPECT_EQ(ds_live_handles(), 0u);
}

// A list insert that fails in the last steps of a plot (the BY-group
// values and the axis items) fails the plot: a plot that answers 0 has every
// axis item. The inserts of one plot are counted first: a planned failure
// that a plot did not meet is met by inserts after it.
TEST_F(RskgPlot, LateInsertFailuresFailThePlot) {
  res_library();
  constexpr int64_t kMostInserts = 20000;
  const Strings axes = joined(kDensityAxes, kFactorAxes);
  struct Run {
    bool met;
    Answer answer;
    Strings axes;
  };
  auto run = [&](int64_t nth) {
    other = fresh_object();
    host.faults().fail("lists.insert", 1, static_cast<uint64_t>(nth));
    Run r{};
    r.answer = plot(*other, "RES.SIMDENS");
    SLIST* scratch = nullptr;
    EXPECT_NE(host_slist_create(&scratch, lists, 84), 0);
    bool pending = false;
    for (int64_t i = 0; i < kMostInserts && !pending; ++i)
      pending = host_slist_insert_int(scratch, 0, -1, "I", 1) != 0;
    host.faults().fail("lists.insert", 0, 0);
    host_slist_delete_id(scratch->id, 1, lists);
    r.met = !pending;
    for (const std::string& a : axes) {
      const std::string item = a.substr(0, a.find('='));
      const std::string t = text_of(context(*other)->display, item.c_str());
      if (t != "<none>") r.axes.push_back(item + "=" + t);
    }
    EXPECT_EQ(call(*other, 1, "_term"), 0);
    return r;
  };
  ASSERT_FALSE(run(kMostInserts).met);
  int64_t met = 1, unmet = kMostInserts;  // the last insert is in [met, unmet)
  ASSERT_TRUE(run(met).met);
  while (unmet - met > 1) {
    const int64_t mid = (met + unmet) / 2;
    (run(mid).met ? met : unmet) = mid;
  }
  for (int64_t nth = std::max<int64_t>(1, met - 40); nth <= met; ++nth) {
    SCOPED_TRACE(nth);
    const Run r = run(nth);
    ASSERT_TRUE(r.met);
    EXPECT_TRUE(r.answer.rc == 1 || r.axes == axes) << r.answer.rc;
    if (nth > met - 8) {
      EXPECT_EQ(r.answer.rc, 1) << "an axis item's insert";
      EXPECT_EQ(r.answer.msg, kCannotOpen);
    }
  }
  EXPECT_TRUE(host.log().contains("The display cannot be built."));
}

// A second plot on one instance fills the lists as a first plot would, and
// closes what the first opened; the root items keep appending.
TEST_F(RskgPlot, SecondPlotStartsAfresh) {
  res_library();
  results_library("BIG", [](const Library& lib) {
    ASSERT_EQ(fixture::DataSetBuilder(lib, "PLCURVE")
                  .chr("NAME", 8)
                  .chr("RESULTNAME", 16)
                  .num("FACTOR1")
                  .num("PL")
                  .rows({{"BOOK1", "Total", -0.01, 2.5e6}, {"BOOK1", "Total", 0.01, -1.5e6}})
                  .commit(),
              0);
  });
  const struct {
    const char* first;
    const char* first_title;
    const char* second;
    const char* second_title;
    std::size_t open;  // data sets of the second plot
    Strings root;
  } cases[] = {
      {"RES.PLCURVE",
       "First",
       "RES.SIMDENS",
       "",
       3,
       {"LIBNAME=RES", "MEMNAME=PLCURVE", "DSLABEL=First", "FRAME=PLC", "LIBNAME=RES",
        "MEMNAME=SIMDENS", "FRAME=PDF"}},
      {"RES.SIMSTAT",
       "",
       "RES.PLSURF",
       "Second",
       1,
       {"LIBNAME=RES", "MEMNAME=SIMSTAT", "FRAME=PDF", "LIBNAME=RES", "MEMNAME=PLSURF",
        "DSLABEL=Second", "FRAME=PLS"}},
      {"RES.PLCURVE",
       "",
       "RES.PLCURVE",
       "",
       1,
       {"LIBNAME=RES", "MEMNAME=PLCURVE", "FRAME=PLC", "LIBNAME=RES", "MEMNAME=PLCURVE",
        "FRAME=PLC"}},
      // The curve in millions has its own scale, not the first curve's.
      {"RES.PLCURVE",
       "",
       "BIG.PLCURVE",
       "",
       1,
       {"LIBNAME=RES", "MEMNAME=PLCURVE", "FRAME=PLC", "LIBNAME=BIG", "MEMNAME=PLCURVE",
        "FRAME=PLC"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.first) + " then " + k.second);
    auto once = fresh_object();
    ASSERT_EQ(plot(*once, k.second, k.second_title).rc, 0);
    const Strings expected = plot_lists(context(*once));
    const int32_t counts[] = {context(*once)->nby, context(*once)->nby_select, context(*once)->ncc};
    const Strings display = texts(context(*once)->display);  // titles, BY line, axis items
    const double scale = context(*once)->scale;
    EXPECT_EQ(call(*once, 1, "_term"), 0);

    const uint64_t pools0 = host.pools().pools_alive();
    other = fresh_object();
    ASSERT_EQ(plot(*other, k.first, k.first_title).rc, 0);
    ASSERT_EQ(plot(*other, k.second, k.second_title).rc, 0);
    rskg_context* c = context(*other);
    EXPECT_EQ(plot_lists(c), expected);
    EXPECT_EQ(c->nby, counts[0]);
    EXPECT_EQ(c->nby_select, counts[1]);
    EXPECT_EQ(c->ncc, counts[2]);
    EXPECT_EQ(ds_live_handles(), k.open) << "the first plot's data sets are closed";
    EXPECT_EQ(host.pools().pools_alive() - pools0, k.open) << "a pool per open navigator";
    EXPECT_EQ(texts(c->root), k.root);
    EXPECT_EQ(texts(c->display), display) << "no title, label or axis item of the first plot";
    EXPECT_EQ(c->scale, scale);
    EXPECT_EQ(call(*other, 1, "_term"), 0);
  }
}

// Plot, plot again, release and term a hundred times: no list, block, pool,
// data set or binding is left.
TEST_F(RskgPlot, PlotCyclesLeaveNothing) {
  res_library();
  EXPECT_EQ(call(*object, 1, "_term"), 0);
  const std::size_t lists0 = list_count();
  const uint64_t blocks0 = host.allocator().live_blocks();
  const uint64_t pools0 = host.pools().pools_alive();
  for (int i = 0; i < 100; ++i) {
    auto on = fresh_object();
    ASSERT_EQ(plot(*on, "RES.SIMDENS").rc, 0);
    ASSERT_EQ(plot(*on, "RES.PLCURVE", "Again").rc, 0);
    ASSERT_EQ(call(*on, 10, "release"), 0);
    ASSERT_EQ(call(*on, 1, "_term"), 0);
  }
  EXPECT_EQ(list_count(), lists0);
  EXPECT_EQ(host.allocator().live_blocks(), blocks0);
  EXPECT_EQ(host.pools().pools_alive(), pools0);
  EXPECT_EQ(ds_live_handles(), 0u);
  EXPECT_EQ(ds_live_bindings(), 0u);
}

// In double-byte mode names are upper-cased through the host (0/331), with
// the same results as through the upper-case table.
TEST_F(RskgPlot, DoubleByteUpperCasing) {
  res_library();
  ASSERT_EQ(plot("RES.simdens").rc, 0);
  const Strings table_way = shape(context()->root);

  host.set_service(0, 331, &recording_upcase);
  host.set_dbcs(1);
  UpcaseCalls::calls = 0;
  other = fresh_object();
  ASSERT_EQ(plot(*other, "RES.simdens").rc, 0);
  EXPECT_GT(UpcaseCalls::calls, 1) << "the member and the BY names";
  EXPECT_EQ(shape(context(*other)->root), table_way);

  UpcaseCalls::calls = 0;
  name32 member = blank_padded_name("simtime");
  EXPECT_EQ(rskg_dataset_kind(&member), 6);
  EXPECT_EQ(UpcaseCalls::calls, 1);
  EXPECT_EQ(UpcaseCalls::seen, "simtime");
  EXPECT_EQ(std::string(member.name, 7), "simtime") << "a copy is upper-cased";
  host.set_dbcs(0);
}

// The object's id as RSKGOBJ: truncated toward zero; not finite or outside
// int32, 0.
TEST_F(RskgPlot, ObjectIdOfThePlot) {
  res_library();
  const struct {
    double id;
    int32_t kept;
  } ids[] = {{41.9, 41},
             {-7.5, -7},
             {2147483647.0, 2147483647},
             {-2147483648.0, -2147483647 - 1},
             {2147483648.0, 0},
             {1e300, 0},
             {-1e20, 0},
             {std::numeric_limits<double>::infinity(), 0},
             {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& k : ids) {
    SCOPED_TRACE(k.id);
    other = fresh_object(k.id);
    ASSERT_EQ(plot(*other, "RES.PLCURVE").rc, 0);
    EXPECT_EQ(context(*other)->rskgobj, k.kept);
    EXPECT_EQ(call(*other, 1, "_term"), 0);
  }
}

}  // namespace rskg_plot_test
}  // namespace
