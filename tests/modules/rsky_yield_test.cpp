// The yield curves of qelrisky through the real module: a data set's pairs
// (automatic and listed) read into curves with their points, names, colours
// and marks; the read's refusals and early ends; the curve display run as a
// modal frame whose queued answers edit curves; bond lists read into curves
// and the edited ones written back; the sizes and ids the workers guard.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "abi/host_list.h"
#include "abi/host_statuses.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/lists/host_lists.h"
#include "platform/host/modules/loader.h"
#include "platform/host/modules/routines.h"
#include "platform/host/modules/window_methods.h"
#include "platform/store/ds_reader.h"
#include "platform/store/ds_services.h"
#include "platform/store/help_library.h"
#include "src/displays/risky/context.h"
#include "src/displays/risky/yield.h"
#include "src/runtime/host_services.h"
#include "tests/support/rooted_host_fixture.h"
#include "tests/support/store_fixture.h"

namespace {

namespace fs = std::filesystem;
using qel::platform::DisplayManager;
using qel::platform::FrameAnswer;
using qel::platform::FrameSetting;
using qel::platform::FrameValue;
using qel::platform::HostLists;
using qel::platform::RoutineCall;
using qel::platform::WindowMethods;
using qel::platform::WindowObject;
using qel::store::ds_live_bindings;
using qel::store::ds_live_handles;
using Strings = std::vector<std::string>;
using fixture::missing;

struct Answer {
  std::optional<int32_t> result;
  int32_t rc = -12345;
  std::string msg;
};

// A point as the tests compare it: its name, LOGMATUR, YIELD, MATURITY.
struct Point {
  std::string name;
  double logmatur, yield, maturity;
  bool operator==(const Point&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Point& p) {
  return os << "'" << p.name << "' " << p.logmatur << " " << p.yield << " " << p.maturity;
}

class RskyYield : public qel::test::RootedHostFixture {
 protected:
  RskyYield() : RootedHostFixture("rskyyield") {}

  void SetUp() override {
    RootedHostFixture::SetUp();
    work_library();
    ASSERT_EQ(qel::store::assign_help_library(host), 0);  // the frame entries
    module = &loader.load("qelrisky");
    ASSERT_TRUE(module->entry_ran()) << module->problem;
    lists = host.part<HostLists>().new_context("TESTAPP");
    lists_before = list_count();
    blocks_before = host.allocator().live_blocks();
    object = methods().make_object(41.0);
    ASSERT_EQ(call(*object, 0, "_init"), 0);
    lib = library("BND", "BND");
  }
  void TearDown() override {
    if (object != nullptr && object->instance.holder != nullptr) {
      EXPECT_EQ(call(*object, 1, "_term"), 0);
    }
    for (SLIST* l : made) host_slist_delete_id(l->id, slist_with_sublists, lists);
    EXPECT_EQ(ds_live_handles(), 0u) << "a data set was left open";
    EXPECT_EQ(ds_live_bindings(), 0u);
    EXPECT_EQ(list_count(), lists_before) << "lists left behind";
    EXPECT_EQ(host.allocator().live_blocks(), blocks_before) << "blocks left behind";
    RootedHostFixture::TearDown();
  }

  WindowMethods& methods() { return host.part<WindowMethods>(); }
  DisplayManager& manager() { return host.part<DisplayManager>(); }
  std::size_t list_count() { return host.part<HostLists>().list_count(); }
  rskgy_context* context() { return static_cast<rskgy_context*>(object->instance.holder->context); }

  std::optional<int32_t> call(WindowObject& on, int32_t slot, const char* name) {
    RoutineCall c(lists);
    return methods().call(module, slot, on, name, c);
  }
  Answer run(int32_t slot, const char* name, RoutineCall& c, int32_t rc, int32_t msg,
             WindowObject* on = nullptr) {
    Answer a;
    a.result = methods().call(module, slot, on != nullptr ? *on : *object, name, c);
    a.rc = c.list_id(rc);
    a.msg = std::string(c.text(msg));
    return a;
  }
  // rsky_read_dataset (slot 5): "BND.<member>", the label, the VARLIST when
  // given.
  Answer read(const std::string& member, SLIST* varlist = nullptr,
              const std::string& label = "Curves") {
    RoutineCall c(lists);
    const int32_t rc = c.add_return_code();
    const int32_t msg = c.add_text_result();
    c.add_text("BND." + member);
    c.add_text(label);
    if (varlist != nullptr) c.add_list(varlist);
    return run(5, "read_dataset", c, rc, msg);
  }
  Answer read_list(SLIST* bonds, const std::string& label = "Bonds", WindowObject* on = nullptr) {
    RoutineCall c(lists);
    const int32_t rc = c.add_return_code();
    const int32_t msg = c.add_text_result();
    c.add_list(bonds);
    c.add_text(label);
    return run(6, "read_list", c, rc, msg, on);
  }
  Answer open(WindowObject* on = nullptr) {
    RoutineCall c(lists);
    const int32_t rc = c.add_return_code();
    const int32_t msg = c.add_text_result();
    return run(3, "open", c, rc, msg, on);
  }
  Answer write() {
    RoutineCall c(lists);
    const int32_t rc = c.add_return_code();
    const int32_t msg = c.add_text_result();
    return run(7, "write_list", c, rc, msg);
  }

  // --- Lists ---------------------------------------------------------------------------

