// The BY-group navigator over real data sets of an assigned WORK library:
// every answer code and whether it leaves the navigator in its error state,
// the diagnostic lines word for word; groups, keys, values and totals as the
// build finds them; moves of one BY variable and between groups; the
// columns of the current group and the rows its read steps over; the BY
// line and its 1,024-character bound; numbers as key text by their format;
// the refusal of more than 32,767 distinct values; failed allocations; the
// dump against its golden text. Every case ends with no data set, binding,
// block or pool left behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "abi/host_formats.h"
#include "abi/host_store.h"
#include "platform/host/files/librefs.h"
#include "platform/host/files/paths.h"
#include "platform/host/files/work_library.h"
#include "platform/store/ds_reader.h"
#include "src/displays/riskg/zbynav.h"
#include "src/runtime/host_services.h"
#include "tests/support/golden_file.h"
#include "tests/support/host_fixture.h"
#include "tests/support/navigator_sets.h"
#include "tests/support/test_directory.h"

namespace {

namespace fs = std::filesystem;
namespace sets = fixture::nav;

using Nav = std::unique_ptr<zbynav, void (*)(zbynav*)>;

name32 counted(const std::string& text) {
  name32 name{};
  std::memset(name.name, ' ', sizeof name.name);
  const std::size_t n = std::min<std::size_t>(text.size(), sizeof name.name);
  std::memcpy(name.name, text.data(), n);
  name.length = static_cast<int16_t>(n);
  return name;
}

std::string text_of(const name32& name) {
  return std::string(name.name, static_cast<std::size_t>(std::max<int16_t>(name.length, 0)));
}

std::string pad(const std::string& text, std::size_t width) {
  std::string out = text;
  out.resize(width, ' ');
  return out;
}

// A number as the key text of a numeric BY variable: right-aligned in 12.
std::string num12(const std::string& text) { return std::string(12 - text.size(), ' ') + text; }

// The outputs of a move, set to values no move gives before the call.
struct Moved {
  int32_t nobs = 4711;
  int32_t id = 4711;
  char* line = nullptr;
  int32_t length = 4711;
  std::string byline() const {
    return line != nullptr && length >= 0 ? std::string(line, static_cast<std::size_t>(length))
                                          : std::string("<none>");
  }
};

int32_t move1(zbynav* nav, int32_t by, int32_t action, int32_t value, Moved* out) {
  return zbynav1(nav, by, action, value, &out->nobs, &out->id, &out->line, &out->length);
}
int32_t movep(zbynav* nav, int32_t code, Moved* out) {
  return zbynavp(nav, code, &out->nobs, &out->id, &out->line, &out->length);
}

// The navigator in its error state answers 100 to zbynavt and does nothing.
bool in_error_state(zbynav* nav) { return zbynavt(nav, 0) == zbynav_error_state; }

const bynav_group* group_by_id(const zbynav* nav, int32_t id) {
  for (const bynav_group* g = nav->first_group; g != nullptr; g = g->next)
    if (g->id == id) return g;
  return nullptr;
}

std::string key_of(const zbynav* nav, const bynav_group* g) {
  return std::string(reinterpret_cast<const char*>(g) + nav->offset,
                     static_cast<std::size_t>(nav->size));
}

class ZbynavTest : public qel::test::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    root_ = qel::test::test_directory("zbynav");
    fs::create_directories(root_);
    ASSERT_TRUE(host.part<qel::platform::HostPaths>().set_root(root_));
    ASSERT_EQ(host.part<qel::platform::WorkLibrary>().assign(), 0);
    const auto entry = host.part<qel::platform::HostLibrefs>().find("WORK");
    ASSERT_TRUE(entry.has_value());
    work_ = qel::store::library_of(*entry);
    blocks_before_ = host.allocator().live_blocks();
    // A case starts as a routine call does: the host's mark of a failed
    // allocation, which earlier tests of the program may have left, taken.
    host_util_mem_failed();
  }
  void TearDown() override {
    EXPECT_EQ(qel::store::ds_live_handles(), 0u) << "a data set was left open";
    EXPECT_EQ(qel::store::ds_live_bindings(), 0u) << "a binding was left";
    EXPECT_EQ(host.allocator().live_blocks(), blocks_before_) << "host blocks were left";
    HostFixture::TearDown();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Opens WORK.<member>; the answer in *rc.
  Nav open(const std::string& member, int32_t* rc, int32_t all_by = 0,
           host_ds_label* label = nullptr) {
    const name32 name = counted(member);
    zbynav* nav = nullptr;
    *rc = zbynavo(&nav, "WORK    ", &name, all_by, label);
    return Nav(nav, zbynav_close);
  }
  Nav open_ok(const std::string& member, int32_t all_by = 0) {
    int32_t rc = -1;
    Nav nav = open(member, &rc, all_by);
    EXPECT_EQ(rc, zbynav_done) << member;
    EXPECT_NE(nav, nullptr) << member;
    return nav;
  }
  static int32_t role(zbynav* nav, const std::string& name, int32_t role, int32_t type = 3,
                      int32_t required = 0, host_var_desc* desc = nullptr) {
    const name32 n = counted(name);
    return zbynavv(nav, &n, type, role, required, desc);
  }

  // PAIRS with NAME and CC as BY variables and W, V (numeric) and T
  // (character) as X variables in that order, built.
  Nav built_pairs() {
    EXPECT_EQ(sets::pairs(work_), 0);
    Nav nav = open_ok("PAIRS");
    if (nav == nullptr) return nav;
    EXPECT_EQ(pairs_roles(nav.get()), 0);
    int32_t nby = -1;
    EXPECT_EQ(zbynavb(nav.get(), &nby, &info_, &index_), zbynav_done);
    EXPECT_EQ(nby, 2);
    return nav;
  }
  static int32_t pairs_roles(zbynav* nav) {
    return role(nav, "NAME", zbynav_by, 2) | role(nav, "CC", zbynav_by, 2) |
           role(nav, "W", zbynav_x, 1) | role(nav, "V", zbynav_x, 1) | role(nav, "T", zbynav_x, 2);
  }
  // Selects the group of PAIRS with these NAME and CC indexes (zbynavp 7).
  int32_t select(zbynav* nav, int16_t name, int16_t cc) {
    info_[0].index = name;
    info_[1].index = cc;
    Moved out;
    return movep(nav, zbynav_move_indexes, &out);
  }

  // The log lines written since `mark` lines.
  std::vector<std::string> lines_since(std::size_t mark) {
    const std::vector<std::string> all = host.log().lines();
    return mark < all.size()
               ? std::vector<std::string>(all.begin() + static_cast<long>(mark), all.end())
               : std::vector<std::string>{};
  }
  std::size_t mark() { return host.log().lines().size(); }

  fs::path root_;
  qel::store::Library work_;
  uint64_t blocks_before_ = 0;
  BYNAV_INFO* info_ = nullptr;
  bynav_group_index* index_ = nullptr;
};

// Reads the current group's first `num` numeric and `chr` character columns.
int32_t read_columns(zbynav* nav, int32_t num, int32_t chr) {
  int32_t nobs = 0;
  int32_t id = 0;
  double* numeric[4] = {};
  char* character[4] = {};
  return zbynavq(nav, &nobs, &id, num, numeric, chr, character);
}

// ---------------------------------------------------------------------------
// Answer codes, diagnostics and the error state: one call on a navigator at a
// stage, its answer, the diagnostic lines it wrote (word for word), and
// whether the navigator is left in its error state, where every operation
// answers 100 and writes nothing.

enum class Stage { open, opened, built };

