// What a display's frame view shows and what its picture draws, for tests
// that hold a picture of the result display against the view of the same
// step: the plots with their data ranges and areas, the series as runs of
// points, the bars and the texts of a class.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/display/frame_view.h"
#include "tests/support/svg_reading.h"

namespace qel::test::svg {

using Items = std::vector<qel::platform::FrameViewItem>;
using qel::platform::FrameView;
using qel::platform::FrameViewItem;

// --- What the view shows --------------------------------------------------------------

inline const FrameViewItem* named(const Items& items, std::string_view name) {
  for (const FrameViewItem& item : items)
    if (item.name && *item.name == name) return &item;
  return nullptr;
}

inline std::optional<double> number(const FrameViewItem* item) {
  if (item == nullptr || item->shape != FrameViewItem::Shape::value || item->kind != 'N')
    return std::nullopt;
  double v = 0;
  const auto [end, ec] =
      std::from_chars(item->value.data(), item->value.data() + item->value.size(), v);
  if (ec != std::errc() || end != item->value.data() + item->value.size()) return std::nullopt;
  return v;
}

inline std::string text(const FrameViewItem* item) {
  if (item == nullptr || item->value.size() < 2) return {};
  return item->value.substr(1, item->value.size() - 2);  // the test's texts need no unescaping
}

// DISPLAY's view: COORDS is printed as DATALIST's DATA and state 4's HLIST
// as DATALIST2's DATA (one list under two names each).
struct DisplayView {
  explicit DisplayView(FrameView v) : view(std::move(v)) {}
  const Items& list(std::string_view name) const {
    static const Items none;
    const char* holder = name == "COORDS" ? "DATALIST" : name == "HLIST" ? "DATALIST2" : nullptr;
    const FrameViewItem* item = named(view.items, holder != nullptr ? holder : name);
    if (item != nullptr && holder != nullptr) item = named(item->items, "DATA");
    return item != nullptr && item->shape == FrameViewItem::Shape::list ? item->items : none;
  }
  std::string text_of(std::string_view name) const { return text(named(view.items, name)); }
  std::optional<double> number_of(std::string_view name) const {
    const FrameViewItem* item = named(view.items, name);
    if (item != nullptr && item->kind == 'I') return std::stod(item->value);
    return number(item);
  }
  FrameView view;
};

// --- What the picture draws ------------------------------------------------------------

using Point = std::pair<double, double>;

// A plot of the picture: its ranges and area, and what it draws.
struct Plot {
  xmlNode* node = nullptr;
  double x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  double ax = 0, ay = 0, aw = 0, ah = 0;
  double map_x(double v) const { return ax + (v - x_min) / (x_max - x_min) * aw; }
  double map_y(double v) const { return ay + ah - (v - y_min) / (y_max - y_min) * ah; }
};

inline double number_attribute(xmlNode* n, const char* name) {
  std::vector<double> v;
  EXPECT_TRUE(numbers_in(attribute(n, name), v)) << name << "=" << attribute(n, name);
  return v.size() == 1 ? v[0] : NAN;
}

inline std::vector<Plot> plots_of(xmlNode* root) {
  std::vector<Plot> out;
  for (xmlNode* g : of_class(root, "plot")) {
    Plot p;
    p.node = g;
    p.x_min = number_attribute(g, "data-x-min");
    p.x_max = number_attribute(g, "data-x-max");
    p.y_min = number_attribute(g, "data-y-min");
    p.y_max = number_attribute(g, "data-y-max");
    const std::vector<xmlNode*> areas = of_class(g->children, "plot-area");
    EXPECT_EQ(areas.size(), 1u);
    if (areas.size() == 1) {
      p.ax = number_attribute(areas[0], "x");
      p.ay = number_attribute(areas[0], "y");
      p.aw = number_attribute(areas[0], "width");
      p.ah = number_attribute(areas[0], "height");
    }
    EXPECT_LT(p.x_min, p.x_max);
    EXPECT_LT(p.y_min, p.y_max);
    out.push_back(p);
  }
  return out;
}

// Expected runs of a series: the points of each unbroken run.
using Runs = std::vector<std::vector<Point>>;

// Runs from a column of optional points: an absent one ends a run.
inline Runs runs_of(const std::vector<std::pair<std::optional<double>, std::optional<double>>>& points) {
  Runs runs(1);
  for (const auto& [x, y] : points) {
    if (x && y) {
      runs.back().emplace_back(*x, *y);
    } else if (!runs.back().empty()) {
      runs.emplace_back();
    }
  }
  if (runs.back().empty()) runs.pop_back();
  return runs;
}

// The series `name` of a plot drawn as `expected`: a polyline per run, each
// point where the plot's ranges map its values.
inline void expect_series(const Plot& plot, const std::string& name, const Runs& expected) {
  SCOPED_TRACE("series " + name);
  xmlNode* series = nullptr;
  for (xmlNode* s : of_class(plot.node->children, "series"))
    if (attribute(s, "data-name") == name) series = s;
  ASSERT_NE(series, nullptr);
  std::vector<xmlNode*> lines;
  each_element(series->children, [&](xmlNode* n) {
    if (is(n, "polyline")) lines.push_back(n);
  });
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<double> v;
    ASSERT_TRUE(numbers_in(attribute(lines[i], "points"), v));
    ASSERT_EQ(v.size(), 2 * expected[i].size()) << "points of run " << i;
    for (std::size_t k = 0; k < expected[i].size(); ++k) {
      EXPECT_NEAR(v[2 * k], plot.map_x(expected[i][k].first), 0.01) << "run " << i << " x " << k;
      EXPECT_NEAR(v[2 * k + 1], plot.map_y(expected[i][k].second), 0.01)
          << "run " << i << " y " << k;
    }
  }
}

// The bars of a plot: names and values in order, each ending where its
// value maps to (the far end from the value 0).
inline void expect_bars(const Plot& plot, const std::vector<std::pair<std::string, double>>& expected) {
  const std::vector<xmlNode*> bars = of_class(plot.node->children, "bar");
  ASSERT_EQ(bars.size(), expected.size());
  for (std::size_t i = 0; i < bars.size(); ++i) {
    SCOPED_TRACE("bar " + expected[i].first);
    EXPECT_EQ(attribute(bars[i], "data-name"), expected[i].first);
    EXPECT_DOUBLE_EQ(number_attribute(bars[i], "data-value"), expected[i].second);
    const double x = number_attribute(bars[i], "x"), w = number_attribute(bars[i], "width");
    EXPECT_NEAR(expected[i].second >= 0 ? x + w : x, plot.map_x(expected[i].second), 0.01);
    EXPECT_NEAR(expected[i].second >= 0 ? x : x + w, plot.map_x(0), 0.01);
  }
}

// The texts of a class in the picture.
inline std::vector<std::string> texts(xmlNode* root, const std::string& cls) {
  std::vector<std::string> out;
  for (xmlNode* n : of_class(root, cls)) out.push_back(content(n));
  return out;
}

}  // namespace qel::test::svg
