// Compiled once per vector target by Highway's foreach_target; the program
// calls the best one for the processor it runs on.
#undef HWY_TARGET_INCLUDE
// foreach_target includes this file again once per target through this path, so the path must
// reach this same file.
#define HWY_TARGET_INCLUDE "pattern/profile_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <algorithm>

#include "pattern/denormals_as_zero.h"
#include "pattern/profile_functions.h"
#include "pattern/profile_kernels.h"
#include "pattern/vector_tails-inl.h"

HWY_BEFORE_NAMESPACE();
namespace pellamar {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Adds scale times Omega of one reflection's pseudo-Voigt to y over n points. When kept is given,
// it also stores Omega itself, which is 0 outside the window. The test x^2 <= wdt^2 matches
// InPeakWindow, so a point exactly Wdt H away is included.
void PseudoVoigtAddToTarget(const float* x, std::size_t n, float T, float H, float eta, float wdt, float scale,
                            float* y, float* kept) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    const auto vT = hn::Set(d, T), vH = hn::Set(d, H), one = hn::Set(d, 1.0f), four = hn::Set(d, 4.0f);
    const auto minusFourLn2 = hn::Set(d, -static_cast<float>(kFourLn2));
    // The mixing and the normalisation constants are folded into two coefficients once per
    // reflection, leaving one exp and one division per lane.
    const auto gauss = hn::Set(d, (1.0f - eta) * static_cast<float>(kGaussNorm)),
               lorentz = hn::Set(d, eta * static_cast<float>(kLorentzNorm));
    const auto window = hn::Set(d, wdt * wdt), vScale = hn::Set(d, scale);
    const auto inverseH = hn::Set(d, 1.0f / H);
    // y + scale Omega inside the window; y itself outside, where Omega is 0
    // and the point-by-point sum adds nothing.
    auto omegaAt = [&](auto xs) {
        const auto r = hn::Div(hn::Sub(xs, vT), vH);
        const auto x2 = hn::Mul(r, r);
        const auto G = hn::Exp(d, hn::Mul(minusFourLn2, x2));
        const auto L = hn::Div(one, hn::Add(one, hn::Mul(four, x2)));
        const auto value = hn::Mul(hn::Add(hn::Mul(gauss, G), hn::Mul(lorentz, L)), inverseH);
        return hn::IfThenElseZero(hn::Le(x2, window), value);
    };
    for (std::size_t i = 0; i < n; i += N) {
        // Past the last point the abscissa is T: a finite Omega, not stored.
        const std::size_t lanes = std::min(N, n - i);
        const auto omega = omegaAt(LoadFirst(d, x + i, lanes, T));
        const auto ys = LoadFirst(d, y + i, lanes);
        // Adding only where Omega is nonzero leaves y untouched outside the window instead of
        // adding 0 to it.
        StoreFirst(d, hn::IfThenElse(hn::Ne(omega, hn::Zero(d)), hn::Add(ys, hn::Mul(vScale, omega)), ys), lanes,
                   y + i);
        if (kept != nullptr) StoreFirst(d, omega, lanes, kept + i);
    }
}

// The pseudo-Voigt and its slopes at the offsets x[i] - T (T = 0: x holds
// the offsets), lanes at a time: each set of lanes (from i, `lanes` of them)
// goes to sink(i, lanes, Omega, dOmega/dT, dOmega/dH, dOmega/deta) as
// vectors.
template <class D, class Sink>
HWY_INLINE void PseudoVoigtSlopesLoop(D d, const float* x, float T, std::size_t n, float H, float eta, Sink&& sink) {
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
    const auto h = hn::Set(d, H), e = hn::Set(d, eta), vT = hn::Set(d, T);
    // The last pass covers only n - i points, and the sinks store just those lanes.
    for (std::size_t i = 0; i < n; i += N) {
        const std::size_t lanes = std::min(N, n - i);
        const auto dl = hn::Sub(LoadFirst(d, x + i, lanes), vT);
        const auto reduced = hn::Div(dl, h);
        const auto x2 = hn::Mul(reduced, reduced);
        const auto G = hn::Exp(d, hn::Mul(minusFourLn2, x2));
        const auto L = hn::Div(one, hn::Add(one, hn::Mul(four, x2)));
        const auto gauss = hn::Sub(one, e);
        const auto P = hn::Add(hn::Mul(hn::Mul(gauss, gaussNorm), G), hn::Mul(hn::Mul(e, lorentzNorm), L));
        const auto Px2 =
            hn::Neg(hn::Add(hn::Mul(hn::Mul(gauss, gaussSlope), G), hn::Mul(hn::Mul(hn::Mul(e, lorentzSlope), L), L)));
        const auto Peta = hn::Sub(hn::Mul(lorentzNorm, L), hn::Mul(gaussNorm, G));
        // These are FromUnit's and PseudoVoigtUnit's formulas at Delta = x - T: dT = -2 Delta
        // Px2/H^3, dH = -(P + 2x^2 Px2)/H^2 and dEta = Peta/H.
        sink(i, lanes, hn::Mul(P, inverseH), hn::Mul(hn::Mul(hn::Mul(minusTwo, dl), Px2), inverseH3),
             hn::Mul(hn::Neg(hn::Add(P, hn::Mul(hn::Mul(two, x2), Px2))), inverseH2), hn::Mul(Peta, inverseH));
    }
}

