/*
 * Evaluates normalised peak profiles and their partial derivatives for every profile code. Closed
 * forms build a unit shape P and its slope in x^2, and FromUnit turns these into Omega and its
 * Delta and H derivatives. Composed shapes (the tripled pseudo-Voigt and the 1982 Boole average)
 * sum weighted parts with AddScaled and rebuild D as an omega-weighted mean. Profile sends the
 * numerical, time-of-flight and axial-divergence codes to their own modules and every other code
 * to ClosedForm, while ProfileOmega takes a shorter path for the Gaussian, Lorentzian and
 * pseudo-Voigt forms. Both templates are instantiated for float and double at the end.
 */
#include "pattern/profile_functions.h"

#include <cmath>

#include "io/program_stop.h"
#include "pattern/axial_divergence.h"
#include "pattern/numerical_profile.h"
#include "pattern/profile_tables.h"
#include "pattern/tof_profile.h"
#include "text/edit_descriptors.h"

namespace pellamar {

void CheckPeakShape(ProfileCode code, const PeakShape<float>& shape) {
    // Only Pearson VII is checked. The test passes on m >= 0.6, so an m that is not a number fails
    // it and stops the run just as an m below 0.6 does. PearsonVIINormalisation uses the same
    // boundary, so 0.6 itself is accepted.
    if (code != ProfileCode::kPearsonVII || shape.m >= 0.6f) return;
    ThrowComputingStop(" Pearson VII M-value unacceptable!",
                       {" => Unacceptable M value in calculating Pearson VII",
                        text::Record().A(" function ").F(double(shape.m), 10, 4).str()});
}

// ---- Closed-form shapes ------------------------------------------------------
// Each unit shape gives P of the reduced abscissa (Omega = P/H) and dP/d(x^2).

namespace {

template <typename T>
struct Unit {
    T P, Px2;
};

// Omega and the Delta/H derivatives of a shape P((Delta/H)^2)/H.
template <typename T>
ProfileValue<T> FromUnit(T delta, T H, T P, T Px2) {
    // Omega = P(x^2)/H with x = Delta/H. Since dx^2/dDelta = 2 Delta/H^2 and dOmega/dT =
    // -dOmega/dDelta, dT is -2 Delta Px2/H^3. Since dx^2/dH = -2x^2/H, dH is -(P + 2x^2 Px2)/H^2.
    // D is guarded because P can underflow to 0 far in the tails.
    ProfileValue<T> v;
    const T x2 = (delta / H) * (delta / H);
    v.omega = P / H;
    v.D = (P != T(0)) ? -Px2 / P : T(0);
    v.dT = -T(2) * delta * Px2 / (H * H * H);
    v.dH = -(P + T(2) * x2 * Px2) / (H * H);
    return v;
}

template <typename T>
void AddScaled(ProfileValue<T>& sum, const ProfileValue<T>& v, T w) {
    sum.omega += w * v.omega;
    sum.dT += w * v.dT;
    sum.dH += w * v.dH;
    sum.dHR += w * v.dHR;
    sum.dEta += w * v.dEta;
    sum.dEtaR += w * v.dEtaR;
    sum.dM += w * v.dM;
    sum.dA += w * v.dA;
    sum.dB += w * v.dB;
    sum.dDelta += w * v.dDelta;
    sum.dSL += w * v.dSL;
    sum.dDL += w * v.dDL;
}

template <typename T>
ProfileValue<T> PseudoVoigtProfile(T delta, T H, T eta) {
    const T x = delta / H;
    const UnitPseudoVoigt<T> u = PseudoVoigtUnit(x * x, eta);
    ProfileValue<T> v = FromUnit(delta, H, u.P, u.Px2);
    v.dEta = u.Peta / H;
    return v;
}

template <typename T>
ProfileValue<T> TripledPseudoVoigt(T delta, const PeakShape<T>& s) {
    // The outer peaks sit at T - delta and T + delta, hence the shifts delta + s.delta and delta -
    // s.delta. With a = 0.1 and b = 0.2 the centre weight is 0.7.
    const ProfileValue<T> left = PseudoVoigtProfile(delta + s.delta, s.H, s.eta);
    const ProfileValue<T> mid = PseudoVoigtProfile(delta, s.H, s.eta);
    const ProfileValue<T> right = PseudoVoigtProfile(delta - s.delta, s.H, s.eta);
    const T wMid = T(1) - s.a - s.b;
    ProfileValue<T> v;
    AddScaled(v, left, s.a);
    AddScaled(v, mid, wMid);
    AddScaled(v, right, s.b);
    // The centre weight is 1 - a - b, so raising a moves weight from the centre to the left peak,
    // and dOmega/da is left.omega - mid.omega; b works the same way.
    v.dA = left.omega - mid.omega;
    v.dB = right.omega - mid.omega;
    // dOmega/d(offset) = a dOmega_left/dDelta - b dOmega_right/dDelta, and each part's dT is
    // -dOmega/dDelta, which gives these signs.
    v.dDelta = -s.a * left.dT + s.b * right.dT;
    // D as the weighted mean of the three pseudo-Voigt values of D
    const T weighted = s.a * left.omega * left.D + wMid * mid.omega * mid.D +
                       s.b * right.omega * right.D;
    v.D = (v.omega != T(0)) ? weighted / v.omega : T(0);
    return v;
}

template <typename T>
ProfileValue<T> SplitPseudoVoigt(T delta, const PeakShape<T>& s) {
    // Unit-height sides over the area normaliser
    // N' = 0.25 [HL (1.0126586 etaL + 2.1289340) + HR (1.0126586 etaR + 2.1289340)].
    const T k1 = T(1.0126586), k2 = T(2.1289340);
    // Delta = 0 is evaluated on the left side. Each side has unit height at the peak and the one
    // normaliser N gives the area, so both halves meet at P/N there.
    const bool right = delta > 0;
    const T H = right ? s.HR : s.H;
    const T eta = right ? s.etaR : s.eta;
    const T x = delta / H, x2 = x * x;
    const T G = std::exp(-T(kFourLn2) * x2);
    const T L = T(1) / (T(1) + T(4) * x2);
    const T P = (T(1) - eta) * G + eta * L;
    const T Px2 = -(T(1) - eta) * T(kFourLn2) * G - eta * T(4) * L * L;
    const T N = T(0.25) * (s.H * (k1 * s.eta + k2) + s.HR * (k1 * s.etaR + k2));
    ProfileValue<T> v;
    v.omega = P / N;
    v.D = (P != T(0)) ? -Px2 / P : T(0);
    // The position moves only the reduced abscissa of the side the point is on, so dT takes that
    // side's H.
    v.dT = -T(2) * delta * Px2 / (H * H * N);
    // Through the normaliser both sides' widths and mixings act everywhere.
    const T dN_dHL = T(0.25) * (k1 * s.eta + k2), dN_dHR = T(0.25) * (k1 * s.etaR + k2);
    const T dN_dEtaL = T(0.25) * k1 * s.H, dN_dEtaR = T(0.25) * k1 * s.HR;
    v.dH = -v.omega * dN_dHL / N;
    v.dHR = -v.omega * dN_dHR / N;
    v.dEta = -v.omega * dN_dEtaL / N;
    v.dEtaR = -v.omega * dN_dEtaR / N;
    // At fixed N, the current side's dP/dH is Px2 dx^2/dH = -2x^2 Px2/H and its dP/deta is L - G.
    // These are added to the normaliser terms only for the side the point lies on.
    const T dOmega_dHside = Px2 * (-T(2) * x2 / H) / N;
    const T dOmega_dEtaSide = (L - G) / N;
    if (right) {
        v.dHR += dOmega_dHside;
        v.dEtaR += dOmega_dEtaSide;
    } else {
        v.dH += dOmega_dHside;
        v.dEta += dOmega_dEtaSide;
    }
    return v;
}

template <typename T>
ProfileValue<T> PearsonVII(T delta, T H, T m) {
    const PearsonVIINorm<T> n = PearsonVIINormalisation(m);
    const T x = delta / H, x2 = x * x;
    const T base = T(1) + n.C * x2;
    // log1p keeps ln(1 + C x^2) accurate near the peak, where C x^2 is small. The same logarithm
    // gives the power through exp and is reused in dM.
    const T lnBase = std::log1p(n.C * x2);
    const T power = std::exp(-m * lnBase);  // (1 + C x^2)^-m
    const T P = n.norm * power;
    // dP/dx^2 = -m C N (1 + C x^2)^(-m-1), which is -m C P/base. dM differentiates both the
    // normalisation and the power: d/dm[-m ln(1 + C x^2)] = -ln(1 + C x^2) - m x^2 C'/(1 + C x^2).
    ProfileValue<T> v = FromUnit(delta, H, P, -m * n.C * P / base);
    v.dM = (n.dNorm * power + P * (-lnBase - m * x2 * n.dC / base)) / H;
    return v;
}

template <typename T>
ProfileValue<T> ClosedForm(ProfileCode code, T delta, const PeakShape<T>& s) {
    const T x = delta / s.H, x2 = x * x;
    switch (code) {
        case ProfileCode::kGaussian: {
            const T P = T(kGaussNorm) * std::exp(-T(kFourLn2) * x2);
            return FromUnit(delta, s.H, P, -T(kFourLn2) * P);
        }
        case ProfileCode::kLorentzian: {
            const T L = T(1) / (T(1) + T(4) * x2);
            const T P = T(kLorentzNorm) * L;
            return FromUnit(delta, s.H, P, -T(4) * L * P);
        }
        case ProfileCode::kModifiedLorentzian2: {
            // C = 4(sqrt 2 - 1), P = (2 sqrt(C)/pi)/(1 + C x^2)^2
            const T w = T(1) / (T(1) + T(1.6568543) * x2);
            const T P = T(0.8194497) * w * w;
            // For this power of 2, dP/dx^2 = -2 C w P, so 3.3137085 is 2C.
            return FromUnit(delta, s.H, P, -T(3.3137085) * w * P);
        }
        case ProfileCode::kModifiedLorentzian15: {
            // C = 4(2^(2/3) - 1), P = (sqrt(C)/2)/(1 + C x^2)^1.5
            const T w = T(1) / (T(1) + T(2.3496041) * x2);
            const T P = T(0.7664210) * w * std::sqrt(w);
            // For the power 1.5, dP/dx^2 = -1.5 C w P, so 3.5244062 is 1.5C.
            return FromUnit(delta, s.H, P, -T(3.5244062) * w * P);
        }
        case ProfileCode::kTripledPseudoVoigt:
            return TripledPseudoVoigt(delta, s);
        case ProfileCode::kPseudoVoigt:
        // The combined pseudo-Voigt shares the plain evaluation, using the H and eta held in the
        // shape.
        case ProfileCode::kCombinedPseudoVoigt:
            return PseudoVoigtProfile(delta, s.H, s.eta);
        case ProfileCode::kPearsonVII:
            return PearsonVII(delta, s.H, s.m);
        case ProfileCode::kSplitPseudoVoigt:
            return SplitPseudoVoigt(delta, s);
        default:
            // Codes outside the closed forms never get here: they were
            // refused when the control file was read.
            return {};
    }
}

}  // namespace

template <typename T>
UnitPseudoVoigt<T> PseudoVoigtUnit(T x2, T eta) {
    const T G = std::exp(-T(kFourLn2) * x2);
    const T L = T(1) / (T(1) + T(4) * x2);
    UnitPseudoVoigt<T> u;
    u.P = (T(1) - eta) * T(kGaussNorm) * G + eta * T(kLorentzNorm) * L;
    // The slope constants are 4 ln2 times kGaussNorm and 4 times kLorentzNorm, because dL/dx^2 =
    // -4 L^2. P is linear in eta, so Peta is the Lorentzian term minus the Gaussian one.
    u.Px2 = -((T(1) - eta) * T(kGaussSlope) * G + eta * T(kLorentzSlope) * L * L);
    u.Peta = T(kLorentzNorm) * L - T(kGaussNorm) * G;
    return u;
}

template <typename T>
CombinedWidth<T> CombineWidths(T HG, T HL) {
    CombinedWidth<T> c;
    const T g2 = HG * HG, l2 = HL * HL;
    // H5 is H^5 as the quintic sum. Its fifth root is the combined FWHM, and dH/dHG = (dH5/dHG)/(5
    // H^4), hence scale = 0.2/H^4. The polynomials below are dH5/dHG and dH5/dHL term by term.
    const T H5 = g2 * g2 * HG + T(2.69269) * g2 * g2 * HL + T(2.42843) * g2 * HG * l2 +
                 T(4.47163) * g2 * l2 * HL + T(0.07842) * HG * l2 * l2 + l2 * l2 * HL;
    // The test H5 > 0 also fails on NaN. In the fallback both H slopes stay 0.
    if (H5 > 0) {
        c.H = std::pow(H5, T(0.2));
        const T scale = T(0.2) / (c.H * c.H * c.H * c.H);
        c.dH_dHG = scale * (T(5) * g2 * g2 + T(10.77076) * g2 * HG * HL +
                            T(7.28529) * g2 * l2 + T(8.94326) * HG * l2 * HL +
                            T(0.07842) * l2 * l2);
        c.dH_dHL = scale * (T(2.69269) * g2 * g2 + T(4.85686) * g2 * HG * HL +
                            T(13.41489) * g2 * l2 + T(0.31368) * HG * l2 * HL +
                            T(5) * l2 * l2);
    } else {
        // Both widths zero (or negative input): a nominal width keeps q finite.
        c.H = T(0.01);
    }
    const T q = HL / c.H;
    // Example: HG = 0 and HL = 1 give H5 = 1, H = 1, q = 1 and eta = 1.36603 - 0.47719 + 0.11116 =
    // 1.0. HL = 0 gives eta = 0, which the floor lifts to 1e-6.
    c.eta = T(1.36603) * q - T(0.47719) * q * q + T(0.11116) * q * q * q;
    // At the floor dEta_dq stays 0, so both eta slopes below vanish and the held value does not
    // move with the widths.
    if (c.eta < T(1e-6)) {
        c.eta = T(1e-6);
    } else {
        c.dEta_dq = T(1.36603) - T(0.95438) * q + T(0.33348) * q * q;
    }
    // Chain rule through q = HL/H: dq/dHG = -(q/H) dH/dHG and dq/dHL = (1 - q dH/dHL)/H.
    c.dEta_dHG = c.dEta_dq * (-q / c.H) * c.dH_dHG;
    c.dEta_dHL = c.dEta_dq * (T(1) - q * c.dH_dHL) / c.H;
    return c;
}

template <typename T>
void CombinedWidthGradient(const ProfileValue<T>& value, const CombinedWidth<T>& width,
                           T& dOmega_dHG, T& dOmega_dHL) {
    // Chain rule through H and eta. The result is the true gradient only when value was evaluated
    // at width.H and width.eta.
    dOmega_dHG = value.dH * width.dH_dHG + value.dEta * width.dEta_dHG;
    dOmega_dHL = value.dH * width.dH_dHL + value.dEta * width.dEta_dHL;
}

template <typename T>
PearsonVIINorm<T> PearsonVIINormalisation(T m) {
    // The caller has stopped the run for such an m (CheckPeakShape); zeros
    // keep the kernel finite if it is asked anyway.
    if (!(m >= T(0.6))) return {};
    // Gamma(m)/Gamma(m - 1/2): the tabulated ratio at f = m - trunc(m - 0.6),
    // interpolated between the table's points, then Gamma(z+1)/Gamma(z+1/2) =
    // [z/(z - 1/2)] Gamma(z)/Gamma(z - 1/2) up to m.
    T ratio, dRatio;
    // Subtracting steps brings m to f in [0.6, 1.6). Example: m = 3.2 gives steps = 2 and f = 1.2,
    // and the loop then multiplies by 1.2/0.7 and 2.2/1.7.
    const T steps = std::trunc(m - T(0.6));
    // Past 100000 steps the ratio comes from log-gamma in double instead of that many loop passes.
    // Its m-derivative is the ratio times the difference of the digamma values.
    if (steps > T(100000)) {
        // Far beyond any useful exponent: the ratio directly.
        const double md = double(m);
        const double r = std::exp(std::lgamma(md) - std::lgamma(md - 0.5));
        ratio = T(r);
        dRatio = T(r * (Digamma(md) - Digamma(md - 0.5)));
    } else {
        const GammaRatioTable& table = GammaRatios();
        const long count = static_cast<long>(steps);
        const T f = m - steps;
        const T position = (f - T(GammaRatioTable::kFirst)) / T(GammaRatioTable::kStep);
        int i = static_cast<int>(position);
        // Clamping keeps i + 1 inside the table. Where position falls outside it, t leaves [0, 1]
        // and the cubic extrapolates.
        if (i < 0) i = 0;
        if (i > GammaRatioTable::kSize - 2) i = GammaRatioTable::kSize - 2;
        // Cubic Hermite interpolation of the tabulated values and slopes: the
        // slope returned is the derivative of the value returned (a linear
        // interpolation of both tables is not, by up to 2e-3 of Omega, which
        // swamps dOmega/dm at large m).
        const T t = position - T(i), t2 = t * t, t3 = t2 * t;
        const T h = T(GammaRatioTable::kStep);
        const T r0 = T(table.ratio[i]), r1 = T(table.ratio[i + 1]);
        // The slopes are scaled by the step because t advances one unit per table step. Dividing
        // by h afterwards turns d/dt into d/df, which equals d/dm because steps is fixed within
        // each interval.
        const T s0 = h * T(table.derivative[i]), s1 = h * T(table.derivative[i + 1]);
        ratio = (T(2) * t3 - T(3) * t2 + T(1)) * r0 + (t3 - T(2) * t2 + t) * s0 + (T(3) * t2 - T(2) * t3) * r1 +
                (t3 - t2) * s1;
        dRatio = ((T(6) * t2 - T(6) * t) * (r0 - r1) + (T(3) * t2 - T(4) * t + T(1)) * s0 + (T(3) * t2 - T(2) * t) * s1) / h;
        T z = f;
        for (long k = 0; k < count; ++k) {
            const T factor = z / (z - T(0.5));
            const T dFactor = -T(0.5) / ((z - T(0.5)) * (z - T(0.5)));
            // This is the product rule for ratio_new = factor ratio. dRatio is updated first so
            // that it still uses the old ratio.
            dRatio = factor * dRatio + dFactor * ratio;
            ratio = factor * ratio;
            z += T(1);
        }
    }
    PearsonVIINorm<T> n;
    const T ln2 = T(0.69314718);
    // norm = (2/sqrt pi) ratio sqrt(2^(1/m) - 1) and C = 4(2^(1/m) - 1). The m-derivative of
    // 2^(1/m) is -2^(1/m) ln2/m^2, and the square root passes it on divided by 2 root.
    const T twoPow = std::exp(ln2 / m);  // 2^(1/m)
    const T dTwoPow = -twoPow * ln2 / (m * m);
    const T root = std::sqrt(twoPow - T(1));
    const T twoOverRootPi = T(1.1283792);  // 2/sqrt(pi)
    n.norm = twoOverRootPi * ratio * root;
    n.dNorm = twoOverRootPi * (dRatio * root + ratio * dTwoPow / (T(2) * root));
    n.C = T(4) * (twoPow - T(1));
    n.dC = T(4) * dTwoPow;
    return n;
}

template <typename T>
ProfileValue<T> Profile(ProfileCode code, T delta, const PeakShape<T>& shape) {
    switch (code) {
        case ProfileCode::kNumerical:
            // A numerical code without a table gives an all-zero value.
            if (shape.table == nullptr) return {};
            return NumericalProfile(delta, shape.H, shape.position, *shape.table);
        case ProfileCode::kTimeOfFlight:
        case ProfileCode::kTimeOfFlight2:
            return TimeOfFlightProfile(delta, shape.alpha, shape.beta, shape.sigma2, shape.gamma);
        case ProfileCode::kAxialDivergence:
            return AxialDivergenceProfile(delta, shape.H, shape.eta, shape.position, shape.SL,
                                          shape.DL, shape.axialAsymmetry);
        default:
            return ClosedForm(code, delta, shape);
    }
}

template <typename T>
T ProfileOmega(ProfileCode code, T delta, const PeakShape<T>& s) {
    // x is used only by the three inline forms; every other code recomputes it inside Profile.
    const T x = delta / s.H, x2 = x * x;
    switch (code) {
        case ProfileCode::kGaussian:
            return T(kGaussNorm) * std::exp(-T(kFourLn2) * x2) / s.H;
        case ProfileCode::kLorentzian:
            return T(kLorentzNorm) * (T(1) / (T(1) + T(4) * x2)) / s.H;
        case ProfileCode::kPseudoVoigt:
        case ProfileCode::kCombinedPseudoVoigt: {
            const T G = std::exp(-T(kFourLn2) * x2);
            const T L = T(1) / (T(1) + T(4) * x2);
            return ((T(1) - s.eta) * T(kGaussNorm) * G + s.eta * T(kLorentzNorm) * L) / s.H;
        }
        default:
            return Profile(code, delta, s).omega;
    }
}

template <typename T>
Asymmetry1993<T> AsymmetryFactor1993(T delta, T H, const std::array<T, 4>& asy, T tanTheta,
                                     T tan2Theta) {
    Asymmetry1993<T> r;
    const T z = delta / H;
    const T e = std::exp(-z * z);
    r.Fa = T(2) * z * e;
    r.Fb = (T(4) * z * z - T(3)) * r.Fa;
    const T p = T(1) / tanTheta, q = T(1) / tan2Theta;
    r.a = (asy[0] * r.Fa + asy[1] * r.Fb) * p + (asy[2] * r.Fa + asy[3] * r.Fb) * q;
    r.A = T(1) - r.a;
    // On the floor the function returns early, so dAsy, dT and dH keep their zero defaults.
    if (r.A <= T(0)) {
        r.A = T(0.0001);
        return r;
    }
    r.dAsy = {-r.Fa * p, -r.Fb * p, -r.Fa * q, -r.Fb * q};
    // dFa/dz = 2(1 - 2z^2) e, dFb/dz = 8z Fa + (4z^2 - 3) dFa/dz
    const T dFa = T(2) * (T(1) - T(2) * z * z) * e;
    const T dFb = T(8) * z * r.Fa + (T(4) * z * z - T(3)) * dFa;
    const T dA_dz = -((asy[0] * dFa + asy[1] * dFb) * p + (asy[2] * dFa + asy[3] * dFb) * q);
    // z = Delta/H with Delta = x - T, so dz/dT = -1/H and dz/dH = -z/H.
    r.dT = -dA_dz / H;
    r.dH = -dA_dz * z / H;
    return r;
}

template <typename T>
ProfileValue<T> ProfileWithAsymmetry1982(ProfileCode code, T delta, const PeakShape<T>& shape,
                                         T asy1, T tan2Theta) {
    // Boole's rule on t in [0, 1]: weights 7, 32, 12, 32, 7 over 90.
    static constexpr double kWeight[5] = {7, 32, 12, 32, 7};
    static constexpr double kT2[5] = {0.0, 0.0625, 0.25, 0.5625, 1.0};
    // Axial divergence (code 12) is averaged as a plain pseudo-Voigt; every other code averages
    // its own shape through Profile.
    const ProfileCode base =
        code == ProfileCode::kAxialDivergence ? ProfileCode::kPseudoVoigt : code;
    const T u = asy1 / tan2Theta;
    ProfileValue<T> sum;
    T weightedD = 0, dU = 0;
    for (int j = 0; j < 5; ++j) {
        const ProfileValue<T> part = Profile(base, delta + T(kT2[j]) * u, shape);
        // The weights sum to 90, so the w values sum to 1 and the average keeps unit area.
        const T w = T(kWeight[j] / 90.0);
        AddScaled(sum, part, w);
        weightedD += w * part.omega * part.D;
        dU -= w * T(kT2[j]) * part.dT;  // dOmega_j/du = t^2 dOmega_j/dDelta
    }
    // AddScaled does not carry D, so D is rebuilt here as the omega-weighted mean. du/dAsy1 =
    // 1/tan(2theta) turns dU into dAsy1.
    sum.D = (sum.omega != T(0)) ? weightedD / sum.omega : T(0);
    sum.dAsy1 = dU / tan2Theta;
    return sum;
}

// The templates are defined only in this file, so these explicit float and double instantiations
// are the copies that other files link against.
#define PELLAMAR_INSTANTIATE(T)                                                                      \
    template UnitPseudoVoigt<T> PseudoVoigtUnit<T>(T, T);                                            \
    template CombinedWidth<T> CombineWidths<T>(T, T);                                                \
    template void CombinedWidthGradient<T>(const ProfileValue<T>&, const CombinedWidth<T>&, T&, T&); \
    template PearsonVIINorm<T> PearsonVIINormalisation<T>(T);                                        \
    template ProfileValue<T> Profile<T>(ProfileCode, T, const PeakShape<T>&);                        \
    template T ProfileOmega<T>(ProfileCode, T, const PeakShape<T>&);                                 \
    template Asymmetry1993<T> AsymmetryFactor1993<T>(T, T, const std::array<T, 4>&, T, T);           \
    template ProfileValue<T> ProfileWithAsymmetry1982<T>(ProfileCode, T, const PeakShape<T>&, T, T);
PELLAMAR_INSTANTIATE(float)
PELLAMAR_INSTANTIATE(double)
#undef PELLAMAR_INSTANTIATE

}  // namespace pellamar
