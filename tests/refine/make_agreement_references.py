#!/usr/bin/python3
"""Reference values for the agreement-factor tests, written to
tests/data/agreement_references.txt. Run with Debian's /usr/bin/python3
(numpy, scipy, statsmodels).

A synthetic pattern of two Gaussian peaks over a sloping background, with
Poisson noise, one point of variance 0 (weight 0), one point of yobs 0 (no
deviance term), points that no reflection reaches, and two excluded regions.
Records:
  P n                         refined parameters
  POINT i x yobs var back bragg range
  EXCL low high               inclusive point indices
  ALL name value / BRAGG name value   expected factors and sums
  REFL phase centre left right H M X F2 h k l repeat    reflections (Gaussian
                              profile of FWHM H) for the Bragg R values
  PHASE scale wdt             the phase scale and the peak range in widths
  RB value / RF value / F2 k value   expected phase values
DW of all points is statsmodels' durbin_watson of the residual series of the
evaluated points; the Bragg-set DW follows the split of each point's term by
its own set (numpy). The deviance terms are scipy's kl_div(yobs, ycalc); a point of yobs 0 has no
deviance term but its 1/ycalc counts in E(D).
"""
import os

import numpy as np
from scipy.special import kl_div
from statsmodels.stats.stattools import durbin_watson

rng = np.random.default_rng(20261213)
n = 400
x = 10.0 + 0.05 * np.arange(n)
back = 50.0 + 0.8 * (x - 10.0)
peaks = [(14.0, 0.30, 4000.0), (19.0, 0.45, 2500.0)]


def gauss(dx, H):
    return 2.0 * np.sqrt(np.log(2.0) / np.pi) / H * np.exp(-4.0 * np.log(2.0) * dx * dx / (H * H))


bragg = np.zeros(n)
rng_mask = np.zeros(n, dtype=int)
for c, H, area in peaks:
    bragg += area * gauss(x - c, H)
    near = np.abs(x - c) <= 8 * H
    rng_mask[near] = 1
yobs = rng.poisson(back + bragg).astype(float)
var = yobs.copy()
var[37] = 0.0            # weight 0
yobs[120] = 0.0          # no deviance term
var[120] = 1.0
yobs = yobs.astype(np.float32).astype(float)
var = var.astype(np.float32).astype(float)
back = back.astype(np.float32).astype(float)
bragg = bragg.astype(np.float32).astype(float)
x = x.astype(np.float32).astype(float)
ranges = np.where(rng_mask == 1, 5 * 16000 + 1, 0)
excl = [(60, 70), (250, 259)]   # 1-based inclusive
for lo, hi in excl:
    ranges[lo - 1:hi] = 16000
P = 5

keep = np.ones(n, dtype=bool)
for lo, hi in excl:
    keep[lo - 1:hi] = False
has = (ranges != 0) & (ranges != 16000)

yo, yb, b, v = yobs[keep], bragg[keep], back[keep], var[keep]
yc = b + yb
w = np.where(v > 0, 1.0 / np.where(v > 0, v, 1.0), 0.0)
d = yo - yc
r = d * np.sqrt(w)
dr2 = np.concatenate([[0.0], np.diff(r) ** 2])
ok = (np.abs(yo) > 1e-10) & (np.abs(yc) > 1e-10)
dev = np.where(ok, kl_div(np.where(ok, yo, 1.0), np.where(ok, yc, 1.0)), 0.0)
# 1/ycalc counts for every point with a calculated count (yobs 0 included).
okc = np.abs(yc) > 1e-10
inv = np.where(okc, 1.0 / np.where(okc, yc, 1.0), 0.0)
hb = has[keep]


