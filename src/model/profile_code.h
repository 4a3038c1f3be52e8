// The peak shape of a phase (the control file's `Npr`). The store keeps the
// code itself; the file's number is converted only where the control file is
// read and written.
#pragma once

#include <optional>

namespace pellamar {

// The enumerators carry the file's numbers.
enum class ProfileCode : int {
    kGaussian = 0,
    kLorentzian = 1,
    kModifiedLorentzian2 = 2,      // 1/(1 + C x^2)^2
    kModifiedLorentzian15 = 3,     // 1/(1 + C x^2)^1.5
    kTripledPseudoVoigt = 4,
    kPseudoVoigt = 5,
    kPearsonVII = 6,
    kCombinedPseudoVoigt = 7,      // Gaussian and Lorentzian widths combined
    kNumerical = 8,                // table from the shape file
    kTimeOfFlight = 9,             // back-to-back exponentials (x) pseudo-Voigt
    kTimeOfFlight2 = 10,           // the same function
    kSplitPseudoVoigt = 11,
    kAxialDivergence = 12,         // pseudo-Voigt (x) axial divergence
};

// The code of a control-file number; none for a number outside 0 to 12.
inline std::optional<ProfileCode> ProfileCodeFromFile(int npr) {
    if (npr < 0 || npr > static_cast<int>(ProfileCode::kAxialDivergence)) return std::nullopt;
    return static_cast<ProfileCode>(npr);
}
// The control file's number of a code.
inline int FileNumber(ProfileCode code) { return static_cast<int>(code); }

inline bool IsTimeOfFlight(ProfileCode code) {
    return code == ProfileCode::kTimeOfFlight || code == ProfileCode::kTimeOfFlight2;
}

}  // namespace pellamar
