// The SVG writer's layout of a window: a title bar, the chart of its entry
// if it has one, and the items of its view as rows of monospace text.
#include "platform/host/display/svg_writer.h"

#include "platform/host/display/svg_charts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

namespace qel::platform {

namespace {

// The charts by frame entry.
struct ChartRow {
  std::string_view entry;
  SvgChart chart;
};
constexpr std::array<ChartRow, 6> charts{{
    {"BYDSPPLC", svg_curve_chart},
    {"BYDSPPLS", svg_surface_chart},
    {"BYDSPPDF", svg_density_chart},
    {"BYDSPSIM", svg_time_chart},
    {"BYTABCC", svg_selector_chart},
    {"YLDCURVE", svg_yield_chart},
}};

// The layout, in the picture's units (pixels of a 12-pixel monospace font,
// 7.2 wide a character).
constexpr double width = 960;
constexpr double margin = 12;
constexpr double title_height = 52;  // two lines
constexpr double chart_height = 420;
constexpr double row_height = 18;
constexpr double indent = 16;
constexpr int max_indent_depth = 12;  // deeper rows are drawn at this depth's indent
constexpr std::size_t entry_chars = 32;
constexpr std::size_t title_chars = 64;
constexpr std::size_t name_chars = 32;
constexpr std::size_t value_chars = 60;
constexpr std::size_t attribute_chars = 64;

// One code point as UTF-8.
void put_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The code points of a text: each ill-formed part of its UTF-8 (the
// longest start of a sequence that could still have been valid) becomes one
// U+FFFD, and so does every character XML cannot hold or a person cannot
// see (C0 and C1 controls, DEL, U+FFFE, U+FFFF).
std::vector<char32_t> code_points(std::string_view raw) {
  std::vector<char32_t> out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto lead = static_cast<unsigned char>(raw[i]);
    std::size_t length = 0;
    char32_t cp = 0;
    if (lead < 0x80) {
      length = 1;
      cp = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < length; ++k) {
      if (i + k >= raw.size()) break;
      const auto c = static_cast<unsigned char>(raw[i + k]);
      unsigned char low = 0x80, high = 0xBF;
      if (k == 1) {
        // No overlong forms, no surrogates, nothing above U+10FFFF.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
      }
      if (c < low || c > high) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (k < length) {
      out.push_back(0xFFFD);
      i += k;
      continue;
    }
    i += length;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xFFFE || cp == 0xFFFF) cp = 0xFFFD;
    out.push_back(cp);
  }
  return out;
}

// The first character item `name` of the view, depth first.
const FrameViewItem* find_text(const std::vector<FrameViewItem>& items, const char* name) {
  for (const FrameViewItem& item : items) {
    if (item.shape == FrameViewItem::Shape::value && svg_is_text_kind(item.kind) &&
        svg_same_name(item.name, name))
      return &item;
    if (const FrameViewItem* found = find_text(item.items, name)) return found;
  }
  return nullptr;
}

// The last character item `name` directly in `items`: a list that has one
// appended again names what is current.
const FrameViewItem* last_text(const std::vector<FrameViewItem>& items, const char* name) {
  const FrameViewItem* found = nullptr;
  for (const FrameViewItem& item : items)
    if (item.shape == FrameViewItem::Shape::value && svg_is_text_kind(item.kind) &&
        svg_same_name(item.name, name))
      found = &item;
  return found;
}

// The data set a display shows, "LIBNAME.MEMNAME" from the last of each in
// the first list that holds a MEMNAME (depth first); empty without one.
std::string data_set_of(const std::vector<FrameViewItem>& items) {
  const FrameViewItem* library = last_text(items, "LIBNAME");
  const FrameViewItem* member = last_text(items, "MEMNAME");
  if (member != nullptr)
    return (library != nullptr ? svg_unquoted(library->value) + "." : std::string()) +
           svg_unquoted(member->value);
  for (const FrameViewItem& item : items)
    if (std::string found = data_set_of(item.items); !found.empty()) return found;
  return {};
}

// The items in the order drawn, each with the index of its last descendant.
struct Row {
  const FrameViewItem* item;
  std::size_t last;
};
void flatten(const std::vector<FrameViewItem>& items, std::vector<Row>& rows) {
  for (const FrameViewItem& item : items) {
    const std::size_t at = rows.size();
    rows.push_back({&item, at});
    flatten(item.items, rows);
    rows[at].last = rows.size() - 1;
  }
}

// What a row shows after its kind and name.
std::string value_text(const FrameViewItem& item) {
  switch (item.shape) {
    case FrameViewItem::Shape::value:
      if (svg_is_text_kind(item.kind) && item.value != "nil")
        return "\"" + svg_text(svg_unquoted(item.value), value_chars - 2) + "\"";
      return svg_text(item.value, value_chars);
    case FrameViewItem::Shape::list: return item.kind == 'I' ? "-&gt; list" : "list";
    case FrameViewItem::Shape::alias: return "= " + svg_text(item.value, value_chars - 2);
    case FrameViewItem::Shape::gone: return "gone";
  }
  return {};
}

class Picture {
 public:
  explicit Picture(double height) : height_(height) {}
  std::string x(double v) const { return svg_number(v, 0, width); }
  std::string y(double v) const { return svg_number(v, 0, height_); }
  double height() const { return height_; }

