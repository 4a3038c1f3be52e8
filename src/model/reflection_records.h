// The reflections of every phase: one list, phase after phase, each phase's
// block sorted by position. Every reflection carries its position, its
// multiplicity, its widths and its intensity factor.
#pragma once

#include <array>
#include <vector>

#include "model/limits.h"

namespace pellamar {

// The packed code holds each index offset by 128 in 8 bits.
inline constexpr int kMaxReflectionIndex = 127;

struct ReflectionRecord {
    int phase = 0;         // 1 ... NPHT
    int wavelength = 1;    // 1 for lambda1, 2 for lambda2
    int h = 0, k = 0, l = 0;
    int satellite = 0;     // 0 main; +-v: the reflection (h, k, l) +- k_v of propagation vector v
    int code = 0;          // phase, wavelength and indices packed (PackReflectionCode)
    int multiplicity = 0;
    float position = 0.0f;         // 2theta (degrees), TOF (microseconds), Q or 1/d, with the zero shift
    float intensityFactor = 0.0f;  // symmetry factor x LP; x multiplicity once the phase is read
    // Widths at the reflection: the FWHM H the profile uses, the Gaussian and
    // Lorentzian FWHM (time of flight: sigma^2 and gamma), the right-side FWHM
    // of the split pseudo-Voigt and the mixing of the combined widths.
    float fwhm = 0.0f;
    float HG = 0.0f, HL = 0.0f, HR = 0.0f, eta = 0.0f;
    float shiftCoefficient = 0.0f;  // c_hkl of a reflection file (phase label Sol = 1)
    // Given structure factor (Irf 2, 3) or the starting value of profile
    // matching: F^2, or its real and imaginary parts.
    float F2 = 0.0f;
    float Freal = 0.0f, Fimag = 0.0f;
    // Instrumental terms of the resolution file: added to H_G^2 and to H_L.
    float instrumentalG = 0.0f, instrumentalL = 0.0f;
    // Integrated-intensity observations only.
    float Iobs = 0.0f, sigma = 0.0f;
    int scaleIndex = 0;
    float sinThetaOverLambda = 0.0f, correction = 0.0f;
};

struct ReflectionList {
    std::vector<ReflectionRecord> reflections;  // all phases, phase after phase
    std::array<int, Limits::NPHT> first{};      // index of each phase's first reflection
    std::array<int, Limits::NPHT> count{};      // reflections of each phase
    // Integrated-intensity observations: they share the capacity IRS with the
    // reflections and are counted with them.
    int observations = 0;

    int Total() const { return static_cast<int>(reflections.size()); }
    int Used() const { return Total() + observations; }
    void Clear() { *this = ReflectionList{}; }
};

}  // namespace pellamar
