#!/usr/bin/python3
"""Reads the plot-macro files of one fit with numpy and checks them against
the tab-separated plot file of the same fit.

    check_plot_macros.py CODE 2theta|tof

in the folder that holds CODE-tab.prf (the tab-separated layout), CODE.prf
(the Igor text file), CODE.PL1/CODE.PL2 and CODE.plt1/CODE.plt2. Each value is
compared within the precision its file prints. Exit 0 when all agree, 1 with
the faults on standard output, 77 when numpy is missing.
"""
import io
import math
import re
import sys

try:
    import numpy as np
except ImportError:
    print("numpy not found")
    sys.exit(77)

faults = []


def fault(text):
    faults.append(text)


def lines_of(name):
    with open(name) as f:
        return f.read().split("\n")[:-1]


def read_tab_plot(name):
    """Points (x, yobs, ycalc, d - od, b - ob), ticks (position, level, hkl, K),
    the excluded regions and the scan range of the tab-separated plot file."""
    lines = lines_of(name)
    head = next(i for i, l in enumerate(lines) if l.startswith(" 2Theta") or l.startswith(" T.O.F."))
    nph, npts = int(lines[1][0:3]), int(lines[1][3:10])
    counts = [int(lines[2][5 * i:5 * i + 5]) for i in range(nph)]
    nex = int(lines[2].rstrip()[-3:])
    regions = [tuple(float(v) for v in l.split()) for l in lines[head - nex:head]]
    points = np.array([[float(v) for v in l.split("\t")] for l in lines[head + 1:head + 1 + npts]])
    ticks = []
    for l in lines[head + 1 + npts:]:
        f = l.split("\t")
        hkl = tuple(int(f[6][1 + 3 * j:4 + 3 * j]) for j in range(3))
        ticks.append((float(f[0]), int(f[5]), hkl, int(f[7])))
    if len(ticks) != sum(counts):
        fault("plot file: %d ticks for %d reflections" % (len(ticks), sum(counts)))
    return points, ticks, regions


def near(a, b, tol):
    return abs(a - b) <= tol


def integer_part_matches(printed, integer, tol):
    """`integer` is the integer part (toward zero) of a value printed as `printed`."""
    if integer >= 0:
        return integer <= printed + tol and printed - tol < integer + 1
    return integer - 1 < printed + tol and printed - tol <= integer


