#!/usr/bin/python3
"""Reference for a refinement whose parameters move the peaks through more
than their positions: the neutron pattern of Ni in P m -3 m of
make_least_squares_reference.py, now with Thompson-Cox-Hastings
pseudo-Voigt peaks (P. Thompson, D.E. Cox and J.B. Hastings, J. Appl. Cryst.
20 (1987) 79-83), Gaussian FWHM^2 = U tan^2 + V tan + W, Lorentzian FWHM
X tan + Y/cos, the peak at 2theta + Zero + Sycos cos(theta) +
Sysin sin(2theta), the Debye-Waller factor exp(-2 B s^2), and the cell,
the zero and both sample terms refined together (correlations of 99 %).
Simulated with Poisson noise, then fitted by scipy's least_squares (the
Jacobian by its own differences); every peak counted within 60 FWHM of its
centre (Wdt). Writes lsq_tch.dat and lsq_tch_reference.txt: name, value,
sqrt(diag((J^T W J)^-1) S/(NB - P)), and chi2 = S/(NB - P).

Run: /usr/bin/python3 tests/refine/make_tch_least_squares_reference.py
"""
import os

import numpy as np
from scipy.optimize import least_squares

from make_least_squares_reference import FORMS, LAMBDA, OCC, B_NI, X0, X1, STEP

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "data", "refine")

NAMES = ["zero", "sycos", "sysin", "b0", "scale", "U", "V", "W", "X", "Y", "a", "B"]
TRUE = [0.03, -0.05, 0.04, 200.0, 20.0, 0.10, -0.05, 0.08, 0.02, 0.03, 5.5, 0.5]
START = [0.0, 0.0, 0.0, 180.0, 18.0, 0.08, -0.05, 0.08, 0.01, 0.02, 5.498, 0.3]
LN2 = np.log(2.0)
# Peaks end at 60 FWHM (Wdt of lsq_tch.pcr): where the program ends a range
# and where this model ends a peak may differ by a point, and at 60 FWHM the
# Lorentzian tails left there are far below what moves the background.
WDT = 60.0


def tch(HG, HL):
    """The combined FWHM and mixing of Thompson, Cox and Hastings."""
    H = (HG ** 5 + 2.69269 * HG ** 4 * HL + 2.42843 * HG ** 3 * HL ** 2 + 4.47163 * HG ** 2 * HL ** 3
         + 0.07842 * HG * HL ** 4 + HL ** 5) ** 0.2
    q = HL / H
    return H, 1.36603 * q - 0.47719 * q * q + 0.11116 * q ** 3


def pattern(p, x, with_range=False):
    zero, sycos, sysin, b0, scale, U, V, W, X, Y, a, B = p
    y = np.full_like(x, b0)
    covered = np.zeros(x.shape, dtype=bool)
    for n2, mult in FORMS:
        s = LAMBDA * np.sqrt(n2) / (2.0 * a)
        if s >= 1.0:
            continue
        theta = np.arcsin(s)
        T = 2.0 * np.degrees(theta) + zero + sycos * np.cos(theta) + sysin * np.sin(2.0 * theta)
        if not (X0 <= T <= X1):
            continue
        t = np.tan(theta)
        HG = np.sqrt(U * t * t + V * t + W)
        HL = X * t + Y / np.cos(theta)
        H, eta = tch(HG, HL)
        lp = 1.0 / (2.0 * s * s * np.cos(theta))
        F2 = (48.0 * OCC * B_NI) ** 2 * np.exp(-2.0 * B * (s / LAMBDA) ** 2)
        z = (x - T) / H
        inside = np.abs(x - T) <= WDT * H
        gauss = 2.0 / H * np.sqrt(LN2 / np.pi) * np.exp(-4.0 * LN2 * z * z)
        lorentz = 2.0 / (np.pi * H) / (1.0 + 4.0 * z * z)
        y = y + np.where(inside, scale * mult * lp * F2 * ((1.0 - eta) * gauss + eta * lorentz), 0.0)
        covered |= inside
    return (y, covered) if with_range else y


def main():
    x = np.round(np.arange(X0, X1 + 1e-9, STEP), 4)
    rng = np.random.default_rng(20261214)
    yobs = rng.poisson(pattern(np.array(TRUE), x)).astype(float)
    sigma = np.sqrt(np.maximum(yobs, 1.0))
    with open(os.path.join(OUT, "lsq_tch.dat"), "w") as f:
        f.write("XYDATA\n")
        f.write("! Simulated neutron pattern of Ni in P m -3 m, Thompson-Cox-Hastings peaks, lambda 1.54 A\n")
        f.write("! Poisson noise; written by tests/refine/make_tch_least_squares_reference.py\n")
        f.write("! columns: 2theta(deg)  intensity  sigma\n!\n!\n")
        for xi, yi, si in zip(x, yobs, sigma):
            f.write(f"{xi:10.4f} {yi:12.3f} {si:10.5f}\n")

    def residual(p):
        return (yobs - pattern(p, x)) / sigma

    fit = least_squares(residual, np.array(START), method="lm", xtol=1e-15, ftol=1e-15, gtol=1e-15,
                        x_scale="jac")
    S = float(np.sum(fit.fun ** 2))
    _, covered = pattern(fit.x, x, with_range=True)
    NB = int(np.count_nonzero(covered))
    assert NB == len(x), "every point must lie in some peak's range"
    P = len(NAMES)
    J = fit.jac
    sd = np.sqrt(np.diag(np.linalg.inv(J.T @ J) * S / (NB - P)))
    # No reflection so close to an end of the pattern that it could leave or
    # enter the list between the start and the minimum.
    for p in (START, fit.x):
        for n2, _ in FORMS:
            s = LAMBDA * np.sqrt(n2) / (2.0 * p[10])
            if s < 1.0:
                T = 2.0 * np.degrees(np.arcsin(s))
                assert abs(T - X0) > 0.5 and abs(T - X1) > 0.5, T
    with open(os.path.join(OUT, "lsq_tch_reference.txt"), "w") as f:
        f.write("# parameter value sigma (scipy least_squares, lm); chi2 = S/(NB-P)\n")
        for n, v, s in zip(NAMES, fit.x, sd):
            f.write(f"{n} {v:.10e} {s:.10e}\n")
        f.write(f"chi2 {S / (NB - P):.10e} 0\n")
    corr = np.linalg.inv(J.T @ J)
    d = np.sqrt(np.diag(corr))
    print(dict(zip(NAMES, fit.x)), sd, S / (NB - P))
    print("largest correlation", np.max(np.abs(corr / np.outer(d, d) - np.eye(P))))


if __name__ == "__main__":
    main()
