"""An independent constant-wavelength Rietveld model, written once and used by
every make_*_example_minimum.py script: nothing of the program is used.

Structure factors come from cctbx (International Tables 1992 X-ray form
factors with Sasaki's f' and f'' at the first wavelength, or neutron
scattering lengths); the pattern is built from the textbook formulas:
- each wavelength (Ka1, Ka2 with its intensity ratio) at its own Bragg angle,
  the peak at 2theta_k + Zero + Sycos cos(theta) + Sysin sin(2theta);
- Lorentz-polarisation factor (1 + Cthm cos^2 2theta)/(2 sin^2 theta cos theta)
  for X-rays, 1/(2 sin^2 theta cos theta) for neutrons;
- pseudo-Voigt peaks, mixing eta = Shape1 + X 2theta_k, FWHM^2 = U tan^2 +
  V tan + W (G. Caglioti, A. Paoletti and F.P. Ricci, Nucl. Instrum. 3 (1958)
  223), each computed within Wdt FWHM of its centre (a point exactly there
  included);
- the asymmetry of J.-F. Berar and G. Baldinozzi, J. Appl. Cryst. 26 (1993)
  128: A = 1 - [(Asy1 Fa + Asy2 Fb)/tan(theta) + (Asy3 Fa + Asy4 Fb)/tan(2theta)],
  Fa(z) = 2z exp(-z^2), Fb = (4z^2 - 3) Fa, z = (2theta_i - T_k)/H, theta and
  2theta the Bragg angles of the reflection, applied when 2theta_k <= AsyLim;
  A <= 0 replaced by 1e-4;
- the axial divergence of L.W. Finger, D.E. Cox and A.P. Jephcoat, J. Appl.
  Cryst. 27 (1994) 892: the pseudo-Voigt convolved with the weight of the
  divergent rays between 2phi_min and 2theta, by Gauss-Legendre quadrature
  over the upper half of an n-point rule, n growing with 2theta - 2phi_min;
- background sum_j B_j (2theta/Bkpos - 1)^j, j = 0..5;
- time of flight: the peak at T = Dtt1 d + Dtt2 d^2 + Zero, intensity
  scale mult F^2 (2 sin theta / 2) d^4, the profile of back-to-back
  exponentials (rise alpha = alph0 + alph1/d, decay beta = beta0 + beta1/d^4)
  convolved with a pseudo-Voigt (R.B. Von Dreele, J.D. Jorgensen and C.G.
  Windsor, J. Appl. Cryst. 15 (1982) 581; its Lorentzian part through
  e^z E1(z)), Gaussian variance sigma^2 = Sig-2 d^4 + Sig-1 d^2 + Sig-0 and
  Lorentzian FWHM gamma = Gam-2 d^2 + Gam-1 d + Gam-0, mixed by the rule of
  P. Thompson, D.E. Cox and J.B. Hastings, J. Appl. Cryst. 20 (1987) 79 from
  the widths 2 sigma and gamma (the program's definition); a reflection
  reaches the points of its range only (no Wdt window), its extent
  Wdt (H + ln4/alpha) below and Wdt (H + ln4/beta) above the peak;
- the absorption of a cylinder of radius R (Debye-Scherrer), in the
  two-term approximation exp(-(1.7133 - 0.0368 sin^2 theta) muR + (0.0927 +
  0.375 sin^2 theta) muR^2) (A.W. Hewat, Acta Cryst. A35 (1979) 248);
- anisotropic displacements as beta_ij, T = exp(-sum h_i h_j beta_ij), that
  is beta = 2 pi^2 U* (cctbx's u_star);
- several phases, the reflections of all merged in one list by position;
  the parameters of a further phase named with its prefix ("ph2.scale",
  "ph2.Ca_x", ...), the ones it shares with another set by `derive`;
- a magnetic phase (k = 0) given by its operators {R|t} and their magnetic
  matrices, on the reflections of P -1 (each with its Friedel mate): F^2 =
  |M_perp|^2 = |M|^2 - (e.M)^2, M = p sum_j sum_s <j0>(s) occ_j exp(-B_j s^2)
  (M_s m_j) exp(2 pi i H.(R_s x_j + t_s)) (O. Halpern and M.H. Johnson, Phys.
  Rev. 55 (1939) 898), p the magnetic scattering length of one Bohr
  magneton, <j0> from python3-periodictable's tables (P.J. Brown,
  International Tables C 4.4.5), moments along the cell axes (orthogonal
  cells);
- the occupancy of the control file (site multiplicity / general
  multiplicity times the chemical occupancy) turned into cctbx's chemical
  occupancy, so the scale is that of the control file.

A model is built once from a description of what a control file says
(`Description`) and evaluated for a dict of parameter values; `fit` runs
scipy's least_squares over the refined names from a given start.
"""
from dataclasses import dataclass, field
from functools import lru_cache

