// The fit of nine form-factor coefficients to a user's table of form-factor
// values: f(s) = a1 exp(-b1 s^2) + a2 exp(-b2 s^2) + a3 exp(-b3 s^2)
// + a4 exp(-b4 s^2) + c, by three iterations of the Davidon-Fletcher-Powell
// variable-metric method (R. Fletcher and M. J. D. Powell, Computer Journal 6,
// 163-168 (1963)) with Davidon's cubic interpolation along each direction.
// Three iterations from the fixed start do not converge: the fitted curve
// comes within 7 per cent of the table's largest value at each tabulated point.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "crystal/scatterer_table.h"
#include "io/message_log.h"

namespace pellamar {

inline constexpr int kFormFactorFitIterations = 3;

// S(P) = sum_i (f_i - F(s_i^2))^2 with F(s^2) = sum over odd j <= m (1-based)
// of P_j exp(-P_(j+1) s^2), and its gradient g (components beyond m are 0).
// P has 10 elements; P_(m+1) and beyond are held at their values.
template <typename T>
T FormFactorObjective(const std::array<T, 10>& P, int m, const T* s2, const T* f, int n,
                      std::array<T, 10>& g) {
    g.fill(T(0));
    T S = T(0);
    for (int i = 0; i < n; ++i) {
        T model = T(0);
        for (int j = 0; j < m; j += 2) model += P[j] * std::exp(-P[j + 1] * s2[i]);
        const T r = f[i] - model;
        S += r * r;
        for (int j = 0; j < m; j += 2) {
            const T e = std::exp(-P[j + 1] * s2[i]);
            g[j] += T(-2) * r * e;
            g[j + 1] += T(2) * r * P[j] * s2[i] * e;
        }
    }
    for (int j = m; j < 10; ++j) g[j] = T(0);
    return S;
}

template <typename T>
struct FormFactorFitResult {
    std::array<T, 10> P{};
    std::array<std::array<T, 10>, kFormFactorFitIterations> iterates{};  // P after each iteration
    bool finite = true;
};

namespace detail {

template <typename T, std::size_t N>
bool AllFinite(const std::array<T, N>& v) {
    for (const T& x : v) {
        if (!std::isfinite(x)) return false;
    }
    return true;
}

template <typename T>
T Dot(const std::array<T, 10>& a, const std::array<T, 10>& b) {
    T sum = T(0);
    for (int i = 0; i < 10; ++i) sum += a[i] * b[i];
    return sum;
}

template <typename T>
std::array<T, 10> Times(const std::array<std::array<T, 10>, 10>& H, const std::array<T, 10>& v) {
    std::array<T, 10> out{};
    for (int i = 0; i < 10; ++i) out[i] = Dot(H[i], v);
    return out;
}

}  // namespace detail

// Fits to the n pairs (x_i, f_i), x = sin(theta)/lambda. Starts from P_j = j
// for j <= m = min(n, 9) and 0 beyond, with the identity as the inverse-Hessian
// estimate, and makes exactly three iterations. An iteration whose line search
// would divide by zero, take the root of a negative number or reach a
// non-finite point leaves P and H as they are; an update of H that would
// divide by zero is left out.
template <typename T>
FormFactorFitResult<T> FitFormFactorCoefficients(const T* x, const T* f, int n) {
    using Vector = std::array<T, 10>;
    FormFactorFitResult<T> result;
    const int pairs = n > 0 ? n : 0;
    const int m = pairs < 9 ? pairs : 9;
    std::vector<T> s2(static_cast<std::size_t>(pairs));
    for (int i = 0; i < pairs; ++i) s2[static_cast<std::size_t>(i)] = x[i] * x[i];
    const int used = pairs;

    Vector& P = result.P;
    for (int j = 0; j < m; ++j) P[j] = T(j + 1);
    std::array<Vector, 10> H{};
    for (int i = 0; i < 10; ++i) H[i][i] = T(1);
    Vector g;
    T S = FormFactorObjective(P, m, s2.data(), f, used, g);

    for (int iteration = 0; iteration < kFormFactorFitIterations; ++iteration) {
        result.iterates[iteration] = P;
        const Vector d = detail::Times(H, g);
        const T sigma0 = -detail::Dot(g, d);
        if (sigma0 == T(0) || !std::isfinite(sigma0)) continue;
        T lambda = std::fabs(T(2) * S / sigma0);
        if (lambda > T(1)) lambda = T(1);
        if (lambda == T(0)) continue;  // S = 0: nothing to fit
        Vector trial;
        for (int j = 0; j < 10; ++j) trial[j] = P[j] - lambda * d[j];
        Vector gTrial;
        const T STrial = FormFactorObjective(trial, m, s2.data(), f, used, gTrial);
        const T sigma1 = -detail::Dot(d, gTrial);
        const T z = T(3) * std::fabs(S - STrial) / lambda + sigma0 + sigma1;
        const T discriminant = z * z - sigma0 * sigma1;
        if (!std::isfinite(discriminant) || discriminant < T(0)) continue;
        const T w = std::sqrt(discriminant);
        const T denominator = sigma1 - sigma0 + T(2) * w;
        if (denominator == T(0)) continue;
        const T alpha = lambda * (T(1) - (sigma1 + w - z) / denominator);
        Vector delta, next;
        for (int j = 0; j < 10; ++j) {
            delta[j] = -alpha * d[j];
            next[j] = P[j] + delta[j];
        }
        Vector gNext;
        const T SNext = FormFactorObjective(next, m, s2.data(), f, used, gNext);
        if (!std::isfinite(SNext) || !detail::AllFinite(next) || !detail::AllFinite(gNext)) continue;
        Vector y;
        for (int j = 0; j < 10; ++j) y[j] = gNext[j] - g[j];
        P = next;
        S = SNext;
        g = gNext;
        result.iterates[iteration] = P;

        const Vector Hy = detail::Times(H, y);
        const T deltaY = detail::Dot(delta, y);
        const T yHy = detail::Dot(y, Hy);
        if (deltaY == T(0) || yHy == T(0)) continue;
        std::array<Vector, 10> updated = H;
        for (int i = 0; i < 10; ++i) {
            for (int j = 0; j < 10; ++j) {
                updated[i][j] += delta[i] * delta[j] / deltaY - Hy[i] * Hy[j] / yHy;
            }
        }
        bool finite = true;
        for (const Vector& row : updated) finite = finite && detail::AllFinite(row);
        if (finite) H = updated;
    }
    result.finite = detail::AllFinite(P) && std::isfinite(S);
    return result;
}

// Fits the nine coefficients of species `number` to its first n pairs
// (abscissa slots: x = sin(theta)/lambda; value slots: f) and stores them in
// value slots 1-9 as a1, b1, a2, b2, a3, b3, a4, b4, c. A fitted a2 of exactly
// zero becomes -1.0E-6, since a coefficient line is told from a table pair by a
// non-zero third value. A fit that does not end finite stops the run.
void FitFormFactor(SpeciesTable& table, int number, int n, MessageLog& log);

}  // namespace pellamar
