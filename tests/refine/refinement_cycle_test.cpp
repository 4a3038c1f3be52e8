// The refinement cycle: its damping, convergence and stopping rules, and a
// whole refinement compared with scipy's least_squares on the same model.
#include "modes/pattern_refinement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "io/program_stop.h"
#include "model/model_store.h"
#include "run/job_driver.h"
#include "support/reference_file.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;
using testing::ScriptedUI;
using testing::TempDir;

const fs::path kData = fs::path(PELLAMAR_TEST_DATA) / "refine";

// Runs one job on a control file (and its data file) of tests/data/refine,
// edited by `edit` (pairs of old and new text), in a fresh folder. Returns
// the stop text, empty when the job ended normally.
struct Job {
    ScriptedUI ui;
    ModelStore store{ui};
    std::string stop;
    std::string listing;  // the job's ".out"
    std::string summary;  // its ".sum"
    std::string written;  // its control file after the job

    Job(const std::string& code, const std::vector<std::pair<std::string, std::string>>& edit = {},
        const fs::path& folder = kData) {
        TempDir dir;
        std::string pcr = testing::ReadReferenceFile(folder / (code + ".pcr"));
        for (const auto& [from, to] : edit) {
            const auto at = pcr.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) pcr.replace(at, from.size(), to);
        }
        testing::WriteFile(dir.path() / "job.pcr", pcr);
        fs::copy_file(folder / (code + ".dat"), dir.path() / "job.dat");
        store.run.controlCode = "job";
        store.run.dataCode = "job";
        try {
            RunJob(store);
        } catch (const ProgramStop& s) {
            store.log.ReportStop(s);  // as the entry does
            stop = s.text;
        }
        store.units.CloseAll();
        listing = testing::ReadFile(dir.path() / "job.out");
        summary = testing::ReadFile(dir.path() / "job.sum");
        written = testing::ReadFile(dir.path() / "job.pcr");
    }
    bool Logged(const std::string& line) const {
        for (const std::string& l : ui.log)
            if (l.find(line) != std::string::npos) return true;
        return false;
    }
};

