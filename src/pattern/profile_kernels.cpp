// Compiled once per vector target by Highway's foreach_target; the program
// calls the best one for the processor it runs on.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pattern/profile_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "pattern/profile_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace pellamar {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

void PseudoVoigtOmegasTarget(const float* x, std::size_t n, float T, float H, float eta, float wdt, float* omega) {
    // The constants of the scalar profile: 4 ln 2, 2 sqrt(ln 2/pi), 2/pi.
    constexpr float kFourLn2 = static_cast<float>(2.7725887);
    constexpr float kGaussNorm = static_cast<float>(0.9394373);
    constexpr float kLorentzNorm = static_cast<float>(0.6366198);
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    const auto vT = hn::Set(d, T), vH = hn::Set(d, H), one = hn::Set(d, 1.0f), four = hn::Set(d, 4.0f);
    const auto minusFourLn2 = hn::Set(d, -kFourLn2);
    const auto gauss = hn::Set(d, (1.0f - eta) * kGaussNorm), lorentz = hn::Set(d, eta * kLorentzNorm);
    const auto window = hn::Set(d, wdt * wdt);
    auto at = [&](auto xs) {
        const auto r = hn::Div(hn::Sub(xs, vT), vH);
        const auto x2 = hn::Mul(r, r);
        const auto G = hn::Exp(d, hn::Mul(minusFourLn2, x2));
        const auto L = hn::Div(one, hn::Add(one, hn::Mul(four, x2)));
        const auto value = hn::Div(hn::Add(hn::Mul(gauss, G), hn::Mul(lorentz, L)), vH);
        return hn::IfThenElseZero(hn::Le(x2, window), value);
    };
    std::size_t i = 0;
    for (; i + N <= n; i += N) hn::StoreU(at(hn::LoadU(d, x + i)), d, omega + i);
    if (i < n) {
        // The last points: a padded copy, so no read or write passes the end.
        HWY_ALIGN float in[hn::MaxLanes(d)] = {};
        HWY_ALIGN float out[hn::MaxLanes(d)];
        for (std::size_t k = 0; k < n - i; ++k) in[k] = x[i + k];
        for (std::size_t k = n - i; k < N; ++k) in[k] = T;
        hn::Store(at(hn::Load(d, in)), d, out);
        for (std::size_t k = 0; k < n - i; ++k) omega[i + k] = out[k];
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace pellamar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pellamar {

HWY_EXPORT(PseudoVoigtOmegasTarget);

void PseudoVoigtOmegas(const float* x, std::size_t n, float T, float H, float eta, float wdt, float* omega) {
    HWY_DYNAMIC_DISPATCH(PseudoVoigtOmegasTarget)(x, n, T, H, eta, wdt, omega);
}

}  // namespace pellamar
#endif
