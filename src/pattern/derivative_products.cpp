#include "pattern/derivative_products.h"

#include <algorithm>
#include <cstddef>

// The reference BLAS interface (column-major, arguments by address).
extern "C" {
void sgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const float* alpha,
            const float* a, const int* lda, const float* b, const int* ldb, const float* beta, float* c,
            const int* ldc);
}

namespace pellamar {

DerivativeProducts::DerivativeProducts(int ringSlots, int stride, int rowStride)
    : ringSlots_(ringSlots),
      stride_(stride),
      rowStride_(rowStride),
      pairSize_(static_cast<std::size_t>(ringSlots) * kRows) {}

void DerivativeProducts::Begin(std::span<const ProductRun> runs, int pairs) {
    // A pass that ended by a stop may have left factors set.
    Clear();
    runs_.assign(runs.begin(), runs.end());
    pairs_ = pairs;
    const std::size_t size = static_cast<std::size_t>(pairs) * pairSize_;
    if (factors_.size() < size) factors_.resize(size, 0.0f);
}

bool DerivativeProducts::Join(float* row, int first, int last) {
    if (rows_ == 0) {
        base_ = row;
        firstReflection_ = first;
        lastReflection_ = last;
        row_ = 0;
        rows_ = 1;
        // One point's reflections fit the ring: the pass stops before otherwise.
        return true;
    }
    const std::ptrdiff_t offset = row - base_;
    if (offset <= static_cast<std::ptrdiff_t>(row_) * rowStride_ || offset % rowStride_ != 0) return false;
    const std::ptrdiff_t r = offset / rowStride_;
    if (r >= kRows || first < firstReflection_ || last - firstReflection_ >= ringSlots_) return false;
    row_ = static_cast<int>(r);
    rows_ = row_ + 1;
    lastReflection_ = std::max(lastReflection_, last);
    return true;
}

// The block's rows, read column-major, are the columns of C (parameters x
// points, leading dimension rowStride); the ring's rows are the columns of A
// (parameters x reflections, leading dimension stride); the factors of a
// pair, (reflection, row) at row x ringSlots + reflection, are B.
void DerivativeProducts::Apply(const float* ring) {
    if (rows_ == 0) return;
    const int reflections = lastReflection_ - firstReflection_ + 1;
    const int slot = firstReflection_ % ringSlots_;
    // The reflections' ring rows, in at most two stretches.
    const int firstStretch = std::min(reflections, ringSlots_ - slot);
    const float one = 1.0f;
    const int ldb = ringSlots_;
    for (const ProductRun& run : runs_) {
        const int m = run.end - run.first;
        const float* factors = factors_.data() + static_cast<std::size_t>(run.pair) * pairSize_;
        float* c = base_ + run.first;
        int k = firstStretch;
        sgemm_("N", "N", &m, &rows_, &k, &one, ring + static_cast<std::size_t>(slot) * stride_ + run.first, &stride_,
               factors, &ldb, &one, c, &rowStride_);
        if (k < reflections) {
            k = reflections - firstStretch;
            sgemm_("N", "N", &m, &rows_, &k, &one, ring + run.first, &stride_, factors + firstStretch, &ldb, &one, c,
                   &rowStride_);
        }
    }
    Clear();
}

void DerivativeProducts::Clear() {
    if (rows_ > 0) {
        const std::size_t used = static_cast<std::size_t>(lastReflection_ - firstReflection_ + 1);
        for (int p = 0; p < pairs_; ++p)
            for (int r = 0; r < rows_; ++r) {
                float* f = factors_.data() + static_cast<std::size_t>(p) * pairSize_ + static_cast<std::size_t>(r) * ringSlots_;
                std::fill(f, f + used, 0.0f);
            }
    }
    rows_ = 0;
    row_ = 0;
    lastReflection_ = firstReflection_ - 1;
}

}  // namespace pellamar
