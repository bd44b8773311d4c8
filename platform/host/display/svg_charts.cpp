// The result display's charts (svg_charts.h): what DISPLAY's lists hold,
// read from the frame view, drawn into the chart's area.
#include "platform/host/display/svg_charts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace qel::platform {

namespace {

using Items = std::vector<FrameViewItem>;

constexpr double line_height = 16;
constexpr double axis_width = 64;   // left of a plot: its y ticks
constexpr double tick_height = 18;  // below a plot: its x ticks
constexpr double bar_names = 124;   // left of the bars: their names
constexpr std::size_t label_chars = 120;
constexpr std::size_t bar_name_chars = 16;
constexpr std::size_t attribute_chars = 64;
const char* const colours[] = {"#1f5fa8", "#c0392b", "#2e8b57", "#8e44ad", "#d35400", "#555"};

// --- Reading the view --------------------------------------------------------------

// The item at a path of the view ("A/B/#3"), as the view names where it
// first printed a list; null when there is none.
const FrameViewItem* at_path(const Items& root, std::string_view path) {
  const Items* items = &root;
  const FrameViewItem* found = nullptr;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    found = nullptr;
    if (!step.empty() && step[0] == '#') {
      std::size_t position = 0;
      const auto [end, ec] = std::from_chars(step.data() + 1, step.data() + step.size(), position);
      if (ec == std::errc() && end == step.data() + step.size() && position >= 1 &&
          position <= items->size())
        found = &(*items)[position - 1];
    } else {
      for (const FrameViewItem& item : *items)
        if (item.name && *item.name == step && item.shape == FrameViewItem::Shape::list) {
          found = &item;
          break;
        }
    }
    if (found == nullptr) return nullptr;
    items = &found->items;
  }
  return found;
}

// What DISPLAY holds, found depth first in the view.
class Display {
 public:
  explicit Display(const FrameView& view) : root_(view.items) { items_ = find(view.items); }

  // The items of DISPLAY's list `name` (an alias followed); none when it
  // is not a list.
  const Items* list(std::string_view name) const {
    if (items_ == nullptr) return nullptr;
    for (const FrameViewItem& item : *items_)
      if (svg_same_name(item.name, name)) return items_of(item);
    return nullptr;
  }
  std::optional<double> number(std::string_view name) const {
    if (items_ == nullptr) return std::nullopt;
    return number_of(*items_, name);
  }
  std::string text(std::string_view name) const {
    if (items_ != nullptr)
      for (const FrameViewItem& item : *items_)
        if (item.shape == FrameViewItem::Shape::value && svg_is_text_kind(item.kind) &&
            svg_same_name(item.name, name) && item.value != "nil")
          return svg_unquoted(item.value);
    return {};
  }

  const Items* items_of(const FrameViewItem& item) const {
    if (item.shape == FrameViewItem::Shape::list) return &item.items;
    if (item.shape == FrameViewItem::Shape::alias) {
      if (item.value == "/") return &root_;
      if (const FrameViewItem* target = at_path(root_, item.value)) return &target->items;
    }
    return nullptr;
  }

  // A number item's value by name; none when absent, missing or not finite.
  static std::optional<double> number_of(const Items& items, std::string_view name) {
    for (const FrameViewItem& item : items)
      if (svg_same_name(item.name, name)) return value_of(item);
    return std::nullopt;
  }
  static std::optional<double> value_of(const FrameViewItem& item) {
    if (item.shape != FrameViewItem::Shape::value || svg_is_text_kind(item.kind))
      return std::nullopt;
    double v = 0;
    const auto [end, ec] =
        std::from_chars(item.value.data(), item.value.data() + item.value.size(), v);
    if (ec != std::errc() || end != item.value.data() + item.value.size() || !std::isfinite(v))
      return std::nullopt;
    return v;
  }

