/*
 * Reads complete control files through the phase section with PhaseRun and checks what the reading
 * stored and wrote. Each test first writes its fixture files into the run's folder, then reads,
 * and then compares three things: decoded slots through ExpectPhaseSlots and ExpectAtomSlots
 * (value, parameter number and code for each slot), phase records together with global slots and
 * parameter limits, and fragments of the listing, summary and log. ThreePhaseFixture reads the
 * three-phase file again in SetUp before each of its tests, while the magnetic, time-of-flight and
 * measured-data tests build their own runs. A listing fragment matches as consecutive lines
 * anywhere in the file, so the order of one fragment against another is never checked.
 */
#include "controlfile/phase_section.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include <string>
#include <vector>

#include "controlfile/phase_run.h"

namespace pellamar {
namespace {

using testing::HoldsInOrder;
using testing::PhaseFixture;
using testing::PhaseRun;

// A phase slot after decoding: its value, parameter number and multiplier.
struct PhaseSlot {
    // Numbered from 1; ExpectPhaseSlots turns it into an index.
    int phase;  // 1-based
    // Passed unchanged to Value, Number and Code.
    int slot;
    // Written as a double and rounded to float before the exact comparison, so a literal such as
    // 0.01234 must round to the same float the reader stored.
    double value;
    // Compared with slots.Number: scale code 41 gives 4, atom code 10.00 gives 1, and a fixed code
    // gives 0.
    int k;
    // Compared with slots.Code exactly: 1.0 for code 41, 0 for 10.00, and the whole code (91,
    // 9.99) when the slot is kept fixed.
    float m;
};
// The same row for an atom slot.
struct AtomSlot {
    int atom;  // 0-based over all phases
    int slot;
    double value;
    int k;
    float m;
};

// Checks each row with exact equality on all three values; the trace names the phase and slot so
// that a failing row can be found in its table.
void ExpectPhaseSlots(const ModelStore& store, const std::vector<PhaseSlot>& table) {
    for (const auto& e : table) {
        SCOPED_TRACE("phase " + std::to_string(e.phase) + " slot " + std::to_string(e.slot));
        // phase - 1 because the tables number phases from 1.
        const auto& slots = store.phases[static_cast<std::size_t>(e.phase - 1)].slots;
        EXPECT_EQ(slots.Value(e.slot), static_cast<float>(e.value));
        EXPECT_EQ(slots.Number(e.slot), e.k);
        EXPECT_EQ(slots.Code(e.slot), e.m);
    }
}
// The atom counterpart of ExpectPhaseSlots, with the same exact comparisons.
void ExpectAtomSlots(const ModelStore& store, const std::vector<AtomSlot>& table) {
    for (const auto& e : table) {
        SCOPED_TRACE("atom " + std::to_string(e.atom) + " slot " + std::to_string(e.slot));
        // Atom indices are used as given, already counted from 0.
        const auto& slots = store.atoms[static_cast<std::size_t>(e.atom)].slots;
        EXPECT_EQ(slots.Value(e.slot), static_cast<float>(e.value));
        EXPECT_EQ(slots.Number(e.slot), e.k);
        EXPECT_EQ(slots.Code(e.slot), e.m);
    }
}

// Reads xphases.pcr before each test and keeps the listing and summary text for comparison.
class ThreePhaseFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // All three files must be in the folder before Read: the control file, the pattern data,
        // and the observations for phase 3, which reads integrated intensities.
        run.Write("xphases.pcr", PhaseFixture("xphases.pcr"));
        run.Write("xphases.dat", PhaseFixture("xphases.dat"));
        run.Write("xphases3.hkl", PhaseFixture("xphases3.hkl"));
        // A fatal failure here skips the test body; the box shows why the read stopped.
        ASSERT_TRUE(run.Read("xphases")) << run.LastBox();
        // Captured once, so the tests compare text and do not reread.
        listing = run.Listing("xphases");
        summary = run.Summary("xphases");
    }
    PhaseRun run;
    std::vector<std::string> listing, summary;
};

