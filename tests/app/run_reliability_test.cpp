// Whole runs that must end cleanly: a clear stop (exit 1, the reason on
// standard error, the file named) or a whole result, never exit 0 with cut
// files or numbers that are not numbers.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/minimal_control_file.h"
#include "support/program_process.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

using testing::Outcome;
using testing::RunProgramWith;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The minimal job with one piece of text replaced.
std::string MinimalWith(const std::string& from, const std::string& to) {
    std::string control = testing::kMinimalControlFile;
    const auto at = control.find(from);
    if (at == std::string::npos) ADD_FAILURE() << "no \"" << from << "\" in the minimal control file";
    else control.replace(at, from.size(), to);
    return control;
}

// The minimal job turned into a refinement against demo.dat, read as
// x, y, sigma lines (INSTR 10).
std::string RefinementOfDemoData() {
    std::string control = MinimalWith("   2   5", "   0   5");
    const std::string flags = "   0   0   1   0   1   0   0   0   1   1   0   0   0   0   0   0   0\n";
    control.replace(control.find(flags), flags.size(),
                    "   0   0   1   0   1   0   0   0   1   1  10   0   0   0   0   0   0\n");
    return control;
}

std::string PointsOfCounts(double counts) {
    std::string data;
    for (int i = 0; i < 200; ++i) {
        data += std::to_string(20.0 + 0.1 * i) + " " + std::to_string(counts) + " 1.0\n";
    }
    return data;
}

