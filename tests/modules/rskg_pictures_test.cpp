// The result display's four states as a user sees them: the result members
// read by the real navigator, DISPLAY's lists built by the dispatcher, the
// display frame opened on the headless display manager and drawn by the
// step recorder into the build tree (pictures/display-data/, with its
// index.html, for a person to open). Each build's frame view of DISPLAY is
// held to a golden text, and its picture is checked against that view:
// the series, their points and where the plot's ranges map them (within
// 0.01), a missing value breaking a line and never drawn, the bars and the
// limit lines, the title and axis labels; well formed, every coordinate
// inside the view box, the same bytes when the lists are built again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "abi/host_formats.h"
#include "abi/host_store.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/display/frame_view.h"
#include "platform/host/display/svg_recorder.h"
#include "platform/host/display/svg_writer.h"
#include "platform/host/files/work_library.h"
#include "platform/host/lists/host_lists.h"
#include "platform/store/ds_reader.h"
#include "platform/store/help_library.h"
#include "src/displays/riskg/context.h"
#include "src/displays/riskg/display_data.h"
#include "src/displays/riskg/frames.h"
#include "src/displays/riskg/zbynav.h"
#include "src/runtime/host_services.h"
#include "tests/support/display_navigator.h"
#include "tests/support/golden_file.h"
#include "tests/support/result_sets.h"
#include "tests/support/rooted_host_fixture.h"
#include "tests/support/display_pictures.h"
#include "tests/support/svg_reading.h"

namespace {

namespace fs = std::filesystem;
namespace results = fixture::results;
using namespace qel::test::svg;
using qel::platform::DisplayManager;
using qel::platform::HostLists;
using qel::platform::SvgRecorder;

// A variable entry as the plot method describes a column: its width (0 for
// a number), label, format text and the number format the statistics print
// with.
struct Variable {
  const char* name;
  int32_t nlng = 0;
  const char* label = "";
  const char* format = "";
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- The fixture ---------------------------------------------------------------------

class RskgPictures : public qel::test::RootedHostFixture {
 protected:
  RskgPictures() : RootedHostFixture("rskgpictures") {}
  void SetUp() override {
    RootedHostFixture::SetUp();
    const qel::store::Library lib = work_library();
    ASSERT_EQ(qel::store::assign_help_library(host), 0);
    for (auto* write :
         {results::pl_curve, results::pl_surface, results::sim_density, results::sim_factors,
          results::sim_statistics_over_time, results::sim_factors_over_time})
      ASSERT_EQ(write(lib), 0);
    ASSERT_EQ(results::sim_statistics(lib), 0);
    lists = host.part<HostLists>().new_context("TESTAPP");
    ASSERT_EQ(rskg_context_create(lists, &holder), 0);
    c = static_cast<rskg_context*>(holder.context);
    std::memcpy(c->currency, "EUR     ", 8);
    c->rskgobj = 701;
  }
  void TearDown() override {
    rskg_context_free(lists, c);
    EXPECT_EQ(qel::store::ds_live_handles(), 0u) << "a data set was left open";
    RootedHostFixture::TearDown();
  }

  DisplayManager& manager() { return host.part<DisplayManager>(); }

  // Opens MEMBER in navigator slot `slot` by the BY variables with the X
  // variables in order, described in DISPVARS or its sublist `sub`, on the
  // first group.
  void navigate(int slot, const std::string& member, const std::vector<std::string>& by,
                const std::vector<Variable>& xs, const char* sub = nullptr) {
    SLIST* into = c->dispvars;
    if (sub != nullptr) {
      ASSERT_NE(host_slist_create(&into, lists, rskg_list_kind), 0);
      ASSERT_EQ(host_slist_insert_list(c->dispvars, into->id, -1, sub,
                                       static_cast<int32_t>(std::strlen(sub))),
                0);
    }
    std::vector<qel::test::DisplayVariable> variables;
    for (const Variable& x : xs) variables.push_back({x.name, x.nlng, x.label, x.format, true});
    qel::test::open_display_navigator(lists, &c->nav[slot], member, by, variables, into);
  }
  void move(int slot, int16_t group) { qel::test::move_display_navigator(c->nav[slot], group); }

  // The display frame of the context's state, opened once as the display
  // launcher opens it; its window id.
  int32_t window() {
    if (window_ == 0) {
      int32_t id = 0;
      EXPECT_EQ(rskg_open_bydsp_frame(lists, &environment, c->rskgobj, c->root, c->display_state,
                                      c->primary, &id),
                0);
      window_ = manager().newest_open(display_entries[c->display_state]);
      EXPECT_NE(window_, 0);
    }
    return window_;
  }