TEST_F(ZbynavTest, AnswerCodesDiagnosticsAndTheErrorState) {
  using Write = std::function<int32_t(const qel::store::Library&)>;
  using Call = std::function<int32_t(zbynav*)>;
  const Write pairs = sets::pairs;
  const Write plain = sets::plain;
  const auto x_only = [](zbynav* nav) { return role(nav, "X", zbynav_x, 1); };
  const auto by_only = [](zbynav* nav) { return role(nav, "G", zbynav_by, 2); };
  const auto by_and_x = [](zbynav* nav) {
    return role(nav, "G", zbynav_by, 2) | role(nav, "X", zbynav_x, 1);
  };
  const auto m1 = [](int32_t by, int32_t action, int32_t value) -> Call {
    return [=](zbynav* nav) {
      Moved m;
      return move1(nav, by, action, value, &m);
    };
  };
  const auto mp = [](int32_t code) -> Call {
    return [=](zbynav* nav) {
      Moved m;
      return movep(nav, code, &m);
    };
  };
  const auto q = [](int32_t num, int32_t chr) -> Call {
    return [=](zbynav* nav) { return read_columns(nav, num, chr); };
  };
  const auto v = [](const char* name, int32_t role_, int32_t type, int32_t required = 0) -> Call {
    return [=](zbynav* nav) { return role(nav, name, role_, type, required); };
  };
  const Call build = [](zbynav* nav) {
    int32_t nby = -1;
    BYNAV_INFO* info = nullptr;
    bynav_group_index* index = nullptr;
    return zbynavb(nav, &nby, &info, &index);
  };
  struct Case {
    const char* what;
    Write write;
    const char* member;
    Stage stage;
    Call roles;  // null: PAIRS's roles
    Call call;   // null: the answer of zbynavo is the case
    int32_t rc;
    std::vector<std::string> diag;  // {"*"}: one line or more, any text
    bool sticky;
  };
  const std::vector<Case> cases = {
      // Opening.
      {"no rows", sets::no_rows, "NOROWS", Stage::open, {}, {}, 150, {}, true},
      {"one variable", sets::one_variable, "ONEVAR", Stage::open, {}, {}, 150, {}, true},
      {"no such member", plain, "NOSUCH", Stage::open, {}, {}, 160, {"*"}, true},
      // Roles.
      {"zbynavv role 2", pairs, "PAIRS", Stage::opened, {}, v("V", 2, 1), 180, {}, true},
      {"zbynavv role -2", pairs, "PAIRS", Stage::opened, {}, v("V", -2, 1), 180, {}, true},
      {"zbynavv type 0", pairs, "PAIRS", Stage::opened, {}, v("V", 1, 0), 180, {}, true},
      {"zbynavv type 4", pairs, "PAIRS", Stage::opened, {}, v("V", 1, 4), 180, {}, true},
      {"zbynavv numeric asked of a character variable",
       pairs,
       "PAIRS",
       Stage::opened,
       {},
       v("NAME", 0, 1),
       130,
       {},
       true},
      {"zbynavv character asked of a numeric variable",
       pairs,
       "PAIRS",
       Stage::opened,
       {},
       v("V", 1, 2),
       130,
       {},
       true},
      {"zbynavv either type", pairs, "PAIRS", Stage::opened, {}, v("V", 1, 3), 0, {}, false},
      {"zbynavv unused", pairs, "PAIRS", Stage::opened, {}, v("V", -1, 1), 0, {}, false},
      {"zbynavv missing X variable",
       pairs,
       "PAIRS",
       Stage::opened,
       {},
       v("NOSUCH", 1, 3),
       1,
       {},
       false},
      {"zbynavv missing BY variable",
       pairs,
       "PAIRS",
       Stage::opened,
       {},
       v("NOSUCH", 0, 3),
       1,
       {},
       false},
      {"zbynavv missing required BY variable",
       pairs,
       "PAIRS",
       Stage::opened,
       {},
       v("NOSUCH", 0, 3, 1),
       1,
       {},
       true},
      {"zbynavv missing required X variable",
       pairs,
       "PAIRS",
       Stage::opened,
       {},
       v("NOSUCH", 1, 3, 1),
       1,
       {},
       false},
      {"zbynavv missing required unused variable",
       pairs,
       "PAIRS",
       Stage::opened,
       {},
       v("NOSUCH", -1, 3, 1),
       1,
       {},
       false},
      {"zbynavv after zbynavb",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       v("V", 1, 1),
       9999,
       {"zbynavv: zbynavb was already called."},
       true},
      // Calls before zbynavb.
      {"zbynav1 before zbynavb",
       pairs,
       "PAIRS",
       Stage::opened,
       {},
       m1(0, zbynav_act_first, 0),
       9999,
       {"zbynav1: zbynavb not called."},
       true},
      {"zbynavp before zbynavb",
       pairs,
       "PAIRS",
       Stage::opened,
       {},
       mp(zbynav_move_first),
       9999,
       {"zbynavp: zbynavb not called."},
       false},
      {"zbynavq before zbynavb",
       pairs,
       "PAIRS",
       Stage::opened,
       {},
       q(1, 0),
       9999,
       {"zbynavq: zbynavb not called."},
       false},
      {"zbynavt before zbynavb",
       pairs,
       "PAIRS",
       Stage::opened,
       {},
       [](zbynav* nav) { return zbynavt(nav, 0); },
       9999,
       {"zbynavt: zbynavb not called."},
       true},
      // Building.
      {"no BY variable", plain, "PLAIN", Stage::opened, x_only, build, 9, {}, false},
      {"no X variable", plain, "PLAIN", Stage::opened, by_only, build, 120, {}, true},
      {"rows not grouped",
       sets::not_grouped,
       "ABA",
       Stage::opened,
       by_and_x,
       build,
       150,
       {"xbynavb: get_by_groups: Data not in groups."},
       true},
      {"zbynavb twice",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       build,
       9999,
       {"zbynavb: cannot call twice."},
       true},
      // One BY variable's value.
      {"zbynav1 BY index 2",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       m1(2, zbynav_act_first, 0),
       9999,
       {"zbynav1: invalid BY variable index 2."},
       true},
      {"zbynav1 BY index -1",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       m1(-1, zbynav_act_first, 0),
       9999,
       {"zbynav1: invalid BY variable index -1."},
       true},
      {"zbynav1 action 8",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       m1(0, 8, 0),
       9999,
       {"zbynav1: invalid action code 8."},
       true},
      {"zbynav1 action 0",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       m1(0, 0, 0),
       9999,
       {"zbynav1: invalid action code 0."},
       true},
      {"zbynav1 SET past the values",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       m1(1, zbynav_act_set, 3),
       9999,
       {"zbynav1: SET: bad index 3 for CC."},
       true},
      {"zbynav1 SET below 0",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       m1(0, zbynav_act_set, -1),
       9999,
       {"zbynav1: SET: bad index -1 for NAME."},
       true},
      {"zbynav1 SET to no group",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       m1(1, zbynav_act_set, 2),
       1,
       {},
       false},
      {"zbynav1 TOTAL without a total",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       m1(0, zbynav_act_total, 0),
       5,
       {},
       false},
      // Between groups.
      {"zbynavp code 5",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       mp(5),
       9999,
       {"zbynavp: invalid code 5."},
       false},
      {"zbynavp code 0",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       mp(0),
       9999,
       {"zbynavp: invalid code 0."},
       false},
      {"zbynavp code 8",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       mp(8),
       9999,
       {"zbynavp: invalid code 8."},
       false},
      {"zbynavp 7 to no group",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       [this](zbynav* nav) { return select(nav, 2, 0); },
       1,
       {},
       false},
      {"zbynavp 7 with an index past the values",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       [this](zbynav* nav) { return select(nav, 3, 0); },
       9999,
       {"zbynav: get_by_group: bad value index 3."},
       true},
      {"zbynavp 7 with an index below 0",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       [this](zbynav* nav) { return select(nav, 0, -1); },
       9999,
       {"zbynav: get_by_group: bad value index -1."},
       true},
      {"zbynavp 7 without BY variables",
       plain,
       "PLAIN",
       Stage::built,
       x_only,
       mp(zbynav_move_indexes),
       9999,
       {"zbynavp: no BY vars but code = 7."},
       false},
      {"zbynavp 5 without BY variables",
       plain,
       "PLAIN",
       Stage::built,
       x_only,
       mp(5),
       9999,
       {"zbynavp: no BY vars but code = 5."},
       false},
      // Reading the group.
      {"zbynavq 3 numeric columns of 2",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       q(3, 0),
       9999,
       {"zbynavg: 3 outut vars requested by only 2 defined."},
       true},
      {"zbynavq 2 character columns of 1",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       q(1, 2),
       9999,
       {"zbynavg: 2 outut vars requested by only 1 defined."},
       true},
      {"zbynavq nothing wanted",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       q(0, 0),
       9999,
       {"zbynavg: nothing to get."},
       true},
      {"zbynavq not positioned",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       [](zbynav* nav) {
         Moved m;
         EXPECT_EQ(move1(nav, 1, zbynav_act_set, 2, &m), zbynav_not_found);
         return read_columns(nav, 1, 0);
       },
       110,
       {"zbynavg: not positioned to any BY group."},
       true},
      // Read failures, made by changing what the navigator noted: one row
      // more than the last group has, and a position of another handle.
      {"zbynavq meets the end of the data",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       [](zbynav* nav) {
         Moved m;
         EXPECT_EQ(movep(nav, zbynav_move_last, &m), zbynav_last);
         ++nav->cur_nobs;
         return read_columns(nav, 1, 0);
       },
       9999,
       {"xbynavg: Unexpected end of file."},
       true},
      {"zbynavq cannot point at the group",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       [](zbynav* nav) {
         ++nav->position.serial;
         return read_columns(nav, 1, 0);
       },
       9999,
       {"*", "xbynavg: IO Error."},
       true},
      // Totals.
      {"zbynavt BY index 2",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       [](zbynav* nav) { return zbynavt(nav, 2); },
       9999,
       {"zbynavt: invalid BY variable index 2."},
       true},
      {"zbynavt BY index -1",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       [](zbynav* nav) { return zbynavt(nav, -1); },
       9999,
       {"zbynavt: invalid BY variable index -1."},
       true},
      {"zbynavt with a total",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       [](zbynav* nav) { return zbynavt(nav, 1); },
       1,
       {},
       false},
      {"zbynavt without a total",
       pairs,
       "PAIRS",
       Stage::built,
       {},
       [](zbynav* nav) { return zbynavt(nav, 0); },
       0,
       {},
       false},
  };
  // {"*", lines...}: some line (the host's text of a status), then the lines.
  const auto expect_lines = [](const std::vector<std::string>& got,
                               const std::vector<std::string>& want) {
    if (want.empty() || want[0] != "*") {
      EXPECT_EQ(got, want);
      return;
    }
    const std::vector<std::string> tail(want.begin() + 1, want.end());
    ASSERT_GT(got.size(), tail.size()) << ::testing::PrintToString(got);
    EXPECT_EQ(std::vector<std::string>(got.end() - static_cast<long>(tail.size()), got.end()),
              tail);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.write(work_), 0);
    const std::size_t at_open = mark();
    int32_t rc = -1;
    Nav nav = open(c.member, &rc);
    ASSERT_NE(nav, nullptr);
    if (c.stage == Stage::open) {
      EXPECT_EQ(rc, c.rc);
      expect_lines(lines_since(at_open), c.diag);
    } else {
      ASSERT_EQ(rc, zbynav_done);
      ASSERT_EQ(c.roles ? c.roles(nav.get()) : pairs_roles(nav.get()), 0);
      if (c.stage == Stage::built) {
        int32_t nby = -1;
        const int32_t built = zbynavb(nav.get(), &nby, &info_, &index_);
        ASSERT_TRUE(built == zbynav_done || built == zbynav_no_by) << built;
      }
      const std::size_t at_call = mark();
      EXPECT_EQ(c.call(nav.get()), c.rc);
      expect_lines(lines_since(at_call), c.diag);
    }
    EXPECT_EQ(nav->error != 0, c.sticky) << "error state";
    if (c.sticky) {
      // Every operation answers 100 and writes nothing.
      const std::size_t at_probe = mark();
      Moved m;
      EXPECT_EQ(role(nav.get(), "V", zbynav_x, 1), zbynav_error_state);
      EXPECT_EQ(build(nav.get()), zbynav_error_state);
      EXPECT_EQ(move1(nav.get(), 0, zbynav_act_first, 0, &m), zbynav_error_state);
      EXPECT_EQ(movep(nav.get(), zbynav_move_first, &m), zbynav_error_state);
      EXPECT_EQ(read_columns(nav.get(), 1, 0), zbynav_error_state);
      EXPECT_EQ(zbynavt(nav.get(), 0), zbynav_error_state);
      EXPECT_EQ(lines_since(at_probe), std::vector<std::string>{});
    } else {
      EXPECT_FALSE(in_error_state(nav.get()));
    }
  }
}

