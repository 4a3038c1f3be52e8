// Compiled once per vector target by Highway's foreach_target; the program
// calls the best one for the processor it runs on.
#undef HWY_TARGET_INCLUDE
// foreach_target re-includes the file named here once per vector target, so it must name this
// file.
#define HWY_TARGET_INCLUDE "pattern/structure_factor_kernels.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include <algorithm>
#include <numbers>

#include "pattern/structure_factor_kernels.h"
#include "pattern/vector_tails-inl.h"

// Wraps the per-target code so Highway can apply each target's attributes to it.
HWY_BEFORE_NAMESPACE();
namespace pellamar {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// The sums with or without betas and their slopes, each its own loop: the
// isotropic one keeps its few vectors in registers.
template <bool kBetas, bool kBetaSlopes>
void SumGroups(const PointAtoms& atoms, const OperatorProducts& operators, bool sines, const PointAtomSums& out) {
    // For each block of N atoms, the loop sums cos and sin of 2 pi (h'_s · x + Ht_s) over the
    // operators s that apply. With betas, each term is damped by exp(-sum beta q). Position and
    // beta slopes are summed in the same pass, and every sum is stored per atom.
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t N = hn::Lanes(d);
    const float twoPi = 2.0f * std::numbers::pi_v<float>;
    // A null dA[0] means no position slopes are wanted; otherwise all three dA and dB outputs are
    // written.
    const bool positionSlopes = out.dA[0] != nullptr;
    constexpr bool betaSlopes = kBetaSlopes;
    HWY_ALIGN float inRange[hn::MaxLanes(d)];
    for (std::size_t i = 0; i < atoms.n; i += N) {
        // The last block may be partial; LoadFirst and StoreFirst touch only the first `lanes`
        // entries.
        const std::size_t lanes = std::min(N, atoms.n - i);
        const V vx = LoadFirst(d, atoms.x + i, lanes), vy = LoadFirst(d, atoms.y + i, lanes),
                vz = LoadFirst(d, atoms.z + i, lanes);
        V beta[6];
        auto anisotropic = hn::FirstN(d, 0);
        if constexpr (kBetas)
            for (int m = 0; m < 6; ++m) {
                beta[m] = LoadFirst(d, atoms.beta[m] + i, lanes);
                anisotropic = hn::Or(anisotropic, hn::Ne(beta[m], hn::Zero(d)));
            }
        // Skips the exponential for blocks whose betas are all zero.
        const bool anyAnisotropic = kBetas && !hn::AllFalse(d, anisotropic);
        V A = hn::Zero(d), B = A;
        V dA[3] = {A, A, A}, dB[3] = {A, A, A};
        V dBetaA[6] = {A, A, A, A, A, A}, dBetaB[6] = {A, A, A, A, A, A};
        const auto held = hn::FirstN(d, lanes);
        for (int s = 0; s < operators.count; ++s) {
            auto taken = held;
            // Bit s of an atom's mask selects operator s. An operator that no atom in the block
            // uses is skipped.
            if (atoms.operators != nullptr) {
                bool any = false;
                for (std::size_t k = 0; k < N; ++k) {
                    const bool in = k < lanes && ((atoms.operators[i + k] >> s) & 1u) != 0;
                    inRange[k] = in ? 1.0f : 0.0f;
                    any = any || in;
                }
                if (!any) continue;
                taken = hn::Ne(hn::Load(d, inRange), hn::Zero(d));
            }
            const float* h = operators.h + 3 * s;
            const V cycles = hn::Add(hn::Add(hn::Add(hn::Mul(hn::Set(d, h[0]), vx), hn::Mul(hn::Set(d, h[1]), vy)),
                                             hn::Mul(hn::Set(d, h[2]), vz)),
                                     hn::Set(d, operators.Ht[s]));
            // The phase reduced to one turn, as the sum one atom at a time takes it.
            const V angle = hn::Mul(hn::Set(d, twoPi), hn::Sub(cycles, hn::Round(cycles)));
            // The products of h' the betas multiply (h1^2, h2^2, h3^2, 2 h1 h2,
            // 2 h1 h3, 2 h2 h3), and exp(-sum beta q) where a beta is not 0.
            float q[6];
            // q is computed only when betas or beta slopes use it.
            if (kBetas || betaSlopes) {
                q[0] = h[0] * h[0], q[1] = h[1] * h[1], q[2] = h[2] * h[2];
                q[3] = 2.0f * h[0] * h[1], q[4] = 2.0f * h[0] * h[2], q[5] = 2.0f * h[1] * h[2];
            }
            V c = hn::Cos(d, angle), sine = hn::Sin(d, angle);
            if (anyAnisotropic) {
                V exponent = hn::Zero(d);
                for (int m = 0; m < 6; ++m) exponent = hn::Add(exponent, hn::Mul(beta[m], hn::Set(d, q[m])));
                // Lanes whose betas are all zero keep a factor of 1.
                const V Tp = hn::IfThenElse(anisotropic, hn::Exp(d, hn::Neg(exponent)), hn::Set(d, 1.0f));
                c = hn::Mul(c, Tp);
                sine = hn::Mul(sine, Tp);
            }
            // The masked add leaves lanes that are not taken, or lie beyond the block, unchanged.
            A = hn::IfThenElse(taken, hn::Add(A, c), A);
            if (sines) B = hn::IfThenElse(taken, hn::Add(B, sine), B);
            // d(cos phi)/dx_k = -2 pi h'_k sin phi, d(sin phi)/dx_k = 2 pi h'_k cos phi.
            if (positionSlopes)
                for (int k = 0; k < 3; ++k) {
                    const V twoPiH = hn::Set(d, twoPi * h[k]);
                    dA[k] = hn::IfThenElse(taken, hn::Sub(dA[k], hn::Mul(twoPiH, sine)), dA[k]);
                    if (sines) dB[k] = hn::IfThenElse(taken, hn::Add(dB[k], hn::Mul(twoPiH, c)), dB[k]);
                }
            // dT'/dbeta_m = -q_m T'.
            if constexpr (betaSlopes)
                for (int m = 0; m < 6; ++m) {
                    const V vq = hn::Set(d, q[m]);
                    // c and sine already carry T', so these sums give -q_m T' cos and -q_m T' sin.
                    dBetaA[m] = hn::IfThenElse(taken, hn::Sub(dBetaA[m], hn::Mul(vq, c)), dBetaA[m]);
                    if (sines) dBetaB[m] = hn::IfThenElse(taken, hn::Sub(dBetaB[m], hn::Mul(vq, sine)), dBetaB[m]);
                }
        }
        StoreFirst(d, A, lanes, out.A + i);
        // B is stored even without sines; it then holds zeros.
        StoreFirst(d, B, lanes, out.B + i);
        if (positionSlopes)
            for (int k = 0; k < 3; ++k) {
                StoreFirst(d, dA[k], lanes, out.dA[k] + i);
                StoreFirst(d, dB[k], lanes, out.dB[k] + i);
            }
        if constexpr (betaSlopes)
            for (int m = 0; m < 6; ++m) {
                StoreFirst(d, dBetaA[m], lanes, out.dBetaA[m] + i);
                StoreFirst(d, dBetaB[m], lanes, out.dBetaB[m] + i);
            }
    }
}

void PointAtomOperatorSumsTarget(const PointAtoms& atoms, const OperatorProducts& operators, bool sines,
                                 const PointAtomSums& out) {
    // Choosing the template at this point keeps any runtime test for betas or beta slopes out of
    // the inner loops.
    const bool betas = atoms.beta[0] != nullptr, betaSlopes = out.dBetaA[0] != nullptr;
    if (betaSlopes)
        betas ? SumGroups<true, true>(atoms, operators, sines, out) : SumGroups<false, true>(atoms, operators, sines, out);
    else
        betas ? SumGroups<true, false>(atoms, operators, sines, out)
              : SumGroups<false, false>(atoms, operators, sines, out);
}


void PointAtomGradientsTarget(const PointAtomSlopes& atoms, const PointAtomFactors& factors,
                              const StructureFactorSums& sums, float s2, bool noFriedel, float* const out[5]) {
    // For each atom, this writes the slope 2(AR dAR + BR dBR + AI dAI + BI dBI) of the
    // structure-factor sums. out[0] to out[2] hold the position slopes, out[3] the slope from
    // terms scaled by -s2, and out[4] the slope built from foOcc and fiOcc.
    const hn::ScalableTag<float> d;
    using V = hn::Vec<decltype(d)>;
    const std::size_t N = hn::Lanes(d);
    const V AR = hn::Set(d, sums.AR), BR = hn::Set(d, sums.BR), AI = hn::Set(d, sums.AI), BI = hn::Set(d, sums.BI),
            two = hn::Set(d, 2.0f), minusS2 = hn::Set(d, -s2);
    const auto slope = [&](V dAR, V dBR, V dAI, V dBI) {
        V g = hn::Mul(two, hn::Add(hn::Add(hn::Add(hn::Mul(AR, dAR), hn::Mul(BR, dBR)), hn::Mul(AI, dAI)),
                                   hn::Mul(BI, dBI)));
        // Without Friedel's law this adds 2(dAI BR + AI dBR - dBI AR - BI dAR).
        if (noFriedel)
            g = hn::Add(g, hn::Mul(two, hn::Sub(hn::Sub(hn::Add(hn::Mul(dAI, BR), hn::Mul(AI, dBR)), hn::Mul(dBI, AR)),
                                                hn::Mul(BI, dAR))));
        return g;
    };
    // Position slopes are written only when the per-atom derivatives dA and dB are present.
    const bool positions = atoms.dA[0] != nullptr;
    for (std::size_t i = 0; i < atoms.n; i += N) {
        const std::size_t lanes = std::min(N, atoms.n - i);
        const V A = LoadFirst(d, atoms.A + i, lanes), B = LoadFirst(d, atoms.B + i, lanes);
        const V fo = LoadFirst(d, factors.fo + i, lanes), fi = LoadFirst(d, factors.fi + i, lanes);
        if (positions)
            for (int k = 0; k < 3; ++k) {
                const V dA = LoadFirst(d, atoms.dA[k] + i, lanes), dB = LoadFirst(d, atoms.dB[k] + i, lanes);
                StoreFirst(d, slope(hn::Mul(fo, dA), hn::Mul(fo, dB), hn::Mul(fi, dA), hn::Mul(fi, dB)), lanes,
                           out[k] + i);
            }
        const V so = hn::Mul(minusS2, fo), si = hn::Mul(minusS2, fi);
        StoreFirst(d, slope(hn::Mul(so, A), hn::Mul(so, B), hn::Mul(si, A), hn::Mul(si, B)), lanes, out[3] + i);
        const V oo = LoadFirst(d, factors.foOcc + i, lanes), oi = LoadFirst(d, factors.fiOcc + i, lanes);
        StoreFirst(d, slope(hn::Mul(oo, A), hn::Mul(oo, B), hn::Mul(oi, A), hn::Mul(oi, B)), lanes, out[4] + i);
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace pellamar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace pellamar {

// Exports each target's version into a table, so the dispatch can pick one at run time.
HWY_EXPORT(PointAtomOperatorSumsTarget);
HWY_EXPORT(PointAtomGradientsTarget);

void PointAtomOperatorSums(const PointAtoms& atoms, const OperatorProducts& operators, bool sines,
                           const PointAtomSums& out) {
    // Calls the version for the best target the running processor supports.
    HWY_DYNAMIC_DISPATCH(PointAtomOperatorSumsTarget)(atoms, operators, sines, out);
}

void PointAtomGradients(const PointAtomSlopes& atoms, const PointAtomFactors& factors, const StructureFactorSums& sums,
                        float s2, bool noFriedel, float* const out[5]) {
    HWY_DYNAMIC_DISPATCH(PointAtomGradientsTarget)(atoms, factors, sums, s2, noFriedel, out);
}

}  // namespace pellamar
#endif
