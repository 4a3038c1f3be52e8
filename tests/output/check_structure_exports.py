#!/usr/bin/python3
"""Checks the export files that a finished run left in the current folder
against independent readers: CODE.cif read by gemmi (cell, space group and
its operators, atoms, occupancies, displacement parameters, their standard
uncertainties, site multiplicities, the powder loop), compared with the
summary CODE.sum, the plot file CODE.prf (layout Prf = 3) and the reflection
file CODE.hkl (layout Hkl = 2); its data names, values and numbers against
the official dictionaries; Rwp recomputed from its points; the F^2 of its
reflection loops against cctbx's structure factors of the structure read
back from it; weight fractions from the summary's scale and volume with ZM
from ATZ or the CIF's atoms; the atom files CODEn.atm (Jdi = 2) against
gemmi's expansion of the asymmetric unit; the structure-plot files CODEn.sch
against gemmi's operators; CODE.ins read by cctbx. Run by
tests/output/structure_exports_test.cpp with Debian's /usr/bin/python3:

    check_structure_exports.py CODE DICTIONARY_FOLDER

Prints one line per failure and exits 1 when there is one, 77 when the
reference packages are missing."""
import glob
import math
import os
import re
import sys
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cif_dictionary  # noqa: E402

try:
    import gemmi
except ImportError:
    sys.exit(77)

EIGHT_PI2 = 8 * math.pi ** 2
failures = []


def fail(text):
    failures.append(text)


def value_esd(text):
    """gemmi gives the CIF value as written: '0.18793(7)' -> (0.18793, 7e-5, 1e-5)."""
    m = re.fullmatch(r"(-?\d+)(?:\.(\d+))?(?:\((\d+)\))?", text)
    if not m:
        raise ValueError(text)
    decimals = len(m.group(2) or "")
    unit = 10.0 ** -decimals
    esd = int(m.group(3)) * unit if m.group(3) else 0.0
    return float(text.split("(")[0]), esd, unit


def read_summary(code):
    """Per phase: the cell (value, sigma) and the atoms (name, [(value, sigma digits)] x 5)."""
    phases, current = [], None
    lines = open(code + ".sum").read().splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith(" => Phase No."):
            current = {"atoms": [], "cell": [], "symbol": line[56:76].strip()}
            phases.append(current)
        elif line.startswith(" ==> ATOM PARAMETERS:") and current is not None:
            i += 2
            while i < len(lines) and lines[i].strip() and not lines[i].startswith(("=>", "==>")):
                parts = re.findall(r"(-?\d+\.\d+)\(\s*(\d+)\)", lines[i])
                current["atoms"].append((lines[i][1:5].strip(), [(float(v), int(s)) for v, s in parts]))
                i += 1
            continue
        elif line.startswith("=>   Anisotropic Betas*1E04") and current is not None:
            i += 3
            while i + 1 < len(lines) and re.match(r"\S", lines[i]) and not lines[i].startswith(" "):
                current.setdefault("betas", {})[lines[i][:4].strip()] = (
                    [float(lines[i][5 + 8 * k:13 + 8 * k]) * 1e-4 for k in range(6)],
                    [float(lines[i + 1][5 + 8 * k:13 + 8 * k]) * 1e-4 for k in range(6)])
                i += 2
            continue
        elif line.startswith(" => Cell parameters:") and current is not None and not current["cell"]:
            current["cell"] = [tuple(float(x) for x in lines[i + k].split()) for k in range(1, 7)]
            i += 7
            continue
        i += 1
    return phases


def wrap(op):
    return op.wrap().triplet()


def group_ops(hm):
    sg = gemmi.find_spacegroup_by_name(hm)
    if sg is None:
        return None, None
    return sg, {wrap(op) for op in sg.operations()}


def close(a, b, tol):
    return abs(a - b) <= tol


def same_fraction(a, b, tol):
    d = a - b
    return abs(d - round(d)) <= tol


def unique_positions(positions, tol):
    out = []
    for p in positions:
        if not any(all(same_fraction(p[k], q[k], tol) for k in range(3)) for q in out):
            out.append(p)
    return out


def check_uani(where, label, cell, row, betas, biso):
    """U^ij from the summary's betas and B through gemmi's reciprocal cell:
    beta_ij = 2 pi^2 a*_i a*_j U^ij, and B adds B / (8 pi^2) cos(angle*_ij)."""
    rc = cell.reciprocal()
    star = [rc.a, rc.b, rc.c]
    cosines = [1, 1, 1] + [math.cos(math.radians(a)) for a in (rc.gamma, rc.beta, rc.alpha)]
    pairs = [(0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2)]
    for n, (i, j) in enumerate(pairs):
        v, e, unit = value_esd(gemmi.cif.as_string(row[1 + n]))
        scale = 2 * math.pi ** 2 * star[i] * star[j]
        expected = betas[0][n] / scale + biso[0] / EIGHT_PI2 * cosines[n]
        printed = 0.5e-5 / scale + 1e-6  # the summary's betas have 1e-5 steps
        if not close(v, expected, unit / 2 + printed + 0.0005 / EIGHT_PI2):
            fail("%s %s U%d%d: %g, from the summary's beta and B %g" % (where, label, i + 1, j + 1, v, expected))
        if betas[1][n] > 0 and not close(e, betas[1][n] / scale, unit / 2 + printed):
            fail("%s %s U%d%d esd %g against %g" % (where, label, i + 1, j + 1, e, betas[1][n] / scale))


