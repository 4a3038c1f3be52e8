// The results of a cycle: the model is updated before it is listed, and the
// listing, summary and ".rpa" records carry the new values, shifts and
// deviations.
#include "refine/cycle_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "io/units.h"
#include "model/model_store.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace pellamar {
namespace {

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find_last_not_of(' ') + 1));
    return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// One triclinic phase with one atom: x is parameter 1 (limited to at most
// 0.30), alpha parameter 2 (shifted onto 89.99995), B parameter 3 with a
// deviation above 1.
struct OneAtomRun {
    testing::TempDir dir;
    testing::ScriptedUI ui;
    ModelStore store{ui};
    LimitWork limits;
    UpdateRecord record;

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
        p.Npr = 6;
        p.slots.Value(phase_slot::kScale) = 1.0f;
        const float cell[6] = {5.0f, 6.0f, 7.0f, 89.5f, 100.0f, 110.0f};
        for (int i = 0; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = cell[i];
        p.slots.Number(phase_slot::kCell + 3) = 2, p.slots.Code(phase_slot::kCell + 3) = 1.0f;
        store.atoms.resize(1);
        AtomRecord& a = store.atoms[0];
        a.label = "Fe1";
        a.slots.Value(atom_slot::kX) = 0.25f;
        a.slots.Value(atom_slot::kBiso) = 0.5f;
        a.slots.Value(atom_slot::kOcc) = 1.0f;
        a.slots.Number(atom_slot::kX) = 1, a.slots.Code(atom_slot::kX) = 1.0f;
        a.slots.Number(atom_slot::kBiso) = 3, a.slots.Code(atom_slot::kBiso) = 1.0f;
        store.parameters.MAXS = 3;
        store.parameters.limitFlag[1] = 1;
        store.parameters.lower[1] = 0.0f;
        store.parameters.upper[1] = 0.30f;
        NormalEquations& ne = store.normal;
        ne.P = 3;
        ne.v(1) = 0.1f, ne.a(1, 1) = 1.0e-6f;
        ne.v(2) = 0.49995f, ne.a(2, 2) = 1.0e-4f;
        ne.v(3) = 0.0f, ne.a(3, 3) = 4.0f;
    }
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
    const auto out = Lines("t.out");
    ASSERT_GE(out.size(), 3u);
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
    EXPECT_EQ(run.store.phases[0].slots.Value(phase_slot::kCell + 3), 90.0f);
    EXPECT_TRUE(Has(out, " => WARNING!! the following parameters have gone out of limits!"));
    EXPECT_TRUE(Has(out, "  -> Parameter no.:   1 Fixed to:     0.3000"));

    const auto sum = Lines("t.sum");
    EXPECT_TRUE(Has(sum, " ==> RESULTS OF REFINEMENT:"));
    EXPECT_TRUE(Has(sum, " => No. of fitted parameters:    3"));
    EXPECT_TRUE(Has(sum, " => Phase No.  1 Test phase                              P -1"));
    EXPECT_TRUE(Has(sum, " Fe1   0.30000( 100)  0.00000(   0)  0.00000(   0)  0.500(999)  1.000(  0)"));

    const auto rpa = Lines("t.rpa");
    EXPECT_TRUE(Has(rpa, "PHAS1Test phase"));
    EXPECT_TRUE(Has(rpa, "ATOM Fe1    0.30000   0.00000   0.00000   0.50000   1.00000  0  0"));
    EXPECT_TRUE(Has(rpa, "SIGM        0.00100   0.00000   0.00000   1.00000   0.00000"));
    EXPECT_TRUE(Has(rpa, "CELL    5.00000   6.00000   7.00000  90.00000 100.00000 110.00000"));
}

TEST(CycleResults, AtConvergenceTheValuesStayAndTheShiftsAreZero) {
    OneAtomRun run;
    run.Run(1, true);
    EXPECT_EQ(run.store.atoms[0].slots.Value(atom_slot::kX), 0.25f);
    EXPECT_EQ(run.store.phases[0].slots.Value(phase_slot::kCell + 3), 89.5f);
    const auto out = Lines("t.out");
    EXPECT_TRUE(Has(out, " =>  Convergence reached at this CYCLE !!!!"));
    EXPECT_TRUE(Has(out, " =>  Parameter shifts set to zero"));
    EXPECT_TRUE(Has(out, " Fe1    0.25000 0.00000 0.00100  0.00000 0.00000 0.00000  0.00000 0.00000 0.00000 "
                         " 0.50000 0.00000 1.00000  1.00000 0.00000 0.00000"));
    EXPECT_TRUE(Has(run.ui.log, " Convergence reached at this CYCLE !!!!"));
}

