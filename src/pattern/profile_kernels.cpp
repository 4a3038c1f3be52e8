// Compiled once per vector target by Highway's foreach_target; the program
// calls the best one for the processor it runs on.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pattern/profile_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <algorithm>

#include "pattern/profile_functions.h"
#include "pattern/profile_kernels.h"
#include "pattern/vector_tails-inl.h"

HWY_BEFORE_NAMESPACE();
namespace pellamar {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

void PseudoVoigtAddToTarget(const float* x, std::size_t n, float T, float H, float eta, float wdt, float scale,
                            float* y) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    const auto vT = hn::Set(d, T), vH = hn::Set(d, H), one = hn::Set(d, 1.0f), four = hn::Set(d, 4.0f);
    const auto minusFourLn2 = hn::Set(d, -static_cast<float>(kFourLn2));
    const auto gauss = hn::Set(d, (1.0f - eta) * static_cast<float>(kGaussNorm)),
               lorentz = hn::Set(d, eta * static_cast<float>(kLorentzNorm));
    const auto window = hn::Set(d, wdt * wdt), vScale = hn::Set(d, scale);
    const auto inverseH = hn::Set(d, 1.0f / H);
    // y + scale Omega inside the window; y itself outside, where Omega is 0
    // and the point-by-point sum adds nothing.
    auto at = [&](auto xs, auto ys) {
        const auto r = hn::Div(hn::Sub(xs, vT), vH);
        const auto x2 = hn::Mul(r, r);
        const auto G = hn::Exp(d, hn::Mul(minusFourLn2, x2));
        const auto L = hn::Div(one, hn::Add(one, hn::Mul(four, x2)));
        const auto value = hn::Mul(hn::Add(hn::Mul(gauss, G), hn::Mul(lorentz, L)), inverseH);
        const auto omega = hn::IfThenElseZero(hn::Le(x2, window), value);
        return hn::IfThenElse(hn::Ne(omega, hn::Zero(d)), hn::Add(ys, hn::Mul(vScale, omega)), ys);
    };
    for (std::size_t i = 0; i < n; i += N) {
        // Past the last point the abscissa is T: a finite Omega, not stored.
        const std::size_t lanes = std::min(N, n - i);
        StoreFirst(d, at(LoadFirst(d, x + i, lanes, T), LoadFirst(d, y + i, lanes)), lanes, y + i);
    }
}

void PseudoVoigtWithSlopesTarget(const float* delta, std::size_t n, float H, float eta, const PseudoVoigtSlopes& out) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    const auto one = hn::Set(d, 1.0f), two = hn::Set(d, 2.0f), minusTwo = hn::Set(d, -2.0f), four = hn::Set(d, 4.0f);
    const auto minusFourLn2 = hn::Set(d, -static_cast<float>(kFourLn2));
    // The scalar profile's constants, in single precision as it takes them.
    const auto gaussNorm = hn::Set(d, static_cast<float>(kGaussNorm)),
               lorentzNorm = hn::Set(d, static_cast<float>(kLorentzNorm));
    const auto gaussSlope = hn::Set(d, static_cast<float>(kGaussSlope)),
               lorentzSlope = hn::Set(d, static_cast<float>(kLorentzSlope));
    // 1/H, 1/H^2 and 1/H^3 once for the reflection: products instead of divisions.
    const auto inverseH = hn::Set(d, 1.0f / H), inverseH2 = hn::Set(d, 1.0f / (H * H)),
               inverseH3 = hn::Set(d, 1.0f / (H * H * H));
    const auto h = hn::Set(d, H), e = hn::Set(d, eta);
    for (std::size_t i = 0; i < n; i += N) {
        const std::size_t lanes = std::min(N, n - i);
        const auto dl = LoadFirst(d, delta + i, lanes);
        const auto x = hn::Div(dl, h);
        const auto x2 = hn::Mul(x, x);
        const auto G = hn::Exp(d, hn::Mul(minusFourLn2, x2));
        const auto L = hn::Div(one, hn::Add(one, hn::Mul(four, x2)));
        const auto gauss = hn::Sub(one, e);
        const auto P = hn::Add(hn::Mul(hn::Mul(gauss, gaussNorm), G), hn::Mul(hn::Mul(e, lorentzNorm), L));
        const auto Px2 =
            hn::Neg(hn::Add(hn::Mul(hn::Mul(gauss, gaussSlope), G), hn::Mul(hn::Mul(hn::Mul(e, lorentzSlope), L), L)));
        const auto Peta = hn::Sub(hn::Mul(lorentzNorm, L), hn::Mul(gaussNorm, G));
        StoreFirst(d, hn::Mul(P, inverseH), lanes, out.omega + i);
        StoreFirst(d, hn::Mul(hn::Mul(hn::Mul(minusTwo, dl), Px2), inverseH3), lanes, out.dT + i);
        StoreFirst(d, hn::Mul(hn::Neg(hn::Add(P, hn::Mul(hn::Mul(two, x2), Px2))), inverseH2), lanes, out.dH + i);
        StoreFirst(d, hn::Mul(Peta, inverseH), lanes, out.dEta + i);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace pellamar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pellamar {

HWY_EXPORT(PseudoVoigtAddToTarget);
HWY_EXPORT(PseudoVoigtWithSlopesTarget);

void PseudoVoigtAddTo(const float* x, std::size_t n, float T, float H, float eta, float wdt, float scale, float* y) {
    HWY_DYNAMIC_DISPATCH(PseudoVoigtAddToTarget)(x, n, T, H, eta, wdt, scale, y);
}

void PseudoVoigtWithSlopes(const float* delta, std::size_t n, float H, float eta, const PseudoVoigtSlopes& out) {
    HWY_DYNAMIC_DISPATCH(PseudoVoigtWithSlopesTarget)(delta, n, H, eta, out);
}

}  // namespace pellamar
#endif
