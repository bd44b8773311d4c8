// examples/navigate.qelrun end to end: the profit-and-loss curves of the
// example library plotted, the display and the selector opened, then moved
// between BY groups with every command word of the navigation method, the
// script's lines run in this process as qelhost run runs them with the step
// recorder drawing the windows after each line (tests/support/script_run.h).
// Each move answers 0; the BY line and the selector's lists of each step
// match their golden text (tests/tools/golden/navigate/); after each move
// the display's picture draws the new group's rows of the data set and the
// selector's picture marks the values the step's lists chose; the index
// names every picture; and the program run on the same script draws the
// same pictures.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/display/frame_view.h"
#include "tests/support/display_pictures.h"
#include "tests/support/golden_file.h"
#include "tests/support/script_run.h"

namespace {

namespace svg = qel::test::svg;
using qel::platform::FrameView;
using qel::platform::FrameViewItem;
using qel::platform::WindowRow;
using qel::test::script::Drawn;
using qel::test::script::Line;

constexpr int kCurveState = 1;  // the display state of a PLCURVE member
constexpr const char* kSelectorEntry = "BYTABCC";

// The item of that name found depth first in a view; null when none.
const FrameViewItem* find(const svg::Items& items, const std::string& name) {
  for (const FrameViewItem& item : items) {
    if (item.name && *item.name == name) return &item;
    if (const FrameViewItem* found = find(item.items, name)) return found;
  }
  return nullptr;
}

// A character item's text: its quotes left off and its escapes undone
// (the BY line quotes each value).
std::string unquoted(const FrameViewItem* item) {
  std::string out;
  const std::string quoted = item != nullptr ? item->value : std::string();
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == '\\' && i + 2 < quoted.size()) ++i;
    out += quoted[i];
  }
  return out;
}

// An item and its lists as the view prints them.
std::string shown_text(const FrameViewItem& item) {
  FrameView view;
  view.items.push_back(item);
  return view.text();
}

// The open window whose entry begins with `entry`; null when none.
const WindowRow* window_of(const Line& l, const std::string& entry) {
  for (const WindowRow& row : l.open)
    if (row.entry.starts_with(entry)) return &row;
  return nullptr;
}

// The picture a line drew of a window; null when it drew none.
const Drawn* drawn_of(const Line& l, int32_t window) {
  for (const Drawn& d : l.drawn)
    if (d.row.id == window) return &d;
  return nullptr;
}

// A row of the data set as examples/results/res/plcurve.csv holds it.
struct CurveRow {
  std::string name, resultname, portfolio;
  double factor1 = 0, pl = 0;
};

std::vector<CurveRow> curve_rows() {
  std::istringstream in(
      qel::test::read_file(std::string(QEL_SOURCE_DIR) + "/examples/results/res/plcurve.csv"));
  std::vector<CurveRow> rows;
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "NAME,RESULTNAME,PORTFOLIO,FACTOR1,PL,PLPCT,VALUE");
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string v; std::getline(fields, v, ',');) f.push_back(v);
    if (f.size() != 7) {
      ADD_FAILURE() << line;
      continue;
    }
    rows.push_back({f[0], f[1], f[2], std::stod(f[3]), std::stod(f[4])});
  }
  return rows;
}

// The move word of a navigation line.
std::string keyword(const Line& l) {
  const std::size_t at = l.text.find("--text ") + 7;
  return l.text.substr(at, l.text.find(' ', at) - at);
}

class NavigateExample : public testing::Test {
 protected:
  static void SetUpTestSuite() { run.start("navigate"); }
  static void TearDownTestSuite() { run.clear(); }

  // The line a `windows` line shows: the one before it.
  static const Line& shown_by(const Line& windows) {
    const Line* l = &windows;
    EXPECT_NE(l, run.lines.data());
    return l == run.lines.data() ? windows : *(l - 1);
  }

