// After a job in the windows the final fit is drawn once more, whatever Ls2
// asks of the cycles, so that it stays on screen; in the terminal nothing is drawn.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "run/program_entry.h"
#include "support/minimal_control_file.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

std::optional<std::string> NoVariable(const std::string&) { return std::nullopt; }

TEST(FinalPlot, DrawnAtTheEndWhereDialogsCanBeShown) {
    for (const bool dialogs : {true, false}) {
        testing::TempDir dir;
        testing::WriteFile("demo.pcr", testing::kMinimalControlFile);  // Ls2 = 0
        testing::ScriptedUI ui;
        ui.dialogs = dialogs;
        ModelStore store(ui);
        ASSERT_EQ(RunProgram(store, "demo", NoVariable), 0);
        if (!dialogs) {
            EXPECT_TRUE(ui.plots.empty());
            continue;
        }
        ASSERT_EQ(ui.plots.size(), 1u);
        EXPECT_NE(ui.plots[0].title.find("demo"), std::string::npos);
        EXPECT_FALSE(ui.plots[0].ycalc.empty());
    }
}

}  // namespace
}  // namespace pellamar
