// The template control files: the two built-in ones read back and calculate
// a pattern; a template made from a CIF holds the structure in the
// program's conventions and, given an example's data, refines to the
// example's minimum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "io/program_stop.h"
#include "model/model_store.h"
#include "run/cif_template.h"
#include "run/job_driver.h"
#include "run/program_entry.h"
#include "support/program_process.h"
#include "support/reference_file.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "support/text_lines.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;
const fs::path kTestData = fs::path(PELLAMAR_TEST_DATA);
const fs::path kExamples = kTestData / ".." / ".." / "examples";
// The CIFs of the examples' published structures, beside their data.

using testing::NoEnvironment;

using testing::Lines;

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Runs one job on code.pcr and code.dat of the current folder.
void RunCode(ModelStore& store, const std::string& code) {
    store.run.controlCode = store.run.dataCode = code;
    try {
        RunJob(store);
    } catch (const ProgramStop& stop) {
        ADD_FAILURE() << code << " stopped: " << stop.text;
    }
}

// ---- The built-in templates ----------------------------------------------------------

// Both templates are written as asked, read back, and calculate their
// pattern: the X-ray one of CeO2 has its strongest peak, (111), where
// Bragg's law puts it for Cu Ka1 and a = 5.411 A; the neutron one has
// nuclear and magnetic peaks over its range.
TEST(TemplateFile, BothTemplatesReadBackAndCalculateTheirPattern) {
    struct Case {
        std::vector<const char*> answers;
        const char* title;
        int points;
    };
    const Case cases[] = {
        {{"", "1"}, "COMM  Template File 'STARTING.PCR': CALCULATION PATTERN OF CEO2", 7001},
        {{"s", "2"}, "COMM  Template File 'STARTING.PCR': HO2BANIO5-LOW TEMPERATURE", 801},
        {{"", "3"}, "COMM  Template File 'STARTING.PCR': HO2BANIO5-LOW TEMPERATURE", 801},
        {{"", ""}, "COMM  Template File 'STARTING.PCR': HO2BANIO5-LOW TEMPERATURE", 801},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        testing::WriteFile("starting.pcr", "an older file\n");
        testing::ScriptedUI ui;
        for (const char* answer : c.answers) ui.typedLines.emplace_back(answer);
        ModelStore store(ui);
        ASSERT_EQ(RunProgram(store, "starting", NoEnvironment), 0);
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_EQ(ui.boxes.back(), " Template File: 'starting.pcr' has been created");
        const std::string text = testing::ReadFile("starting.pcr");
        EXPECT_EQ(TrimRight(Lines(text).front()), c.title);
        // The phase names the global peak shape (5), not the invalid -1.
        EXPECT_EQ(text.find("  -1   0\n"), std::string::npos) << text;

        fs::copy_file("starting.pcr", "calc.pcr");
        testing::ScriptedUI runUi;
        ModelStore run(runUi);
        RunCode(run, "calc");
        ASSERT_EQ(run.pattern.NPTS, c.points);
        const auto begin = run.pattern.YCALC.begin() + 1, end = begin + run.pattern.NPTS;
        const auto peak = std::max_element(begin, end);
        EXPECT_GT(*peak, 0.0f);
        if (c.points == 7001) {
            const double theta111 = std::asin(1.54056 * std::sqrt(3.0) / (2.0 * 5.411));
            EXPECT_NEAR(run.pattern.X[static_cast<std::size_t>(peak - run.pattern.YCALC.begin())],
                        2.0 * theta111 * 180.0 / std::numbers::pi, 0.05);
        }
    }
}

TEST(TemplateFile, TheDetailedTemplateIsRefused) {
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ui.typedLines = {"d"};
    ModelStore store(ui);
    EXPECT_EQ(RunProgram(store, "starting", NoEnvironment), 1);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back(), " Sorry!, option not available yet.");
}

// ---- Templates from a CIF ----------------------------------------------------------------

using Outcome = testing::ProcessOutcome;

Outcome RunProgramWith(const std::string& arguments) { return testing::RunPellamar(arguments); }

// The atom lines of a control file's first phase: per label its value line
// and the code line below it.
struct AtomLines {
    std::size_t value;  // index of the value line
    std::vector<std::string> words;
};

std::map<std::string, AtomLines> AtomsOf(const std::vector<std::string>& lines) {
    std::map<std::string, AtomLines> atoms;
    std::size_t i = 0;
    while (i < lines.size() && lines[i].rfind("!Atom Typ", 0) != 0) ++i;
    for (++i; i + 1 < lines.size() && lines[i].rfind("!", 0) != 0; i += 2) {
        std::istringstream in(lines[i]);
        AtomLines atom{i, {}};
        for (std::string word; in >> word;) atom.words.push_back(word);
        atoms[atom.words.at(0)] = atom;
    }
    return atoms;
}