TEST_F(ThreePhaseFixture, LeavesTheFileAfterTheLimitLines) {
    // The reader stops right after the parameter limit lines and leaves the next line unread.
    EXPECT_EQ(run.NextControlLine(), "NEXT LINE OF THE FILE");
}

TEST_F(ThreePhaseFixture, SlotsHoldTheValuesOfTheFile) {
    const ModelStore& s = run.store;
    ASSERT_EQ(s.phases.size(), 3u);
    ASSERT_EQ(s.atoms.size(), 4u);
    // Rows follow the file within each phase. Scale code 41 gives parameter 4 with code 1, and
    // cell code 61 gives parameter 6, matching the 41.000 and 61.000 the listing prints.
    ExpectPhaseSlots(s, {
        // Phase 1: scale and width lines, split pseudo-Voigt right side, cell,
        // orientation and asymmetry, second-wavelength widths, extra shape,
        // asymmetry and shifts, further parameters (the second one's code 91
        // names parameter 9 > P = 7: kept fixed with its code).
        {1, 1, 0.01234, 4, 1.0f}, {1, 17, 0.5, 0, 0.0f}, {1, 2, 0.1, 0, 0.0f}, {1, 3, 0.01, 0, 0.0f},
        {1, 4, -0.002, 0, 0.0f}, {1, 5, 0.005, 0, 0.0f}, {1, 46, 0.011, 0, 0.0f}, {1, 47, -0.0021, 0, 0.0f},
        {1, 48, 0.0051, 0, 0.0f}, {1, 49, 0.3, 0, 0.0f}, {1, 50, 0.01, 0, 0.0f}, {1, 6, 8.48, 6, 1.0f},
        {1, 7, 5.398, 0, 0.0f}, {1, 8, 6.959, 0, 0.0f}, {1, 9, 90.0, 0, 0.0f}, {1, 14, 0.05, 0, 0.0f},
        {1, 35, 0.01, 0, 0.0f}, {1, 43, 0.02, 0, 0.0f}, {1, 44, -0.003, 0, 0.0f}, {1, 45, 0.006, 0, 0.0f},
        {1, 41, 0.001, 0, 0.0f}, {1, 42, 0.002, 0, 0.0f}, {1, 38, 0.1, 0, 0.0f}, {1, 39, 0.2, 0, 0.0f},
        {1, 40, 0.3, 0, 0.0f}, {1, 60, 1.5, 0, 0.0f}, {1, 61, -2.5, 0, 91.0f},
        // Phase 2: profile matching; the scale code is cleared; harmonics of
        // size model 15, five strain parameters, generalised size.
        {2, 1, 1.0, 0, 0.0f}, {2, 21, 0.1, 0, 0.0f}, {2, 25, 0.5, 0, 0.0f}, {2, 51, 1.0, 0, 0.0f},
        {2, 56, 0.5, 0, 0.0f}, {2, 57, 0.6, 0, 0.0f}, {2, 59, 0.8, 0, 0.0f}, {2, 29, 1.0, 0, 0.0f},
        {2, 34, 6.0, 0, 0.0f}, {2, 10, 100.0, 0, 0.0f}, {2, 43, 0.03, 0, 0.0f}, {2, 41, 0.1, 0, 0.0f},
        {2, 42, 0.2, 0, 0.0f},
        // Phase 3: integrated intensities: six scale factors (1 to 5 and 12),
        // extinction 13 to 19, parameters 35 to 39.
        {3, 1, 1.0, 0, 0.0f}, {3, 5, 5.0, 0, 0.0f}, {3, 12, 6.0, 0, 0.0f}, {3, 13, 0.1, 0, 0.0f},
        {3, 19, 0.7, 0, 0.0f}, {3, 6, 4.0, 0, 0.0f}, {3, 11, 95.0, 0, 0.0f}, {3, 35, 0.35, 0, 0.0f},
        {3, 39, 0.39, 0, 0.0f}, {3, 45, 0.008, 0, 0.0f},
    });
    // Atom 3's slot 8 has parameter 2 with code -1; the other rows are fixed slots with number and
    // code 0.
    ExpectAtomSlots(s, {
        {0, 1, 0.1875, 5, 1.0f}, {0, 4, 1.2, 0, 0.0f}, {0, 5, 0.5, 0, 0.0f},
        {1, 5, 0.5, 1, 0.0f},  // code 10.00: parameter 1 with multiplier 0
        {1, 13, 0.001, 0, 0.0f}, {1, 15, 0.003, 0, 0.0f}, {1, 17, 0.0001, 0, 0.0f},
        {2, 5, 0.5, 0, 9.99f},  // code 9.99: fixed, kept for writing back
        {2, 19, 1.1, 0, 0.0f}, {2, 25, 7.7, 0, 0.0f}, {2, 26, 8.8, 0, 0.0f}, {2, 32, 14.14, 0, 0.0f},
        {3, 1, 0.1, 0, 0.0f}, {3, 8, 0.8, 2, -1.0f}, {3, 16, 1.6, 0, 0.0f},
    });
    const PhaseRecord& p1 = s.phases[0];
    EXPECT_EQ(p1.name, "PbSO4-like nuclear phase");
    EXPECT_EQ(p1.Pr3, 1.0f);     // 0 0 0 becomes the direction 0 0 1
    EXPECT_EQ(p1.Brind, 1.0f);   // below 1.0E-15
    EXPECT_EQ(p1.Npr, ProfileCode::kSplitPseudoVoigt);
    EXPECT_EQ(p1.ATZ, 1234.5f);
    EXPECT_EQ(p1.strainModel, 7);
    EXPECT_EQ(p1.sizeModel, 1);
    EXPECT_EQ(p1.ModS, 1);
    // The three direction vectors are stored as read.
    EXPECT_EQ(p1.shiftAxis, (std::array<float, 3>{0, 0, 1}));
    EXPECT_EQ(p1.plateletVector, (std::array<float, 3>{1, 0, 0}));
    EXPECT_EQ(p1.axialVector, (std::array<float, 3>{0, 1, 0}));
    // Names of the two further parameters, in the order of slots 60 and 61.
    EXPECT_EQ(p1.furtherNames, (std::vector<std::string>{"PAR1", "PAR2"}));
    ASSERT_EQ(p1.distances.size(), 1u);
    EXPECT_EQ(p1.distances[0].label2, "O1");
    EXPECT_EQ(p1.distances[0].distance, 2.7f);
    // The symbol keeps its trailing blanks.
    EXPECT_EQ(p1.symbol, "P n m a             ");
    // Four operators are stored for this symbol.
    EXPECT_EQ(p1.symmetry.Nsym, 4);

    const PhaseRecord& p2 = s.phases[1];
    EXPECT_EQ(p2.Jtyp, 0);  // no second flag line: the global Job
    EXPECT_EQ(p2.Npr, ProfileCode::kTripledPseudoVoigt);
    // Explicit operator lines are kept as text, in file order.
    EXPECT_EQ(p2.symmetryLines.textLines, (std::vector<std::string>{"SYMM x,y,z", "SYMM -x,y+1/2,-z+1/2"}));
    ASSERT_EQ(p2.propagation.size(), 1u);
    EXPECT_EQ(p2.propagation[0].k, (std::array<float, 3>{0.5f, 0, 0}));
    // The three numbers read with the vector.
    EXPECT_EQ(p2.propagation[0].number, (std::array<int, 3>{0, 0, 7}));
    EXPECT_EQ(s.model.Ias, 1);  // profile matching re-orders the reflections each cycle
    EXPECT_EQ(s.model.Dum, 1);

    const PhaseRecord& p3 = s.phases[2];
    // The phase flag line is read as an integrated-intensity phase, so Irf becomes 4.
    EXPECT_EQ(p3.Irf, 4);
    EXPECT_EQ(p3.Str, 0);  // integrated intensities: no generalised strain
    EXPECT_EQ(p3.Sol, 0);
    EXPECT_EQ(p3.RMua, 1.0f);
    EXPECT_EQ(p3.RMub, 3.0f);
    // The second explicit operator, stored as twelve numbers.
    EXPECT_EQ(p3.symmetryLines.matrixRows[1],
              (std::array<double, 12>{-1, 0, 0, 0.5, 0, -1, 0, 0, 0, 0, -1, 0.5}));
    // Flags for the whole section: a phase reads integrated intensities and constraints are
    // present.
    EXPECT_TRUE(s.phaseSection.integratedIntensityPhases);
    EXPECT_TRUE(s.phaseSection.constraints);

    // Global slots, the limits and the repaired zero count.
    EXPECT_EQ(s.model.globalValue[0], 0.01f);
    // Parameter numbers of the global slots are kept in parameters, apart from the values and
    // codes in model; index 0 is the first global slot.
    EXPECT_EQ(s.parameters.globalNumber[0], 1);
    EXPECT_EQ(s.model.globalValue[1], 120.0f);
    EXPECT_EQ(s.parameters.globalNumber[2], 3);
    // Slot 2 has parameter 3 with code -1.
    EXPECT_EQ(s.model.globalCode[2], -1.0f);
    EXPECT_EQ(s.model.globalCode[3], 0.5f);
    EXPECT_EQ(s.model.globalValue[26], 0.5f);  // P0
    EXPECT_EQ(s.model.globalValue[21], 1.0f);  // the file transform's a without a line
    // Seven refined parameters, as the listing reports.
    EXPECT_EQ(s.parameters.MAXS, 7);
    // The limit arrays are indexed by parameter number: limitFlag[5] is parameter 5 and upper[6]
    // belongs to parameter 6 (limits 8 to 9), while parameter 4 has no limit line.
    EXPECT_EQ(s.parameters.limitFlag[5], 1);
    EXPECT_EQ(s.parameters.upper[6], 9.0f);
    EXPECT_EQ(s.parameters.limitFlag[4], 0);
    // Step 3 has zero counts; its observation becomes 1 and its variance 1.0E6, with pattern
    // arrays counted from 1.
    EXPECT_EQ(s.pattern.YOBS[3], 1.0f);
    EXPECT_EQ(s.pattern.VARY[3], 1.0e6f);
}

