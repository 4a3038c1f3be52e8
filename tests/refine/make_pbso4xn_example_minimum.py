#!/usr/bin/python3
"""The joint minimum of the PbSO4 X-ray and neutron example
(examples/pbso4/pbso4xn.pcr with pbso4x.dat and pbso4n.dat), found by scipy
on the independent models of the two single examples
(independent_rietveld_model.py, as make_pbso4x_example_minimum.py and
make_pbso4n_example_minimum.py build them): the sum of the two patterns'
weighted squared residuals over one set of parameters. Shared: the cell,
the coordinates and B; each pattern its zero, background, scale, widths and
shape (X-rays: eta and the four asymmetry terms; neutrons: S/L = D/L), and
the neutron wavelength "n_lambda" (the Cu Ka lines fixed).

The neutron model holds its wavelength at 1.909 A; a wavelength L instead is
the same pattern as the cell times 1.909/L at 1.909 A, with each B times
(1.909/L)^2: the peak positions go by L/d, the Debye-Waller factor by
B (sin(theta)/L)^2 = B/(4 d^2), and nothing else of a neutron pattern
depends on L.

As for the single neutron example, the test runs one cycle of the control
file the program rewrote at the end of the example
(tests/data/refine/pbso4xn_converged.pcr, NCY 1): the neutron pattern's
reach of the reflections is set in that cycle from the converged widths
(Ias 0), and so it is here. scipy starts from the values of that file, the
peak windows and quadrature orders held there, and writes its minimum to
tests/data/refine/pbso4xn_example_minimum.txt: name value sigma, sigma =
sqrt(diag((J^T J)^-1) chi2), chi2 = S/(N - P) over the points of both
patterns.

Run (several minutes): /usr/bin/python3 tests/refine/make_pbso4xn_example_minimum.py
"""
import os

import numpy as np
from scipy.optimize import least_squares

from independent_rietveld_model import Atom, Description, Model, read_gsas_std_counts, write_reference
from make_peak_position_references import read_gsas_std

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "pbso4")
OUT = os.path.join(HERE, "..", "data", "refine", "pbso4xn_example_minimum.txt")
LAMBDA_N = 1.909

# The program's converged point (tests/data/refine/pbso4xn_converged.pcr):
# the start only. Names with "n_" are the neutron pattern's own.
SHARED = {
    "a": 8.480545, "b": 5.398492, "c": 6.959991,
    "Pb_x": 0.18766086, "Pb_z": 0.16715807, "Pb_B": 1.6028341,
    "S_x": 0.06587626, "S_z": 0.6843001, "S_B": 0.85000724,
    "O1_x": -0.092261516, "O1_z": 0.59521365, "O1_B": 2.1934502,
    "O2_x": 0.19402412, "O2_z": 0.5436073, "O2_B": 1.7849758,
    "O3_x": 0.0810633, "O3_y": 0.02700481, "O3_z": 0.8088289, "O3_B": 1.646765,
}
XRAY = {
    "zero": -0.036464483, "bg0": 138.57767, "bg1": 42.67165, "bg2": -118.88189, "bg3": 22.671162,
    "bg4": 163.80406, "bg5": -79.37764, "scale": 0.4550764e-3, "eta": 0.6979671,
    "U": 0.018690173, "V": -0.010031329, "W": 0.012621156,
    "asy1": -1.2838055, "asy2": -0.34036192, "asy3": 2.9144588, "asy4": 0.79655045,
}
NEUTRON = {
    "n_zero": -0.025723482, "n_bg0": 227.35577, "n_bg1": 74.55644, "n_bg2": 45.645245, "n_bg3": -72.398895,
    "n_bg4": -79.961075, "n_bg5": 20.284315, "n_scale": 1.4328257,
    "n_U": 0.10272334, "n_V": -0.29269528, "n_W": 0.37234077, "n_sl": 0.07164669, "n_lambda": 1.910873,
}
START = {**XRAY, **SHARED, **NEUTRON}
ATOMS = [Atom("Pb", "Pb", (0.1882, 0.25, 0.167), 0.79, 0.5), Atom("S", "S", (0.063, 0.25, 0.686), 0.79, 0.5),
         Atom("O1", "O", (-0.095, 0.25, 0.600), 0.79, 0.5), Atom("O2", "O", (0.181, 0.25, 0.543), 0.79, 0.5),
         Atom("O3", "O", (0.085, 0.026, 0.806), 0.79, 1.0)]


def neutron_view(p):
    """The neutron model's parameters from the joint ones."""
    q = {k: v for k, v in p.items() if k in SHARED}
    q.update({k[2:]: v for k, v in p.items() if k.startswith("n_")})
    ratio = LAMBDA_N / q.pop("lambda")
    for n in "abc":
        q[n] *= ratio
    for k in SHARED:
        if k.endswith("_B"):
            q[k] *= ratio * ratio
    q["eta"] = 0.0
    return q


def xray_view(p):
    return {k: v for k, v in p.items() if not k.startswith("n_")}


def models():
    x, y = read_gsas_std(os.path.join(EXAMPLE, "pbso4x.dat"), 6001, 10.0, 0.025)
    mx = Model(Description(x=x, y=y, weight=1.0 / y, space_group="P n m a",
                           cell=(8.48, 5.398, 6.958, 90, 90, 90), atoms=ATOMS,
                           lambdas=[(1.5405, 1.0), (1.5443, 0.5)], xray=True, cthm=1.0, wdt=8.0,
                           asylim=40.0, bkpos=60.0, derive=xray_view))
    x, y, var = read_gsas_std_counts(os.path.join(EXAMPLE, "pbso4n.dat"))
    mn = Model(Description(x=x, y=y, weight=1.0 / var, space_group="P n m a",
                           cell=(8.48, 5.398, 6.958, 90, 90, 90), atoms=ATOMS, lambdas=[(LAMBDA_N, 1.0)],
                           xray=False, cthm=0.0, wdt=8.0, asylim=160.0, bkpos=80.0, axial=True, dl_is_sl=True,
                           derive=neutron_view))
    mn.first_cycle_ranges(START)
    return mx, mn


def main():
    mx, mn = models()
    names = list(START)
    mx.freeze_windows(START)
    mn.freeze_windows(START)
    swx, swn = np.sqrt(mx.d.weight), np.sqrt(mn.d.weight)

    def residual(v):
        p = dict(zip(names, v))
        return np.concatenate([(mx.d.y - mx.pattern(p)) * swx, (mn.d.y - mn.pattern(p)) * swn])

    start = np.array([START[n] for n in names], dtype=float)
    fit = least_squares(residual, start, method="lm", x_scale="jac", xtol=1e-12, ftol=1e-12, gtol=1e-12)
    S = float(np.sum(fit.fun ** 2))
    points = len(mx.d.y) + len(mn.d.y)
    chi2 = S / (points - len(names))
    sd = np.sqrt(np.diag(np.linalg.inv(fit.jac.T @ fit.jac)) * chi2)
    S0 = float(np.sum(residual(start) ** 2))
    write_reference(OUT, "scipy joint minimum of examples/pbso4/pbso4xn.pcr (make_pbso4xn_example_minimum.py)",
                    names, fit.x, sd, chi2, S0 / (points - len(names)))
    for n, v, s in zip(names, fit.x, sd):
        print(f"{n:8s} start {START[n]: .8g} minimum {v: .8g} esd {s:.3g} moved {(v - START[n]) / s:+.3f} esd")
    print("chi2 start", S0 / (points - len(names)), "minimum", chi2)


if __name__ == "__main__":
    main()
