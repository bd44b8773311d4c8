// Pictures of windows: the SVG writer draws a window opened on the display
// manager over hand-filled lists (as the display launcher opens one), and
// the pictures are read back by libxml2, as a browser's parser reads them:
// well formed, the same bytes twice, every coordinate a finite number inside
// the view box, the entry, the window and the items of the view in order;
// hostile texts in titles, names and values keep them well formed. The step
// recorder draws a window after a step that changed its lists and not after
// one that did not, a modal frame as it ran and after its answer, and an
// index.html naming every picture under the line that made it.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "abi/host_display.h"
#include "abi/host_store.h"
#include "platform/host/display/display_manager.h"
#include "platform/host/display/frame_view.h"
#include "platform/host/display/svg_recorder.h"
#include "platform/host/display/svg_writer.h"
#include "platform/host/lists/host_lists.h"
#include "platform/store/help_library.h"
#include "tests/support/rooted_host_fixture.h"
#include "tests/support/display_pictures.h"
#include "tests/support/svg_reading.h"
#include "tests/support/test_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace qel::test::svg;
using qel::platform::DisplayManager;
using qel::platform::FrameAnswer;
using qel::platform::FrameSetting;
using qel::platform::FrameValue;
using qel::platform::FrameView;
using qel::platform::FrameViewItem;
using qel::platform::HostLists;
using qel::platform::SlistValue;
using qel::platform::SvgRecorder;
using qel::platform::SvgSubject;

