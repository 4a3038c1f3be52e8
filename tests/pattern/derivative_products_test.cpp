// The block products against the point-by-point sum they replace:
// row[n] += g_pair(point, reflection) R_reflection[n] over the runs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "pattern/derivative_products.h"

namespace pellamar {
namespace {

TEST(DerivativeProducts, RowsEqualThePointByPointSumAcrossSpansGapsAndFullBlocks) {
    constexpr int kSpan = 8, kStride = 20, kRowStride = 24, kPoints = 150;
    // Two phases' runs over eighteen parameters: parameter 7 is of one class
    // for the first pair and of another for the third; short runs and a long
    // one (parameters 10 to 17), which the BLAS takes.
    const std::vector<ProductRun> runs = {{0, 0, 3}, {1, 3, 5}, {0, 5, 7}, {2, 7, 10}, {3, 10, 18}};
    const int pairs = 4;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);

    // Reflection j's entries, and every factor a point sets.
    const int reflections = 200;
    std::vector<std::vector<float>> entries(reflections, std::vector<float>(kStride));
    std::vector<float> table;
    for (auto& e : entries) {
        for (float& v : e) v = value(random);
        table.insert(table.end(), e.begin(), e.end());
    }

    // Rows as the accumulator lays them out: 40 per block, a point every
    // so often skipped (a gap), the block restarted when it is full; a block
    // reaches at most eight reflections.
    std::vector<float> rows(static_cast<std::size_t>(40) * kRowStride, 0.0f);
    std::vector<std::vector<double>> expected(kPoints, std::vector<double>(kRowStride, 0.0));
    std::vector<std::vector<float>> got(kPoints);
    std::vector<int> rowOfPoint(kPoints, -1);

    DerivativeProducts products(kStride, kRowStride, kSpan);
    products.Begin(runs, pairs);
    int row = 0;
    std::vector<int> blockPoints;
    auto flush = [&]() {
        products.Form(table.data());
        products.Clear();
        for (int p : blockPoints)
            got[p].assign(rows.begin() + rowOfPoint[p] * kRowStride, rows.begin() + (rowOfPoint[p] + 1) * kRowStride);
        blockPoints.clear();
        std::fill(rows.begin(), rows.end(), 0.0f);
        row = 0;
    };
    for (int p = 0; p < kPoints; ++p) {
        // Ranges of one to six reflections, moving forward.
        const int first = p * reflections / (kPoints + 10);
        const int last = std::min(reflections - 1, first + 1 + (p % 6));
        if (p % 7 == 3) ++row;  // a point without reflections in between
        if (row >= 40) flush();
        float* D = rows.data() + row * kRowStride;
        if (!products.Join(D, first, last)) {
            flush();
            D = rows.data();
            ASSERT_TRUE(products.Join(D, first, last));
        }
        rowOfPoint[p] = static_cast<int>((D - rows.data()) / kRowStride);
        blockPoints.push_back(p);
        for (int j = first; j <= last; ++j)
            for (int pair = 0; pair < pairs; ++pair) {
                const float g = value(random);
                products.Set(pair, products.JoinedRow(), j, g);
                for (const ProductRun& r : runs)
                    if (r.pair == pair)
                        for (int n = r.first; n < r.end; ++n) expected[p][n] += static_cast<double>(g) * entries[j][n];
            }
        row = rowOfPoint[p] + 1;
    }
    flush();
    for (int p = 0; p < kPoints; ++p)
        for (int n = 0; n < kRowStride; ++n)
            ASSERT_NEAR(got[p][n], expected[p][n], 1e-5 * (1.0 + std::abs(expected[p][n]))) << p << " " << n;
}

}  // namespace
}  // namespace pellamar
