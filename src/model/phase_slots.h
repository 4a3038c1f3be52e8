// The 150 value and code slots of a phase, by the names the control file and
// the listing give them. Slots are numbered from 1, as the control file
// numbers them. A slot whose meaning depends on the kind of data or phase
// carries every name it has: the constant-wavelength name first, then the
// time-of-flight one, then the one of integrated-intensity phases (Irf +-4).
#pragma once

#include "model/limits.h"

namespace pellamar::phase_slot {

inline constexpr int kScale = 1;        // Scale; Sc1..Sc6 of Irf +-4 in slots 1 to 5 and 12
inline constexpr int kScaleFactors[] = {1, 2, 3, 4, 5, 12};  // Sc1..Sc6 of Irf +-4
inline constexpr int kBov = 2;          // overall temperature factor
inline constexpr int kU = 3, kV = 4, kW = 5;           // Gaussian FWHM^2 coefficients
inline constexpr int kSig2 = 3, kSig1 = 4, kSig0 = 5;  // time of flight: Gaussian variance coefficients
inline constexpr int kCell = 6;         // a b c alpha beta gamma: 6 to 11
inline constexpr int kCellCount = 6;
inline constexpr int kPref1 = 12, kPref2 = 13;
inline constexpr int kExtinction = 13;  // Irf +-4: Ext1..Ext7, 13 to 19
inline constexpr int kAsy1 = 14;
inline constexpr int kAlph0 = 14;       // time of flight: rise constant
inline constexpr int kX = 15, kY = 16;  // time of flight: Xt, Yt
inline constexpr int kShape1 = 17;      // eta0 or m0; time of flight: Extinc
inline constexpr int kStr1 = 18;        // Str1..Str3: 18 to 20
inline constexpr int kStrain = 18;      // the strain parameters S1..S10 of the width models: 18 to 27
inline constexpr int kStrainCount = 10;
inline constexpr int kFiveStrain = 21;  // strain model above 8: 21 to 25
inline constexpr int kGauSiz = 28;      // time of flight: Z1
inline constexpr int kZ1 = 28;
inline constexpr int kLorSiz = 29;      // time of flight: Z0
inline constexpr int kZ0 = 29;
inline constexpr int kSize = 29;        // LorSiz, or the generalised size g1..g6: 29 to 34
inline constexpr int kSizeCount = 6;
inline constexpr int kGeneralisedSize = 29;
inline constexpr int kAsy2 = 35, kAsy3 = 36, kAsy4 = 37;
inline constexpr int kBeta0 = 35, kAlph1 = 36, kBeta1 = 37;  // time of flight: decay and rise constants
inline constexpr int kAsyP = 38, kShift1 = 39, kShift2 = 40;
inline constexpr int kShape2 = 41;      // the two additional shape parameters SHP1, SHP2
inline constexpr int kSHP1 = 41, kSHP2 = 42;
inline constexpr int kU2 = 43, kV2 = 44, kW2 = 45;  // widths of the second wavelength
inline constexpr int kRight = 46;       // right side of the split pseudo-Voigt: 46 to 50
inline constexpr int kUr = 46, kVr = 47, kWr = 48, kEtar = 49, kXr = 50;
inline constexpr int kGam2 = 46, kGam1 = 47, kGam0 = 48, kLStr = 49, kLSiz = 50;  // time of flight
inline constexpr int kHarmonics = 51;   // spherical-harmonic size coefficients c_1..c_9: 51 to 59
inline constexpr int kHarmonicCount = 9;
inline constexpr int kLastWidth = 59;   // the last slot the width and shape models read
inline constexpr int kFurther = 60;     // further parameters: 60 to 150
inline constexpr int kMaxFurther = Limits::MPAR - kFurther + 1;

}  // namespace pellamar::phase_slot
