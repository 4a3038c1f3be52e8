#include "pattern/tof_profile.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "pattern/tof_kernels.h"

namespace pellamar {

namespace {

// The exponent c(s) of the Chebyshev fit of erfc and its derivative c'(s).
template <typename T>
T ChebyshevExponent(T s, T* derivative = nullptr) {
    T c = T(kErfcChebyshev[9]), dc = 0;
    for (int i = 8; i >= 0; --i) {
        dc = dc * s + c;
        c = c * s + T(kErfcChebyshev[i]);
    }
    if (derivative) *derivative = dc;
    return c;
}

// 1/z by its conjugate over |z|^2: one real division instead of the library's
// scaled complex division (the arguments here are far from overflow).
std::complex<double> Reciprocal(std::complex<double> z) {
    const double inverse = 1.0 / std::norm(z);
    return {z.real() * inverse, -z.imag() * inverse};
}

// Euler's constant to double precision: an error in its ninth digit comes
// back multiplied by e^z, up to e^10, in e^z E1(z).
constexpr double kEulerGamma = 0.5772156649015329;

// e^z E1(z) = 1/(z + 1 - 1/(z + 3 - 4/(z + 5 - 9/(z + 7 - ...)))) (Abramowitz
// & Stegun 5.1.22 in its even form), by the modified Lentz method. It
// converges in the whole plane cut along the negative real axis, fast where
// the power series is hopeless (|z| large).
std::complex<double> ContinuedFractionExpE1(std::complex<double> z) {
    const double tiny = 1e-300;
    std::complex<double> b = z + 1.0;
    std::complex<double> c = 1.0 / tiny;
    std::complex<double> d = 1.0 / b;
    std::complex<double> h = d;
    for (int i = 1; i <= 5000; ++i) {
        const double a = -double(i) * double(i);
        b += 2.0;
        d = a * d + b;
        if (std::norm(d) == 0.0) d = tiny;  // |d| below about 1e-154
        c = b + a / c;
        if (std::norm(c) == 0.0) c = tiny;
        d = 1.0 / d;
        const std::complex<double> step = c * d;
        h *= step;
        if (std::norm(step - 1.0) < 1e-28) break;  // |step - 1| < 1e-14
    }
    return h;
}

// Beyond this modulus e^z E1(z) is taken from its asymptotic series.
constexpr double kAsymptoticModulus = 25.0;

// Three-point Gauss-Laguerre form of the integral of e^-t/(z + t), for Re z >
// 10 or Im z > 10.
std::complex<double> GaussLaguerreExpE1(std::complex<double> z, std::complex<double>& derivative) {
    static constexpr double kNode[3] = {0.415775, 2.294280, 6.29};
    static constexpr double kWeight[3] = {0.711093, 0.278518, 0.010389};
    std::complex<double> sum = 0.0, slope = 0.0;
    for (int j = 0; j < 3; ++j) {
        const std::complex<double> r = Reciprocal(z + kNode[j]);
        sum += kWeight[j] * r;
        slope -= kWeight[j] * r * r;
    }
    derivative = slope;
    return sum;
}

// Arguments taken at once by the series, so the work lies on the stack.
constexpr std::size_t kArguments = 128;

}  // namespace

double ErfcChebyshev(double t) {
    const double a = std::fabs(t);
    const double s = 1.0 / (1.0 + 0.5 * a);
    const double value = s * std::exp(-a * a + ChebyshevExponent(s));
    return t >= 0 ? value : 2.0 - value;
}

template <typename T>
T ExpTimesErfc(T w, T t, T gaussExponent, T* dt) {
    // For t >= 0: e^w s exp(-t^2 + c(s)) = s exp((w - t^2) + c(s)), finite
    // however large w is. For t < 0, e^w erfc(t) = 2 e^w - s exp(...), where
    // w stays below 0 for the arguments of the profile.
    const T a = std::fabs(t);
    const T s = T(1) / (T(1) + T(0.5) * a);
    T dc;
    const T tail = s * std::exp(gaussExponent + ChebyshevExponent(s, &dc));
    // The derivative of the fitted form itself, so that values and
    // derivatives agree: d tail/d|t| = tail (-s/2 - 2|t| - c'(s) s^2/2), and
    // d(e^w erfc t)/dt is that same expression on both sides of 0.
    if (dt) *dt = tail * (-T(0.5) * s - T(2) * a - T(0.5) * dc * s * s);
    if (t >= T(0)) return tail;
    return T(2) * std::exp(w) - tail;
}

void ExpE1Many(const std::complex<double>* z, std::size_t n, std::complex<double>* value,
               std::complex<double>* derivative) {
    for (std::size_t from = 0; from < n; from += kArguments) {
        const std::size_t count = std::min(kArguments, n - from);
        // The arguments each series takes, gathered, and where they came from.
        std::array<double, kArguments> powerRe, powerIm, powerSumRe, powerSumIm;
        std::array<double, kArguments> farRe, farIm, farValueRe, farValueIm, farSlopeRe, farSlopeIm;
        std::array<unsigned char, kArguments> converged;
        std::array<std::size_t, kArguments> power, far;
        std::size_t powers = 0, fars = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (z[i].real() <= 10.0 && z[i].imag() <= 10.0) {
                if (z[i] == std::complex<double>(0.0)) {
                    value[i] = derivative[i] = 0.0;
                } else if (std::norm(z[i]) >= kAsymptoticModulus * kAsymptoticModulus) {
                    farRe[fars] = z[i].real();
                    farIm[fars] = z[i].imag();
                    far[fars++] = i;
                } else {
                    powerRe[powers] = z[i].real();
                    powerIm[powers] = z[i].imag();
                    power[powers++] = i;
                }
            } else {
                value[i] = GaussLaguerreExpE1(z[i], derivative[i]);
            }
        }
        E1PowerSums(powerRe.data(), powerIm.data(), powers, powerSumRe.data(), powerSumIm.data(), converged.data());
        for (std::size_t c = 0; c < powers; ++c) {
            const std::size_t i = power[c];
            std::complex<double> f;
            if (converged[c])
                f = std::exp(z[i]) * (-kEulerGamma - std::log(z[i]) - std::complex<double>(powerSumRe[c], powerSumIm[c]));
            else
                f = ContinuedFractionExpE1(z[i]);
            value[i] = f;
            // d(e^z E1(z))/dz = e^z E1(z) - 1/z
            derivative[i] = f - Reciprocal(z[i]);
        }
        ExpE1AsymptoticSums(farRe.data(), farIm.data(), fars, farValueRe.data(), farValueIm.data(),
                            farSlopeRe.data(), farSlopeIm.data());
        for (std::size_t c = 0; c < fars; ++c) {
            value[far[c]] = {farValueRe[c], farValueIm[c]};
            derivative[far[c]] = {farSlopeRe[c], farSlopeIm[c]};
        }
    }
}

