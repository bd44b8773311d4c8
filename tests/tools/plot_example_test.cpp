// examples/plot.qelrun end to end: the example result libraries imported
// by examples/results/import.sh under a root of the suite's own, the
// script's lines run in this process as qelhost run runs them, with the
// step recorder drawing the windows after each line. Each plot answers 0;
// each `windows` line prints its golden text (tests/tools/golden/plot/);
// each display opens the entry of its state on its navigator's tab and is
// recorded in the root list; each picture of a display shows that
// window's DISPLAY of the same step; the index names every picture; and
// the program run on the same script draws the same pictures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/display/frame_view.h"
#include "tests/support/display_pictures.h"
#include "tests/support/golden_file.h"
#include "tests/support/script_run.h"

namespace {

namespace svg = qel::test::svg;
using qel::platform::WindowRow;
using qel::test::script::Drawn;
using qel::test::script::Line;

// The kinds of result data set the script plots, in its order: the display
// state each opens and the navigator that leads it (TABNO is one more).
struct Kind {
  const char* member;
  const char* title;   // the plot's title; empty: named after the member
  const char* golden;  // tests/tools/golden/plot/NAME
  int state;
  int primary;
};
const Kind kinds[] = {
    {"RES.PLCURVE", "Profit and loss of the portfolios", "plcurve.txt", 1, 0},
    {"RES.PLSURF", "", "plsurf.txt", 2, 0},
    {"res.simdens", "Simulated profit and loss", "simdens.txt", 3, 0},
    {"RES.SIMSTAT", "Simulation statistics", "simstat.txt", 3, 1},
    {"RES.SIMRFIM", "Risk factor importance", "simrfim.txt", 3, 2},
    {"RESTIME.SIMTIME", "Value at risk over time", "simtime.txt", 4, 1},
};

// The text of the last item of that name in a list (the root list keeps
// one LIBNAME and MEMNAME per plot); empty when there is none.
std::string last_text(const svg::Items& items, const std::string& name) {
  std::string out;
  for (const svg::FrameViewItem& item : items)
    if (item.name && *item.name == name) out = svg::text(&item);
  return out;
}

class PlotExample : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    run.start("plot");
    if (HasFatalFailure()) return;
    // Each line belongs to the plot it follows.
    std::size_t plots = 0;
    for (const Line& l : run.lines) {
      if (l.is("rskg_plot_dataset")) ++plots;
      kind_of_line.push_back(plots == 0 ? 0 : plots - 1);
    }
    ASSERT_EQ(plots, std::size(kinds)) << "a plot line per kind";
  }
  static void TearDownTestSuite() {
    kind_of_line.clear();
    run.clear();
  }

  static std::size_t kind_of(const Line& l) { return kind_of_line.at(&l - run.lines.data()); }

  // The lines of kind k that call `method`.
  static std::vector<const Line*> lines_of(std::size_t k, const std::string& method) {
    std::vector<const Line*> out;
    for (const Line* l : run.lines_of(method))
      if (kind_of(*l) == k) out.push_back(l);
    return out;
  }

  static inline qel::test::script::ExampleRun run;
  static inline std::vector<std::size_t> kind_of_line;
};

// Every line succeeds; each plot classifies its member and answers return
// code 0 with the display module's lists filled.
TEST_F(PlotExample, EveryLineSucceedsAndEachPlotAnswersZero) {
  ASSERT_EQ(run.lines.size(), 4 * std::size(kinds));
  for (const Line& l : run.lines) EXPECT_EQ(l.why, "") << "line " << l.number << ": " << l.text;
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    SCOPED_TRACE(kinds[k].member);
    const std::vector<const Line*> plot = lines_of(k, "rskg_plot_dataset");
    ASSERT_EQ(plot.size(), 1u);
    EXPECT_NE(plot[0]->text.find(std::string("--text ") + kinds[k].member + " "), std::string::npos)
        << plot[0]->text;
    EXPECT_TRUE(plot[0]->printed.starts_with("rskg_plot_dataset (slot ")) << plot[0]->printed;
    EXPECT_NE(plot[0]->printed.find(": result 0\n"), std::string::npos) << plot[0]->printed;
    EXPECT_NE(plot[0]->printed.find("\nreturn code: 0\n"), std::string::npos) << plot[0]->printed;
    const std::vector<const Line*> open = lines_of(k, "rskg_open_display");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_NE(open[0]->printed.find(": result 0\nreturn code: 0\n"), std::string::npos)
        << open[0]->printed;
    const std::vector<const Line*> close = lines_of(k, "rskg_close_display");
    ASSERT_EQ(close.size(), 1u);
    EXPECT_TRUE(close[0]->printed.starts_with("rskg_close_display (slot 9): result 0\n"))
        << close[0]->printed;
  }
}

