// The 40 refinable global parameters (value and code slots of the global
// section), by the names the control file and the listing give them. Slots
// are numbered from 1, as the control file numbers them. A slot whose meaning
// depends on the kind of data carries both names.
#pragma once

namespace pellamar::global_slot {

inline constexpr int kZero = 1;              // zero shift of the abscissa
inline constexpr int kBackground = 2;        // Bc(1)..Bc(6) of the polynomial models: 2 to 7
inline constexpr int kBackgroundCount = 6;
inline constexpr int kSycos = 8;             // displacement peak shift (constant wavelength)
inline constexpr int kDtt1 = 8;              // first d-spacing to time-of-flight coefficient
inline constexpr int kSysin = 9;             // transparency peak shift (constant wavelength)
inline constexpr int kDtt2 = 9;              // second d-spacing to time-of-flight coefficient
inline constexpr int kDebyeCoefficient = 10; // Bc(i) of the Debye-like background: 10 to 15
inline constexpr int kDebyeDistance = 16;    // D(i) of the Debye-like background: 16 to 21
inline constexpr int kDebyeCount = 6;
inline constexpr int kFileTransform = 22;    // a, b, c, d of the background read from file: 22 to 25
inline constexpr int kFileTransformCount = 4;
inline constexpr int kLambda = 26;           // wavelength (constant wavelength)
inline constexpr int kTwoSinTheta = 26;      // 2 sin(theta) of the detector bank (time of flight)
inline constexpr int kP0 = 27, kCp = 28, kTau = 29;  // microabsorption
inline constexpr int kMicroabsorptionCount = 3;
inline constexpr int kBackground12 = 30;     // the six further coefficients of the 12-term polynomial: 30 to 35
inline constexpr int kBackground12Count = 6;
inline constexpr int kLastUsed = 35;         // 36 to 40 are not used by the control file

}  // namespace pellamar::global_slot
