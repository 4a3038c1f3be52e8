#!/usr/bin/python3
"""Reference structure factors of rigid bodies with TLS motion.

Writes tests/data/rigid_body_references.txt. Run with Debian's interpreter
from the repository root:
    /usr/bin/python3 tests/pattern/make_rigid_body_references.py

Each body is placed here on its own: the rotation R = Rz Ry Rx from scipy
(Rotation.from_euler("xyz", degrees=True), extrinsic x, then y, then z), the
Cartesian frame of cctbx (x along a, z along c*), x = X + F R (SCL c); the
displacement of each atom from its body's T, L (degrees^2) and S
(degrees x angstrom, S33 = -S11 - S22) in the body frame,
U = T + A L A^T + A S + S^T A^T with u = lambda x r = A lambda (Schomaker &
Trueblood 1968), turned into the crystal frame by R U R^T. cctbx
(xray.structure, direct summation) then gives F(h) and F(-h) of the atoms so
generated, with Biso added on top. The table gives, per structure:
    structure NAME
    centring N   then N lines "t1 t2 t3" in 24ths
    operators N  then N lines with an operator as x,y,z text (no centring)
    cell a b c alpha beta gamma
    param BODY KEY value         (the further parameters, keys as the program's)
    atom LABEL BODY c1 c2 c3 Biso Occ a1 b1 a2 b2 a3 b3 a4 b4 c
    refl h k l s2 F2
    end
where an atom of body 0 is free (c its fractional coordinates), Occ is the
program's occupancy (chemical occupancy times site multiplicity over the
general multiplicity) and F2 = (|F(h)|^2 + |F(-h)|^2)/2.
"""
import math
import os
import random

import numpy as np
from scipy.spatial.transform import Rotation
from cctbx import adptbx, crystal, sgtbx, xray
from cctbx.array_family import flex
from cctbx.eltbx import xray_scattering

from make_structure_factor_references import chosen_reflections, it1992, neutron, structure_factors, symmetry_lines

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "rigid_body_references.txt")
DEG = math.pi / 180.0


def tetrahedron(d):
    """A regular tetrahedron about the origin with a mirror y = 0: two
    vertices in the mirror, the third and its image across it."""
    a, c = d * math.sqrt(2.0 / 3.0), d / math.sqrt(3.0)
    return [(0.0, 0.0, 0.0), (a, 0.0, c), (-a, 0.0, c), (0.0, a, -c)], (0.0, -a, -c)


def ring(r, n):
    return [(r * math.cos(2 * math.pi * k / n), r * math.sin(2 * math.pi * k / n), 0.0) for k in range(n)]


KEYS = ["X", "Y", "Z", "RX", "RY", "RZ", "SCL", "T11", "T22", "T33", "T12", "T13", "T23",
        "L11", "L22", "L33", "L12", "L13", "L23", "S11", "S22", "S12", "S13", "S21", "S23", "S31", "S32"]


def body_values(params):
    v = {k: 0.0 for k in KEYS}
    v["SCL"] = 1.0
    v.update(params)
    return v


def sym(m11, m22, m33, m12, m13, m23):
    return np.array([[m11, m12, m13], [m12, m22, m23], [m13, m23, m33]])


def place(uc, v, local):
    """Fractional position and Cartesian U (crystal frame) of one body atom."""
    R = Rotation.from_euler("xyz", [v["RX"], v["RY"], v["RZ"]], degrees=True).as_matrix()
    F = np.array(uc.fractionalization_matrix()).reshape(3, 3)
    r = v["SCL"] * np.array(local)
    x = np.array([v["X"], v["Y"], v["Z"]]) + F @ (R @ r)
    T = sym(*[v[k] for k in ("T11", "T22", "T33", "T12", "T13", "T23")])
    L = sym(*[v[k] for k in ("L11", "L22", "L33", "L12", "L13", "L23")]) * DEG * DEG
    S = np.array([[v["S11"], v["S12"], v["S13"]], [v["S21"], v["S22"], v["S23"]],
                  [v["S31"], v["S32"], -v["S11"] - v["S22"]]]) * DEG
    A = np.array([[0, r[2], -r[1]], [-r[2], 0, r[0]], [r[1], -r[0], 0]])
    U = T + A @ L @ A.T + A @ S + S.T @ A.T
    return x, R @ U @ R.T