def magnetic(block):
    """A magnetic phase: its moments in the magCIF loop, or the note that they are not given."""
    return block.find_value("_refine_special_details") is not None or len(block.find_loop("_atom_site_moment_label")) > 0


def check_cif(code, summary):
    doc = gemmi.cif.read(code + ".cif")
    phase_blocks = [b for b in doc if b.find_value("_pd_phase_name") is not None]
    pattern = [b for b in doc if b.find_value("_pd_proc_number_of_points") is not None]
    if len(phase_blocks) != len(summary):
        fail("phase blocks %d, phases in the summary %d" % (len(phase_blocks), len(summary)))
    groups = []
    for n, (block, phase) in enumerate(zip(phase_blocks, summary), start=1):
        where = "phase %d" % n
        for k, tag in enumerate(["_cell_length_a", "_cell_length_b", "_cell_length_c",
                                 "_cell_angle_alpha", "_cell_angle_beta", "_cell_angle_gamma"]):
            v, e, unit = value_esd(block.find_value(tag))
            sv, ss = phase["cell"][k]
            if not close(v, sv, unit / 2 + 1e-6):
                fail("%s %s %g against the summary's %g" % (where, tag, v, sv))
            if not close(e, ss, unit / 2 + 1e-6):
                fail("%s %s esd %g against the summary's %g" % (where, tag, e, ss))
        ops = {wrap(gemmi.Op(gemmi.cif.as_string(t))) for t in block.find_loop("_space_group_symop_operation_xyz")}
        name = block.find_value("_space_group_name_H-M_alt")
        if name is not None:
            hm = gemmi.cif.as_string(name)
            sg, reference = group_ops(hm)
        else:  # operators given in the control file: they must form a group gemmi knows
            sg = gemmi.find_spacegroup_by_ops(gemmi.GroupOps([gemmi.Op(t) for t in ops]))
            hm, reference = (sg.hm, {wrap(op) for op in sg.operations()}) if sg else (None, None)
        if reference is None:
            fail("%s: gemmi knows no space group %r" % (where, hm))
            groups.append(None)
            continue
        if ops != reference:
            fail("%s: operators of %s differ from gemmi's: %s" % (where, hm, sorted(ops ^ reference)))
        # The symbol of the control file, where gemmi knows it, names the same group.
        given = gemmi.find_spacegroup_by_name(phase["symbol"])
        if given is not None and {wrap(op) for op in given.operations()} != ops:
            fail("%s: operators differ from gemmi's %r" % (where, phase["symbol"]))
        groups.append(sg)
        st = gemmi.make_small_structure_from_block(block)
        st.setup_cell_images()
        general = len(reference)
        mult_loop = list(block.find_loop("_atom_site_symmetry_multiplicity"))
        if len(st.sites) != len(phase["atoms"]):
            fail("%s: %d sites, %d atoms in the summary" % (where, len(st.sites), len(phase["atoms"])))
        aniso = {gemmi.cif.as_string(r[0]): r for r in block.find("_atom_site_aniso_", ["label", "U_11", "U_22", "U_33",
                                                                                     "U_12", "U_13", "U_23"])}
        table = block.find("_atom_site_", ["label", "fract_x", "fract_y", "fract_z", "occupancy",
                                           "U_iso_or_equiv", "adp_type"])
        for j, (site, row, (name, values)) in enumerate(zip(st.sites, table, phase["atoms"])):
            label = site.label
            if label != name:
                fail("%s: site %s where the summary has %s" % (where, label, name))
            for k in range(3):
                v, e, unit = value_esd(row[1 + k])
                sv, sdigits = values[k]
                if not close(v, sv, unit / 2 + 1e-5):
                    fail("%s %s coordinate %d: %g against %g" % (where, label, k, v, sv))
                if not close(e, sdigits * 1e-5, unit / 2 + 1e-5):
                    fail("%s %s coordinate %d esd %g against %g" % (where, label, k, e, sdigits * 1e-5))
            images = st.cell.is_special_position(site.fract, 0.05)
            m = general // (images + 1)
            if int(mult_loop[j]) != m:
                fail("%s %s: multiplicity %s, gemmi's %d" % (where, label, mult_loop[j], m))
            occ, occ_esd, unit = value_esd(row[4])
            expected = values[4][0] * general / m
            if not close(occ, expected, unit / 2 + 0.0005 * general / m):
                fail("%s %s: occupancy %g, the summary's %g times %d/%d" % (where, label, occ, values[4][0],
                                                                          general, m))
            if gemmi.cif.as_string(row[6]) == "Uiso":
                u, ue, unit = value_esd(row[5])
                if not close(u * EIGHT_PI2, values[3][0], (unit / 2) * EIGHT_PI2 + 0.0006):
                    fail("%s %s: U %g gives B %g, the summary's %g" % (where, label, u, u * EIGHT_PI2, values[3][0]))
                if not close(ue * EIGHT_PI2, values[3][1] * 1e-3, (unit / 2) * EIGHT_PI2 + 0.0011):
                    fail("%s %s: U esd %g against B esd %g" % (where, label, ue, values[3][1] * 1e-3))
            elif label not in aniso:
                fail("%s %s: Uani without an aniso row" % (where, label))
            else:
                check_uani(where, label, st.cell, aniso[label], phase["betas"][label], values[3])
        if not magnetic(block) and block.find_value("_chemical_formula_sum"):
            check_formula(where, block)
        factor = block.find_value("_refine_ls_R_I_factor")
        if factor is None:
            fail("%s: no Bragg R factor" % where)
    if len(pattern) != 1:
        fail("%d pattern blocks" % len(pattern))
        return groups
    check_powder_loop(code, pattern[0])
    check_weight_fractions(code, doc, phase_blocks, pattern[0])
    check_reflections(code, phase_blocks, pattern[0])
    check_structure_factors(code, phase_blocks)
    check_magnetic_structure_factors(code, phase_blocks)
    return groups


