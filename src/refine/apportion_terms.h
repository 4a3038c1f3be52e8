// The terms of one reflection's apportioned intensity at its points and
// their sums, as vector loops (Highway chooses the widest vectors the
// processor has when the program starts).
#pragma once

#include <array>
#include <cstddef>

namespace pellamar {

// What the apportioning reads at every point, whichever reflection's window
// holds it, formed once per phase from Yobs - background (`net`), the
// calculated Bragg part (`bragg`), the variance and the points' reflection
// ranges, with m = max(bragg, 1), in double precision: the step
// hp = x[p+1] - x[p], net / m and variance / (m m), and whether the point
// has a Bragg part (HasBraggContribution: 1, otherwise 0).
struct ApportionPointValues {
    double* step;
    double* net;
    double* variance;
    float* bragg;
};
// Points first ... first + n - 1 of these arrays: x holds n + 1 abscissas.
void PrepareApportionPoints(const float* x, const float* net, const float* bragg, const float* variance,
                            const int* range, std::size_t n, const ApportionPointValues& out);

// One reflection's points (n of them): their abscissas, the reflection's
// Omega there and the prepared values.
struct ApportionPoints {
    const float* x;
    const float* omega;
    const double* step;
    const double* net;       // net / m
    const double* variance;  // variance / (m m)
    const float* bragg;      // 1 with a Bragg part, 0 without
    std::size_t n;
};
struct ApportionPeak {
    float centre, widthLeft, widthRight, wdt2;
};
// For each point inside the peak's window (delta^2 <= wdt2 H^2, H the width
// of its side) that has a Bragg part: calc = hp Omega, obs = calc (net / m)
// and variance = (calc calc) (variance / (m m)), in double precision with
// the operations of the scalar expressions; 0 at the other points. Returned:
// the sums of calc, obs and variance over the points. Point p goes to
// partial sum p mod kApportionParts, each taken in point order, and the
// partial sums are added in order: the same sums whatever the vector width.
// Where calc, obs and variance are given, the terms at every point too.
inline constexpr std::size_t kApportionParts = 8;
std::array<double, 3> ApportionTerms(const ApportionPoints& in, const ApportionPeak& peak, double* calc = nullptr,
                                     double* obs = nullptr, double* variance = nullptr);

}  // namespace pellamar