  // Builds the display data, draws the step and checks its picture; the
  // view of DISPLAY against the golden text `golden`.
  void build_and_draw(int line, const std::string& what, const std::string& golden,
                      int32_t expected = 0) {
    SCOPED_TRACE(what);
    ASSERT_EQ(rskg_build_display_data(lists, c, nullptr), expected);
    const int32_t id = window();
    std::string why;
    ASSERT_TRUE(recorder().step(line, what, why)) << why;
    ASSERT_EQ(recorder().steps().back().pictures.size(), 1u) << "the window's lists changed";
    picture = read_file(recorder().dir() / recorder().steps().back().pictures[0]);
    display = std::make_unique<DisplayView>(
        qel::platform::frame_view_of(host.part<HostLists>(), c->display->id));
    qel::test::expect_golden_file("rskg_pictures/" + golden, display->view.text());

    // The same lists built again draw the same bytes, and the rows they
    // replace are gone.
    const std::size_t lists_built = host.part<HostLists>().list_count();
    ASSERT_EQ(rskg_build_display_data(lists, c, nullptr), expected);
    EXPECT_EQ(host.part<HostLists>().list_count(), lists_built) << "rows of the build before left";
    const auto row = manager().window(id);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(qel::platform::svg_picture({row->entry, id, {}}, manager().window_view(id)), picture);

    ASSERT_NO_FATAL_FAILURE(expect_display_picture(picture, c->display_state, id, *display, drawn));
    root = drawn.root;
  }

  // The recorder of this test's pictures: a folder of its own under
  // pictures/display-data/, whose index.html lists every test's folder.
  SvgRecorder& recorder() {
    if (!recorder_) {
      const fs::path pictures = fs::path(QEL_PICTURE_DIR) / "display-data";
      const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
      recorder_ = std::make_unique<SvgRecorder>(manager());
      std::string why;
      EXPECT_TRUE(recorder_->open(pictures / test, "The result display: " + test, why)) << why;
      write_folder_index(pictures);
      std::printf("The pictures of this test: %s\n", (pictures / test / "index.html").c_str());
    }
    return *recorder_;
  }

  // pictures/display-data/index.html: a link to each test's pictures. Every
  // test writes the same text; a rename puts it in place whole.
  static void write_folder_index(const fs::path& dir) {
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>The result display's "
        "states</title></head>\n<body><h1>The result display's states</h1><ul>\n";
    for (const char* test :
         {"ProfitAndLossCurves", "ProfitAndLossSurface", "DensityStatisticsAndSensitivities",
          "StatisticsAndSensitivitiesOverTime"})
      html += std::string("<li><a href=\"") + test + "/index.html\">" + test + "</a></li>\n";
    html += "</ul></body></html>\n";
    const fs::path temporary =
        dir / ("index.html." + std::to_string(static_cast<long>(::getpid())));
    std::ofstream(temporary, std::ios::binary) << html;
    std::error_code ec;
    fs::rename(temporary, dir / "index.html", ec);
    EXPECT_FALSE(ec) << ec.message();
  }

  slist_ctx* lists = nullptr;
  mcn_ctx_holder holder{};
  rskg_context* c = nullptr;
  int environment = 0;
  std::string picture;
  std::unique_ptr<DisplayView> display;
  DisplayPicture drawn;
  xmlNode* root = nullptr;

