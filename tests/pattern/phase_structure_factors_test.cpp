// The structure factor of a phase taken from the model store: which
// calculation each kind of phase gets, the derivatives routed through the
// atoms' codewords, partial structure factors, the conical set-up, and the
// checks made when a phase is read.
#include "pattern/phase_structure_factors.h"

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>
#include <utility>
#include <vector>

#include "controlfile/phase_run.h"
#include "io/program_stop.h"
#include "model/model_store.h"
#include "pattern/store_records.h"
#include "pattern/structure_factor_test_support.h"
#include "support/reference_file.h"
#include "ui/terminal/terminal_ui.h"

namespace pellamar {
namespace {

struct StructureStore {
    std::ostringstream logText, boxText;
    TerminalUI ui{logText, boxText};
    ModelStore store{ui};
};

// Species 1: an X-ray form factor with f' and f''; species 2: a magnetic
// form factor.
void AddSpecies(ModelStore& store) {
    Species& x = store.model.species(1);
    x.values = {};
    x.values[0] = 6.0f, x.values[1] = 10.0f, x.values[2] = 2.0f, x.values[3] = 1.0f, x.values[8] = 0.5f;
    x.Dfp = 0.2f;
    x.Dfpp = 0.6f;
    Species& m = store.model.species(2);
    m.values = {};
    m.values[0] = 0.4f, m.values[1] = 13.0f, m.values[2] = 0.6f, m.values[3] = 5.0f, m.values[6] = 0.01f;
    store.model.species.NSpecies = 2;
}

// A phase of the given kind with two atoms in P 1 21 1 (orthorhombic metric,
// a = 5, b = 6, c = 7), each operator carrying one magnetic matrix.
PhaseRecord& AddPhase(ModelStore& store, int Jbt) {
    PhaseRecord p;
    p.Jbt = Jbt;
    p.Nat = 2;
    p.firstAtom = 0;
    p.symmetry = testing::SymmetryFromTexts({"x,y,z", "-x,y+1/2,-z"}, {});
    p.symmetry.MagMat = 1;
    p.symmetry.operators[0].magnetic[0].M = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    p.symmetry.operators[1].magnetic[0].M = {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
    p.reciprocalMetric = {1.0f / 25, 1.0f / 36, 1.0f / 49, 0.0f, 0.0f, 0.0f};
    store.phases.push_back(p);
    for (int i = 0; i < 2; ++i) {
        AtomRecord a;
        a.label = i == 0 ? "Fe1" : "Fe2";
        a.species = 1;
        a.magneticSpecies = 2;
        a.Mag = 1;
        a.slots.Value(1) = 0.11f + 0.4f * i, a.slots.Value(2) = 0.23f, a.slots.Value(3) = 0.31f - 0.2f * i;
        a.slots.Value(4) = 0.5f, a.slots.Value(5) = 0.75f;
        a.slots.Value(6) = 1.5f, a.slots.Value(7) = -0.5f * i, a.slots.Value(8) = 2.0f;
        a.slots.Value(13) = 0.002f;
        store.atoms.push_back(a);
    }
    AddSpecies(store);
    return store.phases.back();
}

float S2(const PhaseRecord& p, const std::array<float, 3>& H) {
    const auto& m = p.reciprocalMetric;
    return (m[0] * H[0] * H[0] + m[1] * H[1] * H[1] + m[2] * H[2] * H[2]) / 4;
}

// The double-precision kernel on the same atoms, for the expected values.
NuclearResult<double> Nuclear(const ModelStore& store, const PhaseRecord& p, const std::array<double, 3>& H,
                              double s2, std::vector<AtomGradient<double>>& g) {
    std::vector<NuclearAtom<double>> atoms;
    for (int i = 0; i < 2; ++i) {
        const AtomRecord& a = store.atoms[static_cast<std::size_t>(i)];
        NuclearAtom<double> n;
        n.x = {a.slots.Value(1), a.slots.Value(2), a.slots.Value(3)};
        n.Biso = a.slots.Value(4);
        n.Occ = a.slots.Value(5);
        for (int k = 0; k < 6; ++k) n.beta[k] = a.slots.Value(13 + k);
        n.scattering = ScatteringFactor(store.model.species, a.species, 0, s2);
        atoms.push_back(n);
    }
    NuclearPhase<double> phase;
    phase.operators = p.symmetry.operators;
    phase.Cen = p.symmetry.Cen;
    NuclearWorkspace<double> work;
    g.assign(2, AtomGradient<double>{});
    return NuclearStructureFactor<double>(phase, atoms, H, s2, nullptr, work, g);
}

TEST(PhaseStructureFactors, DerivativesFollowTheCodewords) {
    StructureStore s;
    PhaseRecord& p = AddPhase(s.store, 0);
    // X of atom 1 and Y of atom 2 share parameter 1 (Y with -0.5); Occ of
    // atom 1 is parameter 2; Biso of atom 2 parameter 3 with multiplier 2;
    // beta11 of atom 2 parameter 4; parameter 7 lies beyond the five refined.
    auto& a1 = s.store.atoms[0].slots;
    auto& a2 = s.store.atoms[1].slots;
    a1.Number(1) = 1, a1.Code(1) = 1.0f;
    a2.Number(2) = 1, a2.Code(2) = -0.5f;
    a1.Number(5) = 2, a1.Code(5) = 1.0f;
    a2.Number(4) = 3, a2.Code(4) = 2.0f;
    a2.Number(13) = 4, a2.Code(13) = 1.0f;
    a1.Number(3) = 7, a1.Code(3) = 1.0f;
    const std::array<float, 3> H = {1, 2, 3};
    StructureFactorReflection r;
    r.hkl = {1, 2, 3};
    r.s2 = S2(p, H);
    StructureFactorOptions options;
    options.derivatives = true;
    options.phase = true;
    StructureFactorWorkspace work;
    StructureFactorValues out;
    std::vector<float> R(5, 0.0f);
    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, options, work, out, R);

    std::vector<AtomGradient<double>> g;
    const auto expected = Nuclear(s.store, p, {1, 2, 3}, r.s2, g);
    const double tolerance = 1e-5 * expected.F2;
    ASSERT_TRUE(out.computed);
    EXPECT_NEAR(out.F2, expected.F2, tolerance);
    EXPECT_NEAR(out.A, expected.A(), 1e-5 * std::sqrt(expected.F2));
    EXPECT_NEAR(out.B, expected.B(), 1e-5 * std::sqrt(expected.F2));
    EXPECT_TRUE(out.storeComponents);
    EXPECT_NEAR(out.phase, StructureFactorPhase(expected, 1), 1e-5);
    // Single against double precision, relative to the size of each entry.
    const auto near = [&](float value, double reference) {
        EXPECT_NEAR(value, reference, 1e-4 * (std::abs(reference) + expected.F2));
    };
    near(R[0], g[0][0] - 0.5 * g[1][1]);
    near(R[1], g[0][4]);
    near(R[2], 2 * g[1][3]);
    near(R[3], g[1][12]);
    EXPECT_NE(R[3], 0.0f);
    EXPECT_EQ(R[4], 0.0f);

    // Without derivatives nothing is added.
    std::vector<float> untouched(5, 0.0f);
    options.derivatives = false;
    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, options, work, out, untouched);
    EXPECT_EQ(untouched, std::vector<float>(5, 0.0f));
}

TEST(PhaseStructureFactors, PartialStructureFactorsAreAddedAndKept) {
    StructureStore s;
    PhaseRecord& p = AddPhase(s.store, 0);
    p.Irf = 3;
    StructureFactorReflection r;
    r.hkl = {1, 1, 0};
    r.s2 = S2(p, {1, 1, 0});
    r.partial = {2.5f, -1.0f};
    StructureFactorWorkspace work;
    StructureFactorValues with, without;
    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, {}, work, with, {});
    p.Irf = 0;
    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, {}, work, without, {});
    EXPECT_FALSE(with.storeComponents);
    EXPECT_TRUE(without.storeComponents);
    EXPECT_NEAR(with.A, without.A + 2.5f, 1e-5f);
    EXPECT_NEAR(with.B, without.B - 1.0f, 1e-5f);
}

