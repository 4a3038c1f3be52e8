// Every analytic derivative of F2 against central finite differences, in
// double, over one table of structure kinds (the cctbx reference structures
// with and without the Friedel average, an object atom, a partial structure
// factor, an atom of occupancy 0, magnetic structures in Cartesian and
// spherical form, centric and acentric, with and without propagation
// vectors, conical fundamentals and satellites) and parameter kinds
// (positions, Biso, Occ, betas, object parameters, moments, moment phases,
// cone parameters and the cone axis).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

#include "pattern/magnetic_structure_factors.h"
#include "pattern/scattering_factor.h"
#include "pattern/structure_factor_test_support.h"
#include "pattern/structure_factors.h"

namespace pellamar {
namespace {

using Params = std::vector<AtomGradient<double>>;  // slot values of each atom (entry n - 1 for slot n)
using Gradients = std::vector<AtomGradient<double>>;

struct DerivativeCase {
    std::string name;
    Params params;
    // F2 of the parameters; the analytic derivatives when `gradients` is given.
    std::function<double(const Params&, Gradients*)> evaluate;
    std::vector<std::pair<int, int>> checked;  // (atom, slot)
    // The same F2 by the float kernel, where the case has one.
    std::function<double(const Params&, Gradients*)> evaluateFloat = nullptr;
    // And with the point atoms summed as the vector loop.
    std::function<double(const Params&, Gradients*)> evaluatePoints = nullptr;
};

// The finite-difference step of each kind of slot, in the slot's own unit.
double Step(int slot) {
    if (slot <= 3) return 1e-6;   // fractional coordinates
    if (slot == 4) return 1e-5;   // Biso
    if (slot == 5) return 1e-6;   // Occ
    if (slot <= 11) return 1e-5;  // moments, angles in degrees, cone parameters
    if (slot == 12) return 1e-7;  // moment phase
    if (slot <= 18) return 1e-7;  // betas
    return 1e-6;                  // object parameters
}

std::vector<std::pair<int, int>> Slots(int atoms, std::initializer_list<int> slots) {
    std::vector<std::pair<int, int>> list;
    for (int a = 0; a < atoms; ++a)
        for (int s : slots) list.emplace_back(a, s);
    return list;
}

// ---- Nuclear cases ---------------------------------------------------------------

struct NuclearModel {
    SymmetrySet set;
    SpeciesTable species;
    std::array<double, 3> H{};
    double s2 = 0;
    bool noFriedel = false;
    bool object = false;  // atom 0 is an object with a made-up smooth form factor
    bool partial = false;
};

// g = p19 exp(-p20 |h'|^2 / 100) (1 + p21 h'_1 / 10) and its derivatives.
template <class T>
ObjectFactor<T> MadeUpObject(const AtomGradient<double>& p, const std::array<T, 3>& h) {
    const T h2 = h[0] * h[0] + h[1] * h[1] + h[2] * h[2];
    const T e = std::exp(T(-p[19]) * h2 / 100), lin = 1 + T(p[20]) * h[0] / 10;
    ObjectFactor<T> o;
    o.g = T(p[18]) * e * lin;
    o.dg[18] = e * lin;
    o.dg[19] = T(-p[18]) * h2 / 100 * e * lin;
    o.dg[20] = T(p[18]) * e * h[0] / 10;
    return o;
}

// F2 by the kernel in scalar type T (double for the tests, float as the
// program runs it); the parameters and gradients are handed over in double.
template <class T = double>
double EvaluateNuclear(const NuclearModel& m, const Params& params, Gradients* gradients, bool pointSums = false) {
    std::vector<NuclearAtom<T>> atoms;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        NuclearAtom<T> a;
        a.x = {T(p[0]), T(p[1]), T(p[2])};
        a.Biso = T(p[3]);
        a.Occ = T(p[4]);
        for (int k = 0; k < 6; ++k) a.beta[k] = T(p[12 + k]);
        a.scattering = ScatteringFactor(m.species, static_cast<int>(i) + 1, 0, T(m.s2));
        a.object = m.object && i == 0;
        a.atom = static_cast<int>(i);
        atoms.push_back(a);
    }
    const ObjectFactorFunction<T> object = [&](int atom, T, const std::array<T, 3>& h, bool) {
        return MadeUpObject<T>(params[static_cast<std::size_t>(atom)], h);
    };
    NuclearPhase<T> phase;
    phase.operators = m.set.operators;
    phase.Cen = m.set.Cen;
    phase.noFriedel = m.noFriedel;
    phase.objectFactor = &object;
    PointAtomColumns points;
    if constexpr (std::is_same_v<T, float>) {
        if (pointSums) {
            PreparePointAtoms(atoms, static_cast<int>(m.set.operators.size()), points);
            phase.points = &points;
        }
    }
    const std::array<T, 2> partial = {T(1.7), T(-0.9)};
    NuclearWorkspace<T> work;
    std::vector<AtomGradient<T>> g(gradients != nullptr ? params.size() : 0, AtomGradient<T>{});
    const std::array<T, 3> H = {T(m.H[0]), T(m.H[1]), T(m.H[2])};
    const T F2 = NuclearStructureFactor<T>(phase, atoms, H, T(m.s2), m.partial ? &partial : nullptr, work,
                                           std::span<AtomGradient<T>>(g))
                     .F2;
    if (gradients != nullptr) {
        gradients->assign(params.size(), AtomGradient<double>{});
        for (std::size_t i = 0; i < g.size(); ++i)
            for (std::size_t k = 0; k < g[i].size(); ++k) (*gradients)[i][k] = g[i][k];
    }
    return F2;
}

void AddNuclearCases(std::vector<DerivativeCase>& cases) {
    const auto structures = testing::ReadReferenceStructures();
    ASSERT_EQ(structures.size(), 7u);
    for (const auto& s : structures) {
        NuclearModel m;
        m.set = testing::SymmetryFromTexts(s.operators, s.centring);
        Params params;
        for (std::size_t i = 0; i < s.atoms.size(); ++i) {
            const auto& r = s.atoms[i];
            Species& sp = m.species(static_cast<int>(i) + 1);
            for (int c = 0; c < 9; ++c) sp.values[static_cast<std::size_t>(c)] = static_cast<float>(r.coefficients[c]);
            sp.Dfp = static_cast<float>(r.fp);
            sp.Dfpp = static_cast<float>(r.fpp);
            AtomGradient<double> p{};
            p[0] = r.x[0], p[1] = r.x[1], p[2] = r.x[2], p[3] = r.Biso, p[4] = r.Occ;
            // Small betas everywhere, so that their derivatives are taken away from 0 too.
            for (int k = 0; k < 6; ++k) p[12 + k] = r.beta[k] + 0.001 * (k + 1) * (k < 3 ? 1 : 0.2);
            params.push_back(p);
        }
        bool anomalous = false;
        for (const auto& a : s.atoms) anomalous |= a.fpp != 0.0;
        for (std::size_t r = 0; r < 2; ++r) {
            const auto& refl = s.reflections[r * 11 + 3];
            m.H = {double(refl.hkl[0]), double(refl.hkl[1]), double(refl.hkl[2])};
            m.s2 = refl.s2;
            for (bool noFriedel : {false, true}) {
                if (noFriedel && !anomalous) continue;
                m.noFriedel = noFriedel;
                cases.push_back({s.name + (noFriedel ? " |F(H)|^2" : " averaged"), params,
                                 [m](const Params& p, Gradients* g) { return EvaluateNuclear(m, p, g); },
                                 Slots(static_cast<int>(params.size()), {1, 2, 3, 4, 5, 13, 14, 15, 16, 17, 18}),
                                 [m](const Params& p, Gradients* g) { return EvaluateNuclear<float>(m, p, g); },
                                 [m](const Params& p, Gradients* g) { return EvaluateNuclear<float>(m, p, g, true); }});
            }
        }
    }
    // An acentric model with f'' where every extra case is tried: an object
    // atom, a partial structure factor with the Friedel pairs kept apart, and an
    // atom of occupancy 0.
    NuclearModel m;
    m.set = testing::SymmetryFromTexts({"x,y,z", "-y,x-y,z+1/3", "-x+y,-x,z+2/3", "y,x,-z"}, {});
    m.H = {2, -1, 3};
    m.s2 = 0.21;
    for (int i = 1; i <= 3; ++i) {
        Species& sp = m.species(i);
        sp.values = {};
        sp.values[0] = 3.0f + i, sp.values[1] = 12.0f, sp.values[2] = 1.5f, sp.values[3] = 2.0f, sp.values[8] = 0.8f;
        sp.Dfp = 0.3f * i;
        sp.Dfpp = 0.45f + 0.1f * i;
    }
    Params params(3, AtomGradient<double>{});
    params[0] = {0.13, 0.27, 0.41, 0.7, 0.8};
    params[0][12] = 0.004, params[0][13] = 0.003, params[0][14] = 0.005, params[0][15] = 0.001;
    params[0][18] = 1.3, params[0][19] = 0.8, params[0][20] = 0.4;
    params[1] = {0.61, 0.09, 0.77, 1.1, 0.6};
    params[1][16] = -0.0008, params[1][17] = 0.0006;
    params[2] = {0.35, 0.52, 0.18, 0.4, 0.0};
    for (bool noFriedel : {false, true}) {
        m.noFriedel = noFriedel;
        m.object = true;
        m.partial = false;
        cases.push_back({std::string("object atom") + (noFriedel ? " |F(H)|^2" : ""), params,
                         [m](const Params& p, Gradients* g) { return EvaluateNuclear(m, p, g); },
                         Slots(3, {1, 2, 3, 4, 5, 13, 14, 15, 16, 17, 18, 19, 20, 21})});
        m.object = false;
        m.partial = true;
        cases.push_back({std::string("partial F") + (noFriedel ? " |F(H)|^2" : ""), params,
                         [m](const Params& p, Gradients* g) { return EvaluateNuclear(m, p, g); },
                         Slots(3, {1, 2, 3, 4, 5, 13, 14, 15, 16, 17, 18})});
    }
}

// ---- Magnetic cases --------------------------------------------------------------

struct MagneticModel {
    std::vector<SymmetryOperator> ops;
    std::array<double, 3> cell{};      // lengths
    std::array<double, 3> cosines{};   // cos alpha, beta, gamma
    bool spherical = false, acentric = true;
    double scale = 1;
    PropagationList list;
    int vector = 0;
    std::array<int, 3> hkl{};
    std::vector<int> Mag;
};

double EvaluateMagnetic(const MagneticModel& m, const Params& params, Gradients* gradients) {
    MagneticPhase<double> phase;
    phase.operators = m.ops;
    phase.spherical = m.spherical;
    phase.acentric = m.acentric;
    phase.prefactorScale = m.scale;
    phase.cellLengths = m.cell;
    phase.cellCosines = m.cosines;
    phase.sinGamma = std::sqrt(1 - m.cosines[2] * m.cosines[2]);
    phase.vectors = &m.list;
    const ReflectionVector v = ResolveReflectionVector(m.list, m.vector);
    const std::array<double, 3> H = {m.hkl[0] + v.k[0], m.hkl[1] + v.k[1], m.hkl[2] + v.k[2]};
    // s2 of an orthogonal-enough stand-in metric: the kernel only needs a value.
    const double s2 = 0.25 * (H[0] * H[0] / (m.cell[0] * m.cell[0]) + H[1] * H[1] / (m.cell[1] * m.cell[1]) +
                              H[2] * H[2] / (m.cell[2] * m.cell[2]));
    std::vector<MagneticAtom<double>> atoms;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        MagneticAtom<double> a;
        a.x = {p[0], p[1], p[2]};
        a.Biso = p[3];
        a.Occ = p[4];
        a.real = {p[5], p[6], p[7]};
        a.imaginary = {p[8], p[9], p[10]};
        a.MagPh = p[11];
        for (int k = 0; k < 6; ++k) a.beta[k] = p[12 + k];
        a.Mag = m.Mag[i];
        a.formFactor = 0.6 + 0.1 * static_cast<double>(i);
        atoms.push_back(a);
    }
    MagneticWorkspace<double> work;
    if (gradients != nullptr) gradients->assign(params.size(), AtomGradient<double>{});
    return MagneticStructureFactor<double>(phase, atoms, H, s2, v, work,
                                           gradients != nullptr ? std::span<AtomGradient<double>>(*gradients)
                                                                : std::span<AtomGradient<double>>())
        .F2;
}

