// The time-of-flight profile against a double-precision evaluation with
// scipy (erfcx and the complex exp1), its area, its special functions, and
// the profile of many points at once against one point at a time.
#include "pattern/tof_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "profile_test_support.h"

namespace pellamar {
namespace {

TEST(TimeOfFlightProfile, SinglePrecisionMatchesScipy) {
    const auto blocks = testing::ReadReferences("tof", "tp");
    ASSERT_EQ(blocks.size(), 6u);
    for (const auto& block : blocks) {
        const float alpha = float(block.header[0]), beta = float(block.header[1]);
        const float sigma2 = float(block.header[2]), gamma = float(block.header[3]);
        const double peak = block.header[4], width = block.header[5];
        ASSERT_GT(block.rows.size(), 50u);
        for (const auto& [delta, reference] : block.rows) {
            const float omega = TimeOfFlightProfile(float(delta), alpha, beta, sigma2, gamma).omega;
            const double tolerance = std::fabs(delta) <= 2.0 * width ? 1e-5 : 1e-4;
            EXPECT_NEAR(omega, reference, tolerance * peak)
                << "alpha " << alpha << " gamma " << gamma << " at " << delta;
        }
    }
}

TEST(TimeOfFlightProfile, UnitAreaAlsoWhereTheRiseTermIsLarge) {
    // alpha sigma = 10: e^u erfc(y) carries the peak where u exceeds 30.
    struct Case {
        double alpha, beta, sigma2, gamma;
    };
    for (const Case& c : {Case{1.0, 0.05, 100.0, 2.0}, Case{0.3, 0.03, 25.0, 2.0},
                          Case{0.5, 0.1, 9.0, 0.5}, Case{2.0, 0.1, 4.0, 15.0}}) {
        const double scale = std::sqrt(c.sigma2) + c.gamma;
        const double area = testing::IntegrateLine(
            [&](double d) {
                return double(TimeOfFlightProfile(float(d), float(c.alpha), float(c.beta),
                                                  float(c.sigma2), float(c.gamma))
                                  .omega);
            },
            0.0, scale, 3000);
        EXPECT_NEAR(area, 1.0, 2e-5) << c.alpha << " " << c.sigma2;
    }
}

TEST(TimeOfFlightProfile, CodesNineAndTenAreTheSame) {
    PeakShape<float> s;
    s.alpha = 0.3f;
    s.beta = 0.03f;
    s.sigma2 = 25.0f;
    s.gamma = 2.0f;
    for (float d : {-20.0f, 0.0f, 7.5f}) {
        const ProfileValue<float> a = Profile(ProfileCode::kTimeOfFlight, d, s);
        const ProfileValue<float> b = Profile(ProfileCode::kTimeOfFlight2, d, s);
        EXPECT_EQ(a.omega, b.omega);
        EXPECT_EQ(a.dSigma2, b.dSigma2);
    }
}

TEST(TimeOfFlightProfile, ExponentialIntegralAgainstScipyAndMpmath) {
    const auto blocks = testing::ReadReferences("e1", "");
    ASSERT_EQ(blocks.size(), 16u);
    for (const auto& block : blocks) {
        const std::complex<double> z(block.header[0], block.header[1]);
        const std::complex<double> expected(block.header[2], block.header[3]);
        const std::complex<double> f = ExpE1(z);
        // The three-point Gauss-Laguerre form (Re z > 10 or Im z > 10) is good
        // to about 1e-3; the asymptotic series (|z| >= 25) to 2e-10 but for
        // the imaginary part pi e^z it leaves out on the cut; the continued
        // fraction to double precision; the power series to about 1e-8 near
        // Re z = 10, where its terms grow to 1e4 times the result before they
        // cancel.
        const bool laguerre = z.real() > 10.0 || z.imag() > 10.0;
        const bool asymptotic = !laguerre && std::abs(z) >= 25.0;
        EXPECT_NEAR(std::abs(f - expected) / std::abs(expected), 0.0, laguerre ? 2e-3 : asymptotic ? 2e-9 : 5e-8)
            << z;
    }
}

TEST(TimeOfFlightProfile, ManyPointsAtOnceGiveTheValuesOfOneAtATime) {
    // Arguments of every form, shuffled, so that neighbouring lanes stop
    // after different numbers of terms or take another form.
    std::vector<std::complex<double>> z = {0.0, {1e-3, 0.0}, {-24.0, 0.5}, {9.9, 0.1}, {-0.2, 9.5}};
    for (double re = -400.0; re <= 40.0; re += 7.3)
        for (double im : {0.0, 0.05, 1.7, 6.0, 12.5}) z.emplace_back(re, im);
    std::mt19937 shuffle(7);
    std::shuffle(z.begin(), z.end(), shuffle);
    std::vector<std::complex<double>> value(z.size()), slope(z.size());
    ExpE1Many(z.data(), z.size(), value.data(), slope.data());
    for (std::size_t i = 0; i < z.size(); ++i) {
        std::complex<double> alone;
        EXPECT_EQ(ExpE1(z[i], &alone), value[i]) << z[i];
        EXPECT_EQ(alone, slope[i]) << z[i];
    }
    // The profile over 300 points (more than the arguments taken at once)
    // of a narrow and a broad peak.
    for (const auto& [alpha, beta, sigma2, gamma] : {std::array<float, 4>{0.3f, 0.03f, 25.0f, 2.0f},
                                                     std::array<float, 4>{2.0f, 0.1f, 4.0f, 15.0f}}) {
        std::vector<float> delta;
        for (int i = 0; i < 300; ++i) delta.push_back(-150.0f + 1.1f * float(i));
        const CombinedWidth<float> width = CombineWidths(2.0f * std::sqrt(sigma2), gamma);
        std::vector<ProfileValue<float>> many(delta.size());
        TimeOfFlightProfiles(delta.data(), delta.size(), alpha, beta, sigma2, gamma, width, many.data());
        for (std::size_t i = 0; i < delta.size(); ++i) {
            const ProfileValue<float> one = TimeOfFlightProfile(delta[i], alpha, beta, sigma2, gamma, width);
            for (const auto field : {&ProfileValue<float>::omega, &ProfileValue<float>::dT,
                                     &ProfileValue<float>::dSigma2, &ProfileValue<float>::dGamma,
                                     &ProfileValue<float>::dAlpha, &ProfileValue<float>::dBeta,
                                     &ProfileValue<float>::dEta, &ProfileValue<float>::eta})
                EXPECT_EQ(many[i].*field, one.*field) << "alpha " << alpha << " at " << delta[i];
        }
    }
}

TEST(TimeOfFlightProfile, ErfcFitAndOverflowFreeProduct) {
    for (double t : {-3.0, -0.7, 0.0, 0.4, 1.9, 5.0, 12.0})
        EXPECT_NEAR(ErfcChebyshev(t) / std::erfc(t), 1.0, 1.2e-7) << t;
    // e^w erfc(t) with w = 900, t = 30.5: each factor alone overflows or
    // underflows, the product is e^(w - t^2) erfcx(t).
    const double w = 900.0, t = 30.5;
    const double product = ExpTimesErfc(w, t, w - t * t);
    const double expected = std::exp(w - t * t) / (t * std::sqrt(M_PI)) * (1.0 - 0.5 / (t * t));
    EXPECT_NEAR(product / expected, 1.0, 1e-3);
    EXPECT_TRUE(std::isfinite(ExpTimesErfc(900.0f, 30.5f, 900.0f - 30.5f * 30.5f)));
}

}  // namespace
}  // namespace pellamar
