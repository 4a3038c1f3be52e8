#!/usr/bin/python3
"""Reference instrumental widths of a resolution file, from numpy.

Writes tests/data/resolution/resolution_references.txt. Run with Debian's
interpreter from the repository root:
    /usr/bin/python3 tests/data/make_resolution_references.py

Kind 4: a table of irregularly spaced positions with Gaussian and Lorentzian
widths; numpy.interp gives G(x) and L(x) inside, at the nodes and beyond
both ends (where it holds the end values); the Gaussian term is G(x)^2.
A table of one point gives its values everywhere. Kinds 1-3: the laws in
U V W X Y Z of each wavelength at (x, tan theta), with theta = x/2 in degrees.
Lines:
    table T G L                 (one per point)
    single T G L
    params k U V W X Y Z        (k = 1, 2: the wavelength)
    interp x g l                (kind 4 with the table)
    one x g l                   (kind 4 with the single point)
    law K k x t2 t g l          (kind K = 1, 2, 3, wavelength k)
"""
import os

import numpy as np

T = np.array([8.0, 15.5, 30.0, 47.25, 90.0, 131.0])
G = np.array([0.21, 0.18, 0.165, 0.19, 0.31, 0.52])
L = np.array([0.02, 0.025, 0.03, 0.041, 0.07, 0.12])
SINGLE = (60.0, 0.25, 0.05)
PARAMS = {1: [0.0065, -0.012, 0.011, 0.021, 0.0004, 0.003],
          2: [0.0071, -0.013, 0.012, 0.019, 0.0005, 0.002]}

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "resolution", "resolution_references.txt")
xs = [2.0, 8.0, 9.5, 15.5, 22.25, 30.0, 46.0, 47.25, 88.0, 130.9, 131.0, 150.0]
with open(out, "w") as f:
    for t, g, l in zip(T, G, L):
        f.write(f"table {t!r} {g!r} {l!r}\n")
    f.write("single {} {} {}\n".format(*SINGLE))
    for k, p in PARAMS.items():
        f.write(f"params {k} " + " ".join(repr(v) for v in p) + "\n")
    for x in xs:
        gx = np.interp(x, T, G)
        lx = np.interp(x, T, L)
        f.write(f"interp {x!r} {gx * gx:.17g} {lx:.17g}\n")
        f.write(f"one {x!r} {SINGLE[1] ** 2:.17g} {SINGLE[2]:.17g}\n")
    for kind in (1, 2, 3):
        for k in (1, 2):
            U, V, W, X, Y, Z = PARAMS[k]
            for x in (12.0, 75.0, 140.0):
                t = np.tan(np.radians(x / 2))
                if kind == 3:
                    g = U * x * x + V * x + W
                else:
                    g = U * t * t + V * t + W
                if kind == 1:
                    l = X * t + Z
                else:
                    l = X * x * x + Y * x + Z
                f.write(f"law {kind} {k} {x!r} {t * t:.17g} {t:.17g} {g:.17g} {l:.17g}\n")
