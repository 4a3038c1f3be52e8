#!/usr/bin/python3
"""Checks every row of the program's scattering tables against published data.

    /usr/bin/python3 tests/crystal/check_scattering_tables.py DUMP

DUMP is written by the scattering-table test of the test program, one row a
line:  X row key a1 b1 a2 b2 a3 b3 a4 b4 c anomalous-row
       A row f'1..f'5 f''1..f''5
       N key length
       M row key A a B b C c D
       W symbol mass
References: cctbx eltbx.xray_scattering.it1992 (International Tables Vol. C,
Table 6.1.1.4), cctbx eltbx.sasaki and xraylib (anomalous dispersion),
cctbx eltbx.neutron.neutron_news_1992_table and periodictable (neutron
lengths), periodictable magnetic_ff (<j0>, International Tables Vol. C, Table
4.4.5.1) and periodictable masses. Prints every disagreement; exit status 0
when there is none, 1 otherwise, 77 when a reference package is missing.
"""

import sys

try:
    import periodictable
    import xraylib
    from cctbx.eltbx import neutron, sasaki, xray_scattering
except ImportError as error:  # pragma: no cover - depends on the machine
    print("reference package missing: %s" % error)
    sys.exit(77)

ANODES = [2.28962, 1.93597, 1.54051, 0.70926, 0.556363]
HC_KEV_ANGSTROM = 12.398419843320026

# Rows that are the program's own and have no package source; they are checked
# value for value by the test program itself.
OWN_XRAY_ROWS = {213}           # "o-2"
OWN_MAGNETIC_KEYS = {"MPR3"}    # and every "J" key

# Neutron lengths (1e-12 cm) that differ from both references by more than
# 1e-3, and why.
KNOWN_NEUTRON_DIFFERENCES = {
    "B": "0.665 is the length of 11B (6.65 fm), used for boron-rich samples; natural B is 0.530",
    "SC": "1.2300 is the rounded 12.29 fm of Sears (1992)",
    "HF": "0.7800 is the older 7.8 fm; Sears (1992) gives 7.77 fm",
    "NP": "1.0600 is 10.55 fm rounded to three figures",
}

# Masses (u) that differ from periodictable by more than 0.05, and why.
KNOWN_MASS_DIFFERENCES = {
    "GE": "72.59 is the older standard atomic weight (IUPAC 1985); now 72.630",
    "TC": "98.91 is the mass of 99Tc; periodictable gives the mass number 98",
    "NP": "237.05 is the mass of 237Np; periodictable gives the mass number 237",
    "ES": "254 is the mass number of 254Es; periodictable gives 252",
    "LR": "260 is the mass number of 260Lr; periodictable gives 262",
}

# Anomalous rows with no package holding the program's values: californium is
# the program's own Cromer-Liberman row; xraylib's values differ by up to about
# 1.4 electrons there.
KNOWN_ANOMALOUS_DIFFERENCES = {97: 1.5}


def xray_key(label):
    if label in ("H", "Hiso"):
        return "h"
    if label == "Cval":
        return "cval"
    if label == "Sival":
        return "siv"
    if label[-1] in "+-":
        return label[:-2].lower() + label[-1] + label[-2]
    return label.lower()


def same_6_digits(a, b):
    return float("%.6g" % a) == float("%.6g" % b)


def element(symbol):
    if symbol.upper() == "D":
        return periodictable.D
    return periodictable.elements.symbol(symbol.capitalize())


def sasaki_row(z):
    symbol = periodictable.elements[z].symbol
    try:
        table = sasaki.table(symbol)
    except (RuntimeError, ValueError):
        return None
    if table.atomic_number() != z:  # an unknown symbol may give another element
        return None
    points = [table.at_angstrom(w) for w in ANODES]
    return [p.fp() for p in points] + [p.fdp() for p in points]


