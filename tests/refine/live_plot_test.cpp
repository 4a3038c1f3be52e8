/*
 * Tests how the plot of a refinement is built and shown, using a scripted UI that records dialogs,
 * message boxes and plots instead of drawing. FillSmallPattern builds a tiny two-phase pattern
 * with one excluded region, which the first two tests share. MakePlotData must drop points and
 * reflection marks inside excluded regions. PlotPattern asks at each cycle whether to continue,
 * and a No stops the run with a ProgramStop. SavePlotImage stops the run when no image file gets
 * written.
 */
#include "refine/live_plot.h"

#include <gtest/gtest.h>

#include "io/plot_layout.h"
#include "io/program_stop.h"
#include "support/scripted_ui.h"

namespace pellamar {
namespace {

using testing::ScriptedUI;

// Five points at 10 ... 14 with one excluded region around 12, and a mark of
// each of two phases on either side of it and one inside it.
void FillSmallPattern(ModelStore& store) {
    // The trailing spaces must be trimmed: the plot title is expected as "Two phases".
    store.model.title = "Two phases   ";
    store.model.Nph = 2;
    store.model.Nex = 1;
    store.model.excludedFrom[0] = 11.5f;
    store.model.excludedTo[0] = 12.5f;
    PatternData& pattern = store.pattern;
    // The point arrays are used from index 1, so X runs 9+1 ... 9+5, that is 10 ... 14.
    pattern.NPTS = 5;
    const float yobs[] = {100.0f, 900.0f, 5000.0f, 300.0f, 120.0f};
    for (int i = 1; i <= 5; ++i) {
        pattern.X[i] = 9.0f + i;
        pattern.YOBS[i] = yobs[i - 1];
        pattern.BACKG[i] = 90.0f;
        // With a background of 90 the plotted curve is 90 + 10 i, so the point at 11 (i = 2) plots
        // 110.
        pattern.YCALC[i] = 10.0f * i;
    }
    auto add = [&](float position, int phase, int h) {
        ReflectionRecord reflection;
        reflection.position = position;
        reflection.phase = phase;
        reflection.h = h;
        store.reflections.reflections.push_back(reflection);
    };
    add(11.0f, 1, 1);
    // 12.0 lies inside 11.5-12.5, so only two ticks remain.
    add(12.0f, 1, 2);  // inside the excluded region
    add(13.0f, 2, 3);
}

TEST(LivePlot, ExcludedPointsAndMarksAreLeftOut) {
    ScriptedUI ui;
    ModelStore store(ui);
    FillSmallPattern(store);
    // The 4 passed here is the cycle number, returned as plot.cycle.
    const PlotData plot = MakePlotData(store, 4);
    EXPECT_EQ(plot.title, "Two phases");
    EXPECT_EQ(plot.xTitle, "2 Theta (deg.)");
    EXPECT_EQ(plot.cycle, 4);
    EXPECT_EQ(plot.phases, 2);
    EXPECT_EQ(plot.x, (std::vector<float>{10.0f, 11.0f, 13.0f, 14.0f}));
    EXPECT_EQ(plot.yobs, (std::vector<float>{100.0f, 900.0f, 300.0f, 120.0f}));
    // The calculated curve is the background plus the Bragg intensity.
    EXPECT_EQ(plot.ycalc, (std::vector<float>{100.0f, 110.0f, 130.0f, 140.0f}));
    ASSERT_EQ(plot.ticks.size(), 2u);
    EXPECT_EQ(plot.ticks[0].h, 1);
    EXPECT_EQ(plot.ticks[1].phase, 2);
    // The excluded 5000 counts do not stretch the intensity axis.
    EXPECT_DOUBLE_EQ(MakePlotLayout(plot).yMax, 900.0);

    // A Job of -1 switches the x axis title to time of flight.
    store.model.Job = -1;
    EXPECT_EQ(MakePlotData(store, 0).xTitle, "Time of flight (microsec.)");
}

TEST(LivePlot, CycleDialogContinuesOnYesStopsOnNoAndEndsWithANotice) {
    ScriptedUI ui;
    ModelStore store(ui);
    FillSmallPattern(store);
    store.model.NCY = 3;

    // The answers are used in order: Yes for cycle 1 and No for cycle 2. Cycle 3 equals NCY and
    // asks nothing; it shows the finished notice instead.
    ui.continueAnswers = {true, false};
    PlotPattern(store, 1);
    try {
        PlotPattern(store, 2);
        FAIL() << "No did not stop the program";
    } catch (const ProgramStop& stop) {
        EXPECT_EQ(stop.exitStatus, 1);
        EXPECT_EQ(stop.text, "Pellamar stopped!");
    }
    PlotPattern(store, 3);
    EXPECT_EQ(ui.cycleDialogs, (std::vector<std::string>{"Cycle:  1 | Continue refinement ?",
                                                         "Cycle:  2 | Continue refinement ?",
                                                         "Pellamar Refinement | Refinement finished!"}));
    EXPECT_EQ(ui.boxes, (std::vector<std::string>{"Pellamar stopped!"}));
    ASSERT_EQ(ui.plots.size(), 3u);
    EXPECT_EQ(ui.plots[2].cycle, 3);
}

TEST(LivePlot, AnImageTheFormCannotWriteStopsTheRun) {
    ScriptedUI ui;  // draws nothing, so it writes no image
    ModelStore store(ui);
    store.run.plotImageFile = "plot.png";
    // The failure must stop the run, and its message box must name the file.
    EXPECT_THROW(SavePlotImage(store, 0), ProgramStop);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_NE(ui.boxes[0].find("plot.png"), std::string::npos);
}

}  // namespace
}  // namespace pellamar
