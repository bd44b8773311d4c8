// The navigation command of qelriskg (slot 6) through the real module, on
// result libraries plotted through the module's own plot method: every
// keyword and refusal of the command's parse, what each move leaves in
// BYLINE, BYGROUP, BYSELECT, CCSELECT and the display's rows, BYTOTAL and
// BYGROUP's limits, the companion navigators moved in step, and the moves
// that must leave the display usable: a BYSET or selection move to values
// that form no group, SELSET and SELRESET numbers outside the values or
// variables, and a BYSET whose later choice is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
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
#include "src/displays/riskg/zbynav.h"
#include "src/runtime/host_services.h"
#include "tests/support/result_sets.h"
#include "tests/support/rooted_host_fixture.h"

namespace {
namespace rskg_navigate_test {

namespace results = fixture::results;
using fixture::DataSetBuilder;
using fixture::results::PortfolioGroup;
using qel::platform::HostLists;
using qel::platform::RoutineCall;
using qel::platform::WindowMethods;
using qel::platform::WindowObject;
using Strings = std::vector<std::string>;
using Valnos = std::vector<int32_t>;

// The catalog's texts of the command's messages.
constexpr const char* k7015 = "There is no total for this BY variable.";
constexpr const char* k7020 = "No rows of the current BY group can be displayed.";
constexpr const char* k7040 = "The navigation command is not recognised.";
constexpr const char* k7041 = "The BY variable has no such value.";
constexpr const char* k7042 = "There is no such BY variable.";
constexpr const char* k7043 = "The BY variable has no total.";
constexpr const char* k7045 = "The BY variable has only one value.";
constexpr const char* k7050 = "First value of the BY variable.";
constexpr const char* k7051 = "The BY variable is at its first value already.";
constexpr const char* k7052 = "Previous value of the BY variable.";
constexpr const char* k7053 = "Total of the BY variable.";
constexpr const char* k7055 = "Next value of the BY variable.";
constexpr const char* k7056 = "Last value of the BY variable.";
constexpr const char* k7057 = "The BY variable is at its last value already.";
constexpr const char* k7058 = "The chosen value of the BY variable.";
constexpr const char* k7059 = "The BY variable has the chosen value already.";

// NAV.PLCURVE's groups in data order (NAME, PORTFOLIO); RESULTNAME is
// "Total" throughout, and (BOOK2, B) forms no group. In key order, as
// BYGROUP numbers them: the same.
const std::vector<PortfolioGroup> kBooks{
    {"BOOK1", "+"}, {"BOOK1", "A"}, {"BOOK1", "B"}, {"BOOK2", "+"}, {"BOOK2", "A"}};

struct Answer {
  int32_t rc = -12345;
  std::string msg;
};

class RskgNavigate : public qel::test::RootedHostFixture {
 protected:
  RskgNavigate() : RootedHostFixture("rskgnavigate") {}

  void SetUp() override {
    RootedHostFixture::SetUp();
    module = &loader.load("qelriskg");
    ASSERT_TRUE(module->entry_ran()) << module->problem;
    lists = host.part<HostLists>().new_context("TESTAPP");
    nav_library();
  }
  void TearDown() override {
    end_object();
    EXPECT_EQ(qel::store::ds_live_handles(), 0u) << "a data set was left open";
    RootedHostFixture::TearDown();
  }

  // NAV: the books' curves and the simulation members with the cross
  // classification PORTFOLIO; SIMRFIM lacks the group (Total, A).
  void nav_library() {
    qel::store::Library lib = library("NAV", "NAV");
    ASSERT_EQ(results::pl_curve_portfolios(lib, kBooks), 0);
    const std::vector<PortfolioGroup> sims{{"Total", "+"}, {"Total", "A"}, {"Rates", "+"},
                                           {"Rates", "A"}};
    ASSERT_EQ(results::sim_portfolios(lib, "SIMDENS", sims), 0);
    ASSERT_EQ(results::sim_portfolios(lib, "SIMSTAT", sims), 0);
    ASSERT_EQ(results::sim_portfolios(lib, "SIMRFIM", {sims[0], sims[2], sims[3]}), 0);
    ASSERT_EQ(results::properties(lib, {"PORTFOLIO"}, "EUR"), 0);
  }

