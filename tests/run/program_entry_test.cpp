/*
 * Tests the program's entry layer: splitting command lines, file names and paths into codes and
 * folders, recognising the sequential code, running whole jobs through RunProgram, and mapping
 * stops and exceptions to exit statuses through RunToExitStatus. Most tests work in a fresh
 * TempDir, write a minimal control file and drive a ModelStore through a ScriptedUI, which records
 * log lines, questions, dialog titles and message boxes, and whose scripted answers and file
 * choices steer the dialogs. RunProgram takes its environment lookup as a function: NoVariable
 * answers nothing, and Variable answers only the name PELLAMAR. The exit statuses checked are 0
 * for a normal end, 1 for a stop and 2 when no codes can be had.
 */
#include "run/program_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/minimal_control_file.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "text/edit_descriptors.h"

namespace pellamar {
namespace {

using testing::ReadFile;
using testing::ScriptedUI;
using testing::WriteFile;

// A lookup that finds no variable, so no memory folder is named; a pellamar.dir already in the
// working folder is still read and rewritten.
Environment NoVariable() {
    return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

// The value is captured by copy, so the returned lookup outlives the argument.
Environment Variable(const std::string& value) {
    return [value](const std::string& name) -> std::optional<std::string> {
        if (name == "PELLAMAR") return value;
        return std::nullopt;
    };
}

// rfind(start, 0) == 0 is a prefix test, so a line counts only when it begins with start.
long Count(const std::vector<std::string>& lines, const std::string& start) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

TEST(ProgramEntry, CodesFromTheCommandLine) {
    struct Case {
        const char* line;
        const char* control;
        const char* data;
    };
    const Case cases[] = {
        {"demo", "demo", ""},
        {"demo data1", "demo", "data1"},
        {"  demo   data1  ", "demo", "data1"},
    };
    for (const auto& c : cases) {
        // Both outputs are preset so the test shows they are overwritten: a line holding a single
        // code leaves data empty, and surrounding or repeated blanks are ignored.
        std::string control = "x", data = "y";
        CodesFromCommandLine(c.line, control, data);
        EXPECT_EQ(control, c.control) << c.line;
        EXPECT_EQ(data, c.data) << c.line;
    }
}

TEST(ProgramEntry, CodeOfAChosenFileAndPathSplitting) {
    EXPECT_EQ(CodeOfFileName("pbso4.pcr"), "pbso4");
    // The code ends at the first dot, so "two.dots.pcr" gives "two"; a name without a dot is kept
    // whole.
    EXPECT_EQ(CodeOfFileName("two.dots.pcr"), "two");
    EXPECT_EQ(CodeOfFileName("typed"), "typed");

    std::string name, directory;
    SplitPath("/home/user/runs/pbso4.pcr", name, directory);
    EXPECT_EQ(directory, "/home/user/runs/");
    EXPECT_EQ(name, "pbso4.pcr");
    // Trailing blanks are dropped and a backslash also separates folders; the directory keeps its
    // final separator, and a bare name gives an empty directory.
    SplitPath("C:\\runs\\pbso4.pcr  ", name, directory);
    EXPECT_EQ(directory, "C:\\runs\\");
    EXPECT_EQ(name, "pbso4.pcr");
    SplitPath("pbso4.pcr", name, directory);
    EXPECT_EQ(directory, "");
    EXPECT_EQ(name, "pbso4.pcr");
}

TEST(ProgramEntry, OnlyCycStartsTheSequentialMode) {
    // "cYc" is refused while "CYC" and "Cyc" are accepted, so the check is not a plain
    // case-insensitive comparison.
    for (const char* code : {"cyc", "CYC", "Cyc"}) EXPECT_TRUE(IsSequentialCode(code)) << code;
    for (const char* code : {"cycle", "cYc", "cy", "acyc"}) EXPECT_FALSE(IsSequentialCode(code)) << code;
}

TEST(ProgramEntry, OneJobWritesBannersAndEnds) {
    testing::TempDir dir;
    WriteFile("demo.pcr", testing::kMinimalControlFile);
    ScriptedUI ui;
    // A fixed clock reading (year, month, day, hour, minute, second, millisecond) makes the date
    // lines exact; they print day/month/year and the milliseconds after a dot.
    ModelStore store(ui, [] { return ClockReading{2026, 12, 13, 10, 20, 30, 456}; });
    EXPECT_EQ(RunProgram(store, "demo", NoVariable()), 0);

    const std::string out = ReadFile("demo.out");
    // The same reading heads the listing and ends it, padded with 30 trailing blanks.
    const std::string date = "    Date: 13/12/2026  Time: 10:20:30.456" + std::string(30, ' ');
    const std::string banner =
        " \n\n"
        "        ********************************************************\n"
        "        ** PROGRAM PELLAMAR.98 (Version 0.2  - Mar98-QDT RWN) **\n"
        "        ********************************************************\n"
        "           Rietveld, Profile Matching & Integrated Intensity\n"
        "                Refinement of X-ray and/or Neutron Data\n"
        "\n\n" +
        date + "\n\n => PCR file code: demo\n => DAT file code: demo\n";
    const std::string finish = "\n => Run finished at: " + date + "\n";
    EXPECT_EQ(out.substr(0, banner.size()), banner);
    EXPECT_EQ(out.substr(out.size() - finish.size()), finish);
    EXPECT_NE(out.find("\n \n              CPU Time:     0.000 seconds\n"), std::string::npos);
    // The summary has the banners (around what the reading writes) but not the time taken.
    const std::string summary = ReadFile("demo.sum");
    EXPECT_EQ(summary.substr(0, banner.size()), banner);
    EXPECT_EQ(summary.substr(summary.size() - finish.size()), finish);
    EXPECT_EQ(summary.find("CPU Time:"), std::string::npos);

    EXPECT_EQ(Count(ui.log, " => START Date:13/12/2026  Time => 10:20:30.456"), 1);
    EXPECT_EQ(Count(ui.log, " => END   Date:13/12/2026  Time => 10:20:30.456"), 1);
    EXPECT_EQ(Count(ui.log, "   ** PROGRAM PELLAMAR.98"), 1);
    EXPECT_EQ(Count(ui.log, " => Files : demo  demo"), 1);
    // Each continuation question is asked once, in this order, and the run closes with a single
    // END box.
    EXPECT_EQ(ui.questions, (std::vector<std::string>{"Continue with the same data?", "Continue with other data?"}));
    EXPECT_EQ(ui.boxes, std::vector<std::string>{" END"});
}

TEST(ProgramEntry, MissingControlFileStops) {
    testing::TempDir dir;
    ScriptedUI ui;
    ModelStore store(ui);
    // The box names the unit number and the canonical folder, so the expected text resolves the
    // TempDir path the same way.
    EXPECT_EQ(RunProgram(store, "nosuch", NoVariable()), 1);
    EXPECT_EQ(ui.boxes, std::vector<std::string>{" => Error opening file: nosuch.pcr Unit: 1\n => nosuch.pcr: not found "
                                                 "in the folder " + std::filesystem::canonical(dir.path()).string()});
}

TEST(ProgramEntry, CycleIsAnOrdinaryCode) {
    testing::TempDir dir;
    ScriptedUI ui;
    ModelStore store(ui);
    // "cycle" is not the sequential code, so it is sought as cycle.pcr like any other code.
    EXPECT_EQ(RunProgram(store, "cycle", NoVariable()), 1);
    EXPECT_EQ(ui.boxes, std::vector<std::string>{" => Error opening file: cycle.pcr Unit: 1\n => cycle.pcr: not found "
                                                 "in the folder " + std::filesystem::canonical(dir.path()).string()});
}

TEST(ProgramEntry, AStopClosesEveryFileOpened) {
    testing::TempDir dir;
    WriteFile("demo.pcr", testing::kMinimalControlFile);
    // The control file opens on unit 1 first, then the listing on unit 7 fails; the stop must
    // close unit 1.
    std::filesystem::create_directory("demo.out");  // the listing cannot be opened
    ScriptedUI ui;
    ModelStore store(ui);
    EXPECT_EQ(RunProgram(store, "demo", NoVariable()), 1);
    EXPECT_EQ(ui.boxes, std::vector<std::string>{" => Error opening file: demo.out Unit: 7\n => demo.out: Is a directory"});
    EXPECT_FALSE(store.units.IsOpen(unit::kControl));
}

// No input reaches a run-time format (every format the program formats with is
// its own), so the fault is raised here the way a bad one would raise it.
TEST(ProgramEntry, AnExceptionFromBelowIsAStopWithStatusOne) {
    // The report reaches standard error either way, but a message box only when dialogs are on.
    for (const bool dialogs : {false, true}) {
        testing::TempDir dir;
        ScriptedUI ui;
        ui.dialogs = dialogs;
        ModelStore store(ui);
        ::testing::internal::CaptureStderr();
        const int status = RunToExitStatus(store, [&] {
            ASSERT_TRUE(store.units.Open(unit::kListing, "job.out", OpenStatus::kUnknown));
            store.units[unit::kListing].WriteLine(" => written before the fault");
            // The format lacks its closing parenthesis, so FormatRecords throws; RunToExitStatus
            // catches it and returns 1.
            text::FormatRecords("(1X,I5", {1LL});
        });
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 1);
        const std::string report = " => The run stopped on an unexpected error: format: missing \")\"";
        EXPECT_EQ(err.rfind(report, 0), 0u) << err;
        EXPECT_EQ(ui.boxes.size(), dialogs ? 1u : 0u);
        if (dialogs && !ui.boxes.empty()) {
            EXPECT_EQ(ui.boxes[0].rfind(report, 0), 0u) << ui.boxes[0];
        }
        // The stop closes the listing, and the line written before the fault is in the file.
        EXPECT_FALSE(store.units.IsOpen(unit::kListing));
        EXPECT_EQ(ReadFile("job.out"), " => written before the fault\n");
    }
}

TEST(ProgramEntry, TheStatusOfAStopPassesThrough) {
    ScriptedUI ui;
    ModelStore store(ui);
    // FatalBox gives 1, EndBox 0 and StopBox the status passed; the recorded box drops the
    // trailing blank of " END ".
    EXPECT_EQ(RunToExitStatus(store, [] {}), 0);
    EXPECT_EQ(RunToExitStatus(store, [&] { store.log.FatalBox(" Fatal"); }), 1);
    EXPECT_EQ(RunToExitStatus(store, [&] { store.log.EndBox(" END "); }), 0);
    EXPECT_EQ(RunToExitStatus(store, [&] { store.log.StopBox(" Fatal", 1); }), 1);
    EXPECT_EQ(ui.boxes, (std::vector<std::string>{" Fatal", " END", " Fatal"}));
}

TEST(ProgramEntry, OtherDataReturnsToTheDialogsAfterACommandLine) {
    testing::TempDir dir;
    WriteFile("demo.pcr", testing::kMinimalControlFile);
    ScriptedUI ui;
    // Answers are taken in order: no to the same data, yes to other data, then no to both
    // questions of the second pass.
    ui.answers = {false, true, false, false};  // other data; then stop
    ModelStore store(ui);
    EXPECT_EQ(RunProgram(store, "demo", NoVariable()), 0);
    // The cancelled dialog keeps the codes: the second pass runs demo again.
    EXPECT_EQ(ui.dialogTitles, std::vector<std::string>{"Select input PCR file:"});
    // With no file choice scripted the dialog is cancelled, the codes are kept, and demo runs a
    // second time.
    EXPECT_EQ(Count(ui.log, " => START Date:"), 2);
    // Each job starts from a reset model: the second reading holds one phase
    // and one atom, not the first job's as well.
    EXPECT_EQ(store.phases.size(), 1u);
    EXPECT_EQ(store.atoms.size(), 1u);
}

TEST(ProgramEntry, DialogsChooseTheCodesAndTheFolder) {
    testing::TempDir dir;
    std::filesystem::create_directories("runs");
    std::filesystem::create_directories("memory");
    WriteFile("runs/lab.pcr", testing::kMinimalControlFile);
    WriteFile("runs/lab.int", "\n");  // a data file of the control code: no data dialog
    ScriptedUI ui;
    // The chosen path sets the folder and the control code; lab.int counts as a data file of that
    // code, so the data code is also "lab".
    ui.fileChoices = {dir.str() + "/runs/lab.pcr"};
    ModelStore store(ui);
    EXPECT_EQ(RunProgram(store, "", Variable(dir.str() + "/memory")), 0);
    EXPECT_EQ(ui.dialogTitles, std::vector<std::string>{"Select input PCR file:"});
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "runs/lab.out"));
    EXPECT_EQ(store.run.dataCode, "lab");
    // The memory file, written in the folder the variable names, holds the folder with a trailing
    // slash, then the code.
    EXPECT_EQ(ReadFile(dir.path() / "memory/pellamar.dir"), dir.str() + "/runs/\nlab\n");
}