import numpy as np
from cctbx import crystal, miller, sgtbx, xray
from cctbx.array_family import flex
from cctbx.eltbx import sasaki, xray_scattering
from scipy.optimize import least_squares
from scipy.special import erfcx, exp1

LN2 = np.log(2.0)
# The magnetic scattering length of one Bohr magneton, gamma r_e / 2, in
# 1e-12 cm (CODATA: gamma = 1.91304 the neutron's moment in nuclear
# magnetons, r_e = 2.81794e-13 cm).
MAGNETIC_LENGTH = 0.5 * 1.91304276 * 0.28179403


@dataclass
class Atom:
    label: str
    element: str  # cctbx scattering type
    site: tuple
    B: float
    occ: float  # as in the control file
    # beta11 beta22 beta33 beta12 beta13 beta23 of an anisotropic atom
    # (parameters "<label>_b11" ...), None for an isotropic one.
    beta: tuple = None
    # A magnetic atom: its moment along a, b, c in Bohr magnetons
    # (parameters "<label>_Rx", "_Ry", "_Rz") and its <j0> coefficients
    # (A, a, B, b, C, c, D).
    moment: tuple = None
    j0: tuple = None


BETA_NAMES = ("b11", "b22", "b33", "b12", "b13", "b23")


@dataclass
class Phase:
    """A further phase of a description; its parameters are named with
    `prefix` (scale, eta, X, U, V, W, asy1-4, sl, dl, a, b, c, the atoms')."""
    prefix: str
    space_group: str
    cell: tuple
    atoms: list
    cell_ties: dict = field(default_factory=dict)
    # A magnetic phase: the operators as (xyz text, uvw text) pairs, e.g.
    # ("-x,y+1/2,-z", "-u,v,-w"); its reflections are those of P -1.
    magnetic: list = None


@dataclass
class Description:
    x: np.ndarray  # abscissas (degrees 2theta)
    y: np.ndarray  # observed counts
    weight: np.ndarray  # 1/variance
    space_group: str
    cell: tuple  # a, b, c, alpha, beta, gamma at the start
    atoms: list
    lambdas: list  # [(lambda, relative intensity), ...]
    xray: bool
    cthm: float
    wdt: float
    asylim: float
    bkpos: float
    # Cell lengths tied to "a" by the lattice (cubic: b and c).
    cell_ties: dict = field(default_factory=dict)
    # Axial divergence of Finger, Cox and Jephcoat (parameters "sl" = S/L and
    # "dl" = D/L; dl_is_sl: one refined value for both).
    axial: bool = False
    dl_is_sl: bool = False
    # Values that follow refined ones (constraints of the control file): a
    # function of the parameter dict returning the dict completed.
    derive: object = None
    # Phases after the first (whose structure is the fields above).
    phases: list = field(default_factory=list)
    # Form factors given by the control file, scattering type -> (a1..a4,
    # b1..b4, c), and its f', f'' (type -> (f', f'')) in place of Sasaki's.
    form_factors: dict = field(default_factory=dict)
    anomalous: dict = field(default_factory=dict)
    # Neutron scattering lengths (fm) in place of cctbx's (Sears 1992), by
    # scattering type.
    neutron_lengths: dict = field(default_factory=dict)
    # muR of a cylindrical sample (Debye-Scherrer geometry); 0 for none.
    mur: float = 0.0
    # False for abscissas of variable step: the reach of a reflection is then
    # found by bisection (the last point strictly below each end).
    constant_step: bool = True
    # The range of the whole data file when x holds only the points outside
    # excluded regions: reflections are kept when their position lies in it
    # (they reach the included points near an excluded region). None: x's.
    position_range: tuple = None
    # Time of flight: (Dtt1, Dtt2, 2 sin theta); x in microseconds.
    tof: tuple = None


def pseudo_voigt(z, H, eta):
    """Unit-area pseudo-Voigt at z = offset/FWHM, per unit of the abscissa."""
    return (eta * 2.0 / (np.pi * H) / (1.0 + 4.0 * z * z)
            + (1.0 - eta) * 2.0 * np.sqrt(LN2 / np.pi) / H * np.exp(-4.0 * LN2 * z * z))


@lru_cache(maxsize=None)
def gauss_legendre_upper_half(n):
    """Nodes in (0, 1] and weights of the upper half of the n-point
    Gauss-Legendre rule (built once per order: it is the costly part of the
    axial-divergence profile)."""
    xi, wi = np.polynomial.legendre.leggauss(n)
    keep = xi > 0
    return xi[keep], wi[keep]


def axial_quadrature_order(span):
    """The Gauss-Legendre order for a divergence range of `span` degrees: the
    first of a fixed list at or above 400 |span|."""
    return next((m for m in (6, 10, 20, 40, 60, 80, 100, 150, 200, 300, 400, 600, 800, 1000)
                 if m >= int(400.0 * abs(span))), 1000)


