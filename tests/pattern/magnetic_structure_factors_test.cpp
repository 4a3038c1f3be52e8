// Magnetic and conical structure factors against values worked out
// independently in the test: a hand-derived antiferromagnet, a direct
// Cartesian evaluation of the magnetic interaction vector (Halpern and
// Johnson 1939), real-space supercells whose moments are written out cell by
// cell (propagation vectors, their opposites, self-conjugate vectors, cones),
// and the invariants (no intensity along the moments, none for a change of
// setting).
#include "pattern/magnetic_structure_factors.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace pellamar {
namespace {

using Complex = std::complex<double>;
using Vec = std::array<double, 3>;
using CVec = std::array<Complex, 3>;
using std::numbers::pi;
constexpr double kDegreeInRadians = pi / 180.0;

// ---- An independent Cartesian description of a cell -----------------------------

struct Cell {
    double a, b, c, alpha, beta, gamma;  // angstrom, degrees

    // Direct axes as Cartesian vectors: a along x, b in the xy plane.
    std::array<Vec, 3> Axes() const {
        const double ca = std::cos(alpha * kDegreeInRadians), cb = std::cos(beta * kDegreeInRadians), cg = std::cos(gamma * kDegreeInRadians),
                     sg = std::sin(gamma * kDegreeInRadians);
        const double cx = c * cb, cy = c * (ca - cb * cg) / sg;
        return {Vec{a, 0, 0}, Vec{b * cg, b * sg, 0}, Vec{cx, cy, std::sqrt(c * c - cx * cx - cy * cy)}};
    }
    // The Cartesian scattering vector (without 2 pi) of reciprocal components H:
    // q.a_i = H_i.
    Vec Reciprocal(const Vec& H) const {
        const auto A = Axes();
        // Solve A^T q = H by Cramer's rule.
        const auto det3 = [](const Vec& x, const Vec& y, const Vec& z) {
            return x[0] * (y[1] * z[2] - y[2] * z[1]) - x[1] * (y[0] * z[2] - y[2] * z[0]) +
                   x[2] * (y[0] * z[1] - y[1] * z[0]);
        };
        // Rows of A^T are the axes.
        const double d = det3(A[0], A[1], A[2]);
        Vec q{};
        for (int col = 0; col < 3; ++col) {
            std::array<Vec, 3> m = A;
            for (int row = 0; row < 3; ++row) m[row][col] = H[row];
            q[col] = det3(m[0], m[1], m[2]) / d;
        }
        return q;
    }
    double S2(const Vec& H) const {
        const Vec q = Reciprocal(H);
        return (q[0] * q[0] + q[1] * q[1] + q[2] * q[2]) / 4;
    }
    // A vector of components along the unit vectors of a, b, c as Cartesian.
    template <class V>
    V Cartesian(const V& m) const {
        const auto A = Axes();
        const double len[3] = {a, b, c};
        V out{};
        for (int i = 0; i < 3; ++i)
            for (int x = 0; x < 3; ++x) out[x] += m[i] * (A[i][x] / len[i]);
        return out;
    }
    std::array<float, 3> Lengths() const { return {float(a), float(b), float(c)}; }
    std::array<double, 3> Cosines() const {
        return {std::cos(alpha * kDegreeInRadians), std::cos(beta * kDegreeInRadians), std::cos(gamma * kDegreeInRadians)};
    }
};

// |M_perp|^2 of a complex Cartesian magnetic structure factor.
double PerpendicularSquare(const CVec& F, const Vec& q) {
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
    Complex along = 0;
    for (int i = 0; i < 3; ++i) along += F[i] * (q[i] / n);
    double sum = 0;
    for (int i = 0; i < 3; ++i) sum += std::norm(F[i] - along * (q[i] / n));
    return sum;
}

// ---- Building the program's inputs --------------------------------------------------

SymmetryOperator Operator(const RotationMatrix& R, const TranslationVector& t24,
                          std::vector<std::pair<RotationMatrix, float>> magnetic) {
    SymmetryOperator s;
    s.op.R = R;
    s.op.t = t24;
    for (std::size_t j = 0; j < magnetic.size(); ++j) {
        s.magnetic[j].M = magnetic[j].first;
        s.magnetic[j].MPhas = magnetic[j].second;
    }
    return s;
}
const RotationMatrix kIdentity = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
const RotationMatrix kMinusIdentity = {{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};

template <class T = double>
MagneticPhase<T> PhaseOf(const Cell& cell, const std::vector<SymmetryOperator>& ops, const PropagationList* list) {
    MagneticPhase<T> p;
    p.operators = ops;
    p.cellLengths = {T(cell.a), T(cell.b), T(cell.c)};
    const auto c = cell.Cosines();
    p.cellCosines = {T(c[0]), T(c[1]), T(c[2])};
    p.sinGamma = T(std::sin(cell.gamma * kDegreeInRadians));
    p.vectors = list;
    return p;
}

double F2Of(const MagneticPhase<double>& phase, const std::vector<MagneticAtom<double>>& atoms, const Vec& H,
            double s2, const ReflectionVector& v) {
    MagneticWorkspace<double> work;
    return MagneticStructureFactor<double>(phase, atoms, H, s2, v, work, {}).F2;
}

// ---- A simple antiferromagnet, by hand -------------------------------------------

// Two moments +m and -m related by the body-centring translation given as an
// operator whose magnetic matrix is -1: F = 2 P m exp(2 pi i H.x) when
// h + k + l is odd, 0 when even, so F2 = 4 P^2 (|m|^2 - (e.m)^2) with
// e.m = sum H_i m_i / a_i / |H| in an orthorhombic cell.
TEST(MagneticStructureFactors, BodyCentredAntiferromagnetByHand) {
    const Cell cell{4.0, 5.0, 6.0, 90, 90, 90};
    const std::vector<SymmetryOperator> ops = {Operator(kIdentity, {0, 0, 0}, {{kIdentity, 0.0f}}),
                                               Operator(kIdentity, {12, 12, 12}, {{kMinusIdentity, 0.0f}})};
    MagneticAtom<double> atom;
    atom.x = {0.1, 0.2, 0.3};
    atom.Biso = 0.4;
    atom.Occ = 0.5;
    atom.real = {1.5, -0.7, 2.0};
    atom.formFactor = 0.8;
    const auto phase = PhaseOf(cell, ops, nullptr);
    const Vec lengths = {4.0, 5.0, 6.0};
    for (const Vec& H : {Vec{1, 0, 0}, Vec{0, 1, 2}, Vec{2, 1, 2}, Vec{1, 1, 1}, Vec{3, 0, 2}, Vec{1, 1, 0}}) {
        const double s2 = cell.S2(H);
        const double P = 0.2696 * 0.8 * 0.5 * std::exp(-0.4 * s2);
        double m2 = 0, em = 0, h2 = 0;
        for (int i = 0; i < 3; ++i) {
            m2 += atom.real[i] * atom.real[i];
            em += H[i] * atom.real[i] / lengths[i];
            h2 += H[i] * H[i] / (lengths[i] * lengths[i]);
        }
        const bool odd = (int(H[0] + H[1] + H[2]) % 2) != 0;
        const double expected = odd ? 4 * P * P * (m2 - em * em / h2) : 0.0;
        EXPECT_NEAR(F2Of(phase, {atom}, H, s2, {}), expected, 1e-12 * (1 + expected));
    }
}

// ---- A direct Cartesian evaluation of the published formula --------------------------

// A monoclinic P 21 structure (unique axis b, beta 104 degrees) with two
// magnetic-matrix sets, complex moments, moment phases, betas and a general
// propagation vector; the reference sums the Cartesian moment vectors of
// every operator image with their phase factors and projects them
// perpendicular to the Cartesian scattering vector.
struct MonoclinicModel {
    Cell cell{5.1, 6.3, 7.2, 90, 104, 90};
    RotationMatrix twofold = {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
    std::vector<SymmetryOperator> ops;
    std::vector<MagneticAtom<double>> atoms;
    PropagationList list;

    MonoclinicModel() {
        const RotationMatrix minusTwofold = {{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
        ops = {Operator(kIdentity, {0, 0, 0}, {{kIdentity, 0.0f}, {kIdentity, 0.0f}}),
               Operator(twofold, {0, 12, 0}, {{twofold, 0.25f}, {minusTwofold, 0.0f}})};
        MagneticAtom<double> a;
        a.x = {0.12, 0.31, 0.27};
        a.Biso = 0.5;
        a.Occ = 0.9;
        a.beta = {0.003, 0.002, 0.004, 0.0005, -0.0007, 0.0003};
        a.real = {1.2, -0.4, 2.1};
        a.imaginary = {0.3, 1.1, -0.6};
        a.MagPh = 0.13;
        a.Mag = 1;
        a.formFactor = 0.7;
        atoms.push_back(a);
        a.x = {0.61, 0.05, 0.83};
        a.Biso = 0.8;
        a.Occ = 0.4;
        a.beta = {};
        a.real = {-0.8, 1.7, 0.2};
        a.imaginary = {0.0, -0.5, 0.9};
        a.MagPh = -0.31;
        a.Mag = 2;
        a.formFactor = 0.55;
        atoms.push_back(a);
        list.k = {{0.13f, 0.0f, 0.21f}};
    }

    // nu and sigma as the Fourier-coefficient convention gives them.
    double Direct(const Vec& H, double nu, double sigma, bool useVector) const {
        CVec F{};
        for (const auto& atom : atoms) {
            const double s2 = cell.S2(H);
            const double P = 0.2696 * atom.formFactor * atom.Occ * std::exp(-atom.Biso * s2);
            CVec m{};
            for (int i = 0; i < 3; ++i) m[i] = Complex(nu * atom.real[i], -sigma * nu * atom.imaginary[i]);
            for (const auto& s : ops) {
                const auto& mm = s.magnetic[static_cast<std::size_t>(atom.Mag - 1)];
                CVec turned{};
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c) turned[r] += double(mm.M[r][c]) * m[c];
                Vec image{};
                for (int r = 0; r < 3; ++r) {
                    image[r] = s.op.t[r] / 24.0;
                    for (int c = 0; c < 3; ++c) image[r] += s.op.R[r][c] * atom.x[c];
                }
                // The anisotropic factor of the image: exp(-(HR) beta (HR)^T).
                Vec h{};
                for (int j = 0; j < 3; ++j)
                    for (int i = 0; i < 3; ++i) h[j] += H[i] * s.op.R[i][j];
                const auto& b = atom.beta;
                const double Tp = std::exp(-(b[0] * h[0] * h[0] + b[1] * h[1] * h[1] + b[2] * h[2] * h[2] +
                                             2 * b[3] * h[0] * h[1] + 2 * b[4] * h[0] * h[2] + 2 * b[5] * h[1] * h[2]));
                const double phase = 2 * pi *
                                     ((useVector ? sigma : -1.0) * (atom.MagPh + mm.MPhas) +
                                      H[0] * image[0] + H[1] * image[1] + H[2] * image[2]);
                const CVec cart = cell.Cartesian(turned);
                for (int x = 0; x < 3; ++x) F[x] += P * Tp * std::polar(1.0, phase) * cart[x];
            }
        }
        return PerpendicularSquare(F, cell.Reciprocal(H));
    }
};

TEST(MagneticStructureFactors, MatchDirectCartesianEvaluation) {
    const MonoclinicModel model;
    const auto phase = PhaseOf(model.cell, model.ops, &model.list);
    for (int signedIndex : {1, -1}) {
        const ReflectionVector v = ResolveReflectionVector(model.list, signedIndex);
        for (const std::array<int, 3>& hkl : {std::array<int, 3>{1, 0, 0}, {0, 1, 1}, {2, -1, 1}, {-1, 2, 3}, {3, 1, -2}}) {
            const Vec H = {hkl[0] + v.k[0], hkl[1] + v.k[1], hkl[2] + v.k[2]};
            const double expected = model.Direct(H, 0.5, v.opposite ? 1.0 : -1.0, true);
            EXPECT_NEAR(F2Of(phase, model.atoms, H, model.cell.S2(H), v), expected, 1e-11 * (1 + expected))
                << signedIndex << " " << hkl[0] << hkl[1] << hkl[2];
        }
    }
}

// The same structure with the axes relabelled (a' = c, b' = a, c' = b): the
// coordinates, indices, moments, operators and magnetic matrices follow; F2
// stays the same.
TEST(MagneticStructureFactors, ChangeOfSettingLeavesIntensityUnchanged) {
    const MonoclinicModel model;
    MonoclinicModel other;
    const auto perm = [](const Vec& v) { return Vec{v[2], v[0], v[1]}; };
    const auto permMatrix = [](const RotationMatrix& R) {
        // R' = P R P^-1 with x' = P x, P taking (x, y, z) to (z, x, y).
        const int from[3] = {2, 0, 1};
        RotationMatrix out{};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) out[r][c] = R[from[r]][from[c]];
        return out;
    };
    other.cell = {model.cell.c, model.cell.a, model.cell.b, model.cell.gamma, model.cell.alpha, model.cell.beta};
    for (std::size_t s = 0; s < other.ops.size(); ++s) {
        other.ops[s].op.R = permMatrix(model.ops[s].op.R);
        const auto& t = model.ops[s].op.t;
        other.ops[s].op.t = {t[2], t[0], t[1]};
        for (int j = 0; j < 2; ++j) other.ops[s].magnetic[j].M = permMatrix(model.ops[s].magnetic[j].M);
    }
    for (std::size_t j = 0; j < other.atoms.size(); ++j) {
        auto& a = other.atoms[j];
        const auto& b = model.atoms[j];
        a.x = perm(b.x);
        a.real = perm(b.real);
        a.imaginary = perm(b.imaginary);
        // beta11 beta22 beta33 beta12 beta13 beta23 in the new labels.
        a.beta = {b.beta[2], b.beta[0], b.beta[1], b.beta[4], b.beta[5], b.beta[3]};
    }
    other.list.k = {{model.list.k[0][2], model.list.k[0][0], model.list.k[0][1]}};
    const auto phase = PhaseOf(model.cell, model.ops, &model.list);
    const auto otherPhase = PhaseOf(other.cell, other.ops, &other.list);
    for (int signedIndex : {1, -1}) {
        const ReflectionVector v = ResolveReflectionVector(model.list, signedIndex);
        const ReflectionVector w = ResolveReflectionVector(other.list, signedIndex);
        for (const Vec& hkl : {Vec{1, 0, 0}, Vec{0, 1, 1}, Vec{2, -1, 1}, Vec{-1, 2, 3}}) {
            const Vec H = {hkl[0] + v.k[0], hkl[1] + v.k[1], hkl[2] + v.k[2]};
            const Vec Hp = {hkl[2] + w.k[0], hkl[0] + w.k[1], hkl[1] + w.k[2]};
            const double f = F2Of(phase, model.atoms, H, model.cell.S2(H), v);
            EXPECT_GT(f, 1e-4);
            EXPECT_NEAR(F2Of(otherPhase, other.atoms, Hp, other.cell.S2(Hp), w), f, 1e-6 * f);
        }
    }
}

// No magnetic intensity when the scattering vector is parallel to every
// moment: moments along c with H = (0 0 l) in an orthorhombic cell, and
// moments along a with H = (2 -1 0), which is parallel to a in a hexagonal cell.
TEST(MagneticStructureFactors, NoIntensityAlongTheMoments) {
    struct Case {
        Cell cell;
        Vec moment, H;
    };
    const RotationMatrix twofoldZ = {{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
    const Case cases[] = {{{4.0, 5.0, 6.0, 90, 90, 90}, {0, 0, 1.7}, {0, 0, 3}},
                          {{4.0, 4.0, 6.5, 90, 90, 120}, {2.2, 0, 0}, {2, -1, 0}}};
    for (const Case& c : cases) {
        const std::vector<SymmetryOperator> ops = {Operator(kIdentity, {0, 0, 0}, {{kIdentity, 0.0f}}),
                                                   Operator(twofoldZ, {0, 0, 12}, {{twofoldZ, 0.0f}})};
        MagneticAtom<double> a;
        a.x = {0.17, 0.29, 0.41};
        a.Occ = 1;
        a.real = c.moment;
        a.formFactor = 0.9;
        const auto phase = PhaseOf(c.cell, ops, nullptr);
        EXPECT_NEAR(F2Of(phase, {a}, c.H, c.cell.S2(c.H), {}), 0.0, 1e-12);
        // Any other direction scatters.
        const Vec other = {c.H[0] + 1, c.H[1], c.H[2]};
        EXPECT_GT(F2Of(phase, {a}, other, c.cell.S2(other), {}), 1e-3);
    }
}

// The spherical form in a hexagonal cell: the moment given by modulus and
// angles is the Cartesian vector (sin t cos p, sin t sin p, cos t) with x along
// a and z along c.
TEST(MagneticStructureFactors, SphericalMomentsAreCartesianDirections) {
    const Cell cell{4.2, 4.2, 6.8, 90, 90, 120};
    const std::vector<SymmetryOperator> ops = {Operator(kIdentity, {0, 0, 0}, {{kIdentity, 0.0f}})};
    MagneticAtom<double> a;
    a.x = {0.3, 0.1, 0.25};
    a.Occ = 1;
    a.formFactor = 1;
    a.real = {2.5, 37.0, 71.0};       // Rm Rphi Rtheta
    a.imaginary = {0.8, -20.0, 140.0};
    auto phase = PhaseOf(cell, ops, nullptr);
    phase.spherical = true;
    const auto cart = [](double m, double p, double t) {
        return Vec{m * std::sin(t * kDegreeInRadians) * std::cos(p * kDegreeInRadians), m * std::sin(t * kDegreeInRadians) * std::sin(p * kDegreeInRadians),
                   m * std::cos(t * kDegreeInRadians)};
    };
    const Vec R = cart(2.5, 37.0, 71.0), I = cart(0.8, -20.0, 140.0);
    for (const Vec& H : {Vec{1, 0, 0}, Vec{1, 2, 1}, Vec{0, 0, 2}, Vec{2, -1, 3}}) {
        CVec F{};
        const double phi = 2 * pi * (H[0] * a.x[0] + H[1] * a.x[1] + H[2] * a.x[2]);
        for (int x = 0; x < 3; ++x) F[x] = 0.2696 * Complex(R[x], I[x]) * std::polar(1.0, phi);
        const double expected = PerpendicularSquare(F, cell.Reciprocal(H));
        EXPECT_NEAR(F2Of(phase, {a}, H, cell.S2(H), {}), expected, 1e-12 * (1 + expected));
    }
}

// ---- Supercells written out cell by cell -------------------------------------

// The moments m_j(l) = R_j cos 2 pi (k.l + psi_j) + I_j sin 2 pi (k.l + psi_j)
// of N cells along one axis, summed with their phase factors at Q; the
// intensity per cell is |M_perp|^2 / N^2.
struct SupercellModel {
    Cell cell{4.0, 4.5, 5.0, 90, 90, 90};
    std::vector<MagneticAtom<double>> atoms;

    SupercellModel() {
        MagneticAtom<double> a;
        a.x = {0.1, 0.2, 0.05};
        a.Occ = 1;
        a.formFactor = 1;
        a.real = {1.0, 0.0, 0.5};
        a.imaginary = {0.0, 1.2, 0.0};
        a.MagPh = 0.1;
        atoms.push_back(a);
        a.x = {0.6, 0.7, 0.55};
        a.real = {0.0, -1.0, 0.3};
        a.imaginary = {0.8, 0.0, 0.0};
        a.MagPh = 0.35;
        atoms.push_back(a);
    }

    double Intensity(const Vec& H, const Vec& k, int N, int axis) const {
        CVec F{};
        for (int n = 0; n < N; ++n) {
            Vec l{};
            l[axis] = n;
            for (const auto& a : atoms) {
                const double angle = 2 * pi * (k[0] * l[0] + k[1] * l[1] + k[2] * l[2] + a.MagPh);
                Vec m{};
                for (int i = 0; i < 3; ++i) m[i] = a.real[i] * std::cos(angle) + a.imaginary[i] * std::sin(angle);
                const Vec cart = cell.Cartesian(m);
                const double phase =
                    2 * pi * (H[0] * (a.x[0] + l[0]) + H[1] * (a.x[1] + l[1]) + H[2] * (a.x[2] + l[2]));
                for (int x = 0; x < 3; ++x) F[x] += 0.2696 * cart[x] * std::polar(1.0, phase);
            }
        }
        return PerpendicularSquare(F, cell.Reciprocal(H)) / (N * N);
    }
};

TEST(MagneticStructureFactors, PropagationVectorsMatchSupercells) {
    const SupercellModel model;
    const std::vector<SymmetryOperator> ops = {Operator(kIdentity, {0, 0, 0}, {{kIdentity, 0.0f}})};
    // k = (0 0 1/3): three cells along c. The list as read (satellites +1 and
    // -1) and the augmented list (vector 2 is -k).
    PropagationList plain, augmented;
    plain.k = {{0.0f, 0.0f, 1.0f / 3.0f}};
    augmented.k = {{0.0f, 0.0f, 1.0f / 3.0f}, {0.0f, 0.0f, -1.0f / 3.0f}};
    augmented.augmented = true;
    const Vec k = {0, 0, 1.0 / 3.0};
    for (const Vec& hkl : {Vec{1, 0, 0}, Vec{0, 1, 1}, Vec{1, 1, -1}, Vec{2, 1, 0}, Vec{0, 0, 1}}) {
        for (int sign : {1, -1}) {
            const Vec H = {hkl[0] + sign * k[0], hkl[1] + sign * k[1], hkl[2] + sign * k[2]};
            const double expected = model.Intensity(H, k, 3, 2);
            for (const PropagationList* list : {&plain, &augmented}) {
                const int index = sign > 0 ? 1 : (list->augmented ? 2 : -1);
                const ReflectionVector v = ResolveReflectionVector(*list, index);
                EXPECT_NEAR(v.k[2], sign / 3.0f, 1e-7f);
                const auto phase = PhaseOf(model.cell, ops, list);
                EXPECT_NEAR(F2Of(phase, model.atoms, H, model.cell.S2(H), v), expected, 1e-9 * (1 + expected))
                    << hkl[0] << hkl[1] << hkl[2] << " sign " << sign << " augmented " << list->augmented;
            }
        }
    }
    // A self-conjugate vector (1/2 0 0) with real moments: two cells along a,
    // the coefficient is the moment itself (nu = 1).
    SupercellModel real = model;
    for (auto& a : real.atoms) {
        a.imaginary = {};
        a.MagPh = 0;
    }
    PropagationList half;
    half.k = {{0.5f, 0.0f, 0.0f}};
    const auto phase = PhaseOf(real.cell, ops, &half);
    const ReflectionVector v = ResolveReflectionVector(half, 1);
    EXPECT_EQ(MagneticAmplitudeFactor(half, v), 1.0f);
    for (const Vec& hkl : {Vec{0, 1, 0}, Vec{1, 1, 2}, Vec{-1, 0, 1}}) {
        const Vec H = {hkl[0] + 0.5, hkl[1], hkl[2]};
        const double expected = real.Intensity(H, {0.5, 0, 0}, 2, 0);
        EXPECT_NEAR(F2Of(phase, real.atoms, H, real.cell.S2(H), v), expected, 1e-9 * (1 + expected));
    }
    // With Hel = 1 the coefficient is halved.
    half.Hel = 1;
    EXPECT_EQ(MagneticAmplitudeFactor(half, v), 0.5f);
}

// Atom selection by Vek: an atom takes part only in the reflections of its
// vector; -v adds the opposite vector (augmented) or the next one.
TEST(MagneticStructureFactors, AtomSelectionByPropagationVector) {
    PropagationList plain, augmented;
    plain.k = {{0.1f, 0, 0}, {0, 0.2f, 0}, {0, 0, 0.3f}};
    augmented.k = {{0.1f, 0, 0}, {0, 0.2f, 0}, {-0.1f, 0, 0}, {0, -0.2f, 0}};
    augmented.augmented = true;
    struct Case {
        const PropagationList* list;
        int Vek, reflection;
        bool selected;
    };
    const Case cases[] = {{&plain, 0, 0, true},       {&plain, 0, 2, true},       {&plain, 2, 2, true},
                          {&plain, 2, 1, false},      {&plain, 2, 0, false},      {&plain, -2, 3, true},
                          {&plain, -2, 2, true},      {&plain, -2, 1, false},     {&plain, 2, -2, true},
                          {&augmented, -1, 3, true},  {&augmented, -1, 1, true},  {&augmented, -1, 2, false},
                          {&augmented, 1, 3, false},  {&augmented, 1, -1, false}, {&augmented, 3, -1, true}};
    for (const Case& c : cases) {
        const ReflectionVector v = ResolveReflectionVector(*c.list, c.reflection);
        EXPECT_EQ(SelectsReflection(c.Vek, *c.list, v), c.selected)
            << "Vek " << c.Vek << " reflection " << c.reflection << " augmented " << c.list->augmented;
    }
    // sigma: +1 for the appended opposite vectors and for a negative index.
    EXPECT_EQ(MagneticPhaseSign(ResolveReflectionVector(augmented, 3)), 1.0f);
    EXPECT_EQ(MagneticPhaseSign(ResolveReflectionVector(augmented, 1)), -1.0f);
    EXPECT_EQ(MagneticPhaseSign(ResolveReflectionVector(plain, -1)), 1.0f);
    EXPECT_EQ(MagneticPhaseSign(ResolveReflectionVector(plain, 1)), -1.0f);
}

// A combined phase that is centric for magnetism keeps the real part with
// half the prefactor; the imaginary part is not formed.
TEST(MagneticStructureFactors, CentricPhaseKeepsTheRealPart) {
    const MonoclinicModel model;
    auto phase = PhaseOf(model.cell, model.ops, nullptr);
    auto atoms = model.atoms;
    const Vec H = {1, 2, 1};
    const double s2 = model.cell.S2(H);
    MagneticWorkspace<double> work;
    const auto full = MagneticStructureFactor<double>(phase, atoms, H, s2, {}, work, {});
    phase.acentric = false;
    phase.prefactorScale = 0.5;
    const auto centric = MagneticStructureFactor<double>(phase, atoms, H, s2, {}, work, {});
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(centric.Mr[i], full.Mr[i] / 2, 1e-12);
        EXPECT_EQ(centric.Mi[i], 0.0);
    }
}

// ---- Conical structures ---------------------------------------------------------

// A cone about c (axis angles theta = 0) in an orthorhombic cell with
// k = (0 0 1/4): the moments
//   m_j(l) = P6 [cos P7 c^ + sin P7 (cos a x^ + sin a y^)], a = 2 pi (k.l + P8_j),
// written out over four cells, give the fundamental and satellite intensities.
TEST(ConicalStructureFactors, MatchASupercellOfTheCone) {
    const Cell cell{4.0, 4.5, 5.0, 90, 90, 90};
    std::vector<ConicalAtom<double>> atoms(2);
    atoms[0].x = {0.1, 0.2, 0.05};
    atoms[0].moment = 2.0;
    atoms[0].halfAngle = 35.0;
    atoms[0].phase = 0.1;
    atoms[1].x = {0.6, 0.7, 0.55};
    atoms[1].moment = 1.4;
    atoms[1].halfAngle = 35.0;
    atoms[1].phase = 0.37;
    for (auto& a : atoms) {
        a.Occ = 1;
        a.formFactor = 1;
    }
    ConicalPhase<double> phase;
    phase.axisPhi = 20.0;
    phase.axisTheta = 0.0;
    phase.cellLengths = {4.0, 4.5, 5.0};
    phase.cosGamma = 0.0;
    phase.sinGamma = 1.0;
    const Vec k = {0, 0, 0.25};
    const auto supercell = [&](const Vec& H) {
        CVec F{};
        for (int n = 0; n < 4; ++n) {
            for (const auto& a : atoms) {
                const double angle = 2 * pi * (k[2] * n + a.phase);
                const double b = a.halfAngle * kDegreeInRadians;
                const Vec m = {a.moment * std::sin(b) * std::cos(angle), a.moment * std::sin(b) * std::sin(angle),
                               a.moment * std::cos(b)};
                const double ph = 2 * pi * (H[0] * a.x[0] + H[1] * a.x[1] + H[2] * (a.x[2] + n));
                for (int x = 0; x < 3; ++x) F[x] += 0.2696 * m[x] * std::polar(1.0, ph);
            }
        }
        return PerpendicularSquare(F, cell.Reciprocal(H)) / 16;
    };
    for (const Vec& hkl : {Vec{1, 0, 0}, Vec{1, 1, 1}, Vec{0, 1, 2}, Vec{2, -1, 1}, Vec{0, 0, 1}}) {
        const double fundamental = ConicalStructureFactor<double>(phase, atoms, hkl, cell.S2(hkl), false, -1, {}).F2;
        EXPECT_NEAR(fundamental, supercell(hkl), 1e-10);
        for (int sign : {1, -1}) {
            const Vec H = {hkl[0], hkl[1], hkl[2] + sign * 0.25};
            const double satellite =
                ConicalStructureFactor<double>(phase, atoms, H, cell.S2(H), true, sign > 0 ? -1.0 : 1.0, {}).F2;
            EXPECT_NEAR(satellite, supercell(H), 1e-10) << hkl[0] << hkl[1] << hkl[2] << " " << sign;
        }
    }
    // A fundamental reflection along the cone axis: q = 0.
    const auto along = ConicalStructureFactor<double>(phase, atoms, Vec{0, 0, 2}, cell.S2({0, 0, 2}), false, -1, {});
    EXPECT_NEAR(along.q, 0.0, 1e-15);
    EXPECT_NEAR(along.F2, 0.0, 1e-15);
}

// The closed form in a hexagonal cell with a tilted axis: q = |1 - eta^2| or
// (1 + eta^2)/4, eta the cosine between H and the axis.
TEST(ConicalStructureFactors, ClosedFormWithATiltedAxis) {
    const Cell cell{4.2, 4.2, 6.8, 90, 90, 120};
    ConicalAtom<double> a;
    a.x = {0.2, 0.3, 0.1};
    a.Biso = 0.6;
    a.Occ = 0.75;
    a.moment = 3.0;
    a.halfAngle = 50.0;
    a.phase = 0.2;
    a.formFactor = 0.65;
    ConicalPhase<double> phase;
    phase.axisPhi = 30.0;
    phase.axisTheta = 40.0;
    phase.cellLengths = {4.2, 4.2, 6.8};
    phase.cosGamma = std::cos(120 * kDegreeInRadians);
    phase.sinGamma = std::sin(120 * kDegreeInRadians);
    const Vec axis = {std::sin(40 * kDegreeInRadians) * std::cos(30 * kDegreeInRadians), std::sin(40 * kDegreeInRadians) * std::sin(30 * kDegreeInRadians),
                      std::cos(40 * kDegreeInRadians)};
    const std::vector<ConicalAtom<double>> atoms = {a};
    for (const Vec& H : {Vec{1, 0, 0}, Vec{1, 1, 1}, Vec{2, -1, 3}, Vec{0.1, 0.2, 1.3}}) {
        const Vec q = cell.Reciprocal(H);
        const double eta = (q[0] * axis[0] + q[1] * axis[1] + q[2] * axis[2]) /
                           std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
        const double s2 = cell.S2(H);
        const double amplitude = 0.2696 * 0.65 * 0.75 * std::exp(-0.6 * s2) * 3.0;
        const double fundamental = std::abs(1 - eta * eta) * std::pow(amplitude * std::cos(50 * kDegreeInRadians), 2);
        const double satellite = (1 + eta * eta) / 4 * std::pow(amplitude * std::sin(50 * kDegreeInRadians), 2);
        EXPECT_NEAR((ConicalStructureFactor<double>(phase, atoms, H, s2, false, -1, {}).F2), fundamental, 1e-12);
        EXPECT_NEAR((ConicalStructureFactor<double>(phase, atoms, H, s2, true, -1, {}).F2), satellite, 1e-12);
    }
}

}  // namespace
}  // namespace pellamar
