#!/usr/bin/env python3
"""Writes the small hand-made intensity files of the layouts that no measured
file covers. Each is laid out column by column from the description of its
layout; the tests state the values they must give.
Run from this folder: python3 make_fixtures.py"""


def write(name, lines):
    with open(name, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def pairs(values, counter_width, value_width, per_line):
    """(counter, value) pairs as I<counter_width>,F<value_width>.0 fields."""
    lines = []
    for start in range(0, len(values), per_line):
        chunk = values[start:start + per_line]
        lines.append("".join(f"{c:{counter_width}d}{v:{value_width}d}" for c, v in chunk))
    return lines


# INSTR 0: a title line that is not a range, then the range and the
# intensities, free format across lines, commas and blanks.
write("instr0_free.dat", [
    "PbSO4 test pattern, free format",
    "10.0 0.5 12.0",
    "100 200, 0",
    "400",
    "500",
])

# INSTR 1: range, then 13 (counter, intensity) pairs I2,F6.0, ten a line.
# Point 3 has counter 0, point 4 intensity 0, point 12 counter 12 touching
# intensity 345678.
points1 = [(1, 1000), (2, 2000), (0, 300), (1, 0), (1, 500), (1, 600), (1, 700), (1, 800), (1, 900),
           (1, 1000), (1, 1100), (12, 345678), (4, 1300)]
write("instr1_pairs.dat", [" 20.0 0.1 21.2"] + pairs(points1, 2, 6, 10))

# INSTR 2: date, title, IO and Numor, two titles, 40 lines of F7.3,10F6.0.
# Count i is 100 + i. On lines 2-40 the first count stands in the 7-column
# field and the tenth 6-column field holds -1, which is not read.
lines2 = ["12-MAR-91 10:00", "D1B title one", " 12345 4711", "D1B title two", "D1B title three"]
lines2.append(f"{5.0:7.3f}" + "".join(f"{100 + i:6d}" for i in range(1, 11)))
for line in range(2, 41):
    first = 100 + 10 * (line - 1) + 1
    counts = [100 + i for i in range(10 * (line - 1) + 2, 10 * line + 1)]
    lines2.append(f"{first:7.1f}" + "".join(f"{c:6d}" for c in counts) + f"{-1:6d}")
write("instr2_d1b.dat", lines2)

# INSTR 3: Nset; three texts; three integers (Numor 12345); twelve reals
# (THMIN the 3rd = 2.0, STEP the 9th = 0.1, Tsample the 12th = 1.5); NPTS 23
# with five reals and two integers; 3 lines of 10(I2,F8.0); the end value.
reals3 = [2.0, 4.0, 5.0, 6.0, 7.0, 8.0, 0.1, 9.0, 10.5, 1.5]
points3 = [(1, 100 * (i + 1)) for i in range(23)]
points3[4] = (0, 500)    # counter 0 -> 1
points3[5] = (3, 300)    # VARY = 100
points3[6] = (1, 0)      # intensity 0 -> 1
write("instr3_d20.dat", [
    f"{3:5d}",
    " " + f"{'D20 sample':18s}" + "  " + f"{'12/03/91':10s}" + "  " + f"{'Multidetector test title':72s}",
    f"{1:3d} {12345:6d} {7:4d}",
    f"{1000000.0:13.0f}{500.0:9.0f} " + "".join(f"{r:8.3f} " for r in reals3),
    f"{23:4d} " + "".join(f"{r:9.3f} " for r in [1.1, 2.2, 3.3, 4.4, 5.5]) + " " * 29 + f"{111:6d}   {222:6d}",
] + pairs(points3, 2, 8, 10) + [f"{0:10d}"])

# INSTR 4: range 5.0 0.01 5.12 (13 points); blocks of 10F8.0 intensities and
# 10F8.1 sigmas. Sigmas are written without a point: 100 reads as 10.0.
# Point 5 intensity 0 takes point 4's; point 7 sigma 0 becomes 1.
y4 = [100, 400, 100, 400, 0, 400, 100, 100, 400, 100, 400, 100, 400]
s4 = [100, 200, 100, 200, 200, 200, 0, 100, 200, 100, 200, 100, 200]
lines4 = ["5.0 0.01 5.12"]
for start in range(0, 13, 10):
    lines4.append("".join(f"{v:7d}." for v in y4[start:start + 10]))
    lines4.append("".join(f"{v:8d}" for v in s4[start:start + 10]))
write("instr4_bnbl.dat", lines4)

# INSTR -4: OCT85 label; 2 scans, monitor 1000; scan 1 from 10 to 11 by 0.5
# (3 points), scan 2 from 11 to 12 (its first line is dropped: 2 points).
# Counts c and monitor m in 24X,F7.0,1X,F7.0, blanks counting as zeros.
def scan_line(c, m):
    return " " * 24 + f"{c:>7s} {m:>7s}"

write("instrm4_scans.dat", [
    "OCT85" + "Synchrotron raw-count test",
    f"{2:8d}{1000.0:8.0f}{1.0e-6:10.1E}",
    "".join(f"{v:8.2f}" for v in [10.0, 0.5, 11.0, 1.0, 0.0, 0.0]),
    scan_line("100", "1000"),
    scan_line("12   ", "1000"),     # blanks as zeros: 12000 counts
    scan_line("400", "2000"),
    "".join(f"{v:8.2f}" for v in [11.0, 0.5, 12.0, 2.0, 0.0, 0.0]),
    scan_line("999", "999"),         # the repeated first point, dropped
    scan_line("200", "1000"),
    scan_line("300", "1000"),
])

# INSTR -4, FEB86 label (counts then monitor, as OCT85): one scan from 20 to
# 20.5 by 0.25, counting time 2 s, monitor background 100, count-rate
# background 5, monitor normalisation 500.
write("instrm4_feb86.dat", [
    "FEB86" + "February 1986 scan",
    f"{1:8d}{500.0:8.0f}{1.0e-6:10.1E}",
    "".join(f"{v:8.2f}" for v in [20.0, 0.25, 20.5, 2.0, 100.0, 5.0]),
    scan_line("300", "1100"),
    scan_line("600", "1100"),
    scan_line("50", "600"),
])

# INSTR -4, AUG86 label: monitor m then counts c in 51X,F10.0,1X,F10.0; one
# scan from 5 to 5.2 by 0.1, counting time 1 s, monitor background 50,
# count-rate background 2, monitor normalisation 2000.
def aug86_line(m, c):
    return " " * 51 + f"{m:>10s} {c:>10s}"

write("instrm4_aug86.dat", [
    "AUG86" + "August 1986 scan",
    f"{1:8d}{2000.0:8.0f}{1.0e-6:10.1E}",
    "".join(f"{v:8.2f}" for v in [5.0, 0.1, 5.2, 1.0, 50.0, 2.0]),
    aug86_line("2050", "400"),
    aug86_line("1050", "900"),
    aug86_line("4050", "30"),
])

# INSTR 5: three titles; NPTS 6, temperatures 4.2 and 4.0, k = 0, monitors
# 2000 and 1000; the range (3F10.0); intensities free format.
write("instr5_twoaxis.dat", [
    "Two-axis test, title 1",
    "title 2",
    "title 3",
    f"{6:6d} {4.2:10.3f}{4.0:10.3f}{0:5d}{2000.0:10.1f}{1000.0:10.1f}",
    f"{20.0:10.1f}{0.5:10.1f}{22.5:10.1f}",
    "10 20 30",
    "40 50 60",
])

# INSTR 5, k = 0 without usable monitors (M2 = 1): Cnorm 1, VARY = YOBS.
write("instr5_no_monitor.dat", [
    "Two-axis test without monitors",
    "title 2",
    "title 3",
    f"{4:6d} {1.5:10.3f}{1.5:10.3f}{0:5d}{5000.0:10.1f}{1.0:10.1f}",
    f"{30.0:10.1f}{0.1:10.1f}{30.3:10.1f}",
    "7 8 9 10",
])

# INSTR 6: title; STEP in 16X,F8.3; THMIN F8.3; monitors 2F8.0 (Cnorm 2);
# three lines of ten 10(I2,F6.0) pairs, then the -1000 line: 20 points.
points6 = [(1 + (i % 2), 100 + 10 * i) for i in range(30)]
points6[3] = (1, 0)   # intensity 0 -> 1
write("instr6_summed.dat", [
    "Summed two-axis test",
    " " * 16 + f"{0.5:8.3f}",
    f"{10.0:8.3f}",
    f"{5000.0:8.0f}{2500.0:8.0f}",
] + pairs(points6, 2, 6, 10) + [f"{1:2d}{-1000:6d}"])

# INSTR 6 with the second monitor 0: Cnorm 1 and M2 takes M1; one line of
# ten points, one of the ten that are dropped, then the -1000 line.
write("instr6_one_monitor.dat", [
    "Summed two-axis test, one monitor",
    " " * 16 + f"{0.2:8.3f}",
    f"{5.0:8.3f}",
    f"{3000.0:8.0f}{0.0:8.0f}",
] + pairs([(2, 10 * (i + 1)) for i in range(20)], 2, 6, 10) + [f"{1:2d}{-1000:6d}"])

# INSTR 7: NPTS, Tsample, title; triplets 5(F7.2,1X,F8.1,1X,F5.1) on a
# variable step. Every point has y = 2, sigma = 2 (VARY 2) except point 4,
# y = 0 and sigma 0.1 (VARY 0.005).
x7 = [10.00, 10.10, 10.25, 10.45, 10.70, 11.00, 11.35]
t7 = [(x, 2.0, 2.0) for x in x7]
t7[3] = (x7[3], 0.0, 0.1)
lines7 = [f"{7:5d} {1.5:5.1f} D4 test title"]
for start in range(0, 7, 5):
    lines7.append("".join(f"{x:7.2f} {y:8.1f} {s:5.1f}" for x, y, s in t7[start:start + 5]))
write("instr7_d4.dat", lines7)

# INSTR 8: two titles; range 10 0.2 12 (11 points); 10F8.0 intensities, then
# 10F8.0 sigmas.
y8 = [100.0 * (i + 1) for i in range(11)]
s8 = [10.0 * (i + 1) for i in range(11)]
lines8 = ["DMC test title 1", "DMC test title 2", "10.0 0.2 12.0"]
for values in (y8, s8):
    for start in range(0, 11, 10):
        lines8.append("".join(f"{v:8.1f}" for v in values[start:start + 10]))
write("instr8_dmc.dat", lines8)

# INSTR 10, XYDATA on a constant step (mode 2) with multipliers 2 for x and
# 10 for y and sigma; points on a line, so the spline gives them back.
write("instr10_constant_step.dat", [
    "XYDATA",
    "INTER  2.0 10.0 2 0.1",
    "! comment",
    "! comment",
    "! comment",
    "! comment",
    "5.00 1.0 0.5",
    "5.05 2.0 0.5",
    "5.10 3.0 0.5",
    "5.15 4.0 0.5",
])

# INSTR 9: a UXD header with lower-case keywords, the first range with
# 10 counts (8F8.0), then a second range that is not read.
counts9 = [120, 130, 150, 400, 900, 0, 300, 140, 125, 118]
write("instr9_quartz.uxd", [
    "; QUARTZ.RAW test file",
    "_FILEVERSION=1",
    "_SAMPLE='Quartz test'",
    "_DATEMEASURED='02-Jan-1995 12:00:00'",
    "_WL1=1.540560",
    "_WL2=1.544390",
    "_WL3=1.392220",
    "_WLRATIO=0.500000",
    "_ANODE=Cu",
    "_RUNTIME=120.0",
    "; RANGE  1",
    "_DRIVE='COUPLED'",
    "_STEPTIME=1.0",
    "_StepSize=0.020",
    "_STEPMODE=C",
    "_2theta=20.000",
    "_THETA=10.000",
    "_KHI=0.000",
    "_PHI=0.000",
    "_STEPCOUNT=10",
    "_TEMPERATURE=25",
    "_COUNTS",
    "".join(f"{c:8d}" for c in counts9[:8]),
    "".join(f"{c:8d}" for c in counts9[8:]),
    "; RANGE  2",
    "_2THETA=40.000",
    "_STEPCOUNT=2",
    "_COUNTS",
    "     999     999",
])

# INSTR 10 without a heading: six comment lines, then x y pairs (no sigma),
# a comment line, a blank line and a line of three zeros that ends the data.
write("instr10_two_columns.dat", [
    "Two-column pattern",
    "exported by a plotting program",
    "x y",
    "",
    "comment 5",
    "comment 6",
    "10.0 100",
    "10.2 150",
    "! a comment among the points",
    "10.5\t175",
    "",
    "10.9 195",
    "0 0 0",
    "11.5 999",
])

# INSTR 10 with a heading: a linear pattern y = 100 + 50 (x - 10) on an
# irregular grid, put on a constant step of 0.05 by interpolation; the
# y multiplier 0 counts as 1.
write("instr10_inter.dat", [
    "XYDATA",
    "INTER  1.0 0.0 1 0.05",
    "TEMP  4.5",
    "! comment",
    "! comment",
    "! comment",
    "10.00 100.0",
    "10.13 106.5",
    "10.20 110.0",
    "10.33 116.5",
    "10.40 120.0",
    "10.51 125.5",
])

# INSTR 11: four titles; range 10.0 0.1 10.1 (2 points); (time, counts) pairs
# 5(F6.0,F10.0): 100 counts in 2 s and 100 counts in 1 s.
write("instr11_lphm.dat", [
    "LPHM title 1", "title 2", "title 3", "title 4",
    "10.0 0.1 10.1",
    f"{2.0:6.1f}{100.0:10.1f}{1.0:6.1f}{100.0:10.1f}",
])