 private:
  double height_;
};

}  // namespace

// A C item's text back from the view's quoted form ("..." with \" \\ and
// \xNN escapes); any other value as it is.
std::string svg_unquoted(std::string_view v) {
  if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
  v = v.substr(1, v.size() - 2);
  std::string out;
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      if (v[i + 1] == 'x' && i + 3 < v.size() && hex(v[i + 2]) >= 0 && hex(v[i + 3]) >= 0) {
        out += static_cast<char>(hex(v[i + 2]) * 16 + hex(v[i + 3]));
        i += 3;
        continue;
      }
      out += v[i + 1];
      ++i;
      continue;
    }
    out += v[i];
  }
  return out;
}

bool svg_is_text_kind(char k) { return k == 'C' || k == 'P' || k == '$' || k == 'T'; }

// A name compared as the lists compare names: case-blind, trailing blanks
// left out.
bool svg_same_name(const std::optional<std::string>& name, std::string_view wanted) {
  if (!name) return false;
  std::string_view n = *name;
  while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
  if (n.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < n.size(); ++i) {
    char c = n[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != wanted[i]) return false;
  }
  return true;
}

SvgChart svg_chart_of(std::string_view entry) {
  for (const ChartRow& row : charts)
    if (row.entry == entry) return row.chart;
  return nullptr;
}

std::string svg_text(std::string_view raw, std::size_t max_chars) {
  std::vector<char32_t> cps = code_points(raw);
  if (max_chars > 0 && cps.size() > max_chars) {
    cps.resize(max_chars - 1);
    cps.push_back(0x2026);
  }
  std::string out;
  out.reserve(cps.size());
  for (const char32_t cp : cps) {
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: put_utf8(cp, out);
    }
  }
  return out;
}