def check_formula(where, block):
    """The formula times Z is the cell content of the atom sites (occupancy
    times multiplicity), its weight is that of gemmi's atomic weights, and
    the density is Z M / (N_A V)."""
    content = {}
    for row in block.find("_atom_site_", ["type_symbol", "occupancy", "symmetry_multiplicity"]):
        element = re.match(r"[A-Z][a-z]?", gemmi.cif.as_string(row[0])).group(0)
        content[element] = content.get(element, 0.0) + value_esd(row[1])[0] * int(row[2])
    z = int(block.find_value("_cell_formula_units_Z"))
    formula = {}
    for word in gemmi.cif.as_string(block.find_value("_chemical_formula_sum")).split():
        m = re.fullmatch(r"([A-Z][a-z]?)([\d.]*)", word)
        formula[m.group(1)] = float(m.group(2) or 1)
    order = list(formula)
    hill = (["C", "H"] if "C" in formula else []) + sorted(e for e in formula if "C" not in formula or e not in "CH")
    if order != hill:
        fail("%s: formula %s not in Hill's order" % (where, order))
    if set(formula) != set(content) or any(not close(formula[e] * z, content[e], 2e-3 * z) for e in formula):
        fail("%s: formula %s times Z %d, the sites hold %s" % (where, formula, z, content))
    weight = sum(n * gemmi.Element(e).weight for e, n in formula.items())
    written = float(block.find_value("_chemical_formula_weight"))
    if not close(written, weight, 0.02 + 2e-4 * weight):
        fail("%s: formula weight %g, gemmi's %g" % (where, written, weight))
    volume = value_esd(block.find_value("_cell_volume"))[0]
    density = 1.66053907 * z * weight / volume
    if not close(float(block.find_value("_exptl_crystal_density_diffrn")), density, 2e-4 * density + 1e-4):
        fail("%s: density %s, from Z M / V %g" % (where, block.find_value("_exptl_crystal_density_diffrn"), density))


def check_powder_loop(code, block):
    names = ["_pd_proc_intensity_total", "_pd_calc_intensity_total", "_pd_proc_intensity_bkg_calc",
             "_pd_proc_ls_weight"]
    x_tag = "_pd_meas_2theta_scan" if block.find_loop("_pd_meas_2theta_scan") else "_pd_meas_time_of_flight"
    columns = [[float(v) for v in block.find_loop(t)] for t in [x_tag] + names]
    lines = open(code + ".prf").read().splitlines()
    start = next(i for i, l in enumerate(lines) if "\tYobs\t" in l) + 1
    npts = int(block.find_value("_pd_proc_number_of_points"))
    if len(columns[0]) != npts:
        fail("powder loop: %d rows for %d points" % (len(columns[0]), npts))
    rows = [l.split("\t") for l in lines[start:start + npts]]
    # The plot file's background column is shifted by a quarter of the
    # smallest background, which the CIF, holding no negative intensity,
    # may not show: the shift is taken from the points with a background.
    shifts = [int(bk) - int(r[4]) for bk, r in zip(columns[3], rows) if bk > 0]
    ob = max(set(shifts), key=shifts.count) if shifts else 0
    bad = 0
    for i, r in enumerate(rows):
        x, yo, yc, bk = columns[0][i], columns[1][i], columns[2][i], columns[3][i]
        # A value the CIF gives as 0 is a negative one of the program.
        if not (close(x, float(r[0]), 5e-5 * max(1.0, abs(x))) and int(yo) == int(r[1]) and
                (int(yc) == int(r[2]) if yc > 0 else int(r[2]) <= 0) and
                (int(bk) - ob == int(r[4]) if bk > 0 else int(r[4]) + ob <= 0)):
            bad += 1
            if bad <= 3:
                fail("powder point %d: %s against the plot file's %s" % (i + 1, (x, yo, yc, bk), r[:5]))
    if bad:
        fail("%d powder points differ from the plot file" % bad)
    check_rwp(code, block, columns)