TEST(ProgramEntry, DataDialogWhenTheControlCodeHasNoData) {
    testing::TempDir dir;
    WriteFile("model.pcr", testing::kMinimalControlFile);
    ScriptedUI ui;
    // The data code comes from the second choice's file name alone; the test checks only the
    // listing header.
    ui.fileChoices = {dir.str() + "/model.pcr", dir.str() + "/scan01.dat"};
    ModelStore store(ui);
    EXPECT_EQ(RunProgram(store, "", NoVariable()), 0);
    EXPECT_EQ(ui.dialogTitles, (std::vector<std::string>{"Select input PCR file:", "Select data file:"}));
    EXPECT_NE(ReadFile("model.out").find(" => DAT file code: scan01\n"), std::string::npos);
}

TEST(ProgramEntry, LocalDirectoryMemoryIsReadAndRewritten) {
    testing::TempDir dir;
    // Leading blanks are dropped and a slash appended, so "  /data/old" is remembered as
    // "/data/old/"; the second line becomes this run's code.
    WriteFile("pellamar.dir", "  /data/old\nprevious\n");
    WriteFile("demo.pcr", testing::kMinimalControlFile);
    ScriptedUI ui;
    ModelStore store(ui);
    EXPECT_EQ(RunProgram(store, "demo", NoVariable()), 0);
    EXPECT_EQ(store.run.rememberedDirectory, "/data/old/");
    EXPECT_EQ(ReadFile("pellamar.dir"), "/data/old/\ndemo\n");
}

