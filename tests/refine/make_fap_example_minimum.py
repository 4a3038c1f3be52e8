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
    "sycos": -0.0451171845, "bg0": 77.8023529, "bg1": -43.0772171, "bg2": 18.5995007, "bg3": -304.761719,
    "bg4": 740.71344, "bg5": -426.32019, "scale": 0.000927249785, "eta": 0.690037668,
    "U": 0.00822665449, "V": -0.00235986337, "W": 0.00540680066, "a": 9.37203789, "c": 6.88608837,
    "asy1": 0.0754591301, "asy2": 0.0247518383,
    "Ca1_z": 0.00135326339, "Ca1_B": 0.432715625,
    "Ca2_x": 0.242027223, "Ca2_y": 0.992518842, "Ca2_B": 0.377346367,
    "P_x": 0.397211194, "P_y": 0.367924184, "P_B": 0.382197261,
    "F_B": 1.30137503,
    "O1_x": 0.324781895, "O1_y": 0.485230356, "O1_B": 0.2451168,
    "O2_x": 0.591971993, "O2_y": 0.469449848, "O2_B": 0.476185501,
    "O3_x": 0.340014815, "O3_y": 0.258254439, "O3_z": 0.0701604262, "O3_B": 0.524801672,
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