def check_rwp(code, block, columns):
    """Rwp = sqrt(sum w (yo - yc)^2 / sum w yo^2) over the loop's weights
    equals the summary's (E9.3) and the CIF's own factor; the points of the
    excluded regions (plot file, limits inclusive) have weight 0."""
    x, yo, yc, w = columns[0], columns[1], columns[2], columns[4]
    rwp = 100 * math.sqrt(sum(wi * (a - b) ** 2 for wi, a, b in zip(w, yo, yc)) /
                          sum(wi * a * a for wi, a in zip(w, yo)))
    text = open(code + ".sum").read()
    printed = re.search(r"RELIABILITY FACTORS WITH ALL NON-EXCLUDED POINTS:.*?Rwp:\s*0\.(\d{3})E([-+]\d+)", text,
                        re.S)
    summary = int(printed.group(1)) * 10.0 ** (int(printed.group(2)) - 3)
    if not close(rwp, summary, 0.5 * 10.0 ** (int(printed.group(2)) - 3) + 1e-4 * summary):
        fail("Rwp from the points loop %.4f, the summary's %g" % (rwp, summary))
    stated = float(block.find_value("_pd_proc_ls_prof_wR_factor")) * 100
    if not close(rwp, stated, 0.002 + 1e-4 * rwp):
        fail("Rwp from the points loop %.4f, the CIF states %.4f" % (rwp, stated))
    lines = open(code + ".prf").read().splitlines()
    nex = int(lines[2].split()[-1])
    header = next(i for i, l in enumerate(lines) if "\tYobs\t" in l)
    regions = [tuple(float(v) for v in lines[header - nex + k].split()) for k in range(nex)]
    for xi, wi in zip(x, w):
        inside = any(a - 1e-3 <= xi <= b + 1e-3 for a, b in regions)
        edge = any(abs(xi - a) < 1e-3 or abs(xi - b) < 1e-3 for a, b in regions)
        if not edge and inside != (wi == 0):
            fail("point at %g: weight %g, %s an excluded region" % (xi, wi, "inside" if inside else "outside"))
            break


def reflection_loop(block):
    tags = ["_refln_index_h", "_refln_index_k", "_refln_index_l", "_refln_symmetry_multiplicity",
            "_refln_d_spacing", "_refln_F_squared_calc", "_refln_intensity_calc", "_refln_intensity_meas"]
    if block.find_loop(tags[0]) is None or not len(block.find_loop(tags[0])):
        return []
    phase = {gemmi.cif.as_string(v) for v in block.find_loop("_pd_refln_phase_id")}
    if phase != {gemmi.cif.as_string(block.find_value("_pd_block_id"))}:
        fail("%s: reflections of the phases %s" % (block.name, sorted(phase)))
    rows = []
    for r in block.find(tags):
        rows.append(tuple(int(r[k]) for k in range(4)) + tuple(float(r[k]) for k in range(4, 8)))
    return rows


def hkl_file_blocks(code):
    """Per phase, the rows of the reflection file in layout Hkl = 2 with
    code below 2: (h, k, l, mult, d, Iobs, Icalc), read by columns
    (I5, 3I4, I5, F9.4, F9.3, F8.4, 3F11.1)."""
    blocks, current = [], None
    for line in open(code + ".hkl").read().splitlines():
        if line.startswith(" Code h"):
            current = []
            blocks.append(current)
            continue
        try:
            code_, h, k, l, mult = (int(line[a:b]) for a, b in ((0, 5), (5, 9), (9, 13), (13, 17), (17, 22)))
            d, iobs, icalc = float(line[22:31]), float(line[48:59]), float(line[59:70])
        except ValueError:
            current = None
            continue
        if current is not None and code_ < 2:
            current.append((h, k, l, mult, d, iobs, icalc))
    return blocks


def prf_reflections(code):
    """Per tick level (phase 1 at the top), the plot file's (h, k, l) with
    their positions."""
    levels = {}
    for line in open(code + ".prf").read().splitlines():
        m = re.search(r"(-?\d+)\t\((.{9})\)", line)
        if m:
            hkl = tuple(int(m.group(2)[3 * i:3 * i + 3]) for i in range(3))
            levels.setdefault(int(m.group(1)), {}).setdefault(hkl, []).append(float(line.split("\t")[0]))
    return [levels[k] for k in sorted(levels, reverse=True)]


def check_time_of_flight(where, rows, ticks, pattern):
    """t = sum coeff d^power of the CIF's calibration gives the plot file's
    (corrected) position of each reflection, within a few parts in a million
    (the program forms d and the position apart, in single precision)."""
    ids = pattern.find_loop("_pd_calib_d_to_tof.power")
    if not len(ids):
        return
    terms = [(float(p), float(c)) for p, c in zip(ids, pattern.find_loop("_pd_calib_d_to_tof.coeff"))]
    for r in rows:
        t = sum(c * r[4] ** p for p, c in terms)
        if not any(close(t, x, 2e-3 + 5e-6 * t) for x in ticks.get(r[:3], [])):
            fail("%s %s: calibration gives %.4f, the plot file %s" % (where, r[:3], t, ticks.get(r[:3])))
            return


