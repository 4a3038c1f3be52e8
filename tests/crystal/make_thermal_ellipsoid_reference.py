#!/usr/bin/python3
"""Reference values for tests/crystal/thermal_ellipsoid_test.cpp: the
principal axes of U = M beta M^T / (2 pi^2) for a triclinic cell, with M
gemmi's orthogonalisation matrix (x along a, y in the a-b plane) and numpy's
symmetric eigen-decomposition. Run with Debian's /usr/bin/python3; paste the
printed lines into the test."""
import math

import gemmi
import numpy as np

cell = (5.1, 6.2, 7.3, 82.0, 97.0, 104.0)
beta = (0.0061, 0.0043, 0.0029, 0.0007, -0.0004, 0.0011)  # b11 b22 b33 b12 b13 b23

M = np.array(gemmi.UnitCell(*cell).orthogonalization_matrix.tolist())
B = np.array([[beta[0], beta[3], beta[4]], [beta[3], beta[1], beta[5]], [beta[4], beta[5], beta[2]]])
U = M @ B @ M.T / (2 * math.pi ** 2)
w, v = np.linalg.eigh(U)
print("Beq %.12g" % (8 * math.pi ** 2 / 3 * np.trace(U)))
for j in range(3):
    e = v[:, j]
    e = e if e[np.argmax(np.abs(e))] > 0 else -e
    ang = [math.degrees(math.acos(np.dot(e, M[:, k]) / np.linalg.norm(M[:, k]))) for k in range(3)]
    print("axis %.12g  %.12g %.12g %.12g  %.12g  %.10g %.10g %.10g" % (w[j], *e, math.sqrt(w[j]), *ang))
