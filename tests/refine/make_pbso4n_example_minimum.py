#!/usr/bin/python3
"""Is the point where the program ends the PbSO4 neutron example
(examples/pbso4/pbso4n.pcr with pbso4n.dat) a least-squares minimum? The
example's model, built by independent_rietveld_model.py: neutrons of 1.909 A,
Gaussian peaks (Shape1 0) within 8 FWHM with the axial divergence of Finger,
Cox and Jephcoat (S/L = D/L, one refined value) over the whole pattern, zero
point, background polynomial of six terms about 80 degrees, x, y, z free by
site symmetry and one B per atom; weights counters/yobs of the GSAS standard
file.

A whole refinement of this example takes about ten seconds here (the
axial-divergence quadrature), so the test runs one cycle of the control file
the program rewrote at the end of the example (tests/data/refine/
pbso4n_converged.pcr, NCY 1): that cycle's chi2 is the one at the program's
converged point, and its new values are where a further Gauss-Newton step
goes. The reach of the reflections is set in that first cycle (Ias 0), from
the converged widths, and so it is here (Model.first_cycle_ranges at START).
scipy's least_squares starts from START (the values of that control file),
the peak windows and the axial-divergence quadrature orders held where they
are there (Model.freeze_windows; one order of 203 differs at the minimum), and its
minimum is written to tests/data/refine/pbso4n_example_minimum.txt: name,
value, sigma = sqrt(diag((J^T W J)^-1) chi2), chi2 = S/(N - P) at the
minimum, and chi2_start at the start.

The example's control file halves the profile shifts (R_pr 0.5) and stops
when every shift is below a tenth of its esd, so the program ends with S/L,
U, V and W 0.13-0.15 esd short of the minimum; its further cycles go there
(S/L 0.072142, 0.072186, 0.072211, 0.072228, ... towards scipy's 0.072264).
The one cycle of the test goes a third of that way, within 0.1 esd.

Run (about two minutes): /usr/bin/python3 tests/refine/make_pbso4n_example_minimum.py
"""
import os

from independent_rietveld_model import Atom, Description, Model, read_gsas_std_counts, fit_and_write

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "..", "..", "examples", "pbso4", "pbso4n.dat")
OUT = os.path.join(HERE, "..", "data", "refine", "pbso4n_example_minimum.txt")

# The program's converged point (its rewritten pbso4n.pcr, kept as
# tests/data/refine/pbso4n_converged.pcr): the start only.
START = {
    "zero": -0.024730524, "bg0": 228.09067, "bg1": 81.867485, "bg2": 46.192654, "bg3": -78.02345,
    "bg4": -78.207664, "bg5": 15.655512, "scale": 1.472986,
    "U": 0.10073284, "V": -0.29553756, "W": 0.37525302,
    "a": 8.472519, "b": 5.3930717, "c": 6.9532237, "sl": 0.07214246,
    "Pb_x": 0.18744448, "Pb_z": 0.16707131, "Pb_B": 1.8459485,
    "S_x": 0.06663624, "S_z": 0.6845267, "S_B": 0.8784439,
    "O1_x": -0.09238825, "O1_z": 0.5951884, "O1_B": 2.288223,
    "O2_x": 0.19396958, "O2_z": 0.5432669, "O2_B": 1.8160014,
    "O3_x": 0.081157535, "O3_y": 0.02699365, "O3_z": 0.8088453, "O3_B": 1.7556788,
}
ATOMS = [Atom("Pb", "Pb", (0.1882, 0.25, 0.167), 0.79, 0.5), Atom("S", "S", (0.063, 0.25, 0.686), 0.79, 0.5),
         Atom("O1", "O", (-0.095, 0.25, 0.600), 0.79, 0.5), Atom("O2", "O", (0.181, 0.25, 0.543), 0.79, 0.5),
         Atom("O3", "O", (0.085, 0.026, 0.806), 0.79, 1.0)]


def model():
    x, y, var = read_gsas_std_counts(DATA)
    m = Model(Description(x=x, y=y, weight=1.0 / var, space_group="P n m a",
                          cell=(8.48, 5.398, 6.958, 90, 90, 90), atoms=ATOMS, lambdas=[(1.909, 1.0)],
                          xray=False, cthm=0.0, wdt=8.0, asylim=160.0, bkpos=80.0, axial=True, dl_is_sl=True))
    m.first_cycle_ranges(START)
    return m


def main():
    m = model()
    fit_and_write(m, START, {"eta": 0.0}, OUT, "scipy minimum of examples/pbso4/pbso4n.pcr (make_pbso4n_example_minimum.py)")


if __name__ == "__main__":
    main()
