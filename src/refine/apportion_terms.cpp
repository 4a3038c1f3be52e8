// Compiled once per vector target by Highway's foreach_target; the program
// calls the best one for the processor it runs on.
#undef HWY_TARGET_INCLUDE
// The file names itself as the target include, so foreach_target re-includes it once per vector
// target. The code between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled anew in each
// target's namespace, and the HWY_ONCE part below is compiled only once.
#define HWY_TARGET_INCLUDE "refine/apportion_terms.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <array>

#include "refine/agreement_factors.h"
#include "refine/apportion_terms.h"

HWY_BEFORE_NAMESPACE();
namespace pellamar {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

std::array<double, 3> ApportionTermsTarget(const ApportionPoints& in, const ApportionPeak& peak, double* calc,
                                           double* obs, double* variance) {
    // CappedTag keeps the double lanes to at most kApportionParts. N lanes then cover parts g ...
    // g + N - 1, and the loop below walks the eight parts in groups of N. Rebind gives as many
    // float lanes, so each float load takes the same N points as the double loads.
    const hn::CappedTag<double, kApportionParts> dd;
    const hn::Rebind<float, decltype(dd)> df;
    const std::size_t N = hn::Lanes(dd);
    const auto centre = hn::Set(df, peak.centre), left = hn::Set(df, peak.widthLeft),
               right = hn::Set(df, peak.widthRight), wdt2 = hn::Set(df, peak.wdt2), zero = hn::Zero(df);
    const auto dzero = hn::Zero(dd);
    // The partial sums: point p goes to part p mod kApportionParts.
    HWY_ALIGN double parts[3][kApportionParts] = {};
    // at(i, part) handles points i ... i + N - 1. In the main loop i is a multiple of
    // kApportionParts, so point i + g + j lands in part g + j, which is its index mod 8, exactly
    // as in the scalar tail.
    auto at = [&](std::size_t i, std::size_t part) {
        const auto delta = hn::Sub(hn::LoadU(df, in.x + i), centre);
        const auto H = hn::IfThenElse(hn::Le(delta, zero), left, right);
        // The comparison is strict, so a point with delta^2 exactly wdt2 H^2 stays inside, as the
        // scalar !(... > ...) also keeps it.
        const auto outside = hn::Gt(hn::Mul(delta, delta), hn::Mul(hn::Mul(wdt2, H), H));
        // The mask as 1 or 0 in the points' floats, taken to the doubles.
        const auto use = hn::Ne(hn::PromoteTo(dd, hn::IfThenZeroElse(outside, hn::LoadU(df, in.bragg + i))), dzero);
        const auto a = hn::Mul(hn::LoadU(dd, in.step + i), hn::PromoteTo(dd, hn::LoadU(df, in.omega + i)));
        const auto o = hn::Mul(a, hn::LoadU(dd, in.net + i));
        const auto v = hn::Mul(hn::Mul(a, a), hn::LoadU(dd, in.variance + i));
        const auto add = [&](std::size_t t, double* out, auto term) {
            double* sum = parts[t] + part;
            // parts is aligned and part is a multiple of N, so the aligned Load and Store each
            // touch exactly one vector's worth of partial sums.
            hn::Store(hn::Add(hn::Load(dd, sum), term), dd, sum);
            if (out != nullptr) hn::StoreU(term, dd, out + i);
        };
        add(0, calc, hn::IfThenElse(use, a, dzero));
        add(1, obs, hn::IfThenElse(use, o, dzero));
        add(2, variance, hn::IfThenElse(use, v, dzero));
    };
    std::size_t i = 0;
    for (; i + kApportionParts <= in.n; i += kApportionParts)
        for (std::size_t g = 0; g < kApportionParts; g += N) at(i + g, g);
    // This tail takes the last n mod 8 points one at a time with the same operations and the same
    // part index i % 8, so the sums match a full vector pass.
    for (; i < in.n; ++i) {
        const float delta = in.x[i] - peak.centre;
        const float H = delta <= 0.0f ? peak.widthLeft : peak.widthRight;
        const bool use = in.bragg[i] != 0.0f && !(delta * delta > peak.wdt2 * H * H);
        const double a = in.step[i] * in.omega[i];
        const double terms[3] = {use ? a : 0.0, use ? a * in.net[i] : 0.0, use ? a * a * in.variance[i] : 0.0};
        double* out[3] = {calc, obs, variance};
        for (std::size_t t = 0; t < 3; ++t) {
            parts[t][i % kApportionParts] += terms[t];
            if (out[t] != nullptr) out[t][i] = terms[t];
        }
    }
    std::array<double, 3> sums{};
    // The eight parts are added in the order 0 ... 7 whatever N is, so every target returns the
    // same sums.
    for (std::size_t t = 0; t < 3; ++t)
        for (std::size_t q = 0; q < kApportionParts; ++q) sums[t] += parts[t][q];
    return sums;
}

}  // namespace HWY_NAMESPACE
}  // namespace pellamar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pellamar {

void PrepareApportionPoints(const float* x, const float* net, const float* bragg, const float* variance,
                            const int* range, std::size_t n, const ApportionPointValues& out) {
    for (std::size_t p = 0; p < n; ++p) {
        // m is at least 1, so a Bragg part below 1 (zero or negative) never shrinks the divisor.
        // For example, bragg 0.2 divides net by 1 and variance by 1.
        const double m = std::max(bragg[p], 1.0f);
        // The step of the last point reads x[n], so x must hold n + 1 abscissas.
        out.step[p] = static_cast<double>(x[p + 1]) - x[p];
        out.net[p] = net[p] / m;
        out.variance[p] = variance[p] / (m * m);
        // This float flag, 1 or 0, is what ApportionTermsTarget turns into its mask.
        out.bragg[p] = HasBraggContribution(range[p]) ? 1.0f : 0.0f;
    }
}

// HWY_EXPORT builds the table of the per-target versions, and HWY_DYNAMIC_DISPATCH calls the one
// chosen for the running processor.
HWY_EXPORT(ApportionTermsTarget);

std::array<double, 3> ApportionTerms(const ApportionPoints& in, const ApportionPeak& peak, double* calc, double* obs,
                                     double* variance) {
    return HWY_DYNAMIC_DISPATCH(ApportionTermsTarget)(in, peak, calc, obs, variance);
}

}  // namespace pellamar
#endif
