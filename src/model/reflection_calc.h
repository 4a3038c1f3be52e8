// What the reflection pass of a refinement cycle computes for every reflection
// of the list: its position, widths, mixing, squared structure factor and
// correction factor, read afterwards by the point pass, the agreement factors
// and the outputs.
#pragma once

#include <vector>

namespace pellamar {

struct ReflectionCalc {
    // Position without the zero point and the sample terms: 2theta in degrees,
    // or the time of flight in microseconds.
    float P = 0.0f;
    float H = 0.0f;    // FWHM of the peak range and the profile (combined width for Npr 7 and TOF)
    float HG = 0.0f;   // Gaussian FWHM; sigma^2 for time of flight
    float HL = 0.0f;   // Lorentzian FWHM (Npr 7); right-side FWHM (Npr 11); gamma for time of flight
    // The mixing the listings show: eta of the pseudo-Voigt profiles and of
    // time of flight, the exponent m of Pearson VII; etaR the right side's
    // mixing of the split pseudo-Voigt.
    float eta = 0.0f;
    float etaR = 0.0f;
    float F2 = 0.0f;     // squared structure factor before the corrections
    float F2mag = 0.0f;  // its magnetic part (Jbt +-10 main reflections without propagation vectors)
    float kappa = 1.0f;  // correction factor
    // False when the reflection cannot be reached at the present values
    // (sin^2(theta) > 1): it contributes nothing in this cycle.
    bool active = false;
};

// One record per reflection of the store's list, in the list's order.
struct CalculatedReflections {
    std::vector<ReflectionCalc> records;
};

}  // namespace pellamar
