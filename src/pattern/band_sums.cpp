// The long runs of parameters summed over the reflections' band: a chunk's
// begin, and a block's weighted rows added to the band sums.
#include "pattern/pattern_pass.h"
#include "pattern/pass_internals.h"

namespace pellamar {

using namespace pass_detail;

// The block's share of the band: its points' weights and residuals laid
// out by their rows in the products' block (rows no point joined take none).
void PatternPass::AddBandedBlock(PointWorker& w, int count, const float* weight, const float* residual) {
    DerivativeProducts& products = w.products;
    const int rows = products.BlockRows();
    if (rows == 0) return;
    const auto n = static_cast<std::size_t>(rows);
    std::fill_n(w.rowWeight.begin(), n, 0.0f);
    std::fill_n(w.rowRoot.begin(), n, 0.0f);
    std::fill_n(w.rowResidual.begin(), n, 0.0f);
    for (int b = 0; b < count; ++b) {
        const int r = w.block[static_cast<std::size_t>(b)].productRow;
        if (r < 0) continue;
        const auto u = static_cast<std::size_t>(r);
        w.rowWeight[u] = weight[b];
        w.rowRoot[u] = std::sqrt(weight[b]);
        w.rowResidual[u] = residual[b];
    }
    const int first = products.FirstReflection(), last = products.LastReflection();
    w.banded.AddBlock(products.Factors(bandedPair_, first), rows, first, last, products.BlockBase(),
                      w.rowWeight.data(), w.rowRoot.data(), w.rowResidual.data());
}

// Whether a chunk's points (first ... last) go over the band: they reach
// reflections, all within the list, and the band costs less and fits. A
// block holds at most kBlock points with reflections one after another: the
// most reflections a block reaches is the widest such window's, the mean
// over the windows stands for the blocks'.
bool PatternPass::BeginBandedChunk(PointWorker& w, int first, int last, const std::vector<PointRange>& ranges) {
    const int total = static_cast<int>(order_->size());
    int count = 0, lowest = total, highest = -1;
    bool growing = true;
    for (int i = first; i <= last; ++i) {
        const PointRange& r = ranges[static_cast<std::size_t>(i)];
        if (r.excluded || r.Empty()) continue;
        // A range outside the list stops the pass as it reaches the point.
        if (r.first < 0 || r.last >= total) return false;
        if (count > 0) {
            const auto before = static_cast<std::size_t>(w.points[static_cast<std::size_t>(count - 1)]);
            growing = growing && r.first >= ranges[before].first && r.last >= ranges[before].last;
        }
        w.points[static_cast<std::size_t>(count++)] = i;
        lowest = std::min(lowest, r.first);
        highest = std::max(highest, r.last);
    }
    if (count == 0) return false;
    const auto range = [&](int c) -> const PointRange& {
        return ranges[static_cast<std::size_t>(w.points[static_cast<std::size_t>(c)])];
    };
    int span = 0;
    double spans = 0.0;
    for (int c = 0; c < count; ++c) {
        const int end = std::min(count, c + PointWorker::kBlock);
        int low = range(c).first, high = range(end - 1).last;
        if (!growing) {
            for (int e = c; e < end; ++e) {
                low = std::min(low, range(e).first);
                high = std::max(high, range(e).last);
            }
        }
        span = std::max(span, high - low + 1);
        spans += high - low + 1;
    }
    if (!BandedNormalSums::Pays(bandedEnd_ - bandedFirst_, count, highest - lowest + 1, spans / count))
        return false;
    return w.banded.Begin(lowest, highest, span);
}

}  // namespace pellamar
