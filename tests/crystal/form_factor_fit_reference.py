#!/usr/bin/python3
"""Reference iterates of the nine-coefficient form-factor fit, in double precision.

    /usr/bin/python3 tests/crystal/form_factor_fit_reference.py > tests/data/crystal/form_factor_fit_reference.txt

Written from the method's description alone: the model F(s^2) = sum over odd
j <= m of P_j exp(-P_(j+1) s^2), m = min(n, 9), start P_j = j (j <= m), three
Davidon-Fletcher-Powell iterations from the identity with Davidon's cubic
interpolation as the program states it. The inputs are rounded to single
precision first, so that the program's float run sees the same numbers.

Output: per case a line "case NAME n", a line of the n abscissas, a line of the
n values, then three lines "iterate k" followed by the ten parameters.
"""

import numpy as np


def model_and_gradient(P, m, s2, f):
    r = f.copy()
    terms = []
    for j in range(0, m, 2):  # 0-based j is the 1-based odd index j + 1
        e = np.exp(-P[j + 1] * s2)
        terms.append((j, e))
        r = r - P[j] * e
    S = float(np.sum(r * r))
    g = np.zeros(10)
    for j, e in terms:
        g[j] = -2.0 * np.sum(r * e)
        g[j + 1] = 2.0 * np.sum(r * P[j] * s2 * e)
    g[m:] = 0.0
    return S, g


def dfp(x, f, iterations=3):
    n = len(x)
    m = min(n, 9)
    s2 = x * x
    P = np.zeros(10)
    P[:m] = np.arange(1, m + 1, dtype=float)
    H = np.eye(10)
    S, g = model_and_gradient(P, m, s2, f)
    out = []
    for _ in range(iterations):
        d = H @ g
        s0 = -(g @ d)
        lam = min(1.0, abs(2.0 * S / s0))
        S1, g1 = model_and_gradient(P - lam * d, m, s2, f)
        s1 = -(d @ g1)
        z = 3.0 * abs(S - S1) / lam + s0 + s1
        w = np.sqrt(z * z - s0 * s1)
        alpha = lam * (1.0 - (s1 + w - z) / (s1 - s0 + 2.0 * w))
        delta = -alpha * d
        P = P + delta
        g_old = g
        S, g = model_and_gradient(P, m, s2, f)
        y = g - g_old
        Hy = H @ y
        H = H + np.outer(delta, delta) / (delta @ y) - np.outer(Hy, Hy) / (y @ Hy)
        out.append(P.copy())
    return out


def single(values):
    return np.array(values, dtype=np.float32).astype(np.float64)


def main():
    fe = [11.7695, 4.7611, 7.3573, 0.3072, 3.5222, 15.3535, 2.3045, 76.8805, 1.0369]
    xs = np.arange(9) * 0.1
    fe_values = [round(fe[8] + sum(fe[2 * i] * np.exp(-fe[2 * i + 1] * s * s) for i in range(4)), 3)
                 for s in xs]
    cases = [
        ("one-exponential", single([0.1, 0.3]), single([7.5, 4.2])),
        ("iron-nine-pairs", single(np.round(xs, 1)), single(fe_values)),
    ]
    for name, x, f in cases:
        print("case %s %d" % (name, len(x)))
        print(" ".join("%.17g" % v for v in x))
        print(" ".join("%.17g" % v for v in f))
        for k, P in enumerate(dfp(x, f), start=1):
            print("iterate %d" % k)
            print(" ".join("%.17g" % v for v in P))


if __name__ == "__main__":
    main()
