// The results of a cycle: the model is updated before it is listed, and the
// listing, summary and ".rpa" records carry the new values, shifts and
// deviations.
#include "refine/cycle_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "io/units.h"
#include "model/model_store.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

// Reads a file's lines with trailing blanks removed. An all-blank line becomes empty, because
// find_last_not_of returns npos and npos + 1 wraps to 0.
std::vector<std::string> TrimmedLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find_last_not_of(' ') + 1));
    return lines;
}

// Matches whole lines exactly, so expected strings must keep their leading blanks and carry no
// trailing ones.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The number of value lines (starting with five blanks) right after `label`.
int BlockLength(const std::vector<std::string>& lines, const std::string& label) {
    auto at = std::find(lines.begin(), lines.end(), label);
    if (at == lines.end()) return -1;
    int n = 0;
    // rfind with start 0 matches only at the front, so this counts the lines that begin with five
    // blanks and stops at the first that does not. A missing label gives -1 from the check above.
    for (++at; at != lines.end() && at->rfind("     ", 0) == 0; ++at) ++n;
    return n;
}

// One triclinic phase with one atom: x is parameter 1 (limited to at most
// 0.30), alpha parameter 2 (shifted onto 89.99995), B parameter 3 with a
// deviation above 1.
struct OneAtomRun {
    // The directory is declared first, so it is built before the units open their files and is
    // destroyed after the store.
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store{ui};
    LimitWork limits;
    UpdateRecord record;

