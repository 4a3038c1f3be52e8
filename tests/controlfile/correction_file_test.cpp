/*
 * Checks how intensity corrections are worked out from a Model's correction coefficients, how they
 * are applied to observed points, and how the control-file reader loads a correction file and a
 * numerical-profile file. Correction builds a Model directly, with the coefficients and their
 * uncertainties in correctionX and correctionY, so the arithmetic tests need no file. The file
 * tests write a control file and its companion file into a ControlFileRun folder and read them.
 * They then check the stored model and the correction unit's state, or they join the stop box with
 * the log lines and search that text for the message.
 */
#include "controlfile/correction_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "controlfile/control_file_run.h"

namespace pellamar {
namespace {

using testing::ControlFileRun;

// Fills correctionX from c and correctionY from s at the same index, so s must be at least as long
// as c, and correctionCount is c's size; Cor and correctionForm are both 2 here, while subForm
// selects the formula (1 polynomial, 2 exponential in the tests below).
Model Correction(int subForm, std::vector<float> c, std::vector<float> s) {
    Model m;
    m.Cor = 2;
    m.correctionForm = 2;
    m.correctionSubForm = subForm;
    m.correctionCount = static_cast<int>(c.size());
    for (std::size_t k = 0; k < c.size(); ++k) {
        m.correctionX[k] = c[k];
        m.correctionY[k] = s[k];
    }
    return m;
}

// Values worked by hand from the two correction forms.
TEST(IntensityCorrection, PolynomialAndExponentialForms) {
    // P = 1 + 0.5*2 + 0.25*4 = 3; V = 0.1^2 + 4*0.2^2 + 16*0.3^2 = 1.61.
    const Model poly = Correction(1, {1.0f, 0.5f, 0.25f}, {0.1f, 0.2f, 0.3f});
    ObservedCorrection f = IntensityCorrection(poly, 2.0f);
    EXPECT_NEAR(f.P, 3.0, 1e-6);
    EXPECT_NEAR(f.V, 1.61, 1e-6);

    // x = 1, c3 = ln 2: E = 1/2, P = 1 + 2*0.5 + 0.5*exp(-1) = 2.18393972;
    // V = 0.01 + (0.04 - 0.0025*4)*0.25 + (0.16 - 0.25)*exp(-2) = 0.00531982.
    const Model exponential = Correction(2, {1.0f, 2.0f, 0.69314718f, 0.5f, 1.0f}, {0.1f, 0.2f, 0.05f, 0.4f, 0.0f});
    f = IntensityCorrection(exponential, 1.0f);
    EXPECT_NEAR(f.P, 2.18393972, 2e-6);
    EXPECT_NEAR(f.V, 0.00531982, 2e-7);
    // At x = 2: E = exp(-ln2/4)/32 = 0.0262780; F = exp(-4) = 0.0183156;
    // P = 1 + 2E + 0.5F = 1.0617138.
    EXPECT_NEAR(IntensityCorrection(exponential, 2.0f).P, 1.0617138, 2e-6);
    // A fourth coefficient without its fifth adds no term.
    const Model even = Correction(2, {1.0f, 2.0f, 0.69314718f, 0.5f}, {0.0f, 0.0f, 0.0f, 0.0f});
    // With only c1 to c3 the result reduces to 1 + 2*0.5 = 2 at x = 1, the exponential term of the
    // five-coefficient case falling away.
    EXPECT_NEAR(IntensityCorrection(even, 1.0f).P, 2.0, 1e-6);
}

// With the polynomial above at x = 2 (P = 3, V = 1.61), the expectations below amount to y/P for
// the intensity and v/P² plus V/y for the variance: 6/3 = 2 and 9/9 + 1.61/6.
TEST(IntensityCorrection, CorrectsEachPointAndKeepsZeroIntensities) {
    const Model poly = Correction(1, {1.0f, 0.5f, 0.25f}, {0.1f, 0.2f, 0.3f});
    testing::ScriptedUI ui;
    UnitTable units;
    MessageLog log(ui, units);
    std::vector<float> x = {2.0f, 2.0f};
    std::vector<float> y = {6.0f, 0.0f};
    std::vector<float> v = {9.0f, 9.0f};
    // x is only read; y and v are changed in place, point by point.
    CorrectObservedPoints(poly, x, y, v, log);
    EXPECT_NEAR(y[0], 2.0, 1e-6);
    EXPECT_NEAR(v[0], 1.61 / 6.0 + 1.0, 1e-6);
    // A zero intensity stays 0 and its variance is only scaled (9/9 = 1), the V/y term being left
    // out; the point is reported once in the log.
    EXPECT_EQ(y[1], 0.0f);
    EXPECT_NEAR(v[1], 1.0, 1e-6);
    ASSERT_EQ(ui.log.size(), 1u);
    EXPECT_NE(ui.log[0].find("zero intensity"), std::string::npos);

    // P = 1 - x: not positive at x = 1.
    const Model bad = Correction(1, {1.0f, -1.0f}, {0.0f, 0.0f});
    std::vector<float> bx = {0.5f, 1.0f}, by = {1.0f, 1.0f}, bv = {1.0f, 1.0f};
    // The second point has x = 1, where P = 1 - 1 = 0, so the whole call stops with a ProgramStop
    // rather than dividing by it.
    EXPECT_THROW(CorrectObservedPoints(bad, bx, by, bv, log), ProgramStop);
    EXPECT_EQ(ui.boxes.back(), " Intensity correction factor not positive");

    // Any other sub-form leaves the points alone.
    const Model other = Correction(3, {2.0f}, {0.0f});
    std::vector<float> oy = {6.0f}, ov = {9.0f};
    // A temporary x vector is enough because only y and v are checked.
    CorrectObservedPoints(other, std::vector<float>{2.0f}, oy, ov, log);
    EXPECT_EQ(oy[0], 6.0f);
    EXPECT_EQ(ov[0], 9.0f);
}

// The correction file is read by the control-file reader when Cor is set.
std::string JobWithCor(int Cor) {
    // Title line, main flags with Npr 5 and Cor as the seventeenth item in width 4, then the
    // output-flag, instrument and cycle lines, enough for the reader to reach the correction file.
    return "COMM c\n   0   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0" + text::FormatI(Cor, 4) +
           "\n   0   0   1   0   1   0   0   0   1   1   0   0   0   0   0   0   0\n"
           " 1.5406 1.5444 0.5 0.0 10.0 0.0 0.0 0.0 0.0\n  1 0.10 1.0 1.0 1.0 1.0 10.0 0.05 100.0 0.0 0.0\n";
}

// The first form reads x, y pairs from c.cor; 152 lines are written but only the first 150 are
// kept, the last kept x being 149, and the correction unit is closed again once reading ends.
TEST(CorrectionFile, FirstFormReadsAtMost150Pairs) {
    ControlFileRun run;
    run.Write("c.pcr", JobWithCor(1));
    std::string cor = "title\n";
    // Line i holds x = i with one decimal in width 8 and y = 1 + 0.001*i with three decimals.
    for (int i = 0; i < 152; ++i) cor += text::FormatF(i, 8, 1) + " " + text::FormatF(1.0 + 0.001 * i, 8, 3) + "\n";
    run.Write("c.cor", cor);
    ASSERT_TRUE(run.Read("c")) << run.LastBox();
    EXPECT_EQ(run.store.model.correctionCount, 150);
    EXPECT_EQ(run.store.model.correctionX[149], 149.0f);
    EXPECT_FALSE(run.store.units.IsOpen(unit::kCorrection));
}

// The header's first number, 1 here, is what ends up in correctionForm; the four values run over
// three lines, correctionX[4] keeps its default of 1.0 although a fifth number follows, and with
// this form no correction of observed points is made.
TEST(CorrectionFile, SecondFormReadsItsCountOfValues) {
    ControlFileRun run;
    run.Write("c.pcr", JobWithCor(2));
    run.Write("c.cor", "title\n 1 1 4\n 1.0 0.5\n 0.25\n 0.125 9.0\n");
    ASSERT_TRUE(run.Read("c"));
    const Model& m = run.store.model;
    EXPECT_EQ(m.correctionForm, 1);
    EXPECT_EQ(m.correctionCount, 4);
    EXPECT_EQ(m.correctionX[3], 0.125f);
    EXPECT_EQ(m.correctionX[4], 1.0f);  // the default of the table
    EXPECT_FALSE(CorrectsObservedPoints(m));
}

// Each case must make Read fail; the message may land in the stop box or in the log, so both are
// searched together.
TEST(CorrectionFile, StopsOnBadCountsAndBadValues) {
    struct Case {
        const char* contents;
        const char* what;  // in the box or the log
    };
    const Case cases[] = {
        {"title\n 2 1 151\n", "Too many terms in the intensity-correction file"},
        {"title\n 1 1 -1\n", "Too many terms in the intensity-correction file"},
        {"title\n 2 1 3\n 1.0 0.1 2.0 0.2\n", "end of file"},
        {"title\n 2 1 2\n 1.0 0.1 2.x 0.2\n", "not a real number"},
        {"", "end of file"},
    };
    for (const auto& c : cases) {
        ControlFileRun run;
        run.Write("c.pcr", JobWithCor(2));
        run.Write("c.cor", c.contents);
        EXPECT_FALSE(run.Read("c")) << c.contents;
        std::string all = run.LastBox();
        for (const auto& line : run.ui.log) all += "\n" + line;
        EXPECT_NE(all.find(c.what), std::string::npos) << all;
    }
    // With Cor = 1 and no correction file in the folder, c.cor and then cor.cor are looked for;
    // the box names unit 25 and both misses, with the canonical folder path, so the expected text
    // is built with the same path.
    ControlFileRun missing;
    missing.Write("c.pcr", JobWithCor(1));
    EXPECT_FALSE(missing.Read("c"));
    const std::string folder = std::filesystem::canonical(missing.dir.path()).string();
    EXPECT_EQ(missing.LastBox(), " => Error opening file: cor.cor Unit:25\n => c.cor: not found in the folder " + folder +
                                     "; cor.cor: not found in the folder " + folder);
}

// Npr 8 makes the reader load s.shp; the cases cover more than 150 points, too many numbers on the
// header line, zero profiles, and a point count the lines do not fill.
TEST(ShapeFile, StopsBeyondItsTable) {
    struct Case {
        const char* contents;
        const char* text;
    };
    const Case cases[] = {
        {"t\n 151 1 20.0\n", " => Too many points in numerical profile!"},
        {"t\n 3 5 1 2 3 4 5\n", " Too many"},
        {"t\n 3 0\n", " => A numerical profile needs two points and one profile at least!"},
        {"t\n 2 1 20.0\n 0.0 1.0 0.0\n", " => Error reading the numerical profile file!"},
    };
    for (const auto& c : cases) {
        ControlFileRun run;
        // Only the title and main flags are written, as every case stops inside the shape file
        // before the later lines would be needed.
        run.Write("s.pcr", "s\n   0   8   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0\n");
        run.Write("s.shp", c.contents);
        EXPECT_FALSE(run.Read("s"));
        std::string all = run.LastBox();
        for (const auto& line : run.ui.log) all += "\n" + line;
        EXPECT_NE(all.find(c.text), std::string::npos) << c.contents << "\n" << all;
    }
    ControlFileRun run;
    std::string pcr = JobWithCor(0);
    // Turns "Job 0, Npr 5" into Npr 8 in a full control file so that this read can finish.
    pcr.replace(pcr.find("   0   5"), 8, "   0   8");
    run.Write("s.pcr", pcr);
    // 150 points with 4 profiles; each point line holds x and then eight numbers.
    std::string shp = "t\n 150 4 1 2 3 4\n";
    for (int i = 0; i < 150; ++i) shp += text::FormatF(i, 6, 1) + " 1 0 1 0 1 0 1 0\n";
    run.Write("s.shp", shp);
    ASSERT_TRUE(run.Read("s")) << run.LastBox();
    // 150, the limit the first case goes past, is accepted, and the last row is stored.
    EXPECT_EQ(run.store.model.numericalProfile.points, 150);  // the table holds its last point
    EXPECT_EQ(run.store.model.numericalProfile.x[149], 149.0f);
}

}  // namespace
}  // namespace pellamar