// The listing texts, written from the description of the phase section.
TEST_F(ThreePhaseFixture, ListsThePhases) {
    // A space and 80 dashes frame each phase heading.
    const std::string rule = " " + std::string(80, '-');
    // Each fragment must appear as consecutive lines. Widths, padding and number formats are
    // compared exactly, so any change to the output format breaks the match.
    const std::vector<std::vector<std::string>> fragments = {
        {" => Number of Least-Squares parameters varied:     7"},
        {" => Microabsorption parameters P0,Cp,Tau:   0.5000    0.00  0.2000    0.00  0.1000    0.00"},
        {" => Background parameters and codes ==>", " => Origin of polynomial at 2theta:   20.000 degrees",
         "0.120000E+03-.150000E+010.250000E+000.000000E+000.000000E+000.000000E+00",
         "       21.00      -31.00       30.50        0.00        0.00        0.00",
         " => Displacement peak-shift parameter and code:     0.02    0.00",
         " => Transparency peak-shift parameter and code:     0.03    0.00"},
        {rule, " => Phase  No. 1      PbSO4-like nuclear phase", rule,
         " => Schakal File (*.sch) is output for phase: 1", " => Crystal Structure Refinement",
         " => The   11th profile function was selected for phase no.  1", " => Number of atoms:    3",
         " => Number   of   distance    constraints:    1", " => Number of magnetic moment constraints:    0",
         " => Preferred orientation vector:   0.0000  0.0000  1.0000", "",
         " => Number of propagation vectors [K] =   0"},
        {"", " ==> CODEWORDS FOR PROFILE PARAMETERS:", " => Overall scale factor:   41.000",
         " => ETA (p-Voigt) OR M (Pearson VII):    0.000", " => Overall temperature factor:    0.000",
         " => Halfwidth U,V,W:    0.000   0.000   0.000", " => X and Y parameters:    0.000   0.000",
         " => Direct cell parameters:   61.000   0.000   0.000   0.000   0.000   0.000",
         " => Preferred orientation parameters:    0.000   0.000",
         " => Asymmetry parameters     :    0.000   0.000   0.000   0.000",
         " => Strain parameters        :    0.000   0.000   0.000",
         " => Size   parameters        :    0.000   0.000",
         " => CU2,CV2,CW2 for lambda(2) :   0.000   0.000   0.000",
         " => Split pV right halfwidth parameters CUr,CVr,CWr:    0.000   0.000   0.000",
         " => Split pV right CEtaR0 and CXr parameters:    0.000   0.000",
         " => Left and right CPar (FWHM~Par/TanT):   0.000   0.000", "",
         " => Further parameters defined by user: ", "  PAR1      1.5000      0.0000",
         "  PAR2     -2.5000     91.0000"},
        {"", " => Constraints on distances for phase  1", "",
         "    Distance between Pb   and O1   is   2.70000 with standard error:   0.01000",
         " -> The following operation will be applied to the second atom:",
         "    ITnum  Rotation part       Associated Translation",
         "     ( 1) ( x, y, z)     + {  0.0000  0.0000  0.0000}"},
        {rule, " => Phase  No. 2      Profile matching, explicit operators", rule,
         " => Pattern Matching (fixed scale)", " => Input data: Integrated Intensities",
         " => The    4th profile function was selected for phase no.  2"},
        {" => Further shape parameters :   0.000   0.000",
         " => Additional strain parameters and codes: ",
         "   0.10000E+00   0.20000E+00   0.30000E+00   0.40000E+00   0.50000E+00",
         "       0.00000       0.00000       0.00000       0.00000       0.00000", "",
         " => Generalized Size parameters and codes", "",
         "  0.1000E+01  0.2000E+01  0.3000E+01  0.4000E+01  0.5000E+01  0.6000E+01",
         "      0.0000      0.0000      0.0000      0.0000      0.0000      0.0000"},
        {" => Integrated intensities as observations for phase:  3", " => Structural model provided by user"},
        {"", " ==> CODEWORDS FOR Scale and Extinction PARAMETERS:", "",
         " => Scale factors:    0.000   0.000   0.000   0.000   0.000   0.000",
         " => Extinction  parameters:    0.000   0.000   0.000   0.000   0.000   0.000   0.000"},
        {"", " => The following parameter limits have been read:", "",
         "  -> Parameter no.:    5 Limits:     0.0000    1.0000",
         "  -> Parameter no.:    6 Limits:     8.0000    9.0000"},
        {" => Zero counts at step no.      3 at 2theta  11.0000"},
    };
    // On failure the first and last lines identify the fragment.
    for (const auto& f : fragments) EXPECT_TRUE(HoldsInOrder(listing, f)) << f.front() << " ... " << f.back();
    // The summary carries its own phase-2 line, which differs from the listing's.
    EXPECT_TRUE(HoldsInOrder(summary, {" => Pattern Matching (fixed scale) for phase: 2"}));
    EXPECT_TRUE(HoldsInOrder(summary, {" => Integrated intensities as observations for phase:  3"}));
    // The fixed scale of phase 2 also reaches the log.
    EXPECT_TRUE(run.LogHas(" => Scale factor fixed for phase:       2"));
    // Marks a read that completed the section.
    EXPECT_TRUE(run.LogHas(" => End of preliminary calculations !"));
}

