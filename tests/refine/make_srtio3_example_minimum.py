#!/usr/bin/python3
"""Is the point where the program ends the single-bank time-of-flight example
(examples/srtio3-gem/srtio3.pcr with srtio3.dat) a least-squares minimum? The
example's model, built by independent_rietveld_model.py: neutron time of
flight with Dtt1, Dtt2, Zero and 2 sin theta fixed, the back-to-back
exponential profile with the rise fixed and the decay refined (beta0,
beta1), Sig-1, Gam-2 and Gam-1 refined, background polynomial of six terms
about 10000 us; SrTiO3 in I 4/m c m, O2 at (x, 1/2 - x, 0), both oxygens
anisotropic under the ties of the control file; the GSAS ALT (RALF) data
turned into intensities per microsecond, weights 1/sigma^2, the points below
2257 us excluded (with the last one below it).

The test runs one cycle of a control file the program rewrote (tests/data/
refine/srtio3_converged.pcr, NCY 1): the example's end refined again from
itself until a run ends where it starts, so that the reach of the reflections
it sets from that point (Ias 0; Model.first_cycle_ranges at START, by
bisection) is the reach of the refinement that ended there. scipy's
least_squares starts from START (the values of that control file), each
reflection held on the points of its range, and its minimum is written to
tests/data/refine/srtio3_example_minimum.txt: chi2 5e-7 below START, every
value within 0.02 esd. (A time-of-flight reflection reaches every point of
its range, so a control file rewritten by a run whose reach was set from
another start, as the example's own end, minimises another function: there
scipy went 4.4e-4 lower; --whole-run checks such an end against the reach of
its start, WHOLE_RUN_REACH.)

Run (about a quarter of an hour): /usr/bin/python3 tests/refine/make_srtio3_example_minimum.py
The whole refinement's check (a minute): ... make_srtio3_example_minimum.py --whole-run
"""
import os
import sys

import numpy as np

from independent_rietveld_model import Atom, Description, Model, fit_and_write, gauss_newton_check, read_gsas_alt_ralf

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "examples", "srtio3-gem", "srtio3.dat")
OUT = os.path.join(HERE, "..", "data", "refine", "srtio3_example_minimum.txt")

# The program's converged point (tests/data/refine/srtio3_converged.pcr): the start only.
START = {
    "bg0": 56.521656, "bg1": -1.78552735, "bg2": 28.2648602, "bg3": -43.5228195, "bg4": 136.14357,
    "bg5": -136.194489, "scale": 93.9330444, "a": 5.51215887, "c": 7.80557442,
    "O2_x": 0.241716594, "Sr_B": 0.247602344, "Ti_B": 0.172453061,
    "O1_b11": 0.00758945011, "O1_b33": 0.000162884055,
    "O2_b11": 0.0026603702, "O2_b33": -0.000185502417, "O2_b12": 0.000198293128,
    "sig1": 97.0909042, "gam2": -7.93944645, "gam1": 22.6544418, "beta0": 0.0208536033, "beta1": 0.0134061668,
}
FIXED = {"zero": -3.4, "alph1": 2.0}
O2_SUM = 0.24171959 + 0.2582804  # y = this - x (code -101 of y)
BETA = (0.0, 0.0, 0.0, 0.0, 0.0, 0.0)  # replaced by the refined values
ATOMS = [Atom("Sr", "Sr", (0.5, 0.0, 0.25), 0.163, 0.125), Atom("Ti", "Ti", (0.0, 0.0, 0.0), 0.164, 0.125),
         Atom("O1", "O", (0.0, 0.0, 0.25), 0.0, 0.125, BETA), Atom("O2", "O", (0.24157, 0.25843, 0.0), 0.0, 0.25, BETA)]


def derive(p):
    """The ties of the control file."""
    p["O2_y"] = O2_SUM - p["O2_x"]
    for label in ("O1", "O2"):
        p[label + "_b22"] = p[label + "_b11"]
        p.setdefault(label + "_b12", 0.0)
        p[label + "_b13"] = p[label + "_b23"] = 0.0
    return p


def model():
    x, y, var = read_gsas_alt_ralf(DATA)
    full = (x[0], x[-1])
    # Excluded 0-2257 us: the points up to the last one below 2257 us.
    n = int(np.searchsorted(x, 2257.0, side="left"))
    x, y, var = x[n:], y[n:], var[n:]
    m = Model(Description(x=x, y=y, weight=1.0 / var, space_group="I 4/m c m",
                          cell=(5.511663, 5.511663, 7.804635, 90, 90, 90), atoms=ATOMS, lambdas=[],
                          xray=False, cthm=0.0, wdt=12.0, asylim=0.0, bkpos=10000.0, cell_ties={"b": "a"},
                          derive=derive, constant_step=False, tof=(9050.170, -7.560, 1.9505), position_range=full))
    m.first_cycle_ranges({**FIXED, **START})
    return m


# The control file's starting values that set the whole refinement's reach.
WHOLE_RUN_REACH = {"sig1": 76.388, "gam2": 0.01, "gam1": 0.01, "beta0": 0.02742, "beta1": 0.00501, "a": 5.511663, "c": 7.804635}


def main():
    m = model()
    if sys.argv[1:] == ["--whole-run"]:
        gauss_newton_check(m, START, FIXED, WHOLE_RUN_REACH)
        return
    fit_and_write(m, START, FIXED, OUT, "scipy minimum of examples/srtio3-gem/srtio3.pcr (make_srtio3_example_minimum.py)")


if __name__ == "__main__":
    main()
