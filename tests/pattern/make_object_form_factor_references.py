#!/usr/bin/python3
"""Reference amplitudes of scattering objects, by direct numerical integration
of each body's shape.

Writes tests/data/object_form_factor_references.txt. Run with Debian's
interpreter from the repository root:
    /usr/bin/python3 tests/pattern/make_object_form_factor_references.py

For each case the scattering vector in the object frame is built here on its
own: q = 2 pi R B h' with B the Busing-Levy matrix of the cell (Acta Cryst.
22 (1967) 457, from the reciprocal cell) and R the orientation matrix written
entry by entry (z-y-z Euler angles Phi, Th., Chi). The amplitude is then the
integral of cos(q.r) over the body (its sine part vanishes: every body is
centrosymmetric), by Gauss-Legendre product rules from numpy in coordinates
that make the integrand smooth:
    SPHE 1   scale x (integral over the ball) / volume
    SPHE 2   scale x (integral of (1 - r/R)^2 over the ball) / (2 pi R^3/15)
    SPHS     scale x (integral over the sphere's surface) / (4 pi R^2)
    ELLI     sum_j D_j x (integral over the ellipsoid R_j, R_j, nu R_j)
             (also TORE, which is evaluated as ELLI)
    CYLI     sum_k D_k x (integral over the cylinder of radius R_k and
             height 2 Height) / 2: the program's amplitude is half the volume
             at q = 0
    PARA     sum_k D_k x (integral over the box of half-edges X_k, Y_k, Z_k)
A check of the rules against scipy.integrate.quad on the radial integrals
of the spheres is made before writing.

Each line: KEY a b c alpha beta gamma h1 h2 h3 p19 ... p31 g
Then the one-dimensional functions of the bodies in 60-digit arithmetic
(mpmath), from tiny to large arguments, each with its slope:
    function NAME x f(x) f'(x)
for sinc = sin x/x, sphere1 = 3 (sin x - x cos x)/x^3,
sphere2 = 60 (2x + x cos x - 3 sin x)/x^5 and disc = 2 J1(x)/x.
"""
import os

import mpmath as mp
import numpy as np
from numpy.polynomial.legendre import leggauss
from scipy.integrate import quad

N = 96  # nodes per dimension


def rule(lo, hi, n=N):
    x, w = leggauss(n)
    return 0.5 * (hi - lo) * x + 0.5 * (hi + lo), 0.5 * (hi - lo) * w


def busing_levy(cell):
    a, b, c = cell[:3]
    al, be, ga = np.radians(cell[3:])
    ca, cb, cg = np.cos(al), np.cos(be), np.cos(ga)
    sa, sb, sg = np.sin(al), np.sin(be), np.sin(ga)
    V = a * b * c * np.sqrt(1 - ca**2 - cb**2 - cg**2 + 2 * ca * cb * cg)
    ast, bst, cst = b * c * sa / V, a * c * sb / V, a * b * sg / V
    cbs = (ca * cg - cb) / (sa * sg)
    cgs = (ca * cb - cg) / (sa * sb)
    sbs, sgs = np.sqrt(1 - cbs**2), np.sqrt(1 - cgs**2)
    return np.array([[ast, bst * cgs, cst * cbs],
                     [0.0, bst * sgs, -cst * sbs * ca],
                     [0.0, 0.0, 1.0 / c]])


def rotation(phi, th, chi):
    cf, sf, ct, st, cc, sc = np.cos(phi), np.sin(phi), np.cos(th), np.sin(th), np.cos(chi), np.sin(chi)
    return np.array([[cf * ct * cc - sf * sc, sf * ct * cc + cf * sc, -st * cc],
                     [-cf * ct * sc - sf * cc, -sf * ct * sc + cf * cc, st * sc],
                     [cf * st, sf * st, ct]])


def ellipsoid(R, nu, q, weight=None):
    """Integral of cos(q.r) (times weight(r^2/R^2)) over the ellipsoid of
    semi-axes R, R, nu R: z = nu R sin t, rho = R cos t u, azimuth f."""
    t, wt = rule(-np.pi / 2, np.pi / 2)
    u, wu = rule(0.0, 1.0)
    f, wf = rule(0.0, 2 * np.pi)
    T, U, F = np.meshgrid(t, u, f, indexing="ij")
    W = np.einsum("i,j,k->ijk", wt, wu, wf)
    z = nu * R * np.sin(T)
    rmax = R * np.cos(T)
    rho = rmax * U
    jac = nu * R * np.cos(T) * rmax * rho
    val = np.cos(q[0] * rho * np.cos(F) + q[1] * rho * np.sin(F) + q[2] * z)
    if weight is not None:
        val = val * weight((rho**2 + (z / nu) ** 2) / R**2)
    return np.sum(W * jac * val)


