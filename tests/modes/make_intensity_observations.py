#!/usr/bin/python3
"""Integrated-intensity observation files of fluorapatite, Ca5(PO4)3F in
P 63/m (a = 9.372, c = 6.886 A), made from cctbx structure factors.

Writes, in tests/data/modes/:
  fap_f2.int   single-crystal neutron F^2 with sigma (flag 0), noise of a
               fixed seed; fap_f.int the same observations as F and sigma(F)
               (flag 1);
  fap_clusters.int  X-ray powder intensities of peak clusters (kind 2) with
               K = cos^2(2theta_mono) and P = 0, including groups of two and
               three entries (negative Iobs closing on the next entry), and
               one weak observation below RMub * sigma;
  fap_f2_draws.txt  the same reflections with the true F^2, sigma and twenty
               further draws of standard normal deviates (seeds 1 to 20), from
               which the test makes twenty noisy data sets;
  fap_f2_lsq.txt  an independent weighted least-squares refinement of
               fap_f2.int (scipy on cctbx F^2) from the test's starting
               point: the scale and the twelve coordinates with their esds,
               multiplied by sqrt(chi2) as the program's are;
  fap_clusters.txt  per closed observation: the group's
               Ical = scale * sum(m * L * |F|^2) evaluated here with numpy,
               the observed value and sigma, and 1 when it is significant;
  fap_clusters_extinction.txt  the same sums with the extinction factor
               y = (1 + 0.001 x F^2 lambda^3 / sin 2theta)^(-1/2) of Larson
               (1970) on each entry, x from Ext1..Ext7 and the direction of
               H* in cctbx's reciprocal cell, F^2 the program's (|F|^2 / 4).

Run with Debian's interpreter from the repository root:
    /usr/bin/python3 tests/modes/make_intensity_observations.py

cctbx sums each atom over all twelve operations with the control file's
occupancy (the chemical occupancy times the site multiplicity over the general
multiplicity); neutron lengths are Sears (Neutron News 3 (1992) 26) in fm,
written here divided by 10 to the program's unit 1e-12 cm, X-ray form factors
International Tables Vol. C 6.1.1.4 (it1992) without anomalous terms.
The program's F^2 runs over the operators of one centring half, so its
scale is (Cen * NLAT)^2 = 4 times the scale of |F|^2 of the whole cell.
"""
import os

import numpy as np
from scipy.optimize import least_squares
from cctbx import crystal, miller, xray
from cctbx.array_family import flex

HERE = os.path.join(os.path.dirname(__file__), "..", "data", "modes")

ATOMS = [  # label, X-ray type, neutron type, x, y, z, Biso, occupancy of the control file
    ("Ca1", "Ca2+", "Ca", 0.33333, 0.66667, 0.00100, 0.39500, 0.33333),
    ("Ca2", "Ca2+", "Ca", 0.24200, 0.99200, 0.25000, 0.39500, 0.50000),
    ("P", "P", "P", 0.39700, 0.36700, 0.25000, 0.39500, 0.50000),
    ("F", "F", "F", 0.00000, 0.00000, 0.25000, 0.79000, 0.16667),
    ("O1", "O", "O", 0.32500, 0.48500, 0.25000, 0.39500, 0.50000),
    ("O2", "O", "O", 0.59100, 0.46900, 0.25000, 0.39500, 0.50000),
    ("O3", "O", "O", 0.34000, 0.25800, 0.07000, 0.39500, 1.00000),
]
SYMMETRY = crystal.symmetry(unit_cell=(9.372, 9.372, 6.886, 90, 90, 120), space_group_symbol="P 63/m")
SCALE = 4.0          # the program's scale of the single-crystal files (|F|^2 / 100 written)
CLUSTER_SCALE = 0.002  # scale of the program for the clusters
WAVELENGTH = 1.5405
K_MONO = 0.8


def structure(neutron):
    settings = crystal.special_position_settings(SYMMETRY, min_distance_sym_equiv=0)
    scatterers = [xray.scatterer(label=label, site=(x, y, z), b=b, occupancy=occ,
                                 scattering_type=(nt if neutron else xt))
                  for label, xt, nt, x, y, z, b, occ in ATOMS]
    s = xray.structure(special_position_settings=settings, scatterers=flex.xray_scatterer(scatterers))
    s.scattering_type_registry(table="neutron" if neutron else "it1992")
    return s


