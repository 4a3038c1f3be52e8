#!/usr/bin/python3
"""Reference structure factors for the nuclear / X-ray structure-factor tests.

Writes tests/data/structure_factor_references.txt. Run with Debian's
interpreter from the repository root:
    /usr/bin/python3 tests/pattern/make_structure_factor_references.py

Each structure is summed by cctbx (xray.structure.structure_factors with the
direct algorithm) with the form-factor coefficients written into the table
(International Tables Vol. C 6.1.1.4 through cctbx it1992), or constant
scattering lengths for neutrons, f' and f'' as given, isotropic B and
anisotropic betas (beta_ij = 2 pi^2 U*_ij). The table gives, per structure:
    structure NAME
    centring N   then N lines "t1 t2 t3" in 24ths
    operators N  then N lines with an operator as x,y,z text (no centring)
    atom LABEL x y z Biso Occ b11 b22 b33 b12 b13 b23 a1 b1 a2 b2 a3 b3 a4 b4 c f' f''
    refl h k l s2 F2 F2plus
    end
and lines "j0 KEY s2 value" with the magnetic form factor <j0> of the ion at
s2 = sin^2(theta)/lambda^2 from periodictable (its Q = 4 pi sin(theta)/lambda);
where Occ is the occupancy of the program's convention (the chemical
occupancy times the site multiplicity over the general multiplicity, as every
operator is summed for every atom), F2 = (|F(h)|^2 + |F(-h)|^2)/2 and
F2plus = |F(h)|^2.
"""
import math
import os
import random

from cctbx import adptbx, crystal, miller, sgtbx, xray
from cctbx.array_family import flex
from cctbx.eltbx import xray_scattering
import periodictable

OUT = os.path.join(os.path.dirname(__file__), "..", "data", "structure_factor_references.txt")


def it1992(symbol):
    g = xray_scattering.it1992(symbol).fetch()
    return list(g.array_of_a()), list(g.array_of_b()), g.c()


def neutron(length):
    return [0.0] * 4, [0.0] * 4, length


def chosen_reflections(group, uc, rng, count, dmin):
    """count reflections drawn from those with |h|, |k|, |l| <= 5, not absent, d >= dmin."""
    candidates = []
    for h in range(-5, 6):
        for k in range(-5, 6):
            for l in range(-5, 6):
                if (h, k, l) == (0, 0, 0) or group.is_sys_absent((h, k, l)):
                    continue
                if uc.d((h, k, l)) < dmin:
                    continue
                candidates.append((h, k, l))
    return sorted(rng.sample(candidates, count))


def structure_factors(symmetry, structure, chosen):
    """cctbx's F of the chosen reflections, then of their Friedel mates."""
    indices = flex.miller_index(chosen + [(-h, -k, -l) for h, k, l in chosen])
    mset = miller.set(symmetry, indices, anomalous_flag=True)
    return mset.structure_factors_from_scatterers(xray_structure=structure, algorithm="direct").f_calc().data()


def symmetry_lines(name, group):
    """The structure's heading: its centring translations (in 24ths) and its operators."""
    lines = ["structure %s" % name, "centring %d" % group.n_ltr()]
    for t in group.ltr():
        lines.append(" ".join("%d" % round(24 * x) for x in t.as_double()))
    ops = [group(0, i, j) for i in range(group.f_inv()) for j in range(group.n_smx())]
    lines.append("operators %d" % len(ops))
    for op in ops:
        lines.append(op.as_xyz())
    return lines


