/*
 * Builds the working copy of the pattern that the final outputs write, along with helpers for
 * reflection positions, excluded regions and Fortran-style integer conversion. FormFinalPattern
 * copies the store's columns, adds the background to the calculated one and tracks the extremes.
 * The position helpers read the last reflection pass first and fall back on the reflection list.
 */
#include "output/final_pattern.h"

#include <algorithm>
#include <cmath>

#include "pattern/pattern_pass.h"

namespace pellamar {

FinalPattern FormFinalPattern(const ModelStore& store) {
    const PatternData& d = store.pattern;
    FinalPattern f;
    // The arrays' size, the values of the pattern's own entries (0 ... NPTS + 1).
    f.yobs = PointValues(d.YOBS.size());
    f.ycalc = PointValues(d.YCALC.size());
    std::copy_n(d.YOBS.begin(), UsedEntries(d, d.YOBS), f.yobs.begin());
    std::copy_n(d.YCALC.begin(), UsedEntries(d, d.YCALC), f.ycalc.begin());
    // Only points 1 ... NPTS get the background added and enter the extremes. Entries 0 and NPTS +
    // 1 keep their plain copies.
    for (int i = 1; i <= d.NPTS; ++i) {
        const auto u = static_cast<std::size_t>(i);
        f.ycalc[u] = d.YCALC[u] + d.BACKG[u];
        f.ymax = std::max({f.ymax, d.YOBS[u], f.ycalc[u]});
        f.bmin = std::min(f.bmin, d.BACKG[u]);
    }
    // Negative Job counts too, so Job = -2 also replaces the observed column with the total
    // calculated one.
    if (std::abs(store.model.Job) >= 2) {
        for (int i = 1; i <= d.NPTS; ++i) f.yobs[static_cast<std::size_t>(i)] = f.ycalc[static_cast<std::size_t>(i)];
    }
    return f;
}

std::string Title70(const Model& m) {
    std::string t = m.title.substr(0, 70);
    t.resize(70, ' ');
    return t;
}

float UncorrectedPosition(const ModelStore& store, int k) {
    const auto u = static_cast<std::size_t>(k);
    const auto& calc = store.calculated.records;
    if (u < calc.size() && calc[u].active) return calc[u].P;
    // A reflection the last pass did not reach keeps the position of the list,
    // which carries the zero point.
    return store.reflections.reflections[u].position - store.model.GlobalValue(global_slot::kZero);
}

float CorrectedPosition(const ModelStore& store, int k) {
    const Model& m = store.model;
    const float p = UncorrectedPosition(store, k);
    const float zero = m.GlobalValue(global_slot::kZero);
    if (TimeOfFlightAbscissa(m)) {
        const float dtt1 = m.GlobalValue(global_slot::kDtt1), dtt2 = m.GlobalValue(global_slot::kDtt2);
        // When Dtt1 is 0, dd is 0, so only Zero is added and there is no division by zero.
        const float dd = dtt1 != 0.0f ? p / dtt1 : 0.0f;
        return p + zero + dtt2 * dd * dd;
    }
    // Half of 2theta, in radians; e.g. p = 60 gives theta = 0.5236.
    const float theta = 0.5f * p * 0.017453292f;
    return p + zero + m.GlobalValue(global_slot::kSycos) * std::cos(theta) +
           m.GlobalValue(global_slot::kSysin) * std::sin(2.0f * theta);
}

std::vector<int> MergedOrder(const ModelStore& store) {
    std::vector<int> order;
    MergedReflectionOrder(store.reflections, order);
    return order;
}

bool InsideExcludedRegion(const Model& m, float x) {
    for (int j = 0; j < m.Nex; ++j) {
        const auto u = static_cast<std::size_t>(j);
        if (x >= m.excludedFrom[u] && x <= m.excludedTo[u]) return true;
    }
    return false;
}

long long IntegerPart(double v) { return static_cast<long long>(std::trunc(v)); }
// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
long long RoundedCount(double v) { return IntegerPart(v < 0.0 ? v - 0.5 : v + 0.5); }

}  // namespace pellamar
