// The nuclear and X-ray structure factor of one reflection of a phase, summed
// over the reduced operator set of each atom, with isotropic and anisotropic
// displacement, anomalous scattering and object form factors, and the
// derivative of F2 with respect to every parameter of every atom.
//
// For atom j with scattering factor f + i f'' the sums over its operators s,
// with h' = H R_s, phi = 2 pi (h'.x + H.t_s) and the anisotropic factor
// T' = exp(-h' beta h'^T), are A_j = sum cos(phi) T' g and B_j = sum
// sin(phi) T' g (g the object factor, 1 for an atom); with
// fo = f Occ exp(-Biso s^2) and fi = f'' Occ exp(-Biso s^2):
//   AR = sum fo A_j, BR = sum fo B_j, AI = sum fi A_j, BI = sum fi B_j,
//   F(H) = (AR - BI) + i (BR + AI),  F(-H) = (AR + BI) - i (BR - AI),
//   F2 = AR^2 + BR^2 + AI^2 + BI^2 = (|F(H)|^2 + |F(-H)|^2)/2,
// or |F(H)|^2 = F2 + 2 (AI BR - BI AR) when Friedel pairs are not averaged.
// Centring translations and, for Cen = 2, the inverted operators are not
// summed: the intensity factor (Cen NLAT)^2 of the reflection accounts for them.
//
// Kernels are templates over the scalar type: the program runs them in float,
// the tests in double against finite differences. In float, the atoms that
// are not objects are summed over the operators by a vector loop when the
// phase hands their columns (PreparePointAtoms), with Highway's sine, cosine
// and exponential.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <span>
#include <type_traits>
#include <vector>

#include "crystal/symmetry_operators.h"
#include "pattern/scattering_factor.h"

