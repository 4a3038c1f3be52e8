#include "controlfile/pattern_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "io/program_stop.h"
#include "model/model_store.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

// A store set up as the control-file reading leaves it before the pattern:
// data code "sample" in a fresh folder, the listing and the summary open.
class PatternSetup : public ::testing::Test {
protected:
    PatternSetup() : store(ui) {
        store.files.controlCode = "run";
        store.files.dataCode = "sample";
        store.units.Open(unit::kListing, "run.out", OpenStatus::kNew);
        store.units.Open(unit::kSummary, "run.sum", OpenStatus::kNew);
        m.Bkpos = 15.0f;
        m.lambda1 = 1.54056f;
    }
    ~PatternSetup() override { store.units.CloseAll(); }

    // A pattern calculation over Thmin ... Thmax by Step.
    void Calculation(float Thmin, float Step, float Thmax) {
        m.Job = 2;
        m.Thmin = Thmin;
        m.Step = Step;
        m.Thmax = Thmax;
    }
    void Data(const std::string& fixture) {
        std::filesystem::copy_file(std::string(PELLAMAR_TEST_DATA) + "/intensity/" + fixture, "sample.dat");
    }
    // An x, y, sigma file: six comment lines, then the points.
    void XyData(const std::string& points) {
        testing::WriteFile("sample.dat", "x y sigma\n!\n!\n!\n!\n!\n" + points);
        m.INSTR = 10;
    }

    // The box the set-up stops with, or "(no stop)".
    std::string StopBox() {
        try {
            PreparePattern(store);
        } catch (const ProgramStop&) {
            return ui.boxes.empty() ? "(stop without a box)" : ui.boxes.back();
        }
        return "(no stop)";
    }
    std::vector<std::string> Lines(int u, const char* name) {
        store.units[u].Flush();
        std::vector<std::string> lines;
        std::istringstream in(testing::ReadFile(name));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::vector<std::string> Listing() { return Lines(unit::kListing, "run.out"); }
    std::vector<std::string> Summary() { return Lines(unit::kSummary, "run.sum"); }
    static bool Holds(const std::vector<std::string>& lines, const std::vector<std::string>& wanted) {
        return std::search(lines.begin(), lines.end(), wanted.begin(), wanted.end()) != lines.end();
    }
    void Slot(int s, float value) { m.globalValue[static_cast<std::size_t>(s - 1)] = value; }
    void BackgroundPoints(std::initializer_list<std::pair<float, float>> points) {
        std::size_t k = 0;
        for (const auto& [x, y] : points) {
            m.backgroundPosition[k] = x;
            m.backgroundIntensity[k++] = y;
        }
    }

    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store;
    Model& m = store.model;
    PatternData& p = store.pattern;
};

// ---- The grid of a pattern calculation ---------------------------------------------

TEST_F(PatternSetup, CalculationGridHasItsPointsOnThminPlusMultiplesOfStep) {
    Calculation(10.0f, 0.1f, 90.0f);
    PreparePattern(store);
    EXPECT_EQ(p.NPTS, 801);
    EXPECT_EQ(p.CONSTEP, 1);
    EXPECT_FLOAT_EQ(p.X[1], 10.0f);
    EXPECT_FLOAT_EQ(p.X[401], 50.0f);
    EXPECT_FLOAT_EQ(p.X[801], 90.0f);
    EXPECT_FLOAT_EQ(p.THMAX, 90.0f);
    EXPECT_FLOAT_EQ(p.X[802], 90.1f);
    // Summing the step 800 times would drift by about 1e-4 degrees.
    float summed = 10.0f;
    for (int i = 1; i < 801; ++i) summed += 0.1f;
    EXPECT_GT(std::abs(summed - 90.0f), 1.0e-5f);
    EXPECT_LT(std::abs(p.X[801] - 90.0f), 1.0e-5f);
}

TEST_F(PatternSetup, UnusableRangesAndTooLargeGridsStopBeforeAnyPointIsFilled) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float Thmin, Step, Thmax;
        const char* box;
    } rows[] = {
        {10.0f, 0.0f, 90.0f, " Invalid range of the pattern to calculate"},
        {10.0f, -0.1f, 90.0f, " Invalid range of the pattern to calculate"},
        {90.0f, 0.1f, 90.0f, " Invalid range of the pattern to calculate"},
        {90.0f, 0.1f, 10.0f, " Invalid range of the pattern to calculate"},
        {nan, 0.1f, 90.0f, " Invalid range of the pattern to calculate"},
        {10.0f, inf, 90.0f, " Invalid range of the pattern to calculate"},
        {10.0f, 0.001f, 90.0f, " Too many data points"},   // 80001 points
        {10.0f, 1.0e-30f, 90.0f, " Too many data points"},  // a count beyond any integer
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.Thmin << " " << r.Step << " " << r.Thmax);
        ui.boxes.clear();
        p = PatternData();
        Calculation(r.Thmin, r.Step, r.Thmax);
        EXPECT_EQ(StopBox(), r.box);
        EXPECT_EQ(p.NPTS, 0);
        EXPECT_EQ(p.X[1], 0.0f);
    }
    const auto listing = Listing();
    EXPECT_TRUE(Holds(listing, {" => Program can handle only65536 points", "   80001 points were input"}));
    EXPECT_TRUE(Holds(listing, {" => Program can handle only65536 points", "   ***** points were input"}));
}

