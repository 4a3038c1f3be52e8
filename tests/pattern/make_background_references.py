#!/usr/bin/python3
"""Reference values for the background tests, written to
tests/data/background_references.txt. Run with Debian's /usr/bin/python3
(numpy, scipy).

Each case is a block of lines:
  CASE kind constep            kind SPLINE or LINEAR; constep 1 or 0
  X  x_1 ... x_NPTS            the pattern positions
  PX ... / PY ...              the background points
  EXPECT b_1 ... b_NPTS        the background expected at every point
and for the Fourier filter:
  FOURIER w                    window
  R r_1 ... r_n                the series
  EXPECT f_1 ... f_n           the filtered series

Splines: scipy CubicSpline with natural ends through the points, with the
point (THMAX, y_n) appended when the last point lies below THMAX, and the
first value y_1 held over the points before the first background point.
Linear: numpy interp with the same appended point, y_1 held below the first
point, and the last point copying the one before it.
Fourier: numpy rfft/irfft of the series laid in 2n values and padded with
zeros to the power of two m >= 2n + 2w, coefficient k weighted by
max(0, 1 - (w k/m)^2).
"""
import os

import numpy as np
from scipy.interpolate import CubicSpline


def fmt(values):
    return " ".join("%.9e" % v for v in values)


def first_index(x, constep, x1):
    """1-based index of the first background point in the pattern."""
    if constep:
        return int((x1 - x[0]) / (x[1] - x[0]) + 1.5)
    return int(np.sum(x < x1))


def spline_case(x, constep, px, py):
    px, py = list(px), list(py)
    b = np.zeros(len(x))
    start = 1
    if x[0] < px[0]:
        start = min(max(first_index(x, constep, px[0]), 1), len(x))
        b[:start] = py[0]
    if px[-1] < x[-1]:
        px.append(x[-1])
        py.append(py[-1])
    s = CubicSpline(px, py, bc_type="natural", extrapolate=True)
    b[start - 1:] = s(x[start - 1:])
    return b


def linear_case(x, constep, px, py):
    px, py = list(px), list(py)
    b = np.zeros(len(x))
    start = 1
    if not px[0] < x[0]:
        start = min(max(first_index(x, constep, px[0]), 1), len(x))
        b[:start] = py[0]
    if px[-1] <= x[-1]:
        px.append(x[-1])
        py.append(py[-1])
    xs = x[start - 1:]
    vals = np.interp(xs, px, py)
    # Below the first point the first interval is extended (the point whose
    # index is that of the first background point may lie just below it).
    low = xs < px[0]
    vals[low] = py[0] + (xs[low] - px[0]) * (py[1] - py[0]) / (px[1] - px[0])
    b[start - 1:] = vals
    b[-1] = b[-2]
    return b


def fourier(r, w):
    n = len(r)
    m0 = int(2 * n + 2 * w)
    m = 2
    while m < m0:
        m *= 2
    work = np.zeros(m)
    work[:n] = r
    coeff = np.fft.rfft(work)
    k = np.arange(m // 2 + 1)
    coeff *= np.maximum(0.0, 1.0 - (w * k / m) ** 2)
    return np.fft.irfft(coeff, m)[:n]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "data", "background_references.txt")
    lines = []

    def case(kind, x, constep, px, py):
        b = spline_case(x, constep, px, py) if kind == "SPLINE" else linear_case(x, constep, px, py)
        lines.extend(["CASE %s %d" % (kind, constep), "X " + fmt(x), "PX " + fmt(px), "PY " + fmt(py),
                      "EXPECT " + fmt(b)])

    const = 10.0 + 0.5 * np.arange(61)               # 10 ... 40 in steps of 0.5
    variable = 5.0 + np.cumsum(0.2 + 0.15 * np.abs(np.sin(0.7 * np.arange(50))))
    variable = np.round(variable, 4)
    for kind in ("SPLINE", "LINEAR"):
        # First point on a pattern position above THMIN, last point below THMAX.
        case(kind, const, 1, [12.0, 17.3, 25.0, 31.2, 36.0], [100.0, 140.0, 90.0, 120.0, 80.0])
        # First point below THMIN, last point beyond THMAX.
        case(kind, const, 1, [8.0, 15.0, 33.0, 45.0], [50.0, 70.0, 65.0, 40.0])
        # Variable step, first point exactly at a pattern position.
        case(kind, variable, 0, [float(variable[6]), 9.0, 11.5, 14.0], [30.0, 45.0, 20.0, 35.0])

    i = np.arange(1, 101)
    series = 100.0 * np.sin(0.21 * i) + 30.0 * np.cos(0.05 * i * i) + 0.4 * i
    for n, w in ((100, 0.0), (100, 3.5), (100, 12.0), (37, 40.0), (100, 300.0)):
        r = series[:n]
        lines.extend(["FOURIER %.6f" % w, "R " + fmt(r), "EXPECT " + fmt(fourier(r, w))])

    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
