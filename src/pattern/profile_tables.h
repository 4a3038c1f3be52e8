// Tables behind the peak profiles, computed once in double precision on first
// use: the Gamma-function ratio used by the Pearson VII normalisation and the
// Gauss-Legendre rules used by the axial-divergence convolution.
#pragma once

#include <array>
#include <vector>

namespace pellamar {

// Gamma(f)/Gamma(f - 1/2) and its derivative with respect to f on the grid
// f = 0.60, 0.62, ..., 1.60 (51 entries).
struct GammaRatioTable {
    static constexpr int kSize = 51;
    static constexpr double kFirst = 0.60;
    static constexpr double kStep = 0.02;
    std::array<double, kSize> ratio{};
    std::array<double, kSize> derivative{};
};
const GammaRatioTable& GammaRatios();

// The rule orders offered to the axial-divergence convolution, smallest first.
inline constexpr std::array<int, 14> kGaussLegendreOrders = {6,   10,  20,  40,  60,  80,  100,
                                                             150, 200, 300, 400, 600, 800, 1000};

// The positive half of an n-point Gauss-Legendre rule on [-1, 1]: the n/2
// positive nodes (ascending) and their weights.
struct GaussLegendreHalfRule {
    int order = 0;
    std::vector<double> nodes;
    std::vector<double> weights;
};
// The rule of one of kGaussLegendreOrders; any other order gives the nearest
// listed order not below it (1000 above the list).
const GaussLegendreHalfRule& GaussLegendreHalf(int order);

// The digamma function psi(x) for x > 0, to double precision.
double Digamma(double x);

}  // namespace pellamar
