// Soft constraints (restraints): target interatomic distances and magnetic
// moments added as extra observations to the normal equations (Waser, Acta
// Cryst. 16 (1963) 1091), with weight chi2s/sigma^2 so that they keep their
// pull relative to the scaled pattern residual.
#pragma once

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "model/limits.h"
#include "model/normal_equations.h"

namespace pellamar {

class ModelStore;
struct PhaseRecord;

// The direct metric tensor G of a cell (a, b, c, alpha, beta, gamma in
// degrees): G_ij = a_i a_j cos(gamma_ij) (International Tables Vol. B,
// 1.1.2). Right angles give an exact 0.
template <class T>
std::array<std::array<T, 3>, 3> DirectMetric(const std::array<T, 6>& cell) {
    const T degree = T(3.14159265358979323846) / T(180);
    auto cosine = [&](T angle) { return angle == T(90) ? T(0) : std::cos(angle * degree); };
    const T ca = cosine(cell[3]), cb = cosine(cell[4]), cg = cosine(cell[5]);
    const T a = cell[0], b = cell[1], c = cell[2];
    return {{{a * a, a * b * cg, a * c * cb}, {a * b * cg, b * b, b * c * ca}, {a * c * cb, b * c * ca, c * c}}};
}

// The distance between fractional positions u and v under metric G, and its
// gradient with respect to u (the gradient with respect to v is its
// negative).
template <class T>
T MetricDistance(const std::array<std::array<T, 3>, 3>& G, const std::array<T, 3>& u, const std::array<T, 3>& v,
                 std::array<T, 3>& gradientU) {
    const std::array<T, 3> d{u[0] - v[0], u[1] - v[1], u[2] - v[2]};
    std::array<T, 3> Gd{};
    T d2 = T(0);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) Gd[i] += G[i][j] * d[j];
        d2 += d[i] * Gd[i];
    }
    const T dist = std::sqrt(d2);
    for (int i = 0; i < 3; ++i) gradientU[i] = dist > T(0) ? Gd[i] / dist : T(0);
    return dist;
}

// The length of a moment given by its components along the cell axes in
// Bohr magnetons, |M|^2 = sum m_i m_j cos(gamma_ij), and its gradient.
template <class T>
T MomentLength(const std::array<T, 6>& cell, const std::array<T, 3>& m, std::array<T, 3>& gradient) {
    std::array<T, 6> unit = cell;
    unit[0] = unit[1] = unit[2] = T(1);
    const auto G = DirectMetric(unit);
    const std::array<T, 3> zero{};
    return MetricDistance(G, m, zero, gradient);
}

// One evaluated restraint, kept for the listing.
struct RestraintValue {
    bool applied = false;
    float observed = 0.0f, calculated = 0.0f, sigma = 0.0f;
};

// Per phase: the evaluated restraints and the sums of the slack block.
struct PhaseRestraints {
    std::vector<RestraintValue> distances, moments;
    int distanceCount = 0, momentCount = 0;
    float distanceWeighted = 0.0f, momentWeighted = 0.0f;  // sum (obs - calc)^2 / sigma^2
    float distanceSquares = 0.0f, momentSquares = 0.0f;    // sum (obs - calc)^2
};

struct RestraintResults {
    std::vector<PhaseRestraints> phases;
    float chi2s = 0.0f;  // the scaling value the weights used
};

// Adds every phase's restraints to the normal equations with weights
// chi2s/sigma^2; a restraint whose atom is not found is skipped with the
// screen warning " => Warning constraint: " nnn " not applied!".
void ApplyConstraints(ModelStore& store, float chi2s, RestraintResults& results);

}  // namespace pellamar