  WindowMethods& methods() { return host.part<WindowMethods>(); }

  void end_object() {
    if (object != nullptr && object->instance.holder != nullptr) {
      RoutineCall c(lists);
      EXPECT_EQ(methods().call(module, 1, *object, "_term", c), 0);
    }
    object.reset();
  }
  // A new object plotting `name`.
  void plot(const std::string& name) {
    end_object();
    object = methods().make_object(41.0);
    RoutineCall init(lists);
    ASSERT_EQ(methods().call(module, 0, *object, "_init", init), 0);
    RoutineCall c(lists);
    const int32_t rc = c.add_return_code();
    const int32_t msg = c.add_text_result();
    c.add_text(name);
    c.add_text("");
    ASSERT_EQ(methods().call(module, 3, *object, "plot", c), 0);
    ASSERT_EQ(c.list_id(rc), 0) << c.text(msg);
    c_ = static_cast<rskg_context*>(object->instance.holder->context);
  }
  Answer nav(const std::string& command, int32_t a = 0, int32_t b = 0) {
    RoutineCall c(lists);
    const int32_t rc = c.add_return_code();
    const int32_t msg = c.add_text_result();
    c.add_text(command);
    c.add_int(a);
    c.add_int(b);
    EXPECT_EQ(methods().call(module, 6, *object, "navigate", c), 0);
    return {c.list_id(rc), std::string(c.text(msg))};
  }

  // --- Lists as the frames read them -----------------------------------------------

  SLIST* at(SLIST* list, int32_t position) {
    int32_t id = 0;
    if (list == nullptr || host_slist_get_list_at(list, position, &id) != 0) return nullptr;
    return host_slist_from_id(id, lists);
  }
  static int32_t valno(SLIST* entry) {
    int32_t v = 0;
    if (entry != nullptr) host_slist_get_int(entry, "VALNO", 5, 1, 1, &v, 0);
    return v;
  }
  static std::string text(SLIST* list, const char* name) {
    const char* t = nullptr;
    int16_t length = 0;
    if (list == nullptr ||
        host_slist_get_char(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &t,
                            &length, nullptr, 0) != 0 ||
        t == nullptr)
      return "<none>";
    return std::string(t, static_cast<std::size_t>(length));
  }
  // VALNO of each entry of a list of BY variables.
  Valnos valnos(SLIST* list) {
    Valnos out;
    for (int32_t i = 1; list != nullptr && i <= list->count; ++i) out.push_back(valno(at(list, i)));
    return out;
  }
  // The VALNO each BYGROUP entry named like an entry of `select` has.
  Valnos group_valnos_of(SLIST* select) {
    Valnos out;
    for (int32_t i = 1; i <= select->count; ++i) {
      const char* name = nullptr;
      int16_t length = 0;
      host_slist_name_at(select, i, &name, &length);
      out.push_back(valno(at(c_->bygroup, host_slist_find(c_->bygroup, name, length, 1, 1))));
    }
    return out;
  }
  // PL of each row of COORDS.
  std::vector<double> coords_pl() {
    std::vector<double> out;
    for (int32_t i = 1; i <= c_->coords->count; ++i) {
      double v = 0;
      host_slist_get_num(at(c_->coords, i), "PL", 2, 1, 1, &v, -1);
      out.push_back(v);
    }
    return out;
  }
  std::size_t mark() { return host.log().lines().size(); }
  Strings log_since(std::size_t from) {
    Strings out;
    const auto all = host.log().lines();
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i]);
    return out;
  }