TEST(ShiftDamping, OppositeShiftsOfSimilarSizeAreHalvedAndTheHistoryKeepsTheOlderOne) {
    struct Case {
        float history, shift, damped, kept;
    };
    const Case cases[] = {
        {0.0f, 0.3f, 0.3f, 0.3f},     // cycle 1: nothing to compare with
        {1.0f, -1.0f, -0.5f, 1.0f},   // equal size, opposite sign
        {1.0f, -0.8f, -0.4f, 1.0f},   // 20 % smaller
        {1.0f, -1.2f, -0.6f, 1.0f},   // 20 % larger
        {1.0f, -1.3f, -1.3f, -1.3f},  // too large to be an oscillation
        {1.0f, -0.7f, -0.7f, -0.7f},  // too small
        {1.0f, 1.0f, 1.0f, 1.0f},     // same sign
        {-1.0f, 0.0f, 0.0f, 0.0f},    // zero counts as positive, but is not of similar size
        {-0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        float shift = c.shift, history = c.history;
        DampOscillations(std::span<float>(&shift, 1), std::span<float>(&history, 1));
        EXPECT_FLOAT_EQ(shift, c.damped) << c.history << " " << c.shift;
        EXPECT_FLOAT_EQ(history, c.kept) << c.history << " " << c.shift;
    }
    // The shift after a damped one is compared with the same older shift.
    float history = 1.0f;
    for (const float shift : {-1.0f, -0.9f}) {
        float s = shift;
        DampOscillations(std::span<float>(&s, 1), std::span<float>(&history, 1));
        EXPECT_FLOAT_EQ(s, 0.5f * shift);
        EXPECT_FLOAT_EQ(history, 1.0f);
    }
}

TEST(ShiftConvergence, EveryShiftWithinEpsSigmaAndNeverInTheLastCycle) {
    NormalEquations n;
    n.P = 2;
    n.a(1, 1) = 4.0f;  // sigma 2
    n.a(2, 2) = 1.0f;  // sigma 1
    n.v(1) = 0.2f;
    n.v(2) = -0.1f;
    EXPECT_TRUE(ShiftsConverged(n, 2, 0.1f, 3, 10));
    EXPECT_FALSE(ShiftsConverged(n, 2, 0.1f, 10, 10));  // last cycle
    n.v(2) = -0.11f;
    EXPECT_FALSE(ShiftsConverged(n, 2, 0.1f, 3, 10));
    EXPECT_TRUE(ShiftsConverged(n, 0, 0.1f, 1, 1));  // nothing refined: converged at once
}

// scipy's least_squares on the same model, data and weights
// (make_least_squares_reference.py): the cycle converges to its parameters
// and standard deviations, and reports Berar and Lelann's serial-correlation
// factor of the converged residuals.
TEST(RefinementCycle, ConvergesToTheLeastSquaresOfScipy) {
    std::map<std::string, std::pair<double, double>> ref;
    std::ifstream in = testing::OpenReference(kData / "lsq_cubic_reference.txt");
    std::string name;
    double value = 0.0, sigma = 0.0;
    std::getline(in, name);
    while (in >> name >> value >> sigma) ref[name] = {value, sigma};
    ASSERT_EQ(ref.size(), 7u);

    Job job("lsq_cubic");
    ASSERT_EQ(job.stop, "");
    EXPECT_TRUE(job.Logged("Convergence reached at this CYCLE"));
    const ModelStore& s = job.store;
    const PhaseRecord& p = s.phases[0];
    const std::map<std::string, std::pair<double, int>> got = {
        {"zero", {s.model.globalValue[0], 1}},
        {"b0", {s.model.globalValue[1], 2}},
        {"scale", {p.slots.Value(phase_slot::kScale), 3}},
        {"U", {p.slots.Value(phase_slot::kU), 4}},
        {"a", {p.slots.Value(phase_slot::kCell), 5}},
    };
    for (const auto& [n, v] : got) {
        const auto [refValue, refSigma] = ref.at(n);
        EXPECT_NEAR(v.first, refValue, 1e-4 * std::abs(refValue)) << n;
        EXPECT_NEAR(StandardDeviation(s.normal, v.second), refSigma, 1e-4 * refSigma) << n;
    }
    const float chi2 = s.agreement.all.chi2;
    EXPECT_NEAR(chi2, ref.at("chi2").first, 1e-4 * ref.at("chi2").first);
    EXPECT_NEAR(s.normal.Scor, ref.at("scor").first, 1e-3 * ref.at("scor").first);
    const auto scorLine = job.listing.find("   Standard deviations have to be multiplied by: 1.12");
    EXPECT_NE(scorLine, std::string::npos);
    // The factor follows the cycle's agreement and Bragg factors (rfind gives
    // npos, above any position, when there is no Bragg line before it).
    EXPECT_LT(job.listing.rfind(" =>    Bragg R-factor:", scorLine), scorLine);
}

// Thompson-Cox-Hastings peaks with the cell, Zero, Sycos and Sysin refined
// together (correlations of 0.9995): the widths, the mixing, the
// Lorentz factor and the Debye-Waller factor all move with the cell, so the
// point where the program converges is the least-squares minimum only when
// its derivatives follow every one of those paths. scipy's least_squares on
// the same model (make_tch_least_squares_reference.py) finds no chi2 lower
// by 1e-4 and every value within a tenth of its esd.
TEST(RefinementCycle, CellAndSampleTermsWithThompsonCoxHastingsPeaksReachTheScipyMinimum) {
    std::map<std::string, std::pair<double, double>> ref;
    std::ifstream in = testing::OpenReference(kData / "lsq_tch_reference.txt");
    std::string name;
    double value = 0.0, sigma = 0.0;
    std::getline(in, name);
    while (in >> name >> value >> sigma) ref[name] = {value, sigma};
    ASSERT_EQ(ref.size(), 13u);

    Job job("lsq_tch");
    ASSERT_EQ(job.stop, "");
    EXPECT_TRUE(job.Logged("Convergence reached at this CYCLE"));
    const ModelStore& s = job.store;
    const PhaseRecord& p = s.phases[0];
    const Model& m = s.model;
    const std::map<std::string, double> got = {
        {"zero", m.globalValue[0]},
        {"sycos", m.GlobalValue(global_slot::kSycos)},
        {"sysin", m.GlobalValue(global_slot::kSysin)},
        {"b0", m.globalValue[1]},
        {"scale", p.slots.Value(phase_slot::kScale)},
        {"U", p.slots.Value(phase_slot::kU)},
        {"V", p.slots.Value(phase_slot::kV)},
        {"W", p.slots.Value(phase_slot::kW)},
        {"X", p.slots.Value(phase_slot::kX)},
        {"Y", p.slots.Value(phase_slot::kY)},
        {"a", p.slots.Value(phase_slot::kCell)},
        {"B", s.atoms[0].slots.Value(atom_slot::kBiso)},
    };
    for (const auto& [n, v] : got) {
        const auto [refValue, refSigma] = ref.at(n);
        EXPECT_NEAR(v, refValue, 0.1 * refSigma) << n;
    }
    EXPECT_LT(ref.at("chi2").first, s.agreement.all.chi2 * (1.0 + 1e-4));
    EXPECT_NEAR(s.agreement.all.chi2, ref.at("chi2").first, 1e-4 * ref.at("chi2").first);
}

TEST(RefinementCycle, ParameterWithoutEffectStopsAsSingular) {
    // Asy1 with AsyLim 0 moves no intensity: the asymmetry acts on no peak.
    // (A coordinate that the site fixes no longer gets here: its code is set
    // to 0 at the reading.)
    Job job("lsq_cubic", {{"       5    !Number", "       6    !Number"},
                          {" 0.00000 0.00000 0.00000 0.00000 0.00000 0.00000\n    0.00    0.00    0.00",
                           " 0.00000 0.00000 0.00000 0.00000 0.00000 0.00000\n    0.00    0.00   61.00"}});
    EXPECT_EQ(job.stop, " Singular Matrix!!");
    EXPECT_TRUE(job.Logged(" ==> Singular matrix!!, problem with parameter no.:    6"));
}

TEST(RefinementCycle, DivergenceStopsWhenChi2NoLongerDecreases) {
    // Dum = 2: once converged in all but name, chi2 stays put and the run stops.
    Job job("lsq_cubic", {{"   0   0   0   0   0   0   0   0   0   0   0   0\n!Ipr",
                           "   0   0   2   0   0   0   0   0   0   0   0   0\n!Ipr"},
                          {" 50 0.0100", " 50 0.0000"}});
    EXPECT_EQ(job.stop, " STOP because of divergence");
    EXPECT_TRUE(job.Logged(" because of divergence"));
    EXPECT_TRUE(job.store.run.jobStopped);
}

// Shifts that would make a squared FWHM negative: W starts far too broad and
// its shifts are multiplied by the relaxation factor R_pr. With R_pr 5 the
// model goes back to where the cycle began and half the shifts (a quarter)
// are applied, with a listing line each time, and the refinement goes on to
// its minimum. With R_pr 200 no fraction of four halvings helps: the shifts
// are solved again with more damping, and the refinement goes on; where the
// steps are not judged (Dum 2) the stop follows, and the control file
// written holds the model before the shifts.
TEST(RefinementCycle, ImpossibleShiftsAreHalvedBeforeTheStop) {
    const std::pair<std::string, std::string> broad{
        "   0.08000  -0.05000   0.08000   0.00000   0.00000   0.00000   0.00000   0\n     41.00      0.00      0.00",
        "   0.08000  -0.05000   0.30000   0.00000   0.00000   0.00000   0.00000   0\n      0.00      0.00     41.00"};
    {
        Job job("lsq_cubic", {broad, {" 50 0.0100 1.00 1.00 1.00", "  2 0.0100 1.00 1.00 5.00"}});
        EXPECT_EQ(job.stop, "");
        EXPECT_NE(job.listing.find(" => Cycle   1: the shifts give Square of FWHM <0 at position "), std::string::npos);
        EXPECT_NE(job.listing.find("; half of them are applied"), std::string::npos);
        EXPECT_TRUE(job.Logged("; half of them are applied"));
        EXPECT_FALSE(job.store.run.jobStopped);
        EXPECT_GT(job.store.phases[0].slots.Value(phase_slot::kW), 0.0f);
    }
    {
        Job job("lsq_cubic", {broad, {" 50 0.0100 1.00 1.00 1.00", " 50 0.0100 1.00 1.00 200.0"}});
        EXPECT_EQ(job.stop, "");
        EXPECT_NE(job.listing.find(" => Cycle   1: no fraction of the shifts gives a possible model; they are solved again with more damping"),
                  std::string::npos);
        EXPECT_GT(job.store.phases[0].slots.Value(phase_slot::kW), 0.0f);
    }
    {
        Job job("lsq_cubic", {broad,
                              {" 50 0.0100 1.00 1.00 1.00", " 50 0.0100 1.00 1.00 200.0"},
                              {"   0   0   0   0   0   0   0   0   0   0   0   0\n!Ipr",
                               "   0   0   2   0   0   0   0   0   0   0   0   0\n!Ipr"}});
        EXPECT_EQ(job.stop, " Square of FWHM <0");
        EXPECT_NE(job.listing.find(" => Square of FWHM <0 at position "), std::string::npos);
        EXPECT_NE(job.listing.find(" => Cycle   1: no fraction of the shifts gives a possible model; the model before them is kept"),
                  std::string::npos);
        std::size_t halved = 0;
        for (std::size_t at = job.listing.find("half of them are applied"); at != std::string::npos;
             at = job.listing.find("half of them are applied", at + 1))
            ++halved;
        EXPECT_EQ(halved, 4u);
        // Pcr 1: the control file rewritten with the model before the shifts.
        EXPECT_NE(job.written.find("   0.08000  -0.05000   0.30000"), std::string::npos) << job.written;
    }
}

// A refinement that ends without convergence after a cycle whose shifts
// raised chi2 (the scale's shifts overshoot 2.5 times, and the one damping
// of the second cycle does not yet hold them) keeps the model before them
// and says so in one line in the listing, the summary and the stop-box
// channel (standard error in the terminal); the run still ends normally.
TEST(RefinementCycle, Chi2RisingInTheLastCycleIsReported) {
    Job job("lsq_cubic", {{" 50 0.0100 1.00 1.00 1.00", "  2 0.0100 1.00 1.00 2.50"}});
    EXPECT_EQ(job.stop, "");
    const std::string line = " => No convergence, and Chi2 rose in the last cycle: ";
    EXPECT_NE(job.listing.find(line), std::string::npos);
    EXPECT_NE(job.summary.find(line), std::string::npos);
    bool boxed = false;
    for (const std::string& b : job.ui.boxes) boxed = boxed || b.find(line) != std::string::npos;
    EXPECT_TRUE(boxed);
    // Converging runs say nothing of it.
    Job plain("lsq_cubic");
    EXPECT_EQ(plain.listing.find(line), std::string::npos);
}

TEST(RefinementCycle, TooFewBraggPointsForTheParametersStops) {
    // Everything but three points excluded: NB - P <= 0.
    Job job("lsq_cubic", {{"   1   0   1   0   0   0", "   1   0   1   0   1   0"},
                          {"!\n       5    !Number", "       21.00      98.95\n!\n       5    !Number"}});
    EXPECT_EQ(job.stop, " Too few points with Bragg contributions for the refined parameters");
}

TEST(RefinementCycle, PatternCalculationRunsOneCycleWithoutSolving) {
    Job job("lsq_cubic", {{"   1   0   1   0   0   0   0   0", "   3   0   1   0   0   0   0   0"}});
    EXPECT_EQ(job.stop, "");
    EXPECT_FALSE(job.Logged(" Solving L.S. equations..."));
    EXPECT_TRUE(job.Logged(" Normal end, final calculations and writing..."));
    EXPECT_FLOAT_EQ(job.store.model.globalValue[0], 0.0f);
}

TEST(RefinementCycle, NoCycleStillEndsNormally) {
    Job job("lsq_cubic", {{" 50 0.0100", "  0 0.0100"}});
    EXPECT_EQ(job.stop, "");
    EXPECT_FALSE(job.Logged("CYCLE:"));
    EXPECT_TRUE(job.Logged(" Normal end, final calculations and writing..."));
}

TEST(RefinementCycle, ExcessivePeakOverlapStops) {
    // Peaks 100 widths wide over a dense list of reflections.
    Job job("lsq_cubic", {{"30.0000  0.0000", "900.000  0.0000"}, {"   5.498000   5.498000   5.498000",
                                                                       "  30.000000  30.000000  30.000000"}});
    EXPECT_EQ(job.stop, " Excessive peak overlap");
    EXPECT_TRUE(job.Logged(" Excessive peak overlap! (see *.OUT)"));
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// A point that no reflection reaches gets a Bragg part of 0 even when its
// background is not recomputed, whatever an earlier pass left there.
TEST(RefinementCycle, PointWithoutReflectionsHasNoBraggPart) {
    Job job("lsq_cubic", {{"   1   0   1   0   0   0   0   0", "   3   0   1   0   0   0   0   0"},
                          {"30.0000  0.0000", "  2.0000  0.0000"}});
    ASSERT_EQ(job.stop, "");
    ModelStore& s = job.store;
    s.model.Nba = 2;  // background from points: not recomputed by the cycle
    for (int i = 1; i <= s.pattern.NPTS; ++i) s.pattern.YCALC[static_cast<std::size_t>(i)] = 999.0f;
    PatternRefinement cycle(s);
    ASSERT_TRUE(cycle.Refine(0));
    int empty = 0;
    for (int i = 1; i <= s.pattern.NPTS; ++i) {
        if (cycle.PointReflectionRange()[static_cast<std::size_t>(i)] != 0) continue;
        ++empty;
        EXPECT_EQ(s.pattern.YCALC[static_cast<std::size_t>(i)], 0.0f) << i;
    }
    EXPECT_GT(empty, 100);
    EXPECT_EQ(cycle.EvaluatedPoints(), s.pattern.NPTS);
    EXPECT_EQ(cycle.BraggPoints(), s.pattern.NPTS - empty);
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// The sanity checks of the reflection ranges, each a stop with its text.
TEST(RefinementCycle, UsageChecksOfTheRangesStop) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> edit;
        std::string box;
    };
    const Case cases[] = {
        // Asymmetry in use while AsyLim lies below the first reflection.
        {{{"0.00000 0.00000 0.00000 0.00000 0.00000 0.00000", "0.00000 0.00000 0.10000 0.00000 0.00000 0.00000"},
          {"   0.00    0.0000\n!NCY", "  10.00    0.0000\n!NCY"}},
         " Asymmetry parameters usage invalid !!"},
        // Preferred orientation refined from two zero parameters.
        {{{"       5    !Number", "       6    !Number"},
          {"    0.00    0.00    0.00    0.00    0.00    0.00\n", "   61.00    0.00    0.00    0.00    0.00    0.00\n"}},
         " Preferred orientation usage invalid !!"},
        // Every point excluded from the pattern's range of reflections.
        {{{"   1   0   1   0   0   0", "   1   0   1   0   1   0"},
          {"!\n       5    !Number", "       20.00     101.00\n!\n       5    !Number"}},
         " NO REFLECTIONS FOUND -> Check your input data"},
    };
    for (const Case& c : cases) {
        Job job("lsq_cubic", c.edit);
        EXPECT_EQ(job.stop, c.box);
    }
}

// Ls2 = 1 lists the points with their ranges (a variable-step pattern).
TEST(RefinementCycle, PointTable) {
    Job job("lsq_cubic", {{"   0   0   1   0   1   0   0   0   0   1  10", "   0   0   1   0   1   0   1   0   0   1  10"},
                          {" 50 0.0100", "  1 0.0100"}});
    ASSERT_EQ(job.stop, "");
    EXPECT_NE(job.listing.find("Pattern from       21.000 to       99.000 in   2theta  \n"), std::string::npos);
    EXPECT_NE(job.listing.find("     2theta         Ytotal         Backg         Ynet      Variance  K11  K21\n"
                               "       21.000        213.00        180.00         33.00     213.000    1    2\n"),
              std::string::npos);
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// Profile matching with a fixed scale: the intensities apportioned in one
// cycle are those of the next, so the fit reaches at least the agreement of
// the structural model; the run goes on to NCY cycles (Dum = 1 is set by the
// phase) and never declares convergence.
TEST(RefinementCycle, ProfileMatchingCarriesItsIntensitiesFromCycleToCycle) {
    Job job("lsq_cubic", {{"   1   0   0 0.0 0.0 0.0   0   0", "   1   0   0 0.0 0.0 0.0   2   0"},
                          {"Ni   NI     0.00000  0.00000  0.00000  0.00000  0.0208333 0   0   0\n"
                           "               0.00     0.00     0.00     0.00     0.00\n",
                           ""},
                          {"    31.00000     0.00", "     0.00000     0.00"},
                          {"     41.00      0.00", "     31.00      0.00"},
                          {"   51.00000   51.00000   51.00000", "   41.00000   41.00000   41.00000"},
                          {"       5    !Number", "       4    !Number"},
                          {" 50 0.0100", " 15 0.0100"}});
    ASSERT_EQ(job.stop, "");
    EXPECT_FALSE(job.Logged("Convergence reached"));
    EXPECT_TRUE(job.Logged("CYCLE:      15"));
    const ModelStore& s = job.store;
    EXPECT_LT(s.agreement.all.chi2, 0.9401f);        // the structural fit of the same data
    EXPECT_LT(s.agreement.RB[0], 0.01f);             // extracted intensities reproduce the pattern
    EXPECT_NEAR(s.phases[0].slots.Value(phase_slot::kCell), 5.5000147, 5e-5);
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// Ls3 lists the merged reflections of two phases before the ranges are built.
TEST(RefinementCycle, MergedReflectionTable) {
    Job job("nac", {{"   0   0   1   0   1   0   0   0   0   1  10", "   0   0   1   0   1   0   0   1   0   1  10"},
                    {" 20 0.10", "  1 0.10"}},
            fs::path(PELLAMAR_TEST_DATA) / ".." / ".." / "examples" / "nac-11bm");
    ASSERT_EQ(job.stop, "");
    const auto at = job.listing.find("1No.  Code    H   K   L  Phase  Hw       2THETA            \n\n");
    ASSERT_NE(at, std::string::npos);
    // The first line: reflection 1, wavelength code 1, (0 1 1) of NAC
    // (d = a/sqrt(2), 2theta 3.272 degrees at 0.413909 A), its width and position.
    const std::string first = job.listing.substr(job.listing.find("\n\n", at) + 2, 47);
    EXPECT_EQ(first, "    1   1      0   1   1     1   0.008   3.272\n");
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// A refined wavelength moves the reflections: the cycle carries slot 26 into
// the wavelengths, and with the cell held at the scipy value it returns to
// the wavelength of the simulation.
TEST(RefinementCycle, RefinedWavelengthReachesTheReflections) {
    Job job("lsq_cubic", {{" 1.540000 1.540000  0.0000", " 1.538000 1.538000  0.0000"},
                          {"0.0000    0.00 1.540000    0.00   0", "0.0000    0.00 1.538000   51.00   0"},
                          {"   5.498000   5.498000   5.498000", "   5.500015   5.500015   5.500015"},
                          {"   51.00000   51.00000   51.00000", "    0.00000    0.00000    0.00000"}});
    ASSERT_EQ(job.stop, "");
    EXPECT_TRUE(job.Logged("Convergence reached at this CYCLE"));
    const Model& m = job.store.model;
    EXPECT_NEAR(m.globalValue[25], 1.54, 2e-5);
    EXPECT_EQ(m.lambda1, m.globalValue[25]);
    EXPECT_EQ(m.Lambda2, m.globalValue[25]);
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// The Ni fixture with a phase of another peak shape: `npr` in the phase's
// flag line, a narrow peak window, and for the split pseudo-Voigt its
// right-side widths (U V W nine times the left ones: H_R = 3 H_L) and the two
// further shape parameters.
std::vector<std::pair<std::string, std::string>> PeakShapeEdits(const std::string& npr) {
    std::vector<std::pair<std::string, std::string>> edits = {
        {"0.00   0   0   0\nP m 3 m", "0.00   0  " + npr + "   0\nP m 3 m"},
        {"60.0000 30.0000", "60.0000  4.0000"},
    };
    if (npr == "11") {
        edits.push_back({"     41.00      0.00      0.00      0.00      0.00      0.00      0.00\n",
                         "     41.00      0.00      0.00      0.00      0.00      0.00      0.00\n"
                         "   0.72000  -0.45000   0.72000   0.00000   0.00000\n"
                         "      0.00      0.00      0.00      0.00      0.00\n"});
        edits.push_back({"    0.00    0.00    0.00    0.00    0.00    0.00\n",
                         "    0.00    0.00    0.00    0.00    0.00    0.00\n   0.00000   0.00000\n"});
    }
    return edits;
}

// The right side of a split pseudo-Voigt is three times wider than its left:
// the calculated pattern follows the right side out to Wdt H_R, not Wdt H_L.
// With eta 0 both sides are Gaussians of one normalisation, so the pattern at
// a point right of an isolated peak and at one on its left stand in the ratio
// of the two Gaussians.
TEST(RefinementCycle, SplitPseudoVoigtKeepsItsRightTailUpToItsOwnWindow) {
    auto edits = PeakShapeEdits("11");
    edits.push_back({"   1   0   1   0   0   0   0   0", "   3   0   1   0   0   0   0   0"});
    Job job("lsq_cubic", edits);
    ASSERT_EQ(job.stop, "");
    const ModelStore& s = job.store;
    const float wdt = s.model.Wdt;
    // The first reflection, (110) near 22.9 degrees, is isolated.
    int first = 0;
    for (int k = 1; k < s.reflections.Total(); ++k)
        if (s.reflections.reflections[static_cast<std::size_t>(k)].position <
            s.reflections.reflections[static_cast<std::size_t>(first)].position)
            first = k;
    const ReflectionCalc& c = s.calculated.records[static_cast<std::size_t>(first)];
    const double T = s.reflections.reflections[static_cast<std::size_t>(first)].position;
    const double HL = c.H, HR = c.HL;  // the split widths: left FWHM, right FWHM
    ASSERT_NEAR(HR / HL, 3.0, 1e-3);
    auto pointAt = [&](double x) {
        int best = 1;
        for (int i = 1; i <= s.pattern.NPTS; ++i)
            if (std::abs(s.pattern.X[static_cast<std::size_t>(i)] - x) <
                std::abs(s.pattern.X[static_cast<std::size_t>(best)] - x))
                best = i;
        return best;
    };
    const int right = pointAt(T + 1.6 * wdt * HL);  // beyond Wdt H_L, inside Wdt H_R
    const int left = pointAt(T - 1.6 * wdt * HL / 3.0);
    const double dr = s.pattern.X[static_cast<std::size_t>(right)] - T;
    const double dl = s.pattern.X[static_cast<std::size_t>(left)] - T;
    ASSERT_GT(dr, wdt * HL);
    ASSERT_LT(dr, wdt * HR);
    const double ln16 = 4.0 * std::log(2.0);
    const double expected = std::exp(-ln16 * (dr / HR) * (dr / HR)) / std::exp(-ln16 * (dl / HL) * (dl / HL));
    const double yRight = s.pattern.YCALC[static_cast<std::size_t>(right)];
    const double yLeft = s.pattern.YCALC[static_cast<std::size_t>(left)];
    ASSERT_GT(yLeft, 0.0);
    EXPECT_NEAR(yRight / yLeft, expected, 1e-3 * expected);
}

// The final reflection table of the listing of a pattern calculation shows
// the widths of the peak shape: both widths of the Thompson-Cox-Hastings pseudo-Voigt (file Npr 7),
// the left and right ones of the split pseudo-Voigt (11), one otherwise (5).
TEST(RefinementCycle, TheListingTablesShowTheWidthsOfThePeakShape) {
    const std::pair<const char*, const char*> cases[] = {
        {"7", "Sigma    HwG     HwL     ETA"},
        {"11", "Sigma    HwL     HwR     ETAL    ETAR "},
        {"5", "Mult    Hw     ETA/M   2theta/TOF"},
    };
    for (const auto& [npr, columns] : cases) {
        SCOPED_TRACE(npr);
        auto edits = PeakShapeEdits(npr);
        edits.push_back({"   1   0   1   0   0   0   0   0", "   3   0   1   0   0   0   0   0"});
        Job job("lsq_cubic", edits);
        ASSERT_EQ(job.stop, "");
        EXPECT_NE(job.listing.find(std::string(" No.  Code     H   K   L  ") + (std::string(npr) == "5" ? "" : "Mult")),
                  std::string::npos);
        EXPECT_NE(job.listing.find(columns), std::string::npos) << columns;
    }
}

}  // namespace
}  // namespace pellamar
