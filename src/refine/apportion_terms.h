// The terms of one reflection's apportioned intensity at its points, as
// vector loops (Highway chooses the widest vectors the processor has when
// the program starts); the caller sums them in point order.
#pragma once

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
// m = max(bragg, 1): calc = hp Omega, obs = hp Omega net / m and
// variance = (hp Omega / m)^2 variance, in double precision with the
// operations of the scalar sum; 0 at the other points.
void ApportionTerms(const ApportionPoints& in, const ApportionPeak& peak, double* calc, double* obs, double* variance);

}  // namespace pellamar