def f2(s, indices):
    mset = miller.set(SYMMETRY, flex.miller_index(indices), anomalous_flag=False)
    f = mset.structure_factors_from_scatterers(xray_structure=s, algorithm="direct").f_calc()
    return np.abs(np.array(f.data())) ** 2, np.array(mset.d_spacings().data()), np.array(mset.multiplicities().data())


def single_crystal():
    mset = miller.build_set(SYMMETRY, anomalous_flag=False, d_min=0.85)
    indices = list(mset.indices())
    F2, d, _ = f2(structure(True), indices)
    F2 = F2 / 100.0  # fm^2 -> (1e-12 cm)^2
    keep = F2 > 0.5
    rng = np.random.RandomState(20261213)
    rows, truth = [], []
    for (h, k, l), value in zip(np.array(indices)[keep], F2[keep]):
        sigma = 0.03 * value + 0.05
        obs = value + sigma * rng.standard_normal()
        rows.append((h, k, l, obs, sigma))
        truth.append((h, k, l, value, sigma))
    draws = np.array([np.random.RandomState(seed).standard_normal(len(truth)) for seed in range(1, 21)])
    with open(os.path.join(HERE, "fap_f2_draws.txt"), "w") as out:
        out.write("# h k l F2(true) sigma, then 20 standard normal deviates (seeds 1 to 20)\n")
        for i, (h, k, l, value, sigma) in enumerate(truth):
            out.write("%d %d %d %.6f %.6f %s\n" % (h, k, l, value, sigma, " ".join("%.6f" % z for z in draws[:, i])))
    independent_fit(rows)
    with open(os.path.join(HERE, "fap_f2.int"), "w") as out:
        out.write("Fluorapatite neutron F2, cctbx, noise seed 20261213\n(3i4,2f12.4,i4,3f8.4)\n")
        out.write("  1.2000  0  0\n")
        for h, k, l, obs, sigma in rows:
            out.write("%4d%4d%4d%12.4f%12.4f%4d%8.4f\n" % (h, k, l, obs, sigma, 1, 1.0))
    with open(os.path.join(HERE, "fap_f.int"), "w") as out:
        out.write("Fluorapatite neutron F, cctbx, noise seed 20261213\n(3i4,2f12.6,i4,3f8.4)\n")
        out.write("  1.2000  1  0\n")
        for h, k, l, obs, sigma in rows:
            F = np.sqrt(obs)
            out.write("%4d%4d%4d%12.6f%12.6f%4d%8.4f\n" % (h, k, l, F, sigma / (2 * F), 1, 1.0))
    print(len(rows), "single-crystal observations")


# The refined coordinates in the order of the test's parameters 2 to 13:
# (atom index, coordinate index) into ATOMS; and the control file's start.
REFINED = [(0, 5), (1, 3), (1, 4), (2, 3), (2, 4), (4, 3), (4, 4), (5, 3), (5, 4), (6, 3), (6, 4), (6, 5)]
START = [0.00300, 0.24500, 0.98900, 0.39400, 0.37000, 0.32800, 0.48200, 0.58800, 0.47200, 0.34300, 0.25500, 0.07300]


def independent_fit(rows):
    """Weighted least squares of scale * |F|^2 / 400 (cctbx) against the
    observations, from the control file's start; esds from (J^T W J)^-1
    times chi2 = S / (N - 13), as the program scales them."""
    indices = [(int(h), int(k), int(l)) for h, k, l, _, _ in rows]
    obs = np.array([r[3] for r in rows])
    sigma = np.array([r[4] for r in rows])
    kept = list(ATOMS)

    def model(q):
        atoms = [list(a) for a in kept]
        for (a, c), value in zip(REFINED, q[1:]):
            atoms[a][c] = value
        ATOMS[:] = [tuple(a) for a in atoms]
        F2, _, _ = f2(structure(True), indices)
        ATOMS[:] = kept
        return q[0] * F2 / 100.0 / SCALE

    fit = least_squares(lambda q: (obs - model(q)) / sigma, np.array([3.8] + START),
                        x_scale=np.array([1.0] + [0.01] * 12), diff_step=1e-6, xtol=1e-12, ftol=1e-12)
    chi2 = (fit.fun ** 2).sum() / (len(obs) - 13)
    esd = np.sqrt(np.diag(np.linalg.inv(fit.jac.T @ fit.jac)) * chi2)
    with open(os.path.join(HERE, "fap_f2_lsq.txt"), "w") as out:
        out.write("# parameter value esd (scale, then the coordinates 2 to 13); chi2 %.6f\n" % chi2)
        for n, (value, e) in enumerate(zip(fit.x, esd), start=1):
            out.write("%d %.8f %.8f\n" % (n, value, e))


