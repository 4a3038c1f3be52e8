/*
 * Computes the instrumental Gaussian and Lorentzian width terms in float or double.
 * InstrumentalWidthsOf picks the parameter set for the wavelength and evaluates the formula of the
 * kind. Kind 4 goes through Interpolate, which walks the table to the interval that holds x.
 * InstrumentalWidths is the float entry point that returns the plain InstrumentalTerms.
 */
#include "data/resolution_file.h"

#include <cstddef>

namespace pellamar {

namespace {

template <class T>
struct TableWidths {
    T G = T(0), L = T(0);
};

// Linear interpolation in a table of strictly increasing positions; the end
// values beyond the ends. A position exactly at T_1 takes the first
// interval, one at T_N the last point.
template <class T>
TableWidths<T> Interpolate(const ResolutionData& d, T x) {
    const std::size_t n = d.T.size();
    if (n == 0) return {};
    // The negated test sends a NaN x to the first entry as well.
    if (!(x >= d.T.front())) return {d.G.front(), d.L.front()};
    if (x >= d.T.back()) return {d.G.back(), d.L.back()};
    std::size_t j = 0;
    while (j + 2 < n && !(x < d.T[j + 1])) ++j;
    const T w = (x - T(d.T[j])) / T(d.T[j + 1] - d.T[j]);
    return {d.G[j] + w * T(d.G[j + 1] - d.G[j]), d.L[j] + w * T(d.L[j + 1] - d.L[j])};
}

}  // namespace

template <class T>
InstrumentalTermsOf<T> InstrumentalWidthsOf(const ResolutionData& data, int kind, int wavelength, T x, T t2, T t) {
    // Any wavelength other than 2 uses the first parameter set.
    const auto& p = data.parameters[wavelength == 2 ? 1 : 0];
    const T U = p[0], V = p[1], W = p[2], X = p[3], Y = p[4], Z = p[5];
    switch (kind) {
        case 1: return {U * t2 + V * t + W, X * t + Z};
        case 2: return {U * t2 + V * t + W, X * x * x + Y * x + Z};
        case 3: return {U * x * x + V * x + W, X * x * x + Y * x + Z};
        case 4: {
            const TableWidths<T> w = Interpolate(data, x);
            // The table holds the Gaussian width itself, squared here to give an H_G^2 term: a G
            // of 0.1 gives g 0.01.
            return {w.G * w.G, w.L};
        }
        default: return {};
    }
}

// Explicit instantiation, so the template defined in this file is available for float and double.
template InstrumentalTermsOf<float> InstrumentalWidthsOf<float>(const ResolutionData&, int, int, float, float, float);
template InstrumentalTermsOf<double> InstrumentalWidthsOf<double>(const ResolutionData&, int, int, double, double,
                                                                  double);

InstrumentalTerms InstrumentalWidths(const ResolutionData& data, int kind, int wavelength, float x, float t2,
                                     float t) {
    const InstrumentalTermsOf<float> w = InstrumentalWidthsOf(data, kind, wavelength, x, t2, t);
    return {w.g, w.l};
}

}  // namespace pellamar
