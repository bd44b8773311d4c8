// Moving all the display's navigators to a numbered BY group and to the
// totals, the BY-group values of the current group, and the over-time
// display's list of curves, over real navigators on members of WORK whose BY
// lists are described as the display builders describe them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "abi/host_list.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/files/work_library.h"
#include "platform/host/lists/host_lists.h"
#include "platform/store/ds_reader.h"
#include "src/displays/riskg/by_moves.h"
#include "src/displays/riskg/context.h"
#include "src/displays/riskg/pseudo_map.h"
#include "src/displays/riskg/zbynav.h"
#include "src/runtime/host_services.h"
#include "tests/support/display_navigator.h"
#include "tests/support/rooted_host_fixture.h"
#include "tests/support/result_sets.h"
#include "tests/support/store_fixture.h"
#include "tests/support/test_directory.h"

namespace {
namespace rskg_by_moves_test {

namespace fs = std::filesystem;
namespace results = fixture::results;
using fixture::DataSetBuilder;
using Rows = std::vector<std::vector<fixture::Value>>;

constexpr const char* kNoPair =
    "The result data set has no analysis number and simulation case to show over time.";
constexpr const char* kNotSelected =
    "The BY group of an analysis number and simulation case cannot be selected; its curves are "
    "not listed.";
constexpr const char* kNoRows =
    "The BY group of an analysis number and simulation case has no rows; its curves are not "
    "listed.";

// A list's character items by name.
using Texts = std::map<std::string, std::string>;

std::string trim(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The over-time member of the moves: analysis numbers 1 and 2, simulation
// cases 0 and 3 and the cross classification PORTFOLIO with its total "+".
// In data order the groups are (1,0,B) (1,0,A) (1,0,+) (1,3,B) (1,3,A)
// (2,0,A); in key order (1,0,+) (1,0,A) (1,0,B) (1,3,A) (1,3,B) (2,0,A).
// Each group's parts tell which group a row came from. COMPANION is the
// same without the groups of portfolio B.
Rows portfolio_rows(bool with_b) {
  Rows rows;
  auto add = [&](int an, int sc, const char* pf, const char* part, const char* result) {
    if (with_b || std::strcmp(pf, "B") != 0) rows.push_back({an, sc, pf, part, result, 1.0});
  };
  add(1, 0, "B", "BPART", "RN_B");
  add(1, 0, "A", "APART", "RN_A");
  add(1, 0, "+", "PLUS", "RN_PLUS:1");
  add(1, 0, "+", "PLUS", "RN_OTHER");
  add(1, 0, "+", "PLUS2", "RN_QQ");
  add(1, 3, "B", "BPART3", "RN_B3");
  add(1, 3, "A", "ALPHA", "RN_ALPHA");
  add(2, 0, "A", "TWO", "RN_TWO");
  return rows;
}

// A variable of the display and its width (NLNG; none when negative).
struct Variable {
  std::string name;
  int32_t nlng = -1;
};

class RskgByMoves : public qel::test::RootedHostFixture {
 protected:
  RskgByMoves() : RootedHostFixture("rskgbymoves") {}
  void SetUp() override {
    RootedHostFixture::SetUp();
    work_ = work_library();
    ctx_ = host.part<qel::platform::HostLists>().new_context("TESTAPP");
    ASSERT_EQ(rskg_context_create(ctx_, &holder_), 0);
    c = static_cast<rskg_context*>(holder_.context);
    for (const bool with_b : {true, false})
      ASSERT_EQ(DataSetBuilder(work_, with_b ? "PORTFOLIOS" : "COMPANION")
                    .num("ANALYSISNUMBER", "F5.")
                    .num("SIMULATIONCASE", "F5.")
                    .chr("PORTFOLIO", 1)
                    .chr("SIMULATIONPART", 8)
                    .chr("RESULTNAME", 12)
                    .num("V")
                    .rows(portfolio_rows(with_b))
                    .replace()
                    .commit(),
                0);
  }
  void TearDown() override {
    rskg_context_free(ctx_, c);
    EXPECT_EQ(qel::store::ds_live_handles(), 0u) << "a data set was left open";
    RootedHostFixture::TearDown();
  }

  // Opens MEMBER into navigator slot `slot` with the BY variables and the X
  // variables in order, each described by an entry (NAME and NLNG, as the
  // builders complete them) of the DISPVARS sublist `sub`.
  void navigate(int slot, const std::string& member, const std::vector<std::string>& by,
                const std::vector<Variable>& vars, const char* sub) {
    std::vector<qel::test::DisplayVariable> xs;
    for (const Variable& v : vars) xs.push_back({v.name, v.nlng, {}, {}, false});
    SLIST* into = nullptr;
    ASSERT_NE(host_slist_create(&into, ctx_, rskg_list_kind), 0);
    ASSERT_EQ(host_slist_insert_list(c->dispvars, into->id, -1, sub,
                                     static_cast<int32_t>(std::strlen(sub))),
              0);
    qel::test::open_display_navigator(ctx_, &c->nav[slot], member, by, xs, into);
    ASSERT_FALSE(HasFatalFailure());
    for (std::size_t k = 0; k < xs.size(); ++k) {
      SLIST* entry = sublist(into, static_cast<int32_t>(k + 1));
      ASSERT_EQ(host_slist_set_char(entry, xs[k].name.data(), static_cast<int32_t>(xs[k].name.size()),
                                    "NAME", 4, 1, 1),
                0);
    }
    c->info[slot] = c->nav[slot]->info;
    variables_[slot] = into;
  }
  void navigate_portfolios(int slot, const std::string& member,
                           const std::vector<std::string>& by = {"ANALYSISNUMBER",
                                                                 "SIMULATIONCASE", "PORTFOLIO"}) {
    navigate(slot, member, by, {{"SIMULATIONPART", 8}, {"RESULTNAME", 12}, {"V"}}, "SIMSTAT");
  }

  // The BY lists of the primary navigator as the display builders describe
  // them: BYSELECT (the variables in `selectors`) or CCSELECT (the others,
  // which also get a CCVARS entry), BYGROUP, BYINFO with VALUES, and one
  // BYGRPINFO entry per group in key order, with the counts of the context.
  void describe_by(int primary, const std::vector<std::string>& selectors) {
    c->primary = primary;
    zbynav* nav = c->nav[primary];
    c->groups = &nav->index;
    c->nby = nav->nby;
    c->nby_select = 0;
    c->ncc = 0;
    auto insert_sub = [&](SLIST* parent, const std::string& name) {
      SLIST* list = nullptr;
      EXPECT_NE(host_slist_create(&list, ctx_, rskg_list_kind), 0);
      EXPECT_EQ(host_slist_insert_list(parent, list->id, -1, name.data(),
                                       static_cast<int32_t>(name.size())),
                0);
      return list;
    };
    for (int32_t k = 0; k < nav->nby; ++k) {
      const BYNAV_INFO& by = nav->info[k];
      const std::string name = trim(std::string(by.name.name, by.name.length));
      bool selector = false;
      for (const std::string& s : selectors) selector = selector || s == name;
      const char* type = selector ? "BY" : "CC";
      ++(selector ? c->nby_select : c->ncc);
      put_int(insert_sub(selector ? c->byselect : c->ccselect, name), "BYINFO", k + 1);
      if (!selector) insert_sub(c->ccvars, name);
      SLIST* group = insert_sub(c->bygroup, name);
      put_text(group, "BYTYPE", type);
      put_int(group, "BYINFO", k + 1);
      SLIST* info = insert_sub(c->byinfo, name);
      put_text(info, "BYTYPE", type);
      put_text(info, "TYPE", by.type == 2 ? "C" : "N");
      SLIST* values = insert_sub(info, "VALUES");
      for (int32_t v = 0; v < by.nvalues; ++v) {
        const std::string value = trim(std::string(by.values + v * by.val_size, by.val_size));
        EXPECT_EQ(host_slist_insert_char(values, value.data(), static_cast<int32_t>(value.size()),
                                         -1, nullptr, 0),
                  0);
      }
    }
    const int32_t width = rskg_digits(c->groups->ngroups);
    for (int32_t g = 0; g < c->groups->ngroups; ++g) {
      char name[16];
      rskg_row_name(name, width, g + 1);
      SLIST* row = insert_sub(c->bygrpinfo, name);
      int32_t offset = 0;
      for (int32_t k = 0; k < nav->nby; ++k) {
        const BYNAV_INFO& by = nav->info[k];
        const int16_t w = c->groups->widths[k];
        put_text(row, trim(std::string(by.name.name, by.name.length)),
                 trim(std::string(c->groups->keys[g] + offset, w)));
        offset += w;
      }
    }
  }

  void put_int(SLIST* list, const std::string& name, int32_t value) {
    EXPECT_EQ(host_slist_insert_int(list, value, -1, name.data(), static_cast<int32_t>(name.size())), 0);
  }
  void put_text(SLIST* list, const std::string& name, const std::string& value) {
    EXPECT_EQ(host_slist_set_char(list, value.data(), static_cast<int32_t>(value.size()),
                                  name.data(), static_cast<int32_t>(name.size()), 1, 1),
              0);
  }

  SLIST* sublist(SLIST* list, int32_t position) {
    int32_t id = 0;
    EXPECT_EQ(host_slist_get_list_at(list, position, &id), 0);
    return host_slist_from_id(id, ctx_);
  }
  static Texts texts(SLIST* list) {
    Texts out;
    for (int32_t i = 1; list != nullptr && i <= list->count; ++i) {
      const char* name = nullptr;
      int16_t length = 0;
      slist_text value{};
      if (host_slist_name_at(list, i, &name, &length) == 0 &&
          host_slist_get_char_at(list, i, &value) == 0)
        out[std::string(name, length)] = std::string(value.text != nullptr ? value.text : "",
                                                     value.length);
    }
    return out;
  }
  // PSEUDOMAP as "name: PSEUDOVALUE" lines.
  std::vector<std::string> pseudo_values() {
    std::vector<std::string> out;
    for (int32_t i = 1; i <= c->pseudomap->count; ++i) {
      const char* name = nullptr;
      int16_t length = 0;
      host_slist_name_at(c->pseudomap, i, &name, &length);
      out.push_back(std::string(name, length) + ": " + texts(sublist(c->pseudomap, i))["PSEUDOVALUE"]);
    }
    return out;
  }

  // Each open navigator's value indexes and BY line.
  std::vector<std::string> positions() {
    std::vector<std::string> out;
    for (int slot = 0; slot < 3; ++slot) {
      if (c->nav[slot] == nullptr) continue;
      std::string s = std::to_string(slot) + ":";
      for (int32_t k = 0; k < c->nav[slot]->nby; ++k) s += " " + std::to_string(c->info[slot][k].index);
      s += " [" + std::string(c->nav[slot]->byline, c->nav[slot]->byline_length) + "]";
      out.push_back(s);
    }
    return out;
  }

  // The current group's first part (reads the primary navigator's rows).
  std::string first_part(int slot) {
    int32_t rows = 0, id = 0;
    char* columns[2] = {};
    EXPECT_EQ(zbynavq(c->nav[slot], &rows, &id, 0, nullptr, 2, columns), 0);
    return rows > 0 ? trim(std::string(columns[0], 8)) : std::string();
  }

  std::vector<std::string> log_since(std::size_t mark) {
    const std::vector<std::string> all = host.log().lines();
    return mark < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end())
                             : std::vector<std::string>{};
  }
  std::size_t mark() { return host.log().lines().size(); }

  qel::store::Library work_;
  slist_ctx* ctx_ = nullptr;
  mcn_ctx_holder holder_{};
  rskg_context* c = nullptr;
  SLIST* variables_[3] = {};
};

// bysetgroup moves every navigator to the numbered group in key order; the
// groups before the first and after the last, and a group whose value does
// not fit a navigator, change no index of any navigator.
TEST_F(RskgByMoves, SetGroupMovesAllOrNothing) {
  navigate_portfolios(0, "PORTFOLIOS");
  navigate_portfolios(2, "COMPANION");
  describe_by(0, {"ANALYSISNUMBER", "SIMULATIONCASE"});
  ASSERT_EQ(c->groups->ngroups, 6);
  ASSERT_EQ(bysetgroup(ctx_, c, 4), 0);
  EXPECT_EQ(first_part(0), "ALPHA");
  EXPECT_EQ(first_part(2), "ALPHA");
  const std::vector<std::string> at_alpha = positions();
  EXPECT_EQ(at_alpha, (std::vector<std::string>{
                          "0: 0 1 1 [ANALYSISNUMBER=1 SIMULATIONCASE=3 PORTFOLIO=\"A\"]",
                          "2: 0 1 1 [ANALYSISNUMBER=1 SIMULATIONCASE=3 PORTFOLIO=\"A\"]"}));

  const struct {
    const char* what;
    int32_t group;
    int32_t code;
  } refused[] = {
      {"before the first group", 0, 110},
      {"after the last group", 7, 110},
      // (1,0,B): the companion has no portfolio B; the analysis number and
      // the simulation case, checked before it, keep their indexes too.
      {"a value the companion lacks", 3, 100},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    const std::size_t at = mark();
    EXPECT_EQ(bysetgroup(ctx_, c, r.group), r.code);
    EXPECT_EQ(positions(), at_alpha);
    EXPECT_EQ(first_part(0), "ALPHA");
    EXPECT_EQ(log_since(at), std::vector<std::string>{});
  }

  // A group entry whose later value is not among the values: the earlier
  // variables' indexes stay as they were.
  SLIST* last = sublist(c->bygrpinfo, 6);
  put_text(last, "PORTFOLIO", "Z");
  EXPECT_EQ(bysetgroup(ctx_, c, 6), 100);
  EXPECT_EQ(positions(), at_alpha);
  put_text(last, "PORTFOLIO", "");
  EXPECT_EQ(bysetgroup(ctx_, c, 6), 100);
  EXPECT_EQ(positions(), at_alpha);
  put_text(last, "PORTFOLIO", "A");
  ASSERT_EQ(bysetgroup(ctx_, c, 6), 0);
  EXPECT_EQ(first_part(0), "TWO");
  EXPECT_EQ(first_part(2), "TWO");

  // The companion's (1,0,A) is its first group in data order, the
  // primary's is not: they answer differently, a diagnostic says so, and the
  // primary's answer decides.
  const std::size_t at = mark();
  EXPECT_EQ(bysetgroup(ctx_, c, 2), 0);
  EXPECT_EQ(log_since(at), std::vector<std::string>{"bysetgroup: data set not in synch 3: 0 2"});
  EXPECT_EQ(first_part(0), "APART");
  EXPECT_EQ(first_part(2), "APART");
}

// bytotal: the first group, then the cross classification on its total, on
// every navigator; a navigator without that total writes the diagnostic of
// its slot. Without a total nothing moves past the first group.
TEST_F(RskgByMoves, TotalOfTheCrossClassification) {
  navigate_portfolios(1, "PORTFOLIOS");
  describe_by(1, {"ANALYSISNUMBER", "SIMULATIONCASE"});
  ASSERT_EQ(c->ncc, 1);
  ASSERT_EQ(bysetgroup(ctx_, c, 6), 0);
  EXPECT_EQ(bytotal(ctx_, c, 1), 0);
  EXPECT_EQ(first_part(1), "PLUS");
  EXPECT_EQ(positions(), (std::vector<std::string>{
                             "1: 0 0 0 [ANALYSISNUMBER=1 SIMULATIONCASE=0]"}));
  ASSERT_EQ(rskg_by_group_values(ctx_, c->info[1], c->nby, c->bygroup), 0);
  const std::vector<Texts> values{{{"VALUE", "1"}}, {{"VALUE", "0"}}, {{"VALUE", "+"}}};
  for (int32_t i = 1; i <= 3; ++i) {
    SLIST* entry = sublist(c->bygroup, i);
    EXPECT_EQ(texts(entry), values[i - 1]) << i;
    int32_t valno = -1;
    EXPECT_EQ(host_slist_get_int(entry, "VALNO", 5, 1, 1, &valno, -1), 0);
    EXPECT_EQ(valno, 1) << i;
  }

  // A companion in slot 2 whose portfolio has no total.
  ASSERT_EQ(DataSetBuilder(work_, "NOTOTAL")
                .num("ANALYSISNUMBER", "F5.")
                .num("SIMULATIONCASE", "F5.")
                .chr("PORTFOLIO", 1)
                .chr("SIMULATIONPART", 8)
                .chr("RESULTNAME", 12)
                .num("V")
                .rows({{1, 0, "A", "APART", "RN_A", 1.0}, {1, 0, "B", "BPART", "RN_B", 1.0}})
                .replace()
                .commit(),
            0);
  navigate_portfolios(2, "NOTOTAL");
  std::size_t at = mark();
  EXPECT_EQ(bytotal(ctx_, c, 1), 0);
  EXPECT_EQ(log_since(at), std::vector<std::string>{"bytotal: data set not in synch 6: 0 5"});
  EXPECT_EQ(first_part(1), "PLUS");

  // The same member as the primary: no total, so it stays on its first
  // group, as does the other navigator.
  for (SLIST* list : {c->byselect, c->ccselect, c->ccvars, c->bygroup, c->byinfo, c->bygrpinfo})
    host_slist_delete(list, rskg_empty_rows, ctx_);
  describe_by(2, {"ANALYSISNUMBER", "SIMULATIONCASE"});
  at = mark();
  EXPECT_EQ(bytotal(ctx_, c, 1), 0);
  EXPECT_EQ(first_part(2), "APART");
  EXPECT_EQ(first_part(1), "BPART");
  EXPECT_EQ(log_since(at), std::vector<std::string>{});
  // A cross classification that is not among the BY variables.
  SLIST* stray = nullptr;
  ASSERT_NE(host_slist_create(&stray, ctx_, rskg_list_kind), 0);
  ASSERT_EQ(host_slist_insert_list(c->ccvars, stray->id, 1, "REGION", 6), 0);
  EXPECT_EQ(bytotal(ctx_, c, 0), 100);
}

// rskg_by_group_values: an index outside a variable's values shows no
// value for it (VALNO 0, VALUE empty) and answers 100; the other variables
// show theirs. A missing BYGROUP entry answers 100.
TEST_F(RskgByMoves, GroupValuesOutsideTheValues) {
  navigate_portfolios(0, "PORTFOLIOS");
  describe_by(0, {"ANALYSISNUMBER", "SIMULATIONCASE"});
  ASSERT_EQ(bysetgroup(ctx_, c, 5), 0);  // (1,3,B)
  // A fourth variable without a BYGROUP entry.
  std::vector<BYNAV_INFO> info(c->info[0], c->info[0] + 3);
  info.push_back(info[2]);
  const struct {
    int16_t index;  // of SIMULATIONCASE
    int32_t code, valno;
    const char* value;
  } cases[] = {{1, 0, 2, "3"}, {2, 100, 0, ""}, {-1, 100, 0, ""}, {0, 0, 1, "0"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.index);
    info[1].index = k.index;
    EXPECT_EQ(rskg_by_group_values(ctx_, info.data(), 3, c->bygroup), k.code);
    const std::vector<std::pair<int32_t, std::string>> expected{
        {1, "1"}, {k.valno, k.value}, {3, "B"}};
    for (int32_t i = 1; i <= 3; ++i) {
      SLIST* entry = sublist(c->bygroup, i);
      int32_t valno = -1;
      EXPECT_EQ(host_slist_get_int(entry, "VALNO", 5, 1, 1, &valno, -1), 0);
      EXPECT_EQ(valno, expected[i - 1].first) << i;
      EXPECT_EQ(texts(entry), (Texts{{"VALUE", expected[i - 1].second}})) << i;
      EXPECT_EQ(entry->count, 2) << "the entry is rewritten, not appended to";
    }
  }
  EXPECT_EQ(rskg_by_group_values(ctx_, info.data(), 4, c->bygroup), 100);
}

// The pseudo map of the result members: 3 times of MARKET and CREDIT with
// simulation cases 0 and 2, the sensitivities as the companion. Case 0 has
// no parenthesised case; every navigator ends on the last pair's group.
TEST_F(RskgByMoves, PseudoMapOfTheResultMembers) {
  ASSERT_EQ(results::sim_statistics_over_time(work_), 0);
  ASSERT_EQ(results::sim_factors_over_time(work_), 0);
  const std::vector<std::string> by{"ANALYSISNUMBER", "SIMULATIONCASE"};
  navigate(1, "SIMSTAT4", by, {{"SIMULATIONPART", 12}, {"RESULTNAME", 16}, {"VAR"}}, "SIMSTAT");
  navigate(2, "SIMRFIM4", by, {{"SIMULATIONPART", 12}, {"RESULTNAME", 16}, {"RI"}}, "SIMRFIM");
  describe_by(1, by);
  EXPECT_EQ(rskg_pseudo_map(ctx_, c, variables_[1]), 0);
  EXPECT_EQ(pseudo_values(), (std::vector<std::string>{"1: 1. al: MARKET", "2: 1. al: CREDIT",
                                                       "3: 1. al: (2) MARKET",
                                                       "4: 1. al: (2) CREDIT"}));
  EXPECT_EQ(texts(sublist(c->pseudomap, 3)),
            (Texts{{"ANALYSISNUMBER", "1"},
                   {"SIMULATIONCASE", "2"},
                   {"SIMULATIONPART", "MARKET"},
                   {"RESULTNAME", "Total:2"},
                   {"PSEUDOVALUE", "1. al: (2) MARKET"}}));
  EXPECT_EQ(positions(), (std::vector<std::string>{"1: 0 1 [ANALYSISNUMBER=1 SIMULATIONCASE=2]",
                                                   "2: 0 1 [ANALYSISNUMBER=1 SIMULATIONCASE=2]"}));
  // Run again, the map is built anew, not appended to, and the entries it
  // replaces are gone.
  const std::size_t lists_built = host.part<qel::platform::HostLists>().list_count();
  EXPECT_EQ(rskg_pseudo_map(ctx_, c, variables_[1]), 0);
  EXPECT_EQ(c->pseudomap->count, 4);
  EXPECT_EQ(host.part<qel::platform::HostLists>().list_count(), lists_built);
}

// A pair whose group cannot be selected is left out with message 7062, and
// the others keep their running numbers; a pair whose rows cannot be read
// is left out with message 7063; without groups there is no pair (7061).
TEST_F(RskgByMoves, PseudoMapSkipsPairsItCannotRead) {
  navigate_portfolios(0, "PORTFOLIOS");
  describe_by(0, {"ANALYSISNUMBER", "SIMULATIONCASE"});
  // (1,3,A), the group of the pair (1,3), names a portfolio there is not.
  put_text(sublist(c->bygrpinfo, 4), "PORTFOLIO", "Z");
  std::size_t at = mark();
  EXPECT_EQ(rskg_pseudo_map(ctx_, c, variables_[0]), 0);
  EXPECT_EQ(pseudo_values(),
            (std::vector<std::string>{"1: 1. PLUS: PLUS", "2: 1. QQ: PLUS2", "3: 2. TWO: TWO"}));
  EXPECT_EQ(log_since(at), (std::vector<std::string>{kNotSelected}));
  EXPECT_EQ(first_part(0), "TWO");

  // A group index without groups has no pair: message 7061, 110, and the
  // map is empty.
  bynav_group_index* groups = c->groups;
  bynav_group_index none{0, groups->size, groups->widths, groups->keys};
  c->groups = &none;
  at = mark();
  EXPECT_EQ(rskg_pseudo_map(ctx_, c, variables_[0]), 110);
  EXPECT_EQ(pseudo_values(), std::vector<std::string>{});
  EXPECT_EQ(log_since(at), (std::vector<std::string>{kNoPair}));
  c->groups = groups;

  // A RESULTNAME entry for a variable the navigator does not read: the
  // first pair's rows cannot be read, which leaves the navigator refusing
  // every move after it.
  zbynav_close(c->nav[0]);
  c->nav[0] = nullptr;
  for (SLIST* list : {c->byselect, c->ccselect, c->ccvars, c->bygroup, c->byinfo, c->bygrpinfo})
    host_slist_delete(list, rskg_empty_rows, ctx_);
  navigate(0, "PORTFOLIOS", {"ANALYSISNUMBER", "SIMULATIONCASE", "PORTFOLIO"},
           {{"SIMULATIONPART", 8}, {"V"}}, "SIMSTAT");
  describe_by(0, {"ANALYSISNUMBER", "SIMULATIONCASE"});
  SLIST* entry = nullptr;
  ASSERT_NE(host_slist_create(&entry, ctx_, rskg_list_kind), 0);
  put_text(entry, "NAME", "RESULTNAME");
  put_int(entry, "NLNG", 12);
  ASSERT_EQ(host_slist_insert_list(variables_[0], entry->id, -1, "RESULTNAME", 10), 0);
  at = mark();
  EXPECT_EQ(rskg_pseudo_map(ctx_, c, variables_[0]), 0);
  EXPECT_EQ(pseudo_values(), std::vector<std::string>{});
  const std::vector<std::string> log = log_since(at);
  EXPECT_NE(std::find(log.begin(), log.end(), kNoRows), log.end());
  EXPECT_EQ(std::count(log.begin(), log.end(), kNotSelected), 2);
}

// The pairs of the portfolio member: several groups of one pair give one
// pair, through the first of them in key order (the total group, whose
// PLUS part keeps its first row's result name); the simulation case 3 is
// parenthesised; the navigators end on the last pair's group.
TEST_F(RskgByMoves, PseudoMapOverCrossClassifiedGroups) {
  navigate_portfolios(0, "PORTFOLIOS");
  navigate_portfolios(1, "COMPANION");
  describe_by(0, {"ANALYSISNUMBER", "SIMULATIONCASE"});
  EXPECT_EQ(rskg_pseudo_map(ctx_, c, variables_[0]), 0);
  EXPECT_EQ(pseudo_values(), (std::vector<std::string>{"1: 1. PLUS: PLUS", "2: 1. QQ: PLUS2",
                                                       "3: 1. ALPHA: (3) ALPHA",
                                                       "4: 2. TWO: TWO"}));
  EXPECT_EQ(texts(sublist(c->pseudomap, 1))["RESULTNAME"], "RN_PLUS:1");
  EXPECT_EQ(first_part(0), "TWO");
  EXPECT_EQ(first_part(1), "TWO");
}

// Members of one analysis number without simulation cases, and the cases
// the map cannot name: a result name without ':' or shorter than four
// characters, parts or result names left blank, the BY variables the map
// needs missing, more than two selector BY variables, and the widest pair
// text beside the narrowest part and result.
TEST_F(RskgByMoves, PseudoMapEdgeCases) {
  ASSERT_EQ(DataSetBuilder(work_, "ONEANALYSIS")
                .num("ANALYSISNUMBER", "F5.")
                .chr("SIMULATIONPART", 4)
                .chr("RESULTNAME", 10)
                .num("V")
                .rows({{7, "P1", "RN_ABC", 1.0},
                       {7, "P2", "RN_DEF:G", 1.0},
                       {7, "P1", "RN_ZZZ", 1.0},
                       {7, "", "RN_BLANK", 1.0},
                       {7, "P4", "", 1.0},
                       {7, "P3", "AB", 1.0},
                       {7, "P5", "RN_:X", 1.0}})
                .replace()
                .commit(),
            0);
  ASSERT_EQ(DataSetBuilder(work_, "WIDEPAIR")
                .chr("ANALYSISNUMBER", 12)
                .chr("SIMULATIONCASE", 12)
                .chr("SIMULATIONPART", 1)
                .chr("RESULTNAME", 1)
                .num("V")
                .rows({{"123456789012", "210987654321", "P", "R", 1.0}})
                .replace()
                .commit(),
            0);
  ASSERT_EQ(DataSetBuilder(work_, "NOCASE")
                .num("ANALYSISNUMBER", "F5.")
                .chr("REGION", 4)
                .chr("SIMULATIONPART", 4)
                .chr("RESULTNAME", 10)
                .num("V")
                .rows({{1, "EU", "P1", "RN_A", 1.0}, {1, "US", "P1", "RN_B", 1.0}})
                .replace()
                .commit(),
            0);
  ASSERT_EQ(results::sim_statistics_over_time(work_), 0);

  const std::vector<std::string> both{"ANALYSISNUMBER", "SIMULATIONCASE"};
  const std::vector<std::string> three{"ANALYSISNUMBER", "SIMULATIONCASE", "PORTFOLIO"};
  const struct {
    const char* what;
    const char* member;
    std::vector<std::string> by, selectors;
    std::vector<Variable> xs;
    int32_t code;
    std::vector<std::string> map;
  } cases[] = {
      {"one analysis number, no case", "ONEANALYSIS", {"ANALYSISNUMBER"}, {"ANALYSISNUMBER"},
       {{"SIMULATIONPART", 4}, {"RESULTNAME", 10}}, 0,
       {"1: 7. ABC", "2: 7. DEF", "3: 7.", "4: 7. :X"}},
      {"the result name's entry first", "ONEANALYSIS", {"ANALYSISNUMBER"}, {"ANALYSISNUMBER"},
       {{"RESULTNAME", 10}, {"SIMULATIONPART", 4}}, 0,
       {"1: 7. ABC", "2: 7. DEF", "3: 7.", "4: 7. :X"}},
      {"the pair wider than the part and result", "WIDEPAIR", both, both,
       {{"SIMULATIONPART", 1}, {"RESULTNAME", 1}}, 0,
       {"1: 123456789012. : (21098765"}},
      {"no analysis number", "SIMSTAT4", {"SIMULATIONCASE"}, {"SIMULATIONCASE"},
       {{"SIMULATIONPART", 12}, {"RESULTNAME", 16}}, 100, {}},
      {"two selectors without the simulation case", "NOCASE", {"ANALYSISNUMBER", "REGION"},
       {"ANALYSISNUMBER", "REGION"}, {{"SIMULATIONPART", 4}, {"RESULTNAME", 10}}, 100, {}},
      {"three selectors", "PORTFOLIOS", three, three,
       {{"SIMULATIONPART", 8}, {"RESULTNAME", 12}}, 100, {}},
      {"no RESULTNAME entry", "PORTFOLIOS", three, both, {{"SIMULATIONPART", 8}, {"V"}}, 100, {}},
      {"a part without its width", "PORTFOLIOS", three, both,
       {{"SIMULATIONPART"}, {"RESULTNAME", 12}}, 100, {}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    rskg_context_free(ctx_, c);
    holder_ = {};
    ASSERT_EQ(rskg_context_create(ctx_, &holder_), 0);
    c = static_cast<rskg_context*>(holder_.context);
    navigate(0, k.member, k.by, k.xs, "SIMSTAT");
    describe_by(0, k.selectors);
    // A stale entry: every answer leaves only this call's entries.
    SLIST* stale = nullptr;
    ASSERT_NE(host_slist_create(&stale, ctx_, rskg_list_kind), 0);
    ASSERT_EQ(host_slist_insert_list(c->pseudomap, stale->id, -1, "9", 1), 0);
    EXPECT_EQ(rskg_pseudo_map(ctx_, c, variables_[0]), k.code);
    EXPECT_EQ(pseudo_values(), k.map);
  }

  // No variables at all.
  SLIST* empty = nullptr;
  ASSERT_NE(host_slist_create(&empty, ctx_, rskg_list_kind), 0);
  EXPECT_EQ(rskg_pseudo_map(ctx_, c, empty), 120);
  host_slist_delete_id(empty->id, 1, ctx_);
}

}  // namespace rskg_by_moves_test
}  // namespace