 private:
  static const Items* find(const Items& items) {
    for (const FrameViewItem& item : items) {
      if (svg_same_name(item.name, "DISPLAY") && item.shape == FrameViewItem::Shape::list)
        return &item.items;
      if (const Items* found = find(item.items)) return found;
    }
    return nullptr;
  }
  const Items& root_;
  const Items* items_ = nullptr;
};

// Column k (from 0) of a row; none when absent, missing or not a number.
std::optional<double> column(const Items& row, std::size_t k) {
  return k < row.size() ? Display::value_of(row[k]) : std::nullopt;
}

// The rows of a data list (COORDS, state 4's HLIST): its sublists in order.
std::vector<const Items*> rows_of(const Display& display, std::string_view name) {
  std::vector<const Items*> rows;
  if (const Items* list = display.list(name))
    for (const FrameViewItem& item : *list)
      if (const Items* row = display.items_of(item)) rows.push_back(row);
  return rows;
}

// --- Drawing ---------------------------------------------------------------------------

// A number as an attribute of data: the shortest text that reads back as
// the same double.
std::string data_number(double v) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

// A number as a tick shows it.
std::string tick_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

struct Range {
  double low = std::numeric_limits<double>::infinity();
  double high = -std::numeric_limits<double>::infinity();
  void add(double v) {
    if (!std::isfinite(v)) return;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  void add(const std::optional<double>& v) {
    if (v) add(*v);
  }
  // What a plot maps: [0, 1] when nothing was added, a single value
  // widened, and a twentieth of the span beside each end.
  Range drawable() const {
    Range r = *this;
    if (!(r.low <= r.high)) return {0, 1};
    if (r.low == r.high) {
      const double d = r.low != 0 ? std::abs(r.low) / 10 : 1;
      r.low -= d;
      r.high += d;
    }
    const double pad = (r.high - r.low) / 20;
    if (std::isfinite(pad) && std::isfinite(r.low - pad) && std::isfinite(r.high + pad)) {
      r.low -= pad;
      r.high += pad;
    }
    return r;
  }
};

// Text drawn at (x, y) in the chart's area.
void put_text(std::string& out, const SvgArea& a, const char* cls, double x, double y,
              std::string_view text, std::size_t chars, const char* anchor = nullptr) {
  out += "<text class=\"";
  out += cls;
  out += "\" x=\"" + svg_number(x, a.x, a.x + a.width) + "\" y=\"" +
         svg_number(y, a.y, a.y + a.height) + "\"";
  if (anchor != nullptr) out += std::string(" text-anchor=\"") + anchor + "\"";
  out += ">" + svg_text(text, chars) + "</text>\n";
}

// Where v lies in a range, 0 at its low end and 1 at its high end; a span
// too wide for a double (from near the lowest to near the highest) is
// measured in halves.
double fraction(double v, const Range& r) {
  const double span = r.high - r.low;
  if (std::isfinite(span)) return (v - r.low) / span;
  return (v / 2 - r.low / 2) / (r.high / 2 - r.low / 2);
}

// One plot: its data ranges mapped onto its area.
class Plot {
 public:
  Plot(const SvgArea& chart, const SvgArea& area, const Range& x, const Range& y)
      : chart_(chart), area_(area), x_(x), y_(y) {}

  double x(double v) const { return area_.x + fraction(v, x_) * area_.width; }
  double y(double v) const { return area_.y + area_.height - fraction(v, y_) * area_.height; }
  std::string px(double v) const { return svg_number(v, chart_.x, chart_.x + chart_.width); }
  std::string py(double v) const { return svg_number(v, chart_.y, chart_.y + chart_.height); }
  std::string width(double v) const { return svg_number(v, 0, chart_.width); }
  std::string height(double v) const { return svg_number(v, 0, chart_.height); }

