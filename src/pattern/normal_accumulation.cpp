#include "pattern/normal_accumulation.h"

#include <algorithm>
#include <cstddef>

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
      block_(static_cast<std::size_t>(kBlockPoints) * NormalEquations::kSide, 0.0f),
      weight_(kBlockPoints, 0.0f),
      residual_(kBlockPoints, 0.0f) {}

void NormalAccumulator::Begin(int P) {
    P_ = P;
    equations_.P = P;
    rows_ = 0;
    std::fill(equations_.A.begin(), equations_.A.end(), 0.0f);
    std::fill(equations_.V.begin(), equations_.V.end(), 0.0f);
}

float* NormalAccumulator::Row() {
    float* row = block_.data() + static_cast<std::size_t>(rows_) * NormalEquations::kSide;
    std::fill(row, row + P_, 0.0f);
    return row;
}

void NormalAccumulator::Commit(float weight, float residual) {
    weight_[static_cast<std::size_t>(rows_)] = weight;
    residual_[static_cast<std::size_t>(rows_)] = residual;
    if (++rows_ == kBlockPoints) Flush();
}

void NormalAccumulator::Flush() {
    for (int r = 0; r < rows_; ++r)
        AccumulatePoint(equations_, block_.data() + static_cast<std::size_t>(r) * NormalEquations::kSide,
                        weight_[static_cast<std::size_t>(r)], residual_[static_cast<std::size_t>(r)]);
    rows_ = 0;
}

}  // namespace pellamar
