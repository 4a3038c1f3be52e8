#!/usr/bin/python3
"""Peak positions of the tests' cubic copper cell (a = 3.61 A, P m 3 m) on the
abscissas of the scattering vector: Q = 2 pi / d (Uni 2) and s = 1 / d
(Uni 3), with d = a / sqrt(h^2 + k^2 + l^2), inside the ranges that the
test calculates. Writes ../data/scattering_vector_peaks.txt."""
import os

import numpy as np

A = 3.61
RANGES = {2: (1.0, 6.0), 3: (0.2, 0.95)}


def main():
    n = np.arange(0, 8)
    h, k, l = np.meshgrid(n, n, n, indexing="ij")
    m = np.unique((h * h + k * k + l * l).ravel())
    m = m[m > 0]
    d = A / np.sqrt(m.astype(float))
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "data", "scattering_vector_peaks.txt"), "w") as out:
        out.write("# Uni  position (Q = 2 pi/d or s = 1/d) of copper a = 3.61, P m 3 m\n")
        for uni, (low, high) in RANGES.items():
            x = 2.0 * np.pi / d if uni == 2 else 1.0 / d
            for value in np.sort(x[(x > low) & (x < high)]):
                out.write(f"{uni} {value:.8f}\n")


if __name__ == "__main__":
    main()
