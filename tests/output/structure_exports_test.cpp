// The structure exports of a finished refinement: the CIF, the atom file,
// the instruction file and the structure-plot file, each read by an
// independent program (gemmi, cctbx) through check_structure_exports.py;
// and the pieces with edge cases of their own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "controlfile/atom_file.h"
#include "crystal/cell.h"
#include "crystal/symmetry_operators.h"
#include "model/model_store.h"
#include "output/structure_cif.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& w : words) line += "  " + w;
    return line;
}

// A copy of an example's control file that asks for the exports: the plot
// file in its tab-separated layout (Prf 3), the reflection file with
// observed and calculated intensities (Hkl 2), the instruction file (Fou 2),
// and for every phase the second flag line with a structure-plot file
// (Jvi 1) and the atom file of the whole cell (Jdi 2), the phase's data
// being those of the job (Jtyp = Job).
std::string WithExports(const std::string& control) {
    std::istringstream in(control);
    std::string out, line, previous, job = "0";
    while (std::getline(in, line)) {
        if (previous.rfind("!Job", 0) == 0) job = Words(line)[0];
        if (previous.rfind("!Ipr", 0) == 0) {
            std::vector<std::string> w = Words(line);
            w[9] = "3";
            w[13] = "2";
            w[14] = "2";
            line = Joined(w);
        }
        const bool flags = previous.rfind("!Nat Dis", 0) == 0;
        if (flags) {
            std::vector<std::string> w = Words(line);
            w.back() = "1";
            line = Joined(w);
        }
        out += line + "\n";
        if (flags) out += "   1   2   0   0   0   0  1.0000  0.0000  0.0000  0.0000  " + job + "\n";
        previous = line;
    }
    return out;
}

struct ExampleRun {
    const char* folder;
    const char* code;
};

class StructureExports : public ::testing::TestWithParam<ExampleRun> {};

TEST_P(StructureExports, ReadByGemmiAndCctbxAsTheSummaryAndPlotFileHaveThem) {
    const ExampleRun& e = GetParam();
    testing::TempDir dir;
    const fs::path source = fs::path(PELLAMAR_SOURCE_DIR) / "examples" / e.folder;
    const std::string code = e.code;
    fs::copy_file(source / (code + ".dat"), code + ".dat");
    testing::WriteFile(code + ".pcr", WithExports(testing::ReadFile(source / (code + ".pcr"))));
    const std::string run = std::string(PELLAMAR_EXE) + " --batch " + code + " >run.txt 2>&1";
    const int status = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::ReadFile("run.txt");
    for (const std::string& name : {code + ".cif", code + ".ins", code + "1.atm", code + "1.sch"})
        EXPECT_TRUE(fs::exists(name)) << name;

    const std::string check = std::string("/usr/bin/python3 ") + PELLAMAR_SOURCE_DIR +
                              "/tests/output/check_structure_exports.py " + code + " " + PELLAMAR_SOURCE_DIR +
                              "/../shared/cif-dictionaries >check.txt 2>&1";
    const int checked = std::system(check.c_str());
    const std::string report = testing::ReadFile("check.txt");
    ASSERT_TRUE(WIFEXITED(checked)) << report;
    ASSERT_NE(WEXITSTATUS(checked), 77) << "the reference packages are missing: " << report;
    EXPECT_EQ(WEXITSTATUS(checked), 0) << report;
}

// Every example: X-rays in 2theta (P n m a, atoms on mirror planes; a
// hexagonal apatite; a synchrotron pattern with two phases); a cubic cell
// with atoms on sites of high symmetry and an excluded region; neutrons at
// one wavelength (a garnet, a nuclear and a magnetic phase); time of flight
// with an excluded region, and with two phases, one body centred without an
// inversion centre and one face centred.
INSTANTIATE_TEST_SUITE_P(Examples, StructureExports,
                         ::testing::Values(ExampleRun{"pbso4", "pbso4x"}, ExampleRun{"pbso4", "pbso4n"},
                                           ExampleRun{"lab6-cuka", "lab6"}, ExampleRun{"fap-cuka", "fap"},
                                           ExampleRun{"garnet-d1a", "garnet"}, ExampleRun{"lamno3-bt1", "lamno3"},
                                           ExampleRun{"nac-11bm", "nac"}, ExampleRun{"nac-powgen", "nacp"},
                                           ExampleRun{"srtio3-gem", "srtio3"}),
                         [](const auto& info) { return std::string(info.param.code); });

