#!/usr/bin/python3
"""Side-by-side cost of a calculated powder pattern: pyobjcryst (Debian
python3-pyobjcryst) and this program, in one run on one machine.

Cases: PbSO4 (P n m a, 5 atoms, 14,501 points) and a 40-atom P 21/c cell
(23,001 points, about 7,300 reflections). Both sides get the same points,
the same reflections (one wavelength) and the same profile window: pyobjcryst
evaluates a pseudo-Voigt over +-15.5 FWHM about each reflection (measured
here on isolated peaks), so the program's control files use Wdt = 15.5.
pyobjcryst's conventions: U, V, W in rad^2, abscissa in radians.

For each case two times are compared (CPU seconds of this process for
pyobjcryst; Google Benchmark's CPU time for the program):
  whole:   build the model, generate the reflections, one calculated pattern
           (program: read the control file, one pattern-calculation cycle,
           Job = 2, without the final output files);
  recalc:  the pattern again after a change of an atom position and of W
           (structure factors and every profile recomputed on both sides).

The control files are written to bench/ (bench/pbso4_calc.pcr,
bench/p21c_calc.pcr) and read by build/bench/pellamar_bench through the
environment variable PELLAMAR_PATTERN_PCR.

Run: /usr/bin/python3 bench/compare_pyobjcryst.py [build/bench/pellamar_bench]
"""
import json
import os
import subprocess
import sys
import time

import numpy as np
from pyobjcryst.atom import Atom
from pyobjcryst.crystal import Crystal
from pyobjcryst.powderpattern import PowderPattern
from pyobjcryst.scatteringpower import ScatteringPowerAtom
import pyobjcryst.powderpattern as pp

HERE = os.path.dirname(os.path.abspath(__file__))
RAD2 = (np.pi / 180.0) ** 2
LAMBDA = 1.5406
WINDOW = 15.5  # FWHM on each side
UVW = (0.01, -0.005, 0.008)  # degrees^2
ETA = 0.5


def p21c_atoms():
    """40 atoms at scattered positions (multiples of the golden ratio modulo 1)."""
    g = (1 + 5 ** 0.5) / 2
    elements = ["C", "C", "N", "O", "C", "S", "C", "O"]
    atoms = []
    for i in range(40):
        x, y, z = (((i + 1) * g * (c + 1) + 0.1 * c) % 1.0 for c in range(3))
        e = elements[i % len(elements)]
        atoms.append(("%s%d" % (e, i + 1), e, x, y, z, 1.5 + 0.02 * i, 1.0))
    return atoms


CASES = [
    dict(name="PbSO4", file="pbso4_calc", symbol="P n m a", spg="Pnma", cell=(8.48, 5.398, 6.958, 90, 90, 90),
         atoms=[("Pb", "Pb", 0.1882, 0.25, 0.167, 1.4, 1.0), ("S", "S", 0.063, 0.25, 0.686, 0.6, 1.0),
                ("O1", "O", -0.095, 0.25, 0.6, 1.5, 1.0), ("O2", "O", 0.181, 0.25, 0.543, 1.5, 1.0),
                ("O3", "O", 0.085, 0.026, 0.806, 1.2, 1.0)],
         range=(15.0, 0.01, 160.0)),
    dict(name="P21/c 40 atoms", file="p21c_calc", symbol="P 1 21/c 1", spg="P121/c1",
         cell=(15.0, 18.0, 19.0, 90, 105, 90), atoms=p21c_atoms(), range=(5.0, 0.005, 120.0)),
]


def points(case):
    lo, step, hi = case["range"]
    return np.round(np.arange(lo, hi + step / 2, step), 6)