namespace pellamar {

inline constexpr int kAtomParameters = 32;  // NAT_P
// The slots whose slopes the point atoms' vector loop gives: X Y Z Biso Occ.
inline constexpr int kPointAtomSlopes = 5;

// Derivatives with respect to the 32 parameters of one atom: entry n - 1 for
// the atom's slot n (1-3 X Y Z, 4 Biso, 5 Occ, 6-12 magnetic, 13-18 betas,
// 19-32 object parameters).
template <class T>
using AtomGradient = std::array<T, kAtomParameters>;

// The form factor g of an object for the indices h' (the reflection rotated
// by one operator) and its derivatives with respect to the atom's slots.
template <class T>
struct ObjectFactor {
    T g = T(1);
    AtomGradient<T> dg{};
};
template <class T>
using ObjectFactorFunction =
    std::function<ObjectFactor<T>(int atom, T s2, const std::array<T, 3>& hRotated, bool derivatives)>;

// One atom as the nuclear structure factor needs it.
template <class T>
struct NuclearAtom {
    std::array<T, 3> x{};     // fractional coordinates
    T Biso{};                 // A^2
    T Occ{};
    std::array<T, 6> beta{};  // beta11 beta22 beta33 beta12 beta13 beta23
    int In = 0, Fin = 0;      // operator range
    bool object = false;      // the species is an object: g from the object factor
    int atom = 0;             // the atom's index in the model, handed to the object factor
    AtomScattering<T> scattering{};  // f and f'' at the reflection's s^2
    // Whether the derivatives asked for take those of the coordinates and of
    // the betas (nothing else reads them when they are not refined).
    bool positionSlopes = true;
    bool betaSlopes = true;
};

struct PointAtomColumns;

template <class T>
struct NuclearPhase {
    std::span<const SymmetryOperator> operators;  // the reduced set, identity first
    int Cen = 1;             // 1: cosine and sine sums; 2: cosine sums only
    bool noFriedel = false;  // single-crystal X-ray observations: |F(H)|^2
    const ObjectFactorFunction<T>* objectFactor = nullptr;  // none: g = 1
    // In single precision, the point atoms prepared for the vector loop
    // (none: every atom summed one by one).
    const PointAtomColumns* points = nullptr;
    // The point atoms' slopes of F2 in the coordinates, Biso and Occ are to
    // be left in the workspace's columns instead of added to the gradients;
    // they are (the workspace's slopesKept) when the point atoms are all the
    // atoms, in their order.
    bool keepPointSlopes = false;
};

template <class T>
struct NuclearResult {
    T F2{};
    T AR{}, BR{}, AI{}, BI{};
    T A() const { return AR - BI; }  // real part of F(H)
    T B() const { return BR + AI; }  // imaginary part of F(H)
};

// Scratch of one evaluation, sized to the phase on use (reused between
// reflections, so nothing is allocated per reflection once it has grown).
template <class T>
struct NuclearWorkspace {
    struct Operator {
        std::array<T, 3> h{};  // H R_s
        T Ht{};                // H.t_s, reduced into [-1/2, 1/2]
    };
    std::vector<Operator> operators;
    // Per atom, in the atoms' order: the operator sums A_j and B_j; at the
    // s2 of the last sums the temperature factor T = exp(-Biso s2),
    // fo = f T Occ, fi = f'' T Occ, foOcc = dfo/dOcc = f T and fiOcc = f'' T;
    // the slopes dA_j/dp and dB_j/dp of the atoms summed one at a time (and
    // the betas' of the point atoms).
    std::vector<T> A, B, temperature, fo, fi, foOcc, fiOcc;
    std::vector<AtomGradient<T>> slopesA, slopesB;
    void Size(std::size_t atoms) {
        for (std::vector<T>* column : {&A, &B, &temperature, &fo, &fi, &foOcc, &fiOcc}) column->resize(atoms);
        slopesA.resize(atoms);
        slopesB.resize(atoms);
    }
    // The vector loop's operator products and results in the point atoms'
    // order (single precision): the sums where the point atoms are not all
    // the atoms, the slopes of the sums and the slopes of F2 (coordinates,
    // Biso, Occ), and the atoms' factors where their order is not the atoms'.
    std::vector<float> h, Ht, pointA, pointB;
    std::array<std::vector<float>, 3> dA, dB;
    std::array<std::vector<float>, 6> dBetaA, dBetaB;
    std::array<std::vector<float>, 4> pointFactors;
    std::array<std::vector<float>, kPointAtomSlopes> slopes;
    bool slopesKept = false;  // the last evaluation left them there, by atom
};

// A phase's point atoms (those that are not objects) in single precision as
// the vector loop of their operator sums takes them, made with the atoms:
// their coordinates, betas (whether any is not 0, whether any takes its
// slopes) and, bit s - 1 for operator s of at most 64, their operator
// ranges. `summed` marks them among all the atoms.
struct PointAtomColumns {
    std::vector<int> atom;
    std::vector<float> x, y, z;
    std::array<std::vector<float>, 6> beta;
    bool anisotropic = false;
    bool betaSlopes = false;    // an atom's betas take their slopes
    bool everyOperator = true;  // every atom's range holds every operator
    std::vector<std::uint64_t> operators;
    std::vector<unsigned char> summed;
};
void PreparePointAtoms(std::span<const NuclearAtom<float>> atoms, int Nsym, PointAtomColumns& out);

// The operator sums of those atoms for the reflection's operator products,
// as a vector loop, into their entries of the workspace's columns.
void SumPointAtoms(const PointAtomColumns& points, std::span<const NuclearAtom<float>> atoms,
                   std::span<const NuclearWorkspace<float>::Operator> operators, bool sines, bool derivatives,
                   NuclearWorkspace<float>& work);
// The slopes of F2 in those atoms' coordinates, Biso and Occ as a vector
// loop, into work.slopes (the point atoms' order), from the sums
// SumPointAtoms left in `work`, the factors NuclearSums set there and its
// result r. With `keep`, when the point atoms are all the atoms they stay
// there (work.slopesKept); otherwise they are added to the gradients (the
// coordinates' where the atom takes them).
void PointAtomSlopesOfF2(const PointAtomColumns& points, std::span<const NuclearAtom<float>> atoms,
                         const NuclearResult<float>& r, float s2, bool noFriedel, NuclearWorkspace<float>& work,
                         bool keep, std::span<AtomGradient<float>> gradients);

// Whether operator s (1-based) of a reduced set of Nsym operators belongs to
// an atom's range: In or Fin 0: all; Fin < In: none; In 1: 1..Fin; otherwise
// the identity and In..Fin.
inline bool OperatorInRange(int In, int Fin, int s, int Nsym) {
    if (In == 0 || Fin == 0) return s <= Nsym;
    if (Fin < In) return false;
    if (In == 1) return s <= Fin;
    return s == 1 || (s >= In && s <= Fin);
}

// The fractional part of a phase in cycles, brought into [-1/2, 1/2] so that
// the sine and cosine of large arguments keep their precision.
template <class T>
T ReducedCycles(T cycles) {
    return cycles - std::nearbyint(cycles);
}

// h' = H R (the reflection as a row vector times the rotation).
template <class T>
std::array<T, 3> RotatedIndices(const std::array<T, 3>& H, const RotationMatrix& R) {
    std::array<T, 3> h{};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) h[j] += H[i] * T(R[i][j]);
    return h;
}

