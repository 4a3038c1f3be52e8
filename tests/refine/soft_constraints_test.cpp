// Distance and moment restraints: values against gemmi's UnitCell with the
// symmetry image of the second atom (tests/refine/make_restraint_references.py),
// gradients against central differences, and their normal-equation terms.
#include "refine/soft_constraints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/model_store.h"
#include "support/scripted_ui.h"

namespace pellamar {
namespace {

// One DIST line of the reference file: the cell's six values, the two atom positions, the
// operator's rotation R and translation t applied to the second atom, the lattice translation T
// added to its image, and the distance computed for them.
struct DistanceCase {
    std::array<double, 6> cell;
    std::array<double, 3> x1, x2;
    RotationMatrix R;
    std::array<double, 3> t;
    std::array<int, 3> T;
    double distance;
};

// One MOMENT line: a cell, the moment's three components and its reference length.
struct MomentCase {
    std::array<double, 6> cell;
    std::array<double, 3> m;
    double length;
};

// Fields are read whitespace-separated in the order of the structs' members, and lines with any
// other key are skipped; a missing file gives no cases, which the size assertions of the first
// test catch.
void ReadReferences(std::vector<DistanceCase>& distances, std::vector<MomentCase>& moments) {
    std::ifstream in(std::string(PELLAMAR_TEST_DATA) + "/restraint_references.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string key;
        f >> key;
        if (key == "DIST") {
            DistanceCase c;
            for (double& v : c.cell) f >> v;
            for (double& v : c.x1) f >> v;
            for (double& v : c.x2) f >> v;
            for (auto& row : c.R)
                for (int& v : row) f >> v;
            for (double& v : c.t) f >> v;
            for (int& v : c.T) f >> v;
            f >> c.distance;
            distances.push_back(c);
        } else if (key == "MOMENT") {
            MomentCase c;
            for (double& v : c.cell) f >> v;
            for (double& v : c.m) f >> v;
            f >> c.length;
            moments.push_back(c);
        }
    }
}

// A phase with two atoms "A1" and "B2", one operator and one distance
// restraint between A1 and the image of B2.
void Lay(ModelStore& store, const DistanceCase& c) {
    store.phases.resize(1);
    PhaseRecord& p = store.phases[0];
    for (int i = 0; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = static_cast<float>(c.cell[i]);
    SymmetryOperator op;
    op.op.R = c.R;
    // The translation is stored as an integer count of 1/kTranslationDenominator, so t is scaled
    // and rounded; a t of 0.5 becomes half the denominator, and only multiples of its reciprocal
    // carry over exactly.
    for (int j = 0; j < 3; ++j) op.op.t[j] = static_cast<int>(std::lround(c.t[j] * kTranslationDenominator));
    p.symmetry.operators = {op};
    p.Nat = 2;
    store.atoms.resize(2);
    store.atoms[0].label = "A1";
    // The trailing blanks stay in the atom's label while the restraint names "B2", so the
    // restraint applies only if the lookup ignores them.
    store.atoms[1].label = "B2  ";
    for (int j = 0; j < 3; ++j) {
        store.atoms[0].slots.Value(atom_slot::kX + j) = static_cast<float>(c.x1[j]);
        store.atoms[1].slots.Value(atom_slot::kX + j) = static_cast<float>(c.x2[j]);
    }
    DistanceConstraint d;
    d.label1 = "A1";
    d.label2 = "B2";
    // Refers to the single operator laid above, counted from 1.
    d.operatorNumber = 1;
    for (int j = 0; j < 3; ++j) d.translation[j] = static_cast<float>(c.T[j]);
    // The target lies 0.05 above the reference distance so that obs - calc is not zero and the
    // right-hand side terms of the normal-equation test have something to check.
    d.distance = static_cast<float>(c.distance + 0.05);
    d.sigma = 0.02f;
    p.distances = {d};
}

TEST(SoftConstraints, DistancesToSymmetryImagesMatchGemmi) {
    std::vector<DistanceCase> distances;
    std::vector<MomentCase> moments;
    ReadReferences(distances, moments);
    ASSERT_EQ(distances.size(), 3u);
    for (const DistanceCase& c : distances) {
        testing::ScriptedUI ui;
        ModelStore store(ui);
        Lay(store, c);
        RestraintResults results;
        ApplyConstraints(store, 1.0f, results);
        ASSERT_TRUE(results.phases[0].distances[0].applied);
        EXPECT_NEAR(results.phases[0].distances[0].calculated, c.distance, 2e-5 * c.distance);
        // A restraint that applies logs no warning.
        EXPECT_TRUE(ui.log.empty());
    }
    ASSERT_EQ(moments.size(), 2u);
    for (const MomentCase& c : moments) {
        std::array<double, 3> g{};
        // MomentLength writes the length's gradient with respect to the components into g; only
        // the length is checked here.
        EXPECT_NEAR(MomentLength(c.cell, c.m, g), c.length, 1e-10);
    }
}

TEST(SoftConstraints, GradientsMatchCentralDifferences) {
    std::vector<DistanceCase> distances;
    std::vector<MomentCase> moments;
    ReadReferences(distances, moments);
    // Central differences err by O(h^2), far below the 1e-6 tolerance at this step.
    const double h = 1e-6;
    for (const DistanceCase& c : distances) {
        const auto G = DirectMetric(c.cell);
        std::array<double, 3> g{}, scratch{};
        // The gradient is taken with respect to the first position only; x2 stays fixed in the
        // differences below.
        MetricDistance(G, c.x1, c.x2, g);
        for (int j = 0; j < 3; ++j) {
            auto up = c.x1, down = c.x1;
            up[j] += h;
            down[j] -= h;
            const double fd = (MetricDistance(G, up, c.x2, scratch) - MetricDistance(G, down, c.x2, scratch)) / (2 * h);
            EXPECT_NEAR(g[j], fd, 1e-6);
        }
    }
    for (const MomentCase& c : moments) {
        std::array<double, 3> g{}, scratch{};
        MomentLength(c.cell, c.m, g);
        for (int j = 0; j < 3; ++j) {
            auto up = c.m, down = c.m;
            up[j] += h;
            down[j] -= h;
            EXPECT_NEAR(g[j], (MomentLength(c.cell, up, scratch) - MomentLength(c.cell, down, scratch)) / (2 * h), 1e-6);
        }
    }
}

// The restraint adds W g_i g_j and W g_i (obs - calc) with W = chi2s/sigma^2
// and g the derivative with respect to the refined parameters, here
// parameter 1 carried by x of A1 (m = 1) and by y of the image atom B2
// (m = 0.5), parameter 2 by z of B2.
TEST(SoftConstraints, NormalEquationTermsFollowTheParameterDerivatives) {
    std::vector<DistanceCase> distances;
    std::vector<MomentCase> moments;
    ReadReferences(distances, moments);
    const DistanceCase& c = distances[0];
    testing::ScriptedUI ui;
    ModelStore store(ui);
    Lay(store, c);
    store.normal.P = 2;
    auto& a1 = store.atoms[0].slots;
    auto& b2 = store.atoms[1].slots;
    // Number gives the refined parameter and Code its multiplier, so a step dp moves B2's y by 0.5
    // dp.
    a1.Number(atom_slot::kX) = 1, a1.Code(atom_slot::kX) = 1.0f;
    b2.Number(atom_slot::kY) = 1, b2.Code(atom_slot::kY) = 0.5f;
    b2.Number(atom_slot::kZ) = 2, b2.Code(atom_slot::kZ) = 1.0f;
    const float chi2s = 2.0f;
    RestraintResults results;
    ApplyConstraints(store, chi2s, results);
    const double calc = results.phases[0].distances[0].calculated;

    // Each call lays a fresh store and moves the positions as parameter k would, with the
    // multipliers above, so the normal sums of `store` are left untouched.
    auto distanceAfter = [&](int k, double h) {
        testing::ScriptedUI ui2;
        ModelStore moved(ui2);
        Lay(moved, c);
        if (k == 1) {
            moved.atoms[0].slots.Value(atom_slot::kX) += static_cast<float>(h);
            moved.atoms[1].slots.Value(atom_slot::kY) += static_cast<float>(0.5 * h);
        } else {
            moved.atoms[1].slots.Value(atom_slot::kZ) += static_cast<float>(h);
        }
        RestraintResults r;
        ApplyConstraints(moved, 1.0f, r);
        return static_cast<double>(r.phases[0].distances[0].calculated);
    };
    // The positions are floats, so a step much smaller than this would be lost to rounding before
    // the distance is recomputed.
    const double h = 1e-3;
    const double g1 = (distanceAfter(1, h) - distanceAfter(1, -h)) / (2 * h);
    const double g2 = (distanceAfter(2, h) - distanceAfter(2, -h)) / (2 * h);
    // With chi2s = 2 and sigma = 0.02, W = 2 / 0.0004 = 5000.
    const double W = chi2s / (0.02 * 0.02);
    // Obs is the target distance, reference + 0.05 rounded to float.
    const double residual = static_cast<double>(store.phases[0].distances[0].distance) - calc;
    EXPECT_NEAR(store.normal.a(1, 1), W * g1 * g1, 1e-3 * W * g1 * g1);
    EXPECT_NEAR(store.normal.a(1, 2), W * g1 * g2, 1e-3 * std::fabs(W * g1 * g2));
    EXPECT_NEAR(store.normal.a(2, 2), W * g2 * g2, 1e-3 * W * g2 * g2);
    // Only the upper triangle is accumulated; the symmetric entry stays at zero.
    EXPECT_EQ(store.normal.a(2, 1), 0.0f);  // upper triangle only
    EXPECT_NEAR(store.normal.v(1), W * g1 * residual, 1e-3 * std::fabs(W * g1 * residual));
    EXPECT_NEAR(store.normal.v(2), W * g2 * residual, 1e-3 * std::fabs(W * g2 * residual));
    EXPECT_EQ(results.phases[0].distanceCount, 1);
    // The weighted sum leaves out chi2s: with a residual near 0.05 it is about 0.0025 / 0.0004 =
    // 6.25.
    EXPECT_NEAR(results.phases[0].distanceWeighted, residual * residual / (0.02 * 0.02), 1e-3);
}

TEST(SoftConstraints, ARestraintWhoseAtomIsMissingIsSkippedWithItsWarning) {
    std::vector<DistanceCase> distances;
    std::vector<MomentCase> moments;
    ReadReferences(distances, moments);
    testing::ScriptedUI ui;
    ModelStore store(ui);
    Lay(store, distances[0]);
    // The copy is redirected to a label no atom has; the warning numbers it 2, its place in the
    // list counted from 1.
    store.phases[0].distances.push_back(store.phases[0].distances[0]);
    store.phases[0].distances[1].label2 = "C3";
    RestraintResults results;
    ApplyConstraints(store, 1.0f, results);
    EXPECT_EQ(ui.log, std::vector<std::string>{" => Warning constraint:   2 not applied!"});
    EXPECT_FALSE(results.phases[0].distances[1].applied);
    // The count takes only the applied restraint.
    EXPECT_EQ(results.phases[0].distanceCount, 1);
}

}  // namespace
}  // namespace pellamar
