/*
 * Evaluates each phase's distance and moment restraints from the current atom values and adds them
 * to the normal equations as weighted extra observations. For each restraint, the atoms are found
 * by label and the calculated value and its gradient are formed from the phase's cell. Observation
 * then folds that gradient onto refined parameter numbers. Restrain adds the terms and updates the
 * phase's counts and sums in RestraintResults. The per-phase results are reset on every call,
 * while the normal equations are only added to.
 */
#include "refine/soft_constraints.h"

#include <cmath>
#include <string_view>

#include "io/message_log.h"
#include "model/model_store.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

// The first atom of the phase with the label; with `prefix`, the first whose
// label begins with it (moment restraints name 2 characters).
int FindAtom(const ModelStore& store, const PhaseRecord& p, std::string_view label, bool prefix = false) {
    // Labels are compared with trailing blanks removed. The search covers only the phase's own
    // atoms, from firstAtom to firstAtom + Nat - 1, and returns an index into store.atoms or -1.
    // An empty label never matches in prefix mode.
    const std::string_view wanted = TrimRight(label);
    for (int a = p.firstAtom; a < p.firstAtom + p.Nat; ++a) {
        const std::string_view name = TrimRight(store.atoms[static_cast<std::size_t>(a)].label);
        if (prefix ? name.substr(0, wanted.size()) == wanted && !wanted.empty() : name == wanted) return a;
    }
    return -1;
}

std::array<double, 6> CellOf(const PhaseRecord& p) {
    std::array<double, 6> cell{};
    // The six cell values sit in consecutive slots starting at kCell.
    for (int i = 0; i < 6; ++i) cell[i] = p.slots.Value(phase_slot::kCell + i);
    return cell;
}

// Adds one observation with gradient g over the slots (number, multiplier)
// of the refined values it depends on.
struct Observation {
    std::array<int, 6> number{};
    std::array<double, 6> gradient{};
    int count = 0;
    void Add(int k, float m, double g) {
        // A slot numbered 0 or below adds nothing.
        if (k <= 0) return;
        for (int i = 0; i < count; ++i) {
            // Two coordinates tied to the same parameter merge into one entry: multipliers 1 and
            // -1 on gradients 3 and 2 give 1*3 + (-1)*2 = 1. At most six distinct numbers fit,
            // which is as many as a distance restraint adds.
            if (number[i] == k) {
                gradient[i] += m * g;
                return;
            }
        }
        number[count] = k;
        gradient[count++] = m * g;
    }
    void Accumulate(NormalEquations& ne, double weight, double residual) const {
        for (int i = 0; i < count; ++i) {
            const int ki = number[i];
            // Numbers above ne.P are skipped.
            if (ki > ne.P) continue;
            ne.v(ki) += static_cast<float>(weight * gradient[i] * residual);
            for (int j = 0; j < count; ++j) {
                const int kj = number[j];
                // The pattern pass fills the upper triangle (row <= column).
                if (kj > ne.P || ki > kj) continue;
                ne.a(ki, kj) += static_cast<float>(weight * gradient[i] * gradient[j]);
            }
        }
    }
    // The restraint's terms, weighted chi2s/sigma^2 (none for sigma 0), into
    // the normal equations, and its counts and residual sums; returns the
    // value listed for it.
    RestraintValue Restrain(NormalEquations& ne, double chi2s, float target, double calc, float sigma, int& restraints,
                            float& weighted, float& squares) const {
        // A sigma of 0 still counts the restraint and its squared residual, but adds no weight and
        // no weighted residual.
        const double sigma2 = static_cast<double>(sigma) * sigma;
        const double residual = target - calc;
        if (sigma2 > 0.0) Accumulate(ne, chi2s / sigma2, residual);
        ++restraints;
        if (sigma2 > 0.0) weighted += static_cast<float>(residual * residual / sigma2);
        squares += static_cast<float>(residual * residual);
        return RestraintValue{true, target, static_cast<float>(calc), sigma};
    }
};

void NotApplied(ModelStore& store, int number) {
    store.log.WriteRaw(text::Record().A(" => Warning constraint: ").I(number, 3).A(" not applied!").str());
}

}  // namespace