def main():
    rows = {"X": [], "A": [], "N": [], "M": [], "W": []}
    with open(sys.argv[1]) as dump:
        for line in dump:
            items = line.split()
            if items:
                rows[items[0]].append(items[1:])
    problems = []
    checked = 0

    # X-ray form factors: every it1992 label but its own "O2-" once, by key;
    # of the two "h" rows the first is "H" and the second "Hiso".
    labels = [e.label() for e in xray_scattering.it1992_iterator() if e.label() != "O2-"]
    by_key = {xray_key(label): label for label in labels if label not in ("H", "Hiso")}
    if len(rows["X"]) != 213:
        problems.append("X-ray table has %d rows" % len(rows["X"]))
    seen = []
    for item in rows["X"]:
        number, key = int(item[0]), item[1]
        values = [float(v) for v in item[2:11]]
        anomalous = float(item[11])
        if number in OWN_XRAY_ROWS:
            continue
        label = {1: "H", 2: "Hiso"}.get(number) or by_key.get(key)
        if label is None or key != xray_key(label):
            problems.append("X-ray row %d: key %s is no it1992 label" % (number, key))
            continue
        seen.append(label)
        g = xray_scattering.it1992(label, True).fetch()
        a, b = g.array_of_a(), g.array_of_b()
        want = [a[0], b[0], a[1], b[1], a[2], b[2], a[3], b[3], g.c()]
        for i, (v, w) in enumerate(zip(values, want)):
            if not same_6_digits(v, w):
                problems.append("X-ray row %d %s coefficient %d: %r, it1992 %r" % (number, key, i + 1, v, w))
        symbol = key.rstrip("+-0123456789")
        z = {"cval": 6, "siv": 14}.get(symbol) or element(symbol).number
        want_row = 1 if z == 1 else z - 1
        if anomalous != want_row:
            problems.append("X-ray row %d %s: anomalous row %g, want %d" % (number, key, anomalous, want_row))
        checked += 1

    if sorted(seen) != sorted(labels):
        problems.append("X-ray rows do not hold every it1992 label once")

    # Anomalous dispersion: sasaki where it holds the element, else xraylib.
    if len(rows["A"]) != 97:
        problems.append("anomalous table has %d rows" % len(rows["A"]))
    for item in rows["A"]:
        row = int(item[0])
        values = [float(v) for v in item[1:11]]
        z = row + 1
        if row == 1:
            if any(values):
                problems.append("anomalous row 1 (He) is not zero")
            continue
        reference = sasaki_row(z)
        if reference is not None:
            tolerance, source = 0.02, "sasaki"
        else:
            energies = [HC_KEV_ANGSTROM / w for w in ANODES]
            reference = [xraylib.Fi(z, e) for e in energies] + [-xraylib.Fii(z, e) for e in energies]
            tolerance, source = KNOWN_ANOMALOUS_DIFFERENCES.get(row, 0.0006), "xraylib"
        for i, (v, w) in enumerate(zip(values, reference)):
            if abs(v - w) > tolerance:
                problems.append("anomalous row %d column %d: %.3f, %s %.3f" % (row, i + 1, v, source, w))
        checked += 1

    # Neutron scattering lengths (fm in both references; the table is 1e-12 cm).
    if len(rows["N"]) != 92:
        problems.append("neutron table has %d rows" % len(rows["N"]))
    for key, value in rows["N"]:
        value = float(value)
        agreed = []
        try:
            entry = neutron.neutron_news_1992_table(key.capitalize())
            if entry.label().upper() == key:
                agreed.append(abs(entry.bound_coh_scatt_length().real / 10 - value) <= 1e-3)
        except (RuntimeError, ValueError):  # an element the 1992 table does not hold
            pass
        b_c = element(key).neutron.b_c
        if b_c is not None:
            agreed.append(abs(b_c / 10 - value) <= 1e-3)
        if not any(agreed) and key not in KNOWN_NEUTRON_DIFFERENCES:
            problems.append("neutron length %s: %.4f agrees with no reference" % (key, value))
        if any(agreed) and key in KNOWN_NEUTRON_DIFFERENCES:
            problems.append("neutron length %s is listed as a known difference but agrees" % key)
        checked += 1

    # Magnetic form factors.
    if len(rows["M"]) != 114:
        problems.append("magnetic table has %d rows" % len(rows["M"]))
    for item in rows["M"]:
        number, key = int(item[0]), item[1]
        values = [float(v) for v in item[2:9]]
        if key in OWN_MAGNETIC_KEYS or key.startswith("J"):
            continue
        ion = element(key[1:-1]).magnetic_ff[int(key[-1])]
        for i, (v, w) in enumerate(zip(values, ion.j0)):
            if not same_6_digits(v, w):
                problems.append("magnetic row %d %s coefficient %d: %r, periodictable %r" % (number, key, i + 1, v, w))
        checked += 1

    # Atomic masses.
    if len(rows["W"]) != 98:
        problems.append("mass table has %d rows" % len(rows["W"]))
    for symbol, mass in rows["W"]:
        mass = float(mass)
        differs = abs(element(symbol).mass - mass) > 0.05
        if differs != (symbol in KNOWN_MASS_DIFFERENCES):
            problems.append("mass of %s: %.2f, periodictable %.3f" % (symbol, mass, element(symbol).mass))
        checked += 1

    for problem in problems:
        print(problem)
    print("%d rows checked, %d problems" % (checked, len(problems)))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
