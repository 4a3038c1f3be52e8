// A pattern calculation as a user does it: the calculated pattern comes out as
// x-y-sigma columns (with counting noise when asked) that a refinement reads
// as data and recovers the model from, and the control file is left as the
// user wrote it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/minimal_control_file.h"
#include "support/program_process.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;
using testing::Outcome;
using testing::ReadFile;
using testing::Replaced;
using testing::RunProgramWith;
using testing::WriteFile;

struct Point {
    double x = 0, y = 0, sigma = 0;
};

// The points of an x-y-sigma file: the heading's six lines, then x y sigma.
std::vector<Point> Points(const std::string& path) {
    std::istringstream in(ReadFile(path));
    std::string line;
    std::vector<Point> points;
    for (int n = 0; std::getline(in, line); ++n) {
        if (n < 6) continue;
        std::istringstream fields(line);
        Point p;
        if (fields >> p.x >> p.y >> p.sigma) points.push_back(p);
    }
    return points;
}

// The minimal job (an X-ray pattern calculation, 10 to 100 degrees in steps
// of 0.05, background 100) with counting noise when `noise`.
std::string Simulation(bool noise) {
    const std::string flags = "   2   5   1   0   0   0   0   0   0";
    return noise ? Replaced(testing::kMinimalControlFile, flags, "   2   5   1   0   0   0   0   1   0")
                 : std::string(testing::kMinimalControlFile);
}

// A calculation's control file made a refinement of the data "sim" (x-y-sigma,
// INSTR 10) with one refined parameter, whose code the caller sets.
std::string RefinementOf(const std::string& calculation) {
    std::string control = Replaced(calculation, "   2   5", "   0   5");
    control = Replaced(control, "   0   0   1   0   1   0   0   0   1   1   0   0",
                       "   0   0   1   0   1   0   0   0   1   1  10   0");
    return Replaced(control, "\n   0\n", "\n   1\n");
}

// The first value of the line below the comment line that starts with `label`.
double ValueBelow(const std::string& path, const std::string& label) {
    const std::vector<std::string> lines = testing::FileLines(path);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i].rfind(label, 0) == 0) return std::stod(lines[i + 1]);
    return 0.0;
}

