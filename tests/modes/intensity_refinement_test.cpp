// Refinement against integrated intensities: observation files read, the
// clusters' calculated values against numpy and cctbx, the agreement's edge
// cases, and a known structure recovered from single-crystal F^2 (and the
// same data given as F). The references are made by
// tests/modes/make_intensity_observations.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controlfile/phase_run.h"
#include "io/program_stop.h"
#include "model/model_store.h"
#include "modes/intensity_refinement.h"
#include "modes/pattern_refinement.h"
#include "pattern/observation_extinction.h"
#include "refine/normal_solution.h"
#include "run/job_driver.h"
#include "modes/observation_fixture.h"
#include "support/reference_file.h"
#include "support/text_lines.h"
#include "text/edit_descriptors.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;
using testing::Replaced;

// The control file of the single-crystal fixture turned into the X-ray
// cluster job: RMub = 3 on a second flag line, Iwg as given.
std::string ClusterControl(int Iwg) {
    std::string pcr = testing::ObservationFixture("fap_int.pcr");
    pcr = Replaced(pcr, "\n   1   0   1   0   0   0   0   0   0", "\n   0   0   1   0   0   0   0   0   " + std::to_string(Iwg));
    pcr = Replaced(pcr, "   7   0   0 0.0 0.0 0.0   0   4   0   0   0     1008.64   0   0   0\n",
                   "   7   0   0 0.0 0.0 0.0   0   4   0   0   0     1008.64   0   0   1\n"
                   "   0   0   0   0   0   0  1.0000  1.0000  3.0000  0.0000   0\n");
    for (const char* from : {"Ca1  CA  ", "Ca2  CA  "}) pcr = Replaced(pcr, from, std::string(from, 5) + "CA+2");
    return pcr;
}

struct ClusterRow {
    double Ical, Iobs, sigma;
    int significant, entries;
};

std::vector<ClusterRow> ClusterReference() {
    std::ifstream in = testing::OpenReference(testing::kObservationData / "fap_clusters.txt");
    std::string line;
    std::vector<ClusterRow> rows;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        ClusterRow r{};
        s >> r.Ical >> r.Iobs >> r.sigma >> r.significant >> r.entries;
        rows.push_back(r);
    }
    return rows;
}

// Reads the cluster job at the true structure (scale 0.002) without the
// anomalous terms, which cctbx leaves out.
bool ReadClusterJob(testing::PhaseRun& run, int Iwg) {
    std::string pcr = ClusterControl(Iwg);
    pcr = Replaced(pcr, " 0.3800E+01 0.0000E+00", " 0.2000E-02 0.0000E+00");
    pcr = Replaced(pcr, "      13    !Number", "       0    !Number");
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"0.00300  0.39500", "0.00100  0.39500"}, {"0.24500  0.98900", "0.24200  0.99200"},
             {"0.39400  0.37000", "0.39700  0.36700"}, {"0.32800  0.48200", "0.32500  0.48500"},
             {"0.58800  0.47200", "0.59100  0.46900"}, {"0.34300  0.25500  0.07300", "0.34000  0.25800  0.07000"}})
        pcr = Replaced(pcr, from, to);
    run.Write("clu.pcr", pcr);
    run.Write("clu1.hkl", testing::ObservationFixture("fap_clusters.int"));
    if (!run.Read("clu")) return false;
    for (int k = 1; k <= run.store.model.species.NSpecies; ++k)
        run.store.model.species(k).Dfp = run.store.model.species(k).Dfpp = 0.0f;
    return true;
}