// Crystal + magnetic phases: a main reflection gets the nuclear F2 plus, with
// magnetic matrices and no propagation vectors, the magnetic one, also kept
// apart; with propagation vectors a main reflection is nuclear only and a
// satellite magnetic only. A purely magnetic phase is magnetic only, a
// profile-matching phase is left alone.
TEST(PhaseStructureFactors, KindOfPhaseChoosesTheCalculation) {
    StructureStore s;
    PhaseRecord& p = AddPhase(s.store, 10);
    for (AtomRecord& a : s.store.atoms) a.N_t = 1;
    StructureFactorReflection r;
    r.hkl = {1, 0, 1};
    r.s2 = S2(p, {1, 0, 1});
    StructureFactorWorkspace work;
    StructureFactorValues combined, nuclear, magnetic, satellite;
    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, {}, work, combined);
    p.Jbt = 0;
    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, {}, work, nuclear);
    p.Jbt = 1;
    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, {}, work, magnetic);
    EXPECT_GT(nuclear.F2, 0.0f);
    EXPECT_GT(magnetic.F2, 0.0f);
    EXPECT_EQ(magnetic.F2mag, 0.0f);
    EXPECT_NEAR(combined.F2mag, magnetic.F2, 1e-6f * magnetic.F2);
    EXPECT_NEAR(combined.F2, nuclear.F2 + magnetic.F2, 1e-6f * combined.F2);

    p.Jbt = 10;
    p.Nvk = 1;
    p.propagation.assign(1, PropagationVector{});
    p.propagation[0].k = {0.0f, 0.0f, 0.5f};
    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, {}, work, combined);
    EXPECT_NEAR(combined.F2, nuclear.F2, 1e-6f * nuclear.F2);
    EXPECT_EQ(combined.F2mag, 0.0f);
    r.vector = 1;
    r.s2 = S2(p, {1, 0, 1.5f});
    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, {}, work, satellite);
    p.Jbt = 1;
    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, {}, work, magnetic);
    EXPECT_GT(satellite.F2, 0.0f);
    EXPECT_NEAR(satellite.F2, magnetic.F2, 1e-6f * magnetic.F2);
    EXPECT_EQ(satellite.F2mag, satellite.F2);

    p.Jbt = 3;
    StructureFactorValues kept;
    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, {}, work, kept);
    EXPECT_FALSE(kept.computed);
}