  // What the display shows of NAV.PLCURVE agrees with itself: each BYGROUP
  // VALUE is the VALNO-th of its variable's VALUES and the primary
  // navigator's value; COORDS are the rows of the group of those values.
  void expect_book_shown(const std::string& where) {
    SCOPED_TRACE(where);
    std::string name, portfolio;
    for (int32_t i = 1; i <= c_->nby; ++i) {
      SLIST* entry = at(c_->bygroup, i);
      SLIST* values = nullptr;
      int32_t id = 0;
      host_slist_get_list(at(c_->byinfo, i), "VALUES", 6, 1, 1, &id, 0);
      values = host_slist_from_id(id, lists);
      ASSERT_NE(values, nullptr);
      const int32_t v = valno(entry);
      ASSERT_GE(v, 1);
      slist_text value{};
      ASSERT_EQ(host_slist_get_char_at(values, v, &value), 0);
      EXPECT_EQ(text(entry, "VALUE"), std::string(value.text, value.length)) << i;
      EXPECT_EQ(c_->info[c_->primary][i - 1].index, v - 1) << i;
      if (i == 1) name = text(entry, "VALUE");
      if (i == 3) portfolio = text(entry, "VALUE");
    }
    const auto g = std::find_if(kBooks.begin(), kBooks.end(), [&](const PortfolioGroup& b) {
      return b.first == name && b.portfolio == portfolio;
    });
    ASSERT_NE(g, kBooks.end()) << name << " " << portfolio;
    const double base = 1000.0 * static_cast<double>(g - kBooks.begin() + 1);
    EXPECT_EQ(coords_pl(), (std::vector<double>{base + 1, base + 2, base + 3}));
  }

  qel::platform::ModuleLoader loader{host, QEL_MODULE_DIR};
  const qel::platform::LoadedModule* module = nullptr;
  slist_ctx* lists = nullptr;
  std::unique_ptr<WindowObject> object;
  rskg_context* c_ = nullptr;
};

struct Step {
  const char* command;
  int32_t a = 0;
  int32_t b = 0;
};

