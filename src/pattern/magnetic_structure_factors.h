// The magnetic structure factor of one reflection (moments turned by the
// magnetic matrices of the operators, propagation vectors with their
// Fourier-coefficient conventions) and the conical magnetic structure factor,
// each with the derivative of F2 with respect to every atom parameter.
//
// Magnetic intensity (Halpern and Johnson, Phys. Rev. 55 (1939) 898): with
// M = Mr + i Mi the magnetic structure factor, a vector of components along
// the unit vectors of a, b, c, and e the unit scattering vector,
//   F2 = |M|^2 - |e.M|^2 = sum_ij g_ij (Mr_i Mr_j + Mi_i Mi_j)
//        - (sum_i H_i Mr_i / a_i)^2 / (4 s^2) - (sum_i H_i Mi_i / a_i)^2 / (4 s^2),
// g_ii = 1 and g_ij = cos(angle between axes i and j), since |H|^2 = 4 s^2 and
// H.a_i/|a_i| = H_i / a_i. Per atom the moment m = R' + i I' is summed over
// the operators s as P M_s m exp(i phi_s) T'_s with
//   phi_s = 2 pi [sigma (MagPh + Ph_s) + H.t_s + h'.x],
// P = 0.2696 <j0> Occ exp(-Biso s^2) (0.2696: the magnetic scattering
// length of one Bohr magneton, 1e-12 cm).
//
// Propagation vectors: a reflection H = h + k_v takes the Fourier coefficient
// S_k = nu (R + i I) exp(-2 pi i MagPh) of the moments
// m(l) = sum_k S_k exp(-2 pi i k.l) over the lattice vectors l; its opposite
// -k takes the conjugate (sigma = +1 below), as the moments are real.
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <vector>

#include "crystal/symmetry_operators.h"
#include "pattern/structure_factors.h"

