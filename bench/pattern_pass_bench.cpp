// The cost of each stage of one refinement cycle's pattern for the PbSO4
// example (laboratory Cu K-alpha doublet, 5 atoms in P n m a, 35 refined
// parameters): the reflection update, the reflection pass (structure factors,
// widths, corrections, derivative vectors), the point pass without and with
// the accumulation of the normal equations.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "bench_jobs.h"
#include "model/model_store.h"
#include "pattern/pattern_pass.h"
#include "pattern/reflection_list.h"
#include "pattern/store_records.h"
#include "ui/terminal/terminal_ui.h"


namespace pellamar {
namespace {

bench::ExampleJob& Example() {
    static bench::ExampleJob example("pbso4", "pbso4x", "pbso4x.dat");
    return example;
}

void BM_ReflectionUpdate(benchmark::State& state) {
    bench::ExampleJob& x = Example();
    for (auto _ : state) {
        for (int phase = 0; phase < static_cast<int>(x.store->phases.size()); ++phase)
            UpdatePhaseReflections(PhaseReflectionModelOf(*x.store, phase));
    }
    state.counters["reflections"] = x.store->reflections.Total();
}
BENCHMARK(BM_ReflectionUpdate)->Unit(benchmark::kMicrosecond);

// Structure factors, widths, corrections and derivative vectors of every reflection.
void ReflectionPassOnly(benchmark::State& state, bool derivatives) {
    bench::ExampleJob& x = Example();
    for (auto _ : state) {
        x.pass->BeginCycle(x.order, derivatives);
        for (int j = 0; j < static_cast<int>(x.order.size()); ++j) x.pass->EvaluateReflection(j);
        x.pass->EndCycle();
    }
    state.counters["parameters"] = x.pass->Parameters();
}
void BM_ReflectionPass(benchmark::State& state) { ReflectionPassOnly(state, false); }
void BM_ReflectionPassWithDerivatives(benchmark::State& state) { ReflectionPassOnly(state, true); }
BENCHMARK(BM_ReflectionPass)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReflectionPassWithDerivatives)->Unit(benchmark::kMicrosecond);

// The whole pass: profiles at every point, without derivatives (a pattern
// calculation) and with the derivatives and the normal equations.
void BM_PatternPass(benchmark::State& state) {
    bench::ExampleJob& x = Example();
    for (auto _ : state) x.pass->Run(x.order, x.ranges, false);
    state.counters["points"] = x.store->pattern.NPTS;
}
void BM_PatternPassWithNormalEquations(benchmark::State& state) {
    bench::ExampleJob& x = Example();
    for (auto _ : state) x.pass->Run(x.order, x.ranges, true);
}
BENCHMARK(BM_PatternPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatternPassWithNormalEquations)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellamar
