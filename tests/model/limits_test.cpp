/*
 * Tests the program's fixed array limits. It checks the limits listing line for line against text
 * built here with the C library, including its conditional warning. It also checks that the
 * listing is written to the listing unit and that the table holds 20 positive entries. Every Check
 * function is run through RunCheck in a fresh folder: at its limit it must be silent, and one
 * beyond it must stop with exit status 1 and exact log, listing and box texts. Shared-room checks
 * (reflections against points, magnetic against all atoms) and the correction-table cap are traced
 * with boundary numbers.
 */
#include "model/limits.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "io/program_stop.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

using testing::ScriptedUI;

// A label and its value in the sixth-column field starting at column 66,
// written here with the C library rather than with the program's formatter.
std::string Labelled(const std::string& label, int value) {
    // Pads the label to 65 characters, then writes the value right-aligned in 6 characters, so the
    // number fills columns 66 to 71. Labels must be at most 65 characters long, or the unsigned
    // count wraps around.
    char number[16];
    std::snprintf(number, sizeof number, "%6d", value);
    return label + std::string(65 - label.size(), ' ') + number;
}

// The header, then 8 labelled limits up to NEQV, then the optional warning, then the remaining 12;
// the 20 labelled lines match the 20 table entries.
std::vector<std::string> ExpectedListing(bool warning) {
    std::vector<std::string> lines = {
        "",
        "",
        std::string(6, ' ') + " --------------------------------------------------------------",
        std::string(6, ' ') + "    DIMENSION OF ARRAYS DEFINED IN MODULE PELLAMAR_PARAMS      ",
        std::string(6, ' ') + " --------------------------------------------------------------",
        "",
        "",
        Labelled(" => Maximum number of points in the diffraction pattern(s) IDSZ:", 65536),
        Labelled(" => Maximum number of reflections IRS:", 16000),
        Labelled(" => Maximum number of atoms in asymmetric units NATS:", 230),
        Labelled(" => Maximum number of refinable parameters MSZ:", 250),
        Labelled(" => Maximum number of overlapping reflections NOV:", 1024),
        Labelled(" => Maximum number of spin rotation-matrices sets NMAGM:", 8),
        Labelled(" => Maximum number of magnetic atoms NATM:", 56),
        "    Constraint: NATM+nonmag-atoms <=NATS",
        " => Maximum number of user-supplied symmetry operators ",
        Labelled(std::string(7, ' ') + "\"" + std::string(17, ' ') + "\"" + std::string(8, ' ') +
                     "propagation vectors NEQV:",
                 48),
    };
    // The warning sits between the NEQV line and the IEXCL line, never at the end.
    if (warning) lines.push_back(" ******* WARNING! => constraint: IDSZ-IRS>NPTS unsatisfied!");
    for (const auto& line : {
             Labelled(" => Maximum number of excluded regions IEXCL:", 30),
             Labelled(" => Maximum number of background points IBACP:", 100),
             Labelled(" => Maximum number of phases NPHT:", 8),
             Labelled(" => Maximum number of atomic parameters per atom NAT_P:", 32),
             Labelled(" => Maximum number of non-atomic parameters for each phase MPAR:", 150),
             Labelled(" => Maximum number of global parameters NGL:", 40),
             Labelled(" => Maximum number of slack constraints per phase NCONST:", 64),
             Labelled(" => Maximun number of different chemical species N_spe:", 16),
             Labelled(" => Maximum number of scattering factor values in tables N_form:", 60),
             Labelled(" => Maximum number of points defining a numerical profile NPR:", 150),
             Labelled(" => Maximum number of different numerical peak shapes INPR:", 4),
             Labelled(" => Maximum number of terms in intensity correcting table NPRC:", 150),
         }) {
        lines.push_back(line);
    }
    return lines;
}

TEST(Limits, ListingLineForLine) {
    // IDSZ − IRS = 65536 − 16000 = 49536. NPTS 49535 keeps IDSZ−IRS > NPTS, 49536 breaks it and
    // brings the warning, and 0 gives no warning.
    EXPECT_EQ(LimitsListing(49535), ExpectedListing(false));
    EXPECT_EQ(LimitsListing(49536), ExpectedListing(true));
    EXPECT_EQ(LimitsListing(0), ExpectedListing(false));
}

// 60000 exceeds 49535, so the file must hold the warning version, with each line ended by "\n".
TEST(Limits, ListingGoesToUnitSeven) {
    testing::TempDir dir;
    UnitTable units;
    ASSERT_TRUE(units.Open(unit::kListing, "job.out", OpenStatus::kNew));
    WriteLimitsListing(units, 60000);
    units.CloseAll();
    std::string expected;
    for (const auto& line : ExpectedListing(true)) expected += line + "\n";
    EXPECT_EQ(testing::ReadFile(dir.path() / "job.out"), expected);
}

