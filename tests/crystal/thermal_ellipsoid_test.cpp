// Principal axes of the thermal ellipsoid against gemmi's orthogonalisation
// and numpy's eigen-decomposition (tests/crystal/make_thermal_ellipsoid_reference.py).
#include "crystal/thermal_ellipsoid.h"

#include <gtest/gtest.h>

namespace pellamar {
namespace {

// A triclinic cell with all six betas non-zero. The expected axes are sorted by increasing
// eigenvalue, and each rms is the square root of its eigenvalue, e.g. sqrt(0.00454641604) =
// 0.0674271.
TEST(ThermalEllipsoid, TriclinicAxesMatchTheReference) {
    const CellParameters cell = {5.1f, 6.2f, 7.3f, 82.0f, 97.0f, 104.0f};
    const AnisotropicBetas beta = {0.0061, 0.0043, 0.0029, 0.0007, -0.0004, 0.0011};
    struct Axis {
        double u, e[3], rms, angle[3];
    };
    const Axis expected[3] = {
        {0.00454641604273, {0.258251246035, -0.556934990572, 0.789385653656}, 0.067427116524,
         {75.03367746, 127.0755999, 46.84537056}},
        {0.0071262210291, {0.823082291265, 0.554652736211, 0.122048695283}, 0.084416947523,
         {34.60545605, 70.18065639, 85.25365234}},
        {0.0129115348127, {-0.505808101682, 0.618210124869, 0.601643088369}, 0.113628934751,
         {120.3850107, 43.76253175, 43.54756921}},
    };
    const ThermalEllipsoidAxes r = ThermalEllipsoid(beta, cell);
    ASSERT_TRUE(r.positiveDefinite);
    // The cell is single precision: agreement to a few parts in 1e7.
    EXPECT_NEAR(r.Beq, 0.647029469411, 1e-6);
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(r.eigenvalue[j], expected[j].u, 1e-8) << j;
        EXPECT_NEAR(r.rms[j], expected[j].rms, 1e-7) << j;
        for (int i = 0; i < 3; ++i) {
            // Vectors are held to 1e-5 and angles, in degrees, to 1e-3, both looser than the
            // eigenvalues.
            EXPECT_NEAR(r.vector[j][i], expected[j].e[i], 1e-5) << j << " " << i;
            EXPECT_NEAR(r.angles[j][i], expected[j].angle[i], 1e-3) << j << " " << i;
        }
    }
}

TEST(ThermalEllipsoid, ANegativePrincipalValueIsNotPositiveDefinite) {
    const CellParameters cell = {5.0f, 5.0f, 5.0f, 90.0f, 90.0f, 90.0f};
    // With these betas the first eigenvalue, the smallest, is negative.
    const ThermalEllipsoidAxes r = ThermalEllipsoid({0.004, 0.004, 0.004, 0.005, 0.0, 0.0}, cell);
    EXPECT_FALSE(r.positiveDefinite);
    EXPECT_LT(r.eigenvalue[0], 0.0);
    // A zero first beta with zero cross terms leaves an eigenvalue at zero, and that fails too:
    // zero counts as not positive.
    EXPECT_FALSE(ThermalEllipsoid({0.0, 0.004, 0.004, 0.0, 0.0, 0.0}, cell).positiveDefinite);
}

}  // namespace
}  // namespace pellamar