TEST(IntensityRefinement, ClusterSumsAgreeWithNumpyAndTheEdgeCasesHold) {
    testing::PhaseRun run;
    ASSERT_TRUE(ReadClusterJob(run, 2)) << run.LastBox();
    ModelStore& store = run.store;
    IntensityContribution contribution(store);
    store.normal.P = 0;
    contribution.Add(1);
    const std::vector<ClusterRow> reference = ClusterReference();
    std::span<const float> Ical = contribution.Calculated();
    std::size_t entry = 0;
    double squares = 0.0;
    int significant = 0;
    for (const ClusterRow& r : reference) {
        double sum = 0.0;
        for (int j = 0; j < r.entries; ++j) sum += Ical[entry++];
        // Single-precision sums against cctbx's form factors: 1e-4.
        EXPECT_NEAR(sum, r.Ical, 1e-4 * r.Ical) << "group ending at entry " << entry;
        if (r.significant) {
            squares += (r.Iobs - r.Ical) * (r.Iobs - r.Ical);
            ++significant;
        }
    }
    EXPECT_EQ(entry, Ical.size());
    // Iwg = 2: unit weights, chi2 the mean square residual of the significant
    // observations, each group compared once.
    contribution.Evaluate(true);
    const ObservationPhase& block = store.intensities.phases[0];
    EXPECT_EQ(block.Nobs, significant);
    EXPECT_NEAR(block.chi2, squares / significant, 2e-3 * squares / significant);

    contribution.WriteFinal(false);
    store.units[unit::kListing].Flush();
    const std::vector<std::string> listing = run.Listing("clu");
    int excluded = 0, closing = 0;
    for (const std::string& line : listing) {
        if (line.rfind("   2   2   2   0", 0) == 0) {
            EXPECT_NE(line.find(" Excl"), std::string::npos) << line;
            ++excluded;
        } else if (line.size() > 80 && line.rfind("   ", 0) == 0 && line.find(" Excl") == std::string::npos) {
            ++closing;
        }
    }
    EXPECT_EQ(excluded, 1);
    EXPECT_TRUE(testing::HoldsInOrder(listing, {" => Ical= scale*j*LP*Corr*F2"}));
    // The echo of the file, against gfortran (make_intensity_listing_lines.f90).
    EXPECT_TRUE(testing::HoldsInOrder(listing, testing::TextLines(testing::ObservationFixture("fap_clusters_echo.txt"))));
}

// The clusters' sums with extinction on every entry against numpy
// (fap_clusters_extinction.txt: Larson's factor, the direction of H* in
// cctbx's reciprocal cell).
TEST(IntensityRefinement, ClusterSumsWithExtinctionAgreeWithNumpy) {
    testing::PhaseRun run;
    ASSERT_TRUE(ReadClusterJob(run, 2)) << run.LastBox();
    ModelStore& store = run.store;
    std::ifstream in = testing::OpenReference(testing::kObservationData / "fap_clusters_extinction.txt");
    std::string line;
    std::getline(in, line);
    std::istringstream head(line.substr(line.find(':') + 1));
    for (int j = 0; j < kExtinctionParameters; ++j) head >> store.phases[0].slots.Value(phase_slot::kExtinction + j);
    std::vector<double> expected;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') expected.push_back(std::stod(line));
    const std::vector<ClusterRow> groups = ClusterReference();
    ASSERT_EQ(expected.size(), groups.size());
    IntensityContribution contribution(store);
    store.normal.P = 0;
    contribution.Add(1);
    std::size_t entry = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        double sum = 0.0;
        for (int j = 0; j < groups[g].entries; ++j) sum += contribution.Calculated()[entry++];
        EXPECT_NEAR(sum, expected[g], 1e-4 * expected[g]) << "group " << g + 1;
    }
}

// The truth of the fixture's refined coordinates, in the order of the
// parameter numbers 2 to 13.
const std::array<float, 12> kTruth = {0.00100f, 0.24200f, 0.99200f, 0.39700f, 0.36700f, 0.32500f,
                                      0.48500f, 0.59100f, 0.46900f, 0.34000f, 0.25800f, 0.07000f};

struct Recovered {
    std::array<float, 12> value{}, sigma{};
    float chi2 = 0.0f;
};