// The count of 20 ties the table to the listing; the second check pins the warning threshold used
// above.
TEST(Limits, TableHoldsEveryLimitOnce) {
    int checked = 0;
    for (const auto& entry : LimitTable()) {
        EXPECT_GT(entry.value, 0) << entry.name;
        ++checked;
    }
    EXPECT_EQ(checked, 20);
    EXPECT_EQ(Limits::IDSZ - Limits::IRS, 49536);
}

// What one check showed: the log lines, the listing lines, the box, and
// whether the run ended.
struct Outcome {
    // Lines that the scripted UI received as log messages.
    std::vector<std::string> log;
    // The whole text of job.out, read after the units are closed.
    std::string listing;
    std::vector<std::string> boxes;
    bool stopped = false;
};

// Each call gets its own temporary folder and opens job.out as the listing unit, so one check's
// output never leaks into the next case.
Outcome RunCheck(const std::function<void(MessageLog&, UnitTable&)>& check) {
    testing::TempDir dir;
    ScriptedUI ui;
    UnitTable units;
    MessageLog log(ui, units);
    units.Open(unit::kListing, "job.out", OpenStatus::kNew);
    Outcome out;
    try {
        check(log, units);
    } catch (const ProgramStop& stop) {
        // A stop from a check must carry exit status 1, and reporting it is what puts the box into
        // `ui.boxes`.
        out.stopped = true;
        EXPECT_EQ(stop.exitStatus, 1);
        log.ReportStop(stop);  // as the entry does
    }
    // Closing flushes the buffered listing, so reading the file afterwards sees everything the
    // check wrote.
    units.CloseAll();
    out.log = ui.log;
    out.boxes = ui.boxes;
    out.listing = testing::ReadFile(dir.path() / "job.out");
    return out;
}

struct CheckCase {
    const char* name;
    std::function<void(MessageLog&, UnitTable&, long long)> check;
    // The largest value the check accepts; the expected texts below are for lastWithin + 1.
    long long lastWithin;
    std::vector<std::string> log;
    std::string listing;
    std::vector<std::string> boxes;  // empty: a plain stop
};

// For example, the IDSZ/MSZ check accepts 262 varied parameters and stops at 263, naming 263 as
// MAXS. The IRS list check accepts 15998 and reports 16000 at 15999. The peak-overlap check takes
// the step (377) and the width (8.5) and logs through nothing it is given.
TEST(Limits, EachCheckAcceptsItsLimitAndStopsBeyond) {
    const std::vector<CheckCase> cases = {
        {"IBACP", [](MessageLog& l, UnitTable&, long long n) { CheckBackgroundPoints(l, static_cast<int>(n)); }, 100,
         {" =>         Number of backg. points:     101", " => Maximum Number of backg. points:     100"}, "",
         {" Too many background points"}},
        {"IEXCL", [](MessageLog& l, UnitTable&, long long n) { CheckExcludedRegions(l, static_cast<int>(n)); }, 30,
         {" =>          Number of excl. regions:      31", " =>  Maximum number of excl. regions:      30"}, "",
         {" Too many excluded regions"}},
        {"NPR", [](MessageLog& l, UnitTable&, long long n) { CheckNumericalProfilePoints(l, static_cast<int>(n)); },
         150, {" => Too many points in numerical profile!"}, "", {" => Too many points in numerical profile!"}},
        {"MSZ code", [](MessageLog& l, UnitTable&, long long n) { CheckParameterNumber(l, static_cast<int>(n), 2511.0); },
         250, {" =>" + std::string(24, ' ') + "Error in a code:  0.2511E+04", " =>    The maximum number of parameters is:     250"},
         "", {" Error in a code"}},
        {"IDSZ/MSZ", [](MessageLog& l, UnitTable& u, long long n) { CheckRefinedParameterCount(l, u, n); }, 262,
         {" => Problem of dimensions IDSZ < MSZ*MAXS!"},
         " => Change IDSZ or MSZ so that IDSZ >=MSZ*MAXS\n"
         " => IDSZ, Maximum No. of data points =  65536\n"
         " => MSZ,  Matrix size                =    250\n"
         " => MAXS, No. of parameters varied   =    263\n",
         {" Problem of dimensions (call RWN!)"}},
        {"IDSZ", [](MessageLog& l, UnitTable& u, long long n) { CheckPatternPoints(l, u, n); }, 65536,
         {" => Too many data points NPTS>IDSZ!"},
         " => Program can handle only65536 points\n   65537 points were input\n", {" Too many data points"}},
        {"IRS list", [](MessageLog& l, UnitTable& u, long long n) { CheckReflectionListRoom(l, u, n); }, 15998,
         {" => Too many reflections   16000"}, " 16000  Too many reflections\n", {" Too many reflections"}},
        {"IRS intensities", [](MessageLog& l, UnitTable& u, long long n) { CheckIntegratedIntensityCount(l, u, n); },
         16000, {" => Too many reflections   16000"}, " 16000  Too many reflections\n", {" Too many reflections"}},
        {"IRS strain", [](MessageLog& l, UnitTable&, long long n) { CheckStrainReflection(l, n); }, 16000, {}, "",
         {"  Too many reflections passed to STRAIN!"}},
        {"NMAGM", [](MessageLog& l, UnitTable&, long long n) { CheckMagneticMatrixSets(l, static_cast<int>(n)); }, 8,
         {" => Too many magnetic rotation matrices"}, "", {" Too many magnetic rotation matrices"}},
        {"N_spe", [](MessageLog& l, UnitTable&, long long n) { CheckSpeciesCount(l, static_cast<int>(n)); }, 16,
         {" => Maximum number of chemical species: 16"}, "", {" Too many chemical species"}},
        {"Fourier", [](MessageLog& l, UnitTable&, long long n) { CheckFourierPoints(l, n); }, 32768, {}, "",
         {" Too many points for Fourier filtering"}},
        {"NOV", [](MessageLog&, UnitTable&, long long n) { CheckPeakOverlap(377, static_cast<int>(n), 8.5f); },
         1024, {" => Excessive peak overlap! (see *.OUT)"},
         " => Excessive peak overlap\n"
         "    at the   377th step there are  1025 reflections\n"
         " => Solutions: \n"
         "    Decrease the value of *WDT* which is now    8.500\n"
         "    Perhaps the U,V,W parameters give too broad peaks\n"
         "    Change the starting values of U,V,W!\n"
         "    The maximun allowed number of reflections contributing\n"
         "    to a single point is:  1024\n"
         "\n",
         {" Excessive peak overlap"}},
    };
    // At the limit a check must leave no trace at all: no stop, no log, no listing text and no
    // box.
    for (const auto& c : cases) {
        const Outcome within = RunCheck([&](MessageLog& l, UnitTable& u) { c.check(l, u, c.lastWithin); });
        EXPECT_FALSE(within.stopped) << c.name;
        EXPECT_TRUE(within.log.empty()) << c.name;
        EXPECT_TRUE(within.listing.empty()) << c.name;
        EXPECT_TRUE(within.boxes.empty()) << c.name;

        const Outcome beyond = RunCheck([&](MessageLog& l, UnitTable& u) { c.check(l, u, c.lastWithin + 1); });
        EXPECT_TRUE(beyond.stopped) << c.name;
        EXPECT_EQ(beyond.log, c.log) << c.name;
        EXPECT_EQ(beyond.listing, c.listing) << c.name;
        EXPECT_EQ(beyond.boxes, c.boxes) << c.name;
    }
}

