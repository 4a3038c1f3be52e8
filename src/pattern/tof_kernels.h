// The time-of-flight profile's vector loops: the two series of e^z E1(z)
// summed for many arguments at once, and the profile of one reflection at
// many points from its Lorentzian part. Each lane takes the operations of
// one argument or point in the same order as the scalar code, and a series
// stops where that argument's own sum stops, so every result is, to the bit,
// the one an argument or point gets alone.
#pragma once

#include <cstddef>

namespace pellamar {

// The exponent of the Chebyshev fit erfc(t) = s exp(-t^2 + c(s)), s = 1/(1 +
// t/2), t >= 0 (Press et al., Numerical Recipes, 6.2): c's coefficients from
// s^0 up.
inline constexpr double kErfcChebyshev[10] = {-1.26551223, 1.00002368,  0.37409196, 0.09678418,
                                              -0.18628806, 0.27886807,  -1.13520398, 1.48851587,
                                              -0.82215223, 0.17087277};
// 2/pi, the Lorentzian part's weight, to double precision.
inline constexpr double kTwoOverPi = 0.6366197723675814;

// E1(z) = -gamma - ln z - sum_{k>=1} (-z)^k/(k k!) (Abramowitz & Stegun
// 5.1.11): the sum, taken until a term falls below 1e-16 of it (squared
// moduli compared, no square roots); converged[i] = 0 where 100 terms do not
// get there. The sum must be taken to double precision: the caller
// multiplies by e^z, up to e^10, and the sum nearly cancels -gamma - ln z
// there, so a looser stop (1e-7) leaves the far right tail of the
// time-of-flight peak wrong by as much as its own value.
void E1PowerSums(const double* re, const double* im, std::size_t n, double* sumRe, double* sumIm,
                 unsigned char* converged);

// e^z E1(z) ~ (1/z) sum_k (-1)^k k!/z^k (Abramowitz & Stegun 5.1.51), valid
// for |arg z| < 3 pi/2, so in the whole upper half plane the profile
// reaches. The terms shrink while k < |z|; the sum stops at a term below
// 1e-16 of the sum or at the smallest term, whose size bounds the error:
// below 2e-10 of the value for |z| >= 25. The value and the derivative of
// the sum taken, with respect to z.
void ExpE1AsymptoticSums(const double* re, const double* im, std::size_t n, double* valueRe, double* valueIm,
                         double* slopeRe, double* slopeIm);

// One reflection's profile at n offsets delta[i] from its centre, with the
// Lorentzian part at each point already formed (its value -Im(e^p E1(p)) -
// Im(e^q E1(q)) and that value's derivatives with respect to Delta, gamma,
// alpha and beta), the mixing eta of the combined widths and eta's
// derivatives with respect to the Gaussian and Lorentzian FWHM. The
// exponentials are the C library's, as the scalar profile takes them.
struct TimeOfFlightLorentzian {
    const float* value;
    const float* dDelta;
    const float* dGamma;
    const float* dAlpha;
    const float* dBeta;
};
struct TimeOfFlightSlopes {
    float* omega;
    float* dT;
    float* dSigma2;
    float* dGamma;
    float* dAlpha;
    float* dBeta;
    float* dEta;
};
struct TimeOfFlightShape {
    float alpha, beta, sigma2;
    float eta, dEta_dHG, dEta_dHL;
};
void TimeOfFlightWithSlopes(const float* delta, std::size_t n, const TimeOfFlightShape& shape,
                            const TimeOfFlightLorentzian& lorentzian, const TimeOfFlightSlopes& out);

}  // namespace pellamar