def thompson_cox_hastings(HG, HL):
    """FWHM and mixing of the pseudo-Voigt that stands for the Voigt of
    Gaussian FWHM HG and Lorentzian FWHM HL (Thompson, Cox and Hastings 1987)."""
    H = (HG ** 5 + 2.69269 * HG ** 4 * HL + 2.42843 * HG ** 3 * HL ** 2 + 4.47163 * HG ** 2 * HL ** 3
         + 0.07842 * HG * HL ** 4 + HL ** 5) ** 0.2
    q = HL / H
    return H, 1.36603 * q - 0.47719 * q * q + 0.11116 * q ** 3


def exp_e1(z):
    """e^z E1(z) for complex z in the upper half plane: scipy's E1 where e^z
    stays finite, the asymptotic series (1/z) sum (-1)^k k!/z^k (Abramowitz
    and Stegun 5.1.51) beyond |z| = 40, stopped at its smallest term."""
    z = np.asarray(z, dtype=complex)
    out = np.empty_like(z)
    far = np.abs(z) > 40.0
    near = ~far
    out[near] = np.exp(z[near]) * exp1(z[near])
    if far.any():
        r = 1.0 / z[far]
        term = r.copy()
        total = r.copy()
        for k in range(1, 40):
            term = term * (-k) * r
            total += term
        out[far] = total
    return out


def tof_profile(delta, alpha, beta, sigma2, gamma, eta):
    """Back-to-back exponentials (rise alpha, decay beta) convolved with a
    pseudo-Voigt of Gaussian variance sigma2, Lorentzian FWHM gamma and mixing
    eta, at offsets delta (microseconds) from the peak; unit area."""
    N = alpha * beta / (2.0 * (alpha + beta))
    rs = np.sqrt(2.0 * sigma2)
    gauss = np.exp(-delta * delta / (2.0 * sigma2))  # e^(u - y^2) = e^(v - z^2)
    total = 0.0
    for w, t in ((0.5 * alpha * (alpha * sigma2 + 2.0 * delta), (alpha * sigma2 + delta) / rs),
                 (0.5 * beta * (beta * sigma2 - 2.0 * delta), (beta * sigma2 - delta) / rs)):
        # e^w erfc(t) without overflow: erfcx(t) = e^(t^2) erfc(t).
        pos = gauss * erfcx(np.abs(t))
        total = total + np.where(t >= 0.0, pos, 2.0 * np.exp(np.minimum(w, 700.0)) - pos)
    p = alpha * delta + 0.5j * alpha * gamma
    q = -beta * delta + 0.5j * beta * gamma
    lorentz = -exp_e1(p).imag - exp_e1(q).imag
    return N * ((1.0 - eta) * total + 2.0 * eta / np.pi * lorentz)


class _PhaseTables:
    """A phase's reflections (indices, multiplicities) and the factors turning
    its control-file occupancies into chemical ones."""

    def __init__(self, phase, d_min, model):
        self.phase = phase
        sym = crystal.symmetry(unit_cell=phase.cell, space_group_symbol=phase.space_group)
        if phase.magnetic is not None:
            self.operators = []
            for xyz, uvw in phase.magnetic:
                op = sgtbx.rt_mx(xyz)
                mag = sgtbx.rt_mx(uvw.replace("u", "x").replace("v", "y").replace("w", "z"))
                self.operators.append((np.array(op.r().as_double()).reshape(3, 3),
                                       np.array(op.t().as_double()),
                                       np.array(mag.r().as_double()).reshape(3, 3)))
            self.indices = miller.build_set(sym, anomalous_flag=False, d_min=d_min).indices()
            self.mult = np.array(miller.set(sym, self.indices, anomalous_flag=False).multiplicities().data(),
                                 dtype=float)
            return
        self.indices = miller.build_set(sym, anomalous_flag=False, d_min=d_min).indices()
        self.mult = np.array(miller.set(sym, self.indices, anomalous_flag=False).multiplicities().data(),
                             dtype=float)
        # Control-file occupancy -> chemical occupancy: times the order of the
        # group over the site multiplicity.
        xs = model._structure({}, phase, occupancy_factor=None)
        order = sym.space_group().order_z()
        table = xs.site_symmetry_table()
        self.occ_factor = [order / table.get(i).multiplicity() for i in range(len(phase.atoms))]