  // The plot's group with its area and the ticks of its ranges' ends (the
  // y ticks left out for bars, whose y range counts bands).
  void begin(std::string& out, const char* name, bool y_ticks = true) const {
    out += std::string("<g class=\"plot\" data-name=\"") + name + "\" data-x-min=\"" +
           data_number(x_.low) + "\" data-x-max=\"" + data_number(x_.high) + "\" data-y-min=\"" +
           data_number(y_.low) + "\" data-y-max=\"" + data_number(y_.high) + "\">\n";
    out += "<rect class=\"plot-area\" x=\"" + px(area_.x) + "\" y=\"" + py(area_.y) +
           "\" width=\"" + width(area_.width) + "\" height=\"" + height(area_.height) +
           "\" fill=\"#fff\" stroke=\"#999\"/>\n";
    const double below = area_.y + area_.height + 13;
    put_text(out, chart_, "tick", area_.x, below, tick_text(x_.low), 16, "start");
    put_text(out, chart_, "tick", area_.x + area_.width, below, tick_text(x_.high), 16, "end");
    if (y_ticks) {
      put_text(out, chart_, "tick", area_.x - 4, area_.y + 10, tick_text(y_.high), 10, "end");
      put_text(out, chart_, "tick", area_.x - 4, area_.y + area_.height, tick_text(y_.low), 10,
               "end");
    }
  }
  void end(std::string& out) const { out += "</g>\n"; }

  // A series: a polyline per run of points whose x and y are both present.
  void series(
      std::string& out, std::string_view name, std::size_t colour,
      const std::vector<std::pair<std::optional<double>, std::optional<double>>>& points) const {
    series(out, name, colours[colour % std::size(colours)], {}, points);
  }
  // The same in a stroke of its own (and its width), with attributes of its
  // own.
  void series(
      std::string& out, std::string_view name, const std::string& stroke,
      const std::string& attributes,
      const std::vector<std::pair<std::optional<double>, std::optional<double>>>& points) const {
    out += "<g class=\"series\" data-name=\"" + svg_text(name, attribute_chars) + "\"" +
           attributes + " fill=\"none\" stroke=\"" + stroke + "\">\n";
    std::string run;
    std::size_t in_run = 0;
    std::string last;
    auto close_run = [&] {
      if (in_run == 0) return;
      out += "<polyline points=\"" + run + "\"/>\n";
      // A lone point shows as a dot.
      if (in_run == 1) out += "<circle class=\"point\" " + last + " r=\"2\"/>\n";
      run.clear();
      in_run = 0;
    };
    for (const auto& [vx, vy] : points) {
      if (!vx || !vy) {
        close_run();
        continue;
      }
      const std::string sx = px(x(*vx)), sy = py(y(*vy));
      if (in_run > 0) run += ' ';
      run += sx + "," + sy;
      last = "cx=\"" + sx + "\" cy=\"" + sy + "\"";
      ++in_run;
    }
    close_run();
    out += "</g>\n";
  }

  // A horizontal bar in band `band` (from 0 at the top) of `bands`.
  void bar(std::string& out, std::string_view name, double value, std::size_t band,
           std::size_t bands, const std::string& extra = {}) const {
    const double band_height = area_.height / static_cast<double>(std::max<std::size_t>(bands, 1));
    const double top = area_.y + band_height * static_cast<double>(band) + band_height * 0.15;
    // Both ends on the grid the picture prints, so that the far end is
    // where the value maps to, to the printed precision.
    const double zero = std::round(x(0) * 100) / 100, end = std::round(x(value) * 100) / 100;
    out += "<rect class=\"bar\" data-name=\"" + svg_text(name, attribute_chars) +
           "\" data-value=\"" + data_number(value) + "\"" + extra + " x=\"" +
           px(std::min(zero, end)) + "\" y=\"" + py(top) + "\" width=\"" +
           width(std::abs(end - zero)) + "\" height=\"" + height(band_height * 0.7) +
           "\" fill=\"#6c8ebf\"/>\n";
    put_text(out, chart_, "bar-name", area_.x - 6, top + std::min(band_height * 0.7, 12.0), name,
             bar_name_chars, "end");
  }

