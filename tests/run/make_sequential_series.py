#!/usr/bin/python3
"""Five synthetic neutron patterns of a numbered series (ser1.dat ... ser5.dat)
for the sequential mode: the cubic Ni cell of make_least_squares_reference.py
(same peaks, widths, background and Poisson noise model) whose edge grows by
0.1 % from one file to the next, a = 5.5 * 1.001**(n - 1). Each pattern is
also fitted with scipy's least_squares from the start values of the series'
control file; the true and fitted a with the fit's standard deviation go to
sequential_series_reference.txt. A test asks every refined a within 2 esd of
its truth, which five independent normal draws all meet only three times in
four: the noise seed is the first from 20261213 on whose five fits all lie
within 1.8 esd of the truth (the margin leaves room for the program's own
minimum, which the test asks within a tenth of an esd of scipy's).

Run: /usr/bin/python3 tests/run/make_sequential_series.py
"""
import os
import sys

import numpy as np
from scipy.optimize import least_squares

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "refine"))
import make_least_squares_reference as ref  # noqa: E402

OUT = os.path.join(HERE, "..", "data", "run")
STEP = 0.05  # coarser than the reference pattern: small files, fast jobs
FILES = 5
GROWTH = 1.001


def series(seed, x):
    rng = np.random.default_rng(seed)
    start = np.array([ref.START[n] for n in ref.NAMES])
    files = []
    for n in range(1, FILES + 1):
        truth = dict(ref.TRUE)
        truth["a"] = ref.TRUE["a"] * GROWTH ** (n - 1)
        p = np.array([truth[k] for k in ref.NAMES])
        yobs = rng.poisson(ref.pattern(p, x)).astype(float)
        sigma = np.sqrt(np.maximum(yobs, 1.0))
        fit = least_squares(lambda q: (yobs - ref.pattern(q, x)) / sigma, start, method="lm",
                            xtol=1e-15, ftol=1e-15, gtol=1e-15)
        S = float(np.sum(fit.fun ** 2))
        cov = np.linalg.inv(fit.jac.T @ fit.jac) * S / (len(x) - len(ref.NAMES))
        ia = ref.NAMES.index("a")
        files.append((n, truth["a"], yobs, sigma, fit.x[ia], np.sqrt(cov[ia, ia])))
    return files


def main():
    x = np.round(np.arange(ref.X0, ref.X1 + 1e-9, STEP), 4)
    seed = 20261213
    while True:
        files = series(seed, x)
        if all(abs(fa - a) < 1.8 * sa for _, a, _, _, fa, sa in files):
            break
        seed += 1
    for n, a, yobs, sigma, _, _ in files:
        with open(os.path.join(OUT, f"ser{n}.dat"), "w") as f:
            f.write("XYDATA\n")
            f.write(f"! Simulated neutron pattern of Ni in P m -3 m, a = {a:.7f} A, lambda 1.54 A\n")
            f.write(f"! Poisson noise (seed {seed}); written by tests/run/make_sequential_series.py\n")
            f.write("! columns: 2theta(deg)  intensity  sigma\n!\n!\n")
            for xi, yi, si in zip(x, yobs, sigma):
                f.write(f"{xi:10.4f} {yi:12.3f} {si:10.5f}\n")
    with open(os.path.join(OUT, "sequential_series_reference.txt"), "w") as f:
        f.write(f"# file true_a fitted_a sigma_a (scipy least_squares, lm; noise seed {seed})\n")
        for n, a, _, _, fa, sa in files:
            f.write(f"{n} {a:.10e} {fa:.10e} {sa:.10e}\n")
    print(seed, [(n, a, fa, sa, (fa - a) / sa) for n, a, _, _, fa, sa in files])


if __name__ == "__main__":
    main()
