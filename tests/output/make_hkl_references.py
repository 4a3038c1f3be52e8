#!/usr/bin/python3
"""Reflections of three phases computed by cctbx, for the ".hkl" file test
(tests/output/hkl_references_test.cpp).

Writes tests/data/output/hkl_references.txt. Run with Debian's interpreter
from the repository root:
    /usr/bin/python3 tests/output/make_hkl_references.py

Phases, as in their control files:
  pbso4  tests/data/controlfile/phases/measured/pbso4.pcr  (P n m a)
  fap    tests/data/controlfile/phases/measured/fap.pcr    (P 63/m)
  nacl   tests/data/output/nacl.pcr                        (F m 3 m)
Each atom is summed over every operation of the group with the control
file's occupancy (no snapping to special positions), International Tables
Vol. C 6.1.1.4 form factors (cctbx it1992), no anomalous terms. Every
symmetry-unique reflection with 2theta (lambda = 1.5405 A) up to the
control file's Thmax is written once:
    code d 2theta multiplicity F2 : h k l of every equivalent (Friedel pairs included)
with F2 = |F(hkl)|^2 of the whole cell and the multiplicity of the powder
(Friedel pairs merged).
"""
import math
import os

from cctbx import crystal, miller, xray
from cctbx.array_family import flex

HERE = os.path.dirname(__file__)
OUT = os.path.join(HERE, "..", "data", "output", "hkl_references.txt")
LAMBDA = 1.5405

PHASES = [
    ("pbso4", (8.48, 5.398, 6.958, 90, 90, 90), "P n m a", 160.0,
     [("Pb", "Pb", 0.1882, 0.25, 0.167, 0.79, 0.5), ("S", "S", 0.063, 0.25, 0.686, 0.79, 0.5),
      ("O1", "O", -0.095, 0.25, 0.600, 0.79, 0.5), ("O2", "O", 0.181, 0.25, 0.543, 0.79, 0.5),
      ("O3", "O", 0.085, 0.026, 0.806, 0.79, 1.0)]),
    ("fap", (9.372, 9.372, 6.886, 90, 90, 120), "P 63/m", 129.98,
     [("Ca1", "Ca2+", 0.33333, 0.66667, 0.00100, 0.39500, 0.33333),
      ("Ca2", "Ca2+", 0.24200, 0.99200, 0.25000, 0.39500, 0.50000),
      ("P", "P", 0.39700, 0.36700, 0.25000, 0.39500, 0.50000),
      ("F", "F", 0.00000, 0.00000, 0.25000, 0.79000, 0.16667),
      ("O1", "O", 0.32500, 0.48500, 0.25000, 0.39500, 0.50000),
      ("O2", "O", 0.59100, 0.46900, 0.25000, 0.39500, 0.50000),
      ("O3", "O", 0.34000, 0.25800, 0.07000, 0.39500, 1.00000)]),
    ("nacl", (5.6402, 5.6402, 5.6402, 90, 90, 90), "F m 3 m", 160.0,
     [("Na", "Na", 0.0, 0.0, 0.0, 1.0, 0.02083), ("Cl", "Cl", 0.5, 0.5, 0.5, 1.0, 0.02083)]),
]


def main():
    with open(OUT, "w") as out:
        for code, cell, symbol, thmax, atoms in PHASES:
            symmetry = crystal.symmetry(unit_cell=cell, space_group_symbol=symbol)
            settings = crystal.special_position_settings(symmetry, min_distance_sym_equiv=0)
            scatterers = [xray.scatterer(label=label, site=(x, y, z), b=b, occupancy=occ, scattering_type=kind)
                          for label, kind, x, y, z, b, occ in atoms]
            structure = xray.structure(special_position_settings=settings,
                                       scatterers=flex.xray_scatterer(scatterers))
            structure.scattering_type_registry(table="it1992")
            d_min = LAMBDA / (2 * math.sin(math.radians(thmax / 2)))
            unique = miller.build_set(symmetry, anomalous_flag=False, d_min=d_min * 0.999)
            f = unique.structure_factors_from_scatterers(xray_structure=structure, algorithm="direct").f_calc()
            group = symmetry.space_group()
            for index, value, d, m in zip(unique.indices(), f.data(), unique.d_spacings().data(),
                                          unique.multiplicities().data()):
                two_theta = 2 * math.degrees(math.asin(LAMBDA / (2 * d)))
                if two_theta > thmax:
                    continue
                equivalents = set()
                for op in group.all_ops():
                    r = op.r().as_double()
                    h = tuple(int(round(sum(index[i] * r[3 * i + j] for i in range(3)))) for j in range(3))
                    equivalents.add(h)
                    equivalents.add(tuple(-x for x in h))
                out.write("%s %.8f %.6f %d %.8e :" % (code, d, two_theta, m, abs(value) ** 2))
                out.write("".join(" %d %d %d" % h for h in sorted(equivalents)))
                out.write("\n")


if __name__ == "__main__":
    main()
