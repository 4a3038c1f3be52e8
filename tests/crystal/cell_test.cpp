// The derivatives of the reciprocal metric with respect to the direct cell,
// against central differences of the metric itself.
#include "crystal/cell.h"

#include <gtest/gtest.h>

#include <string>

namespace pellamar {
namespace {

// Each column p of the analytic table d is checked against a central difference: for cell value p,
// (m(up)[c] - m(down)[c]) / h should equal d[c][p] for all six coefficients c, on a cubic, a
// hexagonal and a triclinic cell.
TEST(ReciprocalMetricDerivatives, AgreeWithCentralDifferences) {
    const CellParameters cells[] = {
        {5.5f, 5.5f, 5.5f, 90.0f, 90.0f, 90.0f},
        {9.372f, 9.372f, 6.886f, 90.0f, 90.0f, 120.0f},
        {5.1f, 6.3f, 7.7f, 81.0f, 97.5f, 104.0f},
    };
    for (const CellParameters& cell : cells) {
        const auto d = ReciprocalMetricDerivatives(cell);
        for (int p = 0; p < 6; ++p) {
            // The first three cell values are lengths and get the finer step; the angles, given
            // here as 90 or 120, get a step ten times larger.
            const double step = p < 3 ? 1e-3 : 1e-2;
            CellParameters up = cell, down = cell;
            up[static_cast<std::size_t>(p)] += static_cast<float>(step);
            down[static_cast<std::size_t>(p)] -= static_cast<float>(step);
            ReciprocalMetricCoefficients mUp{}, mDown{}, m{};
            std::string failure;
            ASSERT_TRUE(CellReciprocalMetric(up, mUp, failure));
            ASSERT_TRUE(CellReciprocalMetric(down, mDown, failure));
            ASSERT_TRUE(CellReciprocalMetric(cell, m, failure));
            // h comes from the float values actually stored in up and down, not from 2 * step, so
            // float rounding of the shifted value does not bias the quotient.
            const double h = (double(up[p]) - double(down[p]));
            for (int c = 0; c < 6; ++c) {
                const double fd = (double(mUp[c]) - double(mDown[c])) / h;
                // The tolerance grows with the size of the first three coefficients, so large and
                // small cells are held to the same relative accuracy.
                const double scale = std::abs(m[0]) + std::abs(m[1]) + std::abs(m[2]);
                EXPECT_NEAR(d[c][p], fd, 2e-5 * scale) << "cell value " << p << " coefficient " << c;
            }
        }
    }
}

}  // namespace
}  // namespace pellamar
