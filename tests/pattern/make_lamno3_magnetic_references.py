#!/usr/bin/python3
"""Magnetic squared structure factors of A-type LaMnO3 (P n' m a', k = 0),
independent of the program, for the magnetic phase of
examples/lamno3-bt1/lamno3.pcr at its starting values.

Writes tests/data/lamno3_magnetic_references.txt. Run with Debian's
interpreter from the repository root:
    /usr/bin/python3 tests/pattern/make_lamno3_magnetic_references.py

The four Mn of the cell are written out with their moments (Bertaut's A
mode: +m at y = 0, -m at y = 1/2, m = 3 muB along a), so no symmetry
operator is used. F_M(h) = sum_j p <j0>(s) exp(-B s^2) m_j exp(2 pi i h.r_j)
with p = 0.2695e-12 cm per muB (gamma r0 / 2); <j0> of Mn3+ from
periodictable (its Q = 4 pi s); the intensity is |F_M - e (e.F_M)|^2 with e
the unit scattering vector (Halpern and Johnson 1939). One line per
reflection: h k l s2 F2.
"""
import os

import numpy as np
import periodictable

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "lamno3_magnetic_references.txt")
CELL = np.array([5.732700, 7.673810, 5.535440])  # orthorhombic, angstrom
B_MN = 0.182  # angstrom^2
MOMENT = 3.0  # muB along a
P_MAG = 0.2695  # 1e-12 cm per muB
SITES = [((0.0, 0.0, 0.5), 1), ((0.0, 0.5, 0.5), -1), ((0.5, 0.5, 0.0), -1), ((0.5, 0.0, 0.0), 1)]
REFLECTIONS = [(0, 1, 0), (1, 0, 0), (0, 0, 1), (1, 1, 1), (1, -1, 1), (2, 1, 0), (0, 1, 2), (0, 3, 0),
               (1, 3, 1), (2, 1, 2), (2, 3, 0), (0, 3, 2), (1, 1, 3), (3, 1, 1), (0, 2, 0), (1, 2, 1),
               (2, 0, 0), (0, 5, 0), (3, 5, 1), (1, 7, 1)]


def main():
    j0 = periodictable.Mn.magnetic_ff[3].j0_Q
    lines = []
    for h in REFLECTIONS:
        h = np.array(h, float)
        q = h / CELL  # Cartesian scattering vector / (2 pi): orthogonal axes
        s2 = float(q @ q) / 4
        amplitude = P_MAG * float(j0(4 * np.pi * np.sqrt(s2))) * np.exp(-B_MN * s2)
        F = np.zeros(3, complex)
        for r, sign in SITES:
            F += amplitude * sign * MOMENT * np.array([1.0, 0.0, 0.0]) * np.exp(2j * np.pi * (h @ np.array(r)))
        e = q / np.linalg.norm(q)
        perpendicular = F - e * (e @ F)
        F2 = float(np.vdot(perpendicular, perpendicular).real)
        lines.append(f"{int(h[0])} {int(h[1])} {int(h[2])} {s2:.8f} {F2:.8f}")
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