  // A list the test owns (deleted at the end).
  SLIST* new_list() {
    SLIST* l = nullptr;
    EXPECT_NE(host_slist_create(&l, lists, 84), 0);
    made.push_back(l);
    return l;
  }
  SLIST* child(SLIST* parent, const std::string& name) {
    SLIST* l = nullptr;
    EXPECT_NE(host_slist_create(&l, lists, 84), 0);
    EXPECT_EQ(host_slist_insert_list(parent, l->id, -1, name.data(),
                                     static_cast<int32_t>(name.size())),
              0);
    return l;
  }
  static void put(SLIST* l, const std::string& name, const std::string& text) {
    ASSERT_EQ(host_slist_insert_char(l, text.data(), static_cast<int32_t>(text.size()), -1,
                                     name.data(), static_cast<int32_t>(name.size())),
              0);
  }
  // Points named "1", "2", ... of (maturity, yield).
  void points(SLIST* coords, const std::vector<std::pair<double, double>>& values) {
    int n = 0;
    for (const auto& [m, y] : values) {
      SLIST* p = child(coords, std::to_string(++n));
      host_slist_insert_num(p, std::log(m), -1, "LOGMATUR", 8);
      host_slist_insert_num(p, y, -1, "YIELD", 5);
      host_slist_insert_num(p, m, -1, "MATURITY", 8);
    }
  }
  // A VARLIST item; an empty text leaves its key out.
  void pair(SLIST* varlist, const std::string& name, const std::string& mat,
            const std::string& yld) {
    SLIST* item = child(varlist, name);
    if (!mat.empty()) put(item, "MATNAME", mat);
    if (!yld.empty()) put(item, "YIELDNAME", yld);
  }

  static Strings names(const SLIST* l) {
    Strings out;
    for (const slist_item* i = l != nullptr ? l->first : nullptr; i != nullptr; i = i->next)
      out.push_back(i->name != nullptr ? std::string(i->name->text, i->name->length) : "-");
    return out;
  }
  // The character items as "NAME=value" and integer items as "NAME#value".
  static Strings items(const SLIST* l) {
    Strings out;
    for (const slist_item* i = l != nullptr ? l->first : nullptr; i != nullptr; i = i->next) {
      const std::string name(i->name->text, i->name->length);
      if (i->kind == 'C')
        out.push_back(name + "=" + std::string(i->value.text.text, i->value.text.length));
      else if (i->kind == 'I')
        out.push_back(name + "#" + std::to_string(i->value.whole));
    }
    return out;
  }
  static std::string text(SLIST* l, const char* name) {
    const char* t = nullptr;
    int16_t n = 0;
    if (l == nullptr ||
        host_slist_get_char(l, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &t, &n,
                            nullptr, 0) != 0 ||
        t == nullptr)
      return "<none>";
    return std::string(t, static_cast<std::size_t>(n));
  }
  SLIST* sub(SLIST* l, const std::string& name) {
    int32_t id = 0;
    if (l == nullptr ||
        host_slist_get_list(l, name.data(), static_cast<int32_t>(name.size()), 1, 1, &id, 0) != 0)
      return nullptr;
    return host_slist_from_id(id, lists);
  }
  SLIST* at(SLIST* l, int32_t position) {
    int32_t id = 0;
    if (l == nullptr || host_slist_get_list_at(l, position, &id) != 0) return nullptr;
    return host_slist_from_id(id, lists);
  }
  static double num(SLIST* l, const char* name) {
    double v = -12345;
    host_slist_get_num(l, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &v, -12345);
    return v;
  }
  std::vector<Point> points_of(SLIST* coords) {
    std::vector<Point> out;
    for (int32_t k = 1; coords != nullptr && k <= coords->count; ++k) {
      SLIST* p = at(coords, k);
      EXPECT_EQ(names(p), (Strings{"LOGMATUR", "YIELD", "MATURITY"}));
      out.push_back({names(coords)[static_cast<std::size_t>(k - 1)], num(p, "LOGMATUR"),
                     num(p, "YIELD"), num(p, "MATURITY")});
    }
    return out;
  }
  // The curve of BONDS at a position and its attributes.
  SLIST* curve(int32_t position) { return at(context()->bonds, position); }
  std::string attr(int32_t position, const char* name) {
    return text(sub(curve(position), "ATTR"), name);
  }