def ball(R, q, weight):
    """Integral of weight(r/R) cos(q.r) over the ball, in spherical
    coordinates (smooth in r also where the weight has a kink at r = 0)."""
    r, wr = rule(0.0, R)
    t, wt = rule(0.0, np.pi)
    f, wf = rule(0.0, 2 * np.pi)
    Rr, T, F = np.meshgrid(r, t, f, indexing="ij")
    W = np.einsum("i,j,k->ijk", wr, wt, wf)
    x = np.stack([Rr * np.sin(T) * np.cos(F), Rr * np.sin(T) * np.sin(F), Rr * np.cos(T)])
    val = np.cos(np.tensordot(q, x, axes=1)) * weight(Rr / R) * Rr**2 * np.sin(T)
    return np.sum(W * val)


def shell(R, q):
    t, wt = rule(0.0, np.pi)
    f, wf = rule(0.0, 2 * np.pi)
    T, F = np.meshgrid(t, f, indexing="ij")
    W = np.outer(wt, wf)
    r = R * np.stack([np.sin(T) * np.cos(F), np.sin(T) * np.sin(F), np.cos(T)])
    val = np.cos(np.tensordot(q, r, axes=1)) * R**2 * np.sin(T)
    return np.sum(W * val) / (4 * np.pi * R**2)


def cylinder(R, L, q):
    z, wz = rule(-L, L)
    r, wr = rule(0.0, R)
    f, wf = rule(0.0, 2 * np.pi)
    Z, Rr, F = np.meshgrid(z, r, f, indexing="ij")
    W = np.einsum("i,j,k->ijk", wz, wr, wf)
    val = np.cos(q[0] * Rr * np.cos(F) + q[1] * Rr * np.sin(F) + q[2] * Z) * Rr
    return np.sum(W * val)


def box(e, q):
    x, wx = rule(-e[0], e[0])
    y, wy = rule(-e[1], e[1])
    z, wz = rule(-e[2], e[2])
    X, Y, Z = np.meshgrid(x, y, z, indexing="ij")
    W = np.einsum("i,j,k->ijk", wx, wy, wz)
    return np.sum(W * np.cos(q[0] * X + q[1] * Y + q[2] * Z))


def amplitude(key, p, q):
    """p: slots 19..31 (index 0 = slot 19)."""
    Q = np.linalg.norm(q)
    if key == "SPHE":
        R, scale, kind = p[0], p[1], int(round(p[2]))
        if kind == 1:
            return scale * ellipsoid(R, 1.0, q) / (4 * np.pi * R**3 / 3)
        if kind == 2:
            return scale * ball(R, q, lambda u: (1 - u) ** 2) / (2 * np.pi * R**3 / 15)
        return 1.0
    if key == "SPHS":
        return p[1] * shell(p[0], q)
    if key in ("ELLI", "TORE"):
        return sum(p[10 + j] * ellipsoid(p[j], p[3], q) for j in range(3))
    if key == "CYLI":
        return 0.5 * sum(p[10 + k] * cylinder(p[k], p[2], q) for k in range(2))
    if key == "PARA":
        return sum(p[10 + k] * box(p[3 * k:3 * k + 3], q) for k in range(2))
    raise ValueError(key)


def check_rules():
    # The radial integrals of the two spheres by adaptive quadrature.
    R, Q = 3.0, 2.3
    q = np.array([0.0, 0.0, Q])
    uniform = quad(lambda r: 4 * np.pi * r * r * np.sinc(Q * r / np.pi), 0, R, epsabs=1e-14)[0]
    assert abs(ellipsoid(R, 1.0, q) - uniform) < 1e-10 * abs(uniform)
    peaked = quad(lambda r: 4 * np.pi * r * r * (1 - r / R) ** 2 * np.sinc(Q * r / np.pi), 0, R, epsabs=1e-14)[0]
    assert abs(ball(R, q, lambda u: (1 - u) ** 2) - peaked) < 1e-10 * abs(peaked)


CUBIC = [10.0, 10.0, 10.0, 90.0, 90.0, 90.0]
MONO = [7.1, 9.3, 8.2, 90.0, 104.5, 90.0]
TRI = [6.3, 7.7, 8.9, 82.0, 97.0, 111.0]


def slots(dims=(), angles=(0.0, 0.0, 0.0), dens=()):
    p = [0.0] * 13
    for i, v in enumerate(dims):
        p[i] = v
    p[7:10] = angles
    for i, v in enumerate(dens):
        p[10 + i] = v
    return p


