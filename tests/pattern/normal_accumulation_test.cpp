#include "pattern/normal_accumulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace pellamar {
namespace {

// 1000 points (three full blocks and a partial one) of 250 derivatives: the
// blocked sums agree with the point-by-point contract and with the same sums
// in double, within 1E-5 of the sum of the terms' magnitudes.
TEST(NormalAccumulation, BlockedSumsEqualThePointByPointContract) {
    constexpr int P = 250;
    constexpr int points = 3 * NormalAccumulator::kBlockPoints + 232;
    std::mt19937 random(20261213);
    std::uniform_real_distribution<float> derivative(-1.0f, 1.0f);
    std::uniform_real_distribution<float> weight(0.01f, 2.0f);
    std::uniform_real_distribution<float> residual(-50.0f, 50.0f);

    NormalEquations blocked, single;
    NormalAccumulator accumulator(blocked);
    accumulator.Begin(P);
    single.P = P;
    std::vector<double> exactA(P * P, 0.0), magnitudeA(P * P, 0.0), exactV(P, 0.0), magnitudeV(P, 0.0);
    std::vector<float> g(P);
    for (int p = 0; p < points; ++p) {
        for (float& x : g) x = derivative(random);
        // Every 97th point has no weight (a variance that is not positive).
        const float w = p % 97 == 0 ? 0.0f : weight(random);
        const float d = residual(random);
        float* row = accumulator.Row();
        std::copy(g.begin(), g.end(), row);
        accumulator.Commit(w, d);
        AccumulatePoint(single, g.data(), w, d);
        for (int i = 0; i < P; ++i) {
            for (int j = i; j < P; ++j) {
                const double term = static_cast<double>(w) * g[i] * g[j];
                exactA[i * P + j] += term;
                magnitudeA[i * P + j] += std::fabs(term);
            }
            exactV[i] += static_cast<double>(w) * g[i] * d;
            magnitudeV[i] += std::fabs(static_cast<double>(w) * g[i] * d);
        }
    }
    accumulator.Flush();

    for (int i = 1; i <= P; ++i) {
        for (int j = i; j <= P; ++j) {
            const double tolerance = 1e-5 * magnitudeA[(i - 1) * P + (j - 1)];
            ASSERT_NEAR(blocked.a(i, j), single.a(i, j), tolerance) << i << "," << j;
            ASSERT_NEAR(blocked.a(i, j), exactA[(i - 1) * P + (j - 1)], tolerance) << i << "," << j;
        }
        // Below the diagonal nothing is added.
        for (int j = 1; j < i; ++j) ASSERT_EQ(blocked.a(i, j), 0.0f);
        ASSERT_NEAR(blocked.v(i), single.v(i), 1e-5 * magnitudeV[i - 1]) << i;
        ASSERT_NEAR(blocked.v(i), exactV[i - 1], 1e-5 * magnitudeV[i - 1]) << i;
    }
    // Nothing beyond P.
    for (int j = P + 1; j <= NormalEquations::kSide; ++j) EXPECT_EQ(blocked.a(1, j), 0.0f) << j;
}

// Parameters whose sums come from elsewhere take no products: the others'
// sums are those of the point-by-point contract, and the skipped ones' stay
// zero, in the middle of the parameters and at either end, also after a
// pass that summed them.
TEST(NormalAccumulation, SkippedParametersTakeNoProducts) {
    constexpr int P = 40, points = 600;
    NormalEquations blocked;
    NormalAccumulator accumulator(blocked);
    for (const auto& [skipFirst, skipEnd] : {std::pair{10, 25}, std::pair{0, 15}, std::pair{30, 40}}) {
        std::mt19937 random(5);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        // A pass over every parameter first.
        accumulator.Begin(P);
        for (int p = 0; p < 300; ++p) {
            float* row = accumulator.Row();
            for (int k = 0; k < P; ++k) row[k] = value(random);
            accumulator.Commit(1.0f, value(random));
        }
        NormalEquations single;
        accumulator.Begin(P, skipFirst, skipEnd);
        single.P = P;
        std::vector<double> magnitude(P * P, 0.0);
        std::vector<float> g(P);
        for (int p = 0; p < points; ++p) {
            for (int k = 0; k < P; ++k) g[k] = k >= skipFirst && k < skipEnd ? 0.0f : value(random);
            const float w = 1.0f + value(random), d = value(random);
            float* row = accumulator.Row();
            for (int k = skipFirst; k < skipEnd; ++k) ASSERT_EQ(row[k], 0.0f) << p << " " << k;
            std::copy(g.begin(), g.begin() + skipFirst, row);
            std::copy(g.begin() + skipEnd, g.end(), row + skipEnd);
            accumulator.Commit(w, d);
            AccumulatePoint(single, g.data(), w, d);
            for (int i = 0; i < P; ++i)
                for (int j = i; j < P; ++j) magnitude[i * P + j] += std::fabs(static_cast<double>(w) * g[i] * g[j]);
        }
        accumulator.Flush();
        for (int i = 1; i <= P; ++i) {
            for (int j = i; j <= P; ++j) {
                const bool skipped = (i > skipFirst && i <= skipEnd) || (j > skipFirst && j <= skipEnd);
                const double tolerance = 1e-5 * magnitude[(i - 1) * P + (j - 1)];
                if (skipped) EXPECT_EQ(blocked.a(i, j), 0.0f) << i << "," << j;
                else EXPECT_NEAR(blocked.a(i, j), single.a(i, j), tolerance) << i << "," << j;
            }
            if (i > skipFirst && i <= skipEnd) EXPECT_EQ(blocked.v(i), 0.0f) << i;
            else EXPECT_NEAR(blocked.v(i), single.v(i), 1e-4f) << i;
        }
    }
}

// The same points give the same sums in every run, and Begin clears them.
TEST(NormalAccumulation, RepeatedPassesGiveIdenticalSums) {
    constexpr int P = 40;
    NormalEquations eq;
    NormalAccumulator accumulator(eq);
    decltype(NormalEquations::A) first;
    for (int pass = 0; pass < 2; ++pass) {
        accumulator.Begin(P);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (int p = 0; p < 600; ++p) {
            float* row = accumulator.Row();
            for (int k = 0; k < P; ++k) row[k] = value(random);
            accumulator.Commit(1.0f + value(random), value(random));
        }
        accumulator.Flush();
        if (pass == 0) first = eq.A;
    }
    EXPECT_EQ(eq.A, first);
}

// Rows taken ahead for a group of points, filled, then committed in order,
// give the sums of rows taken one at a time, to the bit, also when a point
// with a negative weight (added at once) leaves its place in the block.
TEST(NormalAccumulation, RowsTakenAheadGiveTheSameSums) {
    constexpr int P = 30, points = 700;
    std::vector<std::vector<float>> g(points, std::vector<float>(P));
    std::vector<float> w(points), d(points);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int p = 0; p < points; ++p) {
        for (float& x : g[p]) x = value(random);
        w[p] = p % 13 == 5 ? -0.5f : 1.0f + value(random);
        d[p] = value(random);
    }
    NormalEquations one, ahead;
    NormalAccumulator byPoint(one), byGroup(ahead);
    byPoint.Begin(P);
    byGroup.Begin(P);
    for (int p = 0; p < points; ++p) {
        std::copy(g[p].begin(), g[p].end(), byPoint.Row());
        byPoint.Commit(w[p], d[p]);
    }
    for (int p = 0; p < points;) {
        const int group = std::min({7, points - p, byGroup.Free()});
        std::vector<float*> rows;
        for (int k = 0; k < group; ++k) rows.push_back(byGroup.Row(k));
        for (int k = 0; k < group; ++k) std::copy(g[p + k].begin(), g[p + k].end(), rows[k]);
        for (int k = 0; k < group; ++k) byGroup.Commit(rows[k], w[p + k], d[p + k]);
        p += group;
    }
    byPoint.Flush();
    byGroup.Flush();
    EXPECT_EQ(ahead.A, one.A);
    EXPECT_EQ(ahead.V, one.V);
}

}  // namespace
}  // namespace pellamar
