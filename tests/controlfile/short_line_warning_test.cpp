// The warning for a control-file line with fewer items than its description
// must not fire on the lines the program writes itself: every example (its
// time-of-flight ones among them, whose cycle and global lines are written
// shorter) reads without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "controlfile/control_file_run.h"
#include "controlfile/joint_patterns.h"

namespace pellamar {
namespace {

TEST(ShortLineWarning, NoneForTheExamples) {
    const std::filesystem::path examples = std::filesystem::path(PELLAMAR_SOURCE_DIR) / "examples";
    int read = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(examples)) {
        if (entry.path().extension() != ".pcr") continue;
        const std::string code = entry.path().stem().string();
        SCOPED_TRACE(code);
        // A file of several patterns: each pattern's part read as a job
        // reads it, under its data code.
        const std::vector<JointPattern> patterns = JointPatternsOf(entry.path().string());
        std::vector<std::string> parts(1);
        std::istringstream lines(testing::ReadFile(entry.path()));
        for (std::string line; std::getline(lines, line);) {
            if (IsJointPatternLine(line)) {
                int number = 0;
                std::istringstream(line.substr(std::string_view("PATTERN").size())) >> number;
                if (number != 1) parts.emplace_back();
                continue;
            }
            parts.back() += line + "\n";
        }
        ASSERT_EQ(parts.size(), patterns.size());
        for (std::size_t k = 0; k < parts.size(); ++k) {
            const std::string part = patterns.size() == 1 ? code : patterns[k].dataCode;
            testing::ControlFileRun run;
            run.store.run.jointPattern = patterns.size() > 1;
            run.Write(part + ".pcr", parts[k]);
            run.Write(part + ".dat", testing::ReadFile(entry.path().parent_path() / (part + ".dat")));
            ASSERT_TRUE(run.Read(part, true)) << run.LastBox();
            ++read;
            for (const std::string& line : run.ui.log) EXPECT_EQ(line.find("Warning: line"), std::string::npos) << line;
        }
    }
    EXPECT_GE(read, 9);
}

}  // namespace
}  // namespace pellamar