class Model:
    def __init__(self, d: Description):
        self.d = d
        if d.tof:
            d_min = 0.95 * (d.position_range or d.x)[0] / d.tof[0]
        else:
            top = min(89.9, ((d.position_range or d.x)[-1] + 2.0) / 2.0)
            d_min = 0.99 * min(l for l, _ in d.lambdas) / (2.0 * np.sin(np.radians(top)))
        first = Phase("", d.space_group, d.cell, d.atoms, d.cell_ties)
        self.phases = [_PhaseTables(ph, d_min, self) for ph in [first] + list(d.phases)]
        # Peak windows held fixed (see freeze_windows), keyed by (phase,
        # wavelength, reflection): None while they follow the widths.
        self.windows = None
        self._record = None
        # Axial-divergence quadrature orders held with the windows, same keys.
        self.orders = None
        self._record_orders = None
        # Points each reflection may reach (see first_cycle_ranges): None for all.
        self.ranges = None

    def first_cycle_ranges(self, p):
        """The reach of the reflections when it is set once, in the first cycle
        (a control file with Ias 0): each reflection k whose peak at `p` (the
        start) lies in the data's range, in the order of its position, covers
        the points within Wdt FWHM of its peak, the ends rounded to the nearest
        point; point i then takes every reflection from the first to the last
        that covers it, and later cycles evaluate those alone, each still within
        Wdt of its current FWHM."""
        d, X = self.d, self.d.x
        if d.derive is not None:
            p = d.derive(dict(p))
        g = lambda n: p.get(n, 0.0)  # noqa: E731
        entries = []
        lowest, highest = d.position_range or (X[0], X[-1])
        for i, tables in enumerate(self.phases):
            gp = lambda n: p.get(tables.phase.prefix + n, 0.0)  # noqa: E731
            _, dsp = self.structure_factors(p, i)
            if d.tof:
                T, H, alpha, beta, _, _ = self._tof_peaks(p, i, dsp)
                for k in range(len(T)):
                    left = d.wdt * (H[k] + np.log(4.0) / alpha[k])
                    right = d.wdt * (H[k] + np.log(4.0) / beta[k])
                    if lowest <= T[k] <= highest:
                        entries.append((T[k], (i, 0.0, k), T[k] - left, T[k] + right))
                continue
            for lam, _ in d.lambdas:
                s = lam / (2.0 * dsp)
                for k in np.flatnonzero(s < 1.0):
                    th = np.arcsin(s[k])
                    P = 2.0 * np.degrees(th)
                    c = P + g("zero") + g("sycos") * np.cos(th) + g("sysin") * np.sin(2.0 * th)
                    t = np.tan(th)
                    half = d.wdt * np.sqrt(gp("U") * t * t + gp("V") * t + gp("W"))
                    if lowest <= c <= highest:  # the reflections the list keeps
                        entries.append((P, (i, lam, int(k)), c - half, c + half))
        entries.sort(key=lambda e: e[0])
        step = X[1] - X[0]

        def index(x):  # 1-based point index of an abscissa
            if d.constant_step:
                return int((x - X[0]) / step + 1.5)
            return int(np.searchsorted(X, x, side="left"))  # the last point strictly below x

        first = np.full(len(X), -1)
        last = np.full(len(X), -1)
        for j, (_, _, lo, hi) in enumerate(entries):
            i0 = max(index(lo), 1) - 1
            i1 = min(index(hi), len(X)) - 1
            if i1 < i0:
                continue
            last[i0:i1 + 1] = j
            seg = first[i0:i1 + 1]
            seg[seg < 0] = j
        self.ranges = {key: np.flatnonzero((first <= j) & (last >= j) & (first >= 0))
                       for j, (_, key, _, _) in enumerate(entries)}

    def freeze_windows(self, p):
        """Hold every peak's range of points where it lies at `p`, and the order
        of its axial-divergence quadrature. A point entering or leaving a peak's
        Wdt-FWHM window changes chi2 by a step (the peak's value there), and so
        does the quadrature order, which grows in steps with the divergence
        range (S/L and the angle); no derivative describes either step. Within
        fixed windows and orders the model is smooth, and it is the function a
        derivative-based refinement minimises near its end point (a cycle's
        derivatives are taken at that cycle's orders)."""
        self.windows = self.orders = None
        self._record, self._record_orders = {}, {}
        self.pattern(p)
        self.windows, self._record = self._record, None
        self.orders, self._record_orders = self._record_orders, None

    def quadrature_orders(self, p):
        """The axial-divergence quadrature order of each peak at `p` with free
        orders (key as in freeze_windows), to check that a fit with frozen
        orders ended where they are the same."""
        held, self.orders = self.orders, None
        self._record_orders = {}
        try:
            self.pattern(p)
            return self._record_orders
        finally:
            self.orders, self._record_orders = held, None

    def value(self, p, name, default):
        return p.get(name, default)

    def _structure(self, p, phase, occupancy_factor):
        d, pre = self.d, phase.prefix
        cell = list(phase.cell)
        for j, n in enumerate("abc"):
            cell[j] = p.get(pre + n, cell[j])
        for n, tied in phase.cell_ties.items():
            cell["abc".index(n)] = p.get(pre + tied, phase.cell["abc".index(tied)])
        cs = crystal.symmetry(unit_cell=tuple(cell), space_group_symbol=phase.space_group)
        scatterers = []
        for i, a in enumerate(phase.atoms):
            name = pre + a.label + "_"
            site = tuple(p.get(name + c, a.site[j]) for j, c in enumerate("xyz"))
            B = p.get(name + "B", a.B)
            occ = p.get(name + "occ", a.occ) * (occupancy_factor[i] if occupancy_factor else 1.0)
            if a.beta is not None:
                beta = [p.get(name + n, a.beta[j]) for j, n in enumerate(BETA_NAMES)]
                u = tuple(b / (2.0 * np.pi ** 2) for b in beta)
            else:
                u = B / (8 * np.pi ** 2)
            sc = xray.scatterer(label=a.label, site=site, u=u, occupancy=occ, scattering_type=a.element)
            if d.xray:
                if a.element in d.anomalous:
                    sc.fp, sc.fdp = d.anomalous[a.element]
                else:
                    t = sasaki.table(a.element.rstrip("+-0123456789")).at_angstrom(d.lambdas[0][0])
                    sc.fp, sc.fdp = t.fp(), t.fdp()
            scatterers.append(sc)
        xs = xray.structure(crystal_symmetry=cs, scatterers=flex.xray_scatterer(scatterers))
        custom = {t: xray_scattering.gaussian(list(a4), list(b4), c)
                  for t, (a4, b4, c) in d.form_factors.items()}
        custom.update({t: xray_scattering.gaussian(b) for t, b in d.neutron_lengths.items()})
        xs.scattering_type_registry(table="it1992" if d.xray else "neutron", custom_dict=custom or None)
        return xs

    def structure_factors(self, p, phase=0):
        tables = self.phases[phase]
        if tables.phase.magnetic is not None:
            return self._magnetic_structure_factors(p, tables)
        xs = self._structure(p, tables.phase, tables.occ_factor)
        ms = miller.set(xs.crystal_symmetry(), tables.indices, anomalous_flag=False)
        f = ms.structure_factors_from_scatterers(xs, algorithm="direct").f_calc()
        f2 = np.abs(np.array(f.data())) ** 2
        if self.d.xray and not xs.space_group().is_centric():
            # A powder reflection holds both Friedel mates: with f'' their
            # |F|^2 differ, and the pattern has their mean.
            mates = miller.set(xs.crystal_symmetry(), -tables.indices, anomalous_flag=True)
            f = mates.structure_factors_from_scatterers(xs, algorithm="direct").f_calc()
            f2 = 0.5 * (f2 + np.abs(np.array(f.data())) ** 2)
        # Scattering lengths in 1e-12 cm (cctbx's are in fm).
        unit = 1.0 if self.d.xray else 0.01
        return unit * f2, np.array(ms.d_spacings().data())

    def _magnetic_structure_factors(self, p, tables):
        phase, pre = tables.phase, tables.phase.prefix
        cell = [p.get(pre + n, phase.cell[j]) for j, n in enumerate("abc")]
        assert all(abs(angle - 90.0) < 1e-9 for angle in phase.cell[3:]), "orthogonal cells only"
        H = np.array(tables.indices, dtype=float)
        q = H / np.array(cell)  # Cartesian scattering vector over 2pi (1/d units)
        s2 = 0.25 * np.sum(q * q, axis=1)  # (sin(theta)/lambda)^2
        M = np.zeros((len(H), 3), dtype=complex)
        for a in phase.atoms:
            name = pre + a.label + "_"
            x = np.array([p.get(name + c, a.site[j]) for j, c in enumerate("xyz")])
            m = np.array([p.get(name + c, a.moment[j]) for j, c in enumerate(("Rx", "Ry", "Rz"))])
            A, aa, B, bb, C, cc, D = a.j0
            j0 = A * np.exp(-aa * s2) + B * np.exp(-bb * s2) + C * np.exp(-cc * s2) + D
            amp = MAGNETIC_LENGTH * j0 * p.get(name + "occ", a.occ) * np.exp(-p.get(name + "B", a.B) * s2)
            for R, t, Ms in tables.operators:
                phase_s = np.exp(2j * np.pi * (H @ (R @ x + t)))
                M += (amp * phase_s)[:, None] * (Ms @ m)[None, :]
        e = q / np.sqrt(np.sum(q * q, axis=1))[:, None]
        perp = M - e * np.sum(e * M, axis=1)[:, None]
        return np.sum(np.abs(perp) ** 2, axis=1), 1.0 / np.sqrt(4.0 * s2)

    def pattern(self, p):
        d, X = self.d, self.d.x
        if d.derive is not None:
            p = d.derive(dict(p))
        g = lambda n: p.get(n, 0.0)  # noqa: E731
        t = X / d.bkpos - 1.0
        y = sum(g(f"bg{j}") * t ** j for j in range(6))
        for i in range(len(self.phases)):
            if d.tof:
                self._add_phase_tof(y, p, i)
            else:
                self._add_phase(y, p, i)
        return y

    def _tof_peaks(self, p, i, dsp):
        """Positions, combined FWHM, rise, decay, sigma^2 and gamma of phase i's
        reflections (d-spacings dsp) at time of flight."""
        dtt1, dtt2, _ = self.d.tof
        gp = lambda n: p.get(self.phases[i].phase.prefix + n, 0.0)  # noqa: E731
        T = dtt1 * dsp + dtt2 * dsp ** 2 + p.get("zero", 0.0)
        sigma2 = gp("sig2") * dsp ** 4 + gp("sig1") * dsp ** 2 + gp("sig0")
        gamma = gp("gam2") * dsp ** 2 + gp("gam1") * dsp + gp("gam0")
        with np.errstate(invalid="ignore"):  # reflections beyond the data may have no width
            H, _ = thompson_cox_hastings(2.0 * np.sqrt(sigma2), gamma)
        alpha = gp("alph0") + gp("alph1") / dsp
        beta = gp("beta0") + gp("beta1") / dsp ** 4
        return T, H, alpha, beta, sigma2, gamma

    def _add_phase_tof(self, y, p, i):
        d, X = self.d, self.d.x
        tables = self.phases[i]
        f2, dsp = self.structure_factors(p, i)
        T, H, alpha, beta, sigma2, gamma = self._tof_peaks(p, i, dsp)
        with np.errstate(invalid="ignore"):
            _, eta = thompson_cox_hastings(2.0 * np.sqrt(sigma2), gamma)
        intensity = p.get(tables.phase.prefix + "scale", 0.0) * tables.mult * f2 * 0.5 * d.tof[2] * dsp ** 4
        first, last = d.position_range or (X[0], X[-1])
        for k in range(len(T)):
            key = (i, 0.0, k)
            if self.windows is not None:
                pts = self.windows.get(key)
                if pts is None:
                    continue
            else:
                if not (first <= T[k] <= last):
                    continue
                pts = self.ranges[key] if self.ranges is not None else np.arange(len(X))
                if self._record is not None:
                    self._record[key] = pts
            if len(pts) == 0:
                continue
            y[pts] += intensity[k] * tof_profile(X[pts] - T[k], alpha[k], beta[k], sigma2[k], gamma[k], eta[k])

    def _add_phase(self, y, p, i):
        d, X = self.d, self.d.x
        tables = self.phases[i]
        g = lambda n: p.get(n, 0.0)  # noqa: E731
        gp = lambda n: p.get(tables.phase.prefix + n, 0.0)  # noqa: E731
        f2, dsp = self.structure_factors(p, i)
        U, V, W, eta0, etaX = gp("U"), gp("V"), gp("W"), gp("eta"), gp("X")
        asy = [gp(f"asy{j}") for j in range(1, 5)]
        sl = gp("sl")
        dl = sl if d.dl_is_sl else gp("dl")
        for lam, ratio in d.lambdas:
            s = lam / (2.0 * dsp)
            on = s < 1.0
            th = np.arcsin(s[on])
            P = 2.0 * np.degrees(th)
            T = P + g("zero") + g("sycos") * np.cos(th) + g("sysin") * np.sin(2.0 * th)
            c2 = np.cos(2.0 * th) ** 2
            lp = (1.0 + d.cthm * c2 if d.xray else 1.0) / (2.0 * np.sin(th) ** 2 * np.cos(th))
            if d.mur >= 1e-6:
                s2 = np.sin(th) ** 2
                lp = lp * np.exp(-(1.7133 - 0.0368 * s2) * d.mur + (0.0927 + 0.375 * s2) * d.mur ** 2)
            intensity = gp("scale") * tables.mult[on] * f2[on] * lp * ratio
            tan = np.tan(th)
            H = np.sqrt(U * tan * tan + V * tan + W)
            for k, Tk, Pk, Hk, Ik, tk in zip(np.flatnonzero(on), T, P, H, intensity, tan):
                key = (i, lam, int(k))
                if self.windows is not None:
                    if key not in self.windows:
                        continue
                    pts = self.windows[key]
                else:
                    first, last = d.position_range or (X[0], X[-1])
                    if not (first <= Tk <= last):
                        continue
                    lo = np.searchsorted(X, Tk - d.wdt * Hk)
                    hi = np.searchsorted(X, Tk + d.wdt * Hk, side="right")
                    pts = np.arange(lo, hi)
                    if self.ranges is not None:
                        pts = np.intersect1d(pts, self.ranges.get(key, pts[:0]), assume_unique=True)
                    if self._record is not None:
                        self._record[key] = pts
                if len(pts) == 0:
                    continue
                z = (X[pts] - Tk) / Hk
                eta = eta0 + etaX * Pk
                if d.axial and Pk <= d.asylim and (sl != 0.0 and dl != 0.0):
                    order = self.orders.get(key) if self.orders is not None else None
                    prof, used = self._axial(X[pts] - Tk, Tk, Hk, eta, sl, dl, order)
                    if self._record_orders is not None:
                        self._record_orders[key] = used
                else:
                    prof = pseudo_voigt(z, Hk, eta)
                if Pk <= d.asylim and any(asy):
                    fa = 2.0 * z * np.exp(-z * z)
                    fb = (4.0 * z * z - 3.0) * fa
                    A = 1.0 - ((asy[0] * fa + asy[1] * fb) / tk
                               + (asy[2] * fa + asy[3] * fb) / np.tan(np.radians(Pk)))
                    prof = prof * np.where(A <= 0.0, 1e-4, A)
                y[pts] += Ik * prof

    @staticmethod
    def _axial(delta, tt, H, eta, sl, dl, order=None):
        """Finger-Cox-Jephcoat profile at offsets delta (degrees) from a peak at
        2theta = tt, per degree, and the quadrature order used (`order`, or the
        one the divergence range asks for when None)."""
        c2t = np.cos(np.radians(tt))
        hp, hm = sl + dl, sl - dl
        arg = c2t * np.sqrt(1.0 + hm * hm)
        infl = np.degrees(np.arccos(arg)) if -1.0 <= arg <= 1.0 else tt
        c = c2t * np.sqrt(1.0 + hp * hp)
        phimin = np.degrees(np.arccos(c)) if abs(c) <= 1.0 else (180.0 if c <= 0.0 else 0.0)
        span = tt - phimin
        n = axial_quadrature_order(span) if order is None else order
        xi, wi = gauss_legendre_upper_half(n)
        phi = phimin + xi * span
        c2p = np.cos(np.radians(phi))
        c2p = np.where(np.abs(c2p) < 1e-15, 1e-15, c2p)
        h2 = c2p * c2p - c2t * c2t
        hphi = np.sqrt(np.maximum(h2, 1e-300))
        below = np.abs(phi - phimin) <= abs(infl - phimin)
        W = np.where(below, (hp * abs(c2t) / hphi - 1.0) / c2p, 2.0 * min(sl, dl) * abs(c2t) / (hphi * c2p))
        W = np.where(h2 <= 0.0, 0.0, W)
        ww = wi * W
        norm = ww.sum()
        if norm == 0.0:
            norm = 1.0
        z = (delta[:, None] + tt - phi[None, :]) / H
        return (pseudo_voigt(z, H, eta) * ww[None, :]).sum(axis=1) / norm, n

    def fit(self, names, start, fixed, frozen_windows=True):
        """scipy least_squares (Levenberg-Marquardt, its own difference Jacobian)
        over `names` from `start`, the peak windows held where they are at the
        start unless frozen_windows is False; returns values, esds
        sqrt(diag((J^T W J)^-1) chi2), S, chi2 = S/(N - P) and S at the start."""
        sw = np.sqrt(self.d.weight)
        p0 = dict(fixed)
        p0.update(zip(names, start))
        if frozen_windows:
            self.freeze_windows(p0)

        def residual(v):
            p = dict(fixed)
            p.update(zip(names, v))
            return (self.d.y - self.pattern(p)) * sw

        fit = least_squares(residual, np.array(start, dtype=float), method="lm", x_scale="jac",
                            xtol=1e-12, ftol=1e-12, gtol=1e-12)
        S = float(np.sum(fit.fun ** 2))
        chi2 = S / (len(self.d.y) - len(names))
        sd = np.sqrt(np.diag(np.linalg.inv(fit.jac.T @ fit.jac)) * chi2)
        S0 = float(np.sum(residual(np.array(start, dtype=float)) ** 2))
        return fit.x, sd, S, chi2, S0


