/*
 * Tests OpenRunFile, which picks a file name from an option number, a selector and a phase, opens
 * that file on its unit, and stops the run with a message box when the open fails. Control-file
 * names are built on `controlCode` and data names on `dataCode`. The expected folder in the
 * messages is the fixture's temporary folder, which shows that relative names resolve there. Some
 * options write a new file, some look for an existing one through a list of fallbacks, and the
 * reflection options pass a flag between options 6 and 10.
 */
#include "io/run_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "io/message_log.h"
#include "io/program_stop.h"
#include "io/units.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

using testing::ReadFile;
using testing::WriteFile;

// Members are built in declaration order, so `ui` and `units` exist before `log` binds to them in
// the constructor.
class RunFilesTest : public ::testing::Test {
protected:
    RunFilesTest() : log(ui, units) {
        // With these codes, control-based names come out as "abc.*" and data names as "dat.*", as
        // the tables below expect.
        files.controlCode = "abc";
        files.dataCode = "dat";
    }
    // Closes every unit in the destructor body, before the members are destroyed, so open files
    // are closed while the temporary folder still exists.
    ~RunFilesTest() override { units.CloseAll(); }

    // The text of the stop box that opening `option` ends with.
    std::string StopText(int option, int selector = 0, int phase = 1) {
        // On a stop, returns the last box shown, or "" if none was shown; a successful open
        // returns "(opened name)" so a failed EXPECT_EQ shows which file opened instead.
        try {
            OpenRunFile(files, units, log, option, selector, phase);
        } catch (const ProgramStop&) {
            return ui.boxes.empty() ? "" : ui.boxes.back();
        }
        return "(opened " + files.currentName + ")";
    }

    testing::TempDir dir;
    testing::ScriptedUI ui;
    UnitTable units;
    MessageLog log;
    RunFiles files;
};

// Each writing option creates its file on a fixed unit; options 10, 15, 18, 19 and 22 put the
// phase digit after the code, option 12 uses the data code, and selector 5 turns option 17's
// ".ins" into ".inp".
TEST_F(RunFilesTest, NamesUnitsOfTheWrittenFiles) {
    struct Case {
        int option, selector, phase, unitNumber;
        const char* name;
    };
    const Case cases[] = {
        {3, 0, 1, 3, "abc.sym"},   {7, 0, 1, 9, "abc.fou"},   {8, 0, 1, 10, "abc.hkl"},
        {10, 0, 4, 16, "abc4.hkl"}, {11, 0, 1, 17, "abc.prf"}, {12, 0, 1, 12, "dat.bac"},
        {14, 0, 1, 14, "abc.sim"}, {15, 0, 3, 18, "abc3.sch"}, {16, 0, 1, 19, "abc.new"},
        {17, 0, 1, 21, "abc.ins"}, {17, 5, 1, 21, "abc.inp"},  {18, 0, 8, 22, "abc8.atm"},
        {19, 0, 2, 23, "abc2.sub"}, {22, 0, 3, 26, "abc3.int"},
    };
    for (const auto& c : cases) {
        OpenRunFile(files, units, log, c.option, c.selector, c.phase);
        EXPECT_EQ(files.currentName, c.name) << "option " << c.option;
        EXPECT_TRUE(units.IsOpen(c.unitNumber)) << "option " << c.option;
        EXPECT_TRUE(std::filesystem::exists(c.name)) << "option " << c.option;
    }
    // Option 2 opens two files at once, the listing and the summary.
    OpenRunFile(files, units, log, 2);
    EXPECT_TRUE(std::filesystem::exists("abc.out"));
    EXPECT_TRUE(std::filesystem::exists("abc.sum"));
    EXPECT_TRUE(units.IsOpen(unit::kListing));
    EXPECT_TRUE(units.IsOpen(unit::kSummary));
}

TEST_F(RunFilesTest, OpenErrorsStopWithTheirTexts) {
    // Below the table's text, the reason of each name tried.
    const std::string here = " not found in the folder " + std::filesystem::canonical(dir.path()).string();
    // For {"a","b"} this gives "\n => a: not found in the folder …; b: not found in the folder …";
    // only the first name has no ";" before it.
    auto missing = [&](std::initializer_list<const char*> names) {
        std::string reasons;
        for (const char* name : names) reasons += std::string(reasons.empty() ? "" : ";") + " " + name + ":" + here;
        return "\n =>" + reasons;
    };
    EXPECT_EQ(StopText(1), " => Error opening file: abc.pcr Unit: 1" + missing({"abc.pcr"}));
    EXPECT_EQ(StopText(5), " ==> Error opening data file CODEFIL.DAT(UXD,ACQ) with CODEFIL=dat Unit: 4" +
                               missing({"dat.dat", "dat.uxd", "dat.acq"}));
    EXPECT_EQ(StopText(6, 0, 2), " => Error opening a (hkl)-file: abc2.hkl,hkl2.hkl,dat.int Unit:15" +
                                     missing({"abc2.hkl", "hkl2.hkl", "dat.int"}));
    EXPECT_EQ(StopText(20), " => Error opening file: global.shp Unit:24" + missing({"abc.shp", "global.shp"}));
    EXPECT_EQ(StopText(21), " => Error opening file: cor.cor Unit:25" + missing({"abc.cor", "cor.cor"}));
    // Options outside the table stop, with the number right-aligned so 23 and 0 give texts of the
    // same length.
    EXPECT_EQ(StopText(23), " => Illegal option nopf:  23");
    EXPECT_EQ(StopText(0), " => Illegal option nopf:   0");
    // Option 13 opens `resolutionFile` exactly as given, with no code-based name.
    files.resolutionFile = "missing.irf";
    EXPECT_EQ(StopText(13), " => Error opening file: missing.irf Unit:13" + missing({"missing.irf"}));
    // A folder where the data file should be, and a file that cannot be
    // created in a folder that does not exist.
    std::filesystem::create_directory("dat.dat");
    // A folder named like the data file is reported as "is a folder", and the search still goes on
    // to dat.uxd.
    EXPECT_NE(StopText(5).find("\n => dat.dat: is a folder; dat.uxd:"), std::string::npos) << StopText(5);
    // A file to be written whose folder does not exist fails with the system's reason rather than
    // "not found".
    files.controlCode = "nowhere/abc";
    EXPECT_EQ(StopText(7), " => Error opening file: nowhere/abc.fou Unit: 9\n => nowhere/abc.fou: No such file or directory");
}

