// The vector loops of the pseudo-Voigt family against the scalar profile, at
// every length (whole vectors and the padded rest), in and out of the window,
// and with the slopes the refinement reads.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "pattern/profile_functions.h"
#include "pattern/profile_kernels.h"

namespace pellamar {
namespace {

TEST(ProfileKernels, PseudoVoigtAddedIsTheScalarProfileWithinRounding) {
    const float T = 31.7f, H = 0.083f, wdt = 8.0f;
    for (const ProfileCode code : {ProfileCode::kGaussian, ProfileCode::kLorentzian, ProfileCode::kPseudoVoigt}) {
        PeakShape<float> shape;
        shape.H = H;
        shape.eta = code == ProfileCode::kGaussian ? 0.0f : code == ProfileCode::kLorentzian ? 1.0f : 0.37f;
        for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{16},
                                    std::size_t{17}, std::size_t{41}, std::size_t{1000}}) {
            // Points 0.002 degrees apart across the peak and past its window.
            // Added, times a scale, to sums that differ from point to point.
            const float scale = 2.5f;
            std::vector<float> x(n), y(n);
            for (std::size_t i = 0; i < n; ++i) {
                x[i] = T - 0.9f + 1.8f * static_cast<float>(i) / static_cast<float>(std::max<std::size_t>(n - 1, 1));
                y[i] = 0.25f * static_cast<float>(i % 5);
            }
            const std::vector<float> before = y;
            PseudoVoigtAddTo(x.data(), n, T, H, shape.eta, wdt, scale, y.data());
            for (std::size_t i = 0; i < n; ++i) {
                const float delta = x[i] - T;
                if (!InPeakWindow(delta, H, wdt)) {
                    EXPECT_EQ(y[i], before[i]) << int(code) << " " << n << " " << i;
                    continue;
                }
                const float omega = ProfileOmega(code, delta, shape);
                const float expected = before[i] + scale * omega;
                // Omega within rounding, and the sum's own rounding (an ulp).
                EXPECT_NEAR(y[i], expected, 4e-7f * scale * std::abs(omega) + 1.2e-7f * std::abs(expected) + 1e-30f)
                    << int(code) << " " << n << " " << i;
            }
        }
    }
}

// Many reflections of one point, each with its width and mixing: Omega and
// its slopes in T, H and eta as the scalar pseudo-Voigt gives them (the
// exponential's last bit aside). The slopes near 0 are compared with the
// size of their terms.
TEST(ProfileKernels, PseudoVoigtSlopesAreTheScalarProfileWithinRounding) {
    struct Shape {
        float H, eta;
    };
    for (const Shape shape : {Shape{0.05f, 0.0f}, Shape{0.12f, 1.0f}, Shape{0.25f, 0.37f}})
        for (const std::size_t n : {std::size_t{1}, std::size_t{5}, std::size_t{16}, std::size_t{23}, std::size_t{300}}) {
            std::vector<float> delta(n), omega(n, -1.0f), dT(n, -1.0f), dH(n, -1.0f), dEta(n, -1.0f);
            for (std::size_t i = 0; i < n; ++i) {
                const float t = static_cast<float>(i) / static_cast<float>(std::max<std::size_t>(n - 1, 1));
                delta[i] = (t - 0.5f) * 16.0f * shape.H;
            }
            PseudoVoigtWithSlopes(delta.data(), n, shape.H, shape.eta,
                                  {omega.data(), dT.data(), dH.data(), dEta.data()});
            PeakShape<float> peak;
            peak.H = shape.H;
            peak.eta = shape.eta;
            // The kernels take values below the normal range as zeros: a
            // slope formed from such a value times up to 2 x^2 / H^3 (x up
            // to 8 widths here) may be 0.
            const float flushed = std::numeric_limits<float>::min() * 128.0f / (shape.H * shape.H * shape.H);
            const auto expectNear = [&](float kernel, float scalar, float tolerance, std::size_t i) {
                if (kernel == 0.0f && std::abs(scalar) < flushed) return;
                EXPECT_NEAR(kernel, scalar, tolerance) << n << " " << i;
            };
            for (std::size_t i = 0; i < n; ++i) {
                const ProfileValue<float> v = Profile(ProfileCode::kPseudoVoigt, delta[i], peak);
                const float scale = v.omega / shape.H + 1e-30f;  // the size of the slopes' terms
                expectNear(omega[i], v.omega, 4e-7f * std::abs(v.omega) + 1e-30f, i);
                expectNear(dT[i], v.dT, 4e-7f * std::abs(v.dT) + 1e-6f * scale, i);
                expectNear(dH[i], v.dH, 4e-7f * std::abs(v.dH) + 1e-6f * scale, i);
                expectNear(dEta[i], v.dEta, 4e-7f * std::abs(v.dEta) + 1e-6f * scale, i);
            }
        }
}

