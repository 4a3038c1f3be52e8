#!/usr/bin/python3
"""Reference values for the preferred-orientation tests, written to
tests/data/correction_references.txt. Run with Debian's /usr/bin/python3
(scipy).

MARCH G1 integral          the March-Dollase function averaged over the sphere
MARCHP G1 alpha value      its value at the angle alpha (degrees) to the
                           preferred-orientation direction
EXPP G1 G2 alpha value     the exponential model G2 + (1-G2) exp(G1 alpha^2)
"""
import math
import os

from scipy.integrate import quad


def march(g1, alpha):
    c = math.cos(alpha)
    s = math.sin(alpha)
    return (g1 * g1 * c * c + s * s / g1) ** -1.5


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "data", "correction_references.txt")
    lines = []
    for g1 in (0.3, 0.7, 1.0, 1.6, 3.0):
        # (1/2) integral over alpha of P sin(alpha): the mean over the sphere.
        value, _ = quad(lambda a: 0.5 * march(g1, a) * math.sin(a), 0.0, math.pi,
                        epsabs=1e-13, epsrel=1e-13, limit=200)
        lines.append("MARCH %.6f %.15e" % (g1, value))
        for alpha in (0.0, 10.0, 35.0, 60.0, 89.0, 90.0):
            lines.append("MARCHP %.6f %.6f %.15e" % (g1, alpha, march(g1, math.radians(alpha))))
    for g1, g2 in ((0.2, 0.0), (-0.5, 0.3), (0.05, 0.8)):
        for alpha in (0.0, 20.0, 45.0, 90.0):
            a = math.radians(alpha)
            lines.append("EXPP %.6f %.6f %.6f %.15e" % (g1, g2, alpha, g2 + (1 - g2) * math.exp(g1 * a * a)))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