name32 counted(const char* text) {
  name32 n{};
  n.length = static_cast<int16_t>(std::strlen(text));
  std::memcpy(n.name, text, static_cast<std::size_t>(n.length));
  return n;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The view's items in the order a picture draws them.
void flatten(const std::vector<FrameViewItem>& items, std::vector<const FrameViewItem*>& out) {
  for (const FrameViewItem& i : items) {
    out.push_back(&i);
    flatten(i.items, out);
  }
}

// --- A window as the display launcher opens it ----------------------------------------

class SvgPictures : public qel::test::RootedHostFixture {
 protected:
  SvgPictures() : RootedHostFixture("svg") {}
  void SetUp() override {
    RootedHostFixture::SetUp();
    ASSERT_EQ(qel::store::assign_help_library(host), 0);
    lists = &host.part<HostLists>();
    manager = &host.part<DisplayManager>();
    manager->name_env(&frame_env, "frame");
  }
  void TearDown() override {
    for (const int32_t id : made) lists->delete_id(id, 1);
    RootedHostFixture::TearDown();
  }

  SLIST* new_list() {
    SLIST* l = lists->create(nullptr, 84);
    EXPECT_NE(l, nullptr);
    return l;
  }
  void put_text(SLIST* list, const std::string& name, const std::string& text) {
    SlistValue v;
    v.text = text.data();
    v.text_length = static_cast<int32_t>(text.size());
    ASSERT_EQ(lists->insert(list, -1, name.data(), static_cast<int32_t>(name.size()), 'C', v), 0);
  }
  void put_int(SLIST* list, const char* name, int64_t value) {
    SlistValue v;
    v.whole = value;
    ASSERT_EQ(lists->insert(list, -1, name, -1, 'I', v), 0);
  }
  void put_num(SLIST* list, const char* name, double value) {
    SlistValue v;
    v.num = value;
    ASSERT_EQ(lists->insert(list, -1, name, -1, 'N', v), 0);
  }
  void put_list(SLIST* list, const char* name, SLIST* sub) {
    SlistValue v;
    v.whole = sub->id;
    ASSERT_EQ(lists->insert(list, -1, name, -1, 'L', v), 0);
  }

  // The lists a display frame reads, filled by hand as a plot leaves them:
  // the root list (BYNAV) with TITLE1, a DISPLAY list whose COORDS holds
  // points with a missing value, and the frame's own items; `text` stands
  // in TITLE1, as the name of an item and as a character value.
  int32_t open_display(const std::string& text = "Profit and loss") {
    SLIST* root = new_list();
    SLIST* display = new_list();
    SLIST* coords = new_list();
    if (root == nullptr || display == nullptr || coords == nullptr) return 0;
    made.push_back(root->id);
    put_text(root, "TITLE1", text);
    put_num(coords, "X", 1.5);
    put_num(coords, "Y", std::nan(""));
    put_list(display, "COORDS", coords);
    put_text(display, text.empty() ? "EMPTY" : text, text);
    put_list(root, "DISPLAY", display);
    put_list(root, "AGAIN", coords);
    return open_on(root);
  }

  // The display frame BYDSPPDF opened on `root` as the display launcher
  // opens it: the argument list leads to it through BYNAV and names the
  // frame's own library (LIBNAME "QELHELP") after it.
  int32_t open_on(SLIST* root) {
    SLIST* args = new_list();
    if (args == nullptr) return 0;
    put_int(args, "RSKGOBJ", 701);
    put_int(args, "BYNAV", root->id);
    put_int(args, "TABNO", 3);
    put_text(args, "LIBNAME", "QELHELP");
    put_text(args, "ENTRY", "BYDSPPDF");
    const name32 catalog = counted("RSKGRAF");
    const name32 entry = counted("BYDSPPDF");
    EXPECT_EQ(manager->frame_run(&frame_env, "QELHELP ", &catalog, &entry, "FRAME   ", 'A', 0, 'C',
                                 32, nullptr, args->id),
              0);
    return manager->newest_open("BYDSPPDF");
  }

  // The yield-curve frame run as its launcher runs it (with the answer
  // queued for it, if any); its argument list deleted afterwards.
  void run_modal(const std::string& label) {
    SLIST* args = new_list();
    ASSERT_NE(args, nullptr);
    put_text(args, "LABEL", label);
    const name32 catalog = counted("RSKGRAF");
    const name32 entry = counted("YLDCURVE");
    host_frame_params params{};
    params.list = args->id;
    EXPECT_EQ(manager->call_frame("QELHELP ", &catalog, &entry, "FRAME   ", &frame_env, &params),
              0);
    lists->delete_id(args->id, 0);
  }

  std::string picture_of(int32_t window) {
    const auto row = manager->window(window);
    EXPECT_TRUE(row.has_value());
    return qel::platform::svg_picture({row ? row->entry : "", window, {}},
                                      manager->window_view(window));
  }

  HostLists* lists = nullptr;
  DisplayManager* manager = nullptr;
  int frame_env = 0;
  std::vector<int32_t> made;
};

// A window's picture parses, is the same bytes twice, keeps every coordinate
// inside its view box, names its entry and window in its root and its title
// bar with TITLE1, and draws the items of its view in order, each with its
// depth, kind, name and value.
TEST_F(SvgPictures, AWindowIsDrawnFromItsViewWellFormedAndTheSameTwice) {
  const int32_t id = open_display();
  ASSERT_EQ(id, 1);
  const std::string svg = picture_of(id);
  EXPECT_EQ(picture_of(id), svg) << "the same view, the same bytes";

  const XmlDoc doc = parse(svg);
  ASSERT_NE(doc, nullptr) << svg;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  ASSERT_TRUE(is(root, "svg"));
  EXPECT_EQ(attribute(root, "data-entry"), "BYDSPPDF");
  EXPECT_EQ(attribute(root, "data-window"), "1");
  expect_coordinates_inside(root);

  const std::vector<xmlNode*> bars = of_class(root, "title-bar");
  ASSERT_EQ(bars.size(), 1u);
  ASSERT_EQ(of_class(bars[0], "entry").size(), 1u);
  EXPECT_EQ(content(of_class(bars[0], "entry")[0]), "BYDSPPDF");
  EXPECT_EQ(content(of_class(bars[0], "window")[0]), "window 1");
  ASSERT_EQ(of_class(bars[0], "title1").size(), 1u);
  EXPECT_EQ(content(of_class(bars[0], "title1")[0]), "Profit and loss");
  // The density chart finds DISPLAY but none of its columns in COORDS:
  // its plots are drawn empty, with no line and no bar.
  ASSERT_EQ(of_class(root, "chart").size(), 1u);
  EXPECT_EQ(of_class(root, "plot").size(), 2u);
  EXPECT_EQ(of_class(root, "series").size(), 2u);
  each_element(root, [](xmlNode* n) { EXPECT_FALSE(is(n, "polyline")) << "a line from X and Y"; });
  EXPECT_TRUE(of_class(root, "bar").empty());

  // The items, row by row, against the view the picture was drawn from.
  const FrameView view = manager->window_view(id);
  std::vector<const FrameViewItem*> items;
  flatten(view.items, items);
  const std::vector<xmlNode*> rows = of_class(root, "item");
  ASSERT_EQ(rows.size(), items.size()) << view.text();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("row " + std::to_string(i));
    EXPECT_EQ(attribute(rows[i], "data-depth"), std::to_string(items[i]->depth));
    EXPECT_EQ(attribute(rows[i], "data-kind"), std::string(1, items[i]->kind));
    EXPECT_EQ(attribute(rows[i], "data-name"), items[i]->name.value_or("(none)"));
  }
  // The argument items with their values, the lists below BYNAV, the
  // missing value and a list reached again.
  const auto row_named = [&](const std::string& name) -> xmlNode* {
    for (xmlNode* r : rows)
      if (attribute(r, "data-name") == name) return r;
    return nullptr;
  };
  const struct {
    const char* name;
    const char* value;  // data-value; "(none)" for an item leading to a list
    const char* shown;  // what the row's text shows
  } expected[] = {
      {"RSKGOBJ", "701", "I RSKGOBJ 701"},
      {"BYNAV", "(none)", "I BYNAV -> list"},
      {"TITLE1", "Profit and loss", "C TITLE1 \"Profit and loss\""},
      {"Y", ".", "N Y ."},
      {"AGAIN", "(none)", "L AGAIN = BYNAV/DISPLAY/COORDS"},
      {"TABNO", "3", "I TABNO 3"},
      {"LIBNAME", "QELHELP", "C LIBNAME \"QELHELP\""},
      {"ENTRY", "BYDSPPDF", "C ENTRY \"BYDSPPDF\""},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    xmlNode* r = row_named(e.name);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(attribute(r, "data-value"), e.value);
    EXPECT_EQ(content(r), e.shown);
  }
}

