#!/usr/bin/python3
"""Where the SrTiO3 peaks of GEM bank 4 lie against the recorded calibration.

Independent of the program: the reflections of the recorded cell (SRTIO3_5K.EXP)
are placed at TOF = DIFC d + DIFA d^2 + ZERO with the EXP's constants; each
strong group of reflections (the tetragonal pairs within 0.4 % in time, with
no other significant reflection within 1.6 %) is fitted with its reflections
kept at their recorded separations and relative intensities (cctbx structure
factors x multiplicity x d^4), one common offset, and the time-of-flight
profile of the program (back-to-back exponentials, rise 2.0/d, convolved with
a pseudo-Voigt; scipy erfc and E1) whose variance, Lorentzian width and decay
are free per group. The offsets show how far the peak centres under this
profile sit from where the EXP's calibration and cell put them.

Usage: /usr/bin/python3 make_srtio3_peak_offsets.py   (from any folder)
"""
import os
import numpy as np
from cctbx import crystal, miller, xray
from cctbx.array_family import flex
from scipy.optimize import least_squares
from scipy.special import erfc, exp1

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "examples", "srtio3-gem", "srtio3.dat")
DIFC, DIFA, ZERO = 9050.17, -7.56, -3.40
A, C = 5.511663, 7.804635
ATOMS = [("SR", (0.5, 0.0, 0.25), 0.163), ("TI", (0.0, 0.0, 0.0), 0.164),
         ("O", (0.0, 0.0, 0.25), 0.523), ("O", (0.241573, 0.258427, 0.0), 0.215)]
LENGTHS = {"SR": 0.702, "TI": -0.3438, "O": 0.5803}


def read_ralf(path):
    """GSAS ALT/RALF: 4(F8.0,F7.4,F5.4) of TOF*32, y, sigma; y per unit time."""
    t, y, s = [], [], []
    for line in open(path).read().splitlines()[2:]:
        for k in range(4):
            f = line[k * 20:(k + 1) * 20]
            if f.strip():
                t.append(float(f[0:8]) / 32)
                y.append(float(f[8:15]) / 1e4)
                s.append(float(f[15:20]) / 1e4)
    t, y, s = map(np.array, (t, y, s))
    dt = np.diff(t)
    return t[:-1], 1000 * y[:-1] / dt, 1000 * s[:-1] / dt


def exp_e1(p):
    p = np.asarray(p, dtype=complex)
    out = np.empty_like(p)
    big = np.abs(p) > 40  # asymptotic series where exp(p) E1(p) would overflow
    acc, term = np.zeros_like(p[big]), 1 / p[big]
    for k in range(15):
        acc += term
        term = term * (-(k + 1)) / p[big]
    out[big] = acc
    out[~big] = np.exp(p[~big]) * exp1(p[~big])
    return out


def tch(hg, hl):
    """The combined FWHM and the Lorentzian fraction of Thompson, Cox & Hastings (1987)."""
    h = (hg**5 + 2.69269 * hg**4 * hl + 2.42843 * hg**3 * hl**2 + 4.47163 * hg**2 * hl**3
         + 0.07842 * hg * hl**4 + hl**5) ** 0.2
    q = hl / h
    return h, max(1.36603 * q - 0.47719 * q * q + 0.11116 * q**3, 1e-6)


def profile(delta, s2, gam, alpha, beta, form="P"):
    """Back-to-back exponentials convoluted with a pseudo-Voigt. Form "P": the
    program's (Gaussian of variance s2, Lorentzian of FWHM gam, mixing from 2
    sigma and gam); form "C": both parts at the combined FWHM of sqrt(8 ln2 s2)
    and gam."""
    if form == "P":
        _, eta = tch(2 * np.sqrt(s2), gam)
    else:
        h, eta = tch(np.sqrt(8 * np.log(2) * s2), gam)
        s2, gam = h * h / (8 * np.log(2)), h
    n = alpha * beta / (2 * (alpha + beta))
    u = alpha / 2 * (alpha * s2 + 2 * delta)
    v = beta / 2 * (beta * s2 - 2 * delta)
    y = (alpha * s2 + delta) / np.sqrt(2 * s2)
    z = (beta * s2 - delta) / np.sqrt(2 * s2)
    g = np.exp(np.minimum(u, 700)) * erfc(y) + np.exp(np.minimum(v, 700)) * erfc(z)
    lor = -np.imag(exp_e1(alpha * delta + 0.5j * alpha * gam)) - np.imag(exp_e1(-beta * delta + 0.5j * beta * gam))
    return n * ((1 - eta) * g + 2 * eta / np.pi * lor)


def main():
    x, yobs, sig = read_ralf(DATA)
    cs = crystal.symmetry(unit_cell=(A, A, C, 90, 90, 90), space_group_symbol="I 4/m c m")
    sc = flex.xray_scatterer()
    for typ, site, b in ATOMS:
        sc.append(xray.scatterer(label=typ, site=site, b=b, scattering_type=typ))
    st = xray.structure(crystal_symmetry=cs, scatterers=sc)
    st.scattering_type_registry(custom_dict={k: xray.eltbx.xray_scattering.gaussian(v) for k, v in LENGTHS.items()})
    ms = miller.build_set(cs, anomalous_flag=False, d_min=0.25)
    f = ms.structure_factors_from_scatterers(st, algorithm="direct").f_calc()
    d = np.array(ms.d_spacings().data())
    inten = np.array(flex.abs(f.data()) ** 2) * np.array(ms.multiplicities().data()) * d**4
    tof = DIFC * d + DIFA * d * d + ZERO
    used = np.zeros(len(d), bool)
    print("   d (A)  n   offset (us)")
    for k in np.argsort(-d):
        if used[k] or inten[k] < 0.03 * inten.max():
            continue
        t0, w = tof[k], 0.004 * tof[k]
        group = np.where(np.abs(tof - t0) < w)[0]
        used[group] = True
        others = (np.abs(tof - t0) < 4 * w) & ~np.isin(np.arange(len(d)), group) & (inten > 0.005 * inten[k])
        if others.any():
            continue
        lo, hi = tof[group].min() - 2.5 * w, tof[group].max() + 4 * w
        if lo < 2257.0 or hi > x[-1] + 4 * w:  # the refined range (EXP: EXC 0-2.257 ms)
            continue
        m = (x > lo) & (x < hi)
        xs, ys, ss = x[m], yobs[m], sig[m]
        rel = inten[group] / inten[group].sum()

        def model(p):
            shift, area, s2, gam, beta, b0, b1 = p
            y = b0 + b1 * (xs - t0)
            for j, r in zip(group, rel):
                y = y + area * r * profile(xs - tof[j] - shift, abs(s2), abs(gam), 2.0 / d[j], abs(beta))
            return y

        p0 = [0.0, (ys.max() - ys.min()) * 0.01 * t0, (0.0008 * t0) ** 2, 0.0005 * t0, 0.03, ys.min(), 0.0]
        fit = least_squares(lambda p: (model(p) - ys) / ss, p0)
        cov = np.linalg.pinv(fit.jac.T @ fit.jac) * np.sum(fit.fun**2) / (len(ys) - len(p0))
        print(f"{d[k]:8.4f} {len(group):2d} {fit.x[0]:8.2f}({np.sqrt(cov[0, 0]):.2f})")


if __name__ == "__main__":
    main()
