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
    ui.ShowRefinementFinished("Pellamar Refinement", "Refinement finished!");
    EXPECT_EQ(log.str(), " [Cycle:  1] Continue refinement ? Yes\n");
    EXPECT_EQ(boxes.str(), "Pellamar Refinement: Refinement finished!\n");
}

}  // namespace
}  // namespace pellamar
