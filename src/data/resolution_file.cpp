#include "data/resolution_file.h"

#include <cstddef>

namespace pellamar {

namespace {

struct TableWidths {
    float G = 0.0f, L = 0.0f;
};

// Linear interpolation in a table of strictly increasing positions; the end
// values beyond the ends. A position exactly at T_1 takes the first
// interval, one at T_N the last point.
TableWidths Interpolate(const ResolutionData& d, float x) {
    const std::size_t n = d.T.size();
    if (n == 0) return {};
    if (!(x >= d.T.front())) return {d.G.front(), d.L.front()};
    if (x >= d.T.back()) return {d.G.back(), d.L.back()};
    std::size_t j = 0;
    while (j + 2 < n && !(x < d.T[j + 1])) ++j;
    const float w = (x - d.T[j]) / (d.T[j + 1] - d.T[j]);
    return {d.G[j] + w * (d.G[j + 1] - d.G[j]), d.L[j] + w * (d.L[j + 1] - d.L[j])};
}

}  // namespace

InstrumentalTerms InstrumentalWidths(const ResolutionData& data, int kind, int wavelength, float x, float t2,
                                     float t) {
    const auto& p = data.parameters[wavelength == 2 ? 1 : 0];
    const float U = p[0], V = p[1], W = p[2], X = p[3], Y = p[4], Z = p[5];
    switch (kind) {
        case 1: return {U * t2 + V * t + W, X * t + Z};
        case 2: return {U * t2 + V * t + W, X * x * x + Y * x + Z};
        case 3: return {U * x * x + V * x + W, X * x * x + Y * x + Z};
        case 4: {
            const TableWidths w = Interpolate(data, x);
            return {w.G * w.G, w.L};
        }
        default: return {};
    }
}

}  // namespace pellamar
