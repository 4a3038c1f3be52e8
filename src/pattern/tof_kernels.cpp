// Compiled once per vector target by Highway's foreach_target; the program
// calls the best one for the processor it runs on.
#undef HWY_TARGET_INCLUDE
// Foreach_target.h re-includes the file named here once per enabled vector target, so the path
// must be the one the build resolves for this file.
#define HWY_TARGET_INCLUDE "pattern/tof_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "pattern/denormals_as_zero.h"
#include "pattern/tof_kernels.h"
#include "pattern/vector_tails-inl.h"

#ifndef PELLAMAR_TOF_KERNELS_ONCE
#define PELLAMAR_TOF_KERNELS_ONCE
namespace pellamar::tof {
// 1/k for k = 0 ... 100 (entry 0 unused): the power series multiplies
// instead of dividing.
constexpr std::array<double, 101> kInverse = [] {
    // Value-initialized, so entry 0 stays 0.0; entries 1 to 100 are filled below, which caps each
    // series at 100 terms.
    std::array<double, 101> inverse{};
    for (int k = 1; k <= 100; ++k) inverse[static_cast<std::size_t>(k)] = 1.0 / k;
    return inverse;
}();
}  // namespace pellamar::tof
#endif

// Opens the target-specific attribute region; HWY_AFTER_NAMESPACE at the end closes it, and
// everything between is compiled once per target.
HWY_BEFORE_NAMESPACE();
namespace pellamar {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Complex numbers as two vectors, multiplied as the compiler multiplies
// std::complex<double> (re = ar br - ai bi, im = ar bi + ai br), without
// fused operations.
template <class V>
struct Complex {
    V re, im;
};
template <class V>
Complex<V> Times(const Complex<V>& a, const Complex<V>& b) {
    return {hn::Sub(hn::Mul(a.re, b.re), hn::Mul(a.im, b.im)), hn::Add(hn::Mul(a.re, b.im), hn::Mul(a.im, b.re))};
}
template <class V>
Complex<V> Scaled(const Complex<V>& a, V s) {
    return {hn::Mul(a.re, s), hn::Mul(a.im, s)};
}
template <class V>
V SquaredModulus(const Complex<V>& a) {
    return hn::Add(hn::Mul(a.re, a.re), hn::Mul(a.im, a.im));
}

// Runs `group` over the n arguments N lanes at a time (the lanes past the
// last argument hold `fill`): group(z, lanes holding arguments, index of the
// first, number held).
template <class D, class Group>
void InGroups(D d, const double* re, const double* im, std::size_t n, double fill, const Group& group) {
    // Example with N = 4 and n = 10: groups start at 0, 4 and 8 and hold 4, 4 and 2 arguments.
    // When n = 0 the group is never called.
    const std::size_t N = hn::Lanes(d);
    for (std::size_t i = 0; i < n; i += N) {
        const std::size_t lanes = std::min(N, n - i);
        group(Complex<hn::Vec<D>>{LoadFirst(d, re + i, lanes, fill), LoadFirst(d, im + i, lanes)},
              hn::FirstN(d, lanes), i, lanes);
    }
}

void E1PowerSumsTarget(const double* re, const double* im, std::size_t n, double* sumRe, double* sumIm,
                       unsigned char* converged) {
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    // 1e-32 compares squared moduli, so it stands for a ratio of 1e-16 between the term and the
    // sum.
    const auto limit = hn::Set(d, 1e-32);
    // Holds the done mask as 1.0/0.0 lanes so it can be read back one lane at a time as converged
    // bytes.
    HWY_ALIGN double outDone[hn::MaxLanes(d)];
    InGroups(d, re, im, n, 0.0, [&](const Complex<V>& z, auto active, std::size_t i, std::size_t lanes) {
        const Complex<V> minusZ{hn::Neg(z.re), hn::Neg(z.im)};
        // Term 0 is (-z)^0/0! = 1; the series itself starts adding at k = 1.
        Complex<V> term{hn::Set(d, 1.0), hn::Zero(d)};
        // The running sum goes on in every lane (a lane's terms are the same
        // whether it stopped or not), so the stop test stays off its chain;
        // a lane's sum is taken where it stops.
        Complex<V> running{hn::Zero(d), hn::Zero(d)}, sum = running;
        // No lane has stopped yet. Padding lanes are never active, so they never set done.
        auto done = hn::FirstN(d, 0);
        // The loop ends after term 100 or as soon as every lane holding an argument has stopped.
        for (std::size_t k = 1; k <= 100 && !hn::AllFalse(d, active); ++k) {
            const V inverse = hn::Set(d, tof::kInverse[k]);
            // term_k = term_(k-1) (-z)/k. For z = 1: k = 1 gives term -1 and add -1; k = 2 gives
            // term 0.5 and add 0.25, so running = -0.75.
            term = Times(term, Scaled(minusZ, inverse));  // (-z)^k / k!
            const Complex<V> add = Scaled(term, inverse);
            running = {hn::Add(running.re, add.re), hn::Add(running.im, add.im)};
            // |add| < 1e-16 |sum|
            const auto stop = hn::And(active, hn::Lt(SquaredModulus(add), hn::Mul(limit, SquaredModulus(running))));
            // A lane that never stops within 100 terms keeps sum = 0 and done false.
            sum = {hn::IfThenElse(stop, running.re, sum.re), hn::IfThenElse(stop, running.im, sum.im)};
            done = hn::Or(done, stop);
            active = hn::AndNot(stop, active);
        }
        StoreFirst(d, sum.re, lanes, sumRe + i);
        StoreFirst(d, sum.im, lanes, sumIm + i);
        // Writes the whole vector, including padding lanes, but only the group's own lanes are
        // copied out below.
        hn::Store(hn::IfThenElseZero(done, hn::Set(d, 1.0)), d, outDone);
        for (std::size_t k = 0; k < lanes; ++k) converged[i + k] = outDone[k] != 0.0;
    });
}

void ExpE1AsymptoticSumsTarget(const double* re, const double* im, std::size_t n, double* valueRe, double* valueIm,
                               double* slopeRe, double* slopeIm) {
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    const auto limit = hn::Set(d, 1e-32);
    // The padding is an argument the series takes, so no lane divides by 0.
    InGroups(d, re, im, n, 25.0, [&](const Complex<V>& z, auto active, std::size_t i, std::size_t lanes) {
        // 1/z by its conjugate over |z|^2.
        const V norm = SquaredModulus(z);
        // Padding lanes hold re = 25, so their norm is at least 625 and this division never sees
        // 0.
        const V inverse = hn::Div(hn::Set(d, 1.0), norm);
        // Example: z = 3 + 4i gives norm 25 and r = 0.12 - 0.16i.
        const Complex<V> r{hn::Mul(z.re, inverse), hn::Mul(hn::Neg(z.im), inverse)};
        // Successive terms differ by the factor k/|z|, so |z| marks where the terms stop
        // shrinking.
        const V modulus = hn::Sqrt(norm);
        Complex<V> term = r;  // (-1)^k k! / z^(k+1)
        // As with the power series, the sums go on in every lane and a
        // lane's are taken where it stops: at the smallest term, before
        // adding the next, or after a term below 1e-16 of the sum.
        Complex<V> running = r, sum = r;
        // The slope of term 0 = 1/z is -1/z^2 = -r r.
        Complex<V> runningSlope = Times(Complex<V>{hn::Neg(r.re), hn::Neg(r.im)}, r);  // d term / dz = -(k + 1) term / z
        Complex<V> slope = runningSlope;
        // Copies the running value and slope into the taken ones in the masked lanes only; the
        // lanes left out keep what they took earlier.
        auto take = [&](auto where) {
            sum = {hn::IfThenElse(where, running.re, sum.re), hn::IfThenElse(where, running.im, sum.im)};
            slope = {hn::IfThenElse(where, runningSlope.re, slope.re),
                     hn::IfThenElse(where, runningSlope.im, slope.im)};
        };
        // This loop has no fixed cap. For finite z every lane leaves once k reaches |z|, after
        // about |z| passes.
        for (int k = 1;; ++k) {
            // Term k would be (k/|z|) times term k-1 in size. Lanes where k >= |z| take the sums
            // before adding it. Example: |z| = 25.5 stops at k = 26 with terms 0 to 25 summed.
            const auto shrinking = hn::Lt(hn::Set(d, double(k)), modulus);
            take(hn::AndNot(shrinking, active));
            active = hn::And(active, shrinking);
            if (hn::AllFalse(d, active)) break;
            // term_k = term_(k-1) (-k/z).
            term = Times(term, Scaled(r, hn::Set(d, -double(k))));
            running = {hn::Add(running.re, term.re), hn::Add(running.im, term.im)};
            // d term_k/dz = -(k + 1) term_k / z, so (k + 1) term_k r is subtracted.
            const Complex<V> step = Times(Scaled(term, hn::Set(d, double(k + 1))), r);
            runningSlope = {hn::Sub(runningSlope.re, step.re), hn::Sub(runningSlope.im, step.im)};
            // Same 1e-16 ratio on squared moduli as the power series, tested only after the term
            // is added, as the header describes.
            const auto stop = hn::And(active, hn::Lt(SquaredModulus(term), hn::Mul(limit, SquaredModulus(running))));
            take(stop);
            active = hn::AndNot(stop, active);
        }
        StoreFirst(d, sum.re, lanes, valueRe + i);
        StoreFirst(d, sum.im, lanes, valueIm + i);
        StoreFirst(d, slope.re, lanes, slopeRe + i);
        StoreFirst(d, slope.im, lanes, slopeIm + i);
    });
}

// e^x lane by lane from the C library, where `where` holds (0 elsewhere).
template <class D, class M>
HWY_INLINE hn::Vec<D> LibraryExp(D d, hn::Vec<D> x, M where) {
    // Float buffers: D must be a float tag.
    HWY_ALIGN float lanes[hn::MaxLanes(d)];
    HWY_ALIGN float inside[hn::MaxLanes(d)];
    hn::Store(x, d, lanes);
    hn::Store(hn::IfThenElseZero(where, hn::Set(d, 1.0f)), d, inside);
    // Runs over every lane of the vector; masked-off lanes get 0 without calling exp.
    for (std::size_t k = 0; k < hn::Lanes(d); ++k) lanes[k] = inside[k] != 0.0f ? std::exp(lanes[k]) : 0.0f;
    return hn::Load(d, lanes);
}

// e^w erfc(t) and its derivative in t, as ExpTimesErfc forms them.
template <class V>
struct ErfcTerm {
    V value, dt;
};
template <class D>
HWY_INLINE ErfcTerm<hn::Vec<D>> ExpTimesErfc(D d, hn::Vec<D> w, hn::Vec<D> t, hn::Vec<D> gaussExponent) {
    using V = hn::Vec<D>;
    const V zero = hn::Zero(d), one = hn::Set(d, 1.0f), two = hn::Set(d, 2.0f), half = hn::Set(d, 0.5f);
    const V a = hn::Abs(t);
    // Example: t = 2 gives s = 1/(1 + 1) = 0.5.
    const V s = hn::Div(one, hn::Add(one, hn::Mul(half, a)));
    V c = hn::Set(d, static_cast<float>(kErfcChebyshev[9])), dc = zero;
    // Horner evaluation that updates dc before c, giving c(s) and c'(s) in the same order as
    // ChebyshevExponent.
    for (int i = 8; i >= 0; --i) {
        dc = hn::Add(hn::Mul(dc, s), c);
        c = hn::Add(hn::Mul(c, s), hn::Set(d, static_cast<float>(kErfcChebyshev[i])));
    }
    // All lanes call exp here, as the scalar code does for every t.
    const V tail = hn::Mul(s, LibraryExp(d, hn::Add(gaussExponent, c), hn::FirstN(d, hn::Lanes(d))));
    const V dt = hn::Mul(tail, hn::Sub(hn::Sub(hn::Mul(hn::Set(d, -0.5f), s), hn::Mul(two, a)),
                                       hn::Mul(hn::Mul(hn::Mul(half, dc), s), s)));
    // Not(t >= 0) rather than t < 0 sends a NaN t down the same branch as the scalar `if (t >=
    // T(0))`.
    const auto negative = hn::Not(hn::Ge(t, zero));
    // exp(w) is called only in lanes with t < 0, the only case where the scalar code forms e^w.
    const V left = hn::Sub(hn::Mul(two, LibraryExp(d, w, negative)), tail);
    return {hn::IfThenElse(negative, left, tail), dt};
}

void TimeOfFlightWithSlopesTarget(const float* delta, std::size_t n, const TimeOfFlightShape& shape,
                                  const TimeOfFlightLorentzian& lorentzian, const TimeOfFlightSlopes& out) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t N = hn::Lanes(d);
    const float alpha = shape.alpha, beta = shape.beta, sigma2 = shape.sigma2, eta = shape.eta;
    // The reflection's own terms, each as the scalar profile forms it.
    const float sigma = std::sqrt(sigma2);
    const float sumAB = alpha + beta;
    // Example: alpha = beta = 2 gives N0 = 4/8 = 0.5.
    const float N0 = alpha * beta / (2.0f * sumAB);
    const float rs = std::sqrt(2.0f * sigma2);
    const float twoOverPi = static_cast<float>(kTwoOverPi);
    const float mixG = 1.0f - eta, mixL = twoOverPi * eta;
    const auto vN = hn::Set(d, N0), vMixG = hn::Set(d, mixG), vMixL = hn::Set(d, mixL);
    const auto vTwoOverPi = hn::Set(d, twoOverPi);
    // Each product is grouped as the scalar code groups it, for example (0.5 alpha) alpha and (N
    // mixG) times the sum, so the float roundings match.
    const auto alphaSigma2 = hn::Set(d, alpha * sigma2), betaSigma2 = hn::Set(d, beta * sigma2);
    const auto halfAlpha = hn::Set(d, 0.5f * alpha), halfBeta = hn::Set(d, 0.5f * beta);
    const auto vRs = hn::Set(d, rs), twoSigma2 = hn::Set(d, 2.0f * sigma2);
    const auto vAlpha = hn::Set(d, alpha), minusBeta = hn::Set(d, -beta);
    const auto inverseRs = hn::Set(d, 1.0f / rs), minusInverseRs = hn::Set(d, -1.0f / rs);
    const auto alphaOverRs = hn::Set(d, alpha / rs), betaOverRs = hn::Set(d, beta / rs);
    const auto sigma2OverRs = hn::Set(d, sigma2 / rs);
    const auto halfAlphaAlpha = hn::Set(d, 0.5f * alpha * alpha), halfBetaBeta = hn::Set(d, 0.5f * beta * beta);
    const auto NmixG = hn::Set(d, N0 * mixG), NmixL = hn::Set(d, N0 * mixL);
    const auto dEta_dHG = hn::Set(d, shape.dEta_dHG), dEta_dHL = hn::Set(d, shape.dEta_dHL);
    const auto vSigma = hn::Set(d, sigma);
    // d/dalpha of alpha beta/(2(alpha + beta)) is beta^2/(2(alpha + beta)^2). With alpha = beta =
    // 2 this gives 0.125.
    const auto dN_dAlpha = hn::Set(d, beta * beta / (2.0f * sumAB * sumAB));
    const auto dN_dBeta = hn::Set(d, alpha * alpha / (2.0f * sumAB * sumAB));
    const auto zero = hn::Zero(d), two = hn::Set(d, 2.0f);

