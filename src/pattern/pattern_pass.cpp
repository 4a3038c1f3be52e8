// The pass driver: a cycle's points in chunks shared among the threads, the
// points stored with their background, the chunks' normal equations added in
// chunk order, and the whole pass or one phase's.
#include "pattern/pattern_pass.h"
#include "pattern/pass_internals.h"

#include <numeric>

namespace pellamar {

using namespace pass_detail;

void PatternPass::BackgroundDerivatives(PointWorker& w, int i, float* D) const {
    if (backgroundSlots_.empty()) return;
    const Model& m = in_.model;
    BackgroundGradientAt(backgroundSettings_, GlobalSlots(m.globalValue), in_.pattern, i, w.background);
    for (const int slot : backgroundSlots_) {
        const int n = in_.parameters.GlobalNumber(slot);
        D[n - 1] += m.GlobalCode(slot) * w.background[static_cast<std::size_t>(slot - 1)];
    }
}

float PatternPass::StorePoint(int i, float y) const {
    PatternData& d = in_.pattern;
    const auto u = static_cast<std::size_t>(i);
    d.YCALC[u] = y;
    if (std::abs(in_.model.Job) >= 2) return 0.0f;
    const float B = BackgroundAt(backgroundSettings_, GlobalSlots(in_.model.globalValue), d, i);
    if (in_.model.Iwg == 1)
        d.VARY[u] = std::abs(d.Cnorm * (B + y) / static_cast<float>(d.NCOUNT[u]));
    return B;
}

bool PatternPass::PointsByReflection(PointWorker& w, int first, int last, const std::vector<PointRange>& ranges,
                                     int onlyPhase) {
    // The points with reflections, and whether their ranges grow with them:
    // then the points a reflection reaches follow one another.
    int count = 0;
    for (int i = first; i <= last; ++i) {
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        if (r.excluded || r.Empty()) continue;
        if (count > 0) {
            const PointRange& before = ranges[static_cast<std::size_t>(w.points[static_cast<std::size_t>(count - 1)])];
            if (r.first < before.first || r.last < before.last) return false;
        }
        w.points[static_cast<std::size_t>(count)] = i;
        w.x[static_cast<std::size_t>(count)] = in_.pattern.X[static_cast<std::size_t>(i)];
        w.y[static_cast<std::size_t>(count)] = 0.0f;
        ++count;
    }
    if (count == 0) return true;
    auto range = [&](int n) -> const PointRange& { return ranges[static_cast<std::size_t>(w.points[static_cast<std::size_t>(n)])]; };
    const int total = static_cast<int>(order_->size());
    // The ranges grow with the points: the first reaches lowest, the last highest.
    if (range(0).first < 0) StopStaleReflection(w.points[0], range(0).first);
    if (range(count - 1).last >= total)
        StopStaleReflection(w.points[static_cast<std::size_t>(count - 1)], range(count - 1).last);
    int low = 0, high = -1;  // the points reflection j reaches
    for (int j = range(0).first; j <= range(count - 1).last; ++j) {
        while (range(low).last < j) ++low;
        while (high + 1 < count && range(high + 1).first <= j) ++high;
        if (high < low) continue;
        const HeldReflection& k = held_[static_cast<std::size_t>(j)];
        if (k.merged != j) StopStaleReflection(w.points[static_cast<std::size_t>(low)], j);
        if (!k.active || (onlyPhase >= 0 && k.phase != onlyPhase)) continue;
        const auto n = static_cast<std::size_t>(high - low + 1);
        // The values kept for the final outputs (by the whole pattern's
        // pass): in place when the points follow one another, else through
        // the worker's scratch.
        const bool keep = peaksKept_ && onlyPhase < 0;
        float* kept = nullptr;
        const int firstPoint = w.points[static_cast<std::size_t>(low)];
        const bool together = w.points[static_cast<std::size_t>(high)] - firstPoint == high - low;
        if (keep) kept = together ? &peakValues_[KeptPeak(j, firstPoint)] : w.kept.data();
        AddPeakTerms(k, w.x.data() + low, n, k.SIG, w.y.data() + low, kept, w.offsets, w.profiles);
        if (keep && !together)
            for (std::size_t p = 0; p < n; ++p)
                peakValues_[KeptPeak(j, w.points[static_cast<std::size_t>(low) + p])] = w.kept[p];
    }
    for (int n = 0; n < count; ++n) {
        const int i = w.points[static_cast<std::size_t>(n)];
        if (onlyPhase < 0) StorePoint(i, w.y[static_cast<std::size_t>(n)]);
        else in_.pattern.YCALC[static_cast<std::size_t>(i)] = w.y[static_cast<std::size_t>(n)];
    }
    return true;
}

void PatternPass::EvaluatePoint(int i, const PointRange& range) { StorePoint(i, PointSum(i, range, -1)); }

// A chunk's points go to one thread, whichever is free; its partial normal
// equations (the upper triangle and V) are kept apart and added to the whole
// in chunk order after the pass, and a stop met in a chunk is raised then,
// the first chunk's first.
PatternPass::ChunkPlan PatternPass::PlanChunks(const std::vector<PointRange>& ranges) const {
    ChunkPlan plan;
    plan.n = std::min(in_.pattern.NPTS, static_cast<int>(ranges.size()) - 1);
    if (plan.n < 1) return plan;
    plan.everyPoint = RecomputedEveryCycle(backgroundSettings_.model());
    plan.banded = derive_ && bandedEnd_ > bandedFirst_;
    plan.chunkPoints = plan.banded ? kBandedChunkPoints : kChunkPoints;
    plan.chunks = (plan.n + plan.chunkPoints - 1) / plan.chunkPoints;
    plan.threads = PassThreads(in_.threads, plan.chunks);
    plan.sums = derive_ ? static_cast<std::size_t>(P_) * (P_ + 1) / 2 + P_ : 0;
    return plan;
}

void PatternPass::PrepareChunks(const ChunkPlan& plan, const std::vector<PointRange>& ranges) {
    while (static_cast<int>(workers_.size()) < plan.threads) workers_.push_back(std::make_unique<PointWorker>());
    for (int t = 0; t < plan.threads; ++t) {
        PointWorker& w = *workers_[static_cast<std::size_t>(t)];
        w.products.Begin(productRuns_, productPairs_, chainGroups_, chainTerms_, chainParameters_, chainStride_);
        if (plan.banded) w.banded.Configure(bandedFirst_, bandedEnd_, P_);
        w.bandedChunks = 0;
    }
    GrowFilled(chunkSums_, plan.sums * plan.chunks, 0.0f, in_.threads);
    if (chunkStops_.size() < static_cast<std::size_t>(plan.chunks)) chunkStops_.resize(static_cast<std::size_t>(plan.chunks));
    // The chunks whose points reach the most reflections go first, so that
    // the last ones the threads take are short; their sums are added in
    // chunk order whichever order they run in.
    chunkWork_.assign(static_cast<std::size_t>(plan.chunks), 0);
    for (int i = 1; i <= plan.n; ++i) {
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        if (r.excluded || r.Empty()) continue;
        chunkWork_[static_cast<std::size_t>((i - 1) / plan.chunkPoints)] += r.last - r.first + 1;
    }
    chunkOrder_.resize(static_cast<std::size_t>(plan.chunks));
    std::iota(chunkOrder_.begin(), chunkOrder_.end(), 0);
    std::stable_sort(chunkOrder_.begin(), chunkOrder_.end(), [this](int a, int b) {
        return chunkWork_[static_cast<std::size_t>(a)] > chunkWork_[static_cast<std::size_t>(b)];
    });
}

void PatternPass::EvaluateChunk(PointWorker& w, int c, const ChunkPlan& plan, const std::vector<PointRange>& ranges) {
    chunkStops_[static_cast<std::size_t>(c)] = nullptr;
    try {
        // A pass that ended by a stop may have left a block and its terms.
        w.blockPoints = 0;
        std::fill_n(w.terms.begin(), w.termRows * PointWorker::kBlock, 0.0f);
        w.termRows = 0;
        const int first = c * plan.chunkPoints + 1, last = std::min(plan.n, (c + 1) * plan.chunkPoints);
        w.bandedChunk = plan.banded && BeginBandedChunk(w, first, last, ranges);
        if (derive_) {
            const int skipFirst = w.bandedChunk ? bandedFirst_ : 0, skipEnd = w.bandedChunk ? bandedEnd_ : 0;
            w.products.Skip(skipFirst, skipEnd);
            w.accumulator.Begin(P_, skipFirst, skipEnd);
        }
        const bool byReflection = !derive_ && PointsByReflection(w, first, last, ranges);
        for (int i = first; i <= last; ++i) {
            const PointRange& r = ranges[static_cast<std::size_t>(i)];
            if (r.excluded) continue;
            if (r.Empty()) {
                // No reflection reaches the point: no Bragg part.
                in_.pattern.YCALC[static_cast<std::size_t>(i)] = 0.0f;
                if (!plan.everyPoint) continue;
            } else if (byReflection) {
                continue;
            }
            if (derive_) JoinBlock(w, i, r);
            else EvaluatePoint(i, r);
        }
        if (!derive_) return;
        SumBlock(w);
        w.accumulator.Flush();
        if (w.bandedChunk) {
            w.banded.Finish(heldR_.data(), Limits::MSZ, w.partial);
            ++w.bandedChunks;
        }
        // The upper triangle, as the accumulator fills it, then V.
        float* out = chunkSums_.data() + plan.sums * static_cast<std::size_t>(c);
        for (int i = 1; i <= P_; ++i) out = std::copy(&w.partial.a(i, i), &w.partial.a(i, i) + (P_ - i + 1), out);
        std::copy(w.partial.V.begin(), w.partial.V.begin() + P_, out);
    } catch (...) {
        chunkStops_[static_cast<std::size_t>(c)] = std::current_exception();
    }
}

void PatternPass::AddChunkSums(const ChunkPlan& plan) {
    // The rows of the triangle (and V, as row P + 1) are shared among the threads.
    NormalEquations& whole = in_.normal;
    const int P = P_;
    const std::size_t sums = plan.sums;
    const int chunks = plan.chunks;
    [[maybe_unused]] const int rowThreads =
        PassThreadsFor(in_.threads, P + 1, static_cast<double>(sums) * chunks);
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, 8) num_threads(rowThreads)
#endif
    for (int i = 1; i <= P + 1; ++i) {
        // Row i starts after the rows 1 ... i-1 of P, P-1, ... entries.
        const std::size_t offset = static_cast<std::size_t>(i - 1) * P - static_cast<std::size_t>(i - 1) * (i - 2) / 2;
        const auto length = static_cast<std::size_t>(i <= P ? P - i + 1 : P);
        float* out = i <= P ? &whole.a(i, i) : whole.V.data();
        for (int c = 0; c < chunks; ++c)
            AddScaled(chunkSums_.data() + sums * static_cast<std::size_t>(c) + offset, length, 1.0f, out);
    }
}

