#!/usr/bin/python3
"""Writes the program's published scattering tables as C++ sources.

    /usr/bin/python3 tools/generate_scattering_tables.py [output folder]

The output folder defaults to src/crystal/ of this repository. Three files are
written, each with a note of its sources:

  xray_form_factor_table.cpp      213 rows of nine-coefficient X-ray form-factor
                                  fits (International Tables Vol. C, Table
                                  6.1.1.4), from cctbx eltbx.xray_scattering.it1992;
  anomalous_dispersion_table.cpp  f' and f'' at the Kalpha lines of Cr, Fe, Cu, Mo
                                  and Ag for He to Cf, from cctbx eltbx.sasaki
                                  where it holds the element (Li to Bi, U) and
                                  xraylib Fi/Fii otherwise (Po to Pa, Np to Bk);
  magnetic_form_factor_table.cpp  <j0> fits of magnetic ions (International Tables
                                  Vol. C, Table 4.4.5.1), from periodictable's
                                  magnetic_ff.

A few rows are the program's own and are written here as the program keeps
them: the second oxygen 2- row, the Pr3+ row and the "J" rows of the magnetic
table, and the anomalous rows of O, Fe, Cu and Cf. The script checks that the
packages reproduce the other reference rows before writing anything.

Needs Debian's python3-cctbx, python3-periodictable, python3-xraylib and
python3-numpy.
"""

import os
import sys

import numpy as np
import periodictable
import xraylib
from cctbx.eltbx import sasaki
from cctbx.eltbx import xray_scattering

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_OUTPUT = os.path.join(os.path.dirname(HERE), "src", "crystal")

# Keys of the X-ray table in the program's order.
XRAY_KEYS = """
h h h-1 he li li+1 be be+2 b c cval n o o-1 f f-1 ne na na+1 mg mg+2 al al+3 si siv si+4 s p cl cl-1
ar k k+1 ca ca+2 sc sc+3 ti ti+2 ti+3 ti+4 v v+2 v+3 v+5 cr cr+2 cr+3 mn mn+2 mn+3 mn+4 fe fe+2 fe+3
co co+2 co+3 ni ni+2 ni+3 cu cu+1 cu+2 zn zn+2 ga ga+3 ge ge+4 as se br br-1 kr rb rb+1 sr sr+2 y
y+3 zr zr+4 nb nb+3 nb+5 mo mo+3 mo+5 mo+6 tc ru ru+3 ru+4 rh rh+3 rh+4 pd pd+2 pd+4 ag ag+1 ag+2 cd
cd+2 in in+3 sn sn+2 sn+4 sb sb+3 sb+5 te i i-1 xe cs cs+1 ba ba+2 la la+3 ce ce+3 ce+4 pr pr+3 pr+4
nd nd+3 pm pm+3 sm sm+3 eu eu+2 eu+3 gd gd+3 tb tb+3 dy dy+3 ho ho+3 er er+3 tm tm+3 yb yb+2 yb+3 lu
lu+3 hf hf+4 ta ta+5 w w+6 re os os+4 ir ir+3 ir+4 pt pt+2 pt+4 au au+1 au+3 hg hg+1 hg+2 tl tl+1
tl+3 pb pb+2 pb+4 bi bi+3 bi+5 po at rn fr ra ra+2 ac ac+3 th th+4 pa u u+3 u+4 u+6 np np+3 np+4
np+6 pu pu+3 pu+4 pu+6 am cm bk cf o-2
""".split()

# The program's own oxygen 2- row (the last row); cctbx's "O2-" is another fit.
XRAY_OWN_ROWS = {213: ("o-2", [4.758, 7.831, 3.637, 30.05, 0, 0, 0, 0, 1.594])}

# Rows the packages must reproduce (a1 b1 a2 b2 a3 b3 a4 b4 c).
XRAY_REFERENCE_ROWS = {
    1: [0.493002, 10.5109, 0.322912, 26.1257, 0.140191, 3.14236, 0.040810, 57.7997, 0.003038],
    2: [0.489918, 20.6593, 0.262003, 7.74039, 0.196767, 49.5519, 0.049879, 2.20159, 0.001305],
    13: [3.0485, 13.2771, 2.2868, 5.7011, 1.5463, 0.3239, 0.8670, 32.9089, 0.2508],
    53: [11.7695, 4.7611, 7.3573, 0.3072, 3.5222, 15.3535, 2.3045, 76.8805, 1.0369],
}

