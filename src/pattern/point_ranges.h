// Which reflections reach each pattern point, in the merged order of the
// reflections of all phases by position.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "model/pattern_data.h"
#include "model/reflection_records.h"

namespace pellamar {

struct Model;

// The reflections that reach one pattern point: indices first ... last of
// the pass's merged order. An empty range (last < first) reaches no
// reflection; an excluded point is never passed.
struct PointRange {
    int first = 0;
    int last = -1;
    bool excluded = false;
    bool Empty() const { return last < first; }
};

// The merged order of the reflections of all phases by position (stable), as
// the point ranges count them.
void MergedReflectionOrder(const ReflectionList& list, std::vector<int>& order);

// The first and the last of the windows (points low ... high, one per
// reflection in order) that hold each point 1 ... npts, or -1: first[p] and
// last[p]. Each point is set once from each end, so the cost goes with the
// points and the windows, not with their overlap. `work` is scratch.
void FirstAndLastWindows(std::span<const std::pair<int, int>> windows, int npts, std::vector<int>& first,
                         std::vector<int>& last, std::vector<int>& work);

// Point ranges for a whole pattern from the reflections' positions and
// widths at the start of the cycle: point i reaches every reflection whose
// position lies within `reach` FWHM (left and right width of a split
// pseudo-Voigt alike) of X(i). The refinement cycle builds its own ranges;
// this one serves the pattern calculation and tests. Points inside an
// excluded region of the model (Nex regions) are marked excluded.
void BuildPointRanges(const PatternData& pattern, const Model& model, const ReflectionList& list,
                      const std::vector<int>& order, float reach, std::vector<PointRange>& ranges);

}  // namespace pellamar
