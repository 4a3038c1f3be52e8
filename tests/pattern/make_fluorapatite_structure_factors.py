#!/usr/bin/python3
"""Structure factors of the fluorapatite phase of the measured data set
(tests/data/controlfile/phases/measured/fap.pcr) computed by cctbx.

Writes tests/data/fluorapatite_structure_factors.txt. Run with Debian's
interpreter from the repository root:
    /usr/bin/python3 tests/pattern/make_fluorapatite_structure_factors.py

Ca5(PO4)3F in P 63/m, a = 9.372, c = 6.886 A, atoms and B as in the control
file. cctbx sums each atom over all twelve operations with the control file's
occupancy (which is the chemical occupancy times the site multiplicity over
the general multiplicity); form factors are International Tables Vol. C 6.1.1.4
(cctbx it1992: Ca2+, P, F, O), no anomalous terms. Each line:
    h k l d F2
with d in angstroms and F2 = |F(hkl)|^2 (equal to |F(-h-k-l)|^2 without
anomalous terms).
"""
import os

from cctbx import crystal, miller, xray
from cctbx.array_family import flex

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "fluorapatite_structure_factors.txt")

ATOMS = [  # label, scattering type, x, y, z, Biso, occupancy of the control file
    ("Ca1", "Ca2+", 0.33333, 0.66667, 0.00100, 0.39500, 0.33333),
    ("Ca2", "Ca2+", 0.24200, 0.99200, 0.25000, 0.39500, 0.50000),
    ("P", "P", 0.39700, 0.36700, 0.25000, 0.39500, 0.50000),
    ("F", "F", 0.00000, 0.00000, 0.25000, 0.79000, 0.16667),
    ("O1", "O", 0.32500, 0.48500, 0.25000, 0.39500, 0.50000),
    ("O2", "O", 0.59100, 0.46900, 0.25000, 0.39500, 0.50000),
    ("O3", "O", 0.34000, 0.25800, 0.07000, 0.39500, 1.00000),
]
INDICES = [(1, 0, 0), (1, 1, 0), (0, 0, 2), (1, 0, 2), (2, 1, 0), (2, 1, 1), (1, 1, 2), (3, 0, 0), (2, 0, 2),
           (3, 1, 0), (2, 2, 2), (3, 1, 2), (2, 1, 3), (4, 1, 0), (0, 0, 4), (3, 2, 1), (5, 1, 2), (4, 2, 3)]


def main():
    symmetry = crystal.symmetry(unit_cell=(9.372, 9.372, 6.886, 90, 90, 120), space_group_symbol="P 63/m")
    # No snapping to special positions: every site is summed over all twelve
    # operations, so the control file's occupancies apply as they stand.
    settings = crystal.special_position_settings(symmetry, min_distance_sym_equiv=0)
    scatterers = [xray.scatterer(label=label, site=(x, y, z), b=b, occupancy=occ, scattering_type=kind)
                  for label, kind, x, y, z, b, occ in ATOMS]
    structure = xray.structure(special_position_settings=settings, scatterers=flex.xray_scatterer(scatterers))
    structure.scattering_type_registry(table="it1992")
    indices = miller.set(symmetry, flex.miller_index(INDICES), anomalous_flag=False)
    f = indices.structure_factors_from_scatterers(xray_structure=structure, algorithm="direct").f_calc()
    d = indices.d_spacings().data()
    with open(OUT, "w") as out:
        for (h, k, l), value, spacing in zip(INDICES, f.data(), d):
            out.write("%d %d %d %.10f %.8e\n" % (h, k, l, spacing, abs(value) ** 2))


if __name__ == "__main__":
    main()