// Magnetic (Cartesian, explicit magnetic matrices, augmented vectors,
// generalised strain, size model 16), combined spherical (time-reversal
// line, the four content codes) and conical phases, neutron data with the
// Debye-like background.
TEST(PhaseSection, MagneticCombinedAndConicalPhases) {
    // Magnetic file and data; the store ends with six atoms over three phases.
    PhaseRun run;
    run.Write("magnetic.pcr", PhaseFixture("magnetic.pcr"));
    run.Write("magnetic.dat", PhaseFixture("magnetic.dat"));
    ASSERT_TRUE(run.Read("magnetic")) << run.LastBox();
    // Reading ends after the limit lines here too.
    EXPECT_EQ(run.NextControlLine(), "NEXT LINE OF THE FILE");
    const ModelStore& s = run.store;
    ASSERT_EQ(s.atoms.size(), 6u);
    // Only the first two phases have slot rows; the conical phase is checked through its atoms and
    // Jtyp.
    ExpectPhaseSlots(s, {
        {1, 1, 1.0, 3, 1.0f}, {1, 51, 1.0, 0, 0.0f}, {1, 56, 0.6, 0, 0.0f}, {1, 57, 0.7, 0, 0.0f},
        {1, 58, 0.0, 0, 0.0f},  // size model 16: the seventh harmonic alone on its line
        {1, 18, 0.11, 0, 0.0f}, {1, 22, 0.15, 0, 0.0f}, {1, 23, 0.16, 0, 0.0f}, {1, 27, 0.2, 0, 0.0f},
        {1, 11, 120.0, 0, 0.0f},
        {2, 18, 0.21, 0, 0.0f}, {2, 27, 0.3, 0, 0.0f}, {2, 29, 1.0, 0, 0.0f}, {2, 34, 6.0, 0, 0.0f},
    });
    // Atom 0's moment is slot 6 with parameter 2 and code 1; the conical atom 5 fills slots 6, 7,
    // 9 and 10.
    ExpectAtomSlots(s, {
        {0, 6, 3.5, 2, 1.0f}, {0, 13, 0.001, 0, 0.0f}, {0, 15, 0.003, 0, 0.0f},
        {1, 6, 4.0, 0, 0.0f}, {1, 12, 0.0, 0, 0.0f},
        {3, 13, 0.001, 0, 0.0f}, {3, 18, 0.0006, 0, 0.0f},
        {4, 7, 90.0, 0, 0.0f}, {4, 8, 45.0, 0, 0.0f}, {4, 13, 0.007, 0, 0.0f},
        {5, 6, 2.0, 0, 0.0f}, {5, 7, 30.0, 0, 0.0f}, {5, 9, 10.0, 0, 0.0f}, {5, 10, 20.0, 0, 0.0f},
    });
    EXPECT_EQ(s.atoms[0].Mag, 1);
    EXPECT_EQ(s.atoms[0].MagPh, 0.25f);
    EXPECT_EQ(s.atoms[3].N_t, 2);  // Icod of the combined form
    const PhaseRecord& p1 = s.phases[0];
    // Nvk stays 1 with the augmented flag set, even though the listing counts [K]+[-K] = 2.
    EXPECT_TRUE(p1.augmented);
    EXPECT_EQ(p1.Nvk, 1);
    // The number read with the first propagation vector.
    EXPECT_EQ(p1.propagation[0].number[0], 4);
    EXPECT_EQ(p1.Jtyp, 1);
    EXPECT_EQ(p1.symmetryLines.MagMat, 1);
    // The first operator's magnetic part carries the phase 0.25, the same value as atom 0's MagPh.
    EXPECT_EQ(p1.symmetry.operators[0].magnetic[0].MPhas, 0.25f);
    ASSERT_EQ(p1.moments.size(), 1u);
    EXPECT_EQ(p1.moments[0].label, "Mn");
    EXPECT_EQ(p1.moments[0].moment, 3.5f);
    const PhaseRecord& p2 = s.phases[1];
    EXPECT_TRUE(p2.magneticSymmetry);
    EXPECT_EQ(p2.timeReversal, (std::vector<int>{1, -1}));
    EXPECT_EQ(s.phases[2].Jtyp, 1);  // a magnetic phase without a job of its own: neutrons
    // Debye-like distances below 1.0E-5 become 1.
    EXPECT_EQ(s.model.globalValue[15], 1.5f);
    // The value in slot 16 (0-based) was below 1.0E-5 and became 1; slot 15 keeps its 1.5.
    EXPECT_EQ(s.model.globalValue[16], 1.0f);

    const auto listing = run.Listing("magnetic");
    // Each fragment is matched as consecutive lines, empty lines included.
    const std::vector<std::vector<std::string>> fragments = {
        {" => Background Polynomial parameters and codes ==>", "",
         "0.100000E+020.100000E+010.000000E+000.000000E+000.000000E+000.000000E+00",
         "        0.00        0.00        0.00        0.00        0.00        0.00",
         " => Background Bc(i) parameters and codes ==>", ""},
        {" => Magnetic Structure Refinement", " => Fourier coefficients: S=1/2 (m1 u+ i m2 v), with u.v=0",
         "    ( -> M3(imag) or Phi(imag) is calculated to satisfy u.v=0 )"},
        {" => Number of magnetic moment constraints:    1", " => Preferred orientation vector:   0.0000  0.0000  1.0000",
         "", " => The list of [K] vectors has been augmented with [-K]", "",
         " => Number of propagation vectors [K]+[-K] =   2"},
        {" => Strain parameters        :    0.000   0.000   0.000", " => Size   parameters        :    0.000   0.000"},
        {"", " => Generalized Strain parameters and codes", "",
         "   0.11000E+00   0.12000E+00   0.13000E+00   0.14000E+00   0.15000E+00"},
        {"", " => Constraints on magnetic moments for phase  1", "",
         "    Moment of Mn is    3.500 with standard error:  0.10000", ""},
        {" => Crystal+Magnetic(Spherical) Structure Refinement"},
        {" => Magnetic model provided by user"},
    };
    for (const auto& f : fragments) EXPECT_TRUE(HoldsInOrder(listing, f)) << f.front() << " ... " << f.back();
}

