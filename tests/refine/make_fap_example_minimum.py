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
    "sycos": -0.045052953, "bg0": 80.85568, "bg1": -49.070377, "bg2": 23.592741, "bg3": -293.4319,
    "bg4": 722.2874, "bg5": -419.90277, "scale": 0.9281811e-3, "eta": 0.6963006,
    "U": 0.008159568, "V": -0.0024639044, "W": 0.0054446007, "a": 9.372043, "c": 6.886087,
    "asy1": 0.075934656, "asy2": 0.024573846,
    "Ca1_z": 0.0015941833, "Ca1_B": 0.45136318,
    "Ca2_x": 0.24215831, "Ca2_y": 0.9927483, "Ca2_B": 0.37906572,
    "P_x": 0.39729115, "P_y": 0.36782545, "P_B": 0.36682895,
    "F_B": 1.2973936,
    "O1_x": 0.3250629, "O1_y": 0.48533472, "O1_B": 0.2681525,
    "O2_x": 0.5922109, "O2_y": 0.469664, "O2_B": 0.47913876,
    "O3_x": 0.34013486, "O3_y": 0.2583997, "O3_z": 0.07027612, "O3_B": 0.55287576,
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
    # Ias 0: the reach of each reflection is set in the first cycle, from the
    # control file's start.
    m.first_cycle_ranges({"U": 0.003, "V": -0.002, "W": 0.003})
    return m


def main():
    m = model()
    fit_and_write(m, START, {}, OUT, "scipy minimum of examples/fap-cuka/fap.pcr (make_fap_example_minimum.py)")


if __name__ == "__main__":
    main()