def write_reference(path, title, names, values, sds, chi2, chi2_start):
    with open(path, "w") as f:
        f.write(f"# {title}: name value sigma; chi2 = S/(N-P) of the minimum; chi2_start at the start\n")
        for n, v, s in zip(names, values, sds):
            f.write(f"{n} {v:.10e} {s:.10e}\n")
        f.write(f"chi2 {chi2:.10e} 0\n")
        f.write(f"chi2_start {chi2_start:.10e} 0\n")


def fit_and_write(model, start, fixed, path, title):
    """Fits the model from `start` (name -> value) with `fixed` held, writes
    the reference file and prints how far each value moved."""
    names = list(start)
    values, sd, S, chi2, S0 = model.fit(names, [start[n] for n in names], fixed)
    chi2_start = S0 / (len(model.d.y) - len(names))
    write_reference(path, title, names, values, sd, chi2, chi2_start)
    for n, v, s in zip(names, values, sd):
        print(f"{n:6s} start {start[n]: .8g} minimum {v: .8g} esd {s:.3g} moved {(v - start[n]) / s:+.3f} esd")
    if model.orders:
        at_minimum = model.quadrature_orders({**fixed, **dict(zip(names, values))})
        changed = sum(1 for k, n in model.orders.items() if at_minimum.get(k) != n)
        print("axial quadrature orders held at the start's:", changed, "of", len(model.orders),
              "differ at the minimum")
    print("S start", S0, "points", len(model.d.y))
    print("chi2 start", chi2_start, "minimum", chi2, "relative drop", (chi2_start - chi2) / chi2_start)