  qel::platform::ModuleLoader loader{host, QEL_MODULE_DIR};
  const qel::platform::LoadedModule* module = nullptr;
  slist_ctx* lists = nullptr;
  std::unique_ptr<WindowObject> object;
  std::size_t lists_before = 0;
  uint64_t blocks_before = 0;
  qel::store::Library lib;
  std::vector<SLIST*> made;
};

// --- Data sets --------------------------------------------------------------------------

// Without a VARLIST the numeric variables pair in order (MAT1 with YLD1) and
// EXTRA, left over, is no curve; the character variable is not counted. The
// pair's item, the curve's lists and the RSKGYLD items.
TEST_F(RskyYield, AutomaticPairsLeaveTheOddVariableOut) {
  ASSERT_EQ(fixture::DataSetBuilder(lib, "CURVES")
                .label("Bond curves")
                .chr("NAME", 8)
                .num("MAT1", "", "Maturity in years   ")
                .num("YLD1", "", "Yield in percent")
                .num("EXTRA")
                .rows({{"A", 1.0, 2.5, 9.0}, {"B", 2.0, 3.0, 9.0}})
                .commit(),
            0);
  const Answer a = read("CURVES", nullptr, "My curves");
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.rc, 0) << a.msg;
  rskgy_context* c = context();
  EXPECT_EQ(c->ncurves, 1);
  EXPECT_EQ(c->nobs, 2);
  EXPECT_EQ(names(c->varlist), Strings{"YLD1"});
  EXPECT_EQ(items(at(c->varlist, 1)),
            (Strings{"MATNAME=MAT1", "MATLABEL=Maturity in years", "YIELDNAME=YLD1",
                     "YIELDLABEL=Yield in percent"}));
  EXPECT_EQ(names(c->bonds), Strings{"YLD1"});
  EXPECT_EQ(names(curve(1)), (Strings{"COORDS", "ATTR", "XFORM"}));
  EXPECT_EQ(items(sub(curve(1), "ATTR")),
            (Strings{"LABEL=Yield in percent", "XLABEL=Maturity", "YLABEL=Yield", "COLOR=BLUE",
                     "VISIBILE=N", "PICKED=N", "EDITED=N", "CURVEID#0"}));
  EXPECT_EQ(items(sub(curve(1), "XFORM")), Strings{"TYPE=NONE"});
  EXPECT_EQ(points_of(sub(curve(1), "COORDS")),
            (std::vector<Point>{{"1", 0.0, 2.5, 1.0}, {"2", std::log(2.0), 3.0, 2.0}}));
  EXPECT_EQ(items(c->rskgyld), (Strings{"LIBNAME=BND", "MEMNAME=CURVES", "LABEL=My curves",
                                        "DSLABEL=Bond curves"}));
  EXPECT_TRUE(host.log().contains("Opening BND.CURVES."));
}

// A row gives a point only when both values are present and inside 0..100;
// the others leave gaps in the numbering. A maturity of 0 is a point whose
// LOGMATUR is minus infinity.
TEST_F(RskyYield, OnlyPresentValuesInsideTheRangeArePoints) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double maturity, yield;
    bool point;
  } rows[] = {
      {1.0, 3.5, true},   {120.0, 4.0, false},  {5.0, -0.5, false},
      {missing(), 3.0, false}, {7.0, missing(), false}, {0.0, 2.0, true},
      {100.0, 100.0, true}, {fixture::special('A'), 1.0, false}, {-0.01, 1.0, false},
  };
  std::vector<std::vector<fixture::Value>> values;
  std::vector<Point> expected;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    values.push_back({rows[i].maturity, rows[i].yield});
    if (rows[i].point)
      expected.push_back({std::to_string(i + 1), std::log(rows[i].maturity), rows[i].yield,
                          rows[i].maturity});
  }
  ASSERT_EQ(fixture::DataSetBuilder(lib, "RANGE").num("M").num("Y").rows(values).commit(), 0);
  EXPECT_EQ(read("RANGE").rc, 0);
  const std::vector<Point> got = points_of(sub(curve(1), "COORDS"));
  EXPECT_EQ(got, expected);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].logmatur, -inf);
}

// Point names are right-aligned in as many characters as the observation
// count has digits: 1 for 9, 2 for 10 and 99, 4 for 1,000 (the point "1000"
// as wide as "   1"). Rows out of range leave gaps.
TEST_F(RskyYield, PointNamesAreAsWideAsTheObservationCount) {
  const struct {
    int rows;
    std::size_t width;
    Strings first, last;  // the first two and the last name
  } cases[] = {
      {9, 1, {"1", "3"}, {"9"}},
      {10, 2, {" 1", " 3"}, {"10"}},
      {99, 2, {" 1", " 3"}, {"99"}},
      {1000, 4, {"   1", "   3"}, {"1000"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.rows);
    const std::string member = "N" + std::to_string(k.rows);
    std::vector<std::vector<fixture::Value>> values;
    for (int r = 1; r <= k.rows; ++r) values.push_back({r == 2 ? 200.0 : 1.0, 2.0});
    ASSERT_EQ(fixture::DataSetBuilder(lib, member).num("M").num("Y").rows(values).commit(), 0);
    ASSERT_EQ(read(member).rc, 0);
    const Strings n = names(sub(curve(1), "COORDS"));
    ASSERT_EQ(n.size(), static_cast<std::size_t>(k.rows - 1));
    EXPECT_EQ(Strings(n.begin(), n.begin() + 2), k.first);
    EXPECT_EQ(n.back(), k.last[0]);
    for (const std::string& name : n) ASSERT_EQ(name.size(), k.width) << "'" << name << "'";
  }
}

// Colours go by the pair's position in a cycle of nine, so a pair that gives
// no curve uses its colour up; PICKED marks the 2nd curve built and
// VISIBILE the 6th.
TEST_F(RskyYield, ColoursAreUsedUpByPairsWithoutACurve) {
  fixture::DataSetBuilder b(lib, "ELEVEN");
  std::vector<fixture::Value> row;
  for (int p = 1; p <= 11; ++p) {
    b.num("M" + std::to_string(p)).num("Y" + std::to_string(p));
    row.push_back(p == 2 ? 150.0 : 1.0);  // pair 2: out of range, no curve
    row.push_back(3.0);
  }
  ASSERT_EQ(b.rows({row}).commit(), 0);
  ASSERT_EQ(read("ELEVEN").rc, 0);
  const struct {
    const char* name;
    const char* colour;
    const char* picked;
    const char* visible;
  } curves[] = {
      {"Y1", "BLUE", "N", "N"},    {"Y3", "GREEN", "Y", "N"},   {"Y4", "MAGENTA", "N", "N"},
      {"Y5", "RED", "N", "N"},     {"Y6", "BROWN", "N", "N"},   {"Y7", "ORANGE", "N", "Y"},
      {"Y8", "PINK", "N", "N"},    {"Y9", "YELLOW", "N", "N"},  {"Y10", "BLUE", "N", "N"},
      {"Y11", "CYAN", "N", "N"},
  };
  EXPECT_EQ(context()->ncurves, 11) << "every pair was read";
  ASSERT_EQ(context()->bonds->count, static_cast<int32_t>(std::size(curves)));
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(curves)); ++i) {
    SCOPED_TRACE(curves[i].name);
    EXPECT_EQ(names(context()->bonds)[static_cast<std::size_t>(i)], curves[i].name);
    EXPECT_EQ(attr(i + 1, "COLOR"), curves[i].colour);
    EXPECT_EQ(attr(i + 1, "PICKED"), curves[i].picked);
    EXPECT_EQ(attr(i + 1, "VISIBILE"), curves[i].visible);
  }
}

// A VARLIST naming a variable the data set lacks (667/1011) or a character
// variable (667/1012) fails the read: -998, return code 1 with 598/620, the
// data set closed, and the curves of the read before kept.
TEST_F(RskyYield, ListedVariablesThatCannotBeRead) {
  ASSERT_EQ(fixture::DataSetBuilder(lib, "MIXED")
                .num("M")
                .num("Y")
                .chr("NAME", 4)
                .rows({{1.0, 2.0, "A"}})
                .commit(),
            0);
  ASSERT_EQ(read("MIXED").rc, 0);
  const struct {
    const char* mat;
    const char* yld;
    const char* log;
  } cases[] = {
      {"M", "NOPE", "Variable NOPE is not in data set MIXED."},
      {"NOPE", "Y", "Variable NOPE is not in data set MIXED."},
      {"M", "NAME", "Variable NAME of data set MIXED is not numeric."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.log);
    host.log().clear();
    SLIST* varlist = new_list();
    pair(varlist, "P1", k.mat, k.yld);
    const Answer a = read("MIXED", varlist);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.rc, 1);
    EXPECT_EQ(a.msg, "Error: cannot read the yield curves from the data set.");
    EXPECT_TRUE(host.log().contains(k.log));
    EXPECT_TRUE(host.log().contains("rskgyr rc=-998"));
    EXPECT_EQ(ds_live_handles(), 0u);
    EXPECT_EQ(names(context()->bonds), Strings{"Y"}) << "the earlier curves stay";
  }
}

