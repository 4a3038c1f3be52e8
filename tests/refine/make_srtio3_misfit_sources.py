#!/usr/bin/python3
"""Where the misfit of the SrTiO3 GEM bank-4 refinement comes from.

An independent whole-pattern calculation (cctbx neutron structure factors of
the recorded structure with its anisotropic U, x multiplicity x d^4; scipy erfc
and E1) with the recorded cell and the EXP's calibration (DIFC 9050.17,
DIFA -7.56, ZERO -3.40), fitted by least squares over the refined range
(2257 us on): scale and an 8-term Chebyshev background linear, the peak-shape
coefficients non-linear. Two pseudo-Voigt forms inside the back-to-back
exponentials are compared:
  P  this program's: Gaussian of variance sigma^2 and Lorentzian of FWHM gamma
     each at its own width, mixing eta from the Thompson-Cox-Hastings rule
     applied to 2 sigma and gamma;
  C  the Thompson-Cox-Hastings pseudo-Voigt proper (J. Appl. Cryst. 20 (1987)
     79): both components at the combined FWHM H of 2.3548 sigma and gamma.
It prints
  1. Rwp with the shape free (sigma^2 = S1 d^2 + S2 d^4, gamma = G1 d + G2 d^2,
     beta = b0 + b1/d^4, alpha = 2/d, a common time shift), both forms;
  2. the EXP's own bank-4 widths (sig-1 60.325, gam-1 6.114, HAP1 4 PRCF) read
     in each form, its decay left free;
  3. the time shift each of 18 TOF windows wants with the shape of 1 (form P,
     no zero shift), each window with its own scale and background;
  4. the calibration the data want: 1 with ZERO, DIFC and DIFA free;
  5. wRp in the EXP's own TOF ranges (HST 4 RSPTT / RSPW) for 1 and 4.

Usage: /usr/bin/python3 make_srtio3_misfit_sources.py   (a few minutes)
"""
import os
import sys

import numpy as np
from cctbx import adptbx, crystal, miller, xray
from cctbx.array_family import flex
from scipy.optimize import least_squares

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_srtio3_peak_offsets import DATA, DIFA, DIFC, ZERO, LENGTHS, profile, read_ralf  # noqa: E402

A, C = 5.511663, 7.804635
ATOMS = [("Sr", "SR", (0.5, 0.0, 0.25), 0.002060), ("Ti", "TI", (0.0, 0.0, 0.0), 0.002079),
         ("O1", "O", (0.0, 0.0, 0.25), (0.009687, 0.009687, 0.000523, 0, 0, 0)),
         ("O2", "O", (0.241573, 0.258427, 0.0), (0.003791, 0.003791, 0.000588, 0.000078, 0, 0))]
# HST 4 RSPTT (ms) and RSPW: the EXP's weighted R per TOF range of this bank
RSPTT = [0.00, 2.84, 3.57, 4.49, 5.66, 7.12, 8.96, 11.28, 14.19, 17.87]
RSPW = [6.17, 6.20, 4.66, 10.78, 7.47, 3.10, 4.77, 4.39, 6.22]

x, yobs, sig = read_ralf(DATA)
keep = x >= 2257.0
x, yobs, sig = x[keep], yobs[keep], sig[keep]


def reflections():
    cs = crystal.symmetry(unit_cell=(A, A, C, 90, 90, 90), space_group_symbol="I 4/m c m")
    sc = flex.xray_scatterer()
    for lab, typ, site, u in ATOMS:
        if np.isscalar(u):
            sc.append(xray.scatterer(label=lab, site=site, u=u, scattering_type=typ))
        else:
            sc.append(xray.scatterer(label=lab, site=site, u=adptbx.u_cart_as_u_star(cs.unit_cell(), u),
                                     scattering_type=typ))
    st = xray.structure(crystal_symmetry=cs, scatterers=sc)
    st.scattering_type_registry(custom_dict={k: xray.eltbx.xray_scattering.gaussian(v) for k, v in LENGTHS.items()})
    ms = miller.build_set(cs, anomalous_flag=False, d_min=0.2)
    f = ms.structure_factors_from_scatterers(st, algorithm="direct").f_calc()
    d = np.array(ms.d_spacings().data())
    inten = np.array(flex.abs(f.data()) ** 2) * np.array(ms.multiplicities().data()) * d**4
    t = DIFC * d + DIFA * d * d + ZERO
    near = (t > x[0] - 300) & (t < x[-1] + 300)
    return d[near], inten[near]


D, INTEN = reflections()


def bragg(shape, form, cal=(0.0, 0.0, 0.0), shift=0.0):
    """Sum of the peaks; shape = S1, S2, G1, G2, b0, b1; cal = dZERO, dDIFC/DIFC*1e3, dDIFA."""
    s1, s2c, g1, g2, b0, b1 = shape
    tof = DIFC * (1 + cal[1] * 1e-3) * D + (DIFA + cal[2]) * D * D + ZERO + cal[0] + shift
    out = np.zeros(len(x))
    for d, inten, t in zip(D, INTEN, tof):
        s2 = max(s1 * d * d + s2c * d**4, 1e-6)
        gam = max(g1 * d + g2 * d * d, 1e-4)
        alpha, beta = 2.0 / d, b0 + b1 / d**4
        i0, i1 = np.searchsorted(x, [t - 30 * np.sqrt(s2) - 20 * gam - 10 / alpha,
                                     t + 30 * np.sqrt(s2) + 20 * gam + 15 / beta])
        if i1 > i0:
            out[i0:i1] += inten * profile(x[i0:i1] - t, s2, gam, alpha, beta, form)
    return out


