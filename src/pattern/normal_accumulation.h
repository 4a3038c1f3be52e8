// Adding pattern points to the normal equations. The contract, point by
// point: for weight w = 1/sigma^2, residual d = yobs - ycalc and the
// derivatives g_k of ycalc with respect to the refined parameters,
// A(i, j) += w g_i g_j for every i <= j and V(i) += w g_i d.
#pragma once

#include <vector>

#include "model/normal_equations.h"

namespace pellamar {

// The contract for one point (g holds P derivatives).
void AccumulatePoint(NormalEquations& equations, const float* g, float weight, float residual);

// Gathers the derivative rows of a block of points and adds the block to the
// normal equations at once, as a symmetric rank-k update of the upper
// triangle of A (BLAS ssyrk) and a matrix-vector product for V (sgemv), with
// every row scaled by sqrt(w). The sums agree with the point-by-point
// contract within single-precision rounding; their order is the BLAS's own.
// Nothing is allocated after construction.
class NormalAccumulator {
public:
    static constexpr int kBlockPoints = 256;

    explicit NormalAccumulator(NormalEquations& equations);

    // Starts a pass over P parameters: the upper triangle of the P x P block
    // of A (all that is summed) and the first P entries of V are zeroed.
    // Parameters skipFirst ... skipEnd-1 (0-based) take no products: the
    // rows are handed out with zeros there, which the caller leaves, and
    // their sums come from elsewhere.
    void Begin(int P, int skipFirst = 0, int skipEnd = 0);
    // The row of the next point: P zeroed entries for the caller to fill with
    // the point's derivatives, then Commit with its weight and residual.
    float* Row() { return Row(0); }
    // The rows of the next points, taken before any of them is committed:
    // the row `ahead` places after the next one, zeroed; ahead < Free().
    float* Row(int ahead);
    // Rows left before the block is added to the normal equations.
    int Free() const { return kBlockPoints - rows_; }
    // A weight must be 0 or more for the blocked sum; a negative one (or not a
    // number) is added point by point at once.
    void Commit(float weight, float residual);
    // Commits the point whose derivatives are in `row`, a row taken with
    // Row(ahead) for this or a later point; the points are committed in the
    // order they were taken.
    void Commit(const float* row, float weight, float residual);
    // Adds the points gathered so far; the end of a pass must call it.
    void Flush();

private:
    NormalEquations& equations_;
    int P_ = 0;
    int skipFirst_ = 0, skipEnd_ = 0;
    int rows_ = 0;
    std::vector<float, ZeroedAllocator<float>> block_;  // kBlockPoints rows of kSide entries
    std::vector<float> weight_;    // per gathered point
    std::vector<float> residual_;  // per gathered point
};

}  // namespace pellamar