TEST(Limits, ReflectionsAndPointsShareTheirRoom) {
    // 65536 - (reflections + observations) must stay above NPTS.
    EXPECT_FALSE(RunCheck([](MessageLog& l, UnitTable&) { CheckReflectionRoom(l, 15000, 535, 50000); }).stopped);
    // 15000 + 536 = 15536 and 65536 − 15536 = 50000, which is not above NPTS 50000, so the run
    // stops; with 535 the room is 50001 and the run goes on.
    const Outcome full = RunCheck([](MessageLog& l, UnitTable&) { CheckReflectionRoom(l, 15000, 536, 50000); });
    EXPECT_TRUE(full.stopped);
    EXPECT_EQ(full.boxes, std::vector<std::string>{" Too many reflections or too many points!"});
}

TEST(Limits, CorrectionTableKeepsItsFirst150Pairs) {
    int pairs = 0;
    // Pairs are offered one at a time until CorrectionPairFits refuses; the 400 bound only keeps
    // the loop finite if it never refuses.
    for (int line = 0; line < 400 && CorrectionPairFits(pairs); ++line) ++pairs;
    EXPECT_EQ(pairs, 150);
}

// Looked up by name, each limit accepts its own value, and value + 1 stops with a single box that
// names the limit.
TEST(Limits, TableSizesAndMagneticAtoms) {
    for (const auto& entry : LimitTable()) {
        const std::string name(entry.name);
        EXPECT_FALSE(RunCheck([&](MessageLog& l, UnitTable&) { CheckTableCount(l, name, entry.value); }).stopped) << name;
        const Outcome beyond = RunCheck([&](MessageLog& l, UnitTable&) { CheckTableCount(l, name, entry.value + 1); });
        EXPECT_TRUE(beyond.stopped) << name;
        ASSERT_EQ(beyond.boxes.size(), 1u) << name;
        EXPECT_NE(beyond.boxes[0].find(name), std::string::npos) << beyond.boxes[0];
    }
    // 56 magnetic + 174 other = 230 = NATS, which passes; 175 other atoms exceeds NATS, and 57
    // magnetic atoms exceeds NATM even with no others.
    EXPECT_FALSE(RunCheck([](MessageLog& l, UnitTable&) { CheckMagneticAtoms(l, 56, 174); }).stopped);
    EXPECT_TRUE(RunCheck([](MessageLog& l, UnitTable&) { CheckMagneticAtoms(l, 56, 175); }).stopped);
    EXPECT_TRUE(RunCheck([](MessageLog& l, UnitTable&) { CheckMagneticAtoms(l, 57, 0); }).stopped);
}

}  // namespace
}  // namespace pellamar
