// Background models: interpolation against scipy/numpy references, the
// analytic models and their derivatives against central differences, the
// background file and its transformation, and the Fourier filter against
// numpy's real transform.
#include "pattern/background.h"

#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <map>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pattern/fourier_filter.h"
#include "pattern/profile_test_support.h"
#include "io/program_stop.h"
#include "support/temp_dir.h"
#include "support/reference_file.h"

namespace pellamar {
namespace {

using testing::CapturedLog;

// Fills the 1-based abscissas X[1..NPTS] from x and sets THMIN, THMAX and STEP from them. STEP is
// always the first interval, even for a variable step. At least two points are needed. X[NPTS+1]
// repeats the last interval past the end: for {10, 10.3, 10.7} it is 2·10.7 − 10.3 = 11.1.
void Lay(PatternData& p, const std::vector<double>& x, bool constantStep) {
    p.NPTS = static_cast<int>(x.size());
    for (int i = 1; i <= p.NPTS; ++i) p.X[i] = static_cast<float>(x[i - 1]);
    p.X[p.NPTS + 1] = 2 * p.X[p.NPTS] - p.X[p.NPTS - 1];
    p.THMIN = p.X[1];
    p.THMAX = p.X[p.NPTS];
    p.STEP = p.X[2] - p.X[1];
    p.CONSTEP = constantStep ? 1 : 0;
}

PatternData ConstantStep(float thmin, float step, int n) {
    std::vector<double> x(n);
    // Each abscissa is computed from i directly in double, so rounding does not build up along the
    // pattern before the cast to float.
    for (int i = 0; i < n; ++i) x[i] = thmin + i * static_cast<double>(step);
    PatternData p;
    Lay(p, x, true);
    return p;
}

// ---- Interpolated models against the references ---------------------------------

struct Block {
    // The second word of a CASE header (for example SPLINE), or FOURIER for a FOURIER header.
    std::string kind;
    double parameter = 0;  // constep, or the Fourier window
    // Keyed by each data line's first word. Numbers from repeated tags in one block are appended
    // to the same row.
    std::map<std::string, std::vector<double>> rows;
};

// Splits the reference file into blocks. A CASE or FOURIER line opens a block and reads its kind
// and parameter. Every later line adds its numbers to the row of its tag in the most recent block.
std::vector<Block> BackgroundReferences() {
    std::ifstream in = testing::OpenReference(std::string(PELLAMAR_TEST_DATA) + "/background_references.txt");
    std::vector<Block> blocks;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        // A header's trailing number is the block's parameter: nonzero means a constant step for
        // the interpolation cases, and the window for FOURIER.
        if (tag == "CASE" || tag == "FOURIER") {
            blocks.emplace_back();
            if (tag == "CASE") {
                fields >> blocks.back().kind;
            } else {
                blocks.back().kind = tag;
            }
            fields >> blocks.back().parameter;
            continue;
        }
        // Reads the rest of a data line as numbers, stopping at the first field that does not
        // parse.
        double v;
        while (fields >> v) blocks.back().rows[tag].push_back(v);
    }
    return blocks;
}

// Each non-Fourier reference block lays its X grid and interpolates its PX/PY points with the
// named model. The result must agree to 2e-5 relative at every point, and exactly six such blocks
// must be present.
TEST(BackgroundTest, InterpolationAgainstScipyAndNumpy) {
    int cases = 0;
    for (const Block& b : BackgroundReferences()) {
        if (b.kind == "FOURIER") continue;
        PatternData p;
        Lay(p, b.rows.at("X"), b.parameter != 0);
        std::vector<float> px(b.rows.at("PX").begin(), b.rows.at("PX").end());
        std::vector<float> py(b.rows.at("PY").begin(), b.rows.at("PY").end());
        CapturedLog log;
        if (b.kind == "SPLINE") {
            SplineBackground(px, py, p, log.log);
        } else {
            LinearBackground(px, py, p, log.log);
        }
        const std::vector<double>& expect = b.rows.at("EXPECT");
        for (int i = 1; i <= p.NPTS; ++i) {
            EXPECT_NEAR(p.BACKG[i], expect[i - 1], 2e-5 * std::abs(expect[i - 1]))
                << b.kind << " case " << cases << " point " << i;
        }
        ++cases;
    }
    EXPECT_EQ(cases, 6);
}

// All four background points (30 ... 60) lie above the whole pattern (10 ... 19.5). Every checked
// point takes the first value 5, and the slot just past the pattern, primed with −7, must come
// back unchanged.
TEST(BackgroundTest, FirstPointBeyondThePatternStaysInTheTable) {
    CapturedLog log;
    for (bool spline : {false, true}) {
        PatternData p = ConstantStep(10.0f, 0.5f, 20);  // 10 ... 19.5
        p.BACKG[p.NPTS + 1] = -7.0f;
        const std::vector<float> px = {30.0f, 40.0f, 50.0f, 60.0f}, py = {5.0f, 6.0f, 7.0f, 8.0f};
        if (spline) {
            SplineBackground(px, py, p, log.log);
        } else {
            LinearBackground(px, py, p, log.log);
        }
        EXPECT_EQ(p.BACKG[p.NPTS + 1], -7.0f);
        // Only points 1 ... NPTS−1 are checked here.
        for (int i = 1; i < p.NPTS; ++i) EXPECT_EQ(p.BACKG[i], 5.0f) << i;
    }
}

TEST(BackgroundTest, LinearEndRules) {
    // Beyond the last interval a point keeps its value; the last point copies the one before.
    CapturedLog log;
    // Abscissas 0 ... 10 by 1. Every BACKG is primed with 99 so any point the model leaves alone
    // would show.
    PatternData p = ConstantStep(0.0f, 1.0f, 11);
    for (int i = 1; i <= 11; ++i) p.BACKG[i] = 99.0f;
    const std::vector<float> px = {2.0f, 4.0f}, py = {10.0f, 20.0f};
    LinearBackground(px, py, p, log.log);
    // Points at x ≤ 2 take y1 = 10; x = 3 is halfway, 10 + (3 − 2)/(4 − 2)·10 = 15; x = 4 and all
    // beyond read 20.
    const float expect[] = {10, 10, 10, 15, 20, 20, 20, 20, 20, 20, 20};
    for (int i = 1; i <= 11; ++i) EXPECT_FLOAT_EQ(p.BACKG[i], expect[i - 1]) << i;
}

TEST(BackgroundTest, SplineEndRulesWorkedByHand) {
    // Pattern -1 ... 3 by 0.5; points (0,0), (1,1), (2,0). Below x1 the
    // background is y1; (THMAX, y3) = (3, 0) is appended. The natural spline
    // through (0,0), (1,1), (2,0), (3,0) has, with h = 1, M0 = M3 = 0,
    // 4 M1 + M2 = 6 (0 - 2 + 0) = -12 and M1 + 4 M2 = 6 (0 - 0 + 1) = 6, so
    // M1 = -3.6, M2 = 2.4. At a midpoint A = B = 1/2 and A^3 - A = -3/8:
    // 0.5: 0.5 + (3/8)(3.6)/6 = 0.725; 1.5: 0.5 - (3/8)(-1.2)/6 = 0.575;
    // 2.5: -(3/8)(2.4)/6 = -0.15.
    CapturedLog log;
    // Nine points −1, −0.5, ..., 3.
    PatternData p = ConstantStep(-1.0f, 0.5f, 9);
    const std::vector<float> px = {0.0f, 1.0f, 2.0f}, py = {0.0f, 1.0f, 0.0f};
    SplineBackground(px, py, p, log.log);
    // The first three points (x = −1, −0.5, 0) take y1 = 0. The midpoints carry the hand-worked
    // spline values, and the integer nodes reproduce the given ordinates.
    const double expect[] = {0, 0, 0, 0.725, 1, 0.575, 0, -0.15, 0};
    for (int i = 1; i <= 9; ++i) EXPECT_NEAR(p.BACKG[i], expect[i - 1], 1e-6) << i;
}

// Repeating the abscissa 15 makes the interval zero. Both models must then stop with the same
// message instead of interpolating.
TEST(BackgroundTest, PointsThatDoNotIncreaseStopTheRun) {
    for (bool spline : {false, true}) {
        CapturedLog log;
        PatternData p = ConstantStep(10.0f, 0.5f, 40);
        const std::vector<float> px = {12.0f, 15.0f, 15.0f, 20.0f}, py = {1, 2, 3, 4};
        try {
            if (spline) {
                SplineBackground(px, py, p, log.log);
            } else {
                LinearBackground(px, py, p, log.log);
            }
            ADD_FAILURE() << "no stop";
        } catch (const ProgramStop& stop) {
            EXPECT_EQ(stop.text, " => Problem with interpolation!, check your background points!");
        }
    }
}

// The table pins the mapping. Nba 0 is the polynomial for either sign. With a positive sign, 1 is
// the file and 2, 3 and 7 fall to linear interpolation. With a negative sign, 1 is the sine sum, 2
// the Fourier filter, 3 the twelve-term polynomial and 4 the spline.
TEST(BackgroundTest, ModelSelection) {
    struct Row {
        int Nba, sign;
        BackgroundModel model;
    } rows[] = {{0, 1, BackgroundModel::kPolynomial},   {0, -1, BackgroundModel::kPolynomial},
                {1, -1, BackgroundModel::kSineSum},     {3, -1, BackgroundModel::kPolynomial12},
                {1, 1, BackgroundModel::kFile},         {2, -1, BackgroundModel::kFourierFilter},
                {2, 1, BackgroundModel::kLinear},       {3, 1, BackgroundModel::kLinear},
                {4, -1, BackgroundModel::kSpline},      {7, 1, BackgroundModel::kLinear}};
    for (const Row& r : rows) EXPECT_EQ(SelectBackgroundModel(r.Nba, r.sign), r.model) << r.Nba << " " << r.sign;
}

// ---- Analytic models ------------------------------------------------------------------

AnalyticBackground<double> SampleAnalytic() {
    // Bkpos is the polynomial's origin. B has twelve coefficients, and A and R six each for the
    // sine sum.
    AnalyticBackground<double> m;
    m.Bkpos = 40.0;
    m.B = {120.0, -30.0, 12.0, -4.0, 2.0, -1.0, 0.7, -0.4, 0.3, 0.2, -0.1, 0.05};
    m.A = {15.0, -8.0, 4.0, 2.5, -1.0, 0.5};
    m.R = {1.5, 2.9, 0.0, 4.2, 6.1, 8.0};  // a zero distance uses the limit sin(u)/u = 1
    m.sineSum = true;
    return m;
}

TEST(BackgroundTest, AnalyticValueIsThePolynomialPlusTheSineSum) {
    const AnalyticBackground<double> m = SampleAnalytic();
    for (double x : {5.0, 40.0, 77.0}) {
        // The scattering vector 4π sin θ / λ with λ = 1.54. x is in degrees of 2θ, so x·π/360 is θ
        // in radians.
        const double q = 4 * M_PI * std::sin(x * M_PI / 360) / 1.54;
        // The polynomial variable: at x = Bkpos = 40 it is 0, so the polynomial reduces to B0.
        const double t = x / 40.0 - 1;
        double expect = 0;
        for (int j = 0; j < 12; ++j) expect += m.B[j] * std::pow(t, j);
        for (int j = 0; j < 6; ++j) expect += m.R[j] == 0 ? m.A[j] : m.A[j] * std::sin(q * m.R[j]) / (q * m.R[j]);
        // The checked value is the twelve-term polynomial in t plus the six terms A_j sin(q
        // R_j)/(q R_j). With q = 0 and x = 40 only B0 = 120 remains.
        EXPECT_NEAR(AnalyticBackgroundValue(m, x, q), expect, 1e-12 * std::abs(expect)) << x;
    }
    // No sine sum where q <= 0.
    EXPECT_DOUBLE_EQ(AnalyticBackgroundValue(m, 40.0, 0.0), 120.0);
}

TEST(BackgroundTest, AnalyticDerivativesAgainstCentralDifferences) {
    const AnalyticBackground<double> base = SampleAnalytic();
    for (double x : {3.0, 25.0, 40.0, 61.0, 118.0}) {
        for (double q : {0.0, 0.8, 3.7}) {
            // Zero-initialised: the check below also covers slots outside every range, whose
            // finite difference is zero.
            std::array<double, Limits::NGL> g{};
            AnalyticBackgroundGradient<double>(base, x, q, g);
            // Perturb each slot: B0..B5 in 2-7, B6..B11 in 30-35, A in 10-15, R in 16-21.
            for (int slot = 1; slot <= Limits::NGL; ++slot) {
                // Slots outside the four ranges change nothing, so their difference, and the
                // gradient the function must report there, is zero.
                auto valueWith = [&](double delta) {
                    AnalyticBackground<double> m = base;
                    if (slot >= 2 && slot <= 7) m.B[slot - 2] += delta;
                    else if (slot >= 30 && slot <= 35) m.B[slot - 24] += delta;
                    else if (slot >= 10 && slot <= 15) m.A[slot - 10] += delta;
                    else if (slot >= 16 && slot <= 21) m.R[slot - 16] += delta;
                    return AnalyticBackgroundValue(m, x, q);
                };
                const double h = 1e-6;
                // A central difference with h = 1e-6. It is compared to 1e-6 relative, with an
                // absolute floor of 1e-6 for small derivatives.
                const double fd = (valueWith(h) - valueWith(-h)) / (2 * h);
                EXPECT_NEAR(g[slot - 1], fd, 1e-6 * (1 + std::abs(fd))) << "x " << x << " q " << q << " slot " << slot;
            }
        }
    }
}

TEST(BackgroundTest, SetUpAndCycleScatteringVectors) {
    // 4π sin 30° / 1.5 with 2θ = 60.
    EXPECT_NEAR(SetUpScatteringVector(60.0f, 1.5f), 4 * M_PI * 0.5 / 1.5, 1e-5);
    EXPECT_NEAR(CycleScatteringVector(0, 60.0f, 1.5f, 0.0f), 4 * M_PI * 0.5 / 1.5, 1e-5);
    // With a first argument of 1 the result is 2π/(6000·12000), so the wavelength argument (0
    // here) plays no part.
    EXPECT_NEAR(CycleScatteringVector(1, 12000.0f, 0.0f, 6000.0f), 2 * M_PI / 6000.0 / 12000.0 * 1.0, 1e-12);
    EXPECT_FLOAT_EQ(CycleScatteringVector(2, 3.3f, 0.0f, 0.0f), 3.3f);
    // Mode 3 scales the abscissa by a fixed factor; mode 2 returns it unchanged.
    EXPECT_FLOAT_EQ(CycleScatteringVector(3, 3.3f, 0.0f, 0.0f), 0.0795775f * 3.3f);

    // Time of flight: the set-up uses the angular form, the cycle the time-of-flight one.
    CapturedLog log;
    PatternData p = ConstantStep(10000.0f, 10.0f, 5);
    BackgroundSettings s;
    s.Nba = 1;
    s.backgroundSign = -1;
    s.Uni = 1;
    s.Bkpos = 10000.0f;
    s.lambda1 = 1.0f;
    // Zero-based arrays: element k holds slot k+1, so slots[1] is slot 2 (B0), slots[9] slot 10
    // (A1), slots[15] slot 16 (R1) and slots[7] slot 8.
    std::array<float, Limits::NGL> slots{}, codes{};
    slots[1] = 50.0f;   // B0
    slots[9] = 10.0f;   // A1
    slots[15] = 1.0f;   // R1
    slots[7] = 5000.0f; // Dtt1
    // R2 ... R6 become 1, but their amplitudes stay zero, so only the first sine term adds to B0.
    for (int j = 16; j <= 20; ++j) slots[j] = 1.0f;
    RunFiles files;
    SetUpBackground(s, slots, codes, p, files, log.units, log.log);
    // At set-up, point 1 (x = 10000 = Bkpos, so the polynomial gives just B0 = 50) uses the
    // angular vector with λ = 1.
    const double q0 = 4 * M_PI * std::sin(10000.0 * M_PI / 360) / 1.0;
    EXPECT_NEAR(p.BACKG[1], q0 > 0 ? 50 + 10 * std::sin(q0) / q0 : 50.0, 1e-3);
    RecomputeBackground(s, slots, p);
    // After recomputation the same point uses 2π/(Dtt1·x) = 2π/(5000·10000).
    const double q1 = 2 * M_PI / (5000.0 * 10000.0);
    EXPECT_NEAR(p.BACKG[1], 50 + 10 * std::sin(q1) / q1, 1e-4);
}

// Bkpos is left at its default throughout. A stop is expected only when a polynomial coefficient
// past B0 that the chosen model uses is given a value or a refinement code. Rows: B1 or B5 under
// Nba 0 stop. B8 (slot 32) stops under the twelve-term polynomial but is ignored under Nba 0. A1
// (slot 10) under the sine sum is no polynomial coefficient.
TEST(BackgroundTest, PolynomialOriginZeroOnlyWhenUsed) {
    struct Row {
        int Nba, sign;
        int slot;       // slot given a value (0: none)
        bool refined;   // or a code instead
        bool stops;
    } rows[] = {{0, 1, 0, false, false}, {0, 1, 3, false, true},  {0, 1, 7, true, true},
                {3, -1, 32, false, true}, {0, 1, 32, false, false}, {1, -1, 10, true, false}};
    for (const Row& r : rows) {
        CapturedLog log;
        BackgroundSettings s;
        s.Nba = r.Nba;
        s.backgroundSign = r.sign;
        s.lambda1 = 1.54f;
        std::array<float, Limits::NGL> slots{}, codes{};
        slots[1] = 100.0f;
        // R1 ... R6 (slots 16-21) set to 1.
        for (int j = 15; j <= 20; ++j) slots[j] = 1.0f;
        // Either gives the slot a refinement code of 31 or a value of 2.
        if (r.slot != 0) (r.refined ? codes : slots)[r.slot - 1] = r.refined ? 31.0f : 2.0f;
        PatternData p = ConstantStep(10.0f, 1.0f, 5);
        RunFiles files;
        if (r.stops) {
            EXPECT_THROW(SetUpBackground(s, slots, codes, p, files, log.units, log.log), ProgramStop);
        } else {
            SetUpBackground(s, slots, codes, p, files, log.units, log.log);
            for (int i = 1; i <= 5; ++i) EXPECT_TRUE(std::isfinite(p.BACKG[i])) << i;
            if (r.Nba == 0) {
                // With only B0 = 100 the polynomial is flat, so the middle point reads 100.
                EXPECT_FLOAT_EQ(p.BACKG[3], 100.0f);
            }
        }
    }
}

// ---- Background file and its transformation -------------------------------------------

TEST(BackgroundTest, ReadsTheBackgroundFile) {
    testing::TempDir dir;
    CapturedLog log;
    RunFiles files;
    files.dataCode = "sample";
    {
        // Constant step: free format over any number of lines.
        testing::WriteFile(dir.path() / "sample.bac", "Background title\n 1.5 2.5, 3.5\n4.5\n\n 5.5 6.5\n");
        PatternData p = ConstantStep(10.0f, 0.1f, 6);
        ReadBackgroundFile(p, files, log.units, log.log);
        // The six values 1.5 ... 6.5 are 0.5 + i in point order.
        for (int i = 1; i <= 6; ++i) EXPECT_FLOAT_EQ(p.BACKG[i], 0.5f + i) << i;
        // The unit must be closed again after a successful read.
        EXPECT_FALSE(log.units.IsOpen(unit::kBackground));
    }
    {
        // Variable step: one record per point, 14X,F14.0.
        testing::WriteFile(dir.path() / "sample.bac",
                           "title\n      10.000        123.25\n      10.300         99.50\n      10.700    1.0E2\n");
        PatternData p;
        Lay(p, {10.0, 10.3, 10.7}, false);
        ReadBackgroundFile(p, files, log.units, log.log);
        EXPECT_FLOAT_EQ(p.BACKG[1], 123.25f);
        EXPECT_FLOAT_EQ(p.BACKG[2], 99.5f);
        EXPECT_FLOAT_EQ(p.BACKG[3], 100.0f);
    }
}

// Each row must stop and put its message in the box. Three values for four points, one record for
// four points and an empty file all end in end-of-file. A missing file reports the open failure
// naming the file and unit 12.
TEST(BackgroundTest, BackgroundFileFailures) {
    testing::TempDir dir;
    RunFiles files;
    files.dataCode = "short";
    struct Row {
        const char* contents;  // nullptr: no file
        bool constantStep;
        const char* box;
    } rows[] = {
        {"title\n1 2 3\n", true, " End of file *.BAC"},
        {"title\n      10.000        123.25\n", false, " End of file *.BAC"},
        {"", true, " End of file *.BAC"},
        {nullptr, true, " => Error opening file: short.bac Unit:12"},
    };
    for (const Row& r : rows) {
        // Removed before every row so a file written for an earlier row cannot satisfy the nullptr
        // row.
        std::filesystem::remove(dir.path() / "short.bac");
        if (r.contents) testing::WriteFile(dir.path() / "short.bac", r.contents);
        CapturedLog log;
        PatternData p;
        Lay(p, {10.0, 10.3, 10.6, 10.9}, r.constantStep);
        EXPECT_THROW(ReadBackgroundFile(p, files, log.units, log.log), ProgramStop);
        EXPECT_NE(log.boxText.str().find(r.box), std::string::npos) << log.boxText.str();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "short.bac"));  // a missing file is not created
}

