#include "ui/terminal/terminal_ui.h"

#include <gtest/gtest.h>

#include <sstream>

namespace pellamar {
namespace {

TEST(TerminalUI, RefinementRunsAllItsCyclesWithoutAPlot) {
    std::ostringstream log, boxes;
    TerminalUI ui(log, boxes);
    ui.PlotPattern(PlotData{});
    EXPECT_FALSE(ui.SavePlotImage(PlotData{}, "never.png"));
    EXPECT_TRUE(ui.AskContinueRefinement("Cycle:  1", "Continue refinement ?"));
    // The notice of a refinement that ran its course is no fault: standard
    // output, with the log.
    ui.ShowRefinementFinished("Pellamar Refinement", "Refinement finished!");
    EXPECT_EQ(log.str(), " [Cycle:  1] Continue refinement ? Yes\nPellamar Refinement: Refinement finished!\n");
    EXPECT_EQ(boxes.str(), "");
}

// Warnings and stops go to the boxes' stream (standard error); the box of the
// normal end goes to the log's (standard output).
TEST(TerminalUI, WarningsAndStopsToTheBoxesTheEndToTheLog) {
    std::ostringstream log, boxes;
    TerminalUI ui(log, boxes);
    ui.ShowWarning(" => Warning: line 4 of demo.pcr has 7 of its 9 items");
    ui.ShowStopBox("Stop/Warning Box", " => Error opening file: x.pcr Unit: 1");
    ui.ShowEndBox("Stop/Warning Box", " END ");
    EXPECT_EQ(boxes.str(), " => Warning: line 4 of demo.pcr has 7 of its 9 items\n"
                           "Stop/Warning Box:  => Error opening file: x.pcr Unit: 1\n");
    EXPECT_EQ(log.str(), "Stop/Warning Box:  END \n");
}

}  // namespace
}  // namespace pellamar
