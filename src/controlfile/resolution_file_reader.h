// Reading of the instrumental resolution file named in the control file
// (Res not 0, unit 13), with its echo in the listing.
#pragma once

#include "model/model_store.h"

namespace pellamar {

// Reads the file into store.model.resolution and closes it. Line 1: the
// title (its first 40 characters). Res 1-3: one free-format record of
// U V W X Y Z for lambda1, then one for lambda2. Res 4: a record with the
// number of points N, then one record of N triples (position, Gaussian
// width, Lorentzian width).
//
// Ends the run, naming the file and the line, for a kind outside 1-4, a
// table of no points or more than 30, positions that do not increase, and
// for kinds 1 and 2 with time-of-flight data (their laws need tan(theta)).
void ReadResolution(ModelStore& store);

}  // namespace pellamar