namespace pellamar {

// 0.2696: the scattering length of one Bohr magneton, in 1e-12 cm.
inline constexpr double kMagneticScatteringLength = 0.2696;

// ---- Propagation vectors ---------------------------------------------------------

// The propagation vectors of a phase as the structure factors use them: the
// vectors read, followed, when the list is augmented (a negative Nvk), by
// their opposites (vector n + Nvk/2 = -vector n).
struct PropagationList {
    std::vector<std::array<float, 3>> k;
    bool augmented = false;
    int Hel = 0;  // 1: Fourier coefficients S = 1/2 (m1 u + i m2 v)
    int Nvk() const { return static_cast<int>(k.size()); }
};

// The vector of one reflection: its index in the list (1..Nvk, 0 for a main
// reflection), the vector added to h, k, l, and whether it is the opposite of
// a vector read (the conjugate Fourier coefficient).
struct ReflectionVector {
    int index = 0;
    std::array<float, 3> k{};
    bool opposite = false;
};

// From the reflection's signed index (0: main reflection; -n: the opposite of
// vector n of a list that is not augmented).
ReflectionVector ResolveReflectionVector(const PropagationList& list, int signedIndex);

// nu: 1 without propagation vectors; otherwise 1/2, but 1 when Hel is not 1
// and the vector is self-conjugate (the list not augmented and 2k integral).
float MagneticAmplitudeFactor(const PropagationList& list, const ReflectionVector& v);
// sigma: +1 for the opposite of a vector read, -1 otherwise.
float MagneticPhaseSign(const ReflectionVector& v);
// Whether an atom with propagation-vector selector Vek takes part in the
// reflection: 0 all; v > 0 the reflections of vector v; -v those of vector v
// and of vector v + Nvk/2 (augmented list) or v + 1 (otherwise).
bool SelectsReflection(int Vek, const PropagationList& list, const ReflectionVector& v);

// ---- Moments -----------------------------------------------------------------------

// Moment components along the unit vectors of a, b, c from a modulus and the
// angles phi, theta (degrees) of the spherical form, in a cell of angle
// gamma between a and b: (sin t cos p - cos g sin t sin p / sin g,
// sin t sin p / sin g, cos t) times the modulus. The derivatives with respect
// to the modulus, phi and theta (per degree) when asked.
template <class T>
std::array<T, 3> SphericalMoment(T modulus, T phi, T theta, T cosGamma, T sinGamma,
                                 std::array<std::array<T, 3>, 3>* derivatives = nullptr) {
    const T deg = std::numbers::pi_v<T> / T(180);
    const T sp = std::sin(phi * deg), cp = std::cos(phi * deg);
    const T st = std::sin(theta * deg), ct = std::cos(theta * deg);
    const std::array<T, 3> unit = {st * cp - cosGamma * st * sp / sinGamma, st * sp / sinGamma, ct};
    if (derivatives != nullptr) {
        (*derivatives)[0] = unit;
        (*derivatives)[1] = {modulus * deg * (-st * sp - cosGamma * st * cp / sinGamma),
                             modulus * deg * st * cp / sinGamma, T(0)};
        (*derivatives)[2] = {modulus * deg * (ct * cp - cosGamma * ct * sp / sinGamma),
                             modulus * deg * ct * sp / sinGamma, -modulus * deg * st};
    }
    return {modulus * unit[0], modulus * unit[1], modulus * unit[2]};
}

// ---- Magnetic structure factor ---------------------------------------------------

template <class T>
struct MagneticAtom {
    bool magnetic = true;     // atoms that are not magnetic are skipped
    std::array<T, 3> x{};
    T Biso{};
    T Occ{};
    std::array<T, 6> beta{};
    // Slots 6-8 and 9-11: Rx Ry Rz and Ix Iy Iz, or in the spherical form
    // Rm Rphi Rtheta and Im Iphi Itheta (moduli and degrees).
    std::array<T, 3> real{}, imaginary{};
    T MagPh{};                // cycles
    int Mag = 1;              // magnetic-matrix set of the operators, 1..MagMat
    int Vek = 0;              // propagation-vector selector
    T formFactor{};           // <j0> at the reflection's s^2
};

template <class T>
struct MagneticPhase {
    std::span<const SymmetryOperator> operators;  // all Nsym operators with their magnetic matrices
    bool spherical = false;  // Jbt negative
    bool acentric = true;    // the imaginary part Mi is formed
    T prefactorScale = T(1); // 1/2 for a combined phase that is centric for magnetism
    std::array<T, 3> cellLengths{};    // a, b, c
    std::array<T, 3> cellCosines{};    // cos alpha, cos beta, cos gamma
    T sinGamma = T(1);
    const PropagationList* vectors = nullptr;  // none: no propagation vectors
};

template <class T>
struct MagneticResult {
    T F2{};
    std::array<T, 3> Mr{}, Mi{};
};

template <class T>
struct MagneticWorkspace {
    using Complex = std::complex<T>;
    using Matrix = std::array<std::array<Complex, 3>, 3>;
    struct AtomSums {
        bool used = false;
        T P{}, P0{};                       // prefactor, and the prefactor without Occ
        std::array<Complex, 3> m{};        // R' + i I'
        std::array<std::array<Complex, 3>, 6> dm{};  // dm/d(slot 6..11)
        Matrix W{};                        // sum_s M_s exp(i phi_s) T'_s
        std::array<Matrix, 3> Wx{};        // its derivatives with respect to x, y, z
        std::array<Matrix, 6> Wb{};        // ... and to the six betas
    };
    std::vector<AtomSums> atoms;
    std::vector<typename NuclearWorkspace<T>::Operator> operators;
};

// F2 of the reflection with vector `v` (H = h, k, l + v.k) at s2; derivatives
// added to `gradients` when it is not empty (one entry per atom; slots 1-18).
template <class T>
MagneticResult<T> MagneticStructureFactor(const MagneticPhase<T>& phase, std::span<const MagneticAtom<T>> atoms,
                                          const std::array<T, 3>& H, T s2, const ReflectionVector& v,
                                          MagneticWorkspace<T>& work, std::span<AtomGradient<T>> gradients) {
    using Complex = std::complex<T>;
    const T twoPi = T(2) * std::numbers::pi_v<T>;
    const bool derivatives = !gradients.empty();
    static const PropagationList kNone;
    const PropagationList& list = phase.vectors != nullptr ? *phase.vectors : kNone;
    const T nu = T(MagneticAmplitudeFactor(list, v));
    const T sigma = T(MagneticPhaseSign(v));
    PrepareOperators<T>(phase.operators, H, work.operators);
    work.atoms.resize(atoms.size());

    std::array<Complex, 3> F{};
    for (std::size_t j = 0; j < atoms.size(); ++j) {
        const MagneticAtom<T>& a = atoms[j];
        auto& w = work.atoms[j];
        w = {};
        if (!a.magnetic || a.Mag < 1 || a.Mag > kMaxMagneticSets || !SelectsReflection(a.Vek, list, v)) continue;
        w.used = true;
        // The moment, with its derivatives with respect to slots 6-11.
        std::array<T, 3> R = a.real, I = a.imaginary;
        std::array<std::array<T, 3>, 3> dR{}, dI{};
        if (phase.spherical) {
            R = SphericalMoment(a.real[0], a.real[1], a.real[2], phase.cellCosines[2], phase.sinGamma, &dR);
            I = SphericalMoment(a.imaginary[0], a.imaginary[1], a.imaginary[2], phase.cellCosines[2],
                                phase.sinGamma, &dI);
        } else {
            for (int c = 0; c < 3; ++c) dR[c][c] = dI[c][c] = T(1);
        }
        const T imaginaryFactor = -sigma * nu;
        for (int c = 0; c < 3; ++c) w.m[c] = Complex(nu * R[c], imaginaryFactor * I[c]);
        for (int p = 0; p < 3; ++p)
            for (int c = 0; c < 3; ++c) {
                w.dm[p][c] = Complex(nu * dR[p][c], T(0));
                w.dm[3 + p][c] = Complex(T(0), imaginaryFactor * dI[p][c]);
            }
        w.P0 = T(kMagneticScatteringLength) * a.formFactor * std::exp(-a.Biso * s2) * phase.prefactorScale;
        w.P = w.P0 * a.Occ;

        for (std::size_t s = 0; s < phase.operators.size(); ++s) {
            const auto& op = work.operators[s];
            const MagneticMatrix& mm = phase.operators[s].magnetic[static_cast<std::size_t>(a.Mag - 1)];
            const std::array<T, 3>& h = op.h;
            const T phi = twoPi * ReducedCycles(sigma * (a.MagPh + T(mm.MPhas)) + op.Ht + h[0] * a.x[0] +
                                                h[1] * a.x[1] + h[2] * a.x[2]);
            const std::array<T, 6> q = BetaProducts(h);
            T exponent{};
            for (int m = 0; m < 6; ++m) exponent += a.beta[m] * q[m];
            const Complex e = std::polar(std::exp(-exponent), phi);
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) {
                    if (mm.M[r][c] == 0) continue;
                    const Complex t = T(mm.M[r][c]) * e;
                    w.W[r][c] += t;
                    if (!derivatives) continue;
                    for (int k = 0; k < 3; ++k) w.Wx[k][r][c] += Complex(T(0), twoPi * h[k]) * t;
                    for (int m = 0; m < 6; ++m) w.Wb[m][r][c] -= q[m] * t;
                }
        }
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) F[r] += w.P * w.W[r][c] * w.m[c];
    }

    // F2 and its derivative for a change dF of the structure factor.
    const std::array<T, 3>& len = phase.cellLengths;
    const std::array<T, 3> u = {H[0] / len[0], H[1] / len[1], H[2] / len[2]};
    const T projection = s2 > T(0) ? T(1) / (T(4) * s2) : T(0);
    const std::array<T, 3>& cs = phase.cellCosines;
    // g_ij: cos alpha between b and c, cos beta between a and c, cos gamma between a and b.
    const std::array<std::array<T, 3>, 3> g = {{{T(1), cs[2], cs[1]}, {cs[2], T(1), cs[0]}, {cs[1], cs[0], T(1)}}};
    MagneticResult<T> result;
    for (int i = 0; i < 3; ++i) {
        result.Mr[i] = F[i].real();
        result.Mi[i] = phase.acentric ? F[i].imag() : T(0);
    }
    const auto metricProduct = [&](const std::array<T, 3>& x, const std::array<T, 3>& y) {
        T sum{};
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k) sum += g[i][k] * x[i] * y[k];
        return sum;
    };
    const auto along = [&](const std::array<T, 3>& x) { return u[0] * x[0] + u[1] * x[1] + u[2] * x[2]; };
    const T eR = along(result.Mr), eI = along(result.Mi);
    result.F2 = metricProduct(result.Mr, result.Mr) + metricProduct(result.Mi, result.Mi) - eR * eR * projection -
                eI * eI * projection;
    if (!derivatives) return result;

    const auto dF2 = [&](const std::array<Complex, 3>& dF) {
        std::array<T, 3> dr{}, di{};
        for (int i = 0; i < 3; ++i) {
            dr[i] = dF[i].real();
            di[i] = phase.acentric ? dF[i].imag() : T(0);
        }
        return T(2) * (metricProduct(result.Mr, dr) + metricProduct(result.Mi, di) -
                       projection * (eR * along(dr) + eI * along(di)));
    };
    const auto times = [](const typename MagneticWorkspace<T>::Matrix& W, const std::array<Complex, 3>& m, T scale) {
        std::array<Complex, 3> y{};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) y[r] += scale * W[r][c] * m[c];
        return y;
    };
    for (std::size_t j = 0; j < atoms.size(); ++j) {
        const auto& w = work.atoms[j];
        if (!w.used) continue;
        AtomGradient<T>& grad = gradients[j];
        const std::array<Complex, 3> Z = times(w.W, w.m, w.P);
        for (int k = 0; k < 3; ++k) grad[k] += dF2(times(w.Wx[k], w.m, w.P));
        std::array<Complex, 3> d{};
        for (int i = 0; i < 3; ++i) d[i] = -s2 * Z[i];
        grad[3] += dF2(d);
        grad[4] += dF2(times(w.W, w.m, w.P0));
        for (int p = 0; p < 6; ++p) grad[5 + p] += dF2(times(w.W, w.dm[p], w.P));
        for (int i = 0; i < 3; ++i) d[i] = Complex(T(0), twoPi * sigma) * Z[i];
        grad[11] += dF2(d);
        for (int m = 0; m < 6; ++m) grad[12 + m] += dF2(times(w.Wb[m], w.m, w.P));
    }
    return result;
}