TEST(AtomFile, CoordinatesAreBroughtIntoTheCellWithTheirWholeCellShift) {
    struct Case {
        float x, reduced;
        int shift;
    };
    const Case cases[] = {{-0.25f, 0.75f, 1}, {0.25f, 0.25f, 0}, {1.5f, 0.5f, -1}, {2.25f, 0.25f, -2},
                          {-1.75f, 0.25f, 2}, {1.0f, 0.0f, -1}, {-1.0e-9f, 0.0f, 0}};
    for (const Case& c : cases) {
        int shift = 99;
        EXPECT_FLOAT_EQ(ReducedCoordinate(c.x, shift), c.reduced) << c.x;
        EXPECT_EQ(shift, c.shift) << c.x;
    }
}

// One atom in a general position of I m m m (16 positions in the cell): the
// reduced operators give 4 of them; the whole cell (Jdi = 2) adds their
// inverses and the body-centred copies of all eight.
TEST(AtomFile, WholeCellOfACentrosymmetricBodyCentredGroupListsFourTimesAsMany) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    store.phases.emplace_back();
    PhaseRecord& p = store.phases.back();
    std::string symbol = "I m m m";
    symbol.resize(20, ' ');
    BuildSymmetryFromSymbol(symbol, store.log, p.symmetry);
    p.symbol = symbol;
    p.Nat = 1;
    store.atoms.emplace_back();
    AtomRecord& a = store.atoms.back();
    a.label = "O1  ";
    a.slots.Value(atom_slot::kX) = 0.1f;
    a.slots.Value(atom_slot::kY) = 0.2f;
    a.slots.Value(atom_slot::kZ) = -0.3f;
    const std::size_t header = 3;
    p.Jdi = 1;
    const std::vector<std::string> reduced = AtomFileRecords(store, 0);
    ASSERT_EQ(reduced.size(), header + 4);
    EXPECT_EQ(reduced[0], "TITLE  Atom coordinates of phase no:  1");
    EXPECT_EQ(reduced[header], "O1_1      0.10000 0.20000 0.70000");
    p.Jdi = 2;
    const std::vector<std::string> whole = AtomFileRecords(store, 0);
    ASSERT_EQ(whole.size(), header + 16);
    EXPECT_EQ(whole[header + 4], "O1_5      0.90000 0.80000 0.30000");
    EXPECT_EQ(whole[header + 8], "O1_9      0.60000 0.70000 0.20000");
    // The store keeps the atom as it was.
    EXPECT_FLOAT_EQ(store.atoms[0].slots.Value(atom_slot::kZ), -0.3f);
}

