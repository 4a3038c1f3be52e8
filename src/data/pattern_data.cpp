/*
 * Sizes every per-point array of the pattern to kEntries, with zero values and a counter of 1 for
 * each point.
 */
#include "data/pattern_data.h"

namespace pellamar {

PatternData::PatternData()
    : X(kEntries, 0.0f),
      YOBS(kEntries, 0.0f),
      VARY(kEntries, 0.0f),
      NCOUNT(kEntries, 1),
      YCALC(kEntries, 0.0f),
      BACKG(kEntries, 0.0f) {}

}  // namespace pellamar
