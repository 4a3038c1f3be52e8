#!/usr/bin/python3
"""Writes nacp.dat from the POWGEN pattern of the data collection.

The source file holds counts per time bin (Mantid: "Y multiplied by the bin
widths"), with logarithmic bins dt = 0.0004 t. The calculated pattern is a
peak profile normalised per microsecond, so y and sigma are divided by the
bin width here; left per bin, the observed peaks grow against the calculated
ones in proportion to the time of flight (twice too strong at 80 ms, 0.7 at
15 ms), which the scale and the displacement parameters cannot absorb.

Usage: /usr/bin/python3 make_nacp.py [/work/shared/data/nac-powgen/nac_pg3_22048.dat]
"""
import sys

SOURCE = sys.argv[1] if len(sys.argv) > 1 else "/work/shared/data/nac-powgen/nac_pg3_22048.dat"
BIN = 0.0004  # SLOG binning: dt/t

lines = open(SOURCE).read().splitlines()
header = [l for l in lines[:6]]
points = [l.split() for l in lines[6:] if l.strip()]
header[2] = "! Source PG3_22048.gsa (GSAS SLOG FXYE); TOF as read, y and sigma divided by dt"
header[3] = "! 6825 points, log bins dt/t=0.0004; y = counts per microsecond (per-bin y / dt)"
with open("nacp.dat", "w") as out:
    out.write("\n".join(header) + "\n")
    for t, y, s in points:
        dt = BIN * float(t)
        out.write(f"{t:>18} {float(y) / dt:16.9f} {float(s) / dt:14.9f}\n")