// A magnetic atom with k = (1/2, 0, 0) and two operators, the second
// (x+1/2, y, -z+1/2) with the magnetic matrix diag(-1, 1, 1) and phase 1/4.
// The atom at x = -0.1 comes into the cell by one cell along a, which adds
// k.(1,0,0) = 0.5 to its moment phase 0.1; the second image leaves the cell
// along a (shift -1): 0.6 - 0.5 + 0.25 = 0.35. The store keeps 0.1.
TEST(AtomFile, MagneticImagesCarryTurnedMomentsAndShiftedPhases) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    store.phases.emplace_back();
    PhaseRecord& p = store.phases.back();
    p.symbol = "P 1";
    p.Jbt = 1;
    p.Jdi = -1;
    p.Nat = 1;
    p.Nvk = 1;
    p.propagation.push_back(PropagationVector{{0.5f, 0.0f, 0.0f}});
    for (int i = 0; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = i < 3 ? 5.0f : 90.0f;
    SymmetryOperator identity, second;
    identity.magnetic[0].M = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    second.op.R = {{{1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
    second.op.t = {12, 0, 12};
    second.magnetic[0].M = {{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    second.magnetic[0].MPhas = 0.25f;
    p.symmetry.operators = {identity, second};
    p.symmetry.Nsym = 2;
    p.symmetry.MagMat = 1;
    store.atoms.emplace_back();
    AtomRecord& a = store.atoms.back();
    a.label = "Mn";
    a.Mag = 1;
    a.Vek = 1;
    a.MagPh = 0.1f;
    const float values[] = {-0.1f, 0.2f, 0.3f, 0.5f, 1.0f, 1.0f, 2.0f, 3.0f};
    for (int s = 1; s <= 8; ++s) a.slots.Value(s) = values[s - 1];
    const std::vector<std::string> records = AtomFileRecords(store, 0);
    const std::vector<std::string> expected = {
        "JBTV   1",
        "VECK   1",
        "Vk_1   0.50000  0.00000  0.00000",
        "ATOM Mn     0.90000  0.20000  0.30000  0.50000  1.00000",
        "MK_P   1     1.000    2.000    3.000    0.000    0.000    0.000  0.60000",
        "ATOM Mn     0.40000  0.20000  0.20000  0.50000  1.00000",
        "MK_P   1    -1.000    2.000    3.000    0.000    0.000    0.000  0.35000"};
    ASSERT_EQ(records.size(), 3 + expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(records[3 + i], expected[i]);
    EXPECT_FLOAT_EQ(store.atoms[0].MagPh, 0.1f);
}

// Every example has right-angled axes, where the cosines of the reciprocal
// angles vanish. An atom with anisotropic betas and an isotropic B in a
// monoclinic and a triclinic cell: its U^ij and U_eq in the CIF against
// the textbook conversion of check_aniso_u.py.
TEST(StructureCif, AnisotropicUOfObliqueCellsAgreeWithTheTextbookConversion) {
    struct Case {
        const char* symbol;
        CellParameters cell;
        float B;
        std::array<float, 6> betas;  // b11 b22 b33 b12 b13 b23
    };
    const Case cases[] = {
        {"P 1 21/c 1", {7.12f, 9.31f, 11.24f, 90.0f, 104.5f, 90.0f}, 1.2f,
         {0.0052f, 0.0031f, 0.0024f, 0.0000f, 0.0011f, 0.0000f}},
        {"P -1", {5.13f, 6.27f, 7.35f, 78.1f, 85.3f, 101.7f}, 0.8f,
         {0.0091f, 0.0062f, 0.0043f, -0.0012f, 0.0017f, 0.0009f}},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::ScriptedUI ui;
        ModelStore store(ui);
        store.files.controlCode = "oblique";
        store.phases.emplace_back();
        PhaseRecord& p = store.phases.back();
        std::string symbol = c.symbol;
        symbol.resize(20, ' ');
        BuildSymmetryFromSymbol(symbol, store.log, p.symmetry);
        p.symbol = symbol;
        p.Nat = 1;
        for (int i = 0; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = c.cell[static_cast<std::size_t>(i)];
        std::string failure;
        ASSERT_TRUE(CellReciprocalMetric(c.cell, p.reciprocalMetric, failure)) << failure;
        store.atoms.emplace_back();
        AtomRecord& a = store.atoms.back();
        a.label = "O1";
        a.type = "O   ";
        a.N_t = 2;
        const float xyz[] = {0.137f, 0.262f, 0.391f};
        for (int i = 0; i < 3; ++i) a.slots.Value(atom_slot::kX + i) = xyz[i];
        a.slots.Value(atom_slot::kBiso) = c.B;
        a.slots.Value(atom_slot::kOcc) = 1.0f;
        for (int n = 0; n < 6; ++n) a.slots.Value(atom_slot::kBeta + n) = c.betas[static_cast<std::size_t>(n)];
        testing::WriteFile("oblique.cif", StructureCifText(store, FinalPattern{}, CifInputs{}));

        std::string command = std::string("/usr/bin/python3 ") + PELLAMAR_SOURCE_DIR +
                              "/tests/output/check_aniso_u.py oblique.cif";
        for (const float v : c.cell) command += " " + std::to_string(v);
        command += " " + std::to_string(c.B);
        for (const float v : c.betas) command += " " + std::to_string(v);
        const int checked = std::system((command + " >check.txt 2>&1").c_str());
        const std::string report = testing::ReadFile("check.txt");
        ASSERT_TRUE(WIFEXITED(checked)) << report;
        ASSERT_NE(WEXITSTATUS(checked), 77) << "numpy or gemmi is missing: " << report;
        EXPECT_EQ(WEXITSTATUS(checked), 0) << c.symbol << "\n" << report;
    }
}

// Runs a checking script of tests/output with its arguments in the current
// folder: it must pass (status 0), and not miss its packages (77).
void ExpectCheckPasses(const std::string& scriptAndArguments) {
    const std::string command = std::string("/usr/bin/python3 ") + PELLAMAR_SOURCE_DIR + "/tests/output/" +
                                scriptAndArguments + " >check.txt 2>&1";
    const int checked = std::system(command.c_str());
    const std::string report = testing::ReadFile("check.txt");
    ASSERT_TRUE(WIFEXITED(checked)) << report;
    ASSERT_NE(WEXITSTATUS(checked), 77) << "gemmi or the dictionaries are missing: " << report;
    EXPECT_EQ(WEXITSTATUS(checked), 0) << report;
}

// The reader of the official dictionaries that the example runs rely on
// finds an undefined name, a value outside an enumeration, a number that is
// not one, an su on an item that is not a measurand and a value out of range,
// and passes correct items.
TEST(StructureCif, DictionaryCheckFindsPlantedFaults) {
    testing::TempDir dir;
    ExpectCheckPasses("cif_dictionary.py " + std::string(PELLAMAR_SOURCE_DIR) + "/../shared/cif-dictionaries --self-test");
}

// A job refined against single-crystal F^2 (Cry 1, the fluorapatite
// fixture): its CIF carries the observation file's wavelength, the
// observations with their calculated F^2 on the observed scale, and RF and
// RF2 that follow from that loop and equal the listing's, read by gemmi
// through check_observation_cif.py.
TEST(StructureCif, SingleCrystalObservationsAndTheirFactors) {
    testing::TempDir dir;
    const fs::path data = fs::path(PELLAMAR_TEST_DATA) / "modes";
    fs::copy_file(data / "fap_int.pcr", "fapi.pcr");
    fs::copy_file(data / "fap_f2.int", "fapi1.hkl");
    const std::string run = std::string(PELLAMAR_EXE) + " --batch fapi >run.txt 2>&1";
    const int status = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::ReadFile("run.txt");
    ExpectCheckPasses("check_observation_cif.py fapi " + std::string(PELLAMAR_SOURCE_DIR) + "/../shared/cif-dictionaries");
}

TEST(StructureCif, TypeSymbolsOfTheScatteringTables) {
    struct Case {
        const char* type;
        bool magnetic;
        const char* symbol;
    };
    const Case cases[] = {{"CA+2", false, "Ca2+"}, {"F-1 ", false, "F1-"}, {"PB  ", false, "Pb"},
                          {"O   ", false, "O"},    {"MMN3", true, "Mn3+"}, {"MN  ", false, "Mn"}};
    for (const Case& c : cases) EXPECT_EQ(CifTypeSymbol(c.type, c.magnetic), c.symbol) << c.type;
}

}  // namespace
}  // namespace pellamar