// Row counts: a view answers attribute 3 with -1, and a data set may not
// answer it at all; both are read with the count of attribute 24.
TEST_F(RskyYield, RowsFallBackToTheCountByReading) {
  ASSERT_EQ(fixture::DataSetBuilder(lib, "BASE")
                .num("K")
                .num("M")
                .num("Y")
                .rows({{1, 1.0, 2.0}, {2, 2.0, 3.0}, {3, 3.0, 4.0}})
                .commit(),
            0);
  const fs::path view = root / "C" / "BND" / "ylview.qel7bvew";
  fs::copy_file(root / "C" / "BND" / "base.qel7bdat", view);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(view.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE qel_member SET kind = 'VIEW'; ALTER TABLE obs RENAME TO base;"
                         "CREATE VIEW obs AS SELECT K, M, Y FROM base WHERE K >= 2 ORDER BY K;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const struct {
    const char* what;
    const char* member;
    const char* fault;
    std::vector<Point> points;  // K pairs with M; Y is left out
  } cases[] = {
      {"a view", "YLVIEW", nullptr, {{"1", std::log(2.0), 2.0, 2.0}, {"2", std::log(3.0), 3.0, 3.0}}},
      {"attribute 3 not answered", "BASE", "store.attr.BND.BASE.3",
       {{"1", std::log(1.0), 1.0, 1.0}, {"2", std::log(2.0), 2.0, 2.0},
        {"3", std::log(3.0), 3.0, 3.0}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.fault != nullptr) host.faults().fail(k.fault, static_cast<int32_t>(host_ds_attr_unknown));
    const Answer a = read(k.member);
    ASSERT_EQ(a.rc, 0) << a.msg;
    EXPECT_EQ(points_of(sub(curve(1), "COORDS")), k.points);
  }
}

// An end of data before the count, a failed read and a failed fetch each
// answer -998 with the data set closed and the read before kept.
TEST_F(RskyYield, AReadThatEndsEarlyClosesAndFails) {
  ASSERT_EQ(fixture::DataSetBuilder(lib, "FIVE")
                .num("M")
                .num("Y")
                .rows({{1.0, 1.0}, {2.0, 2.0}, {3.0, 3.0}, {4.0, 4.0}, {5.0, 5.0}})
                .commit(),
            0);
  ASSERT_EQ(read("FIVE").rc, 0);
  const double* arrays = context()->maturities;
  const struct {
    const char* point;
    int32_t status;
  } cases[] = {
      {"store.end.BND.FIVE", 0x801},
      {"store.read.BND.FIVE", static_cast<int32_t>(host_store_io_failed)},
      {"store.fetch.BND.FIVE", static_cast<int32_t>(host_store_io_failed)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.point);
    host.log().clear();
    qel::platform::ds_fault(host, k.point, k.status, 3);
    const Answer a = read("FIVE");
    EXPECT_EQ(a.rc, 1);
    EXPECT_TRUE(host.log().contains("rskgyr rc=-998"));
    EXPECT_TRUE(host.log().contains("The data set BND.FIVE ended at observation 3 of 5."));
    EXPECT_EQ(ds_live_handles(), 0u);
    EXPECT_EQ(ds_live_bindings(), 0u);
    EXPECT_EQ(context()->maturities, arrays) << "the arrays of the read before stay";
    EXPECT_EQ(context()->bonds->count, 1);
    EXPECT_EQ(sub(curve(1), "COORDS")->count, 5);
    host.faults().clear();
  }
}

// VARLIST items passed over (no names, an empty or invalid name, no
// sublist) are dropped, so that item k and column k name the same pair; a
// VARLIST of more pairs than half the variables (variables used again) reads
// every pair into its own column.
TEST_F(RskyYield, ListedPairsKeepNamesAndColumnsTogether) {
  ASSERT_EQ(fixture::DataSetBuilder(lib, "THREE")
                .num("M", "", "Maturity")
                .num("Y1", "", "First yield")
                .num("Y2")
                .rows({{1.0, 10.0, 20.0}, {2.0, 11.0, 21.0}})
                .commit(),
            0);
  const auto yields = [&](int32_t position) {
    std::vector<double> out;
    for (const Point& p : points_of(sub(curve(position), "COORDS"))) out.push_back(p.yield);
    return out;
  };
  {
    SCOPED_TRACE("passed-over items");
    SLIST* varlist = new_list();
    pair(varlist, "FIRST", "M", "Y1");
    pair(varlist, "NOMAT", "", "Y2");
    pair(varlist, "BADNAME", "M", "2Y");
    put(varlist, "NOTALIST", "x");
    pair(varlist, "SECOND", "M", "Y2");
    const Answer a = read("THREE", varlist);
    ASSERT_EQ(a.rc, 0) << a.msg;
    EXPECT_EQ(names(context()->varlist), (Strings{"FIRST", "SECOND"}));
    EXPECT_EQ(names(context()->bonds), (Strings{"FIRST", "SECOND"}));
    EXPECT_EQ(yields(1), (std::vector<double>{10.0, 11.0}));
    EXPECT_EQ(yields(2), (std::vector<double>{20.0, 21.0}));
    EXPECT_EQ(items(at(context()->varlist, 1)),
              (Strings{"MATNAME=M", "YIELDNAME=Y1", "MATLABEL=Maturity", "YIELDLABEL=First yield"}));
    EXPECT_EQ(attr(2, "LABEL"), "Y2") << "no label: the yield variable's name";
    EXPECT_EQ(varlist->count, 5) << "the caller's list is left as it was";
  }
  {
    SCOPED_TRACE("more pairs than half the variables");
    SLIST* varlist = new_list();
    const std::pair<const char*, const char*> pairs[] = {
        {"M", "Y1"}, {"M", "Y2"}, {"Y1", "Y2"}, {"M", "Y1"}, {"Y2", "Y1"}};
    for (std::size_t i = 0; i < std::size(pairs); ++i)
      pair(varlist, "P" + std::to_string(i + 1), pairs[i].first, pairs[i].second);
    const Answer a = read("THREE", varlist);
    ASSERT_EQ(a.rc, 0) << a.msg;
    EXPECT_EQ(context()->ncurves, 5);
    const std::vector<std::vector<double>> expected = {
        {10.0, 11.0}, {20.0, 21.0}, {20.0, 21.0}, {10.0, 11.0}, {10.0, 11.0}};
    for (int32_t k = 1; k <= 5; ++k) EXPECT_EQ(yields(k), expected[k - 1]) << k;
    std::vector<double> maturities;
    for (const Point& p : points_of(sub(curve(5), "COORDS"))) maturities.push_back(p.maturity);
    EXPECT_EQ(maturities, (std::vector<double>{20.0, 21.0}));
  }
}

// The bytes of the curve and binding arrays, counted in size_t; a product
// that does not fit is refused.
TEST(RskyYieldSizes, ArraysThatDoNotFitAreRefused) {
  const int64_t two31 = int64_t{1} << 31;
  const struct {
    int64_t observations, pairs;
    std::size_t size;
    bool fits;
    std::size_t bytes;
  } cases[] = {
      {0, 0, 8, true, 0},
      {10, 3, 8, true, 240},
      {2, 5, 192, true, 1920},
      {two31 - 1, 4, 8, true, static_cast<std::size_t>(two31 - 1) * 32},  // past int32
      {int64_t{1} << 32, int64_t{1} << 29, 8, false, 0},                 // 2^64 bytes
      {int64_t{1} << 32, (int64_t{1} << 29) - 1, 8, true,
       ((std::size_t{1} << 61) - (std::size_t{1} << 32)) * 8},
      {int64_t{1} << 40, int64_t{1} << 30, 1, false, 0},  // the elements alone overflow
      {-1, 3, 8, false, 0},
      {3, -1, 8, false, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::to_string(k.observations) + " x " + std::to_string(k.pairs));
    std::size_t bytes = 77;
    EXPECT_EQ(rskgy_array_bytes(k.observations, k.pairs, k.size, &bytes), k.fits);
    EXPECT_EQ(bytes, k.bytes);
  }
}

// --- The curve display ------------------------------------------------------------------

// rsky_open runs YLDCURVE to its end with RSKGOBJ (the object's id; one not
// finite or outside int32 as 0) and RSKGYLD, the argument list's id in the
// parameter block; a frame's RC other than 0 is return code 1 with 598/619.
TEST_F(RskyYield, TheDisplayRunsAsAModalFrame) {
  ASSERT_EQ(fixture::DataSetBuilder(lib, "ONE").num("M").num("Y").rows({{1.0, 2.0}}).commit(), 0);
  ASSERT_EQ(read("ONE").rc, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double id;
    int32_t rskgobj;
    std::optional<int32_t> frame_rc;
    int32_t rc;
  } cases[] = {
      {41.0, 41, 0, 0},       {12.7, 12, std::nullopt, 0}, {-7.0, -7, 0, 0},
      {nan, 0, 0, 0},         {3e9, 0, 0, 0},              {-2147483648.0, -2147483648, 0, 0},
      {41.0, 41, 4, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.id);
    auto on = methods().make_object(k.id);
    on->instance.holder = object->instance.holder;  // the same context
    FrameAnswer answer;
    answer.rc = k.frame_rc;
    answer.rc_msg = "seen";
    manager().queue_answer("YLDCURVE", answer);
    const Answer a = open(on.get());
    on->instance.holder = nullptr;
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.rc, k.rc);
    EXPECT_EQ(a.msg, k.rc == 0 ? "" : "Error: cannot open the yield curve display.");
    const auto events = manager().events();
    ASSERT_FALSE(events.empty());
    const auto& e = events.back();
    ASSERT_EQ(e.call, "call_frame");
    const std::string head = "0 I RSKGOBJ " + std::to_string(k.rskgobj) + "\n0 I RSKGYLD -> list\n";
    EXPECT_EQ(e.view_at_run.substr(0, head.size()), head) << e.view_at_run;
    EXPECT_NE(e.view_at_run.find("1 C MEMNAME \"ONE\""), std::string::npos);
    EXPECT_NE(e.arguments.find("entry=YLDCURVE(8)"), std::string::npos) << e.arguments;
    EXPECT_EQ(manager().queued_answers("YLDCURVE"), 0u);
  }
  EXPECT_TRUE(host.log().contains("Opening Display"));
}

