#include "refine/normal_solution.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "io/units.h"
#include "refine/elimination_kernels.h"
#include "text/edit_descriptors.h"

namespace pellamar {

namespace {

constexpr int kSide = NormalEquations::kSide;
constexpr double kSmallestPivot = 1.0e-38;

}  // namespace

void StopSingularMatrix(MessageLog& log) { log.FatalBox(" Singular Matrix!! "); }

namespace {

double& At(std::vector<double, ZeroedAllocator<double>>& B, int row, int column) {
    return B[static_cast<std::size_t>(row) * kSide + static_cast<std::size_t>(column)];
}

[[noreturn]] void SingularStop(MessageLog& log) {
    log.units()[unit::kListing].WriteLine(" ==> Singular matrix!!, fix some parameters!");
    log.LogLine(" Singular matrix!!, fix some parameters!");
    StopSingularMatrix(log);
}

// The condition number of the matrix scaled to unit diagonal,
// D^-1/2 A D^-1/2 (its inverse is D^1/2 A^-1 D^1/2): unlike the plain number
// it does not grow with the units of the parameters (a scale factor near 1E-4
// beside a coordinate near 0.1), only with their correlation. `normScaledA`
// is the norm of the scaled matrix; the diagonal must be positive.
float ScaledCondition(const NormalEquations& equations, const NormalSolverWork& work, double normScaledA) {
    const int P = equations.P;
    double normInverse = 0.0;
    for (int i = 0; i < P; ++i) {
        const double di = std::sqrt(static_cast<double>(work.diagonal[i]));
        double rowSum = 0.0;
        for (int j = 0; j < P; ++j)
            rowSum += std::fabs(static_cast<double>(equations.a(i + 1, j + 1))) * di *
                      std::sqrt(static_cast<double>(work.diagonal[j]));
        normInverse = std::max(normInverse, rowSum);
    }
    return static_cast<float>(normScaledA * normInverse);
}

// The pair i < j of largest |correlation| in the inverse; i = 0 when none.
void MostCorrelated(const NormalEquations& equations, int& first, int& second, float& correlation) {
    first = second = 0;
    correlation = 0.0f;
    float largest = -1.0f;
    for (int i = 1; i <= equations.P; ++i) {
        for (int j = i + 1; j <= equations.P; ++j) {
            const double product = std::fabs(static_cast<double>(equations.a(i, i)) * equations.a(j, j));
            if (!(product > 0.0)) continue;
            const float c = static_cast<float>(equations.a(i, j) / std::sqrt(product));
            if (std::fabs(c) > largest) {
                largest = std::fabs(c);
                first = i;
                second = j;
                correlation = c;
            }
        }
    }
}

void NearlySingularWarning(const NormalEquations& equations, float scaledCondition, MessageLog& log,
                           std::span<const std::string> names) {
    int first = 0, second = 0;
    float correlation = 0.0f;
    MostCorrelated(equations, first, second, correlation);
    const auto named = [&](int k) {
        std::string label = text::FormatI(k, 4);
        if (k >= 1 && static_cast<std::size_t>(k) <= names.size() && !names[k - 1].empty())
            label += " (" + names[k - 1] + ")";
        return label;
    };
    const std::string head = text::Record()
                                 .A(" => Warning: nearly singular matrix, condition number:")
                                 .E(scaledCondition, 11, 3)
                                 .str();
    const std::string pair = text::Record()
                                 .A(" => Most correlated parameters:")
                                 .A(named(first))
                                 .A(" and")
                                 .A(named(second))
                                 .A(", correlation:")
                                 .F(correlation, 8, 4)
                                 .str();
    TextFile& listing = log.units()[unit::kListing];
    listing.WriteLine(head);
    log.LogLine(head);
    if (first != 0) {
        listing.WriteLine(pair);
        log.LogLine(pair);
    }
}

}  // namespace

void MirrorUpperTriangle(NormalEquations& equations) {
    for (int i = 2; i <= equations.P; ++i)
        for (int j = 1; j < i; ++j) equations.a(i, j) = equations.a(j, i);
}

float Solve(NormalEquations& equations, NormalSolverWork& work, MessageLog& log,
            std::span<const std::string> names) {
    const int P = equations.P;
    if (P > kSide) throw std::invalid_argument("Solve: P outside 0 to MSZ");
    if (P <= 0) return equations.condition = 0.0f;
    if (P == 1) {
        equations.a(1, 1) = 1.0f / equations.a(1, 1);
        equations.v(1) = equations.v(1) * equations.a(1, 1);
        return equations.condition = 1.0f;
    }
    auto& B = work.B;
    std::vector<double>& b = work.b;
    std::vector<double>& s = work.scale;
    std::vector<int>& order = work.order;

    // Copy and equilibrate: every row divided by its largest magnitude
    // (row sums in single precision, as A is held).
    for (int i = 0; i < P; ++i) work.diagonal[i] = equations.a(i + 1, i + 1);
    const bool positiveDiagonal =
        std::all_of(work.diagonal.begin(), work.diagonal.begin() + P, [](float d) { return d > 0.0f; });
    float normA = 0.0f;
    double normScaledA = 0.0;
    for (int i = 0; i < P; ++i) {
        float rowSum = 0.0f;
        double scaledSum = 0.0;
        double largest = 0.0;
        for (int j = 0; j < P; ++j) {
            const float value = equations.a(i + 1, j + 1);
            rowSum += std::fabs(value);
            if (positiveDiagonal)
                scaledSum += std::fabs(static_cast<double>(value)) /
                             std::sqrt(static_cast<double>(work.diagonal[i]) * work.diagonal[j]);
            largest = std::max(largest, std::fabs(static_cast<double>(value)));
            At(B, i, j) = value;
        }
        normA = std::max(normA, rowSum);
        normScaledA = std::max(normScaledA, scaledSum);
        // A row of zeros has no scale and no pivot; a not-a-number row no
        // pivot either.
        if (!(largest > 0.0) || !std::isfinite(largest)) SingularStop(log);
        s[i] = largest;
        order[i] = i;
        const double inverse = 1.0 / largest;
        b[i] = static_cast<double>(equations.v(i + 1)) * inverse;
        for (int j = 0; j < P; ++j) At(B, i, j) *= inverse;
    }

    // Gauss-Jordan elimination of column k at step k; only the pivot order
    // moves, never a row. A later candidate replaces the pivot only when
    // strictly larger, so ties keep the earlier row.
    for (int k = 0; k < P; ++k) {
        if (k < P - 1) {
            int chosen = k;
            double largest = std::fabs(At(B, order[k], k));
            for (int j = k + 1; j < P; ++j) {
                const double candidate = std::fabs(At(B, order[j], k));
                if (candidate > largest) {
                    largest = candidate;
                    chosen = j;
                }
            }
            std::swap(order[k], order[chosen]);
        }
        const int r = order[k];
        if (!(std::fabs(At(B, r, k)) >= kSmallestPivot)) SingularStop(log);
        const double pivot = 1.0 / At(B, r, k);
        At(B, r, k) = pivot;
        b[r] *= pivot;
        for (int j = 0; j < P; ++j)
            if (j != k) At(B, r, j) *= pivot;
        EliminateColumn(B.data(), kSide, b.data(), order.data(), P, k);
    }

    // Undo the pivot order and the equilibration.
    for (int i = 0; i < P; ++i) {
        const int q = order[i];
        equations.v(i + 1) = static_cast<float>(b[q]);
        for (int j = 0; j < P; ++j) {
            const int t = order[j];
            equations.a(i + 1, t + 1) = static_cast<float>(At(B, q, j) / s[t]);
        }
    }

    float normInverse = 0.0f;
    for (int i = 1; i <= P; ++i) {
        float rowSum = 0.0f;
        for (int j = 1; j <= P; ++j) rowSum += std::fabs(equations.a(i, j));
        normInverse = std::max(normInverse, rowSum);
    }
    equations.condition = normA * normInverse;

    // A matrix with a diagonal element that is not positive (no normal
    // matrix) is judged by the plain number.
    const float judged = positiveDiagonal ? ScaledCondition(equations, work, normScaledA) : equations.condition;
    if (judged > kNearlySingularCondition) NearlySingularWarning(equations, judged, log, names);
    return equations.condition;
}

void ScaleToCovariance(NormalEquations& equations, float chi2) {
    for (int i = 1; i <= equations.P; ++i)
        for (int j = 1; j <= equations.P; ++j) equations.a(i, j) *= chi2;
}

float StandardDeviation(const NormalEquations& equations, int k) {
    return std::sqrt(std::fabs(equations.a(k, k)));
}

}  // namespace pellamar