TEST(ProgramEntry, NoMemoryFileWithoutVariable) {
    testing::TempDir dir;
    WriteFile("demo.pcr", testing::kMinimalControlFile);
    ScriptedUI ui;
    ModelStore store(ui);
    EXPECT_EQ(RunProgram(store, "demo", NoVariable()), 0);
    // Without the variable and without a local pellamar.dir, none is created.
    EXPECT_FALSE(std::filesystem::exists("pellamar.dir"));
}

TEST(ProgramEntry, UnwritableMemoryFolderIsSkippedWithAWarning) {
    testing::TempDir dir;
    WriteFile("demo.pcr", testing::kMinimalControlFile);
    ScriptedUI ui;
    ModelStore store(ui);
    // A memory folder that cannot be written costs one warning, not the run: the status stays 0.
    EXPECT_EQ(RunProgram(store, "demo", Variable("/nonexistent/folder")), 0);
    EXPECT_EQ(Count(ui.log, " => Warning: the directory memory file"), 1);
}

TEST(ProgramEntry, NoCodesAndNoDialogsEndsWithStatusTwo) {
    testing::TempDir dir;
    ScriptedUI ui;
    ui.dialogs = false;
    ModelStore store(ui);
    // An empty command line with dialogs off ends with status 2, apart from the stop status 1, and
    // the box points to the command line.
    EXPECT_EQ(RunProgram(store, "", NoVariable()), 2);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_NE(ui.boxes[0].find("command line"), std::string::npos);
}

}  // namespace
}  // namespace pellamar
