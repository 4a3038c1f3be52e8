// The solution of the normal equations: Gauss-Jordan elimination in double
// precision with row equilibration and partial pivoting, leaving the inverse
// in A and the solution in V; the condition number; the covariance and the
// standard deviations of the refined parameters.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "io/message_log.h"
#include "model/normal_equations.h"

namespace pellamar {

// The work storage of the solution, allocated once by its owner (the
// refinement cycle) and reused in every call: a double-precision copy B of A
// and b of V, one scale factor per row, the pivot order, and the diagonal of
// A as it was before the solution.
struct NormalSolverWork {
    static constexpr int kSide = NormalEquations::kSide;

    // B's zeros come from the system: only the rows and columns of the
    // parameters refined are written.
    NormalSolverWork()
        : B(static_cast<std::size_t>(kSide) * kSide),
          b(kSide, 0.0),
          scale(kSide, 0.0),
          order(kSide, 0),
          diagonal(kSide, 0.0f) {}

    std::vector<double, ZeroedAllocator<double>> B;  // row i - 1 at offset (i - 1) * kSide
    std::vector<double> b;
    std::vector<double> scale;  // s_i, the largest magnitude in row i
    std::vector<int> order;     // pivot position -> row, both 0-based
    std::vector<float> diagonal;
};

// Above this condition number of the matrix scaled to unit diagonal, the
// solution warns that the matrix is nearly singular.
inline constexpr float kNearlySingularCondition = 1.0e6f;

// The stop box of a singular matrix, after the caller's listing lines.
[[noreturn]] void StopSingularMatrix(MessageLog& log);

// Mirrors the upper triangle of A (row <= column) into the lower one.
void MirrorUpperTriangle(NormalEquations& equations);

// Replaces A (the whole P x P matrix) by its inverse and V by the solution of
// A x = V, and returns the condition number ||A||inf ||A^-1||inf, also kept in
// `equations.condition`. A pivot below 1E-38 after equilibration (or a row of
// zeros) stops the program through the log's stop box. A matrix that is
// nearly singular without a zero pivot gets a warning on the screen and the
// listing naming its two most correlated parameters, by number and, when
// `names` holds them (entry k - 1 for parameter k), by name.
float Solve(NormalEquations& equations, NormalSolverWork& work, MessageLog& log,
            std::span<const std::string> names = {});

// A = chi2 * A^-1: the covariance matrix of the refined parameters.
void ScaleToCovariance(NormalEquations& equations, float chi2);

// The standard deviation of refined parameter k (1-based): sqrt|C(k, k)|.
float StandardDeviation(const NormalEquations& equations, int k);

}  // namespace pellamar
