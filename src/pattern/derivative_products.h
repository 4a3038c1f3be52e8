// The reflections' share of the derivatives of a block of points, as matrix
// products. A point i reached by reflection k adds, for every run of
// consecutive parameters n of one class c, g_c(i, k) R_k[n] to its row:
// g_c(i, k) is Gamma_k d(A Omega)/dq_c at the point, R_k the reflection's
// derivative vector. Over a block of points and the reflections reaching it
// that is, per run, the product of the reflections' entries of the run with
// the block's factors g_c (reflections x points): one sgemm per run instead
// of a scalar loop per point and reflection.
//
// The factors are kept per "pair" (one phase and one class), so a parameter
// that is of one class for one phase and of another for a second phase takes
// each factor only for the reflections of its phase. Entries a point does
// not set are zero. The order of the sums is the BLAS's: the rows agree with
// the point-by-point loop within single-precision rounding.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "model/allocators.h"

namespace pellamar {

// Parameters first ... end-1 (0-based) take the factor of `pair`.
struct ProductRun {
    int pair;
    int first;
    int end;
};

// Parameters that move several quantities of a reflection (a phase's
// chains): their entries are held per class in a second table, the entries
// of one class for all the group's parameters together. A term adds, for
// the group's parameters, the entries at `offset` in each reflection's row
// times the factor of `pair`.
struct ChainTerm {
    int group;
    int pair;
    int offset;
};
// A group's parameters (0-based), `count` of them from `first` in the list
// of chain parameters.
struct ChainGroup {
    int first;
    int count;
};

class DerivativeProducts {
public:
    // Points per block.
    static constexpr int kRows = 64;

    // Reflection j's entries are row j of a table of `stride` floats per
    // row; the point rows are `rowStride` floats apart; a block reaches at
    // most `span` consecutive reflections.
    DerivativeProducts(int stride, int rowStride, int span);

    // Starts a pass with these runs (pairs numbered 0 ... pairs-1) and chain
    // groups (their terms, their parameters, the rows of the chain table
    // `chainStride` floats apart); nothing is pending. Storage grows on the
    // first pass that needs it only.
    void Begin(std::span<const ProductRun> runs, int pairs, std::span<const ChainGroup> groups = {},
               std::span<const ChainTerm> terms = {}, std::span<const int> chainParameters = {},
               int chainStride = 0);

    // Takes point row `row`, reached by reflections first ... last (merged
    // order), into the block. False when it cannot join (the block is full,
    // the row lies before or too far after the block's first row, or the
    // reflections reach outside the block's span): Form and Clear, then Join
    // again.
    bool Join(float* row, int first, int last);
    // The block's row of the point joined last (0 for the block's first).
    int JoinedRow() const { return row_; }
    // The factors of `pair` for reflection j at the block's rows, one after
    // another; j must lie in the reflections of the rows written.
    float* Factors(int pair, int j) {
        return factors_.data() + static_cast<std::size_t>(pair) * pairSize_ +
               static_cast<std::size_t>(j - firstReflection_) * kRows;
    }
    // The factor of `pair` for reflection j at a row of the block; j must lie
    // in the reflections that row joined with.
    void Set(int pair, int row, int j, float factor) { Factors(pair, j)[row] = factor; }
    // Adds the block's products to its rows from the reflections' table (and
    // the chain table), keeping the block and its factors for the caller to
    // read; Clear then empties it.
    void Form(const float* entries, const float* chainEntries = nullptr);
    void Clear();
    // The runs within parameters first ... end-1 (0-based) form no products
    // until the next call; Skip(0, 0) forms all.
    void Skip(int first, int end) {
        skipFirst_ = first;
        skipEnd_ = end;
    }

    // The block as joined: its first row, the rows it spans, its reflections.
    float* BlockBase() const { return base_; }
    int BlockRows() const { return rows_; }
    int FirstReflection() const { return firstReflection_; }
    int LastReflection() const { return lastReflection_; }

private:
    void Product(int m, int k, const float* a, int lda, int pair, float* c, int ldc) const;

    int stride_;
    int rowStride_;
    int span_;
    std::size_t pairSize_;        // kRows x span factors per pair
    std::vector<ProductRun> runs_;
    int pairs_ = 0;
    std::vector<ChainGroup> groups_;
    std::vector<ChainTerm> terms_;
    std::vector<int> chainParameters_;
    int chainStride_ = 0;
    int skipFirst_ = 0, skipEnd_ = 0;
    std::vector<float> chainBlock_;  // a group's sums: parameter, then row
    // Pair, then reflection - firstReflection_, then row; zero outside a block.
    std::vector<float, ZeroedAllocator<float>> factors_;
    float* base_ = nullptr;       // the block's first row
    int rows_ = 0;                // rows spanned (0: empty)
    int row_ = 0;                 // the row joined last
    int firstReflection_ = 0;
    int lastReflection_ = -1;
};

}  // namespace pellamar