TEST(CycleResults, MagneticPhasesListTheirMomentsAndRestraints) {
    OneAtomRun run;
    PhaseRecord& p = run.store.phases[0];
    p.Jbt = 1;
    for (int i = 3; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = 90.0f;
    p.slots.Number(phase_slot::kCell + 3) = 0;
    AtomRecord& a = run.store.atoms[0];
    a.slots.Value(atom_slot::kMoment) = 3.0f;
    a.slots.Value(atom_slot::kMoment + 1) = 4.0f;
    p.moments = {MomentConstraint{"Fe", 5.5f, 0.25f}};
    RestraintResults restraints;
    restraints.phases.resize(1);
    ApplyConstraints(run.store, 2.0f, restraints);
    run.store.agreementSums.all.residual = 100.0f;
    CycleResultInputs in;
    in.limits = &run.limits;
    in.record = &run.record;
    in.restraints = &restraints;
    WriteCycleResults(run.store, 2, false, in);
    run.store.units.CloseAll();
    const auto out = Lines("t.out");
    EXPECT_TRUE(Has(out, " Atom      Mx     dMx    sMx      My     dMy    sMy      Mz     dMz    sMz       M      sM"
                         "   MPhas  dMPhas  sMPhas"));
    EXPECT_TRUE(Has(out, " Fe1     3.000   0.000   0.000   4.000   0.000   0.000   0.000   0.000   0.000   5.000"
                         "   0.000   0.000   0.000   0.000"));
    EXPECT_TRUE(Has(out, "    (Fe  ):          5.50000   5.00000     2.00000"));
    // One restraint of (5.5 - 5)^2 / 0.25^2 = 4; SM = chi2s * 4 = 8; S2 = 100.
    EXPECT_TRUE(Has(out, "         Sum{W(Mobs-Mcal)**2}/ 1 =   0.400E+01     SM/S2 =     0.08000"));
    EXPECT_TRUE(Has(out, "   Rms=Sqrt{Sum[Mobs-Mcal]**2/ 1}=    0.5000"));
    const auto rpa = Lines("t.rpa");
    EXPECT_TRUE(Has(rpa, "MOMR Fe1    3.00000   4.00000   0.00000"));
    EXPECT_TRUE(Has(Lines("t.sum"), " => Slack Constraints(mag):"));
}

TEST(CycleResults, TimeOfFlightPhasesAndGlobalsUseTheirOwnBlocks) {
    OneAtomRun run;
    Model& m = run.store.model;
    m.Job = -1;
    m.Cry = 0;
    m.Nba = 2;  // no polynomial block
    m.globalValue[7] = 7000.5f;  // Dtt1
    run.store.parameters.globalNumber[7] = 3;
    m.globalCode[7] = 1.0f;
    run.store.normal.v(3) = 2.0f;
    run.Run(2, false);
    const auto out = Lines("t.out");
    EXPECT_TRUE(Has(out, " => T.O.F. extinct. parameter :   0.000000  0.000000  0.000000"));
    EXPECT_TRUE(Has(out, " => T.O.F. FWHM: sig2,sig1,sig0:"));
    EXPECT_TRUE(Has(out, " => T.O.F. FWHM: GAM2,GAM1,GAM0:"));
    EXPECT_TRUE(Has(out, " => STRAIN PARAMETER  LSTR :"));
    EXPECT_TRUE(Has(out, " ==> GLOBAL PARAMETERS:"));
    // Dtt1 and B share parameter 3: both moved by 2.
    EXPECT_TRUE(Has(out, " => T.O.F.- dtt1 (    TOFo=dtt1*dsp    ):   7002.50      2.00      2.00"));
    EXPECT_EQ(run.store.atoms[0].slots.Value(atom_slot::kBiso), 2.5f);
    const auto sum = Lines("t.sum");
    EXPECT_TRUE(Has(sum, " => T.O.F.- dtt1 (    TOFo=dtt1*dsp    ):   7002.50      2.00"));
}

}  // namespace
}  // namespace pellamar
