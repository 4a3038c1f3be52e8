// Where everything of the pattern plot goes, as fractions of the drawing area
// (x from the left edge 0 to the right edge 1, y from the top edge 0 to the
// bottom edge 1): the frame, the axis scales and their labels, and the mapping
// of a data point. No drawing here; the windows and the image writer paint
// what this computes, so that both draw the same plot.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "io/plot_data.h"

namespace pellamar {

// A rounded axis: ticks at vFirst + k step, k = 0 ... n, ending at vLast.
struct AxisScale {
    double step = 1.0;
    int n = 1;
    double vFirst = 0.0;
    double vLast = 1.0;
};

// The axis from lo to hi cut into round steps: a step of 1, 2, ... 10 times a
// power of ten near a tenth of the range, starting at the multiple of that
// power of ten at or below lo.
AxisScale NiceScale(double lo, double hi);

// Decimals a tick label needs to show v (at most 5).
int DecimalsNeeded(double v);

// The edit descriptor of the tick label of v with d decimals: "Iw" for d = 0,
// else "Fw.d", w being the width of the value without blanks.
std::string LabelFormat(double v, int d);

// The label text: v written by LabelFormat(v, d), without blanks (an integer
// label writes v truncated toward zero).
std::string TickLabel(double v, int d);

// The part of the data shown when the user has zoomed or panned.
struct PlotView {
    double xLo = 0.0, xHi = 1.0;
    double yLo = 0.0, yHi = 1.0;
};

struct AxisLabel {
    std::string text;
    double x = 0.0, y = 0.0;  // top-left corner of the text
};

struct PlotLayout {
    static constexpr double L = 0.15, T = 0.15, R = 0.85, B = 0.85;
    static constexpr double W = R - L, H = B - T;

    // Data ranges as found: x, the intensities (observed and calculated) and
    // the difference yobs - ycalc.
    double xMin = 0.0, xMax = 0.0, yMin = 0.0, yMax = 0.0, dMin = 0.0, dMax = 0.0;
    double yLow = 0.0;        // the lowest intensity, where the marks start
    double differenceOffset = 0.0;  // D_off: added with yLow to the difference curve

    AxisScale xScale, yScale;
    double sx = 1.0, sy = 1.0;
    bool zoomed = false;  // a view narrower than the whole plot

    std::vector<double> xTicks;  // X of every tick, ends included
    std::vector<double> yTicks;  // Y of every tick, ends included
    std::vector<AxisLabel> xLabels, yLabels;
    double xLab = L;  // left edge of the leftmost y label

    double X(double x) const { return L + (x - xScale.vFirst) * sx; }
    double Y(double y) const { return B - (y - yScale.vFirst) * sy; }
    double DataX(double X) const { return xScale.vFirst + (X - L) / sx; }
    double DataY(double Y) const { return yScale.vFirst + (B - Y) / sy; }

    // The intensity at which the difference curve draws point i, and the
    // intensity of the row of Bragg marks of phase p.
    double DifferenceY(const PlotData& plot, std::size_t i) const {
        return plot.difference(i) + yLow + differenceOffset;
    }
    double TickRowY(int phase) const { return yLow - 0.05 * phase * (yMax - yLow); }

    // The whole range the plot covers by itself, in data units.
    PlotView FullView() const;
    // The range the axes span now, from the first to the last tick.
    PlotView ShownView() const { return {xScale.vFirst, xScale.vLast, yScale.vFirst, yScale.vLast}; }
};

// The layout of a plot: ranges over every point, room below the pattern for
// the Bragg marks and the difference curve, round scales. With a view, the
// axes span the view instead (zoom and pan).
PlotLayout MakePlotLayout(const PlotData& plot, const std::optional<PlotView>& view = std::nullopt);

// The view scaled by `factor` about the data point (cx, cy), which stays where
// it is on the screen (factor < 1 zooms in).
PlotView ZoomView(const PlotView& shown, double cx, double cy, double factor);

// The view moved by (dx, dy) in data units.
PlotView PanView(const PlotView& shown, double dx, double dy);

// The Bragg mark nearest to the abscissa x, of any phase; none when the plot
// has no marks.
const PlotTick* NearestTick(const PlotData& plot, double x);

}  // namespace pellamar
