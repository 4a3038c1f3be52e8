// The sequential mode on a numbered series of synthetic patterns
// (make_sequential_series.py: a cubic cell growing by 0.1 % per file, each
// pattern also fitted by scipy), and its answers, names and log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "model/model_store.h"
#include "run/program_entry.h"
#include "run/sequential_mode.h"
#include "support/program_process.h"
#include "support/reference_file.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;
const fs::path kSeries = fs::path(PELLAMAR_TEST_DATA) / "run";

using testing::NoEnvironment;

struct SeriesReference {
    double trueA, fittedA, sigmaA;
};

std::map<int, SeriesReference> ReadSeriesReference() {
    std::ifstream in = testing::OpenReference(kSeries / "sequential_series_reference.txt");
    std::string header;
    std::getline(in, header);
    std::map<int, SeriesReference> out;
    int n = 0;
    SeriesReference r{};
    while (in >> n >> r.trueA >> r.fittedA >> r.sigmaA) out[n] = r;
    return out;
}

// The refined a and its esd of each job, in the order of the jobs, from the
// "CELL" and "SIGM" records that the jobs append to the ".rpa" file.
std::vector<std::pair<double, double>> RefinedCells(const std::string& rpa) {
    std::istringstream in(rpa);
    std::vector<std::pair<double, double>> cells;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("CELL ", 0) != 0) continue;
        std::string sigmaLine;
        std::getline(in, sigmaLine);
        double a = 0.0, sigma = 0.0;
        std::istringstream(line.substr(5)) >> a;
        std::istringstream(sigmaLine.substr(5)) >> sigma;
        cells.emplace_back(a, sigma);
    }
    return cells;
}

using testing::Lines;

// The series of the test data in a fresh folder; returns the starting control file.
std::string CopySeries(const fs::path& dir, int files) {
    fs::copy_file(kSeries / "ser.pcr", dir / "ser.pcr");
    for (int n = 1; n <= files; ++n)
        fs::copy_file(kSeries / ("ser" + std::to_string(n) + ".dat"), dir / ("ser" + std::to_string(n) + ".dat"));
    return testing::ReadFile(dir / "ser.pcr");
}

int RunSeries(testing::ScriptedUI& ui, std::initializer_list<const char*> answers) {
    for (const char* answer : answers) ui.typedLines.emplace_back(answer);
    ModelStore store(ui);
    return RunProgram(store, "cyc", NoEnvironment);
}

std::vector<std::string> ResultLines(const testing::ScriptedUI& ui) {
    std::vector<std::string> out;
    for (const std::string& line : ui.log)
        if (line.find(" ##### ") != std::string::npos) out.push_back(line);
    return out;
}

// The ".rpa" file holds a and its esd with five decimals (F10.5): the esd
// of about 3E-5 is compared as written, and a within a tenth of an esd of
// the independent fit plus the half unit of the last decimal.
constexpr double kRpaRounding = 0.5e-5;

void ExpectRefinedNearTruth(const std::pair<double, double>& refined, const SeriesReference& r, int n) {
    EXPECT_NEAR(refined.second, r.sigmaA, kRpaRounding) << "file " << n;
    EXPECT_LT(std::abs(refined.first - r.trueA), 2.0 * r.sigmaA) << "file " << n;
    // The same minimum as the independent fit of the same pattern.
    EXPECT_NEAR(refined.first, r.fittedA, 0.1 * r.sigmaA + kRpaRounding) << "file " << n;
}