// ---- Conical magnetic structure ----------------------------------------------------

template <class T>
struct ConicalAtom {
    std::array<T, 3> x{};
    T Biso{};
    T Occ{};
    T moment{};     // P6, Bohr magnetons
    T halfAngle{};  // P7, degrees
    T phase{};      // P8, cycles
    T formFactor{}; // <j0> at the reflection's s^2
};

template <class T>
struct ConicalPhase {
    T axisPhi{}, axisTheta{};  // P9, P10 of the phase's first atom (degrees)
    std::array<T, 3> cellLengths{};
    T cosGamma{}, sinGamma = T(1);
};

template <class T>
struct ConicalResult {
    T F2{}, A{}, B{}, q{};
};

// The cone axis in fractional components: the spherical unit vector of the
// angles divided by the cell lengths.
template <class T>
std::array<T, 3> ConeAxis(const ConicalPhase<T>& phase, std::array<std::array<T, 3>, 2>* derivatives = nullptr) {
    std::array<std::array<T, 3>, 3> d{};
    const std::array<T, 3> unit = SphericalMoment(T(1), phase.axisPhi, phase.axisTheta, phase.cosGamma,
                                                  phase.sinGamma, &d);
    std::array<T, 3> u{};
    for (int i = 0; i < 3; ++i) {
        u[i] = unit[i] / phase.cellLengths[i];
        if (derivatives != nullptr) {
            (*derivatives)[0][i] = d[1][i] / phase.cellLengths[i];
            (*derivatives)[1][i] = d[2][i] / phase.cellLengths[i];
        }
    }
    return u;
}