  // A vertical line at x of `value`, across the plot.
  void limit(std::string& out, std::string_view name, double value) const {
    const std::string at = px(x(value));
    out += "<line class=\"limit\" data-name=\"" + svg_text(name, attribute_chars) +
           "\" data-value=\"" + data_number(value) + "\" x1=\"" + at + "\" y1=\"" + py(area_.y) +
           "\" x2=\"" + at + "\" y2=\"" + py(area_.y + area_.height) +
           "\" stroke=\"#b03a2e\" stroke-dasharray=\"4 3\"/>\n";
    put_text(out, chart_, "limit-name", x(value) + 3, area_.y + 12, name, 8);
  }

 private:
  SvgArea chart_, area_;
  Range x_, y_;
};

// The titles and labels of DISPLAY around the plots, and the area left
// for them.
SvgArea frame_labels(const Display& d, const SvgArea& a, std::string& out) {
  double top = a.y;
  for (const char* name : {"TITLE2", "TITLE3"}) {
    const std::string t = d.text(name);
    if (t.empty()) continue;
    put_text(out, a, "title", a.x + a.width / 2, top + 12, t, label_chars, "middle");
    top += line_height;
  }
  std::string y_label = d.text("YLABEL");
  if (const std::string y2 = d.text("YLABEL2"); !y2.empty())
    y_label += (y_label.empty() ? "" : ", ") + y2;
  if (!y_label.empty()) {
    put_text(out, a, "y-label", a.x, top + 12, y_label, label_chars);
    top += line_height;
  }
  double bottom = a.y + a.height;
  for (const char* name : {"XLABEL2", "XLABEL1"}) {
    const std::string t = d.text(name);
    if (t.empty()) continue;
    put_text(out, a, "x-label", a.x + a.width / 2, bottom - 4, t, label_chars, "middle");
    bottom -= line_height;
  }
  top += 6;
  bottom -= tick_height;
  return {a.x + axis_width, top, a.width - axis_width - 8, std::max(bottom - top, 1.0)};
}

using Points = std::vector<std::pair<std::optional<double>, std::optional<double>>>;

// A bar to draw: its name, value and any attributes of its own.
struct Bar {
  std::string name;
  double value;
  std::string attributes;
};

// The bars in order, a band each, against a range from 0 to their values.
void draw_bars(const SvgArea& chart, const SvgArea& area, const std::vector<Bar>& bars,
               std::string& out) {
  Range x;
  x.add(0.0);
  for (const Bar& b : bars) x.add(b.value);
  Range bands;
  bands.low = 0;
  bands.high = static_cast<double>(std::max<std::size_t>(bars.size(), 1));
  const Plot plot(chart, area, x.drawable(), bands);
  plot.begin(out, "sensitivities", false);
  for (std::size_t i = 0; i < bars.size(); ++i)
    plot.bar(out, bars[i].name, bars[i].value, i, bars.size(), bars[i].attributes);
  plot.end(out);
}

// The area split into the curves' (left) and the bars' (right).
std::pair<SvgArea, SvgArea> beside(const SvgArea& plots) {
  const double curves = std::floor(plots.width * 0.58);
  const double bars_x = plots.x + curves + bar_names;
  return {{plots.x, plots.y, curves, plots.height},
          {bars_x, plots.y, std::max(plots.x + plots.width - bars_x, 1.0), plots.height}};
}

// The first list named `name` in the view, depth first (an alias
// followed); null when there is none.
const Items* list_named(const Items& root, const Items& items, std::string_view name) {
  for (const FrameViewItem& item : items) {
    if (svg_same_name(item.name, name)) {
      if (item.shape == FrameViewItem::Shape::list) return &item.items;
      if (item.shape == FrameViewItem::Shape::alias)
        if (const FrameViewItem* target = at_path(root, item.value)) return &target->items;
    }
    if (const Items* found = list_named(root, item.items, name)) return found;
  }
  return nullptr;
}

// The sublist `name` directly in `items`; null when there is none.
const Items* sublist(const Items* items, std::string_view name) {
  if (items != nullptr)
    for (const FrameViewItem& item : *items)
      if (svg_same_name(item.name, name) && item.shape == FrameViewItem::Shape::list)
        return &item.items;
  return nullptr;
}

// The text of the character item `name` directly in `items` (with `last`,
// of the last such item: one appended again names what is current); empty
// when there is none.
std::string text_in(const Items* items, std::string_view name, bool last = false) {
  std::string found;
  if (items != nullptr)
    for (const FrameViewItem& item : *items)
      if (item.shape == FrameViewItem::Shape::value && svg_is_text_kind(item.kind) &&
          svg_same_name(item.name, name)) {
        found = svg_unquoted(item.value);
        if (!last) break;
      }
  return found;
}

// What a yield curve's colour name is drawn in.
std::string curve_colour(std::string_view name) {
  static const std::pair<const char*, const char*> named[] = {
      {"BLUE", "#1f5fa8"},    {"CYAN", "#1798b0"},   {"GREEN", "#2e8b57"},
      {"MAGENTA", "#b03aa8"}, {"RED", "#c0392b"},    {"BROWN", "#8b5a2b"},
      {"ORANGE", "#e67e22"},  {"PINK", "#e377c2"},   {"YELLOW", "#c9b400"}};
  for (const auto& [colour, rgb] : named)
    if (svg_same_name(std::string(name), colour)) return rgb;
  return "#555";
}

constexpr std::size_t selector_columns = 6;  // variables drawn side by side
constexpr std::size_t selector_values = 22;  // values drawn of each

}  // namespace