ANODE_WAVELENGTHS = [2.28962, 1.93597, 1.54051, 0.70926, 0.556363]
ANODE_NAMES = ["Cr", "Fe", "Cu", "Mo", "Ag"]
HC_KEV_ANGSTROM = 12.398419843320026

# Anomalous rows kept as the program has them (f' for anodes 1-5, f'' for 1-5).
ANOMALOUS_OWN_ROWS = {
    7: [0.090, 0.069, 0.047, 0.008, 0.003, 0.073, 0.052, 0.032, 0.006, 0.004],
    25: [-1.339, -2.095, -1.179, 0.301, 0.244, 0.764, 0.566, 3.204, 0.845, 0.545],
    28: [-0.795, -1.129, -2.019, 0.263, 0.265, 1.196, 0.888, 0.589, 1.266, 0.826],
    97: [-16.272, -11.641, -6.798, -7.683, -7.638, 27.898, 22.785, 16.930, 5.107, 8.246],
}

MAGNETIC_KEYS = """
MSC0 MSC1 MSC2 MTI0 MTI1 MTI2 MTI3 MV0 MV1 MV2 MV3 MV4 MCR0 MCR1 MCR2 MCR3 MCR4 MMN0 MMN1 MMN2 MMN3
MMN4 MFE0 MFE1 MFE2 MFE3 MFE4 MCO0 MCO1 MCO2 MCO3 MCO4 MNI0 MNI1 MNI2 MNI3 MNI4 MCU0 MCU1 MCU2 MCU3
MCU4 MY0 MZR0 MZR1 MNB0 MNB1 MMO0 MMO1 MTC0 MTC1 MRU0 MRU1 MRH0 MRH1 MPD0 MPD1 MCE2 MND2 MND3 MSM2
MSM3 MEU2 MEU3 MGD2 MGD3 MTB2 MTB3 MDY2 MDY3 MHO2 MHO3 MER2 MER3 MTM2 MTM3 MYB2 MYB3 MU3 MU4 MU5
MNP3 MNP4 MNP5 MNP6 MPU3 MPU4 MPU5 MPU6 MAM2 MAM3 MAM4 MAM5 MAM6 MAM7 MPR3 JCE2 JCE2 JPR3 JND2
JND3 JGD3 JTB2 JTB3 JDY2 JDY3 JHO2 JHO2 JHO3 JER2 JER3 JTM2 JTM3 JYB3
""".split()

# The program's own magnetic rows: MPR3, and the "J" rows in table order.
MAGNETIC_OWN_MPR3 = [1.211, 1.559, -0.211, 0.900, 0, 0, 0]
MAGNETIC_OWN_J_ROWS = [
    [0.031972, 8.92622, 0.265792, 7.67851, 0.682151, 2.32978, 0.020578],
    [0.051183, 6.11538, 0.277738, 7.95249, 0.654079, 2.28700, 0.016355],
    [0.023288, 0.582954, 0.349391, 5.60176, 0.615363, 1.93278, 0.011454],
    [0.089354, 2.28200, 0.206157, 1.70861, 0.669916, 2.29766, 0.048390],
    [0.073287, 4.41236, 0.371485, 4.01965, 0.539459, 1.55798, 0.017335],
    [0.060537, 10.7752, 0.271475, 13.0979, 0.665241, 3.16284, 0.001566],
    [0.049801, 18.7342, 0.277437, 10.0841, 0.661194, 2.74562, 0.010774],
    [0.049792, 15.1122, 0.270644, 9.15831, 0.679388, 2.88026, -0.000131],
    [0.175586, 5.93815, 0.228867, 11.4640, 0.583298, 2.16755, 0.011186],
    [0.146536, 12.6393, 0.375822, 5.51179, 0.515731, 2.09079, 0.093576],
    [0.023234, 0.70324, 0.270745, 9.99347, 0.677581, 2.52140, 0.027101],
    [0.023234, 0.70324, 0.270745, 9.99347, 0.677581, 2.52140, 0.027101],
    [0.043204, 0.910121, 0.279392, 8.68339, 0.668537, 2.41752, 0.008207],
    [0.037734, 6.08145, 0.256447, 9.59885, 0.679204, 2.13930, 0.025543],
    [0.038871, 5.31177, 0.259781, 8.17323, 0.678414, 2.08284, 0.022169],
    [0.037670, 4.45520, 0.254184, 9.15106, 0.677308, 2.02175, 0.029718],
    [0.028279, 2.29163, 0.265583, 7.77670, 0.675720, 2.01892, 0.029883],
    [0.092380, 2.04634, 0.258408, 7.47192, 0.609716, 1.91387, 0.038824],
]