// The reflection's products with each operator.
template <class T>
void PrepareOperators(std::span<const SymmetryOperator> operators, const std::array<T, 3>& H,
                      std::vector<typename NuclearWorkspace<T>::Operator>& out) {
    out.resize(operators.size());
    for (std::size_t s = 0; s < operators.size(); ++s) {
        out[s].h = RotatedIndices(H, operators[s].op.R);
        T Ht{};
        for (int i = 0; i < 3; ++i) Ht += H[i] * T(operators[s].op.t[i]);
        out[s].Ht = ReducedCycles(Ht / T(kTranslationDenominator));
    }
}

// The products of h' that the six betas multiply in the exponent
// (h1^2, h2^2, h3^2, 2 h1 h2, 2 h1 h3, 2 h2 h3).
template <class T>
std::array<T, 6> BetaProducts(const std::array<T, 3>& h) {
    return {h[0] * h[0], h[1] * h[1], h[2] * h[2], T(2) * h[0] * h[1], T(2) * h[0] * h[2], T(2) * h[1] * h[2]};
}

// The slots (first ... end-1, 0-based) whose slopes the operator sums of an
// atom give: the coordinates, the betas, an object's parameters. Biso and
// Occ move F2 through the scattering factor alone.
template <class T, class F>
void AtomSlopeRanges(const NuclearAtom<T>& a, F&& range) {
    if (a.positionSlopes) range(0, 3);
    if (a.betaSlopes) range(12, 18);
    if (a.object) range(18, kAtomParameters);
}

// F2 from the atoms' sums A_j, B_j over the operators (held in `work` by
// the last evaluation of the reflection) at s2: each atom's f exp(-Biso s2)
// Occ times its sums, the atoms in order, the partial structure factor, the
// Friedel term. A_j and B_j do not depend on s2 (point atoms), so F2 at
// another s2 of the same reflection takes this alone, with the atoms'
// scattering factors at that s2.
template <class T>
NuclearResult<T> NuclearSums(const NuclearPhase<T>& phase, std::span<const NuclearAtom<T>> atoms, T s2,
                             const std::array<T, 2>* partial, NuclearWorkspace<T>& work) {
    NuclearResult<T> r;
    for (std::size_t j = 0; j < atoms.size(); ++j) {
        const NuclearAtom<T>& a = atoms[j];
        const T temperature = std::exp(-a.Biso * s2);
        const T foOcc = a.scattering.f * temperature, fiOcc = a.scattering.fpp * temperature;
        const T fo = foOcc * a.Occ, fi = fiOcc * a.Occ;
        work.temperature[j] = temperature;
        work.foOcc[j] = foOcc;
        work.fiOcc[j] = fiOcc;
        work.fo[j] = fo;
        work.fi[j] = fi;
        r.AR += fo * work.A[j];
        r.BR += fo * work.B[j];
        r.AI += fi * work.A[j];
        r.BI += fi * work.B[j];
    }
    if (partial != nullptr) {
        r.AR += (*partial)[0];
        r.BR += (*partial)[1];
    }
    r.F2 = r.AR * r.AR + r.BR * r.BR + r.AI * r.AI + r.BI * r.BI;
    if (phase.noFriedel) r.F2 += T(2) * (r.AI * r.BR - r.BI * r.AR);
    return r;
}

