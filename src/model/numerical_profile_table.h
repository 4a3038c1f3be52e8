// A peak shape given as a table (the shape file): up to four profiles, each
// tabulated at one angle as values and slopes on a common grid of reduced
// abscissas x = Delta/H.
#pragma once

#include <vector>

namespace pellamar {

struct NumericalProfileTable {
    bool operator==(const NumericalProfileTable&) const = default;
    static constexpr int kMaxPoints = 150;  // NPR
    static constexpr int kMaxShapes = 4;    // INPR
    int points = 0;              // abscissa points
    int shapes = 0;              // tabulated profiles
    std::vector<float> angles;   // 2theta of each profile, ascending
    std::vector<float> x;        // abscissas, ascending
    std::vector<float> value;    // P of point m, profile j at [m * shapes + j]
    std::vector<float> slope;    // dP/dx likewise
};

}  // namespace pellamar