// Numbers of the control file that no quantity can take stop the run at
// reading, naming the file, the line and the item; before, they were taken
// and printed as "Inf" or asterisks, and the run ended with exit 0.
TEST(RunReliability, ValuesOutsideTheirMeaningStopNamingFileLineAndItem) {
    struct Case {
        const char* from;
        const char* to;
        const char* where;
    };
    const Case cases[] = {
        {" 1.5406 1.5406 0.0", " 1e30 1.5406 0.0", "demo.pcr, line 4, instrument, item 1 (lambda1)"},
        {" 1.5406 1.5406 0.0", " -1.5406 1.5406 0.0", "demo.pcr, line 4, instrument, item 1 (lambda1)"},
        {"  1 0.10 1.0", "2147483647 0.10 1.0", "demo.pcr, line 5, cycle, item 1 (NCY)"},
        {"Cu   CU     0.0 0.0 0.0 0.5", "Cu   CU     0.0 0.0 0.0 1e300", "line 13, nuclear atom, item 6 (Biso)"},
        {" 3.61 3.61 3.61", " 3.61 5000.0 3.61", "demo.pcr, line 19, cell, item 2 (b)"},
        {" 100.0 0.0 0.0 0.0 0.0 0.0\n", " 1e30 0.0 0.0 0.0 0.0 0.0\n", "demo.pcr, line 8"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::WriteFile("demo.pcr", MinimalWith(c.from, c.to));
        const Outcome outcome = RunProgramWith("--batch demo");
        EXPECT_EQ(outcome.status, 1) << c.to;
        EXPECT_TRUE(Has(outcome.err, " => Value out of range: ")) << c.to << "\n" << outcome.err;
        EXPECT_TRUE(Has(outcome.err, c.where)) << c.to << "\n" << outcome.err;
    }
}

// Words left over after the fourth were dropped: "P 6 2 2 2" was read as
// P 6 2 2 and "P 21 21 21 21 21" as P 21 21 21.
TEST(RunReliability, ASpaceGroupWithWordsLeftOverStops) {
    for (const char* symbol : {"P 6 2 2 2", "P 21 21 21 21 21"}) {
        testing::TempDir dir;
        testing::WriteFile("demo.pcr", MinimalWith("P m 3 m", symbol));
        const Outcome outcome = RunProgramWith("--batch demo");
        EXPECT_EQ(outcome.status, 1) << symbol;
        EXPECT_TRUE(Has(outcome.err, "Error in S.G. symbol")) << symbol << "\n" << outcome.err;
    }
}

// A pattern without a single positive count was refined to exit 0 with
// Rexp of asterisks.
TEST(RunReliability, APatternWithoutAPositiveCountStops) {
    testing::TempDir dir;
    testing::WriteFile("demo.pcr", RefinementOfDemoData());
    testing::WriteFile("demo.dat", PointsOfCounts(0.0));
    Outcome outcome = RunProgramWith("--batch demo");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(Has(outcome.err, " No positive count in *.DAT: nothing to refine against")) << outcome.err;
    EXPECT_TRUE(Has(outcome.err, " => File: demo.dat")) << outcome.err;

    testing::WriteFile("demo.dat", PointsOfCounts(1.0e30));
    outcome = RunProgramWith("--batch demo");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(Has(outcome.err, " Value too large for a measurement in *.DAT")) << outcome.err;
}

// A data file that cannot be opened: the stop says why for each name tried
// (missing, and in which folder; a folder), not only which code it used.
TEST(RunReliability, AnUnopenableDataFileStopSaysWhy) {
    testing::TempDir dir;
    testing::WriteFile("demo.pcr", RefinementOfDemoData());
    Outcome outcome = RunProgramWith("--batch demo");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(Has(outcome.err, "CODEFIL=demo Unit: 4")) << outcome.err;
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    EXPECT_TRUE(Has(outcome.err, "demo.dat: not found in the folder " + folder)) << outcome.err;

    std::filesystem::create_directory("demo.dat");
    outcome = RunProgramWith("--batch demo");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(Has(outcome.err, "demo.dat: is a folder")) << outcome.err;
}

// A line number beyond 9,999 was written as "****".
TEST(RunReliability, LineNumbersOfLongFilesAreWrittenWhole) {
    testing::TempDir dir;
    std::string control = testing::kMinimalControlFile;
    const auto afterTitle = control.find('\n') + 1;
    std::string comments;
    for (int i = 0; i < 10000; ++i) comments += "!\n";
    control.insert(afterTitle, comments);
    control.replace(control.find(" 3.61 3.61 3.61"), 15, " 3.61 3x61 3.61");
    testing::WriteFile("demo.pcr", control);
    const Outcome outcome = RunProgramWith("--batch demo");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(Has(outcome.err, " => Please check your input file at line:  10019 !")) << outcome.err;
    EXPECT_FALSE(Has(outcome.err, "****")) << outcome.err;
}

// A stop raised deep in a reader (a GSAS file without its BANK line) was
// written only to standard output.
TEST(RunReliability, EveryStopIsOnStandardError) {
    testing::TempDir dir;
    std::string control = RefinementOfDemoData();
    control.replace(control.find("   1   1  10   0"), 16, "   1   1  12   0");
    testing::WriteFile("demo.pcr", control);
    testing::WriteFile("demo.dat", "title\nno bank here\n");
    const Outcome outcome = RunProgramWith("--batch demo");
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(Has(outcome.err, " => Error in the input GSAS-file: BANK not found!")) << outcome.err;

    // A stop of a computing routine (a width that cannot be): its text on
    // standard error, its line in the listing.
    testing::WriteFile("demo.pcr", MinimalWith(" 0.01 -0.01 0.01 0.0", " 0.01 -0.01 -1.0 0.0"));
    const Outcome width = RunProgramWith("--batch demo");
    EXPECT_EQ(width.status, 1);
    EXPECT_TRUE(Has(width.err, " Square of FWHM <0")) << width.err;
    EXPECT_TRUE(Has(testing::ReadFile("demo.out"), " => Square of FWHM <0 at 2theta: "));
}

// Temporary files of a replace killed before its rename were never removed.
// (A refinement, whose control file is rewritten: a pattern calculation leaves
// its own as it is.)
TEST(RunReliability, TemporaryFilesOfAnInterruptedReplaceAreRemoved) {
    testing::TempDir dir;
    testing::WriteFile("demo.pcr", RefinementOfDemoData());
    std::string data = "flat pattern\n!\n!\n!\n!\n!\n";
    for (int i = 0; i <= 900; ++i) data += std::to_string(10.0 + 0.1 * i) + " 100.0 10.0\n";
    testing::WriteFile("demo.dat", data);
    for (const char* name : {"demo.pcr.Ab12Cd", "demo.pcr.bak.x9Y8z7", "demo.pcr.notes", "other.pcr.Ab12Cd"}) {
        testing::WriteFile(name, "left over\n");
    }
    const Outcome outcome = RunProgramWith("--batch demo");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_FALSE(std::filesystem::exists("demo.pcr.Ab12Cd"));
    EXPECT_FALSE(std::filesystem::exists("demo.pcr.bak.x9Y8z7"));
    EXPECT_TRUE(std::filesystem::exists("demo.pcr.notes"));
    EXPECT_TRUE(std::filesystem::exists("other.pcr.Ab12Cd"));
}

// "lab six" opened lab.pcr; a code beginning with "-" ended with status 109;
// a code of more than 80 characters was cut.
TEST(RunReliability, CodesWithBlanksDashesOrTooLongAreHandled) {
    testing::TempDir dir;
    Outcome outcome = RunProgramWith("--batch 'lab six'");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(Has(outcome.err, "a code cannot be empty or hold a blank: \"lab six\"")) << outcome.err;

    outcome = RunProgramWith("--batch -x");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(Has(outcome.err, "pellamar --batch -- -x")) << outcome.err;

    testing::WriteFile("-x.pcr", testing::kMinimalControlFile);
    outcome = RunProgramWith("--batch -- -x");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_TRUE(std::filesystem::exists("-x.sum"));

    outcome = RunProgramWith("--batch " + std::string(81, 'a'));
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(Has(outcome.err, "longer than 80 characters")) << outcome.err;
}

// A full disk: the listings were cut and the run ended with exit 0 and no
// word. On a small file system of its own (root only) the run must stop with
// exit 1 naming the file and the system's reason, and the control file keeps
// its old contents.
TEST(RunReliability, AFullDiskStopsTheRunAndKeepsTheControlFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    testing::TempDir dir;
    std::filesystem::create_directory("small");
    if (::mount("tmpfs", "small", "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
    struct Unmount {
        ~Unmount() { ::umount2("small", MNT_DETACH); }
    } unmount;
    const std::string control = testing::kMinimalControlFile;
    testing::WriteFile("small/demo.pcr", control);
    // Fill the rest but a few kilobytes: the listing (some 10 KB) cannot be whole.
    const std::string block(1024, 'x');
    for (int i = 0; i < 200 && std::filesystem::space("small").available > 6 * 1024; ++i) {
        testing::WriteFile("small/filler" + std::to_string(i), block);
    }
    const Outcome outcome = RunProgramWith("--batch demo", "small");
    EXPECT_EQ(outcome.status, 1) << outcome.err;
    EXPECT_TRUE(Has(outcome.err, " => Error writing file: ")) << outcome.err;
    EXPECT_TRUE(Has(outcome.err, "No space left on device")) << outcome.err;
    EXPECT_EQ(testing::ReadFile("small/demo.pcr"), control);
}

}  // namespace
}  // namespace pellamar
