// What the program tells a user whose files are not quite what they meant:
// a control-file line cut short, points taken for heading lines, codes that
// leave holes in the numbering (and the command that closes them).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/minimal_control_file.h"
#include "support/program_process.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

namespace pellamar {
namespace {

using testing::Outcome;
using testing::ReadFile;
using testing::RunProgramWith;
using testing::Replaced;
using testing::WriteFile;

TEST(UserMessages, ALineCutShortNamesTheItemsLeftAtTheirDefaults) {
    struct Case {
        const char* full;
        const char* shortened;
        const char* warning;
    };
    const Case cases[] = {
        {" 1.5406 1.5406 0.0 0.0 10.0 0.0 0.0 0.0 0.0\n", " 1.5406 1.5406 0.0 0.0 10.0 0.0 0.0\n",
         " => Warning: line 4 of demo.pcr has 7 of its 9 items; left at their defaults: AsyLim Rpolarz"},
        {"  1 0.10 1.0 1.0 1.0 1.0 10.0 0.05 100.0 0.0 0.0\n", "  1 0.10 1.0 1.0 1.0 1.0 10.0 0.05 100.0\n",
         " => Warning: line 5 of demo.pcr has 9 of its 11 items; left at their defaults: PSD Sent0"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        WriteFile("demo.pcr", Replaced(testing::kMinimalControlFile, c.full, c.shortened));
        const Outcome outcome = RunProgramWith("--batch demo");
        EXPECT_EQ(outcome.status, 0) << outcome.err;  // the run goes on
        EXPECT_NE(outcome.out.find(c.warning), std::string::npos) << outcome.out;
        EXPECT_NE(ReadFile("demo.out").find(c.warning), std::string::npos);
    }
    // A complete file says nothing of the kind.
    testing::TempDir dir;
    WriteFile("demo.pcr", testing::kMinimalControlFile);
    EXPECT_EQ(RunProgramWith("--batch demo").out.find("Warning: line"), std::string::npos);
}

// x, y, sigma columns without the "XYDATA" heading: the first six lines are
// comments; those that hold points are named on the screen.
TEST(UserMessages, PointsReadAsHeadingLinesAreNamed) {
    testing::TempDir dir;
    std::string control = Replaced(testing::kMinimalControlFile, "   2   5", "   0   5");
    control = Replaced(control, "   0   0   1   0   1   0   0   0   1   1   0   0",
                       "   0   0   1   0   1   0   0   0   1   1  10   0");
    WriteFile("demo.pcr", control);
    std::string data = "measured on the bench\n";
    for (int i = 0; i < 60; ++i) data += std::to_string(10.0 + 0.5 * i) + " 100.0 10.0\n";
    WriteFile("demo.dat", data);
    const Outcome outcome = RunProgramWith("--batch demo");
    EXPECT_EQ(outcome.out.find("line 1 of demo.dat"), std::string::npos) << outcome.out;
    for (const int line : {2, 3, 4, 5, 6}) {
        const std::string warning = " => Warning: line " + std::to_string(line) +
                                    " of demo.dat looks like data but is read as a comment (without an "
                                    "\"XYDATA\" heading the first 6 lines are comments)";
        EXPECT_NE(outcome.out.find(warning), std::string::npos) << outcome.out;
    }
    EXPECT_EQ(outcome.out.find("line 7 of demo.dat"), std::string::npos);
}

// The PbSO4 example with the codes of one atom's x fixed: the stop names the
// hole and the command; the command closes it and the run then ends normally.
TEST(UserMessages, AHoleIsNamedAndRenumberingClosesIt) {
    testing::TempDir dir;
    const std::filesystem::path example = std::filesystem::path(PELLAMAR_SOURCE_DIR) / "examples" / "pbso4";
    std::filesystem::copy_file(example / "pbso4x.dat", "pbso4x.dat");
    const std::string original = ReadFile(example / "pbso4x.pcr");
    WriteFile("pbso4x.pcr", Replaced(original, "             111.00     0.00   121.00", "               0.00     0.00   121.00"));

    Outcome outcome = RunProgramWith("--batch pbso4x");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find(" Hole(s) in the Normal Matrix : parameter(s) 11 carried by no code; "
                               "'pellamar --renumber pbso4x' numbers the codes 1 to N without holes"),
              std::string::npos)
        << outcome.err;

    outcome = RunProgramWith("--renumber pbso4x");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(" => Parameter 35 becomes 34"), std::string::npos) << outcome.out;
    EXPECT_EQ(ReadFile("pbso4x.pcr.bak").find("111.00"), std::string::npos);
    EXPECT_NE(ReadFile("pbso4x.pcr").find("      34    !Number of refined parameters"), std::string::npos);

    outcome = RunProgramWith("--batch pbso4x");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
}

// --help names every form of the command line, what a code is and where the guide is.
TEST(UserMessages, HelpListsEveryFormOfTheCommandLine) {
    testing::TempDir dir;
    const Outcome outcome = RunProgramWith("--help");
    EXPECT_EQ(outcome.status, 0);
    for (const char* text : {"  pellamar CODE [DATA_CODE]", "  pellamar --batch CODE [DATA_CODE]",
                             "  pellamar --batch --plot-png FILE CODE [DATA_CODE]", "  pellamar [--batch] cyc",
                             "  pellamar [--batch] starting", "  pellamar --renumber CODE [DATA_CODE]",
                             "A code is a file name without its extension", "docs/guide.md"})
        EXPECT_NE(outcome.out.find(text), std::string::npos) << text;
}

}  // namespace
}  // namespace pellamar
