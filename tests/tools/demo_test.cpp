// The whole-system demonstration as make demo runs it: examples/demo/demo.sh
// in a fresh root of the test's own exits 0, and what it printed, masked by
// examples/demo/mask.sed, is examples/demo/demo.out (QEL_UPDATE_GOLDEN=1
// rewrites it). Every picture and index it wrote is well formed. Its two
// display scripts, run again in this process with the step recorder
// (tests/support/script_run.h), draw the very pictures demo.sh drew, and
// each of those shows its window's lists of the same step: the result
// display by the checks of display_pictures.h, the yield display a series
// per curve of the frame's BONDS.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/host/display/frame_view.h"
#include "tests/support/display_pictures.h"
#include "tests/support/golden_file.h"
#include "tests/support/qelhost_process.h"
#include "tests/support/script_run.h"
#include "tests/support/test_directory.h"

namespace {
namespace demo_test {

namespace fs = std::filesystem;
namespace svg = qel::test::svg;
using qel::test::read_file;
using qel::test::shell_run;
using qel::test::script::Drawn;
using qel::test::script::ExampleRun;
using qel::test::script::Line;

// The display state (1-4) whose frame entry a window shows; 0 for none.
int state_of(const std::string& entry) {
  for (int state = 1; state < static_cast<int>(std::size(svg::display_entries)); ++state)
    if (entry == svg::display_entries[state]) return state;
  return 0;
}

// The names of the curves in a view of the yield display, in order.
std::vector<std::string> curves_of(const qel::platform::FrameView& view) {
  std::vector<std::string> names;
  if (const svg::Items* bonds = svg::items_at(view.items, "RSKGYLD/BONDS"))
    for (const svg::FrameViewItem& bond : *bonds) names.push_back(bond.name.value_or(""));
  return names;
}

// A display script of the demonstration (examples/demo/NAME.qelrun) run in
// this process: every line succeeds, and the pictures it draws are those
// demo.sh drew into `drawn`, by name and by content.
void expect_script_drew(const ExampleRun& run, const fs::path& drawn) {
  ASSERT_FALSE(run.lines.empty());
  for (const Line& l : run.lines) EXPECT_EQ(l.why, "") << "line " << l.number << ": " << l.text;
  EXPECT_FALSE(run.pictures.empty());
  EXPECT_EQ(qel::test::script::pictures_in(drawn), run.pictures_sorted());
  for (const std::string& f : run.pictures) EXPECT_EQ(read_file(drawn / f), run.picture(f)) << f;
}

// An example run's directory, and the one its name's "demo/" made above it,
// removed however the test ends.
struct Cleared {
  ExampleRun& run;
  ~Cleared() {
    const fs::path above = run.dir.parent_path();
    run.clear();
    std::error_code ignored;
    fs::remove(above, ignored);  // only when no other run is in it
  }
};

// The test's directory, removed however the test ends.
struct Removed {
  fs::path dir;
  ~Removed() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

TEST(Demo, WholeSystem) {
  const fs::path dir = qel::test::test_directory("qelhost-demo");
  const Removed removed{dir};
  const fs::path root = dir / "root";
  const fs::path log = dir / "demo.log";
  fs::create_directories(dir);

  // demo.sh as make demo runs it, and its output masked the same way.
  const auto [status, told] =
      shell_run("QELHOST='" + qel::test::qelhost_path() + "' QEL_MODULE_DIR='" QEL_MODULE_DIR
                "' sh examples/demo/demo.sh '" + root.string() + "' > '" + log.string() + "'");
  EXPECT_EQ(status, 0) << told << read_file(log);
  const auto [masked_status, masked] = shell_run("sed -e 's|" + root.string() +
                                                 "|$ROOT|g' -f examples/demo/mask.sed '" +
                                                 log.string() + "'");
  ASSERT_EQ(masked_status, 0) << masked;
  qel::test::expect_golden_file_in("examples/demo", "demo.out", masked);

  // Every picture and index demo.sh wrote, read back by libxml2.
  std::size_t pictures = 0;
  for (const char* name : {"plot", "yield"}) {
    const fs::path at = root / "pictures" / name;
    ASSERT_TRUE(fs::is_directory(at)) << at;
    const std::vector<std::string> files = qel::test::file_names(at);
    EXPECT_NE(std::find(files.begin(), files.end(), "index.html"), files.end()) << at;
    for (const std::string& f : files) {
      SCOPED_TRACE(at / f);
      const svg::XmlDoc doc = svg::parse(read_file(at / f));
      ASSERT_NE(doc, nullptr) << "well formed";
      if (!f.ends_with(".svg")) continue;
      ++pictures;
      svg::expect_coordinates_inside(xmlDocGetRootElement(doc.get()));
    }
  }
  EXPECT_GE(pictures, 3u) << "the result display and the yield display as it ran and answered";

  // The result display: one picture, when it opened, of its state's entry.
  {
    ExampleRun plot;
    const Cleared cleared{plot};
    plot.start("demo/plot");
    if (!HasFatalFailure()) {
      expect_script_drew(plot, root / "pictures" / "plot");
      std::size_t displays = 0;
      for (const Line& l : plot.lines)
        for (const Drawn& d : l.drawn) {
          SCOPED_TRACE(d.file);
          const int state = state_of(d.row.entry);
          ASSERT_NE(state, 0) << d.row.entry;
          EXPECT_TRUE(l.is("rskg_open_display")) << "drawn after " << l.text;
          ++displays;
          svg::DisplayPicture picture;
          svg::expect_display_picture(plot.picture(d.file), state, d.row.id,
                                      svg::DisplayView(d.view), picture);
        }
      EXPECT_EQ(displays, 1u);
    }
  }

  // The yield display, as it ran and after its answer: one plot with a
  // series per curve of that phase's view, named by its item.
  {
    ExampleRun yield;
    const Cleared cleared{yield};
    yield.start("demo/yield", {.data_sets = {{"examples/yield/bonds.csv", "C:\\yield\\bonds"}},
                               .assigned = {"BND=C:\\yield"}});
    if (!HasFatalFailure()) {
      expect_script_drew(yield, root / "pictures" / "yield");
      std::vector<std::string> phases;
      for (const Line& l : yield.lines)
        for (const Drawn& d : l.drawn) {
          SCOPED_TRACE(d.file);
          EXPECT_EQ(d.row.entry, "YLDCURVE");
          phases.push_back(d.phase);
          const std::vector<std::string> curves = curves_of(d.view);
          EXPECT_FALSE(curves.empty()) << d.view.text();
          const svg::XmlDoc doc = svg::parse(yield.picture(d.file));
          ASSERT_NE(doc, nullptr);
          const std::vector<svg::Plot> plots = svg::plots_of(xmlDocGetRootElement(doc.get()));
          ASSERT_EQ(plots.size(), 1u);
          std::vector<std::string> series;
          for (xmlNode* s : svg::of_class(plots[0].node->children, "series"))
            series.push_back(svg::attribute(s, "data-name"));
          EXPECT_EQ(series, curves);
        }
      EXPECT_EQ(phases, (std::vector<std::string>{"run", "answered"}));
    }
  }
}

}  // namespace demo_test
}  // namespace
