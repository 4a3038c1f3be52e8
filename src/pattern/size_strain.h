// The hkl-dependent broadening and shift models of a phase: the twelve
// built-in microstrain models and the generalised strain (variance of 1/d^2
// from fluctuating cell parameters), the size models (platelets and needles,
// index classes, spherical harmonics) and the generalised size, and the two
// shift models, each with its derivatives with respect to the phase values it
// reads. Kernels are templates over the scalar type, instantiated for float
// (the program) and double (the tests).
#pragma once

#include <array>

#include "model/phase_slots.h"

namespace pellamar {

// The phase's slots 1 to 59 by slot number (index 0 unused): the values the
// width models read, and the layout of their derivatives.
inline constexpr int kWidthSlots = phase_slot::kLastWidth + 1;
template <class T>
using WidthSlots = std::array<T, kWidthSlots>;

// Strain-parameter scale P^2 of constant-wavelength data: (180/pi sqrt(8 ln 2)
// 1e-3)^2, strain parameters being in units of 1e-3. For time of flight it is
// Dtt1^2 1e-6.
inline constexpr double kStrainScaleCw = 0.018203745;

// The integer choices and fixed vectors of a phase.
struct BroadeningModels {
    int strainModel = 0;  // Strain-Model, 0 to 12
    int sizeModel = 0;    // Size-Model, -1 to 16
    int Str = 0;          // 0 built-in models; 1 generalised strain; 2 generalised size; 3 both
    int ModS = 0;         // shift model
    int laue = 1;         // Laue code of the phase
    std::array<float, 3> axialVector{};     // strain model 7
    std::array<float, 3> plateletVector{};  // size model +-1
    std::array<float, 3> shiftAxis{};       // shift model +-1
};

// One phase's refinable values and geometry.
template <class T>
struct BroadeningPhase {
    WidthSlots<T> slot{};      // slot values by slot number
    std::array<T, 6> cell{};   // a, b, c (angstrom), alpha, beta, gamma (degrees)
    std::array<T, 6> metric{}; // reciprocal metric A, B, C, F, E, D
};

// One reflection as the models see it.
template <class T>
struct BroadeningReflection {
    std::array<int, 3> hkl{};  // integer indices (of the main reflection for a satellite)
    std::array<T, 3> H{};      // scattering vector: hkl plus the propagation vector
    bool satellite = false;
    T SQ = 0;                  // 1/d^2 of H
    T lambda = 0;              // wavelength of the reflection's component
    T shiftCoefficient = 0;    // c_hkl of the reflection file (shift model 2)
};

template <class T>
struct StrainTerm {
    T FW2 = 0;                                    // FW^2_s
    std::array<T, phase_slot::kStrainCount> d{};  // d FW^2_s / d slot (18 + i)
};

template <class T>
struct SizeTerm {
    T Ys = 0;
    std::array<T, phase_slot::kSizeCount> d{};           // d Ys / d slot (29 + i)
    std::array<T, phase_slot::kHarmonicCount> dHarm{};   // d Ys / d slot (51 + i)
};

template <class T>
struct ShiftTerm {
    T shift = 0;   // degrees 2theta, or microseconds
    T dShift1 = 0;
};

// FW^2_s of the built-in model (Str = 0) or of the generalised strain
// (Str not 0), with P^2 = `P2`.
template <class T>
StrainTerm<T> StrainBroadening(const BroadeningModels& m, const BroadeningPhase<T>& p,
                               const BroadeningReflection<T>& r, T P2);

// Y_s of the size model (Str 0 or 1) or of the generalised size (Str 2 or 3).
template <class T>
SizeTerm<T> SizeBroadening(const BroadeningModels& m, const BroadeningPhase<T>& p,
                           const BroadeningReflection<T>& r);

// The shift of the reflection by the shift model ModS; tan(theta) of model 2
// comes from sin^2(theta) = lambda^2 SQ / 4.
template <class T>
ShiftTerm<T> PeakShift(const BroadeningModels& m, const BroadeningPhase<T>& p, const BroadeningReflection<T>& r);

// The unit vector (u, v, x) of the scattering vector on which the spherical
// harmonics of size models 15 (b unique: x along b*, u along c*) and 16
// (hexagonal: x along c*, u along a*) are evaluated. Model 15 takes the
// cross coefficient a* c* cos(beta*) = E/2, not E (which already holds the
// factor 2 of the quadratic form).
template <class T>
std::array<T, 3> HarmonicDirection(int sizeModel, const std::array<T, 6>& metric, const std::array<T, 3>& H);

// The harmonics Y_j of size model 15 (nine) or 16 (seven; the last two 0).
template <class T>
std::array<T, phase_slot::kHarmonicCount> SizeHarmonics(int sizeModel, const std::array<T, 3>& direction);

}  // namespace pellamar
