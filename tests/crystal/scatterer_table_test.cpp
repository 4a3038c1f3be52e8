/*
 * Tests AssignSpecies, PhaseAnode and LookupXrayCoefficients against the built-in tables, with the
 * listing unit opened on a temporary file that is read back to compare lines. Each test builds a
 * SpeciesPhaseInput with Phase, runs it against the fixture's SpeciesTable and MessageLog, and
 * checks the species numbers, the table entries and the listing, log and box text. Runs that must
 * stop throw ProgramStop; AssignExpectingStop catches it and hands back the box text. The table
 * and the listing both persist across calls within one test, so tests that need a fresh table
 * reset it with SpeciesTable{}, while the listing keeps growing.
 */
#include "crystal/scatterer_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/scattering_tables.h"
#include "io/program_stop.h"
#include "io/units.h"
#include "ui/terminal/terminal_ui.h"

namespace pellamar {
namespace {

class AssignSpeciesTest : public ::testing::Test {
protected:
    // mkstemp both creates the file and fills in the XXXXXX part of the name; only the name is
    // kept, so the descriptor is closed at once. A failed ASSERT here ends the test before it
    // runs.
    void SetUp() override {
        char path[] = "/tmp/pellamar-species-XXXXXX";
        const int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::close(fd);
        path_ = path;
        ASSERT_TRUE(units.Open(unit::kListing, path_, OpenStatus::kNew));
    }
    // The units are closed before the file is removed, so no buffered listing output is written
    // after the removal.
    void TearDown() override {
        units.CloseAll();
        std::remove(path_.c_str());
    }

