// The instrumental resolution file: the instrument's own Gaussian and
// Lorentzian contributions to the peak widths, as parameters of an angular
// law for each wavelength or as a table over the pattern's abscissa.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pellamar {

struct ResolutionData {
    bool operator==(const ResolutionData&) const = default;
    static constexpr int kMaxPoints = 30;  // points of a tabulated resolution

    std::string title;  // the file's first line, 40 characters
    // Kinds 1-3: U V W X Y Z for lambda1 (index 0) and lambda2 (index 1).
    std::array<std::array<float, 6>, 2> parameters{};
    // Kind 4: positions (2theta in degrees or time of flight), strictly
    // increasing, and the Gaussian and Lorentzian widths there.
    std::vector<float> T, G, L;
};

}  // namespace pellamar