def control_file(case):
    """The pattern-calculation control file (Job = 2) of a case."""
    lo, step, hi = case["range"]
    U, V, W = UVW
    a, b, c, al, be, ga = case["cell"]
    lines = [
        "COMM %s, calculated pattern for the comparison with pyobjcryst" % case["name"],
        "!Job Npr Nph Nba Nex Nsc Nor Dum Iwg Ilo Ias Res Ste Nre Cry Uni Cor",
        "   2   5   1   0   0   0   0   0   0   0   0   0   0   0   0   0   0",
        "!Ipr Ppl Ioc Mat Pcr Ls1 Ls2 Ls3 Syo Prf Ins Rpa Sym Hkl Fou Sho Ana",
        "   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0   0",
        "! lambda1 Lambda2    Ratio   Bkpos    Wdt    Cthm     muR   AsyLim   Rpolarz",
        " %.6f %.6f  0.0000 60.0000 %7.4f  1.0000  0.0000    0.00    0.0000" % (LAMBDA, LAMBDA, WINDOW),
        "!NCY Eps R_at R_an R_pr R_gl     Thmin       Step       Thmax    PSD    Sent0",
        "  1 0.10 1.00 1.00 1.00 1.00 %10.4f %10.4f %10.4f  0.000  0.000" % (lo, step, hi),
        "!",
        "       0    !Number of refined parameters",
        "!",
        "!  Zero    Code    Sycos    Code   Sysin    Code  Lambda     Code MORE",
        "  0.0000    0.00  0.0000    0.00  0.0000    0.00 %.6f    0.00   0" % LAMBDA,
        "!   Background coefficients/codes",
        "    0.00       0.0000       0.0000       0.0000       0.0000       0.0000",
        "      0.000       0.000       0.000       0.000       0.000       0.000",
        "!-------------------------------------------------------------------------------",
        "%s" % case["name"],
        "!",
        "!Nat Dis Mom Pr1 Pr2 Pr3 Jbt Irf Isy Str Furth     ATZ   Nvk Npr More",
        "%4d   0   0 0.0 0.0 0.0   0   0   0   0   0        0.00   0   0   0" % len(case["atoms"]),
        "%-25s<--Space group symbol" % case["symbol"],
        "!Atom Typ       X        Y        Z     Biso      Occ     In Fin N_t  /Codes",
    ]
    for label, element, x, y, z, biso, occ in case["atoms"]:
        lines.append("%-4s %-4s %9.5f %8.5f %8.5f %8.5f %8.5f   0   0   0" % (label, element.upper(), x, y, z, biso, occ))
        lines.append("               0.00     0.00     0.00     0.00     0.00")
    lines += [
        "!  Scale       Shape1      Bov     Str1     Str2     Str3    Strain-Model",
        " 0.10000E-02 %8.4f   0.0000   0.0000   0.0000   0.0000       0" % ETA,
        "     0.00000     0.00     0.00     0.00     0.00     0.00",
        "!      U        V         W          X        Y       GauSiz   LorSiz Size-Model",
        "  %8.5f  %8.5f  %8.5f   0.00000   0.00000   0.00000   0.00000   0" % (U, V, W),
        "      0.00      0.00      0.00      0.00      0.00      0.00      0.00",
        "!     a          b         c        alpha      beta       gamma",
        "  %9.6f  %9.6f  %9.6f  %9.6f  %9.6f  %9.6f" % (a, b, c, al, be, ga),
        "    0.00000    0.00000    0.00000    0.00000    0.00000    0.00000",
        "!  Pref1  Pref2   Asy1    Asy2    Asy3     Asy4",
        " 0.00000 0.00000 0.00000 0.00000 0.00000 0.00000",
        "    0.00    0.00    0.00    0.00    0.00    0.00",
    ]
    return "\n".join(lines) + "\n"


def pyobjcryst_model(case):
    c = Crystal(*case["cell"][:3], *np.deg2rad(case["cell"][3:]), case["spg"])
    powers = {}
    scatterers = []
    for label, element, x, y, z, biso, occ in case["atoms"]:
        if element not in powers:
            powers[element] = ScatteringPowerAtom(element, element)
            powers[element].SetBiso(biso)
            c.AddScatteringPower(powers[element])
        atom = Atom(x, y, z, label, powers[element], occ)
        c.AddScatterer(atom)
        scatterers.append(atom)
    p = PowderPattern()
    p.SetWavelength(LAMBDA)
    p.SetPowderPatternX(np.deg2rad(points(case)))
    d = p.AddPowderPatternDiffraction(c)
    U, V, W = UVW
    d.SetReflectionProfilePar(pp.ReflectionProfileType.PROFILE_PSEUDO_VOIGT, W * RAD2, U * RAD2, V * RAD2, ETA, 0.0)
    p.Prepare()
    y = p.GetPowderPatternCalc()
    return c, p, d, y


def pyobjcryst_window():
    """pyobjcryst's profile extent in FWHM on each side, from isolated peaks."""
    c = Crystal(3.0, 3.0, 3.0, *np.deg2rad([90, 90, 90]), "Pm-3m")
    s = ScatteringPowerAtom("Cu", "Cu")
    c.AddScatteringPower(s)
    c.AddScatterer(Atom(0, 0, 0, "Cu", s, 1.0))
    p = PowderPattern()
    p.SetWavelength(LAMBDA)
    x = np.arange(15.0, 60.0, 0.001)
    p.SetPowderPatternX(np.deg2rad(x))
    d = p.AddPowderPatternDiffraction(c)
    U, V, W = UVW
    d.SetReflectionProfilePar(pp.ReflectionProfileType.PROFILE_PSEUDO_VOIGT, W * RAD2, U * RAD2, V * RAD2, ETA, 0.0)
    p.Prepare()
    y = np.array(p.GetPowderPatternCalc())
    nz = np.nonzero(y > 0)[0]
    widths = []
    for seg in np.split(nz, np.nonzero(np.diff(nz) > 1)[0] + 1):
        peak = x[seg[np.argmax(y[seg])]]
        t = np.deg2rad(peak / 2)
        H = np.sqrt(U * np.tan(t) ** 2 + V * np.tan(t) + W)
        widths.append(0.5 * (x[seg[-1]] - x[seg[0]]) / H)
    return float(np.mean(widths))