std::string svg_number(double v, double low, double high) {
  if (!std::isfinite(v)) v = low;
  v = std::clamp(v, low, high);
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  if (ec != std::errc()) return svg_number(low, low, low);
  std::string s(buf, end);
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string svg_picture(const SvgSubject& subject, const FrameView& view) {
  std::vector<Row> rows;
  flatten(view.items, rows);
  const std::size_t drawn = std::min(rows.size(), svg_max_rows);
  const std::size_t more = rows.size() - drawn;
  const SvgChart chart = svg_chart_of(subject.entry);

  const double chart_top = title_height + margin;
  const double items_top = chart != nullptr ? chart_top + chart_height + margin : chart_top;
  // At least one row: "(no items)" or "(gone)" when there is nothing to draw.
  const std::size_t lines = std::max<std::size_t>(drawn + (more > 0 ? 1 : 0), 1);
  const Picture p(items_top + static_cast<double>(lines) * row_height + margin);
  const auto row_y = [&](std::size_t i) {
    return items_top + static_cast<double>(i) * row_height + 13;
  };
  const auto row_x = [](int depth) {
    return margin + indent * std::clamp(depth, 0, max_indent_depth);
  };

  const std::string window_text =
      subject.window != 0
          ? "window " + std::to_string(subject.window)
          : "modal frame, " + std::string(subject.phase == "run" ? "at its run" : "answered");
  std::string out;
  out.reserve(4096 + drawn * 200);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + p.x(width) + "\" height=\"" +
         p.y(p.height()) + "\" viewBox=\"0 0 " + p.x(width) + " " + p.y(p.height()) +
         "\" data-entry=\"" + svg_text(subject.entry, attribute_chars) + "\" data-window=\"" +
         (subject.window != 0 ? std::to_string(subject.window) : std::string("modal")) + "\"";
  if (subject.window == 0)
    out += " data-phase=\"" + svg_text(subject.phase, attribute_chars) + "\"";
  out += ">\n";
  out += "<title>" + svg_text(subject.entry, attribute_chars) + " " + window_text + "</title>\n";
  out +=
      "<style>text{font-family:monospace;font-size:12px;fill:#222}"
      ".title-bar text{font-size:13px;fill:#fff}.title-bar .entry{font-weight:bold}"
      ".k{fill:#777}.n{fill:#124}.v{fill:#262}.more text{fill:#777;font-style:italic}"
      "</style>\n";
  out += "<rect x=\"0\" y=\"0\" width=\"" + p.x(width) + "\" height=\"" + p.y(p.height()) +
         "\" fill=\"#fbfbf8\" stroke=\"#888\"/>\n";

  // The title bar: the entry, the window and the window's name (WNAME);
  // below them the data set shown (the last LIBNAME and MEMNAME) and TITLE1.
  out += "<g class=\"title-bar\">\n";
  out += "<rect x=\"0\" y=\"0\" width=\"" + p.x(width) + "\" height=\"" + p.y(title_height) +
         "\" fill=\"#2d4a6b\"/>\n";
  const auto bar_text = [&](const char* cls, double x, double y, const std::string& text,
                            std::size_t chars) {
    out += std::string("<text class=\"") + cls + "\" x=\"" + p.x(x) + "\" y=\"" + p.y(y) + "\">" +
           svg_text(text, chars) + "</text>\n";
  };
  bar_text("entry", margin, 20, subject.entry, entry_chars);
  bar_text("window", 280, 20, window_text, entry_chars);
  if (const FrameViewItem* name = find_text(view.items, "WNAME"))
    bar_text("window-name", 440, 20, svg_unquoted(name->value), title_chars);
  if (const std::string data_set = data_set_of(view.items); !data_set.empty())
    bar_text("data-set", margin, 42, data_set, entry_chars);
  if (const FrameViewItem* title = find_text(view.items, "TITLE1"))
    bar_text("title1", 280, 42, svg_unquoted(title->value), title_chars);
  out += "</g>\n";

  if (chart != nullptr) {
    out += "<g class=\"chart\">\n";
    chart(view, {margin, chart_top, width - 2 * margin, chart_height}, out);
    out += "</g>\n";
  }

  // The items, a row each; a guide line beside the rows of each list.
  out += "<g class=\"items\">\n";
  if (rows.empty())
    out += "<text class=\"empty\" x=\"" + p.x(margin) + "\" y=\"" + p.y(row_y(0)) + "\">" +
           (view.gone ? "(gone)" : "(no items)") + "</text>\n";
  for (std::size_t i = 0; i < drawn; ++i) {
    const FrameViewItem& item = *rows[i].item;
    const double x = row_x(item.depth);
    out += "<g class=\"item\" data-depth=\"" + std::to_string(item.depth) + "\" data-kind=\"" +
           svg_text(std::string_view(&item.kind, 1)) + "\"";
    if (item.name) out += " data-name=\"" + svg_text(*item.name, attribute_chars) + "\"";
    if (item.shape == FrameViewItem::Shape::value)
      out +=
          " data-value=\"" +
          svg_text(svg_is_text_kind(item.kind) ? svg_unquoted(item.value) : item.value, attribute_chars) +
          "\"";
    out += ">";
    out += "<text x=\"" + p.x(x) + "\" y=\"" + p.y(row_y(i)) + "\"><tspan class=\"k\">" +
           svg_text(std::string_view(&item.kind, 1)) + "</tspan> <tspan class=\"n\">" +
           (item.name ? svg_text(*item.name, name_chars) : std::string("-")) +
           "</tspan> <tspan class=\"v\">" + value_text(item) + "</tspan></text>";
    const std::size_t last = std::min(rows[i].last, drawn - 1);
    if (item.shape == FrameViewItem::Shape::list && last > i)
      out += "<line x1=\"" + p.x(x + 4) + "\" y1=\"" + p.y(row_y(i) + 4) + "\" x2=\"" + p.x(x + 4) +
             "\" y2=\"" + p.y(row_y(last) + 4) + "\" stroke=\"#bbb\"/>";
    out += "</g>\n";
  }
  if (more > 0)
    out += "<g class=\"more\" data-count=\"" + std::to_string(more) + "\"><text x=\"" +
           p.x(margin) + "\" y=\"" + p.y(row_y(drawn)) + "\">… " + std::to_string(more) +
           " more items not drawn</text></g>\n";
  out += "</g>\n</svg>\n";
  return out;
}

}  // namespace qel::platform
