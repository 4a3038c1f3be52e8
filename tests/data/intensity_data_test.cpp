/*
 * Tests the intensity-file reader across its INSTR layouts, from hand-made fixtures and inline
 * texts. The layouts are 0 to 11 and −4, plus the GSAS 12 path and the refusal of 13. UseFixture
 * or UseText selects the input; Read(INSTR) then fills p, and StopText(INSTR) returns the message
 * the reader stops with. Listing, Summary and LogHas expose the text written along the way. Some
 * tests set store.model.Rpa to 1 and open unit::kRpa first, so the reader writes a DATT record,
 * which is flushed and read back. Expected values are worked from the fixtures' own numbers.
 */
#include "data/intensity_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "data/intensity_test_support.h"

namespace pellamar {
namespace {

using testing::IntensityFileTest;
using testing::ReadFile;

using IntensityData = IntensityFileTest;

// rfind from position 0 can match only at index 0. So "abc" starts with "ab" (0), not with "bc"
// (npos), and it starts with an empty prefix.
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// ---- Layouts read from small files laid out by hand ------------------------------

TEST_F(IntensityData, FreeFormatSkipsATitleAndReadsAcrossLines) {
    UseFixture("instr0_free.dat");
    Read(0);
    EXPECT_EQ(p.NPTS, 5);
    EXPECT_EQ(p.CONSTEP, 1);
    EXPECT_FLOAT_EQ(p.THMIN, 10.0f);
    EXPECT_FLOAT_EQ(p.STEP, 0.5f);
    // From 10 to 12 by 0.5 gives (12 − 10) / 0.5 + 1 = 5 points.
    EXPECT_FLOAT_EQ(p.THMAX, 12.0f);
    EXPECT_FLOAT_EQ(p.Cnorm, 1.0f);
    const float y[] = {100, 200, 0, 400, 500};
    for (int i = 1; i <= 5; ++i) {
        EXPECT_FLOAT_EQ(p.X[i], 10.0f + 0.5f * (i - 1)) << i;
        EXPECT_FLOAT_EQ(p.YOBS[i], y[i - 1]) << i;
        EXPECT_FLOAT_EQ(p.VARY[i], y[i - 1]) << i;  // a zero intensity keeps a zero variance
    }
    // X is filled one step past the last point as well: 12 + 0.5 = 12.5.
    EXPECT_FLOAT_EQ(p.X[6], 12.5f);
    EXPECT_NE(Listing().find("\n => Reading Intensity data  =>>\n"), std::string::npos);
}

TEST_F(IntensityData, FreeFormatLooksForTheRangeInTheFirstSevenLines) {
    const std::string titles = "t1\nt2\nt3\nt4\nt5\nt6\n";
    UseText(titles + "10 0.5 12\n1 2 3 4 5\n");
    Read(0);
    EXPECT_EQ(p.NPTS, 5);
    UseText(titles + "title 7\n10 0.5 12\n1 2 3 4 5\n");
    EXPECT_EQ(StopText(0), "  Error on Intensity file, check your INSTR parameter!");
    // A range of fewer than 4 points sends the reader to the next line.
    UseText("1.0 1.0 2.0\n10 0.5 12\n1 2 3 4 5\n");
    Read(0);
    EXPECT_EQ(p.NPTS, 5);
    EXPECT_FLOAT_EQ(p.THMIN, 10.0f);
    // A "/" ends the intensities: the rest are 0, not what the last read left.
    UseText("10 0.5 12\n7 8 / 9\n");
    Read(0);
    EXPECT_FLOAT_EQ(p.YOBS[2], 8.0f);
    EXPECT_FLOAT_EQ(p.YOBS[3], 0.0f);
    // Two numbers only: the read of the range fails outright.
    UseText("10 0.5\n1 2 3 4 5\n");
    // The report names the file and the line where the range read failed.
    EXPECT_TRUE(StartsWith(StopText(0), " Input error in file sample.dat, line 1")) << StopText(0);
}

TEST_F(IntensityData, FreeFormatBankLineGivesPointsStartStepAndTheDattBank) {
    std::string bank = "BANK 1 2000";
    // The BANK line is padded to column 46, where the start and the step follow. The "2000*7.5"
    // line is a repeat count: 2000 values of 7.5.
    bank.resize(46, ' ');
    bank += "  5.0  0.01";
    UseText(bank + "\n2000*7.5\n");
    // With Rpa set and kRpa open, the reader writes a DATT record carrying Numor and Tsample.
    store.model.Rpa = 1;
    store.units.Open(unit::kRpa, "run.rpa", OpenStatus::kNew);
    p.Numor = 77;
    p.Tsample = 4.5f;
    Read(0);
    EXPECT_EQ(p.NPTS, 2000);
    EXPECT_FLOAT_EQ(p.THMIN, 5.0f);
    EXPECT_FLOAT_EQ(p.STEP, 0.01f);
    // THMAX is 5 + 0.01 × (2000 − 1) = 24.99.
    EXPECT_NEAR(p.THMAX, 24.99f, 1e-4);
    EXPECT_FLOAT_EQ(p.YOBS[2000], 7.5f);
    store.units[unit::kRpa].Flush();
    EXPECT_EQ(ReadFile("run.rpa"), "DATT       77   1        4.50\n");
}

TEST_F(IntensityData, CounterPairsFloorCountsAndCounters) {
    // INSTR 1 reads pairs of counter number and count.
    UseFixture("instr1_pairs.dat");
    Read(1);
    EXPECT_EQ(p.NPTS, 13);
    EXPECT_FLOAT_EQ(p.THMIN, 20.0f);
    EXPECT_FLOAT_EQ(p.STEP, 0.1f);
    EXPECT_FLOAT_EQ(p.THMAX, 21.2f);
    EXPECT_NEAR(p.X[13], 21.2f, 1e-5);
    // VARY is count over counters: 2000 / 2 = 1000.
    EXPECT_FLOAT_EQ(p.VARY[2], 1000.0f);  // 2000 counts on 2 counters
    EXPECT_EQ(p.NCOUNT[3], 1);            // counter 0 counts as 1
    EXPECT_FLOAT_EQ(p.VARY[3], 300.0f);
    EXPECT_FLOAT_EQ(p.YOBS[4], 1.0f);     // zero intensity becomes 1
    EXPECT_EQ(p.NCOUNT[12], 12);          // I2 and F6.0 fields touching: "12345678"
    EXPECT_FLOAT_EQ(p.YOBS[12], 345678.0f);
    // VARY is 345678 over the 12 counters read from the touching fields.
    EXPECT_FLOAT_EQ(p.VARY[12], 345678.0f / 12.0f);
    EXPECT_FLOAT_EQ(p.VARY[13], 325.0f);
    EXPECT_FLOAT_EQ(p.Cnorm, 1.0f);
}

TEST_F(IntensityData, FixedStepScanGivesFourHundredPointsOfTwoTenths) {
    UseFixture("instr2_d1b.dat");
    store.model.Rpa = 1;
    store.units.Open(unit::kRpa, "run.rpa", OpenStatus::kNew);
    Read(2);
    EXPECT_EQ(p.NPTS, 400);
    EXPECT_FLOAT_EQ(p.THMIN, 10.0f);
    EXPECT_FLOAT_EQ(p.STEP, 0.2f);
    // THMAX is 10 + 0.2 × 399 = 89.8.
    EXPECT_FLOAT_EQ(p.THMAX, 89.8f);
    EXPECT_NEAR(p.X[400], 89.8f, 1e-4);
    EXPECT_FLOAT_EQ(p.YOBS[1], 102.0f);    // copied from point 2
    EXPECT_FLOAT_EQ(p.YOBS[11], 111.0f);   // the 7-column field of line 2
    EXPECT_FLOAT_EQ(p.YOBS[20], 120.0f);   // the tenth 6-column field is not read
    EXPECT_FLOAT_EQ(p.YOBS[399], 499.0f);
    EXPECT_FLOAT_EQ(p.YOBS[400], 499.0f);  // copied from point 399
    EXPECT_FLOAT_EQ(p.VARY[250], 350.0f);
    // Numor and Tsample are both read as 4711 from this fixture. They then appear in the DATT
    // record, the summary and the listing.
    EXPECT_EQ(p.Numor, 4711);
    EXPECT_FLOAT_EQ(p.Tsample, 4711.0f);
    store.units[unit::kRpa].Flush();
    EXPECT_EQ(ReadFile("run.rpa"), "DATT     4711   1     4711.00\n");
    EXPECT_NE(Summary().find(" -> Numor & Tsample:   4711 4711.00\n"), std::string::npos);
    const std::string listing = Listing();
    EXPECT_NE(listing.find("  -> Parameters from *.dat file:\n\n => Date of experiment: 12-MAR-91 10:00"),
              std::string::npos);
    EXPECT_NE(listing.find(" => Numor:    4711 Title of experiment: D1B title one"), std::string::npos);
    EXPECT_NE(listing.find("IO: 12345"), std::string::npos);
}

TEST_F(IntensityData, MultidetectorFormatReadsEveryPointAndTheLongDattRecord) {
    UseFixture("instr3_d20.dat");
    store.model.Rpa = 1;
    store.units.Open(unit::kRpa, "run.rpa", OpenStatus::kNew);
    Read(3);
    // THMAX is 2 + 0.1 × 22 = 4.2.
    EXPECT_EQ(p.NPTS, 23);  // 23 is not a multiple of ten: the third line holds 3 points
    EXPECT_FLOAT_EQ(p.THMIN, 2.0f);
    EXPECT_FLOAT_EQ(p.STEP, 0.1f);
    EXPECT_NEAR(p.THMAX, 4.2f, 1e-5);
    EXPECT_EQ(p.Numor, 12345);
    EXPECT_FLOAT_EQ(p.Tsample, 1.5f);
    EXPECT_EQ(p.NCOUNT[5], 1);
    EXPECT_FLOAT_EQ(p.VARY[5], 500.0f);
    EXPECT_FLOAT_EQ(p.VARY[6], 100.0f);  // 300 counts on 3 counters
    EXPECT_FLOAT_EQ(p.YOBS[7], 1.0f);
    EXPECT_FLOAT_EQ(p.YOBS[23], 2300.0f);
    store.units[unit::kRpa].Flush();
    // The INSTR 3 DATT record carries more values after Numor and Tsample than the INSTR 0 and 2
    // records do.
    EXPECT_EQ(ReadFile("run.rpa"),
              "DATT    12345   7        1.50   9.000  10.500   4.000   5.000   6.000   7.000   8.000"
              "  1.1000  2.2000  3.3000  4.4000  5.5000\n");
    const std::string listing = Listing();
    EXPECT_NE(listing.find("     Nset:    3\n"), std::string::npos);
    EXPECT_NE(listing.find("       1   12345       7\n"), std::string::npos);
    EXPECT_NE(listing.find(" => Number of data lines:     3\n\n"), std::string::npos);
    EXPECT_NE(listing.find(" -> Numor & Tsample:  12345  1.5000"), std::string::npos);
    EXPECT_NE(Summary().find(" => Numor & Tsample:  12345    1.50"), std::string::npos);
}

TEST_F(IntensityData, SynchrotronFormatReplacesMissingValues) {
    UseFixture("instr4_bnbl.dat");
    Read(4);
    EXPECT_EQ(p.NPTS, 13);
    EXPECT_FLOAT_EQ(p.THMIN, 5.0f);
    EXPECT_FLOAT_EQ(p.STEP, 0.01f);
    // The F8.1 sigma field turns "100" into 10.0, whose square is 100.
    EXPECT_FLOAT_EQ(p.VARY[1], 100.0f);  // sigma "100" in F8.1 is 10.0
    EXPECT_FLOAT_EQ(p.VARY[2], 400.0f);
    EXPECT_FLOAT_EQ(p.YOBS[5], 400.0f);  // a zero intensity takes the one before
    EXPECT_FLOAT_EQ(p.VARY[7], 1.0f);    // a zero sigma becomes 1
    EXPECT_FLOAT_EQ(p.YOBS[13], 400.0f);
    EXPECT_FLOAT_EQ(p.Cnorm, 12.01f / 13.0f);
}

TEST_F(IntensityData, RawSynchrotronScansAreCorrectedAndJoinedOnOneGrid) {
    UseFixture("instrm4_scans.dat");
    Read(-4);
    // Scan 2 starts on scan 1's last position, so that point is counted once and the grid runs 10,
    // 10.5, …, 12.
    EXPECT_EQ(p.NPTS, 5);  // 3 + 3 points, less the repeated first point of scan 2
    EXPECT_EQ(p.CONSTEP, 1);
    EXPECT_FLOAT_EQ(p.THMIN, 10.0f);
    EXPECT_FLOAT_EQ(p.STEP, 0.5f);
    EXPECT_FLOAT_EQ(p.THMAX, 12.0f);
    for (int i = 1; i <= 5; ++i) EXPECT_FLOAT_EQ(p.X[i], 10.0f + 0.5f * (i - 1)) << i;
    // Count rate r = c/t, dead-time factor f = 1 - 2.4621E-6 r, monitor 1000.
    auto f = [](double rate) { return 1.0 - 2.4621e-6 * rate; };
    const double f1 = f(100), f2 = f(12000), f3 = f(400), f5 = f(150);
    const double y[] = {100 / f1, 12000 / f2, 200 / f3, 100 / f1, 150 / f5};
    // The expected values use the rates of the fixture. With the monitor at 1000, each factor is
    // the dead-time correction alone.
    const double v[] = {100 / (f1 * f1), 12000 / (f2 * f2), 100 / (f3 * f3), 50 / (f1 * f1), 75 / (f5 * f5)};
    double ratio = 0;
    for (int i = 1; i <= 5; ++i) {
        EXPECT_NEAR(p.YOBS[i], y[i - 1], 1e-5 * y[i - 1]) << i;
        EXPECT_NEAR(p.VARY[i], v[i - 1], 1e-5 * v[i - 1]) << i;
        ratio += v[i - 1] / y[i - 1];
    }
    // Cnorm is the mean of VARY / YOBS over the five points.
    EXPECT_NEAR(p.Cnorm, ratio / 5, 1e-5);
    EXPECT_NE(Listing().find("Synchrotron raw-count test"), std::string::npos);
}

// The other two version labels, one fixture each: FEB86 reads counts then
// monitor like OCT85, AUG86 reads the monitor first in wider fields. The
// expected values are worked from the fixtures' own numbers: rate r = c/t,
// f = 1 - 2.4621E-6 r, y = (r/f - rb) M0/(m - mb), v = c (M0/((m - mb) t f))^2.
TEST_F(IntensityData, RawSynchrotronScansOfEachVersionLabel) {
    // From the formula above, t is the counting time, mb and rb the monitor and rate backgrounds,
    // and M0 the normalising monitor.
    struct Case {
        const char* fixture;
        double thmin, step, t, mb, rb, M0;
        double counts[3], monitors[3];
    };
    const Case cases[] = {
        {"instrm4_feb86.dat", 20.0, 0.25, 2.0, 100.0, 5.0, 500.0, {300, 600, 50}, {1100, 1100, 600}},
        {"instrm4_aug86.dat", 5.0, 0.1, 1.0, 50.0, 2.0, 2000.0, {400, 900, 30}, {2050, 1050, 4050}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        UseFixture(c.fixture);
        Read(-4);
        // ASSERT_EQ ends the test on a wrong count, so the loop below never indexes points that
        // were not read.
        ASSERT_EQ(p.NPTS, 3);
        EXPECT_FLOAT_EQ(p.THMIN, static_cast<float>(c.thmin));
        EXPECT_FLOAT_EQ(p.STEP, static_cast<float>(c.step));
        double ratio = 0;
        for (int i = 1; i <= 3; ++i) {
            // For the first FEB86 point, 300 counts in 2 s give rate 150 and f ≈ 0.99963. With net
            // monitor 1000, y = (150.0554 − 5) × 500 / 1000 ≈ 72.53.
            const double counts = c.counts[i - 1], net = c.monitors[i - 1] - c.mb;
            const double rate = counts / c.t, f = 1.0 - 2.4621e-6 * rate;
            const double y = (rate / f - c.rb) * c.M0 / net;
            const double scale = c.M0 / (net * c.t * f);
            const double v = counts * scale * scale;
            EXPECT_FLOAT_EQ(p.X[i], static_cast<float>(c.thmin + c.step * (i - 1))) << i;
            EXPECT_NEAR(p.YOBS[i], y, 1e-5 * y) << i;
            EXPECT_NEAR(p.VARY[i], v, 1e-5 * v) << i;
            ratio += v / y;
        }
        // Cnorm is compared with a relative tolerance, since its size differs between the two
        // fixtures.
        EXPECT_NEAR(p.Cnorm, ratio / 3, 1e-5 * ratio / 3);
    }
}

TEST_F(IntensityData, RawSynchrotronScansStopWhenTheyDoNotJoin) {
    std::string text = ReadFile(testing::IntensityFixture("instrm4_scans.dat"));
    // Moving scan 2 to start at 11.5 leaves its first position off scan 1's end, so the scans
    // cannot be joined.
    text.replace(text.find("   11.00    0.50   12.00"), 24, "   11.50    0.50   12.50");
    UseText(text);
    EXPECT_EQ(StopText(-4), " Scans not contiguous in *.DAT");
    text = ReadFile(testing::IntensityFixture("instrm4_scans.dat"));
    // The first five characters, the version label, are replaced by one the reader does not know.
    // The listing then asks for one of the three labels.
    UseText("JUL99" + text.substr(5));
    EXPECT_EQ(StopText(-4), "  Error on Intensity file, check your INSTR parameter!");
    EXPECT_NE(Listing().find("     WHEN WAS THIS DATA TAKEN. OCT85,FEB86 OR AUG86\n"), std::string::npos);
}

TEST_F(IntensityData, TwoAxisFormatUsesTheMonitorRatio) {
    UseFixture("instr5_twoaxis.dat");
    Read(5);
    EXPECT_EQ(p.NPTS, 6);
    EXPECT_FLOAT_EQ(p.Tsample, 4.2f);
    EXPECT_FLOAT_EQ(p.THMIN, 20.0f);
    EXPECT_FLOAT_EQ(p.THMAX, 22.5f);
    // Cnorm is the monitor ratio 2000 / 1000 = 2, and VARY is YOBS × Cnorm: 60 × 2 = 120.
    EXPECT_FLOAT_EQ(p.Cnorm, 2.0f);
    EXPECT_FLOAT_EQ(p.YOBS[6], 60.0f);
    EXPECT_FLOAT_EQ(p.VARY[6], 120.0f);
    const std::string listing = Listing();
    EXPECT_NE(listing.find(" -> Heading of input data:\n\n   -> Two-axis test, title 1\n"), std::string::npos);
    // THMAX is 20 + 0.5 × 5 = 22.5.
    EXPECT_NE(listing.find("   -> NPTS:     6 Temperature (Sample & Regul):     4.20    4.00\n"), std::string::npos);
    EXPECT_NE(listing.find("   -> THMIN,STEP,THMAX,MONITs:    20.0000    0.5000   22.5000    2000.0    1000.0\n"),
              std::string::npos);
    EXPECT_NE(listing.find("   -> Standard deviations of Yi assumed SQRT(Yi*Cnorm/Monitor) \n"), std::string::npos);
}

TEST_F(IntensityData, TwoAxisFormatWithoutMonitors) {
    // Monitors 5000 and 1: no ratio, Cnorm 1 and VARY = YOBS.
    UseFixture("instr5_no_monitor.dat");
    Read(5);
    EXPECT_EQ(p.NPTS, 4);
    EXPECT_FLOAT_EQ(p.Cnorm, 1.0f);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_FLOAT_EQ(p.YOBS[i], 6.0f + i) << i;
        EXPECT_FLOAT_EQ(p.VARY[i], 6.0f + i) << i;
    }
    EXPECT_NE(Listing().find("   -> Standard deviations of Yi assumed SQRT(Yi) \n"), std::string::npos);
}

TEST_F(IntensityData, TwoAxisFormatWithStandardDeviations) {
    // The 1 after the two temperatures, where the other two-axis files hold 0, makes the reader
    // take a line of sigmas after the intensities.
    UseText("t1\nt2\nt3\n     4     1.000     2.000    1    1000.0    1000.0\n"
            "      10.0       1.0      13.0\n0 100 400 900\n1 10 0 30\n");
    Read(5);
    EXPECT_FLOAT_EQ(p.YOBS[1], 1.0e-4f);  // floored
    EXPECT_FLOAT_EQ(p.VARY[1], 1.0f);
    EXPECT_FLOAT_EQ(p.VARY[2], 100.0f);
    EXPECT_FLOAT_EQ(p.VARY[3], 1.0f);     // a zero sigma gives variance 1
    EXPECT_FLOAT_EQ(p.VARY[4], 900.0f);
    // Cnorm is the mean of VARY / YOBS with the floored first intensity: 1 / 1e-4, 100 / 100, 1 /
    // 400 and 900 / 900.
    EXPECT_FLOAT_EQ(p.Cnorm, (1.0f / 1.0e-4f + 1.0f + 1.0f / 400.0f + 1.0f) / 4.0f);
    EXPECT_NE(Listing().find("   -> Standard deviations of Yi read from file \n"), std::string::npos);
}

TEST_F(IntensityData, SummedTwoAxisDataEndAtMinusThousandLessTheLastLine) {
    UseFixture("instr6_summed.dat");
    Read(6);
    EXPECT_EQ(p.NPTS, 20);  // three lines of ten before the end mark, less ten
    EXPECT_FLOAT_EQ(p.THMIN, 10.0f);
    EXPECT_FLOAT_EQ(p.STEP, 0.5f);
    // THMAX is 10 + 0.5 × 19 = 19.5.
    EXPECT_FLOAT_EQ(p.THMAX, 19.5f);
    // Cnorm is the monitor ratio 5000 / 2500, and VARY is YOBS × Cnorm over the counter number.
    EXPECT_FLOAT_EQ(p.Cnorm, 2.0f);
    EXPECT_FLOAT_EQ(p.VARY[1], 200.0f);  // 100 x Cnorm / 1 counter
    EXPECT_FLOAT_EQ(p.VARY[2], 110.0f);  // 110 x Cnorm / 2 counters
    EXPECT_FLOAT_EQ(p.YOBS[4], 1.0f);
    EXPECT_FLOAT_EQ(p.YOBS[20], 290.0f);
    const std::string listing = Listing();
    EXPECT_NE(listing.find("   ->    Step:  0.500\n   ->   Thmin:   10.000\n   -> Monitors:    5000.   2500.\n"),
              std::string::npos);
}

TEST_F(IntensityData, SummedTwoAxisDataWithOneMonitor) {
    // Second monitor 0: Cnorm 1 and the listing shows the first twice; two
    // lines of ten before the end line, less ten: points 10, 20, ... 100 on
    // two counters each, VARY = YOBS/2.
    UseFixture("instr6_one_monitor.dat");
    Read(6);
    EXPECT_EQ(p.NPTS, 10);
    EXPECT_FLOAT_EQ(p.THMIN, 5.0f);
    EXPECT_FLOAT_EQ(p.STEP, 0.2f);
    EXPECT_FLOAT_EQ(p.Cnorm, 1.0f);
    for (int i = 1; i <= 10; ++i) {
        EXPECT_FLOAT_EQ(p.YOBS[i], 10.0f * i) << i;
        EXPECT_FLOAT_EQ(p.VARY[i], 5.0f * i) << i;
    }
    EXPECT_NE(Listing().find("   -> Monitors:    3000.   3000.\n"), std::string::npos);
}

TEST_F(IntensityData, SummedTwoAxisDataOf361Lines) {
    // The step sits after 16 blank columns, and the start follows on the next line. Equal monitors
    // keep Cnorm at 1.
    std::string text = "title\n" + std::string(16, ' ') + "   0.020\n  10.000\n   1000.   1000.\n";
    std::string pairs;
    for (int j = 0; j < 10; ++j) pairs += " 1   100";
    // 361 lines of ten pairs give 3610 values; dropping the last line's ten leaves 3600.
    for (int line = 0; line < 361; ++line) text += pairs + "\n";
    text += " 1 -1000\n";
    UseText(text);
    Read(6);
    EXPECT_EQ(p.NPTS, 3600);
}

// INSTR 7 reads x, y, sigma triplets on a varying step, so CONSTEP is 0.
TEST_F(IntensityData, TripletFormatHalvesTheSquaredSigma) {
    UseFixture("instr7_d4.dat");
    Read(7);
    EXPECT_EQ(p.NPTS, 7);
    EXPECT_EQ(p.CONSTEP, 0);
    EXPECT_FLOAT_EQ(p.Tsample, 1.5f);
    EXPECT_FLOAT_EQ(p.THMIN, 10.0f);
    EXPECT_FLOAT_EQ(p.STEP, 10.1f - 10.0f);  // the first step
    EXPECT_FLOAT_EQ(p.THMAX, 11.35f);
    EXPECT_FLOAT_EQ(p.X[4], 10.45f);
    // VARY is half the squared sigma: 2 squared over 2 = 2, and 0.1 squared over 2 = 0.005.
    EXPECT_FLOAT_EQ(p.VARY[1], 2.0f);  // sigma 2.0 gives variance 2.0
    EXPECT_FLOAT_EQ(p.VARY[4], 0.005f);
    EXPECT_FLOAT_EQ(p.Cnorm, (6.0f + 5.0f) / 7.0f);
    EXPECT_FLOAT_EQ(p.X[8], 11.7f);
}

TEST_F(IntensityData, DmcFormatReadsIntensitiesThenSigmas) {
    UseFixture("instr8_dmc.dat");
    Read(8);
    EXPECT_EQ(p.NPTS, 11);
    EXPECT_FLOAT_EQ(p.THMAX, 12.0f);
    EXPECT_FLOAT_EQ(p.YOBS[11], 1100.0f);
    // The sigma read for the last point is 110, whose square is 12100.
    EXPECT_FLOAT_EQ(p.VARY[11], 12100.0f);
    EXPECT_FLOAT_EQ(p.Cnorm, 6.0f);  // mean of i for i = 1 ... 11
    EXPECT_NE(Listing().find("   -> DMC test title 2"), std::string::npos);
}

TEST_F(IntensityData, TwoColumnFileWithoutHeading) {
    UseFixture("instr10_two_columns.dat");
    Read(10);
    EXPECT_EQ(p.NPTS, 4);  // the comment and blank lines are skipped, three zeros end the points
    EXPECT_EQ(p.CONSTEP, 0);
    EXPECT_FLOAT_EQ(p.THMIN, 10.0f);
    EXPECT_FLOAT_EQ(p.THMAX, 10.9f);
    // With a varying step, STEP is the mean gap: (10.9 − 10.0) / (4 − 1).
    EXPECT_FLOAT_EQ(p.STEP, (10.9f - 10.0f) / 3.0f);
    EXPECT_FLOAT_EQ(p.X[3], 10.5f);  // x and y separated by a tabulation
    EXPECT_FLOAT_EQ(p.YOBS[3], 175.0f);
    EXPECT_FLOAT_EQ(p.VARY[3], 175.0f);
    EXPECT_FLOAT_EQ(p.Cnorm, 1.0f);
    const std::string listing = Listing();
    EXPECT_NE(listing.find(" -> No recognizable heading in input data file X,Y,sigma\n"
                           "    First 6 lines are considered as COMMENTS \n -> COMMENT: Two-column pattern"),
              std::string::npos);
}

TEST_F(IntensityData, XySigmaInterpolationToAConstantStep) {
    UseFixture("instr10_inter.dat");
    Read(10);
    EXPECT_EQ(p.CONSTEP, 1);
    // From 10 to 10.5 by 0.05 gives 11 points.
    EXPECT_EQ(p.NPTS, 11);
    EXPECT_FLOAT_EQ(p.STEP, 0.05f);
    EXPECT_FLOAT_EQ(p.THMIN, 10.0f);
    EXPECT_FLOAT_EQ(p.THMAX, 10.5f);
    EXPECT_FLOAT_EQ(p.Tsample, 4.5f);
    // A natural spline through points of a straight line is that line.
    for (int i = 1; i <= 11; ++i) {
        const float x = 10.0f + 0.05f * (i - 1);
        EXPECT_FLOAT_EQ(p.X[i], x) << i;
        EXPECT_NEAR(p.YOBS[i], 100.0f + 50.0f * (x - 10.0f), 2e-3) << i;
        EXPECT_NEAR(p.VARY[i], 100.0f + 50.0f * (x - 10.0f), 2e-3) << i;
    }
    const std::string listing = Listing();
    EXPECT_NE(listing.find(" => Heading of input data file X,Y,sigma\n\n -> INTER  1.0 0.0 1 0.05"), std::string::npos);
    EXPECT_NE(listing.find(" -> Input X-values multiplied internally by       1.0000\n"), std::string::npos);
    EXPECT_NE(listing.find(" -> Input Y & Sigma-values multiplied internally by       1.0000\n"), std::string::npos);
    EXPECT_NE(listing.find(" -> Internal interpolation for constant STEP =  0.05000\n"), std::string::npos);
}

TEST_F(IntensityData, XySigmaDataOnAConstantStepWithMultipliers) {
    // Mode 2, x times 2 and y, sigma times 10: X 10.0 ... 10.3, YOBS 10 ... 40,
    // VARY (10 x 0.5)^2 = 25; Cnorm is the mean of VARY/YOBS as read,
    // (2.5 + 1.25 + 0.8333 + 0.625)/4.
    UseFixture("instr10_constant_step.dat");
    Read(10);
    EXPECT_EQ(p.CONSTEP, 1);
    EXPECT_EQ(p.NPTS, 4);
    EXPECT_FLOAT_EQ(p.STEP, 0.1f);
    EXPECT_FLOAT_EQ(p.THMIN, 10.0f);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_NEAR(p.X[i], 10.0f + 0.1f * (i - 1), 1e-5f) << i;
        EXPECT_NEAR(p.YOBS[i], 10.0f * i, 1e-3f) << i;
        EXPECT_NEAR(p.VARY[i], 25.0f, 1e-3f) << i;
    }
    // The third ratio, 25 / 30, is written out rather than rounded.
    EXPECT_NEAR(p.Cnorm, (2.5 + 1.25 + 25.0 / 30.0 + 0.625) / 4, 1e-6);
    const std::string listing = Listing();
    EXPECT_NE(listing.find(" -> Input X-values multiplied internally by       2.0000\n"), std::string::npos);
    EXPECT_NE(listing.find(" -> Input Y & Sigma-values multiplied internally by      10.0000\n"), std::string::npos);
    EXPECT_NE(listing.find(" -> XY-DATA are supplied with constant STEP =  0.10000\n"), std::string::npos);
}

TEST_F(IntensityData, XySigmaInterpolationStopsOnTwoEqualPositions) {
    // Two points at x = 1.0 leave the spline no interval, so the interpolation stops.
    UseText("XYDATA\nINTER 1 1 1 0.1\n!\n!\n!\n!\n1.0 5 1\n1.0 6 1\n1.2 7 1\n");
    EXPECT_EQ(StopText(10), " => Problem with interpolation!, check your background points!");
}

TEST_F(IntensityData, VariableTimeDataAreNormalisedToTheMeanTime) {
    UseFixture("instr11_lphm.dat");
    Read(11);
    EXPECT_EQ(p.NPTS, 2);
    // Each count is scaled to the mean time of 1.5: 100 counts in 2.0 give 75. The inline text
    // below gives a time of 0.0 for its second pair and stops.
    EXPECT_FLOAT_EQ(p.YOBS[1], 75.0f);
    EXPECT_FLOAT_EQ(p.YOBS[2], 150.0f);
    EXPECT_FLOAT_EQ(p.VARY[2], 150.0f);
    const std::string listing = Listing();
    EXPECT_NE(listing.find("   -> THMIN,STEP,THMAX, NPTS:    10.0000    0.1000   10.1000       2\n"),
              std::string::npos);
    EXPECT_NE(listing.find(" => Variable time data collection, Normalizing Time:     1.5000\n"), std::string::npos);
    UseText("t1\nt2\nt3\nt4\n10.0 0.1 10.1\n   2.0     100.0   0.0     100.0\n");
    EXPECT_EQ(StopText(11), " Zero time in *.DAT");
}

// ---- Common rules ----------------------------------------------------------------

TEST_F(IntensityData, PointReductionPicksEveryIsteptPoint) {
    // The range 0 to 99.9 by 0.1 gives 1000 points. ISTEP 3 keeps points 1, 4, 7, …, giving 333
    // points at 0.3 with THMAX 0.3 × 332 = 99.6.
    std::string text = "0.0 0.1 99.9\n";
    for (int i = 1; i <= 1000; ++i) text += std::to_string(i) + (i % 10 == 0 ? "\n" : " ");
    UseText(text);
    store.model.ISTEP = 3;
    Read(0);
    EXPECT_EQ(p.NPTS, 333);
    EXPECT_FLOAT_EQ(p.STEP, 0.3f);
    EXPECT_NEAR(p.THMAX, 99.6f, 1e-4);
    for (int j : {1, 2, 100, 333}) {
        EXPECT_FLOAT_EQ(p.YOBS[j], 1.0f + 3.0f * (j - 1)) << j;
        EXPECT_NEAR(p.X[j], 0.3f * (j - 1), 1e-4) << j;
    }
    // The position past the last point continues the reduced step.
    EXPECT_NEAR(p.X[334] - p.X[333], p.X[333] - p.X[332], 1e-4);
}

TEST_F(IntensityData, TooManyPointsAreReportedBeforeTheyAreRead) {
    // The range 0 to 70 by 0.001 gives 70001 points, over the 65536 limit. It is refused from the
    // range line alone.
    UseText("0 0.001 70\n1 2 3\n");
    EXPECT_EQ(StopText(0), " Too many points");
    EXPECT_NE(Listing().find(" => Program can handle65536points\n                      70001 points were input\n"),
              std::string::npos);
    EXPECT_TRUE(LogHas(" => Program can handle65536points"));
}

TEST_F(IntensityData, XySigmaFileReadsAtMostIdszPointsAndSaysSo) {
    std::string text = "XYDATA\n!\n!\n!\n!\n!\n";
    // Five lines over IDSZ, with x running 1, 2, …, so the last point kept has x = IDSZ.
    for (int i = 0; i < Limits::IDSZ + 5; ++i) text += std::to_string(1 + i) + " 10\n";
    UseText(text);
    Read(10);
    EXPECT_EQ(p.NPTS, Limits::IDSZ);
    EXPECT_FLOAT_EQ(p.THMAX, static_cast<float>(Limits::IDSZ));
    EXPECT_NE(Listing().find(" => Only the first 65536 points of the file are read"), std::string::npos);
}

TEST_F(IntensityData, MalformedFilesEndWithTheirReport) {
    const std::string kError = "  Error on Intensity file, check your INSTR parameter!";
    const std::string kEnd = " End of file *.DAT";
    const std::string kInput = " Input error in file sample.dat, line ";
    struct Case {
        int INSTR;
        std::string text;
        std::string stop;  // the stop text, or its beginning for the input-error report
    };
    // Empty texts end at the end of file or at the first read. A letter O inside a number gives
    // the INSTR error, and too few intensities reach the end of file.
    const std::vector<Case> cases = {
        {0, "", kEnd},
        {0, "10 0.5 12\n100 2O0 300 400 500\n", kError},
        {0, "10 0.5 12\n100 200\n", kEnd},
        {1, "", kEnd},
        {1, "20 0.1 20.4\n 1   100 1   1x0 1   300 1   400 1   500\n", kError},
        {2, "", kInput},
        {2, "date\ntitle\n1 2\nt2\nt3\n  5.000   101   102\n", kEnd},
        {3, "", kInput},
        {3, "    a\n", kInput},
        {4, "5 0.01 5.05\n", kEnd},
        {4, "5 0.01 5.05\n    100.    1O0.    100.    100.    100.    100.\n", kError},
        {-4, "", kInput},
        {5, "t1\nt2\nt3\n     6     4.200     4.000    0    2000.0    1000.0\n      20.0       0.5      22.5\n"
            "10 20 30 x 50 60\n",
         kError},
        {6, "title\n                   0.500\n  10.000\n    5000    2500\n 1   100 1   110\n", kInput},
        {7, "    3   1.5 title\n", kEnd},
        {8, "t1\nt2\n10 0.2 12\n   100.0   200.0\n", kEnd},
        {9, "", kInput},
        {9, "_2THETA=abc\n", kError},
        {10, "", kInput},
        {10, "XYDATA\n!\n!\n!\n!\n!\n1.0 2.0 3.0\n1.5 2a0 3.0\n", "  => Please check your input file at line:    8 !"},
        {11, "t1\nt2\nt3\nt4\n10.0 0.1 10.1\n", kEnd},
        {12, "", " => Error in the input GSAS-file: BANK not found!"},
        {13, "1 2 3\n", " Invalid INSTR parameter"},
    };
    for (const Case& c : cases) {
        UseText(c.text);
        store.units.Close(unit::kData);
        const std::string stop = StopText(c.INSTR);
        EXPECT_TRUE(StartsWith(stop, c.stop)) << "INSTR " << c.INSTR << " on \"" << c.text << "\": " << stop;
    }
}

TEST_F(IntensityData, PositionsMustIncreaseAndValuesBeFinite) {
    struct Case {
        int INSTR;
        std::string text;
        std::string stop;
    };
    // A negative step, repeated or falling positions, 1e40 (past float range), 1e20 (finite but
    // too large) and counts never above zero are each refused, with the file named.
    const std::vector<Case> cases = {
        {0, "20 -0.5 18\n1 2 3 4 5\n",
         " Positions not increasing in *.DAT\n => File: sample.dat: the position of point 2 (19.5) does not exceed "
         "that of point 1 (20)"},
        {7, "    3   1.5 title\n  10.00      2.0   2.0   9.90      2.0   2.0  10.25      2.0   2.0\n",
         " Positions not increasing in *.DAT\n => File: sample.dat: the position of point 2 (9.9) does not exceed "
         "that of point 1 (10)"},
        {10, "XYDATA\n!\n!\n!\n!\n!\n1.0 2.0\n1.0 3.0\n",
         " Positions not increasing in *.DAT\n => File: sample.dat: the position of point 2 (1) does not exceed that "
         "of point 1 (1)"},
        {0, "10 0.5 12\n1 2 1e40 4 5\n", " Value not a finite number in *.DAT\n => File: sample.dat"},
        {0, "10 0.5 12\n1 2 1e20 4 5\n", " Value too large for a measurement in *.DAT\n => File: sample.dat"},
        {10, "XYDATA\n!\n!\n!\n!\n!\n1.0 0.0 1.0\n1.5 0.0 1.0\n2.0 -3.0 1.0\n",
         " No positive count in *.DAT: nothing to refine against\n => File: sample.dat"},
        // GSAS counts an empty channel as 1: a file of empty channels only is
        // refused before that.
        {12, "t\nBANK 1 4 1 CONST 1000 5 0 0 STD\n       0       0       0       0\n",
         " No positive count in *.DAT: nothing to refine against\n => File: sample.dat"},
        {10, "XYDATA\n!\n!\n!\n!\n!\n1.0 2.0 3.0\n", " Fewer than two points in *.DAT\n => File: sample.dat: 1 point"},
        {6, "title\n                   0.500\n  10.000\n    5000    2500\n 1   100\n 1 -1000\n",
         " Fewer than two points in *.DAT\n => File: sample.dat: 0 points"},
    };
    for (const Case& c : cases) {
        UseText(c.text);
        EXPECT_EQ(StopText(c.INSTR), c.stop) << "INSTR " << c.INSTR << " on \"" << c.text << "\"";
    }
}

// ---- Measured x-y-sigma files --------------------------------------------------

TEST_F(IntensityData, SynchrotronXySigmaFileNearTheLimit) {
    UseFixture("nac_11bm.dat");
    Read(10);
    // 59498 points stay under the 65536 limit, so the whole file is read.
    EXPECT_EQ(p.NPTS, 59498);
    EXPECT_EQ(p.CONSTEP, 0);
    EXPECT_FLOAT_EQ(p.THMIN, 0.5f);
    EXPECT_FLOAT_EQ(p.THMAX, 59.9893f);
    EXPECT_NEAR(p.STEP, 0.00099987f, 1e-8);
    EXPECT_NEAR(p.Cnorm, 1.4586f, 5e-4);
    EXPECT_FLOAT_EQ(p.Tsample, 298.0f);
    EXPECT_FLOAT_EQ(p.YOBS[1], 239.933f);
    // This file gives sigma, so VARY is its square, 16.08 squared.
    EXPECT_FLOAT_EQ(p.VARY[1], 16.08f * 16.08f);
    EXPECT_FLOAT_EQ(p.X[59497], 59.9883f);
}

TEST_F(IntensityData, TimeOfFlightXySigmaFile) {
    UseFixture("nac_pg3_22048.dat");
    Read(10);
    // Positions here are times of flight, and the step varies, so STEP is compared within 1e-3.
    EXPECT_EQ(p.NPTS, 6825);
    EXPECT_FLOAT_EQ(p.THMIN, 6777.081541902f);
    EXPECT_FLOAT_EQ(p.THMAX, 103815.513456395f);
    EXPECT_NEAR(p.STEP, 14.22017f, 1e-3);
    EXPECT_NEAR(p.Cnorm, 4889.07f, 0.05f);
    EXPECT_FLOAT_EQ(p.VARY[1], 5.252800403f * 5.252800403f);
}

}  // namespace
}  // namespace pellamar
