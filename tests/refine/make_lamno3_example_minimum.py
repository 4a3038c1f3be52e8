#!/usr/bin/python3
"""Is the point where the program ends the magnetic neutron example
(examples/lamno3-bt1/lamno3.pcr with lamno3.dat) a least-squares minimum? The
example's model, built by independent_rietveld_model.py: neutrons of 1.5403 A,
pseudo-Voigt peaks within 8 FWHM, mixing Shape1 + X 2theta, with the axial
divergence of Finger, Cox and Jephcoat (S/L = D/L, one refined value), zero
point fixed, the Sycos and Sysin shifts, background polynomial of six terms
about 80 degrees; LaMnO3 in P n m a, and the A-type order of the Mn moments
along a (P n'm a') as a second, magnetic phase with the eight operators of
P n m a and their magnetic matrices on the reflections of P -1, the Mn3+
<j0> form factor, its scale, widths, cell and the Mn B tied to the first
phase; weights 1/sigma^2 of the GSAS ESD file; the points up to 6 degrees
and from 156 degrees on excluded.

The test runs the whole example (about three seconds). Its reflection
ranges are set in the first cycle (Ias 0) from the control file's start (U
0.1329, V -0.1654, W 0.1003, no shifts, the starting cell), and so are the
model's (Model.first_cycle_ranges; only the reflections whose position lies
in the data's range, 3 to 167.75 degrees, count). The reach matters here: the
axial divergence spreads the peaks beyond 8 FWHM on their low side, and a
reach set at the converged widths instead gives another minimum (the
background 0.56 esd and chi2 4.4e-4 lower), which is why the test cannot run
one cycle of the control file the program rewrote. scipy's least_squares
starts from START (the values of that control file), the peak windows and the
quadrature orders held where they are there, and its minimum is written to
tests/data/refine/lamno3_example_minimum.txt. The magnetic scattering length
of the model (CODATA) is 0.02 % below the program's 0.2696, so the moment
differs by 0.04 esd.

Run: /usr/bin/python3 tests/refine/make_lamno3_example_minimum.py
"""
import os

import periodictable

from independent_rietveld_model import Atom, Description, Model, Phase, fit_and_write, read_gsas_esd

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "examples", "lamno3-bt1", "lamno3.dat")
OUT = os.path.join(HERE, "..", "data", "refine", "lamno3_example_minimum.txt")

# The program's converged point (the control file it rewrote): the start only.
START = {
    "sycos": 0.010162979, "sysin": -0.01862377,
    "bg0": 0.1908349e3, "bg1": -0.3367997e2, "bg2": 0.8673796e2, "bg3": -0.1855875e3,
    "bg4": -0.14935577e2, "bg5": 0.14715242e3,
    "scale": 0.10508761e1, "eta": 0.09792689,
    "U": 0.14846617, "V": -0.13242917, "W": 0.08899685, "X": 0.0022659397,
    "a": 5.731934, "b": 7.6727214, "c": 5.534677, "sl": 0.029217303,
    "La_x": 0.0484855, "La_z": -0.007783722, "La_B": 0.14101392, "Mn_B": 0.1523076,
    "O1_x": 0.4877557, "O1_z": 0.07450558, "O1_B": 0.21134838,
    "O2_x": 0.30519477, "O2_y": 0.038477432, "O2_z": 0.7249487, "O2_B": 0.25338513,
    "ph2.Mn_Rx": 3.545762,
}
FIXED = {"zero": 0.0004}
CELL = (5.7327, 7.67381, 5.53544, 90, 90, 90)
NUCLEAR = [Atom("La", "La", (0.0482, 0.25, -0.00784), 0.171, 0.5),
           Atom("Mn", "Mn", (0.0, 0.0, 0.5), 0.182, 0.5),
           Atom("O1", "O", (0.48775, 0.25, 0.07436), 0.264, 0.5),
           Atom("O2", "O", (0.3053, 0.03865, 0.72484), 0.297, 1.0)]
# P n m a with the time reversal of P n'm a' (magnetic matrices theta det(R) R).
OPERATORS = [("x,y,z", "u,v,w"), ("-x,y+1/2,-z", "-u,v,-w"), ("-x,-y,-z", "u,v,w"), ("x,-y+1/2,z", "-u,v,-w"),
             ("x+1/2,-y+1/2,-z+1/2", "-u,v,w"), ("-x+1/2,-y,z+1/2", "u,v,-w"),
             ("-x+1/2,y+1/2,z+1/2", "-u,v,w"), ("x+1/2,y,-z+1/2", "u,v,-w")]
MAGNETIC = Phase("ph2.", "P -1", CELL,
                 [Atom("Mn", "Mn", (0.0, 0.0, 0.5), 0.182, 0.5, moment=(3.0, 0.0, 0.0),
                       j0=periodictable.Mn.magnetic_ff[3].j0)],
                 magnetic=OPERATORS)


def derive(p):
    """The ties of the control file: the magnetic phase shares the first
    phase's codes."""
    for n in ("scale", "eta", "X", "U", "V", "W", "a", "b", "c", "sl", "Mn_B"):
        p["ph2." + n] = p[n]
    return p


def model():
    x, y, var = read_gsas_esd(DATA)
    # Excluded 0-6 and 156-180 degrees: the points up to 6.0 and from 156.0 on.
    x, y, var = x[61:3060], y[61:3060], var[61:3060]
    m = Model(Description(x=x, y=y, weight=1.0 / var, space_group="P n m a", cell=CELL, atoms=NUCLEAR,
                          lambdas=[(1.5403, 1.0)], xray=False, cthm=0.0, wdt=8.0, asylim=160.0, bkpos=80.0,
                          axial=True, dl_is_sl=True, derive=derive, phases=[MAGNETIC],
                          position_range=(3.0, 167.75)))
    # Ias 0: the reach of each reflection is set in the first cycle, from the
    # control file's start.
    m.first_cycle_ranges({**FIXED, **START, "sycos": 0.0, "sysin": 0.0, "U": 0.1329, "V": -0.1654, "W": 0.1003,
                          "a": CELL[0], "b": CELL[1], "c": CELL[2]})
    return m


def main():
    m = model()
    fit_and_write(m, START, FIXED, OUT, "scipy minimum of examples/lamno3-bt1/lamno3.pcr (make_lamno3_example_minimum.py)")


if __name__ == "__main__":
    main()
