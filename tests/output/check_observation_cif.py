#!/usr/bin/python3
"""Checks the CIF of a job refined against single-crystal F^2 (Cry 1), read
by gemmi: the wavelength of the phase block and of the pattern block equals
the first value of the observation file's wavelength line (CODE1.hkl, line
3); RF = sum|Fo - Fc| / sum Fo and RF2 = sum|Fo^2 - Fc^2| / sum Fo^2 over the
loop's rows marked "o" equal the CIF's own factors and the last ones of the
listing CODE.out; every row of the observation file is in the loop; the data
names and values pass the official dictionaries. Run by
tests/output/structure_exports_test.cpp:

    check_observation_cif.py CODE DICTIONARY_FOLDER

Prints one line per failure and exits 1 when there is one, 77 when gemmi or
the dictionaries are missing."""
import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cif_dictionary  # noqa: E402

try:
    import gemmi
except ImportError:
    sys.exit(77)


def main():
    code, folder = sys.argv[1], sys.argv[2]
    if not os.path.isdir(folder):
        sys.exit(77)
    failures = []
    doc = gemmi.cif.read(code + ".cif")
    failures += ["dictionary: " + f for f in cif_dictionary.check_document(doc, cif_dictionary.load(folder))]
    hkl = open(code + "1.hkl").read().splitlines()
    wavelength = float(hkl[2].split()[0])
    phase, pattern = doc[0], doc[len(doc) - 1]
    for block in (phase, pattern):
        value = block.find_value("_diffrn_radiation_wavelength")
        if value is None or abs(float(value) - wavelength) > 1e-6:
            failures.append("%s: wavelength %s, the file's %g" % (block.name, value, wavelength))
    rows = phase.find("_refln_", ["index_h", "index_k", "index_l", "F_squared_calc", "F_squared_meas",
                                  "observed_status"])
    observed = [(float(r[3]), float(r[4])) for r in rows if r[5] == "o"]
    if len(rows) != len([line for line in hkl[3:] if line.strip()]):
        failures.append("%d rows in the loop, %d observations" % (len(rows), len(hkl) - 3))
    if not observed:
        failures.append("no observed rows")
    else:
        rf = sum(abs(math.sqrt(o) - math.sqrt(c)) for c, o in observed) / sum(math.sqrt(o) for c, o in observed)
        rf2 = sum(abs(o - c) for c, o in observed) / sum(o for c, o in observed)
        listing = open(code + ".out").read()
        last = {name: float(re.findall(r" =>    %s-factor : *(\S+)" % name, listing)[-1]) / 100
                for name in ("RF  ", "RF2 ")}
        for name, tag, value, tolerance in (("RF", "_refine_ls_R_factor_gt", rf, 1e-4),
                                            ("RF2", "_refine_ls_R_Fsqd_factor", rf2, 1e-4)):
            written = float(phase.find_value(tag))
            listed = last[name.ljust(4)]
            if abs(written - value) > tolerance or abs(listed - value) > max(tolerance, 5e-4 * value):
                failures.append("%s from the loop %.5f, the CIF's %.5f, the listing's %.5f" % (name, value, written,
                                                                                            listed))
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