  // The golden file of a step: its number and the command word of its
  // move, or "opened" before any move.
  static std::string golden_name(std::size_t step, const Line& shown) {
    std::string word = "opened";
    if (shown.is("rskg_navigate")) {
      word = keyword(shown);
      for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return std::to_string(step) + "-" + word + ".txt";
  }

  static inline qel::test::script::ExampleRun run;
};

// Every line succeeds; each move answers result 0 and return code 0.
TEST_F(NavigateExample, EveryLineSucceedsAndEachMoveAnswersZero) {
  ASSERT_FALSE(run.lines.empty());
  for (const Line& l : run.lines) EXPECT_EQ(l.why, "") << "line " << l.number << ": " << l.text;
  const std::vector<const Line*> moves = run.lines_of("rskg_navigate");
  EXPECT_EQ(moves.size(), 8u);
  for (const Line* l : moves) {
    SCOPED_TRACE(l->text);
    EXPECT_TRUE(l->printed.starts_with("rskg_navigate (slot 6): result 0\nreturn code: 0\n"))
        << l->printed;
  }
}

// Each `windows` line: the move it follows, what the move printed, and the
// display window's BYLINE, BYGROUP, BYSELECT and CCSELECT, against the
// step's golden text.
TEST_F(NavigateExample, EachStepsListsMatchTheirGoldenText) {
  const std::vector<const Line*> windows = run.lines_of("windows");
  ASSERT_EQ(windows.size(), 9u);
  for (std::size_t step = 0; step < windows.size(); ++step) {
    const Line& shown = shown_by(*windows[step]);
    SCOPED_TRACE(shown.text);
    const WindowRow* display = window_of(*windows[step], "BYDSP");
    ASSERT_NE(display, nullptr);
    const svg::Items& items = windows[step]->views.at(display->id).items;
    FrameView lists;
    for (const char* name : {"BYLINE", "BYGROUP", "BYSELECT", "CCSELECT"}) {
      const FrameViewItem* item = find(items, name);
      ASSERT_NE(item, nullptr) << name;
      lists.items.push_back(*item);
    }
    std::string text = "after: " + shown.text + "\n";
    if (shown.is("rskg_navigate")) text += shown.printed;
    qel::test::expect_golden_file_in("tests/tools/golden/navigate", golden_name(step, shown),
                                     text + lists.text());
  }
}

// After each move the display is drawn again, its curve the new group's
// rows of the data set: BYGROUP's values select the rows of the CSV file
// the library was imported from, each drawn at FACTOR1 and PL over SCALE.
TEST_F(NavigateExample, EachMoveDrawsTheDisplayOfTheNewGroup) {
  const std::vector<CurveRow> data = curve_rows();
  std::vector<std::vector<std::string>> groups;
  for (const Line* l : run.lines_of("rskg_navigate")) {
    SCOPED_TRACE(l->text);
    const WindowRow* display = window_of(*l, "BYDSP");
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->entry, svg::display_entries[kCurveState]);
    const Drawn* d = drawn_of(*l, display->id);
    ASSERT_NE(d, nullptr) << "the display's lists changed but it was not drawn";
    const svg::DisplayView view(d->view);
    svg::DisplayPicture picture;
    svg::expect_display_picture(run.picture(d->file), kCurveState, display->id, view, picture);

    // The group BYGROUP names, and its rows.
    const FrameViewItem* bygroup = find(d->view.items, "BYGROUP");
    ASSERT_NE(bygroup, nullptr);
    std::vector<std::string> group;
    for (const char* by : {"NAME", "RESULTNAME", "PORTFOLIO"}) {
      const FrameViewItem* variable = svg::named(bygroup->items, by);
      ASSERT_NE(variable, nullptr) << by;
      group.push_back(svg::text(svg::named(variable->items, "VALUE")));
    }
    groups.push_back(group);
    const std::optional<double> scale = view.number_of("SCALE");
    ASSERT_TRUE(scale && *scale != 0);
    svg::Points expected;
    for (const CurveRow& r : data)
      if (std::vector<std::string>{r.name, r.resultname, r.portfolio} == group)
        expected.emplace_back(r.factor1, r.pl / *scale);
    ASSERT_FALSE(expected.empty()) << group[0] << " " << group[1] << " " << group[2];
    const svg::Points drawn = view.coords("", "SCALED");
    ASSERT_EQ(drawn.size(), expected.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      ASSERT_TRUE(drawn[i].first && drawn[i].second) << "row " << i;
      EXPECT_NEAR(*drawn[i].first, *expected[i].first, 1e-9) << "row " << i;
      EXPECT_NEAR(*drawn[i].second, *expected[i].second, 1e-9) << "row " << i;
    }
  }
  // Each move went somewhere else than the step before.
  for (std::size_t i = 1; i < groups.size(); ++i) EXPECT_NE(groups[i], groups[i - 1]) << i;
}