void ApplyConstraints(ModelStore& store, float chi2s, RestraintResults& results) {
    results.chi2s = chi2s;
    // Storage is kept from earlier calls; only the number of phases is matched.
    results.phases.resize(store.phases.size());
    for (std::size_t i = 0; i < store.phases.size(); ++i) {
        const PhaseRecord& p = store.phases[i];
        PhaseRestraints& out = results.phases[i];
        // Reset in place: after the first cycle nothing is allocated.
        out.distances.assign(p.distances.size(), RestraintValue{});
        out.moments.assign(p.moments.size(), RestraintValue{});
        out.distanceCount = out.momentCount = 0;
        out.distanceWeighted = out.momentWeighted = 0.0f;
        out.distanceSquares = out.momentSquares = 0.0f;
        const std::array<double, 6> cell = CellOf(p);
        const auto G = DirectMetric(cell);
        for (std::size_t r = 0; r < p.distances.size(); ++r) {
            const DistanceConstraint& c = p.distances[r];
            const int a1 = FindAtom(store, p, c.label1);
            const int a2 = FindAtom(store, p, c.label2);
            const int op = c.operatorNumber;
            // Operator numbers run from 0 to the operator count inclusive, since n indexes entry
            // n-1.
            if (a1 < 0 || a2 < 0 || op < 0 || op > static_cast<int>(p.symmetry.operators.size())) {
                // The number is 1-based within this phase's distance list; moment restraints are
                // numbered in their own list.
                NotApplied(store, static_cast<int>(r) + 1);
                continue;
            }
            const AtomRecord& atom1 = store.atoms[static_cast<std::size_t>(a1)];
            const AtomRecord& atom2 = store.atoms[static_cast<std::size_t>(a2)];
            // Operator 0 is the identity; n names the phase's n-th operator.
            SymOp sym;
            if (op > 0) sym = p.symmetry.operators[static_cast<std::size_t>(op - 1)].op;
            std::array<double, 3> u{}, x2{}, v{};
            for (int j = 0; j < 3; ++j) {
                u[j] = atom1.slots.Value(atom_slot::kX + j);
                x2[j] = atom2.slots.Value(atom_slot::kX + j);
            }
            for (int j = 0; j < 3; ++j) {
                // v is atom 2's image: R times x2, plus the operator's integer translation over
                // kTranslationDenominator, plus the restraint's own translation.
                v[j] = static_cast<double>(sym.t[j]) / kTranslationDenominator + c.translation[j];
                for (int l = 0; l < 3; ++l) v[j] += sym.R[j][l] * x2[l];
            }
            std::array<double, 3> gu{};
            // Example: a cell with a = b = c = 10 and right angles, u = (0,0,0) and v = (0.1,0,0)
            // gives d = (-0.1,0,0), Gd = (-10,0,0), a distance of 1 and gu = (-10,0,0).
            const double calc = MetricDistance(G, u, v, gu);
            Observation o;
            for (int j = 0; j < 3; ++j) {
                // Atom 1's gradient is gu itself, scaled by its multiplier in Add.
                o.Add(atom1.slots.Number(atom_slot::kX + j), atom1.slots.Code(atom_slot::kX + j), gu[j]);
                // d(dist)/dx2_l = -sum_j gu_j R_jl
                double g2 = 0.0;
                for (int l = 0; l < 3; ++l) g2 -= gu[l] * sym.R[l][j];
                o.Add(atom2.slots.Number(atom_slot::kX + j), atom2.slots.Code(atom_slot::kX + j), g2);
            }
            out.distances[r] = o.Restrain(store.normal, chi2s, c.distance, calc, c.sigma, out.distanceCount,
                                          out.distanceWeighted, out.distanceSquares);
        }
        for (std::size_t r = 0; r < p.moments.size(); ++r) {
            const MomentConstraint& c = p.moments[r];
            // Matching is by prefix, so the first atom whose label starts with c.label is taken.
            const int a = FindAtom(store, p, c.label, true);
            if (a < 0) {
                NotApplied(store, static_cast<int>(r) + 1);
                continue;
            }
            const AtomRecord& atom = store.atoms[static_cast<std::size_t>(a)];
            std::array<double, 3> m{}, g{};
            for (int j = 0; j < 3; ++j) m[j] = atom.slots.Value(atom_slot::kMoment + j);
            // Unit lengths with the cell's angles give a metric for components along the axes.
            // With right angles, m = (3,4,0) gives a length of 5 and a gradient of (0.6,0.8,0).
            const double calc = MomentLength(cell, m, g);
            Observation o;
            for (int j = 0; j < 3; ++j)
                o.Add(atom.slots.Number(atom_slot::kMoment + j), atom.slots.Code(atom_slot::kMoment + j), g[j]);
            out.moments[r] = o.Restrain(store.normal, chi2s, c.moment, calc, c.sigma, out.momentCount,
                                        out.momentWeighted, out.momentSquares);
        }
    }
}

}  // namespace pellamar
