// The values the reading cannot take end the run with their messages, before
// any table is overrun; the integrated-intensity and search runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controlfile/phase_run.h"

namespace pellamar {
namespace {

using testing::HoldsInOrder;
using testing::PhaseRun;

// A pattern calculation (Job 2, no data file) with one nuclear phase; the
// cases replace lines by their index.
struct SimulationJob {
    std::vector<std::string> lines = {
        "COMM simulation",
        "   2   5   1   0   0   0   0   0   0   0   0   0   0   0   0   0   0",
        "   0   0   1   0   1   0   0   0   0   1   0   0   0   0   0   0   0",
        " 1.5406 1.5444 0.5 20.0 8.0 0.0 0.0 40.0 0.0",
        "  1 0.10 1.0 1.0 1.0 1.0 10.0 0.1 90.0 0.0 0.0",
        "   0",
        " 0.0 0.0 0.0 0.0 0.0 0.0 1.5406 0.0 0",
        " 0 0 0 0 0 0",
        " 0 0 0 0 0 0",
        "A phase",
        "   1   0   0 0.0 0.0 0.0   0   0   0   0   0   0.0   0   0   0",  // 10: flags
        "P 1",
        "Si   SI   0.1 0.2 0.3 0.5 1.0 0 0 0",  // 12: atom
        "  0 0 0 0 0",
        " 1.0 0.5 0.0 0.0 0.0 0.0 0",            // 14: scale line
        " 0 0 0 0 0 0",
        " 0.01 -0.002 0.005 0.0 0.0 0.0 0.0 0",  // 16: width line
        " 0 0 0 0 0 0 0",
        " 5.0 6.0 7.0 90.0 90.0 90.0",           // 18: cell
        " 0 0 0 0 0 0",
        " 0 0 0 0 0 0",
        " 0 0 0 0 0 0",
    };
    // These are positions in `lines`, not file line numbers; kAtomCodes is the line right after
    // the atom. They stay valid only while no earlier line has been inserted or erased, so a case
    // that changes the line count must do so after it has used them.
    static constexpr int kMainFlags = 1, kFlags = 10, kAtom = 12, kAtomCodes = 13, kScale = 14,
                         kWidths = 16, kCell = 18;
};

// One stop case. `what` labels the trace and `replaced` pairs a 0-based line index with its new
// text. `appended` lines go after the last phase line, and `box` is the exact text of the last
// message box, including any second " => File:" line after a newline.
struct StopCase {
    const char* what;
    std::vector<std::pair<int, std::string>> replaced;
    std::vector<std::string> appended;
    std::string box;
};

// Every case must make ReadLines return false and leave exactly its box as the last one. A case
// that reads through, or that stops on an earlier check, fails on the box comparison.
TEST(PhaseSectionChecks, BadValuesStopWithTheirMessages) {
    using J = SimulationJob;
    const StopCase cases[] = {
        {"Jbt outside its set", {{J::kFlags, "1 0 0 0 0 0 7 0 0 0 0 0 0 0 0"}}, {}, " Illegal JBT value"},
        {"more atoms than NATS", {{J::kFlags, "231 0 0 0 0 0 0 0 0 0 0 0 0 0 0"}}, {},
         " Too many atoms in asymmetric units (limit NATS)\n => File: job.pcr, line 11: Nat = 231"},
        {"more further parameters than slots 60 to 150", {{J::kFlags, "1 0 0 0 0 0 0 0 0 0 92 0 0 0 0"}}, {},
         " Too many further parameters (slots 60 to 150)"},
        {"more distance constraints than NCONST", {{J::kFlags, "1 65 0 0 0 0 0 0 0 0 0 0 0 0 0"}}, {},
         " Too many slack constraints per phase (limit NCONST)\n => File: job.pcr, line 11: Dis = 65"},
        {"more moment constraints than NCONST", {{J::kFlags, "1 0 65 0 0 0 0 0 0 0 0 0 0 0 0"}}, {},
         " Too many slack constraints per phase (limit NCONST)\n => File: job.pcr, line 11: Mom = 65"},
        {"more propagation vectors than the list holds", {{J::kFlags, "1 0 0 0 0 0 0 0 0 0 0 0 49 0 0"}}, {},
         " Too many user-supplied symmetry operators or propagation vectors (limit NEQV)\n => File: job.pcr, line 11: "
         "Nvk = 49"},
        {"augmented vectors beyond the list", {{J::kFlags, "1 0 0 0 0 0 0 0 0 0 0 0 -25 0 0"}}, {},
         " Too many user-supplied symmetry operators or propagation vectors (limit NEQV)\n => File: job.pcr, line 11: "
         "Nvk = 25"},
        {"a negative count", {{J::kFlags, "-1 0 0 0 0 0 0 0 0 0 0 0 0 0 0"}}, {},
         " A count of the phase flag line is negative"},
        {"Str outside 0 to 3", {{J::kFlags, "1 0 0 0 0 0 0 0 0 4 0 0 0 0 0"}}, {}, " Illegal Str value (0 to 3)"},
        {"Sol outside 0 and 1",
         {{J::kFlags, "1 0 0 0 0 0 0 0 0 0 0 0 0 0 1\\n0 0 0 2 0 0 1.0 0 0 0 0"}}, {}, " Illegal Sol value (0 or 1)"},
        {"strain model 13", {{J::kScale, " 1.0 0.5 0.0 0.0 0.0 0.0 13"}}, {}, " Illegal strain model (0 to 12)"},
        {"size model 17", {{J::kWidths, " 0.01 -0.002 0.005 0.0 0.0 0.0 0.0 17"}}, {}, " Illegal size model (-1 to 16)"},
        {"Jbt 3 with Irf 0", {{J::kFlags, "0 0 0 0 0 0 3 0 0 0 0 0 0 0 0"}}, {}, " Illegal JBT and IRF"},
        {"profile matching in a calculation", {{J::kFlags, "0 0 0 0 0 0 2 0 0 0 0 0 0 0 0"}}, {},
         " Pattern Matching does not work with JOBTYP>1"},
        {"Irf 5", {{J::kFlags, "1 0 0 0 0 0 0 5 0 0 0 0 0 0 0"}}, {}, " Illegal IRF value"},
        {"a zero cell length", {{J::kCell, " 0.0 6.0 7.0 90.0 90.0 90.0"}}, {}, "Bad cell parameters!"},
        {"a flat cell", {{J::kCell, " 5.0 5.0 5.0 120.0 120.0 120.0"}}, {}, "Bad G*-metric tensor!"},
        {"a code above 250", {{J::kAtomCodes, "  2511 0 0 0 0"}}, {}, " Error in a code"},
        {"no phase name", {{9, "!"}, {10, "!"}, {11, "!"}, {12, "!"}, {13, "!"}, {14, "!"}, {15, "!"}, {16, "!"},
                           {17, "!"}, {18, "!"}, {19, "!"}, {20, "!"}, {21, "!"}}, {},
         " Error reading the phase name in *.PCR"},
        {"a distance constraint with operation 49", {{J::kFlags, "1 1 0 0 0 0 0 0 0 0 0 0 0 0 0"}},
         {"Si   Si   49 0 0 0 2.3 0.01"}, " A distance constraint names no symmetry operation"},
        {"a hard limit for parameter 0",
         {{J::kMainFlags, "   2   5   1   0   0   0   0   0   0   0   0   0   0   1   0   0   0"}}, {"  0 0.0 1.0"},
         " A parameter limit names a parameter outside 1 to 250"},
        {"a hard limit for parameter 251",
         {{J::kMainFlags, "   2   5   1   0   0   0   0   0   0   0   0   0   0   1   0   0   0"}}, {"251 0.0 1.0"},
         " A parameter limit names a parameter outside 1 to 250"},
    };
    // All cases run in one test; SCOPED_TRACE tags any failure with the case name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so one case's replacements never reach the next.
        SimulationJob job;
        // Replacements apply in the listed order. A two-line replacement inserts a line and shifts
        // every later index by one, so in the table it is the only replacement of its case.
        for (const auto& [index, line] : c.replaced) {
            std::string text = line;
            // A replacement may stand for two lines.
            if (const auto split = text.find("\\n"); split != std::string::npos) {
                job.lines[static_cast<std::size_t>(index)] = text.substr(0, split);
                job.lines.insert(job.lines.begin() + index + 1, text.substr(split + 2));
            } else {
                job.lines[static_cast<std::size_t>(index)] = text;
            }
        }
        // Appended lines land after the last phase line, where these cases need their constraint
        // or limit line.
        job.lines.insert(job.lines.end(), c.appended.begin(), c.appended.end());
        // A new run for each case gives each read its own folder, store and boxes.
        PhaseRun run;
        // False is required; a case that reads through fails here before its box is compared.
        EXPECT_FALSE(run.ReadLines(job.lines));
        // The whole box is compared, so the File line and the quoted value must match too.
        EXPECT_EQ(run.LastBox(), c.box);
    }
}

// 57 magnetic atoms: more than NATM.
TEST(PhaseSectionChecks, MagneticAtomsBeyondNatmStop) {
    // The simulation job, with its single atom replaced by 57 magnetic atoms of four lines each.
    SimulationJob job;
    // The first main flag goes from 2 to 3; the rest of the line is unchanged.
    job.lines[SimulationJob::kMainFlags] = "   3   5   1   0   0   0   0   0   0   0   0   0   0   0   0   0   0";
    // Nat = 57 as the first flag value and Jbt 1 as the seventh.
    job.lines[SimulationJob::kFlags] = "57 0 0 0 0 0 1 0 0 0 0 0 0 0 0";
    std::vector<std::string> atoms;
    // Each atom is its own line plus three further lines, so the loop adds 228 lines.
    for (int i = 0; i < 57; ++i) {
        atoms.push_back("Mn   MMN3 1 0 0.1 0.2 0.3 0.5 1.0 1.0 0.0 0.0");
        atoms.push_back(" 0 0 0 0 0 0 0 0");
        atoms.push_back(" 0 0 0 0 0 0 0");
        atoms.push_back(" 0 0 0 0 0 0 0");
    }
    // Removes the Si atom line and its code line, indices 12 and 13. The erase must come before
    // the insert, which uses the same index.
    job.lines.erase(job.lines.begin() + SimulationJob::kAtom, job.lines.begin() + SimulationJob::kAtom + 2);
    job.lines.insert(job.lines.begin() + SimulationJob::kAtom, atoms.begin(), atoms.end());
    PhaseRun run;
    EXPECT_FALSE(run.ReadLines(job.lines));
    // This box gives no line number and splits the count into 57 magnetic and 0 other atoms.
    EXPECT_EQ(run.LastBox(), " Too many magnetic atoms (limit NATM)\n => File: job.pcr: 57 magnetic and 0 other atoms");
}

// The number of refined parameters: 262 passes the storage test but not the
// tables of MSZ = 250; 263 fails the storage test.
TEST(PhaseSectionChecks, RefinedParameterCount) {
    const struct {
        const char* count;
        const char* box;
    } cases[] = {{"251", " The number of refined parameters must be 0 to 250"},
                 {"262", " The number of refined parameters must be 0 to 250"},
                 {"263", " Problem of dimensions (call RWN!)\n => File: job.pcr, line 5: MAXS = 263 refined parameters"},
                 {"-1", " The number of refined parameters must be 0 to 250"}};
    // Each count gets a new run, so a box from one count cannot satisfy the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // Integrated intensities (Cry 1): no instrument line, no global
        // parameter lines, no pattern.
        PhaseRun run;
        EXPECT_FALSE(run.ReadLines({"COMM integrated", "0 0 1 0 0 0 0 0 0 0 0 0 0 0 1 0 0",
                                    "0 0 1 0 1 0 0 0 0 1 0 0 0 0 0 0 0", "1 0.1 1 1 1 1 0 0 0 0 0", c.count}));
        // Exact box, including the line and MAXS wording for 263.
        EXPECT_EQ(run.LastBox(), c.box);
    }
}

