#!/usr/bin/python3
"""Reference distances and moment lengths for the soft-constraint tests,
written to tests/data/restraint_references.txt. Run with Debian's
/usr/bin/python3 (gemmi).

Each case: the cell, the two fractional positions, the symmetry operator
(as a gemmi triplet) applied to the second atom, the extra lattice
translation, and the distance gemmi's UnitCell gives between the first atom
and the image. MOMENT lines give a moment's components along the cell axes
(Bohr magnetons per axis length) and its length from gemmi's orthogonal
axes.
  DIST a b c alpha beta gamma x1 y1 z1 x2 y2 z2 R11..R33 t1 t2 t3 T1 T2 T3 d
  MOMENT a b c alpha beta gamma m1 m2 m3 length
"""
import os

import gemmi
import numpy as np

cases = [
    ((5.1, 6.2, 7.3, 90.0, 104.5, 90.0), (0.12, 0.23, 0.34), (0.41, 0.07, 0.29), "-x,y+1/2,-z+1/2", (1, 0, -1)),
    ((5.0, 6.0, 7.0, 80.0, 95.0, 105.0), (0.10, 0.20, 0.30), (0.35, 0.45, 0.15), "x,y,z", (0, 1, 0)),
    ((4.9, 4.9, 5.4, 90.0, 90.0, 120.0), (0.333, 0.667, 0.25), (0.1, 0.2, 0.05), "-y,x-y,z+1/3", (0, 0, 0)),
]
out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "restraint_references.txt")
with open(out, "w") as f:
    for cell, x1, x2, triplet, T in cases:
        uc = gemmi.UnitCell(*cell)
        op = gemmi.Op(triplet)
        img = np.array(op.apply_to_xyz(list(x2))) + np.array(T)
        p1 = uc.orthogonalize(gemmi.Fractional(*x1))
        p2 = uc.orthogonalize(gemmi.Fractional(*img))
        rot = np.array(op.rot) // gemmi.Op.DEN
        tr = np.array(op.tran) / gemmi.Op.DEN
        f.write("DIST " + " ".join("%.9g" % v for v in list(cell) + list(x1) + list(x2))
                + " " + " ".join("%d" % v for v in rot.flatten())
                + " " + " ".join("%.9g" % v for v in tr)
                + " " + " ".join("%d" % v for v in T) + " %.12e\n" % p1.dist(p2))
    for cell, m in [((5.0, 6.0, 7.0, 80.0, 95.0, 105.0), (1.5, -2.0, 0.7)),
                    ((4.9, 4.9, 5.4, 90.0, 90.0, 120.0), (2.0, 1.0, 0.0))]:
        uc = gemmi.UnitCell(*cell)
        axes = [np.array(uc.orthogonalize(gemmi.Fractional(*e)).tolist()) / cell[i]
                for i, e in enumerate([(1, 0, 0), (0, 1, 0), (0, 0, 1)])]
        M = sum(mi * ax for mi, ax in zip(m, axes))
        f.write("MOMENT " + " ".join("%.9g" % v for v in list(cell) + list(m)) + " %.12e\n" % np.linalg.norm(M))
