// The pseudo-Voigt convoluted with the axial-divergence asymmetry of Finger,
// Cox & Jephcoat (J. Appl. Cryst. 27, 892, 1994): the weight function of the
// divergence over the angles 2phi between 2phi_min and 2theta, integrated by
// the positive half of a Gauss-Legendre rule whose order grows with the
// angular span.
#pragma once

#include "pattern/profile_functions.h"

namespace pellamar {

// Omega at Delta with its derivatives dT (the geometry moves with the
// position), dH, dEta, dSL, dDL. Without asymmetry (S/L = D/L = 0, or
// `asymmetry` false) the plain pseudo-Voigt, its Gaussian part cut beyond
// 6 FWHM. Angles in degrees.
template <typename T>
ProfileValue<T> AxialDivergenceProfile(T delta, T H, T eta, T position, T SL, T DL,
                                       bool asymmetry);

}  // namespace pellamar