TEST_F(RunFilesTest, PhaseNumberOutsideOneToEightStops) {
    EXPECT_NE(StopText(15, 0, 9).find("Illegal phase number"), std::string::npos);
    EXPECT_NE(StopText(18, 0, 0).find("Illegal phase number"), std::string::npos);
}

TEST_F(RunFilesTest, TemplateControlFileIsCreated) {
    files.controlCode = "mystarting";
    OpenRunFile(files, units, log, 1);
    EXPECT_TRUE(std::filesystem::exists("mystarting.pcr"));
}

// The names are tried in the order .dat, .uxd, .acq and the first that exists wins, so adding
// dat.uxd takes over from dat.acq.
TEST_F(RunFilesTest, DataFileFallsBackToUxdThenAcq) {
    WriteFile("dat.acq", "1 2 3\n");
    OpenRunFile(files, units, log, 5);
    EXPECT_EQ(files.currentName, "dat.acq");
    WriteFile("dat.uxd", "1 2 3\n");
    OpenRunFile(files, units, log, 5);
    EXPECT_EQ(files.currentName, "dat.uxd");
}

// If abc2.hkl is missing and dat.int is found, `hklNameFlag` is set and option 10 then writes
// hkl2.hkl. Once abc2.hkl exists, the flag is cleared and option 10 writes abc2.hkl back.
TEST_F(RunFilesTest, ReflectionFileAlternativesDecideTheNameWrittenBack) {
    WriteFile("dat.int", "reflections\n");
    OpenRunFile(files, units, log, 6, 0, 2);
    EXPECT_EQ(files.currentName, "dat.int");
    EXPECT_TRUE(files.hklNameFlag);
    OpenRunFile(files, units, log, 10, 0, 2);
    EXPECT_EQ(files.currentName, "hkl2.hkl");

    WriteFile("abc2.hkl", "reflections\n");
    OpenRunFile(files, units, log, 6, 0, 2);
    EXPECT_EQ(files.currentName, "abc2.hkl");
    EXPECT_FALSE(files.hklNameFlag);
    OpenRunFile(files, units, log, 10, 0, 2);
    EXPECT_EQ(files.currentName, "abc2.hkl");
}

TEST_F(RunFilesTest, ShapeAndCorrectionFilesFallBackToTheirGlobalNames) {
    WriteFile("global.shp", "shape\n");
    WriteFile("abc.cor", "correction\n");
    OpenRunFile(files, units, log, 20);
    EXPECT_EQ(files.currentName, "global.shp");
    OpenRunFile(files, units, log, 21);
    EXPECT_EQ(files.currentName, "abc.cor");
}

// Option 4 appends, so two runs leave both records in abc.rpa.
TEST_F(RunFilesTest, RefinedParameterFileGrowsFromRunToRun) {
    for (const char* record : {"first run", "second run"}) {
        OpenRunFile(files, units, log, 4);
        units[unit::kRpa].WriteLine(record);
        units.Close(unit::kRpa);
    }
    EXPECT_EQ(ReadFile("abc.rpa"), "first run\nsecond run\n");
}

// Option 3 truncates an existing file instead of appending to it or failing.
TEST_F(RunFilesTest, UnknownStatusRewritesAnExistingFileFromItsStart) {
    WriteFile("abc.sym", "old line 1\nold line 2\nold line 3\n");
    OpenRunFile(files, units, log, 3);
    units[unit::kSym].WriteLine("new");
    units.Close(unit::kSym);
    EXPECT_EQ(ReadFile("abc.sym"), "new\n");
}

// The lookup ignores case, and ReadLine drops the carriage return of a CRLF line.
TEST_F(RunFilesTest, NamesAreFoundWhateverTheirCase) {
    WriteFile("ABC.PCR", "title\r\n");
    OpenRunFile(files, units, log, 1);
    std::string line;
    ASSERT_TRUE(units[unit::kControl].ReadLine(line));
    EXPECT_EQ(line, "title");
}

// The code must end in "starting" once trailing blanks are ignored; a longer or shorter tail does
// not count.
TEST(TemplateCode, EndsInStarting) {
    EXPECT_TRUE(IsTemplateCode("starting"));
    EXPECT_TRUE(IsTemplateCode("mystarting   "));
    EXPECT_FALSE(IsTemplateCode("startingx"));
    EXPECT_FALSE(IsTemplateCode("start"));
}

}  // namespace
}  // namespace pellamar