def read_gsas_std_counts(path):
    """x, yobs and variance of a GSAS standard (STD) constant-step file: ten
    (I2 counters, F6 intensity) fields a line; an intensity below 1e-5 read as
    1, 0 counters as 1, variance = intensity / counters."""
    lines = open(path).read().splitlines()
    bank = lines[1].split()
    n, start, step = int(bank[2]), float(bank[5]) / 100.0, float(bank[6]) / 100.0
    y, nc = [], []
    for line in lines[2:]:
        for j in range(10):
            f = line[j * 8:(j + 1) * 8]
            if len(f) < 8 or not f[2:8].strip():
                break
            c = f[:2].strip()
            nc.append(float(c) if c else 0.0)
            y.append(float(f[2:8]))
        if len(y) >= n:
            break
    y, nc = np.array(y[:n]), np.array(nc[:n])
    y = np.where(y < 1e-5, 1.0, y)
    nc = np.where(nc == 0.0, 1.0, nc)
    return start + step * np.arange(n), y, y / nc


def read_gsas_esd(path):
    """x, yobs and variance of a GSAS ESD constant-step file: five (F8
    intensity, F8 sigma) pairs a line; variance = sigma^2."""
    lines = open(path, encoding="latin-1").read().splitlines()  # the title may hold any bytes
    bank = lines[1].split()
    n, start, step = int(bank[2]), float(bank[5]) / 100.0, float(bank[6]) / 100.0
    values = []
    for line in lines[2:]:
        values += [float(line[j * 8:(j + 1) * 8]) for j in range(10) if line[j * 8:(j + 1) * 8].strip()]
        if len(values) >= 2 * n:
            break
    y, sigma = np.array(values[0:2 * n:2]), np.array(values[1:2 * n:2])
    return start + step * np.arange(n), y, sigma ** 2


