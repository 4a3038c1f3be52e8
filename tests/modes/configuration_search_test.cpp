// The search for starting configurations on single-crystal F^2 of
// fluorapatite computed by cctbx (tests/modes/make_search_observations.py):
// the truth found by the Monte-Carlo and the grid search, the best solution
// file refined to the truth, the scoring of a model against the cctbx
// agreement, ties, the observations used, the shared shift of one code and
// the repeatable seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "controlfile/phase_run.h"
#include "io/program_stop.h"
#include "model/model_store.h"
#include "modes/configuration_search.h"
#include "modes/intensity_refinement.h"
#include "support/program_process.h"
#include "modes/observation_fixture.h"
#include "support/reference_file.h"
#include "support/text_lines.h"

namespace pellamar {
namespace {

namespace fs = std::filesystem;
using testing::Replaced;

// A line of 80 characters, blank-filled.
std::string Padded(std::string line) {
    line.resize(80, ' ');
    return line;
}

// The truth of the two searched coordinates: Ca2 x and O3 z.
constexpr float kCa2x = 0.242f, kO3z = 0.070f;

struct Settings {
    int Cry = 2;
    int configurations = 3000;
    int solutions = 3;
    int observations = 0;
    int automaticScale = 0;
};

// The search control file with the flags and search settings given.
std::string SearchControl(const Settings& s) {
    std::string pcr = testing::ObservationFixture("fap_search.pcr");
    char flags[80], search[80];
    std::snprintf(flags, sizeof flags, "   0   0   2%4d   0   0\n", s.Cry);
    std::snprintf(search, sizeof search, "%8d%8d%8d%8d\n", s.configurations, s.solutions, s.observations,
                  s.automaticScale);
    pcr = Replaced(pcr, "   0   0   2   2   0   0\n", flags);
    return Replaced(pcr, "    3000       3       0       0\n", search);
}

struct SearchRun {
    testing::PhaseRun run;
    std::vector<PhaseSearchResult> results;
    bool stopped = false;

