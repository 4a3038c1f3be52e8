// Which reflections reach each pattern point: the merged order of the
// reflections by position and the point ranges built from their windows.
#include "pattern/point_ranges.h"

#include <numeric>

#include "model/model.h"

namespace pellamar {

void MergedReflectionOrder(const ReflectionList& list, std::vector<int>& order) {
    order.resize(static_cast<std::size_t>(list.Total()));
    for (int i = 0; i < list.Total(); ++i) order[static_cast<std::size_t>(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&list](int a, int b) {
        return list.reflections[static_cast<std::size_t>(a)].position <
               list.reflections[static_cast<std::size_t>(b)].position;
    });
}

void FirstAndLastWindows(std::span<const std::pair<int, int>> windows, int npts, std::vector<int>& first,
                         std::vector<int>& last, std::vector<int>& work) {
    const int K = static_cast<int>(windows.size());
    // The points not yet set from p on start at unset(p) (npts + 1: none);
    // the links are shortened as they are followed.
    work.resize(static_cast<std::size_t>(npts) + 2);
    const auto unset = [&work](int p) {
        int root = p;
        while (work[static_cast<std::size_t>(root)] != root) root = work[static_cast<std::size_t>(root)];
        while (work[static_cast<std::size_t>(p)] != root) p = std::exchange(work[static_cast<std::size_t>(p)], root);
        return root;
    };
    for (std::vector<int>* ends : {&first, &last}) {
        ends->assign(static_cast<std::size_t>(npts) + 1, -1);
        std::iota(work.begin(), work.end(), 0);
        // The windows in order for the first, in reverse order for the last.
        const bool forward = ends == &first;
        for (int n = 0; n < K; ++n) {
            const int j = forward ? n : K - 1 - n;
            const auto [low, high] = windows[static_cast<std::size_t>(j)];
            for (int p = unset(std::max(low, 1)); p <= std::min(high, npts); p = unset(p)) {
                (*ends)[static_cast<std::size_t>(p)] = j;
                work[static_cast<std::size_t>(p)] = p + 1;
            }
        }
    }
}

void BuildPointRanges(const PatternData& d, const Model& model, const ReflectionList& list,
                      const std::vector<int>& order, float reach, std::vector<PointRange>& ranges) {
    const int npts = d.NPTS;
    ranges.assign(static_cast<std::size_t>(npts + 1), PointRange{});
    for (int i = 1; i <= npts; ++i) {
        const float x = d.X[static_cast<std::size_t>(i)];
        for (int e = 0; e < model.Nex; ++e)
            if (x >= model.excludedFrom[static_cast<std::size_t>(e)] &&
                x <= model.excludedTo[static_cast<std::size_t>(e)])
                ranges[static_cast<std::size_t>(i)].excluded = true;
    }
    // The points each reflection reaches, |X(i) - position| <= reach FWHM:
    // with increasing abscissas an interval, found by bisection; the first
    // reflection (in order of position) to reach a point is its first, the
    // last its last.
    const auto begin = d.X.begin() + 1, end = d.X.begin() + npts + 1;
    const bool increasing = std::is_sorted(begin, end);
    const auto reaches = [&](const ReflectionRecord& k, int i) {
        return !(std::abs(d.X[static_cast<std::size_t>(i)] - k.position) > reach * std::max(k.fwhm, k.HR));
    };
    const auto reflection = [&](int j) -> const ReflectionRecord& {
        return list.reflections[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])];
    };
    if (!increasing) {
        // Abscissas out of order: every point is tested.
        for (int j = 0; j < static_cast<int>(order.size()); ++j)
            for (int i = 1; i <= npts; ++i) {
                PointRange& r = ranges[static_cast<std::size_t>(i)];
                if (r.excluded || !reaches(reflection(j), i)) continue;
                if (r.Empty()) r.first = j;
                r.last = j;
            }
        return;
    }
    std::vector<std::pair<int, int>> windows(order.size());
    for (int j = 0; j < static_cast<int>(order.size()); ++j) {
        const ReflectionRecord& k = reflection(j);
        const float w = reach * std::max(k.fwhm, k.HR);
        int low = static_cast<int>(std::lower_bound(begin, end, k.position - w) - d.X.begin());
        int high = static_cast<int>(std::upper_bound(begin, end, k.position + w) - d.X.begin()) - 1;
        // The bisection's bounds are rounded apart from the test itself:
        // settle the edges by the test.
        while (low > 1 && reaches(k, low - 1)) --low;
        while (low <= high && !reaches(k, low)) ++low;
        while (high < npts && reaches(k, high + 1)) ++high;
        while (high >= low && !reaches(k, high)) --high;
        windows[static_cast<std::size_t>(j)] = {low, high};
    }
    std::vector<int> first, last, work;
    FirstAndLastWindows(windows, npts, first, last, work);
    for (int i = 1; i <= npts; ++i) {
        PointRange& r = ranges[static_cast<std::size_t>(i)];
        if (!r.excluded && first[static_cast<std::size_t>(i)] >= 0)
            r = PointRange{first[static_cast<std::size_t>(i)], last[static_cast<std::size_t>(i)], false};
    }
}

}  // namespace pellamar
