#!/usr/bin/python3
"""Is the point where the program ends the two-phase synchrotron example
(examples/nac-11bm/nac.pcr with nac.dat) a least-squares minimum? The
example's model, built by independent_rietveld_model.py: X-rays of 0.413909 A
with no polarisation factor (Cthm 0) and the absorption of a capillary
(muR 0.18), pseudo-Voigt peaks within 8 FWHM, mixing Shape1 + X 2theta, the
1993 asymmetry (Asy1, Asy2) below 10 degrees, zero point, background
polynomial of six terms about 10 degrees; Na2Ca3Al2F14 in I 21 3 with
anisotropic betas under the ties of the control file, and CaF2 in F m 3 m
with fixed B and its own scale, Shape1, W and cell (U, V, X and the asymmetry
shared); form factors and f', f'' of the control file; x, y, sigma data of
variable step, weights 1/sigma^2, the points from the last one below 49.9996
degrees on excluded.

The whole refinement's own last chi2 is that of the model before its last
shifts, so the comparison is made, as for the PbSO4 neutron example, on one
cycle of the control file the program rewrote at the end of the example
(tests/data/refine/nac_converged.pcr, NCY 1), the reach of the reflections set
from that point (Ias 0; Model.first_cycle_ranges at START, by bisection on the
abscissas of variable step). scipy's least_squares starts from START (the
values of that control file), the peak windows held where they are there,
and its minimum is written to tests/data/refine/nac_example_minimum.txt.

What it shows (no test row: the program's result differs from it). At START
the two calculated patterns agree closely (sum of w (ycalc - ycalc')^2 = 3.8,
the largest difference 77 counts on peaks of 2e5; the program's pattern read
from its difference file, Ppl 3), but their chi2 differ by 2.0e-4 (program
7.490294, model 7.488805): the differences are shifts of about 1e-6 degree
(5e-8 relative) of the sharpest peaks (FWHM 0.005 degree), the rounding of
single-precision positions, and the strongest peaks are misfitted by up to
40 sigma, so so small a shift changes chi2 by that much. (Scaling the model's
positions by 1 - 6e-8 halves the largest difference.) For the same reason the
cell is defined by the program only to a step of its single-precision value
(9.5e-7 A) against an esd of 3.5e-6 A: after the cycle the cell of NAC stays
at 10.2513351, 0.24 esd below scipy's 10.2513360, ph2.eta is 0.16 esd and
ph2.scale 0.10 esd off, and scipy's chi2 is 3.0e-5 below the model's at
START.

Run (about a minute): /usr/bin/python3 tests/refine/make_nac_example_minimum.py
"""
import os

import numpy as np

from independent_rietveld_model import Atom, Description, Model, Phase, fit_and_write

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "examples", "nac-11bm", "nac.dat")
OUT = os.path.join(HERE, "..", "data", "refine", "nac_example_minimum.txt")

# The program's converged point (the control file it rewrote): the start only.
START = {
    "zero": -0.00004059099, "bg0": 0.2852913e3, "bg1": 0.14811084e3, "bg2": -0.57022367e1,
    "bg3": -0.6863391e2, "bg4": 0.29815176e2, "bg5": -0.37117524e1,
    "scale": 0.5970492e-4, "eta": 0.54155993,
    "U": 0.0010549298, "V": -0.0001989302, "W": 0.00003488897, "X": 0.0013555731,
    "a": 10.251335, "asy1": 0.009113923, "asy2": 0.0020326138,
    "Ca_x": 0.46640065, "Ca_b11": 0.0014147647, "Ca_b22": 0.0015564744, "Ca_b33": 0.0012056362,
    "Ca_b23": 0.0000952222,
    "Al_x": 0.24777667, "Al_b11": 0.0012233985, "Al_b12": -0.00023017642,
    "Na_x": 0.08497607, "Na_b11": 0.0044676885, "Na_b12": -0.0011141397,
    "F1_x": 0.13990283, "F1_y": 0.3054879, "F1_z": 0.12191695,
    "F1_b11": 0.0019003329, "F1_b22": 0.0018727514, "F1_b33": 0.0017883542,
    "F1_b12": 0.00008487314, "F1_b13": -0.00060599076, "F1_b23": 0.00042994064,
    "F2_x": 0.3639988, "F2_y": 0.36200303, "F2_z": 0.18915477,
    "F2_b11": 0.00197985, "F2_b22": 0.0036230762, "F2_b33": 0.0025299941,
    "F2_b12": -0.0010673341, "F2_b13": 0.00001973524, "F2_b23": 0.00071526377,
    "F3_x": 0.46155867, "F3_b11": 0.002153977, "F3_b12": -0.0007515774,
    "ph2.scale": 0.4033336e-4, "ph2.eta": 0.5961878, "ph2.W": 0.000058639376, "ph2.a": 5.464692,
}
BETA = (0.002, 0.002, 0.002, 0.0, 0.0, 0.0)  # replaced by the refined values
NAC = [Atom("Ca", "Ca2+", (0.4665, 0.0, 0.25), 0.0, 0.5, BETA),
       Atom("Al", "Al3+", (0.2487, 0.2487, 0.2487), 0.0, 0.333333, BETA),
       Atom("Na", "Na1+", (0.0846, 0.0846, 0.0846), 0.0, 0.333333, BETA),
       Atom("F1", "F1-", (0.1382, 0.3058, 0.1206), 0.0, 1.0, BETA),
       Atom("F2", "F1-", (0.3640, 0.3626, 0.1870), 0.0, 1.0, BETA),
       Atom("F3", "F1-", (0.4614, 0.4614, 0.4614), 0.0, 0.333333, BETA)]
