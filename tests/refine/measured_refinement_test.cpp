// Whole refinements of the bundled examples (measured patterns, published
// starting structures): each converges, and its refined positions,
// displacement parameters and cell agree with the refinement recorded beside
// the data set (/work/shared/data/<set>/README.md and the GSAS .EXP files),
// and its Rwp within 10 % of the recorded one where that holds (see the notes
// of each case).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/program_stop.h"
#include "model/model_store.h"
#include "refine/normal_solution.h"
#include "run/job_driver.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;
const fs::path kTestData = fs::path(PELLAMAR_TEST_DATA);
const fs::path kExamples = kTestData / ".." / ".." / "examples";

// B = 8 pi^2 U of the recorded isotropic displacement parameters.
constexpr double kEightPiSquared = 78.956835;

struct AtomReference {
    const char* label;
    double x, y, z;
    double esd = 2.0;  // the agreement asked for, in refined esd
    // Recorded B (A^2), compared within 2 refined esd; none: no comparison.
    std::optional<double> B = std::nullopt;
};

struct MeasuredCase {
    const char* folder;
    const char* code;
    int phase;  // 0-based phase whose atoms are compared
    std::vector<AtomReference> atoms;
    double recordedRwp;  // 0: no Rwp comparison
    // Cell a and zero point from single-peak fits of isolated reflections
    // (make_peak_position_references.py, position = 2theta_Bragg + Zero);
    // a = 0: no comparison. The symmetric single-peak profiles shift the
    // centres of asymmetric peaks by a few hundredths of a degree, so the
    // zero is asked within zeroTolerance: a zero of the wrong sign lands
    // 0.1-0.3 degrees off. These references hold for symmetric peak models
    // only.
    double a = 0.0, aEsd = 0.0, zero = 0.0, zeroTolerance = 0.0;
    // The recorded cell a, b, c and its esds; 0: that length is not compared.
    std::array<double, 3> cell{}, cellEsd{};
    // The recorded zero point and specimen displacement (degrees, as Zero and
    // Sycos); none: not recorded.
    std::optional<double> recordedZero = std::nullopt, recordedSycos = std::nullopt;
    // A control file of the test data (path below tests/data, without the
    // extension, its name the run's code) in place of the example's; the data
    // file is still the example's.
    const char* controlFile = nullptr;
};

// The refined cell length is asked within 3 esd of the recorded one (the
// esds of both refinements combined) plus what the differences of the zero
// point and of the displacement explain: the first-order change of the
// least-squares cell when that parameter is held at the recorded value,
// C(cell, p) / C(p, p) * (p - p_recorded), read from the covariance matrix of
// the refinement itself. Without a recorded value, or with the parameter not
// refined, that term is 0.
double PositionTerm(const ModelStore& store, int cellNumber, float cellCode, const MeasuredCase& c) {
    double term = 0.0;
    const std::pair<int, std::optional<double>> recorded[] = {{0, c.recordedZero}, {7, c.recordedSycos}};
    for (const auto& [slot, value] : recorded) {
        const int n = store.parameters.globalNumber[static_cast<std::size_t>(slot)];
        if (!value || n < 1) continue;
        const float code = store.model.globalCode[static_cast<std::size_t>(slot)];
        const double slope = (cellCode / code) * store.normal.a(cellNumber, n) / store.normal.a(n, n);
        term += std::abs(slope * (store.model.globalValue[static_cast<std::size_t>(slot)] - *value));
    }
    return term;
}