void PatternPass::EvaluatePoints(const std::vector<PointRange>& ranges) {
    bandedChunks_ = 0;
    const ChunkPlan plan = PlanChunks(ranges);
    if (plan.n < 1) return;
    PrepareChunks(plan, ranges);
#ifdef _OPENMP
#pragma omp parallel for schedule(dynamic, 1) num_threads(plan.threads)
#endif
    for (int c = 0; c < plan.chunks; ++c) {
#ifdef _OPENMP
        EvaluateChunk(*workers_[static_cast<std::size_t>(omp_get_thread_num())], chunkOrder_[static_cast<std::size_t>(c)],
                      plan, ranges);
#else
        EvaluateChunk(*workers_[0], chunkOrder_[static_cast<std::size_t>(c)], plan, ranges);
#endif
    }
    for (int t = 0; t < plan.threads; ++t) bandedChunks_ += workers_[static_cast<std::size_t>(t)]->bandedChunks;
    for (int c = 0; c < plan.chunks; ++c) {
        if (!chunkStops_[static_cast<std::size_t>(c)]) continue;
        // The chunks after a stop wrote what they reached: none of it is kept.
        if (peaksKept_) MarkAllPeaksNotEvaluated();
        std::rethrow_exception(chunkStops_[static_cast<std::size_t>(c)]);
    }
    if (derive_) AddChunkSums(plan);
}

void PatternPass::Run(const std::vector<int>& order, const std::vector<PointRange>& ranges, bool derivatives) {
    BeginCycle(order, derivatives);
    // The last reflection a point reaches; a point reached by more than the
    // overlap limit stops the run before any point is summed.
    int reach = -1;
    for (int i = 1; i <= in_.pattern.NPTS && i < static_cast<int>(ranges.size()); ++i) {
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        if (r.excluded || r.Empty()) continue;
        CheckPeakOverlap(i, r.last - r.first + 1, in_.model.Wdt);
        reach = std::max(reach, r.last);
    }
    reach = std::min(reach, static_cast<int>(order.size()) - 1);
    EvaluateReflections(reach);
    if (keepPeaks_) PreparePeakValues(ranges, std::min(in_.pattern.NPTS, static_cast<int>(ranges.size()) - 1));
    EvaluatePoints(ranges);
    EndCycle();
}

void PatternPass::PhaseOnly(int phase, const std::vector<int>& order, const std::vector<PointRange>& ranges) {
    BeginCycle(order, false);
    PatternData& d = in_.pattern;
    const int n = std::min(d.NPTS, static_cast<int>(ranges.size()) - 1);
    auto passed = [&](int i) {
        return i <= n && !ranges[static_cast<std::size_t>(i)].excluded && !ranges[static_cast<std::size_t>(i)].Empty();
    };
    int reach = -1;
    for (int i = 1; i <= d.NPTS; ++i) {
        if (passed(i)) reach = std::max(reach, ranges[static_cast<std::size_t>(i)].last);
        else d.YCALC[static_cast<std::size_t>(i)] = 0.0f;
    }
    reach = std::min(reach, static_cast<int>(order.size()) - 1);
    EvaluateReflections(reach);
    // The phase's peaks through the vector loops, chunk by chunk, as the
    // whole pattern's; point by point where the ranges do not grow.
    if (workers_.empty()) workers_.push_back(std::make_unique<PointWorker>());
    PointWorker& w = *workers_[0];
    for (int first = 1; first <= n; first += kChunkPoints) {
        const int last = std::min(n, first + kChunkPoints - 1);
        if (PointsByReflection(w, first, last, ranges, phase)) continue;
        for (int i = first; i <= last; ++i)
            if (passed(i)) d.YCALC[static_cast<std::size_t>(i)] = PointSum(i, ranges[static_cast<std::size_t>(i)], phase);
    }
}

}  // namespace pellamar
