// The reflections' band of sums against the point-by-point contract in
// double precision, with each point's whole row of derivatives written out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "pattern/banded_normal_sums.h"

namespace pellamar {
namespace {

TEST(BandedNormalSums, EqualThePointByPointContractOverChunksAndBlocks) {
    // Thirty parameters, of which 6 ... 25 reach the points only through reflections. Each of the
    // 330 reflections has a row of stride 32 entries.
    constexpr int P = 30, first = 6, end = 26, stride = 32, reflections = 330, points = 600;
    constexpr int side = NormalEquations::kSide;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f), positive(0.5f, 2.0f);

    std::vector<float> entries(static_cast<std::size_t>(reflections) * stride);
    for (float& e : entries) e = value(random);
    // Point i reaches reflections first(i) ... last(i), ranges growing with i.
    struct Point {
        int first, last;
        std::vector<float> factor;  // by reflection from first
        std::vector<float> derivatives;  // the other parameters' (zero in the run)
        float weight, residual;
    };
    std::vector<Point> pts(points);
    for (int i = 0; i < points; ++i) {
        Point& p = pts[static_cast<std::size_t>(i)];
        p.first = 10 + i * 300 / points;
        p.last = std::min(319, p.first + 1 + i % 7);
        for (int j = p.first; j <= p.last; ++j) p.factor.push_back(value(random));
        p.derivatives.assign(side, 0.0f);
        for (int n = 0; n < P; ++n)
            if (n < first || n >= end) p.derivatives[static_cast<std::size_t>(n)] = value(random);
        p.weight = positive(random);
        p.residual = value(random);
    }

    // The reference: each point's whole row, the run's part through the reflections.
    std::vector<double> A(static_cast<std::size_t>(P) * P, 0.0), V(P, 0.0);
    for (const Point& p : pts) {
        std::vector<double> g(p.derivatives.begin(), p.derivatives.begin() + P);
        // Inside the run, g_n adds factor_j·entries[j][n] over the point's reflections. A and V
        // then take w g gᵀ and w g r over all 30 parameters.
        for (int j = p.first; j <= p.last; ++j)
            for (int n = first; n < end; ++n)
                g[static_cast<std::size_t>(n)] += static_cast<double>(p.factor[static_cast<std::size_t>(j - p.first)]) *
                                                  entries[static_cast<std::size_t>(j) * stride + n];
        for (int a = 0; a < P; ++a) {
            V[static_cast<std::size_t>(a)] += p.weight * g[static_cast<std::size_t>(a)] * p.residual;
            for (int b = 0; b < P; ++b)
                A[static_cast<std::size_t>(a) * P + b] +=
                    p.weight * g[static_cast<std::size_t>(a)] * g[static_cast<std::size_t>(b)];
        }
    }