// F2 of the reflection H (h, k, l plus any propagation vector) at
// s2 = sin^2(theta)/lambda^2. `partial`, when given, is a partial structure
// factor A + iB read with the reflection, added to AR and BR. When
// `gradients` is not empty (one entry per atom) the derivatives of F2 are
// added to it.
//
// The reflection's products with the operators (PrepareOperators) depend on
// nothing refined: a caller that evaluates one reflection for many models
// prepares them once and calls NuclearStructureFactorPrepared.
template <class T>
NuclearResult<T> NuclearStructureFactorPrepared(const NuclearPhase<T>& phase, std::span<const NuclearAtom<T>> atoms,
                                                std::span<const typename NuclearWorkspace<T>::Operator> operators,
                                                T s2, const std::array<T, 2>* partial, NuclearWorkspace<T>& work,
                                                std::span<AtomGradient<T>> gradients) {
    const T twoPi = T(2) * std::numbers::pi_v<T>;
    const bool derivatives = !gradients.empty();
    const int Nsym = static_cast<int>(operators.size());
    const bool sines = phase.Cen == 1;
    work.Size(atoms.size());
    work.slopesKept = false;

    NuclearResult<T> r;
    // A point atom scatters with g = 1 and no shape derivatives; the factor
    // of an object atom is computed per operator into `computed`.
    static const ObjectFactor<T> point{};
    ObjectFactor<T> computed;
    const PointAtomColumns* points = nullptr;
    if constexpr (std::is_same_v<T, float>) {
        // Columns made for other atoms are not read.
        if (phase.points != nullptr && phase.points->summed.size() == atoms.size()) points = phase.points;
        if (points != nullptr) SumPointAtoms(*points, atoms, operators, sines, derivatives, work);
    }
    for (std::size_t j = 0; j < atoms.size(); ++j) {
        if (points != nullptr && points->summed[j]) continue;
        const NuclearAtom<T>& a = atoms[j];
        const bool anisotropic = a.beta != std::array<T, 6>{};
        AtomGradient<T>& dA = work.slopesA[j];
        AtomGradient<T>& dB = work.slopesB[j];
        // Without derivatives only the two sums are needed, kept in locals
        // across the operators (the rest is set below); with them only the
        // slopes the atom takes are summed (the others are left as they are
        // and never read).
        if (derivatives)
            AtomSlopeRanges(a, [&dA, &dB](int first, int end) {
                std::fill(dA.begin() + first, dA.begin() + end, T(0));
                std::fill(dB.begin() + first, dB.begin() + end, T(0));
            });
        T sumA{}, sumB{};
        for (int s = 1; s <= Nsym; ++s) {
            if (!OperatorInRange(a.In, a.Fin, s, Nsym)) continue;
            const auto& op = operators[static_cast<std::size_t>(s - 1)];
            const std::array<T, 3>& h = op.h;
            const T phi = twoPi * ReducedCycles(h[0] * a.x[0] + h[1] * a.x[1] + h[2] * a.x[2] + op.Ht);
            // An isotropic atom (all betas 0) skips the exponential, and the
            // products of h' unless the derivatives ask for them.
            std::array<T, 6> q{};
            const bool betaSlopes = derivatives && a.betaSlopes;
            if (anisotropic || betaSlopes) q = BetaProducts(h);
            T Tp = T(1);
            if (anisotropic) {
                T exponent{};
                for (int m = 0; m < 6; ++m) exponent += a.beta[m] * q[m];
                Tp = std::exp(-exponent);
            }
            const bool shaped = a.object && phase.objectFactor != nullptr;
            if (shaped) computed = (*phase.objectFactor)(a.atom, s2, h, derivatives);
            const ObjectFactor<T>& object = shaped ? computed : point;
            const T c = std::cos(phi) * Tp;
            const T sine = std::sin(phi) * Tp;  // also for the position derivatives of a centric phase
            const T sn = sines ? sine : T(0);
            sumA += c * object.g;
            sumB += sn * object.g;
            if (!derivatives) continue;
            // d(cos phi)/dx_k = -2 pi h'_k sin phi, d(sin phi)/dx_k = 2 pi h'_k cos phi.
            if (a.positionSlopes)
                for (int k = 0; k < 3; ++k) {
                    dA[k] -= twoPi * h[k] * sine * object.g;
                    if (sines) dB[k] += twoPi * h[k] * c * object.g;
                }
            if (betaSlopes)
                for (int m = 0; m < 6; ++m) {
                    dA[12 + m] -= q[m] * c * object.g;
                    dB[12 + m] -= q[m] * sn * object.g;
                }
            if (a.object) {
                for (int p = 18; p < kAtomParameters; ++p) {
                    dA[p] += object.dg[p] * c;
                    dB[p] += object.dg[p] * sn;
                }
            }
        }
        work.A[j] = sumA;
        work.B[j] = sumB;
    }
    r = NuclearSums(phase, atoms, s2, partial, work);
    if (!derivatives) return r;

    // dF2 = 2 (AR dAR + BR dBR + AI dAI + BI dBI), plus, without the Friedel
    // average, 2 (dAI BR + AI dBR - dBI AR - BI dAR); each atom parameter
    // moves the four sums through fo, fi (Biso, Occ) or A_j, B_j.
    const auto add = [&](AtomGradient<T>& g, int p, T dAR, T dBR, T dAI, T dBI) {
        T d = T(2) * (r.AR * dAR + r.BR * dBR + r.AI * dAI + r.BI * dBI);
        if (phase.noFriedel) d += T(2) * (dAI * r.BR + r.AI * dBR - dBI * r.AR - r.BI * dAR);
        g[p] += d;
    };
    // The point atoms' coordinates, Biso and Occ as one vector loop.
    if constexpr (std::is_same_v<T, float>) {
        if (points != nullptr)
            PointAtomSlopesOfF2(*points, atoms, r, s2, phase.noFriedel, work, phase.keepPointSlopes, gradients);
    }
    for (std::size_t j = 0; j < atoms.size(); ++j) {
        const T fo = work.fo[j], fi = work.fi[j], A = work.A[j], B = work.B[j];
        const AtomGradient<T>& dA = work.slopesA[j];
        const AtomGradient<T>& dB = work.slopesB[j];
        AtomGradient<T>& g = gradients[j];
        const bool summed = points != nullptr && points->summed[j];
        AtomSlopeRanges(atoms[j], [&](int first, int end) {
            if (summed && first == 0) return;
            for (int p = first; p < end; ++p) {
                if (dA[p] == T(0) && dB[p] == T(0)) continue;
                add(g, p, fo * dA[p], fo * dB[p], fi * dA[p], fi * dB[p]);
            }
        });
        if (summed) continue;
        // Biso: dfo = -s2 fo. Occ: dfo = f exp(-Biso s2), formed directly so
        // that an occupancy of 0 has its derivative too.
        add(g, 3, -s2 * fo * A, -s2 * fo * B, -s2 * fi * A, -s2 * fi * B);
        add(g, 4, work.foOcc[j] * A, work.foOcc[j] * B, work.fiOcc[j] * A, work.fiOcc[j] * B);
    }
    return r;
}