// With Cry = 1 a phase written with Irf = 0 reads its profile block in the
// integrated-intensity form; the hole check runs on its codes.
TEST(PhaseSectionChecks, IntegratedIntensityRunReadsScaleFactors) {
    // A Cry 1 run with one refined parameter and one phase whose flag line has Irf 0 as its eighth
    // value.
    PhaseRun run;
    // Written before ReadLines so that the phase's observations are in the folder when the phase
    // is read.
    run.Write("job1.hkl", testing::PhaseFixture("job1.hkl"));  // the phase's observations
    // After the atom and its codes come the scale values 2.0 ... 3.0, their codes with 11.0 first,
    // and then seven extinction values 0.1 to 0.7. The "NEXT" line after the block must be left
    // unread.
    ASSERT_TRUE(run.ReadLines({"COMM integrated", "0 0 1 0 0 0 0 0 0 0 0 0 0 0 1 0 0",
                               "0 0 1 0 1 0 0 0 0 1 0 0 0 0 0 0 0", "1 0.1 1 1 1 1 0 0 0 0 0", "  1",
                               "Integrated phase", "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0", "P 1",
                               "Si   SI   0.1 0.2 0.3 0.5 1.0 0 0 0", "  0 0 0 0 0",
                               " 2.0 0 0 0 0 3.0", " 11.0 0 0 0 0 0", " 0.1 0.2 0.3 0.4 0.5 0.6 0.7",
                               " 0 0 0 0 0 0 0", " 5.0 6.0 7.0 90.0 90.0 90.0", " 0 0 0 0 0 0", " 0 0 0 0 0",
                               " 0 0 0 0 0", "NEXT"}))
        << run.LastBox();
    const PhaseRecord& p = run.store.phases[0];
    // The flag line said Irf 0; the integrated-intensity run stores 4.
    EXPECT_EQ(p.Irf, 4);
    EXPECT_EQ(p.slots.Value(1), 2.0f);
    // Code 11.0 decodes to parameter 1, which fits the single refined parameter, so the hole check
    // passes.
    EXPECT_EQ(p.slots.Number(1), 1);
    // The sixth scale value lands in slot 12, not slot 6.
    EXPECT_EQ(p.slots.Value(12), 3.0f);
    // The seventh extinction value, in slot 19 of slots 13 to 19.
    EXPECT_EQ(p.slots.Value(19), 0.7f);
    // Reading stops exactly after the phase block.
    EXPECT_EQ(run.NextControlLine(), "NEXT");
}

