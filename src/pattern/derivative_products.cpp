#include "pattern/derivative_products.h"

#include <algorithm>

#include "pattern/blas.h"
#include "pattern/product_kernels.h"

namespace pellamar {

namespace {
// The factors' leading dimension: a reflection's factors over the block's rows.
constexpr int kFactorStride = DerivativeProducts::kRows;
static_assert(kFactorStride % 16 == 0);
// Products of up to this many parameters are the vector loop's.
constexpr int kSmallProduct = 4;
}  // namespace

DerivativeProducts::DerivativeProducts(int stride, int rowStride, int span)
    : stride_(stride), rowStride_(rowStride), span_(span), pairSize_(static_cast<std::size_t>(kRows) * span) {}

void DerivativeProducts::Begin(std::span<const ProductRun> runs, int pairs, std::span<const ChainGroup> groups,
                               std::span<const ChainTerm> terms, std::span<const int> chainParameters,
                               int chainStride) {
    // A pass that ended by a stop may have left factors set.
    Clear();
    runs_.assign(runs.begin(), runs.end());
    pairs_ = pairs;
    groups_.assign(groups.begin(), groups.end());
    terms_.assign(terms.begin(), terms.end());
    chainParameters_.assign(chainParameters.begin(), chainParameters.end());
    chainStride_ = chainStride;
    int widest = 0;
    for (const ChainGroup& g : groups_) widest = std::max(widest, g.count);
    if (chainBlock_.size() < static_cast<std::size_t>(widest) * kRows)
        chainBlock_.resize(static_cast<std::size_t>(widest) * kRows, 0.0f);
    // Every factor is zero between blocks: more storage is taken afresh,
    // zeroed by the system page by page as the blocks reach it, rather than
    // grown and filled.
    const std::size_t size = static_cast<std::size_t>(pairs) * pairSize_;
    if (factors_.size() < size) factors_ = std::vector<float, ZeroedAllocator<float>>(size);
}

bool DerivativeProducts::Join(float* row, int first, int last) {
    if (rows_ == 0) {
        if (last - first >= span_) return false;
        base_ = row;
        firstReflection_ = first;
        lastReflection_ = last;
        row_ = 0;
        rows_ = 1;
        return true;
    }
    const std::ptrdiff_t offset = row - base_;
    if (offset <= static_cast<std::ptrdiff_t>(row_) * rowStride_ || offset % rowStride_ != 0) return false;
    const std::ptrdiff_t r = offset / rowStride_;
    if (r >= kRows || first < firstReflection_ || last - firstReflection_ >= span_) return false;
    // Rows skipped (points without reflections) set no factor.
    row_ = static_cast<int>(r);
    rows_ = row_ + 1;
    lastReflection_ = std::max(lastReflection_, last);
    return true;
}

// The block's rows, read column-major, are the columns of C (parameters x
// points, leading dimension rowStride); the reflections' rows are the
// columns of A (parameters x reflections, leading dimension stride); the
// factors of a pair, (reflection, row) at reflection x kRows + row, are B
// transposed (a reflection's factors over the rows lie together).
void DerivativeProducts::Form(const float* entries, const float* chainEntries) {
    if (rows_ == 0) return;
    const int k = lastReflection_ - firstReflection_ + 1;
    const float* a = entries + static_cast<std::size_t>(firstReflection_) * stride_;
    for (const ProductRun& run : runs_) {
        if (run.first >= skipFirst_ && run.end <= skipEnd_) continue;
        const int m = run.end - run.first;
        Product(m, k, a + run.first, stride_, run.pair, base_ + run.first, rowStride_);
    }
    // Each chain group: its terms summed into a block of its own (the
    // group's parameters are not consecutive), then added to the rows.
    if (chainEntries != nullptr) {
        const float* c = chainEntries + static_cast<std::size_t>(firstReflection_) * chainStride_;
        for (int g = 0; g < static_cast<int>(groups_.size()); ++g) {
            const ChainGroup& group = groups_[static_cast<std::size_t>(g)];
            const int m = group.count;
            float* block = chainBlock_.data();
            std::fill(block, block + static_cast<std::size_t>(m) * rows_, 0.0f);
            for (const ChainTerm& t : terms_) {
                if (t.group != g) continue;
                Product(m, k, c + t.offset, chainStride_, t.pair, block, m);
            }
            const int* parameters = chainParameters_.data() + group.first;
            for (int r = 0; r < rows_; ++r) {
                float* row = base_ + static_cast<std::ptrdiff_t>(r) * rowStride_;
                const float* sums = block + static_cast<std::size_t>(r) * m;
                for (int n = 0; n < m; ++n) row[parameters[n]] += sums[n];
            }
        }
    }
}

// C += A B^T over the block's rows for m parameters: few parameters as the
// vector loop, which costs less than a call of the BLAS.
void DerivativeProducts::Product(int m, int k, const float* a, int lda, int pair, float* c, int ldc) const {
    const float* b = factors_.data() + static_cast<std::size_t>(pair) * pairSize_;
    if (m <= kSmallProduct) {
        SmallProduct(m, rows_, k, a, lda, b, kFactorStride, c, ldc);
        return;
    }
    const float one = 1.0f;
    sgemm_("N", "T", &m, &rows_, &k, &one, a, &lda, b, &kFactorStride, &one, c, &ldc);
}

// The factors the block may have set: those of its reflections at its rows.
void DerivativeProducts::Clear() {
    if (rows_ > 0) {
        const std::size_t k = static_cast<std::size_t>(lastReflection_ - firstReflection_ + 1);
        for (int p = 0; p < pairs_; ++p) {
            float* f = factors_.data() + static_cast<std::size_t>(p) * pairSize_;
            if (rows_ == kRows) {
                std::fill(f, f + k * kRows, 0.0f);
            } else {
                for (std::size_t c = 0; c < k; ++c) std::fill_n(f + c * kRows, rows_, 0.0f);
            }
        }
    }
    rows_ = 0;
    row_ = 0;
    lastReflection_ = firstReflection_ - 1;
}

}  // namespace pellamar