void svg_selector_chart(const FrameView& view, const SvgArea& area, std::string& out) {
  const Items* byinfo = list_named(view.items, view.items, "BYINFO");
  const Items* byselect = list_named(view.items, view.items, "BYSELECT");
  const Items* ccselect = list_named(view.items, view.items, "CCSELECT");
  const Items* bygroup = list_named(view.items, view.items, "BYGROUP");
  out += "<g class=\"selector\">\n";
  std::vector<const FrameViewItem*> variables;
  if (byinfo != nullptr)
    for (const FrameViewItem& item : *byinfo)
      if (item.name && item.shape == FrameViewItem::Shape::list) variables.push_back(&item);
  const std::size_t shown = std::min(variables.size(), selector_columns);
  const double column_width = area.width / static_cast<double>(std::max<std::size_t>(shown, 1));
  const std::size_t value_chars =
      static_cast<std::size_t>(std::max(column_width / 7.2 - 2, 4.0));
  for (std::size_t v = 0; v < shown; ++v) {
    const FrameViewItem& variable = *variables[v];
    const std::string& name = *variable.name;
    const std::string type = text_in(&variable.items, "BYTYPE");
    // The chosen value: the selector's own list of the variable's kind,
    // else the current group's.
    const Items* chosen_in = sublist(type == "CC" ? ccselect : byselect, name);
    if (chosen_in == nullptr) chosen_in = sublist(bygroup, name);
    const auto valno = chosen_in != nullptr ? Display::number_of(*chosen_in, "VALNO")
                                            : std::optional<double>();
    std::vector<std::string> values;
    if (const Items* list = sublist(&variable.items, "VALUES"))
      for (const FrameViewItem& item : *list)
        if (item.shape == FrameViewItem::Shape::value) values.push_back(svg_unquoted(item.value));
    const std::size_t chosen =
        valno && *valno >= 1 && *valno <= static_cast<double>(values.size())
            ? static_cast<std::size_t>(*valno)
            : 0;
    // A window of the values that holds the chosen one.
    std::size_t first = 1;
    if (values.size() > selector_values && chosen > selector_values / 2)
      first = std::min(chosen - selector_values / 2, values.size() - selector_values + 1);
    const std::size_t last = std::min(values.size(), first + selector_values - 1);

    const double x = area.x + column_width * static_cast<double>(v) + 4;
    out += "<g class=\"by-variable\" data-name=\"" + svg_text(name, attribute_chars) +
           "\" data-type=\"" + svg_text(type, attribute_chars) + "\" data-valno=\"" +
           std::to_string(chosen) + "\" data-values=\"" + std::to_string(values.size()) + "\">\n";
    put_text(out, area, "variable-name", x, area.y + 14,
             name + (type.empty() ? std::string() : " (" + type + ")"), value_chars);
    double y = area.y + 34;
    if (first > 1) {
      put_text(out, area, "more", x, y, std::to_string(first - 1) + " before", value_chars);
      y += line_height;
    }
    for (std::size_t i = first; i <= last; ++i) {
      if (i == chosen)
        out += "<rect class=\"chosen-mark\" x=\"" + svg_number(x - 3, area.x, area.x + area.width) +
               "\" y=\"" + svg_number(y - 12, area.y, area.y + area.height) + "\" width=\"" +
               svg_number(column_width - 8, 0, area.width) + "\" height=\"" +
               svg_number(line_height, 0, area.height) + "\" fill=\"#dbe7f5\"/>\n";
      out += "<text class=\"value\" data-index=\"" + std::to_string(i) + "\" data-chosen=\"" +
             (i == chosen ? "yes" : "no") + "\" x=\"" + svg_number(x, area.x, area.x + area.width) +
             "\" y=\"" + svg_number(y, area.y, area.y + area.height) + "\">" +
             svg_text(values[i - 1], value_chars) + "</text>\n";
      y += line_height;
    }
    if (last < values.size())
      put_text(out, area, "more", x, y, std::to_string(values.size() - last) + " after",
               value_chars);
    out += "</g>\n";
  }
  if (variables.size() > shown)
    put_text(out, area, "more", area.x + 4, area.y + area.height - 24,
             std::to_string(variables.size() - shown) + " more variables", label_chars);
  // The BY line of the display, as the navigation left it.
  if (const Items* display = list_named(view.items, view.items, "DISPLAY")) {
    std::string line = text_in(display, "BYLINE");
    if (line.find_first_not_of(' ') != std::string::npos)
      put_text(out, area, "by-line", area.x + 4, area.y + area.height - 6, line, label_chars);
  }
  out += "</g>\n";
}