CASES = [
    # Spheres: tiny, small (x = 0.03 for SPHE 1), moderate and large arguments.
    ("SPHE", CUBIC, [0.0005, 0.0, 0.0], slots((3.0, 1.5, 1.0))),
    ("SPHE", CUBIC, [0.016, 0.0, 0.0], slots((3.0, 1.0, 1.0))),
    ("SPHE", MONO, [1.0, 2.0, -1.0], slots((3.0, 1.5, 1.0))),
    ("SPHE", TRI, [3.0, -2.0, 4.0], slots((3.0, 1.5, 1.0))),
    ("SPHE", CUBIC, [0.0005, 0.0, 0.0], slots((3.0, 0.8, 2.0))),
    ("SPHE", CUBIC, [0.03, 0.01, 0.0], slots((3.0, 0.8, 2.0))),
    ("SPHE", MONO, [1.0, 2.0, -1.0], slots((3.0, 0.8, 2.2))),
    ("SPHE", TRI, [3.0, -2.0, 4.0], slots((3.0, 0.8, 1.9))),
    ("SPHS", CUBIC, [0.0005, 0.0, 0.0], slots((2.5, 2.0))),
    ("SPHS", MONO, [1.0, 2.0, -1.0], slots((2.5, 2.0))),
    ("SPHS", TRI, [3.0, -2.0, 4.0], slots((2.5, 2.0))),
    # Ellipsoids at arbitrary orientations; an angle beyond pi.
    ("ELLI", TRI, [0.001, 0.002, -0.001], slots((4.0, 3.0, 2.0, 1.6), (0.7, 1.1, -0.4), (1.0, -0.6, 0.3))),
    ("ELLI", TRI, [1.0, -1.0, 2.0], slots((4.0, 3.0, 2.0, 1.6), (0.7, 1.1, -0.4), (1.0, -0.6, 0.3))),
    ("ELLI", MONO, [2.0, 3.0, 1.0], slots((2.5, 1.5, 1.0, 0.6), (7.0, -2.0, 4.0), (0.8, 0.5, -0.2))),
    ("TORE", MONO, [1.0, 0.0, 1.0], slots((2.5, 1.5, 1.0, 0.6), (2.0, 0.5, 1.0), (0.8, 0.5, -0.2))),
    # Cylinders (hollow: opposite densities), also along and across the axis.
    ("CYLI", TRI, [0.001, 0.0, 0.002], slots((2.0, 3.5, 4.0), (0.3, 0.9, 2.0), (-1.0, 1.0))),
    ("CYLI", TRI, [1.0, 2.0, -1.0], slots((2.0, 3.5, 4.0), (0.3, 0.9, 2.0), (-1.0, 1.0))),
    ("CYLI", MONO, [3.0, -1.0, 2.0], slots((1.5, 2.5, 3.0), (-1.2, 2.1, 0.4), (0.7, 0.4))),
    ("CYLI", CUBIC, [0.0, 0.0, 1.0], slots((2.0, 3.5, 4.0), (0.0, 0.0, 0.0), (-1.0, 1.0))),
    ("CYLI", CUBIC, [1.0, 0.0, 0.0], slots((2.0, 3.5, 4.0), (0.0, 0.0, 0.0), (-1.0, 1.0))),
    # Boxes, also along an edge.
    ("PARA", TRI, [0.001, -0.001, 0.002], slots((2.0, 3.0, 1.5, 1.0, 0.5, 4.0), (1.2, 0.4, -0.9), (1.0, 0.5))),
    ("PARA", TRI, [1.0, 2.0, -1.0], slots((2.0, 3.0, 1.5, 1.0, 0.5, 4.0), (1.2, 0.4, -0.9), (1.0, 0.5))),
    ("PARA", MONO, [2.0, 1.0, 3.0], slots((1.2, 2.0, 2.5, 0.8, 1.8, 0.6), (-2.5, 1.7, 0.3), (0.6, -0.4))),
    ("PARA", CUBIC, [0.0, 0.0, 1.0], slots((2.0, 3.0, 1.5, 1.0, 0.5, 4.0), (0.0, 0.0, 0.0), (1.0, 0.5))),
]


def main():
    check_rules()
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data",
                       "object_form_factor_references.txt")
    with open(out, "w") as f:
        f.write("# KEY a b c alpha beta gamma h1 h2 h3 p19 ... p31 g "
                "(make_object_form_factor_references.py)\n")
        for key, cell, h, p in CASES:
            q = 2 * np.pi * rotation(*p[7:10]) @ busing_levy(cell) @ np.array(h, dtype=float)
            g = amplitude(key, p, q)
            f.write(" ".join([key] + [repr(float(v)) for v in cell + h + p] + [f"{g:.15e}"]) + "\n")
        mp.mp.dps = 60
        functions = [("sinc", lambda x: mp.sin(x) / x),
                     ("sphere1", lambda x: 3 * (mp.sin(x) - x * mp.cos(x)) / x**3),
                     ("sphere2", lambda x: 60 * (2 * x + x * mp.cos(x) - 3 * mp.sin(x)) / x**5),
                     ("disc", lambda x: 2 * mp.besselj(1, x) / x)]
        for name, fn in functions:
            for x in ["1e-7", "1e-3", "0.03", "0.5", "1.999", "2.001", "7.3", "31.0"]:
                X = mp.mpf(x)
                f.write(f"function {name} {x} {mp.nstr(fn(X), 20)} {mp.nstr(mp.diff(fn, X), 20)}\n")


if __name__ == "__main__":
    main()
