#!/usr/bin/python3
"""Is the point where the program ends the LaB6 X-ray example
(examples/lab6-cuka/lab6.pcr with lab6.dat) a least-squares minimum? The
example's model, built by independent_rietveld_model.py: Cu Ka1 1.5405 and
Ka2 1.5443 A (ratio 0.5), Cthm 1, pseudo-Voigt peaks within 10 FWHM with the
axial divergence of Finger, Cox and Jephcoat (S/L = D/L, one refined value)
below 130 degrees, the specimen displacement Sycos, background polynomial of
six terms about 60 degrees, LaB6 in P m -3 m with x of B and one B per atom;
the points up to 20 degrees excluded; weights counters/yobs of the GSAS
standard file. scipy's least_squares starts from the
values the program converged to (START, from the control file it rewrote),
the peak windows held where they are there, and its minimum is written to
tests/data/refine/lab6_example_minimum.txt.

Run: /usr/bin/python3 tests/refine/make_lab6_example_minimum.py
"""
import os

from independent_rietveld_model import Atom, Description, Model, read_gsas_std_counts, fit_and_write

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "examples", "lab6-cuka", "lab6.dat")
OUT = os.path.join(HERE, "..", "data", "refine", "lab6_example_minimum.txt")

# The program's converged point (its rewritten lab6.pcr): the start only.
START = {
    "sycos": -0.0644081607, "bg0": 436.503265, "bg1": -511.137787, "bg2": 734.048889, "bg3": -991.75769,
    "bg4": 1193.72095, "bg5": -545.773926, "scale": 0.00960197859, "eta": 0.578900635,
    "U": -0.000674232608, "V": 0.00718445843, "W": 0.00136476918, "a": 4.15691328,
    "La_B": 0.380446613, "B_x": 0.200050935, "B_B": 0.530005991, "sl": 0.0312788598,
}
ATOMS = [Atom("La", "La", (0.0, 0.0, 0.0), 0.677, 0.02083), Atom("B", "B", (0.2021, 0.5, 0.5), 0.711, 0.125)]


def model():
    x, y, var = read_gsas_std_counts(DATA)
    # Excluded 0-20 degrees: the points up to the one nearest 20.
    first = int((20.0 - x[0]) / (x[1] - x[0]) + 1.5)
    x, y, var = x[first:], y[first:], var[first:]
    m = Model(Description(x=x, y=y, weight=1.0 / var, space_group="P m -3 m",
                          cell=(4.15682, 4.15682, 4.15682, 90, 90, 90), atoms=ATOMS,
                          lambdas=[(1.5405, 1.0), (1.5443, 0.5)], xray=True, cthm=1.0, wdt=10.0,
                          asylim=130.0, bkpos=60.0, axial=True, dl_is_sl=True,
                          cell_ties={"b": "a", "c": "a"}))
    return m


def main():
    m = model()
    fit_and_write(m, START, {}, OUT, "scipy minimum of examples/lab6-cuka/lab6.pcr (make_lab6_example_minimum.py)")


if __name__ == "__main__":
    main()
