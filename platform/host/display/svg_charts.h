// The charts of the result display's frames, drawn from the lists the
// window's frame view shows under DISPLAY (reached through BYNAV):
//   BYDSPPLC  SCALED against the rows' first column (FACTOR1), one series;
//   BYDSPPLS  the surface's NXVALS lines of NZVALS points each, SCALED
//             against the second column (FACTOR2), a series per line named
//             by its first column's value ("FACTOR1=0.01");
//   BYDSPPDF  the density PDF and the cumulative CDF against SCALED with
//             the limits AR, AR_L and AR_U as vertical lines, and beside
//             them HLIST's sensitivities as bars named by VLIST;
//   BYDSPSIM  the scaled statistics (VAR, VAR_L, VAR_U; without them every
//             column after _DATE_) over SIMULATIONTIME, and beside them
//             HLIST's bars of each time point.
// The percentage columns and limits, on another axis, are not drawn; the
// titles and axis labels are DISPLAY's, as the builders wrote them.
//   BYTABCC   the selector: a column per variable of BYINFO (at most six),
//             its values from VALUES (at most 22, a window holding the
//             chosen one) with the chosen one (VALNO of BYSELECT or
//             CCSELECT by its BYTYPE, else of BYGROUP) marked, and
//             DISPLAY's BY line below;
//   YLDCURVE  the yield curves of RSKGYLD's BONDS: YIELD against MATURITY
//             (never LOGMATUR, so a maturity of 0 is drawn at 0), a series
//             per bond in its COLOR, carrying its PICKED, VISIBILE and
//             EDITED; a picked curve drawn wider.
//
// A chart's plots map their data ranges onto their plot areas linearly:
//   x = area.x + (v - x_min) / (x_max - x_min) * area.width
//   y = area.y + area.height - (v - y_min) / (y_max - y_min) * area.height
// A bar is horizontal, from x of the value 0 to x of its value, in a band
// of its own (the bars' y range counts the bands).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/host/display/frame_view.h"
#include "platform/host/display/svg_writer.h"

namespace qel::platform {

void svg_curve_chart(const FrameView& view, const SvgArea& area, std::string& out);
void svg_surface_chart(const FrameView& view, const SvgArea& area, std::string& out);
void svg_density_chart(const FrameView& view, const SvgArea& area, std::string& out);
void svg_time_chart(const FrameView& view, const SvgArea& area, std::string& out);
void svg_selector_chart(const FrameView& view, const SvgArea& area, std::string& out);
void svg_yield_chart(const FrameView& view, const SvgArea& area, std::string& out);

// Reading a view, for the writer and the charts.
// A character kind (C, P, $, T).
bool svg_is_text_kind(char kind);
// A name compared as the lists compare names: case-blind, trailing blanks
// left out; `wanted` in upper case.
bool svg_same_name(const std::optional<std::string>& name, std::string_view wanted);
// A character item's text back from the view's quoted form; any other
// value as it is.
std::string svg_unquoted(std::string_view value);

}  // namespace qel::platform