Recovered RefineObservations(const std::string& observations) {
    testing::PhaseRun run;
    run.Write("fapi.pcr", testing::ObservationFixture("fap_int.pcr"));
    run.Write("fapi1.hkl", observations);
    EXPECT_TRUE(run.Read("fapi")) << run.LastBox();
    ModelStore& store = run.store;
    Recovered out;
    try {
        EXPECT_TRUE(RefineIntegratedIntensities(store));
    } catch (const ProgramStop&) {
        ADD_FAILURE() << "stopped: " << run.LastBox();
    }
    for (const AtomRecord& a : store.atoms)
        for (int slot = 1; slot <= 3; ++slot) {
            const int n = a.slots.Number(slot);
            if (n < 2) continue;
            out.value[static_cast<std::size_t>(n - 2)] = a.slots.Value(slot);
            out.sigma[static_cast<std::size_t>(n - 2)] = std::abs(a.slots.Code(slot)) * StandardDeviation(store.normal, n);
        }
    out.chi2 = store.intensities.phases[0].chi2;
    return out;
}

Recovered RefineFile(const std::string& file) { return RefineObservations(testing::ObservationFixture(file)); }

// Rows "n value esd" of the independent refinement (fap_f2_lsq.txt).
std::vector<std::array<double, 2>> IndependentFit() {
    std::ifstream in = testing::OpenReference(testing::kObservationData / "fap_f2_lsq.txt");
    std::vector<std::array<double, 2>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        int n = 0;
        std::array<double, 2> r{};
        s >> n >> r[0] >> r[1];
        rows.push_back(r);
    }
    return rows;
}

// Twenty data sets made from the true F^2 with twenty draws of normal
// noise (fap_f2_draws.txt): over the 240 refined coordinates the offsets
// from the truth, in esd, have mean 0 (no bias), root mean square 1 (esds
// that say what they mean) and stay within 2 esd as often as normal errors
// do (95.4 %; the bounds lie three standard errors out).
TEST(IntensityRefinement, PositionsComeBackWithinTwoEsdOverTwentyNoiseDraws) {
    std::ifstream in = testing::OpenReference(testing::kObservationData / "fap_f2_draws.txt");
    struct Row {
        int h, k, l;
        double F2, sigma;
        std::array<double, 20> z;
    };
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        Row r{};
        s >> r.h >> r.k >> r.l >> r.F2 >> r.sigma;
        for (double& z : r.z) s >> z;
        rows.push_back(r);
    }
    ASSERT_EQ(rows.size(), 273u);
    int within = 0, count = 0;
    double sum = 0.0, squares = 0.0;
    for (std::size_t draw = 0; draw < 20; ++draw) {
        std::string file = "Fluorapatite neutron F2, one noise draw\n(3i4,2f12.4,i4,3f8.4)\n  1.2000  0  0\n";
        for (const Row& r : rows)
            file += text::Record().I(r.h, 4).I(r.k, 4).I(r.l, 4).F(r.F2 + r.sigma * r.z[draw], 12, 4).F(r.sigma, 12, 4)
                        .I(1, 4).F(1.0, 8, 4).str() + "\n";
        const Recovered fit = RefineObservations(file);
        for (std::size_t k = 0; k < kTruth.size(); ++k) {
            ASSERT_GT(fit.sigma[k], 0.0f) << "draw " << draw + 1;
            const double z = (fit.value[k] - kTruth[k]) / fit.sigma[k];
            sum += z;
            squares += z * z;
            within += std::abs(z) <= 2.0;
            ++count;
        }
    }
    const double mean = sum / count, rms = std::sqrt(squares / count);
    EXPECT_NEAR(mean, 0.0, 0.2);
    EXPECT_NEAR(rms, 1.0, 0.15);
    EXPECT_GE(double(within) / count, 0.913);  // 0.954 - 3 * 0.0135
}