def cpu_best(fn, repeat):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.process_time()
        fn()
        best = min(best, time.process_time() - t0)
    return best


def time_pyobjcryst(case):
    whole = cpu_best(lambda: pyobjcryst_model(case), 3)
    c, p, d, y = pyobjcryst_model(case)
    atom = c.GetScatterer(0)
    U, V, W = UVW
    step = [0]

    def change(position, width):
        step[0] += 1
        sign = 1 if step[0] % 2 else -1
        if position:
            atom.SetX(atom.GetX() + 1e-4 * sign)
        if width:
            w = W * (1.0 + 1e-3 * (step[0] % 2))
            d.SetReflectionProfilePar(pp.ReflectionProfileType.PROFILE_PSEUDO_VOIGT, w * RAD2, U * RAD2, V * RAD2,
                                      ETA, 0.0)
        p.GetPowderPatternCalc()

    return dict(whole=whole, recalc=cpu_best(lambda: change(True, True), 5),
                structure=cpu_best(lambda: change(True, False), 5),
                profiles=cpu_best(lambda: change(False, True), 5), reflections=len(d.GetH()), points=len(y))


def time_program(bench, pcr):
    env = dict(os.environ, PELLAMAR_PATTERN_PCR=pcr)
    out = subprocess.run([bench, "--benchmark_filter=BM_Pattern(FromControlFile|Recalculation|Reflections)$",
                          "--benchmark_format=json", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true"],
                         env=env, check=True, capture_output=True, text=True).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        if "error_occurred" in b and b["error_occurred"]:
            raise SystemExit("%s: %s" % (b["name"], b.get("error_message", "")))
        if b.get("aggregate_name") != "mean":
            continue
        key = ("whole" if "FromControlFile" in b["name"] else
               "reflections_pass" if "Reflections" in b["name"] else "recalc")
        scale = {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
        result[key] = b["cpu_time"] * scale
        result["reflections"] = int(b["reflections"])
        result["points"] = int(b["points"])
        result["profile_points"] = int(b["profile_points"])
    return result


def main():
    bench = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "bench", "pellamar_bench")
    print("pyobjcryst profile window: +-%.2f FWHM (program Wdt = %.2f)" % (pyobjcryst_window(), WINDOW))
    print("%-16s %8s %8s %8s | %10s %10s %7s | %10s %10s %7s" % (
        "case", "points", "refl py", "refl us", "whole py", "whole us", "ratio", "recalc py", "recalc us", "ratio"))
    split = []
    for case in CASES:
        pcr = os.path.join(HERE, case["file"] + ".pcr")
        with open(pcr, "w") as f:
            f.write(control_file(case))
        py = time_pyobjcryst(case)
        us = time_program(os.path.abspath(bench), pcr)
        print("%-16s %8d %8d %8d | %9.4fs %9.4fs %6.1fx | %9.4fs %9.4fs %6.1fx" % (
            case["name"], us["points"], py["reflections"], us["reflections"], py["whole"], us["whole"],
            py["whole"] / us["whole"], py["recalc"], us["recalc"], py["recalc"] / us["recalc"]))
        split.append((case["name"], py, us))
    print("(CPU seconds; pyobjcryst: best of 3 or 5; program: mean of 3 Google Benchmark repetitions)")
    print()
    print("Where the recalculation goes (CPU seconds):")
    print("  pyobjcryst: a position change (structure factors, sum of cached profiles),"
          " a W change (every profile)")
    print("  program: the reflection update and pass (structure factors, widths), the rest (profiles)")
    for name, py, us in split:
        profiles = us["recalc"] - us["reflections_pass"]
        print("  %-16s py: position %.4fs  W %.4fs | program: reflections %.4fs  profiles %.4fs"
              " (%d profile points, %.1f ns each)" % (
                  name, py["structure"], py["profiles"], us["reflections_pass"], profiles, us["profile_points"],
                  1e9 * profiles / us["profile_points"]))


if __name__ == "__main__":
    main()
