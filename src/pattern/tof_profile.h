// The time-of-flight peak: back-to-back exponentials convoluted with a
// pseudo-Voigt (Von Dreele, Jorgensen & Windsor, J. Appl. Cryst. 15, 581,
// 1982; the Lorentzian part through the exponential integral):
//   Omega = N [(1 - eta)(e^u erfc(y) + e^v erfc(z))
//              + (2 eta/pi)(-Im(e^p E1(p)) - Im(e^q E1(q)))],
// N = alpha beta/(2(alpha + beta)), u = (alpha/2)(alpha s2 + 2 Delta),
// v = (beta/2)(beta s2 - 2 Delta), y = (alpha s2 + Delta)/sqrt(2 s2),
// z = (beta s2 - Delta)/sqrt(2 s2), p = alpha Delta + i alpha gamma/2,
// q = -beta Delta + i beta gamma/2, s2 the Gaussian variance, gamma the
// Lorentzian FWHM and eta the mixing of the combined widths 2 sigma and gamma.
#pragma once

#include <complex>
#include <cstddef>

#include "pattern/profile_functions.h"

namespace pellamar {

// The rise and decay of the back-to-back exponentials at d-spacing d:
// alpha = alph0 + alph1/d, beta = beta0 + beta1/d^4.
template <typename T>
struct RiseAndDecay {
    T alpha, beta;
};
template <typename T>
RiseAndDecay<T> ExponentsAt(T alph0, T alph1, T beta0, T beta1, T d) {
    return {alph0 + alph1 / d, beta0 + beta1 / (d * d * d * d)};
}

// erfc by the rational Chebyshev approximation (Press et al., Numerical
// Recipes, 6.2; fractional error below 1.2e-7).
double ErfcChebyshev(double t);

// e^w erfc(t) for an exponent w with w - t^2 = gaussExponent, computed so
// that it cannot overflow: for t >= 0 it is s exp(gaussExponent + poly(s)).
// `dt`, when given, receives its derivative with respect to t at fixed w.
template <typename T>
T ExpTimesErfc(T w, T t, T gaussExponent, T* dt = nullptr);

// e^z E1(z) for complex z in double precision: the power series near the
// origin, the asymptotic series for |z| >= 25, the three-point Gauss-Laguerre
// form far out (Re z > 10 or Im z > 10), and a continued fraction where the
// power series does not converge. `derivative`, when given,
// receives the derivative with respect to z of the form used.
std::complex<double> ExpE1(std::complex<double> z, std::complex<double>* derivative = nullptr);
// The same at n arguments, with the derivatives: the series of many
// arguments are summed at once, each to the bit as it is alone.
void ExpE1Many(const std::complex<double>* z, std::size_t n, std::complex<double>* value,
               std::complex<double>* derivative);

template <typename T>
ProfileValue<T> TimeOfFlightProfile(T delta, T alpha, T beta, T sigma2, T gamma);
// The same with the mixing of the two widths, CombineWidths(2 sqrt(sigma2),
// gamma), formed beforehand: a reflection's, once for all its points.
template <typename T>
ProfileValue<T> TimeOfFlightProfile(T delta, T alpha, T beta, T sigma2, T gamma, const CombinedWidth<T>& width);
// The same at n offsets delta[i] from one reflection's centre, into out: to
// the bit the values one point at a time gives, with the exponential
// integrals of all the points taken at once and the rest of the profile as
// a vector loop over them.
void TimeOfFlightProfiles(const float* delta, std::size_t n, float alpha, float beta, float sigma2, float gamma,
                          const CombinedWidth<float>& width, ProfileValue<float>* out);

}  // namespace pellamar