// Opening: the label, the variable table, roles and X order, all-BY mode.
TEST_F(ZbynavTest, OpenReturnsTheLabelAndTheVariableTable) {
  ASSERT_EQ(sets::pairs(work_), 0);
  host_ds_label label{};
  int32_t rc = -1;
  Nav nav = open("PAIRS", &rc, 0, &label);
  ASSERT_EQ(rc, zbynav_done);
  EXPECT_EQ(std::string(label.text, static_cast<std::size_t>(label.length)), "Pairs of BY values");
  ASSERT_EQ(nav->nvar, 5);
  const char* names[] = {"NAME", "CC", "V", "W", "T"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(std::string(nav->vars[i].name, 32), pad(names[i], 32)) << i;
    EXPECT_EQ(nav->roles[i], zbynav_unused) << i;
  }
  EXPECT_EQ(nav->all_by, 0);
  EXPECT_EQ(nav->error, 0);
  EXPECT_EQ(nav->built, 0);
  host_var_desc desc{};
  EXPECT_EQ(role(nav.get(), "name", zbynav_by, 2, 0, &desc), zbynav_done) << "names are case-blind";
  EXPECT_EQ(desc.varnum, 1);
  EXPECT_EQ(desc.length, 10);
  EXPECT_EQ(desc.type, host_var_character);
  EXPECT_EQ(nav->roles[0], zbynav_by);
  // X order: the order of the calls that made each an X variable, once.
  EXPECT_EQ(role(nav.get(), "T", zbynav_x, 2), 0);
  EXPECT_EQ(role(nav.get(), "W", zbynav_x, 1), 0);
  EXPECT_EQ(role(nav.get(), "T", zbynav_x, 3), 0);
  EXPECT_EQ(nav->nx, 2);
  EXPECT_EQ(nav->x_order[4], 0);
  EXPECT_EQ(nav->x_order[3], 1);

  // All-BY mode: every variable starts as a BY variable.
  ASSERT_EQ(sets::plain(work_), 0);
  Nav all = open_ok("PLAIN", 1);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->all_by, 1);
  EXPECT_EQ(all->roles[0], zbynav_by);
  EXPECT_EQ(all->roles[1], zbynav_by);
  EXPECT_EQ(role(all.get(), "X", zbynav_x, 1), 0);
  int32_t nby = -1;
  EXPECT_EQ(zbynavb(all.get(), &nby, &info_, &index_), zbynav_done);
  EXPECT_EQ(nby, 1);
  EXPECT_EQ(all->ngroups, 2);
}

// ---------------------------------------------------------------------------
// Building: groups in data order, keys, distinct values, totals, the group
// index in key order, BYNAV_INFO and the first group selected.

struct GroupWant {
  int32_t first_obs, nobs;
  std::string key;
};
struct VarWant {
  std::string name;
  int16_t type, width, total, first, last;
  std::vector<std::string> values;  // sorted, each of the variable's width
};
struct BuildCase {
  const char* what;
  std::function<int32_t(const qel::store::Library&)> write;
  const char* member;
  const char* x;  // its X variable
  std::vector<std::string> by;
  std::vector<VarWant> vars;
  std::vector<GroupWant> groups;   // data order, ids from 1
  std::vector<int32_t> key_order;  // group ids in ascending key order
  std::string byline;              // of the first group
};

