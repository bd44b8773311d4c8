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
    out += "<g class=\"series\" data-name=\"" + svg_text(name, attribute_chars) +
           "\" fill=\"none\" stroke=\"" + colours[colour % std::size(colours)] + "\">\n";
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

}  // namespace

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