// A search (Cry = 2) with limit lines for parameters 4, 7 and 2: P becomes
// 7, no hole check runs, and the search-control line is echoed.
TEST(PhaseSectionChecks, SearchTakesTheLargestLimitedParameter) {
    // A Cry 2 run. The fourteenth main flag, 3, matches the three limit lines that follow the
    // phase, and the refined-count line says 0.
    PhaseRun run;
    run.Write("job1.hkl", testing::PhaseFixture("job1.hkl"));  // the phase's observations
    ASSERT_TRUE(run.ReadLines({"COMM search", "0 0 1 0 0 0 0 0 0 0 0 0 0 3 2 0 0",
                               "0 0 1 0 1 0 0 0 0 1 0 0 0 0 0 0 0", "1 0.1 1 1 1 1 0 0 0 0 0", "  0",
                               "Searched phase", "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0", "P 1",
                               "Si   SI   0.1 0.2 0.3 0.5 1.0 0 0 0", "  21 41 71 0 0",
                               " 2.0 0 0 0 0 3.0", " 0 0 0 0 0 0", " 0.1 0.2 0.3 0.4 0.5 0.6 0.7",
                               " 0 0 0 0 0 0 0", " 5.0 6.0 7.0 90.0 90.0 90.0", " 0 0 0 0 0 0", " 0 0 0 0 0",
                               " 0 0 0 0 0", "   4 0.0 1.0", "   7 0.0 0.5", "   2 0.1 0.9",
                               "  5000 3 120 1"}))
        << run.LastBox();
    // MAXS comes from the largest limit line, 7, and not from the count line's 0.
    EXPECT_EQ(run.store.parameters.MAXS, 7);
    // Read from "5000 3 120 1", the line after the limits: configurations, best solutions,
    // observations and the automatic-scale flag.
    EXPECT_EQ(run.store.search.configurations, 5000);
    EXPECT_EQ(run.store.search.automaticScale, 1);
    // Atom code 71 decodes to parameter 7; 21 and 41 give 2 and 4, so no code reaches past the
    // limits.
    EXPECT_EQ(run.store.atoms[0].slots.Number(3), 7);
    // The echo starts with an empty line, and HoldsInOrder needs all four lines to be consecutive.
    EXPECT_TRUE(HoldsInOrder(run.Listing(), {"", "  => A number of    5000 random configurations will be tested on  120 observations",
                                             "     The best   3 solutions will be printed",
                                             "     The scale factor will be calculated automatically"}));
}