def check_igor(name, points, ticks, regions, tof):
    lines = lines_of(name)
    if not lines or lines[0] != "IGOR":
        fault("igor: first line " + repr(lines[:1]))
        return
    blocks, commands, i = [], [], 1
    while i < len(lines):
        l = lines[i]
        if l.startswith("WAVES"):
            if i + 1 >= len(lines) or lines[i + 1] != "BEGIN":
                fault("igor: no BEGIN after " + l)
                return
            j = i + 2
            while j < len(lines) and lines[j] != "END":
                if lines[j].startswith(("WAVES", "BEGIN", "X ")):
                    fault("igor: block of %s not closed before %r" % (l, lines[j]))
                    return
                j += 1
            if j == len(lines):
                fault("igor: block of %s not closed" % l)
                return
            blocks.append((l, lines[i + 2:j]))
            i = j + 1
        elif l.startswith("X "):
            commands.append(l)
            i += 1
        else:
            fault("igor: line outside a block or command: " + repr(l))
            i += 1
    if commands and any(l.startswith("WAVES") for l in lines[lines.index(commands[0]):]):
        fault("igor: data after the commands")

    header, data = blocks[0]
    abscissa = "TOF" if tof else "TwoTheta"
    if header != "WAVES     %s,       Iobs,   Icalc,  Diff" % abscissa:
        fault("igor: data header " + repr(header))
    values = np.loadtxt(io.StringIO("\n".join(data)), ndmin=2)
    if values.shape != (len(points), 4):
        fault("igor: data shape %s" % (values.shape,))
        return
    od = set()
    for (x, yo, yc, dif), p in zip(values, points):
        if not near(x, p[0], 5e-4 + 5e-5):
            fault("igor: x %r against %r" % (x, p[0]))
        if not integer_part_matches(yo, int(p[1]), 0.005):
            fault("igor: Iobs %r against %r" % (yo, p[1]))
        if not integer_part_matches(yc, int(p[2]), 0.005):
            fault("igor: Icalc %r against %r" % (yc, p[2]))
        if not near(dif, yo - yc, 0.011):
            fault("igor: Diff %r is not Iobs - Icalc" % dif)
        inside = any(lo <= p[0] <= hi for lo, hi in regions)
        if not inside:
            od.add(math.trunc(dif) - int(p[3]) if abs(dif - round(dif)) > 0.006 else None)
    od.discard(None)
    if len(od) != 1:
        fault("igor: differences do not match the plot file's shifted ones: %s" % sorted(od))

    by_level = {}
    for pos, level, _, _ in ticks:
        by_level.setdefault(level, []).append(pos)
    levels = sorted(by_level, reverse=True)
    tick_blocks = [b for b in blocks if b[0].startswith("WAVES     Phase")]
    if len(tick_blocks) != len(levels):
        fault("igor: %d tick blocks for %d phases" % (len(tick_blocks), len(levels)))
    for n, (head, data) in enumerate(tick_blocks, start=1):
        if head != "WAVES     Phase%d, tik%d" % (n, n):
            fault("igor: tick header " + repr(head))
        t = np.loadtxt(io.StringIO("\n".join(data)), ndmin=2)
        expected = by_level[levels[n - 1]]
        if len(t) != len(expected) or any(not near(a, b, 5e-4 + 5e-5) for a, b in zip(t[:, 0], expected)):
            fault("igor: ticks of phase %d %s against %s" % (n, list(t[:, 0]), expected))
        if len(set(t[:, 1])) != 1 or t[0, 1] > 0:
            fault("igor: tick heights of phase %d" % n)
    region_blocks = [b for b in blocks if b[0].startswith("WAVES Excrg")]
    xmin, xmax = points[0, 0], points[-1, 0]
    for r, ((head, data), (lo, hi)) in enumerate(zip(region_blocks, regions), start=1):
        if head != "WAVES Excrg%d, excl%d" % (r, r):
            fault("igor: region header " + repr(head))
        t = np.loadtxt(io.StringIO("\n".join(data)), ndmin=2)
        if not (near(t[0, 0], max(lo, xmin), 0.006) and near(t[1, 0], min(hi, xmax), 0.006)):
            fault("igor: region %d %s" % (r, t[:, 0]))
    if len(region_blocks) != len(regions):
        fault("igor: %d region blocks for %d regions" % (len(region_blocks), len(regions)))

    # Every command: its strings closed, nothing after a string's end that
    # the text put there, no command separator outside a string.
    for c in commands:
        inside, escaped, outside = False, False, ""
        strings, current = [], ""
        for ch in c:
            if inside:
                if escaped:
                    current += {"\\": "\\", '"': '"'}.get(ch, "\\" + ch)
                    escaped = False
                elif ch == "\\":
                    escaped = True
                elif ch == '"':
                    inside = False
                    strings.append(current)
                    current = ""
                else:
                    current += ch
            elif ch == '"' and not c.startswith("X |"):
                inside = True
            else:
                outside += ch
        if inside:
            fault("igor: string not closed in " + repr(c))
        if ";" in outside:
            fault("igor: command separator in " + repr(c))
        if c.startswith("X TextBox"):
            if not c.endswith('"') or len(strings) != 1:
                fault("igor: text box " + repr(c))
            elif 'Odd "one" \\ , X Beep' not in strings[0] or "PbSO4\\r" not in strings[0]:
                fault("igor: phase names in the text box " + repr(strings[0]))
    if commands.count("X Beep") != 2:
        fault("igor: %d X Beep commands" % commands.count("X Beep"))
    if sum(c.startswith("X Modify offset(tik") for c in commands) != len(levels) - 1:
        fault("igor: tick offsets")
    display = "X Display Iobs, Icalc, Diff vs " + abscissa
    if display not in commands:
        fault("igor: no " + display)


