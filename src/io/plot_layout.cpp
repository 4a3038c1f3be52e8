#include "io/plot_layout.h"

#include <algorithm>
#include <cmath>

#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

constexpr double kTolerance = 1.0E-6;
constexpr double kStartMin = 1.0E9;
constexpr double kStartMax = -1.0E9;

// A range of no width gets one unit on each side.
void Widen(double& lo, double& hi) {
    if (std::fabs(hi - lo) < kTolerance) {
        lo -= 1.0;
        hi += 1.0;
    }
}

// Tick value k of a scale; a value that should be zero but is a rounding
// residue of the sum is zero, so that no label reads "-0.0".
double TickValue(const AxisScale& scale, int k) {
    const double v = scale.vFirst + k * scale.step;
    return std::fabs(v) < 1.0E-9 * scale.step ? 0.0 : v;
}

int ScaleDecimals(const AxisScale& scale) {
    int decimals = 0;
    for (int k = 0; k <= scale.n; ++k) decimals = std::max(decimals, DecimalsNeeded(TickValue(scale, k)));
    return decimals;
}

}  // namespace

AxisScale NiceScale(double lo, double hi) {
    // Callers widen a range of no width; a reversed or non-finite one would
    // leave no scale at all, so it is taken as a unit on each side of lo.
    if (!(std::isfinite(lo) && std::isfinite(hi) && hi > lo)) {
        lo = std::isfinite(lo) ? lo : 0.0;
        hi = lo + 1.0;
        lo -= 1.0;
    }
    AxisScale scale;
    const double t = (hi - lo) * 0.1;
    const int e = static_cast<int>(std::trunc(std::log10(t)));
    const double decade = std::pow(10.0, e);
    double m = std::trunc(t / decade);
    if (std::fabs(m - t / decade) > kTolerance) m += 1.0;
    scale.step = m * decade;
    scale.vFirst = std::floor(lo / decade) * decade;
    scale.n = 0;
    while (scale.vFirst + scale.n * scale.step < hi) ++scale.n;
    scale.vLast = scale.vFirst + scale.n * scale.step;
    return scale;
}

int DecimalsNeeded(double v) {
    const double a = std::fabs(v);
    long long q = std::llround(1.0E5 * (a - std::trunc(a)));
    // q = 100000: the fraction rounds up to a whole number.
    if (q == 0 || q == 100000) return 0;
    int trailingZeros = 0;
    while (q % 10 == 0) {
        q /= 10;
        ++trailingZeros;
    }
    return 5 - trailingZeros;
}

std::string LabelFormat(double v, int d) {
    // An integer wider than 9 characters gets a two-digit width rather than
    // a label cut short.
    if (d <= 0) return "I" + std::to_string(text::FormatI(static_cast<long long>(std::trunc(v)), 0).size());
    std::string written = text::FormatF(v, 16, d);
    written.erase(0, written.find_first_not_of(' '));
    return "F" + std::to_string(written.size()) + "." + std::to_string(d);
}

std::string TickLabel(double v, int d) {
    const std::string format = "(" + LabelFormat(v, d) + ")";
    const text::Value value = d <= 0 ? text::Value(static_cast<long long>(std::trunc(v))) : text::Value(v);
    std::string label = text::FormatRecords(format, {value}).front();
    label.erase(0, label.find_first_not_of(' '));
    return label;
}

PlotView PlotLayout::FullView() const {
    PlotView full{xMin, xMax, yMin + differenceOffset + dMin, yMax};
    Widen(full.xLo, full.xHi);
    Widen(full.yLo, full.yHi);
    return full;
}

PlotLayout MakePlotLayout(const PlotData& plot, const std::optional<PlotView>& view) {
    PlotLayout layout;
    layout.xMin = layout.yMin = layout.dMin = kStartMin;
    layout.xMax = layout.yMax = layout.dMax = kStartMax;
    bool any = false;
    for (std::size_t i = 0; i < plot.size(); ++i) {
        const double x = plot.x[i], yobs = plot.yobs[i], ycalc = plot.ycalc[i];
        if (!std::isfinite(x) || !std::isfinite(yobs) || !std::isfinite(ycalc)) continue;
        any = true;
        layout.xMin = std::min(layout.xMin, x);
        layout.xMax = std::max(layout.xMax, x);
        layout.yMin = std::min({layout.yMin, yobs, ycalc});
        layout.yMax = std::max({layout.yMax, yobs, ycalc});
        layout.dMin = std::min(layout.dMin, yobs - ycalc);
        layout.dMax = std::max(layout.dMax, yobs - ycalc);
    }
    if (!any) {
        // Nothing to draw: an empty frame around zero instead of the
        // reversed starting ranges.
        layout.xMin = layout.xMax = layout.yMin = layout.yMax = layout.dMin = layout.dMax = 0.0;
    }

    // Room below the pattern for the rows of Bragg marks and the difference curve.
    const double delta = layout.yMax - layout.yMin;
    const double spread = layout.dMax - layout.dMin;
    layout.differenceOffset = -spread - 0.2 * (1.0 + 0.15 * plot.phases) * delta;
    layout.yLow = layout.yMin;

    PlotView shown = layout.FullView();
    if (view && view->xHi > view->xLo && view->yHi > view->yLo) {
        layout.zoomed = view->xLo > shown.xLo || view->xHi < shown.xHi || view->yLo > shown.yLo ||
                        view->yHi < shown.yHi;
        shown = *view;
    }
    layout.xScale = NiceScale(shown.xLo, shown.xHi);
    layout.yScale = NiceScale(shown.yLo, shown.yHi);
    layout.sx = PlotLayout::W / (layout.xScale.vLast - layout.xScale.vFirst);
    layout.sy = PlotLayout::H / (layout.yScale.vLast - layout.yScale.vFirst);

    const int xDecimals = ScaleDecimals(layout.xScale);
    for (int k = 0; k <= layout.xScale.n; ++k) {
        const double X = PlotLayout::L + k * PlotLayout::W / layout.xScale.n;
        const std::string text = TickLabel(TickValue(layout.xScale, k), xDecimals);
        layout.xTicks.push_back(X);
        layout.xLabels.push_back({text, X - 0.005 * text.size(), PlotLayout::B + 0.015});
    }
    const int yDecimals = ScaleDecimals(layout.yScale);
    layout.xLab = PlotLayout::L;
    for (int k = 0; k <= layout.yScale.n; ++k) {
        const double Y = PlotLayout::B - k * PlotLayout::H / layout.yScale.n;
        const std::string text = TickLabel(TickValue(layout.yScale, k), yDecimals);
        const double x = PlotLayout::L - 0.02 - 0.01 * text.size();
        layout.yTicks.push_back(Y);
        layout.yLabels.push_back({text, x, Y - 0.02});
        layout.xLab = std::min(layout.xLab, x);
    }
    return layout;
}

PlotView ZoomView(const PlotView& shown, double cx, double cy, double factor) {
    return {cx - (cx - shown.xLo) * factor, cx + (shown.xHi - cx) * factor, cy - (cy - shown.yLo) * factor,
            cy + (shown.yHi - cy) * factor};
}

PlotView PanView(const PlotView& shown, double dx, double dy) {
    return {shown.xLo + dx, shown.xHi + dx, shown.yLo + dy, shown.yHi + dy};
}

const PlotTick* NearestTick(const PlotData& plot, double x) {
    const PlotTick* nearest = nullptr;
    for (const PlotTick& tick : plot.ticks) {
        if (nearest == nullptr || std::fabs(tick.position - x) < std::fabs(nearest->position - x)) nearest = &tick;
    }
    return nearest;
}

}  // namespace pellamar