// F2 = q (A^2 + B^2) of a fundamental (satellite false) or satellite
// reflection: eta = H.u / |H| with |H| = 2 sqrt(s2), q = |1 - eta^2| for a
// fundamental, (1 + eta^2)/4 for a satellite; per atom the phase
// 2 pi (H.x + t), t = sigma P8 for satellites, and the amplitude
// 0.2696 <j0> exp(-Biso s2) Occ P6 times cos P7 (fundamental) or sin P7
// (satellite). No operators are applied. Derivatives, when asked, go to
// slots 1-8 of each atom and slots 9, 10 (cone axis) of the first one.
template <class T>
ConicalResult<T> ConicalStructureFactor(const ConicalPhase<T>& phase, std::span<const ConicalAtom<T>> atoms,
                                        const std::array<T, 3>& H, T s2, bool satellite, T sigma,
                                        std::span<AtomGradient<T>> gradients) {
    const T twoPi = T(2) * std::numbers::pi_v<T>;
    const T deg = std::numbers::pi_v<T> / T(180);
    const bool derivatives = !gradients.empty();
    std::array<std::array<T, 3>, 2> du{};
    const std::array<T, 3> u = ConeAxis(phase, &du);
    const T modulus = T(2) * std::sqrt(s2);
    const T eta = modulus > T(0) ? (H[0] * u[0] + H[1] * u[1] + H[2] * u[2]) / modulus : T(0);
    ConicalResult<T> r;
    T dqdeta;
    if (satellite) {
        r.q = (T(1) + eta * eta) / T(4);
        dqdeta = eta / T(2);
    } else {
        r.q = std::abs(T(1) - eta * eta);
        dqdeta = (T(1) - eta * eta) >= T(0) ? T(-2) * eta : T(2) * eta;
    }
    for (const ConicalAtom<T>& a : atoms) {
        const T t = satellite ? sigma * a.phase : T(0);
        const T phi = twoPi * ReducedCycles(H[0] * a.x[0] + H[1] * a.x[1] + H[2] * a.x[2] + t);
        const T c = satellite ? std::sin(a.halfAngle * deg) : std::cos(a.halfAngle * deg);
        const T amplitude =
            T(kMagneticScatteringLength) * a.formFactor * std::exp(-a.Biso * s2) * a.Occ * a.moment * c;
        r.A += amplitude * std::cos(phi);
        r.B += amplitude * std::sin(phi);
    }
    const T sum = r.A * r.A + r.B * r.B;
    r.F2 = r.q * sum;
    if (!derivatives) return r;

    // d F2 = q (2 A dA + 2 B dB) for the atom terms.
    for (std::size_t j = 0; j < atoms.size(); ++j) {
        const ConicalAtom<T>& a = atoms[j];
        AtomGradient<T>& g = gradients[j];
        const T t = satellite ? sigma * a.phase : T(0);
        const T phi = twoPi * ReducedCycles(H[0] * a.x[0] + H[1] * a.x[1] + H[2] * a.x[2] + t);
        const T cp = std::cos(phi), sp = std::sin(phi);
        const T angle = a.halfAngle * deg;
        const T c = satellite ? std::sin(angle) : std::cos(angle);
        const T dc = satellite ? std::cos(angle) * deg : -std::sin(angle) * deg;
        const T base = T(kMagneticScatteringLength) * a.formFactor * std::exp(-a.Biso * s2);
        const T amplitude = base * a.Occ * a.moment * c;
        // A change of the atom's amplitude by dAmp and of its phase by dPhi.
        const auto change = [&](T dAmp, T dPhi) {
            const T dA = dAmp * cp - amplitude * sp * dPhi;
            const T dB = dAmp * sp + amplitude * cp * dPhi;
            return r.q * T(2) * (r.A * dA + r.B * dB);
        };
        for (int k = 0; k < 3; ++k) g[k] += change(T(0), twoPi * H[k]);
        g[3] += change(-s2 * amplitude, T(0));
        g[4] += change(base * a.moment * c, T(0));
        g[5] += change(base * a.Occ * c, T(0));
        g[6] += change(base * a.Occ * a.moment * dc, T(0));
        if (satellite) g[7] += change(T(0), twoPi * sigma);
    }
    if (modulus > T(0) && !gradients.empty()) {
        for (int p = 0; p < 2; ++p) {
            const T deta = (H[0] * du[p][0] + H[1] * du[p][1] + H[2] * du[p][2]) / modulus;
            gradients[0][8 + p] += dqdeta * deta * sum;
        }
    }
    return r;
}

extern template MagneticResult<float> MagneticStructureFactor<float>(const MagneticPhase<float>&,
                                                                     std::span<const MagneticAtom<float>>,
                                                                     const std::array<float, 3>&, float,
                                                                     const ReflectionVector&, MagneticWorkspace<float>&,
                                                                     std::span<AtomGradient<float>>);
extern template ConicalResult<float> ConicalStructureFactor<float>(const ConicalPhase<float>&,
                                                                   std::span<const ConicalAtom<float>>,
                                                                   const std::array<float, 3>&, float, bool, float,
                                                                   std::span<AtomGradient<float>>);

}  // namespace pellamar