TEST_F(PatternSetup, LargestGridFits) {
    Calculation(0.0f, 1.0f, 65535.0f);
    PreparePattern(store);
    EXPECT_EQ(p.NPTS, 65536);
    EXPECT_FLOAT_EQ(p.X[65536], 65535.0f);
    EXPECT_FLOAT_EQ(p.X[65537], 65536.0f);
}

// ---- Observed data ------------------------------------------------------------------

// The range lines come from make_range_lines.py (gfortran, with the ranges the
// data files state).
TEST_F(PatternSetup, PbSO4DataListTheirRanges) {
    const struct {
        const char* file;
        int Job;
        const char* line;
    } rows[] = {
        {"PBSO4.XRA", 0, "     2Thmin:  10.0000  2Thmax: 160.0000  Step:   0.0250  No. of points:   6001"},
        {"PBSO4.CWN", 1, "     2Thmin:  10.0000  2Thmax: 155.9000  Step:   0.0500  No. of points:   2919"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        std::filesystem::remove("sample.dat");
        Data(r.file);
        m.Job = r.Job;
        m.INSTR = 12;
        Slot(2, 200.0f);
        PreparePattern(store);
        const std::vector<std::string> wanted = {" ==> Angular range, step and number of points:", r.line};
        EXPECT_TRUE(Holds(Listing(), wanted));
        EXPECT_TRUE(Holds(Summary(), wanted));
        EXPECT_EQ(ui.log.front(), " => Reading intensity file *.DAT...");
        // The run's range is the data's.
        EXPECT_EQ(m.Thmin, p.THMIN);
        EXPECT_EQ(m.Thmax, p.THMAX);
        EXPECT_EQ(m.Prf, 1);  // constant step
        EXPECT_FLOAT_EQ(p.BACKG[p.NPTS], 200.0f);
        ui.log.clear();
    }
}

// Three time-of-flight points with standard deviations, one of them zero.
const char* const kTofPoints = "1000.0  10.0 2.0\n1010.5  12.0 0.0\n1021.25 11.0 3.0\n";

TEST_F(PatternSetup, TimeOfFlightRangeAndVariableStepProfileChoice) {
    XyData(kTofPoints);
    m.Job = -1;
    m.Uni = 1;
    PreparePattern(store);
    EXPECT_EQ(p.CONSTEP, 0);
    EXPECT_EQ(m.Prf, -3);
    const std::vector<std::string> wanted = {" ==> T.O.F. range, and number of points:",
                                             "    TOFmin:   1000.000  TOFmax:   1021.250", "    No. of points:      3"};
    EXPECT_TRUE(Holds(Listing(), wanted));
    EXPECT_EQ(Summary(), wanted);
}

TEST_F(PatternSetup, ProfileChoiceKeptUnlessOneWithVariableStep) {
    XyData(kTofPoints);
    m.Prf = 2;
    PreparePattern(store);
    EXPECT_EQ(m.Prf, 2);
}

// A zero standard deviation gives a point no weight: counted once in the
// listing and the log. Unit weights leave none.
TEST_F(PatternSetup, PointsOfZeroWeightAreCountedOnce) {
    XyData(kTofPoints);
    PreparePattern(store);
    EXPECT_EQ(p.VARY[2], 0.0f);
    const std::string line = " => Points of zero weight (variance zero, negative or undefined):      1";
    const auto listing = Listing();
    EXPECT_EQ(std::count(listing.begin(), listing.end(), line), 1);
    EXPECT_EQ(std::count(ui.log.begin(), ui.log.end(), line), 1);
}

TEST_F(PatternSetup, UnitWeightsAndPointReduction) {
    XyData(kTofPoints + std::string("1030.0 13.0 4.0\n"));
    m.Iwg = 2;
    m.ISTEP = 2;
    PreparePattern(store);
    ASSERT_EQ(p.NPTS, 2);
    EXPECT_EQ(p.VARY[1], 1.0f);
    EXPECT_EQ(p.VARY[2], 1.0f);
    const auto listing = Listing();
    EXPECT_TRUE(Holds(listing, {" => The number of data points has been reduced    by a factor of  2"}));
    EXPECT_EQ(std::count_if(listing.begin(), listing.end(),
                            [](const std::string& l) { return l.find("zero weight") != std::string::npos; }),
              0);
}

TEST_F(PatternSetup, IntensityCorrectionOfTheObservedPoints) {
    XyData(kTofPoints);
    m.Cor = 2;
    m.correctionForm = 2;
    m.correctionSubForm = 1;
    m.correctionCount = 1;
    m.correctionX[0] = 2.0f;  // P = 2
    m.correctionY[0] = 0.0f;  // V = 0
    PreparePattern(store);
    EXPECT_FLOAT_EQ(p.YOBS[1], 5.0f);
    EXPECT_FLOAT_EQ(p.VARY[1], 1.0f);  // 2^2 / 2^2
}

// ---- The starting background of every model ------------------------------------------

// On the grid 10, 11, ..., 20 with known answers: B = B0 + B1 t (+ B6 t^6),
// t = x/15 - 1; the sine sum B0 + A1 sin(qR1)/(qR1), q = 4 pi sin(theta)/lambda;
// straight lines through the interpolation points.
TEST_F(PatternSetup, StartingBackgroundOfTheAnalyticAndInterpolatedModels) {
    struct Row {
        const char* model;
        int Nba, sign;
        double (*expected)(double x);
    };
    const Row rows[] = {
        {"polynomial", 0, 1, [](double x) { return 5.0 + 2.0 * (x / 15.0 - 1.0); }},
        {"12-term polynomial", 3, -1,
         [](double x) { return 5.0 + 2.0 * (x / 15.0 - 1.0) + 3.0e3 * std::pow(x / 15.0 - 1.0, 6); }},
        {"sine sum", 1, -1,
         [](double x) {
             const double q = 4.0 * 3.14159265358979 * std::sin(x / 2.0 * 3.14159265358979 / 180.0) / 1.54056;
             return 5.0 + 2.0 * (x / 15.0 - 1.0) + 40.0 * std::sin(q * 3.0) / (q * 3.0);
         }},
        // Points (12, 100), (18, 160): y1 below, the line between, y2 above.
        {"linear", 2, 1, [](double x) { return x <= 12.0 ? 100.0 : x >= 18.0 ? 160.0 : 10.0 * x - 20.0; }},
        // Points on the line 10x - 100 from 11 to 21: the natural spline is the
        // line; y1 below 11.
        {"spline", 4, -1, [](double x) { return x <= 11.0 ? 10.0 : 10.0 * x - 100.0; }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.model);
        p = PatternData();
        m = Model();
        m.Bkpos = 15.0f;
        m.lambda1 = 1.54056f;
        Calculation(10.0f, 1.0f, 20.0f);
        m.Nba = r.Nba;
        m.backgroundSign = r.sign;
        Slot(2, 5.0f);
        Slot(3, 2.0f);
        Slot(30, 3.0e3f);  // used by the 12-term polynomial only
        Slot(10, 40.0f);   // A1, sine sum only
        Slot(16, 3.0f);    // R1
        if (r.Nba == 2) BackgroundPoints({{12.0f, 100.0f}, {18.0f, 160.0f}});
        if (r.Nba == 4) BackgroundPoints({{11.0f, 10.0f}, {13.0f, 30.0f}, {16.0f, 60.0f}, {21.0f, 110.0f}});
        PreparePattern(store);
        ASSERT_EQ(p.NPTS, 11);
        for (int i = 1; i <= 11; ++i) {
            EXPECT_NEAR(p.BACKG[i], r.expected(p.X[i]), 2.0e-3) << "x = " << p.X[i];
        }
    }
}

TEST_F(PatternSetup, FileAndFourierModelsStartFromTheBackgroundFile) {
    for (const int sign : {1, -1}) {
        SCOPED_TRACE(sign);
        p = PatternData();
        Calculation(10.0f, 1.0f, 14.0f);
        m.Nba = sign > 0 ? 1 : 2;
        m.backgroundSign = sign;
        m.backgroundPointsFlag = true;
        testing::WriteFile("sample.bac", "background of the previous run\n 11.5 12.5\n 13.5 14.5 15.5\n");
        PreparePattern(store);
        for (int i = 1; i <= 5; ++i) EXPECT_FLOAT_EQ(p.BACKG[i], 10.5f + static_cast<float>(i));
    }
    std::filesystem::remove("sample.bac");
    ui.boxes.clear();
    const std::string box = StopBox();
    EXPECT_NE(box.find(" => Error opening file: sample.bac Unit:12"), std::string::npos) << box;
}

// With a variable step the first spline point's index counts the positions
// below it only: a position equal to it is not counted, so the spline (here
// the line 10x - 62) already gives the point before it.
TEST_F(PatternSetup, VariableStepSplineStartsAfterThePositionsBelowTheFirstPoint) {
    XyData("10.0 1 1\n10.5 1 1\n11.2 1 1\n12.0 1 1\n13.1 1 1\n");
    m.Nba = 4;
    m.backgroundSign = -1;
    BackgroundPoints({{11.2f, 50.0f}, {12.0f, 58.0f}, {13.1f, 69.0f}, {13.5f, 73.0f}});
    PreparePattern(store);
    ASSERT_EQ(p.CONSTEP, 0);
    EXPECT_FLOAT_EQ(p.BACKG[1], 50.0f);
    EXPECT_NEAR(p.BACKG[2], 43.0f, 1.0e-3);
    EXPECT_NEAR(p.BACKG[3], 50.0f, 1.0e-3);
    EXPECT_NEAR(p.BACKG[5], 69.0f, 1.0e-3);
}

}  // namespace
}  // namespace pellamar