    for (std::size_t i = 0; i < n; i += N) {
        const std::size_t lanes = std::min(N, n - i);
        // The loop works in place of InGroups because the data here is single-precision and the
        // points need no padding value.
        const V dl = LoadFirst(d, delta + i, lanes);
        const V u = hn::Mul(halfAlpha, hn::Add(alphaSigma2, hn::Mul(two, dl)));
        const V y = hn::Div(hn::Add(alphaSigma2, dl), vRs);
        const V vv = hn::Mul(halfBeta, hn::Sub(betaSigma2, hn::Mul(two, dl)));
        const V z = hn::Div(hn::Sub(betaSigma2, dl), vRs);
        // u - y^2 = v - z^2 = -Delta^2/(2 sigma^2)
        const V gaussExponent = hn::Div(hn::Mul(hn::Neg(dl), dl), twoSigma2);
        const ErfcTerm<V> rise = ExpTimesErfc(d, u, y, gaussExponent);
        const ErfcTerm<V> decay = ExpTimesErfc(d, vv, z, gaussExponent);
        const V Eu = rise.value, Eu_y = rise.dt, Ev = decay.value, Ev_z = decay.dt;
        const V lorentz = LoadFirst(d, lorentzian.value + i, lanes);
        const V shapeSum = hn::Add(hn::Mul(vMixG, hn::Add(Eu, Ev)), hn::Mul(vMixL, lorentz));
        const V omega = hn::Mul(vN, shapeSum);
        // d(e^w erfc t) = e^w erfc(t) dw + e^w erfc'(t) dt
        auto gaussPart = [&](V du, V dy, V dv, V dz) {
            return hn::Add(hn::Add(hn::Add(hn::Mul(Eu, du), hn::Mul(Eu_y, dy)), hn::Mul(Ev, dv)), hn::Mul(Ev_z, dz));
        };
        // Because mixG = 1 - eta and mixL = (2/pi) eta, the eta slope is N(-(Eu + Ev) + (2/pi) L).
        const V dOmega_dEta = hn::Mul(vN, hn::Add(hn::Neg(hn::Add(Eu, Ev)), hn::Mul(vTwoOverPi, lorentz)));
        // Along Delta, u moves by alpha, y by 1/rs, v by -beta and z by -1/rs.
        const V dDelta =
            hn::Mul(vN, hn::Add(hn::Mul(vMixG, gaussPart(vAlpha, inverseRs, minusBeta, minusInverseRs)),
                                hn::Mul(vMixL, LoadFirst(d, lorentzian.dDelta + i, lanes))));
        // Since rs = sqrt(2 sigma^2), dy/dsigma^2 = alpha/rs - y/(2 sigma^2). Eta moves through HG
        // = 2 sigma, whose sigma^2 slope is 1/sigma.
        const V dSigma2 = hn::Add(
            hn::Mul(NmixG, gaussPart(halfAlphaAlpha, hn::Sub(alphaOverRs, hn::Div(y, twoSigma2)), halfBetaBeta,
                                     hn::Sub(betaOverRs, hn::Div(z, twoSigma2)))),
            hn::Div(hn::Mul(dOmega_dEta, dEta_dHG), vSigma));
        const V dGamma = hn::Add(hn::Mul(NmixL, LoadFirst(d, lorentzian.dGamma + i, lanes)),
                                 hn::Mul(dOmega_dEta, dEta_dHL));
        // u = alpha^2 sigma^2/2 + alpha Delta gives du/dalpha = alpha sigma^2 + Delta, and
        // dy/dalpha = sigma^2/rs. The decay terms do not depend on alpha.
        const V dAlpha = hn::Add(
            hn::Mul(dN_dAlpha, shapeSum),
            hn::Mul(vN, hn::Add(hn::Mul(vMixG, gaussPart(hn::Add(alphaSigma2, dl), sigma2OverRs, zero, zero)),
                                hn::Mul(vMixL, LoadFirst(d, lorentzian.dAlpha + i, lanes)))));
        const V dBeta = hn::Add(
            hn::Mul(dN_dBeta, shapeSum),
            hn::Mul(vN, hn::Add(hn::Mul(vMixG, gaussPart(zero, zero, hn::Sub(betaSigma2, dl), sigma2OverRs)),
                                hn::Mul(vMixL, LoadFirst(d, lorentzian.dBeta + i, lanes)))));
        StoreFirst(d, omega, lanes, out.omega + i);
        // Stored negated, as the scalar profile sets dT = -dDelta.
        StoreFirst(d, hn::Neg(dDelta), lanes, out.dT + i);
        StoreFirst(d, dSigma2, lanes, out.dSigma2 + i);
        StoreFirst(d, dGamma, lanes, out.dGamma + i);
        StoreFirst(d, dAlpha, lanes, out.dAlpha + i);
        StoreFirst(d, dBeta, lanes, out.dBeta + i);
        StoreFirst(d, dOmega_dEta, lanes, out.dEta + i);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace pellamar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pellamar {

// Builds the per-target table of this kernel's compiled versions. HWY_DYNAMIC_DISPATCH picks the
// entry for the running processor.
HWY_EXPORT(E1PowerSumsTarget);
HWY_EXPORT(ExpE1AsymptoticSumsTarget);
HWY_EXPORT(TimeOfFlightWithSlopesTarget);

void E1PowerSums(const double* re, const double* im, std::size_t n, double* sumRe, double* sumIm,
                 unsigned char* converged) {
    HWY_DYNAMIC_DISPATCH(E1PowerSumsTarget)(re, im, n, sumRe, sumIm, converged);
}

void ExpE1AsymptoticSums(const double* re, const double* im, std::size_t n, double* valueRe, double* valueIm,
                         double* slopeRe, double* slopeIm) {
    HWY_DYNAMIC_DISPATCH(ExpE1AsymptoticSumsTarget)(re, im, n, valueRe, valueIm, slopeRe, slopeIm);
}

void TimeOfFlightWithSlopes(const float* delta, std::size_t n, const TimeOfFlightShape& shape,
                            const TimeOfFlightLorentzian& lorentzian, const TimeOfFlightSlopes& out) {
    // Lives until the function returns, so it spans the whole dispatched loop. Only the float
    // profile sets it up; the double series do not.
    const DenormalsAsZero tails;
    HWY_DYNAMIC_DISPATCH(TimeOfFlightWithSlopesTarget)(delta, n, shape, lorentzian, out);
}

}  // namespace pellamar
#endif
