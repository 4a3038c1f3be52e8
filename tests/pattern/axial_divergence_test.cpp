// The axial-divergence profile against a direct numerical integration of the
// Finger-Cox-Jephcoat convolution (scipy quad), its area and its limits.
#include "pattern/axial_divergence.h"

#include <gtest/gtest.h>

#include <cmath>

#include "profile_test_support.h"

namespace pellamar {
namespace {

TEST(AxialDivergence, AgreesWithTheConvolutionIntegral) {
    const auto blocks = testing::ReadReferences("axial", "ap");
    ASSERT_EQ(blocks.size(), 5u);
    for (const auto& block : blocks) {
        const double T = block.header[0], H = block.header[1], eta = block.header[2];
        const double SL = block.header[3], DL = block.header[4], peak = block.header[5];
        for (const auto& [delta, reference] : block.rows) {
            const double value = AxialDivergenceProfile(delta, H, eta, T, SL, DL, true).omega;
            // Half a Gauss-Legendre rule of the order the span asks for, on a
            // weight with an inverse square-root singularity at 2theta: good
            // to about half a percent of the peak (a thousandth with 1000
            // nodes).
            EXPECT_NEAR(value, reference, 6e-3 * peak) << "2theta " << T << " at " << delta;
            const float single = AxialDivergenceProfile(float(delta), float(H), float(eta),
                                                        float(T), float(SL), float(DL), true)
                                     .omega;
            EXPECT_NEAR(single, value, 1e-4 * peak) << "2theta " << T << " at " << delta;
        }
    }
}

// The analytic derivatives against central differences in double precision,
// below and above 90 degrees, where the asymmetry turns to high angles.
// (Single-precision differences of S/L and D/L resolve the small change of
// the span only to about a percent.)
TEST(AxialDivergence, DerivativesAgreeWithCentralDifferences) {
    const double H = 0.2, eta = 0.3, SL = 0.04, DL = 0.03, h = 1e-6;
    for (double T : {30.0, 60.0, 100.0, 130.0, 150.0}) {
        auto omega = [&](double delta, double t, double width, double mixing, double s, double d) {
            return AxialDivergenceProfile(delta, width, mixing, t, s, d, true).omega;
        };
        for (double delta : {-0.3, -0.1, 0.0, 0.1, 0.3}) {
            const ProfileValue<double> v = AxialDivergenceProfile(delta, H, eta, T, SL, DL, true);
            // The position moves the peak under a fixed point x = T + delta.
            const double dT = (omega(delta - h, T + h, H, eta, SL, DL) - omega(delta + h, T - h, H, eta, SL, DL)) / (2 * h);
            const double dH = (omega(delta, T, H + h, eta, SL, DL) - omega(delta, T, H - h, eta, SL, DL)) / (2 * h);
            const double dEta = (omega(delta, T, H, eta + h, SL, DL) - omega(delta, T, H, eta - h, SL, DL)) / (2 * h);
            const double dSL = (omega(delta, T, H, eta, SL + h, DL) - omega(delta, T, H, eta, SL - h, DL)) / (2 * h);
            const double dDL = (omega(delta, T, H, eta, SL, DL + h) - omega(delta, T, H, eta, SL, DL - h)) / (2 * h);
            const double scale = 1e-6 * (1.0 + std::abs(v.omega) / H);
            EXPECT_NEAR(v.dT, dT, scale) << T << " " << delta;
            EXPECT_NEAR(v.dH, dH, scale) << T << " " << delta;
            EXPECT_NEAR(v.dEta, dEta, scale) << T << " " << delta;
            EXPECT_NEAR(v.dSL, dSL, scale) << T << " " << delta;
            EXPECT_NEAR(v.dDL, dDL, scale) << T << " " << delta;
        }
    }
}

TEST(AxialDivergence, UnitArea) {
    struct Case {
        double T, H, eta, SL, DL;
    };
    for (const Case& c : {Case{8.0, 0.1, 0.5, 0.02, 0.03}, Case{30.0, 0.07, 0.2, 0.05, 0.01},
                          Case{120.0, 0.12, 0.6, 0.03, 0.03}, Case{15.0, 0.1, 0.5, 0.0, 0.04}}) {
        const double area = testing::IntegrateLine(
            [&](double d) {
                return AxialDivergenceProfile(d, c.H, c.eta, c.T, c.SL, c.DL, true).omega;
            },
            0.0, c.H, 500);
        EXPECT_NEAR(area, 1.0, 1e-6) << c.T;
    }
}

TEST(AxialDivergence, WithoutAsymmetryThePseudoVoigt) {
    PeakShape<double> pv;
    pv.H = 0.1;
    pv.eta = 0.4;
    for (double d : {-0.3, -0.05, 0.0, 0.02, 0.4}) {
        const double plain = Profile(ProfileCode::kPseudoVoigt, d, pv).omega;
        EXPECT_DOUBLE_EQ(AxialDivergenceProfile(d, 0.1, 0.4, 20.0, 0.0, 0.0, true).omega, plain);
        // above the asymmetry limit the caller passes no asymmetry
        EXPECT_DOUBLE_EQ(AxialDivergenceProfile(d, 0.1, 0.4, 20.0, 0.02, 0.02, false).omega, plain);
        // at 2theta = 90 degrees the divergence shifts nothing
        EXPECT_NEAR(AxialDivergenceProfile(float(d), 0.1f, 0.4f, 90.0f, 0.02f, 0.02f, true).omega,
                    plain, 1e-5 * plain);
    }
}

TEST(AxialDivergence, ContinuousAsOneHeightGoesToZero) {
    for (double d : {-0.4, -0.15, -0.05, 0.0, 0.05}) {
        const double zero = AxialDivergenceProfile(d, 0.08, 0.5, 12.0, 0.0, 0.03, true).omega;
        const double small = AxialDivergenceProfile(d, 0.08, 0.5, 12.0, 1e-8, 0.03, true).omega;
        EXPECT_NEAR(zero, small, 1e-5 * std::max(zero, 1.0)) << d;
        const double zeroD = AxialDivergenceProfile(d, 0.08, 0.5, 12.0, 0.03, 0.0, true).omega;
        EXPECT_DOUBLE_EQ(zeroD, zero);  // S/L and D/L enter symmetrically
    }
}

}  // namespace
}  // namespace pellamar