// The same with the operator products of H prepared here, in the workspace.
template <class T>
NuclearResult<T> NuclearStructureFactor(const NuclearPhase<T>& phase, std::span<const NuclearAtom<T>> atoms,
                                        const std::array<T, 3>& H, T s2, const std::array<T, 2>* partial,
                                        NuclearWorkspace<T>& work, std::span<AtomGradient<T>> gradients) {
    PrepareOperators<T>(phase.operators, H, work.operators);
    return NuclearStructureFactorPrepared<T>(phase, atoms, work.operators, s2, partial, work, gradients);
}

// The phase psi of F(H) in radians, in [0, 2 pi): from the sine of
// Im F / |F| (clamped to +-1) and the sign of Re F for Cen = 1; 0 or pi by
// the sign of Re F for a centric phase. 0 when |F(H)|^2 is below 1E-5.
template <class T>
T StructureFactorPhase(const NuclearResult<T>& r, int Cen) {
    const T pi = std::numbers::pi_v<T>;
    const T re = r.A(), im = r.B();
    if (Cen != 1) return re >= T(0) ? T(0) : pi;
    const T modulus2 = re * re + im * im;
    T psi = T(0);
    if (modulus2 >= T(1.0e-5)) {
        T sine = im / std::sqrt(modulus2);
        if (std::abs(sine) > T(1)) sine = sine > T(0) ? T(1) : T(-1);
        psi = std::asin(sine);
    }
    if (re < T(0)) psi = pi - psi;
    if (psi < T(0)) psi += T(2) * pi;
    return psi;
}

extern template NuclearResult<float> NuclearStructureFactorPrepared<float>(
    const NuclearPhase<float>&, std::span<const NuclearAtom<float>>,
    std::span<const NuclearWorkspace<float>::Operator>, float, const std::array<float, 2>*, NuclearWorkspace<float>&,
    std::span<AtomGradient<float>>);
extern template NuclearResult<float> NuclearStructureFactor<float>(const NuclearPhase<float>&,
                                                                   std::span<const NuclearAtom<float>>,
                                                                   const std::array<float, 3>&, float,
                                                                   const std::array<float, 2>*,
                                                                   NuclearWorkspace<float>&,
                                                                   std::span<AtomGradient<float>>);

}  // namespace pellamar
