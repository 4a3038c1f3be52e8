// The cost of a calculated pattern (a pattern-calculation job, Job = 2) for
// the side-by-side comparison of bench/compare_pyobjcryst.py. The control
// file is named by the environment variable PELLAMAR_PATTERN_PCR (its path);
// the benchmarks skip without it.
//
// BM_PatternFromControlFile: the whole job without the final outputs (read
// the control file, generate the reflections, one pattern cycle).
// BM_PatternRecalculation: the pattern again for a changed model: the
// reflection update and the pass without derivatives (structure factors,
// profiles at every point).
// BM_PatternReflections: of that, the reflection update and the reflection
// pass alone (structure factors, widths, corrections); the rest is the
// profiles at every point.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_jobs.h"
#include "model/model_store.h"
#include "modes/pattern_refinement.h"
#include "pattern/pattern_pass.h"
#include "pattern/reflection_list.h"
#include "pattern/store_records.h"
#include "ui/terminal/terminal_ui.h"

namespace pellamar {
namespace {

// The job of PELLAMAR_PATTERN_PCR read into a fresh store in the control
// file's folder; false without the variable.
struct CalculationJob {
    bool Read() {
        const char* path = std::getenv("PELLAMAR_PATTERN_PCR");
        if (path == nullptr || *path == '\0') return false;
        const std::filesystem::path pcr(path);
        std::filesystem::current_path(pcr.parent_path().empty() ? std::filesystem::path(".") : pcr.parent_path());
        const std::string code = pcr.stem().string();
        store = std::make_unique<ModelStore>(ui);
        bench::ThreadsFromEnvironment(*store);
        bench::ReadJob(*store, code);
        return true;
    }

    std::ostringstream log, boxes;
    TerminalUI ui{log, boxes};
    std::unique_ptr<ModelStore> store;
};

// A read job with its merged reflection order and point ranges, as the two
// recalculation benchmarks start from; false without the variable.
struct PreparedJob : CalculationJob {
    bool Prepare() {
        if (!Read()) return false;
        MergedReflectionOrder(store->reflections, order);
        BuildPointRanges(store->pattern, store->model, store->reflections, order, store->model.Wdt, ranges);
        return true;
    }
    // The reflection update of every phase, as a changed model needs it.
    void UpdateReflections() {
        for (int phase = 0; phase < static_cast<int>(store->phases.size()); ++phase)
            UpdatePhaseReflections(PhaseReflectionModelOf(*store, phase));
    }

    std::vector<int> order;
    std::vector<PointRange> ranges;
};

void Report(benchmark::State& state, const ModelStore& s, const std::vector<PointRange>& ranges) {
    long long reached = 0;
    for (const PointRange& r : ranges)
        if (!r.Empty() && !r.excluded) reached += r.last - r.first + 1;
    state.counters["points"] = s.pattern.NPTS;
    state.counters["reflections"] = s.reflections.Total();
    // Profile points summed over the reflections (the work of the profiles).
    state.counters["profile_points"] = static_cast<double>(reached);
    state.counters["peak_MB"] = bench::PeakMegabytes();
}

void BM_PatternFromControlFile(benchmark::State& state) {
    for (auto _ : state) {
        CalculationJob job;
        if (!job.Read()) {
            state.SkipWithError("PELLAMAR_PATTERN_PCR names no control file");
            return;
        }
        PatternRefinement cycle(*job.store);
        cycle.Refine(0);
    }
    CalculationJob job;
    if (!job.Read()) return;
    PatternRefinement cycle(*job.store);
    cycle.Refine(0);
    Report(state, *job.store, cycle.PointRanges());
}
BENCHMARK(BM_PatternFromControlFile)->Unit(benchmark::kMillisecond);

void BM_PatternRecalculation(benchmark::State& state) {
    PreparedJob job;
    if (!job.Prepare()) {
        state.SkipWithError("PELLAMAR_PATTERN_PCR names no control file");
        return;
    }
    PatternPass pass(PassRecordsOf(*job.store));
    for (auto _ : state) {
        job.UpdateReflections();
        pass.Run(job.order, job.ranges, false);
    }
    Report(state, *job.store, job.ranges);
}
BENCHMARK(BM_PatternRecalculation)->Unit(benchmark::kMillisecond);

void BM_PatternReflections(benchmark::State& state) {
    PreparedJob job;
    if (!job.Prepare()) {
        state.SkipWithError("PELLAMAR_PATTERN_PCR names no control file");
        return;
    }
    PatternPass pass(PassRecordsOf(*job.store));
    for (auto _ : state) {
        job.UpdateReflections();
        pass.BeginCycle(job.order, false);
        for (int j = 0; j < static_cast<int>(job.order.size()); ++j) pass.EvaluateReflection(j);
        pass.EndCycle();
    }
    Report(state, *job.store, job.ranges);
}
BENCHMARK(BM_PatternReflections)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellamar
