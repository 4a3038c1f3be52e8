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

A whole refinement takes over three seconds here, so the test runs one cycle
of the control file the program rewrote at the end of the example (tests/data/
refine/srtio3_converged.pcr, NCY 1), the reach of the reflections set from
that point (Ias 0; Model.first_cycle_ranges at START, by bisection). scipy's
least_squares starts from START (the values of that control file), each
reflection held on the points of its range, and its minimum is written to
tests/data/refine/srtio3_example_minimum.txt.

What it shows (no test row), as for the time-of-flight NAC example
(make_nacp_example_minimum.py): the model gives the cycle's chi2 (240.0949
against the program's 240.0931), and the values after the cycle all lie
within 0.1 esd of scipy's minimum, but that minimum is 4.4e-4 below the chi2
at START (the background up to 0.49 esd, beta0 0.10 esd away), because the
whole refinement's reach was set from the control file's start (WHOLE_RUN_REACH).
For that reach START is a minimum: one Gauss-Newton step lowers chi2 by
3.2e-7 and moves no value by more than 0.07 esd (--whole-run).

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
    "bg0": 0.5687386e2, "bg1": -0.18426024e1, "bg2": 0.27596355e2, "bg3": -0.46666725e2, "bg4": 0.13719495e3,
    "bg5": -0.13033612e3, "scale": 0.9395126e2, "a": 5.5121617, "c": 7.805563,
    "O2_x": 0.24171959, "Sr_B": 0.24766801, "Ti_B": 0.17316988,
    "O1_b11": 0.0076056495, "O1_b33": 0.0001767297,
    "O2_b11": 0.002666376, "O2_b33": -0.00019287875, "O2_b12": 0.00019454837,
    "sig1": 97.18454, "gam2": -7.950955, "gam1": 22.663874, "beta0": 0.020834895, "beta1": 0.01341503,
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