    std::vector<std::string> ListingLines() {
        // Flushing first makes every line written through the listing unit visible in the file
        // before it is read back.
        units[unit::kListing].Flush();
        std::ifstream in(path_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool ListingHas(const std::string& line) {
        const auto lines = ListingLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Job and Jtyp are both set to job, so a phase has the radiation of its job unless a test
    // overrides Jtyp; each atom gets its type with the second field zero, and Jbt defaults to 0.
    static SpeciesPhaseInput Phase(int job, float lambda, const std::vector<std::string>& types, int Jbt = 0) {
        SpeciesPhaseInput phase;
        phase.Job = job;
        phase.Jtyp = job;
        phase.lambda1 = lambda;
        phase.Jbt = Jbt;
        for (const std::string& type : types) phase.atoms.push_back({type, 0});
        return phase;
    }

    SpeciesAssignment Assign(const SpeciesPhaseInput& phase) {
        SpeciesAssignment result;
        AssignSpecies(phase, table, result, log);
        return result;
    }

    // Runs the assignment expecting the run to stop; returns the box text.
    std::string AssignExpectingStop(const SpeciesPhaseInput& phase) {
        SpeciesAssignment result;
        try {
            AssignSpecies(phase, table, result, log);
        } catch (const ProgramStop&) {
            return boxText.str();
        }
        // Reached only when AssignSpecies returns normally; the failure is recorded and the empty
        // string makes the caller's find checks fail as well.
        ADD_FAILURE() << "the run did not stop";
        return "";
    }

    // TerminalUI writes into these two streams, so tests can search the log and the box text after
    // a run.
    std::ostringstream logText, boxText;
    TerminalUI ui{logText, boxText};
    UnitTable units;
    MessageLog log{ui, units};
    SpeciesTable table;

private:
    std::string path_;
};

// Fe, FE and fe all become species 1, whose name is stored as lower-case "fe" padded to four
// characters.
TEST_F(AssignSpeciesTest, XrayTypesOfAnyCaseShareOneSpecies) {
    const auto result = Assign(Phase(0, 1.5406f, {"Fe", "FE", "fe"}));
    EXPECT_EQ(result.species, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(result.magneticSpecies, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(table.NSpecies, 1);
    EXPECT_EQ(table(1).name, "fe  ");
    // Listed as FE: the nine coefficients, then f' and f'' at the copper line.
    const std::vector<std::string> expected = {
        " => Scattering coefficients from internal table",
        "",
        "",
        " => X-ray scattering coeff. (A1,B1,A2,...C,Dfp,Dfpp)",
        "",
        std::string(" FE   ") + "  11.7695" + "   4.7611" + "   7.3573" + "   0.3072" + "   3.5222" + "  15.3535" +
            "   2.3045" + "  76.8805" + "   1.0369" + "  -1.1790" + "   3.2040",
    };
    // The whole listing is compared, so any extra line written by the assignment also fails the
    // test.
    EXPECT_EQ(ListingLines(), expected);
}

TEST_F(AssignSpeciesTest, WavelengthChoosesTheAnode) {
    struct Case {
        float lambda;
        float Dfp, Dfpp;  // of iron at that anode
    };
    // Each wavelength picks one anode and with it one pair of iron's anomalous terms; 0.40 matches
    // none and leaves both at zero.
    const Case cases[] = {
        {1.5406f, -1.179f, 3.204f},  // copper
        {1.9f, -2.095f, 0.566f},     // iron
        {0.71f, 0.301f, 0.845f},     // molybdenum
        {2.29f, -1.339f, 0.764f},    // chromium
        {0.40f, 0.0f, 0.0f},         // shorter than any anode line
    };
    for (const Case& c : cases) {
        table = SpeciesTable{};
        Assign(Phase(0, c.lambda, {"Fe"}));
        EXPECT_EQ(table(1).Dfp, c.Dfp) << c.lambda;
        EXPECT_EQ(table(1).Dfpp, c.Dfpp) << c.lambda;
    }
    // Checked once after the loop, since logText accumulates over all five runs.
    EXPECT_NE(logText.str().find(" => No anode for this wavelength: Dfp = Dfpp = 0 for tabulated species"),
              std::string::npos);
}

TEST_F(AssignSpeciesTest, XrayPhaseOfANeutronJobUsesItsOwnWavelength) {
    SpeciesPhaseInput phase = Phase(1, 1.0f, {"Fe"});
    phase.Jtyp = 0;
    phase.Irf = 4;
    phase.intensityWavelength = 0.71f;
    EXPECT_EQ(PhaseAnode(phase), 4);
    Assign(phase);
    EXPECT_EQ(table(1).Dfp, 0.301f);
    // Without a wavelength of its own such a phase has no anode: no anomalous terms.
    phase.Irf = 0;
    EXPECT_EQ(PhaseAnode(phase), 0);
    table = SpeciesTable{};
    Assign(phase);
    EXPECT_EQ(table(1).Dfp, 0.0f);
    EXPECT_EQ(table(1).Dfpp, 0.0f);
}

// For every anode the H type takes the coefficients of table row 1, and both species get zero
// anomalous terms.
TEST_F(AssignSpeciesTest, HydrogenTakesTheFirstRowAndNoAnomalousTerms) {
    for (float lambda : {2.29f, 1.5406f, 0.56f}) {
        table = SpeciesTable{};
        Assign(Phase(0, lambda, {"H", "He"}));
        EXPECT_EQ(table(1).name, "h   ");
        for (int c = 0; c < 9; ++c) EXPECT_EQ(table(1).values[c], XrayFormFactorTable()[0].coefficients[c]);
        for (int j : {1, 2}) {
            EXPECT_EQ(table(j).Dfp, 0.0f);
            EXPECT_EQ(table(j).Dfpp, 0.0f);
        }
    }
}

// A control-file entry (entryCount 1, entryType 1) already named "fe  " is matched by the type Fe
// and keeps its own Dfp of 9, while O is added after it as species 2.
TEST_F(AssignSpeciesTest, ControlFileEntryWinsOverTheTables) {
    table(1).name = "fe  ";
    table(1).Dfp = 9.0f;
    table(1).entryType = 1;
    SpeciesPhaseInput phase = Phase(0, 1.5406f, {"Fe", "O"});
    phase.entryCount = 1;
    const auto result = Assign(phase);
    EXPECT_EQ(result.species, (std::vector<int>{1, 2}));
    EXPECT_EQ(table.NSpecies, 2);
    EXPECT_EQ(table(1).Dfp, 9.0f);
    EXPECT_EQ(table(2).name, "o   ");

    // Neutrons: an entry named as the type takes its place too.
    table = SpeciesTable{};
    // The upper-case neutron type FE matches an entry named "FE  ", so no second species is
    // created.
    table(1).name = "FE  ";
    table(1).Dfp = 0.5f;
    phase = Phase(1, 1.0f, {"FE"});
    phase.entryCount = 1;
    EXPECT_EQ(Assign(phase).species, (std::vector<int>{1}));
    EXPECT_EQ(table.NSpecies, 1);
}

// Sixteen distinct types fill the table; the later phase reuses O but would need a seventeenth
// species for Cl, which stops the run.
TEST_F(AssignSpeciesTest, SixteenthSpeciesAcceptedSeventeenthStops) {
    const std::vector<std::string> sixteen = {"H", "He", "Li", "Be", "B",  "C",  "N",  "O",
                                              "F", "Ne", "Na", "Mg", "Al", "Si", "P",  "S"};
    const auto result = Assign(Phase(0, 1.5406f, sixteen));
    EXPECT_EQ(table.NSpecies, 16);
    EXPECT_EQ(result.species.back(), 16);
    // A later phase that adds one more.
    const std::string box = AssignExpectingStop(Phase(0, 1.5406f, {"O", "Cl"}));
    EXPECT_NE(box.find(" Too many chemical species"), std::string::npos);
    EXPECT_NE(logText.str().find(" => Maximum number of chemical species: 16"), std::string::npos);
}

// A species already in the table is not listed again: after the first phase only FE appears among
// the newly written coefficient lines.
TEST_F(AssignSpeciesTest, TwoPhasesShareASpecies) {
    Assign(Phase(0, 1.5406f, {"O"}));
    const auto before = ListingLines().size();
    const auto second = Assign(Phase(0, 1.5406f, {"O", "Fe"}));
    EXPECT_EQ(second.species, (std::vector<int>{1, 2}));
    EXPECT_EQ(table.NSpecies, 2);
    const auto lines = ListingLines();
    std::vector<std::string> listed;
    for (std::size_t i = before; i < lines.size(); ++i) {
        // Coefficient lines start with a blank followed by the type, whereas message lines start
        // with " =", so this keeps only the species rows written by the second assignment.
        if (lines[i].size() > 6 && lines[i][0] == ' ' && lines[i][1] != '=') listed.push_back(lines[i].substr(0, 5));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{" FE  "}));
}

// An unknown X-ray type is reported in the listing, the log and the box before the run stops.
TEST_F(AssignSpeciesTest, XrayTypeNotFoundStops) {
    const std::string box = AssignExpectingStop(Phase(0, 1.5406f, {"Fe", "Xx"}));
    EXPECT_NE(box.find(" Some scattering coefficients NOT FOUND"), std::string::npos);
    EXPECT_TRUE(ListingHas(" => Scattering coefficients NOT FOUND for *Xx  *"));
    EXPECT_NE(logText.str().find(" => Scattering coefficients NOT FOUND for *Xx  *"), std::string::npos);
}

// For neutrons Dfp holds the scattering length, Dfpp is zero and the nine form-factor values stay
// zero; the repeated FE reuses species 1.
TEST_F(AssignSpeciesTest, NeutronLengthsFromTheTable) {
    const auto result = Assign(Phase(1, 1.2f, {"FE", "O", "FE"}));
    EXPECT_EQ(result.species, (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(table(1).name, "FE  ");
    EXPECT_EQ(table(1).Dfp, 0.9450f);
    EXPECT_EQ(table(1).Dfpp, 0.0f);
    for (int c = 0; c < 9; ++c) EXPECT_EQ(table(1).values[c], 0.0f);
    const std::vector<std::string> expected = {
        " => Scattering coefficients from internal table", "", " => Scattering lengths:", "",
        " FE     0.9450", " O      0.5803"};
    EXPECT_EQ(ListingLines(), expected);
}

// The message names "e   ", the key of the retry, not the type as written.
TEST_F(AssignSpeciesTest, NeutronLowerCaseTypeStops) {
    // Only upper-case keys are in the table; the second-character retry "e" fails too.
    const std::string box = AssignExpectingStop(Phase(1, 1.2f, {"fe"}));
    EXPECT_NE(box.find(" Some scattering length NOT FOUND"), std::string::npos);
    EXPECT_TRUE(ListingHas(" => scattering length NOT FOUND for *e   *"));
    EXPECT_NE(logText.str().find(" => scattering length NOT FOUND for *e   *"), std::string::npos);
}

TEST_F(AssignSpeciesTest, NeutronIonTypesFindTheirElement) {
    // The element symbol before the charge is tried before the second character:
    // MN+2 is manganese (not nitrogen), CU+2 copper (not uranium).
    const auto result = Assign(Phase(1, 1.2f, {"MN+2", "CU+2", "MN"}));
    EXPECT_EQ(result.species, (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(table(1).name, "MN  ");
    EXPECT_EQ(table(1).Dfp, -0.3730f);
    EXPECT_EQ(table(2).name, "CU  ");
    EXPECT_TRUE(ListingHas(" => Scattering length of *MN+2* taken from *MN  *"));
    EXPECT_TRUE(ListingHas(" => Scattering length of *CU+2* taken from *CU  *"));
}

// Jbt 10 with N_t set on atoms 1 and 3: nuclear species 1 to 3 come first, then the magnetic ones
// continue the numbering at 4 and 5, and the oxygen with N_t 0 keeps its nuclear species 2.
TEST_F(AssignSpeciesTest, CombinedPhaseNuclearAndMagneticSpecies) {
    SpeciesPhaseInput phase = Phase(1, 1.2f, {"MFE3", "O", "MV0"}, 10);
    phase.atoms[0].N_t = 1;
    phase.atoms[2].N_t = 3;
    const auto result = Assign(phase);
    // Nuclear: MFE3 as FE, O, MV0 as V (its "V0" found through the element symbol).
    EXPECT_EQ(result.species, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(table(3).name, "V   ");
    EXPECT_EQ(table(3).Dfp, -0.0382f);
    // Magnetic: the ions' form factors; the oxygen keeps its nuclear species.
    EXPECT_EQ(result.magneticSpecies, (std::vector<int>{4, 2, 5}));
    EXPECT_EQ(table.NSpecies, 5);
    EXPECT_EQ(table(4).name, "MFE3");
    EXPECT_EQ(table(4).Dfp, 0.0f);
    EXPECT_TRUE(ListingHas(std::string(" MFE3 ") + "   0.3972" + "  13.2442" + "   0.6295" + "   4.9034" +
                           "  -0.0314" + "   0.3496" + "   0.0044"));
    EXPECT_TRUE(ListingHas(" => Scattering length of *MV0 * taken from *V   *"));
    EXPECT_TRUE(ListingHas(" => Magnetic form-factor coeff. (A,a,B,b,C,c,D)"));
}

// With Jbt 1 no nuclear species are made and no length list is written; JCE2 takes row 97, the
// first of its two rows, whose first coefficient is 0.031972.
TEST_F(AssignSpeciesTest, MagneticPhaseTakesTheFirstOfDuplicateKeys) {
    const auto result = Assign(Phase(1, 1.2f, {"JCE2", "MNI2"}, 1));
    EXPECT_EQ(result.species, (std::vector<int>{0, 0}));  // no nuclear part
    EXPECT_EQ(result.magneticSpecies, (std::vector<int>{1, 2}));
    EXPECT_EQ(table(1).values[0], 0.031972f);
    EXPECT_FALSE(ListingHas(" => Scattering lengths:"));

    // A magnetic key missing from the table stops the run with the coefficient message.
    const std::string box = AssignExpectingStop(Phase(1, 1.2f, {"MXX1"}, 5));
    EXPECT_NE(box.find(" Some scattering coefficients NOT FOUND"), std::string::npos);
    EXPECT_TRUE(ListingHas(" => Scattering coefficients NOT FOUND for *MXX1*"));
}

// Repeated object keys share the marker -1 and count once in objectCount, and Fe is numbered 2
// rather than 1; the same holds for neutrons with ELLI.
TEST_F(AssignSpeciesTest, ObjectTypesAreMarkedNegative) {
    const auto xray = Assign(Phase(0, 1.5406f, {"SPHS", "Fe", "SPHS"}));
    EXPECT_EQ(xray.species, (std::vector<int>{-1, 2, -1}));
    EXPECT_EQ(xray.objectCount, 1);
    EXPECT_TRUE(ListingHas(" SPHS   Form-factor of an user-supplied object"));

    table = SpeciesTable{};
    const auto neutron = Assign(Phase(1, 1.2f, {"ELLI", "O", "ELLI"}));
    EXPECT_EQ(neutron.species, (std::vector<int>{-1, 2, -1}));
    EXPECT_EQ(neutron.objectCount, 1);
    // Object keys are compared as written: "sphs" is no object.
    EXPECT_NE(AssignExpectingStop(Phase(0, 1.5406f, {"sphs"})).find(" Some scattering coefficients NOT FOUND"),
              std::string::npos);
}

// Looking up by entry name rewrites "Fe" as "fe  ", copies the nine coefficients of row 53 (index
// 52) and leaves the entry's Dfp and Dfpp as given.
TEST_F(AssignSpeciesTest, LookupXrayCoefficientsByEntryName) {
    table(1).name = "Fe";
    table(1).Dfp = 1.5f;
    table(1).Dfpp = 2.5f;
    table(1).entryType = 2;
    LookupXrayCoefficients(table, 1, log);
    EXPECT_EQ(table(1).name, "fe  ");
    for (int c = 0; c < 9; ++c) EXPECT_EQ(table(1).values[c], XrayFormFactorTable()[52].coefficients[c]);
    EXPECT_EQ(table(1).Dfp, 1.5f);
    EXPECT_EQ(table(1).Dfpp, 2.5f);

    // A name missing from the table stops the run and is reported in the listing and the box.
    table(2).name = "Zz  ";
    EXPECT_THROW(LookupXrayCoefficients(table, 2, log), ProgramStop);
    EXPECT_TRUE(ListingHas(" => Scattering coefficients NOT FOUND for *Zz  *"));
    EXPECT_NE(boxText.str().find(" Some scattering coefficients NOT FOUND"), std::string::npos);
}

}  // namespace
}  // namespace pellamar
