"""Templates made from CIFs against cctbx: the setting is the CIF's own
(its operators, else its Hall symbol), the coordinates are moved to the
origin the program gives the written symbol, the occupancies follow the site
multiplicities of that setting, B = 8 pi^2 Ueq, ionic charges are kept, and
the squared structure factors of the template (through the module) equal
cctbx's for the CIF (form factors it1992 with the program's dispersion terms
from its listing) within 1e-4 of each F^2. A laboratory template then
calculates its own pattern and a run of the template as written fits it.

Run by ctest with Debian's /usr/bin/python3 (PYTHONPATH the module,
PELLAMAR_EXE the program); skipped (77) without cctbx or gemmi.
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

try:
    import gemmi
    import iotbx.cif
    from cctbx import miller
    from cctbx.array_family import flex
except ImportError:
    sys.exit(77)

import pellamar

EXE = os.path.abspath(os.environ["PELLAMAR_EXE"])
EIGHT_PI2 = 8 * math.pi ** 2


def cif_text(name, cell, setting, sites, aniso=()):
    """A CIF of the sites (label, type, x, y, z, occupancy, Uiso); `setting`
    is ("hall", symbol), ("ops", gemmi name) or ("hm", symbol)."""
    kind, symbol = setting
    lines = ["data_" + name, "_chemical_name_common " + name]
    for tag, value in zip(("a", "b", "c", "alpha", "beta", "gamma"), cell):
        lines.append("_cell_%s_%s %s" % ("length" if tag in "abc" else "angle", tag, value))
    if kind == "hall":
        lines.append("_space_group_name_Hall '%s'" % symbol)
    elif kind == "hm":
        lines.append("_space_group_name_H-M_alt '%s'" % symbol)
    else:
        group = gemmi.find_spacegroup_by_name(symbol)
        lines.append("_space_group_name_H-M_alt '%s'" % group.hm)
        lines += ["loop_", "_space_group_symop_operation_xyz"]
        lines += [op.triplet() for op in group.operations()]
    lines += ["loop_", "_atom_site_label", "_atom_site_type_symbol", "_atom_site_fract_x", "_atom_site_fract_y",
              "_atom_site_fract_z", "_atom_site_occupancy", "_atom_site_U_iso_or_equiv"]
    lines += [" ".join(str(v) for v in site) for site in sites]
    if aniso:
        lines += ["loop_", "_atom_site_aniso_label"] + ["_atom_site_aniso_U_%s" % ij for ij in
                                                        ("11", "22", "33", "12", "13", "23")]
        lines += [" ".join(str(v) for v in row) for row in aniso]
    return "\n".join(lines) + "\n"


# label, type, x, y, z, occupancy, Uiso
SPINEL_2 = [("Mg", "Mg", 0.125, 0.125, 0.125, 1.0, 0.0052), ("Al", "Al", 0.5, 0.5, 0.5, 1.0, 0.0046),
            ("O", "O", 0.2624, 0.2624, 0.2624, 1.0, 0.0071)]
SPINEL_1 = [("Mg", "Mg", 0.0, 0.0, 0.0, 1.0, 0.0052), ("Al", "Al", 0.625, 0.625, 0.625, 1.0, 0.0046),
            ("O", "O", 0.3874, 0.3874, 0.3874, 1.0, 0.0071)]
CASES = {
    # Origin choice 2 named by the Hall symbol alone (the symbol "F d -3 m"
    # names origin 1 in the Tables' order).
    "spinel2": (("8.0832",) * 3 + ("90",) * 3, ("hall", "-F 4vw 2vw 3"), SPINEL_2, ()),
    # Origin choice 1 by its operators: the template moves it to origin 2.
    "spinel1": (("8.0832",) * 3 + ("90",) * 3, ("ops", "F d -3 m:1"), SPINEL_1, ()),
    # Fluorite with its ions: Ca on 4a of F m -3 m, occupancy 4/192.
    "fluorite": (("5.4631",) * 3 + ("90",) * 3, ("hm", "F m -3 m"),
                 [("Ca", "Ca2+", 0, 0, 0, 1.0, 0.0060), ("F", "F1-", 0.25, 0.25, 0.25, 1.0, 0.0090)], ()),
    # Body-centred and rhombohedral (hexagonal axes) centrings.
    "rutile_i": (("4.0", "4.0", "6.0", "90", "90", "90"), ("hm", "I 41/a m d :2"),
                 [("Ti", "Ti", 0, 0.75, 0.125, 1.0, 0.005), ("O", "O", 0, 0.75, 0.3333, 1.0, 0.007)], ()),
    "corundum": (("4.759", "4.759", "12.991", "90", "90", "120"), ("hm", "R -3 c :H"),
                 [("Al", "Al", 0, 0, 0.35216, 1.0, 0.003), ("O", "O", 0.30624, 0, 0.25, 1.0, 0.004)], ()),
    # A C-centred monoclinic cell with anisotropic sites (Ueq from U^ij).
    "monoclinic": (("9.7", "8.9", "5.3", "90", "105.8", "90"), ("hm", "C 1 2/c 1"),
                   [("Ca", "Ca", 0, 0.3, 0.25, 1.0, 0), ("Si", "Si", 0.29, 0.09, 0.23, 1.0, 0),
                    ("O", "O", 0.11, 0.08, 0.14, 1.0, 0)],
                   [("Ca", 0.008, 0.006, 0.009, 0, 0.002, 0), ("Si", 0.004, 0.005, 0.006, 0.0004, 0.001, -0.0003),
                    ("O", 0.007, 0.009, 0.011, 0.001, 0.003, 0.002)]),
    # Triclinic, anisotropic.
    "triclinic": (("5.1", "6.2", "7.3", "81.0", "97.0", "102.0"), ("hm", "P -1"),
                  [("K", "K", 0.1, 0.2, 0.3, 1.0, 0), ("Cl", "Cl", 0.6, 0.7, 0.15, 0.5, 0)],
                  [("K", 0.012, 0.015, 0.011, 0.002, -0.001, 0.003), ("Cl", 0.02, 0.018, 0.025, 0.004, 0.005, -0.002)]),
}


def template_atoms(pcr):
    """label -> (type, x, y, z, B, occupancy) of the template's atom lines."""
    lines = pcr.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith("!Atom Typ")) + 1
    atoms = {}
    for i in range(start, len(lines), 2):
        words = lines[i].split()
        if len(words) < 10 or lines[i].startswith("!"):
            break
        atoms[words[0]] = (words[1], *(float(w) for w in words[2:7]))
    return atoms


