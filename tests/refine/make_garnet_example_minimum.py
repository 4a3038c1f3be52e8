#!/usr/bin/python3
"""Is the point where the program ends the garnet neutron example
(examples/garnet-d1a/garnet.pcr with garnet.dat) a least-squares minimum? The
example's model, built by independent_rietveld_model.py: neutrons of 1.909 A,
Gaussian peaks (Shape1 0) within 8 FWHM with the axial divergence of Finger,
Cox and Jephcoat (S/L = D/L, one refined value) over the whole pattern, zero
point, background polynomial of six terms about 80 degrees, Y3Fe2(AlO4)3 in
I a 3 d with Fe and Al sharing the 16a and 24d sites (one B per site, the
occupancies of each site summing to that of the control file: Al1 = 0.16667
- Fe1, Fe2 = 0.25 - Al2), x, y, z of O and its B; weights counters/yobs of
the GSAS standard file.

As for the PbSO4 neutron example (make_pbso4n_example_minimum.py), a whole
refinement takes over ten seconds here, so the test runs one cycle of the
control file the program rewrote at the end of the example (tests/data/
refine/garnet_converged.pcr, NCY 1), the reach of the reflections set from
that point (Ias 0). scipy's least_squares starts from START (the values of
that control file), the peak windows held where they are there, and its
minimum is written to tests/data/refine/garnet_example_minimum.txt.

Run: /usr/bin/python3 tests/refine/make_garnet_example_minimum.py
"""
import os

from independent_rietveld_model import Atom, Description, Model, read_gsas_std_counts, fit_and_write

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "examples", "garnet-d1a", "garnet.dat")
OUT = os.path.join(HERE, "..", "data", "refine", "garnet_example_minimum.txt")

# The program's converged point (tests/data/refine/garnet_converged.pcr): the start only.
START = {
    "zero": 0.04792492, "bg0": 134.99718, "bg1": -48.13168, "bg2": 10.876943, "bg3": 75.8245,
    "bg4": 18.057615, "bg5": -53.46697, "scale": 0.16961409e-1,
    "U": 0.11687823, "V": -0.25050962, "W": 0.26871154, "a": 12.187551, "sl": 0.073990285,
    "Y_B": 0.54522437, "Fe1_B": 0.50831485, "Fe1_occ": 0.096618555, "Al2_B": 0.2742823, "Al2_occ": 0.1749766,
    "O_x": -0.029474607, "O_y": 0.053866465, "O_z": 0.15066709, "O_B": 0.6442169,
}
ATOMS = [Atom("Y", "Y", (0.125, 0.0, 0.25), 0.4, 0.25), Atom("Fe1", "Fe", (0.0, 0.0, 0.0), 0.4, 0.16667),
         Atom("Al1", "Al", (0.0, 0.0, 0.0), 0.4, 0.0), Atom("Al2", "Al", (0.375, 0.0, 0.25), 0.4, 0.25),
         Atom("Fe2", "Fe", (0.375, 0.0, 0.25), 0.4, 0.0), Atom("O", "O", (-0.03, 0.05, 0.15), 0.4, 1.0)]


def derive(p):
    p["Al1_B"] = p["Fe1_B"]
    p["Fe2_B"] = p["Al2_B"]
    p["Al1_occ"] = 0.16667 - p["Fe1_occ"]
    p["Fe2_occ"] = 0.25 - p["Al2_occ"]
    return p


def model():
    x, y, var = read_gsas_std_counts(DATA)
    m = Model(Description(x=x, y=y, weight=1.0 / var, space_group="I a -3 d",
                          cell=(12.19, 12.19, 12.19, 90, 90, 90), atoms=ATOMS, lambdas=[(1.909, 1.0)],
                          xray=False, cthm=0.0, wdt=8.0, asylim=160.0, bkpos=80.0, axial=True, dl_is_sl=True,
                          cell_ties={"b": "a", "c": "a"}, derive=derive))
    m.first_cycle_ranges(derive(dict(START)))
    return m


def main():
    m = model()
    fit_and_write(m, START, {"eta": 0.0}, OUT, "scipy minimum of examples/garnet-d1a/garnet.pcr (make_garnet_example_minimum.py)")


if __name__ == "__main__":
    main()
