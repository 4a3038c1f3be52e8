// Compiled once per vector target by Highway's foreach_target; the program
// calls the best one for the processor it runs on.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "refine/elimination_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include "refine/elimination_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace pellamar {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// y[i] -= x[i] f for i < n.
HWY_INLINE void SubtractMultiple(double* y, const double* x, double f, std::size_t n) {
    const hn::ScalableTag<double> d;
    const std::size_t N = hn::Lanes(d);
    const auto vf = hn::Set(d, f);
    std::size_t i = 0;
    for (; i + N <= n; i += N)
        hn::StoreU(hn::Sub(hn::LoadU(d, y + i), hn::Mul(hn::LoadU(d, x + i), vf)), d, y + i);
    for (; i < n; ++i) y[i] -= x[i] * f;
}

void EliminateColumnTarget(double* B, std::size_t side, double* b, const int* order, int P, int k) {
    const int r = order[k];
    const double* rowR = B + static_cast<std::size_t>(r) * side;
    for (int i = 0; i < P; ++i) {
        if (i == k) continue;
        const int q = order[i];
        double* rowQ = B + static_cast<std::size_t>(q) * side;
        const double f = rowQ[k];
        b[q] -= b[r] * f;
        // Column k too, then set as its own expression.
        SubtractMultiple(rowQ, rowR, f, static_cast<std::size_t>(P));
        rowQ[k] = -rowR[k] * f;
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace pellamar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pellamar {

HWY_EXPORT(EliminateColumnTarget);

void EliminateColumn(double* B, std::size_t side, double* b, const int* order, int P, int k) {
    HWY_DYNAMIC_DISPATCH(EliminateColumnTarget)(B, side, b, order, P, k);
}

}  // namespace pellamar
#endif