TEST_F(ZbynavTest, GroupsValuesTotalsAndTheIndex) {
  const std::string blank8(8, ' ');
  const std::vector<BuildCase> cases = {
      {"two character BY variables, widths 10 and 3",
       sets::pairs,
       "PAIRS",
       "V",
       {"NAME", "CC"},
       {{"NAME", 2, 10, -1, 0, 2, {pad("ALPHA", 10), pad("BETA", 10), pad("GAMMA", 10)}},
        {"CC", 2, 3, 0, 1, 2, {"+  ", "X  ", "Y  "}}},
       {{1, 1, pad("BETA", 10) + "X  "},
        {2, 2, pad("BETA", 10) + "+  "},
        {4, 2, pad("ALPHA", 10) + "+  "},
        {6, 3, pad("ALPHA", 10) + "X  "},
        {9, 1, pad("ALPHA", 10) + "Y  "},
        {10, 2, pad("GAMMA", 10) + "Y  "}},
       {3, 4, 5, 2, 1, 6},
       "NAME=\"BETA\" CC=\"X\""},
      {"a numeric second BY variable",
       sets::numeric_pair,
       "NUMPAIR",
       "V",
       {"NAME", "N"},
       {{"NAME", 2, 10, -1, 0, 1, {pad("ALPHA", 10), pad("BETA", 10)}},
        {"N", 1, 12, -1, 0, 1, {num12("2"), num12("10")}}},
       {{1, 2, pad("ALPHA", 10) + num12("2")},
        {3, 1, pad("ALPHA", 10) + num12("10")},
        {4, 1, pad("BETA", 10) + num12("2")}},
       {1, 2, 3},
       "NAME=\"ALPHA\" N=2"},
      {"blank values first",
       sets::blank_first,
       "BLANKX",
       "X",
       {"G"},
       {{"G", 2, 8, -1, 0, 1, {blank8, pad("X", 8)}}},
       {{1, 2, blank8}, {3, 1, pad("X", 8)}},
       {1, 2},
       "G=\"\""},
      {"the total at index 0",
       sets::plus_first,
       "PLUS",
       "X",
       {"G"},
       {{"G", 2, 1, 0, 1, 2, {"+", "X", "Y"}}},
       {{1, 2, "+"}, {3, 1, "X"}, {4, 2, "Y"}},
       {1, 2, 3},
       ""},
      {"no total",
       sets::a_and_b,
       "AB",
       "X",
       {"G"},
       {{"G", 2, 2, -1, 0, 1, {"A ", "B "}}},
       {{1, 1, "A "}, {2, 1, "B "}},
       {1, 2},
       "G=\"A\""},
      {"a numeric total from the special missing value _",
       sets::numeric_total,
       "NUMTOT",
       "V",
       {"N"},
       {{"N", 1, 12, 2, 0, 1, {num12("1"), num12("2"), num12("_")}}},
       {{1, 2, num12("1")}, {3, 1, num12("2")}, {4, 1, num12("_")}},
       {1, 2, 3},
       "N=1"},
      {"a 32-character name",
       sets::name_of_32,
       "NAME32",
       "V",
       {sets::name32},
       {{sets::name32, 2, 8, -1, 0, 1, {pad("A", 8), pad("B", 8)}}},
       {{1, 1, pad("A", 8)}, {2, 1, pad("B", 8)}},
       {1, 2},
       sets::name32 + "=\"A\""},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.write(work_), 0);
    Nav nav = open_ok(c.member);
    ASSERT_NE(nav, nullptr);
    for (const std::string& by : c.by) ASSERT_EQ(role(nav.get(), by, zbynav_by, 3), 0) << by;
    ASSERT_EQ(role(nav.get(), c.x, zbynav_x, 1), 0);
    const std::size_t at = mark();
    int32_t nby = -1;
    BYNAV_INFO* info = nullptr;
    bynav_group_index* index = nullptr;
    ASSERT_EQ(zbynavb(nav.get(), &nby, &info, &index), zbynav_done);
    EXPECT_EQ(lines_since(at), std::vector<std::string>{});
    ASSERT_EQ(nby, static_cast<int32_t>(c.vars.size()));
    ASSERT_NE(info, nullptr);
    ASSERT_NE(index, nullptr);

    // Key layout.
    int32_t size = 0;
    int32_t numeric = 0;
    for (std::size_t i = 0; i < c.vars.size(); ++i) {
      EXPECT_EQ(nav->byvars[i].offset, size) << i;
      size += c.vars[i].width;
      numeric += c.vars[i].type == 1;
    }
    EXPECT_EQ(nav->size, size);
    EXPECT_EQ(nav->nby_numeric, numeric);
    EXPECT_EQ(nav->offset, bynav_group_header);
    EXPECT_EQ(nav->group_size, (bynav_group_header + size + 7) / 8 * 8);

    // Groups in data order.
    std::vector<const bynav_group*> groups;
    int32_t max_obs = 0, rows = 0;
    for (const bynav_group* g = nav->first_group; g != nullptr; g = g->next) {
      ASSERT_LE(groups.size(), c.groups.size()) << "more groups than rows";
      const GroupWant& want = c.groups[groups.size()];
      EXPECT_EQ(g->id, static_cast<int32_t>(groups.size()) + 1);
      EXPECT_EQ(g->first_obs, want.first_obs) << g->id;
      EXPECT_EQ(g->nobs, want.nobs) << g->id;
      EXPECT_EQ(key_of(nav.get(), g), want.key) << g->id;
      EXPECT_EQ(g->prev, groups.empty() ? nullptr : groups.back()) << g->id;
      max_obs = std::max(max_obs, want.nobs);
      rows += want.nobs;
      groups.push_back(g);
    }
    ASSERT_EQ(groups.size(), c.groups.size());
    EXPECT_EQ(nav->last_group, groups.back());
    EXPECT_EQ(nav->ngroups, static_cast<int32_t>(c.groups.size()));
    EXPECT_EQ(nav->max_obs, max_obs);
    EXPECT_EQ(nav->tot_obs, rows);

    // The group index: every key in ascending key order.
    EXPECT_EQ(index->ngroups, static_cast<int32_t>(c.groups.size()));
    EXPECT_EQ(index->size, size);
    std::vector<std::string> keys, want_keys;
    for (int32_t k = 0; k < index->ngroups; ++k)
      keys.emplace_back(index->keys[k], static_cast<std::size_t>(size));
    for (const int32_t id : c.key_order) want_keys.push_back(c.groups[id - 1].key);
    EXPECT_EQ(keys, want_keys);

    // Values, totals and BYNAV_INFO.
    for (std::size_t i = 0; i < c.vars.size(); ++i) {
      SCOPED_TRACE(c.vars[i].name);
      const VarWant& want = c.vars[i];
      const bynav_byvar& var = nav->byvars[i];
      const BYNAV_INFO& in = info[i];
      EXPECT_EQ(index->widths[i], want.width);
      EXPECT_EQ(text_of(in.name), want.name);
      EXPECT_EQ(std::string(in.name.name, 32), pad(want.name, 32));
      EXPECT_EQ(in.type, want.type);
      EXPECT_EQ(in.val_size, want.width);
      EXPECT_EQ(in.nvalues, static_cast<int16_t>(want.values.size()));
      EXPECT_EQ(in.total_index, want.total);
      EXPECT_EQ(in.values, var.values);
      std::vector<std::string> values;
      for (int16_t k = 0; k < in.nvalues; ++k)
        values.emplace_back(in.values + k * want.width, static_cast<std::size_t>(want.width));
      EXPECT_EQ(values, want.values);
      EXPECT_EQ(var.total, want.total);
      EXPECT_EQ(var.first, want.first);
      EXPECT_EQ(var.last, want.last);
      EXPECT_EQ(var.size, want.width);
      EXPECT_EQ(zbynavt(nav.get(), static_cast<int32_t>(i)), want.total >= 0 ? 1 : 0);
      // The first group's value is current.
      const std::string first_value = c.groups[0].key.substr(static_cast<std::size_t>(var.offset),
                                                             static_cast<std::size_t>(want.width));
      ASSERT_GE(in.index, 0);
      ASSERT_LT(in.index, in.nvalues);
      EXPECT_EQ(values[static_cast<std::size_t>(in.index)], first_value);
      EXPECT_EQ(var.current, in.index);
    }

    // Positioned on the first group of the data.
    EXPECT_EQ(nav->positioned, 1);
    EXPECT_EQ(nav->cur_group, groups.front());
    EXPECT_EQ(nav->cur_nobs, c.groups[0].nobs);
    EXPECT_EQ(std::string(nav->cur_key, static_cast<std::size_t>(size)), c.groups[0].key);
    EXPECT_EQ(std::string(nav->byline, static_cast<std::size_t>(nav->byline_length)), c.byline);
  }
}

// 12 and 100 groups (more than the 50 group records of one block): every
// group record is its own, the index holds every key once in order.
TEST_F(ZbynavTest, ManyGroupsAcrossRecordBlocks) {
  for (const int n : {12, 100}) {
    SCOPED_TRACE(n);
    const std::string member = "G" + std::to_string(n);
    ASSERT_EQ(sets::numbered_groups(work_, member, n), 0);
    Nav nav = open_ok(member);
    ASSERT_NE(nav, nullptr);
    ASSERT_EQ(role(nav.get(), "K", zbynav_by, 1) | role(nav.get(), "V", zbynav_x, 1), 0);
    int32_t nby = 0;
    ASSERT_EQ(zbynavb(nav.get(), &nby, &info_, &index_), zbynav_done);
    ASSERT_EQ(nav->ngroups, n);
    ASSERT_EQ(index_->ngroups, n);
    EXPECT_EQ(index_->widths[0], zbynav_key_width_num);
    EXPECT_EQ(info_[0].nvalues, n);
    int k = 0;
    for (const bynav_group* g = nav->first_group; g != nullptr; g = g->next, ++k) {
      EXPECT_EQ(g->id, k + 1);
      EXPECT_EQ(g->first_obs, 2 * k + 1);
      EXPECT_EQ(g->nobs, 2);
      EXPECT_EQ(key_of(nav.get(), g), num12(std::to_string(k + 1)));
      EXPECT_EQ(std::string(index_->keys[k], 12), num12(std::to_string(k + 1)));
      EXPECT_EQ(std::string(info_[0].values + 12 * k, 12), num12(std::to_string(k + 1)));
    }
    EXPECT_EQ(k, n);
    // Reading group n/2 + 1 gives its own two rows.
    info_[0].index = static_cast<int16_t>(n / 2);
    Moved m;
    ASSERT_EQ(movep(nav.get(), zbynav_move_indexes, &m), zbynav_done);
    EXPECT_EQ(m.id, n / 2 + 1);
    double* col[1] = {};
    int32_t nobs = 0, id = 0;
    ASSERT_EQ(zbynavq(nav.get(), &nobs, &id, 1, col, 0, nullptr), zbynav_done);
    ASSERT_EQ(nobs, 2);
    EXPECT_EQ(col[0][0], 10 * (n / 2 + 1) + 1);
    EXPECT_EQ(col[0][1], 10 * (n / 2 + 1) + 2);
  }
}

