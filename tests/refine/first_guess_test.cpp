// Refinements of the bundled examples started from a user's first guess
// instead of the published start: every refined coordinate moved by 0.01 to
// 0.02 (sign and size drawn from a seed), every B 0.5, the cell lengths 0.1 %
// longer, the zero point 0, a flat background at the level of its first
// coefficient and the U V W of a generic instrument; a harsher guess moves
// the coordinates by 0.015 to 0.03 and the cell by 0.3 %. Each reaches the
// minimum of the published start: Rwp within 1 % of it and every refined
// coordinate within one esd. (tests/refine/first_guess_campaign.py runs
// many more seeds through the Python module.)
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "controlfile/control_file_writer.h"
#include "io/program_stop.h"
#include "model/model_store.h"
#include "refine/normal_solution.h"
#include "run/job_driver.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;
const fs::path kExampleFolders = fs::path(PELLAMAR_TEST_DATA) / ".." / ".." / "examples";

struct FirstGuessCase {
    const char* name;
    const char* folder;
    const char* code;
    std::array<float, 3> uvw;  // the generic instrument's U V W
    bool harsh = false;
};

// A laboratory diffractometer (FWHM about 0.09 deg at 40 deg) and a
// high-resolution neutron one at 1.9 A (about 0.4 deg at 60 deg). The neutron
// pattern is also started from the laboratory widths, a fifth of its own: its
// peaks then outgrow the point ranges of the first cycle.
constexpr std::array<float, 3> kLaboratory = {0.01f, -0.01f, 0.01f};
constexpr std::array<float, 3> kNeutron = {0.3f, -0.4f, 0.3f};
// A generic neutron instrument whose widths start the axial-divergence
// asymmetry of PbSO4 and the garnet toward negative S/L and D/L.
constexpr std::array<float, 3> kGenericNeutron = {0.4f, -0.4f, 0.2f};

const FirstGuessCase kFirstGuessCases[] = {
    {"pbso4x", "pbso4", "pbso4x", kLaboratory},
    {"pbso4n", "pbso4", "pbso4n", kNeutron},
    {"pbso4n_narrow", "pbso4", "pbso4n", kLaboratory},
    {"garnet", "garnet-d1a", "garnet", kNeutron},
    {"lab6", "lab6-cuka", "lab6", kLaboratory},
    {"pbso4n_generic", "pbso4", "pbso4n", kGenericNeutron},
    {"garnet_generic", "garnet-d1a", "garnet", kGenericNeutron},
    {"pbso4x_harsh", "pbso4", "pbso4x", kLaboratory, true},
    {"pbso4n_harsh", "pbso4", "pbso4n", kGenericNeutron, true},
};
constexpr unsigned kSeeds[] = {1, 2, 3};

// A finished run: its store (the refined model) and whether it stopped.
struct GuessRun {
    testing::ScriptedUI ui;
    ModelStore store{ui};
    std::string stop;
};

// Runs `pcr` (text) on the example's data in a fresh folder.
void RunControlText(GuessRun& run, const FirstGuessCase& c, const std::string& pcr) {
    testing::TempDir dir;
    testing::WriteFile(dir.path() / (std::string(c.code) + ".pcr"), pcr);
    fs::copy_file(kExampleFolders / c.folder / (std::string(c.code) + ".dat"), dir.path() / (std::string(c.code) + ".dat"));
    run.store.run.controlCode = run.store.run.dataCode = c.code;
    try {
        RunJob(run.store);
    } catch (const ProgramStop& s) {
        run.stop = s.text;
    }
}

// The control file with no cycle: the run reads the model and leaves it.
std::string WithoutCycles(const std::string& pcr) {
    std::vector<std::string> lines = testing::Lines(pcr);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind("!NCY", 0) != 0) continue;
        std::string& line = lines[i + 1];
        const std::size_t start = line.find_first_not_of(' ');
        const std::size_t end = line.find(' ', start);
        line = std::string(end - 1, ' ') + "0" + line.substr(end);
        break;
    }
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
}

