#include "pattern/normal_accumulation.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "pattern/blas.h"
#include "pattern/product_kernels.h"

namespace pellamar {

void AccumulatePoint(NormalEquations& equations, const float* g, float weight, float residual) {
    const int P = equations.P;
    for (int i = 1; i <= P; ++i) {
        const float wg = weight * g[i - 1];
        if (wg == 0.0f) continue;
        for (int j = i; j <= P; ++j) equations.a(i, j) += wg * g[j - 1];
        equations.v(i) += wg * residual;
    }
}

NormalAccumulator::NormalAccumulator(NormalEquations& equations)
    : equations_(equations),
      block_(static_cast<std::size_t>(kBlockPoints) * NormalEquations::kSide),
      weight_(kBlockPoints, 0.0f),
      residual_(kBlockPoints, 0.0f) {}

void NormalAccumulator::Begin(int P, int skipFirst, int skipEnd) {
    // The codeword reader keeps P within the fixed side; more is a fault of the program.
    if (P < 0 || P > NormalEquations::kSide) throw std::invalid_argument("NormalAccumulator: P outside 0 to MSZ");
    if (skipFirst < 0 || skipEnd < skipFirst || skipEnd > P)
        throw std::invalid_argument("NormalAccumulator: skipped parameters outside 0 to P");
    // The skipped columns of every row stay zero while the same columns are
    // skipped: rows are then cleared and scaled only in the others.
    if (skipEnd > skipFirst && (skipFirst != skipFirst_ || skipEnd != skipEnd_ || P != P_))
        std::fill(block_.begin(), block_.end(), 0.0f);
    P_ = P;
    skipFirst_ = skipFirst;
    skipEnd_ = skipEnd;
    equations_.P = P;
    rows_ = 0;
    // Only the upper triangle of the P x P block is summed and read: the
    // rest may keep an earlier pass's sums.
    for (int i = 1; i <= P; ++i) std::fill(&equations_.a(i, i), &equations_.a(i, 1) + P, 0.0f);
    std::fill(equations_.V.begin(), equations_.V.begin() + P, 0.0f);
}

float* NormalAccumulator::Row(int ahead) {
    if (ahead < 0 || ahead >= Free()) throw std::invalid_argument("NormalAccumulator: a row beyond the block");
    float* row = block_.data() + static_cast<std::size_t>(rows_ + ahead) * NormalEquations::kSide;
    if (skipEnd_ == skipFirst_) {
        std::fill(row, row + P_, 0.0f);
    } else {
        std::fill(row, row + skipFirst_, 0.0f);
        std::fill(row + skipEnd_, row + P_, 0.0f);
    }
    return row;
}

// A point added at once leaves its row to the next point: a row taken
// further ahead moves down to it.
void NormalAccumulator::Commit(const float* row, float weight, float residual) {
    float* next = block_.data() + static_cast<std::size_t>(rows_) * NormalEquations::kSide;
    if (row != next) std::copy(row, row + P_, next);
    Commit(weight, residual);
}

void NormalAccumulator::Commit(float weight, float residual) {
    if (!(weight >= 0.0f)) {
        // sqrt(w) scaling needs w >= 0; any other weight keeps the contract
        // point by point.
        AccumulatePoint(equations_, block_.data() + static_cast<std::size_t>(rows_) * NormalEquations::kSide,
                        weight, residual);
        return;
    }
    weight_[static_cast<std::size_t>(rows_)] = weight;
    residual_[static_cast<std::size_t>(rows_)] = residual;
    if (++rows_ == kBlockPoints) Flush();
}

// With the rows scaled by sqrt(w), the block adds G^T G to A and G^T (sqrt(w) d)
// to V. The row-major upper triangle of A is, read column-major, the lower
// triangle; the row-major block of derivative rows is, column-major, G^T.
void NormalAccumulator::Flush() {
    const int P = P_;
    const int k = rows_;
    rows_ = 0;
    if (k == 0 || P == 0) return;
    for (int r = 0; r < k; ++r) {
        const float s = std::sqrt(weight_[static_cast<std::size_t>(r)]);
        float* row = block_.data() + static_cast<std::size_t>(r) * NormalEquations::kSide;
        if (skipEnd_ == skipFirst_) {
            ScaledValues(row, static_cast<std::size_t>(P), s, row);
        } else {
            ScaledValues(row, static_cast<std::size_t>(skipFirst_), s, row);
            ScaledValues(row + skipEnd_, static_cast<std::size_t>(P - skipEnd_), s, row + skipEnd_);
        }
        residual_[static_cast<std::size_t>(r)] *= s;
    }
    const int side = NormalEquations::kSide;
    const int one = 1;
    const float alpha = 1.0f;
    const float beta = 1.0f;
    float* A = equations_.A.data();
    if (skipEnd_ == skipFirst_) {
        ssyrk_("L", "N", &P, &k, &alpha, block_.data(), &side, &beta, A, &side);
    } else {
        // The parameters before the skipped ones and those after: their two
        // triangles and the block between them.
        const int before = skipFirst_, after = P - skipEnd_;
        const float* rest = block_.data() + skipEnd_;
        if (before > 0) ssyrk_("L", "N", &before, &k, &alpha, block_.data(), &side, &beta, A, &side);
        if (after > 0)
            ssyrk_("L", "N", &after, &k, &alpha, rest, &side, &beta,
                   A + static_cast<std::size_t>(skipEnd_) * side + skipEnd_, &side);
        if (before > 0 && after > 0)
            sgemm_("N", "T", &after, &before, &k, &alpha, rest, &side, block_.data(), &side, &beta, A + skipEnd_,
                   &side);
    }
    sgemv_("N", &P, &k, &alpha, block_.data(), &side, residual_.data(), &one, &beta, equations_.V.data(), &one);
}

}  // namespace pellamar
