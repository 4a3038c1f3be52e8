// Extinction of integrated-intensity observations (phases with Irf +-4), by
// the seven parameters Ext1..Ext7 of the phase (slots 13 to 19).
//
// The correction is the isotropic approximation of Larson (Crystallographic
// Computing, ed. Ahmed, Munksgaard 1970, pp. 291-294; the form SHELXL
// refines as EXTI):
//     y = (1 + 0.001 x F^2 lambda^3 / sin(2 theta))^(-1/2),  Ical = s X y F^2,
// with F^2 the calculated squared structure factor of the entry and lambda
// the wavelength of the observation file. Its variable x may depend on the
// direction of the scattering vector H*, as anisotropic extinction does
// (Coppens & Hamilton, Acta Cryst. A26 (1970) 71-83); here simply through
// the quadratic form
//     x = Ext1 + (Ext2 h^2 a*^2 + Ext3 k^2 b*^2 + Ext4 l^2 c*^2
//                 + 2 Ext5 h k a* b* + 2 Ext6 h l a* c* + 2 Ext7 k l b* c*) / |H*|^2,
// so that Ext2 = Ext3 = Ext4 adds a constant to x in a cubic cell, and each
// of Ext2..Ext4 alone weighs x by the squared direction cosine of H* with
// its reciprocal axis in an orthogonal one. With all seven 0 (or a vanishing
// F^2) y is 1.
#pragma once

#include <array>
#include <cmath>

#include "crystal/cell.h"

namespace pellamar {

inline constexpr int kExtinctionParameters = 7;

// y and the derivatives of y F^2 with respect to F^2 and to x.
template <class T>
struct ObservationExtinction {
    T y = T(1);
    T dF2 = T(1);  // d(y F^2) / d(F^2)
    T dx = T(0);   // d(y F^2) / dx
};

// The factor w = 0.001 lambda^3 / sin(2 theta) at sin(theta)/lambda = s;
// 0 when 2 theta is 0 or 180 degrees (no extinction term is formed there).
template <class T>
T ExtinctionPathFactor(T s, T wavelength) {
    const T sinTheta = s * wavelength;
    const T cos2 = T(1) - sinTheta * sinTheta;
    if (!(cos2 > T(0)) || !(sinTheta > T(0))) return T(0);
    const T sin2Theta = T(2) * sinTheta * std::sqrt(cos2);
    return T(0.001) * wavelength * wavelength * wavelength / sin2Theta;
}

// dx / dExt_j, j = 1..7 (index 0..6), at the scattering vector H = (h, k, l)
// (with a propagation vector: h + k_x, ...) for the phase's reciprocal
// metric (A, B, C, F, E, D of 1/d^2, as the phase keeps it; A = a*^2):
// 1 for Ext1, then the six direction terms above.
template <class T, class M>
std::array<T, kExtinctionParameters> ExtinctionDirection(const M& metric, const std::array<T, 3>& H) {
    std::array<T, kExtinctionParameters> d{};
    d[0] = T(1);
    const T H2 = InverseDSquared<T>(metric, H[0], H[1], H[2]);
    if (!(H2 > T(0))) return d;
    const T ha = H[0] * std::sqrt(T(metric[0])), kb = H[1] * std::sqrt(T(metric[1])), lc = H[2] * std::sqrt(T(metric[2]));
    d[1] = ha * ha / H2;
    d[2] = kb * kb / H2;
    d[3] = lc * lc / H2;
    d[4] = T(2) * ha * kb / H2;
    d[5] = T(2) * ha * lc / H2;
    d[6] = T(2) * kb * lc / H2;
    return d;
}

// y for the extinction variable x, the squared structure factor F2 and the
// path factor w. A negative x large enough to make 1 + x F2 w small is held
// at 1 + x F2 w = 0.01 (y = 10) with no derivative in x, so that a shift
// through zero cannot make the correction undefined.
template <class T>
ObservationExtinction<T> ExtinctionOfObservation(T x, T F2, T w) {
    ObservationExtinction<T> e;
    const T c = x * w;
    const T u = T(1) + c * F2;
    constexpr T kFloor = T(0.01);
    if (u < kFloor) {
        e.y = T(1) / std::sqrt(kFloor);
        e.dF2 = e.y;
        return e;
    }
    e.y = T(1) / std::sqrt(u);
    const T y3 = e.y * e.y * e.y;
    e.dF2 = y3 * (T(1) + T(0.5) * c * F2);
    e.dx = T(-0.5) * y3 * F2 * F2 * w;
    return e;
}

}  // namespace pellamar