TEST(Simulation, TheCalculatedPatternIsWrittenAsXySigmaAndTheControlFileIsKept) {
    testing::TempDir dir;
    WriteFile("demo.pcr", Simulation(false));
    const Outcome outcome = RunProgramWith("--batch demo");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // Nothing of the run is written back: no NCY 1, no count of 0 refined parameters.
    EXPECT_EQ(ReadFile("demo.pcr"), Simulation(false));
    EXPECT_FALSE(fs::exists("demo.pcr.bak"));

    const std::string text = ReadFile("demo.xys");
    ASSERT_EQ(text.rfind("XYDATA\nTITLE demo\n", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("without noise"), std::string::npos);
    const std::vector<Point> points = Points("demo.xys");
    ASSERT_EQ(points.size(), 1801u);
    EXPECT_DOUBLE_EQ(points.front().x, 10.0);
    EXPECT_DOUBLE_EQ(points.back().x, 100.0);
    double highest = 0;
    for (const Point& p : points) {
        EXPECT_GE(p.y, 99.99) << p.x;  // the background, and the peaks on it
        EXPECT_NEAR(p.sigma, std::sqrt(p.y), 1e-4 * std::sqrt(p.y)) << p.x;
        highest = std::max(highest, p.y);
    }
    EXPECT_GT(highest, 200.0);  // the copper peaks are there
}

TEST(Simulation, ARefinementOfTheSimulatedPatternRecoversTheScale) {
    testing::TempDir dir;
    WriteFile("demo.pcr", Simulation(false));
    ASSERT_EQ(RunProgramWith("--batch demo").status, 0);
    fs::copy_file("demo.xys", "sim.dat");
    // The same model as a refinement of the data "sim" (x-y-sigma, INSTR 10),
    // its scale started at twice the simulation's and refined.
    std::string control = RefinementOf(testing::kMinimalControlFile);
    control = Replaced(control, " 1.0 0.5 0.0 0.0 0.0 0.0 0\n 0.0 0.0 0.0 0.0 0.0 0.0\n",
                       " 2.0 0.5 0.0 0.0 0.0 0.0 0\n 11.0 0.0 0.0 0.0 0.0 0.0\n");
    control = Replaced(control, " 1.5406 1.5406 0.0 0.0 10.0 0.0 0.0 0.0 0.0\n  1 ",
                       " 1.5406 1.5406 0.0 0.0 10.0 0.0 0.0 0.0 0.0\n  5 ");
    WriteFile("refine.pcr", control);
    const Outcome outcome = RunProgramWith("--batch refine sim");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NEAR(ValueBelow("refine.pcr", "!  Scale "), 1.0, 1e-3);
}

// Widths from a resolution file alone (Res 4, the phase's U = V = W = 0): the
// pattern calculated with them, then its scale refined from twice the
// truth. The new control file carries the refined scale, with no warning
// that the model breaks the reader's rule on the square of the FWHM.
TEST(Simulation, AResolutionFileRefinementWritesItsResultsBack) {
    testing::TempDir dir;
    WriteFile("inst.irf", "widths of the instrument\n3\n10.0 0.08 0.02\n60.0 0.10 0.03\n100.0 0.15 0.05\n");
    std::string control = Replaced(testing::kMinimalControlFile,
                                   "   2   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0\n",
                                   "   2   7   1   0   0   0   0   0   0   0   0   4   1   0   0   0   0\ninst.irf\n");
    control = Replaced(control, " 0.01 -0.01 0.01 0.0", " 0.0 0.0 0.0 0.0");
    WriteFile("truth.pcr", control);
    ASSERT_EQ(RunProgramWith("--batch truth").status, 0);
    fs::copy_file("truth.xys", "res.dat");
    control = RefinementOf(Replaced(control, "   2   7   1", "   2   5   1"));
    control = Replaced(control, "   0   5   1", "   0   7   1");
    control = Replaced(control, " 1.0 0.5 0.0 0.0 0.0 0.0 0\n 0.0 0.0 0.0 0.0 0.0 0.0\n",
                       " 2.0 0.5 0.0 0.0 0.0 0.0 0\n 11.0 0.0 0.0 0.0 0.0 0.0\n");
    control = Replaced(control, "\n  1 0.10", "\n  5 0.10");
    WriteFile("res.pcr", control);
    const Outcome outcome = RunProgramWith("--batch res");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(ReadFile("res.out").find("breaks a rule"), std::string::npos);
    EXPECT_NEAR(ValueBelow("res.pcr", "!  Scale "), 1.0, 1e-4);
    EXPECT_EQ(ReadFile("res.pcr.bak"), control);
}

// Buckminsterfullerene as a spherical shell of 60 carbons (SPHS, radius 3.55)
// at the sites of F m -3 m: the pattern calculated at the truth, then the
// radius refined from 3.45 with the phase's scale from 10 % off. The truth is
// the simulation's input, not a value of the refinement.
std::string Fullerene(int job, float radius, float scale, bool refined) {
    std::ostringstream c;
    c << "COMM C60\n"
      << "   " << job << "   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0\n"
      << "   0   0   1   0   1   0   0   0   1   1  10   0   0   0   0   0   0\n"
      << " 1.5406 1.5406 0.0 0.0 20.0 0.0 0.0 0.0 0.0\n"
      << (refined ? " 30" : "  1") << " 0.10 1.0 1.0 1.0 1.0 5.0 0.02 60.0 0.0 0.0\n"
      << (refined ? "   2\n" : "   0\n")
      << " 0.0 0.0 0.0 0.0 0.0 0.0 1.5406 0.0 0\n"
      << " 100.0 0.0 0.0 0.0 0.0 0.0\n"
      << " 0.0 0.0 0.0 0.0 0.0 0.0\n"
      << "C60\n"
      << "   1   0   0 0.0 0.0 0.0   0   0   0   0   0     0.0   0   0   0\n"
      << "F m 3 m\n"
      << "C60  SPHS    0.0 0.0 0.0 1.0 0.020833   0   0   4\n"
      << "  0.0 0.0 0.0 0.0 0.0\n"
      << " " << radius << " 60.0 0.0 0.0 0.0 0.0 0.0\n"
      << (refined ? " 11.0" : " 0.0") << " 0.0 0.0 0.0 0.0 0.0 0.0\n"
      << " 0.0 0.0 0.0 0.0 0.0 0.0 0.0\n"
      << " 0.0 0.0 0.0 0.0 0.0 0.0 0.0\n"
      << " " << scale << " 0.5 0.0 0.0 0.0 0.0 0\n"
      << (refined ? " 21.0" : " 0.0") << " 0.0 0.0 0.0 0.0 0.0\n"
      << " 0.01 -0.01 0.01 0.0 0.0 0.0 0.0 0\n"
      << " 0.0 0.0 0.0 0.0 0.0 0.0 0.0\n"
      << " 14.17 14.17 14.17 90.0 90.0 90.0\n"
      << " 0.0 0.0 0.0 0.0 0.0 0.0\n"
      << " 0.0 0.0 0.0 0.0 0.0 0.0\n"
      << " 0.0 0.0 0.0 0.0 0.0 0.0\n";
    return c.str();
}

TEST(Simulation, AnObjectsRadiusIsRecoveredAndWrittenBack) {
    testing::TempDir dir;
    WriteFile("truth.pcr", Fullerene(2, 3.55f, 0.01f, false));
    ASSERT_EQ(RunProgramWith("--batch truth").status, 0);
    fs::copy_file("truth.xys", "c60.dat");
    WriteFile("c60.pcr", Fullerene(0, 3.45f, 0.011f, true));
    const Outcome outcome = RunProgramWith("--batch c60");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    // The new control file: the radius on the line after the form-factor label.
    EXPECT_NEAR(ValueBelow("c60.pcr", "! Form-factor"), 3.55, 1e-4);
    EXPECT_NEAR(ValueBelow("c60.pcr", "!  Scale "), 0.01, 1e-5);
    // The summary gives the refined radius with its deviation.
    const std::string summary = ReadFile("c60.sum");
    const std::size_t block = summary.find(" ==> OBJECT PARAMETERS:\n C60   R=3.5");
    ASSERT_NE(block, std::string::npos) << summary;
    EXPECT_NE(summary.find("(", block), std::string::npos);
}

TEST(Simulation, CountingNoiseHasThePoissonSpread) {
    testing::TempDir dir;
    WriteFile("demo.pcr", Simulation(false));
    ASSERT_EQ(RunProgramWith("--batch demo").status, 0);
    const std::vector<Point> calculated = Points("demo.xys");
    WriteFile("demo.pcr", Simulation(true));
    const Outcome outcome = RunProgramWith("--batch --seed 7 demo");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(ReadFile("demo.xys").find("with counting noise"), std::string::npos);
    const std::vector<Point> noisy = Points("demo.xys");
    ASSERT_EQ(noisy.size(), calculated.size());
    // (counts - mean) / sqrt(mean) over 1801 points: mean 0 and variance 1
    // within a few standard errors (0.024 and 0.033).
    double sum = 0, squares = 0;
    for (std::size_t i = 0; i < noisy.size(); ++i) {
        EXPECT_EQ(noisy[i].x, calculated[i].x);
        EXPECT_EQ(noisy[i].y, std::round(noisy[i].y)) << "a count is a whole number";
        const double z = (noisy[i].y - calculated[i].y) / std::sqrt(calculated[i].y);
        sum += z;
        squares += z * z;
    }
    const double n = static_cast<double>(noisy.size());
    const double mean = sum / n;
    EXPECT_LT(std::abs(mean), 0.1);
    EXPECT_NEAR(squares / n - mean * mean, 1.0, 0.15);
    // The same counts as the program's own simulated-pattern file (a heading
    // line, then eight counts a line).
    std::istringstream sim(ReadFile("demo.sim"));
    std::string heading;
    std::getline(sim, heading);
    std::vector<double> counts;
    for (double count; sim >> count;) counts.push_back(count);
    ASSERT_EQ(counts.size(), noisy.size());
    for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(counts[i], noisy[i].y) << i;
}

// The minimal calculation on a Q (Uni 2) or s (Uni 3) abscissa: the cycle
// line's range in that unit, narrow peaks (W only).
std::string ScatteringVectorCalculation(int Uni) {
    std::string control = Replaced(testing::kMinimalControlFile,
                                   "   2   5   1   0   0   0   0   0   0   0   0   0   1   0   0   0   0",
                                   "   2   5   1   0   0   0   0   0   0   0   0   0   1   0   0   " +
                                       std::to_string(Uni) + "   0");
    control = Replaced(control, "10.0 0.05 100.0", Uni == 2 ? "1.0 0.002 6.0" : "0.2 0.0002 0.95");
    return Replaced(control, " 0.01 -0.01 0.01 0.0", Uni == 2 ? " 0.0 0.0 0.0004 0.0" : " 0.0 0.0 4e-6 0.0");
}

// The peaks of a calculation on Q and on s stand at 2 pi/d and 1/d of the
// cell (numpy, make_scattering_vector_peaks.py): each maximum of the
// calculated pattern, placed between its points by the parabola through the
// three highest, within a twentieth of a step of its reflection.
TEST(Simulation, PeaksOnQAndSAbscissasStandAtTheirScatteringVectors) {
    std::istringstream reference(ReadFile((fs::path(PELLAMAR_TEST_DATA) / "scattering_vector_peaks.txt").string()));
    std::vector<std::pair<int, double>> peaks;
    std::string line;
    while (std::getline(reference, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::pair<int, double> peak;
        fields >> peak.first >> peak.second;
        peaks.push_back(peak);
    }
    ASSERT_EQ(peaks.size(), 20u);
    for (const int Uni : {2, 3}) {
        SCOPED_TRACE(Uni);
        testing::TempDir dir;
        WriteFile("q.pcr", ScatteringVectorCalculation(Uni));
        const Outcome outcome = RunProgramWith("--batch q");
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_NE(ReadFile("q.out").find(Uni == 2 ? " => Abcisa variable is Q in recipr. Angstr"
                                                  : " => Abcisa variable is S in recipr. Angstr"),
                  std::string::npos);
        const std::vector<Point> points = Points("q.xys");
        ASSERT_GT(points.size(), 2u);
        const double step = points[1].x - points[0].x;
        for (const auto& [uni, position] : peaks) {
            if (uni != Uni) continue;
            std::size_t top = 0;
            for (std::size_t i = 1; i + 1 < points.size(); ++i)
                if (std::abs(points[i].x - position) < 3.0 * step && points[i].y > points[top].y) top = i;
            ASSERT_GT(top, 0u) << position;
            const double y0 = points[top - 1].y, y1 = points[top].y, y2 = points[top + 1].y;
            const double x = points[top].x + 0.5 * step * (y0 - y2) / (y0 - 2.0 * y1 + y2);
            EXPECT_NEAR(x, position, 0.05 * step);
            EXPECT_GT(y1, 150.0) << position;  // a peak on the background of 100
        }
        // Refined against its own calculated pattern from a = 3.60, the cell
        // comes back to 3.61: the positions move with the cell as Q or s does.
        fs::copy_file("q.xys", "sim.dat");
        std::string control = RefinementOf(ScatteringVectorCalculation(Uni));
        control = Replaced(control, " 3.61 3.61 3.61 90.0 90.0 90.0\n 0.0 0.0 0.0",
                           " 3.60 3.60 3.60 90.0 90.0 90.0\n 11.0 11.0 11.0");
        control = Replaced(control, "0.0 0.0 0.0 0.0\n  1 ", "0.0 0.0 0.0 0.0\n  8 ");
        WriteFile("refine.pcr", control);
        const Outcome refined = RunProgramWith("--batch refine sim");
        ASSERT_EQ(refined.status, 0) << refined.err;
        EXPECT_NEAR(ValueBelow("refine.pcr", "!     a "), 3.61, 1e-5);
    }
}

}  // namespace
}  // namespace pellamar
