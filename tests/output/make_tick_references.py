#!/usr/bin/python3
"""Reference reflection positions of the plot-file test: PbSO4 (Pnma, cell of
examples/pbso4) at Cu Ka1, every allowed reflection between 2theta 15 and 35
degrees, with d from gemmi's unit cell and systematic absences from gemmi's
space group. Written as |h| |k| |l| d 2theta(Bragg), one reflection a line;
the sample shifts are added by the test.

Run: /usr/bin/python3 tests/output/make_tick_references.py > tests/output/tick_references.txt
"""
import math
import gemmi

cell = gemmi.UnitCell(8.48, 5.398, 6.958, 90, 90, 90)
ops = gemmi.find_spacegroup_by_name('P n m a').operations()
wavelength = 1.540560
low, high = 15.0, 35.0

print('# PbSO4 Pnma a=8.48 b=5.398 c=6.958, lambda=1.540560, 2theta 15 to 35')
rows = []
for h in range(0, 8):
    for k in range(0, 6):
        for l in range(0, 7):
            if (h, k, l) == (0, 0, 0) or ops.is_systematically_absent([h, k, l]):
                continue
            d = cell.calculate_d([h, k, l])
            s = wavelength / (2.0 * d)
            if s >= 1.0:
                continue
            tth = 2.0 * math.degrees(math.asin(s))
            if low <= tth <= high:
                rows.append((tth, h, k, l, d))
for tth, h, k, l, d in sorted(rows):
    # No reflection may sit at an end of the range, where float and double
    # could disagree about whether it is inside.
    assert min(tth - low, high - tth) > 0.2
    print(f'{h:3d}{k:3d}{l:3d} {d:12.8f} {tth:12.6f}')