TEST(PhaseSection, TimeOfFlightLines) {
    PhaseRun run;
    run.Write("tof.pcr", PhaseFixture("tof.pcr"));
    run.Write("tof.dat", PhaseFixture("tof.dat"));
    // On a failed read the last log line is printed as well.
    ASSERT_TRUE(run.Read("tof")) << run.LastBox() << (run.ui.log.empty() ? "" : run.ui.log.back());
    EXPECT_EQ(run.NextControlLine(), "NEXT LINE OF THE FILE");
    const ModelStore& s = run.store;
    EXPECT_EQ(s.model.globalValue[7], 6000.0f);  // Dtt1
    // Dtt1's code 11.000 in the listing decodes to parameter 1.
    EXPECT_EQ(s.parameters.globalNumber[7], 1);
    EXPECT_EQ(s.model.globalValue[8], -1.0f);    // Dtt2
    EXPECT_EQ(s.model.globalValue[25], 0.5f);    // 2sinTh
    // Kept fixed with code 0.
    EXPECT_EQ(s.model.globalCode[25], 0.0f);
    EXPECT_EQ(s.model.MORE, 0);
    // Time-of-flight slots of phase 1; the scale code 21 gives parameter 2.
    ExpectPhaseSlots(s, {
        {1, 1, 2.0, 2, 1.0f}, {1, 4, 10.0, 0, 0.0f}, {1, 47, 1.5, 0, 0.0f}, {1, 14, 0.1, 0, 0.0f},
        {1, 37, 0.4, 0, 0.0f}, {1, 41, 0.5, 0, 0.0f}, {1, 42, 0.6, 0, 0.0f}, {1, 21, 0.1, 0, 0.0f},
        {1, 25, 0.5, 0, 0.0f},
    });
    const auto listing = run.Listing("tof");
    EXPECT_TRUE(HoldsInOrder(listing, {" => D-spacing to T.O.F. coefficient 1 and code:   6000.000    11.000",
                                       " => D-spacing to T.O.F. coefficient 2 and code:     -1.000     0.000",
                                       " => T.O.F. 2theta average detector angle      :      0.500"}));
    EXPECT_TRUE(HoldsInOrder(listing, {" => Overall scale factor:   21.000", " => T.O.F. Peak shape parameter 1:    0.000",
                                       " => Overall temperature factor:    0.000",
                                       " => T.O.F. Peak shape parameter 2,3,4:    0.000   0.000   0.000",
                                       " => T.O.F. Peak shape parameter 5,6:    0.000   0.000"}));
    EXPECT_TRUE(HoldsInOrder(listing, {" => T.O.F. Peak shape parameter 7,8,9,10:    0.000   0.000   0.000   0.000"}));
}

