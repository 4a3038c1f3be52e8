#!/usr/bin/python3
"""What the NAC 11-BM pattern alone says about the structure, by a route independent
of the program's structure factors and least squares.

1. The example is refined (build/pellamar) and its refined control file turned into a
   profile-matching run (both phases Jbt 2, the refined profile kept, only zero and
   background refined): the extracted intensities do not depend on any structure.
2. NAC: the extracted intensities, summed over reflections closer than 0.6 FWHM, are
   fitted with cctbx structure factors (IT 1992 ionic form factors) times multiplicity,
   Lorentz factor 1/(sin^2 theta cos theta) and the capillary absorption of the example,
   by scipy least squares: scale, 10 coordinates, 22 anisotropic U with the site
   constraints of I 21 3. The chi2 of the recorded structure (NAC-2015A.EXP, joint
   refinement with two neutron patterns) is given for comparison.
3. CaF2: extracted intensity over the kinematic one (cctbx), normalised on 111, for the
   strong reflections below 28 deg (above, its weak peaks share their intensity with NAC's).

Usage: /usr/bin/python3 make_nac_xray_only_structure.py [path of the pellamar binary]
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from cctbx import adptbx, crystal, miller, xray
from cctbx.array_family import flex
from scipy.optimize import least_squares

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "..", "examples", "nac-11bm")
PROGRAM = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build", "pellamar")
LABELS = ["Ca", "Al", "Na", "F1", "F2", "F3"]
TYPES = {"Ca": "Ca2+", "Al": "Al3+", "Na": "Na1+", "F1": "F1-", "F2": "F1-", "F3": "F1-"}
ON_AXIS = ("Al", "Na", "F3")  # 8a x,x,x
RECORDED = {"Ca": (0.466516, 0, 0.25), "Al": (0.248661,) * 3, "Na": (0.084621,) * 3,
            "F1": (0.138249, 0.305837, 0.120610), "F2": (0.363988, 0.362565, 0.186984),
            "F3": (0.461414,) * 3}
RECORDED_U = {"Ca": (0.008330, 0.009559, 0.007958, 0, 0, -0.000037),
              "Al": (0.007837,) * 3 + (-0.000727,) * 3, "Na": (0.025468,) * 3 + (-0.007439,) * 3,
              "F1": (0.010198, 0.010967, 0.012833, 0.000619, -0.001766, 0.002031),
              "F2": (0.011549, 0.015837, 0.012443, -0.007084, 0.000670, 0.002357),
              "F3": (0.009550,) * 3 + (0.000691,) * 3}
MU_R = 0.18
THMAX = 49.9996


def run(folder):
    subprocess.run([PROGRAM, "--batch", "nac"], cwd=folder, capture_output=True, check=True)


def profile_matching(refined):
    """The refined control file with both phases in profile matching, only zero and background refined."""
    out, skip, lines = [], False, refined.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("!Atom Typ"):
            skip = True
        elif skip and line.startswith("!  Scale"):
            skip = False
        if line.startswith("!Nat Dis"):
            t = lines[i + 1].split()
            t[0], t[6] = "0", "2"
            out += [line, "  " + "   ".join(t)]
            i += 2
            continue
        if not skip:
            if re.fullmatch(r"\s*(-?\d+\.0+\s*)+", line):  # a code line: parameters from 8 on fixed
                line = re.sub(r"-?\d+\.0+", lambda m: m.group(0) if abs(float(m.group(0))) < 80 else "0.00", line)
            out.append(line)
        i += 1
    return re.sub(r"\n\s*\d+\s+!Number of refined", "\n       7    !Number of refined", "\n".join(out))


def reflections(listing, phase):
    lines = listing.split("\n")
    at = [i for i, l in enumerate(lines) if "Square-StrFactor" in l][phase]
    rows = []
    for l in lines[at + 2:]:
        t = l.split()
        if len(t) < 13:
            break
        if 0 < float(t[8]) <= THMAX and float(t[11]) > 0:  # computed, with a sigma
            rows.append(((int(t[2]), int(t[3]), int(t[4])), int(t[5]), float(t[6]), float(t[8]), float(t[10]),
                         float(t[11])))
    return rows


def lorentz_absorption(two_theta):
    th = np.radians(np.asarray(two_theta) / 2)
    s2 = np.sin(th) ** 2
    return np.exp(-(1.7133 - 0.0368 * s2) * MU_R + (0.0927 + 0.375 * s2) * MU_R ** 2) / (s2 * np.cos(th))


def unpack(p):
    i, sites, us = 1, {}, {}
    for lab in LABELS:
        if lab == "Ca":
            sites[lab], i = (p[i], 0.0, 0.25), i + 1
        elif lab in ON_AXIS:
            sites[lab], i = (p[i],) * 3, i + 1
        else:
            sites[lab], i = tuple(p[i:i + 3]), i + 3
    for lab in LABELS:
        if lab == "Ca":  # 12b x,0,1/4: U12 = U13 = 0
            us[lab], i = (p[i], p[i + 1], p[i + 2], 0.0, 0.0, p[i + 3]), i + 4
        elif lab in ON_AXIS:
            us[lab], i = (p[i],) * 3 + (p[i + 1],) * 3, i + 2
        else:
            us[lab], i = tuple(p[i:i + 6]), i + 6
    return p[0], sites, us


def pack(scale, sites, us):
    p = [scale]
    for lab in LABELS:
        p += [sites[lab][0]] if lab == "Ca" or lab in ON_AXIS else list(sites[lab])
    for lab in LABELS:
        u = us[lab]
        p += [u[0], u[1], u[2], u[5]] if lab == "Ca" else [u[0], u[3]] if lab in ON_AXIS else list(u)
    return np.array(p, float)


def nac_structure(listing, a):
    rows = reflections(listing, 0)
    groups, current = [], [rows[0]]
    for r in rows[1:]:
        if r[3] - current[-1][3] < 0.6 * r[2]:
            current.append(r)
        else:
            groups.append(current)
            current = [r]
    groups.append(current)
    obs = np.array([sum(r[4] for r in g) for g in groups])
    sig = np.array([math.sqrt(sum(r[5] ** 2 for r in g)) for g in groups])
    group_of = np.concatenate([[k] * len(g) for k, g in enumerate(groups)])
    cs = crystal.symmetry(unit_cell=(a, a, a, 90, 90, 90), space_group_symbol="I 21 3")
    ms = miller.set(cs, flex.miller_index([r[0] for r in rows]), anomalous_flag=False)
    factor = np.array([r[1] for r in rows]) * lorentz_absorption([r[3] for r in rows])

    def calc(p):
        scale, sites, us = unpack(p)
        xs = xray.structure(crystal_symmetry=cs, scatterers=flex.xray_scatterer([
            xray.scatterer(label=l, site=sites[l], u=adptbx.u_cart_as_u_star(cs.unit_cell(), us[l]),
                           scattering_type=TYPES[l]) for l in LABELS]))
        xs.scattering_type_registry(table="it1992")
        f2 = np.array(flex.norm(ms.structure_factors_from_scatterers(xs, algorithm="direct").f_calc().data()))
        return scale * np.bincount(group_of, weights=f2 * factor, minlength=len(groups))

    def residuals(p):
        return (calc(p) - obs) / sig

    start = {"Ca": (0.4665, 0, 0.25), "Al": (0.2487,) * 3, "Na": (0.0846,) * 3, "F1": (0.1382, 0.3058, 0.1206),
             "F2": (0.3640, 0.3626, 0.1870), "F3": (0.4614,) * 3}
    p0 = pack(1.0, start, {l: (0.01, 0.01, 0.01, 0, 0, 0) for l in LABELS})
    p0[0] = obs.sum() / calc(p0).sum()
    r = least_squares(residuals, p0, x_scale="jac")
    dof = len(obs) - len(p0)
    chi2 = np.sum(r.fun ** 2) / dof
    esd = np.sqrt(np.diag(np.linalg.pinv(r.jac.T @ r.jac) * chi2))
    _, sites, us = unpack(r.x)
    _, site_esd, u_esd = unpack(esd)
    print(f"NAC: {len(rows)} reflections in {len(groups)} groups; chi2 {chi2:.1f}")
    print("atom  coordinate: this pattern alone (esd) [distance from the recorded value in esd]")
    for l in LABELS:
        free = [0] if l == "Ca" or l in ON_AXIS else [0, 1, 2]
        print(f"{l:3s} " + "  ".join(f"{sites[l][j]:.5f}({site_esd[l][j] * 1e5:.0f}) "
                                      f"[{(sites[l][j] - RECORDED[l][j]) / site_esd[l][j]:+.1f}]" for j in free))
        print("     U " + " ".join(f"{u:.4f}({e * 1e4:.0f})" for u, e in zip(us[l], u_esd[l])) +
              "  recorded " + " ".join(f"{u:.4f}" for u in RECORDED_U[l]))
    p = pack(1.0, RECORDED, RECORDED_U)
    c = calc(p)
    p[0] = np.sum(c * obs / sig ** 2) / np.sum(c * c / sig ** 2)
    print(f"chi2 of the recorded structure (scale refitted): {np.sum(residuals(p) ** 2) / (len(obs) - 1):.1f}")


def caf2_ratios(listing, a):
    rows = reflections(listing, 1)
    cs = crystal.symmetry(unit_cell=(a, a, a, 90, 90, 90), space_group_symbol="F m -3 m")
    xs = xray.structure(crystal_symmetry=cs, scatterers=flex.xray_scatterer([
        xray.scatterer("Ca", (0, 0, 0), b=0.5, scattering_type="Ca2+"),
        xray.scatterer("F", (0.25, 0.25, 0.25), b=0.7, scattering_type="F1-")]))
    xs.scattering_type_registry(table="it1992")
    ms = miller.set(cs, flex.miller_index([r[0] for r in rows]), anomalous_flag=False)
    f2 = np.array(flex.norm(ms.structure_factors_from_scatterers(xs, algorithm="direct").f_calc().data()))
    kinematic = np.array([r[1] for r in rows]) * f2 * lorentz_absorption([r[3] for r in rows])
    ratio = np.array([r[4] for r in rows]) / kinematic
    print("CaF2: extracted / kinematic intensity, normalised on 111")
    for r, q in zip(rows, ratio / ratio[0]):
        if r[3] < 28.0 and r[4] > 5 * r[5] and r[4] > 1:
            print(f"  {r[0]}  m {r[1]:2d}  2theta {r[3]:7.3f}  {q:.2f}")


def main():
    with tempfile.TemporaryDirectory() as work:
        for name in ("nac.pcr", "nac.dat"):
            shutil.copy(os.path.join(EXAMPLE, name), work)
        run(work)
        refined = open(os.path.join(work, "nac.pcr")).read()
        cells = re.findall(r"\n\s*(\d+\.\d+)\s+\1\s+\1\s+90\.0+", refined)
        open(os.path.join(work, "nac.pcr"), "w").write(profile_matching(refined))
        run(work)
        listing = open(os.path.join(work, "nac.out")).read()
    nac_structure(listing, float(cells[0]))
    caf2_ratios(listing, float(cells[1]))


main()