// What each `windows` line prints, the open display's view with the root
// list under BYNAV, against its golden text.
TEST_F(PlotExample, EachWindowsLinePrintsItsGoldenText) {
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    SCOPED_TRACE(kinds[k].member);
    const std::vector<const Line*> windows = lines_of(k, "windows");
    ASSERT_EQ(windows.size(), 1u);
    qel::test::expect_golden_file_in("tests/tools/golden/plot", kinds[k].golden,
                                     windows[0]->printed);
  }
}

// After each rskg_open_display the display of the plot's state is open on
// the primary navigator's tab, the root list records its window and the
// member last plotted, and the window is named by the plot's title (or
// after that member); after rskg_close_display no window is open.
TEST_F(PlotExample, EachDisplayOpensTheEntryOfItsStateOnItsNavigator) {
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    SCOPED_TRACE(kinds[k].member);
    const std::vector<const Line*> open = lines_of(k, "rskg_open_display");
    ASSERT_EQ(open.size(), 1u);
    const Line& l = *open[0];
    const WindowRow* display = nullptr;
    for (const WindowRow& row : l.open)
      if (row.entry.starts_with("BYDSP")) {
        EXPECT_EQ(display, nullptr) << "a second display window " << row.id;
        display = &row;
      }
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->entry, svg::display_entries[kinds[k].state]);
    const svg::Items& items = l.views.at(display->id).items;
    const svg::FrameViewItem* tab = svg::named(items, "TABNO");
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(tab->kind, 'I');
    EXPECT_EQ(tab->value, std::to_string(kinds[k].primary + 1));
    const svg::FrameViewItem* bynav = svg::named(items, "BYNAV");
    ASSERT_NE(bynav, nullptr);
    const svg::FrameViewItem* id = svg::named(bynav->items, "DISPLAYID");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->value, std::to_string(display->id));
    const std::string member = kinds[k].member;
    const std::string lib = member.substr(0, member.find('.'));
    EXPECT_EQ(last_text(bynav->items, "LIBNAME"), lib);
    EXPECT_EQ(last_text(bynav->items, "MEMNAME"), member.substr(lib.size() + 1));
    const svg::FrameViewItem* widgets = svg::named(bynav->items, "WIDGETS");
    ASSERT_NE(widgets, nullptr);
    const std::string wname = last_text(widgets->items, "WNAME");
    if (*kinds[k].title != '\0')
      EXPECT_EQ(wname, kinds[k].title);
    else
      EXPECT_TRUE(wname.ends_with(" of " + member)) << wname;
    const std::vector<const Line*> close = lines_of(k, "rskg_close_display");
    ASSERT_EQ(close.size(), 1u);
    EXPECT_TRUE(close[0]->open.empty()) << close[0]->open.front().entry << " still open";
  }
}

// Each picture of a display window, read back, shows that window's DISPLAY
// of the same step (display_pictures.h); each plot draws its display once,
// when it opens.
TEST_F(PlotExample, EachDisplayPictureShowsItsWindowsDisplay) {
  std::vector<std::size_t> drawn(std::size(kinds));
  for (const Line& l : run.lines) {
    for (const Drawn& d : l.drawn) {
      if (!d.row.entry.starts_with("BYDSP")) continue;
      SCOPED_TRACE(d.file);
      ++drawn[kind_of(l)];
      EXPECT_TRUE(l.text.starts_with("rskg_open_display")) << "drawn after " << l.text;
      const svg::DisplayView display(d.view);
      EXPECT_FALSE(display.text_of("TITLE1").empty());
      svg::DisplayPicture picture;
      svg::expect_display_picture(run.picture(d.file), kinds[kind_of(l)].state,
                                  d.row.id, display, picture);
      // The title bar names the window as the plot did (its title, or the
      // member's default name) and the data set as it was asked for.
      const Kind& k = kinds[kind_of(l)];
      const std::vector<std::string> name = svg::texts(picture.root, "window-name");
      ASSERT_EQ(name.size(), 1u);
      if (*k.title != '\0') {
        EXPECT_EQ(name[0], k.title);
      } else {
        EXPECT_TRUE(name[0].ends_with(std::string(" of ") + k.member)) << name[0];
      }
      EXPECT_EQ(svg::texts(picture.root, "data-set"), std::vector<std::string>{k.member});
    }
  }
  EXPECT_EQ(drawn, std::vector<std::size_t>(std::size(kinds), 1));
}

// The index names every picture drawn, in the order drawn, and no other.
TEST_F(PlotExample, TheIndexNamesEveryPicture) { run.expect_index_names_every_picture(); }

// qelhost run on the same script, as the script's comment says: exit 0 and
// the same pictures, by name and by content.
TEST_F(PlotExample, TheProgramDrawsTheSamePictures) { run.expect_program_draws_same_pictures(); }

}  // namespace