void svg_yield_chart(const FrameView& view, const SvgArea& area, std::string& out) {
  const Items* yield = list_named(view.items, view.items, "RSKGYLD");
  const Items* bonds = sublist(yield, "BONDS");
  SvgArea plots = area;
  // Each read of a bond list appends its LABEL: the last one is current.
  if (const std::string label = text_in(yield, "LABEL", true); !label.empty()) {
    put_text(out, area, "title", area.x + area.width / 2, area.y + 12, label, label_chars,
             "middle");
    plots.y += line_height;
    plots.height -= line_height;
  }
  // The curves: MATURITY against YIELD, each point of COORDS in order.
  struct Curve {
    std::string name;
    const Items* attr;
    Points points;
  };
  std::vector<Curve> curves;
  Range x, y;
  std::string x_label, y_label;
  if (bonds != nullptr)
    for (const FrameViewItem& bond : *bonds) {
      if (bond.shape != FrameViewItem::Shape::list) continue;
      Curve c{bond.name.value_or(""), sublist(&bond.items, "ATTR"), {}};
      if (const Items* coords = sublist(&bond.items, "COORDS"))
        for (const FrameViewItem& point : *coords) {
          if (point.shape != FrameViewItem::Shape::list) continue;
          const auto m = Display::number_of(point.items, "MATURITY");
          const auto v = Display::number_of(point.items, "YIELD");
          if (m && v) {
            x.add(*m);
            y.add(*v);
          }
          c.points.emplace_back(m, v);
        }
      if (x_label.empty()) x_label = text_in(c.attr, "XLABEL");
      if (y_label.empty()) y_label = text_in(c.attr, "YLABEL");
      curves.push_back(std::move(c));
    }
  if (!y_label.empty()) {
    put_text(out, area, "y-label", plots.x, plots.y + 12, y_label, label_chars);
    plots.y += line_height;
    plots.height -= line_height;
  }
  if (!x_label.empty()) {
    put_text(out, area, "x-label", plots.x + plots.width / 2, plots.y + plots.height - 4, x_label,
             label_chars, "middle");
    plots.height -= line_height;
  }
  plots.y += 6;
  plots.height = std::max(plots.height - 6 - tick_height, 1.0);
  plots.x += axis_width;
  plots.width = std::max(plots.width - axis_width - 8, 1.0);
  const Plot plot(area, plots, x.drawable(), y.drawable());
  plot.begin(out, "yield-curves");
  for (const Curve& c : curves) {
    const std::string colour = text_in(c.attr, "COLOR");
    const std::string picked = text_in(c.attr, "PICKED");
    std::string attributes;
    for (const auto& [attribute, item] :
         {std::pair{"data-label", "LABEL"}, std::pair{"data-color", "COLOR"},
          std::pair{"data-picked", "PICKED"}, std::pair{"data-visible", "VISIBILE"},
          std::pair{"data-edited", "EDITED"}})
      attributes += std::string(" ") + attribute + "=\"" +
                    svg_text(text_in(c.attr, item), attribute_chars) + "\"";
    // A picked curve is drawn wider.
    if (picked == "Y") attributes += " stroke-width=\"3\"";
    plot.series(out, c.name, curve_colour(colour), attributes, c.points);
  }
  plot.end(out);
}

