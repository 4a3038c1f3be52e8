// What each peak shape asks of the calculation, in one table: how its widths
// are formed and shown, which shape parameters it reads, and the lines that
// describe it in the listing. The pattern pass, the peak windows and the
// reflection tables choose by these properties once per phase, so a new shape
// is one entry here and its kernel in profile_functions.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "model/profile_code.h"

namespace pellamar {

// How the widths of a reflection are formed (and which widths its tables show).
enum class WidthFamily {
    kSingle,        // one FWHM from U V W and the size and strain terms
    kGaussLorentz,  // Gaussian and Lorentzian FWHM combined (Thompson, Cox and Hastings)
    kSplit,         // a left and a right FWHM and mixing
    kTimeOfFlight,  // Gaussian variance and Lorentzian FWHM of the back-to-back exponentials
};

// Which phase values shape the profile beyond its widths.
enum class ShapeParameters {
    kNone,          // Gaussian, Lorentzians, numerical, time of flight
    kEta,           // pseudo-Voigt mixing eta = Shape1 + X 2theta (and its right side, split)
    kCombinedEta,   // the mixing follows from the two widths
    kPearsonM,      // m = Shape1 + 100 X/2theta + 10000 Y/2theta^2
    kTripled,       // mixing, outer weights and offset of the tripled pseudo-Voigt
};

// The vector loop (profile_kernels) that gives the shape's Omega over many
// points at once, for a pattern without derivatives.
enum class VectorProfile {
    kNone,          // point by point
    kGaussian,      // the pseudo-Voigt loop with eta 0
    kLorentzian,    // ... with eta 1
    kPseudoVoigt,   // ... with the reflection's eta
};

struct PeakShapeKind {
    ProfileCode code;
    WidthFamily widths;
    ShapeParameters shape;
    bool axialDivergence;  // S/L and D/L read from SHP1 and SHP2
    std::span<const char* const> description;  // listing lines of the selected shape
    VectorProfile vector;
    const char* words;  // the shape in words, for the CIF
};

const PeakShapeKind& PeakShapeOf(ProfileCode code);

// The listing lines that describe a selected peak shape (none for the shapes
// that print none).
std::vector<std::string> ProfileDescriptionLines(ProfileCode code);

}  // namespace pellamar
