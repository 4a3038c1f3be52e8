// The observed powder pattern of a run with its calculated intensity and
// background.
#pragma once

#include <vector>

#include "model/limits.h"

namespace pellamar {

// The pattern points are numbered from 1, as everywhere in the program: the
// arrays hold IDSZ + 2 entries, entry 0 is unused, points are 1 ... NPTS and
// entry NPTS + 1 of X is always 2 X(NPTS) - X(NPTS-1), the position just past
// the last point.
struct PatternData {
    static constexpr int kEntries = Limits::IDSZ + 2;

    PatternData()
        : X(kEntries, 0.0f),
          YOBS(kEntries, 0.0f),
          VARY(kEntries, 0.0f),
          NCOUNT(kEntries, 1),
          YCALC(kEntries, 0.0f),
          BACKG(kEntries, 0.0f) {}

    int NPTS = 0;        // number of points, 1 ... IDSZ
    float THMIN = 0.0f;  // position of the first point
    float STEP = 0.0f;   // step; the mean step (or the first one) for a variable step
    float THMAX = 0.0f;  // position of the last point
    int CONSTEP = 1;     // 1: X(i) = THMIN + (i-1) STEP; 0: variable step
    float Cnorm = 1.0f;  // mean VARY/YOBS of data with standard deviations, the monitor ratio, or 1

    std::vector<float> X;      // 2theta in degrees, or time of flight in microseconds
    std::vector<float> YOBS;   // observed intensity
    std::vector<float> VARY;   // its variance (sigma squared)
    std::vector<int> NCOUNT;   // detector counters summed into the point
    std::vector<float> YCALC;  // calculated intensity
    std::vector<float> BACKG;  // background

    // Header values kept from one read to the next (a layout that does not
    // give them leaves the last ones): run number, sample temperature, and the
    // bank number written in the "DATT" record of the refined-parameter file.
    int Numor = 0;
    float Tsample = 0.0f;
    int bank = 0;
};

}  // namespace pellamar
