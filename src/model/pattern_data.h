// The observed powder pattern of a run with its calculated intensity and
// background.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "model/allocators.h"
#include "model/limits.h"

namespace pellamar {

// The pattern points are numbered from 1, as everywhere in the program: the
// arrays hold IDSZ + 2 entries, entry 0 is unused, points are 1 ... NPTS and
// entry NPTS + 1 of X is always 2 X(NPTS) - X(NPTS-1), the position just past
// the last point. The arrays keep that size; their zeros come from the system
// unwritten, so a small pattern touches only the memory of its own points.
using PointValues = std::vector<float, ZeroedAllocator<float>>;

struct PatternData {
    static constexpr int kEntries = Limits::IDSZ + 2;

    PatternData()
        : X(kEntries), YOBS(kEntries), VARY(kEntries), NCOUNT(kEntries, 1), YCALC(kEntries), BACKG(kEntries) {}

    int NPTS = 0;        // number of points, 1 ... IDSZ
    float THMIN = 0.0f;  // position of the first point
    float STEP = 0.0f;   // step; the mean step (or the first one) for a variable step
    float THMAX = 0.0f;  // position of the last point
    int CONSTEP = 1;     // 1: X(i) = THMIN + (i-1) STEP; 0: variable step
    float Cnorm = 1.0f;  // mean VARY/YOBS of data with standard deviations, the monitor ratio, or 1

    PointValues X;             // 2theta in degrees, or time of flight in microseconds
    PointValues YOBS;          // observed intensity
    PointValues VARY;          // its variance (sigma squared)
    std::vector<int> NCOUNT;   // detector counters summed into the point
    PointValues YCALC;         // calculated intensity
    PointValues BACKG;         // background

    // Header values kept from one read to the next (a layout that does not
    // give them leaves the last ones): run number, sample temperature, and the
    // bank number written in the "DATT" record of the refined-parameter file.
    int Numor = 0;
    float Tsample = 0.0f;
    int bank = 0;
};

// The entries of v that hold the pattern's values: 0 ... NPTS + 1.
template <class Array>
std::size_t UsedEntries(const PatternData& d, const Array& v) {
    return std::min(static_cast<std::size_t>(std::max(d.NPTS + 2, 0)), v.size());
}

// `to` holds the values of `from`: the scalars, and the arrays' entries that
// hold the pattern (the rest of `to`'s arrays are left as they were).
void CopyPatternPoints(const PatternData& from, PatternData& to);

}  // namespace pellamar
