// examples/yield.qelrun end to end: the bond data set imported as the
// script's head comment says (qelhost lib import under a root of the
// suite's own, assigned as BND), the script's lines run in this process as
// qelhost run runs them, with the step recorder drawing the modal yield
// display as it ran and after its answer (tests/support/script_run.h).
// Every line succeeds; what each qelrisky method printed and the bond list
// after the write-back match their golden texts (tests/tools/golden/
// yield/); each picture of the display draws a series per curve of the
// frame's view of that phase, in its colour with its marks, its points at
// their maturities and yields; the answered picture draws the edited curve
// at the points of the answer; the index names every picture; and the
// program run on the same script draws the same pictures.
#include <gtest/gtest.h>

#include <map>
#include <optional>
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
using qel::test::script::Drawn;
using qel::test::script::Line;

constexpr const char* kEntry = "YLDCURVE";
constexpr const char* kEditedBond = "CORP2028";  // the curve the script's answer edits

// RSKGYLD's BONDS in a view of the display frame: the curves it draws.
const svg::Items& bonds_of(const FrameView& view) {
  static const svg::Items none;
  const svg::Items* bonds = svg::items_at(view.items, "RSKGYLD/BONDS");
  return bonds != nullptr ? *bonds : none;
}

// A curve's points as COORDS holds them: MATURITY and YIELD of each row.
svg::Points points_of(const FrameViewItem& bond) {
  svg::Points points;
  if (const svg::Items* coords = svg::items_at(bond.items, "COORDS"))
    for (const FrameViewItem& row : *coords)
      points.emplace_back(svg::number(svg::named(row.items, "MATURITY")),
                          svg::number(svg::named(row.items, "YIELD")));
  return points;
}

// The points of a list-XML file of points (the answer's COORDS), read
// with libxml2: MATURITY and YIELD of each point list in order.
svg::Points points_in_file(const std::string& name) {
  svg::Points points;
  const svg::XmlDoc doc =
      svg::parse(qel::test::read_file(std::string(QEL_SOURCE_DIR) + "/examples/" + name));
  EXPECT_NE(doc, nullptr) << name;
  if (doc == nullptr) return points;
  svg::each_element(xmlDocGetRootElement(doc.get()), [&](xmlNode* l) {
    if (!svg::is(l, "L")) return;
    std::map<std::string, double> values;
    for (xmlNode* n = l->children; n != nullptr; n = n->next)
      if (svg::is(n, "N")) values[svg::attribute(n, "n")] = std::stod(svg::content(n));
    if (values.contains("MATURITY") && values.contains("YIELD"))
      points.emplace_back(values["MATURITY"], values["YIELD"]);
  });
  return points;
}

class YieldExample : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    run.start("yield", {.data_sets = {{"examples/yield/bonds.csv", "C:\\yield\\bonds"}},
                        .assigned = {"BND=C:\\yield"}});
  }
  static void TearDownTestSuite() { run.clear(); }

  // The pictures of the display after each rsky_open, in order.
  static std::vector<std::vector<const Drawn*>> display_pictures() {
    std::vector<std::vector<const Drawn*>> out;
    for (const Line* l : run.lines_of("rsky_open")) {
      out.emplace_back();
      for (const Drawn& d : l->drawn)
        if (d.row.entry == kEntry) out.back().push_back(&d);
    }
    return out;
  }

  static inline qel::test::script::ExampleRun run;
};

// Every line succeeds; the script calls each qelrisky method it shows.
TEST_F(YieldExample, EveryLineSucceeds) {
  ASSERT_FALSE(run.lines.empty());
  for (const Line& l : run.lines) EXPECT_EQ(l.why, "") << "line " << l.number << ": " << l.text;
  EXPECT_EQ(run.lines_of("rsky_read_dataset").size(), 1u);
  EXPECT_EQ(run.lines_of("rsky_read_list").size(), 1u);
  EXPECT_EQ(run.lines_of("rsky_open").size(), 2u);
  EXPECT_EQ(run.lines_of("rsky_write_list").size(), 1u);
}

// What each rsky_* line printed (NUMBER-METHOD.txt, numbered in the
// script's order), and the bond list the `lists` line printed after the
// write-back (lists.txt), against their golden texts.
TEST_F(YieldExample, EachMethodAndTheBondListPrintTheirGoldenText) {
  std::size_t number = 0;
  for (const Line& l : run.lines) {
    if (!l.text.starts_with("rsky_")) continue;
    SCOPED_TRACE(l.text);
    const std::string method = l.text.substr(0, l.text.find(' '));
    qel::test::expect_golden_file_in("tests/tools/golden/yield",
                                     std::to_string(++number) + "-" + method + ".txt", l.printed);
  }
  EXPECT_EQ(number, 5u);
  const std::vector<const Line*> lists = run.lines_of("lists");
  ASSERT_EQ(lists.size(), 1u);
  qel::test::expect_golden_file_in("tests/tools/golden/yield", "lists.txt", lists[0]->printed);
}