// Every keyword and refusal of the parse, from the plotted first group
// (BOOK1, Total, +) after the moves `before`: the answer, its text, BYGROUP's
// VALNOs (NAME, RESULTNAME, PORTFOLIO) and BYLINE after it. A move that
// answers 0 shows its group; one that answers otherwise moves nothing.
TEST_F(RskgNavigate, EveryKeywordAndRefusal) {
  enum Line { kSame, kBlank, kNavigator };
  const struct Case {
    std::vector<Step> before;
    Step step;
    int32_t rc;
    const char* msg;
    Valnos after;
    Line line;
  } cases[] = {
      {{}, {"BYNEXT"}, 0, "", {1, 1, 2}, kBlank},
      {{}, {"  bynext "}, 0, "", {1, 1, 2}, kBlank},
      {{}, {"ByNext"}, 0, "", {1, 1, 2}, kBlank},
      {{}, {"BYNEXTX"}, 180, k7040, {1, 1, 1}, kSame},
      {{}, {"BYNEX"}, 180, k7040, {1, 1, 1}, kSame},
      {{}, {""}, 180, k7040, {1, 1, 1}, kSame},
      {{{"BYNEXT"}}, {"BYFIRST"}, 0, "", {1, 1, 1}, kBlank},
      {{{"BYNEXT"}, {"BYNEXT"}}, {"BYPREV"}, 0, "", {1, 1, 2}, kBlank},
      {{}, {"BYLAST"}, 0, "", {2, 1, 2}, kBlank},
      {{{"SELNEXT", 3}, {"SELNEXT", 3}, {"BYNEXT"}}, {"BYRESET"}, 0, "", {1, 1, 2}, kBlank},
      {{{"BYLAST"}}, {"BYTOTAL"}, 0, "", {2, 1, 1}, kBlank},
      {{}, {"BYGROUP", 3}, 0, "", {1, 1, 3}, kBlank},
      {{}, {"BYGROUP", 4}, 0, "", {2, 1, 1}, kBlank},
      {{}, {"BYGROUP", 0}, 110, "", {1, 1, 1}, kSame},
      {{}, {"BYGROUP", 6}, 110, "", {1, 1, 1}, kSame},
      {{}, {"SELFIRST", 1}, 180, k7051, {1, 1, 1}, kSame},
      {{}, {"SELPREV", 3}, 180, k7051, {1, 1, 1}, kSame},
      {{{"SELLAST", 3}}, {"SELFIRST", 3}, 0, k7050, {1, 1, 2}, kNavigator},
      {{{"SELLAST", 3}}, {"SELPREV", 3}, 0, k7052, {1, 1, 2}, kNavigator},
      {{}, {"SELNEXT", 3}, 0, k7055, {1, 1, 2}, kNavigator},
      // b, read by SELSET alone, may be any number (INT32_MIN overflowed as b - 1).
      {{}, {"SELNEXT", 3, INT32_MIN}, 0, k7055, {1, 1, 2}, kNavigator},
      {{}, {"selnext", 1}, 0, k7055, {2, 1, 1}, kNavigator},
      {{}, {"SELLAST", 3}, 0, k7056, {1, 1, 3}, kNavigator},
      {{{"SELLAST", 3}}, {"SELLAST", 3}, 180, k7057, {1, 1, 3}, kSame},
      {{{"SELLAST", 3}}, {"SELNEXT", 3}, 180, k7057, {1, 1, 3}, kSame},
      {{{"SELNEXT", 3}}, {"SELTOTAL", 3}, 0, k7053, {1, 1, 1}, kNavigator},
      {{}, {"SELTOTAL", 1}, 180, k7043, {1, 1, 1}, kSame},
      {{}, {"SELSET", 3, 3}, 0, k7058, {1, 1, 3}, kNavigator},
      {{}, {"SELSET", 3, 1}, 180, k7059, {1, 1, 1}, kSame},
      {{}, {"SELSET", 3, 0}, 180, k7041, {1, 1, 1}, kSame},
      {{}, {"SELSET", 3, 4}, 180, k7041, {1, 1, 1}, kSame},
      {{{"SELNEXT", 3}}, {"SELRESET", 3}, 0, "", {1, 1, 1}, kNavigator},
      {{}, {"SELRESET", 0}, 180, k7042, {1, 1, 1}, kSame},
      {{}, {"SELRESET", 4}, 180, k7042, {1, 1, 1}, kSame},
      {{}, {"SELFIRST", 0}, 180, k7042, {1, 1, 1}, kSame},
      {{}, {"SELNEXT", 4}, 180, k7042, {1, 1, 1}, kSame},
      {{}, {"SELNEXT", 2}, 180, k7045, {1, 1, 1}, kSame},
      {{{"SELLAST", 3}}, {"SELNEXT", 1}, -1, k7020, {1, 1, 3}, kSame},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.step.command) + " " + std::to_string(k.step.a) + " " +
                 std::to_string(k.step.b) + " after " + std::to_string(k.before.size()));
    plot("NAV.PLCURVE");
    for (const Step& s : k.before) ASSERT_EQ(nav(s.command, s.a, s.b).rc, 0) << s.command;
    const std::string line_before = text(c_->display, "BYLINE");
    const Answer a = nav(k.step.command, k.step.a, k.step.b);
    EXPECT_EQ(a.rc, k.rc);
    EXPECT_EQ(a.msg, k.msg);
    EXPECT_EQ(valnos(c_->bygroup), k.after);
    expect_book_shown("after the step");
    const zbynav* primary = c_->nav[c_->primary];
    switch (k.line) {
      case kSame: EXPECT_EQ(text(c_->display, "BYLINE"), line_before); break;
      case kBlank: EXPECT_EQ(text(c_->display, "BYLINE"), " "); break;
      case kNavigator:
        EXPECT_EQ(text(c_->display, "BYLINE"),
                  std::string(primary->byline, static_cast<std::size_t>(primary->byline_length)));
        EXPECT_NE(primary->byline_length, 0);
    }
  }
}