    NormalEquations equations;
    BandedNormalSums sums;
    // The first argument starts the run, the second ends it exclusively, and the third gives the
    // total parameter count.
    sums.Configure(first, end, P);
    // A chunk abandoned (as after a stop) leaves nothing behind.
    {
        // Filled with large constant values and never finished: the next Begin must discard it, or
        // its contributions would spoil every comparison below.
        ASSERT_TRUE(sums.Begin(0, 50, 51));
        std::vector<float> factors(static_cast<std::size_t>(BandedNormalSums::kRows) * 51, 3.0f);
        std::vector<float> rows(static_cast<std::size_t>(BandedNormalSums::kRows) * side, 2.0f);
        std::vector<float> ones(BandedNormalSums::kRows, 1.0f);
        sums.AddBlock(factors.data(), BandedNormalSums::kRows, 0, 50, rows.data(), ones.data(), ones.data(),
                      ones.data());
    }
    // Two chunks (points 0-349 and 350-599, each reaching some 170
    // reflections: tiles of them) of blocks of up to 64 rows, a block of 17
    // rows among them.
    for (const auto& [from, to] : {std::pair{0, 350}, std::pair{350, 600}}) {
        // Each chunk's Begin gets the lowest and highest reflection any of its points reaches.
        int lowest = reflections, highest = -1;
        for (int i = from; i < to; ++i) {
            lowest = std::min(lowest, pts[static_cast<std::size_t>(i)].first);
            highest = std::max(highest, pts[static_cast<std::size_t>(i)].last);
        }
        ASSERT_TRUE(sums.Begin(lowest, highest, 40));
        for (int b0 = from; b0 < to;) {
            // The block starting 64 points into a chunk is cut to 17 rows, a short block that does
            // not fill kRows. The last block takes whatever remains.
            const int rows = std::min({to - b0, b0 == from + 64 ? 17 : BandedNormalSums::kRows});
            int bf = reflections, bl = -1;
            for (int r = 0; r < rows; ++r) {
                bf = std::min(bf, pts[static_cast<std::size_t>(b0 + r)].first);
                bl = std::max(bl, pts[static_cast<std::size_t>(b0 + r)].last);
            }
            // Laid out by reflection: reflection bf + c owns kRows consecutive entries, one per
            // row. Entries for rows the block lacks, or reflections a point does not reach, stay
            // zero.
            std::vector<float> factors(static_cast<std::size_t>(BandedNormalSums::kRows) * (bl - bf + 1), 0.0f);
            std::vector<float> rowsD(static_cast<std::size_t>(rows) * side);
            // Sized to kRows even for short blocks. The weight, its square root and the residual
            // are passed separately.
            std::vector<float> w(BandedNormalSums::kRows), root(BandedNormalSums::kRows), d(BandedNormalSums::kRows);
            for (int r = 0; r < rows; ++r) {
                const Point& p = pts[static_cast<std::size_t>(b0 + r)];
                for (int j = p.first; j <= p.last; ++j)
                    factors[static_cast<std::size_t>(j - bf) * BandedNormalSums::kRows + r] =
                        p.factor[static_cast<std::size_t>(j - p.first)];
                std::copy(p.derivatives.begin(), p.derivatives.end(),
                          rowsD.begin() + static_cast<std::ptrdiff_t>(r) * side);
                w[static_cast<std::size_t>(r)] = p.weight;
                root[static_cast<std::size_t>(r)] = std::sqrt(p.weight);
                d[static_cast<std::size_t>(r)] = p.residual;
            }
            sums.AddBlock(factors.data(), rows, bf, bl, rowsD.data(), w.data(), root.data(), d.data());
            b0 += rows;
        }
        // Called once per chunk into the same equations. The final check expects both chunks'
        // totals, so each Finish adds to what is already there.
        sums.Finish(entries.data(), stride, equations);
    }

    const auto inRun = [&](int n) { return n >= first && n < end; };
    for (int a = 0; a < P; ++a) {
        const double Aaa = A[static_cast<std::size_t>(a) * P + a];
        // Indices in equations are 1-based. In-run right-hand sides are compared with a tolerance
        // scaled by √(A_aa·points); out-of-run ones must stay exactly zero.
        if (inRun(a))
            EXPECT_NEAR(equations.v(a + 1), V[static_cast<std::size_t>(a)], 1e-5 * std::sqrt(Aaa * points)) << a;
        else
            EXPECT_EQ(equations.v(a + 1), 0.0f) << a;
        // Only the upper triangle, b ≥ a, is checked, each entry to 1e-5·√(A_aa·A_bb).
        for (int b = a; b < P; ++b) {
            const double Abb = A[static_cast<std::size_t>(b) * P + b];
            // The other parameters' products among themselves are the
            // accumulator's: the band adds none.
            if (!inRun(a) && !inRun(b)) {
                EXPECT_EQ(equations.a(a + 1, b + 1), 0.0f) << a << " x " << b;
                continue;
            }
            EXPECT_NEAR(equations.a(a + 1, b + 1), A[static_cast<std::size_t>(a) * P + b], 1e-5 * std::sqrt(Aaa * Abb))
                << a << " x " << b;
        }
    }
}

}  // namespace
}  // namespace pellamar
