// The vector terms of the apportioning, from the points' prepared values,
// against the scalar expressions on the points' own values: the same doubles
// at every point, 0 where the point adds nothing; their sums those of the
// terms taken into the partial sums in point order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "refine/agreement_factors.h"
#include "refine/apportion_terms.h"

namespace pellamar {
namespace {

TEST(ApportionTerms, EqualTheScalarTermsAtEveryPoint) {
    constexpr int kExcluded = kExcludedPointRange;
    for (const std::size_t n :
         {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{17}, std::size_t{45}, std::size_t{64}}) {
        std::vector<float> x(n + 1), omega(n), net(n), bragg(n), variance(n);
        std::vector<int> range(n);
        for (std::size_t i = 0; i <= n; ++i) x[i] = 10.0f + 0.013f * static_cast<float>(i) + 1e-4f * static_cast<float>(i * i);
        for (std::size_t i = 0; i < n; ++i) {
            const float t = static_cast<float>(i);
            omega[i] = 0.5f + 0.37f * std::sin(t);
            // Negative too, and of very different sizes.
            net[i] = (30.0f * std::cos(0.7f * t) - 4.0f) * (i % 3 == 1 ? 1e6f : 1.0f);
            bragg[i] = i % 5 == 2 ? 0.25f : 12.0f + 3.0f * t;  // below 1 at some points
            variance[i] = (40.0f + t) * (i % 4 == 2 ? 1e5f : 1.0f);  // of very different sizes too
            range[i] = i % 7 == 3 ? 0 : i % 11 == 5 ? kExcluded : 4;
        }
        // A peak centred inside the points whose window ends among them, and
        // one whose window holds them all.
        const float centre = x[n / 2];
        for (const bool wide : {false, true}) {
            const ApportionPeak peak =
                wide ? ApportionPeak{centre, 10.0f, 10.0f, 4.0f} : ApportionPeak{centre, 0.02f, 0.03f, 4.0f};
            std::vector<double> calc(n, -1.0), obs(n, -1.0), var(n, -1.0);
            std::vector<double> step(n), netShare(n), varianceShare(n);
            std::vector<float> braggPart(n);
            PrepareApportionPoints(x.data(), net.data(), bragg.data(), variance.data(), range.data(), n,
                                   {step.data(), netShare.data(), varianceShare.data(), braggPart.data()});
            const ApportionPoints points{x.data(),         omega.data(),         step.data(),
                                         netShare.data(),  varianceShare.data(), braggPart.data(),
                                         n};
            const std::array<double, 3> sums = ApportionTerms(points, peak, calc.data(), obs.data(), var.data());
            EXPECT_EQ(ApportionTerms(points, peak), sums) << n;
            std::array<std::array<double, kApportionParts>, 3> parts{};
            int used = 0;
            for (std::size_t p = 0; p < n; ++p) {
                double c = 0.0, o = 0.0, v = 0.0;
                const float delta = x[p] - centre;
                const float H = delta <= 0.0f ? peak.widthLeft : peak.widthRight;
                if (range[p] != 0 && range[p] != kExcluded && !(delta * delta > peak.wdt2 * H * H)) {
                    const double hp = static_cast<double>(x[p + 1]) - x[p];
                    const double om = omega[p];
                    const double m = std::max(bragg[p], 1.0f);
                    c = hp * om;
                    o = c * (net[p] / m);
                    v = c * c * (variance[p] / (m * m));
                    ++used;
                }
                EXPECT_EQ(calc[p], c) << n << " " << p;
                EXPECT_EQ(obs[p], o) << n << " " << p;
                EXPECT_EQ(var[p], v) << n << " " << p;
                parts[0][p % kApportionParts] += c;
                parts[1][p % kApportionParts] += o;
                parts[2][p % kApportionParts] += v;
            }
            for (std::size_t t = 0; t < 3; ++t) {
                double sum = 0.0;
                for (const double part : parts[t]) sum += part;
                EXPECT_EQ(sums[t], sum) << n << " " << t;
            }
            if (n >= 17 && !wide) {
                EXPECT_GT(used, 0) << n;
                EXPECT_LT(used, static_cast<int>(n)) << n;
            }
        }
    }
}

}  // namespace
}  // namespace pellamar