// The template of a CIF with the site data the CIF states beside the
// coordinates: occupancy = multiplicity / general multiplicity (48 in
// P m -3 m, 8 in P n m a, from the CIFs' _atom_site_symmetry_multiplicity),
// B = 8 pi^2 Uiso; the cell lengths tied by the lattice.
TEST(CifTemplate, HoldsTheStructureInTheProgramsConventions) {
    struct Site {
        const char* label;
        double x, y, z, occupancy, U;
    };
    struct Case {
        const char* cif;
        const char* symbol;
        const char* refinedCount;
        const char* cellCodes;
        std::vector<Site> sites;
    };
    const Case cases[] = {
        {"lab6-cuka/LaB6_SRM_660c.cif", "P m 3 m", "       8",
         "   51.00000   51.00000   51.00000    0.00000    0.00000    0.00000",
         {{"La", 0.0, 0.0, 0.0, 1.0 / 48.0, 0.00858}, {"B", 0.5, 0.5, 0.2021, 6.0 / 48.0, 0.0090}}},
        {"pbso4/PbSO4-Wyckoff.cif", "P n m a", "      10",
         "   51.00000   61.00000   71.00000    0.00000    0.00000    0.00000",
         {{"Pb", 0.1882, 0.25, 0.167, 0.5, 0.010},
          {"S", 0.063, 0.25, 0.686, 0.5, 0.010},
          {"O1", -0.095, 0.25, 0.600, 0.5, 0.010},
          {"O2", 0.181, 0.25, 0.543, 0.5, 0.010},
          {"O3", 0.085, 0.026, 0.806, 1.0, 0.010}}},
    };
    for (const Case& c : cases) {
        testing::TempDir dir;
        const Outcome outcome = RunProgramWith("--template-from-cif " + (kExamples / c.cif).string() + " made");
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const std::string text = testing::ReadFile("made.pcr");
        const std::vector<std::string> lines = Lines(text);
        EXPECT_NE(text.find(std::string(c.symbol) + std::string(20 - std::string(c.symbol).size(), ' ') +
                            "     <--Space group symbol"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(std::string(c.refinedCount) + "    !Number of refined parameters"), std::string::npos);
        const auto atoms = AtomsOf(lines);
        ASSERT_EQ(atoms.size(), c.sites.size()) << text;
        for (const Site& s : c.sites) {
            const AtomLines& a = atoms.at(s.label);
            const double expected[5] = {s.x, s.y, s.z, 8.0 * std::numbers::pi * std::numbers::pi * s.U, s.occupancy};
            for (int j = 0; j < 5; ++j) EXPECT_NEAR(std::stod(a.words.at(2 + j)), expected[j], 1e-5) << s.label << j;
            // Positions and B fixed.
            EXPECT_EQ(Lines(text)[a.value + 1].find_first_not_of(" 0."), std::string::npos) << s.label;
        }
        std::vector<std::string> cell = Lines(text);
        const auto at = std::find(cell.begin(), cell.end(), "!     a          b         c        alpha      beta       gamma");
        ASSERT_NE(at, cell.end());
        EXPECT_EQ(*(at + 2), c.cellCodes);

        // It reads back as written; without a data file yet, it calculates
        // the pattern of its structure once Job says so.
        const Outcome missing = RunProgramWith("--batch made");
        EXPECT_EQ(missing.status, 1);
        EXPECT_NE(missing.err.find(" ==> Error opening data file CODEFIL.DAT(UXD,ACQ) with CODEFIL=made Unit: 4"),
                  std::string::npos)
            << missing.err;
        std::string calculation = text;
        const std::string refinement = "!Job Npr Nph Nba Nex Nsc Nor Dum Iwg Ilo Ias Res Ste Nre Cry Uni Cor\n   0";
        ASSERT_NE(calculation.find(refinement), std::string::npos);
        calculation.replace(calculation.find(refinement) + refinement.size() - 1, 1, "2");
        testing::WriteFile("made.pcr", calculation);
        const Outcome calculated = RunProgramWith("--batch made");
        EXPECT_EQ(calculated.status, 0) << calculated.err;
        EXPECT_TRUE(fs::exists("made.prf"));
    }
    testing::TempDir dir;
    const Outcome noCode = RunProgramWith("--template-from-cif x.cif");
    EXPECT_EQ(noCode.status, 2);
    const Outcome unreadable = RunProgramWith("--template-from-cif nosuch.cif made");
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_NE(unreadable.err.find(" => The CIF file nosuch.cif cannot be read: "), std::string::npos) << unreadable.err;
}

// The example's control file with the atom value lines of the CIF template
// (positions, B and occupancies of the CIF) in place of its own, and the code
// lines given (positions and B freed) for the labels named.
std::string WithCifAtoms(const std::string& example, const std::string& made,
                         const std::map<std::string, std::string>& codeLines) {
    std::vector<std::string> lines = Lines(example);
    const std::vector<std::string> madeLines = Lines(made);
    const auto ours = AtomsOf(lines);
    const auto theirs = AtomsOf(madeLines);
    EXPECT_EQ(ours.size(), theirs.size());
    for (const auto& [label, atom] : ours) {
        lines[atom.value] = madeLines[theirs.at(label).value];
        const auto code = codeLines.find(label);
        if (code != codeLines.end()) lines[atom.value + 1] = code->second;
    }
    return Joined(lines);
}

// LaB6: the template of the COD structure (B on 0.5 0.5 z) in the example's
// control file, z and the B values freed, refines to the example's own
// minimum (same Rwp, the same coordinate of B) and to the COD value of the
// B position (0.2021(12), within 2.5 refined esd as the example is asked).
// Only this example and PbSO4 (next test) are run: each takes a second or
// less; the other examples' CIF structures are of the same kind.
TEST(CifTemplate, LaB6RefinesToTheExamplesMinimum) {
    testing::TempDir dir;
    fs::copy_file(kExamples / "lab6-cuka" / "lab6.dat", "lab6.dat");
    // The example's La occupancy, 1/48 to five decimals, as the template
    // writes it (unrounded), so that both runs refine the same structure.
    testing::WriteFile("lab6.pcr", testing::Replaced(testing::ReadFile(kExamples / "lab6-cuka" / "lab6.pcr"),
                                                     "  0.67700  0.02083", "  0.67700  0.020833334"));
    fs::copy_file("lab6.dat", "cif.dat");
    ASSERT_EQ(RunProgramWith("--template-from-cif " + (kExamples / "lab6-cuka/LaB6_SRM_660c.cif").string() + " made")
                  .status,
              0);
    testing::WriteFile("cif.pcr", WithCifAtoms(testing::ReadFile("lab6.pcr"), testing::ReadFile("made.pcr"),
                                               {{"B", "               0.00     0.00   151.00   161.00     0.00"}}));

    testing::ScriptedUI exampleUi, cifUi;
    ModelStore example(exampleUi), cif(cifUi);
    RunCode(example, "lab6");
    RunCode(cif, "cif");
    ASSERT_FALSE(example.atoms.empty());
    ASSERT_FALSE(cif.atoms.empty());
    const AtomRecord& exampleB = example.atoms[1];
    const AtomRecord& cifB = cif.atoms[1];
    ASSERT_EQ(std::string(TrimRight(cifB.label)), "B");
    const float position = cifB.slots.Value(atom_slot::kZ);
    EXPECT_NEAR(cif.agreement.all.Rwp, example.agreement.all.Rwp, 1e-3 * example.agreement.all.Rwp);
    EXPECT_NEAR(position, exampleB.slots.Value(atom_slot::kX), 1e-4);
    EXPECT_NEAR(cifB.slots.Value(atom_slot::kBiso), exampleB.slots.Value(atom_slot::kBiso), 1e-3);
    EXPECT_NEAR(position, 0.2021, 0.0025);
}

// PbSO4: the template of the Wyckoff structure in the control file of the
// independent fit's model (make_pbso4x_independent_fit.py: cctbx structure
// factors, scipy least squares), refined with its codes: every position and
// B within a tenth of the independent fit's esd, and its Rwp.
TEST(CifTemplate, PbSO4RefinesToTheIndependentFit) {
    std::map<std::string, std::pair<double, double>> ref;
    {
        std::ifstream in = testing::OpenReference(kTestData / "refine" / "pbso4x_independent_fit.txt");
        std::string name;
        double value = 0.0, sigma = 0.0;
        std::getline(in, name);
        while (in >> name >> value >> sigma) ref[name] = {value, sigma};
    }
    testing::TempDir dir;
    fs::copy_file(kExamples / "pbso4" / "pbso4x.dat", "cif.dat");
    ASSERT_EQ(
        RunProgramWith("--template-from-cif " + (kExamples / "pbso4/PbSO4-Wyckoff.cif").string() + " made").status,
        0);
    testing::WriteFile("cif.pcr", WithCifAtoms(testing::ReadReferenceFile(kTestData / "refine" / "pbso4x_plain.pcr"),
                                               testing::ReadFile("made.pcr"), {}));
    testing::ScriptedUI ui;
    ModelStore store(ui);
    RunCode(store, "cif");
    ASSERT_EQ(store.atoms.size(), 5u);
    for (const AtomRecord& atom : store.atoms) {
        const std::string label(TrimRight(atom.label));
        for (int j = 0; j < 3; ++j)
            if (atom.slots.Number(atom_slot::kX + j) > 0) {
                const auto [value, sigma] = ref.at(label + "_" + "xyz"[j]);
                EXPECT_NEAR(atom.slots.Value(atom_slot::kX + j), value, 0.1 * sigma) << label << j;
            }
        const auto [B, sigmaB] = ref.at(label + "_B");
        EXPECT_NEAR(atom.slots.Value(atom_slot::kBiso), B, 0.1 * sigmaB) << label;
    }
    EXPECT_NEAR(store.agreement.all.Rwp, ref.at("Rwp").first, 0.005 * ref.at("Rwp").first);
}

}  // namespace
}  // namespace pellamar