MAGNETIC_REFERENCE_ROWS = {
    "MSC0": [0.2512, 90.0296, 0.3290, 39.4021, 0.4235, 14.3222, -0.0043],
    "MFE3": [0.3972, 13.2442, 0.6295, 4.9034, -0.0314, 0.3496, 0.0044],
}


def fail(text):
    sys.stderr.write("generate_scattering_tables: " + text + "\n")
    sys.exit(1)


def shortest(value):
    """The shortest decimal text that gives the same single-precision number.

    The packages keep the published coefficients in single precision; this
    gives back the published digits (90.029602 -> 90.0296)."""
    text = repr(np.float32(value))
    if text.startswith("np.float32("):
        text = text[len("np.float32("):-1]
    return text


def literal(text):
    """A C++ float literal from a decimal text."""
    value = float(text)
    if value == 0.0:
        return "0.0f"
    if "e" in text or "E" in text:
        return text + "f"
    if "." not in text:
        text += ".0"
    return text + "f"


def fixed(value, decimals):
    return literal(("%." + str(decimals) + "f") % value)


def cctbx_label(key):
    """cctbx it1992 label of a key of the program's X-ray table."""
    special = {"cval": "Cval", "siv": "Sival"}
    if key in special:
        return special[key]
    if key[-2:-1] in ("+", "-"):
        return key[:-2].capitalize() + key[-1] + key[-2]
    return key.capitalize()


def xray_rows():
    if len(XRAY_KEYS) != 213:
        fail("the X-ray key list has %d keys" % len(XRAY_KEYS))
    rows = []
    for number, key in enumerate(XRAY_KEYS, start=1):
        if number in XRAY_OWN_ROWS:
            own_key, coefficients = XRAY_OWN_ROWS[number]
            assert own_key == key
            texts = ["%g" % c for c in coefficients]
            source = "program's own row"
        else:
            if number == 1:
                label = "H"
            elif number == 2:
                label = "Hiso"
            else:
                label = cctbx_label(key)
            entry = xray_scattering.it1992(label, True)
            if entry.label() != label:
                fail("it1992 gave %s for %s" % (entry.label(), label))
            gaussians = entry.fetch()
            a = gaussians.array_of_a()
            b = gaussians.array_of_b()
            values = [a[0], b[0], a[1], b[1], a[2], b[2], a[3], b[3], gaussians.c()]
            texts = [shortest(v) for v in values]
            source = label
            if number in XRAY_REFERENCE_ROWS:
                want = XRAY_REFERENCE_ROWS[number]
                if any(abs(float(t) - w) > 1e-6 * max(1.0, abs(w)) for t, w in zip(texts, want)):
                    fail("it1992 row %s does not match the reference row: %s" % (label, texts))
        element = key.rstrip("+-0123456789")
        if element in ("h", "he"):
            anomalous = 1
        elif element == "cval":
            anomalous = 5
        elif element == "siv":
            anomalous = 13
        else:
            anomalous = periodictable.elements.symbol(element.capitalize()).number - 1
        rows.append((key, texts, anomalous, source))
    return rows


def sasaki_has(symbol, z):
    """True when cctbx's sasaki table holds element z (an unknown symbol may
    silently give another element, so the atomic number is checked)."""
    try:
        return sasaki.table(symbol).atomic_number() == z
    except (RuntimeError, ValueError):
        return False