TEST(SequentialMode, FiveFilesRefinedInOrderEachFromThePreviousResult) {
    testing::TempDir dir;
    const std::string start = CopySeries(dir.path(), 5);
    const auto reference = ReadSeriesReference();
    testing::ScriptedUI ui;
    ASSERT_EQ(RunSeries(ui, {"ser", "", "1", "5"}), 0);

    const auto cells = RefinedCells(testing::ReadFile("ser.rpa"));
    ASSERT_EQ(cells.size(), 5u);
    for (int n = 1; n <= 5; ++n) ExpectRefinedNearTruth(cells[static_cast<std::size_t>(n - 1)], reference.at(n), n);

    // One result line per file in the window, in file order, and one rule
    // per job in the log file after the header and its three lines.
    const std::vector<std::string> results = ResultLines(ui);
    ASSERT_EQ(results.size(), 5u);
    for (int n = 1; n <= 5; ++n) {
        const std::string& line = results[static_cast<std::size_t>(n - 1)];
        const std::string head = " =>" + std::string(9, ' ') + " ##### ser" + std::to_string(n) + ": Chi2 = ";
        ASSERT_EQ(line.substr(0, head.size()), head) << line;
        ASSERT_EQ(line.size(), head.size() + 12 + 7) << line;
        EXPECT_EQ(line.substr(head.size() + 12), "  #####");
        EXPECT_NEAR(std::stod(line.substr(head.size(), 12)), 1.0, 0.15) << line;
    }
    EXPECT_EQ(ui.log.back(), " => Normal end...");
    const std::vector<std::string> log = Lines(testing::ReadFile("ser.log"));
    const std::vector<std::string> description = {" => Analysis of data files of code: ser",
                                                  "    between  numbers    1 and    5",
                                                  " => The code of the starting *.pcr file is:ser"};
    ASSERT_GT(log.size(), 16u);
    EXPECT_EQ(log[0], " ");
    EXPECT_EQ(log[4], "        ** PROGRAM PELLAMAR.98 (Version 0.2  - Mar98-QDT RWN) **");
    EXPECT_EQ(log[8], "                    (Windows-version - CYCLIC mode)");
    EXPECT_EQ(log[10], "                     L O G   F I L E");
    EXPECT_EQ(std::vector<std::string>(log.begin() + 13, log.begin() + 16), description);
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string(80, '-')), 5);
    EXPECT_EQ(log.back(), std::string(80, '-'));

    // The starting file is kept once; the control file holds the last result,
    // and its backup the one before it (each job started from it).
    EXPECT_EQ(testing::ReadFile("ser.pcr.orig"), start);
    // The flags the series forces: the ".rpa" file written (Rpa 0 in the
    // file), no plot file (Prf 1 in the file).
    EXPECT_FALSE(fs::exists("ser.prf"));
    EXPECT_NE(testing::ReadFile("ser.pcr").find(" 5.52204"), std::string::npos);
    EXPECT_NE(testing::ReadFile("ser.pcr.bak").find(" 5.51651"), std::string::npos);
}

// File 3 of seven is damaged, file 6 a flat pattern on which the refinement
// cannot go on (whether it meets a singular matrix or an impossible width
// first depends on the last bits of the sums), file 7 missing: all are logged, the
// series goes on from the model of the last good file, files 4 and 5 refine
// as in the clean series, and the run ends with status 1 since jobs stopped.
TEST(SequentialMode, BadFilesAreLoggedAndTheNextStartsFromTheLastGoodModel) {
    testing::TempDir dir;
    CopySeries(dir.path(), 5);
    testing::WriteFile("ser3.dat", "XYDATA\n! a damaged file\n  21.0000  12x.000  1.00000\n garbage\n");
    std::string flat = "XYDATA\n! no peaks\n!\n!\n!\n!\n";
    for (int i = 0; i <= 1560; ++i) flat += std::to_string(21.0 + 0.05 * i) + " 200.0 14.142\n";
    testing::WriteFile("ser6.dat", flat);
    const auto reference = ReadSeriesReference();
    testing::ScriptedUI ui;
    EXPECT_EQ(RunSeries(ui, {"ser", "ser", "1", "7"}), 1);

    const auto cells = RefinedCells(testing::ReadFile("ser.rpa"));
    ASSERT_EQ(cells.size(), 4u);
    const int files[] = {1, 2, 4, 5};
    for (std::size_t i = 0; i < 4; ++i) ExpectRefinedNearTruth(cells[i], reference.at(files[i]), files[i]);

    const std::vector<std::string> results = ResultLines(ui);
    ASSERT_EQ(results.size(), 6u);
    const std::string marks = " =>" + std::string(9, ' ') + " ##### ";
    EXPECT_EQ(results[2], marks + "ser3: job stopped, the next file starts from the last good model  #####");
    EXPECT_EQ(results[3].substr(0, marks.size() + 13), marks + "ser4: Chi2 = ");
    EXPECT_EQ(results[5], marks + "ser6: job stopped, the next file starts from the last good model  #####");
    const std::string log = testing::ReadFile("ser.log");
    EXPECT_NE(log.find(" => The job on ser3.dat stopped:  Input error in file ser3.dat, line 4\n"), std::string::npos) << log;
    const std::size_t stopped = log.find(" => The job on ser6.dat stopped:  ");
    ASSERT_NE(stopped, std::string::npos) << log;
    const std::string reason = log.substr(stopped + 34, log.find('\n', stopped) - stopped - 34);
    EXPECT_TRUE(reason == "Singular Matrix!!" || reason == "Square of FWHM <0") << reason;
    EXPECT_NE(log.find(" => Data file ser7.dat not found: skipped\n" + std::string(80, '-')), std::string::npos);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back(), " => End of the series: 2 of 6 jobs stopped (see ser.log)");
    // The control file holds the model of file 5, the last good one.
    EXPECT_NE(testing::ReadFile("ser.pcr").find(" 5.52204"), std::string::npos);
}