// The first guess of seed `seed` from the model of the published start.
void MakeFirstGuess(ModelStore& store, const FirstGuessCase& c, unsigned seed) {
    std::mt19937 draw(seed);
    std::uniform_real_distribution<float> size(c.harsh ? 0.015f : 0.01f, c.harsh ? 0.03f : 0.02f);
    std::map<int, float> moves;  // by parameter number: constrained coordinates move together
    const auto moveOf = [&](int n) {
        auto [it, added] = moves.try_emplace(n, 0.0f);
        if (added) it->second = (draw() % 2 == 0 ? 1.0f : -1.0f) * size(draw);
        return it->second;
    };
    Model& m = store.model;
    m.GlobalValue(global_slot::kZero) = 0.0f;
    for (int k = 1; k < global_slot::kBackgroundCount; ++k) m.GlobalValue(global_slot::kBackground + k) = 0.0f;
    for (PhaseRecord& p : store.phases) {
        for (int i = 0; i < 3; ++i) p.slots.Value(phase_slot::kCell + i) *= c.harsh ? 1.003f : 1.001f;
        p.slots.Value(phase_slot::kU) = c.uvw[0];
        p.slots.Value(phase_slot::kV) = c.uvw[1];
        p.slots.Value(phase_slot::kW) = c.uvw[2];
        for (int a = 0; a < p.Nat; ++a) {
            AtomRecord& atom = store.atoms[static_cast<std::size_t>(p.firstAtom + a)];
            atom.slots.Value(atom_slot::kBiso) = 0.5f;
            for (int slot = atom_slot::kX; slot <= atom_slot::kZ; ++slot)
                if (const int n = atom.slots.Number(slot); n > 0) atom.slots.Value(slot) += atom.slots.Code(slot) * moveOf(n);
        }
    }
}

class FirstGuessStart : public ::testing::TestWithParam<FirstGuessCase> {};

TEST_P(FirstGuessStart, ReachesThePublishedStartsMinimum) {
    const FirstGuessCase& c = GetParam();
    const std::string published = testing::ReadFile(kExampleFolders / c.folder / (std::string(c.code) + ".pcr"));
    GuessRun reference;
    RunControlText(reference, c, published);
    ASSERT_EQ(reference.stop, "");
    const float rwp = reference.store.agreement.all.Rwp;

    for (const unsigned seed : kSeeds) {
        GuessRun start;
        RunControlText(start, c, WithoutCycles(published));
        ASSERT_EQ(start.stop, "");
        start.store.model.NCY = reference.store.model.NCY;
        MakeFirstGuess(start.store, c, seed);
        GuessRun guess;
        RunControlText(guess, c, ControlFileText(start.store));
        ASSERT_EQ(guess.stop, "") << c.code << " seed " << seed;
        // Values held on their bound never cross it.
        for (const PhaseRecord& p : guess.store.phases)
            if (p.Npr == ProfileCode::kAxialDivergence) {
                EXPECT_GE(p.slots.Value(phase_slot::kSHP1), 0.0f) << c.code << " seed " << seed;
                EXPECT_GE(p.slots.Value(phase_slot::kSHP2), 0.0f) << c.code << " seed " << seed;
            }
        EXPECT_NEAR(guess.store.agreement.all.Rwp, rwp, 0.01f * rwp) << c.code << " seed " << seed;
        for (std::size_t a = 0; a < reference.store.atoms.size(); ++a) {
            const AtomRecord& want = reference.store.atoms[a];
            const AtomRecord& got = guess.store.atoms[a];
            for (int slot = atom_slot::kX; slot <= atom_slot::kZ; ++slot) {
                const int n = want.slots.Number(slot);
                if (n < 1) continue;
                const double esd = std::abs(want.slots.Code(slot)) * StandardDeviation(reference.store.normal, n);
                EXPECT_NEAR(got.slots.Value(slot), want.slots.Value(slot), esd)
                    << c.code << " seed " << seed << " " << want.label << " coordinate " << slot;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, FirstGuessStart, ::testing::ValuesIn(kFirstGuessCases),
                         [](const ::testing::TestParamInfo<FirstGuessCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellamar
