// The cost of a refinement: one whole cycle through PatternRefinement and its
// stages for the PbSO4 X-ray example (job 0), the NAC time-of-flight example
// (job 1) and the large synthetic job at the limits; the PbSO4 refinement to
// convergence. The model is restored before each repetition (untimed), so
// every repetition refines from the same start. Each benchmark reports the
// process's peak resident memory (getrusage) as "peak_MB"; the large job's
// figure includes the examples' stores when they ran first, so run it alone
// (--benchmark_filter=Large) for its own peak.
//
// The stages: the reflection update (positions, widths), the reflection pass
// (structure factors, corrections, derivative vectors), the pattern pass with
// the normal equations (that, plus the profiles and their derivatives at every
// point and the accumulation), the accumulation alone (rows of P synthetic
// derivatives at every point), the solution (mirror, inversion, covariance).
// What the cycle costs beyond their sum is the reflection ranges of the first
// cycle, the agreement sums, the shifts' update and the cycle's listing.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_jobs.h"
#include "io/program_stop.h"
#include "model/model_store.h"
#include "modes/pattern_refinement.h"
#include "pattern/pattern_pass.h"
#include "pattern/reflection_list.h"
#include "pattern/store_records.h"
#include "refine/normal_solution.h"
#include "ui/terminal/terminal_ui.h"


namespace pellamar {
namespace {

using bench::PeakMegabytes;

// What a cycle changes in the store, kept to restart every repetition from
// the same model.
struct Snapshot {
    explicit Snapshot(const ModelStore& s)
        : model(s.model), phases(s.phases), atoms(s.atoms), reflections(s.reflections), parameters(s.parameters) {}
    void Restore(ModelStore& s) const {
        s.model = model;
        s.phases = phases;
        s.atoms = atoms;
        s.reflections = reflections;
        s.parameters = parameters;
        s.run.jobStopped = false;
    }
    Model model;
    std::vector<PhaseRecord> phases;
    std::vector<AtomRecord> atoms;
    ReflectionList reflections;
    ParameterVector parameters;
};

// An example with the refinement cycle and the model it starts from.
struct CycleJob : bench::ExampleJob {
    CycleJob(const std::string& exampleFolder, const std::string& code, const std::string& dataFile)
        : bench::ExampleJob(exampleFolder, code, dataFile) {
        start = std::make_unique<Snapshot>(*store);
        cycle = std::make_unique<PatternRefinement>(*store);
        for (const PointRange& r : ranges)
            if (!r.Empty() && !r.excluded) ++braggPoints;
    }

    std::unique_ptr<Snapshot> start;
    std::unique_ptr<PatternRefinement> cycle;
    int braggPoints = 0;
};

CycleJob& Example(int job) {
    static CycleJob pbso4("pbso4", "pbso4x", "pbso4x.dat");
    if (job == 0) return pbso4;
    static CycleJob nac("nac-powgen", "nacp", "nacp.dat");
    return nac;
}

const char* const kJobNames[2] = {"PbSO4 X-ray", "NAC time of flight"};

void Report(benchmark::State& state, const ModelStore& s) {
    state.counters["points"] = s.pattern.NPTS;
    state.counters["reflections"] = s.reflections.Total();
    state.counters["parameters"] = s.parameters.MAXS;
    state.counters["peak_MB"] = PeakMegabytes();
}

// Refines from the snapshot for at most `cycles` cycles.
// The model restored to the start, to be refined `cycles` cycles.
void Restart(ModelStore& s, const Snapshot& start, int cycles) {
    start.Restore(s);
    s.model.NCY = cycles;
}

// The refinement run; false (and the benchmark skipped) when it stopped.
bool RefineOrSkip(benchmark::State& state, ModelStore& s, PatternRefinement& cycle) {
    try {
        cycle.Refine(s.parameters.MAXS);
    } catch (const ProgramStop&) {
        state.SkipWithError("the refinement stopped");
        return false;
    }
    return true;
}

void RefineFromStart(benchmark::State& state, ModelStore& s, const Snapshot& start, PatternRefinement& cycle,
                     int cycles) {
    state.PauseTiming();
    Restart(s, start, cycles);
    state.ResumeTiming();
    RefineOrSkip(state, s, cycle);
}

// One whole cycle: reflections, ranges, pattern, normal equations, solution,
// shifts and the cycle's listing.
void BM_Cycle(benchmark::State& state) {
    CycleJob& x = Example(static_cast<int>(state.range(0)));
    state.SetLabel(kJobNames[state.range(0)]);
    for (auto _ : state) RefineFromStart(state, *x.store, *x.start, *x.cycle, 1);
    x.start->Restore(*x.store);
    Report(state, *x.store);
}
BENCHMARK(BM_Cycle)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The PbSO4 refinement to convergence (NCY and Eps of the control file).
void BM_PbSO4ToConvergence(benchmark::State& state) {
    CycleJob& x = Example(0);
    int cycles = 0;
    for (auto _ : state) RefineFromStart(state, *x.store, *x.start, *x.cycle, x.start->model.NCY);
    // The cycles run, counted in the screen log of one more (untimed) refinement.
    x.log.str("");
    x.start->Restore(*x.store);
    x.cycle->Refine(x.store->parameters.MAXS);
    const std::string screen = x.log.str();
    for (std::size_t at = screen.find("CYCLE:"); at != std::string::npos; at = screen.find("CYCLE:", at + 1)) ++cycles;
    state.counters["cycles"] = cycles;
    state.counters["converged"] = x.cycle->Cycle().Converged() ? 1 : 0;
    x.start->Restore(*x.store);
    Report(state, *x.store);
}
BENCHMARK(BM_PbSO4ToConvergence)->Unit(benchmark::kMillisecond);

void BM_CycleReflectionUpdate(benchmark::State& state) {
    CycleJob& x = Example(static_cast<int>(state.range(0)));
    state.SetLabel(kJobNames[state.range(0)]);
    for (auto _ : state)
        for (int phase = 0; phase < static_cast<int>(x.store->phases.size()); ++phase)
            UpdatePhaseReflections(PhaseReflectionModelOf(*x.store, phase));
    Report(state, *x.store);
}
BENCHMARK(BM_CycleReflectionUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Structure factors, widths, corrections and derivative vectors of every reflection.
void BM_CycleReflectionPass(benchmark::State& state) {
    CycleJob& x = Example(static_cast<int>(state.range(0)));
    state.SetLabel(kJobNames[state.range(0)]);
    for (auto _ : state) {
        x.pass->BeginCycle(x.order, true);
        for (int j = 0; j < static_cast<int>(x.order.size()); ++j) x.pass->EvaluateReflection(j);
        x.pass->EndCycle();
    }
    Report(state, *x.store);
}
BENCHMARK(BM_CycleReflectionPass)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The reflection pass plus the profiles and their derivatives at every point
// and the accumulation of the normal equations.
void BM_CyclePatternPassWithNormalEquations(benchmark::State& state) {
    CycleJob& x = Example(static_cast<int>(state.range(0)));
    state.SetLabel(kJobNames[state.range(0)]);
    for (auto _ : state) x.pass->Run(x.order, x.ranges, true);
    Report(state, *x.store);
}
BENCHMARK(BM_CyclePatternPassWithNormalEquations)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The accumulation alone: a row of P derivatives at every point with a
// Bragg contribution.
void BM_CycleAccumulation(benchmark::State& state) {
    CycleJob& x = Example(static_cast<int>(state.range(0)));
    state.SetLabel(kJobNames[state.range(0)]);
    bench::AccumulateRows(state, x.braggPoints, x.store->parameters.MAXS);
    Report(state, *x.store);
}
BENCHMARK(BM_CycleAccumulation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The solution of normal equations formed by one pass: mirror, inversion,
// covariance (the copy of A is untimed).
void Solution(benchmark::State& state, ModelStore& s) {
    const NormalEquations formed = s.normal;
    NormalSolverWork work;
    NormalEquations equations;
    for (auto _ : state) {
        state.PauseTiming();
        equations = formed;
        state.ResumeTiming();
        MirrorUpperTriangle(equations);
        Solve(equations, work, s.log);
        ScaleToCovariance(equations, 1.0f);
    }
}
void BM_CycleSolution(benchmark::State& state) {
    CycleJob& x = Example(static_cast<int>(state.range(0)));
    state.SetLabel(kJobNames[state.range(0)]);
    x.store->normal.P = x.store->parameters.MAXS;
    x.pass->Run(x.order, x.ranges, true);
    Solution(state, *x.store);
    Report(state, *x.store);
}
BENCHMARK(BM_CycleSolution)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The large job: one whole cycle through PatternRefinement and the solution of
// its 250 x 250 equations (its other stages are in large_pattern_bench).
struct LargeCycle {
    LargeCycle() : job(bench::Job()), start(*job.store), cycle(*job.store) {
        job.store->model.NCY = 1;
        job.store->model.Eps = 0.1f;
    }
    bench::LargeJob& job;
    Snapshot start;
    PatternRefinement cycle;
};

LargeCycle& Large() {
    static LargeCycle large;
    return large;
}

void BM_LargeCycle(benchmark::State& state) {
    LargeCycle& x = Large();
    for (auto _ : state) RefineFromStart(state, *x.job.store, x.start, x.cycle, 1);
    x.start.Restore(*x.job.store);
    Report(state, *x.job.store);
    state.counters["overlap"] = x.job.meanOverlap;
}
BENCHMARK(BM_LargeCycle)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same as a later cycle of a refinement: one cycle refined first,
// untimed, so that the storage the pass grows on the first cycle of a run
// (the kept peak values, the reflections' derivative vectors, the chunks'
// sums) is in place.
void BM_LargeCycleAfterTheFirst(benchmark::State& state) {
    LargeCycle& x = Large();
    ModelStore& s = *x.job.store;
    Restart(s, x.start, 1);
    if (!RefineOrSkip(state, s, x.cycle)) return;
    for (auto _ : state) RefineFromStart(state, s, x.start, x.cycle, 1);
    x.start.Restore(s);
    Report(state, s);
    state.counters["overlap"] = x.job.meanOverlap;
}
BENCHMARK(BM_LargeCycleAfterTheFirst)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LargeSolution(benchmark::State& state) {
    LargeCycle& x = Large();
    ModelStore& s = *x.job.store;
    s.normal.P = s.parameters.MAXS;
    x.job.pass->Run(x.job.order, x.job.ranges, true);
    Solution(state, s);
    Report(state, s);
}
BENCHMARK(BM_LargeSolution)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace pellamar
