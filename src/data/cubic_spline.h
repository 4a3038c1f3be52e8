// The interpolating cubic spline used on the observed pattern (x-y-sigma
// data put on a constant step) and by the background models.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

#include "io/message_log.h"

namespace pellamar {

// The stop of an interpolation between two points at the same position.
inline constexpr const char* kInterpolationProblem =
    " => Problem with interpolation!, check your background points! ";

// ---- Cubic spline --------------------------------------------------------------
// The interpolating cubic spline with continuous second derivatives through
// (x_i, y_i), x increasing (Press et al., Numerical Recipes, 2nd ed., 3.3).
// The arrays are plain sequences indexed from 0.

// An end slope at least this large asks for a natural end (y'' = 0).
inline constexpr double kNaturalSplineEnd = 9.9e29;

// The second derivatives at the knots. `slope1` and `slopeN` are the first
// derivatives at x_1 and x_n, or kNaturalSplineEnd (or more) for natural ends.
template <class T>
std::vector<T> SplineSecondDerivatives(std::span<const T> x, std::span<const T> y, T slope1, T slopeN) {
    const std::size_t n = x.size();
    std::vector<T> y2(n, T(0));
    if (n < 2) return y2;
    std::vector<T> u(n, T(0));
    if (slope1 >= T(kNaturalSplineEnd)) {
        y2[0] = T(0);
        u[0] = T(0);
    } else {
        y2[0] = T(-0.5);
        u[0] = (T(3) / (x[1] - x[0])) * ((y[1] - y[0]) / (x[1] - x[0]) - slope1);
    }
    for (std::size_t i = 1; i + 1 < n; ++i) {
        const T sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
        const T p = sig * y2[i - 1] + T(2);
        y2[i] = (sig - T(1)) / p;
        u[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1]);
        u[i] = (T(6) * u[i] / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
    }
    T qn = T(0);
    T un = T(0);
    if (slopeN < T(kNaturalSplineEnd)) {
        qn = T(0.5);
        un = (T(3) / (x[n - 1] - x[n - 2])) * (slopeN - (y[n - 1] - y[n - 2]) / (x[n - 1] - x[n - 2]));
    }
    y2[n - 1] = (un - qn * u[n - 2]) / (qn * y2[n - 2] + T(1));
    for (std::size_t k = n - 1; k-- > 0;) y2[k] = y2[k] * y2[k + 1] + u[k];
    return y2;
}

// The spline's value at t. Two knots closer than 1E-6 around t stop the run.
template <class T>
T SplineValue(std::span<const T> x, std::span<const T> y, std::span<const T> y2, T t, MessageLog& log) {
    const std::size_t n = x.size();
    if (n == 0) return T(0);
    if (n == 1) return y[0];
    std::size_t lo = 0;
    std::size_t hi = n - 1;
    while (hi - lo > 1) {
        const std::size_t k = (hi + lo) / 2;
        if (x[k] > t) {
            hi = k;
        } else {
            lo = k;
        }
    }
    const T h = x[hi] - x[lo];
    if (!(std::abs(h) >= T(1e-6))) {
        log.PlainStop(kInterpolationProblem);
    }
    const T a = (x[hi] - t) / h;
    const T b = (t - x[lo]) / h;
    return a * y[lo] + b * y[hi] + ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * (h * h) / T(6);
}

}  // namespace pellamar