// --- Bond lists ------------------------------------------------------------------------

class RskyBonds : public RskyYield {
 protected:
  // BOND1 with its names and labels, BOND2 without names, NOCOORDS without
  // points, BOND3 to BOND5 without names.
  SLIST* bond_list() {
    SLIST* bonds = new_list();
    SLIST* b1 = child(bonds, "BOND1");
    put(b1, "MATNAME", "M1  ");
    put(b1, "MATLABEL", "Maturity one");
    put(b1, "YLDNAME", "Y1");
    put(b1, "YLDLABEL", "Yield one  ");
    points(child(b1, "COORDS"), {{1.0, 2.0}, {2.0, 2.5}});
    points(child(child(bonds, "BOND2"), "COORDS"), {{1.0, 3.0}, {5.0, 3.5}});
    put(child(bonds, "NOCOORDS"), "MATNAME", "X");
    for (int b = 3; b <= 5; ++b)
      points(child(child(bonds, "BOND" + std::to_string(b)), "COORDS"), {{1.0, 1.0 * b}});
    return bonds;
  }
  // An answer of the frame that sets the points of a curve and its EDITED.
  FrameSetting new_points(const std::string& curve, const std::vector<std::pair<double, double>>& v) {
    SLIST* replacement = new_list();
    points(replacement, v);
    return {"RSKGYLD/BONDS/" + curve + "/COORDS", FrameValue::of_items(replacement->id)};
  }
  static FrameSetting edited(const std::string& curve, const std::string& mark) {
    return {"RSKGYLD/BONDS/" + curve + "/ATTR/EDITED", FrameValue::of_text(mark)};
  }
  std::vector<double> yields_of(SLIST* coords) {
    std::vector<double> out;
    for (const Point& p : points_of(coords)) out.push_back(p.yield);
    return out;
  }
};