    explicit SearchRun(const std::string& pcr, unsigned seed = 20261213u) {
        run.Write("fap.pcr", pcr);
        for (const char* file : {"fap1.hkl", "fap2.hkl"}) run.Write(file, testing::ObservationFixture("fap_search.int"));
        if (!run.Read("fap")) {
            ADD_FAILURE() << "reading stopped: " << run.LastBox();
            stopped = true;
            return;
        }
        try {
            results = ConfigurationSearch(run.store, seed);
        } catch (const ProgramStop&) {
            ADD_FAILURE() << "search stopped: " << run.LastBox();
            stopped = true;
        }
        run.store.units[unit::kListing].Flush();
        run.store.units[unit::kSummary].Flush();
    }
    int LogCount(const std::string& prefix) const {
        return static_cast<int>(std::count_if(run.ui.log.begin(), run.ui.log.end(),
                                              [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
};

// Monte Carlo (Cry 2, 3000 trials over 0.1 x 0.1) within 0.01 of the truth;
// the grid (Cry -2, 400 trials: 20 points of spacing 0.005 per parameter)
// within one spacing.
TEST(ConfigurationSearch, BothSearchesFindTheKnownStructure) {
    struct Case {
        int Cry, configurations;
        float tolerance;
        const char* title;
    };
    for (const Case c : {Case{2, 3000, 0.01f, " **** MONTECARLO SEARCH FOR STARTING CONFIGURATION ****"},
                         Case{-2, 400, 0.005f, " **** GRID SEARCH FOR STARTING CONFIGURATION ****"}}) {
        SearchRun search(SearchControl({.Cry = c.Cry, .configurations = c.configurations}));
        ASSERT_FALSE(search.stopped);
        ASSERT_EQ(search.results.size(), 1u);
        const PhaseSearchResult& r = search.results[0];
        EXPECT_EQ(r.trials, c.configurations) << c.Cry;
        ASSERT_EQ(r.parameters, (std::vector<int>{1, 2}));
        ASSERT_EQ(r.RF2.size(), 3u) << c.Cry;
        EXPECT_NEAR(r.values[0][0], kCa2x, c.tolerance) << c.Cry;
        EXPECT_NEAR(r.values[0][1], kO3z, c.tolerance) << c.Cry;
        EXPECT_TRUE(std::is_sorted(r.RF2.begin(), r.RF2.end())) << c.Cry;
        // The model keeps the best configuration.
        const ModelStore& st = search.run.store;
        EXPECT_EQ(st.atoms[1].slots.Value(atom_slot::kX), r.values[0][0]);
        EXPECT_EQ(st.atoms[6].slots.Value(atom_slot::kZ), r.values[0][1]);
        // The title at the first, fifth, ninth ... acceptance; a progress
        // line at each tenth of the trials.
        const int accepted = search.LogCount(" => RF2-Factor for the best ") -
                             search.LogCount(" => RF2-Factor for the best solution (all reflections): ");
        EXPECT_GE(accepted, 3) << c.Cry;
        EXPECT_EQ(search.LogCount(c.title), (accepted + 3) / 4) << c.Cry;
        EXPECT_EQ(search.LogCount(" => Configurations tested: "), 10) << c.Cry;

        const std::vector<std::string> listing = search.run.Listing("fap");
        char sol[40];
        std::snprintf(sol, sizeof sol, " Sol#: 1 RF2=%8.3f :: ", r.RF2[0]);
        char values[40];
        std::snprintf(values, sizeof values, "  %9.4f%9.4f", r.values[0][0], r.values[0][1]);
        EXPECT_TRUE(testing::HoldsInOrder(listing, {"", "          => BEST STARTING CONFIGURATIONS FOR PHASE:  1", "",
                                                     Padded(" -> Configuration parameters (   107 reflections):"), "", sol,
                                                     "          1        2", values}))
            << search.run.Output("fap.out");
        EXPECT_TRUE(testing::HoldsInOrder(search.run.Summary("fap"), {sol})) << c.Cry;
        for (const char* file : {"fap.so1", "fap.so2", "fap.so3"})
            EXPECT_TRUE(fs::exists(search.run.dir.path() / file)) << file;
        EXPECT_FALSE(fs::exists(search.run.dir.path() / "fap.so4"));
    }
}

// The atom lines of a solution file (after the atom label line).
std::vector<std::string> AtomLines(const std::string& solution) {
    std::vector<std::string> lines = testing::TextLines(solution), atoms;
    bool in = false;
    for (const std::string& line : lines) {
        if (line.rfind("!Atom Typ", 0) == 0) {
            in = true;
        } else if (in && !line.empty() && line[0] != '!') {
            atoms.push_back(line);
        }
    }
    return atoms;
}

// The best solution file, its atoms put into the refinement of the same
// observations (Cry 1), refines to the truth.
TEST(ConfigurationSearch, BestSolutionFileRefinesToTheTruth) {
    SearchRun search(SearchControl({.configurations = 1000, .solutions = 2}));
    ASSERT_FALSE(search.stopped);
    const std::vector<std::string> atoms = AtomLines(search.run.Output("fap.so1"));
    ASSERT_EQ(atoms.size(), 14u) << search.run.Output("fap.so1");

    std::string pcr = testing::ObservationFixture("fap_search.pcr");
    pcr = Replaced(pcr, "   0   0   2   2   0   0\n", "   0   0   0   1   0   0\n");
    pcr = pcr.substr(0, pcr.find("! Hard limits"));
    std::vector<std::string> lines = testing::TextLines(pcr);
    const auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Ca1", 0) == 0; });
    ASSERT_NE(first, lines.end());
    std::copy(atoms.begin(), atoms.end(), first);
    testing::PhaseRun refinement;
    refinement.Write("fapr1.hkl", testing::ObservationFixture("fap_search.int"));
    ASSERT_TRUE(refinement.ReadLines(lines, "fapr")) << refinement.LastBox();
    try {
        ASSERT_TRUE(RefineIntegratedIntensities(refinement.store));
    } catch (const ProgramStop&) {
        FAIL() << refinement.LastBox();
    }
    EXPECT_NEAR(refinement.store.atoms[1].slots.Value(atom_slot::kX), kCa2x, 2e-4f);
    EXPECT_NEAR(refinement.store.atoms[6].slots.Value(atom_slot::kZ), kO3z, 2e-4f);
}

struct SearchReference {
    int observations;
    double fixed, automatic;
};

std::vector<SearchReference> References() {
    std::ifstream in = testing::OpenReference(testing::kObservationData / "fap_search_rf2.txt");
    std::vector<SearchReference> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        SearchReference r{};
        s >> r.observations >> r.fixed >> r.automatic;
        rows.push_back(r);
    }
    return rows;
}

// A limit on a parameter that no value carries: every trial is the starting
// model, scored as cctbx scores it; the ties leave the first trial alone in
// the list. Num_Ref 0 and one above the observations use all of them.
TEST(ConfigurationSearch, TiesAndTheObservationsUsedScoredAgainstCctbx) {
    const std::vector<SearchReference> ref = References();
    ASSERT_EQ(ref.size(), 2u);
    ASSERT_EQ(ref[0].observations, 107);
    struct Case {
        int observations, automaticScale;
        int used;
        double rf2, all;
    };
    const Case cases[] = {
        {30, 0, 30, ref[1].fixed, ref[0].fixed},
        {30, 1, 30, ref[1].automatic, ref[0].automatic},
        {0, 0, 107, ref[0].fixed, ref[0].fixed},
        {500, 1, 107, ref[0].automatic, ref[0].automatic},
    };
    for (const Case& c : cases) {
        std::string pcr = SearchControl({.configurations = 20, .observations = c.observations,
                                         .automaticScale = c.automaticScale});
        pcr = Replaced(pcr, "              11.00     0.00", "               0.00     0.00");
        pcr = Replaced(pcr, "               0.00     0.00    21.00", "               0.00     0.00     0.00");
        pcr = Replaced(pcr, "   1      0.2000      0.3000\n   2      0.0200      0.1200\n",
                       "   3      0.2000      0.3000\n   3      0.2000      0.3000\n");
        SearchRun search(pcr);
        ASSERT_FALSE(search.stopped) << c.observations;
        const PhaseSearchResult& r = search.results.at(0);
        EXPECT_EQ(r.used, c.used) << c.observations;
        EXPECT_EQ(r.trials, 20);
        ASSERT_EQ(r.RF2.size(), 1u) << c.observations;
        // Single-precision Ical within 1e-4 of cctbx's moves RF2 (in percent)
        // by at most 0.01.
        EXPECT_NEAR(r.RF2[0], c.rf2, 0.01) << c.observations << " " << c.automaticScale;
        EXPECT_NEAR(r.finalRF2, c.all, 0.01) << c.observations << " " << c.automaticScale;
        EXPECT_EQ(search.LogCount(" => RF2-Factor for the best 1th solution: "), 1);
        EXPECT_EQ(search.LogCount(" => RF2-Factor for the best 2th solution: "), 0);
        char used[60];
        std::snprintf(used, sizeof used, " -> Configuration parameters (%6d reflections):", c.used);
        EXPECT_TRUE(testing::HoldsInOrder(search.run.Listing("fap"), {Padded(used)}));
    }
}

// Nconfg = 1 scores the starting model once with all observations and ranks
// nothing: no solution is listed or written.
TEST(ConfigurationSearch, OneConfigurationScoresTheStartingModel) {
    const std::vector<SearchReference> ref = References();
    SearchRun search(SearchControl({.configurations = 1}));
    ASSERT_FALSE(search.stopped);
    const PhaseSearchResult& r = search.results.at(0);
    EXPECT_TRUE(r.RF2.empty());
    EXPECT_NEAR(r.finalRF2, ref.at(0).fixed, 0.01);
    char line[80];
    std::snprintf(line, sizeof line, " => RF2-Factor for the best solution (all reflections): %8.3f", r.finalRF2);
    EXPECT_EQ(search.LogCount(line), 1);
    EXPECT_EQ(search.LogCount(" => RF2-Factor for the best 1th"), 0);
    EXPECT_EQ(search.run.store.atoms[1].slots.Value(atom_slot::kX), 0.26f);
    EXPECT_FALSE(fs::exists(search.run.dir.path() / "fap.so1"));
}

// The crystal+magnetic form without magnetic atoms (Jbt 10) is scored
// through the general structure-factor routine rather than the prepared
// nuclear one: the starting model against cctbx, and the search finds the
// truth.
TEST(ConfigurationSearch, GeneralStructureFactorPathScoresAlike) {
    const std::vector<SearchReference> ref = References();
    std::string pcr = testing::ObservationFixture("fap_search_combined.pcr");
    SearchRun once(Replaced(pcr, "    3000       3       0       0\n", "       1       3       0       0\n"));
    ASSERT_FALSE(once.stopped);
    EXPECT_NEAR(once.results.at(0).finalRF2, ref.at(0).fixed, 0.01);
    SearchRun search(Replaced(pcr, "    3000       3       0       0\n", "    1000       1       0       0\n"));
    ASSERT_FALSE(search.stopped);
    const PhaseSearchResult& r = search.results.at(0);
    ASSERT_EQ(r.RF2.size(), 1u);
    EXPECT_NEAR(r.values[0][0], kCa2x, 0.01f);
    EXPECT_NEAR(r.values[0][1], kO3z, 0.01f);
}

// Two phases are searched one after the other; each solution file holds
// both, each phase with its own agreement, and a phase without searched
// parameters keeps its values.
TEST(ConfigurationSearch, TwoPhasesInTheSolutionFiles) {
    std::string pcr = SearchControl({.configurations = 200});
    pcr = Replaced(pcr, "   1   0   1   0   0   0", "   1   0   2   0   0   0");
    const auto begin = pcr.find("!-------");
    const auto end = pcr.find("! Hard limits");
    std::string second = pcr.substr(begin, end - begin);
    second = Replaced(second, "              11.00     0.00", "               0.00     0.00");
    second = Replaced(second, "               0.00     0.00    21.00", "               0.00     0.00     0.00");
    pcr.insert(end, second);
    SearchRun search(pcr);
    ASSERT_FALSE(search.stopped);
    ASSERT_EQ(search.results.size(), 2u);
    const PhaseSearchResult& first = search.results[0];
    const PhaseSearchResult& other = search.results[1];
    ASSERT_EQ(first.RF2.size(), 3u);
    ASSERT_EQ(other.RF2.size(), 1u);
    EXPECT_TRUE(other.parameters.empty());
    for (int s = 1; s <= 3; ++s) {
        const std::vector<std::string> lines =
            testing::TextLines(search.run.Output("fap.so" + std::to_string(s)));
        char header1[80], header2[80];
        std::snprintf(header1, sizeof header1, "!  Data for PHASE number:   1  ==> Current R_Bragg: %8.2f",
                      first.RF2[static_cast<std::size_t>(s - 1)]);
        std::snprintf(header2, sizeof header2, "!  Data for PHASE number:   2  ==> Current R_Bragg: %8.2f", other.RF2[0]);
        EXPECT_TRUE(testing::HoldsInOrder(lines, {header1})) << s;
        EXPECT_TRUE(testing::HoldsInOrder(lines, {header2})) << s;
        std::vector<std::string> ca2;
        for (const std::string& line : lines)
            if (line.rfind("Ca2  CA", 0) == 0) ca2.push_back(line);
        ASSERT_EQ(ca2.size(), 2u) << s;
        EXPECT_NE(ca2[1].find(" 0.26000 "), std::string::npos) << ca2[1];
    }
}

// A second value carrying parameter 1 (F Biso, code 10.5: multiplier 0.5)
// moves by half the shift of Ca2 x, in every trial and in the model left.
TEST(ConfigurationSearch, ValuesSharingACodeMoveByTheirMultiplier) {
    std::string pcr = SearchControl({.Cry = -2, .configurations = 25});
    pcr = Replaced(pcr, "F    F      0.00000  0.00000  0.25000  0.79000  0.16667   0   0   0\n"
                        "               0.00     0.00     0.00     0.00     0.00",
                   "F    F      0.00000  0.00000  0.25000  0.79000  0.16667   0   0   0\n"
                   "               0.00     0.00     0.00    10.50     0.00");
    SearchRun search(pcr);
    ASSERT_FALSE(search.stopped);
    const ModelStore& st = search.run.store;
    const float x = st.atoms[1].slots.Value(atom_slot::kX);
    EXPECT_EQ(x, search.results.at(0).values.at(0).at(0));
    EXPECT_NEAR(st.atoms[3].slots.Value(atom_slot::kBiso) - 0.79f, 0.5f * (x - 0.26f), 1e-6f);
}

// The same seed on the command line gives the same solution files; the seed
// is printed in the listing, and without --seed one from the clock is.
TEST(ConfigurationSearch, SameSeedGivesTheSameSolutions) {
    testing::TempDir dir;
    const std::string pcr = SearchControl({.configurations = 300});
    std::vector<std::string> solutions;
    for (const char* folder : {"a", "b", "c"}) {
        fs::create_directory(folder);
        testing::WriteFile(fs::path(folder) / "fap.pcr", pcr);
        testing::WriteFile(fs::path(folder) / "fap1.hkl", testing::ObservationFixture("fap_search.int"));
        const bool seeded = std::string(folder) != "c";
        const testing::Outcome o =
            testing::RunProgramWith(seeded ? "--batch --seed 4711 fap" : "--batch fap", (dir.path() / folder).string());
        ASSERT_EQ(o.status, 0) << o.err;
        const std::string listing = testing::ReadFile(fs::path(folder) / "fap.out");
        if (seeded) {
            EXPECT_NE(listing.find(" => Seed of the random generator:       4711\n"), std::string::npos) << listing;
            std::string all;
            for (const char* so : {"fap.so1", "fap.so2", "fap.so3"}) all += testing::ReadFile(fs::path(folder) / so);
            EXPECT_FALSE(all.empty());
            solutions.push_back(all);
        } else {
            EXPECT_NE(listing.find(" => Seed of the random generator: "), std::string::npos);
        }
    }
    ASSERT_EQ(solutions.size(), 2u);
    EXPECT_EQ(solutions[0], solutions[1]);
}

}  // namespace
}  // namespace pellamar