// Variable names: the store holds names of 32 characters at most, so a
// 40-character name never reaches the navigator (a 32-character one is kept
// whole above).
TEST_F(ZbynavTest, TheStoreRefusesA40CharacterName) {
  EXPECT_NE(sets::long_name(work_), 0);
  int32_t rc = -1;
  Nav nav = open("LONGNAME", &rc);
  EXPECT_EQ(rc, zbynav_host_failed) << "no such member";
}

// ---------------------------------------------------------------------------
// Moves over PAIRS. Its groups (id: NAME/CC, NAME and CC indexes, rows):
//   1: BETA/X (1,1) 1    2: BETA/+ (1,0) 2    3: ALPHA/+ (0,0) 2
//   4: ALPHA/X (0,1) 3   5: ALPHA/Y (0,2) 1   6: GAMMA/Y (2,2) 2
// CC's total "+" is index 0, its first 1 and last 2; NAME has no total.

struct PairsGroup {
  int16_t name, cc;
  int32_t nobs;
  const char* byline;
};
const PairsGroup pairs_groups[] = {
    {1, 1, 1, "NAME=\"BETA\" CC=\"X\""},  {1, 0, 2, "NAME=\"BETA\""},
    {0, 0, 2, "NAME=\"ALPHA\""},          {0, 1, 3, "NAME=\"ALPHA\" CC=\"X\""},
    {0, 2, 1, "NAME=\"ALPHA\" CC=\"Y\""}, {2, 2, 2, "NAME=\"GAMMA\" CC=\"Y\""},
};

// One move from a start: the starts are selected in turn (zbynavp 7) on a
// navigator just built, so the group before the last start is the previous
// current group. Then zbynav1 (BY index, action, value index) or zbynavp
// (code; for code 7 the NAME and CC indexes it selects). The answer, the
// current group after it (the start's when nothing was found), the two
// BYNAV_INFO indexes and whether the navigator is positioned.
TEST_F(ZbynavTest, MovesOfOneVariableAndBetweenGroups) {
  constexpr int32_t N = 0, C = 1, P = -1;  // P: zbynavp
  struct Start {
    int16_t name, cc;
  };
  struct Case {
    const char* what;
    std::vector<Start> starts;
    int32_t var;     // BY index, or P
    int32_t action;  // zbynav1 action or zbynavp code
    int32_t a, b;    // SET's value index; zbynavp 7's NAME and CC indexes
    int32_t rc;
    int32_t group;
    int16_t name, cc;  // BYNAV_INFO indexes after
    bool positioned;
  };
  const std::vector<Case> cases = {
      // zbynav1 on CC.
      {"CC FIRST skips the total", {{1, 1}}, C, zbynav_act_first, 0, 0, 2, 1, 1, 1, true},
      {"CC FIRST searches up past no group", {{2, 2}}, C, zbynav_act_first, 0, 0, 3, 6, 2, 2, true},
      {"CC LAST", {{0, 1}}, C, zbynav_act_last, 0, 0, 3, 5, 0, 2, true},
      {"CC LAST searches down past no group", {{1, 1}}, C, zbynav_act_last, 0, 0, 0, 1, 1, 1, true},
      {"CC NEXT", {{0, 1}}, C, zbynav_act_next, 0, 0, 3, 5, 0, 2, true},
      {"CC NEXT on the last value re-selects",
       {{0, 2}},
       C,
       zbynav_act_next,
       0,
       0,
       3,
       5,
       0,
       2,
       true},
      {"CC NEXT finding no group", {{1, 1}}, C, zbynav_act_next, 0, 0, 1, 1, 1, 1, false},
      {"CC PREV reaches the total at index 0",
       {{0, 1}},
       C,
       zbynav_act_prev,
       0,
       0,
       2,
       3,
       0,
       0,
       true},
      {"CC PREV to first", {{0, 2}}, C, zbynav_act_prev, 0, 0, 2, 4, 0, 1, true},
      {"CC PREV on index 0 re-selects", {{0, 0}}, C, zbynav_act_prev, 0, 0, 2, 3, 0, 0, true},
      {"CC TOTAL", {{0, 2}}, C, zbynav_act_total, 0, 0, 0, 3, 0, 0, true},
      {"CC TOTAL finding no group", {{2, 2}}, C, zbynav_act_total, 0, 0, 1, 6, 2, 0, false},
      {"CC SET to the total", {{1, 1}}, C, zbynav_act_set, 0, 0, 0, 2, 1, 0, true},
      {"CC SET to the last", {{0, 1}}, C, zbynav_act_set, 2, 0, 3, 5, 0, 2, true},
      {"CC SET to the first", {{0, 2}}, C, zbynav_act_set, 1, 0, 2, 4, 0, 1, true},
      {"CC SET to no group", {{1, 1}}, C, zbynav_act_set, 2, 0, 1, 1, 1, 2, false},
      // zbynav1 on NAME.
      {"NAME NEXT", {{0, 1}}, N, zbynav_act_next, 0, 0, 0, 1, 1, 1, true},
      {"NAME NEXT finding no group", {{1, 1}}, N, zbynav_act_next, 0, 0, 1, 1, 1, 1, false},
      {"NAME PREV searches down past no group",
       {{2, 2}},
       N,
       zbynav_act_prev,
       0,
       0,
       2,
       5,
       0,
       2,
       true},
      {"NAME FIRST", {{2, 2}}, N, zbynav_act_first, 0, 0, 2, 5, 0, 2, true},
      {"NAME LAST", {{0, 2}}, N, zbynav_act_last, 0, 0, 3, 6, 2, 2, true},
      {"NAME LAST searches down past no group",
       {{0, 0}},
       N,
       zbynav_act_last,
       0,
       0,
       0,
       2,
       1,
       0,
       true},
      {"NAME SET", {{0, 0}}, N, zbynav_act_set, 1, 0, 0, 2, 1, 0, true},
      {"NAME TOTAL without a total", {{0, 1}}, N, zbynav_act_total, 0, 0, 5, 4, 0, 1, false},
      // zbynavp.
      {"FIRST", {{2, 2}}, P, zbynav_move_first, 0, 0, 2, 1, 1, 1, true},
      {"LAST", {{1, 1}}, P, zbynav_move_last, 0, 0, 3, 6, 2, 2, true},
      {"NEXT", {{1, 1}}, P, zbynav_move_next, 0, 0, 0, 2, 1, 0, true},
      {"NEXT to the last", {{0, 2}}, P, zbynav_move_next, 0, 0, 3, 6, 2, 2, true},
      {"NEXT on the last", {{2, 2}}, P, zbynav_move_next, 0, 0, 3, 6, 2, 2, true},
      {"PREV", {{0, 0}}, P, zbynav_move_prev, 0, 0, 0, 2, 1, 0, true},
      {"PREV to the first", {{1, 0}}, P, zbynav_move_prev, 0, 0, 2, 1, 1, 1, true},
      {"PREV on the first", {{1, 1}}, P, zbynav_move_prev, 0, 0, 2, 1, 1, 1, true},
      {"BACK after the build", {}, P, zbynav_move_back, 0, 0, 2, 1, 1, 1, true},
      {"BACK to the first", {{0, 1}}, P, zbynav_move_back, 0, 0, 2, 1, 1, 1, true},
      {"BACK to a middle group", {{0, 2}, {2, 2}}, P, zbynav_move_back, 0, 0, 0, 5, 0, 2, true},
      {"BACK to the last", {{2, 2}, {0, 1}}, P, zbynav_move_back, 0, 0, 3, 6, 2, 2, true},
      {"INDEXES", {}, P, zbynav_move_indexes, 0, 1, 0, 4, 0, 1, true},
      {"INDEXES to the first", {{0, 2}}, P, zbynav_move_indexes, 1, 1, 2, 1, 1, 1, true},
      {"INDEXES to the last", {}, P, zbynav_move_indexes, 2, 2, 3, 6, 2, 2, true},
      {"INDEXES to no group", {{0, 1}}, P, zbynav_move_indexes, 2, 0, 1, 4, 2, 0, false},
  };
  ASSERT_EQ(sets::pairs(work_), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t nby = 0;
    Nav nav = open_ok("PAIRS");
    ASSERT_NE(nav, nullptr);
    ASSERT_EQ(pairs_roles(nav.get()), 0);
    ASSERT_EQ(zbynavb(nav.get(), &nby, &info_, &index_), zbynav_done);
    for (const Start& s : c.starts) ASSERT_NE(select(nav.get(), s.name, s.cc), zbynav_not_found);
    const int32_t start = nav->cur_group->id;
    const int32_t start_nobs = nav->cur_nobs;
    Moved m;
    int32_t rc;
    if (c.var == P) {
      if (c.action == zbynav_move_indexes) {
        info_[0].index = static_cast<int16_t>(c.a);
        info_[1].index = static_cast<int16_t>(c.b);
      }
      rc = movep(nav.get(), c.action, &m);
    } else {
      rc = move1(nav.get(), c.var, c.action, c.a, &m);
    }
    EXPECT_EQ(rc, c.rc);
    ASSERT_NE(nav->cur_group, nullptr);
    EXPECT_EQ(nav->cur_group->id, c.group);
    EXPECT_EQ(info_[0].index, c.name);
    EXPECT_EQ(info_[1].index, c.cc);
    EXPECT_EQ(nav->positioned, c.positioned ? 1 : 0);
    EXPECT_EQ(nav->error, 0);
    EXPECT_EQ(m.line, nav->byline);
    if (rc == zbynav_no_total) {
      // The outputs keep the values every move starts them with.
      EXPECT_EQ(m.nobs, 0);
      EXPECT_EQ(m.id, -1);
      EXPECT_EQ(m.length, 0);
    } else if (rc == zbynav_not_found && c.var != P) {
      // zbynav1 hands out the current group's rows and id, the group staying.
      EXPECT_EQ(c.group, start);
      EXPECT_EQ(m.id, start);
      EXPECT_EQ(m.nobs, start_nobs);
    } else if (rc == zbynav_not_found) {
      // zbynavp selected no group: the outputs keep their entry values.
      EXPECT_EQ(c.group, start);
      EXPECT_EQ(m.nobs, 0);
      EXPECT_EQ(m.id, -1);
      EXPECT_EQ(m.length, 0);
    } else {
      const PairsGroup& g = pairs_groups[c.group - 1];
      EXPECT_EQ(m.id, c.group);
      EXPECT_EQ(m.nobs, g.nobs);
      EXPECT_EQ(m.byline(), g.byline);
      EXPECT_EQ(nav->byvars[0].current, g.name);
      EXPECT_EQ(nav->byvars[1].current, g.cc);
      // The group's own rows are read.
      int32_t nobs = 0, id = 0;
      double* num[2] = {};
      ASSERT_EQ(zbynavq(nav.get(), &nobs, &id, 2, num, 0, nullptr), zbynav_done);
      EXPECT_EQ(nobs, g.nobs);
      EXPECT_EQ(id, c.group);
      EXPECT_EQ(num[1][0], group_by_id(nav.get(), c.group)->first_obs) << "V is the row number";
    }
  }
}