# (name, space group, cell, bodies {number: params}, atoms); atom: label,
# body, coordinates, Biso, chemical occupancy, coefficients.
SO4, _ = tetrahedron(1.47)
PO4, _ = tetrahedron(1.53)
STRUCTURES = [
    ("tetrahedron_general_P21/c", "P 1 21/c 1", (7.1, 8.3, 9.2, 90, 103.4, 90),
     {1: {"X": 0.21, "Y": 0.13, "Z": 0.37, "RX": 23.0, "RY": -41.0, "RZ": 67.0, "SCL": 1.03}},
     [("P", 1, PO4[0], 0.6, 1.0, it1992("P")), ("O1", 1, PO4[1], 1.1, 1.0, it1992("O")),
      ("O2", 1, PO4[2], 1.2, 1.0, it1992("O")), ("O3", 1, PO4[3], 0.9, 1.0, it1992("O")),
      ("O4", 1, tetrahedron(1.53)[1], 1.0, 1.0, it1992("O")),
      ("Cs", 0, (0.61, 0.42, 0.08), 1.4, 1.0, it1992("Cs"))]),
    ("two_bodies_tls_P-1", "P -1", (6.2, 7.4, 8.1, 84.0, 97.0, 108.0),
     {1: {"X": 0.31, "Y": 0.27, "Z": 0.18, "RX": -12.0, "RY": 33.0, "RZ": 105.0, "SCL": 0.98,
          "T11": 0.010, "T22": 0.014, "T33": 0.012, "T12": 0.002, "T13": -0.001, "T23": 0.003,
          "L11": 12.0, "L22": 8.0, "L33": 15.0, "L12": 2.0, "L13": -3.0, "L23": 1.0,
          "S11": 0.2, "S22": -0.1, "S12": 0.15, "S13": -0.05, "S21": 0.1, "S23": 0.08, "S31": -0.12, "S32": 0.05},
      2: {"X": 0.72, "Y": 0.64, "Z": 0.55, "RX": 48.0, "RY": 5.0, "RZ": -20.0, "T11": 0.02, "T22": 0.02,
          "T33": 0.03, "L33": 25.0}},
     [("C%d" % (k + 1), 1, p, 0.3, 1.0, it1992("C")) for k, p in enumerate(ring(1.39, 6))] +
     [("N", 2, (0.0, 0.0, 0.0), 0.2, 1.0, it1992("N"))] +
     [("ON%d" % (k + 1), 2, p, 0.4, 1.0, it1992("O")) for k, p in enumerate(ring(1.25, 3))]),
    ("so4_mirror_tls_Pnma", "P n m a", (8.48, 5.398, 6.958, 90, 90, 90),
     {1: {"X": 0.0634, "Y": 0.25, "Z": 0.6844, "RY": 17.0, "SCL": 1.01,
          "T11": 0.008, "T22": 0.011, "T33": 0.009, "T13": 0.002, "L11": 20.0, "L22": 14.0, "L33": 18.0,
          "L13": -4.0, "S12": 0.3, "S21": -0.2, "S23": 0.25, "S32": 0.1}},
     [("S", 1, SO4[0], 0.3, 1.0, neutron(0.2847)), ("O1", 1, SO4[1], 0.5, 1.0, neutron(0.5803)),
      ("O2", 1, SO4[2], 0.6, 1.0, neutron(0.5803)), ("O3", 1, SO4[3], 0.4, 1.0, neutron(0.5803)),
      ("Pb", 0, (0.1879, 0.25, 0.1673), 0.8, 1.0, neutron(0.9405))]),
]


def main():
    rng = random.Random(20261214)
    lines = []
    for name, symbol, cell, bodies, atoms in STRUCTURES:
        info = sgtbx.space_group_info(symbol)
        group = info.group()
        symmetry = crystal.symmetry(unit_cell=cell, space_group_info=info)
        uc = symmetry.unit_cell()
        general = group.order_z()
        scatterers = flex.xray_scatterer()
        custom = {}
        rows = []
        for label, body, coords, biso, occ, (a, b, c) in atoms:
            key = "T" + label
            custom[key] = xray_scattering.gaussian(tuple(a), tuple(b), c)
            if body == 0:
                site, u_cart = np.array(coords), np.zeros((3, 3))
            else:
                site, u_cart = place(uc, body_values(bodies[body]), coords)
            u = u_cart + np.eye(3) * adptbx.b_as_u(biso)
            u_star = adptbx.u_cart_as_u_star(uc, (u[0, 0], u[1, 1], u[2, 2], u[0, 1], u[0, 2], u[1, 2]))
            s = xray.scatterer(label=label, site=tuple(site), u=u_star, occupancy=occ, scattering_type=key)
            scatterers.append(s)
            site_symmetry = symmetry.special_position_settings(min_distance_sym_equiv=0.01).site_symmetry(tuple(site))
            coefficients = []
            for ai, bi in zip(a, b):
                coefficients += [ai, bi]
            coefficients.append(c)
            rows.append("atom %s %d %s %.6f %.9g %s" % (
                label, body, " ".join("%.9f" % v for v in coords), biso,
                occ * site_symmetry.multiplicity() / general, " ".join("%.9g" % v for v in coefficients)))
        structure = xray.structure(
            special_position_settings=symmetry.special_position_settings(min_distance_sym_equiv=0.01),
            scatterers=scatterers)
        structure.scattering_type_registry(custom_dict=custom)

        chosen = chosen_reflections(group, uc, rng, 30, 0.8)
        f = structure_factors(symmetry, structure, chosen)
        n = len(chosen)

        lines += symmetry_lines(name, group)
        lines.append("cell %s" % " ".join("%.6f" % v for v in cell))
        for number, params in sorted(bodies.items()):
            for key in KEYS:
                if key in params:
                    lines.append("param %d %s %.9g" % (number, key, params[key]))
        lines.extend(rows)
        for i, hkl in enumerate(chosen):
            plus, minus = abs(f[i]) ** 2, abs(f[n + i]) ** 2
            s2 = 1.0 / (4.0 * uc.d(hkl) ** 2)
            lines.append("refl %d %d %d %.12g %.12g" % (hkl + (s2, (plus + minus) / 2)))
        lines.append("end")
    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