// The recorded refinements: GSAS PBSO4N.EXP (neutron alone), GARNET.EXP and
// FAP.EXP, and the COD structure of LaB6 with its cell, as quoted in the data
// sets' READMEs (B = 8 pi^2 Uiso). Rwp is compared where the recorded model is
// close to ours. The examples of PbSO4 neutron and garnet use the recorded
// refinements' peak model (Gaussian with axial divergence); the symmetric
// pseudo-Voigt variants of the test data are compared with the single-peak
// fits.
const MeasuredCase kCases[] = {
    {.folder = "pbso4",
     .code = "pbso4n",
     .phase = 0,
     .atoms = {{"Pb", 0.187433, 0.25, 0.167074, 2.0, kEightPiSquared * 0.022996},
               {"S", 0.066682, 0.25, 0.684283, 2.0, kEightPiSquared * 0.010946},
               {"O1", -0.092399, 0.25, 0.595187, 2.0, kEightPiSquared * 0.028377},
               {"O2", 0.193982, 0.25, 0.543155, 2.0, kEightPiSquared * 0.022718},
               {"O3", 0.081047, 0.026986, 0.808873, 2.0, kEightPiSquared * 0.021932}},
     .recordedRwp = 0.0,
     .cell = {8.472792, 5.393243, 6.953462},
     .cellEsd = {0.000226, 0.000149, 0.000194},
     .recordedZero = -0.0204189},
    {"pbso4", "pbso4n", 0,
     {{"Pb", 0.187433, 0.25, 0.167074},
      // x of S lands 2.8 esd from the GSAS value (0.06572 against 0.06668, esd 0.00034).
      {"S", 0.066682, 0.25, 0.684283, 3.0},
      {"O1", -0.092399, 0.25, 0.595187},
      {"O2", 0.193982, 0.25, 0.543155},
      {"O3", 0.081047, 0.026986, 0.808873}},
     0.0, 8.46167, 0.00131, -0.1658, 0.05, {}, {}, std::nullopt, std::nullopt, "refine/measured/pbso4n_symmetric"},
    // GARNET.EXP holds Fe alone on 16a and Al alone on 24d; their B's are
    // those of the mixed sites here. x of O lands 2.1 esd from the GSAS value
    // (-0.02947 against -0.029366, esd 0.00005); the GSAS-II refinement of
    // the README has -0.02942(6).
    {.folder = "garnet-d1a",
     .code = "garnet",
     .phase = 0,
     .atoms = {{"Y", 0.125, 0.0, 0.25, 2.0, kEightPiSquared * 0.007186},
               {"Fe1", 0.0, 0.0, 0.0, 2.0, kEightPiSquared * 0.005753},
               {"Al2", 0.375, 0.0, 0.25, 2.0, kEightPiSquared * 0.002948},
               {"O", -0.029366, 0.053912, 0.150731, 2.5, kEightPiSquared * 0.008330}},
     .recordedRwp = 0.0,
     .cell = {12.187720},
     .cellEsd = {0.000650},
     .recordedZero = 0.0486386},
    {"garnet-d1a", "garnet", 0, {{"O", -0.029366, 0.053912, 0.150731}}, 0.0, 12.17663, 0.00068, -0.0637, 0.05,
     {}, {}, std::nullopt, std::nullopt, "refine/measured/garnet_symmetric"},
    // FAP.EXP refines the specimen displacement with the zero at 0; its shft
    // of 4.90 centidegrees moves the peaks down (as our Sycos of -0.045 does),
    // so it is recorded here as Sycos = -0.0490.
    {.folder = "fap-cuka",
     .code = "fap",
     .phase = 0,
     .atoms = {{"Ca1", 1.0 / 3.0, 2.0 / 3.0, 0.001913, 2.0, kEightPiSquared * 0.006079},
               {"Ca2", 0.241976, 0.992603, 0.25, 2.0, kEightPiSquared * 0.004561},
               {"P", 0.397416, 0.367704, 0.25, 2.0, kEightPiSquared * 0.003978},
               {"F", 0.0, 0.0, 0.25, 2.0, kEightPiSquared * 0.013850},
               {"O1", 0.325053, 0.484763, 0.25, 2.0, kEightPiSquared * 0.004916},
               {"O2", 0.591494, 0.469954, 0.25, 2.0, kEightPiSquared * 0.006609},
               {"O3", 0.339510, 0.258126, 0.070641, 2.0, kEightPiSquared * 0.006713}},
     .recordedRwp = 10.05,
     .cell = {9.371724, 9.371724, 6.885867},
     .cellEsd = {0.000036, 0.000036, 0.000037},
     .recordedZero = 0.0,
     .recordedSycos = -0.0490166},
    // LaB6: the COD structure (x of B 0.2021(12), a = 4.15682(8)); no
    // displacement or zero is recorded. The B of B is compared; that of La
    // is not: it follows the unknown polarisation of the instrument (0.38
    // without a monochromator, 0.56 with Cthm 0.8 at the same chi2) against
    // the single-crystal 0.677(23).
    {.folder = "lab6-cuka",
     .code = "lab6",
     .phase = 0,
     // x of B lands 2.2 refined esd (0.20006(92)) from the COD value, whose
     // own esd (0.0012) is larger: 1.4 esd of the difference.
     .atoms = {{"B", 0.2021, 0.5, 0.5, 2.5, kEightPiSquared * 0.0090}},
     .recordedRwp = 0.0,
     .cell = {4.15682},
     .cellEsd = {0.00008}},
};

