// The pattern a job works on, set up once while the control file is read
// (between the global parameters and the phases): the observed data or the
// grid of a pattern calculation, the weighting and point-count rules, the
// range listing and the starting background of every point.
#pragma once

#include "model/model_store.h"

namespace pellamar {

// PreparePattern: for observed data (|Job| < 2) reads the data file, applies
// the intensity correction (Cor 2, form 2), runs a variable-step pattern with
// Prf -3 instead of 1, gives every point unit variance for Iwg 2, lists the
// point reduction, the range and the points of zero weight; for a pattern
// calculation (|Job| 2 or 3) lays out the grid Thmin + (i-1) Step. Then fills
// BACKG from the background model of Nba and its sign. An unusable range or
// more than IDSZ points ends the run through the stop box.
void PreparePattern(ModelStore& store);

}  // namespace pellamar
