// Compiled once per vector target by Highway's foreach_target; the program
// calls the best one for the processor it runs on.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "pattern/structure_factor_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <algorithm>
#include <numbers>

#include "pattern/structure_factor_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace pellamar {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

void PointAtomOperatorSumsTarget(const PointAtoms& atoms, const OperatorProducts& operators, bool sines,
                                 const PointAtomSums& out) {
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t N = hn::Lanes(d);
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    const bool slopes = out.dA[0] != nullptr;
    HWY_ALIGN float x[hn::MaxLanes(d)];
    HWY_ALIGN float y[hn::MaxLanes(d)];
    HWY_ALIGN float z[hn::MaxLanes(d)];
    HWY_ALIGN float inRange[hn::MaxLanes(d)];
    HWY_ALIGN float lanesOut[8][hn::MaxLanes(d)];
    for (std::size_t i = 0; i < atoms.n; i += N) {
        const std::size_t lanes = std::min(N, atoms.n - i);
        for (std::size_t k = 0; k < N; ++k) {
            x[k] = k < lanes ? atoms.x[i + k] : 0.0f;
            y[k] = k < lanes ? atoms.y[i + k] : 0.0f;
            z[k] = k < lanes ? atoms.z[i + k] : 0.0f;
        }
        const V vx = hn::Load(d, x), vy = hn::Load(d, y), vz = hn::Load(d, z);
        V A = hn::Zero(d), B = hn::Zero(d);
        V dA[3] = {A, A, A}, dB[3] = {A, A, A};
        for (int s = 0; s < operators.count; ++s) {
            bool any = false;
            for (std::size_t k = 0; k < N; ++k) {
                const bool taken = k < lanes && ((atoms.operators[i + k] >> s) & 1u) != 0;
                inRange[k] = taken ? 1.0f : 0.0f;
                any = any || taken;
            }
            if (!any) continue;
            const float* h = operators.h + 3 * s;
            const V cycles = hn::Add(hn::Add(hn::Add(hn::Mul(hn::Set(d, h[0]), vx), hn::Mul(hn::Set(d, h[1]), vy)),
                                             hn::Mul(hn::Set(d, h[2]), vz)),
                                     hn::Set(d, operators.Ht[s]));
            // The phase reduced to one turn, as the sum one atom at a time takes it.
            const V angle = hn::Mul(hn::Set(d, twoPi), hn::Sub(cycles, hn::Round(cycles)));
            const auto taken = hn::Ne(hn::Load(d, inRange), hn::Zero(d));
            const V c = hn::Cos(d, angle), sine = hn::Sin(d, angle);
            A = hn::IfThenElse(taken, hn::Add(A, c), A);
            if (sines) B = hn::IfThenElse(taken, hn::Add(B, sine), B);
            if (!slopes) continue;
            // d(cos phi)/dx_k = -2 pi h'_k sin phi, d(sin phi)/dx_k = 2 pi h'_k cos phi.
            for (int k = 0; k < 3; ++k) {
                const V twoPiH = hn::Set(d, twoPi * h[k]);
                dA[k] = hn::IfThenElse(taken, hn::Sub(dA[k], hn::Mul(twoPiH, sine)), dA[k]);
                if (sines) dB[k] = hn::IfThenElse(taken, hn::Add(dB[k], hn::Mul(twoPiH, c)), dB[k]);
            }
        }
        hn::Store(A, d, lanesOut[0]);
        hn::Store(B, d, lanesOut[1]);
        for (int k = 0; k < 3; ++k) {
            hn::Store(dA[k], d, lanesOut[2 + k]);
            hn::Store(dB[k], d, lanesOut[5 + k]);
        }
        for (std::size_t k = 0; k < lanes; ++k) {
            out.A[i + k] = lanesOut[0][k];
            out.B[i + k] = lanesOut[1][k];
            if (!slopes) continue;
            for (int c = 0; c < 3; ++c) {
                out.dA[c][i + k] = lanesOut[2 + c][k];
                out.dB[c][i + k] = lanesOut[5 + c][k];
            }
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace pellamar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pellamar {

HWY_EXPORT(PointAtomOperatorSumsTarget);

void PointAtomOperatorSums(const PointAtoms& atoms, const OperatorProducts& operators, bool sines,
                           const PointAtomSums& out) {
    HWY_DYNAMIC_DISPATCH(PointAtomOperatorSumsTarget)(atoms, operators, sines, out);
}

}  // namespace pellamar
#endif