// After each move the selector is drawn again: each variable's number is
// VALNO of its BYSELECT or CCSELECT entry in the step's view, and the value
// marked is the one of BYINFO's VALUES that number names; the BY line is
// DISPLAY's when not blank. The moves that set the selector's lists to the
// group shown (all but SELSET, BYSET and BYGROUP) leave each entry on
// BYGROUP's value of its variable; the others leave the lists as the line
// before left them (the choices the user made).
TEST_F(NavigateExample, EachMoveDrawsTheSelectorsChoices) {
  for (const Line* l : run.lines_of("rskg_navigate")) {
    SCOPED_TRACE(l->text);
    const WindowRow* selector = window_of(*l, kSelectorEntry);
    ASSERT_NE(selector, nullptr);
    const Drawn* d = drawn_of(*l, selector->id);
    ASSERT_NE(d, nullptr) << "the selector's lists changed but it was not drawn";
    const WindowRow* display = window_of(*l, "BYDSP");
    ASSERT_NE(display, nullptr);
    const svg::Items& items = l->views.at(display->id).items;
    const svg::XmlDoc doc = svg::parse(run.picture(d->file));
    ASSERT_NE(doc, nullptr) << "well formed";
    xmlNode* root = xmlDocGetRootElement(doc.get());
    svg::expect_coordinates_inside(root);
    EXPECT_EQ(svg::attribute(root, "data-entry"), kSelectorEntry);
    const FrameViewItem* byinfo = find(items, "BYINFO");
    const FrameViewItem* bygroup = find(items, "BYGROUP");
    ASSERT_TRUE(byinfo && bygroup);

    const std::vector<xmlNode*> variables = svg::of_class(root, "by-variable");
    EXPECT_EQ(variables.size(), 3u);
    for (xmlNode* v : variables) {
      const std::string name = svg::attribute(v, "data-name");
      SCOPED_TRACE(name);
      const FrameViewItem* select =
          find(items, svg::attribute(v, "data-type") == "CC" ? "CCSELECT" : "BYSELECT");
      ASSERT_NE(select, nullptr);
      const FrameViewItem* entry = svg::named(select->items, name);
      ASSERT_NE(entry, nullptr);
      const FrameViewItem* valno = svg::named(entry->items, "VALNO");
      ASSERT_NE(valno, nullptr);
      EXPECT_EQ(svg::attribute(v, "data-valno"), valno->value);
      const FrameViewItem* info = svg::named(byinfo->items, name);
      ASSERT_NE(info, nullptr);
      const svg::Items* values = svg::items_at(info->items, "VALUES");
      ASSERT_NE(values, nullptr);
      const std::size_t k = std::stoul(valno->value);
      ASSERT_TRUE(k >= 1 && k <= values->size()) << k;
      std::vector<std::string> chosen;
      for (xmlNode* value : svg::of_class(v->children, "value"))
        if (svg::attribute(value, "data-chosen") == "yes") {
          chosen.push_back(svg::content(value));
          EXPECT_EQ(svg::attribute(value, "data-index"), valno->value);
        }
      EXPECT_EQ(chosen, std::vector<std::string>{unquoted(&(*values)[k - 1])});
    }

    const std::string word = keyword(*l);
    if (word == "SELSET" || word == "BYSET" || word == "BYGROUP") {
      const Line& before = *(l - 1);
      const svg::Items& then = before.views.at(display->id).items;
      for (const char* list : {"BYSELECT", "CCSELECT"}) {
        const FrameViewItem *now = find(items, list), *was = find(then, list);
        ASSERT_TRUE(now && was) << list;
        EXPECT_EQ(shown_text(*now), shown_text(*was)) << list << " rewritten";
      }
    } else {
      for (const char* list : {"BYSELECT", "CCSELECT"})
        for (const FrameViewItem& entry : find(items, list)->items) {
          SCOPED_TRACE(list + (" " + entry.name.value_or("")));
          const FrameViewItem* shown = svg::named(bygroup->items, entry.name.value_or(""));
          ASSERT_NE(shown, nullptr);
          for (const char* item : {"VALNO", "VALUE"}) {
            const FrameViewItem* a = svg::named(entry.items, item);
            const FrameViewItem* b = svg::named(shown->items, item);
            ASSERT_TRUE(a && b) << item;
            EXPECT_EQ(a->value, b->value) << item;
          }
        }
    }

    const std::string byline = unquoted(find(items, "BYLINE"));
    const std::vector<std::string> drawn = svg::texts(root, "by-line");
    if (byline.find_first_not_of(' ') == std::string::npos)
      EXPECT_TRUE(drawn.empty()) << drawn.front();
    else
      EXPECT_EQ(drawn, std::vector<std::string>{byline});
  }
}

// The index names every picture drawn, in the order drawn, and no other.
TEST_F(NavigateExample, TheIndexNamesEveryPicture) { run.expect_index_names_every_picture(); }

// qelhost run on the same script: exit 0 and the same pictures, by name and
// by content.
TEST_F(NavigateExample, TheProgramDrawsTheSamePictures) {
  run.expect_program_draws_same_pictures();
}

}  // namespace
