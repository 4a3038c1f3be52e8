// Compiled once per vector target by Highway's foreach_target; the program
// calls the best one for the processor it runs on.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pattern/exp_e1_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/highway.h>

#include <algorithm>
#include <array>

#include "pattern/exp_e1_kernels.h"

#ifndef PELLAMAR_EXP_E1_KERNELS_ONCE
#define PELLAMAR_EXP_E1_KERNELS_ONCE
namespace pellamar::exp_e1 {
// 1/k for k = 0 ... 100 (entry 0 unused): the power series multiplies
// instead of dividing.
constexpr std::array<double, 101> kInverse = [] {
    std::array<double, 101> inverse{};
    for (int k = 1; k <= 100; ++k) inverse[static_cast<std::size_t>(k)] = 1.0 / k;
    return inverse;
}();
}  // namespace pellamar::exp_e1
#endif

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

// Runs `group` over the n arguments N lanes at a time, from padded copies
// (the padding `fill`), with the mask of the lanes that hold arguments; it
// stores its results through `store(lane, i)`.
template <class D, class Group>
void InGroups(D d, const double* re, const double* im, std::size_t n, double fill, const Group& group) {
    const std::size_t N = hn::Lanes(d);
    HWY_ALIGN double zr[hn::MaxLanes(d)];
    HWY_ALIGN double zi[hn::MaxLanes(d)];
    for (std::size_t i = 0; i < n; i += N) {
        const std::size_t lanes = std::min(N, n - i);
        for (std::size_t k = 0; k < N; ++k) {
            zr[k] = k < lanes ? re[i + k] : fill;
            zi[k] = k < lanes ? im[i + k] : 0.0;
        }
        group(Complex<hn::Vec<D>>{hn::Load(d, zr), hn::Load(d, zi)}, hn::FirstN(d, lanes), i, lanes);
    }
}

void E1PowerSumsTarget(const double* re, const double* im, std::size_t n, double* sumRe, double* sumIm,
                       unsigned char* converged) {
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    const auto limit = hn::Set(d, 1e-32);
    HWY_ALIGN double outRe[hn::MaxLanes(d)];
    HWY_ALIGN double outIm[hn::MaxLanes(d)];
    HWY_ALIGN double outDone[hn::MaxLanes(d)];
    InGroups(d, re, im, n, 0.0, [&](const Complex<V>& z, auto active, std::size_t i, std::size_t lanes) {
        const Complex<V> minusZ{hn::Neg(z.re), hn::Neg(z.im)};
        Complex<V> term{hn::Set(d, 1.0), hn::Zero(d)};
        Complex<V> sum{hn::Zero(d), hn::Zero(d)};
        auto done = hn::FirstN(d, 0);
        for (std::size_t k = 1; k <= 100 && !hn::AllFalse(d, active); ++k) {
            const V inverse = hn::Set(d, exp_e1::kInverse[k]);
            term = Times(term, Scaled(minusZ, inverse));  // (-z)^k / k!
            const Complex<V> add = Scaled(term, inverse);
            sum = {hn::IfThenElse(active, hn::Add(sum.re, add.re), sum.re),
                   hn::IfThenElse(active, hn::Add(sum.im, add.im), sum.im)};
            // |add| < 1e-16 |sum|
            const auto stop = hn::And(active, hn::Lt(SquaredModulus(add), hn::Mul(limit, SquaredModulus(sum))));
            done = hn::Or(done, stop);
            active = hn::AndNot(stop, active);
        }
        hn::Store(sum.re, d, outRe);
        hn::Store(sum.im, d, outIm);
        hn::Store(hn::IfThenElseZero(done, hn::Set(d, 1.0)), d, outDone);
        for (std::size_t k = 0; k < lanes; ++k) {
            sumRe[i + k] = outRe[k];
            sumIm[i + k] = outIm[k];
            converged[i + k] = outDone[k] != 0.0;
        }
    });
}

void ExpE1AsymptoticSumsTarget(const double* re, const double* im, std::size_t n, double* valueRe, double* valueIm,
                               double* slopeRe, double* slopeIm) {
    const hn::ScalableTag<double> d;
    using V = hn::Vec<decltype(d)>;
    const auto limit = hn::Set(d, 1e-32);
    HWY_ALIGN double out[4][hn::MaxLanes(d)];
    // The padding is an argument the series takes, so no lane divides by 0.
    InGroups(d, re, im, n, 25.0, [&](const Complex<V>& z, auto active, std::size_t i, std::size_t lanes) {
        // 1/z by its conjugate over |z|^2.
        const V norm = SquaredModulus(z);
        const V inverse = hn::Div(hn::Set(d, 1.0), norm);
        const Complex<V> r{hn::Mul(z.re, inverse), hn::Mul(hn::Neg(z.im), inverse)};
        const V modulus = hn::Sqrt(norm);
        Complex<V> term = r;  // (-1)^k k! / z^(k+1)
        Complex<V> sum = r;
        Complex<V> slope = Times(Complex<V>{hn::Neg(r.re), hn::Neg(r.im)}, r);  // d term / dz = -(k + 1) term / z
        for (int k = 1;; ++k) {
            active = hn::And(active, hn::Lt(hn::Set(d, double(k)), modulus));
            if (hn::AllFalse(d, active)) break;
            term = Times(term, Scaled(r, hn::Set(d, -double(k))));
            sum = {hn::IfThenElse(active, hn::Add(sum.re, term.re), sum.re),
                   hn::IfThenElse(active, hn::Add(sum.im, term.im), sum.im)};
            const Complex<V> step = Times(Scaled(term, hn::Set(d, double(k + 1))), r);
            slope = {hn::IfThenElse(active, hn::Sub(slope.re, step.re), slope.re),
                     hn::IfThenElse(active, hn::Sub(slope.im, step.im), slope.im)};
            active = hn::AndNot(hn::Lt(SquaredModulus(term), hn::Mul(limit, SquaredModulus(sum))), active);
        }
        hn::Store(sum.re, d, out[0]);
        hn::Store(sum.im, d, out[1]);
        hn::Store(slope.re, d, out[2]);
        hn::Store(slope.im, d, out[3]);
        for (std::size_t k = 0; k < lanes; ++k) {
            valueRe[i + k] = out[0][k];
            valueIm[i + k] = out[1][k];
            slopeRe[i + k] = out[2][k];
            slopeIm[i + k] = out[3][k];
        }
    });
}

}  // namespace HWY_NAMESPACE
}  // namespace pellamar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pellamar {

HWY_EXPORT(E1PowerSumsTarget);
HWY_EXPORT(ExpE1AsymptoticSumsTarget);

void E1PowerSums(const double* re, const double* im, std::size_t n, double* sumRe, double* sumIm,
                 unsigned char* converged) {
    HWY_DYNAMIC_DISPATCH(E1PowerSumsTarget)(re, im, n, sumRe, sumIm, converged);
}

void ExpE1AsymptoticSums(const double* re, const double* im, std::size_t n, double* valueRe, double* valueIm,
                         double* slopeRe, double* slopeIm) {
    HWY_DYNAMIC_DISPATCH(ExpE1AsymptoticSumsTarget)(re, im, n, valueRe, valueIm, slopeRe, slopeIm);
}

}  // namespace pellamar
#endif
