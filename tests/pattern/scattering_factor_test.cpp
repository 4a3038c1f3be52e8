// Scattering factors of atoms: control-file tables interpolated at 1000/d,
// coefficients with f' and f'', neutron lengths, objects, and the magnetic
// form factors of the program's table against periodictable's <j0>.
#include "pattern/scattering_factor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "crystal/scattering_tables.h"
#include "pattern/structure_factor_test_support.h"

namespace pellamar {
namespace {

// Species 1: a control-file table of four pairs (1000/d, f) with coefficients
// as well; species 2: coefficients only; species 3: a neutron length;
// species 4: an object.
SpeciesTable Table() {
    SpeciesTable t;
    Species& a = t(1);
    const float x[] = {0, 200, 500, 1000}, y[] = {10, 8, 5, 2};
    for (int i = 0; i < 4; ++i) a.abscissas[i] = x[i], a.values[i] = y[i];
    a.pairCount = 4;
    a.Dfp = 0.3f;
    a.Dfpp = 0.1f;
    Species& b = t(2);
    b.values = {};
    b.values[0] = 4.0f, b.values[1] = 10.0f, b.values[2] = 2.0f, b.values[3] = 1.0f, b.values[8] = 0.5f;
    b.Dfp = -0.2f;
    b.Dfpp = 0.7f;
    t(3).Dfp = 0.5803f;
    t(4).object = true;
    t.NSpecies = 4;
    return t;
}

// x = 2000 sqrt(s2): s2 = (x / 2000)^2.
double S2At(double x) { return (x / 2000) * (x / 2000); }

TEST(ScatteringFactor, TablesAreInterpolatedAtThousandOverD) {
    const SpeciesTable t = Table();
    struct Case {
        double x, f;
    };
    // y_1 at or below x_1, linear inside, the left end of an interval taken at
    // its abscissa, y_n at or beyond x_n; then f' is added.
    const Case cases[] = {{0, 10}, {100, 9}, {200, 8}, {350, 6.5}, {999, 2.006}, {1000, 2}, {1500, 2}};
    for (const Case& c : cases) {
        const auto f = ScatteringFactor(t, 1, -2, S2At(c.x));
        EXPECT_NEAR(f.f, c.f + 0.3, 1e-6) << c.x;  // f' is held in single precision
        EXPECT_NEAR(f.fpp, 0.1, 1e-7);
    }
}

TEST(ScatteringFactor, CoefficientsWhenNoTableApplies) {
    const SpeciesTable t = Table();
    const double s2 = 0.07;
    const auto formula = [&](const Species& sp) {
        double f = sp.values[8];
        for (int i = 0; i < 4; ++i) f += sp.values[2 * i] * std::exp(-sp.values[2 * i + 1] * s2);
        return f + sp.Dfp;
    };
    // Nsc positive (coefficient entries), or the species beyond the |Nsc| entries.
    EXPECT_NEAR(ScatteringFactor(t, 1, 2, s2).f, formula(t(1)), 1e-9);
    EXPECT_NEAR(ScatteringFactor(t, 2, -1, s2).f, 4 * std::exp(-10 * s2) + 2 * std::exp(-s2) + 0.5 - 0.2, 1e-6);
    EXPECT_NEAR(ScatteringFactor(t, 2, -1, s2).fpp, 0.7, 1e-7);
    // A species without pairs keeps its coefficients even among the entries.
    EXPECT_NEAR(ScatteringFactor(t, 2, -4, s2).f, formula(t(2)), 1e-9);
    // A neutron length is the same at every angle.
    for (double s : {0.0, 0.1, 0.4}) EXPECT_NEAR(ScatteringFactor(t, 3, 0, s).f, 0.5803, 1e-7);
    // An object scatters through its own form factor; the sign marking it is dropped.
    const auto object = ScatteringFactor(t, -4, 0, s2);
    EXPECT_EQ(object.f, 1.0);
    EXPECT_EQ(object.fpp, 0.0);
}

TEST(ScatteringFactor, MagneticFormFactorsMatchPeriodictable) {
    const auto references = testing::ReadReferenceFormFactors();
    ASSERT_EQ(references.size(), 12u);
    for (const auto& r : references) {
        const MagneticFormFactorRow* row = FindMagneticFormFactor(r.key);
        ASSERT_NE(row, nullptr) << r.key;
        SpeciesTable t;
        for (int i = 0; i < 7; ++i) t(1).values[i] = row->coefficients[static_cast<std::size_t>(i)];
        EXPECT_NEAR(MagneticFormFactor(t, 1, 0, r.s2), r.j0, 2e-6) << r.key << " " << r.s2;
        EXPECT_NEAR(MagneticFormFactor(t, 1, 0, static_cast<float>(r.s2)), r.j0, 2e-6) << r.key << " " << r.s2;
    }
    // A control-file table replaces the coefficients for Nsc < 0.
    const SpeciesTable t = Table();
    EXPECT_NEAR(MagneticFormFactor(t, 1, -1, S2At(100)), 9.0, 1e-9);
}

}  // namespace
}  // namespace pellamar
