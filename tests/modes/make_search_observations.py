#!/usr/bin/python3
"""Observations and reference agreement values for the search for starting
configurations, made from cctbx structure factors of fluorapatite (the
structure of make_intensity_observations.py).

Writes, in tests/data/modes/:
  fap_search.int  single-crystal neutron F^2 without noise (d >= 1.2 A),
                  sigma = 3 % + 0.05, in the layout of fap_f2.int;
  fap_search_rf2.txt  RF2 = 100 sum|Iobs - k Ical| / sum Iobs of the starting
                  model of fap_search.pcr (Ca2 x = 0.26, O3 z = 0.09, the
                  other atoms at the truth, scale 4) over all observations,
                  with k = 1 (fixed scale) and k = sum Iobs / sum Ical
                  (automatic scale); and the same over the first 30.

Run with Debian's interpreter from the repository root:
    /usr/bin/python3 tests/modes/make_search_observations.py
"""
import os
import sys

import numpy as np
from cctbx import miller
from cctbx.array_family import flex

sys.path.insert(0, os.path.dirname(__file__))
import make_intensity_observations as fap  # noqa: E402

HERE = os.path.join(os.path.dirname(__file__), "..", "data", "modes")
START = {"Ca2": (0, 0.26), "O3": (2, 0.09)}  # atom: (coordinate index, starting value)


def f2_of(atoms, indices):
    saved = fap.ATOMS
    fap.ATOMS = atoms
    try:
        F2, _, _ = fap.f2(fap.structure(True), indices)
    finally:
        fap.ATOMS = saved
    return F2 / 100.0  # fm^2 -> (1e-12 cm)^2


def displaced():
    atoms = []
    for label, xt, nt, x, y, z, b, occ in fap.ATOMS:
        xyz = [x, y, z]
        if label in START:
            i, v = START[label]
            xyz[i] = v
        atoms.append((label, xt, nt, xyz[0], xyz[1], xyz[2], b, occ))
    return atoms


def rf2(obs, ical):
    fixed = 100.0 * np.abs(obs - ical).sum() / obs.sum()
    k = obs.sum() / ical.sum()
    automatic = 100.0 * np.abs(obs - k * ical).sum() / obs.sum()
    return fixed, automatic


def main():
    mset = miller.build_set(fap.SYMMETRY, anomalous_flag=False, d_min=1.2)
    indices = list(mset.indices())
    F2 = f2_of(fap.ATOMS, indices)
    keep = F2 > 0.5
    rows = [(h, k, l, value, 0.03 * value + 0.05) for (h, k, l), value in zip(np.array(indices)[keep], F2[keep])]
    with open(os.path.join(HERE, "fap_search.int"), "w") as out:
        out.write("Fluorapatite neutron F2, cctbx, no noise\n(3i4,2f12.4,i4,3f8.4)\n")
        out.write("  1.2000  0  0\n")
        for h, k, l, obs, sigma in rows:
            out.write("%4d%4d%4d%12.4f%12.4f%4d%8.4f\n" % (h, k, l, obs, sigma, 1, 1.0))
    # The observations as the program reads them (four decimals).
    obs = np.array([float("%.4f" % r[3]) for r in rows])
    # With the control file's scale 4 the program's Ical is |F|^2 of the whole
    # cell (see make_intensity_observations.py).
    start = f2_of(displaced(), [tuple(int(v) for v in r[:3]) for r in rows])
    with open(os.path.join(HERE, "fap_search_rf2.txt"), "w") as out:
        out.write("# observations RF2(fixed scale) RF2(automatic scale) of the starting model\n")
        for n in (len(rows), 30):
            fixed, automatic = rf2(obs[:n], start[:n])
            out.write("%d %.6f %.6f\n" % (n, fixed, automatic))
    print(len(rows), "observations")


if __name__ == "__main__":
    main()
