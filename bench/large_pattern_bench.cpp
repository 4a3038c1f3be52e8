// The stages of one refinement cycle's pattern for a large synthetic job at
// the program's limits: 65,536 points, about 15,000 reflections of a
// triclinic phase (P -1, 60 atoms) at a short wavelength, 250 refined
// parameters (scale, cell, zero, widths, mixing, background, atom
// coordinates, displacements and occupations). Each benchmark reports the
// process's peak resident memory (getrusage) as "peak_MB".
//
// Arithmetic bound: the point pass does one multiply-add per refined
// parameter and reflection reaching a point (about 65,536 x 170 x 250), the
// accumulation P(P+1)/2 per point (about 2.1e9).
#include <benchmark/benchmark.h>

#include "bench_jobs.h"
#include "pattern/store_records.h"

namespace pellamar {
namespace {

using bench::Job;
using bench::kPoints;
using bench::LargeJob;
using bench::PeakMegabytes;

void Report(benchmark::State& state, LargeJob& x) {
    state.counters["reflections"] = x.store->reflections.Total();
    state.counters["parameters"] = x.store->parameters.MAXS;
    state.counters["overlap"] = x.meanOverlap;
    state.counters["peak_MB"] = PeakMegabytes();
}

void BM_LargeReflectionUpdate(benchmark::State& state) {
    LargeJob& x = Job();
    for (auto _ : state) UpdatePhaseReflections(PhaseReflectionModelOf(*x.store, 0));
    Report(state, x);
}
BENCHMARK(BM_LargeReflectionUpdate)->Unit(benchmark::kMillisecond);

// Structure factors, widths, corrections and the 250-entry derivative
// vector of every reflection.
void BM_LargeReflectionPassWithDerivatives(benchmark::State& state) {
    LargeJob& x = Job();
    for (auto _ : state) {
        x.pass->BeginCycle(x.order, true);
        for (int j = 0; j < static_cast<int>(x.order.size()); ++j) x.pass->EvaluateReflection(j);
        x.pass->EndCycle();
    }
    Report(state, x);
}
BENCHMARK(BM_LargeReflectionPassWithDerivatives)->Unit(benchmark::kMillisecond);

// The whole pass without derivatives: reflections and profiles at every point.
void BM_LargePatternPass(benchmark::State& state) {
    LargeJob& x = Job();
    for (auto _ : state) x.pass->Run(x.order, x.ranges, false);
    Report(state, x);
}
BENCHMARK(BM_LargePatternPass)->Unit(benchmark::kMillisecond);

// The accumulation alone: 65,536 rows of 250 derivatives into A and V.
void BM_LargeAccumulation(benchmark::State& state) {
    LargeJob& x = Job();
    bench::AccumulateRows(state, kPoints, x.store->parameters.MAXS);
    Report(state, x);
}
BENCHMARK(BM_LargeAccumulation)->Unit(benchmark::kMillisecond);

// The whole cycle's pass with derivatives and the normal equations: the
// point pass is this less the reflection pass and the accumulation.
void BM_LargePatternPassWithNormalEquations(benchmark::State& state) {
    LargeJob& x = Job();
    for (auto _ : state) x.pass->Run(x.order, x.ranges, true);
    Report(state, x);
}
BENCHMARK(BM_LargePatternPassWithNormalEquations)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellamar
