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

void SubtractMultipleTarget(double* y, const double* x, double f, std::size_t n) {
    const hn::ScalableTag<double> d;
    const std::size_t N = hn::Lanes(d);
    const auto vf = hn::Set(d, f);
    std::size_t i = 0;
    for (; i + N <= n; i += N)
        hn::StoreU(hn::Sub(hn::LoadU(d, y + i), hn::Mul(hn::LoadU(d, x + i), vf)), d, y + i);
    for (; i < n; ++i) y[i] -= x[i] * f;
}

}  // namespace HWY_NAMESPACE
}  // namespace pellamar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pellamar {

HWY_EXPORT(SubtractMultipleTarget);

void SubtractMultiple(double* y, const double* x, double f, std::size_t n) {
    HWY_DYNAMIC_DISPATCH(SubtractMultipleTarget)(y, x, f, n);
}

}  // namespace pellamar
#endif