// The title bar names the window by WNAME and the data set it shows by the
// last LIBNAME and MEMNAME of the list that holds them (a plot appends them
// again), not by the frame's own LIBNAME; a view without them shows neither.
TEST_F(SvgPictures, TheTitleBarNamesTheWindowAndItsDataSet) {
  SLIST* root = new_list();
  SLIST* widgets = new_list();
  ASSERT_NE(root, nullptr);
  ASSERT_NE(widgets, nullptr);
  made.push_back(root->id);
  put_text(widgets, "WNAME", "Curves of the portfolios");
  put_list(root, "WIDGETS", widgets);
  put_text(root, "LIBNAME", "OLD");
  put_text(root, "MEMNAME", "SIMDENS");
  put_text(root, "LIBNAME", "RES");
  put_text(root, "MEMNAME", "PLCURVE");
  put_text(root, "TITLE1", "Profit and loss");
  const int32_t id = open_on(root);
  ASSERT_NE(id, 0);
  const XmlDoc doc = parse(picture_of(id));
  ASSERT_NE(doc, nullptr);
  const std::vector<xmlNode*> bars = of_class(xmlDocGetRootElement(doc.get()), "title-bar");
  ASSERT_EQ(bars.size(), 1u);
  const auto texts_of = [&](const char* cls) {
    std::vector<std::string> out;
    for (xmlNode* n : of_class(bars[0], cls)) out.push_back(content(n));
    return out;
  };
  EXPECT_EQ(texts_of("window-name"), std::vector<std::string>{"Curves of the portfolios"});
  EXPECT_EQ(texts_of("data-set"), std::vector<std::string>{"RES.PLCURVE"});
  EXPECT_EQ(texts_of("title1"), std::vector<std::string>{"Profit and loss"});

  const XmlDoc bare = parse(picture_of(open_display()));
  ASSERT_NE(bare, nullptr);
  const std::vector<xmlNode*> bare_bars = of_class(xmlDocGetRootElement(bare.get()), "title-bar");
  ASSERT_EQ(bare_bars.size(), 1u);
  EXPECT_TRUE(of_class(bare_bars[0], "window-name").empty());
  EXPECT_TRUE(of_class(bare_bars[0], "data-set").empty()) << "the frame's LIBNAME names no data set";
}