// Each bond with points is a curve with a copy of them; the bond without
// points is passed over but uses its colour up; the 1st bond is PICKED and
// the 5th VISIBILE; VARLIST items take the bond's names or numbered ones
// (MATURITY3, YIELD3 for the third bond taken); LABEL is inserted.
TEST_F(RskyBonds, EachBondWithPointsIsACurve) {
  SLIST* bonds = bond_list();
  const Answer a = read_list(bonds, "Bond curves  ");
  EXPECT_EQ(a.rc, 0) << a.msg;
  rskgy_context* c = context();
  EXPECT_EQ(c->ncurves, 5);
  const Strings taken = {"BOND1", "BOND2", "BOND3", "BOND4", "BOND5"};
  EXPECT_EQ(names(c->bonds), taken);
  EXPECT_EQ(names(c->varlist), taken);
  const struct {
    const char* colour;
    const char* picked;
    const char* visible;
    const char* label;
    Strings pair;
  } expected[] = {
      {"BLUE", "Y", "N", "Yield one",
       {"MATNAME=M1", "MATLABEL=Maturity one", "YLDNAME=Y1", "YLDLABEL=Yield one"}},
      {"CYAN", "N", "N", "Yield Curve",
       {"MATNAME=MATURITY2", "MATLABEL=Bond maturity", "YLDNAME=YIELD2", "YLDLABEL=Bond yield"}},
      {"MAGENTA", "N", "N", "Yield Curve",
       {"MATNAME=MATURITY3", "MATLABEL=Bond maturity", "YLDNAME=YIELD3", "YLDLABEL=Bond yield"}},
      {"RED", "N", "N", "Yield Curve",
       {"MATNAME=MATURITY4", "MATLABEL=Bond maturity", "YLDNAME=YIELD4", "YLDLABEL=Bond yield"}},
      {"BROWN", "N", "Y", "Yield Curve",
       {"MATNAME=MATURITY5", "MATLABEL=Bond maturity", "YLDNAME=YIELD5", "YLDLABEL=Bond yield"}},
  };
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(taken[static_cast<std::size_t>(i)]);
    EXPECT_EQ(attr(i + 1, "COLOR"), expected[i].colour);
    EXPECT_EQ(attr(i + 1, "PICKED"), expected[i].picked);
    EXPECT_EQ(attr(i + 1, "VISIBILE"), expected[i].visible);
    EXPECT_EQ(attr(i + 1, "LABEL"), expected[i].label);
    EXPECT_EQ(items(at(c->varlist, i + 1)), expected[i].pair);
    SLIST* copy = sub(curve(i + 1), "COORDS");
    SLIST* original = sub(sub(bonds, taken[static_cast<std::size_t>(i)]), "COORDS");
    EXPECT_NE(copy, original);
    EXPECT_EQ(points_of(copy), points_of(original));
  }
  EXPECT_EQ(items(c->rskgyld), Strings{"LABEL=Bond curves"});
  // A second read inserts another LABEL, "Yield Curve" for a blank one, and
  // appends its curves.
  EXPECT_EQ(read_list(bonds, "   ").rc, 0);
  EXPECT_EQ(items(c->rskgyld), (Strings{"LABEL=Bond curves", "LABEL=Yield Curve"}));
  EXPECT_EQ(c->bonds->count, 10);
}

// The frame edits the second bond (new points, EDITED "Y"), the fourth with a
// lower-case "n" and the third with "N": the write-back copies the points of
// the second and fourth into their bonds and marks them EDITED "Y"; the
// third and the others are left alone.
TEST_F(RskyBonds, TheEditedCurvesAreWrittenBack) {
  SLIST* bonds = bond_list();
  ASSERT_EQ(read_list(bonds).rc, 0);
  FrameAnswer answer;
  answer.settings = {new_points("BOND2", {{1.0, 4.0}, {3.0, 4.5}, {7.0, 5.0}}),
                     edited("BOND2", "Y"), edited("BOND4", "n"),
                     new_points("BOND3", {{9.0, 9.0}}), edited("BOND3", "N")};
  answer.rc = 0;
  answer.rc_msg = "edited";
  manager().queue_answer("YLDCURVE", answer);
  const Answer opened = open();
  EXPECT_EQ(opened.rc, 0) << opened.msg;
  EXPECT_EQ(attr(2, "EDITED"), "Y");
  EXPECT_EQ(yields_of(sub(curve(2), "COORDS")), (std::vector<double>{4.0, 4.5, 5.0}));

  host.log().clear();
  const Answer w = write();
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(w.rc, 0) << w.msg;
  EXPECT_TRUE(host.log().contains("RSKGYRL() nedited=2"));
  EXPECT_EQ(yields_of(sub(sub(bonds, "BOND2"), "COORDS")), (std::vector<double>{4.0, 4.5, 5.0}));
  EXPECT_EQ(names(sub(sub(bonds, "BOND2"), "COORDS")), (Strings{"1", "2", "3"}));
  EXPECT_EQ(text(sub(bonds, "BOND2"), "EDITED"), "Y");
  EXPECT_EQ(text(sub(bonds, "BOND4"), "EDITED"), "Y") << "a lower-case n counts as edited";
  EXPECT_EQ(yields_of(sub(sub(bonds, "BOND4"), "COORDS")), (std::vector<double>{4.0}));
  EXPECT_EQ(text(sub(bonds, "BOND3"), "EDITED"), "<none>");
  EXPECT_EQ(yields_of(sub(sub(bonds, "BOND3"), "COORDS")), (std::vector<double>{3.0}));
  for (const char* untouched : {"BOND1", "BOND5"})
    EXPECT_EQ(text(sub(bonds, untouched), "EDITED"), "<none>") << untouched;
}