 private:
  int32_t window_ = 0;
  std::unique_ptr<SvgRecorder> recorder_;
};

const std::vector<Variable> curve_variables{
    {"FACTOR1", 0, "Shift", "D8."}, {"PL", 0, "Profit and loss"}, {"PLPCT"}, {"VALUE"}};

// State 1: SCALED against FACTOR1 over the groups of PLCURVE. The first
// group's scale (thousands) is kept by the next groups; the second draws
// nothing (every PL missing) and goes on; the third's special missing PL
// breaks its line, and its row without FACTOR1 is not plotted.
TEST_F(RskgPictures, ProfitAndLossCurves) {
  c->display_state = 1;
  navigate(0, "PLCURVE", {"NAME", "RESULTNAME"}, curve_variables);
  const struct {
    int16_t group;
    const char* golden;
    std::size_t points;
    std::size_t runs;
  } groups[] = {
      {0, "state1.txt", 6, 1}, {1, "state1-nothing.txt", 0, 0}, {2, "state1-broken.txt", 4, 2}};
  int line = 0;
  for (const auto& g : groups) {
    move(0, g.group);
    ASSERT_NO_FATAL_FAILURE(build_and_draw(
        ++line, std::string("state 1, group ") + std::to_string(g.group + 1), g.golden));
    EXPECT_EQ(c->scale, 1000) << "the first group's scale";
    const Runs runs = runs_of(display->coords("", "SCALED"));
    std::size_t points = 0;
    for (const auto& r : runs) points += r.size();
    EXPECT_EQ(points, g.points);
    EXPECT_EQ(runs.size(), g.runs);
  }
  EXPECT_EQ(texts(root, "title1"), std::vector<std::string>{"Profit and loss (thousands of EUR)"});
}

// State 2: the 3 x 4 grid as three lines of four points, each named by its
// FACTOR1; the group with no plotted row draws no line (NXVALS 0).
TEST_F(RskgPictures, ProfitAndLossSurface) {
  c->display_state = 2;
  navigate(0, "PLSURF", {"NAME", "RESULTNAME", "NAME2"},
           {{"FACTOR1"}, {"FACTOR2"}, {"PL"}, {"PLPCT"}, {"VALUE"}});
  ASSERT_NO_FATAL_FAILURE(build_and_draw(1, "state 2, the grid", "state2.txt"));
  EXPECT_EQ(display->number_of("NXVALS"), 3);
  EXPECT_EQ(display->number_of("NZVALS"), 4);
  std::vector<std::string> names;
  for (xmlNode* series : of_class(root, "series")) names.push_back(attribute(series, "data-name"));
  EXPECT_EQ(names, (std::vector<std::string>{"FACTOR1=0.01", "FACTOR1=0.02", "FACTOR1=0.03"}));

  move(0, 1);
  ASSERT_NO_FATAL_FAILURE(build_and_draw(2, "state 2, no plotted row", "state2-nothing.txt"));
  EXPECT_EQ(display->number_of("NXVALS"), 0);
  EXPECT_TRUE(of_class(root, "series").empty());
}

// State 3: the density and its cumulative curve against SCALED, the value
// at risk and its bounds as limit lines (signed by the distribution type:
// an exposure keeps its sign), the sensitivities as bars named by VLIST.
TEST_F(RskgPictures, DensityStatisticsAndSensitivities) {
  c->display_state = 3;
  navigate(0, "SIMDENS", {"RESULTNAME"}, {{"PROFIT"}, {"PLPCT"}, {"PDF"}, {"CDF"}}, "SIMDENS");
  std::vector<Variable> statistics{{"SIMULATIONPART", 12}};
  for (const std::string& n : results::statistic_names()) statistics.push_back({n.c_str()});
  statistics.push_back({"SIMULATIONPARTLABEL", 40});
  navigate(1, "SIMSTAT", {"RESULTNAME"}, statistics, "SIMSTAT");
  navigate(2, "SIMRFIM", {"RESULTNAME"}, {{"RI"}, {"NAME", 16}}, "SIMRFIM");
  for (int slot = 0; slot < 3; ++slot) move(slot, 1);  // "Total", after "Rates"
  ASSERT_NO_FATAL_FAILURE(build_and_draw(1, "state 3, Total", "state3.txt"));
  EXPECT_EQ(display->text_of("DISTTYPE"), "XAR");
  EXPECT_EQ(of_class(root, "limit").size(), 3u);
  EXPECT_EQ(of_class(root, "bar").size(), 3u);
}

// State 4: the scaled value at risk and its bounds of the selected part
// over SIMULATIONTIME, and the bars of every time point; selecting the
// other part draws its own.
TEST_F(RskgPictures, StatisticsAndSensitivitiesOverTime) {
  c->display_state = 4;
  c->primary = 1;
  navigate(1, "SIMSTAT4", {"ANALYSISNUMBER", "SIMULATIONCASE"},
           {{"SIMULATIONPART", 12},
            {"RESULTNAME", 16},
            {"SIMULATIONTIME", 0, "", "F4."},
            {"_DATE_", 0, "Date", "DATE9."},
            {"VAR", 0, "Value at risk"},
            {"VAR_L"},
            {"VAR_U"},
            {"VARPCT"},
            {"MEAN"},
            {"SIMULATIONPARTLABEL", 40}},
           "SIMSTAT");
  navigate(2, "SIMRFIM4", {"ANALYSISNUMBER", "SIMULATIONCASE"},
           {{"SIMULATIONPART", 12},
            {"RESULTNAME", 16},
            {"SIMULATIONTIME", 0, "", "F4."},
            {"_DATE_", 0, "Date", "DATE9."},
            {"RI"},
            {"NAME", 16}},
           "SIMRFIM");
  const struct {
    const char* part;
    const char* golden;
    std::size_t bars;
  } parts[] = {{"", "state4.txt", 12}, {"credit", "state4-credit.txt", 3}};
  int line = 0;
  for (const auto& p : parts) {
    if (*p.part != '\0') {
      ASSERT_EQ(host_slist_set_char(c->display, p.part, static_cast<int32_t>(std::strlen(p.part)),
                                    "SIMPART", 7, 1, 1),
                0);
    }
    ASSERT_NO_FATAL_FAILURE(build_and_draw(
        ++line, std::string("state 4, part ") + (*p.part ? p.part : "first"), p.golden));
    EXPECT_EQ(of_class(root, "series").size(), 3u);
    EXPECT_EQ(of_class(root, "bar").size(), p.bars);
  }
}

}  // namespace