def check_reflections(code, phase_blocks, pattern):
    """Each loop row is a plot-file tick of its phase and, in order, a row of
    the .hkl file; the .hkl rows the loop leaves out have no observed
    intensity (excluded region or beyond the pattern)."""
    loops = [reflection_loop(b) for b in phase_blocks]
    hkl = hkl_file_blocks(code) if glob.glob(code + ".hkl") else None
    ticks = prf_reflections(code)
    if hkl is not None and len(hkl) != len(loops):
        fail("%d reflection blocks in the .hkl file, %d phases" % (len(hkl), len(loops)))
    for n, rows in enumerate(loops):
        where = "phase %d reflections" % (n + 1)
        if not rows:
            fail("%s: no reflection loop" % where)
            continue
        if n < len(ticks) and not {r[:3] for r in rows} <= set(ticks[n]):
            fail("%s: %d indices not among the plot file's ticks" % (where, len({r[:3] for r in rows} - set(ticks[n]))))
        if n < len(ticks):
            check_time_of_flight(where, rows, ticks[n], pattern)
        if hkl is None or n >= len(hkl):
            continue
        k = 0
        for f in hkl[n]:
            r = rows[k] if k < len(rows) else None
            if r is None or r[:3] != f[:3]:
                if f[5] != 0.0:
                    fail("%s: %s of the .hkl file, observed, is missing" % (where, f))
                    break
                continue
            k += 1
            if r[3] != f[3] or not close(r[4], f[4], 6e-5 + 2e-6 * f[4]) or \
                    not close(r[7], f[5], 0.051 + 1e-6 * abs(f[5])) or not close(r[6], f[6], 0.051 + 1e-6 * abs(f[6])):
                fail("%s: %s against the .hkl file's %s" % (where, r, f))
                break
        if k != len(rows):
            fail("%s: %d of %d rows found in the .hkl file in order" % (where, k, len(rows)))


def check_structure_factors(code, phase_blocks):
    """F^2 of each reflection loop against cctbx's |F|^2 of the structure
    read back from the same block: form factors of International Tables
    (it1992) with the block's dispersion terms for X-rays, the block's
    neutron lengths (fm; the program's F^2 is in (1e-12 cm)^2) otherwise."""
    try:
        import iotbx.cif
        from cctbx import miller
        from cctbx.array_family import flex
        from cctbx.eltbx import xray_scattering
    except ImportError:
        sys.exit(77)
    structures = iotbx.cif.reader(file_path=code + ".cif").build_crystal_structures()
    for n, block in enumerate(phase_blocks, start=1):
        rows = reflection_loop(block)
        if not rows or magnetic(block):
            continue  # a magnetic phase: its F^2 is magnetic
        xs = structures[block.name]
        types = {gemmi.cif.as_string(r[0]): r for r in block.find("_atom_type_", ["symbol", "scat_source"])}
        neutron = block.find_loop("_atom_type_scat_length_neutron")
        if len(neutron):
            lengths = {gemmi.cif.as_string(t): float(v) for t, v in
                       zip(block.find_loop("_atom_type_symbol"), neutron)}
            xs.scattering_type_registry(custom_dict={t: xray_scattering.gaussian(b) for t, b in lengths.items()})
            unit = 0.01
        else:
            real = {gemmi.cif.as_string(t): float(v) for t, v in
                    zip(block.find_loop("_atom_type_symbol"), block.find_loop("_atom_type_scat_dispersion_real"))}
            imag = {gemmi.cif.as_string(t): float(v) for t, v in
                    zip(block.find_loop("_atom_type_symbol"), block.find_loop("_atom_type_scat_dispersion_imag"))}
            for sc in xs.scatterers():
                sc.fp, sc.fdp = real[sc.scattering_type], imag[sc.scattering_type]
            xs.scattering_type_registry(table="it1992")
            unit = 1.0
        if set(types) != {sc.scattering_type for sc in xs.scatterers()}:
            fail("phase %d: atom types %s, sites of %s" % (n, sorted(types), sorted(
                {sc.scattering_type for sc in xs.scatterers()})))
        indices = flex.miller_index([r[:3] for r in rows])
        f = miller.set(xs.crystal_symmetry(), indices, anomalous_flag=True).structure_factors_from_scatterers(
            xs, algorithm="direct").f_calc()
        friedel = miller.set(xs.crystal_symmetry(), -indices, anomalous_flag=True).structure_factors_from_scatterers(
            xs, algorithm="direct").f_calc()
        reference = [unit * 0.5 * (abs(a) ** 2 + abs(b) ** 2) for a, b in zip(f.data(), friedel.data())]
        bounds = rounding_bounds(block, xs, indices, math.sqrt(unit))
        largest = max(reference)
        bad = [(r[:3], r[5], ref) for r, ref, bound in zip(rows, reference, bounds)
               if not close(math.sqrt(max(r[5], 0.0)), math.sqrt(ref), bound + 1e-3 * math.sqrt(ref) +
                            1e-4 * math.sqrt(largest))]
        if bad:
            fail("phase %d: %d of %d F^2 differ from cctbx's, first %s" % (n, len(bad), len(rows), bad[:3]))


