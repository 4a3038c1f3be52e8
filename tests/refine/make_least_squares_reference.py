#!/usr/bin/python3
"""Reference for the refinement cycle: a neutron pattern of Ni at the origin
of a cubic P m -3 m cell (Gaussian peaks, neutron Lorentz factor, flat
background), simulated with Poisson noise and fitted with scipy's
least_squares from the start values of lsq_cubic.pcr. Writes the data file
lsq_cubic.dat and the converged parameters with their standard deviations
sqrt(diag((J^T W J)^-1) S / (NB - P)) to lsq_cubic_reference.txt, with the
serial-correlation correction of the converged residuals (J.F. Berar and
P. Lelann, J. Appl. Cryst. 24 (1991) 1-5).

Run: /usr/bin/python3 tests/refine/make_least_squares_reference.py
"""
import itertools
import os

import numpy as np
from scipy.optimize import least_squares

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "data", "refine")

LAMBDA = 1.54
V, W = -0.05, 0.08          # fixed width terms
OCC, B_NI = 0.0208333, 1.03  # 1a site of P m -3 m (1/48 of the general position); Ni, 1e-12 cm
F2 = (48.0 * OCC * B_NI) ** 2
X0, X1, STEP = 21.0, 99.0, 0.02
WDT = 30.0
TRUE = dict(zero=0.05, b0=200.0, scale=20.0, U=0.10, a=5.5)
START = dict(zero=0.0, b0=180.0, scale=18.0, U=0.08, a=5.498)
NAMES = ["zero", "b0", "scale", "U", "a"]  # in the order of the refined-parameter numbers


def reflections(a):
    """One entry per form {hkl} of m-3m: (h^2+k^2+l^2, multiplicity)."""
    forms = {}
    for h, k, l in itertools.product(range(-12, 13), repeat=3):
        if (h, k, l) == (0, 0, 0):
            continue
        key = tuple(sorted((abs(h), abs(k), abs(l))))
        forms[key] = forms.get(key, 0) + 1
    return [(h * h + k * k + l * l, m) for (h, k, l), m in forms.items()]


FORMS = reflections(5.5)


def pattern(p, x, with_range=False):
    zero, b0, scale, U, a = p
    y = np.full_like(x, b0)
    covered = np.zeros(x.shape, dtype=bool)
    for n2, mult in FORMS:
        s = LAMBDA * np.sqrt(n2) / (2.0 * a)
        if s >= 1.0:
            continue
        theta = np.arcsin(s)
        T = 2.0 * np.degrees(theta) + zero
        if not (X0 <= T <= X1):
            continue
        t = np.tan(theta)
        H = np.sqrt(U * t * t + V * t + W)
        lp = 1.0 / (2.0 * s * s * np.cos(theta))
        omega = 2.0 / H * np.sqrt(np.log(2.0) / np.pi) * np.exp(-4.0 * np.log(2.0) * ((x - T) / H) ** 2)
        y = y + scale * mult * lp * F2 * omega
        covered |= np.abs(x - T) <= WDT * H
    return (y, covered) if with_range else y


def berar_correction(d, v):
    """Berar and Lelann's factor for the standard deviations: runs of
    residuals d of one sign on consecutive points (variances v)."""
    total, a, run = 0.0, 0.0, False
    dp, vp = 0.0, 1.0
    for i in range(len(d)):
        if i > 0 and d[i] * dp > 0.0:
            if not run:
                total += a * a
                run, a = True, 0.0
            e = dp * dp / vp
            u = np.sqrt(2.0 * np.pi * (d[i] * d[i] / v[i] + e))
            q = u / (2.0 + u)
            a += q * np.sqrt(e)
            total += (1.0 - q * q) * e
        else:
            total += a * a
            a, run = abs(dp) / np.sqrt(vp), False
        dp, vp = d[i], v[i]
    total += a * a
    return np.sqrt(total / np.sum(d * d / v))


def main():
    x = np.round(np.arange(X0, X1 + 1e-9, STEP), 4)
    truth = np.array([TRUE[n] for n in NAMES])
    rng = np.random.default_rng(20261213)
    yobs = rng.poisson(pattern(truth, x)).astype(float)
    sigma = np.sqrt(np.maximum(yobs, 1.0))
    with open(os.path.join(OUT, "lsq_cubic.dat"), "w") as f:
        f.write("XYDATA\n")
        f.write("! Simulated neutron pattern of Ni in P m -3 m, a = 5.5 A, lambda 1.54 A\n")
        f.write("! Poisson noise; written by tests/refine/make_least_squares_reference.py\n")
        f.write("! columns: 2theta(deg)  intensity  sigma\n!\n!\n")
        for xi, yi, si in zip(x, yobs, sigma):
            f.write(f"{xi:10.4f} {yi:12.3f} {si:10.5f}\n")

    def residual(p):
        return (yobs - pattern(p, x)) / sigma

    start = np.array([START[n] for n in NAMES])
    fit = least_squares(residual, start, method="lm", xtol=1e-15, ftol=1e-15, gtol=1e-15)
    J = fit.jac
    S = float(np.sum(fit.fun ** 2))
    _, covered = pattern(fit.x, x, with_range=True)
    NB = int(np.count_nonzero(covered))
    assert NB == len(x), "every point must lie in some peak's range"
    P = len(NAMES)
    cov = np.linalg.inv(J.T @ J) * S / (NB - P)
    sd = np.sqrt(np.diag(cov))
    with open(os.path.join(OUT, "lsq_cubic_reference.txt"), "w") as f:
        f.write("# parameter value sigma (scipy least_squares, lm); chi2 = S/(NB-P)\n")
        for n, v, s in zip(NAMES, fit.x, sd):
            f.write(f"{n} {v:.10e} {s:.10e}\n")
        f.write(f"chi2 {S / (NB - P):.10e} 0\n")
        scor = berar_correction(yobs - pattern(fit.x, x), sigma ** 2)
        f.write(f"scor {scor:.10e} 0\n")
    print(dict(zip(NAMES, fit.x)), sd, S / (NB - P), scor)


if __name__ == "__main__":
    main()