// The refinable global lines of the other background models: the 12-term
// polynomial (Nba -3), the Fourier window (Nba -2) and the transformation of
// a background file (Nba 1), whose a below 1.0E-10 becomes 1.
TEST(PhaseSectionChecks, BackgroundModelLines) {
    // Each case swaps the default six-value line and its code line for a model's own lines and
    // then checks one stored value.
    const struct {
        const char* Nba;
        std::vector<std::string> lines;
        int slot;  // 1-based global slot checked, with its value and code
        float value, code;
        std::string listed;
    } cases[] = {
        {"-3", {" 1 2 3 4 5 6", " 0 0 0 0 0 0", " 7 8 9 10 11 12", " 0 0 0 0 0 51"}, 35, 12.0f, 51.0f,
         " => Background parameters and codes ==>"},
        {"-2", {" 25.5"}, 0, 25.5f, 0.0f, " => Window for Fourier filtering :   25.50"},
        {"1", {" 0.0 2.0 0.01 0.5", " 0 0 0 21"}, 22, 1.0f, 0.0f,
         "    Back(2q) = a * BackRead[ (1+c)*2q+d ] + b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Nba);
        SimulationJob job;
        // Nba is the fourth value of the main flag line.
        job.lines[SimulationJob::kMainFlags] =
            "   2   5   1 " + std::string(c.Nba) + "   0   0   0   0   0   0   0   0   0   0   0   0   0";
        // Indices 7 and 8 are erased before the insert at 7. The -3 case brings four lines, so
        // later SimulationJob indices would be two off; they are not used after this point.
        job.lines.erase(job.lines.begin() + 7, job.lines.begin() + 9);
        job.lines.insert(job.lines.begin() + 7, c.lines.begin(), c.lines.end());
        PhaseRun run;
        // The file models start from the background file: one value per point of 10 ... 90 by 0.1.
        std::string background = "background\n";
        // 801 = (90 - 10) / 0.1 + 1 values, matching the range 10.0 0.1 90.0 on line index 4. The
        // file is written for every case, so each run finds it.
        for (int i = 0; i < 801; ++i) background += " 100.0\n";
        run.Write("job.bac", background);
        // The box is printed if a model's lines fail to read.
        ASSERT_TRUE(run.ReadLines(job.lines)) << run.LastBox();
        const Model& m = run.store.model;
        // Slot 0 marks the Fourier window, which is kept in phaseSection rather than in
        // globalValue.
        if (c.slot == 0) {
            EXPECT_EQ(run.store.phaseSection.fourierWindow, c.value);
        } else {
            // c.slot is 1-based, hence the - 1.
            EXPECT_EQ(m.globalValue[static_cast<std::size_t>(c.slot - 1)], c.value);
        }
        // For Nba 1 the line " 0.0 2.0 0.01 0.5" gives a = 0.0, which is below 1.0E-10 and so
        // becomes 1.0 in 0-based slot 21. b = 2.0 stays in slot 22, and the fourth code, 21, lands
        // in globalCode[24].
        if (c.slot == 22) {
            EXPECT_EQ(m.globalValue[22], 2.0f);
            // A calculation refines nothing: the code comes back as a fixed code.
            EXPECT_EQ(m.globalCode[24], 21.0f);
        }
        // For Nba -3 the twelfth value, 12, is in 0-based slot 34, with its code 51 at the same
        // index.
        if (c.slot == 35) {
            EXPECT_EQ(m.globalCode[34], 51.0f);
        }
        // Each case's listing must hold its model's heading or echo line.
        EXPECT_TRUE(HoldsInOrder(run.Listing(), {c.listed}));
    }
}

}  // namespace
}  // namespace pellamar