// RESET returns to the value before the last change and remembers the one it
// left; codes 1 to 4 of zbynavp keep the previous current group.
TEST_F(ZbynavTest, ResetAndThePreviousCurrentGroup) {
  Nav nav = built_pairs();
  ASSERT_NE(nav, nullptr);
  Moved m;
  ASSERT_EQ(select(nav.get(), 0, 1), zbynav_done);           // ALPHA/X
  EXPECT_EQ(move1(nav.get(), 1, zbynav_act_set, 2, &m), 3);  // ALPHA/Y
  EXPECT_EQ(m.id, 5);
  EXPECT_EQ(nav->byvars[1].prev, 1);
  EXPECT_EQ(move1(nav.get(), 1, zbynav_act_reset, 0, &m), 2);  // back to X, the first
  EXPECT_EQ(m.id, 4);
  EXPECT_EQ(info_[1].index, 1);
  EXPECT_EQ(nav->byvars[1].prev, 2);
  EXPECT_EQ(move1(nav.get(), 1, zbynav_act_reset, 0, &m), 3);  // and to Y again
  EXPECT_EQ(m.id, 5);

  ASSERT_EQ(select(nav.get(), 2, 2), zbynav_last);                   // GAMMA/Y; previous: ALPHA/Y
  ASSERT_EQ(select(nav.get(), 0, 1), zbynav_done);                   // ALPHA/X; previous: GAMMA/Y
  EXPECT_EQ(movep(nav.get(), zbynav_move_next, &m), zbynav_done);    // ALPHA/Y
  EXPECT_EQ(movep(nav.get(), zbynav_move_first, &m), zbynav_first);  // BETA/X
  EXPECT_EQ(movep(nav.get(), zbynav_move_prev, &m), zbynav_first);
  EXPECT_EQ(movep(nav.get(), zbynav_move_back, &m), zbynav_last);
  EXPECT_EQ(m.id, 6) << "the previous current group is still GAMMA/Y";
}

// The edge cases of the total at index 0 and of a variable without a total,
// one variable each.
TEST_F(ZbynavTest, TotalsOfOneVariable) {
  ASSERT_EQ(sets::plus_first(work_), 0);
  Nav nav = open_ok("PLUS");
  ASSERT_NE(nav, nullptr);
  ASSERT_EQ(role(nav.get(), "G", zbynav_by, 2) | role(nav.get(), "X", zbynav_x, 1), 0);
  int32_t nby = 0;
  ASSERT_EQ(zbynavb(nav.get(), &nby, &info_, &index_), zbynav_done);
  EXPECT_EQ(nav->byline_length, 0) << "the total is left out";
  Moved m;
  EXPECT_EQ(move1(nav.get(), 0, zbynav_act_first, 0, &m), zbynav_first);
  EXPECT_EQ(m.id, 2);
  EXPECT_EQ(m.byline(), "G=\"X\"");
  EXPECT_EQ(move1(nav.get(), 0, zbynav_act_prev, 0, &m), zbynav_first);
  EXPECT_EQ(m.id, 1);
  EXPECT_EQ(m.byline(), "");
  EXPECT_EQ(move1(nav.get(), 0, zbynav_act_last, 0, &m), zbynav_last);
  EXPECT_EQ(m.id, 3);
  EXPECT_EQ(move1(nav.get(), 0, zbynav_act_next, 0, &m), zbynav_last);
  EXPECT_EQ(m.id, 3);
  EXPECT_EQ(move1(nav.get(), 0, zbynav_act_total, 0, &m), zbynav_done);
  EXPECT_EQ(m.id, 1);
  EXPECT_EQ(m.nobs, 2);

  ASSERT_EQ(sets::a_and_b(work_), 0);
  Nav ab = open_ok("AB");
  ASSERT_NE(ab, nullptr);
  ASSERT_EQ(role(ab.get(), "G", zbynav_by, 2) | role(ab.get(), "X", zbynav_x, 1), 0);
  ASSERT_EQ(zbynavb(ab.get(), &nby, &info_, &index_), zbynav_done);
  EXPECT_EQ(zbynavt(ab.get(), 0), 0);
  EXPECT_EQ(move1(ab.get(), 0, zbynav_act_total, 0, &m), zbynav_no_total);
  EXPECT_EQ(ab->error, 0);
}

// Without BY variables the whole data set is one group.
TEST_F(ZbynavTest, WithoutByVariables) {
  ASSERT_EQ(sets::plain(work_), 0);
  Nav nav = open_ok("PLAIN");
  ASSERT_NE(nav, nullptr);
  ASSERT_EQ(role(nav.get(), "X", zbynav_x, 1), 0);
  int32_t nby = -1;
  BYNAV_INFO* info = nullptr;
  bynav_group_index* index = nullptr;
  ASSERT_EQ(zbynavb(nav.get(), &nby, &info, &index), zbynav_no_by);
  EXPECT_EQ(nby, 0);
  EXPECT_EQ(info, nullptr);
  EXPECT_EQ(index, nullptr);
  EXPECT_EQ(nav->tot_obs, 5);
  EXPECT_EQ(nav->max_obs, 5);
  EXPECT_EQ(nav->positioned, 1);
  const struct { int32_t code, rc; } codes[] = {{1, 2}, {2, 3}, {3, 3}, {4, 2}, {6, 2}};
  for (const auto& c : codes) {
    Moved m;
    EXPECT_EQ(movep(nav.get(), c.code, &m), c.rc) << c.code;
    EXPECT_EQ(m.nobs, 5) << c.code;
    EXPECT_EQ(m.id, 1) << c.code;
    EXPECT_EQ(m.length, 0) << c.code;
    double* col[1] = {};
    int32_t nobs = 0, id = 0;
    ASSERT_EQ(zbynavq(nav.get(), &nobs, &id, 1, col, 0, nullptr), zbynav_done) << c.code;
    EXPECT_EQ(nobs, 5);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(std::vector<double>(col[0], col[0] + 5), (std::vector<double>{1, 2, 3, 4, 5}));
  }
}

