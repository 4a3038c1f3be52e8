#!/usr/bin/python3
"""Reference solutions, inverses and condition numbers of normal matrices for
normal_solution_test.cpp, from numpy's LAPACK in double precision.

The matrices are A = M M^T + (n/8) I with the entries of M drawn as k/16,
k in -8..7, from a 64-bit linear congruential generator, so that every sum is
exact and the test builds the same single-precision matrix; V is drawn the
same way. Optionally one row of A is multiplied by 1E20 (in double, then
rounded to single precision). Run with Debian's /usr/bin/python3:
    /usr/bin/python3 tests/refine/make_normal_solution_reference.py > tests/data/normal_solution_reference.txt
"""
import numpy as np

MASK = (1 << 64) - 1


class Draw:
    def __init__(self, seed):
        self.state = seed & MASK

    def next(self):
        self.state = (self.state * 6364136223846793005 + 1442695040888963407) & MASK
        return ((self.state >> 60) - 8) / 16.0


def build(n, seed, scaled_row):
    draw = Draw(seed)
    m = np.array([[draw.next() for _ in range(n)] for _ in range(n)])
    a = m @ m.T + (n / 8.0) * np.eye(n)
    v = np.array([draw.next() for _ in range(n)])
    if scaled_row:
        a[scaled_row - 1, :] *= 1.0e20
    return a.astype(np.float32).astype(np.float64), v.astype(np.float32).astype(np.float64)


# n, seed, row scaled by 1E20 (0: none), rows of the inverse written
CASES = [
    (1, 11, 0, None),
    (2, 12, 0, None),
    (50, 13, 0, None),
    (50, 14, 17, None),
    (250, 15, 0, [1, 125, 250]),
    (250, 16, 200, [1, 200, 250]),
]


def numbers(values):
    return " ".join("%.9g" % x for x in values)


def main():
    for n, seed, scaled_row, rows in CASES:
        a, v = build(n, seed, scaled_row)
        inverse = np.linalg.inv(a)
        solution = np.linalg.solve(a, v)
        print("case %d %d %d" % (n, seed, scaled_row))
        print("condition %.9g" % np.linalg.cond(a, np.inf))
        print("solution " + numbers(solution))
        print("diagonal " + numbers(np.diag(inverse)))
        for r in rows if rows else range(1, n + 1):
            print("inverse %d " % r + numbers(inverse[r - 1, :]))
        print("end")


main()
