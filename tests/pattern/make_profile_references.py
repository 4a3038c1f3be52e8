#!/usr/bin/python3
"""Reference values for the peak-profile tests, computed with scipy in double
precision from the published formulas. Writes tests/data/profile_references.txt.

Run with Debian's interpreter:  /usr/bin/python3 tests/pattern/make_profile_references.py
"""
import math
import os

import mpmath
import numpy as np
from scipy.integrate import quad
from scipy.optimize import brentq
from scipy.special import digamma, erfc, erfcx, exp1, gammaln, voigt_profile

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "profile_references.txt")
lines = ["# Peak-profile reference values: see tests/pattern/make_profile_references.py"]


def fmt(*values):
    return " ".join(repr(float(v)) for v in values)


# ---- Voigt: exact FWHM and values -------------------------------------------
# Gaussian FWHM HG -> sigma = HG/(2 sqrt(2 ln 2)); Lorentzian FWHM HL -> HWHM HL/2.
for HG, HL in [(0.1, 0.01), (0.1, 0.05), (0.1, 0.1), (0.05, 0.1), (0.02, 0.1), (0.3, 0.45)]:
    sigma = HG / (2.0 * math.sqrt(2.0 * math.log(2.0)))
    hwhm = HL / 2.0
    peak = voigt_profile(0.0, sigma, hwhm)
    half = brentq(lambda x: voigt_profile(x, sigma, hwhm) - 0.5 * peak, 0.0, 10.0 * (HG + HL))
    lines.append("voigt " + fmt(HG, HL, 2.0 * half, peak))
    width = 2.0 * half
    for k in range(-12, 13):
        d = k * width / 4.0
        lines.append("vp " + fmt(d, voigt_profile(d, sigma, hwhm)))

# ---- Pearson VII normalisation ------------------------------------------------
# N_m = 2 Gamma(m) sqrt(2^(1/m) - 1)/(sqrt(pi) Gamma(m - 1/2)) and dN/dm.
for m in [0.6, 0.61, 0.75, 0.999, 1.0, 1.37, 1.6, 2.5, 5.03, 10.0, 27.4]:
    r = math.exp(gammaln(m) - gammaln(m - 0.5))
    root = math.sqrt(2.0 ** (1.0 / m) - 1.0)
    N = 2.0 * r * root / math.sqrt(math.pi)
    dlnr = digamma(m) - digamma(m - 0.5)
    droot = (2.0 ** (1.0 / m)) * math.log(2.0) * (-1.0 / m**2) / (2.0 * root)
    dN = 2.0 / math.sqrt(math.pi) * (r * dlnr * root + r * droot)
    lines.append("pearson " + fmt(m, N, dN))


# ---- e^z E1(z) for complex z ------------------------------------------------------
for z in [0.5 + 0.5j, -3.0 + 2.0j, 8.0 + 9.5j, -25.0 + 1.0j, -56.0 + 10.0j, -40.0 + 0.1j,
          -35.0 + 0.01j, 10.0 + 3.0j, 12.0 + 1.0j, 3.0 + 11.0j, -8.0 + 12.0j,
          # the asymptotic series: near |z| = 25, along the cut, far out
          -24.9 + 0.0j, -25.1 + 0.0j, -23.0 + 9.9j, -300.0 + 0.5j, -4000.0 + 2.0j]:
    # scipy's product overflows far out on the negative axis: mpmath there.
    f = complex(np.exp(z) * exp1(z)) if abs(z) < 1000 else complex(mpmath.exp(z) * mpmath.e1(z))
    lines.append("e1 " + fmt(z.real, z.imag, f.real, f.imag))

# ---- Time of flight -------------------------------------------------------------
def tch_eta(HG, HL):
    H5 = (HG**5 + 2.69269 * HG**4 * HL + 2.42843 * HG**3 * HL**2 + 4.47163 * HG**2 * HL**3
          + 0.07842 * HG * HL**4 + HL**5)
    q = HL / H5**0.2
    return max(1.36603 * q - 0.47719 * q * q + 0.11116 * q**3, 1e-6)


def exp_erfc(w, t, d, s2):
    # e^w erfc(t) with w - t^2 = -d^2/(2 s2)
    if t >= 0:
        return erfcx(t) * math.exp(-d * d / (2.0 * s2))
    return math.exp(w) * erfc(t)


def tof(d, alpha, beta, s2, gamma):
    eta = tch_eta(2.0 * math.sqrt(s2), gamma)
    N = alpha * beta / (2.0 * (alpha + beta))
    rs = math.sqrt(2.0 * s2)
    u = 0.5 * alpha * (alpha * s2 + 2.0 * d)
    y = (alpha * s2 + d) / rs
    v = 0.5 * beta * (beta * s2 - 2.0 * d)
    z = (beta * s2 - d) / rs
    p = complex(alpha * d, 0.5 * alpha * gamma)
    q = complex(-beta * d, 0.5 * beta * gamma)
    lor = -(np.exp(p) * exp1(p)).imag - (np.exp(q) * exp1(q)).imag
    return N * ((1.0 - eta) * (exp_erfc(u, y, d, s2) + exp_erfc(v, z, d, s2))
                + 2.0 * eta / math.pi * lor)


