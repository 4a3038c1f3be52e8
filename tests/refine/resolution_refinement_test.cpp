// A refinement whose instrumental widths come from a resolution file reaches
// the same minimum as one that refines the equivalent U V W and X: the
// PbSO4 neutron pattern (symmetric peaks) with the combined pseudo-Voigt.
// The file's kind 1 adds Ui tan^2 + Vi tan + Wi to H_G^2 and Xi tan to H_L,
// so at the common minimum the phase's values of the run with the file are
// those of the run without it less the file's.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "model/model_store.h"
#include "run/job_driver.h"
#include "support/reference_file.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"
#include "refine/symmetric_pbso4.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;

using testing::kControl;
using testing::kExample;
using testing::Replaced;

// The control file with Npr 7, X refined in place of the shape, and the
// starting U V W X given; with a resolution file of kind 1 when `file`.
std::string Control(bool file, const std::string& uvwx) {
    std::string pcr = testing::ReadReferenceFile(kControl);
    pcr = Replaced(pcr, "   1   5   1   0   1   0   0   0   0   0   0   0   0   0   0   0   0\n",
                   file ? "   1   7   1   0   1   0   0   0   0   0   0   1   0   0   0   0   0\ninst.irf\n"
                        : "   1   7   1   0   1   0   0   0   0   0   0   0   0   0   0   0   0\n");
    pcr = Replaced(pcr, "    81.00000   151.00", "    81.00000     0.00");
    pcr = Replaced(pcr, "   0.19600  -0.42000   0.36000   0.00000", uvwx);
    pcr = Replaced(pcr, "    121.00    131.00    141.00      0.00", "    121.00    131.00    141.00    151.00");
    return pcr;
}

struct Minimum {
    float chi2 = 0.0f;
    float U = 0.0f, V = 0.0f, W = 0.0f, X = 0.0f, a = 0.0f, xPb = 0.0f, scale = 0.0f;
};

Minimum RunRefinement(const std::string& code, const std::string& pcr) {
    testing::WriteFile(fs::path(code + ".pcr"), pcr);
    fs::copy_file(kExample / "pbso4n.dat", code + ".dat");
    testing::ScriptedUI ui;
    ModelStore s(ui);
    s.run.controlCode = s.run.dataCode = code;
    RunJob(s);
    const PhaseRecord& p = s.phases.at(0);
    Minimum m;
    m.chi2 = s.agreement.all.chi2;
    m.U = p.slots.Value(phase_slot::kU);
    m.V = p.slots.Value(phase_slot::kV);
    m.W = p.slots.Value(phase_slot::kW);
    m.X = p.slots.Value(phase_slot::kX);
    m.a = p.slots.Value(phase_slot::kCell);
    m.xPb = s.atoms.at(0).slots.Value(atom_slot::kX);
    m.scale = p.slots.Value(phase_slot::kScale);
    return m;
}

TEST(ResolutionRefinement, FileAndEquivalentWidthsReachTheSameMinimum) {
    testing::TempDir dir;
    testing::WriteFile(dir.path() / "inst.irf",
                       "D1A-like instrument\n"
                       " 0.10 -0.20 0.20 0.01 0.0 0.0\n"
                       " 0.10 -0.20 0.20 0.01 0.0 0.0\n");
    const Minimum plain = RunRefinement("plain", Control(false, "   0.19600  -0.42000   0.36000   0.02000"));
    const Minimum file = RunRefinement("file", Control(true, "   0.09600  -0.22000   0.16000   0.01000"));
    ASSERT_GT(plain.chi2, 0.0f);
    EXPECT_NEAR(file.chi2, plain.chi2, 1e-3 * plain.chi2);
    EXPECT_NEAR(file.U + 0.10f, plain.U, 2e-3 * std::abs(plain.U) + 1e-5);
    EXPECT_NEAR(file.V - 0.20f, plain.V, 2e-3 * std::abs(plain.V) + 1e-5);
    EXPECT_NEAR(file.W + 0.20f, plain.W, 2e-3 * std::abs(plain.W) + 1e-5);
    EXPECT_NEAR(file.X + 0.01f, plain.X, 2e-3 * std::abs(plain.X) + 1e-5);
    EXPECT_NEAR(file.a, plain.a, 1e-6 * plain.a);
    EXPECT_NEAR(file.xPb, plain.xPb, 1e-5);
    EXPECT_NEAR(file.scale, plain.scale, 1e-4 * plain.scale);
}

}  // namespace
}  // namespace pellamar
