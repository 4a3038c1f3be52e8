#!/usr/bin/python3
"""An independent Rietveld fit of the PbSO4 laboratory X-ray pattern
(examples/pbso4/pbso4x.dat, the GSAS file PBSO4.XRA), the reference of the
measured-refinement test for tests/data/refine/pbso4x_plain.pcr.

Nothing of the program is used: structure factors from cctbx (International
Tables 1992 form factors, Sasaki's f' and f'' at Cu Ka1), the pattern from the
textbook formulas, the fit by scipy's least_squares from the same start
(Wyckoff's structure). The model is that of the control file:
- Cu Ka1 1.5405 and Ka2 1.5443 A, I(Ka2)/I(Ka1) = 0.5; each line at its own
  Bragg angle 2theta_k + Zero with its own Lorentz-polarisation factor
  (1 + cos^2 2theta)/(2 sin^2 theta cos theta) (Bragg-Brentano, no
  monochromator);
- pseudo-Voigt peaks of one mixing eta, FWHM^2 = U tan^2 + V tan + W
  (Caglioti, Paoletti and Ricci 1958), each computed within 8 FWHM of its
  centre;
- background sum_j B_j (2theta/60 - 1)^j, j = 0..5; weights 1/yobs;
- x, y, z free by site symmetry and one isotropic B per atom.
Writes tests/data/refine/pbso4x_independent_fit.txt: name, value, standard
deviation sqrt(diag((J^T W J)^-1) chi2), and Rwp in per cent.

Run: /usr/bin/python3 tests/refine/make_pbso4x_independent_fit.py
"""
import os

import numpy as np
from cctbx import crystal, miller, xray
from cctbx.array_family import flex
from cctbx.eltbx import sasaki
from scipy.optimize import least_squares

from make_peak_position_references import read_gsas_std

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "examples", "pbso4", "pbso4x.dat")
OUT = os.path.join(HERE, "..", "data", "refine", "pbso4x_independent_fit.txt")

L1, L2, RATIO = 1.5405, 1.5443, 0.5
X = 10.0 + 0.025 * np.arange(6001)
LABELS = ["Pb", "S", "O1", "O2", "O3"]
ELEMENT = {"Pb": "Pb", "S": "S", "O1": "O", "O2": "O", "O3": "O"}
START = {"Pb": (0.1882, 0.25, 0.167), "S": (0.063, 0.25, 0.686), "O1": (-0.095, 0.25, 0.600),
         "O2": (0.181, 0.25, 0.543), "O3": (0.085, 0.026, 0.806)}
FREE = [("Pb", 0), ("Pb", 2), ("S", 0), ("S", 2), ("O1", 0), ("O1", 2), ("O2", 0), ("O2", 2),
        ("O3", 0), ("O3", 1), ("O3", 2)]
# zero, B0..B5, scale, eta, U, V, W, a, b, c, the coordinates, the five B
NAMES = (["zero"] + [f"bg{j}" for j in range(6)] + ["scale", "eta", "U", "V", "W", "a", "b", "c"]
         + [f"{l}_{'xyz'[j]}" for l, j in FREE] + [f"{l}_B" for l in LABELS])
P0 = ([0.0, 400.0, 0, 0, 0, 0, 0, 1.0, 0.5, 0.01, -0.01, 0.01, 8.48, 5.398, 6.958]
      + [START[l][j] for l, j in FREE] + [0.79] * 5)
FIRST_ATOM = 15


SYMMETRY = crystal.symmetry(unit_cell=(8.48, 5.398, 6.958, 90, 90, 90), space_group_symbol="P n m a")
INDICES = miller.build_set(SYMMETRY, anomalous_flag=False, d_min=L1 / 2 / np.sin(np.radians(80.5))).indices()
MULT = np.array(miller.set(SYMMETRY, INDICES, anomalous_flag=False).multiplicities().data())


def structure_factors(p):
    sites = {l: list(START[l]) for l in LABELS}
    for k, (l, j) in enumerate(FREE):
        sites[l][j] = p[FIRST_ATOM + k]
    bs = p[FIRST_ATOM + len(FREE):]
    cs = crystal.symmetry(unit_cell=tuple(p[12:15]) + (90, 90, 90), space_group_symbol="P n m a")
    scatterers = []
    for l, b in zip(LABELS, bs):
        sc = xray.scatterer(label=l, site=tuple(sites[l]), u=b / (8 * np.pi ** 2), scattering_type=ELEMENT[l])
        t = sasaki.table(ELEMENT[l]).at_angstrom(L1)
        sc.fp, sc.fdp = t.fp(), t.fdp()
        scatterers.append(sc)
    xs = xray.structure(crystal_symmetry=cs, scatterers=flex.xray_scatterer(scatterers))
    xs.scattering_type_registry(table="it1992")
    ms = miller.set(cs, INDICES, anomalous_flag=False)
    f = ms.structure_factors_from_scatterers(xs, algorithm="direct").f_calc()
    return np.abs(np.array(f.data())) ** 2, np.array(ms.d_spacings().data())


def pattern(p):
    zero, bg, (scale, eta, U, V, W) = p[0], p[1:7], p[7:12]
    f2, d = structure_factors(p)
    t = X / 60.0 - 1.0
    y = sum(bg[j] * t ** j for j in range(6))
    for lam, w in ((L1, 1.0), (L2, RATIO)):
        s = lam / (2 * d)
        on = s < 1.0
        th = np.arcsin(s[on])
        T = 2 * np.degrees(th) + zero
        lp = (1 + np.cos(2 * th) ** 2) / (2 * np.sin(th) ** 2 * np.cos(th))
        intensity = scale * 1e-3 * MULT[on] * f2[on] * lp * w
        H = np.sqrt(U * np.tan(th) ** 2 + V * np.tan(th) + W)
        for Tk, Hk, Ik in zip(T, H, intensity):
            if not (X[0] <= Tk <= X[-1]):
                continue
            lo, hi = np.searchsorted(X, Tk - 8 * Hk), np.searchsorted(X, Tk + 8 * Hk, side="right")
            u = (X[lo:hi] - Tk) / Hk
            y[lo:hi] += Ik * (eta * 2 / (np.pi * Hk) / (1 + 4 * u * u)
                              + (1 - eta) * 2 * np.sqrt(np.log(2) / np.pi) / Hk * np.exp(-4 * np.log(2) * u * u))
    return y


def main():
    _, y = read_gsas_std(DATA, 6001, 10.0, 0.025)
    w = 1 / np.sqrt(y)
    fit = least_squares(lambda p: (y - pattern(p)) * w, P0, method="lm", x_scale="jac", xtol=1e-12, ftol=1e-12)
    S = float(np.sum(fit.fun ** 2))
    chi2 = S / (len(y) - len(P0))
    sd = np.sqrt(np.diag(np.linalg.inv(fit.jac.T @ fit.jac)) * chi2)
    with open(OUT, "w") as f:
        f.write("# name value sigma: independent fit of pbso4x.dat (make_pbso4x_independent_fit.py)\n")
        for n, v, s in zip(NAMES, fit.x, sd):
            f.write(f"{n} {v:.8e} {s:.8e}\n")
        f.write(f"Rwp {100 * np.sqrt(S / np.sum(y)):.6f} 0\n")
    print(dict(zip(NAMES, np.round(fit.x, 6))), 100 * np.sqrt(S / np.sum(y)))


if __name__ == "__main__":
    main()
