#!/usr/bin/python3
"""Whole calculated powder patterns of NaCl and PbSO4 from pyobjcryst
(Debian python3-pyobjcryst), written to tests/data/pyobjcryst_patterns.txt.

For each case: the space group, the cell, the wavelength, the Caglioti
U, V, W (degrees^2; pyobjcryst takes radians^2), the pseudo-Voigt mixing,
the 2theta range, pyobjcryst's squared structure factors per reflection and
the calculated pattern. The test gives the program the same squared
structure factors (a profile-matching phase), so that positions,
multiplicities, Lorentz-polarisation and profiles are compared; the scale
(pyobjcryst's profile is per radian, its polarisation factor lacks the 1/2)
is fitted.

Run: /usr/bin/python3 tests/pattern/make_pyobjcryst_patterns.py
"""
import os
import numpy as np
from pyobjcryst.crystal import Crystal
from pyobjcryst.scatteringpower import ScatteringPowerAtom
from pyobjcryst.atom import Atom
from pyobjcryst.powderpattern import PowderPattern
import pyobjcryst.powderpattern as pp

RAD2 = (np.pi / 180.0) ** 2

CASES = [
    dict(name="NaCl", symbol="F m 3 m", spg="Fm-3m", cell=(5.6402, 5.6402, 5.6402, 90, 90, 90),
         atoms=[("Na", "Na", 0, 0, 0, 1.0, 1.0), ("Cl", "Cl", 0.5, 0.5, 0.5, 1.0, 1.0)],
         uvw=(0.02, -0.01, 0.01), eta=0.4, range=(20.0, 100.0, 0.01)),
    dict(name="PbSO4", symbol="P n m a", spg="Pnma", cell=(8.48, 5.398, 6.958, 90, 90, 90),
         atoms=[("Pb", "Pb", 0.1882, 0.25, 0.167, 1.4, 1.0), ("S", "S", 0.063, 0.25, 0.686, 0.6, 1.0),
                ("O1", "O", -0.095, 0.25, 0.6, 1.5, 1.0), ("O2", "O", 0.181, 0.25, 0.543, 1.5, 1.0),
                ("O3", "O", 0.085, 0.026, 0.806, 1.2, 1.0)],
         uvw=(0.01, -0.005, 0.008), eta=0.5, range=(15.0, 60.0, 0.01)),
]
LAMBDA = 1.5406


def main():
    out = []
    for case in CASES:
        c = Crystal(*case["cell"][:3], *np.deg2rad(case["cell"][3:]), case["spg"])
        powers = {}
        for label, element, x, y, z, b, occ in case["atoms"]:
            if element not in powers:
                powers[element] = ScatteringPowerAtom(element, element)
                powers[element].SetBiso(b)
                c.AddScatteringPower(powers[element])
            c.AddScatterer(Atom(x, y, z, label, powers[element], occ))
        p = PowderPattern()
        p.SetWavelength(LAMBDA)
        lo, hi, step = case["range"]
        x = np.arange(lo, hi + step / 2, step)
        p.SetPowderPatternX(np.deg2rad(x))
        d = p.AddPowderPatternDiffraction(c)
        U, V, W = case["uvw"]
        d.SetReflectionProfilePar(pp.ReflectionProfileType.PROFILE_PSEUDO_VOIGT, W * RAD2, U * RAD2, V * RAD2,
                                  case["eta"], 0.0)
        p.Prepare()
        y = p.GetPowderPatternCalc()
        out.append("case %s" % case["name"])
        out.append("symbol %s" % case["symbol"])
        out.append("cell " + " ".join("%.6f" % v for v in case["cell"]))
        out.append("lambda %.6f" % LAMBDA)
        out.append("profile %.6f %.6f %.6f %.6f" % (U, V, W, case["eta"]))
        out.append("range %.4f %.4f %.4f" % case["range"])
        for h, k, l, f2 in zip(d.GetH(), d.GetK(), d.GetL(), d.GetFhklCalcSq()):
            out.append("refl %d %d %d %.8g" % (round(h), round(k), round(l), f2))
        for xi, yi in zip(x, y):
            out.append("point %.4f %.8g" % (xi, yi))
    path = os.path.join(os.path.dirname(__file__), "..", "data", "pyobjcryst_patterns.txt")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
