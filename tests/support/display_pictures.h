// What a display's frame view shows and what its picture draws, for tests
// that hold a picture of the result display against the view of the same
// step: the plots with their data ranges and areas, the series as runs of
// points, the bars and the texts of a class.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

// The items at a path of a view ("A/B/#3", as an alias names the place
// where the list was printed first); null when there is none.
inline const Items* items_at(const Items& root, std::string_view path) {
  const Items* items = &root;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    const FrameViewItem* found = nullptr;
    if (step.starts_with('#')) {
      std::size_t k = 0;
      const auto [end, ec] = std::from_chars(step.data() + 1, step.data() + step.size(), k);
      if (ec == std::errc() && end == step.data() + step.size() && k >= 1 && k <= items->size())
        found = &(*items)[k - 1];
    } else {
      found = named(*items, step);
    }
    if (found == nullptr) return nullptr;
    items = &found->items;
  }
  return items;
}

// Points of two columns, either absent when missing.
using Points = std::vector<std::pair<std::optional<double>, std::optional<double>>>;

// DISPLAY's items in a view: the list DISPLAY found depth first (a window's
// view, where it is under BYNAV), or the view itself when it is DISPLAY's.
// A list printed before under another name (COORDS as DATALIST's DATA) is
// found through its alias.
struct DisplayView {
  explicit DisplayView(FrameView v) : view(std::move(v)) {
    display = find(view.items);
    if (display == nullptr) display = &view.items;
  }
  DisplayView(const DisplayView&) = delete;
  DisplayView& operator=(const DisplayView&) = delete;

  const Items& list(std::string_view name) const {
    static const Items none;
    const FrameViewItem* item = named(*display, name);
    if (item == nullptr) return none;
    if (item->shape == FrameViewItem::Shape::list) return item->items;
    if (item->shape == FrameViewItem::Shape::alias) {
      const Items* at = item->value == "/" ? &view.items : items_at(view.items, item->value);
      if (at != nullptr) return *at;
    }
    return none;
  }
  std::string text_of(std::string_view name) const { return text(named(*display, name)); }
  std::optional<double> number_of(std::string_view name) const {
    const FrameViewItem* item = named(*display, name);
    if (item != nullptr && item->kind == 'I') return std::stod(item->value);
    return number(item);
  }
  // The rows of COORDS from `from`, at most `count`, as points of two
  // columns by name (`x` empty: the first column).
  Points coords(const std::string& x, const std::string& y, std::size_t from = 0,
                std::size_t count = SIZE_MAX) const {
    Points out;
    const Items& rows = list("COORDS");
    for (std::size_t i = from; i < rows.size() && i - from < count; ++i) {
      const Items& row = rows[i].items;
      out.emplace_back(number(x.empty() ? (row.empty() ? nullptr : &row.front()) : named(row, x)),
                       number(named(row, y)));
    }
    return out;
  }

  FrameView view;
  const Items* display = nullptr;

