#!/usr/bin/python3
"""Writes the reference operator sets of the space-group symbols listed in
space_group_symbols.txt, from the gemmi library (python3-gemmi), to
tests/data/space_group_reference.txt.

Run as:  /usr/bin/python3 tests/crystal/make_space_group_reference.py

For a line flagged "settings" (orthorhombic groups) the five other settings
of International Tables Vol. A Table 4.3.2.1 are written as well: their
symbols are the standard symbol with its axis words permuted and the letters
a, b, c (glide and centring letters) renamed after the new axes; their
operators are the standard operators under the same change of axes.

Output line: symbol | Laue code | Cen | NLAT | multiplicity | centring
vectors | operators, translations in 24ths; each operator as the nine
rotation entries and three translation components.
"""
import os
import sys

import gemmi

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "space_group_symbols.txt")
OUT = os.path.join(HERE, "..", "data", "space_group_reference.txt")

# Settings as new axes in terms of the old ones (a' b' c').
SETTINGS = {
    "ba-c": ((0, 1, 0), (1, 0, 0), (0, 0, -1)),
    "cab": ((0, 0, 1), (1, 0, 0), (0, 1, 0)),
    "-cba": ((0, 0, -1), (0, 1, 0), (1, 0, 0)),
    "bca": ((0, 1, 0), (0, 0, 1), (1, 0, 0)),
    "a-cb": ((1, 0, 0), (0, 0, -1), (0, 1, 0)),
}


def matmul(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]


def laue_code(sg, ops):
    laue = sg.laue_str()
    rhombohedral = sg.ext == "R"
    rots = [tuple(tuple(v // 24 for v in row) for row in op.rot) for op in ops]
    table = {"-1": 1, "2/m": 2, "mmm": 3, "4/m": 4, "4/mmm": 5, "6/m": 11, "6/mmm": 12,
             "m-3": 13, "m-3m": 14}
    if laue in table:
        return table[laue]
    if laue == "-3":
        return 6 if rhombohedral else 8
    if laue == "-3m":
        if rhombohedral:
            return 7
        # -3m1 holds the twofold axis along [110] (y, x, -z) or the mirror
        # normal to it (-y, -x, z); -31m holds neither.
        return 9 if (((0, 1, 0), (1, 0, 0), (0, 0, -1)) in rots or
                     ((0, -1, 0), (-1, 0, 0), (0, 0, 1)) in rots) else 10
    raise ValueError(laue)


def record(symbol, sg, rot_tr, cen):
    """rot_tr: list of (rotation 3x3 ints, translation in 24ths)."""
    ops = sg.operations()
    minus_one = [[-1, 0, 0], [0, -1, 0], [0, 0, -1]]
    cen_flag = 2 if any(r == minus_one for r, _ in rot_tr) else 1
    nlat = len(cen)
    fields = [symbol, str(laue_code(sg, ops.sym_ops)), str(cen_flag), str(nlat), str(len(rot_tr) * nlat)]
    fields.append(";".join(",".join(str(v % 24) for v in c) for c in cen))
    fields.append(";".join(",".join(str(v) for row in r for v in row) + "," +
                           ",".join(str(v % 24) for v in t) for r, t in rot_tr))
    return "|".join(fields)


def standard_ops(sg):
    ops = sg.operations()
    rot_tr = [([[v // 24 for v in row] for row in op.rot], list(op.tran)) for op in ops.sym_ops]
    return rot_tr, [list(c) for c in ops.cen_ops]


def permuted_symbol(symbol, axes):
    """The symbol in the setting whose new axis j is old axis perm[j]."""
    words = symbol.split()
    perm = [next(i for i in range(3) if axes[j][i] != 0) for j in range(3)]
    rename = {"ABC"[perm[j]]: "ABC"[j] for j in range(3)}
    def ren(word):
        return "".join(rename.get(c.upper(), c.upper()).lower() if c.isalpha() else c for c in word)
    lattice = rename.get(words[0], words[0])
    return " ".join([lattice] + [ren(words[1 + perm[j]]) for j in range(3)])


def transformed(rot_tr, cen, axes):
    # Columns of P are the new axes in old coordinates: x_old = P x_new.
    P = [[axes[j][i] for j in range(3)] for i in range(3)]
    Pinv = [[P[j][i] for j in range(3)] for i in range(3)]  # signed permutation: orthogonal
    out = []
    for r, t in rot_tr:
        out.append((matmul(matmul(Pinv, r), P), [sum(Pinv[i][k] * t[k] for k in range(3)) for i in range(3)]))
    cen2 = [[sum(Pinv[i][k] * c[k] for k in range(3)) % 24 for i in range(3)] for c in cen]
    return out, cen2


def main():
    lines = []
    with open(TABLE) as f:
        for raw in f:
            if raw.startswith("#") or not raw.strip():
                continue
            number, symbol, name, flags = [x.strip() for x in raw.split("|")]
            sg = gemmi.find_spacegroup_by_name(name)
            if sg is None or sg.number != int(number):
                sys.exit("no reference for %s (%s)" % (symbol, name))
            rot_tr, cen = standard_ops(sg)
            lines.append(record(symbol, sg, rot_tr, cen))
            if flags == "settings":
                # A setting whose symbol is that of an earlier one (P 2 2 21
                # with a and b exchanged) names the earlier setting.
                seen = {symbol}
                for axes in SETTINGS.values():
                    name2 = permuted_symbol(symbol, axes)
                    if name2 in seen:
                        continue
                    seen.add(name2)
                    r2, c2 = transformed(rot_tr, cen, axes)
                    lines.append(record(name2, sg, r2, c2))
    with open(OUT, "w") as f:
        f.write("# Generated by tests/crystal/make_space_group_reference.py from python3-gemmi %s\n"
                % gemmi.__version__)
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