    // Opens the listing, summary and rpa units under the fixed names the tests read back, then
    // sets up a two-cycle run with one phase and one atom.
    OneAtomRun() {
        store.units.Open(unit::kListing, "t.out", OpenStatus::kNew);
        store.units.Open(unit::kSummary, "t.sum", OpenStatus::kNew);
        store.units.Open(unit::kRpa, "t.rpa", OpenStatus::kNew);
        Model& m = store.model;
        m.NCY = 2;
        m.Rpa = 1;
        m.Nre = 1;
        m.Cry = 1;  // no pattern: no agreement blocks
        store.phases.resize(1);
        PhaseRecord& p = store.phases[0];
        p.name = "Test phase";
        p.symbol = "P -1";
        p.Nat = 1;
        p.Npr = ProfileCode::kPseudoVoigt;
        p.slots.Value(phase_slot::kScale) = 1.0f;
        const float cell[6] = {5.0f, 6.0f, 7.0f, 89.5f, 100.0f, 110.0f};
        for (int i = 0; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = cell[i];
        // Alpha, the fourth cell value, is refined as parameter 2 with code 1.
        p.slots.Number(phase_slot::kCell + 3) = 2, p.slots.Code(phase_slot::kCell + 3) = 1.0f;
        store.atoms.resize(1);
        AtomRecord& a = store.atoms[0];
        a.label = "Fe1";
        a.slots.Value(atom_slot::kX) = 0.25f;
        a.slots.Value(atom_slot::kBiso) = 0.5f;
        a.slots.Value(atom_slot::kOcc) = 1.0f;
        a.slots.Number(atom_slot::kX) = 1, a.slots.Code(atom_slot::kX) = 1.0f;
        a.slots.Number(atom_slot::kBiso) = 3, a.slots.Code(atom_slot::kBiso) = 1.0f;
        // There are three refined parameters, and only parameter 1 carries limits.
        store.parameters.MAXS = 3;
        store.parameters.limitFlag[1] = 1;
        store.parameters.lower[1] = 0.0f;
        store.parameters.upper[1] = 0.30f;
        NormalEquations& ne = store.normal;
        ne.P = 3;
        // Each v is a parameter's shift and each a diagonal its variance. Parameter 1 moves x by
        // 0.1 with deviation sqrt(1e-6) = 0.001. Parameter 2 moves alpha by 0.49995 with deviation
        // 0.01. Parameter 3 leaves B unmoved, with deviation sqrt(4) = 2.
        ne.v(1) = 0.1f, ne.a(1, 1) = 1.0e-6f;
        ne.v(2) = 0.49995f, ne.a(2, 2) = 1.0e-4f;
        ne.v(3) = 0.0f, ne.a(3, 3) = 4.0f;
    }
    // Closing every unit afterwards is what lets the tests read complete files. converged selects
    // the branch that keeps the values and zeroes the shifts.
    void Run(int cycle, bool converged) {
        CycleResultInputs in;
        in.limits = &limits;
        in.record = &record;
        WriteCycleResults(store, cycle, converged, in);
        store.units.CloseAll();
    }
};

TEST(CycleResults, TheListedValuesAreTheUpdatedOnes) {
    OneAtomRun run;
    run.Run(2, false);
    const auto out = TrimmedLines("t.out");
    ASSERT_GE(out.size(), 3u);
    // The listing starts with a line of '1' and 120 plus signs, and the cycle number is on the
    // third line.
    EXPECT_EQ(out[0], "1" + std::string(120, '+'));
    EXPECT_EQ(out[2], " => CYCLE No.:    2");
    EXPECT_TRUE(Has(out, " => Phase  1 Name: Test phase"));
    EXPECT_TRUE(Has(out, " Atom      x       dx      sx       y       dy      sy       z       dz      sz       B"
                         "       dB      sB      occ.    docc.   socc."));
    // x clamped at 0.30 (shift 0.05), B's deviation 2 shown as 0.999999.
    EXPECT_TRUE(Has(out, " Fe1    0.30000 0.05000 0.00100  0.00000 0.00000 0.00000  0.00000 0.00000 0.00000 "
                         " 0.50000 0.00000 1.00000  1.00000 0.00000 0.00000"));
    // alpha 89.5 + 0.49995 = 89.99995 is listed as 90.
    EXPECT_TRUE(Has(out, "      90.000000   0.499950   0.010000"));
    // The stored alpha must be exactly 90.0f as well, not only the printed one.
    EXPECT_EQ(run.store.phases[0].slots.Value(phase_slot::kCell + 3), 90.0f);
    EXPECT_TRUE(Has(out, " => WARNING!! the following parameters have gone out of limits!"));
    // 0.25 + 0.1 = 0.35 exceeds the upper limit of 0.30, so parameter 1 is reported as fixed to
    // that limit.
    EXPECT_TRUE(Has(out, "  -> Parameter no.:   1 Fixed to:     0.3000"));

    const auto sum = TrimmedLines("t.sum");
    EXPECT_TRUE(Has(sum, " ==> RESULTS OF REFINEMENT:"));
    EXPECT_TRUE(Has(sum, " => No. of fitted parameters:    3"));
    EXPECT_TRUE(Has(sum, " => Phase No.  1 Test phase                              P -1"));
    // Deviations in parentheses are in units of the last shown digit. x's 0.001 at five decimals
    // is 100, while B's 2 at three decimals would be 2000 and is shown as 999.
    EXPECT_TRUE(Has(sum, " Fe1   0.30000( 100)  0.00000(   0)  0.00000(   0)  0.500(999)  1.000(  0)"));

    const auto rpa = TrimmedLines("t.rpa");
    EXPECT_TRUE(Has(rpa, "PHAS1Test phase"));
    EXPECT_TRUE(Has(rpa, "ATOM Fe1    0.30000   0.00000   0.00000   0.50000   1.00000  0  0"));
    // The rpa deviation record gives B's deviation of 2 as 1.00000, as the listing does.
    EXPECT_TRUE(Has(rpa, "SIGM        0.00100   0.00000   0.00000   1.00000   0.00000"));
    EXPECT_TRUE(Has(rpa, "CELL    5.00000   6.00000   7.00000  90.00000 100.00000 110.00000"));
}

TEST(CycleResults, AtConvergenceTheValuesStayAndTheShiftsAreZero) {
    OneAtomRun run;
    // Cycle 1 is converged, so the model must keep x at 0.25 and alpha at 89.5 even though the
    // normal equations hold nonzero shifts.
    run.Run(1, true);
    EXPECT_EQ(run.store.atoms[0].slots.Value(atom_slot::kX), 0.25f);
    EXPECT_EQ(run.store.phases[0].slots.Value(phase_slot::kCell + 3), 89.5f);
    const auto out = TrimmedLines("t.out");
    EXPECT_TRUE(Has(out, " =>  Convergence reached at this CYCLE !!!!"));
    EXPECT_TRUE(Has(out, " =>  Parameter shifts set to zero"));
    // The shifts are zero, but x's deviation of 0.001 is still listed.
    EXPECT_TRUE(Has(out, " Fe1    0.25000 0.00000 0.00100  0.00000 0.00000 0.00000  0.00000 0.00000 0.00000 "
                         " 0.50000 0.00000 1.00000  1.00000 0.00000 0.00000"));
    // The convergence note also goes to the user interface log.
    EXPECT_TRUE(Has(run.ui.log, " Convergence reached at this CYCLE !!!!"));
}

TEST(CycleResults, MagneticPhasesListTheirMomentsAndRestraints) {
    OneAtomRun run;
    PhaseRecord& p = run.store.phases[0];
    p.Jbt = 1;
    // The angles are set to right angles and alpha is no longer refined, so parameter 2 is unused.
    for (int i = 3; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = 90.0f;
    p.slots.Number(phase_slot::kCell + 3) = 0;
    AtomRecord& a = run.store.atoms[0];
    a.slots.Value(atom_slot::kMoment) = 3.0f;
    a.slots.Value(atom_slot::kMoment + 1) = 4.0f;
    // One moment restraint named Fe, with target 5.5 and sigma 0.25, is set against the atom's
    // moment sqrt(3² + 4²) = 5.
    p.moments = {MomentConstraint{"Fe", 5.5f, 0.25f}};
    RestraintResults restraints;
    restraints.phases.resize(1);
    // The restraints are computed before the results are written. The 2.0 is the factor that turns
    // the restraint sum of 4 into SM = 8 below.
    ApplyConstraints(run.store, 2.0f, restraints);
    run.store.agreementSums.all.residual = 100.0f;
    CycleResultInputs in;
    in.limits = &run.limits;
    in.record = &run.record;
    in.restraints = &restraints;
    WriteCycleResults(run.store, 2, false, in);
    run.store.units.CloseAll();
    const auto out = TrimmedLines("t.out");
    EXPECT_TRUE(Has(out, " Atom      Mx     dMx    sMx      My     dMy    sMy      Mz     dMz    sMz       M      sM"
                         "   MPhas  dMPhas  sMPhas"));
    EXPECT_TRUE(Has(out, " Fe1     3.000   0.000   0.000   4.000   0.000   0.000   0.000   0.000   0.000   5.000"
                         "   0.000   0.000   0.000   0.000"));
    EXPECT_TRUE(Has(out, "    (Fe  ):          5.50000   5.00000     2.00000"));
    // One restraint of (5.5 - 5)^2 / 0.25^2 = 4; SM = chi2s * 4 = 8; S2 = 100.
    EXPECT_TRUE(Has(out, "         Sum{W(Mobs-Mcal)**2}/ 1 =   0.400E+01     SM/S2 =     0.08000"));
    // sqrt(0.5² / 1) = 0.5 over the single restraint.
    EXPECT_TRUE(Has(out, "   Rms=Sqrt{Sum[Mobs-Mcal]**2/ 1}=    0.5000"));
    const auto rpa = TrimmedLines("t.rpa");
    EXPECT_TRUE(Has(rpa, "MOMR Fe1    3.00000   4.00000   0.00000"));
    // The summary gets its own section for the magnetic restraints.
    EXPECT_TRUE(Has(TrimmedLines("t.sum"), " => Slack Constraints(mag):"));
}

TEST(CycleResults, TimeOfFlightPhasesAndGlobalsUseTheirOwnBlocks) {
    OneAtomRun run;
    Model& m = run.store.model;
    // Job -1 selects the time-of-flight blocks checked below.
    m.Job = -1;
    m.Cry = 0;
    m.Nba = 2;  // no polynomial block
    m.globalValue[7] = 7000.5f;  // Dtt1
    run.store.parameters.globalNumber[7] = 3;
    m.globalCode[7] = 1.0f;
    // Parameter 3 now shifts by 2, so Dtt1 becomes 7000.5 + 2 = 7002.5 and B becomes 0.5 + 2 =
    // 2.5, each with deviation sqrt(4) = 2.
    run.store.normal.v(3) = 2.0f;
    run.Run(2, false);
    const auto out = TrimmedLines("t.out");
    EXPECT_TRUE(Has(out, " => T.O.F. extinct. parameter :   0.000000  0.000000  0.000000"));
    EXPECT_TRUE(Has(out, " => T.O.F. FWHM: sig2,sig1,sig0:"));
    EXPECT_TRUE(Has(out, " => T.O.F. FWHM: GAM2,GAM1,GAM0:"));
    EXPECT_TRUE(Has(out, " => STRAIN PARAMETER  LSTR :"));
    EXPECT_TRUE(Has(out, " ==> GLOBAL PARAMETERS:"));
    // Dtt1 and B share parameter 3: both moved by 2.
    EXPECT_TRUE(Has(out, " => T.O.F.- dtt1 (    TOFo=dtt1*dsp    ):   7002.50      2.00      2.00"));
    EXPECT_EQ(run.store.atoms[0].slots.Value(atom_slot::kBiso), 2.5f);
    const auto sum = TrimmedLines("t.sum");
    // The summary shows the value and the deviation, without the shift.
    EXPECT_TRUE(Has(sum, " => T.O.F.- dtt1 (    TOFo=dtt1*dsp    ):   7002.50      2.00"));
}

// Every value below that is refined carries parameter 2: shift 0.49995,
// deviation 0.01. The expected lines are gfortran's
// (tests/refine/make_cycle_block_lines.f90).
void Refine(PhaseRecord& p, int slot, float value) {
    p.slots.Value(slot) = value;
    p.slots.Number(slot) = 2;
    p.slots.Code(slot) = 1.0f;
}
void Refine(AtomRecord& a, int slot, float value) {
    a.slots.Value(slot) = value;
    a.slots.Number(slot) = 2;
    a.slots.Code(slot) = 1.0f;
}

TEST(CycleResults, FurtherPhaseBlocksListTheirSlotsAsTheyApply) {
    // Each case sets up the phase and lists the lines the listing, summary and rpa must contain
    // and the lines the listing must not contain. It also names the blocks whose counts of value
    // lines must match.
    struct Case {
        const char* what;
        std::function<void(Model&, PhaseRecord&)> setup;
        std::vector<std::string> listing, summary, rpa, absent;
        std::vector<std::pair<std::string, int>> blocks;  // label and number of value lines
    };
    const std::vector<Case> cases = {
        {"constant wavelength",
         [](Model&, PhaseRecord& p) {
             p.Npr = ProfileCode::kNumerical;  // two further shape parameters
             p.Sol = 1;
             p.strainModel = 9;
             p.sizeModel = 15;
             // Refined values read value + 0.49995: 0.0123 gives 0.51225, -0.031 in slot 39 gives
             // 0.46895, -2.25e-3 in slot 22 gives 0.4977, and 0.8 in slot 51 gives 1.29995.
             Refine(p, 41, 0.0123f);
             p.slots.Value(42) = -1.5f;
             p.slots.Value(38) = 0.25f;
             Refine(p, 39, -0.031f);
             p.slots.Value(21) = 1.5e-4f;
             Refine(p, 22, -2.25e-3f);
             Refine(p, 51, 0.8f);
         },
         {" => Further shape parameters:", "       0.512250  0.499950  0.010000",
          " => Additional Asymmetry & Shift Parameters", "       0.468950  0.499950  0.010000",
          " => Additional strain parameters:", "        0.15000E-03   0.00000E+00   0.00000E+00",
          "        0.49770E+00   0.49995E+00   0.10000E-01", " => Spherical Harmonics coeff.(size):",
          "       1.299950  0.499950  0.010000"},
         {" => Further shape parameters:", "       0.512250  0.010000", "        0.49770E+00   0.10000E-01"},
         {},
         {" => Absorption parameters:", " => Generalized strain parameters:", " => Generalized size parameters ==>"},
         {{" => Further shape parameters:", 2},
          {" => Additional Asymmetry & Shift Parameters", 3},
          {" => Additional strain parameters:", 5},
          {" => Spherical Harmonics coeff.(size):", 9}}},
        {"time of flight",
         [](Model& m, PhaseRecord& p) {
             m.Job = -1;
             p.Npr = ProfileCode::kNumerical;
             p.Str = 3;
             p.sizeModel = 16;
             // Here 0.5 gives 0.99995, 2.5e-3 in slot 18 gives 0.50245, and 0.0 in slot 30 gives
             // 0.49995.
             Refine(p, 41, 0.5f);
             Refine(p, 18, 2.5e-3f);
             p.slots.Value(19) = -1.25e-5f;
             Refine(p, 30, 0.0f);
             PropagationVector k;
             k.k = {0.5f, 0.0f, 0.125f};
             // Only the third component of the vector is refined: 0.125 + 0.49995 = 0.62495.
             k.number[2] = 2;
             k.code[2] = 1.0f;
             p.propagation = {k};
         },
         {" => Absorption parameters:", "       0.999950  0.499950  0.010000",
          " => Generalized strain parameters:", "        0.50245E+00   0.49995E+00   0.10000E-01",
          "       -0.12500E-04   0.00000E+00   0.00000E+00", " => Generalized size parameters ==>",
          "        0.49995E+00   0.49995E+00   0.10000E-01",
          " => Propagation Vector  1 [K]=  0.500000  0.000000  0.000000  0.000000  0.000000  0.000000  0.624950"
          "  0.499950  0.010000"},
         {" => Propagation Vector  1 [K]=  0.500000  0.000000  0.000000  0.000000  0.624950  0.010000"},
         {"GSTR    0.50245E+00  -0.12500E-04   0.00000E+00   0.00000E+00   0.00000E+00   0.00000E+00   0.00000E+00"
          "   0.00000E+00   0.00000E+00   0.00000E+00",
          "SIGM    0.10000E-01   0.00000E+00   0.00000E+00   0.00000E+00   0.00000E+00   0.00000E+00   0.00000E+00"
          "   0.00000E+00   0.00000E+00   0.00000E+00",
          "NNVK    1", "VECK1   0.50000   0.00000   0.62495"},
         {" => Further shape parameters:", " => Additional strain parameters:"},
         {{" => Absorption parameters:", 2},
          {" => Generalized strain parameters:", 10},
          {" => Generalized size parameters ==>", 6},
          {" => Spherical Harmonics coeff.(size):", 7}}},
    };
    for (const Case& c : cases) {
        OneAtomRun run;
        // Each case gets a fresh run, so nothing written by one case reaches another.
        c.setup(run.store.model, run.store.phases[0]);
        run.Run(2, false);
        // All three files are read only after Run has closed the units.
        const auto out = TrimmedLines("t.out"), sum = TrimmedLines("t.sum"), rpa = TrimmedLines("t.rpa");
        for (const auto& l : c.listing) EXPECT_TRUE(Has(out, l)) << c.what << ": " << l;
        for (const auto& l : c.summary) EXPECT_TRUE(Has(sum, l)) << c.what << ": " << l;
        for (const auto& l : c.rpa) EXPECT_TRUE(Has(rpa, l)) << c.what << ": " << l;
        for (const auto& l : c.absent) EXPECT_FALSE(Has(out, l)) << c.what << ": " << l;
        for (const auto& [label, n] : c.blocks) EXPECT_EQ(BlockLength(out, label), n) << c.what << ": " << label;
        // When no rpa lines are expected, the rpa file must also lack the propagation-vector count
        // record.
        if (c.rpa.empty()) {
            EXPECT_FALSE(Has(rpa, "NNVK    1")) << c.what;
        }
    }
}

TEST(CycleResults, MomentFormsListTheirOwnColumnsAndRecords) {
    struct Case {
        const char* what;
        int Jbt;
        std::function<void(AtomRecord&)> setup;
        std::vector<std::string> listing, summary, rpa;
    };
    // Jbt picks the moment form. Each case sets the atom's slots from 6 onward and checks the
    // columns and records that form writes.
    const std::vector<Case> cases = {
        {"spherical components", -1,
         [](AtomRecord& a) {
             // The refined moment becomes 2.5 + 0.49995 = 2.99995, listed as 3.000 with shift
             // 0.500 and deviation 0.010. In the summary, 0.01 at three decimals is shown as (10).
             Refine(a, 6, 2.5f);
             a.slots.Value(7) = 30.0f;
             a.slots.Value(8) = 90.0f;
             // MagPh appears under the MPhas column.
             a.MagPh = 0.25f;
         },
         {" Atom     Mom    dMom   sMom      Ph     dPh    sPh     Tet    dTet   sTet       M      sM   MPhas  dMPhas"
          "  sMPhas",
          " Mn      3.000   0.500   0.010  30.000   0.000   0.000  90.000   0.000   0.000   3.000   0.010   0.250"
          "   0.000   0.000"},
         {" Mn      3.000(10)      30.000      90.000   3.000(10)"},
         {"SPHR Mn     2.99995  30.00000  90.00000", "SIGM        0.01000   0.00000   0.00000",
          "SPHI Mn     0.00000   0.00000   0.00000"}},
        {"combined form: the moment phase is refined in slot 12", 10,
         [](AtomRecord& a) {
             // Components 3 and 4 give M = 5. Slot 12, refined from 0.1, becomes 0.59995 and is
             // listed as 0.600 under MPhas, with shift 0.500 and deviation 0.010.
             a.slots.Value(6) = 3.0f;
             a.slots.Value(7) = 4.0f;
             Refine(a, 12, 0.1f);
         },
         {" Mn      3.000   0.000   0.000   4.000   0.000   0.000   0.000   0.000   0.000   5.000   0.000   0.600"
          "   0.500   0.010"},
         {},
         {"MOMR Mn     3.00000   4.00000   0.00000"}},
        {"cone parameters of a user model", 5,
         [](AtomRecord& a) {
             // 4.0 refined becomes 4.49995. Slot 9 holds 45, which starts the second listing line
             // and the MOMI record.
             Refine(a, 6, 4.0f);
             a.slots.Value(7) = 20.0f;
             a.slots.Value(8) = 0.1f;
             a.slots.Value(9) = 45.0f;
         },
         {" Atom      P6     dP6    sP6      P7     dP7    sP7      P8     dP8    sP8",
          " Mn      4.500   0.500   0.010  20.000   0.000   0.000   0.100   0.000   0.000",
          "        45.000   0.000   0.000   0.000   0.000   0.000   0.000   0.000   0.000"},
         {" Mn      4.500(10)      20.000       0.100      45.000       0.000       0.000"},
         {"MOMR Mn     4.49995  20.00000   0.10000", "MOMI Mn    45.00000   0.00000   0.00000"}},
    };
    for (const Case& c : cases) {
        OneAtomRun run;
        PhaseRecord& p = run.store.phases[0];
        p.Jbt = c.Jbt;
        // Right angles and an unrefined alpha, as in the magnetic test.
        for (int i = 3; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = 90.0f;
        p.slots.Number(phase_slot::kCell + 3) = 0;
        AtomRecord& a = run.store.atoms[0];
        a.label = "Mn";
        c.setup(a);
        run.Run(2, false);
        const auto out = TrimmedLines("t.out"), sum = TrimmedLines("t.sum"), rpa = TrimmedLines("t.rpa");
        for (const auto& l : c.listing) EXPECT_TRUE(Has(out, l)) << c.what << ": " << l;
        for (const auto& l : c.summary) EXPECT_TRUE(Has(sum, l)) << c.what << ": " << l;
        for (const auto& l : c.rpa) EXPECT_TRUE(Has(rpa, l)) << c.what << ": " << l;
        // None of the forms may report a moment inconsistency to the user interface log.
        EXPECT_FALSE(Has(run.ui.log, " Something is going wrong in magnetic moment!")) << c.what;
    }
}

TEST(CycleResults, UserModelAtomsListEightParametersOverTwoLines) {
    OneAtomRun run;
    // Jbt 4 selects the layout of eight parameters per atom, spread over two listing lines and one
    // summary line.
    run.store.phases[0].Jbt = 4;
    AtomRecord& a = run.store.atoms[0];
    a.label = "R1";
    // x and B are no longer refined, so slots 1 to 5 keep exactly the values set below.
    a.slots.Number(atom_slot::kX) = 0;
    a.slots.Number(atom_slot::kBiso) = 0;
    const float values[5] = {0.1f, 0.2f, 0.3f, 0.5f, 1.0f};
    for (int s = 1; s <= 5; ++s) a.slots.Value(s) = values[s - 1];
    // 0.75 + 0.49995 = 1.24995, the second value on the second listing line. Its deviation of 0.01
    // at five decimals is (1000) in the summary.
    Refine(a, 6, 0.75f);
    run.Run(2, false);
    const auto out = TrimmedLines("t.out");
    EXPECT_TRUE(Has(out, " R1     0.10000 0.00000 0.00000  0.20000 0.00000 0.00000  0.30000 0.00000 0.00000 "
                         " 0.50000 0.00000 0.00000"));
    EXPECT_TRUE(Has(out, "        1.00000 0.00000 0.00000  1.24995 0.49995 0.01000  0.00000 0.00000 0.00000 "
                         " 0.00000 0.00000 0.00000"));
    const auto sum = TrimmedLines("t.sum");
    EXPECT_TRUE(Has(sum, " ==> ATOM PARAMETERS defined by user:"));
    EXPECT_TRUE(Has(sum, " R1    0.10000(   0)  0.20000(   0)  0.30000(   0)  0.50000(   0)  1.00000(   0)"
                         "  1.24995(1000)  0.00000(   0)  0.00000(   0)"));
    EXPECT_TRUE(Has(TrimmedLines("t.rpa"), "ATOM R1     0.10000   0.20000   0.30000   0.50000   1.00000  0  0"));
}

// A cubic cell of edge pi sqrt(2) makes U equal to beta.
TEST(CycleResults, AnisotropicAtomsAreFollowedByTheirThermalEllipsoid) {
    OneAtomRun run;
    PhaseRecord& p = run.store.phases[0];
    // With a = pi sqrt(2) and right angles, a* = 1/a and 2 pi² a*² = 1. The eigenvalues are then
    // 0.01, 0.02 and 0.03 along the axes, B = 8 pi² × 0.02 = 1.5791, and the rms displacements
    // sqrt(U) are 0.1, 0.14142 and 0.17321.
    for (int i = 0; i < 3; ++i) p.slots.Value(phase_slot::kCell + i) = 4.442883f;
    for (int i = 3; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = 90.0f;
    p.slots.Number(phase_slot::kCell + 3) = 0;
    AtomRecord& a = run.store.atoms[0];
    a.N_t = 2;
    a.slots.Value(atom_slot::kBeta) = 0.01f;
    a.slots.Value(atom_slot::kBeta + 1) = 0.02f;
    a.slots.Value(atom_slot::kBeta + 2) = 0.03f;
    // The copy is taken after N_t and the betas are set, so Fe2 starts with the same values before
    // its extra beta term is added.
    run.store.atoms.push_back(a);  // a second atom whose U is not positive definite
    run.store.atoms[1].label = "Fe2";
    run.store.atoms[1].slots.Value(atom_slot::kBeta + 3) = 0.05f;
    p.Nat = 2;
    run.Run(2, false);
    const auto out = TrimmedLines("t.out");
    const std::vector<std::string> expected = {
        "",
        "    U-Eigen Value (A**2) ----      Eigen vector(Orth. syst.)",
        "        0.01000          ----    1.00000    0.00000    0.00000",
        "        0.02000          ----    0.00000    1.00000    0.00000",
        "        0.03000          ----    0.00000    0.00000    1.00000",
        "",
        "    Isotropic temperature factor B(A**2):   1.5791",
        "",
        "     R.M.S. in ANGSTROMS ------       Angles with A, B, C",
        "   0.10000          ----      0.000     90.000     90.000",
        "   0.14142          ----     90.000      0.000     90.000",
        "   0.17321          ----     90.000     90.000      0.000",
        "",
    };
    // The whole block must appear as consecutive lines, blank lines included.
    auto at = std::search(out.begin(), out.end(), expected.begin(), expected.end());
    ASSERT_NE(at, out.end());
    // Right after the atom's two beta lines.
    EXPECT_EQ(at[-2].substr(0, 5), " Fe1 ");
    EXPECT_EQ(at[-1].substr(0, 5), "     ");
    // For Fe2 the message takes the place of the ellipsoid block. It follows a blank line, and the
    // atom's first line sits two lines before that blank.
    const auto fe2 = std::find(out.begin(), out.end(), "   -> Matrix U non-positive definite!");
    ASSERT_NE(fe2, out.end());
    EXPECT_EQ(fe2[-1], "");
    EXPECT_EQ(fe2[-3].substr(0, 5), " Fe2 ");
}

}  // namespace
}  // namespace pellamar