def read_gsas_alt_ralf(path):
    """x (us), yobs and variance of a GSAS ALT file with BINTYP RALF: four
    (F8.0 time x 32, F7.4 counts, F5.4 sigma) triplets a line, Fortran's
    implied decimals where a field has no point; the times divided by 32 and
    the counts and sigmas by the width of their bin (x 1000); the last
    channel only closes the bin before it."""
    def field(text, decimals):
        text = text.strip()
        return float(text) if "." in text else int(text) / 10.0 ** decimals

    lines = open(path, encoding="latin-1").read().splitlines()
    nchan = int(lines[1].split()[2])
    t, y, s = [], [], []
    for line in lines[2:]:
        line = line.ljust(80)
        for j in range(4):
            chunk = line[j * 20:(j + 1) * 20]
            if not chunk.strip():
                break
            t.append(field(chunk[0:8], 0) / 32.0)
            y.append(field(chunk[8:15], 4))
            s.append(field(chunk[15:20], 4))
        if len(t) >= nchan:
            break
    t, y, s = np.array(t[:nchan]), np.array(y[:nchan]), np.array(s[:nchan])
    width = np.diff(t)
    return t[:-1], 1000.0 * y[:-1] / width, (1000.0 * s[:-1] / width) ** 2


def gauss_newton_check(model, start, fixed, reach_from):
    """Is `start` a minimum of the model whose reach is set from the values
    `reach_from` (a whole refinement's first cycle)? One Gauss-Newton step
    from `start`, its Jacobian by central differences, the peak windows held:
    prints chi2 before and after it and every value it moves by more than
    0.05 esd."""
    names = list(start)
    x0 = np.array([start[n] for n in names], dtype=float)
    model.first_cycle_ranges({**fixed, **start, **reach_from})
    model.freeze_windows({**fixed, **start})
    sw = np.sqrt(model.d.weight)

    def residual(v):
        p = dict(fixed)
        p.update(zip(names, v))
        return (model.d.y - model.pattern(p)) * sw

    r0 = residual(x0)
    J = np.empty((len(r0), len(x0)))
    for j in range(len(x0)):
        h = 1e-6 * max(abs(x0[j]), 1e-3)
        up, down = x0.copy(), x0.copy()
        up[j] += h
        down[j] -= h
        J[:, j] = (residual(down) - residual(up)) / (2.0 * h)
    A = J.T @ J
    step = np.linalg.solve(A, J.T @ r0)
    dof = len(r0) - len(x0)
    S0, S1 = float(r0 @ r0), float(np.sum(residual(x0 + step) ** 2))
    sd = np.sqrt(np.diag(np.linalg.inv(A)) * S0 / dof)
    print("chi2 at the start", S0 / dof, "after one Gauss-Newton step", S1 / dof, "relative drop", (S0 - S1) / S0)
    for n, s, e in zip(names, step, sd):
        if abs(s / e) > 0.05:
            print(f"{n:10s} moves {s / e:+.3f} esd")