tof_cases = [
    (0.3, 0.03, 25.0, 2.0),    # ordinary
    (1.0, 0.05, 100.0, 2.0),   # alpha sigma = 10: the rise term is large where u > 30
    (0.1, 0.02, 4.0, 10.0),    # Lorentzian-dominated
    (0.5, 0.1, 9.0, 0.5),
    (2.0, 0.1, 4.0, 15.0),     # Im p > 10: the Gauss-Laguerre form
    (0.8, 0.04, 1.0, 20.0),    # far left tail with |p| large, Im p < 10: the continued fraction
]
for alpha, beta, s2, gamma in tof_cases:
    sigma = math.sqrt(s2)
    width = 2.355 * sigma + gamma
    # stay where e^p and E1(p) are both representable in double
    left = max(-8.0 * width - 30.0 / alpha, -600.0 / alpha)
    right = min(8.0 * width + 30.0 / beta, 600.0 / alpha)
    grid = np.linspace(left, right, 20001)
    peak = max(tof(d, alpha, beta, s2, gamma) for d in grid[::10])


    lines.append("tof " + fmt(alpha, beta, s2, gamma, peak, width))
    for d in np.concatenate([np.linspace(-2.0 * width, 2.0 * width, 41),
                             np.linspace(left, -2.0 * width, 12)[:-1],
                             np.linspace(2.0 * width, right, 12)[1:]]):
        lines.append("tp " + fmt(d, tof(d, alpha, beta, s2, gamma)))


# ---- Axial divergence -------------------------------------------------------------
# Finger, Cox & Jephcoat (1994): with L = 1 and the half-heights S (sample)
# and D (detector), a ray reaching the detector at 2phi has
# h = sqrt(cos^2 2phi / cos^2 2theta - 1); the weight is
# (S + D - h)/(h cos 2phi) for |S - D| <= h <= S + D, 2 min(S, D)/(h cos 2phi)
# for h < |S - D|, and 0 beyond S + D. The profile is the weighted mean of
# the pseudo-Voigt centred at 2phi.
def pv(x, H, eta):
    x = x / H
    return ((1.0 - eta) * 2.0 * math.sqrt(math.log(2.0) / math.pi) * math.exp(-4.0 * math.log(2.0) * x * x)
            + eta * 2.0 / math.pi / (1.0 + 4.0 * x * x)) / H


def axial(d, T, H, eta, S, D):
    if S == 0.0:
        S = 1e-9
    if D == 0.0:
        D = 1e-9
    k = math.pi / 180.0
    c2 = math.cos(T * k)

    def weight(phi):
        C = math.cos(phi * k)
        h2 = C * C / (c2 * c2) - 1.0
        if h2 <= 0.0:
            return 0.0
        h = math.sqrt(h2)
        if h > S + D:
            return 0.0
        if h >= abs(S - D):
            return (S + D - h) / (h * C)
        return 2.0 * min(S, D) / (h * C)

    cmin = c2 * math.sqrt(1.0 + (S + D) ** 2)
    phimin = math.acos(cmin) / k
    # substitute 2phi = 2theta -+ t^2 to remove the 1/sqrt singularity at 2theta
    sign = 1.0 if T > phimin else -1.0
    tmax = math.sqrt(abs(T - phimin))
    kinks = []
    if S != D and S > 0 and D > 0:
        ci = c2 * math.sqrt(1.0 + (S - D) ** 2)
        kinks = [math.sqrt(abs(T - math.acos(ci) / k))]

    def integrand(t, with_profile):
        phi = T - sign * t * t
        w = weight(phi) * 2.0 * t
        return w * pv(d + T - phi, H, eta) if with_profile else w

    opts = dict(limit=400, epsabs=0.0, epsrel=1e-9, points=kinks or None)
    num = quad(integrand, 0.0, tmax, args=(True,), **opts)[0]
    den = quad(integrand, 0.0, tmax, args=(False,), **opts)[0]
    return num / den


axial_cases = [
    (10.0, 0.10, 0.5, 0.02, 0.02),
    (20.0, 0.08, 0.3, 0.03, 0.01),   # S > D
    (5.0, 0.15, 0.7, 0.01, 0.04),
    (40.0, 0.10, 0.5, 0.0, 0.03),    # S = 0: the limit S -> 0 of the weight
    (150.0, 0.20, 0.4, 0.02, 0.02),  # above 90 degrees the tail turns to high angles
]
for T, H, eta, S, D in axial_cases:
    grid = np.linspace(-12.0 * H, 6.0 * H, 37) if T < 90 else np.linspace(-6.0 * H, 12.0 * H, 37)
    values = [axial(d, T, H, eta, S, D) for d in grid]
    lines.append("axial " + fmt(T, H, eta, S, D, max(values)))
    for d, v in zip(grid, values):
        lines.append("ap " + fmt(d, v))

with open(OUT, "w") as f:
    f.write("\n".join(lines) + "\n")
print("wrote", os.path.normpath(OUT), len(lines), "lines")
