#include "io/plot_layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pellamar {
namespace {

struct ScaleCase {
    double lo, hi;
    double step;
    int n;
    double vFirst, vLast;
};

TEST(PlotLayout, NiceScaleRoundsTheAxis) {
    const ScaleCase cases[] = {
        {10.0, 120.0, 20.0, 6, 10.0, 130.0},
        {0.5, 3.2, 1.0, 4, 0.0, 4.0},
        {0.0, 0.5, 0.1, 5, 0.0, 0.5},
        // t = 3545: decade 1000, 3.545 rounds up to a step of 4000.
        {-19650.0, 15800.0, 4000.0, 9, -20000.0, 16000.0},
        // A whole mantissa is kept: t = 2 gives a step of 2.
        {0.0, 20.0, 2.0, 10, 0.0, 20.0},
    };
    for (const ScaleCase& c : cases) {
        const AxisScale scale = NiceScale(c.lo, c.hi);
        EXPECT_NEAR(scale.step, c.step, 1e-12 * c.step) << c.lo << " ... " << c.hi;
        EXPECT_EQ(scale.n, c.n) << c.lo << " ... " << c.hi;
        EXPECT_NEAR(scale.vFirst, c.vFirst, 1e-12) << c.lo << " ... " << c.hi;
        EXPECT_NEAR(scale.vLast, c.vLast, 1e-9) << c.lo << " ... " << c.hi;
    }
    // A reversed or non-finite range still gives a scale that ends.
    for (const auto& [lo, hi] : {std::pair{5.0, 5.0}, {1e9, -1e9}, {0.0, INFINITY}, {NAN, 1.0}}) {
        const AxisScale scale = NiceScale(lo, hi);
        EXPECT_TRUE(std::isfinite(scale.vFirst) && std::isfinite(scale.vLast) && scale.vLast > scale.vFirst);
    }
}

TEST(PlotLayout, DecimalsNeededCountsTheSignificantDecimals) {
    const std::pair<double, int> cases[] = {
        {2.5, 1},   {0.025, 3}, {130.0, 0}, {-0.25, 2}, {0.00001, 5}, {3 * 0.1, 1},
        // A fraction that rounds up to a whole number needs no decimals.
        {2.999999, 0},
    };
    for (const auto& [v, d] : cases) EXPECT_EQ(DecimalsNeeded(v), d) << v;
}

struct FormatCase {
    double v;
    int d;
    const char* descriptor;
    const char* label;
};

TEST(PlotLayout, LabelFormatAndTickLabel) {
    const FormatCase cases[] = {
        {20.0, 0, "I2", "20"},
        {-20000.0, 0, "I6", "-20000"},
        {12.9, 0, "I2", "12"},  // an integer label truncates toward zero
        {0.5, 1, "F3.1", "0.5"},
        {3.0, 1, "F3.1", "3.0"},
        {-0.025, 3, "F6.3", "-0.025"},
        {150.25, 2, "F6.2", "150.25"},
        // Wider than the one-digit width of the integer descriptor.
        {1234567890.0, 0, "I10", "1234567890"},
    };
    for (const FormatCase& c : cases) {
        EXPECT_EQ(LabelFormat(c.v, c.d), c.descriptor) << c.v;
        EXPECT_EQ(TickLabel(c.v, c.d), c.label) << c.v;
    }
}

PlotData ThreePoints() {
    PlotData plot;
    plot.phases = 2;
    plot.x = {20.0f, 21.0f, 22.0f};
    plot.yobs = {100.0f, 500.0f, 300.0f};
    plot.ycalc = {120.0f, 400.0f, 300.0f};
    return plot;
}

TEST(PlotLayout, RoomBelowThePatternForMarksAndDifference) {
    const PlotLayout layout = MakePlotLayout(ThreePoints());
    // Intensities 100 ... 500 (delta 400), differences -20 ... 100 (D 120):
    // D_off = -120 - 0.2 (1 + 0.15 * 2) 400 = -224; the lowest difference
    // point is at 100 - 224 - 20 = -144, and NiceScale(-144, 500) gives
    // steps of 70 from -150 to 550.
    EXPECT_DOUBLE_EQ(layout.yLow, 100.0);
    EXPECT_NEAR(layout.differenceOffset, -224.0, 1e-9);
    EXPECT_NEAR(layout.yScale.step, 70.0, 1e-9);
    EXPECT_EQ(layout.yScale.n, 10);
    EXPECT_NEAR(layout.yScale.vFirst, -150.0, 1e-9);
    ASSERT_EQ(layout.yLabels.size(), 11u);
    EXPECT_EQ(layout.yLabels.front().text, "-150");
    EXPECT_EQ(layout.yLabels.back().text, "550");
    // The y title stands left of the widest label: L - 0.02 - 0.01 * 4.
    EXPECT_NEAR(layout.xLab, 0.09, 1e-12);
    // x 20 ... 22: steps of 1 from 20 (decade 1), labels "20" ... "22" at B + 0.015.
    ASSERT_EQ(layout.xLabels.size(), 3u);
    EXPECT_EQ(layout.xLabels[1].text, "21");
    EXPECT_NEAR(layout.xLabels[1].x, 0.5 - 0.005 * 2, 1e-12);
    EXPECT_NEAR(layout.xLabels[1].y, 0.865, 1e-12);
    // The ends of the scales are the corners of the frame.
    EXPECT_NEAR(layout.X(20.0), PlotLayout::L, 1e-12);
    EXPECT_NEAR(layout.X(22.0), PlotLayout::R, 1e-12);
    EXPECT_NEAR(layout.Y(-150.0), PlotLayout::B, 1e-12);
    EXPECT_NEAR(layout.Y(550.0), PlotLayout::T, 1e-12);
    EXPECT_FALSE(layout.zoomed);
}

TEST(PlotLayout, EqualIntensitiesAndASinglePositionAreWidenedByOne) {
    PlotData plot;
    plot.x = {30.0f};
    plot.yobs = {7.0f};
    plot.ycalc = {7.0f};
    const PlotView full = MakePlotLayout(plot).FullView();
    EXPECT_DOUBLE_EQ(full.xLo, 29.0);
    EXPECT_DOUBLE_EQ(full.xHi, 31.0);
    EXPECT_DOUBLE_EQ(full.yLo, 6.0);
    EXPECT_DOUBLE_EQ(full.yHi, 8.0);

    // No point at all (every one excluded): an empty frame around zero.
    const PlotLayout empty = MakePlotLayout(PlotData{});
    EXPECT_DOUBLE_EQ(empty.FullView().xLo, -1.0);
    EXPECT_TRUE(std::isfinite(empty.sx) && std::isfinite(empty.sy));
}

TEST(PlotLayout, MarkRowsOfThreePhasesLieBelowThePatternAboveTheDifference) {
    PlotData plot = ThreePoints();
    plot.phases = 3;
    const PlotLayout layout = MakePlotLayout(plot);
    // 0.05, 0.10 and 0.15 of (y_max - y_low) = 400 below y_low = 100.
    for (int p = 1; p <= 3; ++p) EXPECT_NEAR(layout.TickRowY(p), 100.0 - 20.0 * p, 1e-9);
    double lowestDifference = 1e9;
    for (std::size_t i = 0; i < plot.size(); ++i) {
        lowestDifference = std::min(lowestDifference, layout.DifferenceY(plot, i));
    }
    EXPECT_LT(lowestDifference, layout.TickRowY(3));
    EXPECT_GE(lowestDifference, layout.yScale.vFirst);
}

TEST(PlotLayout, ZoomKeepsThePointUnderTheCursorAndPanShifts) {
    const PlotView shown{10.0, 30.0, 0.0, 100.0};
    const PlotView zoomed = ZoomView(shown, 15.0, 80.0, 0.5);
    EXPECT_DOUBLE_EQ(zoomed.xLo, 12.5);
    EXPECT_DOUBLE_EQ(zoomed.xHi, 22.5);
    EXPECT_DOUBLE_EQ(zoomed.yLo, 40.0);
    EXPECT_DOUBLE_EQ(zoomed.yHi, 90.0);
    const PlotView panned = PanView(shown, 2.0, -5.0);
    EXPECT_DOUBLE_EQ(panned.xLo, 12.0);
    EXPECT_DOUBLE_EQ(panned.yHi, 95.0);

    const PlotLayout layout = MakePlotLayout(ThreePoints(), PlotView{20.5, 21.5, 300.0, 520.0});
    EXPECT_TRUE(layout.zoomed);
    EXPECT_LE(layout.xScale.vFirst, 20.5);
    EXPECT_GE(layout.xScale.vLast, 21.5);
    EXPECT_LT(layout.xScale.vLast - layout.xScale.vFirst, 2.0);
}

TEST(PlotLayout, NearestTickOfAnyPhase) {
    PlotData plot;
    plot.ticks = {{20.0f, 1, 1, 0, 0}, {21.2f, 2, 1, 1, 0}, {23.0f, 1, 1, 1, 1}};
    ASSERT_NE(NearestTick(plot, 21.0), nullptr);
    EXPECT_EQ(NearestTick(plot, 21.0)->phase, 2);
    EXPECT_EQ(NearestTick(plot, 99.0)->l, 1);
    EXPECT_EQ(NearestTick(PlotData{}, 1.0), nullptr);
}

}  // namespace
}  // namespace pellamar