def dispersion(listing):
    """key -> (f', f'') of the listing's X-ray scattering coefficients."""
    out, table = {}, False
    for line in listing.split("\n"):
        if "X-ray scattering coeff." in line:
            table = True
            continue
        words = line.split()
        if table and len(words) == 12:
            out[words[0]] = (float(words[10]), float(words[11]))
        elif table and words and len(words) != 12 and out:
            break
    return out


class CifTemplateTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="pellamar-cif-")
        with open(os.path.join(self.tmp, "flat.dat"), "w") as f:
            f.write("flat\n" * 6)
            for i in range(2201):
                f.write("%.2f 100.0 10.0\n" % (10.0 + 0.05 * i))

    def tearDown(self):
        shutil.rmtree(self.tmp)

    def make(self, name):
        cell, setting, sites, aniso = CASES[name]
        path = os.path.join(self.tmp, name + ".cif")
        with open(path, "w") as f:
            f.write(cif_text(name, cell, setting, sites, aniso))
        return path

    def test_squared_structure_factors_equal_cctbxs(self):
        for name in CASES:
            with self.subTest(name):
                path = self.make(name)
                job = pellamar.Job.from_cif(path, name, data="flat", folder=self.tmp)
                job.calculate()
                r = job.reflections(1)
                del job  # its listing closed
                xs = iotbx.cif.reader(file_path=path).build_crystal_structures()[name]
                # The program writes B from Ueq: cctbx's atoms made isotropic alike.
                xs.convert_to_isotropic()
                terms = dispersion(open(os.path.join(self.tmp, name + ".out")).read())
                atoms = template_atoms(open(os.path.join(self.tmp, name + ".pcr")).read())
                for sc in xs.scatterers():
                    key = atoms[sc.label][0]
                    sc.fp, sc.fdp = terms[key]
                xs.scattering_type_registry(table="it1992")
                hkl = sorted({(int(h), int(k), int(l)) for h, k, l in zip(r["h"], r["k"], r["l"])})
                program = {(int(h), int(k), int(l)): float(F2) for h, k, l, F2 in zip(r["h"], r["k"], r["l"], r["F2"])}
                indices = flex.miller_index(hkl)
                f = miller.set(xs.crystal_symmetry(), indices, anomalous_flag=True).structure_factors_from_scatterers(
                    xs, algorithm="direct").f_calc().data()
                g = miller.set(xs.crystal_symmetry(), -indices, anomalous_flag=True).structure_factors_from_scatterers(
                    xs, algorithm="direct").f_calc().data()
                largest = max(0.5 * (abs(a) ** 2 + abs(b) ** 2) for a, b in zip(f, g))
                for h, a, b in zip(hkl, f, g):
                    reference = 0.5 * (abs(a) ** 2 + abs(b) ** 2)
                    self.assertLess(abs(program[h] - reference), 1e-4 * reference + 1e-6 * largest,
                                    "%s %s: %g against cctbx %g" % (name, h, program[h], reference))

    def test_sites_hold_the_programs_conventions(self):
        for name in CASES:
            with self.subTest(name):
                path = self.make(name)
                made = os.path.join(self.tmp, name)
                run = subprocess.run([EXE, "--template-from-cif", path, made], capture_output=True, text=True)
                self.assertEqual(run.returncode, 0, run.stderr)
                pcr = open(made + ".pcr").read()
                atoms = template_atoms(pcr)
                xs = iotbx.cif.reader(file_path=path).build_crystal_structures()[name]
                order = xs.space_group().order_z()
                u_eq = xs.scatterers().extract_u_iso_or_u_equiv(xs.unit_cell())
                mass = 0.0
                for sc, u in zip(xs.scatterers(), u_eq):
                    key, x, y, z, B, occupancy = atoms[sc.label]
                    multiplicity = sc.multiplicity()
                    self.assertAlmostEqual(occupancy, sc.occupancy * multiplicity / order, delta=1e-5, msg=sc.label)
                    self.assertAlmostEqual(B, EIGHT_PI2 * u, delta=2e-5, msg=sc.label)
                    mass += sc.occupancy * multiplicity * gemmi.Element(sc.element_symbol()).weight
                    charge = sc.scattering_type[len(sc.element_symbol()):]
                    if charge:
                        self.assertEqual(key, sc.element_symbol().upper() + charge[-1] + charge[:-1], sc.label)
                # ATZ, the cell's mass, on the phase's flag line.
                flags = pcr.split("\n")[pcr.split("\n").index(next(
                    line for line in pcr.split("\n") if line.startswith("!Nat Dis"))) + 1].split()
                # (The program's table of masses holds older values for some elements.)
                self.assertAlmostEqual(float(flags[11]), mass, delta=1e-3 * mass)
        # Origin 1 is moved to origin 2: Mg of 8a at 1/8 1/8 1/8 (or an image).
        atoms = template_atoms(open(os.path.join(self.tmp, "spinel1.pcr")).read())
        group = gemmi.find_spacegroup_by_name("F d -3 m:2")
        images = [op.apply_to_xyz([0.125, 0.125, 0.125]) for op in group.operations()]
        self.assertTrue(any(all(abs((a - b) - round(a - b)) < 1e-5 for a, b in zip(atoms["Mg"][1:4], image))
                            for image in images), atoms["Mg"])

    def test_a_laboratory_template_fits_its_own_pattern(self):
        path = self.make("fluorite")
        made = os.path.join(self.tmp, "lab")
        self.assertEqual(subprocess.run([EXE, "--template-from-cif", path, made]).returncode, 0)
        pcr = open(made + ".pcr").read()
        # Cthm 1: the unpolarised beam of a tube without monochromator.
        instrument = pcr.split("\n")[pcr.split("\n").index(next(
            line for line in pcr.split("\n") if line.startswith("! lambda1"))) + 1].split()
        self.assertEqual(float(instrument[5]), 1.0)
        self.assertGreaterEqual(float(instrument[4]), 20.0)  # Wdt
        # The pattern of the template as a calculation with counting noise
        # (Job 2, Dum 1), then the template as written fits it.
        lines = pcr.split("\n")
        flags = lines.index(next(line for line in lines if line.startswith("!Job"))) + 1
        words = lines[flags].split()
        words[0], words[7] = "2", "1"
        lines[flags] = "".join("%4s" % w for w in words)
        with open(os.path.join(self.tmp, "truth.pcr"), "w") as f:
            f.write("\n".join(lines))
        run = subprocess.run([EXE, "--batch", "--seed", "5", "truth"], cwd=self.tmp, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        shutil.copy(os.path.join(self.tmp, "truth.xys"), os.path.join(self.tmp, "lab.dat"))
        run = subprocess.run([EXE, "--batch", "lab"], cwd=self.tmp, capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stderr, "")
        summary = open(os.path.join(self.tmp, "lab.sum")).read()
        chi2 = float(re.findall(r"Chi2:\s*([0-9.E+-]+)", summary)[-1])
        self.assertLess(abs(chi2 - 1.0), 0.1, summary)


if __name__ == "__main__":
    unittest.main()