 private:
  static const Items* find(const Items& items) {
    for (const FrameViewItem& item : items) {
      if (item.name && *item.name == "DISPLAY" && item.shape == FrameViewItem::Shape::list)
        return &item.items;
      if (const Items* found = find(item.items)) return found;
    }
    return nullptr;
  }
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
inline Runs runs_of(const Points& points) {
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
inline void expect_bars(const Plot& plot,
                        const std::vector<std::pair<std::string, double>>& expected) {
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

// --- A picture of the result display ---------------------------------------------------

// The frame entry of each display state, 1 to 4.
inline constexpr const char* display_entries[] = {"", "BYDSPPLC", "BYDSPPLS", "BYDSPPDF",
                                                  "BYDSPSIM"};

// A picture read back: the document, its root and its plots.
struct DisplayPicture {
  XmlDoc doc;
  xmlNode* root = nullptr;
  std::vector<Plot> plots;
};

// The picture of window `window` in display state `state` (1-4) checked
// against DISPLAY's view of the same step: well formed, every coordinate
// inside, its entry and window, the title bar's TITLE1, the titles and x
// labels, and what the state draws from DISPLAY's lists:
//   1  SCALED over COORDS' first column;
//   2  NXVALS series "FACTOR1=v" of NZVALS points each, SCALED over FACTOR2;
//   3  PDF and CDF over SCALED, the limit lines AR, AR_L and AR_U at LIMITS'
//      values, and HLIST's bars named by VLIST;
//   4  VAR, VAR_L and VAR_U over SIMULATIONTIME, and the bars of HLIST's
//      rows (NAME, RI) with their time.
// `out` keeps what was read, for the caller's own checks.
inline void expect_display_picture(const std::string& picture, int state, int32_t window,
                                   const DisplayView& display, DisplayPicture& out) {
  ASSERT_TRUE(state >= 1 && state <= 4) << state;
  out.doc = parse(picture);
  ASSERT_NE(out.doc, nullptr) << "well formed";
  xmlNode* root = out.root = xmlDocGetRootElement(out.doc.get());
  expect_coordinates_inside(root);
  EXPECT_EQ(attribute(root, "data-entry"), display_entries[state]);
  EXPECT_EQ(attribute(root, "data-window"), std::to_string(window));
  EXPECT_EQ(texts(root, "entry"), std::vector<std::string>{display_entries[state]});
  EXPECT_EQ(texts(root, "window"), std::vector<std::string>{"window " + std::to_string(window)});
  EXPECT_EQ(texts(root, "title1"), std::vector<std::string>{display.text_of("TITLE1")});
  std::vector<std::string> titles, x_labels;
  for (const char* t : {"TITLE2", "TITLE3"})
    if (!display.text_of(t).empty()) titles.push_back(display.text_of(t));
  for (const char* t : {"XLABEL2", "XLABEL1"})
    if (!display.text_of(t).empty()) x_labels.push_back(display.text_of(t));
  EXPECT_EQ(texts(root, "title"), titles);
  EXPECT_EQ(texts(root, "x-label"), x_labels);
  out.plots = plots_of(root);
  const std::vector<Plot>& plots = out.plots;
  ASSERT_EQ(plots.size(), state <= 2 ? 1u : 2u);
  const std::vector<xmlNode*> series = of_class(plots[0].node->children, "series");

  if (state == 1) {
    ASSERT_EQ(series.size(), 1u);
    expect_series(plots[0], "SCALED", runs_of(display.coords("", "SCALED")));
  } else if (state == 2) {
    const auto lines = display.number_of("NXVALS"), per_line = display.number_of("NZVALS");
    ASSERT_TRUE(lines && per_line);
    const auto n = static_cast<std::size_t>(*lines), k = static_cast<std::size_t>(*per_line);
    ASSERT_GE(display.list("COORDS").size(), n * k);
    ASSERT_EQ(series.size(), n);
    for (std::size_t line = 0; line < n; ++line) {
      const FrameViewItem& first = display.list("COORDS")[line * k].items.front();
      const auto key = number(&first);
      ASSERT_TRUE(first.name && key) << "line " << line;
      char value[32];
      std::snprintf(value, sizeof value, "%g", *key);
      const std::string name = *first.name + "=" + value;
      EXPECT_EQ(attribute(series[line], "data-name"), name);
      expect_series(plots[0], name, runs_of(display.coords("FACTOR2", "SCALED", line * k, k)));
    }
  } else if (state == 3) {
    ASSERT_EQ(series.size(), 2u);
    expect_series(plots[0], "PDF", runs_of(display.coords("SCALED", "PDF")));
    expect_series(plots[0], "CDF", runs_of(display.coords("SCALED", "CDF")));
    // A limit line for each of LIMITS' values, in this order.
    const std::vector<xmlNode*> limits = of_class(plots[0].node->children, "limit");
    std::vector<std::pair<std::string, double>> expected;
    for (const char* name : {"AR", "AR_L", "AR_U"})
      if (const auto v = number(named(display.list("LIMITS"), name)))
        expected.emplace_back(name, *v);
    ASSERT_EQ(limits.size(), expected.size());
    for (std::size_t i = 0; i < limits.size(); ++i) {
      EXPECT_EQ(attribute(limits[i], "data-name"), expected[i].first);
      EXPECT_NEAR(number_attribute(limits[i], "x1"), plots[0].map_x(expected[i].second), 0.01)
          << expected[i].first;
    }
    std::vector<std::pair<std::string, double>> bars;
    const Items& h = display.list("HLIST");
    const Items& v = display.list("VLIST");
    ASSERT_EQ(h.size(), v.size());
    for (std::size_t i = 0; i < h.size(); ++i)
      if (const auto value = number(&h[i])) bars.emplace_back(text(&v[i]), *value);
    expect_bars(plots[1], bars);
  } else {
    const bool drawn = !display.list("COORDS").empty();
    ASSERT_EQ(series.size(), drawn ? 3u : 0u);
    if (drawn)
      for (const char* column : {"VAR", "VAR_L", "VAR_U"})
        expect_series(plots[0], column, runs_of(display.coords("SIMULATIONTIME", column)));
    std::vector<std::pair<std::string, double>> bars;
    std::vector<std::string> times;
    for (const FrameViewItem& row : display.list("HLIST"))
      if (const auto ri = number(named(row.items, "RI"))) {
        bars.emplace_back(text(named(row.items, "NAME")), *ri);
        const auto t = number(named(row.items, "SIMULATIONTIME"));
        char time[32] = ".";
        if (t) std::snprintf(time, sizeof time, "%g", *t);
        times.push_back(time);
      }
    expect_bars(plots[1], bars);
    std::vector<std::string> drawn_times;
    for (xmlNode* bar : of_class(plots[1].node->children, "bar"))
      drawn_times.push_back(attribute(bar, "data-time"));
    EXPECT_EQ(drawn_times, times);
  }
}

}  // namespace qel::test::svg
