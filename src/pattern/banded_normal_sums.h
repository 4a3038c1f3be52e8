// The normal equations of a long run of parameters that reach the points
// only through the reflections, summed over the reflections instead of the
// points.
//
// For such a run (a phase's atoms, say) the derivative of point i is
// sum_k g(i, k) R_k[n]: g the factor of the run's class at the point, R_k
// reflection k's derivative vector. Summed point by point the run's block of
// A costs (points) x (run)^2 products. With the band of the reflections'
// products B(k, l) = sum_i w_i g(i, k) g(i, l) (nonzero only for reflections
// that reach a common point) the block is R^T B R: (reflections) x (run)^2
// products, fewer by the points per reflection, and B costs (points) x
// (reflections at a point)^2. The run's products with the other parameters
// go the same way: X(k, e) = sum_i w_i g(i, k) D_e(i), then R^T X; and V
// takes R^T v with v(k) = sum_i w_i g(i, k) d_i.
//
// A chunk of points is summed at once: Begin with the reflections its points
// reach, AddBlock for each block of derivative rows (the rows hold the other
// parameters' derivatives complete and zeros in the run's columns), then
// Finish adds the chunk's share to its partial normal equations. The sums
// agree with the point-by-point contract within single-precision rounding;
// their order is fixed by the chunk's points, whatever the threads.
#pragma once

#include <cstddef>
#include <vector>

#include "model/normal_equations.h"

namespace pellamar {

class BandedNormalSums {
public:
    // Blocks hold at most this many rows.
    static constexpr int kRows = 64;

    // Parameters first ... end-1 (0-based) of P form the run; the rows of
    // derivatives and of A are NormalEquations::kSide floats apart.
    void Configure(int first, int end, int P);

    // Whether a run of `run` parameters costs fewer products over the band
    // than point by point, for a chunk of `points` points with reflections,
    // `reflections` reflections, and blocks reaching `span` reflections on
    // average. Point by point a block's row takes 2 run span products and
    // run^2 more for A; over the band span^2 for B, and each reflection
    // about 2 run (span + half a tile) for Y and 2 run^2 for A.
    static bool Pays(int run, int points, int reflections, double span);

    // A chunk whose points reach reflections lowest ... highest (merged
    // order), at most `span` of them from one block. False, with nothing
    // begun, when the chunk's band would take more storage than a chunk may:
    // its points are then summed point by point.
    bool Begin(int lowest, int highest, int span);
    // A block of `rows` derivative rows (row r at rows + r * side), reached
    // by reflections first ... last: factors[c * kRows + r] is the run's
    // factor for reflection first + c at row r; each row's weight w, sqrt(w)
    // and residual.
    void AddBlock(const float* factors, int rows, int first, int last, const float* derivatives,
                  const float* weight, const float* rootWeight, const float* residual);
    // Adds the chunk's share to `equations` (upper triangle and V), with the
    // reflections' derivative vectors R_j at entries + j * stride, and
    // leaves the sums empty for the next chunk.
    void Finish(const float* entries, int stride, NormalEquations& equations);

private:
    void Clear();

    static constexpr int kSide = NormalEquations::kSide;
    int first_ = 0, end_ = 0, P_ = 0;
    int lowest_ = 0, count_ = 0;  // the chunk's reflections
    int span_ = 0;                // the most a block reaches
    // B's lower band, column c's entries (c, c) ... (c + width - 1, c) one
    // after another: (r, c) at r + c (width - 1), as a column-major matrix
    // of leading dimension width - 1 whose entries within the band do not
    // overlap. Everything outside the chunk's written band is zero.
    int width_ = 0;
    std::vector<float> band_;
    std::vector<int> high_;       // each reflection's highest partner in B
    std::vector<float> cross_;    // X transposed: parameter, then reflection
    std::vector<float> v_;        // v by reflection
    std::vector<float> product_;  // Rm B for the run: parameter, then reflection
    std::vector<float> scaled_, weighted_;  // a block's factors times sqrt(w), times w
};

}  // namespace pellamar