// ---------------------------------------------------------------------------
// The current group's X values as columns: numeric X value k in numeric
// column k (X order: W, then V), character X value j in character column j
// (its width per row), only the columns wanted.

TEST_F(ZbynavTest, ColumnsOfTheCurrentGroup) {
  Nav nav = built_pairs();
  ASSERT_NE(nav, nullptr);
  EXPECT_EQ(nav->nx, 3);
  EXPECT_EQ(nav->nx_numeric, 2);
  EXPECT_EQ(nav->nx_character, 1);
  ASSERT_EQ(select(nav.get(), 0, 1), zbynav_done);  // ALPHA/X: rows 6 to 8
  double* num[3] = {};
  char* chr[2] = {};
  double* const unset = reinterpret_cast<double*>(&num);
  num[2] = unset;
  int32_t nobs = 0, id = 0;
  ASSERT_EQ(zbynavq(nav.get(), &nobs, &id, 2, num, 1, chr), zbynav_done);
  EXPECT_EQ(nobs, 3);
  EXPECT_EQ(id, 4);
  ASSERT_NE(num[0], nullptr);
  ASSERT_NE(num[1], nullptr);
  EXPECT_EQ(num[2], unset) << "a column not wanted is not handed out";
  EXPECT_EQ(std::vector<double>(num[0], num[0] + 3), (std::vector<double>{60, 70, 80}));
  EXPECT_EQ(std::vector<double>(num[1], num[1] + 3), (std::vector<double>{6, 7, 8}));
  ASSERT_NE(chr[0], nullptr);
  EXPECT_EQ(std::string(chr[0], 12), "a6  a7  a8xy");

  // One numeric column and no character one; the next group overwrites.
  ASSERT_EQ(select(nav.get(), 2, 2), zbynav_last);  // GAMMA/Y: rows 10 and 11
  double* one[2] = {nullptr, unset};
  char* none[1] = {reinterpret_cast<char*>(unset)};
  ASSERT_EQ(zbynavq(nav.get(), &nobs, &id, 1, one, 0, none), zbynav_done);
  EXPECT_EQ(nobs, 2);
  EXPECT_EQ(id, 6);
  ASSERT_NE(one[0], nullptr);
  EXPECT_EQ(one[1], unset);
  EXPECT_EQ(none[0], reinterpret_cast<char*>(unset));
  EXPECT_EQ(std::vector<double>(one[0], one[0] + 2), (std::vector<double>{100, 110}));

  // Character columns alone, no numeric array given.
  ASSERT_EQ(zbynavq(nav.get(), &nobs, &id, 0, nullptr, 1, chr), zbynav_done);
  EXPECT_EQ(std::string(chr[0], 8), "g10 g11 ");
}

// ---------------------------------------------------------------------------
// The BY line: character values as NAME="value" without trailing blanks,
// numbers as NAME= and the 12 characters of their text less trailing blanks,
// one blank between items, totals left out, and 1,024 characters at most.

TEST_F(ZbynavTest, ByLineStaysWithin1024Characters) {
  ASSERT_EQ(sets::wide_line(work_), 0);
  Nav nav = open_ok("WIDELINE");
  ASSERT_NE(nav, nullptr);
  for (int i = 0; i < sets::wide_count; ++i)
    ASSERT_EQ(role(nav.get(), sets::wide_name(i), zbynav_by, 2), 0);
  ASSERT_EQ(role(nav.get(), "V", zbynav_x, 1), 0);
  int32_t nby = 0;
  ASSERT_EQ(zbynavb(nav.get(), &nby, &info_, &index_), zbynav_done);
  ASSERT_EQ(nby, sets::wide_count);
  EXPECT_EQ(nav->size, 200 * sets::wide_count);
  std::string full;
  for (int i = 0; i < sets::wide_count; ++i)
    full += (i ? " " : "") + sets::wide_name(i) + "=\"" + sets::wide_value(i) + "\"";
  ASSERT_GT(full.size(), 1024u);
  // Four whole items fit (4 x 235 + 3 blanks), the fifth does not.
  const std::size_t four = 4 * 235 + 3;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "after the build" : "after a move");
    EXPECT_GE(nav->byline_length, static_cast<int32_t>(four));
    EXPECT_LE(nav->byline_length, zbynav_byline_size);
    const std::string line(nav->byline, static_cast<std::size_t>(
                                            std::clamp(nav->byline_length, 0, zbynav_byline_size)));
    EXPECT_EQ(line, full.substr(0, line.size()));
    Moved m;
    ASSERT_EQ(movep(nav.get(), zbynav_move_first, &m), zbynav_first);
    EXPECT_EQ(m.length, nav->byline_length);
  }
}

// Formats of numeric BY variables: the code the number-to-text service gets
// is the format's handle (F5. gives F's), 99 without a format; the keys,
// values and BY line show the text it writes for that code.
TEST_F(ZbynavTest, NumericByValuesAsTextByTheirFormat) {
  ASSERT_EQ(sets::formats(work_), 0);
  Nav nav = open_ok("FORMATS");
  ASSERT_NE(nav, nullptr);
  ASSERT_EQ(role(nav.get(), "FMT", zbynav_by, 1) | role(nav.get(), "BARE", zbynav_by, 1) |
                role(nav.get(), "DAY", zbynav_by, 1) | role(nav.get(), "V", zbynav_x, 1),
            0);
  int32_t nby = 0;
  ASSERT_EQ(zbynavb(nav.get(), &nby, &info_, &index_), zbynav_done);
  ASSERT_EQ(nby, 3);
  host_format_handle f = 0, date = 0;
  ASSERT_EQ(host_util_format_find(nullptr, "F", 1, 'F', nullptr, &f), 0);
  ASSERT_EQ(host_util_format_find(nullptr, "DATE", 4, 'F', nullptr, &date), 0);
  EXPECT_EQ(nav->byvars[0].format_code, f);
  EXPECT_NE(nav->byvars[0].format_code, zbynav_no_format);
  EXPECT_EQ(nav->byvars[1].format_code, zbynav_no_format);
  EXPECT_EQ(nav->byvars[2].format_code, date);
  EXPECT_EQ(nav->nby_numeric, 3);
  ASSERT_EQ(nav->ngroups, 2);
  EXPECT_EQ(key_of(nav.get(), nav->first_group),
            num12("1.25") + num12("1.25") + num12("01JAN1960"));
  EXPECT_EQ(key_of(nav.get(), nav->last_group), num12("-3") + num12("-3") + num12("01JAN1961"));
  EXPECT_EQ(std::string(info_[0].values, 24), num12("-3") + num12("1.25"));
  EXPECT_EQ(std::string(info_[1].values, 24), num12("-3") + num12("1.25"));
  EXPECT_EQ(std::string(info_[2].values, 24), num12("01JAN1960") + num12("01JAN1961"));
  EXPECT_EQ(std::string(nav->byline, static_cast<std::size_t>(nav->byline_length)),
            "FMT=1.25 BARE=1.25 DAY=01JAN1960");
}

// A group read again after a point steps over its own rows only: at the first
// group and at the 1,000th of 1,200.
TEST_F(ZbynavTest, ReadingAGroupStepsOnlyItsRows) {
  ASSERT_EQ(sets::steps(work_), 0);
  Nav nav = open_ok("STEPS");
  ASSERT_NE(nav, nullptr);
  ASSERT_EQ(role(nav.get(), "K", zbynav_by, 1) | role(nav.get(), "V", zbynav_x, 1), 0);
  int32_t nby = 0;
  ASSERT_EQ(zbynavb(nav.get(), &nby, &info_, &index_), zbynav_done);
  ASSERT_EQ(nav->ngroups, sets::step_groups);
  const auto first_row = [](int k) {
    int row = 1;
    for (int j = 1; j < k; ++j) row += sets::step_rows(j);
    return row;
  };
  for (const int k : {1, 1000, 1, sets::step_groups}) {
    SCOPED_TRACE(k);
    info_[0].index = static_cast<int16_t>(k - 1);
    Moved m;
    ASSERT_LT(movep(nav.get(), zbynav_move_indexes, &m), zbynav_error_state);
    ASSERT_EQ(m.id, k);
    const uint64_t before = qel::store::ds_rows_stepped(nav->ds);
    double* col[1] = {};
    int32_t nobs = 0, id = 0;
    ASSERT_EQ(zbynavq(nav.get(), &nobs, &id, 1, col, 0, nullptr), zbynav_done);
    EXPECT_EQ(qel::store::ds_rows_stepped(nav->ds) - before,
              static_cast<uint64_t>(sets::step_rows(k)));
    ASSERT_EQ(nobs, sets::step_rows(k));
    for (int r = 0; r < nobs; ++r) EXPECT_EQ(col[0][r], first_row(k) + r) << r;
  }
}