// After each move the selector's lists follow BYGROUP, except after BYSET and
// BYGROUP, which take the selector's own choice and leave its lists as the
// user set them.
TEST_F(RskgNavigate, SelectorListsFollowExceptAfterSetAndGroup) {
  plot("NAV.PLCURVE");
  for (const Step& s : {Step{"BYNEXT"}, Step{"SELNEXT", 1}, Step{"BYPREV"}, Step{"SELTOTAL", 3},
                        Step{"BYRESET"}, Step{"SELRESET", 1}, Step{"BYTOTAL"}}) {
    SCOPED_TRACE(s.command);
    ASSERT_EQ(nav(s.command, s.a, s.b).rc, 0);
    EXPECT_EQ(valnos(c_->byselect), group_valnos_of(c_->byselect));
    EXPECT_EQ(valnos(c_->ccselect), group_valnos_of(c_->ccselect));
  }
  // BYGROUP 5 moves to (BOOK2, A); the selector keeps what it had.
  const Valnos by_before = valnos(c_->byselect);
  const Valnos cc_before = valnos(c_->ccselect);
  ASSERT_EQ(nav("BYGROUP", 5).rc, 0);
  expect_book_shown("BYGROUP 5");
  EXPECT_EQ(valnos(c_->bygroup), (Valnos{2, 1, 2}));
  EXPECT_EQ(valnos(c_->byselect), by_before);
  EXPECT_EQ(valnos(c_->ccselect), cc_before);

  // BYSET to the user's choice (BOOK1, B), with an item of the user's in
  // the selector's entry, which a re-sync would drop.
  SLIST* name = at(c_->byselect, 1);
  ASSERT_EQ(host_slist_set_int(name, 1, "VALNO", 5, 1, 1), 0);
  ASSERT_EQ(host_slist_set_int(name, 7, "MARK", 4, 1, 1), 0);
  ASSERT_EQ(host_slist_set_int(at(c_->ccselect, 1), 3, "VALNO", 5, 1, 1), 0);
  const Answer set = nav("BYSET");
  EXPECT_EQ(set.rc, 0) << set.msg;
  expect_book_shown("BYSET");
  EXPECT_EQ(valnos(c_->bygroup), (Valnos{1, 1, 3}));
  int32_t mark_value = 0;
  EXPECT_EQ(host_slist_get_int(name, "MARK", 4, 1, 1, &mark_value, 0), 0);
  EXPECT_EQ(mark_value, 7);
  ASSERT_EQ(nav("BYFIRST").rc, 0);
  EXPECT_NE(host_slist_get_int(name, "MARK", 4, 1, 1, &mark_value, 0), 0)
      << "a move re-syncs the entry from BYGROUP";
}

// BYTOTAL needs cross-classification variables (without them: 180, no
// text) and more than two groups (with two: 7015, -1, nothing moved). A
// display without BY variables answers 0 to every command. BYLINE holds at
// most 200 characters of a longer BY line.
TEST_F(RskgNavigate, TotalsGroupsAndLongLines) {
  qel::store::Library plain = library("PLAIN", "PLAIN");
  ASSERT_EQ(results::pl_curve(plain), 0);
  ASSERT_EQ(results::properties(plain, {}, "EUR"), 0);
  qel::store::Library two = library("TWO", "TWO");
  ASSERT_EQ(results::pl_curve_portfolios(two, {{"BOOK1", "+"}, {"BOOK1", "A"}}), 0);
  ASSERT_EQ(results::properties(two, {"PORTFOLIO"}, "EUR"), 0);
  qel::store::Library none = library("NOBY", "NOBY");
  ASSERT_EQ(DataSetBuilder(none, "PLCURVE")
                .num("FACTOR1")
                .num("PL")
                .rows({{0.01, 5.0}, {0.02, 6.0}})
                .replace()
                .commit(),
            0);
  ASSERT_EQ(results::properties(none, {}, "EUR"), 0);
  const std::string long_result(195, 'R');
  qel::store::Library wide = library("WIDE", "WIDE");
  ASSERT_EQ(results::pl_curve_portfolios(wide, kBooks, long_result), 0);
  ASSERT_EQ(results::properties(wide, {"PORTFOLIO"}, "EUR"), 0);

  plot("PLAIN.PLCURVE");
  ASSERT_EQ(c_->ncc, 0);
  const Answer plain_total = nav("BYTOTAL");
  EXPECT_EQ(plain_total.rc, 180);
  EXPECT_EQ(plain_total.msg, "");

  plot("TWO.PLCURVE");
  ASSERT_EQ(nav("BYNEXT").rc, 0);
  const Answer two_total = nav("BYTOTAL");
  EXPECT_EQ(two_total.rc, -1);
  EXPECT_EQ(two_total.msg, k7015);
  EXPECT_EQ(valnos(c_->bygroup), (Valnos{1, 1, 2})) << "nothing moved";

  plot("NOBY.PLCURVE");
  ASSERT_EQ(c_->nby, 0);
  for (const char* command : {"BYNEXT", "SELNEXT", "nonsense"}) {
    const Answer a = nav(command, 1, 1);
    EXPECT_EQ(a.rc, 0) << command;
    EXPECT_EQ(a.msg, "") << command;
  }

  plot("WIDE.PLCURVE");
  ASSERT_EQ(nav("SELNEXT", 3).rc, 0);
  const zbynav* primary = c_->nav[c_->primary];
  ASSERT_GT(primary->byline_length, 200);
  EXPECT_EQ(text(c_->display, "BYLINE"), std::string(primary->byline, 200));
  ASSERT_EQ(nav("BYNEXT").rc, 0);
  EXPECT_EQ(text(c_->display, "BYLINE"), " ");
}

