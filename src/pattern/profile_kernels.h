// Profiles as vector loops: Omega of one reflection at many points, for a
// pattern without derivatives, and the pseudo-Voigt with its slopes at
// many points, or with the peak's shares of the points' sums, kept values
// and factors formed from them. Highway chooses the widest vectors the
// processor has when the program starts.
#pragma once

#include <cstddef>

namespace pellamar {

// The pseudo-Voigt (eta 0: the Gaussian, eta 1: the Lorentzian) of FWHM H
// centred at T, at the n abscissas x, Omega = ((1 - eta) G + eta L)/H, added
// to the sums y times scale: y[i] += scale Omega where Omega is not 0, and
// y[i] left as it is where ((x[i] - T)/H)^2 > wdt^2 (outside the peak
// window). The operations are those of the scalar profile; the exponential
// is Highway's, within an ulp or two of the C library's. With `kept`, Omega
// (0 outside the window) is also written to kept[i].
void PseudoVoigtAddTo(const float* x, std::size_t n, float T, float H, float eta, float wdt, float scale, float* y,
                      float* kept = nullptr);

// The pseudo-Voigt of FWHM H and mixing eta with its slopes at n offsets
// delta[i] = x - T: Omega, dOmega/dT, dOmega/dH and dOmega/deta, with the
// operations of the scalar profile in the same order (the exponential again
// Highway's). No window: the caller gives the offsets inside it.
struct PseudoVoigtSlopes {
    float* omega;
    float* dT;
    float* dH;
    float* dEta;
};
void PseudoVoigtWithSlopes(const float* delta, std::size_t n, float H, float eta, const PseudoVoigtSlopes& out);

// A peak's shares of a block's points, each written where its pointer is
// given: terms[i] = scale Omega; kept[i] = Omega; the factors G Omega
// (intensity), G dOmega/dT + (G Omega) dlnLP (position), G dOmega/dH (width)
// and G dOmega/deta (eta).
struct PseudoVoigtShareOutputs {
    float* terms = nullptr;
    float scale = 0.0f;
    float* kept = nullptr;
    float G = 0.0f, dlnLP = 0.0f;
    float* intensity = nullptr;
    float* position = nullptr;
    float* width = nullptr;
    float* eta = nullptr;
};
// The shares at the n abscissas x of a peak at T, Omega and its slopes
// taken as PseudoVoigtWithSlopes takes them at the offsets x - T; and from
// Omega and its slopes given.
void PseudoVoigtShares(const float* x, std::size_t n, float T, float H, float eta, const PseudoVoigtShareOutputs& out);
void SlopeShares(const float* omega, const float* dT, const float* dH, const float* dEta, std::size_t n,
                 const PseudoVoigtShareOutputs& out);

}  // namespace pellamar
