#!/usr/bin/python3
"""Checks the anisotropic U of one atom in a CIF against the textbook
conversion, written here with numpy from the cell alone (Trueblood et al.,
Acta Cryst. A52 (1996) 770; International Tables Vol. B, 1.1.2):

    U^ij = beta_ij / (2 pi^2 a*_i a*_j) + U_iso cos(angle*_ij),
    U_eq = 1/3 sum_ij U^ij a*_i a*_j (a_i . a_j),

with the reciprocal lengths and angles from G* = G^-1 and U_iso = B / (8 pi^2).

    check_aniso_u.py FILE.cif a b c alpha beta gamma B b11 b22 b33 b12 b13 b23

Prints one line per fault and exits 1 when there is one, 77 without numpy or gemmi."""
import sys

try:
    import gemmi
    import numpy as np
except ImportError:
    sys.exit(77)


def value_and_unit(text):
    number = text.split("(")[0]
    decimals = len(number.split(".")[1]) if "." in number else 0
    return float(number), 10.0 ** -decimals


def main():
    path = sys.argv[1]
    a, b, c, alpha, beta, gamma, B = (float(v) for v in sys.argv[2:9])
    betas = [float(v) for v in sys.argv[9:15]]
    ca, cb, cg = np.cos(np.radians([alpha, beta, gamma]))
    G = np.array([[a * a, a * b * cg, a * c * cb], [a * b * cg, b * b, b * c * ca], [a * c * cb, b * c * ca, c * c]])
    Gs = np.linalg.inv(G)
    star = np.sqrt(np.diag(Gs))
    pairs = [(0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2)]
    Uiso = B / (8 * np.pi ** 2)
    U = np.zeros((3, 3))
    for (i, j), bij in zip(pairs, betas):
        U[i, j] = U[j, i] = bij / (2 * np.pi ** 2 * star[i] * star[j]) + Uiso * Gs[i, j] / (star[i] * star[j])
    Ueq = np.einsum("ij,i,j,ij->", U, star, star, G) / 3

    block = gemmi.cif.read(path)[0]
    faults = []
    row = block.find("_atom_site_aniso_", ["U_11", "U_22", "U_33", "U_12", "U_13", "U_23"])[0]
    for n, (i, j) in enumerate(pairs):
        v, unit = value_and_unit(row[n])
        if abs(v - U[i, j]) > unit / 2 + 1e-7:
            faults.append("U%d%d %s, the textbook's %.7f" % (i + 1, j + 1, row[n], U[i, j]))
    ueq = block.find("_atom_site_", ["adp_type", "U_iso_or_equiv"])[0]
    if ueq[0] != "Uani":
        faults.append("adp_type %s" % ueq[0])
    v, unit = value_and_unit(ueq[1])
    if abs(v - Ueq) > unit / 2 + 1e-7:
        faults.append("U_eq %s, the textbook's %.7f" % (ueq[1], Ueq))
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