// The series as a script runs it: the answers on standard input, the result
// lines on standard output, status 0.
TEST(SequentialMode, RunsFromAScriptWithTheAnswersOnStandardInput) {
    testing::TempDir dir;
    CopySeries(dir.path(), 2);
    const testing::ProcessOutcome outcome = testing::RunPellamar("--batch cyc", "ser\n\n1\n2\n");
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find(" ##### ser2: Chi2 = "), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find(" => Normal end..."), std::string::npos);
    EXPECT_EQ(RefinedCells(testing::ReadFile("ser.rpa")).size(), 2u);
}

// Files taken from the last number down to the first; names of one to four
// digits; a missing control file is met only when a data file exists.
TEST(SequentialMode, NumbersRunDownwardsAndNameTheFiles) {
    testing::TempDir dir;
    testing::ScriptedUI ui;
    // No file of the series exists: nothing ran, which is no success.
    EXPECT_EQ(RunSeries(ui, {"none", "  abcdefghijklmnopqrst", "5", "1"}), 1);
    const std::vector<std::string> log = Lines(testing::ReadFile("none.log"));
    std::vector<std::string> skipped;
    for (const std::string& line : log)
        if (line.find("not found") != std::string::npos) skipped.push_back(line);
    ASSERT_EQ(skipped.size(), 5u);
    EXPECT_EQ(skipped.front(), " => Data file abcdefghijklmnop5.dat not found: skipped");
    EXPECT_EQ(skipped.back(), " => Data file abcdefghijklmnop1.dat not found: skipped");
    const std::string dataQuestion = " =>" + std::string(31, ' ') + "(<cr> =none" + std::string(13, ' ') + "):";
    EXPECT_NE(std::find(ui.log.begin(), ui.log.end(), dataQuestion), ui.log.end());
    EXPECT_FALSE(fs::exists("none.pcr.orig"));
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back(),
              " => End of the series: no data file found from abcdefghijklmnop5.dat to abcdefghijklmnop1.dat, "
              "the data code cut to its first 16 characters (see none.log)");
    EXPECT_EQ(std::find(ui.log.begin(), ui.log.end(), " => Normal end..."), ui.log.end());
    EXPECT_EQ(SeriesDataCode("abc", 9), "abc9");
    EXPECT_EQ(SeriesDataCode("abc", 10), "abc10");
    EXPECT_EQ(SeriesDataCode("abc", 9999), "abc9999");

    testing::ScriptedUI missing;
    testing::WriteFile("x7.dat", "");
    EXPECT_EQ(RunSeries(missing, {"nosuch", "x", "7", "7"}), 1);
    ASSERT_FALSE(missing.boxes.empty());
    EXPECT_EQ(missing.boxes.back(), " => Error opening file: nosuch.pcr Unit: 1");
}