// Hostile texts in TITLE1, an item's name, a character value and the entry
// of the title bar: the picture stays well formed, its texts read back as
// the text with each control character and each ill-formed part of its
// UTF-8 replaced by U+FFFD, and a long text is cut with an ellipsis.
TEST_F(SvgPictures, HostileTextsKeepThePictureWellFormed) {
  const std::string long_text(300, 'x');
  const struct {
    const char* label;
    std::string raw;
    std::string read;  // TITLE1 as the title bar shows it
  } cases[] = {
      {"ampersand", "Profit & loss", "Profit & loss"},
      {"less than", "a<b>c", "a<b>c"},
      {"end of a CDATA section", "]]>", "]]>"},
      {"quotes", "\"'\"", "\"'\""},
      {"control bytes",
       std::string("a\x01\x1f\x7f"
                   "b\tc\n",
                   8),
       "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD"},
      {"a nul byte", std::string("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {"a stray byte",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"a sequence cut short", "a\xE2\x82", "a\xEF\xBF\xBD"},
      {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a C1 control", "a\xC2\x85", "a\xEF\xBF\xBD"},
      {"valid UTF-8 kept", "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x93\x88",
       "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x93\x88"},
      {"300 characters", long_text, std::string(63, 'x') + "\xE2\x80\xA6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const int32_t id = open_display(c.raw);
    ASSERT_NE(id, 0);
    const std::string svg = picture_of(id);
    const XmlDoc doc = parse(svg);
    ASSERT_NE(doc, nullptr) << svg;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    expect_coordinates_inside(root);
    const std::vector<xmlNode*> title = of_class(root, "title1");
    ASSERT_EQ(title.size(), 1u);
    EXPECT_EQ(content(title[0]), c.read);
    // The item named by the text, with the text as its value.
    bool found = false;
    for (xmlNode* r : of_class(root, "item"))
      if (attribute(r, "data-depth") == "2" && attribute(r, "data-kind") == "C") {
        found = true;
        const std::string name = attribute(r, "data-name");
        EXPECT_EQ(name, attribute(r, "data-value"));
        EXPECT_LE(name.size(), 64u * 3);
        if (c.raw.size() <= 60) {
          EXPECT_EQ(name, c.read);
        }
      }
    EXPECT_TRUE(found);
    EXPECT_EQ(manager->close_by_user(id), 0);

    // The same text as the entry a modal frame's picture names.
    const std::string modal =
        qel::platform::svg_picture({c.raw, 0, "run"}, manager->window_view(0));
    const XmlDoc modal_doc = parse(modal);
    ASSERT_NE(modal_doc, nullptr) << modal;
    xmlNode* modal_root = xmlDocGetRootElement(modal_doc.get());
    EXPECT_EQ(attribute(modal_root, "data-window"), "modal");
    EXPECT_EQ(attribute(modal_root, "data-phase"), "run");
    expect_coordinates_inside(modal_root);
    if (c.raw.size() <= 32) {
      EXPECT_EQ(attribute(modal_root, "data-entry"), c.read);
    }
    EXPECT_EQ(content(of_class(modal_root, "empty")[0]), "(gone)");
  }
}

// More rows than a picture draws: the first svg_max_rows in order, then one
// row counting the others; deep lists are indented no further than the
// picture's width.
// The charts of the four display entries over DISPLAY lists of extreme
// numbers (the largest doubles of both signs, the smallest subnormal, one
// value only, infinities, missing): every coordinate stays a finite number
// inside the view box, the ranges are ordered, and a value that is not
// finite breaks its line as a missing one does.
TEST_F(SvgPictures, ChartsOfExtremeNumbersStayInsideThePicture) {
  const double big = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    std::vector<std::pair<double, double>> points;  // (x, y): FACTOR1 and SCALED, and so on
    std::size_t runs;
  } cases[] = {
      {"both ends of the doubles", {{-big, -big}, {big, big}, {0, 0}}, 1},
      {"subnormal", {{tiny, tiny}, {2 * tiny, 0}}, 1},
      {"one point", {{5, 5}}, 1},
      {"infinities and missing", {{1, 1}, {inf, 2}, {2, -inf}, {3, 3}, {4, std::nan("")}, {5, 5}}, 3},
      {"nothing", {}, 0},
  };
  const char* entries[] = {"BYDSPPLC", "BYDSPPLS", "BYDSPPDF", "BYDSPSIM"};
  for (const auto& k : cases)
    for (const char* entry : entries) {
      SCOPED_TRACE(std::string(k.what) + " " + entry);
      SLIST* root = new_list();
      SLIST* display = new_list();
      SLIST* coords = new_list();
      SLIST* hlist = new_list();
      ASSERT_TRUE(root != nullptr && display != nullptr && coords != nullptr && hlist != nullptr);
      made.push_back(root->id);
      put_list(root, "DISPLAY", display);
      put_list(display, "COORDS", coords);
      put_list(display, "HLIST", hlist);
      put_num(display, "NXVALS", 1);
      put_num(display, "NZVALS", static_cast<double>(k.points.size()));
      for (const auto& [x, y] : k.points) {
        SLIST* row = new_list();
        ASSERT_NE(row, nullptr);
        // Each chart's columns: the first two, SCALED, the density's, the
        // statistics over time.
        put_num(row, "FACTOR1", x);
        put_num(row, "FACTOR2", x);
        put_num(row, "SIMULATIONTIME", x);
        put_num(row, "PDF", y);
        put_num(row, "CDF", y);
        put_num(row, "VAR", y);
        put_num(row, "SCALED", y);
        put_list(coords, "ROW", row);
        put_num(hlist, "RI", y);
      }
      const std::string svg = qel::platform::svg_picture(
          {entry, 3, {}}, qel::platform::frame_view_of(*lists, root->id));
      const XmlDoc doc = parse(svg);
      ASSERT_NE(doc, nullptr);
      xmlNode* r = xmlDocGetRootElement(doc.get());
      expect_coordinates_inside(r);
      for (xmlNode* plot : of_class(r, "plot")) {
        std::vector<double> ranges;
        ASSERT_TRUE(numbers_in(attribute(plot, "data-x-min") + " " + attribute(plot, "data-x-max") +
                                   " " + attribute(plot, "data-y-min") + " " +
                                   attribute(plot, "data-y-max"),
                               ranges));
        ASSERT_EQ(ranges.size(), 4u);
        EXPECT_LT(ranges[0], ranges[1]);
        EXPECT_LT(ranges[2], ranges[3]);
      }
      // The line of the first series: one polyline per run (a surface
      // without rows has no line to draw).
      const std::vector<xmlNode*> series = of_class(r, "series");
      std::size_t lines = 0;
      if (!series.empty())
        each_element(series[0]->children, [&](xmlNode* n) { lines += is(n, "polyline") ? 1 : 0; });
      EXPECT_EQ(lines, k.runs);
      // The lowest and highest doubles map to the ends, 0 between them.
      if (std::string(k.what) == "both ends of the doubles") {
        std::vector<double> v;
        each_element(series[0]->children, [&](xmlNode* n) {
          if (is(n, "polyline")) {
            ASSERT_TRUE(numbers_in(attribute(n, "points"), v));
          }
        });
        ASSERT_EQ(v.size(), 6u);
        EXPECT_LT(v[0], v[4]);
        EXPECT_LT(v[4], v[2]);
      }
    }
}

TEST_F(SvgPictures, ManyAndDeepItemsStayInsideThePicture) {
  SLIST* root = new_list();
  ASSERT_NE(root, nullptr);
  made.push_back(root->id);
  SLIST* at = root;
  for (int depth = 0; depth < 40; ++depth) {
    SLIST* sub = new_list();
    ASSERT_NE(sub, nullptr);
    put_text(at, "LONGNAME_" + std::string(40, 'N'), std::string(200, 'v'));
    put_list(at, "DEEPER", sub);
    at = sub;
  }
  for (int i = 0; i < 500; ++i) put_num(at, "V", i);
  const FrameView view = qel::platform::frame_view_of(*lists, root->id);
  const std::string svg = qel::platform::svg_picture({"BYDSPPLC", 7, {}}, view);
  const XmlDoc doc = parse(svg);
  ASSERT_NE(doc, nullptr);
  xmlNode* r = xmlDocGetRootElement(doc.get());
  expect_coordinates_inside(r);
  EXPECT_EQ(of_class(r, "item").size(), qel::platform::svg_max_rows);
  const std::vector<xmlNode*> more = of_class(r, "more");
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(attribute(more[0], "data-count"),
            std::to_string(80 + 500 - qel::platform::svg_max_rows));
}

// Numbers of attributes: finite, inside their range, at most two decimals.
TEST(SvgNumbers, AreFiniteAndInsideTheirRange) {
  const struct {
    double v;
    const char* text;
  } cases[] = {
      {0, "0"},         {12.5, "12.5"},  {3.14159, "3.14"}, {-0.001, "0"},       {-5, "0"},
      {1e300, "100"},   {100, "100"},    {99.999, "100"},   {std::nan(""), "0"}, {INFINITY, "0"},
      {-INFINITY, "0"}, {0.005, "0.01"},
  };
  for (const auto& c : cases) EXPECT_EQ(qel::platform::svg_number(c.v, 0, 100), c.text) << c.v;
}

// --- The step recorder --------------------------------------------------------------------

class SvgSteps : public SvgPictures {
 protected:
  void SetUp() override {
    SvgPictures::SetUp();
    dir = root / "pictures";
  }
  // A step's pictures, and the step's success.
  std::vector<std::string> step(int line, const std::string& text) {
    std::string why;
    EXPECT_TRUE(recorder.step(line, text, why)) << why;
    return recorder.steps().back().pictures;
  }
  fs::path dir;
  SvgRecorder recorder{host.part<DisplayManager>()};
};

using Names = std::vector<std::string>;

// A window is drawn after the step that opened it and after each step that
// changed its lists, not after one that changed nothing, nor once it is
// closed; a modal frame that ran in a step is drawn as it ran and after its
// answer, once, even when the event log was cleared between the steps. The
// index names each picture under the line that made it, in order, and every
// picture is on disk and well formed.
TEST_F(SvgSteps, WindowsAreDrawnWhenTheirListsChangeAndModalFramesWhenTheyRun) {
  std::string why;
  ASSERT_TRUE(recorder.open(dir, "pictures & steps", why)) << why;
  EXPECT_TRUE(fs::is_regular_file(dir / "index.html"));

  EXPECT_EQ(step(1, "nothing open"), Names{});
  ASSERT_EQ(open_display(), 1);
  EXPECT_EQ(step(2, "open the display"), Names{"002-BYDSPPDF-w1.svg"});
  EXPECT_EQ(step(3, "nothing changed"), Names{});
  ASSERT_EQ(manager->user_set(1, {{"BYNAV/TITLE1", FrameValue::of_text("Rates")}}), 0);
  EXPECT_EQ(step(4, "set BYDSPPDF BYNAV/TITLE1=Rates"), Names{"004-BYDSPPDF-w1.svg"});
  ASSERT_EQ(manager->user_set(1, {{"BYNAV/TITLE1", FrameValue::of_text("Rates")}}), 0);
  EXPECT_EQ(step(5, "the same text set again"), Names{});
  ASSERT_EQ(open_display("Second"), 2);
  EXPECT_EQ(step(6, "a second display"), Names{"006-BYDSPPDF-w2.svg"});

  FrameAnswer answer;
  answer.settings.push_back({"LABEL", FrameValue::of_text("Edited curves")});
  answer.rc = 0;
  answer.rc_msg = "done";
  manager->queue_answer("YLDCURVE", answer);
  run_modal("Curves");
  EXPECT_EQ(step(7, "the yield curves"),
            (Names{"007-YLDCURVE-m1-run.svg", "007-YLDCURVE-m1-answered.svg"}));
  EXPECT_EQ(step(8, "nothing ran"), Names{});
  manager->clear_events();
  EXPECT_EQ(step(9, "the log cleared"), Names{});
  run_modal("Again");
  ASSERT_EQ(manager->close_by_user(1), 0);
  EXPECT_EQ(step(10, "a run with nothing queued, window 1 closed"),
            (Names{"010-YLDCURVE-m2-run.svg", "010-YLDCURVE-m2-answered.svg"}));

  // The modal pictures: the label as it ran and as the answer left it, RC
  // and RC_MSG only after the answer.
  const auto label_of = [](const std::string& file) {
    const XmlDoc doc = parse(read_file(file));
    EXPECT_NE(doc, nullptr) << file;
    std::string out;
    if (doc == nullptr) return out;
    xmlNode* root = xmlDocGetRootElement(doc.get());
    out = attribute(root, "data-entry") + " " + attribute(root, "data-window") + " " +
          attribute(root, "data-phase") + ":";
    for (xmlNode* r : of_class(root, "item"))
      out += " " + attribute(r, "data-name") + "=" + attribute(r, "data-value");
    return out;
  };
  EXPECT_EQ(label_of(dir / "007-YLDCURVE-m1-run.svg"), "YLDCURVE modal run: LABEL=Curves");
  EXPECT_EQ(label_of(dir / "007-YLDCURVE-m1-answered.svg"),
            "YLDCURVE modal answered: LABEL=Edited curves RC=0 RC_MSG=done");
  EXPECT_EQ(label_of(dir / "010-YLDCURVE-m2-answered.svg"),
            "YLDCURVE modal answered: LABEL=Again RC=0");
  // The changed window's picture shows the new title.
  const XmlDoc changed = parse(read_file(dir / "004-BYDSPPDF-w1.svg"));
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(content(of_class(xmlDocGetRootElement(changed.get()), "title1")[0]), "Rates");

  // The index: a section per step in order, each holding the pictures of
  // its step; every picture on disk is named once, and parses.
  const XmlDoc index = parse(read_file(dir / "index.html"));
  ASSERT_NE(index, nullptr);
  std::vector<std::pair<std::string, Names>> sections;
  each_element(xmlDocGetRootElement(index.get()), [&](xmlNode* n) {
    if (attribute(n, "class") == "step") {
      sections.push_back({attribute(n, "data-line"), {}});
      for (xmlNode* c = n->children; c != nullptr; c = c->next)
        if (is(c, "h2")) sections.back().first += " " + content(c);
    }
    if (is(n, "figure")) {
      ASSERT_FALSE(sections.empty());
      sections.back().second.push_back(attribute(n, "data-file"));
      xmlNode* img = n->children;
      ASSERT_TRUE(img != nullptr && is(img, "img"));
      EXPECT_EQ(attribute(img, "src"), attribute(n, "data-file"));
    }
  });
  ASSERT_EQ(sections.size(), recorder.steps().size());
  Names named;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const SvgRecorder::Step& s = recorder.steps()[i];
    EXPECT_EQ(sections[i].first,
              std::to_string(s.line) + " line " + std::to_string(s.line) + ": " + s.text);
    EXPECT_EQ(sections[i].second, s.pictures);
    named.insert(named.end(), s.pictures.begin(), s.pictures.end());
  }
  std::sort(named.begin(), named.end());
  named.push_back("index.html");
  EXPECT_EQ(qel::test::file_names(dir), named);
  for (const std::string& name : named) {
    if (name == "index.html") continue;
    EXPECT_NE(parse(read_file(dir / name)), nullptr) << name;
  }
  EXPECT_NE(read_file(dir / "index.html").find("<h1>pictures &amp; steps</h1>"), std::string::npos);
}

// A directory that is a file, one below a file, and one whose index.html
// cannot be written are refused with the reason; a missing one is made with
// its parents.
TEST_F(SvgSteps, ADirectoryThatCannotBeMadeOrWrittenIsRefused) {
  fs::create_directories(root);
  std::ofstream(root / "plain") << "a file";
  fs::create_directories(root / "held" / "index.html");
  const struct {
    const char* label;
    fs::path dir;
    const char* reason;  // a part of the reason; empty: made
  } cases[] = {
      {"a file", root / "plain", "plain is not a directory"},
      {"below a file", root / "plain" / "sub", "cannot be made"},
      {"its index a directory", root / "held", "index.html cannot be written"},
      {"missing with its parents", root / "new" / "pictures", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SvgRecorder r(*manager);
    std::string why;
    const bool opened = r.open(c.dir, "t", why);
    if (*c.reason == '\0') {
      EXPECT_TRUE(opened) << why;
      EXPECT_TRUE(fs::is_regular_file(c.dir / "index.html"));
    } else {
      EXPECT_FALSE(opened);
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
}

}  // namespace

namespace {

// A selector's picture: a column per BY and cross-classification variable
// of BYINFO with its values and the chosen one (VALNO of BYSELECT or
// CCSELECT by its type) marked, the values of a long list in a window that
// holds the chosen one, and DISPLAY's BY line.
TEST_F(SvgPictures, TheSelectorMarksEachVariablesChosenValue) {
  SLIST* root = new_list();
  ASSERT_NE(root, nullptr);
  made.push_back(root->id);
  const auto values_of = [&](const std::vector<std::string>& values) {
    SLIST* list = new_list();
    for (const std::string& v : values) put_text(list, "", v);
    return list;
  };
  std::vector<std::string> many;
  for (int i = 1; i <= 30; ++i) many.push_back("R" + std::to_string(i));
  const struct {
    const char* name;
    const char* type;
    std::vector<std::string> values;
    int valno;
    std::vector<std::string> drawn;  // the values drawn, in order
    std::string chosen;
  } variables[] = {
      {"NAME", "BY", {"EQINDEX", "EURRATES"}, 2, {"EQINDEX", "EURRATES"}, "EURRATES"},
      {"RESULT", "BY", many, 25, {}, "R25"},
      {"PORTFOLIO", "CC", {"+", "Bonds", "Equity"}, 1, {"+", "Bonds", "Equity"}, "+"},
  };
  SLIST* byinfo = new_list();
  SLIST* byselect = new_list();
  SLIST* ccselect = new_list();
  for (const auto& v : variables) {
    SLIST* info = new_list();
    put_text(info, "BYTYPE", v.type);
    put_list(info, "VALUES", values_of(v.values));
    put_list(byinfo, v.name, info);
    SLIST* select = new_list();
    put_int(select, "VALNO", v.valno);
    put_text(select, "VALUE", v.values[static_cast<std::size_t>(v.valno - 1)]);
    put_list(std::string(v.type) == "CC" ? ccselect : byselect, v.name, select);
  }
  put_list(root, "BYINFO", byinfo);
  put_list(root, "BYSELECT", byselect);
  put_list(root, "CCSELECT", ccselect);
  SLIST* display = new_list();
  put_text(display, "BYLINE", "NAME=\"EURRATES\" RESULT=\"R25\"");
  put_list(root, "DISPLAY", display);
  SLIST* args = new_list();
  put_list(args, "BYNAV", root);
  made.push_back(args->id);

  const std::string svg = qel::platform::svg_picture(
      {"BYTABCC", 2, {}}, qel::platform::frame_view_of(*lists, args->id));
  const XmlDoc doc = parse(svg);
  ASSERT_NE(doc, nullptr) << svg;
  xmlNode* picture = xmlDocGetRootElement(doc.get());
  expect_coordinates_inside(picture);
  const std::vector<xmlNode*> columns = of_class(picture, "by-variable");
  ASSERT_EQ(columns.size(), std::size(variables));
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const auto& v = variables[i];
    SCOPED_TRACE(v.name);
    EXPECT_EQ(attribute(columns[i], "data-name"), v.name);
    EXPECT_EQ(attribute(columns[i], "data-type"), v.type);
    EXPECT_EQ(attribute(columns[i], "data-valno"), std::to_string(v.valno));
    EXPECT_EQ(attribute(columns[i], "data-values"), std::to_string(v.values.size()));
    std::vector<std::string> drawn, chosen;
    for (xmlNode* value : of_class(columns[i]->children, "value")) {
      drawn.push_back(content(value));
      const std::size_t index = std::stoul(attribute(value, "data-index"));
      ASSERT_GE(index, 1u);
      EXPECT_EQ(content(value), v.values[index - 1]) << "drawn under its own index";
      if (attribute(value, "data-chosen") == "yes") chosen.push_back(content(value));
    }
    EXPECT_EQ(chosen, std::vector<std::string>{v.chosen});
    EXPECT_EQ(of_class(columns[i]->children, "chosen-mark").size(), 1u);
    if (!v.drawn.empty()) {
      EXPECT_EQ(drawn, v.drawn);
      EXPECT_TRUE(of_class(columns[i]->children, "more").empty());
    } else {
      // 30 values: 22 of them, the 25th among them, the rest counted.
      EXPECT_EQ(drawn.size(), 22u);
      std::vector<std::string> more;
      for (xmlNode* n : of_class(columns[i]->children, "more")) more.push_back(content(n));
      EXPECT_EQ(more, (std::vector<std::string>{"8 before"}));
    }
  }
  EXPECT_EQ(texts(picture, "by-line"),
            std::vector<std::string>{"NAME=\"EURRATES\" RESULT=\"R25\""});
}

// A yield display's picture: titled by the last LABEL, a series per bond in
// its colour, YIELD against MATURITY (a maturity of 0 drawn at 0, whatever
// LOGMATUR holds), a missing yield breaking the curve, each bond's PICKED,
// VISIBILE and EDITED carried and the picked one drawn wider.
TEST_F(SvgPictures, YieldCurvesInTheirColoursWithTheirMarks) {
  SLIST* yield = new_list();
  ASSERT_NE(yield, nullptr);
  put_text(yield, "LABEL", "Government curves");
  SLIST* bonds = new_list();
  const double nan = std::nan("");
  const struct {
    const char* name;
    const char* colour;
    const char* picked;
    const char* visible;
    const char* edited;
    std::vector<std::pair<double, double>> points;  // maturity, yield
    const char* stroke;
  } curves[] = {
      {"YLD1", "BLUE", "N", "Y", "N", {{0, 2.0}, {1, 2.5}, {5, nan}, {10, 3.5}}, "#1f5fa8"},
      {"YLD2", "CYAN", "Y", "Y", "Y", {{1, 1.5}, {2, 1.75}, {30, 4.25}}, "#1798b0"},
      {"YLD3", "PLAID", "N", "N", "N", {{2, 3.0}}, "#555"},
  };
  for (const auto& c : curves) {
    SLIST* bond = new_list();
    SLIST* coords = new_list();
    int number = 0;
    for (const auto& [m, v] : c.points) {
      SLIST* point = new_list();
      put_num(point, "LOGMATUR", std::log(m));
      put_num(point, "YIELD", v);
      put_num(point, "MATURITY", m);
      put_list(coords, std::to_string(++number).c_str(), point);
    }
    put_list(bond, "COORDS", coords);
    SLIST* attr = new_list();
    put_text(attr, "LABEL", c.name);
    put_text(attr, "XLABEL", "Maturity");
    put_text(attr, "YLABEL", "Yield");
    put_text(attr, "COLOR", c.colour);
    put_text(attr, "VISIBILE", c.visible);
    put_text(attr, "PICKED", c.picked);
    put_text(attr, "EDITED", c.edited);
    put_list(bond, "ATTR", attr);
    put_list(bonds, c.name, bond);
  }
  put_list(yield, "BONDS", bonds);
  // A bond list read later appends its own label: the title is the last.
  put_text(yield, "LABEL", "Bonds held");
  SLIST* args = new_list();
  put_list(args, "RSKGYLD", yield);
  made.push_back(args->id);

  const std::string svg = qel::platform::svg_picture(
      {"YLDCURVE", 0, "run"}, qel::platform::frame_view_of(*lists, args->id));
  const XmlDoc doc = parse(svg);
  ASSERT_NE(doc, nullptr) << svg;
  xmlNode* picture = xmlDocGetRootElement(doc.get());
  expect_coordinates_inside(picture);
  EXPECT_EQ(texts(picture, "title"), std::vector<std::string>{"Bonds held"});
  EXPECT_EQ(texts(picture, "x-label"), std::vector<std::string>{"Maturity"});
  const std::vector<Plot> plots = plots_of(picture);
  ASSERT_EQ(plots.size(), 1u);
  EXPECT_EQ(plots[0].x_min, 0 - 30.0 / 20) << "the maturity 0 at 0, the range padded";
  const std::vector<xmlNode*> series = of_class(plots[0].node->children, "series");
  ASSERT_EQ(series.size(), std::size(curves));
  for (std::size_t i = 0; i < series.size(); ++i) {
    const auto& c = curves[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(attribute(series[i], "data-color"), c.colour);
    EXPECT_EQ(attribute(series[i], "data-picked"), c.picked);
    EXPECT_EQ(attribute(series[i], "data-visible"), c.visible);
    EXPECT_EQ(attribute(series[i], "data-edited"), c.edited);
    EXPECT_EQ(attribute(series[i], "stroke"), c.stroke);
    EXPECT_EQ(attribute(series[i], "stroke-width"), std::string(c.picked) == "Y" ? "3" : "(none)");
    Points points;
    for (const auto& [m, v] : c.points)
      points.emplace_back(m, std::isnan(v) ? std::nullopt : std::optional<double>(v));
    expect_series(plots[0], c.name, runs_of(points));
  }
}

}  // namespace