def check_magnetic_structure_factors(code, phase_blocks):
    """The magnetic F^2 of a magCIF block's reflections from its own
    operators and moments, with numpy and periodictable's <j0> (Brown's
    coefficients): F_M = p sum_j sum_g (occ_j m_j / N) <j0> exp(-B s^2)
    theta det(R) R mu_j exp(2 pi i h.(R x_j + t)), p = 0.2696 (1e-12 cm per
    Bohr magneton), and F^2 = |F_M|^2 - |e.F_M|^2 for the unit scattering
    vector e; mu_j along a, b, c in units of the axes."""
    try:
        import numpy as np
        import periodictable
    except ImportError:
        sys.exit(77)
    for n, block in enumerate(phase_blocks, start=1):
        if not len(block.find_loop("_atom_site_moment_label")):
            continue
        rows = reflection_loop(block)
        cell = gemmi.UnitCell(*[value_esd(block.find_value(t))[0] for t in (
            "_cell_length_a", "_cell_length_b", "_cell_length_c", "_cell_angle_alpha", "_cell_angle_beta",
            "_cell_angle_gamma")])
        orth = np.array(cell.orth.mat.tolist())
        frac = np.array(cell.frac.mat.tolist())
        lengths = np.array([cell.a, cell.b, cell.c])
        ops = []
        for text in block.find_loop("_space_group_symop_magn_operation.xyz"):
            words = gemmi.cif.as_string(text).split(",")
            op = gemmi.Op(",".join(words[:3]))
            rot = np.array(op.rot) / gemmi.Op.DEN
            ops.append((rot, np.array(op.tran) / gemmi.Op.DEN, int(words[3]) * round(np.linalg.det(rot))))
        moments = {gemmi.cif.as_string(r[0]): np.array([value_esd(r[k])[0] for k in (1, 2, 3)]) / lengths
                   for r in block.find("_atom_site_moment_", ["label", "crystalaxis_x", "crystalaxis_y",
                                                               "crystalaxis_z"])}
        atoms = []
        for r in block.find("_atom_site_", ["label", "type_symbol", "fract_x", "fract_y", "fract_z", "occupancy",
                                            "symmetry_multiplicity", "U_iso_or_equiv"]):
            label = gemmi.cif.as_string(r[0])
            if label not in moments:
                continue
            m = re.fullmatch(r"([A-Z][a-z]?)(\d)\+", gemmi.cif.as_string(r[1]))
            j0 = getattr(periodictable, m.group(1)).ion[int(m.group(2))].magnetic_ff[int(m.group(2))].j0
            atoms.append((np.array([value_esd(r[k])[0] for k in (2, 3, 4)]), value_esd(r[5])[0] * int(r[6]) / len(ops),
                          8 * math.pi ** 2 * value_esd(r[7])[0], j0, moments[label]))
        bad = []
        for row in rows:
            h = np.array(row[:3], dtype=float)
            s = 0.5 / row[4]
            q = frac.T @ h
            e = q / np.linalg.norm(q)
            F = np.zeros(3, dtype=complex)
            for x, weight, B, (A, a, Bj, b, C, c, D), mu in atoms:
                form = A * math.exp(-a * s * s) + Bj * math.exp(-b * s * s) + C * math.exp(-c * s * s) + D
                for rot, tran, sign in ops:
                    F += 0.2696 * weight * form * math.exp(-B * s * s) * (orth @ (sign * rot @ mu)) * \
                        np.exp(2j * math.pi * h @ (rot @ x + tran))
            f2 = float(np.vdot(F, F).real - abs(e @ F) ** 2)
            if not close(row[5], f2, 5e-3 * f2 + 1e-4):
                bad.append((row[:3], row[5], round(f2, 5)))
        if bad:
            fail("phase %d: %d of %d magnetic F^2 differ from numpy's, first %s" % (n, len(bad), len(rows), bad[:3]))