// The exit status of a series run as a script runs it: 1, with the reason on
// standard error and no normal end, when no file of the series was found
// (also when the root typed is longer than the 16 characters a root keeps)
// or when a job stopped. The stopped job's ".rpa" record is closed like the
// others: the reason of the stop and the separator, before the next job's.
TEST(SequentialMode, SeriesThatRanNothingOrStoppedEndsWithStatusOne) {
    struct Case {
        const char* answers;
        std::vector<const char*> files;  // copied from the series as named
        const char* reason;
    };
    const Case cases[] = {
        {"ser\n\n1\n3\n", {}, " => End of the series: no data file found from ser1.dat to ser3.dat (see ser.log)"},
        {"ser\nserserserserserser\n1\n1\n", {"serserserserserser1.dat"},
         " => End of the series: no data file found from sersersersersers1.dat to sersersersersers1.dat, the data "
         "code cut to its first 16 characters (see ser.log)"},
        {"ser\n\n1\n2\n", {"ser1.dat", "ser2.dat"}, " => End of the series: 1 of 2 jobs stopped (see ser.log)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answers);
        testing::TempDir dir;
        CopySeries(dir.path(), 0);
        for (const char* name : c.files) fs::copy_file(kSeries / "ser1.dat", dir.path() / name);
        if (c.files.size() == 2) testing::WriteFile("ser2.dat", "XYDATA\n! a damaged file\n  21.0000  12x.000  1.00000\n");
        const testing::ProcessOutcome outcome = testing::RunPellamar("--batch cyc", c.answers);
        EXPECT_EQ(outcome.status, 1) << outcome.err;
        EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out.find("Normal end"), std::string::npos) << outcome.out;
        if (c.files.size() != 2) {
            EXPECT_FALSE(fs::exists("ser.rpa"));
            continue;
        }
        // Two records, each ended by its separator; the second says why it stopped.
        const std::vector<std::string> rpa = Lines(testing::ReadFile("ser.rpa"));
        const std::string rule(80, '-');
        ASSERT_FALSE(rpa.empty());
        EXPECT_EQ(rpa.back(), rule);
        EXPECT_EQ(std::count(rpa.begin(), rpa.end(), rule), 2);
        EXPECT_EQ(std::count_if(rpa.begin(), rpa.end(), [](const std::string& l) { return l.rfind("TITL ", 0) == 0; }), 2);
        EXPECT_EQ(rpa[rpa.size() - 2], "REM  Job stopped: Input error in file ser2.dat, line 3");
        EXPECT_EQ(RefinedCells(testing::ReadFile("ser.rpa")).size(), 1u);
    }
}

// A job that rewrites the control file and only then stops (its CIF cannot be
// written: a folder stands in the way while file 2 runs) leaves the control
// file of the last good job, byte for byte, and the next job starts from it:
// what file 3 read (kept as the backup of its rewrite) is what file 1 wrote.
TEST(SequentialMode, AJobStoppedAfterItsRewriteLeavesTheLastGoodControlFile) {
    class BlockingUI : public testing::ScriptedUI {
    public:
        std::string afterFirst;
        void AppendLog(const std::string& line) override {
            ScriptedUI::AppendLog(line);
            if (line.find(" ##### ser1: Chi2 = ") != std::string::npos) {
                afterFirst = testing::ReadFile("ser.pcr");
                fs::remove("ser.cif");
                fs::create_directory("ser.cif");
            }
            if (line.find(" ##### ser2: job stopped") != std::string::npos) fs::remove("ser.cif");
        }
    };
    testing::TempDir dir;
    CopySeries(dir.path(), 3);
    BlockingUI ui;
    EXPECT_EQ(RunSeries(ui, {"ser", "", "1", "3"}), 1);
    ASSERT_FALSE(ui.afterFirst.empty());
    const std::string log = testing::ReadFile("ser.log");
    EXPECT_NE(log.find(" => The job on ser2.dat stopped:  => Error writing file: ser.cif"), std::string::npos) << log;
    EXPECT_EQ(testing::ReadFile("ser.pcr.bak"), ui.afterFirst);
    const std::vector<std::string> results = ResultLines(ui);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_NE(results[2].find(" ##### ser3: Chi2 = "), std::string::npos) << results[2];
    // Two complete records of good jobs and the closed record of the stopped one.
    const std::vector<std::string> rpa = Lines(testing::ReadFile("ser.rpa"));
    EXPECT_EQ(std::count(rpa.begin(), rpa.end(), std::string(80, '-')), 3);
}

// Answers that name no series stop the run in order, with status 1.
TEST(SequentialMode, UnreadableAnswersStop) {
    struct Case {
        std::vector<const char*> answers;
        const char* box;
    };
    const Case cases[] = {
        {{"ser", "", "one"}, " => No file number can be read from: 'one'"},
        {{"ser", "", ""}, " => No file number can be read from: ''"},
        {{"ser", "", "1", "10000"}, " => File numbers of a series go from 0 to 9999, not 10000"},
        {{"ser", ""}, " => No answer typed: the sequential mode cannot go on"},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::ScriptedUI ui;
        for (const char* answer : c.answers) ui.typedLines.emplace_back(answer);
        ModelStore store(ui);
        EXPECT_EQ(RunProgram(store, "cyc", NoEnvironment), 1);
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_EQ(ui.boxes.back(), c.box);
    }
}

}  // namespace
}  // namespace pellamar