void svg_curve_chart(const FrameView& view, const SvgArea& area, std::string& out) {
  const Display d(view);
  const SvgArea plots = frame_labels(d, area, out);
  Points points;
  Range x, y;
  for (const Items* row : rows_of(d, "COORDS")) {
    const auto vx = column(*row, 0);
    const auto vy = Display::number_of(*row, "SCALED");
    x.add(vx);
    y.add(vy);
    points.emplace_back(vx, vy);
  }
  const Plot plot(area, plots, x.drawable(), y.drawable());
  plot.begin(out, "curve");
  plot.series(out, "SCALED", 0, points);
  plot.end(out);
}

void svg_surface_chart(const FrameView& view, const SvgArea& area, std::string& out) {
  const Display d(view);
  const SvgArea plots = frame_labels(d, area, out);
  const std::vector<const Items*> rows = rows_of(d, "COORDS");
  const auto nx = d.number("NXVALS"), nz = d.number("NZVALS");
  const std::size_t per_line = nz && *nz >= 1 ? static_cast<std::size_t>(std::min(*nz, 1e9)) : 0;
  const std::size_t lines =
      nx && *nx >= 1 && per_line > 0
          ? std::min(static_cast<std::size_t>(std::min(*nx, 1e9)), rows.size() / per_line)
          : 0;
  Range x, y;
  for (std::size_t i = 0; i < lines * per_line; ++i) {
    x.add(column(*rows[i], 1));
    y.add(Display::number_of(*rows[i], "SCALED"));
  }
  const Plot plot(area, plots, x.drawable(), y.drawable());
  plot.begin(out, "surface");
  for (std::size_t line = 0; line < lines; ++line) {
    Points points;
    for (std::size_t k = 0; k < per_line; ++k) {
      const Items& row = *rows[line * per_line + k];
      points.emplace_back(column(row, 1), Display::number_of(row, "SCALED"));
    }
    const Items& first = *rows[line * per_line];
    const auto key = column(first, 0);
    plot.series(out,
                (first.empty() || !first[0].name ? std::string("#1") : *first[0].name) + "=" +
                    (key ? tick_text(*key) : std::string(".")),
                line, points);
  }
  plot.end(out);
}