// Each rsky_open draws the modal display twice, as it ran and after its
// answer; each picture, read back, is well formed with every coordinate
// inside and one plot drawing a series per curve of BONDS in that phase's
// view: named by its item, in its COLOR with its PICKED, VISIBILE and
// EDITED, each point at its MATURITY (0 at 0, never at LOGMATUR's -inf)
// and YIELD.
TEST_F(YieldExample, EachPictureDrawsTheCurvesOfItsPhase) {
  const std::vector<std::vector<const Drawn*>> opens = display_pictures();
  ASSERT_EQ(opens.size(), 2u);
  std::size_t at_zero = 0;
  for (const std::vector<const Drawn*>& drawn : opens) {
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0]->phase, "run");
    EXPECT_EQ(drawn[1]->phase, "answered");
    for (const Drawn* d : drawn) {
      SCOPED_TRACE(d->file);
      EXPECT_TRUE(d->file.ends_with("-" + d->phase + ".svg"));
      const svg::Items& bonds = bonds_of(d->view);
      ASSERT_FALSE(bonds.empty()) << d->view.text();
      const svg::XmlDoc doc = svg::parse(run.picture(d->file));
      ASSERT_NE(doc, nullptr) << "well formed";
      xmlNode* root = xmlDocGetRootElement(doc.get());
      svg::expect_coordinates_inside(root);
      const std::vector<svg::Plot> plots = svg::plots_of(root);
      ASSERT_EQ(plots.size(), 1u);
      const std::vector<xmlNode*> series = svg::of_class(plots[0].node->children, "series");
      ASSERT_EQ(series.size(), bonds.size());
      for (std::size_t i = 0; i < bonds.size(); ++i) {
        const std::string name = bonds[i].name.value_or("");
        SCOPED_TRACE(name);
        EXPECT_EQ(svg::attribute(series[i], "data-name"), name);
        const svg::Items* attr = svg::items_at(bonds[i].items, "ATTR");
        ASSERT_NE(attr, nullptr);
        for (const auto& [attribute, item] :
             {std::pair{"data-color", "COLOR"}, std::pair{"data-picked", "PICKED"},
              std::pair{"data-visible", "VISIBILE"}, std::pair{"data-edited", "EDITED"}}) {
          const std::string value = svg::text(svg::named(*attr, item));
          EXPECT_FALSE(value.empty()) << item;
          EXPECT_EQ(svg::attribute(series[i], attribute), value) << item;
        }
        const svg::Points points = points_of(bonds[i]);
        ASSERT_FALSE(points.empty());
        for (const auto& [m, y] : points) at_zero += m && *m == 0 ? 1 : 0;
        svg::expect_series(plots[0], name, svg::runs_of(points));
      }
    }
  }
  EXPECT_GT(at_zero, 0u) << "no curve has a point of maturity 0";
}

// The answer to the second rsky_open moves the points of CORP2028 and
// marks it edited: its run picture draws the bond list's points, the
// answered one the answer's (examples/yield/corp_edit.xml), marked edited.
TEST_F(YieldExample, TheAnsweredPictureDrawsTheEditedCurveAtItsNewPoints) {
  const std::vector<std::vector<const Drawn*>> opens = display_pictures();
  ASSERT_EQ(opens.size(), 2u);
  ASSERT_EQ(opens[1].size(), 2u);
  const svg::Points edited = points_in_file("yield/corp_edit.xml");
  ASSERT_FALSE(edited.empty());
  for (const Drawn* d : opens[1]) {
    SCOPED_TRACE(d->file);
    const bool answered = d->phase == "answered";
    const FrameViewItem* bond = svg::named(bonds_of(d->view), kEditedBond);
    ASSERT_NE(bond, nullptr);
    EXPECT_EQ(points_of(*bond) == edited, answered) << d->view.text();
    const svg::XmlDoc doc = svg::parse(run.picture(d->file));
    ASSERT_NE(doc, nullptr);
    const std::vector<svg::Plot> plots = svg::plots_of(xmlDocGetRootElement(doc.get()));
    ASSERT_EQ(plots.size(), 1u);
    if (answered) svg::expect_series(plots[0], kEditedBond, svg::runs_of(edited));
    xmlNode* series = nullptr;
    for (xmlNode* s : svg::of_class(plots[0].node->children, "series"))
      if (svg::attribute(s, "data-name") == kEditedBond) series = s;
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(svg::attribute(series, "data-edited"), answered ? "Y" : "N");
  }
}

// The index names every picture drawn, in the order drawn, and no other.
TEST_F(YieldExample, TheIndexNamesEveryPicture) { run.expect_index_names_every_picture(); }

// qelhost run on the same script, as the script's comment says: exit 0 and
// the same pictures, by name and by content.
TEST_F(YieldExample, TheProgramDrawsTheSamePictures) { run.expect_program_draws_same_pictures(); }

}  // namespace
