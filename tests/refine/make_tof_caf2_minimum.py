#!/usr/bin/python3
"""A synthetic time-of-flight case for the least-squares minimum check: CaF2
(F m -3 m) on a POWGEN-like bank (Dtt1 22581.63, Dtt2 -1.21, 2 sin theta
1.4142136), logarithmic bins dt/t = 0.001 from 8,000 to 50,000 us,
back-to-back exponentials (rise alph1/d, decay beta0 + beta1/d^4) convolved
with a pseudo-Voigt of Gaussian variance Sig-2 d^4 + Sig-1 d^2 and Lorentzian
FWHM Gam-1 d, background polynomial of four terms about 30,000 us. Every
kind of time-of-flight quantity is refined: the zero and the cell (position),
Sig-2 (sigma^2), Gam-1 (gamma), alph1 (rise), beta0 (decay), the scale and
both B (intensity), the background.

The control file (tests/data/refine/tof_caf2.pcr) sets Wdt 400: every
reflection then reaches every point, as in the model, so the program and the
model compute the same function whatever the reach of the reflections.

  --simulate  writes tests/data/refine/tof_caf2.dat: the model at TRUE with
              Poisson noise (seed 7), sigma = sqrt(counts).
  (none)      scipy's least_squares from START, the program's converged
              point (the control file it rewrote), written to
              tests/data/refine/tof_caf2_example_minimum.txt.

Run: /usr/bin/python3 tests/refine/make_tof_caf2_minimum.py [--simulate]
"""
import os
import sys

import numpy as np

from independent_rietveld_model import Atom, Description, Model, fit_and_write

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "data", "refine", "tof_caf2.dat")
OUT = os.path.join(HERE, "..", "data", "refine", "tof_caf2_example_minimum.txt")

TOF = (22581.63, -1.21, 1.4142136)
FIXED = {"sig1": 10.0, "alph0": 0.0, "beta1": 0.01733}
TRUE = {"zero": -2.5, "bg0": 40.0, "bg1": -12.0, "bg2": 6.0, "bg3": -3.0, "scale": 60.0,
        "sig2": 210.0, "gam1": 6.0, "alph1": 0.26, "beta0": 0.092, "a": 5.4631, "Ca_B": 0.35, "F_B": 0.66}
# The program's converged point (its rewritten tof_caf2.pcr): the start only.
START = {"zero": -2.2159815, "bg0": 38.77477, "bg1": -13.479632, "bg2": 6.245546, "bg3": 0.08577941,
         "scale": 60.250538, "sig2": 207.4659, "gam1": 5.926432, "alph1": 0.23299618, "beta0": 0.08686781,
         "a": 5.4631057, "Ca_B": 0.3833599, "F_B": 0.63847905}
ATOMS = [Atom("Ca", "Ca", (0.0, 0.0, 0.0), 0.5, 0.02083), Atom("F", "F", (0.25, 0.25, 0.25), 0.7, 0.04167)]


def bins():
    return 8000.0 * np.exp(0.001 * np.arange(int(np.log(50000.0 / 8000.0) / 0.001) + 1))


def model(x, y, sigma):
    return Model(Description(x=x, y=y, weight=1.0 / sigma ** 2, space_group="F m -3 m",
                             cell=(5.4631, 5.4631, 5.4631, 90, 90, 90), atoms=ATOMS, lambdas=[], xray=False,
                             cthm=0.0, wdt=400.0, asylim=0.0, bkpos=30000.0, cell_ties={"b": "a", "c": "a"},
                             constant_step=False, tof=TOF, neutron_lengths={"F": 5.650}))


def simulate():
    x = bins()
    m = model(x, np.ones_like(x), np.ones_like(x))
    mean = m.pattern({**FIXED, **TRUE})
    counts = np.random.default_rng(7).poisson(mean).astype(float)
    sigma = np.sqrt(np.maximum(counts, 1.0))
    with open(DATA, "w") as f:
        f.write("XYDATA\n")
        # The reader takes the five lines after XYDATA as the heading.
        f.write("! CaF2, simulated time of flight (make_tof_caf2_minimum.py --simulate)\n")
        f.write(f"! {len(x)} points, logarithmic bins dt/t = 0.001\n")
        f.write("! Poisson counts of the model at TRUE (seed 7)\n")
        f.write("! x = time of flight (us), y = counts, sigma = sqrt(counts)\n")
        f.write("! no interpolation\n")
        for t, c, s in zip(x, counts, sigma):
            f.write(f"{t:.4f} {c:.1f} {s:.4f}\n")


def main():
    if sys.argv[1:] == ["--simulate"]:
        simulate()
        return
    x, y, sigma = np.loadtxt(DATA, skiprows=1, comments="!", unpack=True)
    fit_and_write(model(x, y, sigma), START, FIXED, OUT,
                  "scipy minimum of tests/data/refine/tof_caf2.pcr (make_tof_caf2_minimum.py)")


if __name__ == "__main__":
    main()
