// The update of values through codewords, relaxation factors and hard
// limits, the range repairs with their screen texts, and the cell snapping.
#include "refine/parameter_update.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "io/program_stop.h"
#include "model/model_store.h"
#include "support/scripted_ui.h"

namespace pellamar {
namespace {

// Describes one update case. Two values share parameter 1, and `R` is the relaxation factor passed
// to `Apply`.
struct UpdateCase {
    const char* name;
    float m2;              // multiplier of the second value
    bool limit;            // parameter 1 has hard limits [lower, upper]
    float lower, upper;
    float R;
    bool zeroShifts;
    float expect1, expect2;
    // outOfLimits is +1 when the upper limit clamped parameter 1, -1 when the lower one did, and 0
    // when neither did.
    int outOfLimits;       // signed entry, 0 for none
};

TEST(ParameterUpdate, ValuesSharingAParameterMoveByTheirMultipliersWithinTheLimits) {
    // Parameter 1 has the solved shift 0.2 and variance 0.0009 (sigma 0.03);
    // value 1 (multiplier 1) starts at 1.0, value 2 (multiplier m2) at 2.0.
    const UpdateCase cases[] = {
        {"multipliers 1 and 0.5", 0.5f, false, 0, 0, 1.0f, false, 1.2f, 2.1f, 0},
        {"relaxation 0.5", 0.5f, false, 0, 0, 0.5f, false, 1.1f, 2.05f, 0},
        {"negative multiplier", -1.0f, false, 0, 0, 1.0f, false, 1.2f, 1.8f, 0},
        {"limits not reached", 0.5f, true, 0.0f, 5.0f, 1.0f, false, 1.2f, 2.1f, 0},
        {"upper limit clamps", 0.5f, true, 0.0f, 1.1f, 1.0f, false, 1.1f, 2.05f, 1},
        {"exactly on the limit is inside", 0.5f, true, 0.0f, 1.2f, 1.0f, false, 1.2f, 2.1f, 0},
        {"lower limit clamps", 0.5f, true, 1.15f, 3.0f, -1.0f, false, 1.15f, 2.075f, -1},
        {"zero shifts at convergence", 0.5f, true, 0.0f, 1.1f, 1.0f, true, 1.0f, 2.0f, 0},
    };
    for (const UpdateCase& c : cases) {
        SCOPED_TRACE(c.name);
        NormalEquations ne;
        ne.P = 1;
        ne.a(1, 1) = 0.0009f;
        ne.v(1) = 0.2f;
        ParameterVector pv;
        pv.MAXS = 1;
        pv.limitFlag[1] = c.limit ? 1 : 0;
        pv.lower[1] = c.lower;
        pv.upper[1] = c.upper;
        LimitWork work;
        // The `true` argument and the zero-shift flag are both fixed for the life of the updater,
        // and every `Apply` on it shares `work`.
        ParameterUpdater updater(ne, pv, true, work, c.zeroShifts);
        float v1 = 1.0f, v2 = 2.0f, fixed = 3.0f;
        const ShiftSigma s1 = updater.Apply(v1, 1, 1.0f, c.R);
        // The second value moves by m2 times the shift that the first `Apply` actually gave, so a
        // clamp on v1 also shortens v2's step. With an upper limit of 1.1, v1 gets 0.1 and v2 gets
        // 2 + 0.5 * 0.1 = 2.05.
        const ShiftSigma s2 = updater.Apply(v2, 1, c.m2, c.R);
        // Parameter number 0 marks an unrefined value, which must stay untouched and report a zero
        // shift and sigma.
        const ShiftSigma s0 = updater.Apply(fixed, 0, 1.0f, c.R);
        EXPECT_FLOAT_EQ(v1, c.expect1);
        EXPECT_FLOAT_EQ(v2, c.expect2);
        EXPECT_FLOAT_EQ(s1.shift, c.expect1 - 1.0f);
        // 2.1f - 2.0f is not exactly 0.1f in float, so this comparison uses a tolerance.
        EXPECT_NEAR(s2.shift, c.expect2 - 2.0f, 1e-6f);
        EXPECT_FLOAT_EQ(s1.sigma, 0.03f);
        EXPECT_FLOAT_EQ(s2.sigma, 0.03f);  // the parameter's sigma, not times m
        EXPECT_EQ(fixed, 3.0f);
        EXPECT_EQ(s0.shift, 0.0f);
        EXPECT_EQ(s0.sigma, 0.0f);
        // Each clamp adds one entry to `work.outOfLimits` and one to `outCount`.
        ASSERT_EQ(work.outCount, c.outOfLimits == 0 ? 0 : 1);
        if (c.outOfLimits != 0) {
            EXPECT_EQ(work.outOfLimits[0], c.outOfLimits);
        }
    }
}

// Describes one range repair: the job, profile code, `Irf` and `Nor` decide whether `slot`, set to
// `value`, is repaired to `expect`. `screen` lists the lines expected in the log.
struct RepairCase {
    const char* name;
    int Job;
    ProfileCode Npr;
    int Irf, Nor;
    int slot;
    float value;
    float expect;
    std::vector<std::string> screen;
};

TEST(ParameterUpdate, RangeRepairsSetTheirValuesAndWriteTheirTexts) {
    const RepairCase cases[] = {
        {"X", 0, ProfileCode::kTripledPseudoVoigt, 0, 0, phase_slot::kX, -0.1f, 0.0001f, {" WARNING, parameter X < 0, fixed to 0.0001"}},
        {"Y", 0, ProfileCode::kCombinedPseudoVoigt, 0, 0, phase_slot::kY, -0.1f, 0.0001f, {" WARNING, parameter Y < 0, fixed to 0.0001"}},
        {"X of another shape", 0, ProfileCode::kPearsonVII, 0, 0, phase_slot::kX, -0.1f, -0.1f, {}},
        {"scale", 0, ProfileCode::kPseudoVoigt, 0, 0, phase_slot::kScale, -2.0f, 1.0e-15f,
         {" => WARNING, Negative Scale factor for phase:       1", " Program is fixing SCALE to 1.E-15"}},
        {"minus zero scale is not negative", 0, ProfileCode::kPseudoVoigt, 0, 0, phase_slot::kScale, -0.0f, -0.0f, {}},
        {"sixth scale of integrated intensities", 0, ProfileCode::kPseudoVoigt, 4, 0, 12, -1.0f, 1.0e-15f,
         {" => WARNING, Negative Scale factor number:       6", " Program is fixing SCALE to 1.E-15"}},
        {"extinction", -1, ProfileCode::kTimeOfFlight, 0, 0, phase_slot::kShape1, -0.5f, 0.0001f,
         {" => WARNING, Negative Extinction for phase:       1", " Program is fixing Extinction to 0.0001"}},
        {"Ext5 of integrated intensities", -1, ProfileCode::kTimeOfFlight, 4, 0, phase_slot::kShape1, -0.5f, -0.5f, {}},
        {"second orientation below 0", 0, ProfileCode::kPseudoVoigt, 0, 0, phase_slot::kPref2, -0.2f, 0.0f, {}},
        {"second orientation above 1", 0, ProfileCode::kPseudoVoigt, 0, 0, phase_slot::kPref2, 1.5f, 1.0f, {}},
        {"first orientation, Nor 1", 0, ProfileCode::kPseudoVoigt, 0, 1, phase_slot::kPref1, -0.3f, 1.0f, {}},
        {"first orientation, Nor 0", 0, ProfileCode::kPseudoVoigt, 0, 0, phase_slot::kPref1, -0.3f, -0.3f, {}},
    };
    for (const RepairCase& c : cases) {
        SCOPED_TRACE(c.name);
        testing::ScriptedUI ui;
        ModelStore store(ui);
        store.model.Job = c.Job;
        store.model.Nor = c.Nor;
        store.phases.resize(1);
        PhaseRecord& p = store.phases[0];
        p.Npr = c.Npr;
        p.Irf = c.Irf;
        // Scale is set to 1 first so that only the slot under test can be out of range. In the
        // scale cases the next line overwrites it.
        p.slots.Value(phase_slot::kScale) = 1.0f;
        p.slots.Value(c.slot) = c.value;
        RepairPhaseRanges(store, 0);
        EXPECT_EQ(p.slots.Value(c.slot), c.expect);
        // `signbit` separates -0.0 from +0.0, which `EXPECT_EQ` treats as equal, and so shows that
        // a minus zero scale is kept as it is.
        EXPECT_EQ(std::signbit(p.slots.Value(c.slot)), std::signbit(c.expect));
        EXPECT_EQ(ui.log, c.screen);
    }
}

TEST(ParameterUpdate, CellAnglesNextTo90Or120BecomeExactAndTheMetricFollows) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    store.phases.resize(1);  // triclinic: no Laue constraint touches the angles
    // Both angles sit within 1E-4 of 90 and 120 and must snap to those values, while 100 is far
    // from either and stays as it is.
    const float cell[6] = {5.0f, 6.0f, 7.0f, 89.99995f, 119.99992f, 100.0f};
    for (int i = 0; i < 6; ++i) store.phases[0].slots.Value(phase_slot::kCell + i) = cell[i];
    RecomputeCell(store, 0);
    const PhaseRecord& p = store.phases[0];
    EXPECT_EQ(p.slots.Value(phase_slot::kCell + 3), 90.0f);
    EXPECT_EQ(p.slots.Value(phase_slot::kCell + 4), 120.0f);
    EXPECT_EQ(p.slots.Value(phase_slot::kCell + 5), 100.0f);
    // alpha = 90 exactly, beta = 120: 2 b* c* cos(alpha*) follows from cos(beta) cos(gamma).
    EXPECT_GT(p.reciprocalMetric[0], 0.0f);