// A combined phase with a centrosymmetric group is centric for magnetism
// unless the inversion reverses time: then its prefactor is halved and only
// the real part is kept; with the inversion's flag -1 both parts are formed
// at full weight. A purely magnetic phase follows Cen alone.
TEST(PhaseStructureFactors, TimeReversalOfTheInversion) {
    StructureStore s;
    PhaseRecord& p = AddPhase(s.store, 10);
    p.symmetry = testing::SymmetryFromTexts({"x,y,z", "-x,-y,-z", "-x,y+1/2,-z", "x,-y+1/2,z"}, {});
    ASSERT_EQ(p.symmetry.Cen, 2);
    ASSERT_EQ(p.symmetry.Nsym, 2);
    p.symmetry.MagMat = 1;
    p.symmetry.operators[0].magnetic[0].M = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    p.symmetry.operators[1].magnetic[0].M = {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
    for (AtomRecord& a : s.store.atoms) a.N_t = 1;
    StructureFactorReflection r;
    r.hkl = {1, 2, 1};
    r.s2 = S2(p, {1, 2, 1});
    StructureFactorWorkspace work;
    const auto F2mag = [&](std::vector<int> flags) {
        p.Jbt = 10;
        p.timeReversal = flags;
        StructureFactorValues out;
        PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, {}, work, out);
        return out.F2mag;
    };
    const auto F2magnetic = [&](int Cen) {
        p.Jbt = 1;
        p.symmetry.Cen = Cen;
        StructureFactorValues out;
        PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, {}, work, out);
        p.symmetry.Cen = 2;
        return out.F2;
    };
    const float centric = F2magnetic(2), acentric = F2magnetic(1);
    ASSERT_GT(acentric, 1.001f * centric);  // the imaginary part counts
    EXPECT_NEAR(F2mag({1, 1, 1}) * 4, centric, 1e-6f * centric);
    EXPECT_NEAR(F2mag({}), F2mag({1, 1, 1}), 1e-6f * centric);
    EXPECT_NEAR(F2mag({1, -1, -1}), acentric, 1e-6f * acentric);
}

