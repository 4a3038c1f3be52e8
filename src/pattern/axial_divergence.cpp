#include "pattern/axial_divergence.h"

#include <algorithm>
#include <cmath>

#include "pattern/profile_tables.h"

namespace pellamar {

namespace {

// The pseudo-Voigt of the axial-divergence profile, its Gaussian part cut
// beyond 6 FWHM.
template <typename T>
UnitPseudoVoigt<T> CutPseudoVoigt(T x2, T eta) {
    UnitPseudoVoigt<T> u = PseudoVoigtUnit(x2, eta);
    if (x2 > T(36)) {
        const T L = T(1) / (T(1) + T(4) * x2);
        u.P = eta * T(kLorentzNorm) * L;
        u.Px2 = -eta * T(kLorentzSlope) * L * L;
        u.Peta = T(kLorentzNorm) * L;
    }
    return u;
}

template <typename T>
ProfileValue<T> PlainPseudoVoigt(T delta, T H, T eta) {
    const T x = delta / H, x2 = x * x;
    const UnitPseudoVoigt<T> u = CutPseudoVoigt(x2, eta);
    ProfileValue<T> v;
    v.omega = u.P / H;
    v.D = (u.P != T(0)) ? -u.Px2 / u.P : T(0);
    v.dT = -T(2) * delta * u.Px2 / (H * H * H);
    v.dH = -(u.P + T(2) * x2 * u.Px2) / (H * H);
    v.dEta = u.Peta / H;
    return v;
}

}  // namespace

template <typename T>
ProfileValue<T> AxialDivergenceProfile(T delta, T H, T eta, T position, T SL, T DL,
                                       bool asymmetry) {
    if (!asymmetry || (SL == T(0) && DL == T(0))) return PlainPseudoVoigt(delta, H, eta);

    const T k = T(0.017453292519943295);  // pi/180
    const T c2 = std::cos(position * k);
    const T dc2 = -k * std::sin(position * k);  // d cos(2theta)/d(2theta)
    const T hPlus = SL + DL, hMinus = SL - DL;

    // Smallest angle 2phi_min reached by the divergent rays, with its
    // derivatives with respect to 2theta and to h+ = S/L + D/L.
    const T rootPlus = std::sqrt(T(1) + hPlus * hPlus);
    const T c = c2 * rootPlus;
    T phiMin, dPhiMin_dT = 0, dPhiMin_dh = 0;
    if (std::fabs(c) <= T(1)) {
        phiMin = std::acos(c) / k;
        const T sine = std::sqrt(std::max(T(0), T(1) - c * c));
        if (sine > T(0)) {
            const T dPhi_dc = -T(1) / (k * sine);
            dPhiMin_dT = dPhi_dc * rootPlus * dc2;
            dPhiMin_dh = dPhi_dc * c2 * hPlus / rootPlus;
        }
    } else {
        phiMin = c <= T(0) ? T(180) : T(0);
    }
    // Inflection angle where the weight function changes form.
    T phiInfl = position;
    if (SL != T(0) && DL != T(0)) {
        const T ci = c2 * std::sqrt(T(1) + hMinus * hMinus);
        if (ci >= T(-1) && ci <= T(1)) phiInfl = std::acos(ci) / k;
    }
    const T span = position - phiMin;
    // Order of the rule: about 400 nodes per degree of span (the span is
    // negative above 90 degrees, where the asymmetry turns to high angles).
    const GaussLegendreHalfRule& rule =
        GaussLegendreHalf(static_cast<int>(T(400) * std::fabs(span)));

    const T absC2 = std::fabs(c2);
    const T dAbsC2 = c2 >= T(0) ? dc2 : -dc2;
    const bool smallIsS = SL <= DL;
    const T mu = smallIsS ? SL : DL;  // min(S/L, D/L)
    const T inflReach = std::fabs(phiInfl - phiMin);
    const bool oneHeightZero = (SL == T(0)) != (DL == T(0));

    // Sums over the nodes: Den = sum w W, Num = sum w W omega, with the
    // derivatives of each with respect to 2theta (T), S/L (S), D/L (D).
    T den = 0, dDen_T = 0, dDen_S = 0, dDen_D = 0;
    T num = 0, dNum_T = 0, dNum_S = 0, dNum_D = 0, dNum_H = 0, dNum_eta = 0, numD = 0;
    const std::size_t nodes = rule.nodes.size();
    for (std::size_t j = 0; j < nodes; ++j) {
        const T xi = T(rule.nodes[j]);
        const T w = T(rule.weights[j]);
        const T phi = phiMin + xi * span;
        const T dPhi_T = (T(1) - xi) * dPhiMin_dT + xi;
        const T dPhi_h = (T(1) - xi) * dPhiMin_dh;
        T C = std::cos(phi * k);
        const T dC_dPhi = -k * std::sin(phi * k);
        // cos^2(2phi) - cos^2(2theta) as (cos 2phi - cos 2theta)(cos 2phi +
        // cos 2theta), the difference from the angles themselves: near
        // 2theta the squares cancel to a few digits in single precision.
        const T h2 = T(-2) * std::sin((phi + position) * k * T(0.5)) *
                     std::sin((xi - T(1)) * span * k * T(0.5)) * (C + c2);
        if (h2 <= T(0)) continue;  // W = 0
        const T hPhi = std::sqrt(h2);
        // d(h^2) = 2 C dC - 2 c2 dc2
        const T dh_T = (T(2) * C * dC_dPhi * dPhi_T - T(2) * c2 * dc2) / (T(2) * hPhi);
        const T dh_h = (T(2) * C * dC_dPhi * dPhi_h) / (T(2) * hPhi);
        const T F = absC2 / hPhi;
        const T dF_T = (dAbsC2 - F * dh_T) / hPhi;
        const T dF_h = -F * dh_h / hPhi;
        T dC_T = dC_dPhi * dPhi_T, dC_h = dC_dPhi * dPhi_h;
        if (std::fabs(C) < T(1e-15)) {
            C = T(1e-15);
            dC_T = dC_h = 0;
        }
        T W, dW_T, dW_S, dW_D;
        if (oneHeightZero) {
            // The limit of the weight 2 min(S/L, D/L) F/cos(2phi), normalised,
            // as the smaller height goes to 0: continuous with small heights.
            W = F / C;
            dW_T = dF_T / C - W * dC_T / C;
            dW_S = dW_D = dF_h / C - W * dC_h / C;
        } else if (std::fabs(phi - phiMin) <= inflReach) {
            W = (hPlus * F - T(1)) / C;
            dW_T = (hPlus * dF_T) / C - W * dC_T / C;
            const T dW_h = (F + hPlus * dF_h) / C - W * dC_h / C;
            dW_S = dW_h;
            dW_D = dW_h;
        } else {
            W = T(2) * mu * F / C;
            dW_T = T(2) * mu * dF_T / C - W * dC_T / C;
            const T dW_h = T(2) * mu * dF_h / C - W * dC_h / C;
            const T dW_mu = T(2) * F / C;
            dW_S = dW_h + (smallIsS ? dW_mu : T(0));
            dW_D = dW_h + (smallIsS ? T(0) : dW_mu);
        }
        // The pseudo-Voigt centred at 2phi instead of 2theta, at the fixed
        // point x_i: g = Delta + 2theta - 2phi.
        const T g = delta + position - phi;
        const T x = g / H, x2 = x * x;
        const UnitPseudoVoigt<T> u = CutPseudoVoigt(x2, eta);
        const T omega = u.P / H;
        const T dOmega_dg = T(2) * g * u.Px2 / (H * H * H);
        const T dOmega_dH = -(u.P + T(2) * x2 * u.Px2) / (H * H);
        const T wW = w * W;
        den += wW;
        dDen_T += w * dW_T;
        dDen_S += w * dW_S;
        dDen_D += w * dW_D;
        num += wW * omega;
        dNum_T += w * (dW_T * omega - W * dOmega_dg * dPhi_T);
        dNum_S += w * (dW_S * omega - W * dOmega_dg * dPhi_h);
        dNum_D += w * (dW_D * omega - W * dOmega_dg * dPhi_h);
        dNum_H += wW * dOmega_dH;
        dNum_eta += wW * u.Peta / H;
        numD += wW * (-u.Px2) / H;
    }
    // No weight at all (2theta at 90 degrees, or a span lost to rounding):
    // the divergence does not shift the peak.
    if (den == T(0)) return PlainPseudoVoigt(delta, H, eta);

    ProfileValue<T> v;
    v.omega = num / den;
    v.D = (num != T(0)) ? numD / num : T(0);
    v.dT = (dNum_T - v.omega * dDen_T) / den;
    v.dSL = (dNum_S - v.omega * dDen_S) / den;
    v.dDL = (dNum_D - v.omega * dDen_D) / den;
    v.dH = dNum_H / den;
    v.dEta = dNum_eta / den;
    return v;
}

template ProfileValue<float> AxialDivergenceProfile<float>(float, float, float, float, float,
                                                           float, bool);
template ProfileValue<double> AxialDivergenceProfile<double>(double, double, double, double,
                                                             double, double, bool);

}  // namespace pellamar
