// Adding a pattern of 65536 points with 250 refined parameters to the normal
// equations: the blocked accumulation (symmetric rank-k updates of 256 points)
// against the point-by-point contract. Every derivative is non-zero, which is
// the worst case for the point-by-point loop (it skips zero derivatives).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "pattern/normal_accumulation.h"

namespace {

constexpr int kPoints = 65536;
constexpr int kParameters = 250;
constexpr int kPool = 1024;  // derivative rows used in turn, to keep memory small

struct PointPool {
    PointPool() : g(static_cast<std::size_t>(kPool) * kParameters), w(kPool), d(kPool) {
        std::mt19937 random(1);
        std::uniform_real_distribution<float> value(-1.0f, 1.0f);
        for (float& x : g) x = value(random);
        for (float& x : w) x = 1.5f + value(random);
        for (float& x : d) x = 100.0f * value(random);
    }
    const float* row(int p) const { return g.data() + static_cast<std::size_t>(p % kPool) * kParameters; }
    std::vector<float> g, w, d;
};

void BM_BlockedAccumulation(benchmark::State& state) {
    const PointPool pool;
    pellamar::NormalEquations equations;
    pellamar::NormalAccumulator accumulator(equations);
    for (auto _ : state) {
        accumulator.Begin(kParameters);
        for (int p = 0; p < kPoints; ++p) {
            const float* g = pool.row(p);
            std::copy(g, g + kParameters, accumulator.Row());
            accumulator.Commit(pool.w[p % kPool], pool.d[p % kPool]);
        }
        accumulator.Flush();
        benchmark::DoNotOptimize(equations.A.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_BlockedAccumulation)->Unit(benchmark::kMillisecond);

void BM_PointByPointAccumulation(benchmark::State& state) {
    const PointPool pool;
    pellamar::NormalEquations equations;
    for (auto _ : state) {
        equations.P = kParameters;
        std::fill(equations.A.begin(), equations.A.end(), 0.0f);
        std::fill(equations.V.begin(), equations.V.end(), 0.0f);
        for (int p = 0; p < kPoints; ++p)
            pellamar::AccumulatePoint(equations, pool.row(p), pool.w[p % kPool], pool.d[p % kPool]);
        benchmark::DoNotOptimize(equations.A.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_PointByPointAccumulation)->Unit(benchmark::kMillisecond);

}  // namespace