// Within a cycle the atoms, the propagation vectors and the cell terms of a
// phase are prepared once and each species' factors computed once per
// reflection: F2, its magnetic part and the derivatives are bit for bit those
// of filling every atom for every reflection, for each kind of phase.
TEST(PhaseStructureFactors, PreparedOncePerCycleGivesTheSameBits) {
    struct Case {
        int Jbt;
        bool vectors;
    };
    for (const Case c : {Case{0, false}, Case{1, false}, Case{-1, true}, Case{10, false}, Case{-10, true},
                         Case{5, true}}) {
        SCOPED_TRACE(c.Jbt);
        std::vector<float> results[2];
        for (const int cycle : {0, 1}) {
            StructureStore s;
            PhaseRecord& p = AddPhase(s.store, c.Jbt);
            s.store.atoms[1].N_t = 1;  // in a combined phase one atom is magnetic
            if (c.vectors) {
                p.Nvk = 1;
                p.propagation.assign(1, PropagationVector{});
                p.propagation[0].k = {0.1f, 0.0f, 0.35f};
            }
            for (int slot : {1, 4, 6, 7, 8}) {
                s.store.atoms[0].slots.Number(slot) = slot;
                s.store.atoms[0].slots.Code(slot) = 1.0f;
            }
            StructureFactorOptions options;
            options.derivatives = true;
            options.cycle = cycle;
            StructureFactorWorkspace work;
            for (const std::array<int, 3>& hkl : {std::array<int, 3>{1, 0, 1}, {2, 1, 0}, {1, 2, 3}, {0, 0, 2}})
                for (const int vector : {0, 1, -1}) {
                    if (vector != 0 && !c.vectors) continue;
                    StructureFactorReflection r;
                    r.hkl = hkl;
                    r.vector = vector;
                    const float k = vector == 0 ? 0.0f : static_cast<float>(vector);
                    r.s2 = S2(p, {hkl[0] + 0.1f * k, float(hkl[1]), hkl[2] + 0.35f * k});
                    StructureFactorValues out;
                    std::vector<float> R(8, 0.0f);
                    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, options, work, out, R);
                    results[cycle].push_back(out.F2);
                    results[cycle].push_back(out.F2mag);
                    results[cycle].insert(results[cycle].end(), R.begin(), R.end());
                }
        }
        ASSERT_EQ(results[0].size(), results[1].size());
        for (std::size_t i = 0; i < results[0].size(); ++i)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(results[0][i]), std::bit_cast<std::uint32_t>(results[1][i])) << i;
        float sum = 0.0f;
        for (float v : results[1]) sum += std::abs(v);
        EXPECT_GT(sum, 0.0f);
    }
}

// F2 of the reflection just evaluated, at another s2, from the atoms' sums
// kept over the operators: bit for bit a whole evaluation at that s2 for a
// nuclear phase (X-ray form factors, so f moves with s2), and refused for the
// phases it does not serve (magnetic, outside a prepared cycle).
TEST(PhaseStructureFactors, ReSummedAtAnotherS2GivesTheSameBits) {
    for (const int Jbt : {0, 1}) {
        for (const int cycle : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "Jbt " << Jbt << " cycle " << cycle);
            StructureStore s;
            PhaseRecord& p = AddPhase(s.store, Jbt);
            StructureFactorOptions options;
            options.cycle = cycle;
            StructureFactorWorkspace work;
            for (const std::array<int, 3>& hkl : {std::array<int, 3>{1, 0, 1}, {2, 1, 0}, {1, 2, 3}}) {
                StructureFactorReflection r;
                r.hkl = hkl;
                r.s2 = S2(p, {float(hkl[0]), float(hkl[1]), float(hkl[2])});
                StructureFactorValues out, whole, resummed;
                PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, options, work, out);
                for (const float by : {1.002f, 0.998f}) {
                    StructureFactorReflection moved = r;
                    moved.s2 = r.s2 * by;
                    const bool done = PhaseStructureFactorAtS2(PhaseAtomsOf(s.store, 0), ScatteringEntriesOf(s.store), moved, options, work, resummed);
                    EXPECT_EQ(done, Jbt == 0 && cycle > 0);
                    if (!done) continue;
                    StructureFactorWorkspace fresh;
                    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), moved, options, fresh, whole);
                    EXPECT_NE(whole.F2, out.F2);
                    EXPECT_EQ(std::bit_cast<std::uint32_t>(resummed.F2), std::bit_cast<std::uint32_t>(whole.F2));
                }
            }
        }
    }
}

// dF2/ds2 of the reflection just evaluated, from the atoms' sums kept over
// the operators (X-ray form factors with f' and f'', Biso, an anisotropic
// atom, with and without Friedel's rule), against a central difference of
// F2 in double precision; refused for the phases it does not serve.
TEST(PhaseStructureFactors, SlopeInS2AgainstCentralDifferences) {
    for (const int Jbt : {0, 1}) {
        for (const bool noFriedel : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "Jbt " << Jbt << " noFriedel " << noFriedel);
            StructureStore s;
            PhaseRecord& p = AddPhase(s.store, Jbt);
            // The second atom of another species: Friedel's term does not vanish.
            Species& other = s.store.model.species(3);
            other.values = {};
            other.values[0] = 3.0f, other.values[1] = 4.0f, other.values[2] = 1.5f, other.values[3] = 0.3f;
            other.values[8] = 1.0f;
            other.Dfp = -0.4f;
            other.Dfpp = 1.3f;
            s.store.model.species.NSpecies = 3;
            s.store.atoms[1].species = 3;
            s.store.atoms[1].slots.Value(2) = 0.41f;  // and apart in y
            StructureFactorOptions options;
            options.cycle = 1;
            options.noFriedel = noFriedel;
            StructureFactorWorkspace work;
            for (const std::array<int, 3>& hkl : {std::array<int, 3>{1, 0, 1}, {2, 1, 0}, {1, 2, 3}, {3, 1, 4}}) {
                StructureFactorReflection r;
                r.hkl = hkl;
                const std::array<double, 3> H{double(hkl[0]), double(hkl[1]), double(hkl[2])};
                r.s2 = S2(p, {float(hkl[0]), float(hkl[1]), float(hkl[2])});
                StructureFactorValues out;
                PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, options, work, out);
                float slope = 0.0f;
                const bool done = PhaseStructureFactorSlopeInS2(PhaseAtomsOf(std::as_const(s.store), 0), r, options, work, slope);
                EXPECT_EQ(done, Jbt == 0);
                if (!done) continue;
                const auto F2 = [&](double s2) {
                    std::vector<AtomGradient<double>> g;
                    NuclearResult<double> n = Nuclear(s.store, p, H, s2, g);
                    double value = n.AR * n.AR + n.BR * n.BR + n.AI * n.AI + n.BI * n.BI;
                    if (noFriedel) value += 2.0 * (n.AI * n.BR - n.BI * n.AR);
                    return value;
                };
                const double h = 1e-4 * r.s2;
                const double expected = (F2(r.s2 + h) - F2(r.s2 - h)) / (2.0 * h);
                ASSERT_GT(std::abs(expected), 1.0);
                EXPECT_NEAR(slope, expected, 2e-5 * std::abs(expected) + 1e-3) << hkl[0] << hkl[1] << hkl[2];
            }
            if (Jbt != 0) continue;
            // A species given by a table of values is refused.
            s.store.model.Nsc = -1;
            Species& table = s.store.model.species(1);
            table.pairCount = 2;
            table.abscissas[0] = 0.0f, table.abscissas[1] = 2000.0f;
            table.values[0] = 8.0f, table.values[1] = 2.0f;
            StructureFactorReflection r;
            r.hkl = {1, 2, 3};
            r.s2 = S2(p, {1.0f, 2.0f, 3.0f});
            StructureFactorValues out;
            StructureFactorWorkspace fresh;
            options.cycle = 2;
            PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, options, fresh, out);
            float slope = 0.0f;
            EXPECT_FALSE(PhaseStructureFactorSlopeInS2(PhaseAtomsOf(std::as_const(s.store), 0), r, options, fresh, slope));
        }
    }
}

// Conical phases: once per cycle every P8 is brought to its fractional part
// (truncated toward zero) and the phase's operators are dropped.
TEST(PhaseStructureFactors, ConicalSetUpOncePerCycle) {
    StructureStore s;
    PhaseRecord& p = AddPhase(s.store, 5);
    p.symmetry.Cen = 2;
    s.store.atoms[0].slots.Value(8) = 1.3f;
    s.store.atoms[1].slots.Value(8) = -2.25f;
    s.store.atoms[0].slots.Value(9) = 0.0f;   // cone axis along c
    s.store.atoms[0].slots.Value(10) = 0.0f;
    StructureFactorReflection r;
    r.hkl = {0, 0, 2};
    r.s2 = S2(p, {0, 0, 2});
    StructureFactorOptions options;
    options.cycle = 1;
    StructureFactorWorkspace work;
    StructureFactorValues out;
    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, options, work, out);
    EXPECT_NEAR(s.store.atoms[0].slots.Value(8), 0.3f, 1e-6f);
    EXPECT_NEAR(s.store.atoms[1].slots.Value(8), -0.25f, 1e-6f);
    EXPECT_EQ(p.symmetry.Cen, 1);
    EXPECT_EQ(p.symmetry.Nsym, 0);
    // A fundamental along the cone axis has no intensity.
    EXPECT_NEAR(out.F2, 0.0f, 1e-7f);
    // Not again within the cycle.
    s.store.atoms[0].slots.Value(8) = 1.5f;
    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, options, work, out);
    EXPECT_EQ(s.store.atoms[0].slots.Value(8), 1.5f);
    options.cycle = 2;
    PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, options, work, out);
    EXPECT_NEAR(s.store.atoms[0].slots.Value(8), 0.5f, 1e-6f);
}

TEST(PhaseStructureFactors, ModelChecksWhenThePhaseIsRead) {
    struct Case {
        const char* name;
        int Jbt;
        void (*spoil)(ModelStore&);
        const char* box;  // empty: accepted
    };
    const Case cases[] = {
        {"valid nuclear", 0, [](ModelStore&) {}, ""},
        {"valid magnetic", 1, [](ModelStore&) {}, ""},
        // A user model of free atoms (P16 = 0, no further parameters) is valid;
        // a further parameter that names no body parameter, or an atom of a
        // body the phase does not have, stops the run.
        {"user model of free atoms", 4, [](ModelStore&) {}, ""},
        {"user model, further parameter", -4,
         [](ModelStore& st) {
             st.phases[0].Furth = 1;
             st.phases[0].furtherNames = {"Q1"};
         },
         " Wrong rigid-body parameters "},
        {"user model, atom of no body", 4, [](ModelStore& st) { st.atoms[1].slots.Value(atom_slot::kBodyNumber) = 2; },
         " Wrong rigid body of an atom "},
        {"Fin beyond Nsym", 0, [](ModelStore& st) { st.atoms[1].Fin = 3; }, " Wrong symmetry-operator range of an atom "},
        {"negative In", 0, [](ModelStore& st) { st.atoms[0].In = -1; }, " Wrong symmetry-operator range of an atom "},
        {"operator range within", 0, [](ModelStore& st) { st.atoms[0].In = 2, st.atoms[0].Fin = 2; }, ""},
        {"no species", 0, [](ModelStore& st) { st.atoms[1].species = 0; }, " Wrong chemical species of an atom "},
        {"species beyond the table", 0, [](ModelStore& st) { st.atoms[1].species = -3; },
         " Wrong chemical species of an atom "},
        {"magnetic species", 1, [](ModelStore& st) { st.atoms[0].magneticSpecies = 5; },
         " Wrong magnetic species of an atom "},
        {"magnetic set", 1, [](ModelStore& st) { st.atoms[1].Mag = 2; }, " Wrong magnetic-matrix set of an atom "},
        {"magnetic set of a non-magnetic atom", 10, [](ModelStore& st) { st.atoms[1].Mag = 2; }, ""},
        {"magnetic set without matrices", 10,
         [](ModelStore& st) {
             st.atoms[1].N_t = 1;
             st.phases[0].symmetry.MagMat = 0;
             st.phases[0].Nvk = 1;
         },
         " Wrong magnetic-matrix set of an atom "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StructureStore s;
        AddPhase(s.store, c.Jbt);
        c.spoil(s.store);
        if (std::string(c.box).empty()) {
            EXPECT_NO_THROW((CheckStructureFactorModel(PhaseAtomsOf(s.store, 0), s.store.model.species, s.store.log)));
        } else {
            EXPECT_THROW((CheckStructureFactorModel(PhaseAtomsOf(s.store, 0), s.store.model.species, s.store.log)), ProgramStop);
            std::string box = c.box;
            box.erase(box.find_last_not_of(' ') + 1);  // the box shows the text without trailing blanks
            EXPECT_NE(s.boxText.str().find(box), std::string::npos) << s.boxText.str();
        }
    }
}

// The control files of the measured data sets, read as a job reads them: every
// phase passes the checks, and F2 of the nuclear phases (the operators of the
// symbol, the species of the internal tables) times (Cen NLAT)^2 equals the
// sum over every operation of the full group, F(H) and F(-H) averaged. The
// A-type LaMnO3 phase has its moments along a: no magnetic intensity on
// (h 0 0), and its strong (0 1 0).
TEST(PhaseStructureFactors, MeasuredControlFiles) {
    const struct {
        const char* code;
        const char* data;
    } files[] = {{"pbso4", "PBSO4.XRA"}, {"fap", "FAP.XRA"}, {"garnet", "garnet.raw"}, {"nac", "nac_11bm.dat"},
                 {"lamno3", "LaMnO3_50k.gsas"}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.code);
        testing::PhaseRun run;
        const std::string code = f.code;
        run.Write(code + ".pcr", testing::PhaseFixture("measured/" + code + ".pcr"));
        run.Write(code + ".dat", testing::ReadReferenceFile(std::filesystem::path(PELLAMAR_TEST_DATA) / "intensity" / f.data));
        ASSERT_TRUE(run.Read(code)) << run.LastBox();
        ModelStore& store = run.store;
        StructureFactorWorkspace work;
        for (int phase = 0; phase < static_cast<int>(store.phases.size()); ++phase) {
            EXPECT_NO_THROW((CheckStructureFactorModel(PhaseAtomsOf(store, phase), store.model.species, store.log)));
            const PhaseRecord& p = store.phases[static_cast<std::size_t>(phase)];
            if (p.Jbt != 0) continue;
            const std::vector<SymOp> full = FullSet(p.symmetry);
            const double factor = (p.symmetry.Cen * p.symmetry.NLAT) * (p.symmetry.Cen * p.symmetry.NLAT);
            int compared = 0;
            for (const std::array<int, 3>& hkl :
                 {std::array<int, 3>{1, 1, 1}, {2, 1, 0}, {0, 2, 2}, {3, 1, 2}, {1, 3, 4}, {4, 0, 0}, {2, 2, 3}, {4, 2, 0},
                  {3, 2, 1}, {4, 2, 2}, {5, 3, 2}}) {
                // Reflections absent by the centring are never generated.
                std::complex<double> centring = 0;
                for (const TranslationVector& c : p.symmetry.centring)
                    centring += std::polar(1.0, 2 * std::numbers::pi * (hkl[0] * c[0] + hkl[1] * c[1] + hkl[2] * c[2]) / 24.0);
                if (std::abs(centring) < 0.5) continue;
                const std::array<float, 3> H = {float(hkl[0]), float(hkl[1]), float(hkl[2])};
                const float s2 = S2(p, H) + (p.reciprocalMetric[3] * H[1] * H[2] + p.reciprocalMetric[4] * H[0] * H[2] +
                                             p.reciprocalMetric[5] * H[0] * H[1]) / 4;
                StructureFactorReflection r;
                r.hkl = hkl;
                r.s2 = s2;
                StructureFactorValues out;
                PhaseStructureFactor(StructureFactorModelOf(store, phase), r, {}, work, out);
                // The full group, atom by atom, in double.
                std::complex<double> plus = 0, minus = 0;
                for (int i = 0; i < p.Nat; ++i) {
                    const AtomRecord& a = store.atoms[static_cast<std::size_t>(p.firstAtom + i)];
                    const auto sc = ScatteringFactor(store.model.species, a.species, store.model.Nsc, double(s2));
                    const double w = a.slots.Value(5) * std::exp(-a.slots.Value(4) * double(s2));
                    for (const SymOp& op : full) {
                        double phase2 = 0;
                        for (int row = 0; row < 3; ++row) {
                            double x = op.t[row] / 24.0;
                            for (int c = 0; c < 3; ++c) x += op.R[row][c] * a.slots.Value(1 + c);
                            phase2 += hkl[row] * x;
                        }
                        const std::complex<double> e = std::polar(1.0, 2 * std::numbers::pi * phase2);
                        plus += std::complex<double>(sc.f, sc.fpp) * w * e;
                        minus += std::complex<double>(sc.f, sc.fpp) * w * std::conj(e);
                    }
                }
                const double expected = (std::norm(plus) + std::norm(minus)) / 2;
                EXPECT_NEAR(out.F2 * factor, expected, 1e-5 * expected + 1e-3) << hkl[0] << hkl[1] << hkl[2];
                compared += expected > 1.0;
            }
            EXPECT_GE(compared, 4);
        }
        if (code == "lamno3") {
            const PhaseRecord& m = store.phases[1];
            ASSERT_EQ(m.Jbt, 1);
            const auto F2 = [&](const std::array<int, 3>& hkl) {
                StructureFactorReflection r;
                r.hkl = hkl;
                r.vector = 1;
                const std::array<float, 3> H = {float(hkl[0]), float(hkl[1]), float(hkl[2])};
                r.s2 = S2(m, H);
                StructureFactorValues out;
                PhaseStructureFactor(StructureFactorModelOf(store, 1), r, {}, work, out);
                return out.F2;
            };
            EXPECT_NEAR(F2({2, 0, 0}), 0.0f, 1e-9f);
            EXPECT_NEAR(F2({4, 0, 0}), 0.0f, 1e-9f);
            // Four Mn moments of 1 Bohr magneton in A-type order: |F| = 4 x 0.2696 <j0>.
            EXPECT_GT(F2({0, 1, 0}), 0.5f * 16 * 0.2696f * 0.2696f);
        }
    }
}