// A file background that is linear in x: the transformed value and every
// derivative have closed forms.
TEST(BackgroundTest, FileTransformationAndItsDerivatives) {
    // 81 points 20 ... 40 by 0.25, with a file background exactly linear, 300 − 4x.
    PatternData p = ConstantStep(20.0f, 0.25f, 81);  // 20 ... 40
    for (int i = 1; i <= p.NPTS; ++i) p.BACKG[i] = 300.0f - 4.0f * p.X[i];
    BackgroundSettings s;
    s.Nba = 1;
    std::array<float, Limits::NGL> slots{};
    // Slot 22 (the scale) at 1 with the other three transformation slots at zero must reproduce
    // the file values unchanged.
    slots[21] = 1.0f;
    for (int i : {1, 17, 81}) EXPECT_FLOAT_EQ(BackgroundAt(s, slots, p, i), p.BACKG[i]) << i;

    const double a = 1.3, b = -12.0, c = 0.01, d = 0.4;
    slots = {};
    // Scale a, offset b, stretch c and shift d in slots 22-25. The value is a·B((1+c)x + d) + b.
    // Point 40: x = 29.75, x' = 1.01·29.75 + 0.4 = 30.4475, B = 178.21, value 1.3·178.21 − 12 ≈
    // 219.67.
    slots[21] = 1.3f, slots[22] = -12.0f, slots[23] = 0.01f, slots[24] = 0.4f;
    // Point 81 maps to x' = 40.8, past THMAX = 40, and must still follow the linear closed form.
    for (int i : {5, 40, 80, 81}) {
        const double x = p.X[i];
        const double xp = (1 + c) * x + d;
        EXPECT_NEAR(BackgroundAt(s, slots, p, i), a * (300 - 4 * xp) + b, 2e-3) << i;
        std::array<float, Limits::NGL> g{};
        BackgroundGradientAt(s, slots, p, i, g);
        std::array<double, 4> values{a, b, c, d};
        for (int k = 0; k < 4; ++k) {
            auto at = [&](double delta) {
                std::array<double, 4> v = values;
                v[k] += delta;
                return TransformedFileBackground<double>(p, i, v[0], v[1], v[2], v[3]);
            };
            const double fd = (at(1e-6) - at(-1e-6)) / 2e-6;
            // Gradient element 21+k is slot 22+k, matching the order a, b, c, d.
            EXPECT_NEAR(g[21 + k], fd, 1e-4 * (1 + std::abs(fd))) << "point " << i << " slot " << 22 + k;
        }
    }
    // Nothing refined in the interpolated models.
    s.Nba = 4;
    std::array<float, Limits::NGL> g{};
    // Pre-filled with ones so the call must write a zero into every slot itself.
    g.fill(1.0f);
    BackgroundGradientAt(s, slots, p, 3, g);
    for (float v : g) EXPECT_EQ(v, 0.0f);
}

