/*
 * Computes, for one reflection of one phase, the squared strain width FW^2_s, the size term Y_s
 * and the peak shift, each with its derivatives with respect to the phase slots it reads.
 * StrainBroadening sends any nonzero Str to the generalised cell-parameter variance and otherwise
 * to the switch over the built-in strain models. SizeBroadening takes the six-term generalised
 * size for Str 2 or 3, and otherwise the platelet, index-class or spherical-harmonic model that
 * sizeModel picks. PeakShift scales the Shift1 slot by an axis factor or a tan(theta) factor. The
 * helpers hold no state, and the strain and size terms come back zero when SQ is not positive.
 */
#include "pattern/size_strain.h"

#include <cmath>
#include <numbers>

namespace pellamar {

namespace {

template <class T>
T Square(T x) {
    return x * x;
}

template <class T>
T Degrees() {
    // The factor pi/180 is formed in double and then cast, so float and double instantiations
    // differ only by the final rounding.
    return T(std::numbers::pi / 180.0);
}

// The strain parameters S1 ... S10.
template <class T>
T S(const BroadeningPhase<T>& p, int i) {
    // The index is 1-based: S(p, 1) reads slot kStrain, so S1 to S10 must be consecutive slots
    // starting there.
    return p.slot[static_cast<std::size_t>(phase_slot::kStrain + i - 1)];
}

template <class T>
std::array<T, 3> Vector(const std::array<float, 3>& v) {
    // Converts the float fixed vectors of BroadeningModels to the kernel's scalar type.
    return {T(v[0]), T(v[1]), T(v[2])};
}

// The scalar product of two reciprocal-lattice vectors through the metric
// A, B, C, F, E, D.
template <class T>
T Dot(const std::array<T, 6>& g, const std::array<T, 3>& u, const std::array<T, 3>& v) {
    // F, E and D are halved because the metric holds the factor 2 of the quadratic form. Dot(g, H,
    // H) is therefore A h^2 + B k^2 + C l^2 + F kl + E hl + D hk, the same SQ that
    // HarmonicDirection forms. For example, u = v = (1, 0, 0) gives A.
    return g[0] * u[0] * v[0] + g[1] * u[1] * v[1] + g[2] * u[2] * v[2] + g[3] * (u[1] * v[2] + u[2] * v[1]) / T(2) +
           g[4] * (u[0] * v[2] + u[2] * v[0]) / T(2) + g[5] * (u[0] * v[1] + u[1] * v[0]) / T(2);
}

// cos^2 of the angle between H and a fixed reciprocal-lattice vector; 0 for a
// zero vector.
template <class T>
T CosSquared(const std::array<T, 6>& g, const std::array<T, 3>& H, T SQ, const std::array<T, 3>& v) {
    const T vv = Dot(g, v, v);
    // The negated comparisons also send NaN to 0. The caller must pass SQ equal to Dot(g, H, H);
    // with a positive-definite metric the result then lies in [0, 1].
    if (!(vv > T(0)) || !(SQ > T(0))) return T(0);
    return Square(Dot(g, H, v)) / (vv * SQ);
}

// P^2 (S1 g)^2: the single-parameter models 1, 2, 3 and 7.
template <class T>
void OneParameter(StrainTerm<T>& t, T P2, T S1, T g) {
    // d[0] is the derivative with respect to S1: d/dS1 of P2 S1^2 g^2 is 2 P2 S1 g^2.
    t.FW2 = P2 * Square(S1 * g);
    t.d[0] = T(2) * P2 * S1 * g * g;
}

template <class T>
StrainTerm<T> BuiltInStrain(const BroadeningModels& m, const BroadeningPhase<T>& p,
                            const BroadeningReflection<T>& r, T P2) {
    // Every field starts at zero, so derivatives a model does not set, and the default case, stay
    // 0.
    StrainTerm<T> t;
    const T h = r.H[0], k = r.H[1], l = r.H[2];
    const T a = p.cell[0], b = p.cell[1], c = p.cell[2];
    const T SQ = r.SQ;
    const T S1 = S(p, 1), S2 = S(p, 2), S3 = S(p, 3), S4 = S(p, 4), S5 = S(p, 5), S6 = S(p, 6), S7 = S(p, 7),
            S8 = S(p, 8);
    // Half of gamma in radians, used only by models 3 and 4.
    const T halfGamma = p.cell[5] * Degrees<T>() / T(2);
    const T h2 = h * h, k2 = k * k, l2 = l * l;
    // Each case sets FW2 and d[i] = dFW2/dS_(i+1) for the parameters it uses.
    switch (m.strainModel) {
        case 1:
            // For example, h = 1, k = 0 gives g = 2 / (a^2 SQ). For h = k, g is 0 and the model
            // adds no width.
            OneParameter(t, P2, S1, T(2) * std::abs(h2 - k2) / (a * a * SQ));
            break;
        case 2:
            OneParameter(t, P2, S1, T(2) * h2 / (a * a * SQ));
            break;
        case 3:
            // The same example, h = 1, k = 0, gives g = 1 / (2 a^2 cos^2(gamma/2) SQ).
            OneParameter(t, P2, S1, Square(std::abs(h + k) / (a * std::cos(halfGamma))) / (T(2) * SQ));
            break;
        case 4: {
            // q1 equals [(h+k)^2 / (4 a^2 cos^2(gamma/2) SQ)]^2, and q2 is the same with h-k, b
            // and sin. Each parameter multiplies only its own q, so each derivative involves one
            // parameter.
            const T q1 = Square(Square(std::abs(h + k) / (a * std::cos(halfGamma)))) / (T(16) * SQ * SQ);
            const T q2 = Square(Square(std::abs(h - k) / (b * std::sin(halfGamma)))) / (T(16) * SQ * SQ);
            t.FW2 = P2 * (S1 * S1 * q1 + S2 * S2 * q2);
            t.d[0] = T(2) * P2 * S1 * q1;
            t.d[1] = T(2) * P2 * S2 * q2;
            break;
        }
        case 5: {
            // The width is a quadratic form in S1 X2^2 and S2 Y2^2, with S3 weighting the cross
            // term. That is why d[2] has no S3 in it.
            const T X2 = Square(h / a), Y2 = Square(k / b);
            const T f = T(4) * P2 / (SQ * SQ);
            t.FW2 = f * (S1 * S1 * X2 * X2 + S2 * S2 * Y2 * Y2 + T(2) * S1 * S2 * S3 * X2 * Y2);
            t.d[0] = f * (T(2) * S1 * X2 * X2 + T(2) * S2 * S3 * X2 * Y2);
            t.d[1] = f * (T(2) * S2 * Y2 * Y2 + T(2) * S1 * S3 * X2 * Y2);
            t.d[2] = f * T(2) * S1 * S2 * X2 * Y2;
            break;
        }
        case 6: {
            const T X2 = Square(h / a), Y2 = Square(k / b), Z2 = Square(l / c);
            const T f = T(4) * P2 / (SQ * SQ);
            // The S1 S2 cross term enters with a minus sign and the S1 S3 term with a plus sign,
            // and there is no S2 S3 term. The derivatives follow exactly these signs.
            t.FW2 = f * (S1 * S1 * X2 * X2 + S2 * S2 * Y2 * Y2 + S3 * S3 * Z2 * Z2 - T(2) * S1 * S2 * X2 * Y2 +
                         T(2) * S1 * S3 * X2 * Z2);
            t.d[0] = f * (T(2) * S1 * X2 * X2 - T(2) * S2 * X2 * Y2 + T(2) * S3 * X2 * Z2);
            t.d[1] = f * (T(2) * S2 * Y2 * Y2 - T(2) * S1 * X2 * Y2);
            t.d[2] = f * (T(2) * S3 * Z2 * Z2 + T(2) * S1 * X2 * Z2);
            break;
        }
        case 7:
            // The axial vector from BroadeningModels gives g = cos^2 of the angle between H and
            // that vector.
            OneParameter(t, P2, S1, CosSquared(p.metric, r.H, SQ, Vector<T>(m.axialVector)));
            break;
        case 8: {
            // m2 = h^2 + k^2 + hk is the hexagonal in-plane index sum.
            const T m2 = h2 + k2 + h * k;
            const T f = P2 / (SQ * SQ);
            t.FW2 = f * (S1 * S1 * m2 * m2 + S2 * S2 * l2 * l2 + T(2) * S1 * S2 * S3 * m2 * l2);
            t.d[0] = f * (T(2) * S1 * m2 * m2 + T(2) * S2 * S3 * m2 * l2);
            t.d[1] = f * (T(2) * S2 * l2 * l2 + T(2) * S1 * S3 * m2 * l2);
            t.d[2] = f * T(2) * S1 * S2 * m2 * l2;
            break;
        }
        case 9: {
            // No P^2: the parameters are squared widths themselves. The third
            // term is taken as (h^2 k^2 + k^2 l^2) / Sigma^2, dimensionless like
            // the second and the fourth.
            const T sigma2 = Square(h2 + k2 + l2);
            // sigma2 is zero only for h = k = l = 0. The break then leaves the zero term.
            if (!(sigma2 > T(0))) break;
            // FW2 is linear in S1 to S4, so the derivatives are the terms themselves. For example,
            // h = k = l = 1 gives sigma2 = 9 and terms 1, 1/9, 2/9, 1/9.
            const T terms[4] = {T(1), l2 * l2 / sigma2, (h2 * k2 + k2 * l2) / sigma2, h2 * k2 / sigma2};
            t.FW2 = S1 * terms[0] + S2 * terms[1] + S3 * terms[2] + S4 * terms[3];
            for (int i = 0; i < 4; ++i) t.d[static_cast<std::size_t>(i)] = terms[i];
            break;
        }
        case 10: {
            // S1 to S3 weight h^4, k^4 and l^4; S4, S5 and S6 correlate the pairs hk, hl and kl.
            const T h4 = h2 * h2, k4 = k2 * k2, l4 = l2 * l2, hk = h2 * k2, hl = h2 * l2, kl = k2 * l2;
            const T f = P2 / (SQ * SQ);
            t.FW2 = f * (S1 * S1 * h4 + S2 * S2 * k4 + S3 * S3 * l4 + T(2) * S1 * S2 * S4 * hk +
                         T(2) * S1 * S3 * S5 * hl + T(2) * S2 * S3 * S6 * kl);
            t.d[0] = f * (T(2) * S1 * h4 + T(2) * S2 * S4 * hk + T(2) * S3 * S5 * hl);
            t.d[1] = f * (T(2) * S2 * k4 + T(2) * S1 * S4 * hk + T(2) * S3 * S6 * kl);
            t.d[2] = f * (T(2) * S3 * l4 + T(2) * S1 * S5 * hl + T(2) * S2 * S6 * kl);
            t.d[3] = f * T(2) * S1 * S2 * hk;
            t.d[4] = f * T(2) * S1 * S3 * hl;
            t.d[5] = f * T(2) * S2 * S3 * kl;
            break;
        }
        case 11: {
            const T h4 = h2 * h2, k4 = k2 * k2, l4 = l2 * l2, hk = h2 * k2, hl = h2 * l2, kl = k2 * l2;
            // hkl2 keeps the sign of hk, so this cross term can lower the width for reflections
            // with opposite signs of h and k.
            const T hkl2 = h * k * l2;
            const T f = P2 / (SQ * SQ);
            t.FW2 = f * (S1 * S1 * h4 + S2 * S2 * k4 + S3 * S3 * l4 + S4 * S4 * hk + T(2) * S1 * S2 * S5 * hk +
                         T(2) * S1 * S3 * S6 * hl + T(2) * S2 * S3 * S7 * kl + T(2) * S3 * S4 * S8 * hkl2);
            t.d[0] = f * (T(2) * S1 * h4 + T(2) * S2 * S5 * hk + T(2) * S3 * S6 * hl);
            t.d[1] = f * (T(2) * S2 * k4 + T(2) * S1 * S5 * hk + T(2) * S3 * S7 * kl);
            t.d[2] = f * (T(2) * S3 * l4 + T(2) * S1 * S6 * hl + T(2) * S2 * S7 * kl + T(2) * S4 * S8 * hkl2);
            t.d[3] = f * (T(2) * S4 * hk + T(2) * S3 * S8 * hkl2);
            t.d[4] = f * T(2) * S1 * S2 * hk;
            t.d[5] = f * T(2) * S1 * S3 * hl;
            t.d[6] = f * T(2) * S2 * S3 * kl;
            t.d[7] = f * T(2) * S3 * S4 * hkl2;
            break;
        }
        // Strain models 0 and 12, and any other value, give no width.
        default:  // 0 and 12
            break;
    }
    return t;
}

// Var(SQ) = sum (sigma_i D_i)^2 + 2 sum_(i<j) sin(theta_ij) sigma_i sigma_j D_i D_j
// for n = 2 or 4 cell parameters; `pairs` lists the index pairs of the angle
// parameters in their order.
template <class T, int N, int NP>
void GeneralisedVariance(StrainTerm<T>& t, const BroadeningPhase<T>& p, const std::array<T, N>& D,
                         const std::array<std::array<int, 2>, NP>& pairs, T f) {
    // sigma_i is read from S(p, i+1), and the angle parameters follow at S(p, N+1+n). With N = 2
    // that is sigmas S1 and S2 and the angle S3; with N = 4 it is sigmas S1 to S4 and six angles
    // S5 to S10.
    std::array<T, N> sigma{};
    for (int i = 0; i < N; ++i) sigma[static_cast<std::size_t>(i)] = S(p, i + 1);
    T var = 0;
    std::array<T, N> dSigma{};
    for (int i = 0; i < N; ++i) {
        var += Square(sigma[static_cast<std::size_t>(i)] * D[static_cast<std::size_t>(i)]);
        dSigma[static_cast<std::size_t>(i)] = T(2) * sigma[static_cast<std::size_t>(i)] * Square(D[static_cast<std::size_t>(i)]);
    }
    // Each pair adds its cross term to the variance and to both sigma derivatives. It also writes
    // the derivative for its angle, which is taken per degree and so carries a factor of Degrees.
    for (int n = 0; n < NP; ++n) {
        const int i = pairs[static_cast<std::size_t>(n)][0], j = pairs[static_cast<std::size_t>(n)][1];
        const T angle = S(p, N + 1 + n) * Degrees<T>();
        const T DD = D[static_cast<std::size_t>(i)] * D[static_cast<std::size_t>(j)];
        const T si = sigma[static_cast<std::size_t>(i)], sj = sigma[static_cast<std::size_t>(j)];
        var += T(2) * std::sin(angle) * si * sj * DD;
        dSigma[static_cast<std::size_t>(i)] += T(2) * std::sin(angle) * sj * DD;
        dSigma[static_cast<std::size_t>(j)] += T(2) * std::sin(angle) * si * DD;
        t.d[static_cast<std::size_t>(N + n)] = f * T(2) * std::cos(angle) * Degrees<T>() * si * sj * DD;
    }
    // The common factor f multiplies the variance and every derivative. The sigma derivatives are
    // written only here, after all pairs have added their share.
    t.FW2 = f * var;
    for (int i = 0; i < N; ++i) t.d[static_cast<std::size_t>(i)] = f * dSigma[static_cast<std::size_t>(i)];
}

template <class T>
StrainTerm<T> GeneralisedStrain(const BroadeningModels& m, const BroadeningPhase<T>& p,
                                const BroadeningReflection<T>& r, T P2) {
    StrainTerm<T> t;
    const T h = r.H[0], k = r.H[1], l = r.H[2];
    const T a = p.cell[0], b = p.cell[1], c = p.cell[2];
    // Checked before the division by SQ^2.
    if (!(r.SQ > T(0))) return t;
    const T f = P2 / (r.SQ * r.SQ);
    // Laue codes 6 to 12 use the hexagonal form with two cell parameters, a and c. D holds dSQ/da
    // and dSQ/dc, and one angle, S3, couples them.
    if (m.laue >= 6 && m.laue <= 12) {
        // SQ = 4 m^2 / (3 a^2) + l^2 / c^2 with m^2 = h^2 + k^2 + hk.
        const T m2 = h * h + k * k + h * k;
        const std::array<T, 2> D{T(-8) * m2 / (T(3) * a * a * a), T(-2) * l * l / (c * c * c)};
        GeneralisedVariance<T, 2, 1>(t, p, D, {{{0, 1}}}, f);
    } else {
        // SQ = (h^2/a^2 + l^2/c^2 - 2 hl cos(beta)/(ac)) / sin^2(beta) + k^2/b^2;
        // the derivative with respect to beta is taken per degree.
        const T beta = p.cell[4] * Degrees<T>();
        const T sb = std::sin(beta), cb = std::cos(beta);
        const T N = h * h / (a * a) + l * l / (c * c) - T(2) * h * l * cb / (a * c);
        // D holds dSQ/da, dSQ/db, dSQ/dc and dSQ/dbeta for the b-unique cell. The last entry
        // differentiates N / sin^2(beta), where dN/dbeta = 2 hl sin(beta) / (ac).
        const std::array<T, 4> D{(T(-2) * h * h / (a * a * a) + T(2) * h * l * cb / (a * a * c)) / (sb * sb),
                                 T(-2) * k * k / (b * b * b),
                                 (T(-2) * l * l / (c * c * c) + T(2) * h * l * cb / (a * c * c)) / (sb * sb),
                                 (T(2) * h * l / (a * c * sb) - T(2) * N * cb / (sb * sb * sb)) * Degrees<T>()};
        // The pairs map angle slots S5 to S10 to (a,b), (a,c), (a,beta), (b,c), (b,beta), (c,beta)
        // in that order.
        GeneralisedVariance<T, 4, 6>(t, p, D, {{{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}}, f);
    }
    return t;
}

// n % 2 is -1 for negative odd n, which is still not 0, so negative indices count as odd
// correctly.
bool Odd(int n) { return n % 2 != 0; }

// The index classes broadened by size models 2 to 14.
bool SizeClass(int model, const std::array<int, 3>& hkl, bool satellite) {
    const int h = hkl[0], k = hkl[1], l = hkl[2];
    // hkl holds the main reflection's indices, so for a satellite only model 8 looks at the
    // satellite flag. Models outside 2 to 14 select nothing.
    switch (model) {
        case 2: return h == 0 && k == 0 && l != 0;
        case 3: return h == 0 && k != 0 && l == 0;
        case 4: return h != 0 && k == 0 && l == 0;
        case 5: return h != 0 && k != 0 && l == 0;
        case 6: return h != 0 && k == 0 && l != 0;
        case 7: return h == 0 && k != 0 && l != 0;
        case 8: return satellite;
        case 9: return Odd(h) && Odd(k);
        case 10: return k == 0 && !Odd(h + l);
        case 11: return h != k;
        case 12: return Odd(h);
        case 13: return !Odd(h) && Odd(k);
        case 14: return Odd(l) && (Odd(h) || Odd(k));
        default: return false;
    }
}

}  // namespace

template <class T>
StrainTerm<T> StrainBroadening(const BroadeningModels& m, const BroadeningPhase<T>& p,
                               const BroadeningReflection<T>& r, T P2) {
    // The generalised strain checks SQ itself. The built-in models need the check here because
    // they divide by SQ.
    if (m.Str != 0) return GeneralisedStrain(m, p, r, P2);
    if (!(r.SQ > T(0))) return {};
    return BuiltInStrain(m, p, r, P2);
}

template <class T>
std::array<T, 3> HarmonicDirection(int sizeModel, const std::array<T, 6>& g, const std::array<T, 3>& H) {
    // The same quadratic form as Dot(g, H, H), with the off-diagonal entries used whole.
    const T SQ = g[0] * H[0] * H[0] + g[1] * H[1] * H[1] + g[2] * H[2] * H[2] + g[3] * H[1] * H[2] +
                 g[4] * H[0] * H[2] + g[5] * H[0] * H[1];
    // A zero scattering vector falls back to x = 1.
    if (!(SQ > T(0))) return {T(0), T(0), T(1)};
    const T norm = std::sqrt(SQ);
    if (sizeModel == 16) {
        // For example, H = (0, 0, 1) gives SQ = C and the direction (0, 0, 1).
        return {std::sqrt(g[0]) * (H[0] + H[1] / T(2)) / norm, std::sqrt(T(3)) / T(2) * std::sqrt(g[1]) * H[1] / norm,
                std::sqrt(g[2]) * H[2] / norm};
    }
    // b unique: a* c* cos(beta*) is E/2.
    const T A = g[0], B = g[1], C = g[2], E = g[4] / T(2);
    const T sC = std::sqrt(C);
    // A C - E^2 is a*^2 c*^2 sin^2(beta*). The clamp keeps rounding from taking the square root of
    // a negative number. When F and D are 0, u^2 + v^2 + x^2 = 1.
    const T across = A * C - E * E;
    return {(E * H[0] + C * H[2]) / (sC * norm), std::sqrt(across > T(0) ? across : T(0)) * H[0] / (sC * norm),
            std::sqrt(B) * H[1] / norm};
}

template <class T>
std::array<T, phase_slot::kHarmonicCount> SizeHarmonics(int sizeModel, const std::array<T, 3>& dir) {
    const T u = dir[0], v = dir[1], x = dir[2];
    const T x2 = x * x, u2 = u * u, v2 = v * v;
    std::array<T, phase_slot::kHarmonicCount> Y{};
    // Model 16 fills seven harmonics; Y was zero-initialised, so the last two stay 0.
    if (sizeModel == 16) {
        const T trig = x * v * (T(3) * u2 - v2);
        Y[0] = T(1);                                                               // Y00
        Y[1] = (T(3) * x2 - T(1)) / T(2);                                          // Y20
        Y[2] = (T(35) * x2 * x2 - T(30) * x2 + T(3)) / T(8);                       // Y40
        Y[3] = T(3.0792) * trig;                                                   // Y43-
        Y[4] = (T(231) * x2 * x2 * x2 - T(315) * x2 * x2 + T(105) * x2 - T(5)) / T(16);  // Y60
        Y[5] = T(1.41685) * (T(11) * x2 - T(3)) * trig;                            // Y63-
        Y[6] = (u2 * u2 + v2 * v2 - T(14) * u2 * v2) * (u2 - v2);                  // Y66+
        return Y;
    }
    Y[0] = T(1);                                         // Y00
    Y[1] = u2 - v2;                                      // Y22+
    Y[2] = T(2) * u * v;                                 // Y22-
    Y[3] = (T(3) * x2 - T(1)) / T(2);                    // Y20
    Y[4] = T(8) * u2 * u2 - T(8) * u2 * (T(1) - x2) + T(1);  // Y44+
    Y[5] = T(4) * u * v * (u2 - v2);                     // Y44-
    Y[6] = T(0.77778) * (T(7) * x2 - T(1)) * (u2 - v2);  // Y42+
    Y[7] = T(0.77778) * (T(7) * x2 - T(1)) * T(2) * u * v;  // Y42-
    Y[8] = (T(35) * x2 * x2 - T(30) * x2 + T(3)) / T(8);    // Y40
    return Y;
}

template <class T>
SizeTerm<T> SizeBroadening(const BroadeningModels& m, const BroadeningPhase<T>& p, const BroadeningReflection<T>& r) {
    SizeTerm<T> t;
    if (!(r.SQ > T(0))) return t;
    // Y_s is the dot product of six size slots, starting at kSize, with the factors f times h^2,
    // k^2, l^2, 2hk, 2hl and 2kl. d keeps those factors as the slot derivatives.
    if (m.Str == 2 || m.Str == 3) {
        // Y_s = lambda (180/pi) (1/pi) (1/SQ) (g1 h^2 + g2 k^2 + g3 l^2 + 2 g4 hk + 2 g5 hl + 2 g6 kl).
        const T h = r.H[0], k = r.H[1], l = r.H[2];
        const T terms[6] = {h * h, k * k, l * l, T(2) * h * k, T(2) * h * l, T(2) * k * l};
        const T f = r.lambda * T(180.0 / (std::numbers::pi * std::numbers::pi)) / r.SQ;
        for (int i = 0; i < 6; ++i) {
            t.d[static_cast<std::size_t>(i)] = f * terms[i];
            t.Ys += p.slot[static_cast<std::size_t>(phase_slot::kSize + i)] * t.d[static_cast<std::size_t>(i)];
        }
        return t;
    }
    // The first size slot is the single parameter of models -1 to 14.
    const T e = p.slot[phase_slot::kSize];
    if (m.sizeModel == 1 || m.sizeModel == -1) {
        const T cos2 = CosSquared(p.metric, r.H, r.SQ, Vector<T>(m.plateletVector));
        // Model 1 scales e by |cos| and model -1 by |sin| of the angle to the platelet vector. The
        // abs guards against rounding taking 1 - cos2 slightly below 0.
        const T factor = m.sizeModel == 1 ? std::sqrt(cos2) : std::sqrt(std::abs(T(1) - cos2));
        t.Ys = e * factor;
        t.d[0] = factor;
    } else if (m.sizeModel >= 2 && m.sizeModel <= 14) {
        // A reflection outside the class gets no size broadening.
        if (SizeClass(m.sizeModel, r.hkl, r.satellite)) {
            t.Ys = e;
            t.d[0] = T(1);
        }
    } else if (m.sizeModel == 15 || m.sizeModel == 16) {
        // Model 15 uses all nine harmonics and model 16 the first seven. Other size models, such
        // as 0, leave a zero term.
        const std::array<T, 9> Y = SizeHarmonics(m.sizeModel, HarmonicDirection(m.sizeModel, p.metric, r.H));
        const int count = m.sizeModel == 15 ? 9 : 7;
        for (int j = 0; j < count; ++j) {
            t.dHarm[static_cast<std::size_t>(j)] = Y[static_cast<std::size_t>(j)];
            t.Ys += p.slot[static_cast<std::size_t>(phase_slot::kHarmonics + j)] * Y[static_cast<std::size_t>(j)];
        }
    }
    return t;
}

template <class T>
ShiftTerm<T> PeakShift(const BroadeningModels& m, const BroadeningPhase<T>& p, const BroadeningReflection<T>& r) {
    ShiftTerm<T> s;
    const T Shift1 = p.slot[phase_slot::kShift1];
    // ModS 1, -1 and any value above 4 use the shift axis: sqrt(cos^2) for all but -1, which uses
    // sqrt(1 - cos^2).
    if (m.ModS == 1 || m.ModS > 4 || m.ModS == -1) {
        const T cos2 = CosSquared(p.metric, r.H, r.SQ, Vector<T>(m.shiftAxis));
        s.dShift1 = m.ModS == -1 ? std::sqrt(std::abs(T(1) - cos2)) : std::sqrt(cos2);
    } else if (m.ModS == 2) {
        // Bragg's law gives sin^2(theta) = lambda^2 SQ / 4, and tan(theta) = sqrt(sin2 / (1 -
        // sin2)). For example, lambda = 1.5406 and SQ = 0.25 give sin2 ≈ 0.1483 and tan ≈ 0.417.
        // Outside (0, 1), dShift1 stays 0.
        const T sin2 = r.lambda * r.lambda * r.SQ / T(4);
        if (sin2 > T(0) && sin2 < T(1)) s.dShift1 = r.shiftCoefficient * std::sqrt(sin2 / (T(1) - sin2));
    }
    // The shift is linear in Shift1, so dShift1 is its derivative. ModS 0, 3, 4 and values below
    // -1 give no shift.
    s.shift = Shift1 * s.dShift1;
    return s;
}

// Explicit instantiations let the header declare the templates without their bodies.
#define PELLAMAR_INSTANTIATE(T)                                                                                  \
    template StrainTerm<T> StrainBroadening<T>(const BroadeningModels&, const BroadeningPhase<T>&,             \
                                               const BroadeningReflection<T>&, T);                            \
    template SizeTerm<T> SizeBroadening<T>(const BroadeningModels&, const BroadeningPhase<T>&,                 \
                                           const BroadeningReflection<T>&);                                   \
    template ShiftTerm<T> PeakShift<T>(const BroadeningModels&, const BroadeningPhase<T>&,                     \
                                       const BroadeningReflection<T>&);                                       \
    template std::array<T, 3> HarmonicDirection<T>(int, const std::array<T, 6>&, const std::array<T, 3>&);     \
    template std::array<T, phase_slot::kHarmonicCount> SizeHarmonics<T>(int, const std::array<T, 3>&);
PELLAMAR_INSTANTIATE(float)
PELLAMAR_INSTANTIATE(double)
#undef PELLAMAR_INSTANTIATE

}  // namespace pellamar
