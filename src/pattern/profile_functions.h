// Normalised peak profiles: the value Omega of a reflection's peak at a point
// (unit area over the abscissa), the mixing and shape parameters it needs, the
// two optional asymmetry corrections and every partial derivative the
// calculated pattern uses. Kernels are templates over the scalar type: the
// program runs them in float, the tests in double.
//
// Abscissa conventions: Delta = x_i - T_k is the distance of the point from
// the reflection's position (degrees 2theta, or microseconds for time of
// flight); H is the full width at half maximum in the same unit.
//
// Use in the point pass: the factor of a parameter class is the logarithmic
// derivative of A*Omega, i.e. value.dX / value.omega for the profile (plus
// asymmetry.dT / asymmetry.A for the position when the 1993 factor is
// applied). dT and dH are exact for every code. For the single closed forms
// D gives the same: dT/Omega = 2 Delta D/H^2 and dH/Omega = (2x^2 D - 1)/H;
// for the composed shapes (tripled, 1982 average, numerical, axial
// divergence) D is only the weighted mean of its parts.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "model/profile_code.h"

namespace pellamar {

struct NumericalProfileTable;  // pattern/numerical_profile.h

// Everything a profile needs about one reflection besides Delta.
template <typename T>
struct PeakShape {
    T H = 0;         // FWHM; the left-side FWHM of the split pseudo-Voigt
    T HR = 0;        // right-side FWHM of the split pseudo-Voigt
    T eta = 0;       // mixing of the pseudo-Voigt family (left side for code 11)
    T etaR = 0;      // right-side mixing of the split pseudo-Voigt
    T m = 0;         // Pearson VII exponent
    T a = 0, b = 0;  // weights of the outer peaks of the tripled pseudo-Voigt
    T delta = 0;     // their offset (degrees), (180/pi) tan(theta) SHP1
    T SL = 0, DL = 0;      // axial divergence: S/L and D/L
    bool axialAsymmetry = false;  // the reflection lies below the asymmetry limit
    T position = 0;  // T_k: selects the numerical profile; the geometry of code 12
    T alpha = 0, beta = 0;        // time of flight: rise and decay constants
    T sigma2 = 0, gamma = 0;      // time of flight: Gaussian variance, Lorentzian FWHM
    const NumericalProfileTable* table = nullptr;  // code 8
};

// Omega and its partial derivatives. Every derivative is taken at a fixed
// point x_i; dT is with respect to the reflection position (dOmega/dT =
// -dOmega/dDelta for all codes but 8 and 12, where the position also moves
// the table interpolation or the divergence geometry). Fields a code does not
// use stay 0.
template <typename T>
struct ProfileValue {
    T omega = 0;
    T D = 0;      // -dln(Omega)/d(x^2); for composed shapes the weighted mean of the parts
    T dT = 0;     // position
    T dH = 0;     // FWHM (left side for code 11)
    T dHR = 0;    // right-side FWHM (code 11)
    T dEta = 0;   // mixing (left side for code 11)
    T dEtaR = 0;  // right-side mixing (code 11)
    T dM = 0;     // Pearson VII exponent
    T dA = 0, dB = 0, dDelta = 0;  // tripled pseudo-Voigt weights and offset
    T dSL = 0, dDL = 0;            // axial divergence
    T dSigma2 = 0, dGamma = 0, dAlpha = 0, dBeta = 0;  // time of flight
    T dAsy1 = 0;  // 1982 asymmetry parameter
    T eta = 0;    // time of flight: the mixing from the combined widths
};

// The constants of the unit-area Gaussian exp(-4 ln2 x^2) 2 sqrt(ln2/pi) and
// Lorentzian (2/pi)/(1 + 4 x^2), and of their derivatives with respect to x^2
// (4 ln2 times the first, 4 times the second), as every pseudo-Voigt of the
// program takes them.
inline constexpr double kFourLn2 = 2.7725887;
inline constexpr double kGaussNorm = 0.9394373;
inline constexpr double kLorentzNorm = 0.6366198;
inline constexpr double kGaussSlope = 2.6046731;
inline constexpr double kLorentzSlope = 2.5464791;

// The unit-area pseudo-Voigt of the reduced abscissa x (x2 = x^2), its
// derivative with respect to x^2 and to the mixing eta.
template <typename T>
struct UnitPseudoVoigt {
    T P, Px2, Peta;
};
template <typename T>
UnitPseudoVoigt<T> PseudoVoigtUnit(T x2, T eta);

// Gaussian and Lorentzian FWHM combined by the quintic rule of Thompson, Cox
// & Hastings (J. Appl. Cryst. 20, 79, 1987) into one FWHM and a mixing.
template <typename T>
struct CombinedWidth {
    T H = 0, eta = 0;
    T dH_dHG = 0, dH_dHL = 0;   // of the combined FWHM
    T dEta_dq = 0;               // q = HL/H; 0 where eta is held at its floor
    T dEta_dHG = 0, dEta_dHL = 0;
};
template <typename T>
CombinedWidth<T> CombineWidths(T HG, T HL);
// The profile's derivatives with respect to HG and HL, through H and eta.
template <typename T>
void CombinedWidthGradient(const ProfileValue<T>& value, const CombinedWidth<T>& width,
                           T& dOmega_dHG, T& dOmega_dHL);

// Pearson VII normalisation N_m, the constant C_m = 4(2^(1/m) - 1) and their
// derivatives with respect to m. The caller refuses m < 0.6 (CheckPeakShape);
// there the kernel returns zeros.
template <typename T>
struct PearsonVIINorm {
    T norm = 0, dNorm = 0, C = 0, dC = 0;
};
template <typename T>
PearsonVIINorm<T> PearsonVIINormalisation(T m);

// The FWHM that applies at Delta: H, or HR on the right of a split
// pseudo-Voigt.
template <typename T>
T WidthAt(ProfileCode code, T delta, const PeakShape<T>& shape) {
    return (code == ProfileCode::kSplitPseudoVoigt && delta > 0) ? shape.HR : shape.H;
}
// The peak range of constant-wavelength data: the point is reached when
// (Delta/H)^2 <= Wdt^2 (a point exactly Wdt*H away is inside).
template <typename T>
bool InPeakWindow(T delta, T H, T wdt) {
    const T x = delta / H;
    return x * x <= wdt * wdt;
}

// The checks the kernels leave to their caller, made once per reflection
// before its profile is evaluated: a Pearson VII exponent m < 0.6 writes
// " => Unacceptable M value in calculating Pearson VII" and " function " with
// m to the listing and stops the run with the box
// " Pearson VII M-value unacceptable!".
void CheckPeakShape(ProfileCode code, const PeakShape<float>& shape);

// Omega of any code at Delta. Time-of-flight codes read alpha, beta, sigma2,
// gamma; the others the fields listed with PeakShape.
template <typename T>
ProfileValue<T> Profile(ProfileCode code, T delta, const PeakShape<T>& shape);

// Omega alone, for a pattern without derivatives: the Gaussian, Lorentzian
// and pseudo-Voigt forms without their slopes (the same operations, so the
// same value as Profile's), any other code through Profile.
template <typename T>
T ProfileOmega(ProfileCode code, T delta, const PeakShape<T>& shape);

// The asymmetry factor of Berar & Baldinozzi (J. Appl. Cryst. 26, 128, 1993):
// A = 1 - [(Asy1 Fa + Asy2 Fb)/tan(theta) + (Asy3 Fa + Asy4 Fb)/tan(2theta)],
// z = Delta/H, Fa = 2z exp(-z^2), Fb = (4z^2 - 3) Fa; A <= 0 becomes 0.0001
// (all derivatives 0 there).
template <typename T>
struct Asymmetry1993 {
    T A = 1, Fa = 0, Fb = 0;
    T a = 0;                       // the bracket, A = 1 - a before the floor
    std::array<T, 4> dAsy{};       // dA/dAsy1 .. dA/dAsy4
    T dT = 0, dH = 0;              // dA/dT (fixed point) and dA/dH
};
template <typename T>
Asymmetry1993<T> AsymmetryFactor1993(T delta, T H, const std::array<T, 4>& asy, T tanTheta,
                                     T tan2Theta);

// The asymmetry correction of Howard (J. Appl. Cryst. 15, 615, 1982): the
// profile replaced by its Boole-rule average over the shifts t^2 u,
// u = Asy1/tan(2theta), t = 0, 1/4, 1/2, 3/4, 1. The base shape is the
// reflection's own profile (the plain pseudo-Voigt for code 12); dAsy1 is
// filled.
template <typename T>
ProfileValue<T> ProfileWithAsymmetry1982(ProfileCode code, T delta, const PeakShape<T>& shape,
                                         T asy1, T tan2Theta);

}  // namespace pellamar