// ---- Fourier filter --------------------------------------------------------------------

TEST(FourierFilterTest, TransformAgainstDirectSums) {
    const int m = 16;
    std::vector<std::complex<double>> data(m);
    // Sixteen points, a power of two, with distinct real and imaginary parts so a swapped
    // component would show.
    for (int j = 0; j < m; ++j) data[j] = {std::sin(0.7 * j) + 0.1 * j, std::cos(0.3 * j * j)};
    std::vector<std::complex<double>> forward = data;
    FastFourierTransform<double>(forward, false);
    for (int k = 0; k < m; ++k) {
        std::complex<double> sum = 0;
        // The forward transform is compared with the direct sum Σ x_j e^(−2πijk/m).
        for (int j = 0; j < m; ++j) sum += data[j] * std::polar(1.0, -2 * M_PI * j * k / m);
        EXPECT_NEAR(std::abs(forward[k] - sum), 0.0, 1e-12) << k;
    }
    FastFourierTransform<double>(forward, true);
    // The inverse is unnormalised: dividing by m recovers the input.
    for (int j = 0; j < m; ++j) EXPECT_NEAR(std::abs(forward[j] / double(m) - data[j]), 0.0, 1e-13);
}

TEST(FourierFilterTest, LowPassAgainstNumpy) {
    int cases = 0;
    for (const Block& b : BackgroundReferences()) {
        if (b.kind != "FOURIER") continue;
        const std::vector<float> r(b.rows.at("R").begin(), b.rows.at("R").end());
        CapturedLog log;
        // Each FOURIER block's parameter is the window, and the filtered output must match the
        // reference element by element to 1e-4.
        const std::vector<float> f = LowPassFilter(r, static_cast<float>(b.parameter), log.log);
        const std::vector<double>& expect = b.rows.at("EXPECT");
        ASSERT_EQ(f.size(), expect.size());
        for (std::size_t i = 0; i < f.size(); ++i) {
            EXPECT_NEAR(f[i], expect[i], 1e-4) << "window " << b.parameter << " point " << i + 1;
        }
        ++cases;
    }
    // Exactly five Fourier blocks must be found.
    EXPECT_EQ(cases, 5);
}

TEST(FourierFilterTest, ZeroWindowAddsTwiceTheResidualOutsideExcludedRegions) {
    CapturedLog log;
    PatternData p = ConstantStep(10.0f, 0.5f, 40);  // 10 ... 29.5
    for (int i = 1; i <= p.NPTS; ++i) {
        p.YOBS[i] = 100.0f + 3.0f * i;
        p.YCALC[i] = 20.0f + std::sin(0.4f * i);
        p.BACKG[i] = 50.0f;
    }
    BackgroundSettings s;
    s.Nba = 2;
    s.backgroundSign = -1;
    s.window = 0.0f;
    s.excludedFrom = {0.0f, 15.0f, 28.0f, 40.0f};
    // Mapped onto 10 ... 29.5: [15, 16] covers points 11-13 and [28, 50] points 37-40. [0, 5] lies
    // wholly below the pattern and [40, 45] wholly above, so neither touches a point.
    s.excludedTo = {5.0f, 16.0f, 50.0f, 45.0f};  // the first lies below THMIN
    std::vector<float> residual(p.NPTS + 1);
    // Taken before the call, since filtering overwrites BACKG, which is part of the residual.
    for (int i = 1; i <= p.NPTS; ++i) residual[i] = p.YOBS[i] - p.YCALC[i] - p.BACKG[i];
    FilterBackground(s, p, log.log);
    for (int i = 1; i <= p.NPTS; ++i) {
        const float x = p.X[i];
        // Points 11-13 (15.0 ... 16.0) and 37 on (28.0 ...) are excluded.
        const bool excluded = (i >= 11 && i <= 13) || i >= 37;
        // With a zero window each included point becomes BACKG + 2·residual; excluded points keep
        // their 50.
        EXPECT_NEAR(p.BACKG[i], excluded ? 50.0f : 50.0f + 2.0f * residual[i], 2e-3) << "point " << i << " x " << x;
    }
}