// Two list reads, then the write-back: the curves of the second read are
// written into the second list, and an edited curve of the first read is
// not written into the second list's bond of the same name.
TEST_F(RskyBonds, TheWriteBackTakesTheLastReadsCurves) {
  SLIST* first = new_list();
  points(child(child(first, "X1"), "COORDS"), {{1.0, 1.0}});
  points(child(child(first, "X2"), "COORDS"), {{1.0, 2.0}});
  SLIST* second = new_list();
  points(child(child(second, "X1"), "COORDS"), {{1.0, 11.0}});
  points(child(child(second, "Y2"), "COORDS"), {{1.0, 12.0}});
  ASSERT_EQ(read_list(first).rc, 0);
  ASSERT_EQ(read_list(second).rc, 0);
  EXPECT_EQ(names(context()->bonds), (Strings{"X1", "X2", "X1", "Y2"}));
  FrameAnswer answer;  // BONDS/X1 is the first read's curve
  answer.settings = {new_points("X1", {{2.0, 50.0}}), edited("X1", "Y"),
                     new_points("Y2", {{2.0, 60.0}}), edited("Y2", "Y")};
  answer.rc = 0;
  manager().queue_answer("YLDCURVE", answer);
  ASSERT_EQ(open().rc, 0);
  host.log().clear();
  EXPECT_EQ(write().rc, 0);
  EXPECT_TRUE(host.log().contains("RSKGYRL() nedited=1"));
  EXPECT_EQ(yields_of(sub(sub(second, "Y2"), "COORDS")), (std::vector<double>{60.0}));
  EXPECT_EQ(text(sub(second, "Y2"), "EDITED"), "Y");
  EXPECT_EQ(yields_of(sub(sub(second, "X1"), "COORDS")), (std::vector<double>{11.0}));
  EXPECT_EQ(text(sub(second, "X1"), "EDITED"), "<none>");
  EXPECT_EQ(yields_of(sub(sub(first, "X1"), "COORDS")), (std::vector<double>{1.0}));
}

// The refusals and limits: at most 999 of 1,200 bonds; an empty list -1
// (return code 1, 598/621); a write-back without a list read writes nothing;
// a bond list deleted before the write-back is logged and answers 0.
TEST_F(RskyBonds, LimitsAndListsThatAreGone) {
  {
    SCOPED_TRACE("1,200 bonds");
    SLIST* many = new_list();
    for (int b = 1; b <= 1200; ++b)
      points(child(child(many, "B" + std::to_string(b)), "COORDS"), {{1.0, 1.0}});
    EXPECT_EQ(read_list(many).rc, 0);
    EXPECT_EQ(context()->ncurves, 999);
    EXPECT_EQ(context()->bonds->count, 999);
    EXPECT_EQ(names(context()->bonds).back(), "B999");
    EXPECT_EQ(attr(999, "COLOR"), "YELLOW");
  }
  {
    SCOPED_TRACE("an empty list");
    host.log().clear();
    const Answer a = read_list(new_list());
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.rc, 1);
    EXPECT_EQ(a.msg, "Error: cannot read the bond list.");
    EXPECT_TRUE(host.log().contains("Empty bond list"));
  }
  {
    SCOPED_TRACE("a list deleted before the write-back");
    SLIST* bonds = new_list();
    points(child(child(bonds, "GONE"), "COORDS"), {{1.0, 1.0}});
    ASSERT_EQ(read_list(bonds).rc, 0);
    FrameAnswer answer;
    answer.settings = {edited("GONE", "Y")};
    answer.rc = 0;
    manager().queue_answer("YLDCURVE", answer);
    ASSERT_EQ(open().rc, 0);
    const int32_t id = bonds->id;
    made.pop_back();
    host_slist_delete_id(id, slist_with_sublists, lists);
    host.log().clear();
    const Answer w = write();
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.rc, 0);
    EXPECT_TRUE(host.log().contains("NOTE: The bond list read last (id " + std::to_string(id) +
                                    ") is gone; nothing is written back."));
  }
}

// A write-back writes nothing without a list read, and nothing after a data
// set was read since the list: BONDS then holds the data set's curves, and
// an edited one is not written into the list's bond of the same name.
TEST_F(RskyBonds, AWriteBackWithoutTheListsCurvesWritesNothing) {
  EXPECT_EQ(write().rc, 0);
  EXPECT_TRUE(host.log().contains("RSKGYRL() nedited=0"));

  SLIST* bonds = new_list();
  points(child(child(bonds, "Y"), "COORDS"), {{1.0, 7.0}});
  ASSERT_EQ(read_list(bonds).rc, 0);
  ASSERT_EQ(fixture::DataSetBuilder(lib, "ONE").num("M").num("Y").rows({{2.0, 3.0}}).commit(), 0);
  ASSERT_EQ(read("ONE").rc, 0);
  EXPECT_EQ(names(context()->bonds), Strings{"Y"});
  FrameAnswer answer;
  answer.settings = {edited("Y", "Y")};
  answer.rc = 0;
  manager().queue_answer("YLDCURVE", answer);
  ASSERT_EQ(open().rc, 0);
  host.log().clear();
  EXPECT_EQ(write().rc, 0);
  EXPECT_TRUE(host.log().contains("RSKGYRL() nedited=0"));
  EXPECT_EQ(yields_of(sub(sub(bonds, "Y"), "COORDS")), (std::vector<double>{7.0}));
  EXPECT_EQ(text(sub(bonds, "Y"), "EDITED"), "<none>");
}

// The decimal text of an int, not terminated.
TEST(RskyYieldText, IntToText) {
  const struct {
    int32_t value;
    const char* text;
  } cases[] = {{0, "0"},        {7, "7"},
               {-7, "-7"},      {1000, "1000"},
               {2147483647, "2147483647"}, {std::numeric_limits<int32_t>::min(), "-2147483648"}};
  for (const auto& k : cases) {
    char buffer[12];
    std::memset(buffer, '#', sizeof buffer);
    const int32_t n = int_to_text(k.value, buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), k.text);
    EXPECT_EQ(buffer[n], '#');
  }
}

}  // namespace