// A peak's shares of a block's points: from the abscissas at once, and from
// Omega and its slopes given, the same bits as the scalar expressions on
// the slopes the vector loop gives.
TEST(ProfileKernels, PseudoVoigtSharesAreTheExpressionsOnItsSlopes) {
    const float H = 0.12f, eta = 0.37f, G = 3.7f, dlnLP = -0.21f, scale = 41.0f;
    for (const std::size_t n : {std::size_t{1}, std::size_t{5}, std::size_t{16}, std::size_t{23}, std::size_t{64}}) {
        // Abscissas about a peak at T; the slopes at the offsets x - T.
        const float T = 31.7f;
        std::vector<float> x(n), delta(n), omega(n), dT(n), dH(n), dEta(n);
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = T + (static_cast<float>(i) - 0.4f * static_cast<float>(n)) * 0.013f;
            delta[i] = x[i] - T;
        }
        PseudoVoigtWithSlopes(delta.data(), n, H, eta, {omega.data(), dT.data(), dH.data(), dEta.data()});
        for (const bool fromAbscissas : {true, false}) {
            SCOPED_TRACE(::testing::Message() << n << (fromAbscissas ? " from abscissas" : " from slopes"));
            std::vector<float> terms(n, -1.0f), kept(n, -1.0f), intensity(n, -1.0f), position(n, -1.0f), width(n, -1.0f);
            PseudoVoigtShareOutputs out;
            out.terms = terms.data();
            out.scale = scale;
            out.kept = kept.data();
            out.G = G;
            out.dlnLP = dlnLP;
            out.intensity = intensity.data();
            out.position = position.data();
            out.width = width.data();  // eta not asked for
            if (fromAbscissas) PseudoVoigtShares(x.data(), n, T, H, eta, out);
            else SlopeShares(omega.data(), dT.data(), dH.data(), dEta.data(), n, out);
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_EQ(terms[i], scale * omega[i]) << i;
                EXPECT_EQ(kept[i], omega[i]) << i;
                EXPECT_EQ(intensity[i], G * omega[i]) << i;
                EXPECT_EQ(position[i], G * dT[i] + G * omega[i] * dlnLP) << i;
                EXPECT_EQ(width[i], G * dH[i]) << i;
            }
        }
    }
}

// A Gaussian's far tail, where exp(-4 ln2 x^2) falls below the smallest
// normal float (x from 5.6 to 6.1 widths): every kernel gives zeros there,
// never subnormal values, keeps the normal values of the tail as the
// profile gives them, and leaves the caller's arithmetic as it was.
TEST(ProfileKernels, FarTailsBelowTheNormalRangeAreZeros) {
    const float T = 31.7f, H = 0.1f, G = 3.7f;
    const std::size_t n = 61;
    std::vector<float> x(n), delta(n);
    for (std::size_t i = 0; i < n; ++i) {
        delta[i] = H * (4.5f + 0.04f * static_cast<float>(i));  // 4.5 to 6.9 widths
        x[i] = T + delta[i];
    }
    const auto subnormal = [](float v) { return v != 0.0f && std::abs(v) < std::numeric_limits<float>::min(); };
    std::vector<float> y(n, 0.0f), kept(n), omega(n), dT(n), dH(n), dEta(n), terms(n), intensity(n), position(n),
        width(n), eta(n);
    PseudoVoigtAddTo(x.data(), n, T, H, 0.0f, 8.0f, 1.0f, y.data(), kept.data());
    PseudoVoigtWithSlopes(delta.data(), n, H, 0.0f, {omega.data(), dT.data(), dH.data(), dEta.data()});
    PseudoVoigtShareOutputs out;
    out.terms = terms.data();
    out.scale = 1.0f;
    out.G = G;
    out.intensity = intensity.data();
    out.position = position.data();
    out.width = width.data();
    out.eta = eta.data();
    PseudoVoigtShares(x.data(), n, T, H, 0.0f, out);
    int zeros = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (const float v : {y[i], kept[i], omega[i], dT[i], dH[i], dEta[i], terms[i], intensity[i], position[i],
                              width[i], eta[i]})
            EXPECT_FALSE(subnormal(v)) << i << " " << v;
        // The Gaussian in double: where it is a normal float the kernels
        // give it within rounding.
        const double r = static_cast<double>(delta[i]) / H;
        const double exact = std::sqrt(4.0 * std::log(2.0) / std::acos(-1.0)) * std::exp(-4.0 * std::log(2.0) * r * r) / H;
        if (exact > 1e-30) {
            EXPECT_NEAR(omega[i], exact, 1e-5 * exact) << i;
        }
        if (omega[i] == 0.0f) ++zeros;
    }
    EXPECT_GT(zeros, 0);
    // The caller's own arithmetic still reaches below the normal range.
    volatile float tiny = 1e-30f;
    EXPECT_TRUE(subnormal(tiny * 1e-10f));
}

}  // namespace
}  // namespace pellamar