// The moves that used to leave the display dead, each followed by a BYNEXT
// that must move and show the new group.
TEST_F(RskgNavigate, RefusedMovesLeaveTheDisplayUsable) {
  // BYSET to (BOOK2, B), which forms no group: refused, the navigator back
  // on (BOOK1, A).
  plot("NAV.PLCURVE");
  ASSERT_EQ(nav("BYNEXT").rc, 0);
  ASSERT_EQ(host_slist_set_int(at(c_->byselect, 1), 2, "VALNO", 5, 1, 1), 0);
  ASSERT_EQ(host_slist_set_int(at(c_->ccselect, 1), 3, "VALNO", 5, 1, 1), 0);
  const Answer missing = nav("BYSET");
  EXPECT_EQ(missing.rc, -1);
  EXPECT_EQ(missing.msg, k7020);
  EXPECT_EQ(valnos(c_->bygroup), (Valnos{1, 1, 2}));
  EXPECT_EQ(c_->info[0][0].index, 0);
  EXPECT_EQ(c_->info[0][2].index, 1);
  Answer next = nav("BYNEXT");
  EXPECT_EQ(next.rc, 0) << next.msg;
  EXPECT_EQ(valnos(c_->bygroup), (Valnos{1, 1, 3}));
  expect_book_shown("BYNEXT after the refused BYSET");

  // SELSET past the values and SELRESET of no variable: refused before the
  // navigator sees them.
  for (const Step& bad : {Step{"SELSET", 3, 4}, Step{"SELSET", 1, -1}, Step{"SELRESET", 0},
                          Step{"SELRESET", 9}}) {
    SCOPED_TRACE(std::string(bad.command) + " " + std::to_string(bad.a));
    plot("NAV.PLCURVE");
    EXPECT_EQ(nav(bad.command, bad.a, bad.b).rc, 180);
    next = nav("BYNEXT");
    EXPECT_EQ(next.rc, 0) << next.msg;
    EXPECT_EQ(valnos(c_->bygroup), (Valnos{1, 1, 2}));
    expect_book_shown("BYNEXT after the refusal");
  }

  // A selection move to (BOOK2, B) is refused and taken back: the next
  // selection starts from (BOOK1, B), not from BOOK2.
  plot("NAV.PLCURVE");
  ASSERT_EQ(nav("SELLAST", 3).rc, 0);
  const Answer sel = nav("SELSET", 1, 2);
  EXPECT_EQ(sel.rc, -1);
  EXPECT_EQ(sel.msg, k7020);
  ASSERT_EQ(nav("SELFIRST", 3).rc, 0);
  EXPECT_EQ(valnos(c_->bygroup), (Valnos{1, 1, 2}));
  expect_book_shown("SELFIRST after the refused SELSET");

  // BYSET whose later choice (NAME, after PORTFOLIO) has no value: 100 and
  // no index written, so that the next selection move shows the values the
  // navigator is on.
  plot("NAV.PLCURVE");
  ASSERT_EQ(host_slist_set_int(at(c_->ccselect, 1), 2, "VALNO", 5, 1, 1), 0);
  ASSERT_EQ(host_slist_set_int(at(c_->byselect, 1), 0, "VALNO", 5, 1, 1), 0);
  EXPECT_EQ(nav("BYSET").rc, 100);
  EXPECT_EQ(c_->info[0][2].index, 0);
  ASSERT_EQ(nav("SELNEXT", 1).rc, 0);
  EXPECT_EQ(valnos(c_->bygroup), (Valnos{2, 1, 1}));
  expect_book_shown("SELNEXT after the refused BYSET");
}