// The counts of values are 16-bit: 32,767 distinct values of a BY variable
// build, one more is refused with 150 and one line naming the variable.
TEST_F(ZbynavTest, MoreThan32767DistinctValuesAreRefused) {
  for (const int n : {zbynav_max_values, zbynav_max_values + 1}) {
    SCOPED_TRACE(n);
    const std::string member = "MANY" + std::to_string(n);
    ASSERT_EQ(sets::many_values(work_, member, n), 0);
    Nav nav = open_ok(member);
    ASSERT_NE(nav, nullptr);
    ASSERT_EQ(role(nav.get(), "MANYVAL", zbynav_by, 1) | role(nav.get(), "V", zbynav_x, 1), 0);
    const std::size_t at = mark();
    int32_t nby = 0;
    const int32_t rc = zbynavb(nav.get(), &nby, &info_, &index_);
    const std::vector<std::string> lines = lines_since(at);
    if (n == zbynav_max_values) {
      ASSERT_EQ(rc, zbynav_done);
      EXPECT_EQ(lines, std::vector<std::string>{});
      EXPECT_EQ(info_[0].nvalues, zbynav_max_values);
      EXPECT_EQ(nav->byvars[0].last, zbynav_max_values - 1);
      info_[0].index = zbynav_max_values - 1;
      Moved m;
      EXPECT_EQ(movep(nav.get(), zbynav_move_indexes, &m), zbynav_last);
      EXPECT_EQ(m.id, n);
    } else {
      EXPECT_EQ(rc, zbynav_no_data);
      ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
      EXPECT_NE(lines[0].find("MANYVAL"), std::string::npos) << lines[0];
      EXPECT_TRUE(in_error_state(nav.get()));
    }
  }
}

// ---------------------------------------------------------------------------
// Every allocation of zbynavo and zbynavb failed in turn: each failure
// answers 170 (160 when it was a data-set step of the host that failed), the
// navigator is left in its error state or not handed out, a build that
// answers 0 built what an undisturbed one builds, and closing leaves nothing.

TEST_F(ZbynavTest, EveryFailedAllocationAnswers170AndLeavesNothing) {
  ASSERT_EQ(sets::pairs(work_), 0);
  struct Result {
    int32_t open = -1, build = -1;
    std::vector<std::string> keys;
    std::vector<std::string> values;
    std::string byline;
  };
  const auto run = [&]() {
    // The host clears its failed-allocation mark before each routine call.
    host_util_mem_failed();
    Result r;
    Nav nav = open("PAIRS", &r.open);
    if (r.open != zbynav_done) {
      if (r.open == zbynav_no_memory && nav == nullptr) return r;
      EXPECT_NE(nav, nullptr);
      if (nav != nullptr) {
        EXPECT_TRUE(in_error_state(nav.get()));
      }
      return r;
    }
    EXPECT_EQ(pairs_roles(nav.get()), 0);
    int32_t nby = 0;
    BYNAV_INFO* info = nullptr;
    bynav_group_index* index = nullptr;
    r.build = zbynavb(nav.get(), &nby, &info, &index);
    if (r.build != zbynav_done) {
      EXPECT_TRUE(in_error_state(nav.get()));
      return r;
    }
    for (int32_t k = 0; k < index->ngroups; ++k)
      r.keys.push_back(index->keys[k] != nullptr ? std::string(index->keys[k], 13) : "<none>");
    for (int i = 0; i < 2; ++i)
      r.values.emplace_back(info[i].values,
                            static_cast<std::size_t>(info[i].nvalues * info[i].val_size));
    r.byline.assign(nav->byline, static_cast<std::size_t>(nav->byline_length));
    return r;
  };
  const uint64_t attempts_before = host.faults().attempts();
  const Result whole = run();
  const uint64_t attempts = host.faults().attempts() - attempts_before;
  ASSERT_EQ(whole.open, zbynav_done);
  ASSERT_EQ(whole.build, zbynav_done);
  ASSERT_EQ(whole.keys.size(), 6u);
  ASSERT_GT(attempts, 0u);
  int failed_open = 0, failed_build = 0;
  for (uint64_t n = 1; n <= attempts + 1; ++n) {
    SCOPED_TRACE(n);
    host.faults().fail_nth(n);
    const Result r = run();
    host.faults().clear();
    EXPECT_EQ(qel::store::ds_live_handles(), 0u);
    EXPECT_EQ(qel::store::ds_live_bindings(), 0u);
    EXPECT_EQ(host.allocator().live_blocks(), blocks_before_);
    EXPECT_EQ(host.pools().pools_alive(), pools_before + 1) << "the test's own pool only";
    if (r.open != zbynav_done) {
      ++failed_open;
      EXPECT_TRUE(r.open == zbynav_no_memory || r.open == zbynav_host_failed) << r.open;
    } else if (r.build != zbynav_done) {
      ++failed_build;
      EXPECT_TRUE(r.build == zbynav_no_memory || r.build == zbynav_host_failed) << r.build;
    } else {
      EXPECT_EQ(r.keys, whole.keys) << "a build that answers 0 lost a failure";
      EXPECT_EQ(r.values, whole.values);
      EXPECT_EQ(r.byline, whole.byline);
    }
  }
  EXPECT_GT(failed_open, 0);
  EXPECT_GT(failed_build, 0);
}

// A failed allocation earlier on the same thread, outside the navigator or in
// another navigator whose build failed, does not fail a later build.
TEST_F(ZbynavTest, AnEarlierFailedAllocationDoesNotFailALaterBuild) {
  ASSERT_EQ(sets::pairs(work_), 0);
  host_allocator* allocator = host.object()->host_alloc;
  host.faults().fail_nth(1);
  void* block = allocator->alloc(allocator, 64, 0);
  host.faults().clear();
  ASSERT_EQ(block, nullptr) << "the planned failure";
  {
    SCOPED_TRACE("after a failed host allocation");
    Nav nav = open_ok("PAIRS");
    ASSERT_NE(nav, nullptr);
    ASSERT_EQ(pairs_roles(nav.get()), 0);
    int32_t nby = 0;
    EXPECT_EQ(zbynavb(nav.get(), &nby, &info_, &index_), zbynav_done);
  }
  {
    SCOPED_TRACE("after a navigator whose build failed");
    Nav failed = open_ok("PAIRS");
    ASSERT_NE(failed, nullptr);
    ASSERT_EQ(pairs_roles(failed.get()), 0);
    int32_t nby = 0;
    host.faults().fail_nth(1);
    EXPECT_EQ(zbynavb(failed.get(), &nby, &info_, &index_), zbynav_no_memory);
    host.faults().clear();
    failed.reset();
    Nav nav = open_ok("PAIRS");
    ASSERT_NE(nav, nullptr);
    ASSERT_EQ(pairs_roles(nav.get()), 0);
    EXPECT_EQ(zbynavb(nav.get(), &nby, &info_, &index_), zbynav_done);
  }
}

// ---------------------------------------------------------------------------
// The dump of a small built and moved navigator, against its golden text;
// QEL_UPDATE_GOLDEN=1 writes the golden file instead.

TEST_F(ZbynavTest, DumpMatchesItsGoldenText) {
  Nav nav = built_pairs();
  ASSERT_NE(nav, nullptr);
  ASSERT_EQ(select(nav.get(), 0, 2), zbynav_done);  // ALPHA/Y
  Moved m;
  ASSERT_EQ(move1(nav.get(), 1, zbynav_act_prev, 0, &m), zbynav_first);  // ALPHA/X
  const std::size_t at = mark();
  EXPECT_EQ(zbynav_dump(nav.get()), 0);
  std::string text;
  for (const std::string& line : lines_since(at)) text += line + "\n";
  qel::test::expect_golden_file("zbynav_dump.txt", text);
}

}  // namespace