def rounding_bounds(block, xs, indices, unit):
    """How far |F| may move when the coordinates, occupancies and U are read
    back rounded to their last written digit: the sum over those values of
    the change of |F| when each moves by half of that digit (cctbx)."""
    from cctbx import adptbx, miller
    from cctbx.array_family import flex
    half = lambda v: value_esd(gemmi.cif.as_string(v))[2] / 2  # noqa: E731
    sites = {gemmi.cif.as_string(r[0]): [half(r[k]) for k in range(1, 6)] for r in block.find(
        "_atom_site_", ["label", "fract_x", "fract_y", "fract_z", "occupancy", "U_iso_or_equiv"])}
    aniso = {gemmi.cif.as_string(r[0]): [half(r[k]) for k in range(1, 7)] for r in block.find(
        "_atom_site_aniso_", ["label", "U_11", "U_22", "U_33", "U_12", "U_13", "U_23"])}
    ms = miller.set(xs.crystal_symmetry(), indices, anomalous_flag=True)
    amplitudes = lambda s: flex.abs(ms.structure_factors_from_scatterers(s, algorithm="direct").f_calc().data())  # noqa: E731
    base = amplitudes(xs)
    bound = flex.double(len(indices), 0.0)
    cell = xs.unit_cell()

    def moved(j, change):
        t = xs.deep_copy_scatterers()
        change(t.scatterers()[j])
        return flex.abs(amplitudes(t) - base)

    for j, sc in enumerate(xs.scatterers()):
        halves = sites[sc.label]
        for k in range(3):
            def shift_site(s, k=k):
                site = list(s.site)
                site[k] += halves[k]
                s.site = tuple(site)
            bound += moved(j, shift_site)
        bound += moved(j, lambda s: setattr(s, "occupancy", s.occupancy + halves[3]))
        if sc.label in aniso:
            for n in range(6):
                def shift_u(s, n=n):
                    u = list(adptbx.u_star_as_u_cif(cell, s.u_star))
                    u[n] += aniso[sc.label][n]
                    s.u_star = adptbx.u_cif_as_u_star(cell, tuple(u))
                bound += moved(j, shift_u)
        else:
            bound += moved(j, lambda s: setattr(s, "u_iso", s.u_iso + halves[4]))
    return [unit * b for b in bound]


def check_weight_fractions(code, doc, phase_blocks, pattern):
    """W = s V ZM / t with s, V, ATZ and t from the summary, ZM from the CIF's
    atoms (gemmi's atomic weights) where ATZ is 0, 0 for a magnetic phase."""
    text = open(code + ".sum").read()
    scales = [float(v) for v, _ in re.findall(r"=> Overall scale factor:\s*(\S+)\s+(\S+)", text)]
    # Per phase its line of volume, ATZ and Brindley factor (none for a magnetic phase).
    phases = []
    for part in re.split(r"\n => Phase:\s+\d+\n", text)[1:]:
        m = re.match(r" => Bragg R-factor:.*?Vol:\s*([\d.]+).*?\n => Rf-factor=\S+\s+ATZ:\s*([\d.]+)\s+Brindley:\s*([\d.]+)",
                     part)
        phases.append(m.groups() if m else None)
    if len(scales) != len(phase_blocks) or len(phases) != len(phase_blocks):
        fail("summary: %d scales, %d phase lines for %d phases" % (len(scales), len(phases), len(phase_blocks)))
        return
    weights = []
    for block, s, line in zip(phase_blocks, scales, phases):
        if line is None or magnetic(block):
            weights.append(0.0)  # a magnetic phase has no weight of its own
            continue
        v, atz, t = (float(x) for x in line)
        zm = atz
        if zm == 0.0:
            for row in block.find("_atom_site_", ["type_symbol", "occupancy", "symmetry_multiplicity"]):
                element = re.match(r"[A-Za-z]+", gemmi.cif.as_string(row[0])).group(0)
                zm += value_esd(row[1])[0] * int(row[2]) * gemmi.Element(element).weight
        weights.append(s * v * zm / (t if t >= 1e-4 else 1.0))
    total = sum(weights) if sum(weights) >= 1e-11 else 1.0
    written = [value_esd(gemmi.cif.as_string(v)) for v in pattern.find_loop("_pd_phase_mass_%")]
    for n, ((value, _, unit), w) in enumerate(zip(written, weights), start=1):
        if not close(value, 100 * w / total, unit / 2 + 0.02):
            fail("phase %d weight fraction %g, from the summary and the formula %g" % (n, value, 100 * w / total))


def check_atom_files(code, summary, groups):
    for n, (phase, sg) in enumerate(zip(summary, groups), start=1):
        name = "%s%d.atm" % (code, n)
        if sg is None or not glob.glob(name):
            continue
        records = open(name).read().splitlines()
        if any(r.startswith("JBTV ") for r in records):
            continue  # the moments of a magnetic phase are not compared here
        written = {}
        for line in records[3:]:
            label = line[:8].strip().rsplit("_", 1)[0]
            written.setdefault(label, []).append(tuple(float(line[9 + 8 * k:17 + 8 * k]) for k in range(3)))
        for atom, values in phase["atoms"]:
            xyz = [values[k][0] for k in range(3)]
            orbit = unique_positions([[c % 1.0 for c in op.apply_to_xyz(xyz)] for op in sg.operations()], 2e-4)
            got = unique_positions(written.get(atom, []), 2e-4)
            if len(got) != len(orbit) or not all(
                    any(all(same_fraction(p[k], q[k], 2e-4) for k in range(3)) for q in got) for p in orbit):
                fail("%s %s: %d distinct positions, gemmi's orbit %d" % (name, atom, len(got), len(orbit)))