std::complex<double> ExpE1(std::complex<double> z, std::complex<double>* derivative) {
    std::complex<double> value, slope;
    ExpE1Many(&z, 1, &value, &slope);
    if (derivative) *derivative = slope;
    return value;
}

template <typename T>
ProfileValue<T> TimeOfFlightProfile(T delta, T alpha, T beta, T sigma2, T gamma) {
    return TimeOfFlightProfile(delta, alpha, beta, sigma2, gamma, CombineWidths(T(2) * std::sqrt(sigma2), gamma));
}

namespace {

// Where the Lorentzian part takes e^z E1(z): p = alpha Delta + i alpha
// gamma/2 and q = -beta Delta + i beta gamma/2.
template <typename T>
std::complex<double> RiseArgument(T delta, T alpha, T gamma) {
    const double a = double(alpha);
    return {a * double(delta), 0.5 * a * double(gamma)};
}
template <typename T>
std::complex<double> DecayArgument(T delta, T beta, T gamma) {
    const double b = double(beta);
    return {-b * double(delta), 0.5 * b * double(gamma)};
}

// The Lorentzian part -Im(e^p E1(p)) - Im(e^q E1(q)) and its derivatives
// with respect to Delta, gamma, alpha and beta, from e^z E1(z) at p and q
// (fp, fq) and its derivatives there (gp, gq).
template <typename T>
struct LorentzianPart {
    T value, dDelta, dGamma, dAlpha, dBeta;
};
template <typename T>
LorentzianPart<T> LorentzianPartAt(T delta, T alpha, T beta, T gamma, std::complex<double> fp, std::complex<double> gp,
                                   std::complex<double> fq, std::complex<double> gq) {
    const double a = double(alpha), b = double(beta), g = double(gamma), dd = double(delta);
    // -Im(gp dp) - Im(gq dq)
    auto slope = [&](std::complex<double> dp, std::complex<double> dq) {
        return T(-(gp * dp).imag() - (gq * dq).imag());
    };
    return {T(-fp.imag() - fq.imag()), slope(a, -b), slope({0.0, 0.5 * a}, {0.0, 0.5 * b}),
            slope({dd, 0.5 * g}, 0.0), slope(0.0, {-dd, 0.5 * g})};
}

// The profile and its derivatives with its Lorentzian part formed. The
// vector loop TimeOfFlightWithSlopes takes the same single-precision
// operations in the same order over many points: a change here is made
// there too.
template <typename T>
ProfileValue<T> ProfileWithLorentzian(T delta, T alpha, T beta, T sigma2, const CombinedWidth<T>& width,
                                      const LorentzianPart<T>& L) {
    ProfileValue<T> v;
    const T sigma = std::sqrt(sigma2);
    const T eta = width.eta;
    v.eta = eta;

    const T sumAB = alpha + beta;
    const T N = alpha * beta / (T(2) * sumAB);
    const T rs = std::sqrt(T(2) * sigma2);
    const T u = T(0.5) * alpha * (alpha * sigma2 + T(2) * delta);
    const T y = (alpha * sigma2 + delta) / rs;
    const T vv = T(0.5) * beta * (beta * sigma2 - T(2) * delta);
    const T z = (beta * sigma2 - delta) / rs;
    // u - y^2 = v - z^2 = -Delta^2/(2 sigma^2)
    const T gaussExponent = -delta * delta / (T(2) * sigma2);
    T Eu_y, Ev_z;  // d(e^u erfc y)/dy, d(e^v erfc z)/dz
    const T Eu = ExpTimesErfc(u, y, gaussExponent, &Eu_y);
    const T Ev = ExpTimesErfc(vv, z, gaussExponent, &Ev_z);

    const T twoOverPi = T(kTwoOverPi);
    const T mixG = T(1) - eta, mixL = twoOverPi * eta;
    const T shape = mixG * (Eu + Ev) + mixL * L.value;
    v.omega = N * shape;

    // Partial derivatives of the Gaussian part: d(e^w erfc t) = e^w erfc(t) dw
    // + e^w erfc'(t) dt.
    auto gaussPart = [&](T du, T dy, T dv, T dz) {
        return Eu * du + Eu_y * dy + Ev * dv + Ev_z * dz;
    };
    const T dOmega_dEta = N * (-(Eu + Ev) + twoOverPi * L.value);

    // Delta
    const T dDelta = N * (mixG * gaussPart(alpha, T(1) / rs, -beta, -T(1) / rs) + mixL * L.dDelta);
    v.dT = -dDelta;
    // sigma^2 (eta moves through HG = 2 sigma)
    v.dSigma2 = N * mixG *
                    gaussPart(T(0.5) * alpha * alpha, alpha / rs - y / (T(2) * sigma2),
                              T(0.5) * beta * beta, beta / rs - z / (T(2) * sigma2)) +
                dOmega_dEta * width.dEta_dHG / sigma;
    // gamma (eta moves through HL)
    v.dGamma = N * mixL * L.dGamma + dOmega_dEta * width.dEta_dHL;
    // alpha and beta, with N
    const T dN_dAlpha = beta * beta / (T(2) * sumAB * sumAB);
    const T dN_dBeta = alpha * alpha / (T(2) * sumAB * sumAB);
    v.dAlpha = dN_dAlpha * shape + N * (mixG * gaussPart(alpha * sigma2 + delta, sigma2 / rs, T(0), T(0)) +
                                        mixL * L.dAlpha);
    v.dBeta = dN_dBeta * shape + N * (mixG * gaussPart(T(0), T(0), beta * sigma2 - delta, sigma2 / rs) +
                                      mixL * L.dBeta);
    v.dEta = dOmega_dEta;
    return v;
}

}  // namespace