def factors(sel, count):
    S = np.sum(d[sel] ** 2 * w[sel])
    wyo2 = np.sum(yo[sel] ** 2 * w[sel])
    ynet = np.sum(yo[sel] - b[sel])
    wynet2 = np.sum((yo[sel] - b[sel]) ** 2 * w[sel])
    f = {}
    f["SumYdif"] = np.sum(np.abs(d[sel]))
    f["SumYobs"] = np.sum(yo[sel])
    f["SumYcal"] = np.sum(yc[sel])
    f["SumwYobsSQ"] = wyo2
    f["Residual"] = S
    f["SumYnet"] = ynet
    f["SumwYnetSQ"] = wynet2
    f["Rp"] = 100 * f["SumYdif"] / f["SumYobs"]
    f["Rwp"] = 100 * np.sqrt(S / wyo2)
    f["Rexp"] = 100 * np.sqrt((count - P) / wyo2)
    f["Chi2"] = S / (count - P)
    f["D"] = 2 * np.sum(dev[sel])
    f["ED"] = (count - P) + np.sum(inv[sel]) / 6
    f["DevStar"] = f["D"] / f["ED"]
    f["GoF"] = np.sqrt(S / count)
    f["Nsigma"] = (f["Chi2"] - 1) * np.sqrt((count - P) / 2)
    f["DWexp"] = 2 * ((count - 1) / (count - P) - 3.0902 / np.sqrt(count + 2))
    f["cRp"] = 100 * f["SumYdif"] / ynet
    f["cRwp"] = 100 * np.sqrt(S / wynet2)
    f["cRexp"] = 100 * np.sqrt((count - P) / wynet2)
    f["cChi2"] = (f["cRwp"] / f["cRexp"]) ** 2
    return f, S


allsel = np.ones(len(yo), dtype=bool)
fa, Sa = factors(allsel, len(yo))
fa["DW"] = durbin_watson(r)
fb, Sb = factors(hb, int(np.sum(hb)))
fb["DW"] = np.sum(dr2[hb]) / Sb

# Bragg R values of phase 1: both peaks, Gaussian shape, step weights with
# the last point weighed by the step before it.
xe = np.concatenate([x, [2 * x[-1] - x[-2]]])
scale, wdt = 0.5, 8.0
refl = []
for j, (c, H, area) in enumerate(peaks):
    M, X = 6.0, 1.1
    F2 = area / (scale * M * X)
    refl.append((1, c, wdt * H, wdt * H, H, M, X, F2, j + 1, 0, 0, 0))
sumI = sumIo = sumF = sumFo = 0.0
newF2 = []
for (ph, c, L, R, H, M, X, F2, h, k, l, rep) in refl:
    lo = max(1, int((c - L - x[0]) / 0.05 + 1.5))
    hi = min(n, int((c + R - x[0]) / 0.05 + 1.5))
    sc = so = 0.0
    for p in range(lo, hi + 1):
        if not has[p - 1]:
            continue
        dx = x[p - 1] - c
        if dx * dx > wdt * wdt * H * H:
            continue
        om = gauss(dx, H)
        hp = xe[p] - xe[p - 1]
        sc += hp * om
        so += hp * om * (yobs[p - 1] - back[p - 1]) / max(bragg[p - 1], 1.0)
    if so < 0:
        so = 1e-6
    Ck = scale * M * X * F2
    Io, Ic = Ck * so, Ck * sc
    Fo, Fc = np.sqrt(abs(Io / (M * scale))), np.sqrt(abs(Ic / (M * scale)))
    sumI += abs(Io - Ic)
    sumIo += Io
    sumF += abs(Fo - Fc)
    sumFo += Fo
    newF2.append(Io / (scale * M * X))
RB = 100 * sumI / max(sumIo, 1.0)
RF = 100 * sumF / max(sumFo, 1.0)

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "agreement_references.txt")
with open(out, "w") as f:
    f.write("P %d\n" % P)
    for i in range(n):
        f.write("POINT %d %.9g %.9g %.9g %.9g %.9g %d\n" % (i + 1, x[i], yobs[i], var[i], back[i], bragg[i], ranges[i]))
    for lo, hi in excl:
        f.write("EXCL %d %d\n" % (lo, hi))
    for k, val in fa.items():
        f.write("ALL %s %.12e\n" % (k, val))
    for k, val in fb.items():
        f.write("BRAGG %s %.12e\n" % (k, val))
    f.write("PHASE %.9g %.9g\n" % (scale, wdt))
    for rr in refl:
        f.write("REFL %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g %d %d %d %d\n" % rr)
    f.write("RB %.12e\nRF %.12e\n" % (RB, RF))
    for j, v in enumerate(newF2):
        f.write("F2 %d %.12e\n" % (j, v))
