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
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/boot/assembled_host.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/display/frame_view.h"
#include "platform/host/display/svg_recorder.h"
#include "tests/support/display_pictures.h"
#include "tests/support/golden_file.h"
#include "tests/support/qelhost_process.h"
#include "tests/support/svg_reading.h"
#include "tests/support/test_directory.h"
#include "tools/qelhost/qelhost.h"
#include "tools/qelhost/script_line.h"
#include "tools/qelhost/window_calls.h"
#include "tools/qelhost/window_script.h"

namespace {

namespace fs = std::filesystem;
namespace svg = qel::test::svg;
using qel::platform::DisplayManager;
using qel::platform::FrameView;
using qel::platform::WindowRow;

using qel::test::read_file;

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

// A picture the recorder drew after a line, with the window's row and view
// at that step.
struct Drawn {
  std::string file;
  WindowRow row;
  FrameView view;
};

// What a line of the script did.
struct Line {
  int number = 0;
  std::string text;
  std::string printed;
  std::string why;                     // why it failed; empty when it did not
  std::size_t kind = 0;                // the plot it belongs to (its index in kinds)
  std::vector<Drawn> drawn;            // the pictures of its step
  std::vector<WindowRow> open;         // the windows open after it
  std::map<int32_t, FrameView> views;  // their views
};

// The window a picture's name names ("NNN-ENTRY-wID.svg"); 0 for another
// (a modal frame's).
int32_t window_of_picture(const std::string& file) {
  const std::size_t w = file.rfind("-w");
  if (w == std::string::npos || !file.ends_with(".svg")) return 0;
  try {
    return std::stoi(file.substr(w + 2, file.size() - 4 - (w + 2)));
  } catch (...) {
    return 0;
  }
}

class PlotExample : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = fs::temp_directory_path() / ("qelhost-plot-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(root());
    const auto [status, printed] = qel::test::import_example_results(root());
    ASSERT_EQ(status, 0) << printed;
    run_in_process();
  }
  static void TearDownTestSuite() {
    lines.clear();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  static fs::path root() { return dir / "root"; }
  static fs::path script() { return fs::path(QEL_SOURCE_DIR) / "examples/plot.qelrun"; }

  // The script's lines run as run_window_script runs them, each line's
  // output captured, the windows drawn into dir/in-process.
  static void run_in_process() {
    const std::vector<qelhost::NumberedLine> all = qelhost::script_lines(read_file(script()));
    ASSERT_FALSE(all.empty());
    ASSERT_EQ(all.front().text, "module qelriskg");
    qelhost::Options options;
    options.root = root().string();
    options.module_dir = QEL_MODULE_DIR;
    const std::vector<std::string> libs = qel::test::result_library_options(root());
    for (std::size_t i = 2; i < libs.size(); i += 2) options.libs.push_back(libs[i + 1]);
    qel::platform::AssembledHost host;
    DisplayManager& displays = host.part<DisplayManager>();
    qel::platform::SvgRecorder recorder(displays);
    std::string why;
    ASSERT_TRUE(recorder.open(dir / "in-process", "plot.qelrun", why)) << why;
    ASSERT_TRUE(qelhost::start_host(host, options));
    qelhost::WindowSession session(host, options);
    ASSERT_TRUE(session.load("qelriskg", why)) << why;
    testing::internal::CaptureStdout();
    const bool initialised = session.init(why);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "init: result 0\n");
    ASSERT_TRUE(initialised) << why;
    {
      qelhost::WindowScript run(host, session, script().parent_path(), "qelriskg");
      std::size_t plots = 0;
      for (auto l = all.begin() + 1; l != all.end(); ++l) {
        Line line;
        line.number = l->number;
        line.text = l->text;
        if (l->text.starts_with("rskg_plot_dataset")) ++plots;
        line.kind = plots == 0 ? 0 : plots - 1;
        testing::internal::CaptureStdout();
        line.why = run.run(*l);
        line.printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(recorder.step(l->number, l->text, why)) << why;
        for (const WindowRow& row : displays.windows())
          if (row.open) {
            line.open.push_back(row);
            line.views.emplace(row.id, displays.window_view(row.id));
          }
        for (const std::string& file : recorder.steps().back().pictures) {
          const auto row = displays.window(window_of_picture(file));
          line.drawn.push_back(
              {file, row.value_or(WindowRow{}), row ? displays.window_view(row->id) : FrameView{}});
        }
        lines.push_back(std::move(line));
      }
      ASSERT_EQ(plots, std::size(kinds)) << "a plot line per kind";
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(session.term(), 0);
    testing::internal::GetCapturedStdout();
    for (const auto& step : recorder.steps())
      for (const std::string& file : step.pictures) pictures.push_back(file);
  }

  // The pictures in a directory, by name.
  static std::vector<std::string> pictures_in(const fs::path& at) {
    std::vector<std::string> files;
    for (const std::string& f : qel::test::file_names(at))
      if (f.ends_with(".svg")) files.push_back(f);
    return files;
  }
  static std::vector<std::string> pictures_sorted() {
    std::vector<std::string> sorted = pictures;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  // The lines of kind k that begin with `method`.
  static std::vector<const Line*> lines_of(std::size_t k, const std::string& method) {
    std::vector<const Line*> out;
    for (const Line& l : lines)
      if (l.kind == k && (l.text == method || l.text.starts_with(method + " "))) out.push_back(&l);
    return out;
  }

  static inline fs::path dir;
  static inline std::vector<Line> lines;
  static inline std::vector<std::string> pictures;  // in the order drawn
};

// Every line succeeds; each plot classifies its member and answers return
// code 0 with the display module's lists filled.
TEST_F(PlotExample, EveryLineSucceedsAndEachPlotAnswersZero) {
  ASSERT_EQ(lines.size(), 4 * std::size(kinds));
  for (const Line& l : lines) EXPECT_EQ(l.why, "") << "line " << l.number << ": " << l.text;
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
  for (const Line& l : lines) {
    for (const Drawn& d : l.drawn) {
      if (!d.row.entry.starts_with("BYDSP")) continue;
      SCOPED_TRACE(d.file);
      ++drawn[l.kind];
      EXPECT_TRUE(l.text.starts_with("rskg_open_display")) << "drawn after " << l.text;
      const svg::DisplayView display(d.view);
      EXPECT_FALSE(display.text_of("TITLE1").empty());
      svg::DisplayPicture picture;
      svg::expect_display_picture(read_file(dir / "in-process" / d.file), kinds[l.kind].state,
                                  d.row.id, display, picture);
      // The title bar names the window as the plot did (its title, or the
      // member's default name) and the data set as it was asked for.
      const Kind& k = kinds[l.kind];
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

// The index names every picture drawn, in the order drawn, and no other;
// every picture is in the directory.
TEST_F(PlotExample, TheIndexNamesEveryPicture) {
  const std::string html = read_file(dir / "in-process" / "index.html");
  const svg::XmlDoc doc = svg::parse(html);
  ASSERT_NE(doc, nullptr) << "well formed";
  std::vector<std::string> named, shown;
  svg::each_element(xmlDocGetRootElement(doc.get()), [&](xmlNode* n) {
    if (svg::is(n, "figure")) named.push_back(svg::attribute(n, "data-file"));
    if (svg::is(n, "img")) shown.push_back(svg::attribute(n, "src"));
  });
  EXPECT_EQ(named, pictures);
  EXPECT_EQ(shown, pictures);
  EXPECT_EQ(pictures_in(dir / "in-process"), pictures_sorted());
}

// qelhost run on the same script, as the script's comment says: exit 0 and
// the same pictures, by name and by content.
TEST_F(PlotExample, TheProgramDrawsTheSamePictures) {
  std::vector<std::string> args = qel::test::result_library_options(root());
  args.insert(args.end(), {"--svg", (dir / "program").string(), "run", "examples/plot.qelrun"});
  const qel::test::Outcome run = qel::test::run_qelhost(args, QEL_SOURCE_DIR, 120);
  ASSERT_FALSE(run.timed_out);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<std::string> files = pictures_in(dir / "program");
  EXPECT_EQ(files, pictures_sorted());
  EXPECT_FALSE(files.empty());
  for (const std::string& f : files)
    EXPECT_EQ(read_file(dir / "program" / f), read_file(dir / "in-process" / f)) << f;
}

}  // namespace