# (name, space group, cell, atoms); atom: label, element key, (x, y, z), Biso,
# chemical occupancy, betas or None, coefficients (a, b, c), f', f''.
STRUCTURES = [
    ("nacl_xray_Fm-3m", "F m -3 m", (5.6402, 5.6402, 5.6402, 90, 90, 90), [
        ("Na", (0, 0, 0), 1.1, 1.0, None, it1992("Na"), 0.0, 0.0),
        ("Cl", (0.5, 0.5, 0.5), 0.9, 1.0, None, it1992("Cl"), 0.0, 0.0),
    ]),
    ("rutile_neutron_P42/mnm", "P 42/m n m", (4.5937, 4.5937, 2.9587, 90, 90, 90), [
        ("Ti", (0, 0, 0), 0.45, 1.0, None, neutron(-0.3438), 0.0, 0.0),
        ("O", (0.3048, 0.3048, 0), 0.6, 1.0, None, neutron(0.5803), 0.0, 0.0),
    ]),
    ("orthorhombic_xray_Pnma", "P n m a", (5.53, 7.71, 5.38, 90, 90, 90), [
        ("Ca", (0.0501, 0.25, 0.9893), 0.7, 1.0, None, it1992("Ca"), 0.0, 0.0),
        ("Ti", (0.0, 0.0, 0.5), 0.4, 1.0, None, it1992("Ti"), 0.0, 0.0),
        ("O", (0.2901, 0.0413, 0.7107), 0.8, 0.85, None, it1992("O"), 0.0, 0.0),
    ]),
    ("corundum_neutron_R-3c_hex", "R -3 c :H", (4.759, 4.759, 12.993, 90, 90, 120), [
        ("Al", (0, 0, 0.3523), 0.3, 1.0, None, neutron(0.3449), 0.0, 0.0),
        ("O", (0.3064, 0, 0.25), 0.35, 1.0, None, neutron(0.5803), 0.0, 0.0),
    ]),
    ("quartz_xray_P3221_anomalous", "P 32 2 1", (4.9134, 4.9134, 5.4052, 90, 90, 120), [
        ("Si", (0.4697, 0, 0), 0.6, 1.0, None, it1992("Si"), 0.254, 0.330),
        ("O", (0.4135, 0.2669, 0.1191), 1.1, 1.0, None, it1992("O"), 0.049, 0.032),
    ]),
    ("monoclinic_xray_P21c_anisotropic", "P 1 21/c 1", (7.11, 9.32, 6.24, 90, 104.5, 90), [
        ("Fe", (0.1312, 0.3717, 0.2246), 0.2, 1.0, (0.0042, 0.0021, 0.0061, 0.0007, 0.0013, -0.0004),
         it1992("Fe"), 0.0, 0.0),
        ("S", (0.6011, 0.0907, 0.3852), 0.0, 1.0, (0.0051, 0.0033, 0.0072, -0.0009, 0.0021, 0.0011),
         it1992("S"), 0.0, 0.0),
        ("O", (0.8123, 0.1642, 0.0421), 1.3, 0.7, None, it1992("O"), 0.0, 0.0),
    ]),
    ("sphalerite_xray_F-43m_anisotropic_anomalous", "F -4 3 m", (5.4093, 5.4093, 5.4093, 90, 90, 90), [
        ("Zn", (0, 0, 0), 0.6, 1.0, None, it1992("Zn"), -1.612, 0.678),
        ("S", (0.25, 0.25, 0.25), 0.0, 1.0, (0.0061, 0.0061, 0.0061, 0.0, 0.0, 0.0), it1992("S"), 0.319, 0.557),
    ]),
]


def main():
    rng = random.Random(20240611)
    lines = []
    for name, symbol, cell, atoms in STRUCTURES:
        info = sgtbx.space_group_info(symbol)
        group = info.group()
        symmetry = crystal.symmetry(unit_cell=cell, space_group_info=info)
        uc = symmetry.unit_cell()
        general = group.order_z()
        scatterers = flex.xray_scatterer()
        custom = {}
        program_atoms = []
        for label, site, biso, occ, betas, (a, b, c), fp, fdp in atoms:
            key = "T" + label
            custom[key] = xray_scattering.gaussian(tuple(a), tuple(b), c)
            s = xray.scatterer(label=label, site=site, occupancy=occ, scattering_type=key, fp=fp, fdp=fdp)
            if betas is None:
                s.u_iso = adptbx.b_as_u(biso)
                s.flags.set_use_u_iso(True)
                s.flags.set_use_u_aniso(False)
                betas = (0.0,) * 6
            else:
                u_star = [bt / (2 * math.pi ** 2) for bt in betas]
                iso = adptbx.u_iso_as_u_star(uc, adptbx.b_as_u(biso))
                s.u_star = tuple(u + v for u, v in zip(u_star, iso))
                s.flags.set_use_u_iso(False)
                s.flags.set_use_u_aniso(True)
            scatterers.append(s)
            site_symmetry = symmetry.special_position_settings().site_symmetry(site)
            program_atoms.append((label, site, biso, occ * site_symmetry.multiplicity() / general, betas, a, b, c,
                                  fp, fdp))
        structure = xray.structure(special_position_settings=symmetry.special_position_settings(),
                                   scatterers=scatterers)
        structure.scattering_type_registry(custom_dict=custom)

        chosen = chosen_reflections(group, uc, rng, 24, 0.9)
        f = structure_factors(symmetry, structure, chosen)
        n = len(chosen)

        lines += symmetry_lines(name, group)
        for label, site, biso, occ, betas, a, b, c, fp, fdp in program_atoms:
            coefficients = []
            for ai, bi in zip(a, b):
                coefficients += [ai, bi]
            coefficients.append(c)
            lines.append("atom %s %s %.6f %.9g %s %s %.6f %.6f" % (
                label, " ".join("%.6f" % v for v in site), biso, occ, " ".join("%.6f" % v for v in betas),
                " ".join("%.9g" % v for v in coefficients), fp, fdp))
        for i, hkl in enumerate(chosen):
            plus, minus = abs(f[i]) ** 2, abs(f[n + i]) ** 2
            s2 = 1.0 / (4.0 * uc.d(hkl) ** 2)
            lines.append("refl %d %d %d %.12g %.12g %.12g" % (hkl + (s2, (plus + minus) / 2, plus)))
        lines.append("end")
    for key, element, charge in (("MFE3", "Fe", 3), ("MNI2", "Ni", 2), ("MMN2", "Mn", 2)):
        ff = getattr(periodictable.elements, element).magnetic_ff[charge]
        for s2 in (0.0, 0.02, 0.11, 0.37):
            lines.append("j0 %s %.6g %.12g" % (key, s2, ff.j0_Q(4 * math.pi * math.sqrt(s2))))
    with open(OUT, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