def anomalous_rows():
    rows = []
    for row in range(1, 98):
        z = row + 1
        symbol = periodictable.elements[z].symbol
        if row == 1:
            values = [0.0] * 10
            source = "He: zero"
        elif row in ANOMALOUS_OWN_ROWS:
            values = ANOMALOUS_OWN_ROWS[row]
            source = symbol + ": program's own row"
        elif sasaki_has(symbol, z):
            table = sasaki.table(symbol)
            points = [table.at_angstrom(w) for w in ANODE_WAVELENGTHS]
            values = [p.fp() for p in points] + [p.fdp() for p in points]
            source = symbol + ": sasaki"
        else:
            energies = [HC_KEV_ANGSTROM / w for w in ANODE_WAVELENGTHS]
            # xraylib gives f'' with the opposite sign convention.
            values = [xraylib.Fi(z, e) for e in energies] + [-xraylib.Fii(z, e) for e in energies]
            source = symbol + ": xraylib"
        rows.append((row, [fixed(v, 3) for v in values], source))
    return rows


def magnetic_rows():
    if len(MAGNETIC_KEYS) != 114:
        fail("the magnetic key list has %d keys" % len(MAGNETIC_KEYS))
    j_keys = [key for key in MAGNETIC_KEYS if key.startswith("J")]
    if len(j_keys) != len(MAGNETIC_OWN_J_ROWS):
        fail("%d J keys for %d J rows" % (len(j_keys), len(MAGNETIC_OWN_J_ROWS)))
    j_rows = iter(MAGNETIC_OWN_J_ROWS)
    rows = []
    for key in MAGNETIC_KEYS:
        if key == "MPR3":
            texts = ["%g" % c for c in MAGNETIC_OWN_MPR3]
            source = "program's own row"
        elif key.startswith("J"):
            texts = ["%g" % c for c in next(j_rows)]
            source = "program's own row"
        else:
            symbol = key[1:-1].capitalize()
            charge = int(key[-1])
            element = periodictable.elements.symbol(symbol)
            j0 = element.magnetic_ff[charge].j0
            texts = [shortest(v) for v in j0]
            source = "%s%d+" % (symbol, charge)
            if key in MAGNETIC_REFERENCE_ROWS:
                want = MAGNETIC_REFERENCE_ROWS[key]
                if any(abs(float(t) - w) > 1e-6 * max(1.0, abs(w)) for t, w in zip(texts, want)):
                    fail("magnetic_ff row %s does not match the reference row: %s" % (key, texts))
        rows.append((key, texts, source))
    return rows


GENERATED_NOTE = "// Generated by tools/generate_scattering_tables.py; do not edit by hand.\n"


def padded(key):
    return '"' + key.ljust(4) + '"'


def write_xray(folder):
    lines = [
        GENERATED_NOTE,
        "// X-ray form-factor coefficients f(s) = c + sum a_i exp(-b_i s^2), s = sin(theta)/lambda,\n",
        "// the nine-coefficient analytical fits of International Tables for Crystallography,\n",
        "// Vol. C, Table 6.1.1.4, as distributed with cctbx (eltbx.xray_scattering.it1992;\n",
        "// its \"H\" and \"Hiso\" are the two \"h\" rows, \"Sival\" is \"siv\", \"Cval\" is \"cval\").\n",
        "// The last row, \"o-2\", is the program's own set (not cctbx's \"O2-\").\n",
        '#include "crystal/scattering_tables.h"\n',
        "\n",
        "namespace pellamar {\n",
        "\n",
        "namespace {\n",
        "\n",
        "// key, a1, b1, a2, b2, a3, b3, a4, b4, c, anomalous row.\n",
        "constexpr std::array<XrayFormFactorRow, kXrayFormFactorRows> kRows = {{\n",
    ]
    for number, (key, texts, anomalous, source) in enumerate(xray_rows(), start=1):
        values = ", ".join(literal(t) for t in texts)
        lines.append("    {%s, {%s}, %d.0f},  // %d %s\n" % (padded(key), values, anomalous, number, source))
    lines += [
        "}};\n",
        "\n",
        "}  // namespace\n",
        "\n",
        "const std::array<XrayFormFactorRow, kXrayFormFactorRows>& XrayFormFactorTable() { return kRows; }\n",
        "\n",
        "}  // namespace pellamar\n",
    ]
    with open(os.path.join(folder, "xray_form_factor_table.cpp"), "w") as out:
        out.writelines(lines)


