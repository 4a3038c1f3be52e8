#!/usr/bin/python3
"""Is the point where the program ends the PbSO4 X-ray example
(examples/pbso4/pbso4x.pcr with pbso4x.dat) a least-squares minimum? The
example's model, built by independent_rietveld_model.py: Cu Ka1 1.5405 and
Ka2 1.5443 A (ratio 0.5), Cthm 1, pseudo-Voigt peaks within 8 FWHM, the 1993
asymmetry (Asy1-Asy4) below 40 degrees, zero point, background polynomial
of six terms about 60 degrees, x, y, z free by site symmetry and one B per
atom; weights 1/yobs. scipy's least_squares starts from the values the
program converged to (START, copied from the control file it rewrote) and
its minimum is written to tests/data/refine/pbso4x_example_minimum.txt:
name, value, sigma = sqrt(diag((J^T W J)^-1) chi2), chi2 = S/(N - P) at the
minimum, and chi2_start at the start.

The peak windows are held where they are at the start (Model.freeze_windows):
a point entering or leaving a peak's 8-FWHM window is a step in chi2 that
no derivative follows. With the windows free, least_squares finds a chi2
1.5e-4 lower, every value within 0.05 esd of the program's, and the line
from the program's point to that one shows the drop to be one step of 2.5 in
S (of 17337) where a point crosses a window edge, the smooth part falling by
0.04.

Run: /usr/bin/python3 tests/refine/make_pbso4x_example_minimum.py
"""
import os

import numpy as np

from independent_rietveld_model import Atom, Description, Model, fit_and_write
from make_peak_position_references import read_gsas_std

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "examples", "pbso4", "pbso4x.dat")
OUT = os.path.join(HERE, "..", "data", "refine", "pbso4x_example_minimum.txt")

# The program's converged point (its rewritten pbso4x.pcr): the start only.
START = {
    "zero": -0.036446176, "bg0": 136.12415, "bg1": 35.293, "bg2": -114.92163, "bg3": 26.745731,
    "bg4": 155.86328, "bg5": -76.37878, "scale": 0.44712724e-3, "eta": 0.70596546,
    "U": 0.021827651, "V": -0.011481575, "W": 0.012564668,
    "a": 8.480245, "b": 5.3986773, "c": 6.9600434,
    "asy1": -1.2723849, "asy2": -0.3336842, "asy3": 2.8878825, "asy4": 0.7826172,
    "Pb_x": 0.18793431, "Pb_z": 0.16735457, "Pb_B": 1.4357486,
    "S_x": 0.06425856, "S_z": 0.6837274, "S_B": 0.9006167,
    "O1_x": -0.09500542, "O1_z": 0.597476, "O1_B": 0.53886825,
    "O2_x": 0.18693073, "O2_z": 0.540169, "O2_B": 0.9929389,
    "O3_x": 0.079853326, "O3_y": 0.027195286, "O3_z": 0.81295437, "O3_B": 1.3100662,
}


def main():
    x, y = read_gsas_std(DATA, 6001, 10.0, 0.025)
    atoms = [Atom("Pb", "Pb", (0.1882, 0.25, 0.167), 0.79, 0.5), Atom("S", "S", (0.063, 0.25, 0.686), 0.79, 0.5),
             Atom("O1", "O", (-0.095, 0.25, 0.600), 0.79, 0.5), Atom("O2", "O", (0.181, 0.25, 0.543), 0.79, 0.5),
             Atom("O3", "O", (0.085, 0.026, 0.806), 0.79, 1.0)]
    model = Model(Description(x=x, y=y, weight=1.0 / y, space_group="P n m a",
                              cell=(8.48, 5.398, 6.958, 90, 90, 90), atoms=atoms,
                              lambdas=[(1.5405, 1.0), (1.5443, 0.5)], xray=True, cthm=1.0, wdt=8.0,
                              asylim=40.0, bkpos=60.0))
    fit_and_write(model, START, {}, OUT, "scipy minimum of examples/pbso4/pbso4x.pcr (make_pbso4x_example_minimum.py)")


if __name__ == "__main__":
    main()