TEST(IntensityRefinement, KnownStructureRecoveredFromSquaredAndPlainStructureFactors) {
    const Recovered squared = RefineFile("fap_f2.int");
    int withinTwo = 0;
    for (std::size_t k = 0; k < kTruth.size(); ++k) {
        const float off = std::abs(squared.value[k] - kTruth[k]);
        EXPECT_GT(squared.sigma[k], 0.0f) << k;
        EXPECT_LE(off, 3.0f * squared.sigma[k]) << "parameter " << k + 2;
        if (off <= 2.0f * squared.sigma[k]) ++withinTwo;
    }
    // Normal errors leave 2 esd once in 22, so all twelve come back within 2
    // esd from only 57 % of noise draws. This draw is an unlucky one: its
    // deviates have a mean square of 0.82 (2.1 standard deviations low, which
    // takes chi2 to 0.78 and the esds with it) and put y of P and y of O3 at
    // 2.7 and 2.5 esd. An independent least-squares fit (scipy on cctbx F^2,
    // fap_f2_lsq.txt) finds the same minimum with the same esds, below; the
    // twenty draws of the next test show the positions come back within 2
    // esd as often as normal errors allow.
    EXPECT_GE(withinTwo, 10);
    const std::vector<std::array<double, 2>> independent = IndependentFit();
    ASSERT_EQ(independent.size(), kTruth.size() + 1);
    for (std::size_t k = 0; k < kTruth.size(); ++k) {
        const std::array<double, 2>& ref = independent[k + 1];
        EXPECT_NEAR(squared.value[k], ref[0], 0.05 * ref[1]) << "parameter " << k + 2;
        EXPECT_NEAR(squared.sigma[k], ref[1], 0.02 * ref[1]) << "parameter " << k + 2;
    }
    // 273 observations, 13 parameters: chi2 spreads by sqrt(2/260) ~ 0.09.
    EXPECT_NEAR(squared.chi2, 1.0f, 0.27f);

    const Recovered plain = RefineFile("fap_f.int");
    for (std::size_t k = 0; k < kTruth.size(); ++k) {
        EXPECT_NEAR(plain.value[k], squared.value[k], 0.01f * squared.sigma[k]) << k;
        EXPECT_NEAR(plain.sigma[k], squared.sigma[k], 0.01f * squared.sigma[k]) << k;
    }
    EXPECT_NEAR(plain.chi2, squared.chi2, 1e-3f);
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// Small observation files read with the single-crystal job: each case the
// file's data lines and what the phase's block must hold.
TEST(IntensityObservationFile, EdgeCasesOfTheReading) {
    struct Case {
        const char* name;
        const char* header;  // line 3
        const char* data;
        int entries;
        float Iobs, sigma;  // of the first entry
        const char* warning = nullptr;  // a line of the log
    };
    const Case cases[] = {
        {"F squared", "  1.2  1  0\n", "   1   0   0     10.0000      0.5000   1  1.0000\n", 1, 100.0f, 10.0f},
        {"sigma 0", "  1.2  0  0\n", "   1   0   0     10.0000      0.0000   1  1.0000\n", 1, 10.0f, 0.001f},
        {"000 ends", "  1.2  0  0\n",
         "   1   0   0     10.0000      1.0000   1  1.0000\n   0   0   0      0.0000      0.0000   0\n"
         "   1   1   0     10.0000      1.0000   1  1.0000\n",
         1, 10.0f, 1.0f},
        {"open group dropped", "  1.2  0  0\n",
         "   1   0   0     10.0000      1.0000   1  1.0000\n   1   1   0     -1.0000      0.0000   1  1.0000\n", 1, 10.0f,
         1.0f, " => Warning: the last group of fapi1.hkl is not closed: 1 entries dropped"},
    };
    for (const Case& c : cases) {
        testing::PhaseRun run;
        run.Write("fapi.pcr", testing::ObservationFixture("fap_int.pcr"));
        run.Write("fapi1.hkl", std::string("title\n(3i4,2f12.4,i4,3f8.4)\n") + c.header + c.data);
        ASSERT_TRUE(run.Read("fapi")) << c.name << ": " << run.LastBox();
        const IntensityObservations& obs = run.store.intensities;
        ASSERT_EQ(obs.phases[0].count, c.entries) << c.name;
        EXPECT_EQ(static_cast<int>(obs.entries.size()), c.entries) << c.name;
        EXPECT_FLOAT_EQ(obs.entries[0].Iobs, c.Iobs) << c.name;
        EXPECT_FLOAT_EQ(obs.entries[0].sigma, c.sigma) << c.name;
        if (c.warning != nullptr) {
            EXPECT_TRUE(run.LogHas(c.warning)) << c.name;
        }
    }
}

// A format line with a descriptor the data cannot be read by is refused,
// the message naming the file and its line.
TEST(IntensityObservationFile, FormatLineOfOtherDescriptorsIsRefused) {
    for (const char* format : {"(3i4,2f12.4,i4,3f8.4,a4)", "(3i4,2l12,i4)", "(3i4,f12.4)"}) {
        testing::PhaseRun run;
        run.Write("fapi.pcr", testing::ObservationFixture("fap_int.pcr"));
        run.Write("fapi1.hkl", std::string("title\n") + format + "\n  1.2  0  0\n   1   0   0  10.0  1.0   1\n");
        EXPECT_FALSE(run.Read("fapi")) << format;
        bool named = false;
        for (const std::string& line : run.ui.log) named = named || (line.find("fapi1.hkl, line 2") != std::string::npos);
        EXPECT_TRUE(named) << format;
    }
}

// More observations than the reflection list holds: the listing and log
// lines the reflection list writes, the box naming the file and its line.
TEST(IntensityObservationFile, MoreEntriesThanTheListHoldsStopTheRun) {
    testing::PhaseRun run;
    run.Write("fapi.pcr", testing::ObservationFixture("fap_int.pcr"));
    std::string file = "title\n(3i4,2f12.4,i4,3f8.4)\n  1.2  0  0\n";
    for (int i = 0; i <= Limits::IRS; ++i) file += "   1   0   0     10.0000      1.0000   1  1.0000\n";
    run.Write("fapi1.hkl", file);
    EXPECT_FALSE(run.Read("fapi"));
    const std::string box = run.LastBox();
    EXPECT_EQ(box.rfind(" Too many reflections\n => File: ", 0), 0u) << box;
    EXPECT_NE(box.find("fapi1.hkl, line "), std::string::npos) << box;
    EXPECT_TRUE(testing::HoldsInOrder(run.Listing("fapi"), {" 16000  Too many reflections"}));
    EXPECT_TRUE(run.LogHas(" => Too many reflections   16000"));
}

// The whole job with Cry = 1 runs through the driver and ends normally,
// with the factors in the summary and the table in the listing.
TEST(IntensityRefinement, JobDriverRunsTheMode) {
    testing::PhaseRun run;
    run.Write("fapi.pcr", testing::ObservationFixture("fap_int.pcr"));
    run.Write("fapi1.hkl", testing::ObservationFixture("fap_f2.int"));
    run.store.run.controlCode = run.store.run.dataCode = "fapi";
    bool stopped = false;
    try {
        RunJob(run.store);
    } catch (const ProgramStop&) {
        stopped = true;
    }
    ASSERT_FALSE(stopped) << run.LastBox();
    const std::vector<std::string> summary = run.Summary("fapi");
    EXPECT_TRUE(testing::HoldsInOrder(summary, {" => Phase:  1"})) << run.Output("fapi.sum");
    const std::vector<std::string> listing = run.Listing("fapi");
    EXPECT_TRUE(testing::HoldsInOrder(listing, {" => F2cal= scale*Corr*F2"}));
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// Observations beside a pattern join its normal equations: the scale of the
// observed phase moves nothing in the pattern, so one cycle brings it to the
// weighted least-squares scale of its three observations,
// sum(Iobs c / s^2) / sum(c^2 / s^2), c the calculated value at scale 1.
TEST(IntensityRefinement, ObservationsBesideAPatternJoinItsNormalEquations) {
    const std::array<double, 3> Iobs = {100.0, 60.0, 9.0}, sigma = {5.0, 3.0, 1.0};
    testing::PhaseRun run;
    run.Write("joint.pcr", testing::ObservationFixture("nacl_joint.pcr"));
    run.Write("joint.dat", testing::ReadReferenceFile(fs::path(PELLAMAR_TEST_DATA) / "intensity" / "PBSO4.XRA"));
    run.Write("joint2.hkl", "NaCl\n(3i4,2f10.2,i4,f8.3)\n  1.5405  0  0\n"
                            "   2   0   0    100.00      5.00   1   1.0\n"
                            "   2   2   0     60.00      3.00   1   1.0\n"
                            "   1   1   1      9.00      1.00   1   1.0\n");
    ASSERT_TRUE(run.Read("joint")) << run.LastBox();
    ModelStore& store = run.store;
    store.model.NCY = 1;
    IntensityContribution atScaleOne(store);
    store.normal.P = 0;
    atScaleOne.Add(1);
    double num = 0.0, den = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
        const double c = atScaleOne.Calculated()[i];
        num += Iobs[i] * c / (sigma[i] * sigma[i]);
        den += c * c / (sigma[i] * sigma[i]);
    }
    ASSERT_EQ(store.phases[1].slots.Number(phase_slot::kScale), 14);
    ASSERT_TRUE(Refine(store)) << run.LastBox();
    EXPECT_NEAR(store.phases[1].slots.Value(phase_slot::kScale), num / den, 1e-3 * num / den);
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// The extinction factor against central differences in double, and its
// direction terms: Ext2 = Ext3 = Ext4 add a constant in a cubic cell.
TEST(ObservationExtinction, DerivativesAgreeWithFiniteDifferences) {
    const double w = ExtinctionPathFactor(0.31, 1.2);
    ASSERT_GT(w, 0.0);
    for (const double x : {0.0, 0.4, 3.0, -0.5}) {
        for (const double F2 : {0.0, 120.0, 800.0}) {
            const ObservationExtinction<double> e = ExtinctionOfObservation(x, F2, w);
            const double h = 1e-6;
            const auto yF2 = [&](double xx, double ff) { return ExtinctionOfObservation(xx, ff, w).y * ff; };
            EXPECT_NEAR(e.dx, (yF2(x + h, F2) - yF2(x - h, F2)) / (2 * h), 1e-6 * (1 + std::abs(e.dx))) << x << " " << F2;
            const double hf = 1e-4 * (1 + F2);
            EXPECT_NEAR(e.dF2, (yF2(x, F2 + hf) - yF2(x, F2 - hf)) / (2 * hf), 1e-6) << x << " " << F2;
            const double u = 1.0 + 0.001 * x * F2 * 1.728 / (2 * 0.372 * std::sqrt(1 - 0.372 * 0.372));
            EXPECT_NEAR(e.y, 1.0 / std::sqrt(std::max(u, 0.01)), 1e-12) << x << " " << F2;
        }
    }
    const std::array<float, 6> cubic = {0.04f, 0.04f, 0.04f, 0.0f, 0.0f, 0.0f};  // a = 5
    for (const std::array<double, 3>& H : {std::array<double, 3>{1, 2, 3}, {4, 0, -1}, {2.5, 1, 0}}) {
        const auto d = ExtinctionDirection<double>(cubic, H);
        EXPECT_DOUBLE_EQ(d[0], 1.0);
        EXPECT_NEAR(d[1] + d[2] + d[3], 1.0, 1e-12);
        EXPECT_NEAR(d[4], 2 * H[0] * H[1] / (H[0] * H[0] + H[1] * H[1] + H[2] * H[2]), 1e-12);
    }
}

// Through the whole contribution, in the program's single precision: with
// unit weights and Iobs = Ical + 1, V(i) of one observation is dIcal/dp_i,
// compared with central differences of Ical over the parameter's slot for the
// seven extinction parameters, a coordinate and the scale.
TEST(ObservationExtinction, ContributionDerivativesAgreeWithFiniteDifferences) {
    std::string pcr = testing::ObservationFixture("fap_int.pcr");
    pcr = Replaced(pcr, "\n   1   0   1   0   0   0   0   0   0", "\n   1   0   1   0   0   0   0   0   2");
    pcr = Replaced(pcr, "      13    !Number", "      20    !Number");
    pcr = Replaced(pcr, "    0.0000    0.0000    0.0000    0.0000    0.0000    0.0000    0.0000\n"
                        "      0.00      0.00      0.00      0.00      0.00      0.00      0.00",
                   "  100.0000   20.0000   40.0000   60.0000   10.0000    5.0000    2.0000\n"
                   "    141.00    151.00    161.00    171.00    181.00    191.00    201.00");
    testing::PhaseRun run;
    run.Write("ext.pcr", pcr);
    run.Write("ext1.hkl", testing::ObservationFixture("fap_f2.int"));
    ASSERT_TRUE(run.Read("ext")) << run.LastBox();
    ModelStore& store = run.store;
    ObservationPhase& block = store.intensities.phases[0];
    const int entry = 63;  // (1 2 3): every direction term present
    ASSERT_EQ(store.intensities.entries[entry].l, 3);
    block.first = entry;
    block.count = 1;
    PhaseRecord& p = store.phases[0];
    IntensityContribution contribution(store);
    int cycle = 0;  // a new cycle each time, so that the atoms are taken afresh
    const auto Ical = [&] {
        store.normal.P = 0;
        contribution.Add(++cycle);
        return double(contribution.Calculated()[entry]);
    };
    const double at = Ical();
    store.intensities.entries[entry].Iobs = static_cast<float>(at + 1.0);
    store.normal.P = 20;
    std::fill(store.normal.V.begin(), store.normal.V.end(), 0.0f);
    contribution.Add(++cycle);
    struct Parameter {
        int number;
        float* value;
        float step;
    };
    AtomRecord& Ca1 = store.atoms[static_cast<std::size_t>(p.firstAtom)];
    std::vector<Parameter> parameters = {{1, &p.slots.Value(phase_slot::kScaleFactors[0]), 0.01f},
                                         {2, &Ca1.slots.Value(3), 0.002f}};
    for (int j = 0; j < kExtinctionParameters; ++j)
        parameters.push_back({14 + j, &p.slots.Value(phase_slot::kExtinction + j), 0.5f});
    for (const Parameter& q : parameters) {
        const float kept = *q.value;
        *q.value = kept + q.step;
        const double up = Ical();
        *q.value = kept - q.step;
        const double down = Ical();
        *q.value = kept;
        const double numeric = (up - down) / (2.0 * q.step);
        EXPECT_NEAR(store.normal.v(q.number), numeric, 2e-3 * std::abs(numeric) + 2e-5) << "parameter " << q.number;
    }
    // The extinction lowers the value: y < 1.
    p.slots.Value(phase_slot::kExtinction) = 0.0f;
    for (int j = 1; j < kExtinctionParameters; ++j) p.slots.Value(phase_slot::kExtinction + j) = 0.0f;
    EXPECT_GT(Ical(), at * 1.2);
}

// The listing of a job whose calculated values are known exactly (a phase
// of partial structure factors alone) against gfortran
// (make_observation_table_lines.f90): the factor lines, then the table with
// a three-entry group compared once and an observation below RMub * sigma
// marked " Excl" and left out of the sums; and the final outputs of the job:
// the new control file (the old kept as .bak), the CIF, the summary's
// factors and the ".fou" file with each entry's F^2obs.
TEST(IntensityRefinement, JobListingAndFinalOutputsOfKnownValues) {
    testing::PhaseRun run;
    std::string pcr = testing::ObservationFixture("partial_int.pcr");
    // Pcr 1 and Fou 2.
    pcr = Replaced(pcr, "\n   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0",
                   "\n   0   0   0   0   1   0   0   0   0   0   0   0   0   0   2   0   0");
    run.Write("part.pcr", pcr);
    run.Write("part1.hkl", testing::ObservationFixture("partial_int1.hkl"));
    run.store.run.controlCode = run.store.run.dataCode = "part";
    try {
        RunJob(run.store);
    } catch (const ProgramStop&) {
        FAIL() << run.LastBox();
    }
    const std::vector<std::string> expected = testing::TextLines(testing::ObservationFixture("partial_listing.txt"));
    const auto split = std::find(expected.begin(), expected.end(), " => Phase:  1");
    ASSERT_NE(split, expected.end());
    const std::vector<std::string> table(expected.begin(), split), factors(split, expected.end());
    const std::vector<std::string> listing = run.Listing("part");
    EXPECT_TRUE(testing::HoldsInOrder(listing, factors)) << run.Output("part.out");
    EXPECT_TRUE(testing::HoldsInOrder(listing, table)) << run.Output("part.out");
    EXPECT_TRUE(testing::HoldsInOrder(run.Summary("part"), factors)) << run.Output("part.sum");

    EXPECT_TRUE(fs::exists(run.dir.path() / "part.pcr.bak"));
    EXPECT_NE(run.Output("part.pcr").find("Partial"), std::string::npos);
    EXPECT_TRUE(fs::exists(run.dir.path() / "part.cif"));
    // F^2obs = F^2 Iobs / Ical(group), sigma likewise: 25 * 160 / 150 and
    // 25 * 4 / 150; the group of three shares 30 by 2 : 16 : 10.
    const std::vector<std::string> fou = testing::TextLines(run.Output("part.fou"));
    ASSERT_FALSE(fou.empty());
    EXPECT_EQ(fou[0].rfind(" Phase no.:   1 Partial", 0), 0u) << fou[0];
    EXPECT_TRUE(testing::HoldsInOrder(fou, {"   1   0   0   26.67    0.67",
                                            "   0   1   0    1.07    0.07",
                                            "   0   0   1    4.29    0.29",
                                            "   1   1   0    5.36    0.36",
                                            "   1   0   1    1.25    0.50",
                                            "   2   0   0   20.00    2.50"}))
        << run.Output("part.fou");
    // The new control file reads back.
    testing::PhaseRun again;
    again.Write("part.pcr", run.Output("part.pcr"));
    again.Write("part1.hkl", testing::ObservationFixture("partial_int1.hkl"));
    EXPECT_TRUE(again.Read("part")) << again.LastBox();
}

}  // namespace
}  // namespace pellamar

namespace pellamar {
namespace {

// Three significant observations and five refined atom parameters leave no
// degree of freedom: chi2(Intens) is S / 1 (S = 6.25 + 1 + 16, the known
// values of the partial-structure-factor job), with a warning line.
TEST(IntensityRefinement, FewerObservationsThanParametersDivideByOneWithAWarning) {
    testing::PhaseRun run;
    run.Write("part.pcr", testing::ObservationFixture("partial_int.pcr"));
    run.Write("part1.hkl", testing::ObservationFixture("partial_int1.hkl"));
    ASSERT_TRUE(run.Read("part")) << run.LastBox();
    ModelStore& store = run.store;
    store.parameters.atomParameters[0] = 5;
    IntensityContribution contribution(store);
    store.normal.P = 0;
    contribution.Add(1);
    contribution.Evaluate(true);
    EXPECT_FLOAT_EQ(store.intensities.phases[0].chi2, 23.25f);
    EXPECT_TRUE(run.LogHas(" => Warning: observations of phase  1 (     3) do not exceed its refined parameters (   5)"));
}

}  // namespace
}  // namespace pellamar