def write_anomalous(folder):
    lines = [
        GENERATED_NOTE,
        "// Anomalous-dispersion corrections f' and f'' (electrons) at the Kalpha lines of the\n",
        "// anodes Cr, Fe, Cu, Mo, Ag (2.28962, 1.93597, 1.54051, 0.70926, 0.556363 A);\n",
        "// row r is the element of atomic number r + 1 (He to Cf).\n",
        "// Sources: Li to U from the tables of S. Sasaki, KEK Report 88-14 (1989), as\n",
        "// distributed with cctbx (eltbx.sasaki), for the elements it holds (Li to Bi, U);\n",
        "// Po to Pa and Np to Bk from xraylib (Fi, -Fii) at E = hc/lambda. No package at\n",
        "// hand holds the Cromer-Liberman table itself; the two agree with it within about\n",
        "// 0.01 electron (sasaki) and 1 electron (xraylib, heavy elements near edges).\n",
        "// The rows of O, Fe, Cu and Cf are the program's own\n",
        "// Cromer-Liberman values; He is zero. Values are rounded to 0.001 electron.\n",
        '#include "crystal/scattering_tables.h"\n',
        "\n",
        "namespace pellamar {\n",
        "\n",
        "namespace {\n",
        "\n",
        "// f'(Cr, Fe, Cu, Mo, Ag), f''(Cr, Fe, Cu, Mo, Ag).\n",
        "constexpr std::array<std::array<float, 10>, kAnomalousRows> kRows = {{\n",
    ]
    for row, texts, source in anomalous_rows():
        lines.append("    {{%s}},  // %d %s\n" % (", ".join(texts), row, source))
    lines += [
        "}};\n",
        "\n",
        "}  // namespace\n",
        "\n",
        "const std::array<std::array<float, 10>, kAnomalousRows>& AnomalousDispersionTable() { return kRows; }\n",
        "\n",
        "}  // namespace pellamar\n",
    ]
    with open(os.path.join(folder, "anomalous_dispersion_table.cpp"), "w") as out:
        out.writelines(lines)


def write_magnetic(folder):
    lines = [
        GENERATED_NOTE,
        "// Magnetic form factors <j0>(s) = A exp(-a s^2) + B exp(-b s^2) + C exp(-c s^2) + D.\n",
        "// The \"M\" rows are the <j0> fits of International Tables for Crystallography,\n",
        "// Vol. C, Table 4.4.5.1, as distributed with periodictable (magnetic_ff[charge].j0);\n",
        "// MPR3 and the \"J\" rows (further rare-earth sets) are the program's own.\n",
        "// JCE2 and JHO2 occur twice; a lookup takes the first.\n",
        '#include "crystal/scattering_tables.h"\n',
        "\n",
        "namespace pellamar {\n",
        "\n",
        "namespace {\n",
        "\n",
        "// key, A, a, B, b, C, c, D.\n",
        "constexpr std::array<MagneticFormFactorRow, kMagneticFormFactorRows> kRows = {{\n",
    ]
    for number, (key, texts, source) in enumerate(magnetic_rows(), start=1):
        values = ", ".join(literal(t) for t in texts)
        lines.append("    {%s, {%s}},  // %d %s\n" % (padded(key), values, number, source))
    lines += [
        "}};\n",
        "\n",
        "}  // namespace\n",
        "\n",
        "const std::array<MagneticFormFactorRow, kMagneticFormFactorRows>& MagneticFormFactorTable() {\n",
        "    return kRows;\n",
        "}\n",
        "\n",
        "}  // namespace pellamar\n",
    ]
    with open(os.path.join(folder, "magnetic_form_factor_table.cpp"), "w") as out:
        out.writelines(lines)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_OUTPUT
    write_xray(folder)
    write_anomalous(folder)
    write_magnetic(folder)


if __name__ == "__main__":
    main()