// Control files written by hand for the published structures of the measured
// data sets (the data files as the intensity tests keep them): each reads
// without error, every refined parameter is carried (no hole), and the
// listing names the phases, their kinds and counts.
TEST(PhaseSection, MeasuredDataSetsRead) {
    // One row per measured data set, with the refined count P its control file must reach.
    const struct {
        const char* code;
        const char* data;
        int P;
        std::vector<std::vector<std::string>> fragments;
    } cases[] = {
        {"pbso4", "PBSO4.XRA", 29,
         {{" ==> Angular range, step and number of points:",
           "     2Thmin:  10.0000  2Thmax: 160.0000  Step:   0.0250  No. of points:   6001"},
          {" => Phase  No. 1      PbSO4"}, {" => Crystal Structure Refinement"}, {" => Number of atoms:    5"}}},
        {"fap", "FAP.XRA", 30, {{" => Phase  No. 1      Fluorapatite"}, {" => Number of atoms:    7"}}},
        {"garnet", "garnet.raw", 22, {{" => Phase  No. 1      Garnet"}, {" => Number of atoms:    6"}}},
        {"nac", "nac_11bm.dat", 27, {{" => Phase  No. 1      NAC"}, {" => Number of atoms:    6"}}},
        {"lamno3", "LaMnO3_50k.gsas", 27,
         {{" => Phase  No. 1      LaMnO3 nuclear"},
          {" => Magnetic Structure Refinement"},
          {" => Number of atoms:    1", " => Number   of   distance    constraints:    0",
           " => Number of magnetic moment constraints:    0",
           " => Preferred orientation vector:   0.0000  0.0000  1.0000", "",
           " => Number of propagation vectors [K] =   1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        PhaseRun run;
        const std::string code = c.code;
        run.Write(code + ".pcr", PhaseFixture("measured/" + code + ".pcr"));
        // Copies the data under code + ".dat" whatever its source name or format, so the control
        // file finds it through the run's code.
        run.Write(code + ".dat",
                  testing::ReadFile(std::filesystem::path(PELLAMAR_TEST_DATA) / "intensity" / c.data));
        ASSERT_TRUE(run.Read(code)) << run.LastBox();
        // MAXS must equal P exactly.
        EXPECT_EQ(run.store.parameters.MAXS, c.P);
        const auto listing = run.Listing(code);
        // The count is right-aligned in five columns, so 29 gives "   29"; the four-space branch
        // covers a single digit.
        EXPECT_TRUE(HoldsInOrder(listing, {" => Number of Least-Squares parameters varied: " +
                                           std::string(c.P < 10 ? "    " : "   ") + std::to_string(c.P)}));
        for (const auto& f : c.fragments) EXPECT_TRUE(HoldsInOrder(listing, f)) << f.front();
        // Each read must get through the preliminary calculations.
        EXPECT_TRUE(run.LogHas(" => End of preliminary calculations !"));
    }
}

}  // namespace
}  // namespace pellamar
