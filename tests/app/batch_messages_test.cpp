// What a run in the terminal says and where: a run that went well leaves
// standard error empty, a warning reaches it, a bad option gets a short
// answer, and a control file may be named with its extension.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/minimal_control_file.h"
#include "support/program_process.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::ReadFile;
using testing::RunProgramWith;
using testing::WriteFile;

// Copies the example's control and data files into the current directory, replacing copies left
// there earlier.
void CopyExample(const std::string& folder, const std::string& code) {
    for (const char* extension : {".pcr", ".dat"})
        fs::copy_file(fs::path(PELLAMAR_SOURCE_DIR) / "examples" / folder / (code + extension), code + extension,
                      fs::copy_options::overwrite_existing);
}

// Each case gets a fresh temporary directory, so no output from one case is seen by the next.
TEST(BatchMessages, ANormalRunWritesNothingToStandardError) {
    struct Case {
        const char* folder;  // nullptr: the minimal pattern calculation
        const char* code;
        const char* arguments;
    };
    const Case cases[] = {
        {"pbso4", "pbso4x", "--batch pbso4x"},
        {"lab6-cuka", "lab6", "--batch lab6"},
        {nullptr, "demo", "--batch demo"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        if (c.folder != nullptr) {
            CopyExample(c.folder, c.code);
        } else {
            WriteFile("demo.pcr", testing::kMinimalControlFile);
        }
        const Outcome outcome = RunProgramWith(c.arguments);
        EXPECT_EQ(outcome.status, 0) << c.code << outcome.err;
        EXPECT_EQ(outcome.err, "") << c.code;
        // The end is still told, on standard output.
        EXPECT_NE(outcome.out.find(" END"), std::string::npos) << c.code;
        // The summary file shows that the run went on to the end, not just that it exited with 0.
        EXPECT_TRUE(fs::exists(std::string(c.code) + ".sum")) << c.code;
    }
}

TEST(BatchMessages, AWarningReachesStandardErrorAndTheRunGoesOn) {
    testing::TempDir dir;
    // The wavelength line loses its last two items, leaving 7 of 9, which is the count the warning
    // reports.
    WriteFile("demo.pcr", testing::Replaced(testing::kMinimalControlFile, " 1.5406 1.5406 0.0 0.0 10.0 0.0 0.0 0.0 0.0\n",
                                            " 1.5406 1.5406 0.0 0.0 10.0 0.0 0.0\n"));
    const Outcome outcome = RunProgramWith("--batch demo");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::string warning = " => Warning: line 4 of demo.pcr has 7 of its 9 items";
    EXPECT_NE(outcome.err.find(warning), std::string::npos) << outcome.err;
    // The same warning must also stand in the log on standard output.
    EXPECT_NE(outcome.out.find(warning), std::string::npos);
}

TEST(BatchMessages, ABadThreadCountGetsAShortAnswer) {
    testing::TempDir dir;
    for (const char* count : {"abc", "-1", "2.5"}) {
        // Each value goes after --threads and before the code, so it is read as the option's
        // argument.
        const Outcome outcome = RunProgramWith(std::string("--batch --threads ") + count + " demo");
        EXPECT_EQ(outcome.status, 2) << count;
        EXPECT_NE(outcome.err.find(std::string("\"") + count + "\" is not a number of threads"), std::string::npos)
            << outcome.err;
        // The answer must be a short message under 200 characters, not a full usage text.
        EXPECT_LT(outcome.err.size(), 200u) << outcome.err;
        // "-1" must be refused as a thread count, not reported as a value beginning with "-".
        EXPECT_EQ(outcome.err.find("begins with \"-\""), std::string::npos) << outcome.err;
    }
}

TEST(BatchMessages, AControlFileNamedWithItsExtensionIsItsCode) {
    testing::TempDir dir;
    WriteFile("demo.pcr", testing::kMinimalControlFile);
    // The code is named with its extension; it must resolve to "demo", so the output is demo.out
    // and not demo.pcr.out.
    const Outcome outcome = RunProgramWith("--batch demo.pcr");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(ReadFile("demo.out").find(" => PCR file code: demo\n => DAT file code: demo\n"), std::string::npos);
    EXPECT_FALSE(fs::exists("demo.pcr.out"));
}

// The version is written once, in the project's CMake file.
TEST(BatchMessages, VersionIsTheProjectVersion) {
    const std::string cmake = ReadFile(fs::path(PELLAMAR_SOURCE_DIR) / "CMakeLists.txt");
    std::smatch m;
    // Takes the digits and dots that follow VERSION in the project command.
    ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(pellamar VERSION ([0-9.]+))")));
    testing::TempDir dir;
    const Outcome outcome = RunProgramWith("--version");
    EXPECT_EQ(outcome.status, 0);
    // The whole of standard output must be exactly the name, the version and one newline.
    EXPECT_EQ(outcome.out, "pellamar " + m[1].str() + "\n");
}

}  // namespace
}  // namespace pellamar
