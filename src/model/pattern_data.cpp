/*
 * Copies one pattern's points and header scalars into another, copying only the array entries that
 * the source pattern uses.
 */
#include "model/pattern_data.h"

namespace pellamar {

void CopyPatternPoints(const PatternData& from, PatternData& to) {
    const auto points = [&](const auto& a, auto& b) {
        // Copies entries 0 to NPTS + 1 of the source, capped by both arrays' sizes; NPTS 100
        // copies 102 entries, and NPTS below -1 copies none.
        std::copy_n(a.begin(), std::min(UsedEntries(from, a), b.size()), b.begin());
    };
    points(from.X, to.X);
    points(from.YOBS, to.YOBS);
    points(from.VARY, to.VARY);
    points(from.NCOUNT, to.NCOUNT);
    points(from.YCALC, to.YCALC);
    points(from.BACKG, to.BACKG);
    to.NPTS = from.NPTS;
    to.THMIN = from.THMIN;
    to.STEP = from.STEP;
    to.THMAX = from.THMAX;
    to.CONSTEP = from.CONSTEP;
    to.Cnorm = from.Cnorm;
    to.Numor = from.Numor;
    to.Tsample = from.Tsample;
    to.bank = from.bank;
}

}  // namespace pellamar
