/*
 * Constrains a phase's cell to its Laue class and derives the reciprocal metric coefficients by
 * inverting the direct metric tensor G with cofactors. ConstrainCell reads the six cell slots,
 * passes them through ApplyLaueConstraints, writes them back, and only then computes the phase's
 * metric, so the metric is built from the constrained cell. ReciprocalMetricDerivatives
 * differentiates the same inverse, and CellVolume uses the same angle factor. All of them take
 * cosines from CosDegrees, so 60, 90 and 120 degrees give exact values.
 */
#include "crystal/cell.h"

#include <cmath>
#include <numbers>

#include "crystal/space_group_symbol.h"
#include "io/message_log.h"
#include "model/phase_record.h"

namespace pellamar {

double CosDegrees(double angle) {
    // Exact values keep right-angle cells free of tiny residues such as std::cos(pi/2) of about
    // 6e-17. Those residues would otherwise leave non-zero cross terms in G and in the metric.
    if (angle == 90.0) return 0.0;
    if (angle == 60.0) return 0.5;
    if (angle == 120.0) return -0.5;
    return std::cos(angle * std::numbers::pi / 180.0);
}

void ApplyLaueConstraints(int laue, int uniqueAxis, CellParameters& cell) {
    float& a = cell[0];
    float& b = cell[1];
    float& c = cell[2];
    float& alpha = cell[3];
    float& beta = cell[4];
    float& gamma = cell[5];
    switch (laue) {
        case laue::kMonoclinic:
            // Only the angle named after the unique axis stays free; a uniqueAxis outside 1 to 3
            // leaves every angle as read.
            if (uniqueAxis == 1) beta = gamma = 90.0f;
            if (uniqueAxis == 2) alpha = gamma = 90.0f;
            if (uniqueAxis == 3) alpha = beta = 90.0f;
            break;
        case laue::kOrthorhombic:
            alpha = beta = gamma = 90.0f;
            break;
        case laue::kTetragonalLow:
        case laue::kTetragonalHigh:
            b = a;
            alpha = beta = gamma = 90.0f;
            break;
        case laue::kRhombohedralLow:
        case laue::kRhombohedralHigh:
            b = c = a;
            // Alpha is the free angle and a the free length; the other two of each are overwritten
            // with copies.
            beta = gamma = alpha;
            break;
        case laue::kTrigonalLow:
        case laue::kTrigonalM1:
        case laue::kTrigonal1M:
        case laue::kHexagonalLow:
        case laue::kHexagonalHigh:
            b = a;
            alpha = beta = 90.0f;
            gamma = 120.0f;
            break;
        case laue::kCubicLow:
        case laue::kCubicHigh:
            b = c = a;
            alpha = beta = gamma = 90.0f;
            break;
        // Triclinic and any unlisted code leave the cell as read.
        default:
            break;
    }
}

bool CellReciprocalMetric(const CellParameters& cell, ReciprocalMetricCoefficients& metric, std::string& failure) {
    for (int i = 0; i < 3; ++i) {
        const float length = cell[static_cast<std::size_t>(i)];
        const float angle = cell[static_cast<std::size_t>(i + 3)];
        // The negated comparisons make a NaN length or angle fail as well.
        if (!(length > 0.0f) || !std::isfinite(length) || !(angle > 0.0f && angle < 180.0f)) {
            failure = "Bad cell parameters!";
            return false;
        }
    }
    const double a = cell[0], b = cell[1], c = cell[2];
    const double ca = CosDegrees(cell[3]), cb = CosDegrees(cell[4]), cg = CosDegrees(cell[5]);
    // G* = G^-1 by cofactors; det G = a^2 b^2 c^2 (1 - ca^2 - cb^2 - cg^2 + 2 ca cb cg).
    const double g11 = a * a, g22 = b * b, g33 = c * c;
    const double g12 = a * b * cg, g13 = a * c * cb, g23 = b * c * ca;
    // This is (V / abc)^2. The threshold rejects flat cells: alpha = beta = gamma = 120 gives 1 -
    // 0.75 - 2(0.125) = 0.
    const double volumeFactor = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
    const double det = g11 * g22 * g33 * volumeFactor;
    if (!(volumeFactor > 1.0e-10) || !std::isfinite(det)) {
        failure = "Bad G*-metric tensor!";
        return false;
    }
    const double s11 = (g22 * g33 - g23 * g23) / det;
    const double s22 = (g11 * g33 - g13 * g13) / det;
    const double s33 = (g11 * g22 - g12 * g12) / det;
    // Off-diagonal cofactors of the symmetric G carry their sign in the order of the products,
    // e.g. s12 = -(g12 g33 - g13 g23) / det.
    const double s12 = (g13 * g23 - g12 * g33) / det;
    const double s13 = (g12 * g23 - g13 * g22) / det;
    const double s23 = (g12 * g13 - g11 * g23) / det;
    // The cross coefficients are doubled because 1/d^2 counts each mixed product once. They are
    // stored as 23, 13, 12, which is F, E, D. Example: a cubic cell with a = 4 gives A = B = C =
    // 0.0625 and zero cross terms.
    metric = {static_cast<float>(s11),       static_cast<float>(s22),       static_cast<float>(s33),
              static_cast<float>(2.0 * s23), static_cast<float>(2.0 * s13), static_cast<float>(2.0 * s12)};
    failure.clear();
    return true;
}

std::array<std::array<double, 6>, 6> ReciprocalMetricDerivatives(const CellParameters& cell) {
    using Matrix = std::array<std::array<double, 3>, 3>;
    const double length[3] = {cell[0], cell[1], cell[2]};
    const double radian = std::numbers::pi / 180.0;
    double angle[3], cosine[3];
    for (int i = 0; i < 3; ++i) {
        angle[i] = cell[static_cast<std::size_t>(i + 3)] * radian;
        cosine[i] = CosDegrees(cell[static_cast<std::size_t>(i + 3)]);
    }
    // The angle between axes i and j is the one named after the third axis.
    auto third = [](int i, int j) { return 3 - i - j; };
    Matrix G{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) G[i][j] = i == j ? length[i] * length[i] : length[i] * length[j] * cosine[third(i, j)];
    // The determinant is expanded along the first row of the full 3x3 G.
    const double det = G[0][0] * (G[1][1] * G[2][2] - G[1][2] * G[2][1]) -
                       G[0][1] * (G[1][0] * G[2][2] - G[1][2] * G[2][0]) +
                       G[0][2] * (G[1][0] * G[2][1] - G[1][1] * G[2][0]);
    // G* = G^-1 by cyclic cofactors.
    Matrix S{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // The cyclic row and column indices build the cofactor's sign in. For i = j = 0 this
            // is (G11 G22 - G12 G21) / det.
            const int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
            S[i][j] = (G[r1][c1] * G[r2][c2] - G[r1][c2] * G[r2][c1]) / det;
        }
    std::array<std::array<double, 6>, 6> d{};
    for (int p = 0; p < 6; ++p) {
        Matrix dG{};
        if (p < 3) {
            for (int j = 0; j < 3; ++j) {
                // A length a_p appears in row and column p: 2 a_p on the diagonal and a_j cos
                // elsewhere.
                const double v = j == p ? 2.0 * length[p] : length[j] * cosine[third(p, j)];
                dG[p][j] = dG[j][p] = v;
            }
        } else {
            const int k = p - 3, i = (k + 1) % 3, j = (k + 2) % 3;
            // Angle k lies between axes k+1 and k+2 (mod 3). The angles are in degrees, so the
            // chain rule adds the factor pi/180.
            dG[i][j] = dG[j][i] = -length[i] * length[j] * std::sin(angle[k]) * radian;
        }
        Matrix T{}, dS{};
        // T = dG S, and the next loop forms dS = -S T = -S dG S.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) T[i][j] += dG[i][k] * S[k][j];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) dS[i][j] -= S[i][k] * T[k][j];
        // The doubling and order match CellReciprocalMetric, so row c of the result belongs to
        // metric[c].
        const double coefficient[6] = {dS[0][0], dS[1][1], dS[2][2], 2.0 * dS[1][2], 2.0 * dS[0][2], 2.0 * dS[0][1]};
        for (int c = 0; c < 6; ++c) d[static_cast<std::size_t>(c)][static_cast<std::size_t>(p)] = coefficient[c];
    }
    return d;
}

double CellVolume(const CellParameters& cell) {
    const double ca = CosDegrees(cell[3]), cb = CosDegrees(cell[4]), cg = CosDegrees(cell[5]);
    const double f = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
    // A non-positive or NaN factor gives 0 instead of a NaN root.
    if (!(f > 0.0)) return 0.0;
    return double(cell[0]) * cell[1] * cell[2] * std::sqrt(f);
}

void ConstrainCell(PhaseRecord& p, MessageLog& log, TextFile* listing) {
    const SymmetrySet& s = p.symmetry;
    if (listing != nullptr) listing->WriteLine(" => Cell constraints according to Laue symmetry: " + LaueName(s.Laue));
    // The run is stopped before any slot is changed.
    if (s.uniqueAxis == 4) log.FatalBox(" Something is wrong in S.G. symbol!! ");
    CellParameters cell{};
    for (int i = 0; i < 6; ++i) cell[static_cast<std::size_t>(i)] = p.slots.Value(phase_slot::kCell + i);
    ApplyLaueConstraints(s.Laue, s.uniqueAxis, cell);
    // The constrained values are written back so the slots and the metric computed next agree.
    for (int i = 0; i < 6; ++i) p.slots.Value(phase_slot::kCell + i) = cell[static_cast<std::size_t>(i)];
    std::string failure;
    if (!CellReciprocalMetric(cell, p.reciprocalMetric, failure)) log.FatalBox(failure);
}

}  // namespace pellamar