// The companions of a density display move with it: the statistics (every
// group) stay on the density's group; the risk factors, which lack (Total,
// A), fall out of step, which only writes their diagnostic line.
TEST_F(RskgNavigate, CompanionsMoveInStep) {
  plot("NAV.SIMDENS");
  ASSERT_NE(c_->nav[1], nullptr);
  ASSERT_NE(c_->nav[2], nullptr);
  auto line = [](const zbynav* n) {
    return std::string(n->byline, static_cast<std::size_t>(n->byline_length));
  };
  std::size_t from = mark();
  Answer a = nav("BYNEXT");
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(log_since(from), Strings{});
  EXPECT_EQ(line(c_->nav[1]), line(c_->nav[0]));
  EXPECT_EQ(line(c_->nav[0]), "RESULTNAME=\"Total\" PORTFOLIO=\"A\"");
  EXPECT_EQ(line(c_->nav[2]), "RESULTNAME=\"Rates\"") << "its next group";

  from = mark();
  a = nav("BYNEXT");
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.msg, "");
  EXPECT_EQ(log_since(from), Strings{"byaction: data set not in synch 3: 0 3"});
  EXPECT_EQ(line(c_->nav[1]), line(c_->nav[0]));

  from = mark();
  a = nav("SELNEXT", 2);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.msg, k7055);
  EXPECT_EQ(line(c_->nav[1]), line(c_->nav[0]));
  EXPECT_EQ(line(c_->nav[0]), "RESULTNAME=\"Rates\" PORTFOLIO=\"A\"");
  EXPECT_EQ(log_since(from), Strings{}) << "every navigator answers last";
}

// A selection move, BYSET or BYGROUP to (Total, A), which the risk factors
// lack: the density and the statistics move, the risk factors stay on the
// group they were on (out of step, one diagnostic line), and the display
// stays usable: BYFIRST and BYNEXT move every navigator again. Left on no
// group, the risk factors' navigator refused every later move once the
// display lists asked it for rows.
TEST_F(RskgNavigate, CompanionLackingTheGroupStaysOnItsOwn) {
  auto line = [](const zbynav* n) {
    return std::string(n->byline, static_cast<std::size_t>(n->byline_length));
  };
  const struct Case {
    std::vector<Step> before;
    Step step;
    const char* msg;
    const char* factors_line;
    Strings log;
  } cases[] = {
      {{}, {"SELNEXT", 2}, k7055, "RESULTNAME=\"Total\"",
       {"mbynav1: data set not in synch 3: 3 1"}},
      {{{"BYNEXT"}}, {"BYSET"}, "", "RESULTNAME=\"Rates\"",
       {"byset: data set not in synch 3: 0 1"}},
      // Group 4 in key order (Rates before Total).
      {{}, {"BYGROUP", 4}, "", "RESULTNAME=\"Total\"",
       {"bysetgroup: data set not in synch 3: 0 1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.step.command);
    plot("NAV.SIMDENS");
    for (const Step& s : k.before) ASSERT_EQ(nav(s.command, s.a, s.b).rc, 0) << s.command;
    const std::size_t from = mark();
    const Answer a = nav(k.step.command, k.step.a, k.step.b);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.msg, k.msg);
    EXPECT_EQ(log_since(from), k.log);
    EXPECT_EQ(line(c_->nav[0]), "RESULTNAME=\"Total\" PORTFOLIO=\"A\"");
    EXPECT_EQ(line(c_->nav[1]), line(c_->nav[0]));
    EXPECT_EQ(line(c_->nav[2]), k.factors_line);
    EXPECT_EQ(c_->coords->count, 1) << "the density's row of (Total, A)";

    Answer first = nav("BYFIRST");
    EXPECT_EQ(first.rc, 0) << first.msg;
    EXPECT_EQ(line(c_->nav[0]), "RESULTNAME=\"Total\"");
    EXPECT_EQ(line(c_->nav[2]), line(c_->nav[0]));
    first = nav("BYNEXT");
    EXPECT_EQ(first.rc, 0) << first.msg;
    EXPECT_EQ(line(c_->nav[1]), "RESULTNAME=\"Total\" PORTFOLIO=\"A\"");
  }
}

}  // namespace rskg_navigate_test
}  // namespace
