// The SVG writer: a picture of a window of the headless display manager,
// drawn from the frame view of its lists (never from a module's own data),
// for a person to open in a browser. The text is deterministic: the same
// view gives the same bytes. Every coordinate is a finite number inside the
// view box. Texts are escaped for XML; control characters and bytes that
// are not UTF-8 become U+FFFD, and a text longer than its column is cut
// with an ellipsis at a fixed number of characters.
//
// The structure the tests read:
//
//   <svg ... viewBox="0 0 W H" data-entry="BYDSPPDF" data-window="3">
//     <g class="title-bar">        entry, window id (or the modal phase),
//                                  TITLE1 when the view holds one
//     <g class="chart">            only for an entry that has a chart
//     <g class="items">            the view's items in order, one
//       <g class="item" data-depth data-kind data-name>  per row, nested
//                                  lists indented below their item, a
//                                  guide line beside each list's items
//       <g class="more" data-count>  the rows past max_rows, counted
//
// A modal frame has data-window="modal" and data-phase "run" (its lists
// when it ran) or "answered" (after its queued answer).
//
// Charts (drawn by the chart of an entry, svg_chart_of) keep this
// structure, which later pictures and their tests rely on:
//   - a chart is <g class="plot"> with data-x-min, data-x-max, data-y-min,
//     data-y-max (its data ranges) holding <rect class="plot-area"> (the
//     area those ranges map onto) and what is drawn in it;
//   - a series is <g class="series" data-name="NAME"> holding one
//     <polyline> per unbroken run of points: a missing value ends a run and
//     is never drawn;
//   - a bar is <rect class="bar" data-name data-value>, a limit line
//     <line class="limit" data-name data-value>.
// svg_number and svg_text give the numbers and texts of those attributes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/display/frame_view.h"

namespace qel::platform {

// What the title bar names.
struct SvgSubject {
  std::string entry;   // the frame entry, such as BYDSPPDF
  int32_t window = 0;  // the window id; 0 for a modal frame
  std::string phase;   // a modal frame: "run" or "answered"
};

// An area of the picture, in its coordinates.
struct SvgArea {
  double x = 0, y = 0, width = 0, height = 0;
};

// A chart drawn from a frame's view: SVG elements appended to `out`, every
// coordinate inside `area`.
using SvgChart = void (*)(const FrameView& view, const SvgArea& area, std::string& out);

// The chart of a frame entry (the result display's four, svg_charts.h);
// null when it has none.
SvgChart svg_chart_of(std::string_view entry);

// The picture of a window (or a modal frame) whose lists `view` shows.
std::string svg_picture(const SvgSubject& subject, const FrameView& view);

// Rows drawn at most; the rest are counted in one row.
constexpr std::size_t svg_max_rows = 400;

// A text as it may stand in SVG or HTML content or in a quoted attribute:
// control characters and invalid UTF-8 replaced by U+FFFD, cut to at most
// `max_chars` characters (the last one an ellipsis when cut; 0: no limit),
// and & < > " ' escaped.
std::string svg_text(std::string_view raw, std::size_t max_chars = 0);

// A coordinate or value as an attribute: a finite number with at most two
// decimals, in [low, high] (a number outside is brought to the nearer end;
// one that is not finite to `low`).
std::string svg_number(double v, double low, double high);

}  // namespace qel::platform
