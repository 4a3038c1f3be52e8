// Form factors of scattering objects: the amplitudes against direct numerical
// integration of each body at arbitrary orientations, the one-dimensional
// functions against 60-digit values from tiny to large arguments, the
// derivatives of g and of F2 with respect to the shape parameters against
// central differences, and the objects as the structure factor of a phase
// takes them from the model store.
#include "pattern/object_form_factors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "crystal/cell.h"
#include "crystal/scattering_tables.h"
#include "io/program_stop.h"
#include "model/model_store.h"
#include "pattern/phase_structure_factors.h"
#include "pattern/store_records.h"
#include "pattern/structure_factor_test_support.h"
#include "run/job_driver.h"
#include "support/minimal_control_file.h"
#include "support/reference_file.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "ui/terminal/terminal_ui.h"

namespace pellamar {
namespace {

using std::numbers::pi;

// tests/data/object_form_factor_references.txt, written by
// make_object_form_factor_references.py.
struct BodyCase {
    std::string key;
    CellParameters cell{};
    std::array<double, 3> h{};
    std::array<double, 13> p{};  // slots 19-31
    double g = 0.0;
};
struct FunctionCase {
    std::string name;
    double x = 0.0, f = 0.0, slope = 0.0;
};

void LoadReferences(std::vector<BodyCase>& bodies, std::vector<FunctionCase>& functions) {
    std::ifstream in = testing::OpenReference(std::string(PELLAMAR_TEST_DATA) + "/object_form_factor_references.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first.empty() || first[0] == '#') continue;
        if (first == "function") {
            FunctionCase f;
            words >> f.name >> f.x >> f.f >> f.slope;
            functions.push_back(f);
            continue;
        }
        BodyCase b;
        b.key = first;
        for (float& v : b.cell) words >> v;
        for (double& v : b.h) words >> v;
        for (double& v : b.p) words >> v;
        words >> b.g;
        bodies.push_back(b);
    }
    ASSERT_EQ(bodies.size(), 24u);
    ASSERT_EQ(functions.size(), 32u);
}

struct FormFactorStore {
    std::ostringstream logText, boxText;
    TerminalUI ui{logText, boxText};
    ModelStore store{ui};
};

// A phase of the given cell in P 1 with one object atom of the given key at
// the origin, its slots 19-31 set to p.
void ObjectPhase(ModelStore& store, const std::string& key, const CellParameters& cell,
                 const std::array<double, 13>& p) {
    Species& s = store.model.species(1);
    s.name = Key4(key);
    s.object = true;
    store.model.species.NSpecies = 1;
    PhaseRecord phase;
    phase.Nat = 1;
    phase.symmetry = testing::SymmetryFromTexts({"x,y,z"}, {});
    std::string failure;
    EXPECT_TRUE(CellReciprocalMetric(cell, phase.reciprocalMetric, failure)) << failure;
    store.phases.push_back(phase);
    AtomRecord a;
    a.label = key.substr(0, 4);
    a.type = key;
    a.species = -1;
    a.slots.Value(5) = 1.0f;
    for (int k = 0; k < 13; ++k) a.slots.Value(19 + k) = static_cast<float>(p[static_cast<std::size_t>(k)]);
    store.atoms.push_back(a);
}

// The object of a case as PrepareObjects leaves it, then with the case's
// parameters and orientation in double (the model keeps them in single).
PreparedObject WithParameters(PreparedObject o, const std::array<double, 13>& p, const Matrix3& B) {
    for (int k = 0; k < 13; ++k) o.p[static_cast<std::size_t>(18 + k)] = p[static_cast<std::size_t>(k)];
    const Orientation r = OrientationMatrix(p[7], p[8], p[9]);
    const auto product = [](const Matrix3& x, const Matrix3& y) {
        Matrix3 z{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) z[i][j] += x[i][k] * y[k][j];
        return z;
    };
    o.RB = product(r.R, B);
    for (std::size_t k = 0; k < 3; ++k) o.dRB[k] = product(r.dR[k], B);
    return o;
}

struct PreparedCase {
    PreparedObject object;
    Matrix3 B{};
    PreparedObject With(const std::array<double, 13>& p) const { return WithParameters(object, p, B); }
};

PreparedCase Prepared(const BodyCase& c) {
    FormFactorStore s;
    ObjectPhase(s.store, c.key, c.cell, c.p);
    ObjectTable table;
    EXPECT_TRUE(PrepareObjects(PhaseAtomsOf(s.store, 0), s.store.model.species, s.store.log, nullptr, table));
    PreparedCase out;
    out.B = CartesianReciprocalMatrix(s.store.phases[0].reciprocalMetric);
    out.object = WithParameters(table.atoms[0], c.p, out.B);
    return out;
}

double S2(const BodyCase& c) {
    ReciprocalMetricCoefficients m{};
    std::string failure;
    CellReciprocalMetric(c.cell, m, failure);
    return InverseDSquared<double>(m, c.h[0], c.h[1], c.h[2]) / 4.0;
}

TEST(ObjectFormFactors, AmplitudesMatchIntegralsOverTheBodies) {
    std::vector<BodyCase> bodies;
    std::vector<FunctionCase> functions;
    LoadReferences(bodies, functions);
    for (const BodyCase& c : bodies) {
        const PreparedObject o = Prepared(c).object;
        const double g = ObjectFormFactor(o, S2(c), c.h, false).g;
        // The amplitude at q = 0 sets the scale; the single-precision
        // reciprocal metric limits the agreement of q to about 1e-7.
        const double g0 = std::abs(ObjectFormFactor(o, 0.0, {0, 0, 0}, false).g);
        EXPECT_NEAR(g, c.g, 2e-6 * g0) << c.key << " h' " << c.h[0] << " " << c.h[1] << " " << c.h[2];
    }
}

// The functions through the amplitudes: a sphere of R = 1 and scale 1 at Q = x
// gives f(x), and d/dR = x f'(x); a cylinder of half-height 1/pi, radius 1
// and density 1 across its axis gives the disc's 2 J1(x)/x.
TEST(ObjectFormFactors, FunctionsStayExactFromTinyToLargeArguments) {
    std::vector<BodyCase> bodies;
    std::vector<FunctionCase> functions;
    LoadReferences(bodies, functions);
    for (const FunctionCase& c : functions) {
        ObjectParameters p{};
        double f = 0.0, slope = 0.0;
        if (c.name == "disc") {
            p[18] = 1.0, p[20] = 1.0 / pi, p[28] = 1.0;
            const ObjectAmplitude a = OrientedAmplitude(ObjectKind::kCylinders, p, {c.x, 0.0, 0.0});
            f = a.g, slope = a.dq[0];
        } else {
            p[18] = 1.0, p[19] = 1.0, p[20] = c.name == "sphere2" ? 2.0 : 1.0;
            const ObjectKind kind = c.name == "sinc" ? ObjectKind::kShell : ObjectKind::kSphere;
            const ObjectAmplitude a = SphereAmplitude(kind, p, c.x);
            f = a.g, slope = a.dp[18] / c.x;
        }
        EXPECT_NEAR(f, c.f, 2e-15) << c.name << " at " << c.x;
        EXPECT_NEAR(slope, c.slope, 1e-14 + 1e-12 * std::abs(c.slope)) << c.name << " slope at " << c.x;
    }
}

// Central differences of g with respect to slots 19-31 (dimensions, angles,
// densities), at small and large arguments.
TEST(ObjectFormFactors, ShapeDerivativesMatchCentralDifferences) {
    std::vector<BodyCase> bodies;
    std::vector<FunctionCase> functions;
    LoadReferences(bodies, functions);
    for (const BodyCase& c : bodies) {
        const double s2 = S2(c);
        const PreparedCase prepared = Prepared(c);
        const PreparedObject& o = prepared.object;
        const ObjectFactor<double> analytic = ObjectFormFactor(o, s2, c.h, true);
        for (int slot = 19; slot <= 31; ++slot) {
            const auto k = static_cast<std::size_t>(slot - 1);
            const double step = 1e-6 * std::max(1.0, std::abs(o.p[k]));
            std::array<double, 13> plus = c.p, minus = c.p;
            plus[k - 18] += step;
            minus[k - 18] -= step;
            const double numeric = (ObjectFormFactor(prepared.With(plus), s2, c.h, false).g -
                                    ObjectFormFactor(prepared.With(minus), s2, c.h, false).g) /
                                   (2 * step);
            const double g0 = std::abs(ObjectFormFactor(o, 0.0, {0, 0, 0}, false).g);
            EXPECT_NEAR(analytic.dg[k], numeric, 1e-6 * (g0 + std::abs(numeric))) << c.key << " slot " << slot;
        }
    }
}

// F2 of a phase of two symmetry-related objects (P 1 21 1) in double, with
// its derivatives with respect to the shape parameters against central
// differences of F2.
TEST(ObjectFormFactors, StructureFactorDerivativesOfShapeParameters) {
    std::vector<BodyCase> bodies;
    std::vector<FunctionCase> functions;
    LoadReferences(bodies, functions);
    const SymmetrySet set = testing::SymmetryFromTexts({"x,y,z", "-x,y+1/2,-z"}, {});
    for (const BodyCase& c : bodies) {
        const double s2 = S2(c);
        const PreparedCase prepared = Prepared(c);
        const auto F2 = [&](const std::array<double, 13>& p, AtomGradient<double>* gradient) {
            const PreparedObject o = prepared.With(p);
            const ObjectFactorFunction<double> object = [&](int, double s, const std::array<double, 3>& h, bool d) {
                return ObjectFormFactor(o, s, h, d);
            };
            NuclearPhase<double> phase;
            phase.operators = set.operators;
            phase.Cen = set.Cen;
            phase.objectFactor = &object;
            NuclearAtom<double> a;
            a.x = {0.13, 0.27, 0.41};
            a.Occ = 0.9;
            a.object = true;
            a.scattering = {1.0, 0.0};
            NuclearWorkspace<double> work;
            std::vector<AtomGradient<double>> g(gradient != nullptr ? 1 : 0);
            const double value = NuclearStructureFactor<double>(phase, std::span<const NuclearAtom<double>>(&a, 1), c.h,
                                                                s2, nullptr, work, std::span<AtomGradient<double>>(g))
                                     .F2;
            if (gradient != nullptr) *gradient = g[0];
            return value;
        };
        AtomGradient<double> analytic{};
        const double F2c = F2(c.p, &analytic);
        for (int slot = 19; slot <= 31; ++slot) {
            const auto k = static_cast<std::size_t>(slot - 19);
            const double step = 1e-6 * std::max(1.0, std::abs(c.p[k]));
            std::array<double, 13> plus = c.p, minus = c.p;
            plus[k] += step;
            minus[k] -= step;
            const double numeric = (F2(plus, nullptr) - F2(minus, nullptr)) / (2 * step);
            EXPECT_NEAR(analytic[static_cast<std::size_t>(slot - 1)], numeric, 1e-6 * (F2c + std::abs(numeric)) + 1e-9)
                << c.key << " slot " << slot;
        }
    }
}

// A sphere phase taken from the model store (single precision, as the
// program runs): F2 of an object at the origin of P 1 follows
// (scale 3 (sin x - x cos x)/x^3)^2, x = Q R, from the smallest to large
// arguments; the oriented objects are listed, and their angles are brought
// into [-pi, pi] in the model.
TEST(ObjectFormFactors, SpherePhaseFollowsTheClosedForm) {
    FormFactorStore s;
    const std::array<double, 13> p = {3.0, 1.5, 1.0};
    ObjectPhase(s.store, "SPHE", {10.0f, 10.0f, 10.0f, 90.0f, 90.0f, 90.0f}, p);
    StructureFactorWorkspace work;
    StructureFactorOptions options;
    options.cycle = 1;
    for (int h = 1; h <= 12; ++h) {
        StructureFactorReflection r;
        r.hkl = {h, h % 3, 0};
        r.s2 = static_cast<float>((h * h + (h % 3) * (h % 3)) / 400.0);
        StructureFactorValues out;
        PhaseStructureFactor(StructureFactorModelOf(s.store, 0), r, options, work, out, {});
        const double x = 4 * pi * std::sqrt(static_cast<double>(r.s2)) * 3.0;
        const double g = 1.5 * 3 * (std::sin(x) - x * std::cos(x)) / (x * x * x);
        EXPECT_NEAR(out.F2, g * g, 2e-6 * 1.5 * 1.5) << "h " << h;
    }
}

// The whole job: an X-ray pattern calculation of a phase of spheres of radius
// 1 A and scale 1.5 in P m 3 m (the sphere is the same under every
// operator): the squared structure factor of every reflection is
// (Nsym Occ 1.5 3 (sin x - x cos x)/x^3)^2 with x = Q R, through the first
// zero of the closed form at x = 4.49.
TEST(ObjectFormFactors, PatternOfASpherePhase) {
    testing::TempDir dir;
    std::string pcr = testing::kMinimalControlFile;
    const std::string atom = "Cu   CU     0.0 0.0 0.0 0.5 1.0   0   0   0\n  0.0 0.0 0.0 0.0 0.0\n";
    const std::size_t at = pcr.find(atom);
    ASSERT_NE(at, std::string::npos);
    pcr.replace(at, atom.size(),
                "Sp   SPHE   0.0 0.0 0.0 0.0 1.0   0   0   4\n  0.0 0.0 0.0 0.0 0.0\n"
                " 1.0 1.5 1.0 0.0 0.0 0.0 0.0\n  0.0 0.0 0.0 0.0 0.0 0.0 0.0\n"
                " 0.0 0.0 0.0 0.0 0.0 0.0 0.0\n  0.0 0.0 0.0 0.0 0.0 0.0 0.0\n");
    testing::WriteFile(dir.path() / "sphere.pcr", pcr);
    testing::ScriptedUI ui;
    ModelStore s(ui);
    s.run.controlCode = s.run.dataCode = "sphere";
    RunJob(s);
    const auto& list = s.reflections.reflections;
    ASSERT_GE(list.size(), 8u);
    ASSERT_EQ(s.calculated.records.size(), list.size());
    const double K = s.phases.at(0).symmetry.Nsym * 1.0 * 1.5;
    double smallest = 1e9, largest = 0;
    for (std::size_t j = 0; j < list.size(); ++j) {
        const ReflectionRecord& r = list[j];
        const double sq = InverseDSquared<double>(s.phases[0].reciprocalMetric, r.h, r.k, r.l);
        const double x = 2 * pi * std::sqrt(sq) * 1.0;
        const double g = K * 3 * (std::sin(x) - x * std::cos(x)) / (x * x * x);
        EXPECT_NEAR(s.calculated.records[j].F2, g * g, 1e-5 * K * K) << r.h << r.k << r.l;
        smallest = std::min(smallest, x);
        largest = std::max(largest, x);
    }
    EXPECT_LT(smallest, 2.0);
    EXPECT_GT(largest, 4.6);
}

TEST(ObjectFormFactors, OrientedObjectsAreListedAndTheirAnglesReduced) {
    FormFactorStore s;
    const std::array<double, 13> p = {2.0, 3.5, 4.0, 0, 0, 0, 0, 7.0, -4.0, 0.5, -1.0, 1.0};
    ObjectPhase(s.store, "CYLI", {10.0f, 10.0f, 10.0f, 90.0f, 90.0f, 90.0f}, p);
    testing::TempDir dir;
    s.store.units.Open(unit::kListing, (dir.path() / "job.out").string(), OpenStatus::kNew);
    ObjectTable table;
    ASSERT_TRUE(PrepareObjects(PhaseAtomsOf(s.store, 0), s.store.model.species, s.store.log, &s.store.units[unit::kListing], table));
    s.store.units.CloseAll();
    EXPECT_NEAR(s.store.atoms[0].slots.Value(26), 7.0 - 2 * pi, 1e-6);
    EXPECT_NEAR(s.store.atoms[0].slots.Value(27), -4.0 + 2 * pi, 1e-6);
    EXPECT_FLOAT_EQ(s.store.atoms[0].slots.Value(28), 0.5f);
    const std::string text = testing::ReadFile(dir.path() / "job.out");
    EXPECT_NE(text.find("                                 Form factor option\n"), std::string::npos) << text;
    EXPECT_NE(text.find("               " + std::string(52, '=') + "\n"), std::string::npos);
    EXPECT_NE(text.find(" ==> CYLI     0.00000 0.00000 0.00000\n"
                        "       Rint.=  2.000   Rext.=  3.500   Height=  4.000\n"
                        "       Th.= 2.283   Phi= 0.717   Chi= 0.500\n"
                        "       D.Sh1=  -1.000   D.sh2=   1.000\n"),
              std::string::npos)
        << text;
}

// An oriented object numbered above 100 in its phase ends the run; a sphere
// there does not (it needs no set-up).
TEST(ObjectFormFactors, OrientedObjectBeyondTheHundredthAtomStops) {
    for (const std::string key : {"ELLI", "SPHE"}) {
        FormFactorStore s;
        ObjectPhase(s.store, key, {10.0f, 10.0f, 10.0f, 90.0f, 90.0f, 90.0f}, {2.0, 1.0, 1.0, 1.0});
        for (int i = 0; i < 100; ++i) s.store.atoms.push_back(s.store.atoms[0]);
        s.store.phases[0].Nat = 101;
        ObjectTable table;
        bool stopped = false;
        try {
            PrepareObjects(PhaseAtomsOf(s.store, 0), s.store.model.species, s.store.log, nullptr, table);
        } catch (const ProgramStop& stop) {
            stopped = true;
            EXPECT_NE(stop.text.find("Too many form factors"), std::string::npos) << stop.text;
            EXPECT_NE(s.logText.str().find(" => Number of objects greater than the maximum:100"), std::string::npos)
                << s.logText.str();
        }
        EXPECT_EQ(stopped, key == "ELLI") << key;
    }
}

}  // namespace
}  // namespace pellamar