CAF2 = Phase("ph2.", "F m -3 m", (5.463, 5.463, 5.463, 90, 90, 90),
             [Atom("Ca", "Ca2+", (0.0, 0.0, 0.0), 0.5, 0.020833), Atom("F", "F1-", (0.25, 0.25, 0.25), 0.7, 0.041667)],
             cell_ties={"b": "a", "c": "a"})
# The control file's table: a1 b1 a2 b2 a3 b3 a4 b4 c, and f', f''.
TABLE = {
    "Ca2+": ((15.63480, -0.00740, 7.95180, 0.60890, 8.43720, 10.31160, 0.85370, 25.99050, -14.87500), (0.071, 0.1052)),
    "Al3+": ((4.17450, 1.93820, 3.38760, 4.14550, 1.20300, 0.22880, 0.52810, 8.28520, 0.70680), (0.0115, 0.0166)),
    "Na1+": ((3.25650, 2.66710, 3.93620, 6.11530, 1.39980, 0.20010, 1.00320, 14.03900, 0.40400), (0.0041, 0.0079)),
    "F1-": ((3.63220, 5.27760, 3.51060, 14.73530, 1.26060, 0.44230, 0.94070, 47.34370, 0.65340), (-0.0001, 0.0031)),
}


def derive(p):
    """The ties of the control file: shared codes and the special positions
    x,x,x (beta11 = beta22 = beta33, beta12 = beta13 = beta23)."""
    for n in ("U", "V", "X", "asy1", "asy2"):
        p["ph2." + n] = p[n]
    for label in ("Al", "Na", "F3"):
        p[label + "_y"] = p[label + "_z"] = p[label + "_x"]
        p[label + "_b22"] = p[label + "_b33"] = p[label + "_b11"]
        p[label + "_b13"] = p[label + "_b23"] = p[label + "_b12"]
    p["Ca_b12"] = p["Ca_b13"] = 0.0
    return p


def model():
    x, y, sigma = np.loadtxt(DATA, skiprows=6, comments="!", unpack=True)
    # Excluded from 49.9996 degrees: from the last point below it on.
    n = int(np.searchsorted(x, 49.9996, side="left")) - 1
    x, y, sigma = x[:n], y[:n], sigma[:n]
    form_factors = {t: (c[0:8:2], c[1:8:2], c[8]) for t, (c, _) in TABLE.items()}
    m = Model(Description(x=x, y=y, weight=1.0 / sigma ** 2, space_group="I 21 3",
                          cell=(10.251, 10.251, 10.251, 90, 90, 90), atoms=NAC, lambdas=[(0.413909, 1.0)],
                          xray=True, cthm=0.0, wdt=8.0, asylim=10.0, bkpos=10.0, cell_ties={"b": "a", "c": "a"},
                          derive=derive, phases=[CAF2], form_factors=form_factors,
                          anomalous={t: f for t, (_, f) in TABLE.items()}, mur=0.18, constant_step=False,
                          position_range=(0.5, 59.9893)))
    m.first_cycle_ranges(START)
    return m


def main():
    m = model()
    fit_and_write(m, START, {}, OUT, "scipy minimum of examples/nac-11bm/nac.pcr (make_nac_example_minimum.py)")


if __name__ == "__main__":
    main()
