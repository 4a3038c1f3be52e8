#!/usr/bin/python3
"""Reference values of the interpolating cubic spline, from SciPy's
CubicSpline: second derivatives at the knots and values between them, for
natural ends and for given end slopes. Writes spline_reference.txt beside
the intensity fixtures. Run with Debian's python3 (python3-scipy)."""
import numpy as np
from scipy.interpolate import CubicSpline

x = np.array([1.0, 1.7, 2.1, 3.4, 4.0, 5.5, 6.2])
y = np.array([2.0, -1.0, 0.5, 3.2, 2.9, -0.7, 1.4])
t = np.array([1.0, 1.3, 2.05, 2.9, 3.4, 4.75, 6.0, 6.2])
cases = [("natural", "natural", None, None), ("clamped", ((1, 0.8), (1, -2.5)), 0.8, -2.5)]
with open("intensity/spline_reference.txt", "w") as f:
    f.write("# x: " + " ".join(repr(v) for v in x) + "\n")
    f.write("# y: " + " ".join(repr(v) for v in y) + "\n")
    for name, bc, s1, sn in cases:
        cs = CubicSpline(x, y, bc_type=bc)
        f.write(f"{name} second " + " ".join(f"{v:.17g}" for v in cs(x, 2)) + "\n")
        f.write(f"{name} at " + " ".join(f"{v:.17g}" for v in t) + "\n")
        f.write(f"{name} value " + " ".join(f"{v:.17g}" for v in cs(t)) + "\n")
