// The unit cell of a phase: the constraints that its Laue class puts on the
// lengths and angles, and the reciprocal metric that gives 1/d^2 of a
// reflection (International Tables Vol. B, 1.1.2; Vol. A, 2.1.2.3).
#pragma once

#include <array>
#include <string>

namespace pellamar {

struct PhaseRecord;
class MessageLog;
class TextFile;

// a, b, c (angstrom), alpha, beta, gamma (degrees).
using CellParameters = std::array<float, 6>;

// The six coefficients of 1/d^2 = A h^2 + B k^2 + C l^2 + D hk + E hl + F kl,
// held in the order A, B, C, F, E, D (the products h^2, k^2, l^2, kl, hl, hk):
// A = a*^2, B = b*^2, C = c*^2, F = 2 b* c* cos(alpha*), E = 2 a* c* cos(beta*),
// D = 2 a* b* cos(gamma*).
using ReciprocalMetricCoefficients = std::array<float, 6>;

// Sets the lengths and angles that the Laue class fixes (codes of
// space_group_symbol.h; uniqueAxis 1 a, 2 b, 3 c, 0 none):
//   2/m:             the two angles of the other axes are 90 degrees;
//   mmm:             all angles 90;
//   tetragonal:      b = a, angles 90;
//   rhombohedral:    b = c = a, beta = gamma = alpha;
//   hexagonal axes:  b = a, alpha = beta = 90, gamma = 120;
//   cubic:           b = c = a, angles 90.
void ApplyLaueConstraints(int laue, int uniqueAxis, CellParameters& cell);

// The reciprocal metric of a cell, from the direct metric tensor G and its
// inverse. Right angles, 60 and 120 degrees give exact cosines. False, with the
// text of the stop in `failure`, for a length or angle out of range ("Bad cell
// parameters!") or a metric that cannot be inverted ("Bad G*-metric tensor!").
bool CellReciprocalMetric(const CellParameters& cell, ReciprocalMetricCoefficients& metric,
                          std::string& failure);

// Cosine of an angle in degrees, exact where the value is a simple fraction
// (60, 90, 120).
double CosDegrees(double angle);

// The derivatives of the six reciprocal-metric coefficients (in the order of
// the metric) with respect to a, b, c (per angstrom) and alpha, beta, gamma
// (per degree): entry [coefficient][cell value]. From G* = G^-1,
// dG*/dp = -G* (dG/dp) G* (International Tables Vol. B, 1.1.2).
std::array<std::array<double, 6>, 6> ReciprocalMetricDerivatives(const CellParameters& cell);

// The volume of the cell (cubic angstrom); 0 for an impossible cell.
double CellVolume(const CellParameters& cell);

// 1/d^2 of the vector (h, k, l) (integers or, for satellites, reals).
template <class T, class M>
T InverseDSquared(const M& metric, T h, T k, T l) {
    return T(metric[0]) * h * h + T(metric[1]) * k * k + T(metric[2]) * l * l + T(metric[3]) * k * l +
           T(metric[4]) * h * l + T(metric[5]) * h * k;
}

// The scalar product of two reciprocal-lattice vectors through the metric.
template <class T, class M>
T ReciprocalScalarProduct(const M& metric, const std::array<T, 3>& u, const std::array<T, 3>& v) {
    return T(metric[0]) * u[0] * v[0] + T(metric[1]) * u[1] * v[1] + T(metric[2]) * u[2] * v[2] +
           T(metric[3]) * (u[1] * v[2] + u[2] * v[1]) / T(2) + T(metric[4]) * (u[0] * v[2] + u[2] * v[0]) / T(2) +
           T(metric[5]) * (u[0] * v[1] + u[1] * v[0]) / T(2);
}

// The phase's cell after the reading of its cell line (with a listing) and
// after every refinement cycle (without): writes " => Cell constraints
// according to Laue symmetry: " with the Laue name to `listing` when given,
// applies the constraints to the cell slots and computes the phase's
// reciprocal metric. A symbol that the interpreter rejected (unique-axis code
// 4) stops the run through `log` with " Something is wrong in S.G. symbol!! ";
// an impossible cell stops it with "Bad cell parameters!" or
// "Bad G*-metric tensor!".
void ConstrainCell(PhaseRecord& phase, MessageLog& log, TextFile* listing);

}  // namespace pellamar