void AddMagneticCases(std::vector<DerivativeCase>& cases) {
    const RotationMatrix I = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const RotationMatrix two = {{{-1, 0, 0}, {0, 1, 0}, {0, 0, -1}}};
    const RotationMatrix minusTwo = {{{1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
    const RotationMatrix three = {{{0, -1, 0}, {1, -1, 0}, {0, 0, 1}}};
    MagneticModel m;
    SymmetryOperator s;
    s.magnetic[0].M = I;
    s.magnetic[1].M = I;
    m.ops.push_back(s);
    s.op.R = two;
    s.op.t = {0, 12, 0};
    s.magnetic[0] = {two, 0.25f};
    s.magnetic[1] = {minusTwo, 0.0f};
    m.ops.push_back(s);
    m.cell = {5.1, 6.3, 7.2};
    m.cosines = {0.0, std::cos(104.0 * std::numbers::pi / 180), 0.0};
    m.Mag = {1, 2};
    Params params(2, AtomGradient<double>{});
    params[0] = {0.12, 0.31, 0.27, 0.5, 0.9, 1.2, -0.4, 2.1, 0.3, 1.1, -0.6, 0.13,
                 0.003, 0.002, 0.004, 0.0005, -0.0007, 0.0003};
    params[1] = {0.61, 0.05, 0.83, 0.8, 0.4, -0.8, 1.7, 0.2, 0.0, -0.5, 0.9, -0.31};
    const auto all = Slots(2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18});

    m.list.k = {{0.13f, 0.0f, 0.21f}};
    for (int vector : {1, -1}) {
        m.vector = vector;
        m.hkl = {2, -1, 1};
        cases.push_back({"magnetic P21, k vector " + std::to_string(vector), params,
                         [m](const Params& p, Gradients* g) { return EvaluateMagnetic(m, p, g); }, all});
    }
    m.list = {};
    m.vector = 0;
    m.hkl = {1, 2, 1};
    cases.push_back({"magnetic P21, no vector", params,
                     [m](const Params& p, Gradients* g) { return EvaluateMagnetic(m, p, g); }, all});
    m.acentric = false;
    m.scale = 0.5;
    cases.push_back({"magnetic P21, centric", params,
                     [m](const Params& p, Gradients* g) { return EvaluateMagnetic(m, p, g); }, all});

    // Spherical moments in a trigonal cell with a threefold axis; augmented list.
    MagneticModel h;
    SymmetryOperator t;
    t.magnetic[0].M = I;
    h.ops.push_back(t);
    t.op.R = three;
    t.op.t = {0, 0, 8};
    t.magnetic[0] = {three, 0.1f};
    h.ops.push_back(t);
    h.cell = {4.2, 4.2, 6.8};
    h.cosines = {0.0, 0.0, -0.5};
    h.spherical = true;
    h.Mag = {1, 1};
    h.list.k = {{0.0f, 0.0f, 0.3f}, {0.0f, 0.0f, -0.3f}};
    h.list.augmented = true;
    Params sph(2, AtomGradient<double>{});
    sph[0] = {0.21, 0.14, 0.33, 0.4, 0.8, 2.3, 35.0, 62.0, 0.7, -40.0, 110.0, 0.05, 0.002, 0.002, 0.003};
    sph[1] = {0.57, 0.71, 0.09, 0.9, 0.5, 1.6, 200.0, 20.0, 1.1, 80.0, 45.0, 0.4, 0.001, 0.003, 0.002};
    for (int vector : {1, 2}) {
        h.vector = vector;
        h.hkl = {1, 1, 2};
        cases.push_back({"magnetic spherical, augmented vector " + std::to_string(vector), sph,
                         [h](const Params& p, Gradients* g) { return EvaluateMagnetic(h, p, g); },
                         Slots(2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})});
    }
}

// ---- Conical cases ----------------------------------------------------------------

double EvaluateConical(bool satellite, double sigma, const Params& params, Gradients* gradients) {
    ConicalPhase<double> phase;
    phase.axisPhi = params[0][8];
    phase.axisTheta = params[0][9];
    phase.cellLengths = {4.2, 4.2, 6.8};
    phase.cosGamma = -0.5;
    phase.sinGamma = std::sqrt(0.75);
    std::vector<ConicalAtom<double>> atoms;
    for (std::size_t i = 0; i < params.size(); ++i) {
        const auto& p = params[i];
        ConicalAtom<double> a;
        a.x = {p[0], p[1], p[2]};
        a.Biso = p[3];
        a.Occ = p[4];
        a.moment = p[5];
        a.halfAngle = p[6];
        a.phase = p[7];
        a.formFactor = 0.7 - 0.1 * static_cast<double>(i);
        atoms.push_back(a);
    }
    const std::array<double, 3> H = satellite ? std::array<double, 3>{1, 2, 1 + sigma * -0.23}
                                              : std::array<double, 3>{1, 2, 1};
    const double s2 = 0.25 * ((H[0] * H[0] + H[1] * H[1] + H[0] * H[1]) * 4 / (3 * 4.2 * 4.2) + H[2] * H[2] / (6.8 * 6.8));
    if (gradients != nullptr) gradients->assign(params.size(), AtomGradient<double>{});
    return ConicalStructureFactor<double>(phase, atoms, H, s2, satellite, sigma,
                                          gradients != nullptr ? std::span<AtomGradient<double>>(*gradients)
                                                               : std::span<AtomGradient<double>>())
        .F2;
}

void AddConicalCases(std::vector<DerivativeCase>& cases) {
    Params params(2, AtomGradient<double>{});
    params[0] = {0.1, 0.2, 0.05, 0.5, 0.9, 2.0, 35.0, 0.1, 25.0, 50.0};
    params[1] = {0.6, 0.7, 0.55, 0.3, 0.7, 1.4, 28.0, 0.37};
    auto slots = Slots(2, {1, 2, 3, 4, 5, 6, 7, 8});
    slots.emplace_back(0, 9);
    slots.emplace_back(0, 10);
    cases.push_back({"conical fundamental", params,
                     [](const Params& p, Gradients* g) { return EvaluateConical(false, -1, p, g); }, slots});
    for (double sigma : {-1.0, 1.0})
        cases.push_back({"conical satellite sigma " + std::to_string(int(sigma)), params,
                         [sigma](const Params& p, Gradients* g) { return EvaluateConical(true, sigma, p, g); },
                         slots});
}

TEST(StructureFactorDerivatives, EveryParameterAgainstCentralDifferences) {
    std::vector<DerivativeCase> cases;
    AddNuclearCases(cases);
    AddMagneticCases(cases);
    AddConicalCases(cases);
    ASSERT_GT(cases.size(), 25u);
    for (const DerivativeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Gradients analytic;
        const double F2 = c.evaluate(c.params, &analytic);
        ASSERT_GT(F2, 1e-6);
        for (const auto& [atom, slot] : c.checked) {
            const double h = Step(slot);
            Params up = c.params, down = c.params;
            up[static_cast<std::size_t>(atom)][static_cast<std::size_t>(slot - 1)] += h;
            down[static_cast<std::size_t>(atom)][static_cast<std::size_t>(slot - 1)] -= h;
            const double numeric = (c.evaluate(up, nullptr) - c.evaluate(down, nullptr)) / (2 * h);
            const double value = analytic[static_cast<std::size_t>(atom)][static_cast<std::size_t>(slot - 1)];
            EXPECT_NEAR(value, numeric, 2e-6 * (std::abs(numeric) + F2) + 1e-9)
                << "atom " << atom << " slot " << slot;
        }
    }
}

// F2 and the analytic derivatives of a float evaluation of case c at
// `params`, held to the double central differences within single-precision
// tolerances; the number of derivatives checked.
int CheckFloatAgainstDouble(const DerivativeCase& c, const Params& params,
                            const std::function<double(const Params&, Gradients*)>& evaluateFloat) {
    Gradients analytic;
    const double F2 = evaluateFloat(params, &analytic);
    const double F2double = c.evaluate(params, nullptr);
    EXPECT_GT(F2double, 1e-6);
    EXPECT_NEAR(F2, F2double, 1e-4 * F2double);  // sums that partly cancel
    int checked = 0;
    for (const auto& [atom, slot] : c.checked) {
        const double h = Step(slot);
        Params up = params, down = params;
        up[static_cast<std::size_t>(atom)][static_cast<std::size_t>(slot - 1)] += h;
        down[static_cast<std::size_t>(atom)][static_cast<std::size_t>(slot - 1)] -= h;
        const double numeric = (c.evaluate(up, nullptr) - c.evaluate(down, nullptr)) / (2 * h);
        const double value = analytic[static_cast<std::size_t>(atom)][static_cast<std::size_t>(slot - 1)];
        EXPECT_NEAR(value, numeric, 1e-4 * (std::abs(numeric) + F2double)) << "atom " << atom << " slot " << slot;
        ++checked;
    }
    return checked;
}

// The float instantiation the program runs, on the cases of the cctbx
// reference structures. A float central difference of a sum over operators
// drowns in rounding, so the float kernel's F2 and analytic derivatives are
// held to the double central differences, within single-precision tolerances.
TEST(StructureFactorDerivatives, FloatNuclearKernelAgainstCentralDifferences) {
    std::vector<DerivativeCase> cases;
    AddNuclearCases(cases);
    int checked = 0;
    for (const DerivativeCase& c : cases) {
        if (!c.evaluateFloat) continue;
        SCOPED_TRACE(c.name);
        checked += CheckFloatAgainstDouble(c, c.params, c.evaluateFloat);
    }
    EXPECT_GT(checked, 100);
}

// The point atoms' operator sums as the vector loop, on the same cases: every
// atom anisotropic, and every atom isotropic but the first (isotropic and
// anisotropic lanes side by side); F2 and the slopes of the coordinates,
// Biso, Occ and the betas held to the double central differences as above.
TEST(StructureFactorDerivatives, FloatPointAtomSumsAgainstCentralDifferences) {
    std::vector<DerivativeCase> cases;
    AddNuclearCases(cases);
    int checked = 0;
    for (const DerivativeCase& c : cases) {
        if (!c.evaluatePoints) continue;
        for (const bool isotropic : {false, true}) {
            SCOPED_TRACE(c.name + (isotropic ? ", isotropic but the first" : ""));
            Params params = c.params;
            if (isotropic)
                for (std::size_t a = 1; a < params.size(); ++a) std::fill_n(params[a].begin() + 12, 6, 0.0);
            checked += CheckFloatAgainstDouble(c, params, c.evaluatePoints);
        }
    }
    EXPECT_GT(checked, 200);
}

}  // namespace
}  // namespace pellamar
