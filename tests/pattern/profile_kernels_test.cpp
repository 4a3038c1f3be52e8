// The vector loop of the pseudo-Voigt family against the scalar profile, at
// every length (whole vectors and the padded rest), in and out of the window.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pattern/profile_functions.h"
#include "pattern/profile_kernels.h"

namespace pellamar {
namespace {

TEST(ProfileKernels, PseudoVoigtOmegasAreTheScalarProfileWithinRounding) {
    const float T = 31.7f, H = 0.083f, wdt = 8.0f;
    for (const ProfileCode code : {ProfileCode::kGaussian, ProfileCode::kLorentzian, ProfileCode::kPseudoVoigt}) {
        PeakShape<float> shape;
        shape.H = H;
        shape.eta = code == ProfileCode::kGaussian ? 0.0f : code == ProfileCode::kLorentzian ? 1.0f : 0.37f;
        for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{16},
                                    std::size_t{17}, std::size_t{41}, std::size_t{1000}}) {
            // Points 0.002 degrees apart across the peak and past its window.
            std::vector<float> x(n), omega(n, -1.0f);
            for (std::size_t i = 0; i < n; ++i)
                x[i] = T - 0.9f + 1.8f * static_cast<float>(i) / static_cast<float>(std::max<std::size_t>(n - 1, 1));
            PseudoVoigtOmegas(x.data(), n, T, H, shape.eta, wdt, omega.data());
            for (std::size_t i = 0; i < n; ++i) {
                const float delta = x[i] - T;
                const float expected = InPeakWindow(delta, H, wdt) ? ProfileOmega(code, delta, shape) : 0.0f;
                EXPECT_NEAR(omega[i], expected, 4e-7f * std::abs(expected) + 1e-30f) << int(code) << " " << n << " " << i;
            }
        }
    }
}

}  // namespace
}  // namespace pellamar
