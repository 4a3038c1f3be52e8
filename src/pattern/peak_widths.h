// Peak widths of a reflection: for constant wavelength the Gaussian FWHM from
// the Caglioti law (Caglioti, Paoletti & Ricci, Nucl. Instrum. 3 (1958) 223)
// with the strain and size terms, the right half of the split pseudo-Voigt,
// and the Lorentzian FWHM of the combined pseudo-Voigt (Thompson, Cox &
// Hastings, J. Appl. Cryst. 20 (1987) 79); for time of flight the Gaussian
// variance and the Lorentzian FWHM. Each width comes with its derivatives with
// respect to the phase slots it reads (index = slot number). Kernels are
// templates over the scalar type; the reports of impossible widths are
// separate, so that the kernels stay free of output.
#pragma once

#include <string>

#include "pattern/profile_functions.h"
#include "pattern/size_strain.h"

namespace pellamar {


// What a width calculation found wrong.
enum class WidthStatus {
    kOk,
    kBraggAngle,           // sin^2(theta) >= 1 or <= 0: no widths
    kGaussianNotPositive,  // H_G^2 <= 0 (time of flight: sigma^2 <= 0)
    kRightNotPositive,     // H_R^2 <= 0 of the split pseudo-Voigt
    kLorentzianNegative,   // time of flight: gamma < 0
    kExponentNotPositive,  // time of flight: the rise alpha or the decay beta <= 0
};

// The global values that the widths read.
template <class T>
struct WidthInstrument {
    bool secondWavelengthWidths = false;  // a negative Ratio: U2, V2, W2 for lambda2 reflections
    T Sycos = 0, Sysin = 0;               // displacement and transparency (position of the SHP terms)
    T Dtt1 = 1;                            // time of flight: d to t coefficient (strain scale)
};

// Per-reflection values besides the models' input.
template <class T>
struct WidthReflection {
    BroadeningReflection<T> r;
    int wavelength = 1;   // 1 lambda1, 2 lambda2
    T instrumentalG = 0;  // resolution file: added to H_G^2
    T instrumentalL = 0;  // resolution file: added to H_L
};

template <class T>
struct ConstantWavelengthWidthValues {
    WidthStatus status = WidthStatus::kOk;
    T sinTheta = 0, cosTheta = 0, tanTheta = 0;
    T shift = 0;          // of the shift model, degrees 2theta
    T HG2 = 0, HG = 0;    // Gaussian (left half of the split pseudo-Voigt)
    T HL = 0;             // Lorentzian, combined pseudo-Voigt only
    T HR2 = 0, HR = 0;    // right half of the split pseudo-Voigt
    T H = 0, eta = 0;     // the FWHM the profile uses; eta of the combined pseudo-Voigt
    T FW2s = 0, Ys = 0;   // strain and size terms
};

template <class T>
struct ConstantWavelengthWidths : ConstantWavelengthWidthValues<T> {
    // Derivatives by slot number.
    WidthSlots<T> dHG{}, dHL{}, dHR{}, dH{}, dEta{}, dShift{};
};

template <class T>
struct TimeOfFlightWidthValues {
    WidthStatus status = WidthStatus::kOk;
    T d = 0;
    T shift = 0;          // of the shift model, microseconds
    T sigma2 = 0, gamma = 0;
    T H = 0, eta = 0;     // combined from H_G = 2 sigma and H_L = gamma
    T FW2s = 0, Ys = 0;
};

template <class T>
struct TimeOfFlightWidths : TimeOfFlightWidthValues<T> {
    WidthSlots<T> dSigma2{}, dGamma{}, dH{}, dEta{}, dShift{};
};

// Constant wavelength, with the Bragg angle from sin^2(theta) = lambda^2 SQ/4:
//   H_G^2 = (U + Us) tan^2 + V tan + W + GauSiz/cos^2 + g  (U2, V2, W2 for lambda2
//           when the instrument asks for them), plus SHP1/tan^2 for the split
//           pseudo-Voigt when 2theta' = 2theta + shift + Sycos cos + Sysin sin2theta <= 90;
//   H_R^2 = (Ur + Us) tan^2 + Vr tan + Wr + GauSiz/cos^2, plus SHP2/tan^2 when 2theta' > 90;
//   H_L   = X tan + (Y + Ys)/cos + l (combined pseudo-Voigt; a negative value becomes 1e-6).
template <class T>
ConstantWavelengthWidths<T> ConstantWavelengthWidth(ProfileCode profile, const BroadeningModels& m,
                                                   const BroadeningPhase<T>& p, const WidthReflection<T>& r,
                                                   const WidthInstrument<T>& inst);
// The same values without their slopes (a difference of two evaluations,
// a reflection list's widths).
template <class T>
ConstantWavelengthWidthValues<T> ConstantWavelengthWidthOnly(ProfileCode profile, const BroadeningModels& m,
                                                            const BroadeningPhase<T>& p, const WidthReflection<T>& r,
                                                            const WidthInstrument<T>& inst);

// Time of flight, d = 1/sqrt(SQ):
//   sigma^2 = (Sig-2 + Z1) d^4 + (Sig-1 + FW^2_s) d^2 + Sig-0,
//   gamma   = (Gam-2 + Ys) d^2 + (Gam-1 + LStr) d + Gam-0,
// with P^2 = Dtt1^2 1e-6 for the strain models.
template <class T>
TimeOfFlightWidths<T> TimeOfFlightWidth(const BroadeningModels& m, const BroadeningPhase<T>& p,
                                        const WidthReflection<T>& r, const WidthInstrument<T>& inst);
// The same values without their slopes.
template <class T>
TimeOfFlightWidthValues<T> TimeOfFlightWidthOnly(const BroadeningModels& m, const BroadeningPhase<T>& p,
                                                 const WidthReflection<T>& r, const WidthInstrument<T>& inst);

// The reports of an impossible width, each a stop of the run (thrown, with the
// listing and log lines it carries).
// Constant wavelength, while the reflections are generated or read:
// listing " => Square of FWHM <0 at 2theta: " (F8.3) " for phase no. " (I4).
[[noreturn]] void StopSquareWidthAtGeneration(float twoTheta, int phase);
// The report of an impossible width at a position during the refinement,
// without the arrow: "Square of FWHM <0 at position " (constant wavelength),
// "Square of Gaussian-FWHM <0 at position ", "Lorentzian-FWHM <0 at
// position " or "Rise or decay of the exponentials <=0 at position " (time
// of flight), the position (F8.3, F10.3 beyond it) and " for phase no. " (I4).
std::string ImpossibleWidthText(bool tof, WidthStatus status, float position, int phase);
// Constant wavelength, during the refinement: listing " => " and that report,
// log " Square of FWHM <0 at 2theta/TOF:".
[[noreturn]] void StopSquareWidth(float twoTheta, int phase);
// Time of flight: sigma^2 <= 0 or gamma < 0, with the phase's three
// parameters of the failing width (Sig-2, Sig-1, Sig-0 or Gam-2, Gam-1, Gam-0).
// Times of flight beyond F8.3 are written as F10.3.
[[noreturn]] void StopTimeOfFlightWidth(WidthStatus status, float position, int phase,
                                        const std::array<float, 3>& parameters);
// Time of flight: the rise or the decay of the exponentials not positive at a
// reflection, with the phase's alph0, alph1, beta0 and beta1.
[[noreturn]] void StopTimeOfFlightExponents(float position, int phase, const std::array<float, 4>& parameters);

}  // namespace pellamar
