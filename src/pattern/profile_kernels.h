// Omega of one reflection at many points as one vector loop, for a pattern
// without derivatives: Highway chooses the widest vectors the processor has
// when the program starts.
#pragma once

#include <cstddef>

namespace pellamar {

// The pseudo-Voigt (eta 0: the Gaussian, eta 1: the Lorentzian) of FWHM H
// centred at T, at the n abscissas x: omega[i] = ((1 - eta) G + eta L)/H,
// and 0 where ((x[i] - T)/H)^2 > wdt^2 (outside the peak window). The
// operations are those of the scalar profile; the exponential is
// Highway's, within an ulp or two of the C library's.
void PseudoVoigtOmegas(const float* x, std::size_t n, float T, float H, float eta, float wdt, float* omega);

}  // namespace pellamar