def triplet(rot, tran):
    """x,y,z text of a rotation (integer rows) and a translation (fractions)."""
    rows = []
    for i in range(3):
        terms = "".join(("+" if c > 0 else "-") + ("" if abs(c) == 1 else str(abs(c))) + "xyz"[j]
                        for j, c in enumerate(rot[i]) if c)
        t = Fraction(tran[i]).limit_denominator(24)
        rows.append((terms or "0") + ("%+d/%d" % (t.numerator, t.denominator) if t else ""))
    return ",".join(rows)


def closure(ops):
    group = {wrap(op) for op in ops}
    while True:
        products = {wrap(gemmi.Op(a) * gemmi.Op(b)) for a in group for b in group}
        if products <= group:
            return group
        group |= products


def check_structure_plot_files(code, groups):
    """The SYMM records with the DUPL inversion and centring give gemmi's group."""
    for n, sg in enumerate(groups, start=1):
        name = "%s%d.sch" % (code, n)
        if sg is None or not glob.glob(name):
            continue
        ops = []
        for line in open(name).read().splitlines():
            if line.startswith("SYMM "):
                rows = [line[5 + 24 * i:5 + 24 * (i + 1)] for i in range(3)]
                rot = [[int(r[12 + 4 * j:16 + 4 * j]) for j in range(3)] for r in rows]
                ops.append(gemmi.Op(triplet(rot, [float(r[:12]) for r in rows])))
            elif line.startswith("DUPL "):
                ops.append(gemmi.Op(line[5:].strip().lower().replace(" ", "")))
            elif line == "END":
                break
        full = closure(ops)
        reference = {wrap(op) for op in sg.operations()}
        if full != reference:
            fail("%s: %d operators from SYMM and DUPL, gemmi's group %d" % (name, len(full), len(reference)))


def check_instruction_file(code, summary, groups):
    if not glob.glob(code + ".ins") or not summary or groups[0] is None:
        return
    try:
        from cctbx import xray
    except ImportError:
        sys.exit(77)
    # cctbx does not take the long form of SFAC (coefficients given): its
    # coefficients are checked against gemmi's International Tables values,
    # and cctbx reads the file with the short form in its place.
    lines = open(code + ".ins").read().splitlines()
    elements, kept, k = [], [], 0
    neutral = {gemmi.cif.as_string(t) for b in gemmi.cif.read(code + ".cif")
               for t in b.find_loop("_atom_site_type_symbol")}
    while k < len(lines):
        if lines[k].startswith("SFAC "):
            words = (lines[k].replace("=", " ") + " " + lines[k + 1]).split()
            element, numbers = words[1], [float(w) for w in words[2:]]
            elements.append(element)
            if len(numbers) != 14:
                fail("%s.ins SFAC %s: %d values, the long form has 14" % (code, element, len(numbers)))
            if element in neutral and any(numbers[:9]):
                it92 = gemmi.Element(element).it92
                reference = [v for pair in zip(it92.a, it92.b) for v in pair] + [it92.c]
                if any(not close(a, b, 1.5e-4) for a, b in zip(numbers[:9], reference)):
                    fail("%s.ins SFAC %s: %s, gemmi's %s" % (code, element, numbers[:9], reference))
            k += 2
            continue
        kept.append(lines[k])
        k += 1
    unit = next(i for i, l in enumerate(kept) if l.startswith("UNIT"))
    kept.insert(unit, "SFAC " + " ".join(elements))
    open(code + "-short.ins", "w").write("\n".join(kept) + "\n")
    xs = xray.structure.from_shelx(filename=code + "-short.ins", strictly_shelxl=False)
    cell = xs.unit_cell().parameters()
    for k in range(6):
        if not close(cell[k], summary[0]["cell"][k][0], 6e-5):
            fail("%s.ins cell %d: %g against %g" % (code, k, cell[k], summary[0]["cell"][k][0]))
    ops = {wrap(gemmi.Op(op.as_xyz())) for op in xs.space_group().all_ops()}
    if ops != {wrap(op) for op in groups[0].operations()}:
        fail("%s.ins: LATT and SYMM give %d operators, gemmi's group %d" % (code, len(ops),
                                                                          len(groups[0].operations())))
    sites = [(s.label, s.site) for s in xs.scatterers()]
    if [label.upper() for label, _ in sites] != [name.upper() for name, _ in summary[0]["atoms"]]:
        fail("%s.ins atoms %s" % (code, [label for label, _ in sites]))
    for (label, site), (name, values) in zip(sites, summary[0]["atoms"]):
        if any(not close(site[k], values[k][0], 1e-5) for k in range(3)):
            fail("%s.ins %s at %s, the summary's %s" % (code, label, site, [v[0] for v in values[:3]]))


def check_dictionary_names(code, folder):
    if not os.path.isdir(folder):
        print("no dictionaries in %s" % folder)
        sys.exit(77)
    for f in cif_dictionary.check_document(gemmi.cif.read(code + ".cif"), cif_dictionary.load(folder)):
        fail("dictionary: " + f)


def main():
    code = sys.argv[1]
    summary = read_summary(code)
    check_dictionary_names(code, sys.argv[2])
    groups = check_cif(code, summary)
    check_atom_files(code, summary, groups)
    check_structure_plot_files(code, groups)
    check_instruction_file(code, summary, groups)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
