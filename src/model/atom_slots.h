// The 32 value and code slots of an atom, by the names the control file and
// the listing give them. Slots are numbered from 1. The magnetic forms and
// the conical form reuse slots 6 to 12 with their own names.
#pragma once

namespace pellamar::atom_slot {

inline constexpr int kX = 1, kY = 2, kZ = 3, kBiso = 4, kOcc = 5;
inline constexpr int kMoment = 6;         // Rx Ry Rz (or Rm Rphi Rtheta): 6 to 8
inline constexpr int kImaginary = 9;      // Ix Iy Iz of the magnetic form: 9 to 11
inline constexpr int kMagneticPhase = 12; // MagPh of the combined form
inline constexpr int kConeMoment = 6;     // conical form: moment, cone half-angle, phase
inline constexpr int kConeHalfAngle = 7;
inline constexpr int kConePhase = 8;
inline constexpr int kConeAxisPhi = 9;    // conical form, first atom: the cone axis
inline constexpr int kConeAxisTheta = 10;
inline constexpr int kBeta = 13;          // beta11 beta22 beta33 beta12 beta13 beta23: 13 to 18
inline constexpr int kBetaCount = 6;
inline constexpr int kFormFactor = 19;    // two groups of seven: 19 to 25, 26 to 32
inline constexpr int kFormFactorGroup = 7;
// The user structural model (Jbt +-4): P1 to P3 are the body-frame
// coordinates of a body atom (the fractional ones of a free atom), P4 Biso,
// P5 Occ, and P16 the number of the atom's body (0: a free atom).
inline constexpr int kBodyNumber = 16;

}  // namespace pellamar::atom_slot
