// The final output driver's own steps: the settings read on from the control
// file after the last phase (defaults when the file ends first), the ".rpa"
// records of the phases with their weight fractions, the switches that
// choose the plot file, and the observed column of a pattern calculation.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/model_store.h"
#include "output/final_outputs.h"
#include "output/final_pattern.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

class DriverFixture {
public:
    DriverFixture() {
        store.files.controlCode = store.files.dataCode = "job";
        store.units.Open(unit::kListing, "job.out", OpenStatus::kNew);
        store.model.title = "Driver";
        store.model.Prf = 0;
        store.model.Pcr = 0;
        PatternData& d = store.pattern;
        d.NPTS = 2;
        d.X[1] = 10.0f, d.X[2] = 10.1f;
        d.YOBS[1] = 300.0f, d.YOBS[2] = 210.0f;
        d.YCALC[1] = 150.0f, d.YCALC[2] = 90.0f;
        d.BACKG[1] = 40.0f, d.BACKG[2] = 41.0f;
    }
    ~DriverFixture() { store.units.CloseAll(); }
    std::vector<std::string> Lines(const std::string& name) {
        store.units.CloseAll();
        std::ifstream in(name);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store{ui};
};

TEST(FinalOutputs, SettingsAfterTheLastPhase) {
    struct Case { std::string rest; int Ppl, Rpa; FinalSettings expected; };
    const Case cases[] = {
        {"! Iscale Idif\n  20  30\n! 2Th1 2Th2\n  12.5  80.0\n", 1, 2, {20, 30, 12.5f, 80.0f}},
        {"", 1, 2, {100, 100, 0.0f, 0.0f}},             // the file ends first
        {"!\n!\n   5 7\n", 1, 0, {5, 7, 0.0f, 0.0f}},
        {"  3.0 4.0\n", 0, 2, {100, 100, 3.0f, 4.0f}},
    };
    for (const Case& c : cases) {
        DriverFixture f;
        testing::WriteFile("job.pcr", "last phase line\n" + c.rest);
        f.store.units.Open(unit::kControl, "job.pcr", OpenStatus::kOld);
        std::string line;
        f.store.units[unit::kControl].ReadLine(line);
        f.store.model.Ppl = c.Ppl;
        f.store.model.Rpa = c.Rpa;
        const FinalSettings s = WriteFinalOutputs(f.store);
        EXPECT_EQ(s.Iscale, c.expected.Iscale) << c.rest;
        EXPECT_EQ(s.Idif, c.expected.Idif) << c.rest;
        EXPECT_EQ(s.twoTheta1, c.expected.twoTheta1) << c.rest;
        EXPECT_EQ(s.twoTheta2, c.expected.twoTheta2) << c.rest;
        EXPECT_FALSE(f.store.units.IsOpen(unit::kControl));
    }
}

// Two phases: W = s V ZM / t. Phase 1: 0.002 x 500 x 400 / 1 = 400; phase 2:
// 0.001 x 1000 x 800 / 2 = 400 (Brind 2); a magnetic third phase weighs 0.
// Phase 1's scale is known to 5 % and each of a, b, c to 0.1 %: its fraction
// 50 % has the deviation 50 sqrt(0.05^2 + 3 x 0.001^2).
TEST(FinalOutputs, PhaseRecordsOfTheRefinedParameterFile) {
    DriverFixture f;
    Model& m = f.store.model;
    m.Rpa = 1;
    m.Nph = 3;
    f.store.phases.resize(3);
    const float cells[3][6] = {{10.0f, 10.0f, 5.0f, 90, 90, 90}, {10.0f, 10.0f, 10.0f, 90, 90, 90}, {4, 4, 4, 90, 90, 90}};
    const float scale[] = {0.002f, 0.001f, 0.5f}, atz[] = {400.0f, 800.0f, 300.0f}, brind[] = {1.0f, 2.0f, 0.0f};
    for (int p = 0; p < 3; ++p) {
        PhaseRecord& ph = f.store.phases[static_cast<std::size_t>(p)];
        for (int j = 0; j < 6; ++j) ph.slots.Value(phase_slot::kCell + j) = cells[p][j];
        ph.slots.Value(phase_slot::kScale) = scale[p];
        ph.ATZ = atz[p];
        ph.Brind = brind[p];
    }
    f.store.phases[2].Jbt = -5;
    UpdateRecord record;
    record.phases.resize(3);
    record.phases[0][phase_slot::kScale - 1].sigma = 0.0001f;
    for (int j = 0; j < 3; ++j) record.phases[0][static_cast<std::size_t>(phase_slot::kCell - 1 + j)].sigma = 0.001f * cells[0][j];
    const std::vector<PhaseWeight> w = PhaseWeights(f.store, &record);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_NEAR(w[0].fraction, 50.0f, 1e-4f);
    EXPECT_NEAR(w[1].fraction, 50.0f, 1e-4f);
    EXPECT_EQ(w[2].fraction, 0.0f);
    EXPECT_NEAR(w[0].volumeSigma, 500.0 * std::sqrt(3.0) * 0.001, 1e-4);
    EXPECT_NEAR(w[0].fractionSigma, 50.0 * std::sqrt(0.05 * 0.05 + 3e-6), 1e-4);
    EXPECT_EQ(w[1].fractionSigma, 0.0f);
    WriteFinalOutputs(f.store, LastCycle{nullptr, nullptr, nullptr, &record});
    const std::vector<std::string> rpa = f.Lines("job.rpa");
    ASSERT_EQ(rpa.size(), 4u);
    EXPECT_EQ(rpa[0], "BRAG1    0.000    0.000     500.000      50.000     400.000       1.000");
    EXPECT_EQ(rpa[1], "BRAG2    0.000    0.000    1000.000      50.000     800.000       2.000");
    EXPECT_EQ(rpa[2], "BRAG3    0.000    0.000      64.000       0.000     300.000       0.000");
    EXPECT_EQ(rpa[3], std::string(80, '-'));
}

// The volume deviation of an oblique cell against central differences of
// the volume in each parameter.
TEST(FinalOutputs, CellVolumeDeviationOfATriclinicCell) {
    PhaseRecord p;
    const float cell[] = {5.1f, 6.3f, 7.7f, 81.0f, 97.5f, 104.0f};
    const std::array<float, 6> sigma = {0.002f, 0.003f, 0.001f, 0.05f, 0.02f, 0.04f};
    for (int j = 0; j < 6; ++j) p.slots.Value(phase_slot::kCell + j) = cell[j];
    double variance = 0.0;
    for (int j = 0; j < 6; ++j) {
        std::array<double, 6> up{}, down{};
        for (int i = 0; i < 6; ++i) up[static_cast<std::size_t>(i)] = down[static_cast<std::size_t>(i)] = cell[i];
        const double h = 1e-4 * (j < 3 ? 1.0 : 10.0);
        up[static_cast<std::size_t>(j)] += h;
        down[static_cast<std::size_t>(j)] -= h;
        auto volume = [](const std::array<double, 6>& c) {
            const double r = 3.14159265358979323846 / 180.0;
            const double ca = std::cos(c[3] * r), cb = std::cos(c[4] * r), cg = std::cos(c[5] * r);
            return c[0] * c[1] * c[2] * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
        };
        const double dv = (volume(up) - volume(down)) / (2.0 * h) * sigma[static_cast<std::size_t>(j)];
        variance += dv * dv;
    }
    EXPECT_NEAR(CellVolumeSigma(p, sigma), std::sqrt(variance), 1e-4 * std::sqrt(variance));
}

// The plot file only for Cry = 0 and Prf 1, 3, -3; in a pattern calculation
// its observed column is the calculated pattern.
TEST(FinalOutputs, PlotFileSwitchesAndPatternCalculation) {
    struct Case { int Cry, Prf, Job; bool written; };
    for (const Case& c : {Case{0, 3, 0, true}, Case{1, 3, 0, false}, Case{0, 0, 0, false}, Case{0, 4, 0, false},
                          Case{0, 3, 2, true}}) {
        DriverFixture f;
        f.store.model.Cry = c.Cry;
        f.store.model.Prf = c.Prf;
        f.store.model.Job = c.Job;
        WriteFinalOutputs(f.store);
        EXPECT_EQ(std::filesystem::exists("job.prf"), c.written) << c.Cry << " " << c.Prf;
        if (!c.written) continue;
        const std::vector<std::string> lines = f.Lines("job.prf");
        ASSERT_EQ(lines.size(), 6u);  // no phase, no region: title, two head lines, header, 2 points
        // ymax 300 (the stored observed value counts before a calculation
        // replaces it): od 75, ob 10.
        EXPECT_EQ(lines[4], c.Job == 0 ? "     10.0000\t     300\t     190\t      35\t      30"
                                       : "     10.0000\t     190\t     190\t     -75\t      30");
    }
}

}  // namespace
}  // namespace pellamar