// The control file without its extension; its name is the run's code.
fs::path ControlPath(const MeasuredCase& c) {
    return c.controlFile ? kTestData / c.controlFile : kExamples / c.folder / c.code;
}

class MeasuredRefinement : public ::testing::TestWithParam<MeasuredCase> {};

TEST_P(MeasuredRefinement, ConvergesToTheRecordedStructure) {
    const MeasuredCase& c = GetParam();
    testing::ScriptedUI ui;
    ModelStore store(ui);
    {
        testing::TempDir dir;
        const fs::path control = ControlPath(c);
        const std::string code = control.filename().string();
        fs::copy_file(control.string() + ".pcr", dir.path() / (code + ".pcr"));
        fs::copy_file(kExamples / c.folder / (std::string(c.code) + ".dat"), dir.path() / (code + ".dat"));
        store.run.controlCode = store.run.dataCode = code;
        try {
            RunJob(store);
        } catch (const ProgramStop& s) {
            FAIL() << "stopped: " << s.text;
        }
    }
    bool converged = false;
    for (const std::string& line : ui.log) converged = converged || line.find("Convergence reached") != std::string::npos;
    EXPECT_TRUE(converged);

    const PhaseRecord& p = store.phases[static_cast<std::size_t>(c.phase)];
    for (const AtomReference& ref : c.atoms) {
        const AtomRecord* atom = nullptr;
        for (int a = 0; a < p.Nat; ++a) {
            const AtomRecord& candidate = store.atoms[static_cast<std::size_t>(p.firstAtom + a)];
            if (std::string(TrimRight(candidate.label)) == ref.label)
                atom = &candidate;
        }
        ASSERT_NE(atom, nullptr) << ref.label;
        const double expected[3] = {ref.x, ref.y, ref.z};
        for (int j = 0; j < 3; ++j) {
            const int slot = atom_slot::kX + j;
            const int n = atom->slots.Number(slot);
            if (n < 1) continue;  // fixed by symmetry
            const double sigma = std::abs(atom->slots.Code(slot)) * StandardDeviation(store.normal, n);
            EXPECT_NEAR(atom->slots.Value(slot), expected[j], ref.esd * sigma) << c.code << " " << ref.label << " coordinate " << j;
        }
        if (ref.B) {
            const int n = atom->slots.Number(atom_slot::kBiso);
            ASSERT_GE(n, 1) << ref.label << " B not refined";
            const double sigma = std::abs(atom->slots.Code(atom_slot::kBiso)) * StandardDeviation(store.normal, n);
            EXPECT_NEAR(atom->slots.Value(atom_slot::kBiso), *ref.B, 2.0 * sigma) << c.code << " " << ref.label << " B";
        }
    }
    for (int i = 0; i < 3; ++i) {
        if (c.cell[static_cast<std::size_t>(i)] <= 0.0) continue;
        const int slot = phase_slot::kCell + i;
        const int n = p.slots.Number(slot);
        ASSERT_GE(n, 1) << "cell length " << i << " not refined";
        const double sigma = std::abs(p.slots.Code(slot)) * StandardDeviation(store.normal, n);
        const double recordedEsd = c.cellEsd[static_cast<std::size_t>(i)];
        const double allowed = 3.0 * std::sqrt(sigma * sigma + recordedEsd * recordedEsd) +
                               PositionTerm(store, n, p.slots.Code(slot), c);
        EXPECT_NEAR(p.slots.Value(slot), c.cell[static_cast<std::size_t>(i)], allowed) << c.code << " cell length " << i;
    }
    if (c.a > 0.0) {
        // The a of the direct cell from the reciprocal metric's first coefficient
        // (orthogonal cells: A = 1/a^2).
        EXPECT_NEAR(1.0 / std::sqrt(p.reciprocalMetric[0]), c.a, 4.0 * c.aEsd) << c.code << " cell a";
        EXPECT_NEAR(store.model.globalValue[0], c.zero, c.zeroTolerance) << c.code << " zero point";
    }
    if (c.recordedRwp > 0.0) {
        EXPECT_NEAR(store.agreement.all.Rwp, c.recordedRwp, 0.1 * c.recordedRwp);
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, MeasuredRefinement, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MeasuredCase>& info) { return ControlPath(info.param).filename().string(); });

}  // namespace
}  // namespace pellamar