// The magnetic phase of the LaMnO3 example (P n m a operators with the
// magnetic matrices of P n' m a', the k = 0 satellites of a P -1 set, Mn3+
// with 3 muB along a) against the four Mn of the cell summed with their
// moments written out (tests/pattern/make_lamno3_magnetic_references.py, the
// perpendicular component of F_M with periodictable's <j0>). The reference
// takes 0.2695 for the magnetic scattering length of one Bohr magneton, the
// program 0.2696: 7e-4 apart in F2.
TEST(PhaseStructureFactors, LaMnO3MagneticPhaseAgreesWithTheCellSum) {
    const std::filesystem::path example =
        std::filesystem::path(PELLAMAR_TEST_DATA) / ".." / ".." / "examples" / "lamno3-bt1";
    testing::PhaseRun run;
    run.Write("lamno3.pcr", testing::ReadReferenceFile(example / "lamno3.pcr"));
    run.Write("lamno3.dat", testing::ReadReferenceFile(example / "lamno3.dat"));
    ASSERT_TRUE(run.Read("lamno3")) << run.LastBox();
    ModelStore& store = run.store;
    const PhaseRecord& m = store.phases[1];
    ASSERT_EQ(m.Jbt, 1);
    StructureFactorWorkspace work;
    std::ifstream in = testing::OpenReference(std::string(PELLAMAR_TEST_DATA) + "/lamno3_magnetic_references.txt");
    std::array<int, 3> hkl;
    double s2 = 0, reference = 0;
    int compared = 0;
    while (in >> hkl[0] >> hkl[1] >> hkl[2] >> s2 >> reference) {
        StructureFactorReflection r;
        r.hkl = hkl;
        r.vector = 1;
        r.s2 = S2(m, {float(hkl[0]), float(hkl[1]), float(hkl[2])});
        EXPECT_NEAR(r.s2, s2, 1e-6 * s2) << hkl[0] << hkl[1] << hkl[2];
        StructureFactorValues out;
        PhaseStructureFactor(StructureFactorModelOf(store, 1), r, {}, work, out);
        EXPECT_NEAR(out.F2, reference, 1.5e-3 * reference + 1e-6) << hkl[0] << hkl[1] << hkl[2];
        ++compared;
    }
    EXPECT_EQ(compared, 20);
}