    store.phases[0].slots.Value(phase_slot::kCell + 3) = 200.0f;
    // An angle of 200 degrees gives no valid cell, so the recomputation stops the run after
    // showing the box.
    EXPECT_THROW(RecomputeCell(store, 0), ProgramStop);
    EXPECT_EQ(ui.boxes.back(), "Bad cell parameters!");
}

TEST(ParameterUpdate, TheWholeModelMovesGroupByGroupWithItsRelaxationFactors) {
    testing::ScriptedUI ui;
    ModelStore store(ui);
    Model& m = store.model;
    // Each group gets its own relaxation factor so that the expected values below tell the groups
    // apart.
    m.R_at = 0.5f, m.R_an = 0.25f, m.R_pr = 2.0f, m.R_gl = 1.0f;
    m.MORE = 1;
    store.phases.resize(1);
    PhaseRecord& p = store.phases[0];
    p.Npr = ProfileCode::kPseudoVoigt;
    p.Nat = 1;
    p.slots.Value(phase_slot::kScale) = 1.0f;
    p.slots.Number(phase_slot::kScale) = 1, p.slots.Code(phase_slot::kScale) = 1.0f;
    for (int i = 0; i < 3; ++i) p.slots.Value(phase_slot::kCell + i) = 5.0f;
    for (int i = 3; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = 90.0f;
    store.atoms.resize(1);
    AtomRecord& a = store.atoms[0];
    a.N_t = 2;
    a.slots.Number(atom_slot::kX) = 2, a.slots.Code(atom_slot::kX) = 1.0f;
    a.slots.Number(atom_slot::kBeta) = 2, a.slots.Code(atom_slot::kBeta) = 1.0f;
    a.slots.Value(atom_slot::kBeta) = 0.01f;
    store.parameters.MAXS = 3;
    store.parameters.globalNumber[26] = 3;
    m.globalCode[26] = 1.0f;
    m.globalValue[26] = 0.9f;
    NormalEquations& ne = store.normal;
    ne.P = 3;
    // The shifts are 0.1, 0.04 and 0.5 for parameters 1 to 3, and every variance is 4, so every
    // sigma is 2.
    ne.v(1) = 0.1f, ne.v(2) = 0.04f, ne.v(3) = 0.5f;
    for (int k = 1; k <= 3; ++k) ne.a(k, k) = 4.0f;
    LimitWork work;
    // No zero-shift flag is passed, so this updater applies the shifts.
    ParameterUpdater updater(ne, store.parameters, false, work);
    UpdateRecord record;
    UpdateModel(store, updater, record);
    // The scale moves by 0.1 * 2.0 (R_pr) from 1.0 to 1.2.
    EXPECT_FLOAT_EQ(p.slots.Value(phase_slot::kScale), 1.2f);
    // X shares parameter 2 and moves by 0.04 * 0.5 (R_at) from 0 to 0.02.
    EXPECT_FLOAT_EQ(a.slots.Value(atom_slot::kX), 0.02f);
    // N_t = 2 gives the atom betas, which move by 0.04 * 0.25 (R_an) from 0.01 to 0.02.
    EXPECT_FLOAT_EQ(a.slots.Value(atom_slot::kBeta), 0.02f);
    EXPECT_FLOAT_EQ(record.atoms[0][0].shift, 0.02f);
    // The atom's first record entry holds the X shift, and its sigma is sqrt(4) = 2, not scaled by
    // R_at.
    EXPECT_FLOAT_EQ(record.atoms[0][0].sigma, 2.0f);
    // P0 moved to 1.4 and is put back to 0.5.
    EXPECT_FLOAT_EQ(m.globalValue[26], 0.5f);
    // P0 is global value 26 on parameter 3. It moves by 0.5 * 1.0 (R_gl) from 0.9 to 1.4, is reset
    // to 0.5, and is flagged with a single screen line.
    EXPECT_TRUE(record.microabsorptionAboveOne);
    EXPECT_EQ(ui.log, std::vector<std::string>{" Warning! Microabsorption parameter P0 > 1 !"});
}

// Betas are read for |N_t| = 2 in the nuclear form and for the content
// codes 2 and 3 in the combined form; the magnetic form keeps none that the
// anisotropic group refines.
TEST(ParameterUpdate, AtomsWithBetasByFormAndCode) {
    struct Case {
        int Jbt, N_t;
        bool betas;
    };
    // Each case gives `Jbt` and `N_t` together with whether betas are expected. Jbt 0 and -4
    // accept N_t = 2 or -2, Jbt 10 accepts N_t = 2 or 3 but Jbt -10 rejects N_t = 1, and Jbt 1 and
    // -5 reject N_t = 2.
    const Case cases[] = {{0, 2, true}, {0, -2, true}, {0, 0, false}, {0, 4, false}, {-4, -2, true},
                          {10, 2, true}, {10, 3, true}, {-10, 1, false}, {1, 2, false}, {-5, 2, false}};
    for (const Case& c : cases) {
        PhaseRecord p;
        p.Jbt = c.Jbt;
        AtomRecord a;
        a.N_t = c.N_t;
        // The printed `Jbt` and `N_t` identify which case failed.
        EXPECT_EQ(AtomHasBetas(p, a), c.betas) << c.Jbt << " " << c.N_t;
    }
}

}  // namespace
}  // namespace pellamar
