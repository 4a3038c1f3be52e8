#!/usr/bin/python3
"""Is the point where the program ends the fluorapatite X-ray example
(examples/fap-cuka/fap.pcr with fap.dat) a least-squares minimum? The
example's model, built by independent_rietveld_model.py: Cu Ka1 1.5405 and
Ka2 1.5443 A (ratio 0.5), Cthm 1, pseudo-Voigt peaks within 8 FWHM, the 1993
asymmetry (Asy1, Asy2) below 40 degrees, the specimen displacement Sycos,
background polynomial of six terms about 60 degrees, Ca2+ form factors for
both calcium sites, x, y, z free by site symmetry and one B per atom, a = b;
weights 1/yobs, the two counts of 0
that end the file read as 1 (as the reader of GSAS standard files does). scipy's least_squares starts from the values the program
converged to (START, copied from the control file it rewrote), the peak
windows held where they are there (Model.freeze_windows), and its minimum is
written to tests/data/refine/fap_example_minimum.txt: name, value, sigma =
sqrt(diag((J^T W J)^-1) chi2), chi2 = S/(N - P) at the minimum, and
chi2_start at the start.

Run: /usr/bin/python3 tests/refine/make_fap_example_minimum.py
"""
import os

import numpy as np

from independent_rietveld_model import Atom, Description, Model, fit_and_write
from make_peak_position_references import read_gsas_std

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "examples", "fap-cuka", "fap.dat")
OUT = os.path.join(HERE, "..", "data", "refine", "fap_example_minimum.txt")

# The program's converged point (its rewritten fap.pcr): the start only.
START = {
    "sycos": -0.045118313, "bg0": 77.80502, "bg1": -43.086903, "bg2": 18.660812, "bg3": -304.7715,
    "bg4": 740.5888, "bg5": -426.23682, "scale": 0.00092724425, "eta": 0.6898666,
    "U": 0.008220545, "V": -0.0023538156, "W": 0.0054076044, "a": 9.372037, "c": 6.8860884,
    "asy1": 0.07545024, "asy2": 0.024741257,
    "Ca1_z": 0.0013540714, "Ca1_B": 0.4328352,
    "Ca2_x": 0.24202761, "Ca2_y": 0.9925191, "Ca2_B": 0.37736174,
    "P_x": 0.39721146, "P_y": 0.36792406, "P_B": 0.3821262,
    "F_B": 1.3006351,
    "O1_x": 0.32478055, "O1_y": 0.48522958, "O1_B": 0.24549003,
    "O2_x": 0.5919727, "O2_y": 0.46944758, "O2_B": 0.4762845,
    "O3_x": 0.34001133, "O3_y": 0.25825438, "O3_z": 0.07015855, "O3_B": 0.5243363,
}
ATOMS = [Atom("Ca1", "Ca2+", (0.33333, 0.66667, 0.001), 0.395, 0.33333),
         Atom("Ca2", "Ca2+", (0.242, 0.992, 0.25), 0.395, 0.5),
         Atom("P", "P", (0.397, 0.367, 0.25), 0.395, 0.5),
         Atom("F", "F", (0.0, 0.0, 0.25), 0.79, 0.16667),
         Atom("O1", "O", (0.325, 0.485, 0.25), 0.395, 0.5),
         Atom("O2", "O", (0.591, 0.469, 0.25), 0.395, 0.5),
         Atom("O3", "O", (0.34, 0.258, 0.07), 0.395, 1.0)]


def model():
    x, y = read_gsas_std(DATA, 5753, 15.0, 0.02)
    y = np.where(y < 1e-5, 1.0, y)
    m = Model(Description(x=x, y=y, weight=1.0 / y, space_group="P 63/m",
                             cell=(9.372, 9.372, 6.886, 90, 90, 120), atoms=ATOMS,
                             lambdas=[(1.5405, 1.0), (1.5443, 0.5)], xray=True, cthm=1.0, wdt=8.0,
                             asylim=40.0, bkpos=60.0, cell_ties={"b": "a"}))
    return m


def main():
    m = model()
    fit_and_write(m, START, {}, OUT, "scipy minimum of examples/fap-cuka/fap.pcr (make_fap_example_minimum.py)")


if __name__ == "__main__":
    main()
