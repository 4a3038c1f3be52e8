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

The test runs the whole example (about three seconds). The program's
reflection ranges follow the peaks as they widen from the control file's
start, so each peak reaches the points within 8 of its FWHM at the converged
point, as in the model. scipy's least_squares starts from START (the values
of the control file the program rewrote), the peak windows and the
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
    "sycos": 0.0101819821, "sysin": -0.0186627526,
    "bg0": 190.333862, "bg1": -34.4473801, "bg2": 87.4547882, "bg3": -185.357956,
    "bg4": -15.3423195, "bg5": 147.970108,
    "scale": 1.05068386, "eta": 0.0981856436,
    "U": 0.148486629, "V": -0.132502869, "W": 0.0890011638, "X": 0.00226977281,
    "a": 5.73193455, "b": 7.67272329, "c": 5.53467369, "sl": 0.0292166155,
    "La_x": 0.0484963097, "La_z": -0.00777287735, "La_B": 0.140224278, "Mn_B": 0.151415929,
    "O1_x": 0.487739891, "O1_z": 0.0745078623, "O1_B": 0.209606513,
    "O2_x": 0.305204868, "O2_y": 0.0384838246, "O2_z": 0.724960268, "O2_B": 0.252195716,
    "ph2.Mn_Rx": 3.54612207,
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
    return m


def main():
    m = model()
    fit_and_write(m, START, FIXED, OUT, "scipy minimum of examples/lamno3-bt1/lamno3.pcr (make_lamno3_example_minimum.py)")


if __name__ == "__main__":
    main()
