#!/usr/bin/python3
"""Cell and zero point of measured patterns from isolated peaks.

Independent of the program: every reflection of the published cell with no
other reflection within 1.3 FWHM is fitted alone (pseudo-Voigt on a straight
background, scipy least squares); the fitted centres then give the cell and
the zero point through Bragg's law, position = 2theta_Bragg + Zero. The
measured-refinement test compares the refined cell and zero with these.

Usage: /usr/bin/python3 make_peak_position_references.py   (from any folder)
"""
import os
import numpy as np
from cctbx import crystal, miller
from scipy.optimize import least_squares

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")


def read_gsas_std(path, n, start, step):
    y = []
    for line in open(path).read().splitlines()[2:]:
        for j in range(10):
            f = line[j * 8:(j + 1) * 8]
            if len(f) < 8 or not f[2:8].strip():
                break
            y.append(float(f[2:8]))
        if len(y) >= n:
            break
    return start + step * np.arange(n), np.array(y[:n])


def read_xy_sigma(path, low, high):
    """x, y of an x-y-sigma file (header lines not starting with a number skipped) within low..high."""
    x, y = [], []
    for line in open(path):
        t = line.split()
        try:
            v = [float(u) for u in t[:2]]
        except ValueError:
            continue
        if len(v) == 2 and low <= v[0] <= high:
            x.append(v[0])
            y.append(v[1])
    return np.array(x), np.array(y)


def pseudo_voigt(x, x0, H, eta):
    g = np.exp(-4 * np.log(2) * ((x - x0) / H) ** 2) * np.sqrt(4 * np.log(2) / np.pi) / H
    return eta * 2 / np.pi / H / (1 + 4 * ((x - x0) / H) ** 2) + (1 - eta) * g


def two_theta(cell, hkl, lam):
    a, b, c = cell
    h, k, l = hkl
    return 2 * np.degrees(np.arcsin(lam / 2 * np.sqrt((h / a) ** 2 + (k / b) ** 2 + (l / c) ** 2)))


def reference(name, xy, lam, cell, symbol, uvw, cubic, lowest=0.0, fit_zero=True):
    """Fit the isolated peaks above 2theta = lowest; fit_zero False keeps the zero at 0."""
    x, y = xy
    cs = crystal.symmetry(unit_cell=tuple(cell) + (90, 90, 90), space_group_symbol=symbol)
    ms = miller.build_set(cs, anomalous_flag=False, d_min=lam / 2 / np.sin(np.radians(x[-1] / 2)) + 1e-4)
    peaks = {}
    for h in ms.indices():
        t = two_theta(cell, h, lam)
        if max(x[0] + 0.5, lowest) < t < x[-1] - 0.5:
            peaks.setdefault(round(t, 4), h)
    pos = np.array(sorted(peaks))
    U, V, W = uvw
    fitted = []
    for t in pos:
        tn = np.tan(np.radians(t / 2))
        H = np.sqrt(U * tn * tn + V * tn + W)
        if np.min(np.abs(pos[pos != t] - t)) < 1.3 * H:
            continue
        m = np.abs(x - t) < 2 * H
        xx, yy = x[m], y[m]
        model = lambda p: p[0] + p[1] * (xx - t) + p[2] * pseudo_voigt(xx, p[3], p[4], p[5])
        r = least_squares(lambda p: (model(p) - yy) / np.sqrt(yy),
                          [yy.min(), 0, (yy.max() - yy.min()) * H, t, H, 0.3],
                          bounds=([-1e5, -1e5, 0, t - H, 0.3 * H, 0], [1e5, 1e5, 1e7, t + H, 3 * H, 1]))
        cov = np.linalg.pinv(r.jac.T @ r.jac) * np.sum(r.fun ** 2) / (len(yy) - 6)
        s = np.sqrt(cov[3, 3])
        if r.x[2] / r.x[4] < 8 * np.sqrt(yy.min()) or s > 0.02:
            continue
        fitted.append((peaks[t], r.x[3], s))

    def residuals(p):
        c = (p[0], p[0], p[0]) if cubic else p[:3]
        zero = p[-1] if fit_zero else 0.0
        return np.array([(two_theta(c, h, lam) + zero - o) / s for h, o, s in fitted])

    p0 = [cell[0]] if cubic else list(cell)
    p0 += [0.0] if fit_zero else []
    r = least_squares(residuals, p0)
    dof = len(fitted) - len(p0)
    esd = np.sqrt(np.diag(np.linalg.pinv(r.jac.T @ r.jac) * np.sum(r.fun ** 2) / dof))
    zero = f"zero = {r.x[-1]:.4f}({esd[-1]:.4f}) deg" if fit_zero else "zero fixed at 0"
    print(f"{name}: {len(fitted)} peaks; a = {r.x[0]:.6f}({esd[0]:.6f}), {zero}")


def main():
    reference("pbso4n", read_gsas_std(os.path.join(EXAMPLES, "pbso4", "pbso4n.dat"), 2919, 10.0, 0.05), 1.909,
              (8.472792, 5.393243, 6.953462), "P n m a", (0.163, -0.437, 0.437), False)
    reference("garnet", read_gsas_std(os.path.join(EXAMPLES, "garnet-d1a", "garnet.dat"), 2679, 24.0, 0.05), 1.909,
              (12.18772, 12.18772, 12.18772), "I a -3 d", (0.176, -0.392, 0.351), True)
    # NAC at 11-BM: the peaks above 20 deg, where the axial-divergence asymmetry has
    # faded, with the zero of the calibrated data (0) and the recorded wavelength.
    nac = read_xy_sigma(os.path.join(EXAMPLES, "nac-11bm", "nac.dat"), 0.5, 49.9996)
    reference("nac", nac, 0.413909, (10.2512, 10.2512, 10.2512), "I 21 3", (0.00103, -0.0002, 0.000035), True,
              lowest=20.0, fit_zero=False)


if __name__ == "__main__":
    main()
