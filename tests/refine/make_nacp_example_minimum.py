#!/usr/bin/python3
"""Is the point where the program ends the two-phase time-of-flight example
(examples/nac-powgen/nacp.pcr with nacp.dat) a least-squares minimum? The
example's model, built by independent_rietveld_model.py: neutron time of
flight with Dtt1, Dtt2 and 2 sin theta fixed and the zero refined, the
back-to-back exponential profile with fixed rise and decay, Sig-2 and Gam-1
refined for NAC, background polynomial of six terms about 40000 us;
Na2Ca3Al2F14 in I 21 3 with anisotropic betas under the ties of the control
file, CaF2 in F m 3 m with its own scale, cell and B; x, y, sigma data of
variable (logarithmic) step, weights 1/sigma^2. The program's table gives
fluorine 5.650 fm (cctbx's, from Sears 1992: 5.654 fm): the model takes the
program's, the length the control file means.

The test runs one cycle of a control file the program rewrote (tests/data/
refine/nacp_converged.pcr, NCY 1): the example's end refined again from
itself until a run ends where it starts, so that the reach of the reflections
it sets from that point (Ias 0; Model.first_cycle_ranges at START, by
bisection) is the reach of the refinement that ended there. A time-of-flight
reflection reaches every point of its range, so the model evaluates each
reflection on the points whose range holds it. scipy's least_squares starts
from START (the values of that control file), those points held, and its
minimum is written to tests/data/refine/nacp_example_minimum.txt: chi2 2e-9
below START, every value within 0.1 esd.

A control file rewritten by a run whose reach was set from another start (the
example's own end: the control file's Zero 4.41, Sig-2 203.581, Gam-1 10.651,
the starting cells) minimises another function: there scipy went 8.4e-4
lower, while for that run's own reach (--whole-run, WHOLE_RUN_REACH) one
Gauss-Newton step of the model lowered chi2 by 2.6e-7 only.

Run (about half an hour): /usr/bin/python3 tests/refine/make_nacp_example_minimum.py
The whole refinement's check (minutes): ... make_nacp_example_minimum.py --whole-run
"""
import os
import sys

import numpy as np

from independent_rietveld_model import Atom, Description, Model, Phase, fit_and_write, gauss_newton_check

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "examples", "nac-powgen", "nacp.dat")
OUT = os.path.join(HERE, "..", "data", "refine", "nacp_example_minimum.txt")

# The program's converged point (tests/data/refine/nacp_converged.pcr): the start only.
START = {
    "zero": -0.269566298, "bg0": 19.8572159, "bg1": -1.29320562, "bg2": 11.8507872, "bg3": -27.9210815,
    "bg4": 10.4068727, "bg5": 2.07298923,
    "scale": 3.44033599, "sig2": 411.123657, "gam1": 22.81106, "a": 10.2514696,
    "Ca_x": 0.466528803, "Ca_b11": 0.00118803082, "Ca_b22": 0.00132194464, "Ca_b33": 0.00114049134,
    "Ca_b23": 3.54954245e-05,
    "Al_x": 0.247708529, "Al_b11": 0.000958579476, "Al_b12": 4.60732845e-05,
    "Na_x": 0.0849519372, "Na_b11": 0.00450890325, "Na_b12": -0.00106166338,
    "F1_x": 0.138777956, "F1_y": 0.305915266, "F1_z": 0.120552383,
    "F1_b11": 0.00175825972, "F1_b22": 0.00203018892, "F1_b33": 0.00181255653,
    "F1_b12": -0.000183901197, "F1_b13": -0.000553095946, "F1_b23": 0.00058535143,
    "F2_x": 0.363750607, "F2_y": 0.362906784, "F2_z": 0.186953276,
    "F2_b11": 0.00196772302, "F2_b22": 0.00251594372, "F2_b33": 0.00233464711,
    "F2_b12": -0.00112182286, "F2_b13": -0.000201848277, "F2_b23": 0.00058826746,
    "F3_x": 0.461415887, "F3_b11": 0.00150665559, "F3_b12": 0.000323327462,
    "ph2.scale": 4.28197575, "ph2.a": 5.4646492, "ph2.Ca_B": 0.352170736, "ph2.F_B": 0.664289176,
}
PROFILE = {"sig1": 10.0, "alph1": 0.25746, "beta0": 0.09156, "beta1": 0.01733}
FIXED = {**PROFILE, **{"ph2." + n: v for n, v in PROFILE.items()}, "ph2.sig2": 203.581, "ph2.gam1": 10.651}
BETA = (0.002, 0.002, 0.002, 0.0, 0.0, 0.0)  # replaced by the refined values
NAC = [Atom("Ca", "Ca", (0.4665, 0.0, 0.25), 0.0, 0.5, BETA),
       Atom("Al", "Al", (0.2487, 0.2487, 0.2487), 0.0, 0.33333, BETA),
       Atom("Na", "Na", (0.0846, 0.0846, 0.0846), 0.0, 0.33333, BETA),
       Atom("F1", "F", (0.1382, 0.3058, 0.1206), 0.0, 1.0, BETA),
       Atom("F2", "F", (0.3640, 0.3626, 0.1870), 0.0, 1.0, BETA),
       Atom("F3", "F", (0.4614, 0.4614, 0.4614), 0.0, 0.33333, BETA)]
CAF2 = Phase("ph2.", "F m -3 m", (5.463, 5.463, 5.463, 90, 90, 90),
             [Atom("Ca", "Ca", (0.0, 0.0, 0.0), 0.5, 0.02083), Atom("F", "F", (0.25, 0.25, 0.25), 0.7, 0.04167)],
             cell_ties={"b": "a", "c": "a"})


def derive(p):
    """The ties of the control file: the special positions x,x,x (beta11 =
    beta22 = beta33, beta12 = beta13 = beta23) and 12b (beta12 = beta13 = 0)."""
    for label in ("Al", "Na", "F3"):
        p[label + "_y"] = p[label + "_z"] = p[label + "_x"]
        p[label + "_b22"] = p[label + "_b33"] = p[label + "_b11"]
        p[label + "_b13"] = p[label + "_b23"] = p[label + "_b12"]
    p["Ca_b12"] = p["Ca_b13"] = 0.0
    return p


def model():
    x, y, sigma = np.loadtxt(DATA, skiprows=1, comments="!", unpack=True)
    m = Model(Description(x=x, y=y, weight=1.0 / sigma ** 2, space_group="I 21 3",
                          cell=(10.251, 10.251, 10.251, 90, 90, 90), atoms=NAC, lambdas=[],
                          xray=False, cthm=0.0, wdt=8.0, asylim=0.0, bkpos=40000.0, cell_ties={"b": "a", "c": "a"},
                          derive=derive, phases=[CAF2], constant_step=False, tof=(22581.631, -1.210, 1.4142137),
                          neutron_lengths={"F": 5.650}))
    m.first_cycle_ranges({**FIXED, **START})
    return m


# The control file's starting values that set the whole refinement's reach.
WHOLE_RUN_REACH = {"zero": 4.41, "sig2": 203.581, "gam1": 10.651, "a": 10.251, "ph2.a": 5.463}


def main():
    m = model()
    if sys.argv[1:] == ["--whole-run"]:
        gauss_newton_check(m, START, FIXED, WHOLE_RUN_REACH)
        return
    fit_and_write(m, START, FIXED, OUT, "scipy minimum of examples/nac-powgen/nacp.pcr (make_nacp_example_minimum.py)")


if __name__ == "__main__":
    main()
