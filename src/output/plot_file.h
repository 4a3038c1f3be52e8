// The plot file (code + ".prf") of the fitted pattern in its three layouts:
// Prf = 3 one tab-separated block of points and then of reflection ticks,
// Prf = -3 points and ticks side by side, Prf = 1 the packed fixed-column
// layout.
#pragma once

#include <string>
#include <vector>

#include "model/model_store.h"
#include "output/final_pattern.h"

namespace pellamar {

// The records of the plot file for `Prf` 1, 3 or -3 (empty for another
// value).
std::vector<std::string> PlotFileRecords(const ModelStore& store, const FinalPattern& pattern, int Prf);

}  // namespace pellamar