def lorentz_polarisation(d):
    sin2 = (WAVELENGTH / (2 * d)) ** 2
    cos_t = np.sqrt(np.abs(1 - sin2))
    c = (1 - 2 * sin2) ** 2
    return (1 + K_MONO * c) / (2 * sin2 * cos_t)


EXTINCTION = (0.02, 0.01, 0.005, 0.03, 0.004, 0.002, 0.001)  # Ext1..Ext7 of the extinction case


def extinction(indices, F2, d):
    """Larson's y with x = Ext1 + (Ext2 (h a*)^2 + Ext3 (k b*)^2 + Ext4 (l c*)^2
    + 2 Ext5 h k a* b* + 2 Ext6 h l a* c* + 2 Ext7 k l b* c*) d^2."""
    ast, bst, cst = SYMMETRY.unit_cell().reciprocal_parameters()[:3]
    e = EXTINCTION
    y = []
    for (h, k, l), f2_, dd in zip(indices, F2, d):
        ha, kb, lc = h * ast, k * bst, l * cst
        x = e[0] + (e[1] * ha * ha + e[2] * kb * kb + e[3] * lc * lc + 2 * e[4] * ha * kb + 2 * e[5] * ha * lc
                    + 2 * e[6] * kb * lc) * dd * dd
        sin_t = WAVELENGTH / (2 * dd)
        sin_2t = 2 * sin_t * np.sqrt(1 - sin_t ** 2)
        y.append((1 + 0.001 * x * f2_ * WAVELENGTH ** 3 / sin_2t) ** -0.5)
    return np.array(y)


def clusters():
    # Groups: (100) alone; (110) with (200)... chosen by index, the pairs
    # (h k l) and (k h l) of 6/m fall at one d and form natural clusters.
    groups = [[(1, 0, 0)], [(2, 1, 0), (1, 2, 0)], [(2, 1, 1), (1, 2, 1), (3, 0, 0)], [(0, 0, 2)],
              [(3, 1, 0), (1, 3, 0)], [(1, 1, 2)], [(2, 2, 2)], [(4, 1, 0), (1, 4, 0)]]
    flat = [hkl for g in groups for hkl in g]
    F2, d, m = f2(structure(False), flat)
    ical = CLUSTER_SCALE * m * lorentz_polarisation(d) * F2
    rng = np.random.RandomState(7)
    lines, table = [], []
    i = 0
    for gi, g in enumerate(groups):
        total = ical[i:i + len(g)].sum()
        sigma = 0.02 * total + 1.0
        obs = total + sigma * rng.standard_normal()
        weak = gi == 6
        if weak:  # below RMub * sigma = 3 sigma: listed as Excl
            sigma = obs / 2.0
        for j, (h, k, l) in enumerate(g):
            last = j == len(g) - 1
            lines.append("%4d%4d%4d%14.4f%14.4f%4d\n" % (h, k, l, obs if last else -1.0, sigma if last else 0.0, 1))
        table.append("%.8e %.8e %.8e %d %d\n" % (total, obs, sigma, 0 if weak else 1, len(g)))
        i += len(g)
    extinct = ical * extinction(flat, F2 / 4.0, d)
    with open(os.path.join(HERE, "fap_clusters_extinction.txt"), "w") as out:
        out.write("# Ext1..Ext7: %s\n# Ical of each group with extinction\n" % " ".join("%g" % e for e in EXTINCTION))
        i = 0
        for g in groups:
            out.write("%.8e\n" % extinct[i:i + len(g)].sum())
            i += len(g)
    with open(os.path.join(HERE, "fap_clusters.int"), "w") as out:
        out.write("Fluorapatite X-ray clusters, cctbx F2, numpy LP\n(3i4,2f14.4,i4)\n")
        out.write("  %.4f  0  2\n" % WAVELENGTH)
        out.write("  %.4f  0.0\n" % K_MONO)
        out.writelines(lines)
    with open(os.path.join(HERE, "fap_clusters.txt"), "w") as out:
        out.write("# Ical_group Iobs sigma significant entries\n")
        out.writelines(table)


if __name__ == "__main__":
    single_crystal()
    clusters()