// delta already holds offsets, so T is 0, and the four arrays of out receive Omega and its three
// slopes point by point.
void PseudoVoigtWithSlopesTarget(const float* delta, std::size_t n, float H, float eta, const PseudoVoigtSlopes& out) {
    const hn::ScalableTag<float> d;
    PseudoVoigtSlopesLoop(d, delta, 0.0f, n, H, eta, [&](std::size_t i, std::size_t lanes, auto omega, auto dT,
                                                         auto dH, auto dEta) HWY_ATTR {
        StoreFirst(d, omega, lanes, out.omega + i);
        StoreFirst(d, dT, lanes, out.dT + i);
        StoreFirst(d, dH, lanes, out.dH + i);
        StoreFirst(d, dEta, lanes, out.dEta + i);
    });
}

// The shares of the lanes from i on (see PseudoVoigtShareOutputs).
template <class D, class V>
HWY_INLINE void StoreShares(D d, std::size_t i, std::size_t lanes, V omega, V dT, V dH, V dEta,
                            const PseudoVoigtShareOutputs& out) {
    // Each output is skipped when null. The stored values are terms = scale Omega, intensity = G
    // Omega, position = G dT + G Omega dlnLP, width = G dH and eta = G dEta.
    if (out.terms != nullptr) StoreFirst(d, hn::Mul(hn::Set(d, out.scale), omega), lanes, out.terms + i);
    if (out.kept != nullptr) StoreFirst(d, omega, lanes, out.kept + i);
    const auto G = hn::Set(d, out.G);
    const auto GO = hn::Mul(G, omega);
    if (out.intensity != nullptr) StoreFirst(d, GO, lanes, out.intensity + i);
    if (out.position != nullptr)
        StoreFirst(d, hn::Add(hn::Mul(G, dT), hn::Mul(GO, hn::Set(d, out.dlnLP))), lanes, out.position + i);
    if (out.width != nullptr) StoreFirst(d, hn::Mul(G, dH), lanes, out.width + i);
    if (out.eta != nullptr) StoreFirst(d, hn::Mul(G, dEta), lanes, out.eta + i);
}

// Computes the profile and writes its shares in one pass, without storing the slopes.
void PseudoVoigtSharesTarget(const float* x, std::size_t n, float T, float H, float eta,
                             const PseudoVoigtShareOutputs& out) {
    const hn::ScalableTag<float> d;
    PseudoVoigtSlopesLoop(d, x, T, n, H, eta, [&](std::size_t i, std::size_t lanes, auto omega, auto dT, auto dH,
                                                  auto dEta) HWY_ATTR {
        StoreShares(d, i, lanes, omega, dT, dH, dEta, out);
    });
}

// Writes the same shares from slopes already stored, such as those written by
// PseudoVoigtWithSlopes, without evaluating the profile again.
void SlopeSharesTarget(const float* omega, const float* dT, const float* dH, const float* dEta, std::size_t n,
                       const PseudoVoigtShareOutputs& out) {
    const hn::ScalableTag<float> d;
    const std::size_t N = hn::Lanes(d);
    for (std::size_t i = 0; i < n; i += N) {
        const std::size_t lanes = std::min(N, n - i);
        StoreShares(d, i, lanes, LoadFirst(d, omega + i, lanes), LoadFirst(d, dT + i, lanes),
                    LoadFirst(d, dH + i, lanes), LoadFirst(d, dEta + i, lanes), out);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace pellamar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pellamar {

// HWY_EXPORT builds the per-target tables that HWY_DYNAMIC_DISPATCH chooses from. This block is
// compiled once, in the HWY_ONCE pass.
HWY_EXPORT(PseudoVoigtAddToTarget);
HWY_EXPORT(PseudoVoigtWithSlopesTarget);
HWY_EXPORT(PseudoVoigtSharesTarget);
HWY_EXPORT(SlopeSharesTarget);

void PseudoVoigtAddTo(const float* x, std::size_t n, float T, float H, float eta, float wdt, float scale, float* y,
                      float* kept) {
    // The DenormalsAsZero object is held around the whole dispatched call, so whatever it sets
    // applies to every lane the kernel computes; each wrapper below does the same.
    const DenormalsAsZero tails;
    HWY_DYNAMIC_DISPATCH(PseudoVoigtAddToTarget)(x, n, T, H, eta, wdt, scale, y, kept);
}

void PseudoVoigtWithSlopes(const float* delta, std::size_t n, float H, float eta, const PseudoVoigtSlopes& out) {
    const DenormalsAsZero tails;
    HWY_DYNAMIC_DISPATCH(PseudoVoigtWithSlopesTarget)(delta, n, H, eta, out);
}

void PseudoVoigtShares(const float* x, std::size_t n, float T, float H, float eta, const PseudoVoigtShareOutputs& out) {
    const DenormalsAsZero tails;
    HWY_DYNAMIC_DISPATCH(PseudoVoigtSharesTarget)(x, n, T, H, eta, out);
}

void SlopeShares(const float* omega, const float* dT, const float* dH, const float* dEta, std::size_t n,
                 const PseudoVoigtShareOutputs& out) {
    const DenormalsAsZero tails;
    HWY_DYNAMIC_DISPATCH(SlopeSharesTarget)(omega, dT, dH, dEta, n, out);
}

}  // namespace pellamar
#endif