TEST(FourierFilterTest, TooManyPointsStop) {
    {
        CapturedLog log;
        // 40000 points under default settings must exceed the filter's capacity.
        PatternData p = ConstantStep(0.0f, 0.001f, 40000);
        BackgroundSettings s;
        EXPECT_THROW(FilterBackground(s, p, log.log), ProgramStop);
        EXPECT_NE(log.boxText.str().find(" Too many points for Fourier filtering"), std::string::npos);
    }
    {
        CapturedLog log;
        // 30000 values passed straight to the filter, with a window of 3000, must stop in the same
        // way.
        const std::vector<float> r(30000, 1.0f);
        try {
            LowPassFilter(r, 3000.0f, log.log);
            ADD_FAILURE() << "no stop";
        } catch (const ProgramStop& stop) {
            EXPECT_EQ(stop.text, "=> Too many points for Fourier filtering!");
            // Heard like every stop: in the box as well as in the log.
            EXPECT_NE(log.boxText.str().find("=> Too many points for Fourier filtering!"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// The point index of an abscissa, as the reflection ranges and the excluded
// regions use it: the nearest point of a constant step, the last point
// strictly below x for a variable step.
TEST(PointIndex, ConstantStepRoundsAndVariableStepTakesTheLastPointBelow) {
    PatternData p;
    p.NPTS = 5;
    p.THMIN = 10.0f;
    p.STEP = 0.5f;
    p.CONSTEP = 1;
    // Points 10, 10.5, 11, 11.5, 12.
    for (int i = 1; i <= 5; ++i) p.X[static_cast<std::size_t>(i)] = 10.0f + 0.5f * static_cast<float>(i - 1);
    struct Case {
        int constep;
        float x;
        int index;
    };
    // Constant step rounds (x − THMIN)/STEP to the nearest point: 10.24 gives 0.48 → point 1,
    // 10.26 gives 0.52 → point 2, 12 → point 5. Variable step counts points strictly below x: none
    // for 10, 10 alone for 10.1, two for 11, all five for 99.
    const Case cases[] = {{1, 10.0f, 1}, {1, 10.24f, 1}, {1, 10.26f, 2}, {1, 12.0f, 5},
                          {0, 10.0f, 0}, {0, 10.1f, 1},  {0, 11.0f, 2},  {0, 99.0f, 5}};
    for (const Case& c : cases) {
        p.CONSTEP = c.constep;
        EXPECT_EQ(PointIndex(p, c.x), c.index) << c.constep << " " << c.x;
    }
}

}  // namespace
}  // namespace pellamar
