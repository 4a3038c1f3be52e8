// Intensity corrections of a reflection: the Lorentz-polarisation factor with
// its geometry, absorption and low-angle terms (fixed when the reflection list
// is built), and the correction factor kappa recomputed every cycle from the
// refinable values (preferred orientation, overall temperature factor,
// microabsorption, time-of-flight absorption and extinction) with its
// derivative entries. Kernels are templates over the scalar type: the program
// runs them in float, the tests in double.
#pragma once

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "io/program_stop.h"
#include "pattern/product_kernels.h"

namespace pellamar {

// ---- Intensity-correction table (control code + ".cor") -----------------------

// The tables read from the correction file. Cor = 1: abscissas x and factors
// y; Cor = 2, form 1: the polynomial coefficients c_1 ... c_n in x.
struct IntensityCorrectionTable {
    int Cor = 0;
    int form = 1;
    std::span<const float> x;
    std::span<const float> y;
};

// The table multiplies the Lorentz factor (Cor = 1, or Cor = 2 with form 1).
bool CorrectsLorentzFactor(const IntensityCorrectionTable& table);

// f_cor(x): linear interpolation in the table of Cor = 1, held at the end
// values outside the table's range; the polynomial of the first form of
// Cor = 2; 1 without a table.
float IntensityCorrectionAt(const IntensityCorrectionTable& table, float x);

// ---- Lorentz-polarisation factor ------------------------------------------------

// The instrument values the factor uses (global section of the control file).
struct LorentzPolarisationSettings {
    int Job = 0;   // 0, 2 X-ray; 1, 3 neutron; negative: time of flight
    int Ilo = 0;   // geometry: 0 Bragg-Brentano/Debye-Scherrer, 1 flat plate with PSD, 2 transmission, 3 synchrotron
    int Ins = 0;   // data format; 4 is the synchrotron format with its own polarisation
    int Uni = 0;   // abscissa: 0 2theta, 1 time of flight, 2 Q, 3 S
    float Cthm = 0.0f;     // cosine of the monochromator angle (squared 2theta_M term)
    float muR = 0.0f;      // effective absorption mu*R
    float Rpolarz = 0.0f;  // polarisation fraction of a synchrotron beam
    float PSD = 0.0f;      // angle of the position-sensitive detector's flat-plate geometry (degrees)
    float Sent0 = 0.0f;    // low-angle scale correction below this 2theta (degrees)
    float twoSinTh = 0.0f; // time of flight: 2 sin(theta) of the detector (global slot 26)
    IntensityCorrectionTable correction;
};

inline bool IsXrayJob(int Job) { return Job == 0 || Job == 2; }

// The listing note for Q and S abscissas, where no Bragg angle exists and the
// factor is taken as 1 (empty for other abscissas).
std::string_view LorentzPolarisationNote(int Uni);

// The correction-table factor applied to LP at a position (1 when the table
// does not apply to LP).
template <class T>
T LorentzCorrectionFactor(const LorentzPolarisationSettings& s, T position) {
    if (!CorrectsLorentzFactor(s.correction)) return T(1);
    return T(IntensityCorrectionAt(s.correction, static_cast<float>(position)));
}

// LP for angle-type data from sin^2(theta), cos(theta) and the position 2theta
// in degrees. Q and S abscissas (Uni 2, 3) get 1.
template <class T>
T LorentzPolarisation(const LorentzPolarisationSettings& s, T sin2, T cosTheta, T position) {
    if (s.Uni == 2 || s.Uni == 3) return T(1);
    const T deg = T(0.017453292519943295);
    const T sinTheta = std::sqrt(sin2);
    const bool xray = IsXrayJob(s.Job);

    T fB = T(1);
    if (s.Sent0 > 0.0f && (s.Ilo == 0 || s.Ilo == 3) && xray) {
        const T sinT0 = std::sin(T(s.Sent0) * deg / T(2));
        if (sinTheta <= sinT0) fB = sinTheta / sinT0;
    }
    T fP = T(1);
    if (s.Ilo == 1) fP = T(1) + std::sin(T(s.PSD) * deg) / std::sin((position - T(s.PSD)) * deg);

    T A = T(1);
    if (!(s.muR < 1e-6f)) {
        const T mu = T(s.muR);
        if (s.Ilo == 0) {
            // Cylindrical-sample absorption approximation (International Tables C, 6.3.3).
            A = std::exp(-(T(1.7133) - T(0.0368) * sin2) * mu + (T(0.0927) + T(0.375) * sin2) * mu * mu);
        } else if (s.Ilo == 2) {
            A = std::exp(-mu / cosTheta) / cosTheta;
        }
    }
    const T L = (s.Ilo == 2 && xray) ? A / (T(2) * sinTheta * cosTheta) : A / (T(2) * sin2 * cosTheta * fP);
    if (!xray) return L * LorentzCorrectionFactor(s, position);

    const T c = (T(1) - T(2) * sin2) * (T(1) - T(2) * sin2);  // cos^2(2theta)
    const T R = T(s.Rpolarz);
    const T C = T(s.Cthm);
    T LP;
    if (s.Ins == 4 || s.Ilo == 3) {
        LP = (R * c + T(1) - R) * L * fB;
    } else if (s.Ilo == 2) {
        const T r = std::sqrt(C);
        LP = L * fB * (R * (T(1) + C * c) / (T(1) + C) + (T(1) - R) * (T(1) + r * c) / (T(1) + r));
    } else {
        LP = (T(1) + C * c) * L * fB;
    }
    return LP * LorentzCorrectionFactor(s, position);
}

// LP for time of flight from the d-spacing and the position (microseconds).
template <class T>
T LorentzPolarisation(const LorentzPolarisationSettings& s, T d, T position) {
    const T d2 = d * d;
    return (T(s.twoSinTh) / T(2)) * d2 * d2 * LorentzCorrectionFactor(s, position);
}

// In the flat-plate PSD geometry the detector factor 1 + sin(PSD)/sin(2theta -
// PSD) is infinite or negative for 2theta <= PSD: such reflections are left
// out of the reflection list, with one warning for the list.
class PsdReflectionFilter {
public:
    // False for a reflection to leave out; `warning` is set to the list's one
    // warning line the first time.
    bool Keep(const LorentzPolarisationSettings& s, float twoTheta, std::string_view& warning);

private:
    bool warned_ = false;
};

// ---- Correction factor kappa ----------------------------------------------------

// The refinable values that kappa depends on, in the order of their entries.
enum CorrectionParameter : int {
    kBov = 0,   // overall temperature factor, phase slot 2
    kPref1,     // G1, phase slot 12
    kPref2,     // G2, phase slot 13
    kP0,        // microabsorption, global slots 27 ...
    kCp,
    kTau,       // ... 29
    kExtinc,    // time of flight: extinction, phase slot 17
    kAbscor1,   // time of flight: absorption, phase slots 41 ...
    kAbscor2,   // ... 42
    kCorrectionParameters
};

// One phase's values.
template <class T>
struct CorrectionPhase {
    int Nor = 0;  // preferred-orientation model: 0 exponential, 1 March-Dollase
    T Bov = 0;
    T Pref1 = 0, Pref2 = 0;
    float codePref1 = 0.0f, codePref2 = 0.0f;  // their code slots (not 0: in use)
    std::array<T, 3> Pr{T(0), T(0), T(1)};     // preferred-orientation direction, reciprocal-lattice units
    // The reciprocal metric as Q = 1/d^2 = c1 h^2 + c2 k^2 + c3 l^2 + c4 kl + c5 hl + c6 hk.
    std::array<T, 6> metric{};
    // Time of flight.
    T Extinc = 0, ABSCOR1 = 0, ABSCOR2 = 0;
    T volume = 1;     // cell volume
    T CenNLAT = 1;    // Cen * NLAT of the phase's symmetry
};

// The instrument and global values.
template <class T>
struct CorrectionInstrument {
    int Job = 0;
    int Ilo = 0;
    int MORE = 0;     // microabsorption in use
    T P0 = 0, Cp = 0, Tau = 0;
    T Ratio = 0;      // intensity of lambda2 relative to lambda1
    int Iabscor = 0;  // time-of-flight absorption type
    T twoSinTh = 0;   // time of flight: 2 sin(theta) of the detector
    T Dtt1 = 1;       // time of flight: d to t coefficient
};

// kappa and the derivative entries I * dln(kappa)/dv (I = kappa F^2), each
// formed as a product of the other factors so that a zero factor needs no
// division.
template <class T>
struct CorrectionResult {
    T kappa = T(1);
    std::array<T, kCorrectionParameters> entry{};
};

// Warnings given once per run: each is kept in `lines` the first time it is
// met, for the caller to write to the log.
struct CorrectionWarnings {
    bool nonPositiveFactor = false;  // P or SR <= 0
    bool marchKeptPositive = false;  // G1 <= 0 met during the refinement
    std::vector<std::string> lines = {};
};

// The smallest March-Dollase G1 used in the calculation; a G1 at or below 0
// is taken as this value during the refinement.
inline constexpr float kMarchMinimum = 0.01f;

// The scalar product of two reciprocal-lattice vectors through the metric.
template <class T>
T ReciprocalProduct(const std::array<T, 6>& c, const std::array<T, 3>& a, const std::array<T, 3>& b) {
    return c[0] * a[0] * b[0] + c[1] * a[1] * b[1] + c[2] * a[2] * b[2] +
           c[3] * (a[1] * b[2] + a[2] * b[1]) / T(2) + c[4] * (a[0] * b[2] + a[2] * b[0]) / T(2) +
           c[5] * (a[0] * b[1] + a[1] * b[0]) / T(2);
}

// Preferred orientation is in use when G1, G2 or either codeword is not 0.
template <class T>
bool PreferredOrientationActive(const CorrectionPhase<T>& p) {
    return p.Pref1 != T(0) || p.Pref2 != T(0) || p.codePref1 != 0.0f || p.codePref2 != 0.0f;
}

// The preferred-orientation factor P and its partial derivatives dP/dG1,
// dP/dG2 for cos^2(alpha). Models 0 and 1 only.
template <class T>
struct OrientationFactor {
    T P = T(1);
    T dG1 = T(0);
    T dG2 = T(0);
};

template <class T>
OrientationFactor<T> PreferredOrientationFactor(int Nor, T G1, T G2, T cos2) {
    OrientationFactor<T> f;
    const T sin2 = std::abs(T(1) - cos2);
    if (Nor == 0) {
        // Exponential (Rietveld 1969) model: P = G2 + (1 - G2) exp(G1 alpha^2).
        const T alpha = std::atan(std::sqrt(std::abs((T(1) - cos2) / cos2)));
        const T alpha2 = cos2 == T(0) ? T(2.4674011002723395) : alpha * alpha;
        const T e = std::exp(G1 * alpha2);
        f.P = G2 + (T(1) - G2) * e;
        f.dG1 = (T(1) - G2) * alpha2 * e;
        f.dG2 = T(1) - e;
    } else {
        // March-Dollase function (Dollase, J. Appl. Cryst. 19 (1986) 267).
        const T t = G1 * G1 * cos2 + sin2 / G1;
        const T t32 = T(1) / (t * std::sqrt(t));
        f.P = G2 + (T(1) - G2) * t32;
        f.dG1 = T(-1.5) * (T(1) - G2) * (t32 / t) * (T(2) * G1 * cos2 - sin2 / (G1 * G1));
        f.dG2 = T(1) - t32;
    }
    return f;
}

namespace correction_detail {

template <class T>
void NoteNonPositive(T factor, CorrectionWarnings& warnings) {
    if (factor <= T(0) && !warnings.nonPositiveFactor) {
        warnings.nonPositiveFactor = true;
        warnings.lines.emplace_back(" => WARNING: correction factor (P.Orient. or microabsorption) <= 0");
    }
}

// P with its partials for a phase, after the model checks.
template <class T>
OrientationFactor<T> PhaseOrientation(const CorrectionPhase<T>& p, const std::array<T, 3>& H, T Q,
                                      bool derivatives, CorrectionWarnings& warnings) {
    OrientationFactor<T> f;
    const bool active = PreferredOrientationActive(p);
    if (active) {
        if (p.Nor == 2) ThrowComputingStop(" P.Orient. Model not available ");
        if (p.Nor != 0 && p.Nor != 1) ThrowComputingStop(" Illegal value of NORI  ");
    }
    if (derivatives && p.Nor != 0 && p.Nor != 1) ThrowComputingStop(" P.Orient. Model not available ");
    if (!active) return f;
    const T hp = ReciprocalProduct(p.metric, H, p.Pr);
    const T pp = ReciprocalProduct(p.metric, p.Pr, p.Pr);
    const T cos2 = hp * hp / (pp * Q);
    T G1 = p.Pref1;
    if (p.Nor == 1 && !(G1 > T(0))) {
        if (!warnings.marchKeptPositive) {
            warnings.marchKeptPositive = true;
            warnings.lines.emplace_back(" => WARNING: March parameter G1 <= 0, kept at 0.01 in the calculation");
        }
        G1 = T(kMarchMinimum);
    }
    f = PreferredOrientationFactor(p.Nor, G1, p.Pref2, cos2);
    NoteNonPositive(f.P, warnings);
    return f;
}

}  // namespace correction_detail

// kappa for angle-type data (CorrectionFactor): F2 (the squared structure
// factor) becomes kappa F2. `wavelength` is 1 for lambda1 and 2 for lambda2;
// H the scattering vector, Q = 1/d^2, s2 = Q/4, sin2 = sin^2(theta). With
// `derivatives` the entries are formed and the model checks of the
// derivatives apply.
template <class T>
CorrectionResult<T> CorrectionFactor(const CorrectionInstrument<T>& in, const CorrectionPhase<T>& p,
                                     int wavelength, const std::array<T, 3>& H, T Q, T s2, T sin2, T& F2,
                                     bool derivatives, CorrectionWarnings& warnings) {
    const OrientationFactor<T> po =
        correction_detail::PhaseOrientation(p, H, Q, derivatives, warnings);

    T SR = T(1), u = T(0), sinTheta = std::sqrt(sin2);
    const bool micro = in.MORE != 0 && (in.Ilo == 0 || in.Ilo == 3) && IsXrayJob(in.Job);
    if (micro) {
        // Surface-roughness (microabsorption) factor of Pitschke, Hermann and Mattern (1993).
        u = in.Tau / sinTheta;
        SR = T(1) - in.P0 - in.Cp * u * (T(1) - u);
        correction_detail::NoteNonPositive(SR, warnings);
    }
    const T w = wavelength == 2 ? in.Ratio : T(1);
    const T debye = std::exp(T(-2) * p.Bov * s2);

    CorrectionResult<T> r;
    r.kappa = debye * po.P * SR * w;
    if (derivatives) {
        const T f2 = F2;
        r.entry[kBov] = T(-2) * s2 * r.kappa * f2;
        r.entry[kPref1] = debye * SR * w * po.dG1 * f2;
        r.entry[kPref2] = debye * SR * w * po.dG2 * f2;
        if (micro) {
            const T others = debye * po.P * w * f2;
            r.entry[kP0] = -others;
            r.entry[kCp] = -u * (T(1) - u) * others;
            r.entry[kTau] = -in.Cp * (T(1) - T(2) * u) / sinTheta * others;
        }
    }
    F2 = r.kappa * F2;
    return r;
}

// Time-of-flight absorption factor A_t and dA_t/dABSCOR1, dA_t/dABSCOR2 for
// the wavelength lambda and sin^2(theta).
template <class T>
struct TofAbsorption {
    T A = T(1);
    T d1 = T(0);
    T d2 = T(0);
};

template <class T>
TofAbsorption<T> TofAbsorptionFactor(int Iabscor, T ABSCOR1, T ABSCOR2, T lambda, T sin2) {
    TofAbsorption<T> a;
    if (Iabscor == 1) {
        // Flat plate in symmetric transmission: (1 - exp(-2 mu))/(2 mu), its series below 0.001.
        const T mu = ABSCOR1 * lambda + ABSCOR2;
        T dA;
        if (mu > T(0.001)) {
            const T e = std::exp(T(-2) * mu);
            a.A = (T(1) - e) / (T(2) * mu);
            dA = (e - a.A) / mu;
        } else {
            a.A = T(1) - mu + T(2) * mu * mu / T(3);
            dA = T(-1) + T(4) * mu / T(3);
        }
        a.d1 = dA * lambda;
        a.d2 = dA;
    } else if (Iabscor == 2) {
        // The cylindrical-sample approximation with the time-of-flight constant 1.71133.
        const T mu = ABSCOR1 * lambda;
        const T c1 = T(1.71133) - T(0.0368) * sin2;
        const T c2 = T(0.0927) + T(0.375) * sin2;
        a.A = std::exp(-c1 * mu + c2 * mu * mu);
        a.d1 = -(c1 - T(2) * c2 * mu) * lambda * a.A;
    } else if (Iabscor == 3) {
        a.A = std::exp(-ABSCOR1 * lambda);
        a.d1 = -lambda * a.A;
    }
    return a;
}

// Extinction factor E and dE/dx for the extinction variable x and sin^2(theta)
// (Sabine, International Tables C, 6.4.8: Lorentzian-type E_L mixed with the
// Bragg-angle form E_B).
template <class T>
struct ExtinctionFactor {
    T E = T(1);
    T dEdx = T(0);
};

template <class T>
ExtinctionFactor<T> TofExtinction(T x, T sin2) {
    ExtinctionFactor<T> e;
    const T EB = T(1) / std::sqrt(T(1) + x);
    const T dEB = T(-0.5) * EB * EB * EB;
    T EL, dEL;
    if (x < T(1)) {
        EL = T(1) - x / T(2) + x * x / T(4) - T(5) * x * x * x / T(48);
        dEL = T(-0.5) + x / T(2) - T(5) * x * x / T(16);
    } else {
        const T k = std::sqrt(T(2) / (T(3.141592653589793) * x));
        const T s = T(1) - T(1) / (T(8) * x) - T(3) / (T(128) * x * x) - T(15) / (T(1024) * x * x * x);
        const T ds = T(1) / (T(8) * x * x) + T(6) / (T(128) * x * x * x) + T(45) / (T(1024) * x * x * x * x);
        EL = k * s;
        dEL = k * (ds - s / (T(2) * x));
    }
    e.E = EL * (T(1) - sin2) + EB * sin2;
    e.dEdx = dEL * (T(1) - sin2) + dEB * sin2;
    return e;
}

// kappa for time of flight (CorrectionFactorTof): `position` is the
// reflection's time of flight t_k; F2 the uncorrected squared structure
// factor, replaced by kappa F2.
template <class T>
CorrectionResult<T> CorrectionFactorTof(const CorrectionInstrument<T>& in, const CorrectionPhase<T>& p,
                                        const std::array<T, 3>& H, T Q, T s2, T position, T& F2,
                                        bool derivatives, CorrectionWarnings& warnings) {
    const OrientationFactor<T> po =
        correction_detail::PhaseOrientation(p, H, Q, derivatives, warnings);
    const T lambda = in.Dtt1 != T(0) ? in.twoSinTh * position / in.Dtt1 : T(0);
    const T sin2 = in.twoSinTh * in.twoSinTh / T(4);
    const TofAbsorption<T> ab = TofAbsorptionFactor(in.Iabscor, p.ABSCOR1, p.ABSCOR2, lambda, sin2);

    // The extinction variable x = Extinc * pre; its derivative uses the
    // prefactor itself, so that it is defined at Extinc = 0.
    const T lv = lambda / p.volume;
    const T pre = lv * lv * p.CenNLAT * p.CenNLAT * F2;
    ExtinctionFactor<T> ex;
    if (p.Extinc > T(0)) {
        ex = TofExtinction(p.Extinc * pre, sin2);
    } else {
        ex.dEdx = TofExtinction(T(0), sin2).dEdx;
    }
    const T debye = std::exp(T(-2) * p.Bov * s2);

    CorrectionResult<T> r;
    r.kappa = debye * po.P * ab.A * ex.E;
    if (derivatives) {
        const T f2 = F2;
        r.entry[kBov] = T(-2) * s2 * r.kappa * f2;
        r.entry[kPref1] = debye * ab.A * ex.E * po.dG1 * f2;
        r.entry[kPref2] = debye * ab.A * ex.E * po.dG2 * f2;
        r.entry[kAbscor1] = debye * po.P * ex.E * ab.d1 * f2;
        r.entry[kAbscor2] = debye * po.P * ex.E * ab.d2 * f2;
        r.entry[kExtinc] = debye * po.P * ab.A * ex.dEdx * pre * f2;
    }
    F2 = r.kappa * F2;
    return r;
}

// The refined-parameter numbers (0: fixed) and shift multipliers of the
// correction parameters, as the decoded codewords give them.
struct CorrectionRefinement {
    std::array<int, kCorrectionParameters> number{};
    std::array<float, kCorrectionParameters> multiplier{};
};

// Multiplies every entry already in the reflection's derivative vector R (the
// atom entries; R[n-1] belongs to refined parameter n) by kappa and adds, for
// each refined correction parameter, its entry times its multiplier.
template <class T>
void AddCorrectionEntries(const CorrectionResult<T>& r, const CorrectionRefinement& refined, std::span<T> R) {
    if constexpr (std::is_same_v<T, float>) {
        ScaledValues(R.data(), R.size(), r.kappa, R.data());
    } else {
        for (T& value : R) value *= r.kappa;
    }
    for (int v = 0; v < kCorrectionParameters; ++v) {
        const int k = refined.number[v];
        if (k > 0 && k <= static_cast<int>(R.size())) R[k - 1] += T(refined.multiplier[v]) * r.entry[v];
    }
}

}  // namespace pellamar