def linear_fit(peaks, m=slice(None)):
    """Scale and background by linear least squares; weighted residuals."""
    tt = (x[m] - x.mean()) / (x.max() - x.min()) * 2
    cols = [peaks[m]] + [np.polynomial.chebyshev.chebval(tt, np.eye(8)[i]) for i in range(8)]
    b = np.vstack(cols).T / sig[m][:, None]
    c, *_ = np.linalg.lstsq(b, yobs[m] / sig[m], rcond=None)
    return yobs[m] / sig[m] - b @ c


def rwp(r, m=slice(None)):
    return 100 * np.sqrt(np.sum(r * r) / np.sum((yobs[m] / sig[m]) ** 2))


def fit(form, start, free_shape=True, free_cal=False, fixed_widths=None):
    def unpack(q):
        shape = list(q[:6]) if fixed_widths is None else [fixed_widths[0], 0.0, fixed_widths[1], 0.0, q[0], q[1]]
        rest = q[6:] if fixed_widths is None else q[2:]
        cal = (rest[0], rest[1], rest[2]) if free_cal else (rest[0], 0.0, 0.0)
        return shape, cal
    def res(q):
        shape, cal = unpack(q)
        return linear_fit(bragg(shape, form, cal))
    q0 = list(start[:6] if fixed_widths is None else start[4:6]) + [1.0] + ([0.0, 0.0] if free_cal else [])
    scale = ([10, 1, 3, 3] if fixed_widths is None else []) + [0.003, 0.003, 1] + ([0.3, 2] if free_cal else [])
    q = least_squares(res, q0, x_scale=scale, diff_step=1e-3, max_nfev=120).x
    shape, cal = unpack(q)
    return shape, cal, res(q)


def ranges(label, r):
    out = []
    for lo, hi in zip(RSPTT[:-1], RSPTT[1:]):
        m = (x >= lo * 1000) & (x < hi * 1000)
        out.append(100 * np.sqrt(np.sum(r[m] ** 2) / np.sum((yobs[m] / sig[m]) ** 2)))
    print(f"  {label:18s}" + "".join(f"{v:7.2f}" for v in out))


def main():
    start = [90.0, 4.0, 25.0, -10.0, 0.020, 0.015]
    print("1. shape free, EXP calibration and recorded cell")
    best = {}
    for form in "PC":
        shape, cal, r = fit(form, start)
        best[form] = (shape, r)
        print(f"   form {form}: Rwp {rwp(r):6.2f}  S1 S2 G1 G2 b0 b1 = "
              + " ".join(f"{v:.5g}" for v in shape) + f"  zero shift {cal[0]:.2f} us")
    print("2. the EXP's widths (sigma^2 = 60.325 d^2, gamma = 6.114 d), decay free")
    for form in "PC":
        for free_cal in (False, True):
            shape, cal, r = fit(form, start, free_cal=free_cal, fixed_widths=(60.325, 6.114))
            print(f"   form {form}, calibration {'free ' if free_cal else 'fixed'}: Rwp {rwp(r):6.2f}"
                  f"  b0 {shape[4]:.5f} b1 {shape[5]:.5f}")
    print("3. time shift wanted per TOF window (form P, shape of 1)")
    shape = best["P"][0]
    shifts = np.arange(-6.0, 14.01, 1.0)
    peaks = [bragg(shape, "P", shift=s) for s in shifts]
    edges = np.exp(np.linspace(np.log(2257.0), np.log(17866.0), 19))
    tot0 = tot1 = 0.0
    print("     d (A)  shift (us)  chi2 at 0   chi2 at shift")
    for lo, hi in zip(edges[:-1], edges[1:]):
        m = (x >= lo) & (x < hi)
        chi = np.array([np.sum(linear_fit(p, m) ** 2) for p in peaks])
        i = int(np.argmin(chi))
        j = min(max(i, 1), len(shifts) - 2)
        a, b, _ = np.polyfit(shifts[j - 1:j + 2], chi[j - 1:j + 2], 2)
        tot0 += chi[list(shifts).index(0.0)]
        tot1 += chi[i]
        print(f"    {(lo + hi) / 2 / DIFC:6.2f}  {-b / (2 * a):8.2f}  {chi[list(shifts).index(0.0)]:10.0f}"
              f"  {chi[i]:10.0f}")
    total = np.sum((yobs / sig) ** 2)
    print(f"   Rwp, scale and background per window: {100 * np.sqrt(tot0 / total):.2f} without a shift, "
          f"{100 * np.sqrt(tot1 / total):.2f} with")
    print("4. calibration free (form P)")
    shape4, cal, r4 = fit("P", start, free_cal=True)
    print(f"   Rwp {rwp(r4):6.2f}; ZERO {ZERO + cal[0]:.2f} us, DIFC x (1 {cal[1] * 1e-3:+.5f}), "
          f"DIFA {DIFA + cal[2]:.2f}; offset against the EXP: {cal[0]:.2f} {DIFC * cal[1] * 1e-3:+.2f} d "
          f"{cal[2]:+.2f} d^2 us")
    print("5. wRp (%) in the EXP's TOF ranges (ms):" + "".join(f"{(lo + hi) / 2:7.2f}" for lo, hi in
                                                            zip(RSPTT[:-1], RSPTT[1:])))
    print("  EXP (RSPW)        " + "".join(f"{v:7.2f}" for v in RSPW))
    ranges("1, form P", best["P"][1])
    ranges("4, calibration free", r4)


if __name__ == "__main__":
    main()