def check_pairs(code, points, ticks, regions, step):
    pl1 = np.loadtxt(code + ".PL1", ndmin=2)
    edges = sorted(e for lo, hi in regions for e in (lo - step, hi + step) if points[0, 0] <= e <= points[-1, 0])
    if np.any(np.diff(pl1[:, 0]) < 0):
        fault("PL1: abscissa goes back")
    zero_rows = [r for r in pl1 if not any(near(r[0], p, 1e-6 * abs(p) + 1e-6) for p in points[:, 0])]
    if len(zero_rows) != len(edges) or any(not near(r[0], e, 1e-6 * abs(e) + 1e-5) or any(r[1:]) for r, e in zip(zero_rows, edges)):
        fault("PL1: zero records %s against the edges %s" % (zero_rows, edges))
    rows = [r for r in pl1 if any(near(r[0], p, 1e-6 * abs(p) + 1e-6) for p in points[:, 0])]
    if len(rows) != len(points):
        fault("PL1: %d point records for %d points" % (len(rows), len(points)))
        return
    for r, p in zip(rows, points):
        tol = 1e-6 * abs(r[1]) + 1e-4
        if any(lo <= p[0] <= hi for lo, hi in regions):
            if r[1] != 0 or r[2] != 0:
                fault("PL1: point %r inside a region not zero" % r[0])
            continue
        if not integer_part_matches(r[1], int(p[1]), tol) or not integer_part_matches(r[2], int(p[2]), tol):
            fault("PL1: %s against %s" % (r, p))
        if not near(r[3], r[1] - r[2], 1e-5 * abs(r[1]) + 1e-3):
            fault("PL1: difference %s" % r)
    pl2 = np.loadtxt(code + ".PL2", ndmin=2)
    levels = sorted({t[1] for t in ticks}, reverse=True)
    expected = [t for t in ticks
                if not any(math.trunc(10 * lo) < math.trunc(10 * t[0]) < math.trunc(10 * hi) for lo, hi in regions)]
    if len(pl2) != len(expected) or len(expected) == len(ticks):
        fault("PL2: %d ticks for %d outside the regions (of %d)" % (len(pl2), len(expected), len(ticks)))
        return
    for r, t in zip(pl2, expected):
        if not near(r[0], t[0], 1e-6 * abs(t[0]) + 1e-4) or r[1] != 10 - (levels.index(t[1]) + 1) or r[2] != 0.8:
            fault("PL2: %s against %s" % (r, t))


def check_columns(code, points, ticks):
    plt1 = np.loadtxt(code + ".plt1", ndmin=2)
    if plt1.shape != points.shape:
        fault("plt1: shape %s" % (plt1.shape,))
    else:
        if np.any(np.abs(plt1[:, 0] - points[:, 0]) > 5e-5 + 5e-5):
            fault("plt1: abscissa")
        if np.any(plt1[:, 1:] != points[:, 1:]):
            fault("plt1: integer columns differ from the plot file's")
    form = re.compile(r"^(.{14})(.{8}) \((.{3})(.{3})(.{3})\) (.{3})$")
    lines = lines_of(code + ".plt2")
    if len(lines) != len(ticks):
        fault("plt2: %d lines for %d ticks" % (len(lines), len(ticks)))
    for l, t in zip(lines, ticks):
        m = form.match(l)
        if not m:
            fault("plt2: layout of " + repr(l))
            continue
        if not near(float(m.group(1)), t[0], 1e-4) or int(m.group(2)) != t[1] \
                or tuple(int(m.group(j)) for j in (3, 4, 5)) != t[2] or int(m.group(6)) != t[3]:
            fault("plt2: %r against %s" % (l, t))


def main():
    code, kind = sys.argv[1], sys.argv[2]
    points, ticks, regions = read_tab_plot(code + "-tab.prf")
    step = points[1, 0] - points[0, 0]
    check_igor(code + ".prf", points, ticks, regions, kind == "tof")
    check_pairs(code, points, ticks, regions, step)
    check_columns(code, points, ticks)
    for f in faults:
        print(f)
    sys.exit(1 if faults else 0)


main()
