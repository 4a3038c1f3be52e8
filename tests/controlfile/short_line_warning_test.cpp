// The warning for a control-file line with fewer items than its description
// must not fire on the lines the program writes itself: every example (its
// time-of-flight ones among them, whose cycle and global lines are written
// shorter) reads without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "controlfile/control_file_run.h"

namespace pellamar {
namespace {

TEST(ShortLineWarning, NoneForTheExamples) {
    const std::filesystem::path examples = std::filesystem::path(PELLAMAR_SOURCE_DIR) / "examples";
    int read = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(examples)) {
        if (entry.path().extension() != ".pcr") continue;
        const std::string code = entry.path().stem().string();
        SCOPED_TRACE(code);
        testing::ControlFileRun run;
        run.Write(code + ".pcr", testing::ReadFile(entry.path()));
        run.Write(code + ".dat", testing::ReadFile(entry.path().parent_path() / (code + ".dat")));
        ASSERT_TRUE(run.Read(code, true)) << run.LastBox();
        ++read;
        for (const std::string& line : run.ui.log) EXPECT_EQ(line.find("Warning: line"), std::string::npos) << line;
    }
    EXPECT_GE(read, 9);
}

}  // namespace
}  // namespace pellamar
