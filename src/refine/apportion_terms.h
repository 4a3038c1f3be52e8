// The terms of one reflection's apportioned intensity at its points and
// their sums, as vector loops (Highway chooses the widest vectors the
// processor has when the program starts).
#pragma once

#include <array>
#include <cstddef>

namespace pellamar {

// One reflection's points first ... last (n of them): their abscissas (and
// the next one's), the reflection's Omega there, Yobs - background, the
// calculated Bragg part and the variance.
struct ApportionPoints {
    const float* x;  // n + 1 abscissas
    const float* omega;
    const float* net;  // yobs - background
    const float* bragg;
    const float* variance;
    const int* range;  // the points' reflection ranges (HasBraggContribution)
    std::size_t n;
};
struct ApportionPeak {
    float centre, widthLeft, widthRight, wdt2;
};
// For each point inside the peak's window (delta^2 <= wdt2 H^2, H the width
// of its side) that has a Bragg part, with hp = x[p+1] - x[p] and
// m = max(bragg, 1) and the share hp Omega / m: calc = hp Omega,
// obs = share net and variance = share^2 variance, in double precision with
// the operations of the scalar expressions; 0 at the other points. Returned:
// the sums of calc, obs and variance over the points. Point p goes to
// partial sum p mod kApportionParts, each taken in point order, and the
// partial sums are added in order: the same sums whatever the vector width.
// Where calc, obs and variance are given, the terms at every point too.
inline constexpr std::size_t kApportionParts = 8;
std::array<double, 3> ApportionTerms(const ApportionPoints& in, const ApportionPeak& peak, double* calc = nullptr,
                                     double* obs = nullptr, double* variance = nullptr);

}  // namespace pellamar
