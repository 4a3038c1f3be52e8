// The pattern as the final outputs write it: a working copy of the observed
// and calculated columns, so that writing the outputs leaves the store's
// pattern as the refinement left it.
#pragma once

#include <string>
#include <vector>

#include "model/model_store.h"

namespace pellamar {

struct FinalPattern {
    // Entries 1 ... NPTS as in PatternData.
    PointValues yobs;   // observed; the calculated (or noisy) pattern for a pattern calculation
    PointValues ycalc;  // total calculated: Bragg part plus background
    float ymax = 0.0f;         // largest observed or calculated value
    float bmin = 1.0e20f;      // smallest background
};

// ycalc = YCALC + BACKG at every point, the extremes, and for a pattern
// calculation (|Job| >= 2) the observed column set to the calculated one.
FinalPattern FormFinalPattern(const ModelStore& store);

// The job title as the 70-character field it is.
std::string Title70(const Model& m);

// Time of flight abscissa (Uni = 1), as the pattern pass reads it.
inline bool TimeOfFlightAbscissa(const Model& m) { return m.Uni == 1; }

// Position of reflection k of the list without the zero point and the sample
// terms (from the last reflection pass), and with them: Zero plus
// Sycos cos(theta) + Sysin sin(2 theta) for 2theta, or Dtt2 (t/Dtt1)^2 for
// time of flight.
float UncorrectedPosition(const ModelStore& store, int k);
float CorrectedPosition(const ModelStore& store, int k);

// The reflections of all phases in the merged order by position.
std::vector<int> MergedOrder(const ModelStore& store);

// True when x lies inside one of the excluded regions, limits included.
bool InsideExcludedRegion(const Model& m, float x);

// Fortran's integer part of a real (toward zero) and the rounding of the
// written counts: integer part of v + 0.5, or of v - 0.5 when v is negative.
long long IntegerPart(double v);
long long RoundedCount(double v);

}  // namespace pellamar
