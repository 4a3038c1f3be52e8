/*
 * Builds the orthogonalisation matrix of a cell and, from the six betas of an atom, its
 * displacement tensor U in that orthonormal frame. Jacobi rotations then diagonalise U into the
 * principal axes of the thermal ellipsoid. The axes are sorted by ascending eigenvalue, each is
 * given a fixed sign, and its angles with the cell edges a, b and c are measured.
 */
#include "crystal/thermal_ellipsoid.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace pellamar {

namespace {

using Matrix = CellMatrix;

}  // namespace

CellMatrix OrthogonalisationMatrix(const CellParameters& cell) {
    const double a = cell[0], b = cell[1], c = cell[2];
    const double ca = CosDegrees(cell[3]), cb = CosDegrees(cell[4]), cg = CosDegrees(cell[5]);
    const double sg = std::sqrt(1.0 - cg * cg);
    // The radicand is clamped at zero so that rounding on an extreme set of angles gives 0 rather
    // than NaN. For a cubic cell with a = 5 and all angles 90, ca = cb = cg = 0, sg = 1 and cz =
    // 1, so M = diag(5, 5, 5).
    const double cz = std::sqrt(std::max(0.0, 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg)) / sg;
    return Matrix{{{a, b * cg, c * cb}, {0.0, b * sg, c * (ca - cb * cg) / sg}, {0.0, 0.0, c * cz}}};
}

namespace {

// Cyclic Jacobi rotations of a symmetric 3 x 3 matrix: the diagonal becomes
// the eigenvalues and the columns of v the eigenvectors.
void Jacobi(Matrix& m, Matrix& v) {
    v = Matrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    for (int sweep = 0; sweep < 50; ++sweep) {
        const double off = std::fabs(m[0][1]) + std::fabs(m[0][2]) + std::fabs(m[1][2]);
        const double scale = std::fabs(m[0][0]) + std::fabs(m[1][1]) + std::fabs(m[2][2]);
        // Stops once the off-diagonal sum is negligible against the diagonal. The exact-zero test
        // also ends the zero matrix, whose scale is 0. At most 50 sweeps are made.
        if (off <= 1.0e-15 * scale || off == 0.0) return;
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                if (m[p][q] == 0.0) continue;
                const double theta = (m[q][q] - m[p][p]) / (2.0 * m[p][q]);
                // t is the smaller root of t^2 + 2 theta t - 1 = 0, so |t| <= 1 and the rotation
                // angle stays within 45 degrees, which keeps the update stable.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                // M is updated as R^T M R, first through its columns and then through its rows,
                // which zeroes m[p][q].
                for (int k = 0; k < 3; ++k) {
                    const double mkp = m[k][p], mkq = m[k][q];
                    m[k][p] = c * mkp - s * mkq;
                    m[k][q] = s * mkp + c * mkq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double mpk = m[p][k], mqk = m[q][k];
                    m[p][k] = c * mpk - s * mqk;
                    m[q][k] = s * mpk + c * mqk;
                }
                // The rotations are accumulated in v, so its columns stay the eigenvectors of the
                // original matrix.
                for (int k = 0; k < 3; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - s * vkq;
                    v[k][q] = s * vkp + c * vkq;
                }
            }
        }
    }
}

}  // namespace

ThermalEllipsoidAxes ThermalEllipsoid(const AnisotropicBetas& beta, const CellParameters& cell) {
    // U = M beta M^T / (2 pi^2), M the orthogonalisation matrix.
    const Matrix M = OrthogonalisationMatrix(cell);
    const Matrix B{{{beta[0], beta[3], beta[4]}, {beta[3], beta[1], beta[5]}, {beta[4], beta[5], beta[2]}}};
    const double twoPi2 = 2.0 * std::numbers::pi * std::numbers::pi;
    Matrix U{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0.0;
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l) s += M[i][k] * B[k][l] * M[j][l];
            U[i][j] = s / twoPi2;
        }
    ThermalEllipsoidAxes r;
    // Beq is taken before Jacobi overwrites U with its diagonal form. With the cubic cell, a = 5
    // and beta11 = beta22 = beta33 = 0.01, each U(i,i) is 0.25 / (2 pi^2) and Beq = 4 a^2 beta =
    // 1.0.
    r.Beq = 8.0 * std::numbers::pi * std::numbers::pi / 3.0 * (U[0][0] + U[1][1] + U[2][2]);
    Matrix v;
    Jacobi(U, v);
    std::array<int, 3> order = {0, 1, 2};
    std::sort(order.begin(), order.end(), [&](int x, int y) { return U[x][x] < U[y][y]; });
    std::array<double, 3> length{};
    // The norm of column k of M is the length of edge k, that is a, b or c.
    for (int k = 0; k < 3; ++k) length[k] = std::sqrt(M[0][k] * M[0][k] + M[1][k] * M[1][k] + M[2][k] * M[2][k]);
    r.positiveDefinite = true;
    for (int j = 0; j < 3; ++j) {
        const int o = order[j];
        r.eigenvalue[j] = U[o][o];
        // The negated test also flags a NaN eigenvalue as not positive definite.
        if (!(r.eigenvalue[j] > 0.0)) r.positiveDefinite = false;
        int largest = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(v[i][o]) > std::fabs(v[largest][o])) largest = i;
        const double sign = v[largest][o] < 0.0 ? -1.0 : 1.0;
        for (int i = 0; i < 3; ++i) r.vector[j][i] = sign * v[i][o];
        r.rms[j] = r.eigenvalue[j] > 0.0 ? std::sqrt(r.eigenvalue[j]) : 0.0;
        for (int k = 0; k < 3; ++k) {
            double c = 0.0;
            for (int i = 0; i < 3; ++i) c += r.vector[j][i] * M[i][k];
            // The dot product of the unit axis with edge k, divided by that edge's length, is the
            // cosine of their angle. The clamp keeps rounding from taking acos outside [-1, 1].
            r.angles[j][k] = std::acos(std::clamp(c / length[k], -1.0, 1.0)) * 180.0 / std::numbers::pi;
        }
    }
    return r;
}

}  // namespace pellamar