void svg_density_chart(const FrameView& view, const SvgArea& area, std::string& out) {
  const Display d(view);
  const auto [curves, bars] = beside(frame_labels(d, area, out));
  Points pdf, cdf;
  Range x, y;
  for (const Items* row : rows_of(d, "COORDS")) {
    const auto vx = Display::number_of(*row, "SCALED");
    const auto p = Display::number_of(*row, "PDF"), c = Display::number_of(*row, "CDF");
    if (p || c) x.add(vx);
    y.add(p);
    y.add(c);
    pdf.emplace_back(vx, p);
    cdf.emplace_back(vx, c);
  }
  std::vector<std::pair<const char*, double>> limits;
  if (const Items* list = d.list("LIMITS"))
    for (const char* name : {"AR", "AR_L", "AR_U"})
      if (const auto v = Display::number_of(*list, name)) {
        limits.emplace_back(name, *v);
        x.add(*v);
      }
  const Plot plot(area, curves, x.drawable(), y.drawable());
  plot.begin(out, "density");
  plot.series(out, "PDF", 0, pdf);
  plot.series(out, "CDF", 1, cdf);
  for (const auto& [name, v] : limits) plot.limit(out, name, v);
  plot.end(out);

  // The bars: HLIST's values in order, named by VLIST's texts.
  std::vector<std::string> names;
  if (const Items* v = d.list("VLIST"))
    for (const FrameViewItem& item : *v)
      if (item.shape == FrameViewItem::Shape::value) names.push_back(svg_unquoted(item.value));
  std::vector<Bar> values;
  if (const Items* h = d.list("HLIST"))
    for (std::size_t i = 0; i < h->size(); ++i)
      if (const auto v = Display::value_of((*h)[i]))
        values.push_back({i < names.size() ? names[i] : std::string(), *v, {}});
  draw_bars(area, bars, values, out);
}

void svg_time_chart(const FrameView& view, const SvgArea& area, std::string& out) {
  const Display d(view);
  const auto [curves, bars] = beside(frame_labels(d, area, out));
  const std::vector<const Items*> rows = rows_of(d, "COORDS");
  // The scaled columns; without them every column after the time and date.
  std::vector<std::string> columns;
  if (!rows.empty()) {
    for (const char* name : {"VAR", "VAR_L", "VAR_U"})
      for (const FrameViewItem& item : *rows.front())
        if (svg_same_name(item.name, name)) {
          columns.emplace_back(name);
          break;
        }
    if (columns.empty())
      for (const FrameViewItem& item : *rows.front())
        if (item.name && !svg_same_name(item.name, "SIMULATIONTIME") &&
            !svg_same_name(item.name, "_DATE_") && !svg_is_text_kind(item.kind))
          columns.push_back(*item.name);
  }
  Range x, y;
  for (const Items* row : rows) {
    x.add(Display::number_of(*row, "SIMULATIONTIME"));
    for (const std::string& c : columns) y.add(Display::number_of(*row, c));
  }
  const Plot plot(area, curves, x.drawable(), y.drawable());
  plot.begin(out, "over-time");
  for (std::size_t i = 0; i < columns.size(); ++i) {
    Points points;
    for (const Items* row : rows)
      points.emplace_back(Display::number_of(*row, "SIMULATIONTIME"),
                          Display::number_of(*row, columns[i]));
    plot.series(out, columns[i], i, points);
  }
  plot.end(out);

  // The bars of every time point, in HLIST's order.
  std::vector<Bar> values;
  for (const Items* row : rows_of(d, "HLIST")) {
    const auto v = Display::number_of(*row, "RI");
    if (!v) continue;
    std::string name;
    for (const FrameViewItem& item : *row)
      if (svg_same_name(item.name, "NAME") && item.shape == FrameViewItem::Shape::value)
        name = svg_unquoted(item.value);
    const auto t = Display::number_of(*row, "SIMULATIONTIME");
    values.push_back(
        {name, *v,
         " data-time=\"" + svg_text(t ? tick_text(*t) : std::string("."), attribute_chars) + "\""});
  }
  draw_bars(area, bars, values, out);
}

}  // namespace qel::platform