// The fluorapatite phase read from its control file against cctbx
// (tests/pattern/make_fluorapatite_structure_factors.py): operators from
// "P 63/m", the species' International Tables coefficients, B and occupancy,
// with the anomalous terms set aside as cctbx sums without them. Also the
// program's sin^2(theta)/lambda^2 against cctbx's d-spacing.
TEST(PhaseStructureFactors, FluorapatiteAgreesWithCctbx) {
    testing::PhaseRun run;
    run.Write("fap.pcr", testing::PhaseFixture("measured/fap.pcr"));
    run.Write("fap.dat", testing::ReadReferenceFile(std::filesystem::path(PELLAMAR_TEST_DATA) / "intensity" / "FAP.XRA"));
    ASSERT_TRUE(run.Read("fap")) << run.LastBox();
    ModelStore& store = run.store;
    for (int k = 1; k <= store.model.species.NSpecies; ++k) store.model.species(k).Dfp = store.model.species(k).Dfpp = 0.0f;
    const PhaseRecord& p = store.phases[0];
    const double factor = (p.symmetry.Cen * p.symmetry.NLAT) * (p.symmetry.Cen * p.symmetry.NLAT);
    std::ifstream in = testing::OpenReference(std::string(PELLAMAR_TEST_DATA) + "/fluorapatite_structure_factors.txt");
    StructureFactorWorkspace work;
    int compared = 0;
    std::array<int, 3> hkl;
    double d = 0, reference = 0;
    while (in >> hkl[0] >> hkl[1] >> hkl[2] >> d >> reference) {
        const std::array<float, 3> H = {float(hkl[0]), float(hkl[1]), float(hkl[2])};
        StructureFactorReflection r;
        r.hkl = hkl;
        r.s2 = S2(p, H) + (p.reciprocalMetric[3] * H[1] * H[2] + p.reciprocalMetric[4] * H[0] * H[2] +
                           p.reciprocalMetric[5] * H[0] * H[1]) / 4;
        EXPECT_NEAR(r.s2, 1 / (4 * d * d), 2e-6 / (4 * d * d)) << hkl[0] << hkl[1] << hkl[2];
        StructureFactorValues out;
        PhaseStructureFactor(StructureFactorModelOf(store, 0), r, {}, work, out);
        // Single-precision sums of 84 terms: some 1e-5 of the largest |F|^2.
        EXPECT_NEAR(out.F2 * factor, reference, 2e-5 * reference + 0.5) << hkl[0] << hkl[1] << hkl[2];
        ++compared;
    }
    EXPECT_EQ(compared, 18);
}

}  // namespace
}  // namespace pellamar