template <typename T>
ProfileValue<T> TimeOfFlightProfile(T delta, T alpha, T beta, T sigma2, T gamma, const CombinedWidth<T>& width) {
    std::complex<double> gp, gq;
    const std::complex<double> fp = ExpE1(RiseArgument(delta, alpha, gamma), &gp);
    const std::complex<double> fq = ExpE1(DecayArgument(delta, beta, gamma), &gq);
    return ProfileWithLorentzian(delta, alpha, beta, sigma2, width,
                                 LorentzianPartAt(delta, alpha, beta, gamma, fp, gp, fq, gq));
}

void TimeOfFlightProfiles(const float* delta, std::size_t n, float alpha, float beta, float sigma2, float gamma,
                          const CombinedWidth<float>& width, ProfileValue<float>* out) {
    constexpr std::size_t kPoints = kArguments / 2;
    const TimeOfFlightShape shape{alpha, beta, sigma2, width.eta, width.dEta_dHG, width.dEta_dHL};
    for (std::size_t from = 0; from < n; from += kPoints) {
        const std::size_t count = std::min(kPoints, n - from);
        const float* at = delta + from;
        // The points' p first, then their q: neighbours take series of
        // about the same length.
        std::array<std::complex<double>, 2 * kPoints> z, f, g;
        for (std::size_t c = 0; c < count; ++c) {
            z[c] = RiseArgument(at[c], alpha, gamma);
            z[count + c] = DecayArgument(at[c], beta, gamma);
        }
        ExpE1Many(z.data(), 2 * count, f.data(), g.data());
        std::array<float, kPoints> value, dDelta, dGamma, dAlpha, dBeta;
        for (std::size_t c = 0; c < count; ++c) {
            const LorentzianPart<float> L =
                LorentzianPartAt(at[c], alpha, beta, gamma, f[c], g[c], f[count + c], g[count + c]);
            value[c] = L.value;
            dDelta[c] = L.dDelta;
            dGamma[c] = L.dGamma;
            dAlpha[c] = L.dAlpha;
            dBeta[c] = L.dBeta;
        }
        std::array<float, kPoints> omega, dT, dSigma2, dGammaOut, dAlphaOut, dBetaOut, dEta;
        TimeOfFlightWithSlopes(at, count, shape,
                               {value.data(), dDelta.data(), dGamma.data(), dAlpha.data(), dBeta.data()},
                               {omega.data(), dT.data(), dSigma2.data(), dGammaOut.data(), dAlphaOut.data(),
                                dBetaOut.data(), dEta.data()});
        for (std::size_t c = 0; c < count; ++c) {
            ProfileValue<float>& v = out[from + c];
            v = ProfileValue<float>{};
            v.omega = omega[c];
            v.dT = dT[c];
            v.dSigma2 = dSigma2[c];
            v.dGamma = dGammaOut[c];
            v.dAlpha = dAlphaOut[c];
            v.dBeta = dBetaOut[c];
            v.dEta = dEta[c];
            v.eta = width.eta;
        }
    }
}

template float ExpTimesErfc<float>(float, float, float, float*);
template double ExpTimesErfc<double>(double, double, double, double*);
template ProfileValue<float> TimeOfFlightProfile<float>(float, float, float, float, float);
template ProfileValue<double> TimeOfFlightProfile<double>(double, double, double, double, double);
template ProfileValue<float> TimeOfFlightProfile<float>(float, float, float, float, float, const CombinedWidth<float>&);
template ProfileValue<double> TimeOfFlightProfile<double>(double, double, double, double, double,
                                                          const CombinedWidth<double>&);

}  // namespace pellamar
